# SPDX-License-Identifier: MIT
"""NTAG21x on the simulator's NTAG213/215/216."""

from __future__ import annotations

import pytest

import kreader
from kreader import REQA, ReaderError

from conftest import expect_channel

# Statuses of the simulated reader: a page beyond the tag, a protected page, a wrong password,
# a counter that is not enabled.
NAK = 0x1B
NOT_AUTHENTICATED = 0x16
AUTH_FAILED = 0x15
ACCESS_DENIED = 0x17


def select(reader):
    reader.search_card_mode(kreader.SEARCH_TYPE_A)
    reader.request_card(REQA)
    return reader.anti_collide_and_select()


@pytest.mark.sim("--card", "ntag215")
def test_version_pages_and_fast_read(tcp_reader):
    assert select(tcp_reader).uid == bytes.fromhex("0415223B4C5D6E")
    assert tcp_reader.ntag_get_version() == bytes.fromhex("0004040201001103")
    tcp_reader.ntag_write(4, b"ABCD")
    tcp_reader.ntag_write_multi(5, b"EFGHIJKL")
    tcp_reader.ntag_compatible_write(7, b"MNOP" + bytes(12))
    assert tcp_reader.ntag_read(4) == b"ABCDEFGHIJKLMNOP"
    # The window stops 50 pages past the start.
    data = tcp_reader.ntag_fast_read(4, 200)
    assert len(data) == 51 * 4 and data[:16] == b"ABCDEFGHIJKLMNOP"
    assert len(tcp_reader.ntag_read_signature()) == 32
    with pytest.raises(ReaderError) as e:
        tcp_reader.ntag_fast_read(130, 140)  # beyond the last page, 0x86
    assert (e.value.export, e.value.result) == ("KR_NTag_FastRead", NAK)
    with pytest.raises(ValueError):
        tcp_reader.ntag_write_multi(4, bytes(1000))
    with pytest.raises(ValueError):
        tcp_reader.ntag_read(256)


@pytest.mark.sim("--card", "ntag213:counter=197121")
def test_counter(tcp_reader):
    select(tcp_reader)
    assert tcp_reader.ntag_read_counter() == 197121
    tcp_reader.ntag_read(4)  # the first read of an activation counts
    assert tcp_reader.ntag_read_counter() == 197122


@pytest.mark.sim("--card", "ntag216")
def test_counter_not_enabled(tcp_reader):
    select(tcp_reader)
    with pytest.raises(ReaderError) as e:
        tcp_reader.ntag_read_counter()
    assert e.value.result == ACCESS_DENIED
    expect_channel(e.value, kreader.ErrorKind.REFUSED, ACCESS_DENIED)


@pytest.mark.sim("--card", "ntag213:pwd=A1B2C3D4,pack=1234,auth0=0x10,prot")
def test_password_and_pack(tcp_reader):
    select(tcp_reader)
    with pytest.raises(ReaderError) as e:
        tcp_reader.ntag_read(0x10)
    assert e.value.result == NOT_AUTHENTICATED
    select(tcp_reader)
    # The export returns -1 for a PACK other than 00 00; the binding checks it against the one
    # expected.
    with pytest.raises(ReaderError) as e:
        tcp_reader.ntag_password_auth(bytes.fromhex("A1B2C3D4"))
    assert (e.value.result, e.value.error, e.value.status) == (-1, kreader.ErrorKind.NONE, 0)
    assert "12" not in e.value.text and "PACK" in e.value.text
    pack = tcp_reader.ntag_password_auth(bytes.fromhex("A1B2C3D4"), bytes.fromhex("1234"))
    assert pack == bytes.fromhex("1234")
    assert tcp_reader.ntag_read(0x10) == bytes(16)
    with pytest.raises(ReaderError) as e:
        tcp_reader.ntag_password_auth(bytes(4))
    assert e.value.result == AUTH_FAILED
    expect_channel(e.value, kreader.ErrorKind.REFUSED, AUTH_FAILED)


@pytest.mark.sim("--card", "ntag213")
def test_factory_password_answers_pack_0000(tcp_reader):
    select(tcp_reader)
    assert tcp_reader.ntag_password_auth(b"\xff" * 4) == bytes(2)
