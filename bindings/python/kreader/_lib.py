# SPDX-License-Identifier: MIT
"""Loading libkreader, the table of its exports, and turning their results into exceptions."""

from __future__ import annotations

import ctypes
import enum
import operator
import os
import threading
from typing import Any, Callable, Dict, List, Optional, Tuple

from . import _exports
from ._exports import EXPORTS as HEADER_EXPORTS

LIBRARY_VARIABLE = "KREADER_LIBRARY"
SONAME = "libkreader.so.7"

# Every export and its arguments in header order, each as code:name. The codes say how a Python
# value becomes the 32-bit slot and which values are accepted before anything is called (ints,
# not bools or floats: see need_int):
#   r ReaderID (0..65535)   b byte (0..255)    w 16-bit value (0..65535)
#   i signed 32-bit int     u 32-bit address (0..0xFFFFFFFF)
#   p pointer: an input buffer (bytes) or an output (a ctypes buffer or byref)
#   s NUL-terminated text (bytes)
_EXPORTS = {
    # Library
    "KR_GetDLLVersion": "",
    "KR_SetComEncryptMode": "i:mode",
    "KR_GetLinkMode": "",
    "KR_GetLastStatus": "",
    "KR_GetLastError": "",
    "KR_GetLastErrno": "",
    "KR_GetLastErrorText": "p:text i:size",
    "KR_GetResultText": "i:result p:text i:size",
    "KR_SetTrace": "s:target",
    # Serial port link
    "KR_ComInitial": "i:port i:baud",
    "KR_ComInitialByName": "s:device i:baud",
    "KR_ComFree": "",
    "KR_AutoGetPort": "",
    "KR_ComNewBound": "r:readerId i:baud",
    "KR_Free_SendData": "i:length p:data",
    "KR_Free_ReadData": "p:length p:buffer i:timeout",
    # USB HID link
    "KR_USBHIDInitial": "",
    "KR_USBHIDInitialEx": "w:product",
    "KR_USBHIDInitialEx2": "i:unused",
    "KR_USBHIDFree": "",
    "KR_USBHIDListReaders": "p:readerIds i:max",
    # TCP/IP link
    "KR_TCPIPConnectReader": "s:ip w:port",
    "KR_TCPIPDisConnectByIP": "s:ip",
    "KR_TCPIPDisConnectByReaderID": "r:readerId",
    "KR_TCPIPDisConnetAllReader": "",
    # Reader identity, indicators and card search mode
    "KR_SetReaderID": "r:readerId w:address",
    "KR_GetReaderID": "r:readerId",
    "KR_GetReaderVersion": "r:readerId",
    "KR_GetReaderSerial": "r:readerId p:serial",
    "KR_GetReaderNo": "r:readerId p:number",
    "KR_SetReaderNo": "r:readerId p:number",
    "KR_Buzzer": "r:readerId b:v1 b:v2 b:v3",
    "KR_Led": "r:readerId b:v1 b:v2 b:v3 b:v4 b:v5",
    "KR_LEDDisplay": "r:readerId i:alignment s:text",
    "KR_AntennaStatus": "r:readerId i:on",
    "KR_SearchCardMode": "r:readerId b:mode",
    "KR_SearchCardModeEx": "r:readerId b:mode b:parameter",
    "KR_HFSelectAntenna": "r:readerId b:antenna",
    # Reader configuration, memory and I/O
    "KR_LFCard_ReadID": "r:readerId p:id",
    "KR_WriteReaderMemory": "r:readerId w:address i:length p:data",
    "KR_ReadReaderMemory": "r:readerId w:address w:length p:data",
    "KR_SetParam": "r:readerId b:selector i:length p:data",
    "KR_GetParam": "r:readerId b:selector i:length p:data p:outLength p:out",
    "KR_Set433ModuleParam": "r:readerId p:params",
    "KR_Get433ModuleParam": "r:readerId p:params",
    "KR_SendCMD": "r:readerId b:command b:timeout i:length p:data p:outLength p:out",
    "KR_GetIOValue": "r:readerId b:input",
    "KR_GetDataFromPLC": "r:readerId p:outLength p:out",
    "KR_SetDataToPLC": "r:readerId i:length p:data",
    "KR_SetConfigActiveUSB": "r:readerId i:length p:data",
    "KR_GetConfigActiveUSB": "r:readerId p:outLength p:out",
    # LCD display reader
    "KR_WriteFlash": "r:readerId u:address i:length p:data",
    "KR_ReadFlash": "r:readerId u:address w:length p:answerLength p:data",
    "KR_Config_WriteFlashEx": "r:readerId u:address i:length p:data",
    "KR_Config_ReadFlashEx": "r:readerId u:address w:length p:answerLength p:data",
    "KR_Config_Clock_Set": "r:readerId p:clock",
    "KR_Config_Clock_Get": "r:readerId p:clock",
    "KR_Config_TimeDisplay_Set": "r:readerId b:p1 b:p2 b:p3",
    "KR_Config_TimeDisplay_Get": "r:readerId p:p1 p:p2 p:p3",
    "KR_Config_DateDisplay_Set": "r:readerId b:p1 b:p2 b:p3",
    "KR_Config_DateDisplay_Get": "r:readerId p:p1 p:p2 p:p3",
    "KR_Config_Font_Set": "r:readerId b:font",
    "KR_Config_Font_Get": "r:readerId p:font",
    "KR_Config_FormPowerOn_Set": "r:readerId b:p1 b:p2 b:p3 b:p4 b:p5 b:p6",
    "KR_Config_FormPowerOn_Get": "r:readerId p:p1 p:p2 p:p3 p:p4 p:p5 p:p6",
    "KR_Config_FormRun_Set": "r:readerId b:p1 b:p2 b:p3 b:p4 b:p5 b:p6",
    "KR_Config_FormRun_Get": "r:readerId p:p1 p:p2 p:p3 p:p4 p:p5 p:p6",
    "KR_Config_TextPowerOn_Set": "r:readerId i:length p:text",
    "KR_Config_TextPowerOn_Get": "r:readerId i:unused p:text",
    "KR_Config_TextRun_Set": "r:readerId i:length p:text",
    "KR_Config_TextRun_Get": "r:readerId i:unused p:text",
    "KR_Config_ImagePowerOn_Set": "r:readerId i:width i:height p:image",
    "KR_Config_ImageRun_Set": "r:readerId i:width i:height p:image",
    "KR_ShowText": "r:readerId b:p1 b:p2 b:p3 i:length p:text",
    "KR_ShowImageFromFlash": "r:readerId b:p1 b:p2 b:p3 b:p4 b:p5 u:address",
    "KR_ShowImage": "r:readerId b:p1 b:p2 b:p3 i:width i:height p:image",
    "KR_ShowEnText": "r:readerId b:p1 b:p2 b:p3 i:length p:text",
    "KR_ControlLCDBackLight": "r:readerId b:p1 b:p2",
    "KR_ClearLCDByLine": "r:readerId b:line",
    # ISO 14443 Type A and MIFARE Classic
    "KR_RequestCard": "r:readerId b:mode p:atqa",
    "KR_AntiCollide": "r:readerId p:uidLength p:uid",
    "KR_AntiCollideAndSelect": "r:readerId b:mode p:sak p:uidLength p:uid",
    "KR_CardSelect": "r:readerId b:uidLength p:uid",
    "KR_CardHalt": "r:readerId",
    "KR_KeyDown_Authorization": "r:readerId b:keyType b:block b:keyIndex",
    "KR_KeyAuthorization": "r:readerId b:keyType b:block p:key",
    "KR_ReadaBlock": "r:readerId b:block i:length p:data",
    "KR_WriteaBlock": "r:readerId b:block i:length p:data",
    "KR_Purse_Initial": "r:readerId b:block i:value",
    "KR_Purse_Read": "r:readerId b:block p:value",
    "KR_Purse_Decrease": "r:readerId b:block i:value",
    "KR_Purse_Charge": "r:readerId b:block i:value",
    "KR_Restore": "r:readerId b:block",
    "KR_Transfer": "r:readerId b:block",
    "KR_ReadM1MultiBlock": "r:readerId b:firstBlock b:count p:dataLength p:data",
    "KR_WriteM1MultiBlock": "r:readerId b:firstBlock b:count i:dataLength p:data",
    "KR_DownLoadKey": "r:readerId b:keyIndex p:key",
    "KR_RequestAntiandSelect": "r:readerId b:mode1 b:mode2 p:atqa p:sak i:reserved p:uid",
    "KR_AntiCollide_Level": "r:readerId b:level p:length p:data",
    "KR_SelectCard_Level": "r:readerId b:level p:sak",
    "KR_WriteaBlock0": "r:readerId b:block i:length p:data",
    # MIFARE Ultralight, Ultralight C and ISO 14443-4 transport
    "KR_UltraLightRead": "r:readerId b:page p:data",
    "KR_UltraLightWrite": "r:readerId b:page p:data",
    "KR_UltraLightWriteMultiBlock": "r:readerId b:page i:length p:data",
    "KR_UltraLightCAuth": "r:readerId p:key",
    "KR_UltraLightCWriteKey": "r:readerId p:key",
    "KR_UltraLightCConfigAuthProtection": "r:readerId b:auth0 b:auth1",
    "KR_TypeA_Reset": "r:readerId b:mode b:mode2 p:atsLength p:ats",
    "KR_TypeA_COS": "r:readerId i:apduLength p:apdu p:responseLength p:response",
    "KR_TypeB_COS": "r:readerId i:apduLength p:apdu p:responseLength p:response",
    # NDEF message
    "KR_NDEF_Initial": "",
    "KR_NDEF_Free": "",
    "KR_NDEF_SetKey": "p:key i:length",
    "KR_NDEF_SetCC": "p:cc",
    "KR_NDEF_AddRecord": "b:uriCode i:dataLength p:data",
    "KR_NDEF_AddRecordEx": "b:tnf i:typeLength p:type b:uriCode i:dataLength p:data",
    "KR_NDEF_AddMIMERecord": "i:typeLength p:type i:dataLength p:data",
    "KR_NDEF_AddExternalRecord": "i:typeLength p:type i:dataLength p:data",
    "KR_NDEF_GetRecord": "i:index p:uriCode p:dataLength p:data",
    "KR_NDEF_GetRecordEx": "i:index p:tnf p:typeLength p:type p:uriCode p:dataLength p:data",
    "KR_NDEF_ClearRecords": "",
    "KR_NDEF_EncodeMessage": "i:form p:image i:capacity",
    "KR_NDEF_DecodeMessage": "i:form p:bytes i:length",
    # DES and triple-DES
    "DES": "i:mode p:key p:input p:output",
    "DES3": "i:mode p:key p:input p:output",
    "DES3_CBC": "i:mode p:key p:input p:output p:iv",
}

_RANGES = {
    "r": (0, 0xFFFF),
    "b": (0, 0xFF),
    "w": (0, 0xFFFF),
    "i": (-(2**31), 2**31 - 1),
    "u": (0, 2**32 - 1),
}
_CTYPES = {"p": ctypes.c_void_p, "s": ctypes.c_char_p}


# The codes a C argument type of the header takes: an int one of the integer codes, a const char*
# a text or a buffer with its length, any other pointer p.
_CODES_OF_TYPE = {"int": "rbwiu", "const char*": "sp"}


def _parse(export: str, signature: str) -> List[Tuple[str, str]]:
    """A signature in the table's notation, checked against the header's (the table written from
    kreader.h, _exports.py): the same arguments in the same order, each with a code its C type
    takes. A binding that disagrees with the header fails to import."""
    items = [tuple(item.split(":", 1)) for item in signature.split()]
    header = HEADER_EXPORTS.get(export)
    if header is None:
        raise RuntimeError(f"{export} is not an export of kreader.h")
    if [name for _, name in items] != [name for name, _ in header]:
        raise RuntimeError(
            f"{export}: arguments {[n for _, n in items]} where kreader.h has "
            f"{[n for n, _ in header]}"
        )
    for (code, name), (_, ctype) in zip(items, header):
        if code not in _CODES_OF_TYPE.get(ctype, "p"):
            raise RuntimeError(f"{export}: {name} is {ctype} in kreader.h, not code {code}")
    return items  # type: ignore[return-value]


_SIGNATURES: Dict[str, List[Tuple[str, str]]] = {
    name: _parse(name, s) for name, s in _EXPORTS.items()
}


def declare(exports: Dict[str, str]) -> None:
    """Adds a family's exports to the table, in the table's notation; a family module calls this
    once when it is imported."""
    for name, signature in exports.items():
        if name in _SIGNATURES:
            raise RuntimeError(f"{name} is declared twice")
        _EXPORTS[name] = signature
        _SIGNATURES[name] = _parse(name, signature)


def undeclared() -> List[str]:
    """The header's exports the binding has not declared (none once every family is imported)."""
    return [name for name in HEADER_EXPORTS if name not in _SIGNATURES]


class _NamedInt(enum.IntEnum):
    """An int enum whose members print as their names (str, f-strings); still ints otherwise."""

    def __str__(self) -> str:
        return self.name

    def __format__(self, spec: str) -> str:
        return self.name if not spec else format(int(self), spec)


class ErrorKind(_NamedInt):
    """What went wrong in a thread's last reader command or link opening (KR_GetLastError):
    kreader.h's KR_ERROR_* values."""

    NONE = _exports.KR_ERROR_NONE
    NOT_SENT = _exports.KR_ERROR_NOT_SENT
    NO_REPLY = _exports.KR_ERROR_NO_REPLY
    MALFORMED = _exports.KR_ERROR_MALFORMED
    REFUSED = _exports.KR_ERROR_REFUSED
    SYSTEM = _exports.KR_ERROR_SYSTEM
    NO_CARD = _exports.KR_ERROR_NO_CARD


class LinkMode(_NamedInt):
    """The process-wide link selector (KR_GetLinkMode): kreader.h's KR_LINK_* values."""

    NONE = _exports.KR_LINK_NONE
    SERIAL = _exports.KR_LINK_SERIAL
    USBHID = _exports.KR_LINK_USBHID
    TCP = _exports.KR_LINK_TCP


class ReaderError(Exception):
    """An export reported a failure, or the binding refused a call before making it.

    Attributes:
        export: the export's name (e.g. "KR_KeyAuthorization").
        result: the integer it returned; None when the binding refused the call itself.
        status: the status byte of the thread's last reply (KR_GetLastStatus), -1 when the
            command got no valid reply; None for exports that do not set the error channel
            (NDEF, DES, the trace switch).
        error: what went wrong (KR_GetLastError), an ErrorKind; None as for status.
        errno: the system's error number behind ErrorKind.SYSTEM (KR_GetLastErrno); None as
            for status.
        text: one English line on the failure (KR_GetLastErrorText, or the binding's own).
    """

    def __init__(
        self,
        export: str,
        result: Optional[int],
        status: Optional[int] = None,
        error: "Optional[ErrorKind | int]" = None,
        errno: Optional[int] = None,
        text: str = "",
    ) -> None:
        super().__init__(export, result, status, error, errno, text)
        self.export = export
        self.result = result
        self.status = status
        self.error = error
        self.errno = errno
        self.text = text

    def __str__(self) -> str:
        parts = [f"{self.export}: {self.text}" if self.text else self.export]
        if self.result is not None:
            parts.append(f"result {self.result}")
        if self.error is not None and self.error != ErrorKind.NONE:
            name = self.error.name if isinstance(self.error, ErrorKind) else str(self.error)
            parts.append(f"error {name}")
        return "; ".join(parts)

    def __repr__(self) -> str:
        return (
            f"{type(self).__name__}(export={self.export!r}, result={self.result!r}, "
            f"status={self.status!r}, error={self.error!r}, errno={self.errno!r}, "
            f"text={self.text!r})"
        )


class NoCardError(ReaderError):
    """No card or tag answered in the field (ErrorKind.NO_CARD), e.g. ndef_read on an empty
    field."""


class AuthenticationError(ReaderError):
    """The card or tag refused the key, password or PSC: a refused authentication export, or an
    NDEF save whose authentication failed (result -3)."""


class ReaderTimeout(ReaderError):
    """The reader sent no reply in time (ErrorKind.NO_REPLY on a link that is still up)."""


class LinkError(ReaderError):
    """The link itself failed: the system refused the device or socket (ErrorKind.SYSTEM), or
    the line or connection went away under the command."""


class LinkInUseError(ReaderError):
    """Opening a Reader would disturb a link another open Reader uses.

    The library carries commands over one link kind at a time, one serial port and one USB HID
    reader list; several TCP readers may be open at once, each at its own address.
    """


_load_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_functions: Dict[str, Any] = {}


def library() -> ctypes.CDLL:
    """The loaded library: $KREADER_LIBRARY when set, else libkreader.so.7 by the system's rules."""
    global _library
    if _library is None:
        with _load_lock:
            if _library is None:
                path = os.environ.get(LIBRARY_VARIABLE) or SONAME
                try:
                    _library = ctypes.CDLL(path)
                except OSError as e:
                    raise OSError(
                        f"cannot load the kreader library {path!r} "
                        f"(set {LIBRARY_VARIABLE} to the path of libkreader.so.7): {e}"
                    ) from e
    return _library


def _function(export: str) -> Any:
    fn = _functions.get(export)
    if fn is None:
        fn = getattr(library(), export)
        fn.argtypes = [_CTYPES.get(code, ctypes.c_int) for code, _ in _SIGNATURES[export]]
        fn.restype = ctypes.c_int
        _functions[export] = fn
    return fn


def _convert(export: str, code: str, name: str, value: Any) -> Any:
    if code not in _RANGES:
        return value
    n = need_int(export, name, value, *_RANGES[code])
    return n - 2**32 if n > 2**31 - 1 else n  # a 32-bit address: the same bits in the int slot


def raw_call(export: str, *args: Any) -> int:
    """Calls an export with range-checked arguments and returns its integer."""
    signature = _SIGNATURES[export]
    if len(args) != len(signature):
        raise TypeError(f"{export} takes {len(signature)} arguments, not {len(args)}")
    converted = [_convert(export, c, n, v) for (c, n), v in zip(signature, args)]
    return int(_function(export)(*converted))


def text_of(fill: Callable[[Any, int], int]) -> str:
    buf = ctypes.create_string_buffer(256)
    n = fill(buf, len(buf))
    return buf.raw[: max(n, 0)].decode("utf-8", "replace")


def result_text(result: int) -> str:
    """The meaning of a result code under the shared result rule (KR_GetResultText)."""
    return text_of(lambda buf, size: raw_call("KR_GetResultText", result, buf, size))


class Channel:
    """A snapshot of this thread's error channel (KR_GetLast*)."""

    __slots__ = ("status", "error", "errno", "text")

    def __init__(self) -> None:
        self.status = raw_call("KR_GetLastStatus")
        error = raw_call("KR_GetLastError")
        try:
            self.error: "ErrorKind | int" = ErrorKind(error)
        except ValueError:
            self.error = error
        self.errno = raw_call("KR_GetLastErrno")
        self.text = text_of(lambda buf, size: raw_call("KR_GetLastErrorText", buf, size))


def last_error_kind() -> int:
    return raw_call("KR_GetLastError")


# The exports whose refusal by the reader means the card refused the key, password or PSC.
AUTHENTICATIONS = frozenset(
    {
        "KR_KeyAuthorization",
        "KR_KeyDown_Authorization",
        "KR_UltraLightCAuth",
        "KR_MFP_L3_Authorization",
        "KR_MFP_Authorization_First",
        "KR_MFP_Authorization_Follow",
        "KR_AT88RF020_Check",
        "KR_NTag_Password_Auth",
        "KR_SLE_VerifyPSC",
    }
)

# The library's text for a command whose line or connection went away (ErrorKind.NO_REPLY).
_LINK_GONE = "is closed or failed"


def error_class(export: str, error: "Optional[ErrorKind | int]", text: str) -> type:
    """The ReaderError subclass that names what a failure means, from the error channel's kind
    (and, for a refusal, from the export that was refused)."""
    if error == ErrorKind.NO_CARD:
        return NoCardError
    if error == ErrorKind.SYSTEM or (error == ErrorKind.NO_REPLY and _LINK_GONE in text):
        return LinkError
    if error == ErrorKind.NO_REPLY:
        return ReaderTimeout
    if error == ErrorKind.REFUSED and export in AUTHENTICATIONS:
        return AuthenticationError
    return ReaderError


def error_from(
    export: str, result: int, channel: bool = True, text: str = "", cls: Optional[type] = None
) -> ReaderError:
    """The exception for a failed call; with channel, filled from this thread's error channel.
    The text is the channel's, else the given one, else the meaning of the result. Its class
    is cls, else the one error_class gives."""
    if not channel:
        return (cls or ReaderError)(export, result, text=text or result_text(result))
    c = Channel()
    line = c.text or text or result_text(result)
    return (cls or error_class(export, c.error, c.text))(
        export, result, c.status, c.error, c.errno, line
    )


def refusal(export: str, text: str, cls: type = ReaderError) -> ReaderError:
    """The binding's own refusal of a call it did not make."""
    return cls(export, None, -1, ErrorKind.NOT_SENT, 0, text)


# Success rules: which results of an export mean success.
def one(r: int) -> bool:
    return r == 1


def zero(r: int) -> bool:
    return r == 0


def non_negative(r: int) -> bool:
    return r >= 0


def positive(r: int) -> bool:
    return r >= 1


def unless_refused(rule: Callable[[int], bool]) -> Callable[[int], bool]:
    """For exports whose successful results overlap the values a refusal returns (a length, a
    reply byte, an address of 0): the error channel tells them apart."""

    def check(r: int) -> bool:
        return rule(r) and last_error_kind() != ErrorKind.REFUSED

    return check


def call(
    export: str,
    *args: Any,
    ok: Callable[[int], bool] = one,
    channel: bool = True,
    text: str = "",
) -> int:
    """Calls an export and returns its result, raising ReaderError when ok(result) is false.

    channel says whether the export sets the thread's error channel (reader commands and link
    openings do); the exception then carries its status, kind, errno and text. text describes
    the failure where the channel says nothing.
    """
    r = raw_call(export, *args)
    if not ok(r):
        raise error_from(export, r, channel, text)
    return r


# Argument checks. Every argument is checked before the binding allocates anything from it or
# makes a call: a value of the wrong type raises TypeError, one of the right type out of range
# ValueError, each naming the argument (an export's argument by its name in the table above).


def need_int(
    export: str, name: str, value: Any, low: Optional[int] = None, high: Optional[int] = None
) -> int:
    """value as an int in low..high; by default the range of the export's argument called name in
    the table. An int or any integer type (operator.index) is taken; a bool, a float, a str or
    None is not. For arguments the binding sizes a buffer from or computes with itself."""
    if low is None or high is None:
        code = {n: c for c, n in _SIGNATURES[export]}[name]
        low, high = _RANGES[code]
    if isinstance(value, bool):
        raise TypeError(f"{export}: {name} must be an int, not bool")
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"{export}: {name} must be an int, not {type(value).__name__}") from None
    if not low <= n <= high:
        raise ValueError(f"{export}: {name} must be in {low}..{high}, not {n}")
    return n


def need_bytes(export: str, name: str, value: Any, size: Optional[int] = None) -> bytes:
    """value as bytes: any bytes-like object (bytes, bytearray, memoryview, array, ...) or a list
    or tuple of byte values (not a str, an int, a set or a dict), of exactly size bytes when size
    is given: the library reads that many, so a shorter buffer must never reach it."""
    try:
        if isinstance(value, (list, tuple)):
            data = bytes(value)
        else:
            data = memoryview(value).tobytes()
    except TypeError:
        raise TypeError(f"{export}: {name} must be bytes, not {type(value).__name__}") from None
    except ValueError:
        raise ValueError(f"{export}: {name} holds a value outside 0..255") from None
    if size is not None and len(data) != size:
        raise ValueError(f"{export}: {name} must be {size} bytes, not {len(data)}")
    return data


def need_text(export: str, name: str, value: Any, terminated: bool = False) -> bytes:
    """A text argument: str (ASCII) or bytes; a NUL-terminated one may not hold a NUL."""
    if isinstance(value, str):
        try:
            data = value.encode("ascii")
        except UnicodeEncodeError:
            raise ValueError(
                f"{export}: {name} must be ASCII text; pass bytes for other encodings"
            ) from None
    else:
        try:
            data = memoryview(value).tobytes()
        except TypeError:
            raise TypeError(
                f"{export}: {name} must be str or bytes, not {type(value).__name__}"
            ) from None
    if terminated and b"\0" in data:
        raise ValueError(f"{export}: {name} may not contain a NUL byte")
    return data
