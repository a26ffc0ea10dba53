#!/usr/bin/env python3
"""Measures how closely a meter of live input follows what reaches the sink.

  input_probe.py wav FILE            write the tones file: short quiet tones with silence
                                     between them, each lighting the first segment
                                     (peak ballistics, 0 dB = 0 dBFS) and letting it go out
  input_probe.py lag REC WATCHLOG    for every tone in the recording REC (step_probe.py
                                     record), how long after it reached the sink the
                                     meter's first segment lit on the screen (meter_watch)

  input_probe.py sine DBFS           write a steady 440 Hz sine of that peak level to
                                     stdout as raw 16-bit stereo frames at RATE, without
                                     end (for pacat)
  input_probe.py steady METERLOG HZ SETTLE_S
                                     from vuhost's meter log of a run metering a steady
                                     tone from a device of HZ frames a second: how fast
                                     the frames heard advanced against the log's wall
                                     clock (a straight line fitted through the update
                                     that first showed each new count), the run's wall
                                     time and the frames heard, how far the frames
                                     heard were ahead of the wall clock and behind it
                                     at most, and the lowest and highest reading once
                                     SETTLE_S seconds were heard

The lag line is "lags-ms A B C ..." then "mean-ms M"; a tone that never lit
the meter, or a meter lit before it, is named. The steady line is
"clock-ratio R wall-s W heard-s H ahead-s A behind-s B lowest-db L highest-db H".
"""
import math
import struct
import sys

from step_probe import RATE, left_channel
from step_probe import write_wav as write_step_wav

TONES = 6
GAP_FRAMES = int(1.5 * RATE)   # the peak reading falls below the first segment meanwhile
# Each gap a little longer than the last, so that the tones fall at different
# points between two updates of the meter.
GAP_STEP_FRAMES = int(0.0071 * RATE)
TONE_FRAMES = int(0.3 * RATE)
TONE_HALF_PERIOD = 22          # about 1 kHz
AMPLITUDE = 328                # -40 dBFS: 10 dB above the first segment at 0 dB = 0 dBFS
# A tone's onset is its first frame this loud after this much quiet.
QUIET_FRAMES = int(0.5 * RATE)
# No meter lights sooner than this before the sound it shows (the recording's
# times are good to a chunk of it), nor later than this after.
EARLIEST_S = -0.010
LATEST_S = 0.5


def write_wav(path):
    frames = []
    for n in range(TONES):
        frames += [0] * (GAP_FRAMES + n * GAP_STEP_FRAMES)
        frames += [AMPLITUDE if (i // TONE_HALF_PERIOD) % 2 == 0 else -AMPLITUDE
                   for i in range(TONE_FRAMES)]
    frames += [0] * GAP_FRAMES
    write_step_wav(path, frames)


def onsets(left):
    found, quiet = [], QUIET_FRAMES
    for i, v in enumerate(left):
        if abs(v) >= AMPLITUDE // 2:
            if quiet >= QUIET_FRAMES:
                found.append(i)
            quiet = 0
        else:
            quiet += 1
    return found


def lag(rec_path, watch_path):
    with open(rec_path, "rb") as f:
        left, _ = left_channel(f.read())
    with open(rec_path + ".base") as f:
        base = float(f.read())
    changes = []
    with open(watch_path) as f:
        for line in f:
            when, lit = line.split()
            changes.append((float(when), lit == "1"))
    lit_at = [when for when, lit in changes if lit]
    tones = [base + i / RATE for i in onsets(left)]
    if len(tones) != TONES:
        print("tones-recorded %d of %d" % (len(tones), TONES))
        return 1
    lags, problems = [], []
    for n, tone in enumerate(tones, 1):
        after = [when for when in lit_at if when >= tone + EARLIEST_S]
        if not after or after[0] > tone + LATEST_S:
            problems.append("tone %d never lit the meter" % n)
            continue
        # Lit already since before the tone: the meter did not go out between tones.
        earlier = [when for when, lit in changes if when < tone + EARLIEST_S]
        if earlier and changes[len(earlier) - 1][1]:
            problems.append("the meter was lit before tone %d" % n)
            continue
        lags.append((after[0] - tone) * 1000.0)
    print("lags-ms " + " ".join("%.1f" % v for v in lags))
    if problems:
        print("; ".join(problems))
        return 1
    print("mean-ms %.1f" % (sum(lags) / len(lags)))
    return 0


def write_sine(dbfs):
    amplitude = 32767 * 10 ** (dbfs / 20)
    period = [int(round(amplitude * math.sin(2 * math.pi * 440 * i / RATE))) for i in range(RATE)]
    second = b"".join(struct.pack("<hh", v, v) for v in period)  # a whole number of cycles
    out = sys.stdout.buffer
    while True:
        out.write(second)
        out.flush()


def steady(log_path, rate, settle_seconds):
    rows = [line.split() for line in open(log_path)]
    points = [(float(r[0]), int(r[2]), float(r[3])) for r in rows if len(r) >= 4]
    if len(points) < 3:
        print("no-meter-log")
        return 1
    start = points[0][0]
    # When each new count of frames heard was first shown: the audio comes in
    # packets, up to a fifth of a second at a time with a large latency, and
    # the updates between two of them show the same count.
    heard = []
    for t, f, _ in points:
        if f > 0 and (not heard or f > heard[-1][1]):
            heard.append((t - start, f))
    if len(heard) < 3:
        print("nothing-heard")
        return 1
    # A straight line through them (over a minute the bursts a large latency
    # brings the audio in average out), and how far the count got ahead of
    # the wall clock at any update, or behind it once audio came.
    mean_t = sum(t for t, _ in heard) / len(heard)
    mean_f = sum(f for _, f in heard) / len(heard)
    slope = sum((t - mean_t) * (f - mean_f) for t, f in heard) / \
        sum((t - mean_t) ** 2 for t, _ in heard)
    ahead = max(f / rate - (t - start) for t, f, _ in points)
    behind = max((t - start) - f / rate for t, f, _ in points if f > 0)
    settled = [db for _, f, db in points if f >= settle_seconds * rate]
    if not settled:
        print("never-settled")
        return 1
    print("clock-ratio %.4f wall-s %.3f heard-s %.3f ahead-s %.3f behind-s %.3f "
          "lowest-db %.2f highest-db %.2f" % (
              slope / rate, points[-1][0] - start, points[-1][1] / rate, ahead, behind,
              min(settled), max(settled)))
    return 0


def main(args):
    if args[:1] == ["wav"] and len(args) == 2:
        write_wav(args[1])
        return 0
    if args[:1] == ["lag"] and len(args) == 3:
        return lag(args[1], args[2])
    if args[:1] == ["sine"] and len(args) == 2:
        try:
            write_sine(float(args[1]))
        except BrokenPipeError:
            pass
        return 0
    if args[:1] == ["steady"] and len(args) == 4:
        return steady(args[1], int(args[2]), float(args[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
