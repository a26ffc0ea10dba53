#!/usr/bin/env python3
"""The demo host's folders and the host side's library see only what they are given.

For each library of host/, the program at the top and hostkit/, a probe that
includes one header is preprocessed with exactly the flags the build gives
their sources (from compile_commands.json). No header of host/ or hostkit/
may be found by its bare name (a folder's own files include each other from
beside them), nor by its path ("host/wav/wav_chunks.h") unless a library
publishes it: nothing has host/'s whole folder, or another folder of it, on
its include path. Which published headers a folder sees is its libraries'
links.

    check_host_includes.py SOURCE_DIR BUILD_DIR
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

from compile_probe import probe_args


# The folders looked at, and where their libraries publish their headers:
# (folder, the build folder that holds the published links of each library).
FOLDERS = [("host", "host-libs/*/host"), ("hostkit", "hostkit-lib/hostkit")]


def flag_sets(commands, source_dir):
    """Each set of flags the folders' sources are built with (one per target),
    and the folder of the first source built with it."""
    chosen = {}
    for entry in commands:
        relative = os.path.relpath(entry["file"], source_dir)
        if relative.split(os.sep)[0] not in [folder for folder, _ in FOLDERS]:
            continue
        args = probe_args(entry)
        chosen.setdefault((entry["directory"], tuple(args)), os.path.dirname(relative))
    return chosen


def probe_found(directory, args, probe):
    command = list(args) + ["-E", "-o", os.devnull, probe]
    return subprocess.run(command, cwd=directory, capture_output=True).returncode == 0


def main():
    source_dir, build_dir = sys.argv[1], sys.argv[2]
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    # Each library's folder in the build tree holds FOLDER/.../HEADER links.
    published = set()
    headers = []
    for folder, links in FOLDERS:
        for top in glob.glob(os.path.join(build_dir, links)):
            for root, _, files in os.walk(top):
                published.update(os.path.join(folder, os.path.relpath(os.path.join(root, name), top))
                                 for name in files)
        for root, _, files in os.walk(os.path.join(source_dir, folder)):
            headers += [os.path.relpath(os.path.join(root, name), source_dir) for name in files
                        if name.endswith(".h")]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe.cpp")
        for (directory, args), seen_from in sorted(flag_sets(commands, source_dir).items(),
                                                   key=lambda item: item[1]):
            for header in sorted(headers):
                spellings = [os.path.basename(header)]
                if header not in published:
                    spellings.append(header)
                for spelled in spellings:
                    with open(probe, "w") as f:
                        f.write('#include "%s"\n' % spelled)
                    found = probe_found(directory, args, probe)
                    print("%-5s %-14s includes %s: %s" % ("WRONG" if found else "ok", seen_from,
                          spelled, "found" if found else "not found"))
                    if found:
                        failures.append((seen_from, spelled))
    if failures:
        print("FAIL: %d include(s) see more of host/ or hostkit/ than they are given" % len(failures))
        sys.exit(1)


main()
