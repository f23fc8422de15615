# SPDX-License-Identifier: MIT
"""MIFARE Ultralight, Ultralight C and the ISO 14443-4 Type A transport."""

from __future__ import annotations

import ctypes

from . import _lib
from ._base import ReaderBase, buffer, taken
from ._typea import WUPA

PAGE_SIZE = 4
READ_SIZE = 16  # one read returns four pages
ULTRALIGHT_C_KEY_SIZE = 16


def _apdu(reader: ReaderBase, export: str, apdu: bytes) -> bytes:
    data = _lib.need_bytes(export, "apdu", apdu)
    n = ctypes.c_int(0)
    out = buffer()
    reader._run(export, len(data), data, ctypes.byref(n), out)
    return taken(out, n.value)


class UltralightCommands(ReaderBase):
    def ultralight_read(self, page: int) -> bytes:
        """Reads 4 pages (16 bytes) from page. KR_UltraLightRead."""
        out = buffer(READ_SIZE)
        self._run("KR_UltraLightRead", page, out)
        return taken(out, READ_SIZE)

    def ultralight_write(self, page: int, data: bytes) -> None:
        """Writes one 4-byte page. KR_UltraLightWrite."""
        data = _lib.need_bytes("KR_UltraLightWrite", "data", data, PAGE_SIZE)
        self._run("KR_UltraLightWrite", page, data)

    def ultralight_write_multi_block(self, page: int, data: bytes) -> None:
        """Writes whole pages (at most 99 bytes) from page. KR_UltraLightWriteMultiBlock."""
        data = _lib.need_bytes("KR_UltraLightWriteMultiBlock", "data", data)
        self._run("KR_UltraLightWriteMultiBlock", page, len(data), data)

    def ultralight_c_auth(self, key: bytes) -> None:
        """Ultralight C authentication with a 16-byte key (the reader runs the protocol).
        KR_UltraLightCAuth."""
        data = _lib.need_bytes("KR_UltraLightCAuth", "key", key, ULTRALIGHT_C_KEY_SIZE)
        self._run("KR_UltraLightCAuth", data)

    def ultralight_c_write_key(self, key: bytes) -> None:
        """Stores a 16-byte Ultralight C key in pages 0x2C-0x2F. KR_UltraLightCWriteKey."""
        data = _lib.need_bytes("KR_UltraLightCWriteKey", "key", key, ULTRALIGHT_C_KEY_SIZE)
        self._run("KR_UltraLightCWriteKey", data)

    def ultralight_c_config_auth_protection(self, auth0: int, auth1: int) -> None:
        """Sets AUTH0 (the first protected page) and AUTH1 (bit 0: 1 protects writes only, 0
        reads too). KR_UltraLightCConfigAuthProtection."""
        self._run("KR_UltraLightCConfigAuthProtection", auth0, auth1)

    def type_a_reset(self, mode: int = WUPA, mode2: int = 1) -> bytes:
        """Activates a Type A card for APDUs (mode WUPA 0x52 or REQA 0x26, then the second mode
        byte); returns the answer to select. KR_TypeA_Reset."""
        n = ctypes.c_int(0)
        out = buffer()
        self._run("KR_TypeA_Reset", mode, mode2, ctypes.byref(n), out)
        return taken(out, n.value)

    def type_a_cos(self, apdu: bytes) -> bytes:
        """Sends one command APDU (at most 1024 bytes) to the activated card; returns the
        response data followed by SW1 SW2 (not interpreted: a card error is no exception).
        KR_TypeA_COS."""
        return _apdu(self, "KR_TypeA_COS", apdu)

