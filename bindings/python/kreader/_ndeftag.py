# SPDX-License-Identifier: MIT
"""NDEF messages on tags: the library detects the tag on the reader (MIFARE Classic, Type 2,
ISO 15693) or reaches the NDEF file of a Type 4 tag, and moves the message of its one NDEF
container to and from it."""

from __future__ import annotations

import ctypes
from typing import Iterable

from . import _exports, _lib, ndef
from ._base import ReaderBase

_lib.declare(
    {
        "KR_NDEF_Save": "r:readerId",
        "KR_NDEF_Read": "r:readerId",
        "KR_NDEF_GetCardUID": "p:uid",
        "KR_NDEF_ReadEx": "r:readerId i:tagType",
        "KR_NDEF_SaveEx": "r:readerId i:tagType",
        "KR_NDEF_SetFallbackKey": "p:key16",
    }
)

# The tag type of KR_NDEF_ReadEx and KR_NDEF_SaveEx that selects a Type 4 tag (kreader.h's value).
TYPE4 = _exports.KR_NDEF_TAG_TYPE4
MAX_CARD_UID = 20

# The results of the tag operations.
_TAG_RESULTS = {
    -1: "no tag answered",
    -2: "Type A anticollision and select failed",
    -3: "authentication failed",
    -4: "a MIFARE Classic block read or write failed, or the message does not fit",
    -5: "the Type A card is of a kind without this mapping",
    -6: "a Type 2 page read or write failed, or no NDEF TLV where the mapping expects it",
    -10: "the ISO 15693 tag could not be selected",
    -11: "the ISO 15693 tag gave no system information",
    -12: "the ISO 15693 tag's memory does not hold the message",
    -13: "an ISO 15693 block read or write failed",
}
_TYPE4_RESULTS = {
    -1: "no Type A card answered",
    -2: "anticollision and select failed",
    -3: "the card did not activate ISO 14443-4",
    -4: "an APDU exchange failed",
    -5: "the card refused an APDU (no NDEF Tag Application or file)",
    -6: "the capability container denies access",
    -7: "the NDEF file is empty (NLEN 0)",
    -8: "the message is longer than the NDEF file allows",
}


def _failed(export: str, r: int, type4: bool) -> _lib.ReaderError:
    """A failed tag operation: NoCardError when no tag answered, AuthenticationError when the
    save's authentication failed, else ReaderError; the result's meaning leads the text."""
    table = _TYPE4_RESULTS if type4 else _TAG_RESULTS
    meaning = table.get(r, "")
    c = _lib.Channel()
    cls: type = _lib.ReaderError
    if c.error == _lib.ErrorKind.NO_CARD:
        cls = _lib.NoCardError
    elif r == -3 and not type4:
        cls = _lib.AuthenticationError
    text = f"{meaning}: {c.text}" if meaning and c.text and c.text != meaning else meaning or c.text
    return cls(export, r, c.status, c.error, c.errno, text or _lib.result_text(r))


def get_card_uid() -> bytes:
    """The UID of the tag last detected by an NDEF tag operation in this process (empty before
    any). KR_NDEF_GetCardUID."""
    out = ctypes.create_string_buffer(MAX_CARD_UID)
    with ndef.lock:
        n = _lib.call("KR_NDEF_GetCardUID", out, ok=_lib.non_negative, channel=False)
    return out.raw[:n]


def set_fallback_key(key: bytes) -> None:
    """Sets the 16-byte Ultralight C key tried when the container's key fails (its last ten
    bytes also follow the NFC Forum key of the MIFARE Classic retry). KR_NDEF_SetFallbackKey."""
    data = _lib.need_bytes("KR_NDEF_SetFallbackKey", "key", key, 16)
    with ndef.lock:
        _lib.call("KR_NDEF_SetFallbackKey", data, channel=False)


class NdefTagCommands(ReaderBase):
    def ndef_read(self, tag_type: int = _exports.KR_NDEF_TAG_DETECT) -> ndef.Message:
        """The message of the tag on the reader. tag_type below 4 (the default): the library
        detects a MIFARE Classic, Type 2 or ISO 15693 tag, with its key retries (KR_NDEF_Read);
        tag_type 4 to 255: the NDEF file of a Type 4 tag (KR_NDEF_ReadEx). An empty message is
        an empty Message; no tag in the field raises NoCardError, a tag that could not be read
        ReaderError (the export returns 0 for all three: its error channel tells them apart).
        The container's key (ndef.set_key) is used."""
        tag_type = _lib.need_int("KR_NDEF_ReadEx", "tagType", tag_type)
        type4 = (tag_type & 0xFF) >= TYPE4
        export = "KR_NDEF_ReadEx" if type4 else "KR_NDEF_Read"
        self._ensure_open(export)
        with ndef.lock:
            ndef._ensure_container()
            try:
                if type4:
                    r = _lib.raw_call(export, self._reader_id, tag_type)
                else:
                    r = _lib.raw_call(export, self._reader_id)
                if r < 0:
                    if type4:
                        raise _failed(export, r, True)
                    raise _lib.error_from(export, r, channel=False, text="no NDEF message found")
                if r == 0 and not type4 and _lib.last_error_kind() != _lib.ErrorKind.NONE:
                    raise _lib.error_from(export, r)
                return ndef.Message(ndef._record_at(i) for i in range(r))
            finally:
                ndef._clear()

    def ndef_write(
        self, records: Iterable[ndef.AnyRecord], tag_type: int = _exports.KR_NDEF_TAG_DETECT
    ) -> int:
        """Writes the records to the tag on the reader: tag_type below 4 (the default) through
        KR_NDEF_Save (returns 1), 4 to 255 to a Type 4 tag's NDEF file through KR_NDEF_SaveEx
        (returns the bytes written, NLEN included). Failures raise ReaderError."""
        tag_type = _lib.need_int("KR_NDEF_SaveEx", "tagType", tag_type)
        type4 = (tag_type & 0xFF) >= TYPE4
        export = "KR_NDEF_SaveEx" if type4 else "KR_NDEF_Save"
        records = ndef._records(export, records)
        self._ensure_open(export)
        with ndef.lock:
            ndef._ensure_container()
            ndef._clear()
            try:
                for record in records:
                    record._add()
                if type4:
                    r = _lib.raw_call(export, self._reader_id, tag_type)
                else:
                    r = _lib.raw_call(export, self._reader_id)
                if (type4 and r <= 0) or (not type4 and r != 1):
                    raise _failed(export, r, type4)
                return r
            finally:
                ndef._clear()

    def ndef_get_card_uid(self) -> bytes:
        """The UID of the tag last detected by an NDEF tag operation. KR_NDEF_GetCardUID."""
        return get_card_uid()

    def ndef_set_fallback_key(self, key: bytes) -> None:
        """As kreader.ndef.set_fallback_key. KR_NDEF_SetFallbackKey."""
        set_fallback_key(key)
