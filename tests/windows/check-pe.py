#!/usr/bin/python3
"""Reads the version resource and the application manifest back from
Windows programs and checks them.

  check-pe.py VERSION KIND FILE[=ORIGINAL-NAME]...

KIND is "program" (asInvoker, no DPI setting: Qt sets per-monitor v2 itself)
or "setup" (NSIS installer and uninstaller: highestAvailable). ORIGINAL-NAME
is the expected OriginalFilename when it is not the file's own name. Prints
one line per file; exits 1 naming every difference."""

import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_MANIFEST = 24
WINDOWS_10_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
LEVELS = {"program": "asInvoker", "setup": "highestAvailable"}


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", None) or []:
        for block in info:
            for table in getattr(block, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    return strings


def manifest(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def local(tag):
    return tag.rsplit("}", 1)[-1]


def check(path, version, kind, original):
    problems = []
    pe = pefile.PE(path)
    strings = version_strings(pe)
    expected = {
        "ProductName": "Vantrel",
        "ProductVersion": version,
        "FileVersion": version,
        "OriginalFilename": original,
    }
    for key, value in expected.items():
        if strings.get(key) != value:
            problems.append(f"{key} is {strings.get(key)!r}, expected {value!r}")
    for key in ("FileDescription", "CompanyName"):
        if not strings.get(key):
            problems.append(f"no {key}")
    if not strings.get("LegalCopyright", "").startswith("Copyright"):
        problems.append(f"LegalCopyright is {strings.get('LegalCopyright')!r}")
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    numbers = [int(part) for part in version.split(".")] + [0, 0, 0]
    if fixed is None or (fixed.ProductVersionMS, fixed.ProductVersionLS) != (
        numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    ):
        problems.append("the fixed product version differs from " + version)

    text = manifest(pe)
    if text is None:
        problems.append("no manifest")
        return problems, strings, None
    root = ElementTree.fromstring(text)
    elements = list(root.iter())
    levels = [e.get("level") for e in elements if local(e.tag) == "requestedExecutionLevel"]
    oses = [e.get("Id", "").lower() for e in elements if local(e.tag) == "supportedOS"]
    long_paths = [e.text.strip() for e in elements if local(e.tag) == "longPathAware" and e.text]
    dpi = [local(e.tag) for e in elements if local(e.tag) in ("dpiAware", "dpiAwareness")]
    if levels != [LEVELS[kind]]:
        problems.append(f"requestedExecutionLevel {levels}, expected {LEVELS[kind]}")
    if WINDOWS_10_11 not in oses:
        problems.append("no supportedOS entry for Windows 10/11")
    if long_paths != ["true"]:
        problems.append(f"longPathAware {long_paths}, expected true")
    if kind == "program" and dpi:
        problems.append(f"the manifest sets {dpi}; Qt sets per-monitor v2 awareness itself")
    return problems, strings, (levels, dpi)


def main():
    if len(sys.argv) < 4 or sys.argv[2] not in LEVELS:
        sys.exit(__doc__)
    version, kind = sys.argv[1], sys.argv[2]
    failed = False
    for argument in sys.argv[3:]:
        path, _, original = argument.partition("=")
        original = original or os.path.basename(path)
        problems, strings, seen = check(path, version, kind, original)
        name = os.path.basename(path)
        if problems:
            failed = True
            for problem in problems:
                print(f"{name}: {problem}")
        else:
            levels, dpi = seen
            print(f"{name}: '{strings['FileDescription']}' {strings['ProductVersion']}, "
                  f"{strings['LegalCopyright']}; manifest {levels[0]}, Windows 10/11, long paths, "
                  + ("DPI awareness " + "/".join(dpi) if dpi else "no DPI setting"))
    sys.exit(1 if failed else 0)


main()
