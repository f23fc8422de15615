# SPDX-License-Identifier: MIT
"""FeliCa on the simulator's FeliCa card."""

from __future__ import annotations

import pytest
from conftest import expect_channel

from kreader import ErrorKind, ReaderError

IDM = bytes.fromhex("0102030405060708")
PMM = bytes.fromhex("1112131415161718")
CARD = f"felica:idm={IDM.hex()},pmm={PMM.hex()},system=0x8008"
RW, RO, KEYED = b"\x09\x00", b"\x0b\x00", b"\x08\x10"  # service codes, low byte first


@pytest.mark.sim("--card", CARD)
def test_polling_and_the_system_code_byte_order(tcp_reader):
    card = tcp_reader.felica_polling()
    assert (card.idm, card.pmm, card.request_data) == (IDM, PMM, None)
    # 0x8008 on the air is 80 08; the export sends its argument low byte first.
    assert tcp_reader.felica_polling(0x0880, request_code=1).request_data == b"\x80\x08"
    with pytest.raises(ReaderError) as e:
        tcp_reader.felica_polling(0x8008)
    assert e.value.result == 0  # no card answered
    assert e.value.error == ErrorKind.MALFORMED


@pytest.mark.sim("--card", CARD)
def test_request_service_and_response(tcp_reader):
    assert tcp_reader.felica_request_service(IDM, RW + KEYED + b"\x49\x00") == bytes.fromhex(
        "02 01 06 05 FF FF"
    )
    assert tcp_reader.felica_request_response(IDM) == 0
    with pytest.raises(ValueError):
        tcp_reader.felica_request_service(IDM, b"\x09")
    with pytest.raises(ReaderError) as e:
        tcp_reader.felica_request_service(IDM, bytes(2 * 46))  # 101 parameter bytes
    expect_channel(e.value, ErrorKind.NOT_SENT)


@pytest.mark.sim("--card", CARD)
def test_write_and_read_blocks(tcp_reader):
    data = bytes(range(32))
    status = tcp_reader.felica_write_without_encryption(IDM, RW, 2, b"\x80\x03\x80\x04", data)
    assert status.ok
    read = tcp_reader.felica_read_without_encryption(IDM, RO, 2, b"\x80\x03\x00\x04\x00")
    assert (read.flag1, read.flag2, read.data) == (0, 0, data)

    # The card refuses in its flags, and the export still succeeds.
    refused = tcp_reader.felica_read_without_encryption(IDM, KEYED, 1, b"\x80\x00")
    assert (refused.ok, refused.flag1, refused.flag2, refused.data) == (False, 0x01, 0xA5, b"")
    refused = tcp_reader.felica_write_without_encryption(IDM, RO, 1, b"\x80\x03", bytes(16))
    assert (refused.flag1, refused.flag2) == (0x01, 0xA5)
    assert tcp_reader.felica_read_without_encryption(IDM, RW, 1, b"\x80\x03").data == data[:16]

    with pytest.raises(ValueError):
        tcp_reader.felica_write_without_encryption(IDM, RW, 2, b"\x80\x03\x80\x04", bytes(16))
    with pytest.raises(ReaderError) as e:
        tcp_reader.felica_read_without_encryption(bytes(8), RW, 1, b"\x80\x00")  # another IDm
    assert e.value.result == 0
