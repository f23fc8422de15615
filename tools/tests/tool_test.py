#!/usr/bin/env python3
"""The kreader tool end to end: the built tool against kreader-sim on a pseudo-terminal.

usage: tool_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import json
import os
import re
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


def kreader(*args, device=None, env=None):
    link = ["--device", device] if device else []
    return subprocess.run([TOOL, *link, *args], capture_output=True, text=True, timeout=60,
                          env=env)


def sim(*args):
    return subprocess.run([SIM, *args], capture_output=True, text=True, timeout=10)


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
            (["mfc", "read", "4", "--key", "FFFF"], "--key needs 6 bytes in hex, not 'FFFF'"),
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

    def test_simulator_names_the_bad_option_and_value(self):
        cases = [
            (["--pty", "--card", "mfc1k:uid=12"], "--card mfc1k:uid=12: option uid=12 needs 4 or 7 bytes"),
            (["--pty", "--card", "mfc1k:foo=1"], "unknown option foo"),
            (["--pty", "--card", "ulc:auth0=300"], "option auth0=300 needs a number from 0 to 255"),
            (["--pty", "--card", "mfc2k"], "unknown card kind 'mfc2k'"),
            (["--pty", "--frob"], "unknown option --frob"),
            (["--pty", "extra"], "unexpected argument 'extra'"),
            (["--pty", "--address", "70000"], "--address needs a number from 0 to 65535, not '70000'"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                r = sim(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")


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


if __name__ == "__main__":
    TOOL, SIM, VERSION = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
