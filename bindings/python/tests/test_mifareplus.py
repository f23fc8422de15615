# SPDX-License-Identifier: MIT
"""MIFARE Plus on the simulator's card: perso, the level switch, level-3 blocks and values."""

from __future__ import annotations

import pytest
from conftest import expect_channel

import kreader
from kreader import KEY_A, KEY_B, REQA, ErrorKind, ReaderError

KEY = bytes.fromhex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF")
MASTER = bytes(range(16))
CONFIG = bytes(range(16, 32))
SWITCH3 = bytes(range(48, 64))

# Reader statuses of the simulated card.
NO_CARD = 0x14
AUTH_FAILED = 0x15
NOT_AUTHENTICATED = 0x16
ACCESS_DENIED = 0x17
WRONG_LEVEL = 0x1C


def select(reader):
    reader.search_card_mode(kreader.SEARCH_TYPE_A)
    reader.request_card(REQA)
    return reader.anti_collide_and_select()


@pytest.mark.sim("--card", "mfp")
def test_personalise_switch_and_use(tcp_reader):
    r = tcp_reader
    select(r)
    r.mfp_l0_write_perso(0x9000, MASTER)
    r.mfp_l0_write_perso(0x9001, CONFIG)
    with pytest.raises(ReaderError) as e:
        r.mfp_l0_commit_perso()  # the level-3 switch key is missing
    expect_channel(e.value, ErrorKind.REFUSED, ACCESS_DENIED)
    r.mfp_l0_write_perso(0x9003, SWITCH3)
    r.mfp_l0_write_perso(0x4003, KEY)  # key B of sector 1
    r.mfp_l0_write_perso(0x0005, b"perso data block")
    r.mfp_l0_commit_perso()
    assert select(r).sak == 0x18  # level 1: a MIFARE Classic 4K
    r.mfp_switch_to_level(3, SWITCH3)
    assert select(r).sak == 0x20
    r.mfp_l3_authorization(KEY_B, 4, KEY)
    assert r.mfp_l3_read(5) == b"perso data block"
    r.mfp_l3_write(4, b"A" * 16 + b"B" * 16)
    assert r.mfp_l3_read(4, 2) == b"A" * 16 + b"B" * 16


@pytest.mark.sim("--card", f"mfp:level=3,key={KEY.hex()}")
def test_values_and_keys_by_number(tcp_reader):
    r = tcp_reader
    select(r)
    r.mfp_l3_authorization(KEY_A, 8, KEY)
    r.mfp_l3_purse_initial(9, -5)
    r.mfp_l3_purse_charge(9, 1005)
    r.mfp_l3_purse_decrease(9, 10)
    r.mfp_l3_purse_backup(9, 10)
    assert r.mfp_l3_purse_read(10) == 990
    with pytest.raises(ReaderError) as e:
        r.mfp_l3_read(12)
    expect_channel(e.value, ErrorKind.REFUSED, NOT_AUTHENTICATED)

    select(r)
    r.mfp_authorization_first(0x4004, KEY)  # key A of sector 2
    assert r.mfp_common_read(0x0009)[:4] == (990).to_bytes(4, "little")
    r.mfp_authorization_follow(0x9000, KEY)
    r.mfp_common_write(0x9000, MASTER)
    select(r)
    with pytest.raises(ReaderError) as e:
        r.mfp_authorization_first(0x9000, KEY)
    expect_channel(e.value, ErrorKind.REFUSED, AUTH_FAILED)
    select(r)
    r.mfp_authorization_first(0x9000, MASTER)
    with pytest.raises(ReaderError) as e:
        r.mfp_common_read(0x9000)  # keys never read back
    expect_channel(e.value, ErrorKind.REFUSED, ACCESS_DENIED)


@pytest.mark.sim("--card", "mfp:level=3")
def test_refusals_before_anything_is_sent(tcp_reader):
    r = tcp_reader
    with pytest.raises(ValueError, match="1 to 6 blocks"):
        r.mfp_l3_write(4, bytes(7 * 16))
    with pytest.raises(ValueError, match="1 to 6 blocks"):
        r.mfp_common_write(4, bytes(15))
    with pytest.raises(ValueError, match="must be 16 bytes"):
        r.mfp_authorization_first(0x4000, bytes(6))
    with pytest.raises(ValueError, match="keyNumber must be in 0..65535"):
        r.mfp_authorization_first(0x10000, KEY)
    with pytest.raises(ReaderError) as e:
        r.mfp_l3_read(4, 0)
    expect_channel(e.value, ErrorKind.NOT_SENT)
    with pytest.raises(ReaderError) as e:
        r.mfp_l0_commit_perso()  # no card selected yet
    expect_channel(e.value, ErrorKind.REFUSED, NO_CARD)
    select(r)
    with pytest.raises(ReaderError) as e:
        r.mfp_l0_commit_perso()  # a card at level 3 has nothing to commit
    expect_channel(e.value, ErrorKind.REFUSED, WRONG_LEVEL)
