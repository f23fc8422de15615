# SPDX-License-Identifier: MIT
"""The ZT3M purse scheme: the reader's SAM, the CPU card's files and keys, and the purse."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from . import _exports, _lib
from ._base import REPLY_BUFFER, ReaderBase, buffer, taken
from ._lib import non_negative

_lib.declare(
    {
        # ZT3M CPU card and SAM purse scheme
        "KR_ZT3M_SamReset": "r:readerId b:param p:answerLength p:answer",
        "KR_ZT3M_SamInitial": "r:readerId b:a b:b p:block6 p:block16 b:c",
        "KR_ZT3M_SamGetInfo": "r:readerId b:param p:id6 p:value",
        "KR_ZT3M_Request": "r:readerId p:answer",
        "KR_ZT3M_ChangeKey": "r:readerId p:key1 b:a p:key2 b:b p:answer",
        "KR_ZT3M_ReadPublicFile": "r:readerId p:count p:data",
        "KR_ZT3M_WritePublicFile": "r:readerId b:a p:data",
        "KR_ZT3M_ReadHolderFile": "r:readerId b:a p:count p:data",
        "KR_ZT3M_WriteHolderFile": "r:readerId b:a p:data",
        "KR_ZT3M_ReadUserFile": "r:readerId b:a w:offset w:length p:count p:data",
        "KR_ZT3M_WriteUserFile": "r:readerId b:a w:offset i:length p:data",
        "KR_ZT3M_Balance": "r:readerId p:balance",
        "KR_ZT3M_Debit": "r:readerId b:a u:amount p:block7 p:answer",
        "KR_ZT3M_Consume": "r:readerId b:a u:amount p:block7 p:answer",
        "KR_ZT3M_Record": "r:readerId p:count p:data",
        "KR_ZT3M_GetStatus": "i:which",
    }
)

ZT3M_KEY_SIZE = 16
ZT3M_TERMINAL_SIZE = 6
ZT3M_BLOCK7_SIZE = 7
ZT3M_PUBLIC_FILE_SIZE = 50
ZT3M_HOLDER_FILE_SIZE = 100
ZT3M_USER_FILE_MAX = 1024  # the most one user-file write carries
ZT3M_CARD_ANSWER = 8  # what the request and the key change answer at least

# KR_ZT3M_GetStatus selectors.
CARD_STATUS_WORD = _exports.KR_ZT3M_CARD_STATUS_WORD
READER_STATUS = _exports.KR_ZT3M_READER_STATUS


@dataclass(frozen=True)
class SamInfo:
    """The SAM's 6-byte identifier and its 32-bit value (KR_ZT3M_SamGetInfo)."""

    id: bytes
    value: int


@dataclass(frozen=True)
class Zt3mStatus:
    """What the last ZT3M step left: the card's status word and the reader's status byte."""

    card_status_word: int
    reader_status: int


def zt3m_get_status(which: int = CARD_STATUS_WORD) -> int:
    """The last ZT3M step's card status word (which 0) or reader status (otherwise); no reader
    traffic, shared by every reader and thread. KR_ZT3M_GetStatus."""
    return _lib.call("KR_ZT3M_GetStatus", which, ok=non_negative, channel=False)


class Zt3mCommands(ReaderBase):
    def _zt3m_counted(self, export: str, *args: object, size: int = REPLY_BUFFER) -> bytes:
        n = ctypes.c_int(0)
        out = buffer(size)
        self._run(export, *args, ctypes.byref(n), out)
        return taken(out, n.value)

    def _zt3m_answer(self, export: str, length: int, *args: object) -> bytes:
        # The export hands back no length: the first `length` bytes of the answer buffer.
        length = _lib.need_int(export, "answer_length", length, 0, REPLY_BUFFER)
        out = buffer()
        self._run(export, *args, out)
        return taken(out, length)

    def zt3m_sam_reset(self, param: int = 0) -> bytes:
        """Resets the SAM; returns its answer. KR_ZT3M_SamReset."""
        n = ctypes.c_ubyte(0)
        out = buffer(256)
        self._run("KR_ZT3M_SamReset", param, ctypes.byref(n), out)
        return taken(out, n.value)

    def zt3m_sam_initial(self, a: int, b: int, block6: bytes, block16: bytes, c: int) -> None:
        """Initialises the SAM (block6: 6 bytes, block16: 16 bytes; the trace shows neither).
        KR_ZT3M_SamInitial."""
        block6 = _lib.need_bytes("KR_ZT3M_SamInitial", "block6", block6, ZT3M_TERMINAL_SIZE)
        block16 = _lib.need_bytes("KR_ZT3M_SamInitial", "block16", block16, ZT3M_KEY_SIZE)
        self._run("KR_ZT3M_SamInitial", a, b, block6, block16, c)

    def zt3m_sam_get_info(self, param: int = 0) -> SamInfo:
        """The SAM's identifier and 32-bit value. KR_ZT3M_SamGetInfo."""
        ident = buffer(6)
        value = ctypes.c_int(0)
        self._run("KR_ZT3M_SamGetInfo", param, ident, ctypes.byref(value))
        return SamInfo(taken(ident, 6), value.value & 0xFFFFFFFF)

    def zt3m_request(self, answer_length: int = ZT3M_CARD_ANSWER) -> bytes:
        """Finds the card; returns the first answer_length bytes of its answer (the export gives
        no length; it guarantees 8). KR_ZT3M_Request."""
        return self._zt3m_answer("KR_ZT3M_Request", answer_length)

    def zt3m_change_key(
        self, key1: bytes, a: int, key2: bytes, b: int, answer_length: int = ZT3M_CARD_ANSWER
    ) -> bytes:
        """Changes key a from key1 to key2 (16 bytes each), b its version; returns the first
        answer_length bytes of the answer. KR_ZT3M_ChangeKey."""
        key1 = _lib.need_bytes("KR_ZT3M_ChangeKey", "key1", key1, ZT3M_KEY_SIZE)
        key2 = _lib.need_bytes("KR_ZT3M_ChangeKey", "key2", key2, ZT3M_KEY_SIZE)
        return self._zt3m_answer("KR_ZT3M_ChangeKey", answer_length, key1, a, key2, b)

    def zt3m_read_public_file(self) -> bytes:
        """The public file. KR_ZT3M_ReadPublicFile."""
        return self._zt3m_counted("KR_ZT3M_ReadPublicFile")

    def zt3m_write_public_file(self, a: int, data: bytes) -> None:
        """Writes the public file (50 bytes). KR_ZT3M_WritePublicFile."""
        data = _lib.need_bytes("KR_ZT3M_WritePublicFile", "data", data, ZT3M_PUBLIC_FILE_SIZE)
        self._run("KR_ZT3M_WritePublicFile", a, data)

    def zt3m_read_holder_file(self, a: int) -> bytes:
        """Holder file a. KR_ZT3M_ReadHolderFile."""
        return self._zt3m_counted("KR_ZT3M_ReadHolderFile", a)

    def zt3m_write_holder_file(self, a: int, data: bytes) -> None:
        """Writes holder file a (100 bytes). KR_ZT3M_WriteHolderFile."""
        data = _lib.need_bytes("KR_ZT3M_WriteHolderFile", "data", data, ZT3M_HOLDER_FILE_SIZE)
        self._run("KR_ZT3M_WriteHolderFile", a, data)

    def zt3m_read_user_file(self, a: int, offset: int, length: int) -> bytes:
        """length bytes of user file a from offset (both 16-bit). KR_ZT3M_ReadUserFile."""
        length = _lib.need_int("KR_ZT3M_ReadUserFile", "length", length)
        return self._zt3m_counted("KR_ZT3M_ReadUserFile", a, offset, length, size=max(length, 1))

    def zt3m_write_user_file(self, a: int, offset: int, data: bytes) -> None:
        """Writes data (at most 1024 bytes) to user file a at offset. KR_ZT3M_WriteUserFile."""
        data = _lib.need_bytes("KR_ZT3M_WriteUserFile", "data", data)
        if len(data) > ZT3M_USER_FILE_MAX:
            raise _lib.refusal(
                "KR_ZT3M_WriteUserFile", f"a user-file write carries at most {ZT3M_USER_FILE_MAX} bytes"
            )
        self._run("KR_ZT3M_WriteUserFile", a, offset, len(data), data)

    def zt3m_balance(self) -> int:
        """The purse balance (unsigned 32-bit). KR_ZT3M_Balance."""
        value = ctypes.c_int(0)
        self._run("KR_ZT3M_Balance", ctypes.byref(value))
        return value.value & 0xFFFFFFFF

    def zt3m_debit(self, a: int, amount: int, block7: bytes, answer_length: int = 16) -> bytes:
        """Debits amount (unsigned 32-bit; block7: 7 bytes); returns the first answer_length
        bytes of the answer. KR_ZT3M_Debit."""
        block7 = _lib.need_bytes("KR_ZT3M_Debit", "block7", block7, ZT3M_BLOCK7_SIZE)
        return self._zt3m_answer("KR_ZT3M_Debit", answer_length, a, amount, block7)

    def zt3m_consume(self, a: int, amount: int, block7: bytes, answer_length: int = 16) -> bytes:
        """As zt3m_debit, for a purchase. KR_ZT3M_Consume."""
        block7 = _lib.need_bytes("KR_ZT3M_Consume", "block7", block7, ZT3M_BLOCK7_SIZE)
        return self._zt3m_answer("KR_ZT3M_Consume", answer_length, a, amount, block7)

    def zt3m_record(self) -> bytes:
        """The transaction record. KR_ZT3M_Record."""
        return self._zt3m_counted("KR_ZT3M_Record")

    def zt3m_get_status(self) -> Zt3mStatus:
        """Both status values of the last ZT3M step, of whichever reader or thread ran it.
        KR_ZT3M_GetStatus."""
        return Zt3mStatus(zt3m_get_status(CARD_STATUS_WORD), zt3m_get_status(READER_STATUS))
