# SPDX-License-Identifier: MIT
"""What the kreader tool's end-to-end tests share: the programs under test, simulators on a
pseudo-terminal or on loopback TCP, the tool run as a process, and a base class of the checks
every command family makes.

Each tool_*_test.py beside this file runs on its own:
    tool_FAMILY_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import contextlib
import os
import pty
import re
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import simlaunch  # noqa: E402  (the simulator launcher shared with the Python binding's tests)

# Set by main() from the command line.
TOOL = SIM = VERSION = ""
CLASSIC_KEY = "A0A1A2A3A4A5"  # key A of the simulated card; the default key FFFFFFFFFFFF fails


class Simulator(simlaunch.Simulator):
    """kreader-sim serving the given cards on a pseudo-terminal, logging every request."""

    def __init__(self, *cards):
        fd, self.log = tempfile.mkstemp(prefix="kreader-sim-", suffix=".log")
        os.close(fd)
        args = ["--pty", "--log", self.log]
        for card in cards:
            args += ["--card", card]
        try:
            super().__init__(SIM, args)
        except BaseException:
            os.unlink(self.log)
            raise
        self.device = self.pty

    def requests(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def requests_until(self, marker, timeout=5.0):
        """The log once a request line ending in marker is in it (it is written every 50 ms)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            log = self.requests()
            if any(line.endswith(marker) for line in log):
                return log
            time.sleep(0.02)
        raise AssertionError("the simulator never logged " + marker)

    def stop(self, timeout=10.0):
        status = super().stop(timeout)
        if os.path.exists(self.log):
            os.unlink(self.log)
        return status


class TcpSimulator(simlaunch.Simulator):
    """kreader-sim on a free loopback TCP port, with the given options."""

    def __init__(self, *options):
        super().__init__(SIM, ["--tcp", "127.0.0.1:0", *options])
        self.address = self.tcp

    def exchange(self, request, want):
        """Sends request bytes on a connection of its own; the first `want` bytes back (fewer if
        the connection ends or 5 s pass) and the seconds they took."""
        with socket.create_connection((self.host, self.port), timeout=5) as s:
            start = time.monotonic()
            s.sendall(request)
            got = b""
            while len(got) < want:
                chunk = s.recv(want - len(got))
                if not chunk:
                    break
                got += chunk
            return got, time.monotonic() - start


def kreader(*args, device=None, env=None, stdin=None):
    """The tool's run with the arguments (after --device DEVICE when device is given)."""
    link = ["--device", device] if device else []
    return subprocess.run([TOOL, *link, *args], capture_output=True, text=True, timeout=60,
                          env=env, input=stdin)


def sim(*args):
    """The simulator's run with the arguments, for options it refuses or prints and exits on."""
    return subprocess.run([SIM, *args], capture_output=True, text=True, timeout=10)


def indent(line):
    return len(line) - len(line.lstrip(" "))


def assert_table_aligned(test, text, prefix):
    """The rows of a help table whose forms start with prefix: a description beside its form
    starts in one column for all of them; a form too wide for it stands alone and its
    description starts on a later line in that column (6 when no form has one beside it)."""
    lines = text.splitlines()
    rows = [i for i, line in enumerate(lines) if line.startswith("  " + prefix)]
    test.assertTrue(rows, text)
    beside = {i: re.match(r"  \S.*?  +(?=\S)", lines[i]) for i in rows}
    columns = {m.end() for m in beside.values() if m}
    test.assertLessEqual(len(columns), 1, text)
    column = columns.pop() if columns else 6
    for k, i in enumerate(rows):
        if beside[i]:
            continue
        end = rows[k + 1] if k + 1 < len(rows) else len(lines)
        test.assertTrue(any(indent(l) == column for l in lines[i + 1:end]), lines[i])


def run_on_terminal(args, stdout_too):
    """Runs the tool with stderr (and with stdout_too stdout) on a new pseudo-terminal: the
    terminal's bytes and, when stdout is not on it, stdout's."""
    master, slave = pty.openpty()
    p = subprocess.Popen([TOOL, *args], stdout=slave if stdout_too else subprocess.PIPE,
                         stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the tool has closed its end
                break
            if not chunk:
                break
            seen += chunk
        elif p.poll() is not None:
            break
    out = b"" if stdout_too else p.stdout.read()
    if p.stdout:
        p.stdout.close()
    p.wait(timeout=60)
    os.close(master)
    return p.returncode, seen, out


class ToolTestCase(unittest.TestCase):
    """A family's tests. SIMULATORS names the simulators the class shares, each by the attribute
    it is kept in, with its cards; start_sim gives a test one of its own."""

    SIMULATORS = {}

    @classmethod
    def setUpClass(cls):
        for name, cards in cls.SIMULATORS.items():
            s = Simulator(*cards)
            cls.addClassCleanup(s.stop)
            setattr(cls, name, s)

    def start_sim(self, *cards):
        """A simulator with the cards for this test alone, stopped when it ends."""
        s = Simulator(*cards)
        self.addCleanup(s.stop)
        return s

    def assertErrorLine(self, r, code, fragment):
        self.assertEqual(r.returncode, code, r.stderr)
        lines = r.stderr.splitlines()
        self.assertTrue(lines and all(line.startswith("kreader: ") for line in lines), r.stderr)
        self.assertIn(fragment, r.stderr)

    def assertRefusesAll(self, run, cases, hidden=()):
        """Each (args, fragment) of cases, run as run(*args), is refused as a usage error: exit
        status 2, fragment in what it prints on stderr, nothing on stdout, and none of the texts
        in hidden (parts of keys, passwords) anywhere in its messages."""
        for args, fragment in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")
                for text in hidden:
                    self.assertNotIn(text, r.stderr)

    @contextlib.contextmanager
    def assertSendsNothing(self, s):
        """Nothing the block runs reaches the simulator s: requests that do go out (memory reads
        of addresses 0x0001 and 0x0002) frame it, and nothing may be logged between them."""
        kreader("mem", "read", "1", "1", device=s.device)
        before = len(s.requests_until("data 000000010001"))
        yield
        kreader("mem", "read", "2", "1", device=s.device)
        log = s.requests_until("data 000000020001")
        self.assertEqual(log[before:], ["command 0xB1 address 0x0000 data 000000020001"])


def main(modules=None):
    """Runs the tests of the calling script, or of the modules named, with the programs and the
    unittest options of the command line."""
    global TOOL, SIM, VERSION
    if len(sys.argv) < 4:
        sys.exit("usage: %s KREADER KREADER_SIM PROJECT_VERSION [unittest options]" % sys.argv[0])
    TOOL, SIM, VERSION = sys.argv[1:4]
    unittest.main(module=None if modules else "__main__",
                  argv=[sys.argv[0], *(modules or []), *sys.argv[4:]])
