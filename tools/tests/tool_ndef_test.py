#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The kreader tool's NDEF commands end to end: write and read on every tag kind the library
detects, decode, and the failures and refusals.

usage: tool_ndef_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import json

import tool_base
from tool_base import Simulator, ToolTestCase, kreader


class NdefTagToolTest(ToolTestCase):
    """kreader ndef write and read on a simulated tag of each kind the library detects."""

    KINDS = [("mfc1k", []), ("mfc4k", []), ("ul", []), ("ulc", []), ("ntag213", []),
             ("ntag216", []), ("iso15693", []), ("iso15693:size=8,blocks=32", []),
             ("st25dv", []), ("iso14443-4:type4=2", ["--type4"]),
             ("iso14443-4:type4=1", ["--type4"])]

    def test_write_then_read_round_trips_on_every_kind(self):
        for card, extra in self.KINDS:
            with self.subTest(card=card):
                with Simulator(card) as s:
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
                with Simulator(*([card] if card else [])) as s:
                    r = kreader("ndef", *args, device=s.device)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertIn(fragment, r.stderr)

    def test_an_empty_message_is_no_failure(self):
        with Simulator("ntag213:ndef=0300FE") as s:
            r = kreader("ndef", "read", device=s.device)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("no records (an empty message)", r.stdout)
            r = kreader("--json", "ndef", "read", device=s.device)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout)["records"], [])

    def test_refused_arguments_send_nothing_and_never_show_keys(self):
        with Simulator("mfc1k") as s:
            cases = [
                (["write"], "missing a record"),
                (["write", "--text", "x", "--key", "A1B2C3"], "--key needs 6 to 16 bytes"),
                (["write", "--text", "x", "--fallback-key", "00" * 15], "--fallback-key needs 16"),
                (["write", "--text", "x", "--cc", "E110", "--type4"], "--cc needs 4 bytes"),
                (["write", "--text", "x", "--cc", "E1100600", "--type4"], "not with --type4"),
                (["read", "extra"], "unexpected argument 'extra'"),
                (["read", "--frob"], "unknown option --frob"),
            ]
            with self.assertSendsNothing(s):
                self.assertRefusesAll(lambda *args: kreader("ndef", *args, device=s.device), cases,
                                      hidden=("A1B2C3",))


if __name__ == "__main__":
    tool_base.main()
