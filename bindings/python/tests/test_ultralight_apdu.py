# SPDX-License-Identifier: MIT
"""MIFARE Ultralight, Ultralight C and the ISO 14443-4 APDU transport on the simulator's cards."""

from __future__ import annotations

import pytest

import kreader
from kreader import REQA, WUPA, ReaderError

FACTORY_KEY = b"IEMKAERB!NACUOYF"  # pages 0x2C-0x2F read "BREAKMEIFYOUCAN!"


def select(reader, mode=REQA):
    reader.search_card_mode(kreader.SEARCH_TYPE_A)
    reader.request_card(mode)
    return reader.anti_collide_and_select()


@pytest.mark.sim("--card", "ul")
def test_ultralight_pages(tcp_reader):
    assert select(tcp_reader).uid == bytes.fromhex("041F2E3D4C5B6A")
    tcp_reader.ultralight_write(4, b"ABCD")
    tcp_reader.ultralight_write_multi_block(5, b"EFGHIJKL")
    assert tcp_reader.ultralight_read(4) == b"ABCDEFGHIJKL" + bytes(4)
    with pytest.raises(ReaderError) as e:
        tcp_reader.ultralight_write(0, b"XXXX")  # the UID pages
    assert (e.value.export, e.value.result) == ("KR_UltraLightWrite", 0x17)


@pytest.mark.sim("--card", "ulc:auth0=0x10")
def test_ultralight_c_authentication_and_key_change(tcp_reader):
    select(tcp_reader)
    with pytest.raises(ReaderError) as e:
        tcp_reader.ultralight_read(0x10)
    assert (e.value.export, e.value.result) == ("KR_UltraLightRead", 0x16)
    tcp_reader.ultralight_c_auth(FACTORY_KEY)
    assert tcp_reader.ultralight_read(0x10) == bytes(16)

    new_key = bytes(range(1, 17))
    tcp_reader.ultralight_c_write_key(new_key)
    tcp_reader.ultralight_c_config_auth_protection(0x04, 1)  # from page 4, writes only
    select(tcp_reader)
    with pytest.raises(ReaderError) as e:
        tcp_reader.ultralight_c_auth(FACTORY_KEY)
    assert (e.value.export, e.value.result) == ("KR_UltraLightCAuth", 0x15)
    select(tcp_reader, WUPA)
    assert tcp_reader.ultralight_read(4) == bytes(16)  # reads stay open
    with pytest.raises(ReaderError):
        tcp_reader.ultralight_write(4, b"ABCD")
    tcp_reader.ultralight_c_auth(new_key)
    tcp_reader.ultralight_write(4, b"ABCD")


SELECT_NDEF_APP = "00A4040007D2760000850101"
READ_BINARY = "00B000000F"


CAPABILITY_CONTAINER = "000F20003B00340406E10400FF0000"


@pytest.mark.sim(
    "--card",
    f"iso14443-4:apdu={SELECT_NDEF_APP}/9000,apdu={READ_BINARY}/{CAPABILITY_CONTAINER}9000",
)
def test_apdus_to_an_iso14443_4_card(tcp_reader):
    tcp_reader.search_card_mode(kreader.SEARCH_TYPE_A)
    assert tcp_reader.type_a_reset() == bytes.fromhex("067577810280")
    assert tcp_reader.type_a_cos(bytes.fromhex(SELECT_NDEF_APP)) == b"\x90\x00"
    response = tcp_reader.type_a_cos(bytes.fromhex(READ_BINARY))
    assert response == bytes.fromhex(CAPABILITY_CONTAINER) + b"\x90\x00"
    # The status word is the card's: an error is no failure of the exchange.
    assert tcp_reader.type_a_cos(bytes.fromhex("00CA000000")) == b"\x6d\x00"
    # The Type B name carries the same command to whichever card the reader activated.
    assert tcp_reader.type_b_cos(bytes.fromhex(SELECT_NDEF_APP)) == b"\x90\x00"
    with pytest.raises(ReaderError) as e:
        tcp_reader.type_a_cos(b"")
    assert e.value.export == "KR_TypeA_COS"
