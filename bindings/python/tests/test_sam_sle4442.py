# SPDX-License-Identifier: MIT
"""SAM slots and SLE4442 memory cards on the simulator's models."""

from __future__ import annotations

import pytest
from conftest import expect_channel

import kreader
from kreader import ErrorKind, ReaderError
from kreader._sle4442 import SecurityMemory

PSC = bytes.fromhex("123456")
SAM_NOT_RESET = 0x42
SLE_NOT_VERIFIED = 0x31
SLE_WRONG_PSC = 0x32


@pytest.mark.sim("--card", "sam:slot=3", "--card", "sam:slot=1,atr=3B021122")
def test_sam_reset_and_apdus(tcp_reader):
    with pytest.raises(ReaderError) as e:
        tcp_reader.sam_cos(3, bytes.fromhex("0084000008"))
    expect_channel(e.value, ErrorKind.REFUSED, SAM_NOT_RESET)
    assert e.value.result == SAM_NOT_RESET
    assert tcp_reader.sam_reset(1) == bytes.fromhex("3B021122")
    atr = tcp_reader.sam_reset_ex(3, 0x01)
    assert atr.endswith(b"SAM03\xb1")  # the name, then TCK
    tcp_reader.sam_pps_baud_ex(3, 0x11, 0x13)
    tcp_reader.sam_pps_baud(3, 0x11)
    tcp_reader.sam_reset_baud(2, 0x03)
    challenge = tcp_reader.sam_cos(3, bytes.fromhex("0084000008"))
    assert len(challenge) == 10 and challenge[-2:] == b"\x90\x00"
    # A status word is no failure.
    assert tcp_reader.sam_cos(3, bytes.fromhex("00B0000010")) == bytes.fromhex("6D00")
    # 100 bytes go; 101 are refused before the library is called.
    assert tcp_reader.sam_cos(3, bytes.fromhex("00B00000") + bytes(96)) == bytes.fromhex("6D00")
    with pytest.raises(ValueError):
        tcp_reader.sam_cos(3, bytes(101))
    with pytest.raises(ValueError):
        tcp_reader.sam_reset_baud(1, 256)


@pytest.mark.sim("--card", "sle4442:psc=123456")
def test_sle_results_and_verified_writes(tcp_reader):
    assert tcp_reader.sle_reset() == bytes.fromhex("A2131091")
    assert tcp_reader.sle_read_prom() == bytes.fromhex("F0FFFFFF")
    assert tcp_reader.sle_read_security_logic() == SecurityMemory(0x07, bytes(3))
    assert tcp_reader.sle_read_main_memory(0, 4) == bytes.fromhex("A2131091")
    assert tcp_reader.sle_read_main_memory(0x20, 0) == b""

    # Before the PSC the card refuses writes and the read-back finds the old bytes: -2.
    with pytest.raises(ReaderError) as e:
        tcp_reader.sle_write_main_memory(0x20, b"abc")
    assert e.value.result == -2
    tcp_reader.sle_verify_psc(PSC)
    tcp_reader.sle_write_main_memory(0x20, b"abc")
    assert tcp_reader.sle_read_main_memory(0x20, 3) == b"abc"
    tcp_reader.sle_write_main_memory(0x04, b"\xff\xff")
    tcp_reader.sle_write_protected_data_memory(0x04, b"\xff\xff")
    assert tcp_reader.sle_read_prom() == bytes.fromhex("C0FFFFFF")
    with pytest.raises(ReaderError) as e:
        tcp_reader.sle_write_main_memory(0x04, b"\x00")
    assert e.value.result == -2
    with pytest.raises(ValueError):
        tcp_reader.sle_write_main_memory(0x20, bytes(99))
    with pytest.raises(ValueError):
        tcp_reader.sle_write_protected_data_memory(31, b"\xff\xff")


@pytest.mark.sim("--card", "sle4442:psc=123456")
def test_sle_psc_counter_and_change(tcp_reader):
    with pytest.raises(ReaderError) as e:
        tcp_reader.sle_verify_psc(bytes(3))
    assert e.value.result == -1
    expect_channel(e.value, ErrorKind.REFUSED, SLE_WRONG_PSC)
    assert tcp_reader.sle_read_security_logic().attempts_left == 2
    tcp_reader.sle_verify_psc(PSC)
    memory = tcp_reader.sle_read_security_logic()
    assert memory.attempts_left == 3 and memory.psc == PSC
    new = bytes.fromhex("ABCDEF")
    tcp_reader.sle_write_psc(new)
    tcp_reader.sle_reset()
    with pytest.raises(ReaderError) as e:
        tcp_reader.sle_write_psc(PSC)  # not verified since the reset: the read-back differs
    assert e.value.result == -2
    tcp_reader.sle_verify_psc(new)
    with pytest.raises(ValueError):
        tcp_reader.sle_verify_psc(b"\x12\x34")


def test_sle_locks_when_the_counter_runs_out(start_sim):
    sim = start_sim("--card", "sle4442:psc=123456,errors=1", tcp="127.0.0.1")
    with kreader.Reader.tcp(sim.host, sim.port) as reader:
        with pytest.raises(ReaderError):
            reader.sle_verify_psc(bytes(3))
        assert reader.sle_read_security_logic().attempts_left == 0
        with pytest.raises(ReaderError) as e:
            reader.sle_verify_psc(PSC)
        assert e.value.status == 0x33
