# SPDX-License-Identifier: MIT
"""NDEF messages: records as objects, encoded and decoded by the library's codec.

The library keeps one NDEF message container for the whole process (KR_NDEF_Initial ...
KR_NDEF_Free). Message.encode and Message.decode fill and read it under one lock, so a Message
itself is a plain Python object that may be built, compared and kept freely.

    >>> data = Message([TextRecord("hello"), UriRecord("https://example.org")]).encode()
    >>> Message.decode(data).records[1].uri
    'https://example.org'
"""

from __future__ import annotations

import ctypes
import enum
import threading
from dataclasses import dataclass, field
from typing import Any, ClassVar, Iterable, Iterator, List, Optional, Union

from . import _exports, _lib
from ._lib import non_negative, one, positive

_lib.declare(
    {
        "KR_NDEF_UriPrefix": "i:code p:text i:size",
        "KR_NDEF_UriCode": "s:uri p:prefixLength",
    }
)

# The header's values (kreader.h), through the table written from it.
TNF_WELL_KNOWN = _exports.KR_NDEF_TNF_WELL_KNOWN
TNF_MEDIA = _exports.KR_NDEF_TNF_MEDIA
TNF_EXTERNAL = _exports.KR_NDEF_TNF_EXTERNAL

MAX_RECORDS = 50
FIELD_SIZE = 255  # a record's type, and its data, hold at most this many bytes
MAX_TEXT = 252  # a Text record's data: the status byte and "en" share the payload
MAX_URI = 254  # a URI record's rest: the identifier code shares the payload

_ENCODE_CAPACITY = 25800  # the longest message either form can take


class Form(enum.IntEnum):
    """The byte forms of KR_NDEF_EncodeMessage and KR_NDEF_DecodeMessage: TLV the NDEF Message
    TLV (03 L records FE) of MIFARE Classic, Type 2 and ISO 15693 tags, RECORDS the records
    alone, in long form, as on Type 4 tags."""

    TLV = _exports.KR_NDEF_FORM_TLV
    RECORDS = _exports.KR_NDEF_FORM_RECORDS


# URI identifier codes: the library's table, shared with every other user of it.
def uri_prefix(code: int) -> str:
    """The URI prefix an identifier code stands for ("https://" for 4, ...); "" for code 0 and
    for a code that stands for none. KR_NDEF_UriPrefix."""
    text = ctypes.create_string_buffer(_exports.KR_NDEF_URI_PREFIX_SIZE)
    n = _lib.raw_call("KR_NDEF_UriPrefix", code, text, len(text))
    return text.value.decode("ascii") if n > 0 else ""


def uri_code_of(uri: str) -> int:
    """The identifier code of the longest prefix uri starts with; 0 when none fits.
    KR_NDEF_UriCode."""
    _str("uri_code_of", "uri", uri)
    length = ctypes.c_int(0)
    # The library reads up to a NUL; no prefix holds one, so the code is that of the whole text.
    return _lib.raw_call("KR_NDEF_UriCode", uri.encode("utf-8"), ctypes.byref(length))


def __getattr__(name: str) -> Any:
    """URI_PREFIXES, every code's prefix by code, as earlier versions had it: read from the
    library when first asked for, so that importing this module loads nothing."""
    if name == "URI_PREFIXES":
        prefixes: List[str] = []
        text = ctypes.create_string_buffer(_exports.KR_NDEF_URI_PREFIX_SIZE)
        while _lib.raw_call("KR_NDEF_UriPrefix", len(prefixes), text, len(text)) >= 0:
            prefixes.append(text.value.decode("ascii"))
        globals()[name] = tuple(prefixes)
        return globals()[name]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# The library's one container is process-wide; every use of it here holds this lock.
lock = threading.Lock()


def _bytes(owner: str, name: str, value: Union[bytes, bytearray, memoryview]) -> bytes:
    return _lib.need_bytes(f"kreader.ndef.{owner}", name, value)


def _byte(owner: str, name: str, value: Any) -> int:
    return _lib.need_int(f"kreader.ndef.{owner}", name, value, 0, 0xFF)


def _str(owner: str, name: str, value: Any, encoding: str = "utf-8") -> None:
    """A record's text field: a str that encodes in encoding (the type names take latin-1)."""
    if not isinstance(value, str):
        raise TypeError(f"kreader.ndef.{owner}: {name} must be str, not {type(value).__name__}")
    try:
        value.encode(encoding)
    except UnicodeEncodeError:
        raise ValueError(f"kreader.ndef.{owner}: {name} must be {encoding} text") from None


def _added(export: str, *args: object) -> None:
    _lib.call(
        export,
        *args,
        ok=positive,
        channel=False,
        text=f"the record was not added ({MAX_RECORDS} records held, or its data too long)",
    )


@dataclass(frozen=True)
class Record:
    """Any record as the library keeps it: tnf, type, uri_code (for well-known records: 0 makes
    a Text record, any other value a URI record) and data. The library writes a tnf 1 record as
    Text or URI by its uri_code, whatever its type."""

    tnf: int
    type: bytes = b""
    data: bytes = b""
    uri_code: int = 0

    def __post_init__(self) -> None:
        object.__setattr__(self, "tnf", _byte("Record", "tnf", self.tnf))
        object.__setattr__(self, "type", _bytes("Record", "type", self.type))
        object.__setattr__(self, "data", _bytes("Record", "data", self.data))
        object.__setattr__(self, "uri_code", _byte("Record", "uri_code", self.uri_code))

    def _add(self) -> None:
        """KR_NDEF_AddRecordEx."""
        _added(
            "KR_NDEF_AddRecordEx",
            self.tnf,
            len(self.type),
            self.type,
            self.uri_code,
            len(self.data),
            self.data,
        )


@dataclass(frozen=True)
class TextRecord:
    """A well-known Text record; the library writes it in UTF-8 with language "en" (and drops
    the language when decoding)."""

    text: str
    tnf: ClassVar[int] = TNF_WELL_KNOWN
    type: ClassVar[bytes] = b"T"
    uri_code: ClassVar[int] = 0

    def __post_init__(self) -> None:
        _str("TextRecord", "text", self.text)

    @property
    def data(self) -> bytes:
        return self.text.encode("utf-8")

    def _add(self) -> None:
        """KR_NDEF_AddRecord with URI code 0."""
        data = self.data
        _added("KR_NDEF_AddRecord", 0, len(data), data)


@dataclass(frozen=True)
class UriRecord:
    """A well-known URI record. code is its identifier code: by default the one with the
    longest prefix of uri; data is the rest of the URI. The library writes code 0 (no prefix)
    as a Text record, so a URI no prefix fits can be decoded but not encoded."""

    uri: str
    code: Optional[int] = None
    tnf: ClassVar[int] = TNF_WELL_KNOWN
    type: ClassVar[bytes] = b"U"

    def __post_init__(self) -> None:
        _str("UriRecord", "uri", self.uri)
        if self.code is None:
            object.__setattr__(self, "code", uri_code_of(self.uri))
        else:
            object.__setattr__(self, "code", _byte("UriRecord", "code", self.code))
            if not self.uri.startswith(self.prefix):
                raise ValueError(
                    f"{self.uri!r} does not start with {self.prefix!r} (code {self.code})"
                )

    @property
    def prefix(self) -> str:
        assert self.code is not None
        return uri_prefix(self.code)

    @property
    def uri_code(self) -> int:
        assert self.code is not None
        return self.code

    @property
    def data(self) -> bytes:
        return self.uri[len(self.prefix) :].encode("utf-8")

    def _add(self) -> None:
        """KR_NDEF_AddRecord with the identifier code."""
        if self.code == 0:
            raise ValueError(
                f"{self.uri!r}: no URI prefix fits, and identifier code 0 is written as a Text "
                "record; pass code= with a prefix the URI starts with"
            )
        data = self.data
        _added("KR_NDEF_AddRecord", self.uri_code, len(data), data)


@dataclass(frozen=True)
class MimeRecord:
    """A media-type record (tnf 2): a media type name such as "text/plain" and the payload."""

    mime_type: str
    payload: bytes = b""
    tnf: ClassVar[int] = TNF_MEDIA
    uri_code: ClassVar[int] = 0

    def __post_init__(self) -> None:
        _str("MimeRecord", "mime_type", self.mime_type, "latin-1")
        object.__setattr__(self, "payload", _bytes("MimeRecord", "payload", self.payload))

    @property
    def type(self) -> bytes:
        return self.mime_type.encode("latin-1")

    @property
    def data(self) -> bytes:
        return self.payload

    def _add(self) -> None:
        """KR_NDEF_AddMIMERecord."""
        t = self.type
        _added("KR_NDEF_AddMIMERecord", len(t), t, len(self.payload), self.payload)


@dataclass(frozen=True)
class ExternalRecord:
    """An external-type record (tnf 4): a type name such as "example.com:mytype" and the
    payload."""

    external_type: str
    payload: bytes = b""
    tnf: ClassVar[int] = TNF_EXTERNAL
    uri_code: ClassVar[int] = 0

    def __post_init__(self) -> None:
        _str("ExternalRecord", "external_type", self.external_type, "latin-1")
        object.__setattr__(self, "payload", _bytes("ExternalRecord", "payload", self.payload))

    @property
    def type(self) -> bytes:
        return self.external_type.encode("latin-1")

    @property
    def data(self) -> bytes:
        return self.payload

    def _add(self) -> None:
        """KR_NDEF_AddExternalRecord."""
        t = self.type
        _added("KR_NDEF_AddExternalRecord", len(t), t, len(self.payload), self.payload)


AnyRecord = Union[Record, TextRecord, UriRecord, MimeRecord, ExternalRecord]
_RECORD_CLASSES = (Record, TextRecord, UriRecord, MimeRecord, ExternalRecord)


def _record(where: str, name: str, record: Any) -> AnyRecord:
    if not isinstance(record, _RECORD_CLASSES):
        raise TypeError(
            f"{where}: {name} must be a record (Record, TextRecord, UriRecord, MimeRecord or "
            f"ExternalRecord), not {type(record).__name__}"
        )
    return record


def _records(where: str, records: Any) -> List[AnyRecord]:
    """records as a list of record objects: an iterable of them (a list, a Message, ...)."""
    if isinstance(records, (str, bytes, bytearray, memoryview, *_RECORD_CLASSES)):
        raise TypeError(
            f"{where}: records must be an iterable of records, not {type(records).__name__}"
        )
    try:
        items = list(records)
    except TypeError:
        raise TypeError(
            f"{where}: records must be an iterable of records, not {type(records).__name__}"
        ) from None
    for i, record in enumerate(items):
        _record(where, f"records[{i}]", record)
    return items


def _form(where: str, form: Any) -> Form:
    return Form(_lib.need_int(where, "form", form, min(Form), max(Form)))


def _ensure_container() -> None:
    # 1: created; 0: it exists already and is kept as it is (its key and capability container).
    _lib.raw_call("KR_NDEF_Initial")


def _record_at(index: int) -> AnyRecord:
    """KR_NDEF_GetRecordEx, as the record class its fields make."""
    tnf = ctypes.c_ubyte(0)
    type_length = ctypes.c_ubyte(0)
    type_buf = ctypes.create_string_buffer(FIELD_SIZE)
    uri_code = ctypes.c_ubyte(0)
    data_length = ctypes.c_int(0)
    data_buf = ctypes.create_string_buffer(FIELD_SIZE)
    _lib.call(
        "KR_NDEF_GetRecordEx",
        index,
        ctypes.byref(tnf),
        ctypes.byref(type_length),
        type_buf,
        ctypes.byref(uri_code),
        ctypes.byref(data_length),
        data_buf,
        channel=False,
        text=f"no record {index}",
    )
    t = type_buf.raw[: type_length.value]
    data = data_buf.raw[: max(0, min(data_length.value, FIELD_SIZE))]
    if tnf.value == TNF_WELL_KNOWN and t == b"T":
        return TextRecord(data.decode("utf-8", "replace"))
    if tnf.value == TNF_WELL_KNOWN and t == b"U":
        code = uri_code.value
        return UriRecord(uri_prefix(code) + data.decode("utf-8", "replace"), code)
    if tnf.value == TNF_MEDIA:
        return MimeRecord(t.decode("latin-1"), data)
    if tnf.value == TNF_EXTERNAL:
        return ExternalRecord(t.decode("latin-1"), data)
    return Record(tnf.value, t, data, uri_code.value)


def _clear() -> None:
    _lib.call("KR_NDEF_ClearRecords", channel=False)


@dataclass
class Message:
    """An NDEF message: a list of records (at most 50)."""

    records: List[AnyRecord] = field(default_factory=list)

    def __init__(self, records: Iterable[AnyRecord] = ()) -> None:
        self.records = _records("kreader.ndef.Message", records)

    def __iter__(self) -> Iterator[AnyRecord]:
        return iter(self.records)

    def __len__(self) -> int:
        return len(self.records)

    def __getitem__(self, index: int) -> AnyRecord:
        return self.records[index]

    def append(self, record: AnyRecord) -> None:
        self.records.append(_record("kreader.ndef.Message.append", "record", record))

    def encode(self, form: Form = Form.TLV) -> bytes:
        """The message's bytes in this form. KR_NDEF_AddRecord (and the other KR_NDEF_Add*
        exports) for each record into the library's container, then KR_NDEF_EncodeMessage."""
        form = _form("KR_NDEF_EncodeMessage", form)
        records = _records("kreader.ndef.Message", self.records)  # a list anyone may change
        image = ctypes.create_string_buffer(_ENCODE_CAPACITY)
        with lock:
            _ensure_container()
            _clear()
            try:
                for record in records:
                    record._add()
                n = _lib.call(
                    "KR_NDEF_EncodeMessage",
                    int(form),
                    image,
                    len(image),
                    ok=non_negative,
                    channel=False,
                    text="a record's payload would exceed 255 bytes",
                )
            finally:
                _clear()
        return image.raw[:n]

    @classmethod
    def decode(cls, data: bytes, form: Form = Form.TLV) -> "Message":
        """The records in data: in Form.TLV the library looks for an NDEF Message TLV, in
        Form.RECORDS it reads records from the first byte. Decoding ends at the first record
        that is not a media, external, Text or URI record, or at 50 records.
        KR_NDEF_DecodeMessage, then KR_NDEF_GetRecordEx for each record."""
        data = _bytes("Message.decode", "data", data)
        form = _form("KR_NDEF_DecodeMessage", form)
        with lock:
            _ensure_container()
            try:
                n = _lib.call(
                    "KR_NDEF_DecodeMessage",
                    int(form),
                    data,
                    len(data),
                    ok=non_negative,
                    channel=False,
                    text="no NDEF message found",
                )
                return cls(_record_at(i) for i in range(n))
            finally:
                _clear()


def set_key(key: bytes) -> None:
    """Copies up to 16 bytes into the container's tag key from its first byte (the first six
    are the MIFARE Classic key, all 16 the Ultralight C key); the others keep their values.
    KR_NDEF_SetKey."""
    data = _lib.need_bytes("KR_NDEF_SetKey", "key", key)
    if len(data) > 16:
        raise ValueError(f"KR_NDEF_SetKey: the tag key holds 16 bytes, not {len(data)}")
    with lock:
        _ensure_container()
        _lib.call("KR_NDEF_SetKey", data, len(data), ok=one, channel=False)


def set_cc(cc: bytes) -> None:
    """Sets the 4-byte capability container written to page 3 of a Type 2 tag.
    KR_NDEF_SetCC."""
    data = _lib.need_bytes("KR_NDEF_SetCC", "cc", cc, 4)
    with lock:
        _ensure_container()
        _lib.call("KR_NDEF_SetCC", data, ok=one, channel=False)


def free() -> None:
    """Destroys the library's container (its records, tag key and capability container); the
    next use creates a fresh one. KR_NDEF_Free."""
    with lock:
        _lib.raw_call("KR_NDEF_Free")


def set_fallback_key(key: bytes) -> None:
    """Sets the 16-byte Ultralight C key that the tag reads and saves try when the container's
    key fails. KR_NDEF_SetFallbackKey."""
    from ._ndeftag import set_fallback_key as _set

    _set(key)


def get_card_uid() -> bytes:
    """The UID of the tag last detected by an NDEF tag operation (empty before any).
    KR_NDEF_GetCardUID."""
    from ._ndeftag import get_card_uid as _get

    return _get()
