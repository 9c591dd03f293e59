#!/usr/bin/env python3
"""Reads and mends the data directories of a 32-bit PE file.

  pe_tool.py clear-exports FILE
      Removes the export directory (the linker writes an empty one into every
      DLL, even one that exports nothing): clears its data directory entry,
      zeroes the section that held it and renames that section, so that no
      reader, not even one that looks for ".edata" by name, finds a table.
  pe_tool.py check FILE --imports A,B,... (--no-export-table | --exports N,...)
      Fails when FILE imports a DLL not named in --imports (case-insensitive),
      has an export table although --no-export-table is given, or exports
      anything but the names given by --exports (which must all be present,
      the first one at ordinal 1).
  pe_tool.py version FILE
      Prints the version resource: the fixed file version and each string.
"""
import argparse
import re
import struct
import sys


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ file")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = self.pe + 4
        self.section_count = struct.unpack_from("<H", data, coff + 2)[0]
        optional_size = struct.unpack_from("<H", data, coff + 16)[0]
        self.optional = coff + 20
        if struct.unpack_from("<H", data, self.optional)[0] != 0x10B:
            raise ValueError("not a PE32 (32-bit) image")
        self.directory_count = struct.unpack_from("<I", data, self.optional + 92)[0]
        self.directories = self.optional + 96
        self.sections = []
        self.section_headers = []
        table = self.optional + optional_size
        for i in range(self.section_count):
            base = table + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, base + 8)
            self.sections.append((va, max(vsize, rawsize), rawptr))
            self.section_headers.append((base, data[base:base + 8].rstrip(b"\0"), rawptr, rawsize))

    def directory(self, index):
        if index >= self.directory_count:
            return 0, 0
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def offset(self, rva):
        for va, size, rawptr in self.sections:
            if va <= rva < va + size:
                return rawptr + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def string(self, rva):
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("latin-1")

    def imports(self):
        rva, size = self.directory(1)
        names = []
        if rva == 0:
            return names
        at = self.offset(rva)
        while True:
            fields = struct.unpack_from("<IIIII", self.data, at)
            if fields == (0, 0, 0, 0, 0):
                return names
            names.append(self.string(fields[3]))
            at += 20

    def exports(self):
        """None when there is no export table, else (library name, [(ordinal, name)])."""
        rva, size = self.directory(0)
        if rva == 0 and size == 0:
            return None
        at = self.offset(rva)
        (name_rva, base, function_count, name_count, functions_rva, names_rva,
         ordinals_rva) = struct.unpack_from("<IIIIIII", self.data, at + 12)
        library = self.string(name_rva) if name_rva else ""
        exported = []
        for i in range(name_count):
            entry_rva = struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0]
            index = struct.unpack_from("<H", self.data, self.offset(ordinals_rva) + 2 * i)[0]
            exported.append((base + index, self.string(entry_rva)))
        if function_count > name_count:
            exported.append((None, "<%d exports by ordinal only>" % (function_count - name_count)))
        return library, exported

    def section_name(self, raw):
        """A section's name; names longer than 8 bytes are "/offset" into the
        string table behind the symbol table."""
        name = raw.decode("latin-1")
        if not re.fullmatch(r"/\d+", name):
            return name
        symbols, count = struct.unpack_from("<II", self.data, self.pe + 4 + 8)
        start = symbols + 18 * count + int(name[1:])
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def sections_named(self):
        return [self.section_name(name) for _, name, _, _ in self.section_headers]

    def section_data(self, wanted):
        for _, name, rawptr, rawsize in self.section_headers:
            if self.section_name(name) == wanted:
                return self.data[rawptr:rawptr + rawsize]
        return None

    def resource(self, type_id, name_id):
        """The first language's data of resource (type_id, name_id), or None."""
        rva, _ = self.directory(2)
        if rva == 0:
            return None
        root = self.offset(rva)
        at = root
        for wanted in (type_id, name_id, None):
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            entries = [struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                       for i in range(named + numbered)]
            matching = [target for ident, target in entries if wanted is None or ident == wanted]
            if not matching:
                return None
            target = matching[0]
            if target & 0x80000000:
                at = root + (target & 0x7FFFFFFF)
            else:
                data_rva, size = struct.unpack_from("<II", self.data, root + target)
                start = self.offset(data_rva)
                return self.data[start:start + size]
        return None

    def version_info(self):
        """None without a version resource, else (file version "a.b.c.d",
        {string name: value}) of its string tables."""
        block = self.resource(16, 1)
        if block is None:
            return None
        key, value, children = version_block(block, 0)
        if key != "VS_VERSION_INFO" or struct.unpack_from("<I", value, 0)[0] != 0xFEEF04BD:
            raise ValueError("malformed version resource")
        ms, ls = struct.unpack_from("<II", value, 8)
        version = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        strings = {}
        for child_key, _, tables in children:
            if child_key == "StringFileInfo":
                for _, _, entries in tables:
                    for name, text, _ in entries:
                        strings[name] = text.decode("utf-16-le").rstrip("\0")
        return version, strings


def version_block(data, at):
    """One block of a version resource at AT: (key, value bytes, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        child_length = struct.unpack_from("<H", data, child)[0]
        if child_length == 0:
            break
        children.append(version_block(data, child))
        child = (child + child_length + 3) & ~3
    return key, value, children


def clear_exports(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pe = PeFile(bytes(data))
    if pe.directory_count > 0:
        struct.pack_into("<II", data, pe.directories, 0, 0)
    for header, name, rawptr, rawsize in pe.section_headers:
        if name == b".edata":
            data[rawptr:rawptr + rawsize] = bytes(rawsize)
            data[header:header + 8] = b".rdata\0\0"
    with open(path, "wb") as f:
        f.write(data)


def check(args):
    with open(args.file, "rb") as f:
        pe = PeFile(f.read())
    faults = []
    allowed = {name.lower() for name in args.imports.split(",") if name}
    for name in pe.imports():
        if name.lower() not in allowed:
            faults.append("imports %s" % name)
    exports = pe.exports()
    if args.no_export_table:
        if exports is not None:
            faults.append("has an export table: %r" % (exports,))
    else:
        wanted = [name for name in args.exports.split(",") if name]
        if exports is None:
            faults.append("has no export table")
        else:
            library, exported = exports
            if args.library and library != args.library:
                faults.append("export library name is %r" % library)
            names = [name for _, name in exported]
            if sorted(names) != sorted(wanted):
                faults.append("exports %r, expected %r" % (names, wanted))
            if wanted and (1, wanted[0]) not in exported:
                faults.append("%s is not ordinal 1: %r" % (wanted[0], exported))
    print("%s: imports %s; exports %s" % (args.file, pe.imports(), exports))
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    clear = sub.add_parser("clear-exports")
    clear.add_argument("file")
    chk = sub.add_parser("check")
    chk.add_argument("file")
    chk.add_argument("--imports", required=True)
    group = chk.add_mutually_exclusive_group(required=True)
    group.add_argument("--no-export-table", action="store_true")
    group.add_argument("--exports")
    chk.add_argument("--library")
    ver = sub.add_parser("version")
    ver.add_argument("file")
    args = parser.parse_args()
    if args.command == "clear-exports":
        clear_exports(args.file)
        return 0
    if args.command == "version":
        with open(args.file, "rb") as f:
            info = PeFile(f.read()).version_info()
        if info is None:
            print("%s: no version resource" % args.file)
            return 1
        print("FileVersion (fixed) %s" % info[0])
        for name, text in info[1].items():
            print("%s: %s" % (name, text))
        return 0
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
