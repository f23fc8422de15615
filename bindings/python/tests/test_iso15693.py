# SPDX-License-Identifier: MIT
"""ISO 15693 tags and the ST25DV transfer on the simulator's vicinity tags."""

from __future__ import annotations

import pytest
from conftest import expect_channel

import kreader
from kreader import ErrorKind, ReaderError
from kreader._iso15693 import FLAGS_ADDRESSED, FLAGS_SELECTED, FLAGS_UNADDRESSED, VicinityInventory

UID = bytes.fromhex("5A4B3C2D1E0104E0")
ST_UID = bytes.fromhex("1A2B3C4D5E2402E0")


def iso15693_mode(reader):
    reader.search_card_mode(kreader.SEARCH_ISO15693, 0x00)


@pytest.mark.sim("--card", "iso15693:dsfid=0x0A,blocks=80")
def test_inventory_blocks_and_system_information(tcp_reader):
    iso15693_mode(tcp_reader)
    assert tcp_reader.iso15693_inventory() == VicinityInventory(dsfid=0x0A, uid=UID)
    info = tcp_reader.iso15693_get_system_information(FLAGS_UNADDRESSED, UID)
    assert (info.uid, info.dsfid, info.afi, info.blocks, info.block_size, info.ic_reference) == (
        UID, 0x0A, 0x00, 80, 4, 0x01)
    tcp_reader.iso15693_write(FLAGS_ADDRESSED, UID, 2, b"ABCD")
    tcp_reader.iso15693_multi_write(FLAGS_ADDRESSED, UID, 3, 2, b"EFGHIJKL")
    assert tcp_reader.iso15693_read(FLAGS_ADDRESSED, UID, 2, 3) == b"ABCDEFGHIJKL"
    # 65 blocks of 4 bytes: the length byte says 4; the block size makes the reply whole.
    assert len(tcp_reader.iso15693_read(FLAGS_ADDRESSED, UID, 0, 65)) == 4
    whole = tcp_reader.iso15693_read(FLAGS_ADDRESSED, UID, 0, 65, block_size=4)
    assert len(whole) == 260 and whole[8:20] == b"ABCDEFGHIJKL"


@pytest.mark.sim("--card", "iso15693", "--card", "iso15693:uid=11223344556604E0")
def test_states_locks_and_the_multi_tag_inventory(tcp_reader):
    other = bytes.fromhex("11223344556604E0")
    iso15693_mode(tcp_reader)
    assert tcp_reader.iso15693_multi_inventory() == b"\x02" + b"\x00" + UID + b"\x00" + other
    tcp_reader.iso15693_stay_quiet(UID)
    assert tcp_reader.iso15693_inventory().uid == other
    tcp_reader.iso15693_reset_to_ready(FLAGS_ADDRESSED, UID)
    tcp_reader.iso15693_select(FLAGS_ADDRESSED, other)
    tcp_reader.iso15693_lock_block(FLAGS_SELECTED, UID, 1)
    assert tcp_reader.iso15693_get_block_security(FLAGS_ADDRESSED, other, 0, 3) == b"\x00\x01\x00"
    with pytest.raises(ReaderError) as e:
        tcp_reader.iso15693_write(FLAGS_ADDRESSED, other, 1, b"WXYZ")
    assert (e.value.export, e.value.result) == ("KR_ISO15693_Write", 0x52)
    expect_channel(e.value, ErrorKind.REFUSED, 0x52)
    tcp_reader.iso15693_write_afi(FLAGS_ADDRESSED, UID, 0x33)
    tcp_reader.iso15693_lock_afi(FLAGS_ADDRESSED, UID)
    tcp_reader.iso15693_write_dsfid(FLAGS_ADDRESSED, UID, 0x44)
    tcp_reader.iso15693_lock_dsfid(FLAGS_ADDRESSED, UID)
    info = tcp_reader.iso15693_get_system_information(FLAGS_ADDRESSED, UID)
    assert (info.afi, info.dsfid) == (0x33, 0x44)
    with pytest.raises(ReaderError):
        tcp_reader.iso15693_write_afi(FLAGS_ADDRESSED, UID, 0x01)
    # Unaddressed, both tags answer.
    with pytest.raises(ReaderError) as e:
        tcp_reader.iso15693_read(FLAGS_UNADDRESSED, UID, 0)
    assert e.value.result == 0x15


@pytest.mark.sim("--card", "st25dv")
def test_st25dv_transfer_and_its_negated_status(tcp_reader):
    iso15693_mode(tcp_reader)
    assert tcp_reader.st25dv_transfer(bytes.fromhex("02AA0202") + b"abc") == b"\x00"
    assert tcp_reader.st25dv_transfer(bytes.fromhex("02AC020000")) == b"\x00abc"
    # Reader refusals come back negated: an empty request is a bad parameter (status 0x02).
    with pytest.raises(ReaderError) as e:
        tcp_reader.st25dv_transfer(b"\x02")
    assert (e.value.export, e.value.result, e.value.status) == ("KR_ST25DV_Transfer", -2, 0x02)
    # Not in the ISO 15693 mode, no tag answers (status 0x14).
    tcp_reader.search_card_mode(kreader.SEARCH_TYPE_A)
    with pytest.raises(ReaderError) as e:
        tcp_reader.st25dv_transfer(bytes.fromhex("022B"))
    assert e.value.result == -0x14


@pytest.mark.sim("--card", "iso15693")
def test_arguments_are_checked_before_the_call(tcp_reader):
    cases = [
        (lambda: tcp_reader.iso15693_write(FLAGS_ADDRESSED, UID, 0, bytes(91)), ValueError),
        (lambda: tcp_reader.iso15693_multi_write(FLAGS_ADDRESSED, UID, 0, 1, bytes(256)),
         ValueError),
        (lambda: tcp_reader.st25dv_transfer(bytes(256)), ValueError),
        (lambda: tcp_reader.iso15693_read(FLAGS_ADDRESSED, UID[:7], 0), ValueError),
        (lambda: tcp_reader.iso15693_read(FLAGS_ADDRESSED, UID, 256), ValueError),
        (lambda: tcp_reader.iso15693_stay_quiet("uid"), TypeError),
    ]
    for call, error in cases:
        with pytest.raises(error):
            call()
