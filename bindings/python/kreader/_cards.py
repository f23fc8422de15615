# SPDX-License-Identifier: MIT
"""Card events in Python: wait for a card and get a Card back (what KR_CardInfo says of it, the
kind as an enum), wait for it to leave, iterate over the cards as they come, and the NDEF message
of a card as nfcpy's tag.ndef.records gives it."""

from __future__ import annotations

import ctypes
import enum
from dataclasses import dataclass, field
from typing import Any, Iterator, List, Optional

from . import _exports, _lib, ndef
from ._base import ReaderBase
from ._lib import NoCardError, ReaderError

# Bytes of KR_CardInfo.kindName, its NUL included.
_KIND_NAME_SIZE = _exports.KR_CARD_KIND_NAME_SIZE


class _CardInfo(ctypes.Structure):
    """KR_CardInfo as kreader.h lays it out (104 bytes)."""

    _fields_ = [
        ("size", ctypes.c_int),
        ("technology", ctypes.c_int),
        ("kind", ctypes.c_int),
        ("uidLength", ctypes.c_int),
        ("uid", ctypes.c_ubyte * 10),
        ("atqa", ctypes.c_ubyte * 2),
        ("sak", ctypes.c_ubyte),
        ("dsfid", ctypes.c_ubyte),
        ("atqb", ctypes.c_ubyte * 12),
        ("pupi", ctypes.c_ubyte * 4),
        ("idm", ctypes.c_ubyte * 8),
        ("pmm", ctypes.c_ubyte * 8),
        ("reserved", ctypes.c_ubyte * 2),
        ("kindName", ctypes.c_char * _KIND_NAME_SIZE),
    ]


assert ctypes.sizeof(_CardInfo) == 104, "KR_CardInfo's layout"


class Technology(enum.IntFlag):
    """The technologies a wait polls for (KR_TECH_*); a Card has one of them."""

    TYPE_A = _exports.KR_TECH_TYPE_A
    TYPE_B = _exports.KR_TECH_TYPE_B
    ISO15693 = _exports.KR_TECH_ISO15693
    FELICA = _exports.KR_TECH_FELICA
    ALL = _exports.KR_TECH_ALL


# The card kinds (KR_KIND_*), written from the header's constants so that a kind the library
# gains appears here too: Kind.NTAG215, Kind.MIFARE_CLASSIC_1K, Kind.UNKNOWN, ...
Kind = enum.IntEnum(  # type: ignore[misc]
    "Kind",
    {
        name[len("KR_KIND_") :]: value
        for name, value in vars(_exports).items()
        if name.startswith("KR_KIND_") and isinstance(value, int)
    },
    module=__name__,
)
Kind.__doc__ = "The kind of a card (KR_KIND_*); Card.kind_name is its English name."

# The NDEF tag type for a card that carries its message in a Type 4 NDEF file.
_TYPE4_KINDS = {"ISO14443_4", "MIFARE_DESFIRE", "ISO14443_4_B"}


class WaitCancelled(ReaderError):
    """cancel_wait() ended the wait (KR_WAIT_CANCELLED)."""


def _kind(value: int) -> Any:
    try:
        return Kind(value)
    except ValueError:
        return value  # a kind of a newer library than this binding


def _technology(value: int) -> Any:
    try:
        return Technology(value)
    except ValueError:
        return value


class CardNdef:
    """The NDEF message of a card, read and written as nfcpy's tag.ndef: `records` reads the
    message from the card each time (a list of kreader.ndef records), and assigning a list of
    records to it writes the message. Type 4 cards go through their NDEF file, others through
    the library's tag detection (MIFARE Classic, Type 2, ISO 15693)."""

    def __init__(self, card: "Card") -> None:
        self._card = card

    def _tag_type(self) -> int:
        kind = self._card.kind
        name = kind.name if isinstance(kind, Kind) else ""
        return _exports.KR_NDEF_TAG_TYPE4 if name in _TYPE4_KINDS else _exports.KR_NDEF_TAG_DETECT

    @property
    def records(self) -> List[ndef.AnyRecord]:
        reader = self._card._reader()
        return list(reader.ndef_read(self._tag_type()).records)

    @records.setter
    def records(self, records: List[ndef.AnyRecord]) -> None:
        self._card._reader().ndef_write(records, self._tag_type())

    @property
    def message(self) -> ndef.Message:
        """The message as a kreader.ndef.Message."""
        return ndef.Message(self.records)


@dataclass(frozen=True)
class Card:
    """A card wait_for_card found: what KR_CardInfo holds. Fields of another technology than
    the card's are zeros (atqa and sak for Type A; atqb and pupi for Type B; dsfid for ISO
    15693; idm and pmm for FeliCa). The UID and the IDm are in the order the reader delivers
    them (an ISO 15693 UID least significant byte first)."""

    technology: Technology
    kind: Kind
    kind_name: str
    uid: bytes
    atqa: bytes = b""
    sak: int = 0
    dsfid: int = 0
    atqb: bytes = b""
    pupi: bytes = b""
    idm: bytes = b""
    pmm: bytes = b""
    reader: Any = field(default=None, repr=False, compare=False)

    def _reader(self) -> Any:
        if self.reader is None:
            raise ValueError("the Card belongs to no Reader")
        return self.reader

    @property
    def ndef(self) -> CardNdef:
        """The card's NDEF message: card.ndef.records to read, card.ndef.records = [...] to
        write (see CardNdef)."""
        return CardNdef(self)

    @classmethod
    def _from_info(cls, info: _CardInfo, reader: Any) -> "Card":
        return cls(
            technology=_technology(info.technology),
            kind=_kind(info.kind),
            kind_name=info.kindName.decode("utf-8", "replace"),
            uid=bytes(info.uid[: info.uidLength]),
            atqa=bytes(info.atqa),
            sak=info.sak,
            dsfid=info.dsfid,
            atqb=bytes(info.atqb),
            pupi=bytes(info.pupi),
            idm=bytes(info.idm),
            pmm=bytes(info.pmm),
            reader=reader,
        )

    def _info(self) -> _CardInfo:
        info = _CardInfo()
        info.size = ctypes.sizeof(_CardInfo)
        info.technology = int(self.technology)
        info.kind = int(self.kind)
        info.uidLength = len(self.uid)
        for name in ("uid", "atqa", "atqb", "pupi", "idm", "pmm"):
            value = getattr(self, name)
            target = getattr(info, name)
            ctypes.memmove(target, value, min(len(value), ctypes.sizeof(target)))
        info.sak, info.dsfid = self.sak, self.dsfid
        return info


def _milliseconds(export: str, timeout: Optional[float]) -> int:
    if timeout is None:
        return -1
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or timeout < 0:
        raise ValueError(f"{export}: timeout must be None or seconds >= 0, not {timeout!r}")
    return min(int(round(timeout * 1000)), 2**31 - 1)


def _answered(r: int) -> bool:
    return r in (0, 1, _exports.KR_WAIT_CANCELLED)


def set_poll_interval(ms: int) -> None:
    """The poll interval of every wait, from its next round on: 5 to 10000 ms (default 50).
    KR_SetPollInterval."""
    ms = _lib.need_int("KR_SetPollInterval", "ms", ms)
    _lib.call(
        "KR_SetPollInterval", ms, channel=False, text=f"the poll interval must be 5 to 10000 ms, not {ms}"
    )


class CardEventCommands(ReaderBase):
    def wait_for_card(
        self, timeout: Optional[float] = None, technologies: int = Technology.ALL
    ) -> Card:
        """Waits until a card of one of the technologies (Technology flags) answers, at most
        timeout seconds (None: until cancel_wait), and returns it identified (KR_IdentifyCard:
        GET_VERSION, the ATS, the IC reference, ...), left activated. NoCardError when the time
        is up, WaitCancelled when cancel_wait ended it. KR_WaitForCard."""
        ms = _milliseconds("KR_WaitForCard", timeout)
        info = _CardInfo()
        info.size = ctypes.sizeof(_CardInfo)
        r = self._run("KR_WaitForCard", int(technologies), ms, ctypes.byref(info), ok=_answered)
        if r == 0:
            raise NoCardError(
                "KR_WaitForCard", 0, -1, _lib.ErrorKind.NO_CARD, 0,
                f"no card came within {timeout} s",
            )
        if r == _exports.KR_WAIT_CANCELLED:
            raise WaitCancelled("KR_WaitForCard", r, text="the wait was cancelled")
        # A card that left again before it could be identified keeps the kind the wait gave.
        _lib.raw_call("KR_IdentifyCard", self._reader_id, ctypes.byref(info))
        return Card._from_info(info, self)

    def wait_for_removal(self, card: Card, timeout: Optional[float] = None) -> bool:
        """Waits until the card has left the field (woken as a halted card would be, gone after
        a few polls in a row without its answer), at most timeout seconds (None: until
        cancel_wait): True once gone, False when the time is up. WaitCancelled when cancel_wait
        ended it. KR_WaitForCardRemoval."""
        ms = _milliseconds("KR_WaitForCardRemoval", timeout)
        info = card._info()
        r = self._run("KR_WaitForCardRemoval", ctypes.byref(info), ms, ok=_answered)
        if r == _exports.KR_WAIT_CANCELLED:
            raise WaitCancelled("KR_WaitForCardRemoval", r, text="the wait was cancelled")
        return r == 1

    def cancel_wait(self) -> int:
        """From any thread: ends the waits running on this reader within one poll step; the
        number of waits it ended. KR_CancelWait."""
        self._ensure_open("KR_CancelWait")
        return _lib.raw_call("KR_CancelWait", self._reader_id)

    def cards(
        self, technologies: int = Technology.ALL, timeout: Optional[float] = None
    ) -> Iterator[Card]:
        """Each card as it arrives, once: after the loop's body the iterator waits for that
        card to leave before it waits for the next. Ends when no card came within timeout
        seconds (None: never) or cancel_wait ended a wait.

            for card in reader.cards():
                print(card.kind_name, card.uid.hex())
        """
        while True:
            try:
                card = self.wait_for_card(timeout, technologies)
            except (NoCardError, WaitCancelled):
                return
            yield card
            try:
                self.wait_for_removal(card)
            except WaitCancelled:
                return
