#!/usr/bin/env python3
"""The kreader tool end to end: the built tool against kreader-sim on a pseudo-terminal.

usage: tool_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import json
import os
import pty
import re
import select
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = SIM = VERSION = ""
CLASSIC_KEY = "A0A1A2A3A4A5"  # key A of the simulated card; the default key FFFFFFFFFFFF fails


class Simulator:
    """kreader-sim serving the given cards on a pseudo-terminal, logging every request."""

    def __init__(self, *cards):
        fd, self.log = tempfile.mkstemp(prefix="kreader-sim-", suffix=".log")
        os.close(fd)
        args = [SIM, "--pty", "--json", "--log", self.log]
        for card in cards:
            args += ["--card", card]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.device = json.loads(self.process.stdout.readline())["pty"]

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

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        os.unlink(self.log)


class TcpSimulator:
    """kreader-sim on a free loopback TCP port, with the given options."""

    def __init__(self, *options):
        self.process = subprocess.Popen([SIM, "--tcp", "127.0.0.1:0", "--json", *options],
                                        stdout=subprocess.PIPE, text=True)
        self.address = json.loads(self.process.stdout.readline())["tcp"]

    def exchange(self, request, want):
        """Sends request bytes on a connection of its own; the first `want` bytes back (fewer if
        the connection ends or 5 s pass) and the seconds they took."""
        host, port = self.address.rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=5) as s:
            start = time.monotonic()
            s.sendall(request)
            got = b""
            while len(got) < want:
                chunk = s.recv(want - len(got))
                if not chunk:
                    break
                got += chunk
            return got, time.monotonic() - start

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def kreader(*args, device=None, env=None):
    link = ["--device", device] if device else []
    return subprocess.run([TOOL, *link, *args], capture_output=True, text=True, timeout=60,
                          env=env)


def sim(*args):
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


class ToolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.classic = Simulator("mfc1k:keya=" + CLASSIC_KEY)
        cls.ulc = Simulator("ulc")
        cls.iso4 = Simulator("iso14443-4")

    @classmethod
    def tearDownClass(cls):
        for s in (cls.classic, cls.ulc, cls.iso4):
            s.stop()

    def assertErrorLine(self, r, code, fragment):
        self.assertEqual(r.returncode, code, r.stderr)
        lines = r.stderr.splitlines()
        self.assertTrue(lines and all(line.startswith("kreader: ") for line in lines), r.stderr)
        self.assertIn(fragment, r.stderr)

    def test_exit_code_is_zero_only_when_everything_succeeded(self):
        cases = [
            # args, simulator, exit code, on stdout, on stderr
            (["mfc", "dump"], "classic", 1, "sector  0: authentication failed",
             "16 of 16 sectors not readable"),
            (["mfc", "dump", "--key", CLASSIC_KEY], "classic", 0, "sector 15\n", ""),
            (["mfc", "read", "4", "--count", "2"], "classic", 1, "", "authentication of block 4"),
            (["mfc", "read", "4", "--count", "2", "--key", CLASSIC_KEY], "classic", 0, "  5  ", ""),
            (["mfc", "dump"], "ulc", 1, "sector  0: authentication failed", "sectors not readable"),
            (["ul", "auth", "00" * 16], "ulc", 1, "", "ul auth: authentication: "),
            (["ul", "auth"], "ulc", 0, "authenticated", ""),
            (["apdu", "0084000008"], "iso4", 0, "SW 9000", ""),
            (["version"], "classic", 0, "firmware version 0x0107", ""),
        ]
        for args, where, code, out, err in cases:
            with self.subTest(args=args, sim=where):
                r = kreader(*args, device=getattr(self, where).device)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(out, r.stdout)
                if code:
                    self.assertErrorLine(r, code, err)
                    # A refusal is told in words, never as a bare status.
                    self.assertNotRegex(r.stderr, r": (0x)?[0-9A-F]{2}\n")
                else:
                    self.assertEqual(r.stderr, "")

    def test_refused_arguments_are_named_and_nothing_is_sent(self):
        cases = [
            (["mfc", "value", "4", "init", "99999999999"],
             "AMOUNT must be a number from -2147483648 to 2147483647, not '99999999999'"),
            (["mfc", "value", "4", "inc", "-1"], "AMOUNT must be a number from 0 to"),
            (["led", "1", "2", "3", "4", "999"], "V5 must be a number from 0 to 255, not '999'"),
            (["beep", "1", "2"], "missing V3"),
            (["display", "--align", "4", "hi"], "--align needs a number from 1 to 3, not '4'"),
            (["display", "x" * 17], "TEXT is at most 16 characters"),
            (["mfc", "frob"], "unknown subcommand 'frob' of mfc"),
            (["mfc", "--key", CLASSIC_KEY], "mfc needs a subcommand first"),
            (["mfc", "read", "4", "--frob"], "unknown option --frob"),
            (["mfc", "read", "4", "--count=2", "--count=3"], "--count is given twice"),
            (["mfc", "read", "4", "5"], "unexpected argument '5'"),
            (["mfc", "read", "256"], "BLOCK must be a number from 0 to 255, not '256'"),
            (["mfc", "read", "0x"], "BLOCK must be a number"),
            (["mfc", "read", "250", "--count", "10"], "goes past block 255"),
            (["mfc", "write", "3", "00" * 16], "block 3 is a sector trailer"),
            (["mfc", "write", "4", "00" * 15], "HEX must be 16 bytes in hex, not 15 bytes"),
            (["mfc", "read", "4", "--key", "FFFF"], "--key needs 6 bytes in hex, not 2 bytes"),
            (["mfc", "dump", "--key-type", "C"], "--key-type needs A or B, not 'C'"),
            (["ul", "write", "4", "001122"], "4 to 96 bytes (a multiple of 4)"),
            (["apdu", "00A4"], "a command APDU needs 4 to 1024 bytes"),
            (["antenna", "maybe"], "STATE must be on or off, not 'maybe'"),
            (["mem", "read", "0", "0"], "LEN must be a number from 1 to 1023"),
            (["lcd", "image", "show", "8", "8", "00"], "HEX must be 8 bytes in hex, not 1 byte"),
            (["lcd", "flash", "read", "0x100000000", "4"], "ADDR must be a number from 0 to 0xFFFFFFFF"),
            (["send", "256"], "CMD must be a number from 0 to 255"),
            (["version", "extra"], "version: unexpected argument 'extra'"),
            (["--frob", "version"], "unknown option --frob"),
            (["--port", "0", "version"], "--port needs a number from 1 to 255, not '0'"),
            (["--tcp", "127.0.0.1:70000", "version"], "--tcp needs HOST:PORT"),
            (["--json=yes", "version"], "--json takes no value"),
            (["frob"], "unknown command 'frob'"),
            (["--version", "info"], "unexpected argument 'info' after --version"),
            (["--port", "3", "version"], "choose one link"),  # --device too
            (["version", "--port", "3"], "choose one link"),
            (["version", "--port", "0"], "--port needs a number from 1 to 255, not '0'"),
            (["version", "--device", "/dev/null"], "--device is given twice"),
            (["version", "--tcp"], "--tcp needs a value (HOST:PORT)"),
            (["apdu", "--file", "/nonexistent/script"],
             "apdu: --file /nonexistent/script: No such file or directory"),
        ]
        s = self.classic
        # Requests that do go out (memory reads of addresses 0x0001 and 0x0002) frame the cases:
        # nothing may be logged between them.
        kreader("mem", "read", "1", "1", device=s.device)
        before = len(s.requests_until("data 000000010001"))
        for args, fragment in cases:
            with self.subTest(args=args):
                r = kreader(*args, device=s.device)
                self.assertErrorLine(r, 2, fragment)
                self.assertEqual(r.stdout, "")
        kreader("mem", "read", "2", "1", device=s.device)
        log = s.requests_until("data 000000020001")
        self.assertEqual(log[before:], ["command 0xB1 address 0x0000 data 000000020001"])

    def test_json_output_parses_with_stable_keys(self):
        text = 'say "hi"\\ \t\x01 caf\u00e9 \u2192'
        cases = [
            # args, simulator, the result's expected members
            (["version"], "classic", {"version": 0x0107}),
            (["info"], "classic", {"address": 0, "serial": "4B52303030303031"}),
            (["id"], "classic", {"address": 0}),
            (["scan"], "classic", {"sak": "08", "kind": "MIFARE Classic 1K"}),
            (["mfc", "read", "1", "--key", CLASSIC_KEY], "classic",
             {"blocks": [{"block": 1, "data": "00" * 16}]}),
            (["mfc", "value", "8", "init", "-5", "--key", CLASSIC_KEY], "classic",
             {"block": 8, "value": -5}),
            (["beep"], "classic", {}),
            (["mem", "write", "0x100", "DEADBEEF"], "classic", {}),
            (["mem", "read", "0x100", "4"], "classic", {"address": 256, "data": "DEADBEEF"}),
            (["send", "0x42", "DEAD"], "classic", {"data": "42DEAD"}),
            (["lcd", "text", "run", "Welcome"], "classic", {}),
            (["lcd", "text", "run"], "classic", {"text": "Welcome" + " " * 57}),
            (["ul", "read", "0"], "ulc", {"page": 0}),
            (["apdu", "00A40000023F00"], "iso4",
             {"exchanges": [{"command": "00A40000023F00", "response": "", "sw": "9000"}]}),
            (["des", "--key", "133457799BBCDFF1", "0123456789ABCDEF"], None,
             {"output": "85E813540F0AB405"}),
            (["ndef", "decode", "030CD101085402656E68656C6C6FFE"], None,
             {"records": [{"tnf": 1, "type": "T", "kind": "text", "text": "hello"}]}),
            (["ndef", "encode", "--text", text], None, {}),
            (["list"], None, {"ports": []}),
            (["demo"], None, {}),
            (["--version"], None, {"library": 7, "tool": VERSION}),
        ]
        for args, where, members in cases:
            for placement in ("before", "after"):
                with self.subTest(args=args, json=placement):
                    cmd = ["--json", *args] if placement == "before" else [*args, "--json"]
                    env = dict(os.environ, KREADER_PORT_DIR=tempfile.gettempdir() + "/no-ports")
                    r = kreader(*cmd, device=getattr(self, where).device if where else None,
                                env=env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    lines = r.stdout.splitlines()
                    self.assertEqual(len(lines), 1, r.stdout)
                    result = json.loads(lines[0])
                    self.assertIs(result["ok"], True)
                    for key, value in members.items():
                        self.assertEqual(result[key], value, key)
            if args[:2] == ["ndef", "encode"]:
                image = result["tlv"]
        # The escaping survives the round trip through the library's message model.
        r = kreader("--json", "ndef", "decode", image)
        self.assertEqual(json.loads(r.stdout)["records"][0]["text"], text)

    def test_json_failures_go_to_stderr_with_the_exit_code(self):
        r = kreader("--json", "mfc", "dump", device=self.classic.device)
        self.assertErrorLine(r, 1, "mfc dump: 16 of 16 sectors not readable")
        dump = json.loads(r.stdout)  # what could be told, with ok false
        self.assertIs(dump["ok"], False)
        self.assertEqual(len(dump["sectors"]), 16)
        self.assertIn("authentication failed", dump["sectors"][0]["error"])
        r = kreader("--json", "mfc", "read", "300")
        self.assertErrorLine(r, 2, "BLOCK must be")
        self.assertEqual(r.stdout, "")

    def test_version_names_the_tool_and_the_library(self):
        r = kreader("--version")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "kreader %s (library version 7)\n" % VERSION)

    def test_link_that_cannot_be_opened_is_named(self):
        missing = os.path.join(tempfile.gettempdir(), "kreader-no-such-tty")
        r = kreader("version", device=missing)
        self.assertErrorLine(r, 1, missing)
        self.assertEqual(len(r.stderr.splitlines()), 1)
        r = kreader("--tcp", "127.0.0.1:1", "version")
        self.assertErrorLine(r, 1, "127.0.0.1")

    def test_tcp_host_names_are_resolved_to_ipv4_by_the_tool(self):
        # The resolver is asked once, quickly, where a name would go to DNS.
        env = dict(os.environ, RES_OPTIONS="timeout:1 attempts:1")
        s = TcpSimulator()
        try:
            port = s.address.rsplit(":", 1)[1]
            r = kreader("--tcp", "localhost:" + port, "version", env=env)
            self.assertEqual((r.returncode, r.stdout, r.stderr),
                             (0, "firmware version 0x0107\n", ""))
            r = kreader("version", "--tcp=localhost:" + port, "--json", env=env)
            self.assertEqual(json.loads(r.stdout)["version"], 0x0107)
        finally:
            s.stop()
        # Nothing listens on port 1: the library's reason, exit 1, with the address it was given.
        r = kreader("--tcp", "localhost:1", "scan", env=env)
        self.assertErrorLine(r, 1, "127.0.0.1:1")
        self.assertNotIn("four numbers", r.stderr)
        for host in ("[::1]", "::1", "[::ffff:127.0.0.1]"):
            with self.subTest(host=host):
                r = kreader("--tcp", host + ":4001", "scan", env=env)
                self.assertErrorLine(r, 2, "--tcp: %s is an IPv6 address; the library reaches "
                                           "readers over IPv4 only" % host.strip("[]"))
                self.assertEqual(r.stdout, "")
        # A name with only IPv6 addresses, where the system has one.
        for name in ("ip6-localhost", "ip6-loopback", "localhost6"):
            try:
                families = {a[0] for a in socket.getaddrinfo(name, None)}
            except socket.gaierror:
                continue
            if families != {socket.AF_INET6}:
                continue
            with self.subTest(name=name):
                r = kreader("--tcp", name + ":4001", "scan", env=env)
                self.assertErrorLine(r, 2, "--tcp: %s has only IPv6 addresses; the library "
                                           "reaches readers over IPv4 only" % name)
        # A name that does not resolve: the resolver's own words.
        name = "kreader-no-such-host.invalid"
        try:
            socket.getaddrinfo(name, None, socket.AF_INET)
            self.skipTest(name + " resolves here")
        except socket.gaierror as e:
            reason = e.strerror
        r = kreader("--tcp", name + ":4001", "scan", env=env)
        self.assertErrorLine(r, 2, "--tcp: cannot resolve %s: %s" % (name, reason))
        self.assertEqual(r.stdout, "")

    def test_link_options_may_follow_the_command(self):
        env = dict(os.environ, KREADER_PORT_DIR=tempfile.gettempdir() + "/no-ports")
        before = kreader("--product", "0x1234", "list", env=env)
        self.assertEqual(before.returncode, 0, before.stderr)
        self.assertIn("USB HID readers (vendor 0x0471, product 0x1234)", before.stdout)
        for args in (["list", "--product", "0x1234"], ["list", "--product=0x1234"]):
            with self.subTest(args=args):
                r = kreader(*args, env=env)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, before.stdout, ""))
        r = kreader("list", "--json", "--product", "0x1234", env=env)
        self.assertIs(json.loads(r.stdout)["ok"], True)
        r = kreader("list", "--help")
        self.assertIn("usage: kreader [OPTIONS] list [--product P]", r.stdout)
        r = kreader("list", "--product", "0x10000")
        self.assertErrorLine(r, 2, "--product needs a number from 0 to 0xFFFF, not '0x10000'")
        # Any command: the link and the trace after it.
        r = kreader("version", "--device", self.classic.device)
        self.assertEqual((r.returncode, r.stdout), (0, "firmware version 0x0107\n"), r.stderr)
        r = kreader("mfc", "read", "1", "--key", CLASSIC_KEY, "--device", self.classic.device,
                    "--trace")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(" send ", r.stderr)
        # After "--" it is an argument like any other: here the text displayed.
        r = kreader("display", "--", "--port", device=self.classic.device)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_dump_progress_bar_stays_on_the_terminal_until_the_end(self):
        args = ["--device", self.classic.device, "mfc", "dump", "--key", CLASSIC_KEY]
        plain = kreader(*args[2:], device=self.classic.device)
        self.assertEqual((plain.returncode, plain.stderr), (0, ""))  # no bar without a terminal
        bar = rb"\r\[[# ]{30}\] (\d+)/16 sectors"
        # stderr alone on the terminal: the bar drawn, moved on in place, cleared once at the end.
        code, seen, out = run_on_terminal(args, stdout_too=False)
        self.assertEqual(code, 0)
        self.assertEqual(out.decode(), plain.stdout)
        self.assertTrue(seen.endswith(b"\r\x1b[K"), seen[-80:])
        self.assertEqual(seen.count(b"\x1b[K"), 1, seen)
        draws = re.findall(bar, seen[:-4])
        self.assertEqual(draws, [str(n).encode() for n in range(17)])
        self.assertEqual(re.sub(bar, b"", seen[:-4]), b"")
        # stdout on the same terminal: the bar leaves the screen only while lines are written
        # above it, and is drawn again straight after them.
        code, seen, _ = run_on_terminal(args, stdout_too=True)
        self.assertEqual(code, 0)
        parts = seen.split(b"\r\x1b[K")
        self.assertEqual(len(parts), 18, seen)
        self.assertRegex(parts[0], rb"^UID [^\r]*\r\n" + bar + rb"$")
        for n, part in enumerate(parts[1:-1], 1):
            match = re.fullmatch(rb"sector +\d+\r\n(?:[^\r]*\r\n)+" + bar, part)
            self.assertTrue(match, part)
            self.assertEqual(int(match.group(1)), n)
        self.assertEqual(parts[-1], b"")
        text = b"".join(re.sub(bar, b"", p) for p in parts).decode().replace("\r\n", "\n")
        self.assertEqual(text, plain.stdout)

    def test_trace_opens_before_the_link_and_keeps_stdout_clean(self):
        with tempfile.TemporaryDirectory() as d:
            trace = os.path.join(d, "frames")
            for option in (["--trace-file", trace], ["--trace=" + trace], ["--trace"]):
                with self.subTest(option=option):
                    r = kreader(*option, "--json", "version", device=self.classic.device)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(json.loads(r.stdout)["version"], 0x0107)
            self.assertTrue(os.path.exists(trace))
            r = kreader("--trace-file", os.path.join(d, "no", "dir"), "version",
                        device=self.classic.device)
            self.assertErrorLine(r, 1, "cannot open the trace file")

    def test_help_lists_forms_in_aligned_columns(self):
        for args, rows in ((["--help"], ["scan", "mfc", "lcd", "demo"]),
                           (["lcd", "--help"], ["lcd clock", "lcd text", "lcd image",
                                                "lcd flash", "lcd backlight", "lcd clear"]),
                           (["mfc", "--help"], ["mfc read", "mfc write", "mfc dump", "mfc value"])):
            with self.subTest(args=args):
                r = kreader(*args)
                self.assertEqual(r.returncode, 0)
                starts = set()
                for row in rows:
                    line = next(l for l in r.stdout.splitlines() if l.startswith("  " + row + " "))
                    starts.add(re.match(r"  \S.*?  +", line).end())
                self.assertEqual(len(starts), 1, r.stdout)
        # Forms too wide for the column stand alone, their descriptions in the column below.
        for command in ("ndef", "felica", "zt3m", "fm", "lcd", "mfc", "topaz"):
            with self.subTest(command=command):
                r = kreader(command, "--help")
                assert_table_aligned(self, r.stdout, command + " ")

    def test_help_stays_within_80_columns(self):
        r = kreader("--help")
        self.assertEqual(r.returncode, 0)
        commands = re.findall(r"^  ([a-z0-9-]+)  ", r.stdout.split("\nCommands:\n")[1], re.M)
        self.assertIn("ndef", commands)
        pages = {("--help",): r.stdout}
        for command in commands:
            r = kreader(command, "--help")
            self.assertEqual(r.returncode, 0, command)
            pages[(command, "--help")] = r.stdout
            for sub in re.findall(r"^  %s ([a-z0-9-]+)" % re.escape(command), r.stdout, re.M):
                s = kreader(command, sub, "--help")
                self.assertEqual(s.returncode, 0, (command, sub))
                self.assertTrue(s.stdout.startswith("usage: kreader [OPTIONS] %s %s" %
                                                    (command, sub)), s.stdout)
                pages[(command, sub, "--help")] = s.stdout
        pages[("kreader-sim", "--help")] = sim("--help").stdout
        self.assertGreater(len(pages), 80)
        for args, text in pages.items():
            with self.subTest(args=args):
                self.assertTrue(text.endswith("\n"))
                for line in text.splitlines():
                    self.assertLessEqual(len(line), 80, line)
                    self.assertEqual(line, line.rstrip(), line)
        # The simulator's tables too: options, fault kinds, card kinds.
        text = pages[("kreader-sim", "--help")]
        assert_table_aligned(self, text, "--")
        self.assertIn("\n       kreader-sim --version | --help\n", text)

    def test_simulator_names_the_bad_option_and_value(self):
        cases = [
            (["--pty", "--card", "mfc1k:uid=12"], "--card mfc1k:uid=12: option uid=12 needs 4 or 7 bytes"),
            (["--pty", "--card", "mfc1k:foo=1"], "unknown option foo"),
            (["--pty", "--card", "ulc:auth0=300"], "option auth0=300 needs a number from 0 to 255"),
            (["--pty", "--card", "mfc2k"], "unknown card kind 'mfc2k'"),
            (["--pty", "--frob"], "unknown option --frob"),
            (["--pty", "extra"], "unexpected argument 'extra'"),
            (["--pty", "--address", "70000"], "--address needs a number from 0 to 65535, not '70000'"),
            (["--pty", "--line-rate", "fast"],
             "--line-rate needs a number of bits per second from 0 to 4000000, not 'fast'"),
            (["--tcp", "127.0.0.1:0", "--line-rate", "9600"], "--line-rate paces the pseudo-terminal"),
            (["--pty", "--fault", "frob"], "--fault frob: unknown fault kind 'frob' (see --help)"),
            (["--pty", "--fault", "trickle:fast"],
             "--fault trickle:fast: MS needs a number from 0 to 60000, not 'fast'"),
            (["--pty", "--fault=split:0"],
             "--fault split:0: N needs a number from 1 to 65535, not '0'"),
            (["--pty", "--fault", "late:"], "MS needs a number from 0 to 60000, not ''"),
            (["--pty", "--fault", "noise:0G"], "--fault noise:0G: HEX needs 1 to 64 bytes in hex"),
            (["--pty", "--fault", "silence:3"], "--fault silence:3: silence takes no argument"),
            (["--pty", "--fault", "status"], "--fault status: status needs :N"),
            (["--pty", "--fault", "bad-check@0"],
             "--fault bad-check@0: @N needs a number from 1 to 65535, not '0'"),
            (["--pty", "--fault"], "--fault needs a value"),
            (["--pty", "--firmware-version", "70000"],
             "--firmware-version needs a number from 0 to 65535, not '70000'"),
            (["--pty", "--firmware-version"], "--firmware-version needs a value"),
            (["--pty", "--version=new"], "--version needs a number from 0 to 65535, not 'new' "
                                          "(--version alone prints the program's version)"),
            (["--pty", "--version", "70000"], "--version needs a number from 0 to 65535"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                r = sim(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_simulator_version_and_firmware_word(self):
        for program, args in (("kreader-sim", [SIM]), ("kreader sim", [TOOL, "sim"])):
            for extra in ([], ["--pty"], ["--json"]):
                with self.subTest(program=program, extra=extra):
                    r = subprocess.run([*args, "--version", *extra], capture_output=True,
                                       text=True, timeout=10)
                    self.assertEqual((r.returncode, r.stdout, r.stderr),
                                     (0, "%s %s\n" % (program, VERSION), ""))
        # The firmware word, by its name and by the old spelling (a number after --version).
        for option in (["--firmware-version", "0x0203"], ["--firmware-version=0x0203"],
                       ["--version", "0x0203"], ["--version=515"]):
            with self.subTest(option=option):
                s = TcpSimulator(*option)
                try:
                    r = kreader("--tcp", s.address, "version")
                    self.assertEqual((r.returncode, r.stdout), (0, "firmware version 0x0203\n"))
                finally:
                    s.stop()
        r = sim("--help")
        self.assertIn("  --firmware-version N  ", r.stdout)
        self.assertRegex(r.stdout, r"\n  --version +print the program's version\n")

    def test_simulator_help_lists_the_fault_kinds(self):
        r = sim("--help")
        kinds = ["silence", "bad-check", "wrong-length", "noise[:HEX]", "split[:N]",
                 "trickle[:MS]", "late[:MS]", "stale[:CMD]", "status:N", "hang-up"]
        for kind in kinds:
            self.assertRegex(r.stdout, r"\n  " + re.escape(kind) + "  ", kind)

    def test_simulator_faults_fail_the_commands_they_hit(self):
        cases = [
            # --fault values; what three version commands in a row come to: None for success,
            # else a fragment of the error ({at}: the simulator's address)
            (["silence"], ["no reply from the reader at {at} within"] * 3),
            (["bad-check"], ["malformed reply from {at}: its check byte is wrong"] * 3),
            (["wrong-length"], ["malformed reply from {at}: its length field does not match"] * 3),
            (["status:0x10"], ["reader status 0x10"] * 3),
            (["hang-up"], ["no reply: the link to {at} is closed or failed"] * 3),
            (["silence@2"], [None, "no reply from the reader", None]),
            (["bad-check@3", "split:2"], [None, None, "its check byte is wrong"]),
            (["stale", "trickle:1"], [None] * 3),
        ]
        for faults, outcomes in cases:
            with self.subTest(faults=faults):
                s = TcpSimulator(*[a for f in faults for a in ("--fault", f)])
                try:
                    for outcome in outcomes:
                        r = kreader("--tcp", s.address, "version")
                        if outcome is None:
                            self.assertEqual(r.returncode, 0, r.stderr)
                            self.assertEqual(r.stdout, "firmware version 0x0107\n")
                        else:
                            self.assertErrorLine(r, 1, outcome.format(at=s.address))
                            # The command is named once: "version: WHY".
                            self.assertTrue(r.stderr.startswith("kreader: version: "), r.stderr)
                            self.assertNotIn("version: version", r.stderr)
                finally:
                    s.stop()

    def test_simulator_faults_shape_the_reply_on_the_link(self):
        request = bytes.fromhex("0200060000040203")  # version, address 0
        reply = bytes.fromhex("020009000004000107" "0B03")
        cases = [
            # --fault, the bytes back, the least time they take (s)
            ("noise", bytes.fromhex("FF00AA55") + reply, 0),
            ("noise:0A0B", bytes.fromhex("0A0B") + reply, 0),
            ("stale", bytes.fromhex("020007 0000FB00 FC03") + reply, 0),
            ("stale:0x42", bytes.fromhex("020007 00004200 4503") + reply, 0),
            ("bad-check", bytes.fromhex("020009000004000107" "5103"), 0),
            ("wrong-length", bytes.fromhex("02000A000004000107" "0803"), 0),
            ("late:300", reply, 0.3),
            ("trickle:20", reply, 0.2),  # 10 gaps
            ("split:4", reply, 0.01),  # 2 gaps of 5 ms
            ("hang-up", b"", 0),  # the connection ends
        ]
        for fault, want, least in cases:
            with self.subTest(fault=fault):
                s = TcpSimulator("--fault", fault)
                try:
                    got, seconds = s.exchange(request, len(want))
                    self.assertEqual(got.hex(" "), want.hex(" "))
                    self.assertGreaterEqual(seconds, least)
                finally:
                    s.stop()

    def test_log_and_trace_files_are_private_and_never_followed(self):
        with tempfile.TemporaryDirectory() as d:
            def mode(path):
                return stat.S_IMODE(os.lstat(path).st_mode)

            def text(path):
                with open(path) as f:
                    return f.read()

            def log_and_trace(paths):
                """The simulator's log at paths[0] and the library's trace at paths[1], while the
                tool asks for the version."""
                s = TcpSimulator("--log", paths[0])
                try:
                    env = dict(os.environ, KREADER_TRACE=paths[1])
                    r = kreader("--tcp", s.address, "version", env=env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                finally:
                    s.stop()

            new = [os.path.join(d, "new.log"), os.path.join(d, "new.trace")]
            log_and_trace(new)
            self.assertEqual([mode(p) for p in new], [0o600, 0o600])
            self.assertIn("command 0x04", text(new[0]))
            self.assertIn(" recv tcp ", text(new[1]))

            kept = [os.path.join(d, "kept.log"), os.path.join(d, "kept.trace")]
            for p in kept:
                with open(p, "w") as f:
                    f.write("before\n")
                os.chmod(p, 0o644)
            log_and_trace(kept)
            for p in kept:
                self.assertEqual(mode(p), 0o644, p)
                self.assertTrue(text(p).startswith("before\n"), p)

            # A link to a file that exists, and one to a file it would create.
            target = os.path.join(d, "target")
            with open(target, "w") as f:
                f.write("keep\n")
            for name, to in (("link", target), ("dangling", os.path.join(d, "absent"))):
                link = os.path.join(d, name)
                os.symlink(to, link)
                with self.subTest(link=name):
                    r = sim("--pty", "--log", link)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stderr, "kreader-sim: cannot open the log %s: it is a "
                                     "symbolic link\n" % link)
                    self.assertEqual(r.stdout, "")
                    # The library leaves the trace off and the command runs.
                    r = kreader("version", device=self.classic.device,
                                env=dict(os.environ, KREADER_TRACE=link))
                    self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(text(target), "keep\n")
            self.assertFalse(os.path.lexists(os.path.join(d, "absent")))


class ApduScriptToolTest(unittest.TestCase):
    """apdu, typeb apdu and sam apdu with their APDUs in a script (--file FILE, - for stdin)."""

    SCRIPT = ("# GET CHALLENGE, then SELECT of the MF\n"
              "0084000008\n"
              "\n"
              "   \t\n"
              "00 A4 00 00 02 3F 00   # the MF\r\n")
    SAM_SCRIPT = "00A4040008D27600008553414D\n# an instruction it does not know\n00B0000010\n"

    @classmethod
    def setUpClass(cls):
        cls.iso4 = Simulator("iso14443-4")
        cls.typeb = Simulator("typeb")
        cls.sam = Simulator("sam:slot=2")

    @classmethod
    def tearDownClass(cls):
        for s in (cls.iso4, cls.typeb, cls.sam):
            s.stop()

    def run_tool(self, device, *args, stdin=None):
        return subprocess.run([TOOL, "--device", device, *args], capture_output=True, text=True,
                              timeout=60, input=stdin)

    def test_a_script_gives_what_the_same_apdus_as_arguments_give(self):
        cases = [
            (self.iso4, ["apdu"], self.SCRIPT, ["0084000008", "00A40000023F00"]),
            (self.typeb, ["typeb", "apdu"], self.SCRIPT, ["0084000008", "00A40000023F00"]),
            (self.sam, ["sam", "apdu", "--slot", "2"], self.SAM_SCRIPT,
             ["00A4040008D27600008553414D", "00B0000010"]),
        ]
        with tempfile.TemporaryDirectory() as d:
            for s, command, script, apdus in cases:
                path = os.path.join(d, "script.apdu")
                with open(path, "w", newline="") as f:
                    f.write(script)
                for json_option in ([], ["--json"]):
                    with self.subTest(command=command, json=json_option):
                        want = self.run_tool(s.device, *json_option, *command, *apdus)
                        self.assertEqual(want.returncode, 0, want.stderr)
                        for source, stdin in ((path, None), ("-", script)):
                            r = self.run_tool(s.device, *json_option, *command, "--file", source,
                                              stdin=stdin)
                            self.assertEqual((r.returncode, r.stdout, r.stderr),
                                             (0, want.stdout, ""))
        r = self.run_tool(self.iso4.device, "apdu", "--file", "-", stdin=self.SCRIPT)
        self.assertEqual(r.stdout, "ATS  06 75 77 81 02 80\n"
                                   ">    00 84 00 00 08\n"
                                   "<    3C 91 07 E2 5B 40 A8 16  SW 9000\n"
                                   ">    00 A4 00 00 02 3F 00\n"
                                   "<    SW 9000\n")

    def test_refused_lines_are_named_and_nothing_is_sent(self):
        long_line = "00" * 1025
        cases = [
            # command, script, fragment
            (["apdu"], "0084000008\n\n# x\n00A4 0000 023F0\n", "apdu: line 4 of standard input "
             "has an odd number of hex digits"),
            (["apdu"], "0084000008\nSELECT 3F00\n", "apdu: line 2 of standard input is not hex"),
            (["apdu"], "0084000008\n" + long_line + "\n",
             "line 2 of standard input has 1025 bytes; a command APDU needs 4 to 1024"),
            (["apdu"], "008400\n", "line 1 of standard input has 3 bytes; a command APDU needs"),
            (["apdu"], "# nothing\n\n", "standard input holds no APDU"),
            (["apdu"], "", "standard input holds no APDU"),
            (["apdu", "0084000008"], "0084000008\n", "as HEX arguments or with --file, not both"),
            (["typeb", "apdu"], "00 84 00 00 08 ZZ\n", "typeb apdu: line 1 of standard input is "
             "not hex"),
            (["sam", "apdu"], "00" * 101 + "\n",
             "sam apdu: line 1 of standard input has 101 bytes; a SAM command APDU needs 4 to 100"),
        ]
        s = self.iso4
        kreader("mem", "read", "1", "1", device=s.device)
        before = len(s.requests_until("data 000000010001"))
        for command, script, fragment in cases:
            with self.subTest(command=command, script=script[:20]):
                r = self.run_tool(s.device, *command, "--file", "-", stdin=script)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                where = " ".join(command[:2] if command[0] in ("typeb", "sam") else command[:1])
                self.assertTrue(r.stderr.startswith("kreader: %s: " % where), r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertNotIn("3F0\n", r.stderr)  # the line is not quoted back
        kreader("mem", "read", "2", "1", device=s.device)
        log = s.requests_until("data 000000020001")
        self.assertEqual(log[before:], ["command 0xB1 address 0x0000 data 000000020001"])

    def test_the_first_failure_ends_the_script_unless_keep_going(self):
        script = "0084000008\n00A40000023F00\n0084000008\n00A40000023F00\n"
        for keep_going in (False, True):
            with self.subTest(keep_going=keep_going):
                # Every third reply is refused: the activation's is the first, so the exchange
                # of line 2 fails, and with --keep-going that of line 5 would be next.
                s = TcpSimulator("--card", "iso14443-4", "--fault", "status:0x10@3")
                try:
                    extra = ["--keep-going"] if keep_going else []
                    r = subprocess.run([TOOL, "--tcp", s.address, "apdu", "--file", "-", *extra],
                                       capture_output=True, text=True, timeout=60, input=script)
                finally:
                    s.stop()
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "kreader: apdu: exchange of 00 A4 00 00 02 3F 00 "
                                 "(line 2): the reader refused the command (reader status 0x10)\n")
                sent = [l for l in r.stdout.splitlines() if l.startswith(">")]
                self.assertEqual(len(sent), 4 if keep_going else 2, r.stdout)
                self.assertEqual(r.stdout.count("SW 9000"), 3 if keep_going else 1, r.stdout)
        s = TcpSimulator("--card", "iso14443-4", "--fault", "status:0x10@3")
        try:
            r = subprocess.run([TOOL, "--json", "--tcp", s.address, "apdu", "--keep-going",
                                "--file", "-"], capture_output=True, text=True, timeout=60,
                               input=script)
        finally:
            s.stop()
        self.assertEqual(r.returncode, 1)
        out = json.loads(r.stdout)
        self.assertIs(out["ok"], False)
        self.assertEqual([sorted(e) for e in out["exchanges"]],
                         [["command", "response", "sw"], ["command", "error"],
                          ["command", "response", "sw"], ["command", "response", "sw"]])
        self.assertIn("reader status 0x10", out["exchanges"][1]["error"])
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)

    def test_help_names_the_script(self):
        for command in (["apdu"], ["typeb", "apdu"], ["sam", "apdu"]):
            with self.subTest(command=command):
                r = kreader(*command, "--help")
                self.assertIn(" ".join(command) + " HEX... | --file FILE [--keep-going]",
                              r.stdout)
                self.assertIn("'#' comments", r.stdout.replace("\n", " "))


NTAG_PWD = "A1B2C3D4"  # password of the simulated NTAG213; its PACK is 1234


class NtagToolTest(unittest.TestCase):
    """kreader ntag against a simulated NTAG213 with a password, PACK, protection and counter."""

    @classmethod
    def setUpClass(cls):
        cls.tag = Simulator("ntag213:pwd=%s,pack=1234,auth0=0x10,prot,counter=7" % NTAG_PWD)

    @classmethod
    def tearDownClass(cls):
        cls.tag.stop()

    def run_tool(self, *args):
        return kreader(*args, device=self.tag.device)

    def test_ntag_exit_codes(self):
        cases = [
            # args, exit code, on stdout, on stderr
            (["ntag", "info"], 0, "NTAG213", ""),
            (["ntag", "read", "4", "--end", "60"], 1, "", "FAST_READ of pages 4 to 54"),
            (["ntag", "read", "0x10"], 1, "", "READ of page 16: the reader refused"),
            (["ntag", "read", "0x10", "--pwd", NTAG_PWD, "--pack", "1234"], 0, "page  19", ""),
            (["ntag", "auth", NTAG_PWD], 1, "", "the tag's PACK is not the one expected"),
            (["ntag", "auth", NTAG_PWD, "--pack", "1234"], 0, "authenticated", ""),
            (["ntag", "auth", NTAG_PWD, "--pack", "4321"], 1, "", "not the one given with --pack"),
            (["ntag", "auth", "00000000"], 1, "", "authentication with the password: the reader"),
            (["ntag", "write", "5", "DEADBEEF"], 0, "1 page(s) written from page 5", ""),
            (["ntag", "write", "0x10", "DEADBEEF"], 1, "", "write from page 16"),
            (["ntag", "counter"], 0, "NFC counter ", ""),
            (["ntag", "sig"], 0, "signature ", ""),
        ]
        for args, code, out, err in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(out, r.stdout)
                self.assertIn(err, r.stderr)
                if code == 0:
                    self.assertEqual(r.stderr, "")
                # The password and PACK are never shown.
                self.assertNotIn(NTAG_PWD, r.stdout + r.stderr)
                self.assertNotIn("12 34", r.stdout + r.stderr)

    def test_ntag_refused_arguments_send_nothing_and_hide_secrets(self):
        cases = [
            (["ntag", "read", "256"], "PAGE must be a number from 0 to 255, not '256'"),
            (["ntag", "read", "8", "--end", "4"], "--end must not lie before PAGE"),
            (["ntag", "write", "4", "001122"], "HEX must be"),
            (["ntag", "write", "4", "00" * 1000], "HEX must be"),
            (["ntag", "write", "4", "00" * 4, "--compat"], "HEX must be 16 bytes"),
            (["ntag", "auth", "A1B2C3"], "PWD needs 4 bytes in hex"),
            (["ntag", "auth"], "missing PWD"),
            (["ntag", "read", "4", "--pwd", "A1B2C3"], "--pwd needs 4 bytes in hex"),
            (["ntag", "read", "4", "--pack", "1234"], "--pack goes with --pwd"),
            (["ntag", "counter", "5"], "unexpected argument '5'"),
            (["ntag", "frob"], "unknown subcommand 'frob' of ntag"),
        ]
        s = self.tag
        kreader("mem", "read", "1", "1", device=s.device)
        before = len(s.requests_until("data 000000010001"))
        for args, fragment in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertNotIn("A1B2C3", r.stderr)
                self.assertEqual(r.stdout, "")
        kreader("mem", "read", "2", "1", device=s.device)
        log = s.requests_until("data 000000020001")
        self.assertEqual(log[before:], ["command 0xB1 address 0x0000 data 000000020001"])

    def test_ntag_json_members(self):
        cases = [
            (["ntag", "info"], {"kind": "NTAG213", "pages": 45, "version": "0004040201000F03",
                                "uid": "0413213A4B5C6D"}),
            (["ntag", "read", "4", "--end", "5"], {"page": 4}),
            (["ntag", "write", "6", "0102030405060708"], {"page": 6, "pages": 2}),
            (["ntag", "auth", NTAG_PWD, "--pack", "1234"], {"authenticated": True}),
        ]
        for args, members in cases:
            with self.subTest(args=args):
                r = self.run_tool("--json", *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                result = json.loads(r.stdout)
                self.assertIs(result["ok"], True)
                for key, value in members.items():
                    self.assertEqual(result[key], value, key)
        r = self.run_tool("--json", "ntag", "read", "6")
        self.assertEqual(json.loads(r.stdout)["data"][:16], "0102030405060708")
        self.assertEqual(len(json.loads(self.run_tool("--json", "ntag", "sig").stdout)["signature"]), 64)
        first = json.loads(self.run_tool("--json", "ntag", "counter").stdout)["counter"]
        self.run_tool("ntag", "read", "4")  # the first read of an activation counts
        self.assertEqual(json.loads(self.run_tool("--json", "ntag", "counter").stdout)["counter"],
                         first + 1)

    def test_ntag_trace_masks_the_password(self):
        r = self.run_tool("--trace", "ntag", "auth", NTAG_PWD, "--pack", "1234")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(" C0 10 05 1B ** ** ** ** ** 03", r.stderr)
        self.assertNotIn("A1 B2 C3 D4", r.stderr)


ZT3M_KEY = "000102030405060708090A0B0C0D0E0F"  # the simulated card's factory purse key


class Zt3mToolTest(unittest.TestCase):
    """kreader zt3m against a simulated ZT3M card and the reader's SAM."""

    def setUp(self):
        self.sim = Simulator("zt3m:balance=1000")

    def tearDown(self):
        self.sim.stop()

    def run_json(self, *args):
        r = kreader("--json", "zt3m", *args, device=self.sim.device)
        return r, (json.loads(r.stdout) if r.stdout else None)

    def test_purse_session_with_status_words_on_refusal(self):
        r, out = self.run_json("balance")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(out, {"ok": True, "card": "334D000000000001", "balance": 1000})
        r, out = self.run_json("debit", "100")
        self.assertEqual(r.returncode, 1)
        self.assertIsNone(out)
        self.assertIn("zt3m debit: debit of 100: ", r.stderr)
        self.assertIn("card status word 6985", r.stderr)  # the SAM is not initialised
        r, out = self.run_json("init", ZT3M_KEY, "000000000049")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(out), ["ok", "sam_answer", "sam_id", "sam_value"])
        r, out = self.run_json("debit", "0x100", "--time", "20261224093000", "--type", "9")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(out["balance"], 744)
        self.assertEqual(out["amount"], 256)
        self.assertTrue(self.sim.requests_until("data 1A0900000100" + "20261224093000"))
        r = kreader("zt3m", "debit", "745", "--consume", device=self.sim.device)
        self.assertEqual(r.returncode, 1)
        self.assertIn("card status word 9401", r.stderr)
        self.assertEqual(len(r.stderr.splitlines()), 1)
        r, out = self.run_json("record")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(out["data"], "0001" "000000" "00000100" "09" "000000000049" "20261224093000")

    def test_refused_arguments_send_nothing_and_keys_stay_out_of_messages(self):
        cases = [
            (["init", "0011", "000000000049"], "KEY must be 16 bytes in hex"),
            (["init", "0001020304050607" + "08090A0B0C0D0E0X", "000000000049"],
             "KEY must be 16 bytes in hex"),
            (["init", ZT3M_KEY, "00"], "TERMINAL must be 6 bytes in hex"),
            (["init", ZT3M_KEY, "000000000049", "--a", "256"], "--a needs a number from 0 to 255"),
            (["debit", "0x100000000"], "AMOUNT must be a number from 0 to 0xFFFFFFFF"),
            (["debit", "-1"], "AMOUNT must be a number from 0 to"),
            (["debit", "1", "--time", "2026"], "--time needs 7 bytes in hex"),
            (["debit", "1", "--type", "300"], "--type needs a number from 0 to 255"),
            (["balance", "5"], "unexpected argument '5'"),
            (["frob"], "unknown subcommand 'frob' of zt3m"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                r = kreader("zt3m", *args, device=self.sim.device)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertNotIn(ZT3M_KEY[8:20], r.stderr)
        time.sleep(0.2)  # the log is written every 50 ms
        self.assertEqual(self.sim.requests(), [])

    def test_trace_masks_the_sam_key(self):
        key = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"
        r = kreader("--trace", "zt3m", "init", key, "B1B2B3B4B5B6", device=self.sim.device)
        self.assertEqual(r.returncode, 0, r.stderr)
        sent = "".join(l for l in r.stderr.splitlines(True) if " send " in l)
        self.assertIn(" C4 02 00 00" + " **" * 22 + " 00 ** 03", sent)
        for secret in ("A0", "A7", "AF", "B1", "B6"):
            self.assertNotIn(" %s " % secret, sent)

    def test_simulator_names_the_bad_zt3m_option(self):
        for option, fragment in (("zt3m:key=00", "option key=00 needs 16 bytes"),
                                 ("zt3m:balance=-5", "option balance=-5 needs a number from 0"),
                                 ("zt3m:purse=1", "unknown option purse")):
            with self.subTest(option=option):
                r = sim("--pty", "--card", option)
                self.assertEqual(r.returncode, 2)
                self.assertIn(fragment, r.stderr)


class VicinityToolTest(unittest.TestCase):
    """kreader vicinity against two ISO 15693 tags: a plain one and an ST25DV."""

    UID = "5A4B3C2D1E0104E0"
    ST_UID = "1A2B3C4D5E2402E0"

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator("iso15693:lock=5,dsfid=0x0A", "st25dv:afi=7")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def run_json(self, *args):
        r = kreader("--json", "vicinity", *args, device=self.sim.device)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        return json.loads(r.stdout)

    def test_subcommands_report_the_tags(self):
        self.assertEqual(self.run_json("inventory"),
                         {"ok": True, "tags": [{"dsfid": 10, "uid": self.UID}]})
        self.assertEqual(self.run_json("inventory", "--all")["tags"],
                         [{"dsfid": 10, "uid": self.UID}, {"dsfid": 0, "uid": self.ST_UID}])
        self.assertEqual(self.run_json("inventory", "--all", "--afi", "7")["tags"],
                         [{"dsfid": 0, "uid": self.ST_UID}])
        self.assertEqual(self.run_json("info", "--uid", self.ST_UID),
                         {"ok": True, "uid": self.ST_UID, "info_flags": 15, "dsfid": 0, "afi": 7,
                          "blocks": 128, "block_size": 4, "ic_reference": 0x24})
        self.assertEqual(self.run_json("write", "1", "11223344 55667788", "--uid", self.ST_UID),
                         {"ok": True, "block": 1, "blocks": 2})
        self.assertEqual(self.run_json("read", "0", "--count", "3", "--uid", self.ST_UID),
                         {"ok": True, "uid": self.ST_UID,
                          "blocks": [{"block": 0, "data": "00000000"},
                                     {"block": 1, "data": "11223344"},
                                     {"block": 2, "data": "55667788"}]})
        r = kreader("vicinity", "read", "1", "--count", "2", "--uid", self.ST_UID,
                    device=self.sim.device)
        self.assertEqual((r.returncode, r.stdout), (0, "  1  11 22 33 44\n  2  55 66 77 88\n"))

    def test_failures_exit_1_with_the_reason(self):
        cases = [
            (["write", "5", "01020304"], "write of 1 block(s) from block 5: the reader refused"),
            (["write", "0", "010203"], "the tag's blocks are 4 bytes; HEX has 3"),
            (["write", "27", "0102030405060708"], "go past the tag's last block 27"),
            (["read", "27", "--count", "2"], "read of 2 block(s) from block 27: the reader refused"),
            (["info", "--uid", "0102030405060708"], "system information: the reader refused"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                r = kreader("vicinity", *args, device=self.sim.device)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith("kreader: vicinity "), r.stderr)
                self.assertIn(fragment, r.stderr)

    def test_refused_arguments_send_nothing(self):
        cases = [
            (["read", "256"], "BLOCK must be a number from 0 to 255, not '256'"),
            (["read", "250", "--count", "10"], "goes past block 255"),
            (["read", "0", "--count", "0"], "--count needs a number from 1 to 255"),
            (["write", "0", "00" * 256], "HEX must be 1 to 255 bytes"),
            (["write", "0", "0011", "--uid", "1234"], "--uid needs 8 bytes in hex, not 2 bytes"),
            (["inventory", "--afi", "7"], "--afi goes with --all"),
            (["inventory", "extra"], "unexpected argument 'extra'"),
            (["frob"], "unknown subcommand 'frob' of vicinity"),
        ]
        s = self.sim
        kreader("mem", "read", "1", "1", device=s.device)
        before = len(s.requests_until("data 000000010001"))
        for args, fragment in cases:
            with self.subTest(args=args):
                r = kreader("vicinity", *args, device=s.device)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")
        kreader("mem", "read", "2", "1", device=s.device)
        log = s.requests_until("data 000000020001")
        self.assertEqual(log[before:], ["command 0xB1 address 0x0000 data 000000020001"])


SLE_PSC = "123456"  # the PSC of the simulated SLE4442 card


class SamSleToolTest(unittest.TestCase):
    """kreader sam and kreader sle against a simulator with SAMs and an SLE4442 card."""

    def setUp(self):
        self.sim = Simulator("sam:slot=2", "sle4442:psc=" + SLE_PSC)

    def tearDown(self):
        self.sim.stop()

    def run_tool(self, *args, stdin=None):
        return subprocess.run([TOOL, "--device", self.sim.device, *args], capture_output=True,
                              text=True, timeout=60, input=stdin)

    def test_sam_reset_and_apdu_use_the_slots_commands(self):
        r = self.run_tool("--json", "sam", "reset", "--slot", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout),
                         {"ok": True, "slot": 2, "atr": "3BF51300008131FE4553414D3032"})
        r = self.run_tool("--json", "sam", "apdu", "--slot", "2", "0084000004", "00B0000010")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = json.loads(r.stdout)
        self.assertEqual(list(out), ["ok", "slot", "atr", "exchanges"])
        self.assertEqual([e["sw"] for e in out["exchanges"]], ["9000", "6D00"])
        self.assertEqual(len(out["exchanges"][0]["response"]), 8)
        log = self.sim.requests_until("data 00B0000010")
        self.assertIn("command 0x15 address 0x0000 data ", log)
        self.assertIn("command 0x16 address 0x0000 data 0084000004", log)
        # Slot 1 is empty: the reader's refusal, exit 1.
        r = self.run_tool("sam", "reset")
        self.assertEqual(r.returncode, 1)
        self.assertIn("sam reset: reset of the SAM in slot 1: the reader refused", r.stderr)

    def test_sle_writes_need_the_psc_and_are_read_back(self):
        r = self.run_tool("sle", "write", "0x30", "41")
        self.assertEqual(r.returncode, 1)
        self.assertIn("write of 1 byte at address 48: the card holds other bytes", r.stderr)
        r = self.run_tool("--json", "sle", "write", "0x20", "41424344", "--psc", SLE_PSC)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), {"ok": True, "address": 32, "count": 4})
        log = self.sim.requests_until("data 022004")
        self.assertEqual(log[-3:], ["command 0xC3 address 0x0000 data 08" + SLE_PSC,
                                    "command 0xC3 address 0x0000 data 032041424344",
                                    "command 0xC3 address 0x0000 data 022004"])
        r = self.run_tool("--json", "sle", "read", "0x20", "--count", "4")
        self.assertEqual(json.loads(r.stdout), {"ok": True, "address": 32, "data": "41424344"})
        r = self.run_tool("sle", "read", "0")
        self.assertEqual(r.stdout, "00: A2 13 10 91 FF FF FF FF FF FF FF FF FF FF FF FF\n")

    def test_sle_psc_verify_change_and_the_counter(self):
        r = self.run_tool("sle", "verify", "--psc", "000000")
        self.assertEqual(r.returncode, 1)
        self.assertIn("verification of the PSC: the reader refused the command (reader status "
                      "0x32); 2 attempt(s) left", r.stderr)
        r = self.run_tool("--json", "sle", "verify", "--psc", "-", stdin=SLE_PSC + "\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), {"ok": True})
        r = self.run_tool("sle", "change-psc", "--psc", SLE_PSC, "--new", "ABCDEF")
        self.assertEqual((r.returncode, r.stdout), (0, "PSC changed and read back\n"), r.stderr)
        self.assertEqual(self.run_tool("sle", "verify", "--psc", SLE_PSC).returncode, 1)
        self.assertEqual(self.run_tool("sle", "verify", "--psc", "ABCDEF").returncode, 0)

    def test_refused_arguments_and_no_psc_shown(self):
        cases = [
            (["sam", "reset", "--slot", "4"], "--slot needs a number from 1 to 3, not '4'"),
            (["sam", "apdu", "00" * 101], "a SAM command APDU needs 4 to 100 bytes"),
            (["sam", "frob"], "unknown subcommand 'frob' of sam"),
            (["sle", "read", "250", "--count", "10"], "goes past address 255"),
            (["sle", "write", "0", "00" * 99], "HEX must be 1 to 98 bytes"),
            (["sle", "write", "31", "0000", "--protect"], "--protect covers addresses 0 to 31"),
            (["sle", "verify"], "missing --psc"),
            (["sle", "verify", "--psc", "9876"], "--psc needs 3 bytes in hex (the value given is "
                                                 "not shown)"),
            (["sle", "change-psc", "--psc", SLE_PSC, "--new", "98765"], "--new needs 3 bytes"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertNotIn("9876", r.stderr)
                self.assertEqual(r.stdout, "")
        time.sleep(0.2)  # the log is written every 50 ms
        self.assertEqual(self.sim.requests(), [])

    def test_trace_masks_the_psc(self):
        r = self.run_tool("--trace", "sle", "change-psc", "--psc", SLE_PSC, "--new", "ABCDEF")
        self.assertEqual(r.returncode, 0, r.stderr)
        sent = [l for l in r.stderr.splitlines() if "send " in l]
        self.assertTrue(any(" C3 08 ** ** ** ** 03" in l for l in sent), r.stderr)
        self.assertTrue(any(" C3 07 ** ** ** ** 03" in l for l in sent), r.stderr)
        for line in sent:
            self.assertNotIn("12 34 56", line)
            self.assertNotIn("AB CD EF", line)
        self.assertNotIn(SLE_PSC, r.stdout + r.stderr)
        # A verification reads nothing back: the card shows a verified PSC in its security memory.
        r = self.run_tool("--trace", "sle", "verify", "--psc", "ABCDEF")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("AB CD EF", r.stderr)

MFP_KEY = "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0"  # every AES key of the simulated level-3 card


class MifarePlusToolTest(unittest.TestCase):
    """kreader mfp against a MIFARE Plus card at level 3 and a fresh one at level 0."""

    @classmethod
    def setUpClass(cls):
        cls.l3 = Simulator("mfp:level=3,key=" + MFP_KEY)
        cls.l0 = Simulator("mfp")

    @classmethod
    def tearDownClass(cls):
        cls.l3.stop()
        cls.l0.stop()

    def mfp(self, *args, card=None):
        return kreader("mfp", *args, device=(card or self.l3).device)

    def test_level3_blocks_and_values(self):
        cases = [
            # args, exit code, on stdout, on stderr
            (["write", "8", "11" * 32, "--key", MFP_KEY], 0, "2 block(s) written from block 8", ""),
            (["read", "8", "--count", "2", "--key", MFP_KEY], 0, "  9  11 11", ""),
            (["read", "8"], 1, "",
             "mfp read: authentication of block 8 with key A: the reader refused"),
            (["read", "6", "--count", "3", "--key", MFP_KEY, "--key-type", "B"], 0, "  8  11", ""),
            (["value", "13", "init", "-5", "--key", MFP_KEY], 0, "block 13 value -5", ""),
            (["value", "13", "inc", "15", "--key", MFP_KEY], 0, "block 13 value 10", ""),
            (["value", "13", "backup", "14", "--key", MFP_KEY], 0, "block 14 value 10", ""),
            (["value", "12", "--key", MFP_KEY], 1, "", "mfp value: value read: "),
            (["read-at", "0x0008", "--key", MFP_KEY], 0, "0x0008  11 11", ""),
            (["read-at", "0x9000", "--key-number", "0x9000", "--key", MFP_KEY], 1, "",
             "mfp read-at: read from 0x9000: the reader refused"),
            (["write-at", "0x9004", "22" * 16, "--key-number", "0x9000", "--key", MFP_KEY], 0,
             "1 block(s) written from 0x9004", ""),
            (["perso", "0x0001", "00" * 16], 1, "", "perso write of 0x0001: the reader refused"),
        ]
        for args, code, out, err in cases:
            with self.subTest(args=args):
                r = self.mfp(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(out, r.stdout)
                self.assertIn(err, r.stderr)
                self.assertNotIn(MFP_KEY, r.stdout + r.stderr)
                if not code:
                    self.assertEqual(r.stderr, "")

    def test_perso_commit_and_switch(self):
        s = self.l0
        keys = {"0x9000": "10" * 16, "0x9001": "20" * 16, "0x9003": "30" * 16}
        r = self.mfp("commit", card=s)
        self.assertEqual(r.returncode, 1)
        self.assertIn("mfp commit: the reader refused", r.stderr)
        for address, key in keys.items():
            r = self.mfp("--json", "perso", address, key, card=s)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout), {"ok": True, "address": int(address, 16)})
        self.assertEqual(json.loads(self.mfp("--json", "commit", card=s).stdout), {"ok": True})
        r = self.mfp("switch", "3", "00" * 16, card=s)
        self.assertEqual(r.returncode, 1)
        self.assertIn("switch to level 3: the reader refused", r.stderr)
        r = self.mfp("--json", "switch", "3", keys["0x9003"], card=s)
        self.assertEqual(json.loads(r.stdout), {"ok": True, "level": 3})
        r = self.mfp("--json", "read", "1", card=s)
        self.assertEqual(json.loads(r.stdout),
                         {"ok": True, "blocks": [{"block": 1, "data": "00" * 16}]})

    def test_refused_arguments_never_repeat_a_key(self):
        cases = [
            (["write", "4", "00" * 112], "HEX must be 16 to 96 bytes"),
            (["write", "4", "00" * 17], "HEX must be 16 to 96 bytes"),
            (["write", "2", "00" * 32], "the blocks include a sector trailer"),
            (["write", "254", "00" * 48], "3 blocks from block 254 go past block 255"),
            (["read", "4", "--key", MFP_KEY[:-2]], "--key needs 16 bytes in hex"),
            (["read", "4", "--key", MFP_KEY + "ZZ"], "--key needs 16 bytes in hex"),
            (["read", "4", "--key-type", "C"], "--key-type needs A or B, not 'C'"),
            (["switch", "4", MFP_KEY], "LEVEL must be a number from 0 to 3, not '4'"),
            (["switch", "3", MFP_KEY[:-2]], "KEY needs 16 bytes in hex"),
            (["switch", "3"], "missing KEY"),
            (["perso", "0x10000", MFP_KEY], "ADDRESS must be a number from 0 to 0xFFFF"),
            (["perso", "0x9000", MFP_KEY[:-4]], "HEX needs 16 bytes in hex"),
            (["value", "7"], "block 7 is a sector trailer"),
            (["value", "5", "backup", "8"], "block 8 is not in the sector of block 5"),
            (["value", "5", "inc", "-1"], "AMOUNT must be a number from 0 to"),
            (["read-at", "0x4000"],
             "--key-number is needed for an address outside the data blocks"),
            (["read-at", "0", "--count", "31"], "--count needs a number from 1 to 30"),
            (["write-at", "0x9000", MFP_KEY[:-2], "--key-number", "0x9000"],
             "HEX must be 16 to 96 bytes (whole blocks)"),
            (["commit", "now"], "unexpected argument 'now'"),
            (["frob"], "unknown subcommand 'frob' of mfp"),
        ]
        s = self.l3
        kreader("mem", "read", "1", "1", device=s.device)
        before = len(s.requests_until("data 000000010001"))
        for args, fragment in cases:
            with self.subTest(args=args):
                r = self.mfp(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")
                for key_part in (MFP_KEY[:-4], MFP_KEY[:8]):
                    self.assertNotIn(key_part, r.stderr)
        kreader("mem", "read", "2", "1", device=s.device)
        log = s.requests_until("data 000000020001")
        self.assertEqual(log[before:], ["command 0xB1 address 0x0000 data 000000020001"])

    def test_trace_masks_the_keys(self):
        r = kreader("--trace", "mfp", "read-at", "4", "--key", MFP_KEY, device=self.l3.device)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(" 9B 40 02" + " **" * 17 + " 03\n", r.stderr)
        self.assertNotIn(" A1 A2 A3", r.stderr)
        r = kreader("--trace", "mfp", "write-at", "0x4003", MFP_KEY, "--key-number", "0x4003",
                    "--key", MFP_KEY, device=self.l3.device)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(" 9F 40 03 01" + " **" * 17 + " 03\n", r.stderr)
        self.assertNotIn(" A1 A2 A3", r.stderr)

    def test_help(self):
        r = kreader("mfp", "--help")
        self.assertEqual(r.returncode, 0)
        forms = [l for l in r.stdout.splitlines() if l.startswith("  mfp ")]
        self.assertEqual(len(forms), 8, r.stdout)
        assert_table_aligned(self, r.stdout, "mfp ")


# ---- Type B, AT88RF020, ST SR tags and the ID card ----

AT88_PASSWORD = "0011223344556677"


class TypeBToolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.at88 = Simulator("at88rf020:password=" + AT88_PASSWORD)
        cls.sr = Simulator("sr176:uid=D002AABBCCDDEEFF,chip=0x3A")
        cls.srix = Simulator("srix4k")
        cls.idcard = Simulator("idcard:number=0123456789ABCDEF")
        cls.typeb = Simulator("typeb")

    @classmethod
    def tearDownClass(cls):
        for s in (cls.at88, cls.sr, cls.srix, cls.idcard, cls.typeb):
            s.stop()

    def test_commands_and_their_exit_codes(self):
        cases = [
            # args, simulator, exit code, on stdout, on stderr
            (["typeb", "request"], "typeb", 0, "PUPI    3B 7C 0E 91", ""),
            (["typeb", "apdu", "0084000008"], "typeb", 0, "SW 9000", ""),
            (["typeb", "halt", "01020304"], "typeb", 1, "", "typeb halt: halt of 01 02 03 04: "),
            (["at88", "read", "0"], "at88", 0, "page  0  3B 7C 0E 91", ""),
            (["at88", "write", "5", "0102030405060708", "--password", AT88_PASSWORD], "at88", 0,
             "", ""),
            (["at88", "write", "5", "0102030405060708", "--password", "FF" * 8], "at88", 1, "",
             "at88 write: password check: the reader refused the command"),
            (["at88", "count", "A1A2A3A4A5A6", "--password", AT88_PASSWORD], "at88", 0, "", ""),
            (["sr", "info", "--type", "sr176"], "sr", 0, "UID      D0 02 AA BB CC DD EE FF", ""),
            (["sr", "info"], "sr", 1, "", "sr info: UID: "),
            (["sr", "write", "4", "ABCD", "--type", "sr176"], "sr", 0, "", ""),
            (["sr", "read", "4", "--type", "sr176"], "sr", 0, "block   4  AB CD", ""),
            (["sr", "check", "010203040506"], "srix", 0, "answer  ", ""),
            (["sr", "lock", "0x0100"], "srix", 0, "", ""),
            (["idcard"], "idcard", 0, "card number  01 23 45 67 89 AB CD EF", ""),
            (["idcard"], "typeb", 1, "", "idcard: card number: "),
        ]
        for args, where, code, out, err in cases:
            with self.subTest(args=args, sim=where):
                r = kreader(*args, device=getattr(self, where).device)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(out, r.stdout)
                if code:
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                    self.assertIn(err, r.stderr)
                else:
                    self.assertEqual(r.stderr, "")

    def test_json_keys(self):
        cases = [
            (["typeb", "request"], "typeb", {"ok", "answer", "pupi"}),
            (["typeb", "apdu", "0084000008"], "typeb", {"ok", "answer", "exchanges"}),
            (["at88", "read", "3", "--count", "2"], "at88", {"ok", "pages"}),
            (["sr", "info", "--type", "sr176"], "sr", {"ok", "chip_id", "uid", "lock"}),
            (["sr", "read", "0", "--count", "4", "--type", "sr176"], "sr", {"ok", "blocks"}),
            (["sr", "check", "010203040506"], "srix", {"ok", "answer"}),
            (["idcard"], "idcard", {"ok", "number"}),
        ]
        for args, where, keys in cases:
            with self.subTest(args=args):
                r = kreader("--json", *args, device=getattr(self, where).device)
                self.assertEqual(r.returncode, 0, r.stderr)
                doc = json.loads(r.stdout)
                self.assertEqual(list(doc)[0], "ok")
                self.assertEqual(set(doc), keys)
        r = kreader("--json", "idcard", device=self.idcard.device)
        self.assertEqual(json.loads(r.stdout)["number"], "0123456789ABCDEF")
        r = kreader("--json", "sr", "info", "--type", "sr176", device=self.sr.device)
        self.assertEqual(json.loads(r.stdout)["chip_id"], 0x3A)

    def test_refused_arguments_send_nothing(self):
        cases = [
            (["at88", "write", "5", "0102030405060708"], "--password is needed to write"),
            (["at88", "write", "5", "01", "--password", AT88_PASSWORD],
             "HEX must be 8 bytes in hex, not 1 byte"),
            (["at88", "read", "32"], "PAGE must be a number from 0 to 31, not '32'"),
            (["at88", "read", "30", "--count", "3"], "goes past page 31"),
            (["at88", "read", "0", "--password", "0011"], "--password needs 8 bytes in hex"),
            (["sr", "write", "16", "ABCD", "--type", "sr176"], "BLOCK of an SR176 is 0 to 15"),
            (["sr", "write", "4", "ABCD"], "HEX must be 4 bytes in hex, not 2 bytes"),
            (["sr", "lock", "70000"], "VALUE must be a number from 0 to 0xFFFF, not '70000'"),
            (["sr", "info", "--type", "sr999"], "--type needs sr176 or sr512, not 'sr999'"),
            (["sr", "frob"], "unknown subcommand 'frob' of sr"),
            (["typeb", "halt", "0102"], "PUPI must be 4 bytes in hex"),
            (["typeb", "request", "--params", "0008"], "--params needs 4 bytes in hex"),
            (["idcard", "extra"], "unexpected argument 'extra'"),
        ]
        quiet = Simulator("at88rf020", "sr176")
        try:
            for args, fragment in cases:
                with self.subTest(args=args):
                    r = kreader(*args, device=quiet.device)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(fragment, r.stderr)
                    self.assertEqual(r.stdout, "")
            time.sleep(0.1)  # the log is written every 50 ms
            self.assertEqual(quiet.requests(), [])
        finally:
            quiet.stop()

    def test_the_password_stays_out_of_messages_and_the_trace(self):
        r = kreader("--trace", "at88", "write", "5", "0102030405060708", "--password", "A0A1A2A3A4A5A6A7",
                    device=self.at88.device)
        self.assertEqual(r.returncode, 1)
        self.assertNotIn("A0 A1", r.stderr)
        self.assertNotIn("A0A1", r.stderr)
        self.assertIn(" 42 ** ** ** ** ** ** ** ** **", r.stderr)



class TopazFelicaToolTest(unittest.TestCase):
    """kreader topaz and kreader felica against a Topaz 512 and a FeliCa card."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator("topaz512", "felica")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def run_tool(self, *args):
        return kreader(*args, device=self.sim.device)

    def test_results_and_exit_codes(self):
        cases = [
            # args, exit code, on stdout, on stderr
            (["topaz", "uid"], 0, "HR0  12\nHR1  4C\nUID  4A 5B 6C 7D\n", ""),
            (["topaz", "write", "5", "0102030405060708"], 0, "the tag reports 01 02 03", ""),
            (["topaz", "write", "5", "80", "--byte", "0", "--no-erase"], 0, "reports 81", ""),
            (["topaz", "read", "5"], 0, "  5  81 02 03 04 05 06 07 08", ""),
            (["topaz", "read", "1", "--byte", "0", "--uid", "4A5B6C7D"], 0, "byte 0  E1", ""),
            (["topaz", "segment", "1"], 0, " 31  00 00", ""),
            (["topaz", "write", "0", "00" * 8], 1, "", "topaz write: write of block 0: the reader"),
            (["topaz", "read", "1", "--uid", "01020304"], 1, "", "topaz read: read of block 1"),
            (["felica", "poll", "--system", "0x12FC", "--request", "1"], 0,
             "IDm  01 2E 4C 7A 9B 3C 5D 6E\nPMm  03 01 4B 02 4F 49 93 FF\nrequest data  12 FC", ""),
            (["felica", "poll", "--system", "0xFC12"], 1, "", "felica poll: polling: the reader"),
            (["felica", "write", "2", "41" * 32], 0, "2 block(s) written from block 2", ""),
            (["felica", "read", "2", "--count", "2"], 0, "    3  41 41", ""),
            (["felica", "read", "0", "--service", "0x1008"], 1, "",
             "felica read: read of block 0: the card refused it (status flags 01A5)"),
            (["felica", "write", "0", "00" * 16, "--service", "0x000B"], 1, "",
             "felica write: write of block 0: the card refused it (status flags 01A5)"),
        ]
        for args, code, out, err in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(out, r.stdout)
                if err:
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertTrue(r.stderr.startswith("kreader: " + err), r.stderr)
                else:
                    self.assertEqual(r.stderr, "")

    def test_refused_arguments_send_nothing(self):
        cases = [
            (["topaz", "read", "256"], "BLOCK must be a number from 0 to 255, not '256'"),
            (["topaz", "read", "32", "--byte", "0"], "BLOCK must be a number from 0 to 31"),
            (["topaz", "read", "1", "--byte", "8"], "--byte needs a number from 0 to 7, not '8'"),
            (["topaz", "write", "1", "0011"], "HEX must be 8 bytes in hex"),
            (["topaz", "write", "1", "0011", "--byte", "1"], "HEX must be 1 byte in hex"),
            (["topaz", "segment", "4"], "SEGMENT must be a number from 0 to 3, not '4'"),
            (["topaz", "all", "--uid", "0102"], "--uid needs 4 bytes in hex"),
            (["topaz", "uid", "extra"], "unexpected argument 'extra'"),
            (["topaz", "frob"], "unknown subcommand 'frob' of topaz"),
            (["felica", "poll", "--system", "0x10000"], "--system needs a number from 0 to 0xFFFF"),
            (["felica", "read", "1", "--count", "6"], "--count needs a number from 1 to 5"),
            (["felica", "read", "65535", "--count", "2"], "goes past block 65535"),
            (["felica", "read", "1", "--idm", "00"], "--idm needs 8 bytes in hex"),
            (["felica", "write", "1", "00" * 17], "16 to 64 bytes (a multiple of 16)"),
            (["felica", "write", "1", "00" * 80], "16 to 64 bytes (a multiple of 16)"),
        ]
        s = self.sim
        self.run_tool("mem", "read", "1", "1")
        before = len(s.requests_until("data 000000010001"))
        for args, fragment in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")
        self.run_tool("mem", "read", "2", "1")
        log = s.requests_until("data 000000020001")
        self.assertEqual(log[before:], ["command 0xB1 address 0x0000 data 000000020001"])

    def test_json_keys(self):
        cases = [
            (["topaz", "uid"], 0, {"hr0": "12", "hr1": "4C", "uid": "4A5B6C7D"}),
            (["topaz", "read", "1"], 0, {"block": 1, "data": "E1103F0000000000"}),
            (["topaz", "read", "1", "--byte", "2"], 0, {"block": 1, "byte": 2, "data": "3F"}),
            (["topaz", "all"], 0, {"uid": "4A5B6C7D"}),
            (["topaz", "segment", "3"], 0, {"segment": 3, "data": "00" * 128}),
            (["topaz", "write", "9", "FF" * 8], 0, {"block": 9, "data": "FF" * 8}),
            (["felica", "poll", "--request", "1"], 0,
             {"idm": "012E4C7A9B3C5D6E", "pmm": "03014B024F4993FF", "request_data": "12FC"}),
            (["felica", "write", "7", "5A" * 16], 0,
             {"service": "0009", "status_flags": "0000", "block": 7, "blocks": 1}),
            (["felica", "read", "7"], 0,
             {"service": "000B", "blocks": [{"block": 7, "data": "5A" * 16}]}),
            (["felica", "read", "7", "--service", "0x1008"], 1,
             {"ok": False, "status_flags": "01A5", "blocks": []}),
        ]
        for args, code, members in cases:
            with self.subTest(args=args):
                r = self.run_tool("--json", *args)
                self.assertEqual(r.returncode, code, r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(len(lines), 1, r.stdout)
                result = json.loads(lines[0])
                self.assertIs(result["ok"], code == 0)
                self.assertEqual(list(result)[0], "ok")
                for key, value in members.items():
                    self.assertEqual(result[key], value, key)
        self.assertEqual(len(json.loads(self.run_tool("--json", "topaz", "all").stdout)["data"]),
                         240)

PURSE_AID = "A00000000386980701"


class FmCosToolTest(unittest.TestCase):
    """kreader fm against the simulator's FM COS card."""

    @classmethod
    def setUpClass(cls):
        cls.card = Simulator("fmcos:balance=1234,pin=4455")

    @classmethod
    def tearDownClass(cls):
        cls.card.stop()

    def fm(self, *args, stdin=None):
        return subprocess.run([TOOL, "--device", self.card.device, "fm", *args],
                              capture_output=True, text=True, timeout=60, input=stdin)

    def test_forms_exit_codes_and_json(self):
        cases = [
            (["select", PURSE_AID, "--json"], 0, {"ok": True, "sw": "9000",
                                                  "response": "6F0D8409" + PURSE_AID + "A500"}),
            (["select", "1234", "--json"], 1, {"ok": False, "sw": "6A82"}),
            (["read", "0x15", "--df", PURSE_AID, "--length", "5", "--json"], 0,
             {"ok": True, "sw": "9000", "data": "464D434F53"}),
            (["update", "0x16", "ABCD", "--df", PURSE_AID, "--json"], 1, {"ok": False, "sw": "6982"}),
            (["update", "0x16", "ABCD", "--df", PURSE_AID, "--pin", "4455", "--json"], 0,
             {"ok": True, "sw": "9000"}),
            (["read", "1", "--record", "1", "--df", PURSE_AID, "--json"], 0,
             {"ok": True, "sw": "9000", "data": "5245434F52442031"}),
            (["balance", "--df", PURSE_AID, "--json"], 0,
             {"ok": True, "sw": "9000", "purse": "purse", "balance": 1234}),
            (["verify-pin", "4455", "--json"], 0, {"ok": True, "sw": "9000"}),
        ]
        for args, code, want in cases:
            with self.subTest(args=args):
                r = self.fm(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(json.loads(r.stdout), want)

    def test_refusals_name_the_status_and_never_the_pin(self):
        r = self.fm("verify-pin", "-", "--df", PURSE_AID, stdin="9988\n")
        self.assertEqual(r.returncode, 1)
        self.assertIn("the card answered 63C2 (wrong PIN, 2 tries left)", r.stderr)
        self.assertNotIn("9988", r.stderr + r.stdout)
        r = self.fm("verify-pin", "4455")  # the right PIN resets the counter
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.fm("read", "1", "--record", "9", "--df", PURSE_AID)
        self.assertEqual(r.returncode, 1)
        self.assertIn("fm read: read of record 9 of SFI 1: the card answered 6A83 (record not found)",
                      r.stderr)

    def test_bad_arguments_send_nothing(self):
        cases = [
            (["read", "32"], "SFI must be a number from 0 to 31, not '32'"),
            (["read", "1", "--offset", "300"], "--offset above 255 needs SFI 0"),
            (["read", "1", "--record", "1", "--offset", "2"], "exclude each other"),
            (["update", "1"], "HEX"),
            (["select", "3F"], "ID"),
            (["verify-pin", "12X4"], "PIN needs 1 to 8 bytes in hex"),
            (["balance", "extra"], "unexpected argument 'extra'"),
            (["frob"], "unknown subcommand 'frob' of fm"),
        ]
        before = len(self.card.requests())
        for args, fragment in cases:
            with self.subTest(args=args):
                r = self.fm(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")
        time.sleep(0.1)
        self.assertEqual(len(self.card.requests()), before)


# ---- NDEF on tags ----


class NdefTagToolTest(unittest.TestCase):
    """kreader ndef write and read on a simulated tag of each kind the library detects."""

    KINDS = [("mfc1k", []), ("mfc4k", []), ("ul", []), ("ulc", []), ("ntag213", []),
             ("ntag216", []), ("iso15693", []), ("iso15693:size=8,blocks=32", []),
             ("st25dv", []), ("iso14443-4:type4=2", ["--type4"]),
             ("iso14443-4:type4=1", ["--type4"])]

    def test_write_then_read_round_trips_on_every_kind(self):
        for card, extra in self.KINDS:
            with self.subTest(card=card):
                s = Simulator(card)
                try:
                    r = kreader("--json", "ndef", "write", "--text", "hello", "--uri",
                                "https://example.org/x", "--mime", "text/plain:hi", *extra,
                                device=s.device)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    out = json.loads(r.stdout)
                    self.assertEqual(list(out)[:3], ["ok", "uid", "records"])
                    self.assertEqual(out["records"], 3)
                    r = kreader("--json", "ndef", "read", *extra, device=s.device)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    records = json.loads(r.stdout)["records"]
                    self.assertEqual([x["kind"] for x in records], ["text", "uri", "media"])
                    self.assertEqual(records[0]["text"], "hello")
                    self.assertEqual(records[1]["uri"], "https://example.org/x")
                    self.assertEqual((records[2]["type"], records[2]["data"]),
                                     ("text/plain", "6869"))
                    r = kreader("ndef", "read", *extra, device=s.device)
                    self.assertIn('uri (code 0x04) "https://example.org/x"', r.stdout)
                finally:
                    s.stop()

    def test_decode_walks_past_lock_and_memory_control_tlvs(self):
        r = kreader("--json", "ndef", "decode", "0103A01044 0203001044 00",
                    "030CD101085402656E68656C6C6FFE")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["records"],
                         [{"tnf": 1, "type": "T", "kind": "text", "text": "hello"}])

    def test_failures_exit_1_with_the_reason(self):
        cases = [
            ("ulc:auth0=4,auth1=1", ["write", "--text", "x"],
             "ndef write: save to the tag: authentication failed (result -3)"),
            ("mfc1k:ndef=00000300FEFEFEFE", ["read"], "ndef read: read of the tag: no NDEF message"),
            ("mfc1k", ["read"], "ndef read: read of the tag: a Type 2 page read failed, or the "
             "tag holds no NDEF TLV where the mapping expects it (result -6)"),
            ("", ["read"], "ndef read: read of the tag: no tag answered: no ISO 14443 Type A card"),
            ("iso14443-4", ["write", "--text", "x"], "of a kind without this mapping (result -5)"),
            ("iso14443-4:type4=2,read=128", ["read", "--type4"], "denies access (result -6)"),
            ("iso14443-4:type4=2,nlen=0", ["read", "--type4"], "empty (NLEN 0)"),
            ("ntag213", ["read"], "read of the tag: the authentication failed (result -3): the "
             "reader refused"),
        ]
        for card, args, fragment in cases:
            with self.subTest(card=card, args=args):
                s = Simulator(*([card] if card else []))
                try:
                    r = kreader("ndef", *args, device=s.device)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertIn(fragment, r.stderr)
                finally:
                    s.stop()

    def test_an_empty_message_is_no_failure(self):
        s = Simulator("ntag213:ndef=0300FE")
        try:
            r = kreader("ndef", "read", device=s.device)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("no records (an empty message)", r.stdout)
            r = kreader("--json", "ndef", "read", device=s.device)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout)["records"], [])
        finally:
            s.stop()

    def test_refused_arguments_send_nothing_and_never_show_keys(self):
        s = Simulator("mfc1k")
        try:
            cases = [
                (["write"], "missing a record"),
                (["write", "--text", "x", "--key", "A1B2C3"], "--key needs 6 to 16 bytes"),
                (["write", "--text", "x", "--fallback-key", "00" * 15], "--fallback-key needs 16"),
                (["write", "--text", "x", "--cc", "E110", "--type4"], "--cc needs 4 bytes"),
                (["write", "--text", "x", "--cc", "E1100600", "--type4"], "not with --type4"),
                (["read", "extra"], "unexpected argument 'extra'"),
                (["read", "--frob"], "unknown option --frob"),
            ]
            kreader("mem", "read", "1", "1", device=s.device)
            before = len(s.requests_until("data 000000010001"))
            for args, fragment in cases:
                with self.subTest(args=args):
                    r = kreader("ndef", *args, device=s.device)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(fragment, r.stderr)
                    self.assertNotIn("A1B2C3", r.stderr)
                    self.assertEqual(r.stdout, "")
            kreader("mem", "read", "2", "1", device=s.device)
            log = s.requests_until("data 000000020001")
            self.assertEqual(log[before:], ["command 0xB1 address 0x0000 data 000000020001"])
        finally:
            s.stop()


if __name__ == "__main__":
    TOOL, SIM, VERSION = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
