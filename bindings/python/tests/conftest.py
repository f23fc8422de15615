"""Fixtures: kreader-sim started as a subprocess, on TCP loopback or a pseudo-terminal.

The simulator is $KREADER_SIM, else kreader-sim on PATH; the library is $KREADER_LIBRARY, else
libkreader.so.7 by the system's rules.
"""

from __future__ import annotations

import os
import selectors
import shutil
import socket
import subprocess
import time
from typing import Iterator, List

import pytest

import kreader

START_TIMEOUT = 10.0


def simulator_path() -> str:
    path = os.environ.get("KREADER_SIM") or shutil.which("kreader-sim")
    if not path:
        pytest.fail("kreader-sim not found: set KREADER_SIM or put it on PATH")
    return path


def free_port(host: str) -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Simulator:
    """One running kreader-sim. After start, pty is the pseudo-terminal's path (with --pty) and
    host and port the TCP listener's (with tcp=)."""

    def __init__(self, args: List[str], tcp_host: str = "") -> None:
        self.pty = ""
        self.host = tcp_host
        self.port = 0
        command = [simulator_path(), *args]
        if tcp_host:
            command += ["--tcp", f"{tcp_host}:{free_port(tcp_host)}"]
        self.process = subprocess.Popen(
            command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
        )
        try:
            self._await_ready("--pty" in args or "--link" in args, bool(tcp_host))
        except BaseException:
            self.stop()
            raise

    def _line(self, deadline: float) -> str:
        assert self.process.stdout is not None
        with selectors.DefaultSelector() as sel:
            sel.register(self.process.stdout, selectors.EVENT_READ)
            if not sel.select(max(0.0, deadline - time.monotonic())):
                raise TimeoutError("kreader-sim printed nothing")
        line = self.process.stdout.readline()
        if not line:
            assert self.process.stderr is not None
            raise RuntimeError(f"kreader-sim exited: {self.process.stderr.read().strip()}")
        return line.strip()

    def _await_ready(self, pty: bool, tcp: bool) -> None:
        # It prints the pty's path once the pty exists and "tcp HOST:PORT" once it listens.
        deadline = time.monotonic() + START_TIMEOUT
        if pty:
            self.pty = self._line(deadline)
        if tcp:
            line = self._line(deadline)
            assert line.startswith("tcp "), line
            self.port = int(line.rsplit(":", 1)[1])
            while True:  # and it accepts
                try:
                    socket.create_connection((self.host, self.port), timeout=1).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.02)

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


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
