#!/usr/bin/env python3
"""Surround files, and what of them reaches a stereo sink.

  channel_probe.py wav FILE CHANNELS MASK TONE_CHANNEL
                                  write a 16-bit file of CHANNELS on the speakers of MASK
                                  (the extensible format): silence, then a 1 kHz sine on
                                  channel TONE_CHANNEL (from 0) alone
  channel_probe.py measure REC    print the tone's level on each side of a stereo recording
                                  (s16, as step_probe.py records it) in dB against the file's,
                                  how long it was heard in ms and how many 10 ms windows
                                  inside it fell silent
"""
import math
import struct
import sys

RATE = 44100
SILENCE_MS = 300
TONE_MS = 1500
AMPLITUDE = 16384  # -6 dBFS
TONE_HZ = 1000
WINDOW = RATE // 100  # 10 ms
# The extensible format's integer PCM sub-format.
PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")


def write_wav(path, channels, mask, tone_channel):
    silence = bytes(2 * channels * (SILENCE_MS * RATE // 1000))
    frames = []
    for i in range(TONE_MS * RATE // 1000):
        frame = [0] * channels
        frame[tone_channel] = int(round(AMPLITUDE * math.sin(2 * math.pi * TONE_HZ * i / RATE)))
        frames.append(struct.pack("<%dh" % channels, *frame))
    data = silence + b"".join(frames) + silence
    fmt = struct.pack("<HHIIHHHHI16s", 0xFFFE, channels, RATE, RATE * 2 * channels, 2 * channels,
                      16, 22, 16, mask, PCM_GUID)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def db(level):
    return 20 * math.log10(level) if level > 0 else -200.0


def measure(rec_path):
    raw = open(rec_path, "rb").read()
    count = len(raw) // 4
    values = struct.unpack("<%dh" % (2 * count), raw[:4 * count])
    sides = (values[0::2], values[1::2])
    windows = [[math.sqrt(sum(v * v for v in side[w:w + WINDOW]) / WINDOW)
                for w in range(0, count - WINDOW + 1, WINDOW)] for side in sides]
    loudest = [max(w, default=0.0) for w in windows]
    louder = 0 if loudest[0] >= loudest[1] else 1
    # The tone spans the windows of the louder side within 6 dB of its loudest.
    lit = [i for i, rms in enumerate(windows[louder]) if rms > loudest[louder] / 2]
    span = lit[-1] - lit[0] + 1 if lit else 0
    gaps = span - len(lit)
    inside = [windows[s][lit[0] + 1:lit[-1]] if span > 2 else [] for s in (0, 1)]
    reference = AMPLITUDE / math.sqrt(2)
    levels = [db(sorted(w)[len(w) // 2] / reference) if w else -200.0 for w in inside]
    print("left %.2f right %.2f heard-ms %d gaps %d" % (levels[0], levels[1], span * 10, gaps))


def main(args):
    if args[:1] == ["wav"] and len(args) == 5:
        write_wav(args[1], int(args[2]), int(args[3], 0), int(args[4]))
    elif args[:1] == ["measure"] and len(args) == 2:
        measure(args[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
