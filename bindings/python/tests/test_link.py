# SPDX-License-Identifier: MIT
"""Opening and closing readers on each link, the process-wide link kind, and link failures."""

from __future__ import annotations

import errno
import os
import time

import pytest
from conftest import expect_channel, free_port

import kreader
from kreader import ErrorKind, LinkInUseError, LinkMode, Reader, ReaderError


def test_tcp_reader_talks_to_its_simulator(start_sim):
    sim = start_sim("--firmware-version", "0x0203", "--address", "0x1234", tcp="127.0.0.1")
    with Reader.tcp(sim.host, sim.port) as reader:
        assert reader.reader_id == 1  # 127.0.0.1: 0 x 256 + 1
        assert reader.kind == kreader.link_mode() == LinkMode.TCP
        assert reader.version() == 0x0203
        assert reader.get_reader_id() == 0x1234
        assert reader.get_reader_serial() == b"KR000001"
    assert reader.closed
    assert kreader.link_mode() == LinkMode.NONE


def test_serial_reader_by_device_path_and_by_port_number(start_sim, tmp_path, monkeypatch):
    sim = start_sim("--pty", "--link", str(tmp_path / "com3"), "--firmware-version", "0x0305")
    with Reader.serial(sim.pty) as reader:
        assert kreader.link_mode() == LinkMode.SERIAL
        assert reader.version() == 0x0305
        reader.com_new_bound(19200)  # accepted: the reader answers status 0
    monkeypatch.setenv("KREADER_PORT_DIR", str(tmp_path))
    with Reader.serial(3, 19200) as reader:
        assert reader.version() == 0x0305
    assert kreader.link_mode() == LinkMode.NONE


def test_commands_carry_the_reader_id(start_sim):
    # On a serial line the reader answers its own address (and the broadcast 0) only.
    sim = start_sim("--pty", "--address", "5")
    with Reader.serial(sim.pty, reader_id=7) as reader:
        with pytest.raises(ReaderError) as e:
            reader.version()
        assert e.value.export == "KR_GetReaderVersion"
        assert e.value.result == -1
        reader.reader_id = 5
        assert reader.get_reader_id() == 5


def test_several_tcp_readers_at_once(start_sim):
    a = start_sim("--firmware-version", "0x0101", tcp="127.0.0.1")
    b = start_sim("--firmware-version", "0x0202", tcp="127.0.0.2")
    first = Reader.tcp(a.host, a.port)
    with Reader.tcp(b.host, b.port) as second:
        assert (first.reader_id, second.reader_id) == (1, 2)
        assert (first.version(), second.version()) == (0x0101, 0x0202)
        first.close()
        assert kreader.link_mode() == LinkMode.TCP
        assert second.version() == 0x0202
    assert kreader.link_mode() == LinkMode.NONE


def test_one_link_kind_at_a_time(start_sim):
    pty = start_sim("--pty")
    tcp = start_sim(tcp="127.0.0.1")
    with Reader.tcp(tcp.host, tcp.port) as reader:
        for open_other, export in [
            (lambda: Reader.serial(pty.pty), "KR_ComInitialByName"),
            (lambda: Reader.hid(), "KR_USBHIDInitial"),
            (lambda: Reader.tcp(tcp.host, tcp.port), "KR_TCPIPConnectReader"),  # same address
        ]:
            with pytest.raises(LinkInUseError) as e:
                open_other()
            assert (e.value.export, e.value.result) == (export, None)
            assert e.value.error == ErrorKind.NOT_SENT
        assert reader.version() == 0x0107  # the refused openings left its link alone
    with Reader.serial(pty.pty):
        with pytest.raises(LinkInUseError):
            Reader.serial(pty.pty)  # a second port would close the first
    with Reader.serial(pty.pty) as reader:  # the link is free again
        assert reader.version() == 0x0107


def test_readers_with_one_reader_id_are_refused(start_sim):
    # The ReaderID is the address's last two numbers: c x 256 + d.
    a = start_sim(tcp="127.0.0.1")  # 1
    b = start_sim(tcp="127.0.1.1")  # 257
    c = start_sim(tcp="127.1.0.1")  # 1 again
    with Reader.tcp(a.host, a.port), Reader.tcp(b.host, b.port) as other:
        assert other.reader_id == 257
        with pytest.raises(LinkInUseError) as e:
            Reader.tcp(c.host, c.port)
        assert "ReaderID 1" in str(e.value)
        assert other.version() == 0x0107


def test_failed_openings_raise_and_leave_no_link(start_sim):
    with pytest.raises(ReaderError) as e:
        Reader.serial("/nonexistent/tty")
    assert (e.value.export, e.value.result) == ("KR_ComInitialByName", 0)
    assert kreader.link_mode() == LinkMode.NONE

    with pytest.raises(ReaderError) as e:
        Reader.hid(product=0x0000)  # no such USB HID reader here
    assert (e.value.export, e.value.result) == ("KR_USBHIDInitialEx", -1)
    assert kreader.link_mode() == LinkMode.NONE

    sim = start_sim(tcp="127.0.0.1")
    with pytest.raises(ReaderError) as e:
        Reader.tcp("127.0.0.1", free_port("127.0.0.1"))
    assert (e.value.export, e.value.result) == ("KR_TCPIPConnectReader", -2)
    assert kreader.link_mode() == LinkMode.NONE
    with Reader.tcp(sim.host, sim.port) as reader:  # the same address on the right port
        assert reader.version() == 0x0107


def test_failed_opening_fills_the_error_channel():
    with pytest.raises(ReaderError) as e:
        Reader.serial("/nonexistent/tty")
    expect_channel(e.value, ErrorKind.SYSTEM)
    assert e.value.errno == errno.ENOENT
    assert "/nonexistent/tty" in str(e.value)


def test_no_reply_raises_with_the_error_channel():
    master, slave = os.openpty()  # a serial line nobody answers on
    try:
        with Reader.serial(os.ttyname(slave)) as reader:
            with pytest.raises(ReaderError) as e:
                reader.version()
            assert (e.value.export, e.value.result) == ("KR_GetReaderVersion", -1)
            expect_channel(e.value, ErrorKind.NO_REPLY)
    finally:
        os.close(slave)
        os.close(master)


def test_failures_raise_the_subclass_of_their_meaning(start_sim):
    # Each is still a ReaderError with the fields of the error channel.
    with pytest.raises(kreader.LinkError) as e:
        Reader.serial("/nonexistent/tty")
    assert isinstance(e.value, ReaderError) and e.value.error == ErrorKind.SYSTEM
    master, slave = os.openpty()
    try:
        with Reader.serial(os.ttyname(slave)) as reader:
            with pytest.raises(kreader.ReaderTimeout) as e:
                reader.version()
            assert e.value.error == ErrorKind.NO_REPLY
    finally:
        os.close(slave)
        os.close(master)
    sim = start_sim("--card", "mfc1k:keya=112233445566", tcp="127.0.0.1")
    with Reader.tcp(sim.host, sim.port) as reader:
        reader.request_card(kreader.REQA)
        reader.anti_collide_and_select()
        with pytest.raises(kreader.AuthenticationError) as e:
            reader.key_authorization(kreader.KEY_A, 4, b"\xff" * 6)
        assert e.value.error == ErrorKind.REFUSED
        sim.stop()
        with pytest.raises(kreader.LinkError):
            reader.version()
    # A reader that hangs up instead of answering.
    sim = start_sim("--fault", "hang-up", tcp="127.0.0.1")
    with Reader.tcp(sim.host, sim.port) as reader:
        with pytest.raises(kreader.LinkError) as e:
            reader.version()
        assert e.value.error == ErrorKind.NO_REPLY and "closed or failed" in e.value.text


def test_every_export_of_the_header_is_declared():
    # Each declaration was checked against the header's table when its family module loaded.
    assert kreader._lib.undeclared() == []


def test_enum_values_print_their_names():
    assert str(ErrorKind.NO_CARD) == "NO_CARD"
    assert f"{LinkMode.TCP}" == "TCP"
    assert f"{ErrorKind.REFUSED:d}" == "4" and ErrorKind.REFUSED == 4


def test_closed_reader_refuses_commands(start_sim):
    sim = start_sim(tcp="127.0.0.1")
    reader = Reader.tcp(sim.host, sim.port)
    reader.close()
    reader.close()
    with pytest.raises(ReaderError) as e:
        reader.version()
    assert (e.value.export, e.value.result) == ("KR_GetReaderVersion", None)
    with pytest.raises(TypeError):
        Reader()


def test_raw_pass_through_on_serial(start_sim):
    sim = start_sim("--pty", "--firmware-version", "0x0A0B")
    with Reader.serial(sim.pty) as reader:
        # GetReaderVersion (0x04) to address 0: 02 | 00 06 00 00 04 | check 02 | 03, with the
        # check byte stuffed behind 0x10.
        request = bytes.fromhex("02 00 06 00 00 04 10 02 03")
        assert reader.free_send_data(request) == len(request)
        reply = b""
        deadline = time.monotonic() + 2
        while not reply.endswith(b"\x03") and time.monotonic() < deadline:
            reply += reader.free_read_data()
            time.sleep(0.01)
        # 02 | length 00 09 | address 00 00 | command 04 | status 00 | data 0A 0B | check | 03
        assert reply[:9] == bytes.fromhex("02 00 09 00 00 04 00 0A 0B")
        assert reader.free_read_data() == b""


def test_set_trace_targets(tmp_path):
    trace = tmp_path / "frames.log"
    kreader.set_trace(trace)
    assert trace.exists()
    kreader.set_trace("stderr")
    kreader.set_trace(None)
    with pytest.raises(ReaderError) as e:
        kreader.set_trace(tmp_path / "missing" / "frames.log")
    assert (e.value.export, e.value.result) == ("KR_SetTrace", 0)
    assert "missing" in str(e.value)


def test_library_functions():
    assert kreader.dll_version() == 7
    assert kreader.result_text(1) == "success"
    assert "0x15" in kreader.result_text(0x15)


def test_family_mixins_define_distinct_names():
    # Reader mixes in one commands class per family: a name two of them define would silently
    # make one family call the other's helper.
    seen = {}
    for cls in kreader.Reader.__mro__[1:]:
        for name in vars(cls):
            if name.startswith("__"):
                continue
            assert name not in seen, f"{name} is defined by {cls.__name__} and {seen[name]}"
            seen[name] = cls.__name__
