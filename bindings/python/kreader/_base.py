# SPDX-License-Identifier: MIT
"""What every family's commands share: the ReaderID, the open check and the output buffers."""

from __future__ import annotations

import ctypes
from typing import Any, Callable

from . import _lib
from ._lib import one

# Room for the largest reply data any export hands back.
REPLY_BUFFER = 1024


class ReaderBase:
    """The part of Reader the command families build on."""

    _reader_id: int
    _closed: bool

    def _ensure_open(self, export: str) -> None:
        if self._closed:
            # A closed reader's ReaderID may name a reader on whatever link is open now.
            raise _lib.refusal(export, "the Reader is closed")

    def _run(self, export: str, *args: Any, ok: Callable[[int], bool] = one) -> int:
        """Calls a reader command with this reader's ReaderID first; raises ReaderError unless
        ok(result)."""
        self._ensure_open(export)
        return _lib.call(export, self._reader_id, *args, ok=ok)


def buffer(size: int = REPLY_BUFFER) -> Any:
    return ctypes.create_string_buffer(size)


def taken(buf: Any, count: int) -> bytes:
    return bytes(buf.raw[: max(0, min(count, len(buf)))])
