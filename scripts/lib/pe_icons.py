#!/usr/bin/env python3
"""The icons a Windows program (PE file) carries, read from its resources.

    pe_icons.py PROGRAM                  prints the sizes of its first icon group
    pe_icons.py PROGRAM --png OUT.png    also writes the 256-pixel image (PNG)
    pe_icons.py PROGRAM --same-as OTHER  exits 0 when OTHER (a program or an
                                         .ico file) holds the same images
                                         at the same sizes

Exits 1 when the program carries no icon, or the comparison fails.
"""

import struct
import sys


def program_icons(path):
    """{size: image bytes} of the first icon group of a PE file; None without one."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    directories = optional + (112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise ValueError(f"RVA {rva:#x} outside the sections")

    if resource_rva == 0:
        return None
    base = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield name, target

    def leaf(target):
        while target & 0x80000000:
            target = next(entries(target & 0x7FFFFFFF))[1]
        rva, size = struct.unpack_from("<II", data, base + target)
        return data[offset(rva):offset(rva) + size]

    types = dict(entries(0))
    if 14 not in types or 3 not in types:
        return None
    group = leaf(next(entries(types[14] & 0x7FFFFFFF))[1])
    images = {name: target for name, target in entries(types[3] & 0x7FFFFFFF)}
    icons = {}
    for i in range(struct.unpack_from("<H", group, 4)[0]):
        width, = struct.unpack_from("<B", group, 6 + 14 * i)
        identifier, = struct.unpack_from("<H", group, 6 + 14 * i + 12)
        icons[width or 256] = leaf(images[identifier])
    return icons


def ico_icons(path):
    """{size: image bytes} of an .ico file."""
    data = open(path, "rb").read()
    icons = {}
    for i in range(struct.unpack_from("<H", data, 4)[0]):
        width, = struct.unpack_from("<B", data, 6 + 16 * i)
        size, at = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        icons[width or 256] = data[at:at + size]
    return icons


def icons_of(path):
    return ico_icons(path) if path.lower().endswith(".ico") else program_icons(path)


def main():
    icons = program_icons(sys.argv[1])
    if not icons:
        print("  no icon")
        return 1
    print("  icon sizes " + ",".join(str(s) for s in sorted(icons)))
    if "--png" in sys.argv:
        image = icons.get(256, b"")
        if image[:8] != b"\x89PNG\r\n\x1a\n":
            print("  no 256-pixel PNG image")
            return 1
        open(sys.argv[sys.argv.index("--png") + 1], "wb").write(image)
    if "--same-as" in sys.argv:
        other = icons_of(sys.argv[sys.argv.index("--same-as") + 1]) or {}
        if sorted(other) != sorted(icons):
            print("  other sizes " + ",".join(str(s) for s in sorted(other)))
            return 1
        differing = [size for size in icons if icons[size] != other[size]]
        if differing:
            print("  images differ at " + ",".join(str(s) for s in sorted(differing)))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
