#!/usr/bin/env python3
"""The demo host's folders see only what they are given.

For each library of host/ and the program at the top, a probe that includes
one header is preprocessed with exactly the flags the build gives its sources
(from compile_commands.json). No header of host/ may be found by its bare name
(a folder's own files include each other from beside them), nor by its path
("host/wav/wav_chunks.h") unless a library publishes it: nothing has host/'s
whole folder, or another folder of it, on its include path. Which published
headers a folder sees is its libraries' links.

    check_host_includes.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

from compile_probe import probe_args


def flag_sets(commands, host_dir):
    """Each set of flags host/'s sources are built with (one per target), and
    the folder of the first source built with it."""
    chosen = {}
    for entry in commands:
        relative = os.path.relpath(entry["file"], host_dir)
        if relative.startswith(".."):
            continue
        args = probe_args(entry)
        chosen.setdefault((entry["directory"], tuple(args)), os.path.dirname(relative))
    return chosen


def probe_found(directory, args, probe):
    command = list(args) + ["-E", "-o", os.devnull, probe]
    return subprocess.run(command, cwd=directory, capture_output=True).returncode == 0


def main():
    source_dir, build_dir = sys.argv[1], sys.argv[2]
    host_dir = os.path.join(source_dir, "host")
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    # Each library's folder in the build tree holds host/FOLDER/HEADER links.
    published = set()
    libraries = os.path.join(build_dir, "host-libs")
    for library in os.listdir(libraries):
        top = os.path.join(libraries, library, "host")
        for root, _, files in os.walk(top):
            published.update(os.path.relpath(os.path.join(root, name), top) for name in files)
    headers = []
    for root, _, files in os.walk(host_dir):
        headers += [os.path.relpath(os.path.join(root, name), host_dir) for name in files
                    if name.endswith(".h")]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe.cpp")
        for (directory, args), folder in sorted(flag_sets(commands, host_dir).items(),
                                                key=lambda item: item[1]):
            seen_from = "host/" + folder if folder else "host"
            for header in sorted(headers):
                spellings = [os.path.basename(header)]
                if header not in published:
                    spellings.append("host/" + header)
                for spelled in spellings:
                    with open(probe, "w") as f:
                        f.write('#include "%s"\n' % spelled)
                    found = probe_found(directory, args, probe)
                    print("%-5s %-14s includes %s: %s" % ("WRONG" if found else "ok", seen_from,
                          spelled, "found" if found else "not found"))
                    if found:
                        failures.append((seen_from, spelled))
    if failures:
        print("FAIL: %d include(s) see more of host/ than they are given" % len(failures))
        sys.exit(1)


main()
