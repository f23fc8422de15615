# SPDX-License-Identifier: MIT
"""Reader identity, indicators and card search mode."""

from __future__ import annotations

from typing import Optional, Union

from . import _exports, _lib
from ._base import ReaderBase, buffer, taken
from ._lib import non_negative, one, unless_refused

# The header's values (kreader.h), through the table written from it.
ALIGN_LEFT = _exports.KR_ALIGN_LEFT
ALIGN_CENTRE = _exports.KR_ALIGN_CENTRE
ALIGN_RIGHT = _exports.KR_ALIGN_RIGHT

SEARCH_TYPE_A = _exports.KR_SEARCH_TYPE_A
SEARCH_TYPE_B = _exports.KR_SEARCH_TYPE_B
SEARCH_ISO15693 = _exports.KR_SEARCH_ISO15693  # with parameter 0x00


class IdentityCommands(ReaderBase):
    def set_reader_id(self, address: int) -> None:
        """Gives the reader a new 16-bit bus address (any valid reply counts as done).
        Neither the library nor this Reader follows the change: on a serial line set
        reader_id to the new address afterwards. KR_SetReaderID."""
        self._run("KR_SetReaderID", address)

    def get_reader_id(self) -> int:
        """The reader's 16-bit bus address. KR_GetReaderID."""
        return self._run("KR_GetReaderID", ok=unless_refused(non_negative))

    def get_reader_version(self) -> int:
        """The reader's 16-bit firmware version word. KR_GetReaderVersion."""
        return self._run("KR_GetReaderVersion", ok=unless_refused(non_negative))

    version = get_reader_version

    def get_reader_serial(self) -> bytes:
        """The reader's serial number, as many bytes as the reader sends. KR_GetReaderSerial."""
        buf = buffer()
        n = self._run("KR_GetReaderSerial", buf, ok=unless_refused(non_negative))
        return taken(buf, n)

    def get_reader_no(self) -> bytes:
        """The reader number (8 bytes from a standard reader). KR_GetReaderNo."""
        buf = buffer()
        n = self._run("KR_GetReaderNo", buf, ok=unless_refused(non_negative))
        return taken(buf, n)

    def set_reader_no(self, number: bytes) -> None:
        """Sets the 8-byte reader number. KR_SetReaderNo."""
        data = _lib.need_bytes("KR_SetReaderNo", "number", number, 8)
        self._run("KR_SetReaderNo", data, ok=unless_refused(one))

    def buzzer(self, v1: int, v2: int, v3: int) -> None:
        """Sounds the buzzer with three byte values whose meaning the reader defines.
        KR_Buzzer."""
        self._run("KR_Buzzer", v1, v2, v3)

    def led(self, v1: int, v2: int, v3: int, v4: int, v5: int) -> None:
        """Sets the LEDs with five byte values. KR_Led."""
        self._run("KR_Led", v1, v2, v3, v4, v5)

    def led_display(self, text: Union[str, bytes], alignment: int = ALIGN_LEFT) -> None:
        """Shows text (its first 16 characters) on the 8-digit LED display; a '.' after another
        character shares its position. alignment: ALIGN_LEFT, ALIGN_CENTRE or ALIGN_RIGHT.
        KR_LEDDisplay."""
        data = _lib.need_text("KR_LEDDisplay", "text", text, terminated=True)
        self._run("KR_LEDDisplay", alignment, data)

    def antenna_status(self, on: bool) -> None:
        """Switches the RF antenna on or off. KR_AntennaStatus."""
        self._run("KR_AntennaStatus", 1 if on else 0)

    def search_card_mode(self, mode: int, parameter: Optional[int] = None) -> None:
        """Chooses the card technology the reader searches for (SEARCH_TYPE_A, SEARCH_TYPE_B,
        ...). With a parameter the two-byte form is sent (SEARCH_ISO15693 with 0x00).
        KR_SearchCardMode, or KR_SearchCardModeEx with a parameter."""
        if parameter is None:
            self._run("KR_SearchCardMode", mode)
        else:
            self._run("KR_SearchCardModeEx", mode, parameter)

    def hf_select_antenna(self, antenna: int) -> None:
        """Selects one of the reader's HF antennas. KR_HFSelectAntenna."""
        self._run("KR_HFSelectAntenna", antenna)
