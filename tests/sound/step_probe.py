#!/usr/bin/env python3
"""Measures the demo host against what reaches the sound server's sink.

  step_probe.py wav FILE [ONSET_MS [TONE_MS]]
                                          write the step file: silence (800 ms unless
                                          told), then a square tone (1200 ms unless told)
  step_probe.py record OUT MONITOR        record MONITOR with parec into OUT (raw) and
                                          OUT.base, until SIGTERM; OUT grows as the
                                          audio comes
  step_probe.py measure REC WAV SCREENLOG [METERLOG]
                                          print the meter's lead over the sink as the
                                          screen showed it, how much of the tone reached
                                          the sink, what of it never did or came out of
                                          order, how much silence the sink played inside
                                          it and, with METERLOG, the lead of the update
                                          that lit the meter (when it was made)

The tone is a square wave of about 1 kHz whose every frame is told apart by
a count in its low bits, so a frame lost, doubled or moved shows as a wrong
sample however the wave's period falls.

Times: the recording's first frame is placed on the system clock by the
arrival of each chunk from parec. A chunk leaves the server once its last
frame is in it, so the earliest of (arrival - frames so far / rate) is when
the recording's first frame was at the sink, give or take one chunk. The
screen and meter logs' times are on the same clock (seconds since 1970); the
first line of each with a segment lit is when the meter lit.
"""
import signal
import struct
import subprocess
import sys
import time

RATE = 44100
CHANNELS = 2
FRAME_BYTES = 2 * CHANNELS
SILENCE_MS = 800
TONE_MS = 1200
TONE_HALF_PERIOD = 22  # frames: a square wave of about 1 kHz
AMPLITUDE = 16384      # -6 dBFS: every segment lights
COUNT_BITS = 12        # of each channel's magnitude: the frame's count, low part left
CHUNK_MS = 5


def step_frames(onset_ms=SILENCE_MS, tone_ms=TONE_MS):
    """The file's frames as (left, right) pairs."""
    mask = (1 << COUNT_BITS) - 1
    frames = [(0, 0)] * (onset_ms * RATE // 1000)
    for i in range(tone_ms * RATE // 1000):
        sign = 1 if (i // TONE_HALF_PERIOD) % 2 == 0 else -1
        frames.append((sign * (AMPLITUDE + (i & mask)),
                       sign * (AMPLITUDE + ((i >> COUNT_BITS) & mask))))
    return frames


def write_wav(path, frames=None):
    """Writes the frames as a WAV file, the step by default; a frame is a (left, right)
    pair or one value for both channels."""
    frames = step_frames() if frames is None else frames
    data = b"".join(struct.pack("<hh", *(f if isinstance(f, tuple) else (f, f))) for f in frames)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, CHANNELS, RATE, RATE * FRAME_BYTES,
                                    FRAME_BYTES, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as out:
        out.write(header + data)


def record(path, monitor):
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    parec = subprocess.Popen(
        ["parec", "--device=" + monitor, "--format=s16le", "--rate=%d" % RATE,
         "--channels=%d" % CHANNELS, "--latency-msec=%d" % CHUNK_MS, "--raw"],
        stdout=subprocess.PIPE)
    frames, base, pending = 0, None, b""
    with open(path, "wb") as out:
        while not stop:
            data = parec.stdout.read1(65536)
            arrived = time.time()
            if not data:
                break
            out.write(data)
            out.flush()  # the file's size tells a waiting test how much has been recorded
            pending += data
            whole = len(pending) // FRAME_BYTES
            pending = pending[whole * FRAME_BYTES:]
            frames += whole
            first = arrived - frames / RATE
            base = first if base is None else min(base, first)
    parec.terminate()
    parec.wait()
    with open(path + ".base", "w") as out:
        out.write("%.6f\n" % base)


def left_channel(raw):
    count = len(raw) // FRAME_BYTES
    values = struct.unpack("<%dh" % (count * CHANNELS), raw[:count * FRAME_BYTES])
    return values[0::CHANNELS], values


def first_lit(log_path):
    """When the log first shows a segment lit, or None."""
    with open(log_path) as f:
        for line in f:
            when, segments = line.split()[:2]
            if int(segments) > 0:
                return float(when)
    return None


def measure(rec_path, wav_path, screen_log_path, meter_log_path=None):
    with open(rec_path, "rb") as f:
        left, both = left_channel(f.read())
    with open(rec_path + ".base") as f:
        base = float(f.read())
    with open(wav_path, "rb") as f:
        wav_left, wav_both = left_channel(f.read()[44:])
    wav_loud = [i for i, v in enumerate(wav_left) if abs(v) >= AMPLITUDE // 2]
    tone_start = wav_loud[0]
    tone_frames = len(wav_left) - tone_start
    loud = [i for i, v in enumerate(left) if abs(v) >= AMPLITUDE // 2]
    if not loud:
        print("no-tone-recorded")
        return 1
    first, last = loud[0], loud[-1]
    arrival = base + first / RATE
    recorded = last - first + 1
    tail_lost_ms = max(0, tone_frames - recorded) * 1000.0 / RATE
    tone = wav_both[tone_start * CHANNELS:]
    heard = both[first * CHANNELS:(first + tone_frames) * CHANNELS]
    wrong = sum(1 for a, b in zip(tone, heard) if a != b) + abs(len(tone) - len(heard))
    # The tone is never zero: zeros between its first and last loud frame are
    # silence the sink played because the stream ran dry, not a recording fault
    # (a recording that falls behind loses frames, it adds none).
    silent = sum(1 for v in left[first:last + 1] if v == 0)
    lit = first_lit(screen_log_path)
    if lit is None:
        print("meter-never-lit")
        return 1
    result = "lead-ms %.1f tail-lost-ms %.1f samples-wrong %d tone-ms %.1f silence-in-tone-ms %.1f" % (
        (arrival - lit) * 1000.0, tail_lost_ms, wrong, recorded * 1000.0 / RATE,
        silent * 1000.0 / RATE)
    updated = first_lit(meter_log_path) if meter_log_path else None
    if updated is not None:
        result += " update-lead-ms %.1f" % ((arrival - updated) * 1000.0)
    print(result)
    return 0


def main(args):
    if args[:1] == ["wav"] and 2 <= len(args) <= 4:
        write_wav(args[1], step_frames(*(int(a) for a in args[2:])))
    elif args[:1] == ["record"] and len(args) == 3:
        record(args[1], args[2])
    elif args[:1] == ["measure"] and 4 <= len(args) <= 5:
        return measure(*args[1:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
