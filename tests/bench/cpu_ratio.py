#!/usr/bin/env python3
"""What the meter costs the whole machine: the CPU time of every process the
session runs for it (the host, the wineserver and Wine's helper processes of
the prefix, and the X server) while vuhost drives the meter, divided by the
same with a plug-in that meters nothing, in the same session.

    cpu_ratio.py VUHOST METER_DLL NOOP_DLL

WINEPREFIX names the session's prefix and VU_XVFB_PID its X server. Each
case is run in five pairs, meter and no-op one after the other (which goes
first alternates from pair to pair, so a drift in the machine's load hits
both alike). A run meters 8 s and is measured whole, from the host's start
to its end:
    idle           a silent file played through the session's sound server
                   at 25 updates per second: the level never moves, as while a
                   host plays a silent stretch
    idle-no-audio  the same with the audio off (the meter runs on the clock)
    25             a level sweeping the scale at 25 updates per second, the
                   audio off
    200            the same at 200 updates per second
Prints cpu-ratio-NAME (the median of the pairs' ratios; beside it the same
over 6 s while the meter is up, which leaves out the host's start and end)
and updates-delivered-200 (the updates the host got through, of those its
schedule asked for, in the meter's slowest run, and the no-op's)."""

import math
import os
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

PAIRS = 5
RUN_SECONDS = 8     # what the host meters, from the meter's first update on
LEAD_SECONDS = 1.0  # from the host's last line before the meter to the span measured alone
SPAN_SECONDS = 6.0  # which ends while the host still meters
FILE_SECONDS = 8.5
RATE = 44100
# name, file, updates per second, whether the file is played
CASES = [("idle", "silence", 25, True), ("idle-no-audio", "silence", 25, False),
         ("25", "sweep", 25, False), ("200", "sweep", 200, False)]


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
        if not entry.isdigit() or int(entry) in (xvfb, os.getpid()):
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as env:
                if marker in env.read() + b"\0":
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def cpu_seconds(pids):
    """Time on the CPU of each thread of the processes, by (pid, tid): the
    scheduler's own count to the nanosecond, where the tick-sampled user and
    system times of /proc/PID/stat would be coarser than what is measured."""
    times = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
                    times[(pid, tid)] = int(stat.read().split()[0]) / 1e9
            except (OSError, IndexError, ValueError):
                pass
    return times


def run_once(vuhost, plugin, wav, rate, prefix, xvfb, audible=False):
    """CPU seconds of the session for the whole run and for the span while the
    meter is up, and the updates the host sent."""
    host_times = resource.getrusage(resource.RUSAGE_CHILDREN)
    session_before = cpu_seconds(session_pids(prefix, xvfb))
    host = subprocess.Popen(
        ["wine", vuhost, "--plugin", plugin, "--wav", wav, "--rate", str(rate),
         "--seconds", str(RUN_SECONDS)] + ([] if audible else ["--no-audio"]),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
        env=dict(os.environ, PULSE_LATENCY_MSEC="200"))
    lines = []
    for line in host.stdout:
        lines.append(line)
        if "audio off" in line or "playing through" in line:
            break
    span_start = time.monotonic() + LEAD_SECONDS
    time.sleep(max(0.0, span_start - time.monotonic()))
    span_before = cpu_seconds(session_pids(prefix, xvfb))
    time.sleep(max(0.0, span_start + SPAN_SECONDS - time.monotonic()))
    span_after = cpu_seconds(session_pids(prefix, xvfb))
    still_running = host.poll() is None
    lines += host.stdout.readlines()
    host.wait()
    # The host's own time comes from its end; the rest of the session lives on.
    host_used = (lambda t: t.ru_utime + t.ru_stime)(resource.getrusage(resource.RUSAGE_CHILDREN)) - \
        (host_times.ru_utime + host_times.ru_stime)
    session_after = cpu_seconds(session_pids(prefix, xvfb))
    whole = host_used + sum(seconds - session_before.get(thread, 0.0)
                            for thread, seconds in session_after.items() if thread[0] != host.pid)
    span = sum(seconds - span_before.get(thread, 0.0) for thread, seconds in span_after.items())
    sent = asked = None
    for line in lines:
        # "updates sent: N of M asked for, ..." (M since the host counts them)
        if "updates sent:" in line:
            words = line.split("updates sent:")[1].split()
            sent = int(words[0])
            asked = int(words[words.index("of") + 1]) if "of" in words else RUN_SECONDS * rate + 1
    if host.returncode != 0 or sent is None or not still_running:
        sys.exit("cpu_ratio: a run went wrong:\n" + "".join(lines))
    return whole, span, (sent, asked)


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
        audio = bool(os.environ.get("PULSE_SERVER"))
        for case, signal, rate, audible in CASES:
            if audible and not audio:
                print(f"cpu-ratio-{case}: no sound server to play through", flush=True)
                continue
            ratios, span_ratios, used, delivered = [], [], {"meter": [], "noop": []}, []
            for pair in range(PAIRS):
                order = ("meter", "noop") if pair % 2 == 0 else ("noop", "meter")
                whole, span = {}, {}
                for which in order:
                    whole[which], span[which], (sent, asked) = run_once(
                        vuhost, plugins[which], files[signal], rate, prefix, xvfb, audible)
                    used[which].append(whole[which])
                    delivered.append((which, sent, asked))
                ratios.append(whole["meter"] / whole["noop"])
                span_ratios.append(span["meter"] / span["noop"])
            print(f"cpu-ratio-{case} {statistics.median(ratios):.2f} "
                  f"(pairs {min(ratios):.2f}..{max(ratios):.2f}; CPU s a run: "
                  f"meter {statistics.median(used['meter']):.2f}, "
                  f"no-op {statistics.median(used['noop']):.2f}; "
                  f"while the meter is up alone {statistics.median(span_ratios):.2f})", flush=True)
            if rate == 200:
                slowest = {which: min((d for d in delivered if d[0] == which),
                                      key=lambda d: d[1] / d[2]) for which in used}
                _, sent, asked = slowest["meter"]
                _, noop_sent, noop_asked = slowest["noop"]
                print(f"updates-delivered-200 {sent} of {asked} (the slowest of {PAIRS} runs; "
                      f"no-op {noop_sent} of {noop_asked})", flush=True)


if __name__ == "__main__":
    main()
