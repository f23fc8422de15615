# SPDX-License-Identifier: MIT
"""ISO 14443 Type B activation and halt, the AT88RF020 and the ST SR176, SR512 and SRIX4K tags.

APDUs to an activated Type B card: type_b_cos."""

from __future__ import annotations

import ctypes

from . import _exports, _lib
from ._base import ReaderBase, buffer, taken
from ._lib import non_negative, unless_refused
from ._typea import MultiBlockRead
from ._ultralight import _apdu

_lib.declare(
    {
        "KR_TypeB_Reset": "r:readerId i:mode p:answerLength p:answer",
        "KR_TypeB_Request": "r:readerId i:mode p:parameters p:answerLength p:answer",
        "KR_TypeB_ResetEx": "r:readerId i:mode p:parameters p:answerLength p:answer",
        "KR_TypeB_Halt": "r:readerId p:pupi",
        "KR_AT88RF020_Check": "r:readerId p:password",
        "KR_AT88RF020_Read": "r:readerId b:page p:data",
        "KR_AT88RF020_Write": "r:readerId b:page p:data",
        "KR_AT88RF020_Lock": "r:readerId p:lockData",
        "KR_AT88RF020_Count": "r:readerId p:countData",
        "KR_AT88RF020_DeSel": "r:readerId",
        "KR_AT88RF020_ReadMulti": "r:readerId b:firstPage b:count p:dataLength p:data",
        "KR_AT88RF020_WriteMulti": "r:readerId b:firstPage b:count i:dataLength p:data",
        "KR_ST_Active": "r:readerId p:chipId",
        "KR_ST_DeActive": "r:readerId",
        "KR_SR176_GetUID": "r:readerId p:uid",
        "KR_SR176_Read": "r:readerId b:block p:data",
        "KR_SR176_Write": "r:readerId b:block p:data",
        "KR_SR176_Lock": "r:readerId b:lockByte",
        "KR_SR176_LockStatus": "r:readerId p:lockStatus",
        "KR_SR176_ReadMulti": "r:readerId b:firstBlock b:count p:dataLength p:data",
        "KR_SR176_WriteMulti": "r:readerId b:firstBlock b:count i:dataLength p:data",
        "KR_SR512_Read": "r:readerId b:block p:data",
        "KR_SR512_Write": "r:readerId b:block p:data",
        "KR_SRIX4K_Check": "r:readerId p:challenge p:answer",
        "KR_SR512_GetUID": "r:readerId p:uid",
        "KR_SR512_Lock": "r:readerId w:lockValue",
        "KR_SR512_LockStatus": "r:readerId p:lockStatus",
        "KR_SR512_ReadMulti": "r:readerId b:firstBlock b:count p:dataLength p:data",
        "KR_SR512_WriteMulti": "r:readerId b:firstBlock b:count i:dataLength p:data",
    }
)

MODE_S = _exports.KR_TYPEB_RESET_WUPB  # type_b_reset: the mode letter S (kreader.h's value)
ID_CARD_PARAMETERS = bytes.fromhex("00080108")  # ATTRIB parameters 1 to 4 of the ID card

PUPI_SIZE = 4
AT88_PAGE_SIZE = 8
AT88_PASSWORD_SIZE = 8
SR176_BLOCK_SIZE = 2
SR512_BLOCK_SIZE = 4
SR_UID_SIZE = 8
SRIX4K_CHALLENGE_SIZE = 6
SRIX4K_ANSWER_SIZE = 3
MULTI_WRITE_MAX = 98

# Outputs are written only on success, and a refusal may return a status that is also a valid
# first reply byte: a length still holding this value tells the refusal apart.
_UNWRITTEN = -1


class Iso14443bCommands(ReaderBase):
    def type_b_cos(self, apdu: bytes) -> bytes:
        """As type_a_cos, for a card the reader activated as Type B. KR_TypeB_COS."""
        return _apdu(self, "KR_TypeB_COS", apdu)

    def _typeb_answer(self, export: str, *args) -> bytes:
        n = ctypes.c_int(0)
        out = buffer()
        self._run(export, *args, ctypes.byref(n), out)
        return taken(out, n.value)

    def type_b_reset(self, mode: int = MODE_S) -> bytes:
        """Activates a Type B card (mode 0x53 sends flag 01, anything else 00); returns the
        reader's answer (ATQB and ATTRIB answer) whole. KR_TypeB_Reset."""
        return self._typeb_answer("KR_TypeB_Reset", mode)

    def type_b_request(self, mode: int = _exports.KR_WUPB, parameters: bytes = ID_CARD_PARAMETERS) -> bytes:
        """Activates a Type B card with the mode byte and the 4 ATTRIB parameters; returns the
        reader's answer whole. KR_TypeB_Request."""
        p = _lib.need_bytes("KR_TypeB_Request", "parameters", parameters, 4)
        return self._typeb_answer("KR_TypeB_Request", mode, p)

    def type_b_reset_ex(self, mode: int = _exports.KR_WUPB, parameters: bytes = ID_CARD_PARAMETERS) -> bytes:
        """The same as type_b_request. KR_TypeB_ResetEx."""
        p = _lib.need_bytes("KR_TypeB_ResetEx", "parameters", parameters, 4)
        return self._typeb_answer("KR_TypeB_ResetEx", mode, p)

    def type_b_halt(self, pupi: bytes) -> None:
        """Halts the Type B card with this 4-byte PUPI. KR_TypeB_Halt."""
        self._run("KR_TypeB_Halt", _lib.need_bytes("KR_TypeB_Halt", "pupi", pupi, PUPI_SIZE))

    # ---- AT88RF020 ----

    def at88rf020_check(self, password: bytes) -> None:
        """Presents the 8-byte password. KR_AT88RF020_Check."""
        p = _lib.need_bytes("KR_AT88RF020_Check", "password", password, AT88_PASSWORD_SIZE)
        self._run("KR_AT88RF020_Check", p)

    def at88rf020_read(self, page: int) -> bytes:
        """Reads one 8-byte page. KR_AT88RF020_Read."""
        out = buffer(AT88_PAGE_SIZE)
        self._run("KR_AT88RF020_Read", page, out)
        return taken(out, AT88_PAGE_SIZE)

    def at88rf020_write(self, page: int, data: bytes) -> None:
        """Writes one 8-byte page. KR_AT88RF020_Write."""
        d = _lib.need_bytes("KR_AT88RF020_Write", "data", data, AT88_PAGE_SIZE)
        self._run("KR_AT88RF020_Write", page, d)

    def at88rf020_lock(self, lock_data: bytes) -> None:
        """Sets lock bits (4 bytes of lock data). KR_AT88RF020_Lock."""
        d = _lib.need_bytes("KR_AT88RF020_Lock", "lock_data", lock_data, 4)
        self._run("KR_AT88RF020_Lock", d)

    def at88rf020_count(self, count_data: bytes) -> None:
        """Steps the counter (6 bytes of count data). KR_AT88RF020_Count."""
        d = _lib.need_bytes("KR_AT88RF020_Count", "count_data", count_data, 6)
        self._run("KR_AT88RF020_Count", d)

    def at88rf020_de_sel(self) -> None:
        """Deselects the card. KR_AT88RF020_DeSel."""
        self._run("KR_AT88RF020_DeSel")

    def _typeb_read_multi(self, export: str, first: int, count: int) -> MultiBlockRead:
        n = ctypes.c_int(_UNWRITTEN)
        out = buffer()
        r = self._run(
            export,
            first,
            count,
            ctypes.byref(n),
            out,
            ok=unless_refused(lambda r: r >= 0 and n.value >= 0),
        )
        return MultiBlockRead(r, taken(out, n.value))

    def _typeb_write_multi(self, export: str, first: int, count: int, data: bytes) -> int:
        d = _lib.need_bytes(export, "data", data)
        if len(d) > MULTI_WRITE_MAX:
            raise ValueError(f"{export}: data holds at most {MULTI_WRITE_MAX} bytes, not {len(d)}")
        return self._run(export, first, count, len(d), d, ok=unless_refused(non_negative))

    def at88rf020_read_multi(self, first_page: int, count: int) -> MultiBlockRead:
        """Reads count pages from first_page; returns the reader's first reply byte and the
        data. KR_AT88RF020_ReadMulti."""
        return self._typeb_read_multi("KR_AT88RF020_ReadMulti", first_page, count)

    def at88rf020_write_multi(self, first_page: int, count: int, data: bytes) -> int:
        """Writes up to 98 bytes to count pages from first_page; returns the reader's first
        reply byte. KR_AT88RF020_WriteMulti."""
        return self._typeb_write_multi("KR_AT88RF020_WriteMulti", first_page, count, data)

    # ---- ST SR tags ----

    def st_active(self) -> int:
        """Selects an ST tag in the field; returns its chip ID. KR_ST_Active."""
        chip = ctypes.c_ubyte(0)
        self._run("KR_ST_Active", ctypes.byref(chip))
        return chip.value

    def st_de_active(self) -> None:
        """Deselects the ST tag. KR_ST_DeActive."""
        self._run("KR_ST_DeActive")

    def sr176_get_uid(self) -> bytes:
        """The SR176's 8-byte UID: blocks 3, 2, 1 and 0 in that order. A block whose read the
        reader refused with a positive status keeps zeros when a later read succeeds (the export
        returns the last read's result). KR_SR176_GetUID."""
        out = buffer(SR_UID_SIZE)
        self._run("KR_SR176_GetUID", out)
        return taken(out, SR_UID_SIZE)

    def sr176_read(self, block: int) -> bytes:
        """Reads one 2-byte block. KR_SR176_Read."""
        out = buffer(SR176_BLOCK_SIZE)
        self._run("KR_SR176_Read", block, out)
        return taken(out, SR176_BLOCK_SIZE)

    def sr176_write(self, block: int, data: bytes) -> None:
        """Writes one 2-byte block. KR_SR176_Write."""
        d = _lib.need_bytes("KR_SR176_Write", "data", data, SR176_BLOCK_SIZE)
        self._run("KR_SR176_Write", block, d)

    def sr176_lock(self, lock_byte: int) -> None:
        """Sets the lock byte. KR_SR176_Lock."""
        self._run("KR_SR176_Lock", lock_byte)

    def sr176_lock_status(self) -> int:
        """The lock byte. KR_SR176_LockStatus."""
        status = ctypes.c_ubyte(0)
        self._run("KR_SR176_LockStatus", ctypes.byref(status))
        return status.value

    def sr176_read_multi(self, first_block: int, count: int) -> MultiBlockRead:
        """As at88rf020_read_multi, for SR176 blocks. KR_SR176_ReadMulti."""
        return self._typeb_read_multi("KR_SR176_ReadMulti", first_block, count)

    def sr176_write_multi(self, first_block: int, count: int, data: bytes) -> int:
        """As at88rf020_write_multi, for SR176 blocks. KR_SR176_WriteMulti."""
        return self._typeb_write_multi("KR_SR176_WriteMulti", first_block, count, data)

    def sr512_read(self, block: int) -> bytes:
        """Reads one 4-byte block (SR512, SRIX4K; 0xFF: the system block). KR_SR512_Read."""
        out = buffer(SR512_BLOCK_SIZE)
        self._run("KR_SR512_Read", block, out)
        return taken(out, SR512_BLOCK_SIZE)

    def sr512_write(self, block: int, data: bytes) -> None:
        """Writes one 4-byte block. KR_SR512_Write."""
        d = _lib.need_bytes("KR_SR512_Write", "data", data, SR512_BLOCK_SIZE)
        self._run("KR_SR512_Write", block, d)

    def srix4k_check(self, challenge: bytes) -> bytes:
        """SRIX4K check: a 6-byte challenge in, the tag's 3-byte answer out. KR_SRIX4K_Check."""
        c = _lib.need_bytes("KR_SRIX4K_Check", "challenge", challenge, SRIX4K_CHALLENGE_SIZE)
        out = buffer(SRIX4K_ANSWER_SIZE)
        self._run("KR_SRIX4K_Check", c, out)
        return taken(out, SRIX4K_ANSWER_SIZE)

    def sr512_get_uid(self) -> bytes:
        """The 8-byte UID of an SR512 or SRIX4K. KR_SR512_GetUID."""
        out = buffer(SR_UID_SIZE)
        self._run("KR_SR512_GetUID", out)
        return taken(out, SR_UID_SIZE)

    def sr512_lock(self, lock_value: int) -> None:
        """Locks: two flags go to the reader, bits 15-8 of lock_value non-zero and lock_value
        non-zero. KR_SR512_Lock."""
        self._run("KR_SR512_Lock", lock_value)

    def sr512_lock_status(self) -> bytes:
        """The first two bytes of block 0xFF. KR_SR512_LockStatus."""
        out = buffer(2)
        self._run("KR_SR512_LockStatus", out)
        return taken(out, 2)

    def sr512_read_multi(self, first_block: int, count: int) -> MultiBlockRead:
        """As at88rf020_read_multi, for SR512 blocks. KR_SR512_ReadMulti."""
        return self._typeb_read_multi("KR_SR512_ReadMulti", first_block, count)

    def sr512_write_multi(self, first_block: int, count: int, data: bytes) -> int:
        """As at88rf020_write_multi, for SR512 blocks. KR_SR512_WriteMulti."""
        return self._typeb_write_multi("KR_SR512_WriteMulti", first_block, count, data)
