#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The kreader tool's other command families end to end: ZT3M, ISO 15693, SAM and SLE4442, Type B
and its tags, Topaz and FeliCa, FM COS.

usage: tool_families_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import json
import time

import tool_base
from tool_base import Simulator, ToolTestCase, kreader, sim

ZT3M_KEY = "000102030405060708090A0B0C0D0E0F"  # the simulated card's factory purse key
SLE_PSC = "123456"  # the PSC of the simulated SLE4442 card
AT88_PASSWORD = "0011223344556677"
PURSE_AID = "A00000000386980701"


class Zt3mToolTest(ToolTestCase):
    """kreader zt3m against a simulated ZT3M card and the reader's SAM."""

    def setUp(self):
        self.sim = self.start_sim("zt3m:balance=1000")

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
        self.assertRefusesAll(lambda *args: kreader("zt3m", *args, device=self.sim.device), cases,
                              hidden=(ZT3M_KEY[8:20],))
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


class VicinityToolTest(ToolTestCase):
    """kreader vicinity against two ISO 15693 tags: a plain one and an ST25DV."""

    UID = "5A4B3C2D1E0104E0"
    ST_UID = "1A2B3C4D5E2402E0"

    SIMULATORS = {"sim": ("iso15693:lock=5,dsfid=0x0A", "st25dv:afi=7")}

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
        with self.assertSendsNothing(s):
            self.assertRefusesAll(lambda *args: kreader("vicinity", *args, device=s.device), cases)


class SamSleToolTest(ToolTestCase):
    """kreader sam and kreader sle against a simulator with SAMs and an SLE4442 card."""

    def setUp(self):
        self.sim = self.start_sim("sam:slot=2", "sle4442:psc=" + SLE_PSC)

    def run_tool(self, *args, stdin=None):
        return kreader(*args, device=self.sim.device, stdin=stdin)

    def test_sam_reset_and_apdu_use_the_slots_commands(self):
        r = self.run_tool("--json", "sam", "reset", "--slot", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout),
                         {"ok": True, "slot": 2, "atr": "3BF51300008131FE4553414D3032B0"})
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
        self.assertRefusesAll(self.run_tool, cases, hidden=("9876",))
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


class TypeBToolTest(ToolTestCase):
    SIMULATORS = {
        "at88": ("at88rf020:password=" + AT88_PASSWORD,),
        "sr": ("sr176:uid=D002AABBCCDDEEFF,chip=0x3A",),
        "srix": ("srix4k",),
        "idcard": ("idcard:number=0123456789ABCDEF",),
        "typeb": ("typeb",),
    }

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
        with Simulator("at88rf020", "sr176") as quiet:
            self.assertRefusesAll(lambda *args: kreader(*args, device=quiet.device), cases)
            time.sleep(0.1)  # the log is written every 50 ms
            self.assertEqual(quiet.requests(), [])

    def test_the_password_stays_out_of_messages_and_the_trace(self):
        r = kreader("--trace", "at88", "write", "5", "0102030405060708", "--password", "A0A1A2A3A4A5A6A7",
                    device=self.at88.device)
        self.assertEqual(r.returncode, 1)
        self.assertNotIn("A0 A1", r.stderr)
        self.assertNotIn("A0A1", r.stderr)
        self.assertIn(" 42 ** ** ** ** ** ** ** ** **", r.stderr)


class TopazFelicaToolTest(ToolTestCase):
    """kreader topaz and kreader felica against a Topaz 512 and a FeliCa card."""

    SIMULATORS = {"sim": ("topaz512", "felica")}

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
        with self.assertSendsNothing(s):
            self.assertRefusesAll(self.run_tool, cases)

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


class FmCosToolTest(ToolTestCase):
    """kreader fm against the simulator's FM COS card."""

    SIMULATORS = {"card": ("fmcos:balance=1234,pin=4455",)}

    def fm(self, *args, stdin=None):
        return kreader("fm", *args, device=self.card.device, stdin=stdin)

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
        self.assertRefusesAll(self.fm, cases)
        time.sleep(0.1)
        self.assertEqual(len(self.card.requests()), before)


if __name__ == "__main__":
    tool_base.main()
