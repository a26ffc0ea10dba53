#!/usr/bin/env python3
"""Includes run only downwards: plugin -> window -> meter -> toolkit.

For every layer, a probe that includes one header is compiled with exactly the
flags the build gives that layer's own sources (from compile_commands.json).
A published header of a lower layer must compile; any header of a higher
layer, and the private headers of another layer, must not be found.

    check_layers.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

from compile_probe import probe_args

LAYERS = ["toolkit", "meter", "window", "plugin"]  # lowest first


def layer_command(commands, source_dir, layer):
    for entry in commands:
        if os.path.dirname(os.path.relpath(entry["file"], source_dir)) == layer:
            return entry
    sys.exit("no compile command for a source of " + layer)


def probe_compiles(entry, probe):
    out = probe_args(entry)
    out += ["-fsyntax-only", probe]
    return subprocess.run(out, cwd=entry["directory"], capture_output=True).returncode == 0


def main():
    source_dir, build_dir = sys.argv[1], sys.argv[2]
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    published = {layer: set(os.listdir(os.path.join(build_dir, "layers", layer, layer)))
                 for layer in LAYERS}
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe.cpp")
        for rank, layer in enumerate(LAYERS):
            entry = layer_command(commands, source_dir, layer)
            for other_rank, other in enumerate(LAYERS):
                if other == layer:
                    continue
                for header in sorted(os.listdir(os.path.join(source_dir, other))):
                    if not header.endswith(".h"):
                        continue
                    with open(probe, "w") as f:
                        f.write('#include "%s/%s"\n' % (other, header))
                    expected = other_rank < rank and header in published[other]
                    compiled = probe_compiles(entry, probe)
                    verdict = "ok" if compiled == expected else "WRONG"
                    print("%-7s %-8s includes %s/%s: %s" % (verdict, layer, other, header,
                          "compiles" if compiled else "not found"))
                    if compiled != expected:
                        failures.append((layer, other, header))
    if failures:
        print("FAIL: %d include(s) cross the layers the wrong way" % len(failures))
        sys.exit(1)


main()
