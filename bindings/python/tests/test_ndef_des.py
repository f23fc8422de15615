# SPDX-License-Identifier: MIT
"""NDEF messages through the library's codec, and the DES ciphers."""

from __future__ import annotations

import threading

import pytest

import kreader
from kreader import ReaderError
from kreader.ndef import (
    ExternalRecord,
    Form,
    Message,
    MimeRecord,
    Record,
    TextRecord,
    UriRecord,
)

MESSAGE = Message(
    [
        TextRecord("hello, wörld"),
        UriRecord("https://example.org/a"),
        UriRecord("tel:+123"),
        MimeRecord("text/plain", b"hi"),
        ExternalRecord("example.com:kind", b"\x00\x01"),
    ]
)


@pytest.mark.parametrize("form", [Form.TLV, Form.RECORDS])
def test_records_round_trip(form):
    data = MESSAGE.encode(form)
    assert Message.decode(data, form) == MESSAGE


def test_known_bytes():
    hello = bytes.fromhex("030CD101085402656E68656C6C6FFE")
    assert Message([TextRecord("hello")]).encode() == hello
    # The TLV is looked for past leading bytes; code 4 stands for "https://".
    uri = Message.decode(bytes.fromhex("0000030CD1010855046578616D706C65FE"))
    assert uri.records == [UriRecord("https://example")]
    assert (uri[0].code, uri[0].data) == (4, b"example")
    # A record of another tnf is written with its own fields.
    raw = Message([Record(5, b"", b"\x01\x02")]).encode()
    assert raw == bytes.fromhex("0305D50002 0102 FE")


def test_uri_records_take_the_longest_prefix_of_the_library_table():
    # https://www. (0x02) over https:// (0x04); the encoded payload starts with the code.
    record = UriRecord("https://www.example.org")
    assert (record.code, record.prefix, record.data) == (2, "https://www.", b"example.org")
    assert Message([record]).encode()[5:8] == b"U\x02e"
    assert UriRecord("urn:epc:id:x").code == 0x1E
    assert (kreader.ndef.uri_code_of("geo:1,2"), kreader.ndef.uri_prefix(0x23)) == (0, "urn:nfc:")
    # The tuple of earlier versions, read from the library: every code 0..0x23.
    prefixes = kreader.ndef.URI_PREFIXES
    assert (len(prefixes), prefixes[0], prefixes[4]) == (0x24, "", "https://")
    # A code without a prefix decodes with none, as code 0 does.
    decoded = Message.decode(bytes.fromhex("0306D1010255 2A78 FE"))
    assert (decoded[0].uri, decoded[0].code) == ("x", 0x2A)
    with pytest.raises(TypeError, match="uri"):
        kreader.ndef.uri_code_of(b"https://x")


def test_long_messages_use_the_three_byte_length():
    message = Message([MimeRecord("a/b", bytes(200)), MimeRecord("a/b", bytes(200))])
    data = message.encode()
    assert data[:2] == b"\x03\xFF" and int.from_bytes(data[2:4], "big") == len(data) - 5
    assert Message.decode(data) == message


def test_failures():
    with pytest.raises(ReaderError) as e:
        Message.decode(b"\x00\x01\x02")  # no NDEF Message TLV
    assert (e.value.export, e.value.result, e.value.status) == ("KR_NDEF_DecodeMessage", -1, None)
    with pytest.raises(ReaderError) as e:
        Message([TextRecord("x" * 253)]).encode()
    assert e.value.export == "KR_NDEF_AddRecord"
    with pytest.raises(ReaderError) as e:
        Message([TextRecord("x")] * 51).encode()
    assert "50 records" in str(e.value)
    with pytest.raises(ValueError):
        Message([UriRecord("geo:1,2")]).encode()  # code 0 would be written as Text
    assert Message([TextRecord("still fine")]).encode()  # the container was left clean


def test_key_and_capability_container_do_not_disturb_the_codec():
    kreader.ndef.set_key(bytes(16))
    kreader.ndef.set_cc(bytes.fromhex("E1106D00"))
    assert Message.decode(MESSAGE.encode()) == MESSAGE
    with pytest.raises(ValueError):
        kreader.ndef.set_key(bytes(17))
    kreader.ndef.free()
    assert Message.decode(MESSAGE.encode()) == MESSAGE


def test_threads_share_the_container_safely():
    failures = []

    def work(n):
        message = Message([TextRecord(f"thread {n}"), MimeRecord("x/y", bytes([n]) * n)])
        for _ in range(100):
            if Message.decode(message.encode()) != message:
                failures.append(n)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


KEY8 = bytes.fromhex("133457799BBCDFF1")
PLAIN = bytes.fromhex("0123456789ABCDEF")
CIPHER = bytes.fromhex("85E813540F0AB405")  # the FIPS 46 worked example


def test_des():
    assert kreader.des(KEY8, PLAIN) == CIPHER
    assert kreader.des(KEY8, CIPHER, decrypt=True) == PLAIN
    # Two-key EDE with K1 = K2 is single DES; CBC over one block XORs the IV in.
    assert kreader.des3(KEY8 * 2, PLAIN) == CIPHER
    key16 = bytes.fromhex("0123456789ABCDEFFEDCBA9876543210")
    iv = bytes.fromhex("0102030405060708")
    mixed = bytes(a ^ b for a, b in zip(PLAIN, iv))
    encrypted = kreader.des3_cbc(key16, PLAIN, iv)
    assert encrypted == kreader.des3(key16, mixed) != kreader.des3(key16, PLAIN)
    assert kreader.des3_cbc(key16, encrypted, iv, decrypt=True) == PLAIN
    assert kreader.des3(key16, kreader.des3(key16, PLAIN), decrypt=True) == PLAIN
    for call in (lambda: kreader.des(KEY8[:7], PLAIN), lambda: kreader.des3(KEY8, PLAIN)):
        with pytest.raises(ValueError):
            call()
