# SPDX-License-Identifier: MIT
"""Topaz tags on the simulator's Topaz 512."""

from __future__ import annotations

import pytest
from conftest import expect_channel

import kreader
from kreader import ErrorKind, ReaderError

UID = bytes.fromhex("0A0B0C0D0E0F10")
UID4 = UID[:4]


@pytest.mark.sim("--card", f"topaz512:uid={UID.hex()}")
def test_identify_read_and_write(tcp_reader):
    tag = tcp_reader.topaz_read_uid()
    assert (tag.hr0, tag.hr1, tag.uid) == (0x12, 0x4C, UID4)
    memory = tcp_reader.topaz_read_all(UID4)
    assert len(memory) == 120
    assert memory[:7] == UID
    assert memory[8:12] == bytes.fromhex("E1103F00")  # the capability container in block 1

    assert tcp_reader.topaz_write_block_after_erase(UID4, 4, b"Topaz512") == b"Topaz512"
    assert tcp_reader.topaz_write_block_without_erase(UID4, 4, bytes(7) + b"\x80") == b"Topaz51\xb2"
    assert tcp_reader.topaz_read_block(UID4, 4) == b"Topaz51\xb2"
    assert tcp_reader.topaz_write_byte_after_erase(UID4, 4, 0, 0x74) == 0x74
    assert tcp_reader.topaz_write_byte_without_erase(UID4, 4, 1, 0x01) == ord("o") | 0x01
    assert tcp_reader.topaz_read_byte(UID4, 4, 0) == 0x74
    segment = tcp_reader.topaz_read_segment(UID4, 0)
    assert len(segment) == 128
    assert segment[32:40] == tcp_reader.topaz_read_block(UID4, 4)
    assert tcp_reader.topaz_read_block(UID4, 0x30) == bytes(8)  # dynamic memory


@pytest.mark.sim("--card", "topaz512")
def test_a_tag_that_does_not_answer_raises_with_the_reader_status(tcp_reader):
    with pytest.raises(ReaderError) as e:
        tcp_reader.topaz_read_block(bytes.fromhex("01020304"), 1)  # another UID
    assert (e.value.export, e.value.result) == ("KR_TOPAZ_ReadBlock", 0x14)
    expect_channel(e.value, ErrorKind.REFUSED, 0x14)
    uid = tcp_reader.topaz_read_uid().uid
    with pytest.raises(ReaderError) as e:
        tcp_reader.topaz_write_block_after_erase(uid, 0, bytes(8))  # the UID block
    assert e.value.result == 0x14
    tcp_reader.search_card_mode(kreader.SEARCH_TYPE_B)
    with pytest.raises(ReaderError):
        tcp_reader.topaz_read_uid()


@pytest.mark.sim("--card", "topaz512")
def test_arguments_are_checked_before_anything_is_sent(tcp_reader):
    uid = bytes(4)
    for call, error in [
        (lambda: tcp_reader.topaz_read_all(b"\x01\x02"), ValueError),
        (lambda: tcp_reader.topaz_read_byte(uid, 256, 0), ValueError),
        (lambda: tcp_reader.topaz_write_byte_after_erase(uid, 1, 1, 256), ValueError),
        (lambda: tcp_reader.topaz_write_block_after_erase(uid, 1, b"short"), ValueError),
        (lambda: tcp_reader.topaz_read_segment("0A0B0C0D", 1), TypeError),
    ]:
        with pytest.raises(error):
            call()
