#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The manual pages made at build time list what the programs offer: every command of kreader,
with the subcommands of its own help, and every option and card kind of kreader-sim; and they
format without a warning where man is installed.

Usage: man_test.py KREADER KREADER_SIM MAN_DIR
"""

import os
import re
import shutil
import subprocess
import sys


def words(page):
    """The page's text with roff's escapes of '-' undone."""
    with open(page, encoding="utf-8") as f:
        return f.read().replace("\\-", "-").replace("\\fB", "").replace("\\fR", "")


def main(kreader, sim, man_dir):
    failures = []
    tool_page = words(os.path.join(man_dir, "kreader.1"))
    sim_page = words(os.path.join(man_dir, "kreader-sim.1"))
    top = subprocess.run([kreader, "--help"], capture_output=True, text=True, check=True).stdout
    commands = re.findall(r"^  ([a-z0-9-]+)\s", top.split("Commands:", 1)[1], re.M)
    for name in commands:
        if f"usage: kreader [OPTIONS] {name}" not in tool_page:
            failures.append(f"kreader.1 has no help of the command {name}")
    help_text = subprocess.run([sim, "--help"], capture_output=True, text=True, check=True).stdout
    for option in set(re.findall(r"^  (--[a-z-]+)", help_text, re.M)):
        if option not in sim_page:
            failures.append(f"kreader-sim.1 lacks the option {option}")
    kinds = re.findall(r"^  ([a-z0-9-]+)\s{2,}", help_text.split("Card kinds:", 1)[1], re.M)
    for kind in kinds:
        if kind not in sim_page:
            failures.append(f"kreader-sim.1 lacks the card kind {kind}")
    if shutil.which("man"):
        for page in ("kreader.1", "kreader-sim.1"):
            r = subprocess.run(["man", "--warnings", "-l", os.path.join(man_dir, page)],
                               capture_output=True, text=True, env={**os.environ, "MANWIDTH": "80"})
            if r.stderr.strip():
                failures.append(f"{page}: {r.stderr.strip()}")
    for f in failures:
        print(f)
    print(f"man_test: {len(commands)} commands, {len(kinds)} card kinds checked")
    return 1 if failures or not commands or not kinds else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
