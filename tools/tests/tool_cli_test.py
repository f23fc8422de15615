#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The kreader tool's command line end to end: exit codes, refused arguments, --json, option
placement, the progress bar on a terminal, --help.

usage: tool_cli_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import json
import os
import re
import tempfile
import time

import tool_base
from tool_base import CLASSIC_KEY, ToolTestCase, assert_table_aligned, kreader, run_on_terminal, sim


class CommandLineTest(ToolTestCase):
    """The tool against a MIFARE Classic 1K, an Ultralight C and an ISO 14443-4 card."""

    SIMULATORS = {
        "classic": ("mfc1k:keya=" + CLASSIC_KEY,),
        "ulc": ("ulc",),
        "iso4": ("iso14443-4",),
    }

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

    def test_dump_reads_the_data_blocks_of_a_sector_together(self):
        # Per sector: its authentication, one multi-block read of the three data blocks, and a
        # read of the trailer.
        r = kreader("mfc", "dump", "--key", CLASSIC_KEY, device=self.classic.device)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The log is written every 50 ms and holds earlier tests' requests too: this dump's are
        # its last ones once they are all in.
        time.sleep(0.2)
        log = self.classic.requests_until("command 0x29 address 0x0000 data 3F")
        sent = [line.split()[1] + " " + line.split()[-1] for line in log
                if line.split()[1] in ("0x28", "0x29", "0x35")][-48:]
        expected = []
        for sector in range(16):
            expected += ["0x28 60%02X%s" % (4 * sector, CLASSIC_KEY),
                         "0x35 %02X03" % (4 * sector), "0x29 %02X" % (4 * sector + 3)]
        self.assertEqual(sent, expected)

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
        with self.assertSendsNothing(s):
            for args, fragment in cases:
                with self.subTest(args=args):
                    r = kreader(*args, device=s.device)
                    self.assertErrorLine(r, 2, fragment)
                    self.assertEqual(r.stdout, "")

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
            (["--version"], None, {"library": 7, "tool": tool_base.VERSION}),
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
        self.assertEqual(r.stdout, "kreader %s (library version 7)\n" % tool_base.VERSION)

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


if __name__ == "__main__":
    tool_base.main()
