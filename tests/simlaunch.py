# SPDX-License-Identifier: MIT
"""kreader-sim as a child process, for the Python test suites (standard library only).

The simulator is run with --json and is ready once it has printed where it serves: one JSON
object on its first line, {"pty": PATH, "link": PATH, "tcp": "HOST:PORT"} with the members of
the links it opened. The Python binding's tests and the tool's end-to-end tests both start their
simulators through Simulator below; each adds its own path to this directory to import it.
"""

from __future__ import annotations

import json
import selectors
import subprocess
import tempfile
import time
from typing import Optional, Sequence

START_TIMEOUT = 10.0


class SimulatorError(RuntimeError):
    """The simulator exited, or said nothing, before it served."""


class Simulator:
    """One running kreader-sim, started with the given arguments (and --json).

    After start: pty is the pseudo-terminal's path (with --pty or --link), link the link made to
    it (with --link), tcp the HOST:PORT it listens on (with --tcp), host and port its parts;
    each is empty (port 0) where that link was not asked for.
    """

    def __init__(self, program: str, args: Sequence[str], timeout: float = START_TIMEOUT) -> None:
        self.command = [program, *args, "--json"]
        # stderr goes to a file: a pipe nobody reads could fill and stop the simulator.
        self._stderr = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=self._stderr, text=True)
        try:
            served = self._first_line(time.monotonic() + timeout)
            try:
                where = json.loads(served)
            except ValueError:
                raise SimulatorError(f"{self._name()} printed {served!r}, not where it serves")
        except BaseException:
            self.stop()
            raise
        self.pty: str = where.get("pty", "")
        self.link: str = where.get("link", "")
        self.tcp: str = where.get("tcp", "")
        self.host, _, port = self.tcp.rpartition(":")
        self.port = int(port) if port else 0

    def _name(self) -> str:
        return " ".join(self.command)

    def _first_line(self, deadline: float) -> str:
        assert self.process.stdout is not None
        with selectors.DefaultSelector() as sel:
            sel.register(self.process.stdout, selectors.EVENT_READ)
            if not sel.select(max(0.0, deadline - time.monotonic())):
                raise SimulatorError(f"{self._name()} said nowhere it serves within the time")
        line = self.process.stdout.readline()
        if not line:
            self.process.wait(timeout=START_TIMEOUT)
            self._stderr.seek(0)
            raise SimulatorError(f"{self._name()} exited ({self.process.returncode}): "
                                 f"{self._stderr.read().strip()}")
        return line.strip()

    def stop(self, timeout: float = 10.0) -> Optional[int]:
        """Stops it (SIGTERM, then SIGKILL after timeout seconds): its exit status."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()
        self._stderr.close()
        return self.process.returncode

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()
