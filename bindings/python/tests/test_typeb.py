# SPDX-License-Identifier: MIT
"""Type B cards, the AT88RF020, the ST SR tags and the ID card number on the simulator's cards."""

from __future__ import annotations

import pytest
from conftest import expect_channel

import kreader
from kreader import ErrorKind, MultiBlockRead, ReaderError

PUPI = bytes.fromhex("3B7C0E91")
PASSWORD = bytes.fromhex("0011223344556677")
SR_UID = bytes.fromhex("D002AABBCCDDEEFF")
NO_CARD = 0x14


def type_b(reader):
    reader.search_card_mode(kreader.SEARCH_TYPE_B)


@pytest.mark.sim("--card", f"typeb:pupi={PUPI.hex()},apdu=0084000004/A1B2C3D49000")
def test_type_b_activation_apdu_and_halt(tcp_reader):
    type_b(tcp_reader)
    answer = tcp_reader.type_b_reset()
    assert answer == bytes.fromhex("50") + PUPI + bytes.fromhex("00000000 008171 00")
    assert tcp_reader.type_b_request() == tcp_reader.type_b_reset_ex()
    assert tcp_reader.type_b_cos(bytes.fromhex("0084000004")) == bytes.fromhex("A1B2C3D49000")
    tcp_reader.type_b_halt(PUPI)
    with pytest.raises(ReaderError) as e:
        tcp_reader.type_b_cos(bytes.fromhex("0084000004"))
    assert e.value.result == NO_CARD
    with pytest.raises(ValueError):
        tcp_reader.type_b_halt(b"\x01\x02")


@pytest.mark.sim("--card", f"at88rf020:password={PASSWORD.hex()}")
def test_at88rf020_pages_lock_and_counter(tcp_reader):
    type_b(tcp_reader)
    tcp_reader.type_b_request(0)
    with pytest.raises(ReaderError) as e:
        tcp_reader.at88rf020_check(bytes(8))
    expect_channel(e.value, ErrorKind.REFUSED, 0x15)
    tcp_reader.at88rf020_check(PASSWORD)
    tcp_reader.at88rf020_write(4, b"kreader!")
    assert tcp_reader.at88rf020_read(4) == b"kreader!"
    assert tcp_reader.at88rf020_write_multi(5, 2, b"A" * 8 + b"B" * 8) == 2
    pages = b"kreader!" + b"A" * 8 + b"B" * 8
    assert tcp_reader.at88rf020_read_multi(4, 3) == MultiBlockRead(3, pages)
    tcp_reader.at88rf020_lock(bytes.fromhex("10000000"))
    with pytest.raises(ReaderError) as e:
        tcp_reader.at88rf020_write(4, bytes(8))
    assert e.value.result == 0x17
    tcp_reader.at88rf020_count(bytes.fromhex("A1A2A3A4A5A6"))
    assert tcp_reader.at88rf020_read(2) == bytes.fromhex("0001A1A2A3A4A5A6")
    tcp_reader.at88rf020_de_sel()
    with pytest.raises(ReaderError):
        tcp_reader.at88rf020_read(4)
    with pytest.raises(ValueError):
        tcp_reader.at88rf020_write_multi(3, 13, bytes(99))  # refused before the call


@pytest.mark.sim("--card", f"sr176:uid={SR_UID.hex()},chip=0x3A")
def test_sr176(tcp_reader):
    type_b(tcp_reader)
    assert tcp_reader.st_active() == 0x3A
    assert tcp_reader.sr176_get_uid() == SR_UID
    tcp_reader.sr176_write(4, b"\xAB\xCD")
    assert tcp_reader.sr176_read(4) == b"\xAB\xCD"
    assert tcp_reader.sr176_lock_status() == 0
    tcp_reader.sr176_lock(0x04)
    assert tcp_reader.sr176_lock_status() == 0x04
    blocks = bytes.fromhex("EEFF CCDD AABB D002")
    assert tcp_reader.sr176_read_multi(0, 4) == MultiBlockRead(4, blocks)
    assert tcp_reader.sr176_write_multi(6, 1, b"\x01\x02") == 1
    tcp_reader.st_de_active()
    with pytest.raises(ReaderError) as e:
        tcp_reader.sr176_read(4)
    assert e.value.result == NO_CARD


@pytest.mark.sim("--card", f"srix4k:uid={SR_UID.hex()}")
def test_sr512_and_srix4k(tcp_reader):
    type_b(tcp_reader)
    tcp_reader.st_active()
    assert tcp_reader.sr512_get_uid() == SR_UID
    tcp_reader.sr512_write(7, b"\x11\x22\x33\x44")
    assert tcp_reader.sr512_read(7) == b"\x11\x22\x33\x44"
    assert tcp_reader.sr512_write_multi(8, 2, bytes(range(8))) == 2
    assert tcp_reader.sr512_read_multi(8, 2).data == bytes(range(8))
    assert len(tcp_reader.srix4k_check(bytes(6))) == 3
    assert tcp_reader.sr512_lock_status() == b"\x00\x00"
    tcp_reader.sr512_lock(0x0001)
    assert tcp_reader.sr512_lock_status() == b"\x00\xFF"
    with pytest.raises(ValueError):
        tcp_reader.sr512_lock(0x10000)
    # A read of the SR176 kind does not reach an SR512 tag.
    with pytest.raises(ReaderError) as e:
        tcp_reader.sr176_read(0)
    expect_channel(e.value, ErrorKind.REFUSED, 0x19)


@pytest.mark.sim("--card", "idcard:number=0123456789ABCDEF")
def test_id_card_number(tcp_reader):
    tcp_reader.search_card_mode(kreader.SEARCH_TYPE_A)
    assert tcp_reader.china_idv2_request_card_no() == bytes.fromhex("0123456789ABCDEF")


@pytest.mark.sim("--card", "idcard:sw=6A82")
def test_id_card_that_refuses(tcp_reader):
    with pytest.raises(ReaderError) as e:
        tcp_reader.china_idv2_request_card_no()
    assert e.value.result == -1
    assert "6A 82" in e.value.text


@pytest.mark.sim()
def test_id_card_absent(tcp_reader):
    with pytest.raises(ReaderError) as e:
        tcp_reader.china_idv2_request_card_no()
    assert e.value.result == NO_CARD
