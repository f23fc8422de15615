# SPDX-License-Identifier: MIT
"""Card images on the simulator: mfc_dump with a key list, mfc_restore and its gates, ul_dump
and ul_restore."""

from __future__ import annotations

import pytest

import kreader
from kreader import ReaderError, SectorKeys

MAD_KEY = bytes.fromhex("A0A1A2A3A4A5")
NFC_KEY = bytes.fromhex("D3F7D3F7D3F7")
FF = bytes.fromhex("FFFFFFFFFFFF")
WRONG = bytes.fromhex("112233445566")
NDEF = bytes.fromhex("D1010D55036578616D706C652E636F6D")


@pytest.mark.sim("--card", "mfc1k:ndef=" + NDEF.hex())
def test_mfc_dump_finds_each_sectors_keys(tcp_reader):
    dump = tcp_reader.mfc_dump(keys=[WRONG, FF, NFC_KEY, MAD_KEY])
    assert dump.complete and dump.uid == bytes.fromhex("3A5C7E91")
    assert dump.keys[0] == SectorKeys(0, MAD_KEY, FF)
    assert dump.keys[1:] == tuple(SectorKeys(s, NFC_KEY, FF) for s in range(1, 16))
    assert len(dump.image) == 1024
    assert dump.image[64:80] == NDEF
    assert dump.image[48:64] == MAD_KEY + bytes.fromhex("787788C1") + FF
    with pytest.raises(ValueError):
        tcp_reader.mfc_dump(keys=[])
    with pytest.raises(ValueError):
        tcp_reader.mfc_dump(keys=[b"short"])


@pytest.mark.sim("--card", "mfc1k:keya=" + WRONG.hex() + ",keyb=" + WRONG.hex())
def test_mfc_dump_of_sectors_no_key_opens(tcp_reader):
    dump = tcp_reader.mfc_dump()
    assert dump.unread == tuple(range(64))
    assert dump.image == bytes(1024)
    assert dump.keys[3] == SectorKeys(3, None, None)


@pytest.mark.sim("--card", "mfc1k")
def test_mfc_restore_and_its_gates(tcp_reader):
    image = bytearray(tcp_reader.mfc_dump().image)
    image[80:96] = b"restored block 5"
    image[0:5] = bytes([1, 2, 3, 4, 1 ^ 2 ^ 3 ^ 4])
    result = tcp_reader.mfc_restore(bytes(image))
    assert result.ok and result.skipped == ()
    assert result.written == tuple(b for b in range(1, 64) if b % 4 != 3)
    tcp_reader.key_authorization(kreader.KEY_A, 5, FF)
    assert tcp_reader.read_a_block(5) == b"restored block 5"
    # Trailers and block 0 only when asked; block 0 changes the UID.
    result = tcp_reader.mfc_restore(bytes(image), trailers=True, block0=True)
    assert result.written == (0,) + tuple(range(1, 64))
    assert tcp_reader.mfc_dump().uid == bytes([1, 2, 3, 4])
    bad = bytearray(image)
    bad[4] ^= 0xFF
    with pytest.raises(ValueError, match="check byte"):
        tcp_reader.mfc_restore(bytes(bad), block0=True)
    with pytest.raises(ValueError, match="1000 bytes"):
        tcp_reader.mfc_restore(bytes(1000))
    # An image without sector 2's trailer: the sector is skipped, and refused with trailers.
    partial = bytearray(image)
    partial[2 * 64 : 3 * 64] = bytes(64)
    assert tcp_reader.mfc_restore(bytes(partial)).skipped == (2,)
    with pytest.raises(ValueError, match="sector 2"):
        tcp_reader.mfc_restore(bytes(partial), trailers=True)
    with pytest.raises(ReaderError, match="16 sectors"):
        tcp_reader.mfc_restore(bytes(4096))


@pytest.mark.sim("--card", "mfc1k:fixed")
def test_mfc_restore_block0_on_a_fixed_card(tcp_reader):
    image = tcp_reader.mfc_dump().image
    with pytest.raises(ReaderError) as e:
        tcp_reader.mfc_restore(image, block0=True)
    assert e.value.export == "KR_WriteaBlock0" and e.value.status == 0x19


@pytest.mark.parametrize(
    "card, kind, pages, user_end",
    [("ul", "MIFARE Ultralight", 16, 16), ("ulc", "MIFARE Ultralight C", 48, 0x28),
     ("ntag216", "NTAG216", 231, 226)],
)
def test_ul_dump_and_restore(start_sim, card, kind, pages, user_end):
    sim = start_sim("--card", card, tcp="127.0.0.1")
    with kreader.Reader.tcp(sim.host, sim.port) as reader:
        dump = reader.ul_dump()
        assert (dump.kind, dump.pages, len(dump.image)) == (kind, pages, pages * 4)
        image = bytearray(dump.image)
        image[16:20] = b"kr01"
        assert reader.ul_restore(bytes(image)) == tuple(range(4, user_end))
        assert reader.ul_dump().image[16:20] == b"kr01"
        with pytest.raises(ValueError):
            reader.ul_restore(bytes(100))
        other = 64 if pages != 16 else 180
        with pytest.raises(ReaderError, match="nothing|holds"):
            reader.ul_restore(bytes(other))


@pytest.mark.sim("--card", "ntag213:pwd=12345678,pack=ABCD,auth0=0x10,prot")
def test_ul_dump_needs_the_password_for_protected_pages(tcp_reader):
    with pytest.raises(ReaderError):
        tcp_reader.ul_dump()
    with pytest.raises(kreader.AuthenticationError):
        tcp_reader.ul_dump(password=bytes.fromhex("12345678"), pack=bytes.fromhex("1234"))
    dump = tcp_reader.ul_dump(password=bytes.fromhex("12345678"))
    assert dump.image[43 * 4 :] == bytes(8)  # PWD and PACK read back as zeros
    pages = tcp_reader.ul_restore(dump.image, config=True, password=bytes.fromhex("12345678"))
    assert pages == tuple(range(4, 40)) + (41, 42)
