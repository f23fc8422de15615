# SPDX-License-Identifier: MIT
"""The China second-generation ID card number."""

from __future__ import annotations

import ctypes

from . import _lib
from ._base import ReaderBase, buffer, taken

_lib.declare({"KR_ChinaIDV2_RequestCardNo": "r:readerId p:length p:number"})

# Results of KR_ChinaIDV2_RequestCardNo beside 1.
ID_SEARCH_MODE_FAILED = -5
ID_REQUEST_FAILED = -4
ID_WRONG_ECHO = 0


class ChinaIdCommands(ReaderBase):
    def china_idv2_request_card_no(self) -> bytes:
        """Sets search mode B, activates the card and reads its 8-byte number (the search mode
        stays B). ReaderError.result: -5 the search mode failed, -4 the activation failed, -1
        a link failure or a card answer other than 90 00, 0 a wrong echo, else the reader's
        status. KR_ChinaIDV2_RequestCardNo."""
        n = ctypes.c_ubyte(0)
        out = buffer(8)
        self._run("KR_ChinaIDV2_RequestCardNo", ctypes.byref(n), out)
        return taken(out, n.value)
