#!/usr/bin/env python3
"""Makes the release ZIPs with cpack into a scratch folder, unpacks them and
checks what a player gets, one line per point:

  check_release_zip.py --build BUILD_DIR --version X.Y.Z --source SOURCE_DIR
                       [--cpack CPACK] [--nm NM --addr2line ADDR2LINE]

Each file of the players' ZIP is a row of PLAYERS_FILES with the checks it
gets; every binary there has its .debug file in the symbols ZIP.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import pe_tool  # noqa: E402

SIZE_LIMIT = 300 * 1000
README_WIDTH = 78


class Checks:
    def __init__(self):
        self.failed = 0

    def point(self, name, faults):
        faults = [fault for fault in faults if fault]
        print("[%s] %s" % ("FAIL" if faults else " ok ", name))
        for fault in faults:
            print("       " + fault)
        self.failed += bool(faults)


def text_faults(data):
    faults = []
    if re.search(rb"(?<!\r)\n", data) or re.search(rb"\r(?!\n)", data):
        faults.append("line ends are not all CRLF")
    if not data.endswith(b"\r\n"):
        faults.append("does not end with CRLF")
    try:
        data.decode("ascii")
    except UnicodeDecodeError as error:
        faults.append("not plain ASCII: %s" % error)
    return faults


def same_as_source(data, source):
    with open(source, "rb") as f:
        wanted = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return [] if data == wanted else ["differs from %s" % source]


def readme(data, context):
    faults = text_faults(data)
    lines = data.decode("ascii", "replace").split("\r\n")
    if context.version not in lines[0]:
        faults.append("first line %r has no version %s" % (lines[0], context.version))
    for number, line in enumerate(lines, 1):
        if len(line) > README_WIDTH:
            faults.append("line %d has %d columns" % (number, len(line)))
        for markup in ("**", "`", "]("):
            if markup in line:
                faults.append("line %d has Markdown markup %r: %s" % (number, markup, line))
        if line.lstrip().startswith("#"):
            faults.append("line %d is a Markdown heading: %s" % (number, line))
    text = " ".join(lines)
    for needed in ("Quorrel.ini", "zlib", "LICENSE.txt"):
        if needed not in text:
            faults.append("does not name %s" % needed)
    return faults


def licence(data, context):
    return text_faults(data) + same_as_source(data, os.path.join(context.source, "LICENSE"))


def settings(data, context):
    return text_faults(data) + same_as_source(
        data, os.path.join(context.source, "packaging", "Quorrel.ini"))


def binary(description, size_limit=SIZE_LIMIT, entry=None):
    """A shipped binary: small, stripped, linked to its symbols, versioned
    (its FileDescription says DESCRIPTION, its copyright is the licence's).
    With ENTRY (a symbol of the .debug file), an address inside that
    function must give a source file and line from the .debug file alone,
    as a crash report's address would."""
    def check(data, context, path):
        faults = []
        if len(data) >= size_limit:
            faults.append("%d bytes, not below %d" % (len(data), size_limit))
        pe = pe_tool.PeFile(data)
        debug = [name for name in pe.sections_named() if name.startswith(".debug")]
        if debug:
            faults.append("has debug sections %s" % debug)
        coff = pe.pe + 4
        if pe_tool.struct.unpack_from("<I", data, coff + 12)[0] != 0:
            faults.append("has a symbol table")
        faults += debug_link_faults(pe, context, path)
        faults += version_faults(pe, context, path, description)
        if entry is not None:
            faults += line_faults(context, path, entry)
        return faults
    check.binary = True
    return check


def debug_link_faults(pe, context, path):
    link = pe.section_data(".gnu_debuglink")
    if link is None:
        return ["has no .gnu_debuglink"]
    name = link[:link.index(b"\0")].decode("latin-1")
    crc = pe_tool.struct.unpack_from("<I", link, (len(name) + 4) & ~3)[0]
    wanted = os.path.basename(path) + ".debug"
    if name != wanted:
        return ["links to %s, not %s" % (name, wanted)]
    symbols = context.symbols.get(path + ".debug")
    if symbols is None:
        return ["%s.debug is not in the symbols ZIP" % path]
    faults = []
    if zlib.crc32(symbols) != crc:
        faults.append("its debug link checksum does not match %s.debug" % path)
    if ".debug_info" not in pe_tool.PeFile(symbols).sections_named():
        faults.append("%s.debug has no .debug_info" % path)
    return faults


def line_faults(context, path, entry):
    symbols = context.symbols.get(path + ".debug")
    if symbols is None or context.nm is None or context.addr2line is None:
        return ["no .debug file or no nm/addr2line to read it with"]
    with tempfile.TemporaryDirectory() as scratch:
        debug = os.path.join(scratch, os.path.basename(path) + ".debug")
        with open(debug, "wb") as f:
            f.write(symbols)
        listed = subprocess.run([context.nm, debug], check=True, stdout=subprocess.PIPE,
                                universal_newlines=True).stdout
        found = [line.split()[0] for line in listed.splitlines()
                 if line.split()[-1:] == [entry] and line.split()[1] in "Tt"]
        if not found:
            return ["%s.debug has no symbol %s" % (path, entry)]
        # A few bytes in: past the first instruction, as a crash address is.
        address = "0x%x" % (int(found[0], 16) + 8)
        answer = subprocess.run([context.addr2line, "-e", debug, address], check=True,
                                stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
    # The repository's path, not the build machine's.
    match = re.fullmatch(r"(/brevlin/src/.+\.cpp):(\d+)(?: \(discriminator \d+\))?", answer)
    if match is None or int(match.group(2)) == 0:
        return ["addr2line gives %r for %s (%s), not a source file and line" % (answer, address, entry)]
    print("       %s at %s: %s" % (entry, address, answer))
    return []


def version_faults(pe, context, path, description):
    info = pe.version_info()
    if info is None:
        return ["has no version resource"]
    fixed, strings = info
    faults = []
    if fixed != context.version + ".0":
        faults.append("fixed file version %s" % fixed)
    for name in ("FileVersion", "ProductVersion"):
        if strings.get(name) != context.version:
            faults.append("%s is %r" % (name, strings.get(name)))
    if strings.get("OriginalFilename") != os.path.basename(path):
        faults.append("OriginalFilename is %r" % strings.get("OriginalFilename"))
    if description not in strings.get("FileDescription", ""):
        faults.append("FileDescription %r does not say %r" % (strings.get("FileDescription"), description))
    copyright_line = context.copyright
    if not strings.get("LegalCopyright", "").startswith(copyright_line):
        faults.append("LegalCopyright %r does not start with %r" % (strings.get("LegalCopyright"), copyright_line))
    return faults


# Everything in the players' ZIP, below Brevlin-<version>/. A binary shipped
# with brevlin_release_binary (cmake/Release.cmake) is one more row here.
PLAYERS_FILES = {
    "classic-host/Brevlin.m3d": binary("classic host", entry="_M3D_activate@4"),
    "newer-host/Brevlin.m3d": binary("newer host", entry="_M3D_activate@4"),
    # It carries the host imitation (about 300 KB itself) and the C++ runtime.
    "brevlin-check.exe": binary("Brevlin Check", size_limit=800 * 1000),
    "README.txt": readme,
    "LICENSE.txt": licence,
    "Quorrel.ini": settings,
}


def unpack(path, top, checks, label):
    """The files of the ZIP at PATH below TOP/, checking that nothing is
    outside it."""
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        outside = [name for name in names if not name.startswith(top + "/")]
        checks.point("%s: everything is in %s/" % (label, top),
                     ["%s is outside" % name for name in outside])
        return {name[len(top) + 1:]: archive.read(name) for name in names
                if name.startswith(top + "/") and not name.endswith("/")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--nm")
    parser.add_argument("--addr2line")
    context = parser.parse_args()
    with open(os.path.join(context.source, "LICENSE"), encoding="ascii") as f:
        context.copyright = f.readline().strip()
    checks = Checks()
    top = "Brevlin-" + context.version
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run([context.cpack, "-B", scratch, "--config",
                        os.path.join(context.build, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        players_zip = os.path.join(scratch, top + ".zip")
        symbols_zip = os.path.join(scratch, top + "-symbols.zip")
        made = sorted(name for name in os.listdir(scratch) if name.endswith(".zip"))
        checks.point("cpack makes %s.zip and %s-symbols.zip" % (top, top),
                     [] if made == sorted([top + ".zip", top + "-symbols.zip"]) else ["made %s" % made])
        files = unpack(players_zip, top, checks, "players' ZIP")
        context.symbols = unpack(symbols_zip, top, checks, "symbols ZIP")

    checks.point("players' ZIP holds exactly %s" % ", ".join(sorted(PLAYERS_FILES)),
                 ["missing %s" % name for name in PLAYERS_FILES if name not in files]
                 + ["unexpected %s" % name for name in files if name not in PLAYERS_FILES])
    binaries = [name for name, check in PLAYERS_FILES.items() if getattr(check, "binary", False)]
    wanted_symbols = sorted(name + ".debug" for name in binaries)
    checks.point("symbols ZIP holds exactly %s" % ", ".join(wanted_symbols),
                 [] if sorted(context.symbols) == wanted_symbols else ["holds %s" % sorted(context.symbols)])
    for name, check in PLAYERS_FILES.items():
        if name not in files:
            continue
        data = files[name]
        if getattr(check, "binary", False):
            faults = check(data, context, name)
            name = "%s (%d bytes; its .debug %d bytes)" % (
                name, len(data), len(context.symbols.get(name + ".debug", b"")))
        else:
            faults = check(data, context)
        checks.point(name, faults)
    print("%s: %s" % (top, "%d point(s) failed" % checks.failed if checks.failed else "all points pass"))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
