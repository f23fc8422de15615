# SPDX-License-Identifier: MIT
"""FM COS CPU cards on the simulator's fmcos card: files, PIN and a purse purchase."""

from __future__ import annotations

import pytest

import kreader
from kreader import ErrorKind, ReaderError

KEY = bytes.fromhex("00112233445566778899AABBCCDDEEFF")
AID = bytes.fromhex("A00000000386980701")
TERMINAL = bytes.fromhex("112233445566")
DATE = bytes.fromhex("20261224")
TIME = bytes.fromhex("101500")


def mac(iv: bytes, data: bytes) -> bytes:
    """The card model's MAC: triple-DES CBC over data padded with 80 00.., first 4 bytes."""
    data = data + b"\x80" + bytes(-(len(data) + 1) % 8)
    chain = iv
    for at in range(0, len(data), 8):
        chain = kreader.des3_cbc(KEY, data[at : at + 8], chain)
    return chain[:4]


def open_purse(reader):
    reader.type_a_reset()
    answer = reader.fm_select(AID)
    assert answer.ok and answer.data.startswith(b"\x6f")


@pytest.mark.sim("--card", "fmcos:pin=2468")
def test_files_and_pin(tcp_reader):
    open_purse(tcp_reader)
    assert tcp_reader.fm_read_binary(0x15, 0, 5).data == b"FMCOS"
    assert tcp_reader.fm_update_binary(0x16, 0, b"\x01\x02") == 0x6982
    assert tcp_reader.fm_verify_pin(b"\x11\x11") == 0x63C2
    assert tcp_reader.fm_verify_pin(bytes.fromhex("2468")) == 0x9000
    assert tcp_reader.fm_update_binary(0x16, 0, b"\x01\x02") == 0x9000
    assert tcp_reader.fm_append_record(1, b"abc") == 0x9000
    assert tcp_reader.fm_read_record(1, 2).data == b"abc"
    missing = tcp_reader.fm_select(b"\x12\x34")
    assert (missing.data, missing.sw, missing.ok) == (b"", 0x6A82, False)


@pytest.mark.sim("--card", "fmcos:keys=" + KEY.hex() + ",balance=800")
def test_purchase_with_macs(tcp_reader):
    open_purse(tcp_reader)
    card = tcp_reader.card_order
    init = tcp_reader.fm_initialize_for_purchase(2, 1, card(300), TERMINAL)
    assert init.ok and len(init.data) == 15
    assert init.data[:4] == (800).to_bytes(4, "big")
    iv = init.data[11:15] + init.data[4:6] + b"\x00\x09"
    mac1 = mac(iv, (300).to_bytes(4, "big") + b"\x06" + TERMINAL + DATE + TIME)
    debit = tcp_reader.fm_debit_for_capp_purchase(card(9), DATE, TIME, mac1)
    assert debit.ok
    assert debit.second == mac(iv, (300).to_bytes(4, "big"))
    assert len(debit.first) == 4
    proof = tcp_reader.fm_get_transaction_prove(0x06, 0)
    assert (proof.first, proof.second) == (debit.first, debit.second)
    assert tcp_reader.fm_get_balance().data == (500).to_bytes(4, "big")
    # A wrong MAC is the card's refusal, not an exception.
    tcp_reader.fm_initialize_for_purchase(2, 1, card(1), TERMINAL)
    refused = tcp_reader.fm_debit_for_capp_purchase(card(10), DATE, TIME, bytes(4))
    assert refused.sw == 0x9302
    assert (refused.first, refused.second) == (b"", b"")


@pytest.mark.sim()
def test_failures_raise_reader_error(tcp_reader):
    # No card in the field: the reader refuses the APDU exchange.
    with pytest.raises(ReaderError) as e:
        tcp_reader.fm_get_balance()
    assert e.value.export == "KR_FM_GetBalance"
    assert e.value.error == ErrorKind.REFUSED
    # Refused before sending: the data field does not fit one Lc byte.
    with pytest.raises(ReaderError) as e:
        tcp_reader.fm_change_pin(bytes(128), bytes(128))
    assert e.value.error == ErrorKind.NOT_SENT
    with pytest.raises(ValueError):
        tcp_reader.fm_credit_for_load(DATE, TIME, bytes(3))
    assert kreader.Reader.card_order(0x01020304) == 0x04030201
