#!/usr/bin/env python3
"""Measures how closely a meter of live input follows what reaches the sink.

  input_probe.py wav FILE            write the tones file: short quiet tones with silence
                                     between them, each lighting the first segment
                                     (peak ballistics, 0 dB = 0 dBFS) and letting it go out
  input_probe.py lag REC WATCHLOG    for every tone in the recording REC (step_probe.py
                                     record), how long after it reached the sink the
                                     meter's first segment lit on the screen (meter_watch)

The lag line is "lags-ms A B C ..." then "mean-ms M"; a tone that never lit
the meter, or a meter lit before it, is named.
"""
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


def main(args):
    if args[:1] == ["wav"] and len(args) == 2:
        write_wav(args[1])
        return 0
    if args[:1] == ["lag"] and len(args) == 3:
        return lag(args[1], args[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
