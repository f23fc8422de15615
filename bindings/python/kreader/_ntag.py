# SPDX-License-Identifier: MIT
"""NTAG21x tags (NTAG213, NTAG215, NTAG216) through the reader's NTAG commands."""

from __future__ import annotations

import ctypes

from . import _lib
from ._base import ReaderBase, buffer, taken

_lib.declare(
    {
        "KR_NTag_GetVersion": "r:readerId p:version",
        "KR_NTag_Read": "r:readerId b:page p:length p:data",
        "KR_NTag_FastRead": "r:readerId b:startPage b:endPage p:length p:data",
        "KR_NTag_Write": "r:readerId b:page p:data",
        "KR_NTag_WriteMulti": "r:readerId b:page i:length p:data",
        "KR_NTag_CompatibleWrite": "r:readerId b:page p:data",
        "KR_NTag_ReadCounter": "r:readerId p:counter",
        "KR_NTag_Password_Auth": "r:readerId p:password p:pack",
        "KR_NTag_ReadSignature": "r:readerId p:signature",
    }
)

NTAG_PAGE_SIZE = 4
NTAG_VERSION_SIZE = 8
NTAG_READ_SIZE = 16
NTAG_FAST_READ_PAGES = 51  # at most, in one FAST_READ
NTAG_COMPATIBLE_WRITE_SIZE = 16
NTAG_WRITE_MULTI_MAX = 998
NTAG_PASSWORD_SIZE = 4
NTAG_PACK_SIZE = 2
NTAG_SIGNATURE_SIZE = 32


def _tag_answered(r: int) -> bool:
    # KR_NTag_Password_Auth: -1 with a clear error channel means the tag answered, with a PACK
    # other than 00 00.
    return r == 1 or (r == -1 and _lib.last_error_kind() == _lib.ErrorKind.NONE)


class NtagCommands(ReaderBase):
    def ntag_get_version(self) -> bytes:
        """The tag's GET_VERSION answer (8 bytes on NTAG21x; byte 6 gives the size: 0x0F
        NTAG213, 0x11 NTAG215, 0x13 NTAG216). KR_NTag_GetVersion."""
        out = buffer(NTAG_VERSION_SIZE)
        self._run("KR_NTag_GetVersion", out)
        return taken(out, NTAG_VERSION_SIZE)

    def ntag_read(self, page: int) -> bytes:
        """READ: four pages (16 bytes) from page; past the last page the tag rolls over to
        page 0. KR_NTag_Read."""
        n = ctypes.c_int(0)
        out = buffer(NTAG_READ_SIZE)
        self._run("KR_NTag_Read", page, ctypes.byref(n), out)
        return taken(out, n.value)

    def ntag_fast_read(self, start_page: int, end_page: int) -> bytes:
        """FAST_READ of start_page to end_page; an end more than 50 pages past the start is sent
        as start + 50, so at most 51 pages (204 bytes) come back. KR_NTag_FastRead."""
        n = ctypes.c_int(0)
        out = buffer(NTAG_FAST_READ_PAGES * NTAG_PAGE_SIZE)
        self._run("KR_NTag_FastRead", start_page, end_page, ctypes.byref(n), out)
        return taken(out, n.value)

    def ntag_write(self, page: int, data: bytes) -> None:
        """WRITE of one 4-byte page. KR_NTag_Write."""
        data = _lib.need_bytes("KR_NTag_Write", "data", data, NTAG_PAGE_SIZE)
        self._run("KR_NTag_Write", page, data)

    def ntag_write_multi(self, page: int, data: bytes) -> None:
        """Writes data (whole pages, at most 998 bytes) from page; the reader writes page by
        page. KR_NTag_WriteMulti."""
        data = _lib.need_bytes("KR_NTag_WriteMulti", "data", data)
        if len(data) > NTAG_WRITE_MULTI_MAX:
            raise ValueError(f"KR_NTag_WriteMulti: data holds at most 998 bytes, not {len(data)}")
        self._run("KR_NTag_WriteMulti", page, len(data), data)

    def ntag_compatible_write(self, page: int, data: bytes) -> None:
        """COMPATIBILITY_WRITE: 16 bytes, of which the tag stores the first 4 in page.
        KR_NTag_CompatibleWrite."""
        data = _lib.need_bytes(
            "KR_NTag_CompatibleWrite", "data", data, NTAG_COMPATIBLE_WRITE_SIZE
        )
        self._run("KR_NTag_CompatibleWrite", page, data)

    def ntag_read_counter(self) -> int:
        """READ_CNT: the 24-bit NFC counter. KR_NTag_ReadCounter."""
        counter = ctypes.c_int(0)
        self._run("KR_NTag_ReadCounter", ctypes.byref(counter))
        return counter.value

    def ntag_password_auth(self, password: bytes, expected_pack: bytes = bytes(2)) -> bytes:
        """PWD_AUTH with a 4-byte password; returns the tag's 2-byte PACK. The export succeeds
        only for a PACK of 00 00 and returns -1 with the PACK written for any other; that PACK
        is accepted here when it is expected_pack. KR_NTag_Password_Auth."""
        pwd = _lib.need_bytes("KR_NTag_Password_Auth", "password", password, NTAG_PASSWORD_SIZE)
        expected = _lib.need_bytes(
            "KR_NTag_Password_Auth", "expected_pack", expected_pack, NTAG_PACK_SIZE
        )
        pack = buffer(NTAG_PACK_SIZE)
        r = self._run("KR_NTag_Password_Auth", pwd, pack, ok=_tag_answered)
        got = taken(pack, NTAG_PACK_SIZE)
        if got != expected:
            raise _lib.AuthenticationError(
                "KR_NTag_Password_Auth",
                r,
                0,
                _lib.ErrorKind.NONE,
                0,
                "the tag's PACK is not the one expected",
            )
        return got

    def ntag_read_signature(self) -> bytes:
        """READ_SIG: the tag's 32-byte signature. KR_NTag_ReadSignature."""
        out = buffer(NTAG_SIGNATURE_SIZE)
        self._run("KR_NTag_ReadSignature", out)
        return taken(out, NTAG_SIGNATURE_SIZE)
