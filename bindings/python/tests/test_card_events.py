# SPDX-License-Identifier: MIT
"""Card events on the simulator: Reader.wait_for_card, wait_for_removal, cancel_wait, cards(),
and a Card's NDEF records. Cards come and go through the simulator's control socket."""

from __future__ import annotations

import socket
import threading
import time

import pytest

import kreader
from kreader import Card, Kind, NoCardError, Technology, WaitCancelled
from kreader.ndef import TextRecord, UriRecord


def control(path, line):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall((line + "\n").encode())
        assert s.makefile().readline().startswith("ok"), line


def later(seconds, fn, *args):
    t = threading.Timer(seconds, fn, args)
    t.start()
    return t


@pytest.fixture
def controlled(start_sim, tmp_path):
    """A Reader on a simulator with an empty field, and the simulator's control socket."""
    path = str(tmp_path / "control")
    sim = start_sim("--control", path, tcp="127.0.0.1")
    with kreader.Reader.tcp(sim.host, sim.port) as reader:
        yield reader, path


@pytest.fixture(autouse=True)
def fresh_container():
    yield
    kreader.ndef.free()


def test_wait_for_card_and_its_removal(controlled):
    reader, path = controlled
    with pytest.raises(NoCardError, match="no card came within 0.2 s"):
        reader.wait_for_card(timeout=0.2)
    t = later(0.3, control, path, "insert ntag215")
    start = time.monotonic()
    card = reader.wait_for_card(timeout=5)
    t.join()
    assert time.monotonic() - start < 2
    assert card == Card(Technology.TYPE_A, Kind.NTAG215, "NTAG215",
                        bytes.fromhex("0415223B4C5D6E"), atqa=bytes.fromhex("4400"), sak=0,
                        atqb=bytes(12), pupi=bytes(4), idm=bytes(8), pmm=bytes(8))
    assert card.reader is reader
    # Still there: the removal wait times out; once taken out it is gone.
    assert reader.wait_for_removal(card, timeout=0.3) is False
    later(0.2, control, path, "remove").join()
    assert reader.wait_for_removal(card, timeout=5) is True
    with pytest.raises(ValueError):
        reader.wait_for_card(timeout=-1)


@pytest.mark.parametrize(
    "card, technology, kind",
    [
        ("mfc1k", Technology.TYPE_A, Kind.MIFARE_CLASSIC_1K),
        ("ulc", Technology.TYPE_A, Kind.MIFARE_ULTRALIGHT_C),
        ("typeb", Technology.TYPE_B, Kind.ISO14443_4_B),
        ("felica", Technology.FELICA, None),
        ("iso15693", Technology.ISO15693, None),
    ],
)
def test_each_technology_and_the_filter(start_sim, card, technology, kind):
    sim = start_sim("--card", card, tcp="127.0.0.1")
    with kreader.Reader.tcp(sim.host, sim.port) as reader:
        found = reader.wait_for_card(timeout=2)
        assert found.technology == technology
        assert isinstance(found.kind, Kind) and found.kind_name
        if kind is not None:
            assert found.kind == kind
        others = Technology.ALL & ~technology
        with pytest.raises(NoCardError):
            reader.wait_for_card(timeout=0.2, technologies=others)


def test_cancel_from_another_thread(controlled):
    reader, path = controlled
    t = later(0.3, reader.cancel_wait)
    start = time.monotonic()
    with pytest.raises(WaitCancelled):
        reader.wait_for_card()
    assert time.monotonic() - start < 2
    t.join()
    control(path, "insert mfc1k")
    card = reader.wait_for_card(timeout=2)
    t = later(0.3, reader.cancel_wait)
    with pytest.raises(WaitCancelled):
        reader.wait_for_removal(card)
    t.join()


def test_cards_gives_each_card_once(controlled):
    reader, path = controlled
    schedule = ["insert ntag213", "remove", "insert mfc1k:uid=01020304", "remove",
                "insert iso15693", "remove"]

    def run():
        for line in schedule:
            time.sleep(0.4)
            control(path, line)

    t = threading.Thread(target=run)
    t.start()
    seen = []
    for card in reader.cards(timeout=3):
        seen.append((card.technology, card.kind_name))
        time.sleep(0.3)  # the body runs with the card still there: it comes back once only
    t.join()
    assert [s[0] for s in seen] == [Technology.TYPE_A, Technology.TYPE_A, Technology.ISO15693]
    assert seen[:2] == [(Technology.TYPE_A, "NTAG213"), (Technology.TYPE_A, "MIFARE Classic 1K")]


@pytest.mark.parametrize("card", ["ntag215", "mfc1k", "iso14443-4:type4=2"])
def test_card_ndef_records_read_and_written(start_sim, card):
    sim = start_sim("--card", card, tcp="127.0.0.1")
    with kreader.Reader.tcp(sim.host, sim.port) as reader:
        found = reader.wait_for_card(timeout=2)
        records = [TextRecord("hello"), UriRecord("https://example.org/x")]
        found.ndef.records = records
        assert found.ndef.records == records
        assert list(found.ndef.message) == records


def test_set_poll_interval():
    kreader.set_poll_interval(20)
    kreader.set_poll_interval(50)
    with pytest.raises(kreader.ReaderError):
        kreader.set_poll_interval(1)
