# SPDX-License-Identifier: MIT
"""Card events: waiting for a card to arrive or to leave, and what kind it is. The exports'
signatures; the Reader methods built on them come with the card-event commands."""

from __future__ import annotations

from . import _lib

_lib.declare(
    {
        "KR_WaitForCard": "r:readerId i:technologies i:timeoutMs p:card",
        "KR_WaitForCardRemoval": "r:readerId p:card i:timeoutMs",
        "KR_IdentifyCard": "r:readerId p:card",
        "KR_CancelWait": "r:readerId",
        "KR_SetPollInterval": "i:ms",
    }
)
