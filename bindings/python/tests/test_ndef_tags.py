# SPDX-License-Identifier: MIT
"""NDEF messages on the simulator's tags: Reader.ndef_write and Reader.ndef_read."""

from __future__ import annotations

import pytest

import kreader
from kreader import ReaderError
from kreader.ndef import ExternalRecord, MimeRecord, TextRecord, UriRecord

RECORDS = [
    TextRecord("hello"),
    UriRecord("https://example.org/x"),
    MimeRecord("text/plain", b"hi"),
    ExternalRecord("example.com:t", b"\x01\x02"),
]


@pytest.fixture(autouse=True)
def fresh_container():
    kreader.ndef.free()
    yield
    kreader.ndef.free()


@pytest.mark.parametrize(
    "card, tag_type, count",
    [
        ("mfc1k", 0, 4),
        ("ntag215", 0, 4),
        ("ul", 0, 2),  # 48 bytes of user memory
        ("iso15693:size=8,blocks=32", 0, 4),
        ("iso14443-4:type4=2", 4, 4),
        ("iso14443-4:type4=1", 4, 4),
    ],
)
def test_write_then_read_round_trips(start_sim, card, tag_type, count):
    sim = start_sim("--card", card, tcp="127.0.0.1")
    records = RECORDS[:count]
    with kreader.Reader.tcp(sim.host, sim.port) as reader:
        written = reader.ndef_write(records, tag_type)
        message = reader.ndef_read(tag_type)
        uid = reader.ndef_get_card_uid()
    assert list(message) == records
    if tag_type:
        long_form = kreader.ndef.Message(records).encode(kreader.ndef.Form.RECORDS)
        assert written == len(long_form) + 2
    else:
        assert written == 1
    assert uid and len(uid) in (4, 7, 8)


@pytest.mark.sim("--card", "ulc:auth0=4,auth1=1,key=" + "51" * 16)
def test_fallback_key_opens_a_protected_ultralight_c(tcp_reader):
    with pytest.raises(kreader.AuthenticationError) as e:
        tcp_reader.ndef_write([TextRecord("x")])
    assert (e.value.export, e.value.result) == ("KR_NDEF_Save", -3)
    assert "authentication failed" in str(e.value)
    kreader.ndef.set_fallback_key(b"\x51" * 16)
    try:
        assert tcp_reader.ndef_write([TextRecord("x")]) == 1
    finally:
        kreader.ndef.set_fallback_key(b"QZTPLXWV7HJDGSRC")
    assert list(tcp_reader.ndef_read()) == [TextRecord("x")]


@pytest.mark.sim("--card", "iso14443-4:type4=2,nlen=0")
def test_type4_failures_raise_with_the_result(tcp_reader):
    with pytest.raises(ReaderError) as e:
        tcp_reader.ndef_read(4)
    assert (e.value.export, e.value.result) == ("KR_NDEF_ReadEx", -7)
    assert "NLEN 0" in str(e.value)


@pytest.mark.sim("--card", "mfc1k")
def test_an_unreadable_tag_raises_and_an_empty_one_reads_empty(tcp_reader, start_sim):
    # KR_NDEF_Read returns 0 for both; the error channel tells them apart.
    with pytest.raises(ReaderError) as e:
        tcp_reader.ndef_read()
    assert type(e.value) is ReaderError
    assert "no NDEF TLV" in str(e.value)
    sim = start_sim("--card", "ntag213:ndef=0300FE", tcp="127.0.0.2")
    with kreader.Reader.tcp(sim.host, sim.port) as reader:
        assert len(reader.ndef_read()) == 0
    with pytest.raises(ValueError):
        kreader.ndef.set_fallback_key(b"short")


@pytest.mark.sim()
def test_no_tag_raises_no_card_error(tcp_reader):
    for tag_type in (0, 4):
        with pytest.raises(kreader.NoCardError) as e:
            tcp_reader.ndef_read(tag_type)
        assert isinstance(e.value, ReaderError)
        assert e.value.error == kreader.ErrorKind.NO_CARD
        assert "no tag answered" in e.value.text
    with pytest.raises(kreader.NoCardError) as e:
        tcp_reader.ndef_write([TextRecord("x")])
    assert (e.value.export, e.value.result) == ("KR_NDEF_Save", -1)
