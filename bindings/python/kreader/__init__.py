# SPDX-License-Identifier: MIT
"""kreader: drive contactless-card readers through libkreader.so.7 (ctypes, standard library only).

    import kreader

    with kreader.Reader.tcp("127.0.0.1", 4001) as reader:
        print(hex(reader.version()))
        reader.request_card(kreader.REQA)
        card = reader.anti_collide_and_select()
        reader.key_authorization(kreader.KEY_A, 4, bytes.fromhex("FFFFFFFFFFFF"))
        print(reader.read_a_block(4).hex())

The library is $KREADER_LIBRARY when that is set, else libkreader.so.7 found by the system's
rules. Failures raise ReaderError, carrying the export, its result and the thread's error channel.
"""

from __future__ import annotations

import os
from typing import Optional, Union

from . import _lib, ndef
from ._cards import Card, CardNdef, Kind, Technology, WaitCancelled, set_poll_interval
from ._des import des, des3, des3_cbc
from ._identity import (
    ALIGN_CENTRE,
    ALIGN_LEFT,
    ALIGN_RIGHT,
    SEARCH_ISO15693,
    SEARCH_TYPE_A,
    SEARCH_TYPE_B,
)
from ._lib import (
    AuthenticationError,
    ErrorKind,
    LinkError,
    LinkInUseError,
    LinkMode,
    NoCardError,
    ReaderError,
    ReaderTimeout,
    result_text,
)
from ._images import ClassicDump, ClassicRestore, SectorKeys, TagDump
from ._typea import KEY_A, KEY_B, REQA, WUPA, Activation, MultiBlockRead, Selection
from .reader import Reader

__version__ = "7.0.0"

__all__ = [
    "ALIGN_CENTRE",
    "ALIGN_LEFT",
    "ALIGN_RIGHT",
    "Activation",
    "AuthenticationError",
    "Card",
    "CardNdef",
    "ClassicDump",
    "ClassicRestore",
    "ErrorKind",
    "KEY_A",
    "KEY_B",
    "Kind",
    "LinkError",
    "LinkInUseError",
    "LinkMode",
    "MultiBlockRead",
    "NoCardError",
    "REQA",
    "Reader",
    "ReaderError",
    "ReaderTimeout",
    "SEARCH_ISO15693",
    "SEARCH_TYPE_A",
    "SEARCH_TYPE_B",
    "SectorKeys",
    "Selection",
    "TagDump",
    "Technology",
    "WUPA",
    "WaitCancelled",
    "des",
    "des3",
    "des3_cbc",
    "dll_version",
    "link_mode",
    "ndef",
    "result_text",
    "set_com_encrypt_mode",
    "set_poll_interval",
    "set_trace",
]


def dll_version() -> int:
    """The library's version number (7). KR_GetDLLVersion."""
    return _lib.raw_call("KR_GetDLLVersion")


def link_mode() -> LinkMode:
    """Which link carries the next command, process-wide. KR_GetLinkMode."""
    return LinkMode(_lib.raw_call("KR_GetLinkMode"))


def set_com_encrypt_mode(mode: int) -> None:
    """Accepted for compatibility and ignored: frames always travel in clear.
    KR_SetComEncryptMode."""
    _lib.call("KR_SetComEncryptMode", mode, channel=False)


def set_trace(target: "Optional[Union[str, os.PathLike[str]]]") -> None:
    """Traces every frame sent and received, one line each, keys and passwords shown as **:
    target "stderr", a file path (appended to), or None / "" to stop. KR_SetTrace."""
    try:
        text = b"" if target is None else os.fsencode(target)
    except TypeError:
        raise TypeError(
            f'KR_SetTrace: target must be "stderr", a path or None, not {type(target).__name__}'
        ) from None
    if b"\0" in text:
        raise ValueError("KR_SetTrace: target may not contain a NUL byte")
    _lib.call(
        "KR_SetTrace",
        text,
        channel=False,
        text=f"cannot open the trace file {os.fsdecode(text)!r} (the trace is off)",
    )
