# SPDX-License-Identifier: MIT
"""Reader configuration, memory and I/O."""

from __future__ import annotations

import ctypes

from . import _lib
from ._base import ReaderBase, buffer, taken
from ._lib import non_negative, unless_refused


class ConfigCommands(ReaderBase):
    def lf_card_read_id(self) -> bytes:
        """The ID of the low-frequency card held to the reader. KR_LFCard_ReadID."""
        buf = buffer()
        n = self._run("KR_LFCard_ReadID", buf, ok=non_negative)
        return taken(buf, n)

    def write_reader_memory(self, address: int, data: bytes) -> None:
        """Writes data (at most 94 bytes) to the reader's memory at a 16-bit address.
        KR_WriteReaderMemory."""
        data = _lib.need_bytes("KR_WriteReaderMemory", "data", data)
        self._run("KR_WriteReaderMemory", address, len(data), data)

    def read_reader_memory(self, address: int, length: int) -> bytes:
        """Reads length bytes of the reader's memory at a 16-bit address; the reader decides
        how many come back. KR_ReadReaderMemory."""
        buf = buffer()
        self._run("KR_ReadReaderMemory", address, length, buf)
        # The export does not report the count: the bytes asked for are handed back.
        return taken(buf, length)

    def set_param(self, selector: int, data: bytes = b"") -> None:
        """Writes to the reader's parameter store: a selector byte and data (at most 99 bytes).
        KR_SetParam."""
        data = _lib.need_bytes("KR_SetParam", "data", data)
        self._run("KR_SetParam", selector, len(data), data)

    def get_param(self, selector: int, data: bytes = b"") -> bytes:
        """Asks the parameter store with a selector byte and data (at most 99 bytes); returns
        the reply data. KR_GetParam."""
        data = _lib.need_bytes("KR_GetParam", "data", data)
        n = ctypes.c_int(0)
        out = buffer()
        self._run("KR_GetParam", selector, len(data), data, ctypes.byref(n), out)
        return taken(out, n.value)

    def set_433_module_param(self, params: bytes) -> None:
        """Writes the 8 parameter bytes of the attached 433 MHz module. KR_Set433ModuleParam."""
        data = _lib.need_bytes("KR_Set433ModuleParam", "params", params, 8)
        self._run("KR_Set433ModuleParam", data)

    def get_433_module_param(self) -> bytes:
        """The 8 parameter bytes of the attached 433 MHz module. KR_Get433ModuleParam."""
        out = buffer(8)
        self._run("KR_Get433ModuleParam", out)
        return taken(out, 8)

    def send_cmd(self, command: int, data: bytes = b"", timeout: int = 10) -> bytes:
        """Tunnels a reader command the library does not wrap: the command byte, the timeout
        byte and data (at most 98 bytes); waits up to timeout x 100 ms and returns the reply
        data. KR_SendCMD."""
        data = _lib.need_bytes("KR_SendCMD", "data", data)
        n = ctypes.c_int(0)
        out = buffer()
        self._run("KR_SendCMD", command, timeout, len(data), data, ctypes.byref(n), out)
        return taken(out, n.value)

    def get_io_value(self, input: int) -> int:
        """The value (0..255) of digital input `input`. KR_GetIOValue."""
        return self._run("KR_GetIOValue", input, ok=unless_refused(non_negative))

    def get_data_from_plc(self) -> bytes:
        """The data the attached PLC sent. KR_GetDataFromPLC."""
        n = ctypes.c_int(0)
        out = buffer()
        self._run("KR_GetDataFromPLC", ctypes.byref(n), out)
        return taken(out, n.value)

    def set_data_to_plc(self, data: bytes) -> None:
        """Sends data (at most 100 bytes) to the attached PLC. KR_SetDataToPLC."""
        data = _lib.need_bytes("KR_SetDataToPLC", "data", data)
        self._run("KR_SetDataToPLC", len(data), data)

    def set_config_active_usb(self, data: bytes) -> None:
        """Sets the reader's USB configuration (at most 99 bytes). KR_SetConfigActiveUSB."""
        data = _lib.need_bytes("KR_SetConfigActiveUSB", "data", data)
        self._run("KR_SetConfigActiveUSB", len(data), data)

    def get_config_active_usb(self) -> bytes:
        """The reader's USB configuration. KR_GetConfigActiveUSB."""
        n = ctypes.c_int(0)
        out = buffer()
        self._run("KR_GetConfigActiveUSB", ctypes.byref(n), out)
        return taken(out, n.value)
