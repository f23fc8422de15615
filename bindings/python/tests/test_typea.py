# SPDX-License-Identifier: MIT
"""ISO 14443 Type A activation and MIFARE Classic on the simulator's cards."""

from __future__ import annotations

import pytest
from conftest import expect_channel

import kreader
from kreader import KEY_A, REQA, WUPA, ErrorKind, ReaderError

UID = bytes.fromhex("A1B2C3D4")
TRANSPORT_KEY = bytes.fromhex("FFFFFFFFFFFF")


def bcc(data):
    x = 0
    for b in data:
        x ^= b
    return x


def select(reader):
    reader.search_card_mode(kreader.SEARCH_TYPE_A)
    atqa = reader.request_card(REQA)
    return atqa, reader.anti_collide_and_select()


@pytest.mark.sim("--card", f"mfc1k:uid={UID.hex()}")
def test_read_and_write_a_mifare_classic_card(tcp_reader):
    atqa, card = select(tcp_reader)
    assert atqa == 0x0400
    assert card == kreader.Selection(sak=0x08, uid=UID)
    tcp_reader.key_authorization(KEY_A, 4, TRANSPORT_KEY)
    data = b"Hello, simulator"
    tcp_reader.write_a_block(4, data)
    assert tcp_reader.read_a_block(4) == data
    assert tcp_reader.read_a_block(5, 4) == bytes(4)
    tcp_reader.key_authorization(KEY_A, 0, TRANSPORT_KEY)
    assert tcp_reader.read_a_block(0)[:4] == UID


@pytest.mark.sim("--card", "mfc1k")
def test_value_blocks(tcp_reader):
    select(tcp_reader)
    tcp_reader.key_authorization(KEY_A, 4, TRANSPORT_KEY)
    tcp_reader.purse_initial(5, 1000)
    tcp_reader.purse_charge(5, 500)
    tcp_reader.transfer(5)
    assert tcp_reader.purse_read(5) == 1500
    tcp_reader.purse_decrease(5, 2000)
    tcp_reader.transfer(5)
    assert tcp_reader.purse_read(5) == -500  # signed 32-bit both ways
    tcp_reader.purse_initial(6, 0)
    tcp_reader.restore(5)
    tcp_reader.transfer(6)
    assert tcp_reader.purse_read(6) == -500


@pytest.mark.sim("--card", "mfc1k")
def test_key_store_and_multi_block_commands(tcp_reader):
    select(tcp_reader)
    tcp_reader.download_key(3, TRANSPORT_KEY)
    tcp_reader.key_down_authorization(KEY_A, 8, 3)
    data = bytes(range(32))
    assert tcp_reader.write_m1_multi_block(8, 2, data) == 2
    assert tcp_reader.read_m1_multi_block(8, 2) == kreader.MultiBlockRead(2, data)
    assert tcp_reader.read_a_block(9) == data[16:]


@pytest.mark.sim("--card", "mfc1k:keya=112233445566")
@pytest.mark.parametrize(
    "command, export, status",
    [
        (lambda r: r.key_authorization(KEY_A, 4, TRANSPORT_KEY), "KR_KeyAuthorization", 0x15),
        (lambda r: r.key_down_authorization(KEY_A, 4, 9), "KR_KeyDown_Authorization", 0x1A),
        (lambda r: r.read_a_block(4), "KR_ReadaBlock", 0x16),
        (lambda r: r.purse_initial(4, 1), "KR_Purse_Initial", 0x16),
        (lambda r: r.read_m1_multi_block(4, 2), "KR_ReadM1MultiBlock", 0x16),
        (lambda r: r.request_card(0x27), "KR_RequestCard", 0x02),
    ],
)
def test_refusals_raise_with_the_reader_status(tcp_reader, command, export, status):
    select(tcp_reader)
    with pytest.raises(ReaderError) as e:
        command(tcp_reader)
    assert (e.value.export, e.value.result) == (export, status)
    expect_channel(e.value, ErrorKind.REFUSED, status)
    assert f"0x{status:02X}" in str(e.value)


@pytest.mark.sim("--card", "ul")
def test_cascade_levels_halt_and_wake_up(tcp_reader):
    uid = bytes.fromhex("041F2E3D4C5B6A")  # the simulator's Ultralight: a 7-byte UID
    tcp_reader.search_card_mode(kreader.SEARCH_TYPE_A)
    assert tcp_reader.request_card(REQA) == 0x4400
    level1 = bytes([0x88, *uid[:3]])  # the cascade tag first: the UID goes on
    assert tcp_reader.anti_collide_level(1) == level1 + bytes([bcc(level1)])
    assert tcp_reader.select_card_level(1) == 0x04  # the UID goes on
    assert tcp_reader.anti_collide_level(2) == uid[3:] + bytes([bcc(uid[3:])])
    assert tcp_reader.select_card_level(2) == 0x00
    tcp_reader.card_halt()
    with pytest.raises(ReaderError) as e:
        tcp_reader.request_card(REQA)  # a halted card answers only a wake-up
    assert e.value.result == 0x14
    activation = tcp_reader.request_anti_and_select(WUPA)
    assert activation == kreader.Activation(atqa=b"\x44\x00", sak=0x00, uid=uid)
    tcp_reader.request_card(WUPA)
    assert tcp_reader.anti_collide() == uid
    tcp_reader.card_select(uid)


@pytest.mark.sim("--card", "mfc1k")
def test_arguments_are_checked_before_anything_is_sent(tcp_reader):
    for call, error in [
        (lambda: tcp_reader.read_a_block(256), ValueError),
        (lambda: tcp_reader.key_authorization(KEY_A, 4, b"short"), ValueError),
        (lambda: tcp_reader.key_authorization(KEY_A, 4, "FFFFFFFFFFFF"), TypeError),
        (lambda: tcp_reader.purse_initial(5, 2**31), ValueError),
        (lambda: tcp_reader.write_a_block(4, 16), TypeError),
        (lambda: setattr(tcp_reader, "reader_id", -1), ValueError),
    ]:
        with pytest.raises(error):
            call()
