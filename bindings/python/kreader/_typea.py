# SPDX-License-Identifier: MIT
"""ISO 14443 Type A activation and MIFARE Classic."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from . import _exports, _lib
from ._base import ReaderBase, buffer, taken
from ._lib import non_negative, unless_refused

# The header's values (kreader.h), through the table written from it.
REQA = _exports.KR_REQA
WUPA = _exports.KR_WUPA
KEY_A = _exports.KR_KEY_A
KEY_B = _exports.KR_KEY_B

BLOCK_SIZE = 16
KEY_SIZE = 6
UID_BUFFER = 10

# Outputs are written only on success, and a refusal may return a status that is also a valid
# length or reply byte: an output still holding this value tells the refusal apart.
_UNWRITTEN_LENGTH = 0xFF


@dataclass(frozen=True)
class Selection:
    """A card's answer to anticollision and select."""

    sak: int
    uid: bytes


@dataclass(frozen=True)
class Activation:
    """A card's answers to request, anticollision and select in one command."""

    atqa: bytes  # the two bytes in reply order
    sak: int
    uid: bytes


@dataclass(frozen=True)
class MultiBlockRead:
    """What a multi-block read hands back: the reader's first reply byte and the block data."""

    first_byte: int
    data: bytes


def _uid_size_from_atqa(atqa0: int) -> int:
    # Bits 7-6 of the first ATQA byte: single (4), double (7) or triple (10) size UID.
    return {0: 4, 1: 7, 2: 10}.get(atqa0 >> 6, UID_BUFFER)


class TypeACommands(ReaderBase):
    def request_card(self, mode: int = REQA) -> int:
        """Type A request (REQA 0x26 or WUPA 0x52); returns the ATQA, first reply byte x 256 +
        second. KR_RequestCard."""
        atqa = ctypes.c_ushort(0)
        self._run("KR_RequestCard", mode, ctypes.byref(atqa))
        return atqa.value

    def anti_collide(self) -> bytes:
        """Anticollision; returns the UID the reader reports. KR_AntiCollide."""
        n = ctypes.c_ubyte(0)
        uid = buffer(UID_BUFFER)
        self._run("KR_AntiCollide", ctypes.byref(n), uid)
        return taken(uid, n.value)

    def anti_collide_and_select(self, mode: int = 1) -> Selection:
        """Anticollision and select in one step (mode byte passed to the reader); returns the
        SAK and the UID (empty when only the SAK came back). KR_AntiCollideAndSelect."""
        sak = ctypes.c_ubyte(0)
        n = ctypes.c_ubyte(_UNWRITTEN_LENGTH)
        uid = buffer(UID_BUFFER)
        self._run(
            "KR_AntiCollideAndSelect",
            mode,
            ctypes.byref(sak),
            ctypes.byref(n),
            uid,
            ok=unless_refused(lambda r: r >= 0 and n.value != _UNWRITTEN_LENGTH),
        )
        return Selection(sak.value, taken(uid, n.value))

    def card_select(self, uid: bytes) -> None:
        """Selects the card with this UID. KR_CardSelect."""
        data = _lib.need_bytes("KR_CardSelect", "uid", uid)
        if len(data) > 100:
            raise ValueError(f"KR_CardSelect: uid holds at most 100 bytes, not {len(data)}")
        self._run("KR_CardSelect", len(data), data)

    def card_halt(self) -> None:
        """Halts the selected card. KR_CardHalt."""
        self._run("KR_CardHalt")

    def key_down_authorization(self, key_type: int, block: int, key_index: int) -> None:
        """Authenticates the sector of block with the key at key_index of the reader's key
        store (see download_key). key_type KEY_A (0x60) or KEY_B (0x61).
        KR_KeyDown_Authorization."""
        self._run("KR_KeyDown_Authorization", key_type, block, key_index)

    def key_authorization(self, key_type: int, block: int, key: bytes) -> None:
        """Authenticates the sector of block with a 6-byte key. key_type KEY_A (0x60) or KEY_B
        (0x61). KR_KeyAuthorization."""
        data = _lib.need_bytes("KR_KeyAuthorization", "key", key, KEY_SIZE)
        self._run("KR_KeyAuthorization", key_type, block, data)

    def download_key(self, key_index: int, key: bytes) -> None:
        """Stores a 6-byte key at key_index of the reader's key store. KR_DownLoadKey."""
        data = _lib.need_bytes("KR_DownLoadKey", "key", key, KEY_SIZE)
        self._run("KR_DownLoadKey", key_index, data)

    def read_a_block(self, block: int, length: int = BLOCK_SIZE) -> bytes:
        """Reads a block: its first length bytes (16 for the whole block). KR_ReadaBlock."""
        length = _lib.need_int("KR_ReadaBlock", "length", length, 0, 1024)
        out = buffer(max(length, 1))
        self._run("KR_ReadaBlock", block, length, out)
        return taken(out, length)

    def write_a_block(self, block: int, data: bytes) -> None:
        """Writes data (16 bytes for a block; at most 99) to a block. KR_WriteaBlock."""
        data = _lib.need_bytes("KR_WriteaBlock", "data", data)
        self._run("KR_WriteaBlock", block, len(data), data)

    def write_a_block0(self, block: int, data: bytes) -> None:
        """Writes block 0 (the manufacturer block of cards that allow it): halts the card, then
        writes data (at most 99 bytes) through the block-0 command. KR_WriteaBlock0."""
        data = _lib.need_bytes("KR_WriteaBlock0", "data", data)
        self._run("KR_WriteaBlock0", block, len(data), data)

    def purse_initial(self, block: int, value: int) -> None:
        """Formats block as a value block holding value (signed 32-bit). KR_Purse_Initial."""
        self._run("KR_Purse_Initial", block, value)

    def purse_read(self, block: int) -> int:
        """The value of a value block. KR_Purse_Read."""
        value = ctypes.c_int(0)
        self._run("KR_Purse_Read", block, ctypes.byref(value))
        return value.value

    def purse_decrease(self, block: int, value: int) -> None:
        """Decrements the value of block by value into the card's transfer buffer.
        KR_Purse_Decrease."""
        self._run("KR_Purse_Decrease", block, value)

    def purse_charge(self, block: int, value: int) -> None:
        """Increments the value of block by value into the card's transfer buffer.
        KR_Purse_Charge."""
        self._run("KR_Purse_Charge", block, value)

    def restore(self, block: int) -> None:
        """Loads the value of block into the card's transfer buffer. KR_Restore."""
        self._run("KR_Restore", block)

    def transfer(self, block: int) -> None:
        """Writes the card's transfer buffer to block. KR_Transfer."""
        self._run("KR_Transfer", block)

    def read_m1_multi_block(self, first_block: int, count: int) -> MultiBlockRead:
        """Reads count blocks from first_block; returns the reader's first reply byte and the
        block data. KR_ReadM1MultiBlock."""
        n = ctypes.c_int(-1)
        out = buffer()
        first = self._run(
            "KR_ReadM1MultiBlock",
            first_block,
            count,
            ctypes.byref(n),
            out,
            ok=unless_refused(lambda r: r >= 0 and n.value >= 0),
        )
        return MultiBlockRead(first, taken(out, n.value))

    def write_m1_multi_block(self, first_block: int, count: int, data: bytes) -> int:
        """Writes data (at most 98 bytes) to count blocks from first_block; returns the
        reader's first reply byte. KR_WriteM1MultiBlock."""
        data = _lib.need_bytes("KR_WriteM1MultiBlock", "data", data)
        return self._run(
            "KR_WriteM1MultiBlock",
            first_block,
            count,
            len(data),
            data,
            ok=unless_refused(non_negative),
        )

    def request_anti_and_select(self, mode1: int = REQA, mode2: int = 1) -> Activation:
        """Request, anticollision and select in one command. The export does not report the
        UID's length: it is taken from the ATQA's UID size bits (4, 7 or 10 bytes).
        KR_RequestAntiandSelect."""
        atqa = buffer(2)
        sak = ctypes.c_ubyte(0)
        uid = buffer(UID_BUFFER)
        self._run("KR_RequestAntiandSelect", mode1, mode2, atqa, ctypes.byref(sak), 0, uid)
        a = taken(atqa, 2)
        return Activation(a, sak.value, taken(uid, _uid_size_from_atqa(a[0])))

    def anti_collide_level(self, level: int) -> bytes:
        """Anticollision at one cascade level; returns the reply data. KR_AntiCollide_Level."""
        n = ctypes.c_ubyte(0)
        out = buffer()
        self._run("KR_AntiCollide_Level", level, ctypes.byref(n), out)
        return taken(out, n.value)

    def select_card_level(self, level: int) -> int:
        """Select at one cascade level; returns the SAK. KR_SelectCard_Level."""
        sak = ctypes.c_ubyte(0)
        self._run("KR_SelectCard_Level", level, ctypes.byref(sak))
        return sak.value
