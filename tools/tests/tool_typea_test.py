#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The kreader tool's Type A commands end to end: APDU scripts (with the Type B and SAM forms of
them), NTAG and MIFARE Plus.

usage: tool_typea_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import json
import os
import tempfile

import tool_base
from tool_base import TcpSimulator, ToolTestCase, assert_table_aligned, kreader

NTAG_PWD = "A1B2C3D4"  # password of the simulated NTAG213; its PACK is 1234
MFP_KEY = "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0"  # every AES key of the simulated level-3 card


class ApduScriptToolTest(ToolTestCase):
    """apdu, typeb apdu and sam apdu with their APDUs in a script (--file FILE, - for stdin)."""

    SCRIPT = ("# GET CHALLENGE, then SELECT of the MF\n"
              "0084000008\n"
              "\n"
              "   \t\n"
              "00 A4 00 00 02 3F 00   # the MF\r\n")
    SAM_SCRIPT = "00A4040008D27600008553414D\n# an instruction it does not know\n00B0000010\n"

    SIMULATORS = {"iso4": ("iso14443-4",), "typeb": ("typeb",), "sam": ("sam:slot=2",)}

    def run_tool(self, device, *args, stdin=None):
        return kreader(*args, device=device, stdin=stdin)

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
        with self.assertSendsNothing(s):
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

    def test_the_first_failure_ends_the_script_unless_keep_going(self):
        script = "0084000008\n00A40000023F00\n0084000008\n00A40000023F00\n"
        for keep_going in (False, True):
            with self.subTest(keep_going=keep_going):
                # Every third reply is refused: the activation's is the first, so the exchange
                # of line 2 fails, and with --keep-going that of line 5 would be next.
                with TcpSimulator("--card", "iso14443-4", "--fault", "status:0x10@3") as s:
                    extra = ["--keep-going"] if keep_going else []
                    r = kreader("--tcp", s.address, "apdu", "--file", "-", *extra, stdin=script)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "kreader: apdu: exchange of 00 A4 00 00 02 3F 00 "
                                 "(line 2): the reader refused the command (reader status 0x10)\n")
                sent = [l for l in r.stdout.splitlines() if l.startswith(">")]
                self.assertEqual(len(sent), 4 if keep_going else 2, r.stdout)
                self.assertEqual(r.stdout.count("SW 9000"), 3 if keep_going else 1, r.stdout)
        with TcpSimulator("--card", "iso14443-4", "--fault", "status:0x10@3") as s:
            r = kreader("--json", "--tcp", s.address, "apdu", "--keep-going", "--file", "-",
                        stdin=script)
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


class NtagToolTest(ToolTestCase):
    """kreader ntag against a simulated NTAG213 with a password, PACK, protection and counter."""

    SIMULATORS = {"tag": ("ntag213:pwd=%s,pack=1234,auth0=0x10,prot,counter=7" % NTAG_PWD,)}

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
        with self.assertSendsNothing(s):
            self.assertRefusesAll(self.run_tool, cases, hidden=("A1B2C3",))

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


class MifarePlusToolTest(ToolTestCase):
    """kreader mfp against a MIFARE Plus card at level 3 and a fresh one at level 0."""

    SIMULATORS = {"l3": ("mfp:level=3,key=" + MFP_KEY,), "l0": ("mfp",)}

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
        with self.assertSendsNothing(s):
            self.assertRefusesAll(self.mfp, cases, hidden=(MFP_KEY[:-4], MFP_KEY[:8]))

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


if __name__ == "__main__":
    tool_base.main()
