# SPDX-License-Identifier: MIT
"""Bad arguments: every one is refused before the binding allocates from it or calls the library.

A value of the wrong type (a float, str, None or bool for an int; a str, int or set for bytes)
raises TypeError, one of the right type out of range ValueError, each naming the argument. Each
case runs with the library's exports replaced by a failure, and under tracemalloc: nothing may be
called, nor more than a little memory allocated (2**26 FeliCa blocks once asked for 1 GiB).
"""

from __future__ import annotations

import tracemalloc

import pytest
from conftest import Simulator

import kreader
from kreader import KEY_A, ErrorKind, Reader, ReaderError
from kreader import _lib
from kreader.ndef import Message, MimeRecord, Record, TextRecord, UriRecord

HUGE = 2**26
PEAK_LIMIT = 1 << 20  # bytes allocated at most while a case runs
IDM, SERVICE, UID8 = bytes(8), b"\x09\x00", bytes(8)


def case(id, call, error, match):
    return pytest.param(call, error, match, id=id)


# call(reader), the exception, and a pattern its message must hold (the argument's name).
READER_CASES = [
    # Sizes and counts the binding sizes a buffer from.
    case("felica-read-huge", lambda r: r.felica_read_without_encryption(IDM, SERVICE, HUGE, b""),
         ValueError, "blockCount must be in 0..255"),
    case("felica-read-negative", lambda r: r.felica_read_without_encryption(IDM, SERVICE, -1, b""),
         ValueError, "blockCount"),
    case("felica-read-float", lambda r: r.felica_read_without_encryption(IDM, SERVICE, 1.5, b""),
         TypeError, "blockCount must be an int, not float"),
    case("felica-read-str", lambda r: r.felica_read_without_encryption(IDM, SERVICE, "1", b""),
         TypeError, "blockCount"),
    case("felica-read-none", lambda r: r.felica_read_without_encryption(IDM, SERVICE, None, b""),
         TypeError, "blockCount"),
    case("felica-read-bool", lambda r: r.felica_read_without_encryption(IDM, SERVICE, True, b""),
         TypeError, "blockCount must be an int, not bool"),
    case("felica-write-huge",
         lambda r: r.felica_write_without_encryption(IDM, SERVICE, HUGE, b"", b""),
         ValueError, "blockCount"),
    case("felica-write-str",
         lambda r: r.felica_write_without_encryption(IDM, SERVICE, "1", b"", bytes(16)),
         TypeError, "blockCount"),
    case("felica-polling-request-code", lambda r: r.felica_polling(request_code="1"),
         TypeError, "requestCode"),
    case("fm-challenge-huge", lambda r: r.fm_get_challenge(HUGE), ValueError, "length"),
    case("fm-challenge-negative", lambda r: r.fm_get_challenge(-1), ValueError, "length"),
    case("fm-challenge-float", lambda r: r.fm_get_challenge(8.0), TypeError, "length"),
    case("read-block-huge", lambda r: r.read_a_block(4, HUGE), ValueError, "length"),
    case("read-block-float", lambda r: r.read_a_block(4, 16.0), TypeError, "length"),
    case("sle-read-huge", lambda r: r.sle_read_main_memory(0, HUGE), ValueError, "count"),
    case("sle-read-none", lambda r: r.sle_read_main_memory(0, None), TypeError, "count"),
    case("sle-write-address-str", lambda r: r.sle_write_main_memory("0", b"x"),
         TypeError, "address"),
    case("zt3m-user-file-huge", lambda r: r.zt3m_read_user_file(1, 0, HUGE),
         ValueError, "length"),
    case("zt3m-user-file-negative", lambda r: r.zt3m_read_user_file(1, 0, -1),
         ValueError, "length"),
    case("zt3m-answer-huge", lambda r: r.zt3m_request(HUGE), ValueError, "answer_length"),
    case("zt3m-answer-float", lambda r: r.zt3m_request(8.5), TypeError, "answer_length"),
    case("mfp-read-float", lambda r: r.mfp_l3_read(4, 1.5), TypeError, "count"),
    case("mfp-read-vast", lambda r: r.mfp_common_read(4, 2**40), ValueError, "count"),
    case("iso15693-block-size-huge",
         lambda r: r.iso15693_read(0x22, UID8, 0, 1, block_size=HUGE), ValueError, "block_size"),
    case("iso15693-block-size-str",
         lambda r: r.iso15693_read(0x22, UID8, 0, 1, block_size="4"), TypeError, "block_size"),
    case("image-width-str", lambda r: r.show_image(0, 0, 0, "16", 8, bytes(16)),
         TypeError, "width"),
    case("image-height-float", lambda r: r.config_image_run_set(16, 8.0, bytes(16)),
         TypeError, "height"),
    # NDEF on tags: the tag type and the records.
    case("ndef-read-tag-type-str", lambda r: r.ndef_read("4"), TypeError, "tagType"),
    case("ndef-write-tag-type-float", lambda r: r.ndef_write([TextRecord("x")], 4.0),
         TypeError, "tagType"),
    case("ndef-write-not-iterable", lambda r: r.ndef_write(5), TypeError, "records"),
    case("ndef-write-one-record", lambda r: r.ndef_write(TextRecord("x")), TypeError, "records"),
    case("ndef-write-not-records", lambda r: r.ndef_write([TextRecord("x"), b"x"]),
         TypeError, r"records\[1\] must be a record"),
    # Bytes given a str, an int, None, a set, or a list with a value that is not a byte.
    case("key-str", lambda r: r.key_authorization(KEY_A, 4, "FFFFFFFFFFFF"), TypeError, "key"),
    case("data-int", lambda r: r.write_a_block(4, 16), TypeError, "data must be bytes"),
    case("uid-set", lambda r: r.card_select({1, 2, 3, 4}), TypeError, "uid must be bytes"),
    case("uid-list-256", lambda r: r.card_select([1, 2, 3, 256]), ValueError, "outside 0..255"),
    case("apdu-none", lambda r: r.type_a_cos(None), TypeError, "apdu"),
    case("text-int", lambda r: r.led_display(5), TypeError, "text must be str or bytes"),
    # Ints given a float, a str, a bool or None, and out of range.
    case("byte-float", lambda r: r.buzzer(1.5, 0, 0), TypeError, "v1 must be an int"),
    case("byte-bool", lambda r: r.request_card(True), TypeError, "mode must be an int, not bool"),
    case("byte-none", lambda r: r.search_card_mode(None), TypeError, "mode"),
    case("int-str", lambda r: r.purse_initial(5, "1"), TypeError, "value"),
    case("byte-out-of-range", lambda r: r.read_a_block(256), ValueError, "block must be in 0..255"),
    case("word-negative", lambda r: r.read_reader_memory(-1, 4), ValueError, "address"),
]

MODULE_CASES = [
    case("card-order-float", lambda: kreader.Reader.card_order(1.5),
         TypeError, "value must be an int"),
    case("card-order-range", lambda: kreader.Reader.card_order(2**32), ValueError, "value"),
    case("des-key-str", lambda: kreader.des("12345678", bytes(8)), TypeError, "key"),
    case("trace-int", lambda: kreader.set_trace(5), TypeError, "target"),
    case("encrypt-mode-float", lambda: kreader.set_com_encrypt_mode(0.0), TypeError, "mode"),
    case("ndef-key-str", lambda: kreader.ndef.set_key("key"), TypeError, "key"),
    case("message-not-iterable", lambda: Message(3), TypeError, "records"),
    case("message-not-records", lambda: Message(["hello"]), TypeError, r"records\[0\]"),
    case("message-append", lambda: Message().append(b"x"), TypeError, "record"),
    case("message-changed-list", lambda: _changed().encode(), TypeError, r"records\[0\]"),
    case("encode-form-float", lambda: Message().encode(1.0), TypeError, "form"),
    case("encode-form-range", lambda: Message().encode(2), ValueError, "form"),
    case("decode-data-str", lambda: Message.decode("0300FE"), TypeError, "data"),
    case("text-record-bytes", lambda: TextRecord(b"hi"), TypeError, "text must be str"),
    case("uri-record-code-str", lambda: UriRecord("https://x", "4"), TypeError, "code"),
    case("mime-record-payload-str", lambda: MimeRecord("a/b", "hi"), TypeError, "payload"),
    case("record-tnf-float", lambda: Record(1.0), TypeError, "tnf"),
    case("record-uri-code-range", lambda: Record(1, b"U", b"", 256), ValueError, "uri_code"),
    case("tcp-host-int", lambda: Reader.tcp(0x7F000001, 4001), TypeError, "host must be str"),
    case("tcp-port-float", lambda: Reader.tcp("127.0.0.1", 4001.0), TypeError, "port"),
    case("serial-float", lambda: Reader.serial(1.5), TypeError, "port_or_device"),
    case("hid-product-str", lambda: Reader.hid("0x114A"), TypeError, "product"),
]


def _changed():
    message = Message([TextRecord("x")])
    message.records[0] = 1  # records is a plain list: encode checks it again
    return message


@pytest.fixture(scope="module")
def sim():
    running = Simulator(["--card", "mfc1k"], "127.0.0.1")
    yield running
    running.stop()


@pytest.fixture
def reader(sim):
    with Reader.tcp(sim.host, sim.port) as opened:
        yield opened


def refused_quietly(monkeypatch, call, error, match):
    """Runs call expecting error, with no export callable and memory traced."""

    def no_export(export):
        raise AssertionError(f"{export} was called")

    with monkeypatch.context() as m:
        m.setattr(_lib, "_function", no_export)
        tracemalloc.start()
        try:
            with pytest.raises(error, match=match):
                call()
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
    assert peak < PEAK_LIMIT, f"{peak} bytes allocated before the refusal"


@pytest.mark.parametrize("call, error, match", READER_CASES)
def test_reader_methods_refuse_bad_arguments(reader, monkeypatch, call, error, match):
    refused_quietly(monkeypatch, lambda: call(reader), error, match)


@pytest.mark.parametrize("call, error, match", MODULE_CASES)
def test_functions_and_records_refuse_bad_arguments(monkeypatch, call, error, match):
    refused_quietly(monkeypatch, call, error, match)


def test_a_count_the_library_refuses_allocates_nothing_from_it(reader):
    # The MIFARE Plus reads take 1 to 255 blocks: the library refuses others unsent, and the
    # binding sizes the buffer only for those (a reply of 255 blocks fills 4080 bytes).
    tracemalloc.start()
    try:
        with pytest.raises(ReaderError) as e:
            reader.mfp_l3_read(4, HUGE)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert e.value.error == ErrorKind.NOT_SENT
    assert peak < PEAK_LIMIT
