#!/usr/bin/env python3
"""The shipped files as a release holds them: the plug-in small enough with
every image in it and importing only system DLLs, no debug sections or
symbols in what ships but a debug link to a debug file that matches, no time
stamps in the PE headers and no path of the machine that built them; and the
plug-in authors' SDK (header, guide, template) as it stands in sdk/.

usage: check_shipped.py SHIPPED_DIR SOURCE_DIR BUILD_DIR ASSETS_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import zlib

OBJDUMP = "i686-w64-mingw32-objdump"
OBJCOPY = "i686-w64-mingw32-objcopy"
PLUGIN = "TarvikVUMeter.dll"
SHIPPED = [PLUGIN, "vuhost.exe", "vucheck.exe"]
# The 32 images at 100 % and the art of the three larger scales included.
MAX_PLUGIN_BYTES = 400 * 1000
SKIN_IMAGES = 32

failures = []


def fail(message):
    failures.append(message)


def objdump(flag, path):
    return subprocess.run([OBJDUMP, flag, path], check=True, capture_output=True, text=True).stdout


def sections(path):
    return re.findall(r"^\s*\d+\s+(\S+)\s+[0-9a-f]{8}\s", objdump("-h", path), re.M)


def debuglink(path):
    """The file name and CRC that a binary's .gnu_debuglink names, or None."""
    with tempfile.TemporaryDirectory() as scratch:
        dumped = os.path.join(scratch, "link")
        result = subprocess.run([OBJCOPY, "--dump-section", ".gnu_debuglink=" + dumped, path,
                                 os.path.join(scratch, "copy")], capture_output=True)
        if result.returncode != 0 or not os.path.isfile(dumped):
            return None
        data = open(dumped, "rb").read()
    # The name, NUL-padded to four bytes, then the debug file's CRC-32.
    name = data.split(b"\0", 1)[0].decode(errors="replace")
    return name, f"{int.from_bytes(data[-4:], 'little'):#010x}"


def check_binary(shipped, name):
    path = os.path.join(shipped, name)
    debug = path + ".debug"
    if not os.path.isfile(path) or not os.path.isfile(debug):
        fail(f"{name} or its debug file is missing")
        return
    left = [s for s in sections(path) if s.startswith(".debug")]
    if left:
        fail(f"{name} still holds {' '.join(left)}")
    if re.search(r"^\[\s*\d+\]", objdump("-t", path), re.M):
        fail(f"{name} still holds a symbol table")
    if not {".debug_info", ".debug_line"} <= set(sections(debug)):
        fail(f"{name}.debug holds no line tables")
    link = debuglink(path)
    wanted = (name + ".debug", f"{zlib.crc32(open(debug, 'rb').read()):#010x}")
    if link != wanted:
        fail(f"{name} links to {link}, not to {wanted}")
    for file in (path, debug):
        for stamp in re.findall(r"^Time/Date(?: stamp)?\s+(.*)$", objdump("-p", file), re.M):
            if stamp.strip() not in ("0", "Thu Jan  1 00:00:00 1970"):
                fail(f"{os.path.basename(file)} carries the time stamp {stamp.strip()}")


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(at, name), folder)
                  for at, _, names in os.walk(folder) for name in names)


def check_no_build_paths(shipped, folders):
    for name in files_under(shipped):
        data = open(os.path.join(shipped, name), "rb").read()
        for folder in folders:
            for form in (folder, folder.replace("/", "\\")):
                if form.encode() in data:
                    fail(f"{name} names the build machine's folder {form}")


def check_skin_images(plugin, assets):
    """Every skin image's file, byte for byte, in the plug-in's constant data."""
    data = open(plugin, "rb").read()
    images = sorted(n for n in os.listdir(assets) if re.match(r"\d\d-.*\.(bmp|ico)$", n))
    if len(images) != SKIN_IMAGES:
        fail(f"{assets} holds {len(images)} skin images, not {SKIN_IMAGES}")
    for image in images:
        if open(os.path.join(assets, image), "rb").read() not in data:
            fail(f"{PLUGIN} lacks the skin image {image}")


def check_sdk(shipped, source):
    """Every file of the source's sdk/ folder, byte for byte, and nothing else."""
    ships, written = os.path.join(shipped, "sdk"), os.path.join(source, "sdk")
    if files_under(ships) != files_under(written):
        fail(f"the shipped SDK holds {files_under(ships)}, sdk/ {files_under(written)}")
    for name in files_under(written):
        copy = os.path.join(ships, name)
        if os.path.isfile(copy) and open(copy, "rb").read() != open(os.path.join(written, name), "rb").read():
            fail(f"the shipped sdk/{name} differs from the source's")


def main():
    shipped, source, build, assets = (os.path.realpath(p) for p in sys.argv[1:5])
    plugin = os.path.join(shipped, PLUGIN)
    size = os.path.getsize(plugin)
    if size > MAX_PLUGIN_BYTES:
        fail(f"{PLUGIN} is {size} bytes, more than {MAX_PLUGIN_BYTES}")
    check_skin_images(plugin, assets)
    tables = subprocess.run(["bash", os.path.join(source, "tests", "code", "check_exports.sh"),
                             plugin], capture_output=True, text=True)
    if tables.returncode != 0:
        fail(f"{PLUGIN}: {tables.stdout.strip()}")
    for name in SHIPPED:
        check_binary(shipped, name)
    check_no_build_paths(shipped, [source, build])
    check_sdk(shipped, source)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"shipped files as a release needs them ({PLUGIN}: {size} bytes)")


main()
