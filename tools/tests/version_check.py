#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every place that states kreader's version states the same one: the header's KREADER_VERSION_*
macros, CMake's project version, the shared library's SONAME, `kreader --version`, the Python
binding (its __version__), the newest entry of CHANGELOG.md and of debian/changelog.

usage: version_check.py SOURCE_DIR PROJECT_VERSION LIBRARY KREADER_TOOL
"""
import re
import subprocess
import sys


def main(source, project_version, library, tool):
    failures = []

    def agree(what, value, expected):
        if value != expected:
            failures.append(f"{what} is {value!r}, not {expected!r}")

    header = open(f"{source}/include/kreader.h", encoding="utf-8").read()
    macros = dict(re.findall(r"^#define KREADER_VERSION_(\w+) (\S+)", header, re.M))
    numbers = tuple(int(macros[part]) for part in ("MAJOR", "MINOR", "PATCH"))
    version = "%d.%d.%d" % numbers
    agree("KREADER_VERSION_STRING", macros["STRING"], f'"{version}"')
    agree("the CMake project version", project_version, version)

    dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True,
                             check=True).stdout
    soname = re.search(r"\(SONAME\)\s+Library soname: \[(.*)\]", dynamic)
    agree("the SONAME", soname and soname.group(1), f"libkreader.so.{numbers[0]}")

    out = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True).stdout
    agree("kreader --version", out, f"kreader {version} (library version {numbers[0]})\n")

    init = open(f"{source}/bindings/python/kreader/__init__.py", encoding="utf-8").read()
    agree("the binding's __version__", re.search(r'^__version__ = "(.*)"', init, re.M).group(1),
          version)
    lib = open(f"{source}/bindings/python/kreader/_lib.py", encoding="utf-8").read()
    agree("the binding's SONAME", re.search(r'^SONAME = "(.*)"', lib, re.M).group(1),
          f"libkreader.so.{numbers[0]}")

    changes = open(f"{source}/CHANGELOG.md", encoding="utf-8").read()
    newest = re.search(r"^## (\S+)", changes, re.M)
    agree("CHANGELOG.md's newest entry", newest and newest.group(1), version)
    try:
        debian = open(f"{source}/debian/changelog", encoding="utf-8").readline()
    except FileNotFoundError:
        debian = None
    if debian is not None:
        entry = re.match(r"kreader \(([^)]*)\)", debian)
        agree("debian/changelog's newest entry", entry and entry.group(1), version)
        control = open(f"{source}/debian/control", encoding="utf-8").read()
        agree("the runtime package", re.search(r"^Package: (libkreader\d+)$", control, re.M)
              .group(1), f"libkreader{numbers[0]}")

    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"every place says version {version}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.split("\n\n")[-1].strip())
    sys.exit(main(*sys.argv[1:]))
