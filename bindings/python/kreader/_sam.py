# SPDX-License-Identifier: MIT
"""SAM slots 1 to 3: reset, rate, PPS and command APDUs."""

from __future__ import annotations

import ctypes

from . import _lib
from ._base import ReaderBase, buffer, taken

SAM_APDU_MAX = 100  # a longer command APDU is refused before anything is sent

_lib.declare(
    {
        "KR_SAM_ResetBaud": "r:readerId i:slot b:rate",
        "KR_SAM_PPSBaud": "r:readerId i:slot b:rate",
        "KR_SAM_PPSBaudEx": "r:readerId i:slot b:rate1 b:rate2",
        "KR_SAM_Reset": "r:readerId i:slot p:atrLength p:atr",
        "KR_SAM_ResetEx": "r:readerId i:slot b:parameter p:atrLength p:atr",
        "KR_SAM_COS": "r:readerId i:slot i:apduLength p:apdu p:responseLength p:response",
    }
)


class SamCommands(ReaderBase):
    """slot is 1, 2 or 3; the library sends any other value to slot 1."""

    def sam_reset_baud(self, slot: int, rate: int) -> None:
        """Sets the slot's communication rate to a reader rate code. KR_SAM_ResetBaud."""
        self._run("KR_SAM_ResetBaud", slot, rate)

    def sam_pps_baud(self, slot: int, rate: int) -> None:
        """Runs a PPS with one rate byte. KR_SAM_PPSBaud."""
        self._run("KR_SAM_PPSBaud", slot, rate)

    def sam_pps_baud_ex(self, slot: int, rate1: int, rate2: int) -> None:
        """Runs a PPS with two rate bytes. KR_SAM_PPSBaudEx."""
        self._run("KR_SAM_PPSBaudEx", slot, rate1, rate2)

    def sam_reset(self, slot: int = 1) -> bytes:
        """Resets the SAM; returns its answer to reset. KR_SAM_Reset."""
        n = ctypes.c_int(0)
        atr = buffer()
        self._run("KR_SAM_Reset", slot, ctypes.byref(n), atr)
        return taken(atr, n.value)

    def sam_reset_ex(self, slot: int, parameter: int) -> bytes:
        """Resets the SAM with a reset parameter byte for the reader; returns its answer to
        reset. KR_SAM_ResetEx."""
        n = ctypes.c_int(0)
        atr = buffer()
        self._run("KR_SAM_ResetEx", slot, parameter, ctypes.byref(n), atr)
        return taken(atr, n.value)

    def sam_cos(self, slot: int, apdu: bytes) -> bytes:
        """Sends a command APDU (at most 100 bytes) to the SAM; returns the response with the
        SAM's SW1 SW2 at its end, which is not judged. KR_SAM_COS."""
        data = _lib.need_bytes("KR_SAM_COS", "apdu", apdu)
        if len(data) > SAM_APDU_MAX:
            raise ValueError(f"KR_SAM_COS: apdu holds at most 100 bytes, not {len(data)}")
        n = ctypes.c_int(0)
        response = buffer()
        self._run("KR_SAM_COS", slot, len(data), data, ctypes.byref(n), response)
        return taken(response, n.value)
