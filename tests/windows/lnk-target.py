#!/usr/bin/python3
"""Prints what a Windows shortcut (.lnk) starts, as Explorer reads it: the
target's path on the first line, the working folder on the second.

  lnk-target.py FILE.lnk"""

import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR = 1, 2, 4, 8, 16
IS_UNICODE = 0x80
VOLUME_ID_AND_LOCAL_BASE_PATH = 1


def c_string(data, offset, unicode):
    if unicode:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    return data[offset:data.index(b"\0", offset)].decode("latin-1")


def read(data):
    header_size, = struct.unpack_from("<I", data, 0)
    if header_size != 0x4C:
        raise ValueError("not a shell link")
    flags, = struct.unpack_from("<I", data, 0x14)
    offset = header_size
    if flags & HAS_ID_LIST:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if not flags & HAS_LINK_INFO:
        raise ValueError("the link names no file path (no LinkInfo)")
    info = data[offset:]
    info_size, info_header, info_flags, _, base, _, suffix = struct.unpack_from("<7I", info, 0)
    if not info_flags & VOLUME_ID_AND_LOCAL_BASE_PATH:
        raise ValueError("the link's target is not on a local volume")
    if info_header >= 0x24:
        base_unicode, suffix_unicode = struct.unpack_from("<2I", info, 28)
        target = c_string(info, base_unicode, True) + c_string(info, suffix_unicode, True)
    else:
        target = c_string(info, base, False) + c_string(info, suffix, False)
    offset += info_size

    unicode = bool(flags & IS_UNICODE)
    strings = {}
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR):
        if flags & flag:
            count, = struct.unpack_from("<H", data, offset)
            size = count * (2 if unicode else 1)
            raw = data[offset + 2:offset + 2 + size]
            strings[flag] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            offset += 2 + size
    return target, strings.get(HAS_WORKING_DIR, "")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        with open(sys.argv[1], "rb") as link:
            target, folder = read(link.read())
    except (OSError, ValueError, struct.error) as error:
        sys.exit(f"{sys.argv[1]}: {error}")
    print(target)
    print(folder)


main()
