#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the `$` examples of the documentation against the built tool and simulator, and compares
what they print with what the page shows, so that a changed message fails a test instead of
leaving a stale page.

An example is an indented block whose lines start with `$ ` (a command) followed by the lines it
prints. In a block:
- `kreader-sim ... &` starts a simulator in the background; the first line it prints (a
  pseudo-terminal's path, or `tcp HOST:PORT`) is its output, and the path or address the page
  shows stands for the real one in the rest of the block. A `--tcp HOST:PORT` gets a free port.
- `kreader`, `kreader-sim` and `./build/kreader...` run the programs of the build directory
  given; `VAR=value` prefixes, pipes, `2>&1`, here-documents and `echo $?` work as in a shell.
  Commands run in a scratch directory, and paths under /tmp/ are moved into it. `cat FILE` of a
  file that is not there writes the lines the page shows into it first: the page defines it.
- A line `...` in the output stands for any lines; clock times, elapsed microseconds of the
  frame trace and pseudo-terminal numbers are compared as such, not by value.
A block that cannot run here (root, other programs, hardware) has the line
`<!-- docs-check: skip REASON -->` before it.

Usage: docs_examples.py BUILD_DIR FILE.md... ; exit status 1 when an example differs.
"""

from __future__ import annotations

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
from typing import List, Optional, Tuple

SKIP = re.compile(r"<!--\s*docs-check:\s*skip\b")
TIME = re.compile(r"\b\d\d:\d\d:\d\d\.\d{6}\b")
ELAPSED = re.compile(r"\+\d+us\b")
PTY = re.compile(r"/dev/pts/\d+")
HEREDOC = re.compile(r"<<-?\s*'?\"?(\w+)'?\"?\s*$")
CAT = re.compile(r"^cat\s+(\S+)\s*$")
TCP = re.compile(r"--tcp\s+(\S+):(\d+)")
PROGRAMS = ("kreader", "kreader-sim")
COMMAND_TIMEOUT = 20


class Block:
    def __init__(self, path: str, line: int, lines: List[str]) -> None:
        self.path, self.line, self.lines = path, line, lines


def blocks(path: str) -> List[Block]:
    """The indented blocks of a page that hold at least one `$` command; None for skipped."""
    out: List[Block] = []
    with open(path, encoding="utf-8") as f:
        text = f.read().splitlines()
    i = 0
    skip = False
    in_fence = False
    while i < len(text):
        line = text[i]
        if line.startswith("```"):
            in_fence = not in_fence
        if SKIP.search(line):
            skip = True
        if not in_fence and line.startswith("    ") and line.strip():
            start = i
            body = []
            while i < len(text) and (text[i].startswith("    ") or not text[i].strip()):
                body.append(text[i][4:])
                i += 1
            while body and not body[-1].strip():
                body.pop()
            if any(b.startswith("$ ") for b in body) and not skip:
                out.append(Block(path, start + 1, body))
            skip = False
            continue
        i += 1
    return out


def free_port(host: str) -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def matches(expected: List[str], actual: List[str]) -> bool:
    """Line by line; `...` stands for any lines."""
    if not expected:
        return not actual
    if expected[0].strip() == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def normal(line: str) -> str:
    return PTY.sub("/dev/pts/N", ELAPSED.sub("+Nus", TIME.sub("HH:MM:SS.UUUUUU", line.rstrip())))


class Run:
    """The examples of one block, with the simulators it started."""

    def __init__(self, build: str, scratch: str) -> None:
        self.build = build
        self.scratch = scratch
        self.subst: List[Tuple[str, str]] = [("/tmp/", scratch + "/")]
        self.sims: List[subprocess.Popen] = []
        self.status = 0

    @staticmethod
    def _replace(text: str, pairs: List[Tuple[str, str]]) -> str:
        """Every key at once (the first pair of a key wins, the longest key first), so that a
        replacement is never replaced again."""
        table: dict = {}
        for old, new in pairs:
            table.setdefault(old, new)
        if not table:
            return text
        keys = sorted(table, key=len, reverse=True)
        return re.sub("|".join(map(re.escape, keys)), lambda m: table[m.group(0)], text)

    def apply(self, text: str) -> str:
        return self._replace(text, self.subst)

    def environment(self) -> dict:
        env = dict(os.environ)
        env["PATH"] = self.build + os.pathsep + env.get("PATH", "")
        env.pop("KREADER_TRACE", None)
        env["COLUMNS"] = "80"
        return env

    def command(self, line: str) -> str:
        # A comment after the command is the page's, not the shell's.
        line = re.sub(r"\s+#\s.*$", "", line)
        # The page's paths first, then the build directory, which may itself be below /tmp/.
        return self.apply(line).replace("./build/", self.build + "/")

    def background(self, line: str, shown: Optional[str]) -> List[str]:
        for host, port in TCP.findall(line):
            real = f"{host}:{free_port(host)}"
            self.subst.insert(0, (f"{host}:{port}", real))
        cmd = self.command(line.rstrip("& ").rstrip())
        p = subprocess.Popen(
            ["bash", "-c", "exec " + cmd],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            text=True,
            env=self.environment(),
            cwd=self.scratch,
            start_new_session=True,
        )
        self.sims.append(p)
        first = p.stdout.readline().rstrip("\n") if p.stdout else ""
        if shown is not None and first and shown.startswith("/dev/"):
            self.subst.insert(0, (shown, first))
            return [shown]
        return [self.back(first)] if first else []

    def back(self, text: str) -> str:
        """What a real path or address prints, in the page's spelling."""
        return self._replace(text, [(new, old) for old, new in self.subst])

    def foreground(self, line: str, shown: Optional[List[str]] = None) -> List[str]:
        if line.strip() == "echo $?":
            return [str(self.status)]
        m = CAT.match(line.strip())
        if m and shown is not None:
            path = os.path.join(self.scratch, self.apply(m.group(1)))
            if not os.path.exists(path):
                with open(path, "w", encoding="utf-8") as f:
                    f.write("".join(x + "\n" for x in shown))
        try:
            r = subprocess.run(
                ["bash", "-c", self.command(line)],
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL,
                text=True,
                env=self.environment(),
                cwd=self.scratch,
                timeout=COMMAND_TIMEOUT,
            )
        except subprocess.TimeoutExpired:
            self.status = 124
            return [f"<still running after {COMMAND_TIMEOUT} s>"]
        self.status = r.returncode
        return [self.back(o) for o in r.stdout.splitlines()]

    def close(self) -> None:
        for p in self.sims:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            p.wait(timeout=10)
            if p.stdout:
                p.stdout.close()


def check(block: Block, run: Run) -> List[str]:
    """The differences of one block, as lines to print; empty when it runs as shown. The blocks
    of a page share one run: a later block goes on with the simulators an earlier one started."""
    problems: List[str] = []
    steps: List[Tuple[str, List[str]]] = []
    heredoc = None
    for line in block.lines:
        if heredoc is not None:
            cmd, _ = steps[-1]
            steps[-1] = (cmd + "\n" + line, [])
            if line.strip() == heredoc:
                heredoc = None
            continue
        if line.startswith("$ "):
            steps.append((line[2:], []))
            m = HEREDOC.search(line)
            heredoc = m.group(1) if m else None
        elif steps:
            steps[-1][1].append(line)
    for _, shown in steps:
        while shown and not shown[-1].strip():
            shown.pop()
    for cmd, shown in steps:
        if cmd.rstrip().endswith("&"):
            got = run.background(cmd, shown[0] if shown else None)
            if not shown:
                continue  # the page does not show what it prints
            expected = shown[:1]
            rest = shown[1:]
            if rest:
                problems.append(f"  $ {cmd}\n    lines after the simulator's first: {rest}")
        else:
            got = run.foreground(cmd, shown)
            expected = shown
        want = [normal(x) for x in expected]
        have = [normal(x) for x in got]
        if not matches(want, have):
            problems.append(
                f"  $ {cmd}\n    page shows:\n"
                + "".join(f"      {x}\n" for x in expected)
                + "    it prints:\n"
                + "".join(f"      {x}\n" for x in got)
            )
            break
    return problems


def main(argv: List[str]) -> int:
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build = os.path.abspath(argv[1])
    for program in PROGRAMS:
        if not os.access(os.path.join(build, program), os.X_OK):
            print(f"docs_examples: {program} not found in {build}", file=sys.stderr)
            return 2
    failed = 0
    total = 0
    for path in argv[2:]:
        scratch = tempfile.mkdtemp(prefix="kreader-docs-")
        run = Run(build, scratch)
        try:
            for block in blocks(path):
                total += 1
                problems = check(block, run)
                if problems:
                    failed += 1
                    print(f"{block.path}:{block.line}: the example differs")
                    for p in problems:
                        print(p)
        finally:
            run.close()
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"docs_examples: {total - failed} of {total} examples as shown")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
