# SPDX-License-Identifier: MIT
"""Topaz tags (NFC Forum Type 1): UID, memory, bytes, segments and eight-byte blocks."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from . import _lib
from ._base import ReaderBase, buffer, taken

UID_SIZE = 4  # UID0-UID3 address the tag in every command but RID
BLOCK_SIZE = 8
READ_ALL_SIZE = 120
SEGMENT_SIZE = 128
_UID_BUFFER = 7

_lib.declare(
    {
        "KR_TOPAZ_ReadUID": "r:readerId p:hr0 p:hr1 p:uidLength p:uid",
        "KR_TOPAZ_ReadAll": "r:readerId p:uid p:length p:data",
        "KR_TOPAZ_ReadByte": "r:readerId p:uid b:block b:byte p:value",
        "KR_TOPAZ_WriteByteAfterErase": "r:readerId p:uid b:block b:byte b:value p:echo",
        "KR_TOPAZ_WriteByteWithoutErase": "r:readerId p:uid b:block b:byte b:value p:echo",
        "KR_TOPAZ_ReadSegment": "r:readerId p:uid b:segment p:length p:data",
        "KR_TOPAZ_ReadBlock": "r:readerId p:uid b:block p:data",
        "KR_TOPAZ_WriteBlockAfterErase": "r:readerId p:uid b:block p:data p:echo",
        "KR_TOPAZ_WriteBlockWithoutErase": "r:readerId p:uid b:block p:data p:echo",
    }
)


@dataclass(frozen=True)
class TopazId:
    """A Topaz tag's answer to RID: the header ROM bytes and the UID bytes it sends."""

    hr0: int
    hr1: int
    uid: bytes


def _uid(export: str, uid: bytes) -> bytes:
    return _lib.need_bytes(export, "uid", uid, UID_SIZE)


class TopazCommands(ReaderBase):
    def topaz_read_uid(self) -> TopazId:
        """RID: HR0, HR1 and the UID (UID0-UID3 on Topaz tags). KR_TOPAZ_ReadUID."""
        hr0, hr1, n = ctypes.c_ubyte(0), ctypes.c_ubyte(0), ctypes.c_int(0)
        uid = buffer(_UID_BUFFER)
        self._run(
            "KR_TOPAZ_ReadUID", ctypes.byref(hr0), ctypes.byref(hr1), ctypes.byref(n), uid
        )
        return TopazId(hr0.value, hr1.value, taken(uid, n.value))

    def topaz_read_all(self, uid: bytes) -> bytes:
        """RALL: the 120 bytes of blocks 0-14 (the answer after HR0 HR1). uid: UID0-UID3.
        KR_TOPAZ_ReadAll."""
        n = ctypes.c_int(0)
        out = buffer(READ_ALL_SIZE)
        self._run("KR_TOPAZ_ReadAll", _uid("KR_TOPAZ_ReadAll", uid), ctypes.byref(n), out)
        return taken(out, n.value)

    def topaz_read_byte(self, uid: bytes, block: int, byte: int) -> int:
        """READ: one byte (block's low 5 bits, byte's low 3 bits make the address).
        KR_TOPAZ_ReadByte."""
        value = ctypes.c_ubyte(0)
        self._run(
            "KR_TOPAZ_ReadByte", _uid("KR_TOPAZ_ReadByte", uid), block, byte, ctypes.byref(value)
        )
        return value.value

    def _write_byte(self, export: str, uid: bytes, block: int, byte: int, value: int) -> int:
        echo = ctypes.c_ubyte(0)
        self._run(export, _uid(export, uid), block, byte, value, ctypes.byref(echo))
        return echo.value

    def topaz_write_byte_after_erase(self, uid: bytes, block: int, byte: int, value: int) -> int:
        """WRITE-E: erases the byte and writes value; returns the byte as the tag reports it.
        KR_TOPAZ_WriteByteAfterErase."""
        return self._write_byte("KR_TOPAZ_WriteByteAfterErase", uid, block, byte, value)

    def topaz_write_byte_without_erase(
        self, uid: bytes, block: int, byte: int, value: int
    ) -> int:
        """WRITE-NE: sets the bits of value in the byte; returns the byte as the tag reports it.
        KR_TOPAZ_WriteByteWithoutErase."""
        return self._write_byte("KR_TOPAZ_WriteByteWithoutErase", uid, block, byte, value)

    def topaz_read_segment(self, uid: bytes, segment: int) -> bytes:
        """RSEG: the 128 bytes of segment 0-3 (its low 2 bits are sent). KR_TOPAZ_ReadSegment."""
        n = ctypes.c_int(0)
        out = buffer(SEGMENT_SIZE)
        self._run(
            "KR_TOPAZ_ReadSegment", _uid("KR_TOPAZ_ReadSegment", uid), segment, ctypes.byref(n), out
        )
        return taken(out, n.value)

    def topaz_read_block(self, uid: bytes, block: int) -> bytes:
        """READ8: the 8 bytes of a block. KR_TOPAZ_ReadBlock."""
        out = buffer(BLOCK_SIZE)
        self._run("KR_TOPAZ_ReadBlock", _uid("KR_TOPAZ_ReadBlock", uid), block, out)
        return taken(out, BLOCK_SIZE)

    def _write_block(self, export: str, uid: bytes, block: int, data: bytes) -> bytes:
        data = _lib.need_bytes(export, "data", data, BLOCK_SIZE)
        echo = buffer(BLOCK_SIZE)
        self._run(export, _uid(export, uid), block, data, echo)
        return taken(echo, BLOCK_SIZE)

    def topaz_write_block_after_erase(self, uid: bytes, block: int, data: bytes) -> bytes:
        """WRITE-E8: erases the block and writes 8 bytes; returns the block as the tag reports
        it. KR_TOPAZ_WriteBlockAfterErase."""
        return self._write_block("KR_TOPAZ_WriteBlockAfterErase", uid, block, data)

    def topaz_write_block_without_erase(self, uid: bytes, block: int, data: bytes) -> bytes:
        """WRITE-NE8: sets the bits of 8 bytes in the block; returns the block as the tag
        reports it. KR_TOPAZ_WriteBlockWithoutErase."""
        return self._write_block("KR_TOPAZ_WriteBlockWithoutErase", uid, block, data)
