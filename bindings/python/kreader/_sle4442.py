# SPDX-License-Identifier: MIT
"""SLE4442 contact memory cards: main memory, protection memory, security memory and the PSC."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from . import _lib
from ._base import ReaderBase, buffer, taken
from ._lib import ErrorKind

SLE_DONE = 1000  # what the plain commands return on success
SLE_WRITE_MAX = 98  # main-memory bytes one verified write carries
SLE_ATR_SIZE = 4
SLE_PROTECTION_SIZE = 4
SLE_PSC_SIZE = 3

_lib.declare(
    {
        "KR_SLE_Reset": "r:readerId p:answer",
        "KR_SLE_ReadMainMemory": "r:readerId b:address b:count p:data",
        "KR_SLE_WriteMainMemory": "r:readerId b:address b:count p:data",
        "KR_SLE_ReadPROM": "r:readerId p:data",
        "KR_SLE_WriteProtectedDataMemory": "r:readerId b:address b:count p:data",
        "KR_SLE_ReadSecurityLogic": "r:readerId p:first p:data",
        "KR_SLE_WritePSC": "r:readerId p:psc",
        "KR_SLE_VerifyPSC": "r:readerId p:psc p:code",
    }
)


@dataclass(frozen=True)
class SecurityMemory:
    """The security memory as the card shows it: the error counter's bits (0x07 with all three
    attempts left) and the PSC bytes, zeros until the PSC is verified."""

    error_counter: int
    psc: bytes

    @property
    def attempts_left(self) -> int:
        return bin(self.error_counter & 0x07).count("1")


def _done(r: int) -> bool:
    return r == SLE_DONE


def _count(r: int) -> bool:
    # A count, which a refusal (1..127) or a wrong echo (0) can look like: the channel decides.
    return r >= 0 and _lib.last_error_kind() == ErrorKind.NONE


def _data(export: str, address: int, data: bytes) -> bytes:
    address = _lib.need_int(export, "address", address)
    b = _lib.need_bytes(export, "data", data)
    if not 1 <= len(b) <= SLE_WRITE_MAX:
        raise ValueError(f"{export}: data holds 1 to {SLE_WRITE_MAX} bytes, not {len(b)}")
    if address + len(b) > 0x100:
        raise ValueError(f"{export}: {len(b)} bytes from address {address} go past address 255")
    return b


class Sle4442Commands(ReaderBase):
    def sle_reset(self) -> bytes:
        """Resets the card (which drops a verified PSC); returns the 4-byte answer to reset.
        KR_SLE_Reset."""
        answer = buffer()
        self._run("KR_SLE_Reset", answer, ok=_done)
        return taken(answer, SLE_ATR_SIZE)

    def sle_read_main_memory(self, address: int, count: int) -> bytes:
        """Reads count bytes of main memory from address; returns what the card gave.
        KR_SLE_ReadMainMemory."""
        count = _lib.need_int("KR_SLE_ReadMainMemory", "count", count)
        data = buffer(max(count, 1))
        n = self._run("KR_SLE_ReadMainMemory", address, count, data, ok=_count)
        return taken(data, n)

    def sle_write_main_memory(self, address: int, data: bytes) -> None:
        """Writes 1 to 98 bytes at address and reads them back; ReaderError with result -2 when
        the card holds other bytes (protected ones, or the PSC not verified).
        KR_SLE_WriteMainMemory."""
        b = _data("KR_SLE_WriteMainMemory", address, data)
        self._run("KR_SLE_WriteMainMemory", address, len(b), b)

    def sle_read_prom(self) -> bytes:
        """Reads the 4-byte protection memory (bit 0 of byte 0 is address 0; 0 = protected).
        KR_SLE_ReadPROM."""
        data = buffer(SLE_PROTECTION_SIZE)
        self._run("KR_SLE_ReadPROM", data, ok=_done)
        return taken(data, SLE_PROTECTION_SIZE)

    def sle_write_protected_data_memory(self, address: int, data: bytes) -> None:
        """Protects bytes of addresses 0-31 by writing their present content again, verified as
        sle_write_main_memory. KR_SLE_WriteProtectedDataMemory."""
        b = _data("KR_SLE_WriteProtectedDataMemory", address, data)
        if address + len(b) > 32:
            raise ValueError("KR_SLE_WriteProtectedDataMemory: only addresses 0 to 31 are "
                             "protected")
        self._run("KR_SLE_WriteProtectedDataMemory", address, len(b), b)

    def sle_read_security_logic(self) -> SecurityMemory:
        """Reads the security memory: the error counter and the PSC bytes the card shows.
        KR_SLE_ReadSecurityLogic."""
        first = ctypes.c_ubyte(0)
        data = buffer(SLE_PSC_SIZE)
        self._run("KR_SLE_ReadSecurityLogic", ctypes.byref(first), data, ok=_done)
        return SecurityMemory(first.value, taken(data, SLE_PSC_SIZE))

    def sle_write_psc(self, psc: bytes) -> None:
        """Changes the PSC (after sle_verify_psc) and reads it back; ReaderError with result -2
        when the card does not hold the new one. KR_SLE_WritePSC."""
        b = _lib.need_bytes("KR_SLE_WritePSC", "psc", psc, SLE_PSC_SIZE)
        self._run("KR_SLE_WritePSC", b)

    def sle_verify_psc(self, psc: bytes) -> None:
        """Presents the 3-byte PSC; ReaderError when the card refuses it (each wrong PSC costs
        one of three attempts; at none the card is locked). The reader's code is the error's
        status. KR_SLE_VerifyPSC."""
        b = _lib.need_bytes("KR_SLE_VerifyPSC", "psc", psc, SLE_PSC_SIZE)
        code = ctypes.c_ubyte(0)
        self._run("KR_SLE_VerifyPSC", b, ctypes.byref(code))
