#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The kreader tool's card images end to end: mfc dump --output and --keys, mfc restore with its
--trailers and --block0 gates, ul dump and ul restore, and the files they refuse.

usage: tool_image_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import json
import os
import tempfile

import tool_base
from tool_base import ToolTestCase, kreader

MAD_KEY = "A0A1A2A3A4A5"
NFC_KEY = "D3F7D3F7D3F7"
NDEF = "D1010D55036578616D706C652E636F6D"
# An NFC Forum formatted 1K: sector 0 opens with the MAD key as key A, sectors 1-15 with the NFC
# Forum key; key B is the transport key FFFFFFFFFFFF everywhere.
NDEF_CARD = "mfc1k:ndef=" + NDEF
KEY_FILE = ("# wrong keys first\n"
            "112233445566\n"
            "\n"
            "  FFFFFFFFFFFF   # transport\n"
            "D3:F7:D3:F7:D3:F7\n"
            "112233445566\n"
            "A0A1A2A3A4A5\r\n")


_marks = iter(range(0x100, 0x10000))


def mark(s):
    """The length of the simulator s's log once a request of its own is in it (each mark reads
    another memory address, so that the line that ends the log is this one)."""
    address = next(_marks)
    kreader("mem", "read", str(address), "1", device=s.device)
    return len(s.requests_until("data %08X0001" % address))


def written(s, before):
    """What the simulator s was asked to write since log line `before`, each once in the order
    first asked: ("block", n) for a MIFARE Classic write, ("block0", n) for the block-0 command,
    ("page", n) for a page write. (A write refused with one key and sent again with another is
    one entry.)"""
    end = mark(s)
    log = s.requests()[before:end]
    kinds = {"0x2A": "block", "0x3F": "block0", "0x34": "page"}
    out = []
    for line in log:
        parts = line.split()
        if parts[1] in kinds:
            entry = (kinds[parts[1]], int(parts[5][:2], 16))
            if entry not in out:
                out.append(entry)
    return out


class ImageToolTest(ToolTestCase):
    def setUp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.dir = d.name

    def path(self, name, data=None):
        p = os.path.join(self.dir, name)
        if data is not None:
            with open(p, "wb" if isinstance(data, bytes) else "w") as f:
                f.write(data)
        return p

    def test_mfc_dump_finds_the_keys_of_each_sector_and_saves_the_image(self):
        s = self.start_sim(NDEF_CARD)
        keys = self.path("keys.txt", KEY_FILE)
        image = self.path("card.mfd")
        r = kreader("mfc", "dump", "--keys", keys, "--output", image, device=s.device)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "UID 3A 5C 7E 91, MIFARE Classic 1K, 16 sectors, keys of %s (4)"
                         % keys)
        # Lines 2 and 6 hold the same key: it counts under its first line.
        self.assertEqual(lines[1], "sector  0  key A: line 7, key B: line 4")
        self.assertEqual(lines[2:17], ["sector %2d  key A: line 5, key B: line 4" % n
                                       for n in range(1, 16)])
        self.assertEqual(lines[17], "1,024 bytes written to " + image)
        for secret in (MAD_KEY, "A0 A1", NFC_KEY, "D3 F7"):
            self.assertNotIn(secret, r.stdout + r.stderr)
        with open(image, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 1024)
        self.assertEqual(data[:16].hex().upper(), "3A5C7E91890804006263646566676869")
        self.assertEqual(data[64:80].hex().upper(), NDEF)
        # Trailers: key A as found (the card reads it back as zeros), access bits and key B.
        self.assertEqual(data[48:64].hex().upper(), MAD_KEY + "787788C1" + "FF" * 6)
        for sector in range(1, 16):
            self.assertEqual(data[sector * 64 + 48:sector * 64 + 64].hex().upper(),
                             NFC_KEY + "7F078840" + "FF" * 6)
        # The same map in JSON, with the blocks when no image is asked for.
        r = kreader("--json", "mfc", "dump", "--keys", keys, device=s.device)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = json.loads(r.stdout)
        self.assertEqual(out["sectors"][0]["key_a"], {"line": 7})
        self.assertEqual(out["sectors"][3]["key_b"], {"line": 4})
        self.assertEqual(out["sectors"][1]["blocks"][0], {"block": 4, "data": NDEF})

    def test_mfc_dump_reports_sectors_no_key_opened(self):
        s = self.start_sim("mfc1k:keya=%s,keyb=%s" % ("11" * 6, "22" * 6))
        keys = self.path("keys.txt", "FFFFFFFFFFFF\n222222222222\n")
        image = self.path("card.mfd")
        r = kreader("--json", "mfc", "dump", "--keys", keys, "--output", image, device=s.device)
        # Key B opens every sector, but the transport access bits let a readable key B read
        # nothing: the blocks are named, and zeros in the image.
        self.assertErrorLine(r, 1, "mfc dump: 64 block(s) not read (zeros in the image)")
        out = json.loads(r.stdout)
        self.assertEqual(out["sectors"][0]["key_a"], None)
        self.assertEqual(out["sectors"][0]["key_b"], {"line": 2})
        s2 = self.start_sim("mfc1k:keya=" + "11" * 6)
        keys = self.path("other.txt", "333333333333\n")
        r = kreader("mfc", "dump", "--keys", keys, "--output", image, device=s2.device)
        self.assertErrorLine(r, 1, "16 of 16 sectors not opened by any key of " + keys +
                             " (zeros in the image)")
        self.assertIn("sector  0: no key of %s opened it" % keys, r.stdout)

    def test_mfc_restore_writes_data_blocks_and_only_the_gated_ones(self):
        s = self.start_sim(NDEF_CARD)
        keys = self.path("keys.txt", KEY_FILE)
        source = self.path("card.mfd")
        r = kreader("mfc", "dump", "--keys", keys, "--output", source, device=s.device)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(source, "rb") as f:
            image = bytearray(f.read())
        image[80:96] = b"restored block 5"
        image[0:4] = bytes.fromhex("01020304")
        image[4] = 0x01 ^ 0x02 ^ 0x03 ^ 0x04
        changed = self.path("changed.mfd", bytes(image))
        data_blocks = [b for b in range(1, 64) if b % 4 != 3]
        cases = [
            ([], data_blocks),
            (["--trailers"], [b for b in range(1, 64)]),
            (["--block0"], [0] + data_blocks),
        ]
        for extra, blocks in cases:
            with self.subTest(extra=extra):
                t = self.start_sim(NDEF_CARD)
                before = mark(t)
                r = kreader("mfc", "restore", changed, *extra, device=t.device)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.endswith("%d block(s) written\n" % len(blocks)), r.stdout)
                got = written(t, before)
                self.assertEqual([n for kind, n in got if kind == "block0"],
                                 [0] if "--block0" in extra else [])
                self.assertEqual([n for kind, n in got if kind == "block"],
                                 [b for b in blocks if b])
                r = kreader("mfc", "read", "5", "--key", NFC_KEY, device=t.device)
                self.assertIn("|restored block 5|", r.stdout)
                r = kreader("--json", "scan", device=t.device)
                self.assertEqual(json.loads(r.stdout)["uid"],
                                 "01020304" if "--block0" in extra else "3A5C7E91")
        # Sector 0's data blocks take key B alone: the image's key A is refused, key B writes.
        r = kreader("--json", "mfc", "restore", changed, device=s.device)
        out = json.loads(r.stdout)
        self.assertEqual(out["sectors"][0]["written"], [1, 2])
        self.assertEqual(out["written"], data_blocks)

    def test_mfc_restore_block0_only_on_a_card_that_takes_it(self):
        s = self.start_sim("mfc1k:fixed")
        image = self.path("card.mfd")
        self.assertEqual(kreader("mfc", "dump", "--output", image, device=s.device).returncode, 0)
        before = mark(s)
        r = kreader("mfc", "restore", image, "--block0", device=s.device)
        self.assertErrorLine(r, 1, "mfc restore: the card took no block 0 (the reader refused "
                             "the command (reader status 0x19); a card with a fixed block 0 "
                             "refuses the block-0 command): nothing written")
        self.assertEqual(written(s, before), [("block0", 0)])
        # A wrong check byte after a 4-byte UID never goes out.
        with open(image, "rb") as f:
            bad = bytearray(f.read())
        bad[4] ^= 0xFF
        before = mark(s)
        r = kreader("mfc", "restore", self.path("bad.mfd", bytes(bad)), "--block0",
                    device=s.device)
        self.assertErrorLine(r, 1, "has a wrong check byte after its UID: nothing written")
        self.assertEqual(written(s, before), [])

    def test_mfc_restore_skips_sectors_the_image_lacks_and_refuses_them_with_trailers(self):
        s = self.start_sim("mfc1k")
        image = bytearray(1024)
        for sector in (0, 1):  # only these two were read
            image[sector * 64 + 48:sector * 64 + 64] = bytes.fromhex("FF" * 6 + "FF078069" + "FF" * 6)
        image[16:32] = b"sixteen bytes..."
        path = self.path("partial.mfd", bytes(image))
        before = mark(s)
        r = kreader("mfc", "restore", path, device=s.device)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("sector  2: skipped, not in the image", r.stdout)
        self.assertEqual(written(s, before), [("block", b) for b in (1, 2, 4, 5, 6)])
        with self.assertSendsNothing(s):
            r = kreader("mfc", "restore", path, "--trailers", device=s.device)
        self.assertErrorLine(r, 2, "the trailer of sector 2 in %s has access bits that contradict"
                             % path)

    def test_refused_files_and_key_files(self):
        s = self.start_sim("mfc1k")
        bad_line = self.path("bad.txt", "FFFFFFFFFFFF\n# ok\nA0A1A2A3A4\n")
        cases = [
            (["mfc", "restore", self.path("short.mfd", bytes(1000))],
             "short.mfd holds 1,000 bytes; a MIFARE Classic image has 320 (Mini), 1,024 (1K) or "
             "4,096 (4K)"),
            (["mfc", "restore", self.path("none.mfd")], "cannot read " + self.path("none.mfd")),
            (["mfc", "restore"], "missing FILE"),
            (["mfc", "dump", "--keys", bad_line],
             "line 3 of %s is not a key of 12 hex digits" % bad_line),
            (["mfc", "dump", "--keys", self.path("empty.txt", "# nothing\n\n")], "holds no key"),
            (["mfc", "dump", "--keys", bad_line, "--key", "FFFFFFFFFFFF"],
             "--keys tries every key of FILE as key A and B; it goes without --key"),
            (["ul", "restore", self.path("ul.bin", bytes(100))],
             "holds 100 bytes, the image of no Ultralight or NTAG tag"),
            (["ul", "dump", "--pwd", "123456"], "--pwd needs 4 bytes in hex"),
            (["ul", "dump", "--pack", "1234"], "--pack goes with --pwd"),
        ]
        with self.assertSendsNothing(s):
            self.assertRefusesAll(lambda *a: kreader(*a, device=s.device), cases,
                                  hidden=("A0A1A2A3A4", "A0 A1", "123456"))
        # A file of a known size that is not this card's: refused once the card is known.
        image = self.path("4k.mfd", bytes(4096))
        before = mark(s)
        r = kreader("mfc", "restore", image, device=s.device)
        self.assertErrorLine(r, 1, "holds 4,096 bytes and the MIFARE Classic 1K 1,024: nothing "
                             "written")
        self.assertEqual(written(s, before), [])

    def test_ul_dump_and_restore(self):
        cases = [
            # card, image size, user pages, --config pages, --lock pages
            ("ul", 64, range(4, 16), [], [2]),
            ("ulc", 192, range(4, 0x28), [0x2A, 0x2B], [2, 0x28]),
            ("ntag213", 180, range(4, 40), [41, 42], [2, 40]),
        ]
        for card, size, user, config, lock in cases:
            with self.subTest(card=card):
                s = self.start_sim(card)
                image = self.path(card + ".bin")
                r = kreader("ul", "dump", "--output", image, device=s.device)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(os.path.getsize(image), size)
                with open(image, "rb") as f:
                    data = bytearray(f.read())
                r = kreader("--json", "ul", "dump", device=s.device)
                self.assertEqual(bytes.fromhex(json.loads(r.stdout)["data"]), bytes(data))
                data[16:20] = b"kr01"
                changed = self.path(card + "-changed.bin", bytes(data))
                for extra, pages in (([], list(user)),
                                     (["--config", "--otp", "--lock"],
                                      list(user) + config + [3] + lock)):
                    before = mark(s)
                    r = kreader("ul", "restore", changed, *extra, device=s.device)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assertEqual(written(s, before), [("page", p) for p in pages])
                r = kreader("--json", "ul", "read", "4", device=s.device)
                self.assertEqual(bytes.fromhex(json.loads(r.stdout)["data"])[:4], b"kr01")
        # Another tag's image is refused with nothing written.
        s = self.start_sim("ntag213")
        before = mark(s)
        r = kreader("ul", "restore", self.path("ul.bin"), device=s.device)
        self.assertErrorLine(r, 1, "holds 64 bytes and the NTAG213 180: nothing written")
        self.assertEqual(written(s, before), [])

    def test_ul_dump_of_protected_pages(self):
        s = self.start_sim("ntag215:pwd=12345678,pack=ABCD,auth0=0x10,prot")
        image = self.path("tag.bin")
        r = kreader("ul", "dump", "--output", image, device=s.device)
        self.assertErrorLine(r, 1, "ul dump: 119 page(s) from page 16 not read")
        self.assertIn("nothing saved to " + image, r.stderr)
        self.assertFalse(os.path.exists(image))
        r = kreader("ul", "dump", "--output", image, "--pwd", "12345678", "--pack", "1234",
                    device=s.device)
        self.assertErrorLine(r, 1, "the tag's PACK is not the one given with --pack")
        r = kreader("ul", "dump", "--output", image, "--pwd", "12345678", "--pack", "ABCD",
                    device=s.device)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        with open(image, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 540)
        self.assertEqual(data[133 * 4:], bytes(8))  # PWD and PACK read back as zeros
        self.assertNotIn("12345678", r.stdout + r.stderr)
        # Pages from AUTH0 on need the password to be written too; PWD and PACK never are.
        before = mark(s)
        r = kreader("ul", "restore", image, "--pwd", "12345678", "--config", device=s.device)
        self.assertEqual(r.returncode, 0, r.stderr)
        pages = [p for kind, p in written(s, before)]
        self.assertEqual(pages, list(range(4, 130)) + [131, 132])


if __name__ == "__main__":
    tool_base.main()
