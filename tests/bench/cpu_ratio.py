#!/usr/bin/env python3
"""What the meter costs the whole machine: the CPU time of every process the
session runs for it (the host, the wineserver and Wine's helper processes of
the prefix, and the X server) while vuhost drives the meter, divided by the
same with a plug-in that meters nothing, in the same session.

    cpu_ratio.py VUHOST METER_DLL NOOP_DLL

WINEPREFIX names the session's prefix and VU_XVFB_PID its X server. Each
case is run in five pairs, meter and no-op one after the other (which goes
first alternates from pair to pair, so a drift in the machine's load hits
both alike), each run measured over 8 s once the meter is up, with the audio
off (the meter runs on the clock):
    idle  a silent file at 25 updates per second: the level never moves
    25    a level sweeping the scale at 25 updates per second
    200   the same at 200 updates per second
Prints cpu-ratio-NAME (the median of the pairs' ratios) and
updates-delivered-200 (the updates the host got through, of those its
schedule asked for, in the meter's slowest run, and the no-op's)."""

import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

PAIRS = 5
MEASURED_SECONDS = 8.0
LEAD_SECONDS = 1.0  # from the host's last line before the meter to the measured span
RUN_SECONDS = 9.5   # what the host meters: the span ends while it still runs
FILE_SECONDS = 10.5
RATE = 44100
CASES = [("idle", "silence", 25), ("25", "sweep", 25), ("200", "sweep", 200)]
TICK = os.sysconf("SC_CLK_TCK")


def write_wav(path, level_of):
    """A mono 16-bit file of a 1 kHz tone whose amplitude level_of(t) gives."""
    frames = bytearray()
    for n in range(int(FILE_SECONDS * RATE)):
        t = n / RATE
        sample = level_of(t) * math.sin(2 * math.pi * 1000 * t)
        frames += struct.pack("<h", int(max(-1.0, min(1.0, sample)) * 32767))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


def sweep_level(t):
    # The scale's 0 dB is -18 dBFS: a triangle from -30 to +3 dB on the scale
    # every 2 s, with syllables 7 dB deep riding on it.
    phase = (t % 2.0) / 2.0
    db = -30 + 33 * (1 - abs(2 * phase - 1))
    syllable = (t * 3.5) % 1.0
    db -= 7 * (1 - (syllable / 0.15 if syllable < 0.15 else math.exp(-(syllable - 0.15) * 3)))
    return 10 ** ((db - 18) / 20) * math.sqrt(2)


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True,
                          check=True).stdout.strip()


def session_pids(prefix, xvfb):
    marker = b"WINEPREFIX=" + prefix.encode() + b"\0"
    pids = [xvfb] if xvfb else []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == xvfb:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as env:
                if marker in env.read() + b"\0":
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def cpu_seconds(pids):
    """User and system time of each process, by pid."""
    times = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            times[pid] = (int(fields[11]) + int(fields[12])) / TICK
        except (OSError, IndexError, ValueError):
            pass
    return times


def run_once(vuhost, plugin, wav, rate, prefix, xvfb):
    """CPU seconds of the session over the measured span, and the host's summary."""
    host = subprocess.Popen(
        ["wine", vuhost, "--plugin", plugin, "--wav", wav, "--no-audio", "--rate", str(rate),
         "--seconds", str(RUN_SECONDS)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    for line in host.stdout:
        lines.append(line)
        if "audio off" in line:
            break
    span_start = time.monotonic() + LEAD_SECONDS
    time.sleep(max(0.0, span_start - time.monotonic()))
    pids = session_pids(prefix, xvfb)
    before = cpu_seconds(pids)
    time.sleep(max(0.0, span_start + MEASURED_SECONDS - time.monotonic()))
    after = cpu_seconds(session_pids(prefix, xvfb))
    still_running = host.poll() is None
    lines += host.stdout.readlines()
    host.wait()
    used = sum(seconds - before.get(pid, 0.0) for pid, seconds in after.items())
    sent = heard = None
    for line in lines:
        if "updates sent:" in line:
            sent = int(line.split("updates sent:")[1].split(",")[0])
        if " after " in line and line.rstrip().endswith(" s"):
            heard = float(line.rstrip().rsplit(" ", 2)[1])
    if host.returncode != 0 or sent is None or not still_running:
        sys.exit("cpu_ratio: a run went wrong:\n" + "".join(lines))
    return used, sent, heard


def main():
    vuhost, meter, noop = sys.argv[1:4]
    prefix = os.environ["WINEPREFIX"]
    xvfb = int(os.environ.get("VU_XVFB_PID") or 0)
    with tempfile.TemporaryDirectory() as scratch:
        files = {}
        for name, level_of in (("silence", lambda t: 0.0), ("sweep", sweep_level)):
            path = os.path.join(scratch, name + ".wav")
            write_wav(path, level_of)
            files[name] = windows_path(path)
        plugins = {"meter": windows_path(meter), "noop": windows_path(noop)}
        vuhost = windows_path(vuhost)
        for case, signal, rate in CASES:
            ratios, used, delivered = [], {"meter": [], "noop": []}, []
            for pair in range(PAIRS):
                order = ("meter", "noop") if pair % 2 == 0 else ("noop", "meter")
                seconds = {}
                for which in order:
                    cpu, sent, heard = run_once(vuhost, plugins[which], files[signal], rate,
                                                prefix, xvfb)
                    seconds[which] = cpu
                    used[which].append(cpu)
                    # The schedule's first tick comes at once, the rest a period apart.
                    delivered.append((which, sent, math.floor(heard * rate + 1e-6) + 1))
                ratios.append(seconds["meter"] / max(seconds["noop"], 1.0 / TICK))
            print(f"cpu-ratio-{case} {statistics.median(ratios):.2f} "
                  f"(pairs {min(ratios):.2f}..{max(ratios):.2f}; CPU s per {MEASURED_SECONDS:.0f} s: "
                  f"meter {statistics.median(used['meter']):.2f}, "
                  f"no-op {statistics.median(used['noop']):.2f})", flush=True)
            if rate == 200:
                slowest = {which: min((d for d in delivered if d[0] == which),
                                      key=lambda d: d[1] / d[2]) for which in used}
                _, sent, asked = slowest["meter"]
                _, noop_sent, noop_asked = slowest["noop"]
                print(f"updates-delivered-200 {sent} of {asked} (the slowest of {PAIRS} runs; "
                      f"no-op {noop_sent} of {noop_asked})", flush=True)


if __name__ == "__main__":
    main()
