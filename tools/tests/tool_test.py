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
        self.assertIn("mfp commit: commit: the reader refused", r.stderr)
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
        self.assertEqual(len({re.match(r"  \S.*?  +", l).end() for l in forms}), 1, r.stdout)


if __name__ == "__main__":
    TOOL, SIM, VERSION = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
