"""Compile commands from compile_commands.json, turned into probes: the same
flags with no source file and no outputs, so a file of the probe's own can be
compiled as if it were one of the target's sources."""
import os
import shlex


def probe_args(entry):
    """The entry's command without its source, its object file and its
    dependency files."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg == entry["file"] or arg.endswith(os.sep + os.path.basename(entry["file"])):
            continue
        out.append(arg)
    return out
