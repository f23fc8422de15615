# SPDX-License-Identifier: MIT
"""The ZT3M purse scheme on the simulator's SAM and card."""

from __future__ import annotations

import pytest
from conftest import expect_channel

from kreader import ErrorKind, ReaderError
from kreader._zt3m import SamInfo, Zt3mStatus, zt3m_get_status

FACTORY_KEY = bytes(range(16))
TERMINAL = bytes.fromhex("000000000049")
WHEN = bytes.fromhex("20261224093000")
SERIAL = bytes.fromhex("334D000000000001")
CARD_REFUSED = 0x33


def open_session(reader, key=FACTORY_KEY):
    reader.zt3m_sam_reset()
    reader.zt3m_sam_initial(1, 2, TERMINAL, key, 3)
    return reader.zt3m_request()


@pytest.mark.sim("--card", "zt3m:balance=1000")
def test_purse_session(tcp_reader):
    assert tcp_reader.zt3m_sam_reset().startswith(bytes.fromhex("3B68"))
    tcp_reader.zt3m_sam_initial(0, 0, TERMINAL, FACTORY_KEY, 0)
    assert tcp_reader.zt3m_sam_get_info() == SamInfo(bytes.fromhex("53414D000001"), 0)
    assert tcp_reader.zt3m_request() == SERIAL
    assert tcp_reader.zt3m_request(10) == SERIAL + bytes([1, 1])
    assert tcp_reader.zt3m_balance() == 1000
    answer = tcp_reader.zt3m_debit(9, 256, WHEN)
    assert answer[:6] == bytes.fromhex("0001 000002E8")
    assert tcp_reader.zt3m_get_status() == Zt3mStatus(0x9000, 0)
    tcp_reader.zt3m_consume(6, 44, WHEN)
    assert tcp_reader.zt3m_balance() == 700
    records = tcp_reader.zt3m_record()
    assert len(records) == 46
    assert records[:10] == bytes.fromhex("0002 000000 0000002C 06")
    assert records[10:23] == TERMINAL + WHEN


@pytest.mark.sim("--card", "zt3m")
def test_files_and_keys(tcp_reader):
    open_session(tcp_reader)
    assert tcp_reader.zt3m_read_public_file() == bytes(50)
    tcp_reader.zt3m_write_public_file(0, b"P" * 50)
    assert tcp_reader.zt3m_read_public_file() == b"P" * 50
    tcp_reader.zt3m_write_holder_file(1, b"H" * 100)
    assert tcp_reader.zt3m_read_holder_file(1) == b"H" * 100
    data = bytes(i & 0xFF for i in range(1024))
    tcp_reader.zt3m_write_user_file(2, 100, data)
    assert tcp_reader.zt3m_read_user_file(2, 600, 300) == data[500:800]
    new = bytes([0x77]) * 16
    assert tcp_reader.zt3m_change_key(FACTORY_KEY, 2, new, 5, 10) == SERIAL + bytes([2, 5])


@pytest.mark.sim("--card", "zt3m:balance=10")
def test_refusals_carry_the_status_values(tcp_reader):
    open_session(tcp_reader)
    with pytest.raises(ReaderError) as e:
        tcp_reader.zt3m_debit(9, 11, WHEN)
    assert e.value.result == -2
    expect_channel(e.value, ErrorKind.REFUSED, CARD_REFUSED)
    assert "card status word 9401" in e.value.text
    assert tcp_reader.zt3m_get_status() == Zt3mStatus(0x9401, CARD_REFUSED)
    assert zt3m_get_status(0) == 0x9401
    assert tcp_reader.zt3m_balance() == 10
    assert tcp_reader.zt3m_get_status() == Zt3mStatus(0x9000, 0)
    with pytest.raises(ReaderError) as e:
        tcp_reader.zt3m_read_holder_file(7)
    assert tcp_reader.zt3m_get_status().card_status_word == 0x6A82


@pytest.mark.sim("--card", "zt3m")
def test_bad_arguments_are_refused_before_the_call(tcp_reader):
    open_session(tcp_reader)
    before = tcp_reader.zt3m_get_status()
    with pytest.raises(ReaderError) as e:
        tcp_reader.zt3m_write_user_file(1, 0, bytes(1025))
    assert e.value.result is None
    with pytest.raises(ValueError):
        tcp_reader.zt3m_sam_initial(0, 0, TERMINAL, bytes(15), 0)
    with pytest.raises(ValueError):
        tcp_reader.zt3m_debit(0, 2**32, WHEN)
    with pytest.raises(ValueError):
        tcp_reader.zt3m_request(1025)
    assert tcp_reader.zt3m_get_status() == before
