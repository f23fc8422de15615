# SPDX-License-Identifier: MIT
"""Fixtures: kreader-sim started as a subprocess, on TCP loopback or a pseudo-terminal.

The simulator is $KREADER_SIM, else kreader-sim on PATH; the library is $KREADER_LIBRARY, else
libkreader.so.7 by the system's rules.
"""

from __future__ import annotations

import os
import shutil
import socket
import sys
from typing import Iterator, List

import pytest

import kreader

# The simulator launcher shared with the tool's end-to-end tests, in the checkout's tests/.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tests"))
import simlaunch  # noqa: E402


def simulator_path() -> str:
    path = os.environ.get("KREADER_SIM") or shutil.which("kreader-sim")
    if not path:
        pytest.fail("kreader-sim not found: set KREADER_SIM or put it on PATH")
    return path


def free_port(host: str) -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Simulator(simlaunch.Simulator):
    """One running kreader-sim. After start, pty is the pseudo-terminal's path (with --pty) and
    host and port the TCP listener's (with tcp_host, on a port it picks)."""

    def __init__(self, args: List[str], tcp_host: str = "") -> None:
        tcp = ["--tcp", f"{tcp_host}:0"] if tcp_host else []
        super().__init__(simulator_path(), [*args, *tcp])


@pytest.fixture
def start_sim() -> Iterator:
    """start_sim(*args, tcp="127.0.0.1") starts a simulator; all are stopped after the test."""
    running: List[Simulator] = []

    def start(*args: str, tcp: str = "") -> Simulator:
        sim = Simulator(list(args), tcp)
        running.append(sim)
        return sim

    yield start
    for sim in running:
        sim.stop()


@pytest.fixture
def tcp_reader(request: pytest.FixtureRequest, start_sim) -> Iterator[kreader.Reader]:
    """A Reader on a TCP simulator; @pytest.mark.sim("--card", "mfc1k", ...) gives its
    arguments."""
    marker = request.node.get_closest_marker("sim")
    sim = start_sim(*(marker.args if marker else ()), tcp="127.0.0.1")
    with kreader.Reader.tcp(sim.host, sim.port) as reader:
        yield reader


@pytest.fixture(autouse=True)
def no_link_left_open() -> Iterator[None]:
    yield
    # Every test closes what it opened: the link is process-wide and would block the next one.
    assert kreader.link_mode() == kreader.LinkMode.NONE


def expect_channel(err: kreader.ReaderError, error: kreader.ErrorKind, status: int = -1) -> None:
    """Checks the error channel a failed reader command left in its ReaderError."""
    assert err.error == error
    assert err.status == status
    assert err.text
