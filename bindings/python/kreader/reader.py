# SPDX-License-Identifier: MIT
"""Reader: one reader on a serial port, USB HID or TCP/IP, with the commands of every family."""

from __future__ import annotations

import ctypes
import ipaddress
import os
import threading
import weakref
from typing import Any, Dict, List, Optional, Union

from . import _lib
from ._base import buffer, taken
from ._config import ConfigCommands
from . import _events  # noqa: F401  (declares the card-event exports)
from ._felica import FelicaCommands
from ._fmcos import FmCosCommands
from ._identity import IdentityCommands
from ._iso15693 import Iso15693Commands
from ._lcd import LcdCommands
from ._lib import LinkInUseError, LinkMode, ReaderError, non_negative, one, zero
from ._ndeftag import NdefTagCommands
from ._ntag import NtagCommands
from ._sam import SamCommands
from ._sle4442 import Sle4442Commands
from ._mifareplus import MifarePlusCommands
from ._topaz import TopazCommands
from ._typea import TypeACommands
from ._ultralight import UltralightCommands
from ._zt3m import Zt3mCommands
from ._typeb import Iso14443bCommands
from ._chinaid import ChinaIdCommands

# The library's link selector is process-wide: one link kind carries every command, the library
# holds one serial port and one list of USB HID readers, and opening either again closes what
# was open. So at most one Reader per kind is open, and only readers of one kind at a time; TCP
# readers are many, each under its own address text and ReaderID.
_links_lock = threading.Lock()
_open_kind: Optional[LinkMode] = None
_open_tcp: Dict[str, int] = {}  # address text -> ReaderID
_open_count = 0

_KIND_NAMES = {LinkMode.SERIAL: "serial", LinkMode.USBHID: "USB HID", LinkMode.TCP: "TCP/IP"}


def _claim(export: str, kind: LinkMode, host: Optional[str] = None) -> None:
    """Refuses an opening that would disturb an open Reader (called with _links_lock held)."""
    if _open_kind is not None and _open_kind != kind:
        raise _lib.refusal(
            export,
            f"a {_KIND_NAMES[_open_kind]} Reader is open and the link is process-wide: "
            f"close it before opening a {_KIND_NAMES[kind]} Reader",
            LinkInUseError,
        )
    if kind != LinkMode.TCP and _open_kind == kind:
        raise _lib.refusal(
            export,
            f"a {_KIND_NAMES[kind]} Reader is open already and opening another would close it",
            LinkInUseError,
        )
    if host is not None and host in _open_tcp:
        raise _lib.refusal(export, f"a Reader for {host} is open already", LinkInUseError)


def _record(kind: LinkMode, host: Optional[str] = None, reader_id: int = 0) -> None:
    global _open_kind, _open_count
    _open_kind = kind
    _open_count += 1
    if host is not None:
        _open_tcp[host] = reader_id


def _free_tcp(host: str) -> None:
    """Releases one TCP reader; the last one also selects no link."""
    _lib.raw_call("KR_TCPIPDisConnectByIP", host.encode())
    if not _open_tcp:
        _lib.raw_call("KR_TCPIPDisConnetAllReader")


def _release(kind: LinkMode, host: Optional[str]) -> None:
    global _open_kind, _open_count
    with _links_lock:
        if kind == LinkMode.SERIAL:
            _lib.raw_call("KR_ComFree")
        elif kind == LinkMode.USBHID:
            _lib.raw_call("KR_USBHIDFree")
        elif host is not None:
            _open_tcp.pop(host, None)
            _free_tcp(host)
        _open_count -= 1
        if _open_count == 0:
            _open_kind = None


def _check_reader_id(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"reader_id must be an int, not {type(value).__name__}")
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"reader_id must be in 0..65535, not {value}")
    return value


class Reader(
    IdentityCommands,
    ConfigCommands,
    LcdCommands,
    TypeACommands,
    UltralightCommands,
    NtagCommands,
    Zt3mCommands,
    Iso15693Commands,
    SamCommands,
    Sle4442Commands,
    MifarePlusCommands,
    Iso14443bCommands,
    ChinaIdCommands,
    TopazCommands,
    FelicaCommands,
    FmCosCommands,
    NdefTagCommands,
):
    """One reader. Open it with Reader.serial(), Reader.hid() or Reader.tcp(); close it with
    close() or by using it as a context manager.

    Every command method names the export it calls, returns bytes, ints or small dataclasses,
    and raises ReaderError when the export reports a failure. reader_id is the ReaderID the
    commands use: the reader's bus address on a serial line or USB HID (0 unless given), the
    ReaderID the connection returned on TCP/IP.
    """

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise TypeError("open a Reader with Reader.serial(), Reader.hid() or Reader.tcp()")

    @classmethod
    def _opened(cls, kind: LinkMode, where: str, reader_id: int, host: Optional[str]) -> "Reader":
        self = object.__new__(cls)
        self._kind = kind
        self._where = where
        self._reader_id = reader_id
        self._closed = False
        self._finalizer = weakref.finalize(self, _release, kind, host)
        return self

    @classmethod
    def serial(
        cls,
        port_or_device: "Union[int, str, os.PathLike[str]]",
        baud: int = 19200,
        *,
        reader_id: int = 0,
    ) -> "Reader":
        """Opens a serial port at baud bit/s (8N1, raw): an int is a port number (the entry comN
        of $KREADER_PORT_DIR, else /etc/kreader/ports, else /dev/ttyS<N-1>), a path a device
        such as "/dev/ttyUSB0". KR_ComInitial for a port number, KR_ComInitialByName for a
        path."""
        reader_id = _check_reader_id(reader_id)
        if isinstance(port_or_device, int) and not isinstance(port_or_device, bool):
            export = "KR_ComInitial"
            arg = _lib.need_int(export, "port_or_device", port_or_device, -(2**31), 2**31 - 1)
            where = f"port {arg}"
        else:
            export = "KR_ComInitialByName"
            try:
                path = os.fspath(port_or_device)
            except TypeError:
                raise TypeError(
                    f"{export}: port_or_device must be a port number (int) or a device path, "
                    f"not {type(port_or_device).__name__}"
                ) from None
            arg, where = os.fsencode(path), os.fsdecode(path)
            if b"\0" in arg:
                raise ValueError(f"{export}: the device path may not contain a NUL byte")
        baud = _lib.need_int(export, "baud", baud)
        with _links_lock:
            _claim(export, LinkMode.SERIAL)
            _lib.call(export, arg, baud)
            _record(LinkMode.SERIAL)
        return cls._opened(LinkMode.SERIAL, where, reader_id, None)

    @classmethod
    def auto_get_port(cls, *, reader_id: int = 0) -> "Reader":
        """Opens, at 19200 bit/s, the first port of the port directory whose entry's link
        target contains "cyg". KR_AutoGetPort."""
        reader_id = _check_reader_id(reader_id)
        with _links_lock:
            _claim("KR_AutoGetPort", LinkMode.SERIAL)
            r = _lib.call("KR_AutoGetPort", text="no port directory entry links to a cyg device")
            # 1 says an entry was found, whether or not its port opened.
            if _lib.raw_call("KR_GetLinkMode") != LinkMode.SERIAL:
                raise _lib.error_from("KR_AutoGetPort", r, text="the port found did not open")
            _record(LinkMode.SERIAL)
        return cls._opened(LinkMode.SERIAL, "the automatic port", reader_id, None)

    @classmethod
    def hid(cls, product: Optional[int] = None, *, reader_id: int = 0) -> "Reader":
        """Lists the USB HID readers with vendor 0x0471 and product 0x114A (or this product
        number) and asks each for its address. With several listed, reader_id picks the one
        whose address it equals (see usb_hid_list_readers). KR_USBHIDInitial, or
        KR_USBHIDInitialEx with a product."""
        reader_id = _check_reader_id(reader_id)
        export = "KR_USBHIDInitial" if product is None else "KR_USBHIDInitialEx"
        if product is not None:
            product = _lib.need_int(export, "product", product)
        args = () if product is None else (product,)
        with _links_lock:
            _claim(export, LinkMode.USBHID)
            try:
                _lib.call(export, *args)
            except ReaderError:
                _lib.raw_call("KR_USBHIDFree")
                raise
            _record(LinkMode.USBHID)
        where = "USB HID" if product is None else f"USB HID product 0x{product:04X}"
        return cls._opened(LinkMode.USBHID, where, reader_id, None)

    @classmethod
    def tcp(cls, host: "Union[str, ipaddress.IPv4Address]", port: int) -> "Reader":
        """Connects to the reader at host (an IPv4 address "a.b.c.d", or an IPv4Address) and
        port within 5 s; its ReaderID, c x 256 + d, becomes reader_id. KR_TCPIPConnectReader."""
        if isinstance(host, ipaddress.IPv4Address):
            host = str(host)
        if not isinstance(host, str):
            raise TypeError(f"KR_TCPIPConnectReader: host must be str, not {type(host).__name__}")
        if not host.isascii() or "\0" in host:
            raise ValueError(f"KR_TCPIPConnectReader: {host!r} is not an IPv4 address a.b.c.d")
        port = _lib.need_int("KR_TCPIPConnectReader", "port", port)
        text = host.encode()
        with _links_lock:
            _claim("KR_TCPIPConnectReader", LinkMode.TCP, host)
            try:
                reader_id = _lib.call("KR_TCPIPConnectReader", text, port, ok=non_negative)
            except ReaderError:
                # A failed connection must not stay listed under this address text.
                _free_tcp(host)
                raise
            for other, other_id in _open_tcp.items():
                if other_id == reader_id:
                    _free_tcp(host)
                    raise _lib.refusal(
                        "KR_TCPIPConnectReader",
                        f"{host} has ReaderID {reader_id}, which already names the reader at "
                        f"{other}: commands could not tell them apart",
                        LinkInUseError,
                    )
            _record(LinkMode.TCP, host, reader_id)
        return cls._opened(LinkMode.TCP, f"{host}:{port}", reader_id, host)

    def close(self) -> None:
        """Closes the link: KR_ComFree (serial), KR_USBHIDFree (USB HID) or
        KR_TCPIPDisConnectByIP (TCP/IP; after the last TCP reader also
        KR_TCPIPDisConnetAllReader, which selects no link). Closing twice does nothing."""
        self._closed = True
        self._finalizer()

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else f"reader_id={self._reader_id}"
        return f"<kreader.Reader {self._where} {state}>"

    @property
    def reader_id(self) -> int:
        """The ReaderID every command of this Reader passes first."""
        return self._reader_id

    @reader_id.setter
    def reader_id(self, value: int) -> None:
        self._reader_id = _check_reader_id(value)

    @property
    def kind(self) -> LinkMode:
        """The link kind this Reader uses."""
        return self._kind

    @property
    def closed(self) -> bool:
        return self._closed

    def com_new_bound(self, baud: int) -> None:
        """Asks the reader to switch its line to baud (4800 ... 115200; other rates ask for
        19200). The port keeps its own speed: close it and open it again at the new rate.
        KR_ComNewBound."""
        self._run("KR_ComNewBound", baud, ok=zero)

    def usb_hid_list_readers(self) -> List[int]:
        """The addresses of the listed USB HID readers, in list order. KR_USBHIDListReaders."""
        self._ensure_open("KR_USBHIDListReaders")
        size = 16
        while True:
            ids = (ctypes.c_int * size)()
            n = _lib.call("KR_USBHIDListReaders", ids, size, ok=non_negative, channel=False)
            if n <= size:
                return list(ids[:n])
            size = n

    def free_send_data(self, data: bytes) -> int:
        """Writes raw bytes: on a serial port returns the count written; on other links they go
        to USB HID reader 1 and the result is 1. KR_Free_SendData."""
        self._ensure_open("KR_Free_SendData")
        data = _lib.need_bytes("KR_Free_SendData", "data", data)
        ok = non_negative if self._kind == LinkMode.SERIAL else one
        return _lib.call("KR_Free_SendData", len(data), data, ok=ok, channel=False)

    def free_read_data(self, timeout: int = 0) -> bytes:
        """Reads raw bytes: on a serial port what is waiting now (timeout unused); on other
        links one frame from USB HID reader 1, waiting up to timeout x 100 ms.
        KR_Free_ReadData."""
        self._ensure_open("KR_Free_ReadData")
        n = ctypes.c_int(0)
        out = buffer()
        _lib.call(
            "KR_Free_ReadData", ctypes.byref(n), out, timeout, ok=non_negative, channel=False
        )
        return taken(out, n.value)
