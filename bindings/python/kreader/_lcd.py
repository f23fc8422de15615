# SPDX-License-Identifier: MIT
"""The LCD display reader: display flash, clock, forms, texts and images."""

from __future__ import annotations

import ctypes
from typing import Tuple, Union

from . import _lib
from ._base import ReaderBase, buffer, taken

TEXT_FIELD = 64  # the power-on and running texts


def _image(export: str, width: int, height: int, image: bytes) -> bytes:
    # The library reads width x height / 8 bytes; sizes it refuses (-2) are passed on to it.
    width = _lib.need_int(export, "width", width)
    height = _lib.need_int(export, "height", height)
    data = _lib.need_bytes(export, "image", image)
    if width >= 0 and height >= 0 and len(data) != width * height // 8:
        raise ValueError(
            f"{export}: a {width} x {height} image is {width * height // 8} bytes, not {len(data)}"
        )
    return data


class LcdCommands(ReaderBase):
    def _read_flash(self, export: str, address: int, length: int) -> bytes:
        n = ctypes.c_int(0)
        out = buffer()
        self._run(export, address, length, ctypes.byref(n), out)
        return taken(out, n.value)

    def write_flash(self, address: int, data: bytes) -> None:
        """Writes data (at most 2020 bytes) to the display flash at address. KR_WriteFlash."""
        data = _lib.need_bytes("KR_WriteFlash", "data", data)
        self._run("KR_WriteFlash", address, len(data), data)

    def read_flash(self, address: int, length: int) -> bytes:
        """Reads length bytes of the display flash at address (as many as the reader sends).
        KR_ReadFlash."""
        return self._read_flash("KR_ReadFlash", address, length)

    def config_write_flash_ex(self, address: int, data: bytes) -> None:
        """write_flash for the configuration flash. KR_Config_WriteFlashEx."""
        data = _lib.need_bytes("KR_Config_WriteFlashEx", "data", data)
        self._run("KR_Config_WriteFlashEx", address, len(data), data)

    def config_read_flash_ex(self, address: int, length: int) -> bytes:
        """read_flash for the configuration flash. KR_Config_ReadFlashEx."""
        return self._read_flash("KR_Config_ReadFlashEx", address, length)

    def config_clock_set(self, clock: bytes) -> None:
        """Sets the real-time clock from an 8-byte record (layout defined by the reader).
        KR_Config_Clock_Set."""
        data = _lib.need_bytes("KR_Config_Clock_Set", "clock", clock, 8)
        self._run("KR_Config_Clock_Set", data)

    def config_clock_get(self) -> bytes:
        """The 8-byte clock record. KR_Config_Clock_Get."""
        out = buffer(8)
        self._run("KR_Config_Clock_Get", out)
        return taken(out, 8)

    def _get_bytes(self, export: str, count: int) -> Tuple[int, ...]:
        values = [ctypes.c_ubyte(0) for _ in range(count)]
        self._run(export, *(ctypes.byref(v) for v in values))
        return tuple(v.value for v in values)

    def config_time_display_set(self, p1: int, p2: int, p3: int) -> None:
        """Where and how the time is shown. KR_Config_TimeDisplay_Set."""
        self._run("KR_Config_TimeDisplay_Set", p1, p2, p3)

    def config_time_display_get(self) -> Tuple[int, int, int]:
        """The time display's three values. KR_Config_TimeDisplay_Get."""
        return self._get_bytes("KR_Config_TimeDisplay_Get", 3)  # type: ignore[return-value]

    def config_date_display_set(self, p1: int, p2: int, p3: int) -> None:
        """Where and how the date is shown. KR_Config_DateDisplay_Set."""
        self._run("KR_Config_DateDisplay_Set", p1, p2, p3)

    def config_date_display_get(self) -> Tuple[int, int, int]:
        """The date display's three values. KR_Config_DateDisplay_Get."""
        return self._get_bytes("KR_Config_DateDisplay_Get", 3)  # type: ignore[return-value]

    def config_font_set(self, font: int) -> None:
        """Chooses the display font. KR_Config_Font_Set."""
        self._run("KR_Config_Font_Set", font)

    def config_font_get(self) -> int:
        """The display font. KR_Config_Font_Get."""
        return self._get_bytes("KR_Config_Font_Get", 1)[0]

    def config_form_power_on_set(
        self, p1: int, p2: int, p3: int, p4: int, p5: int, p6: int
    ) -> None:
        """The power-on form; p4 is a height in pixels, sent in 8-pixel rows (it reads back
        rounded down to a multiple of 8). KR_Config_FormPowerOn_Set."""
        self._run("KR_Config_FormPowerOn_Set", p1, p2, p3, p4, p5, p6)

    def config_form_power_on_get(self) -> Tuple[int, int, int, int, int, int]:
        """The power-on form's six values. KR_Config_FormPowerOn_Get."""
        return self._get_bytes("KR_Config_FormPowerOn_Get", 6)  # type: ignore[return-value]

    def config_form_run_set(self, p1: int, p2: int, p3: int, p4: int, p5: int, p6: int) -> None:
        """The form shown while running, as the power-on form. KR_Config_FormRun_Set."""
        self._run("KR_Config_FormRun_Set", p1, p2, p3, p4, p5, p6)

    def config_form_run_get(self) -> Tuple[int, int, int, int, int, int]:
        """The running form's six values. KR_Config_FormRun_Get."""
        return self._get_bytes("KR_Config_FormRun_Get", 6)  # type: ignore[return-value]

    def config_text_power_on_set(self, text: Union[str, bytes]) -> None:
        """The power-on text: a 64-byte field, text cut at 64 and padded with spaces.
        KR_Config_TextPowerOn_Set."""
        data = _lib.need_text("KR_Config_TextPowerOn_Set", "text", text)
        self._run("KR_Config_TextPowerOn_Set", len(data), data)

    def config_text_power_on_get(self) -> bytes:
        """The 64-byte power-on text field (the reader's answer, then zero bytes).
        KR_Config_TextPowerOn_Get."""
        out = buffer(TEXT_FIELD)
        self._run("KR_Config_TextPowerOn_Get", 0, out)
        return taken(out, TEXT_FIELD)

    def config_text_run_set(self, text: Union[str, bytes]) -> None:
        """The text shown while running, as the power-on text. KR_Config_TextRun_Set."""
        data = _lib.need_text("KR_Config_TextRun_Set", "text", text)
        self._run("KR_Config_TextRun_Set", len(data), data)

    def config_text_run_get(self) -> bytes:
        """The 64-byte running text field. KR_Config_TextRun_Get."""
        out = buffer(TEXT_FIELD)
        self._run("KR_Config_TextRun_Get", 0, out)
        return taken(out, TEXT_FIELD)

    def config_image_power_on_set(self, width: int, height: int, image: bytes) -> None:
        """The power-on image: width x height / 8 bytes of one bit per pixel (width up to 128,
        height up to 64). KR_Config_ImagePowerOn_Set."""
        data = _image("KR_Config_ImagePowerOn_Set", width, height, image)
        self._run("KR_Config_ImagePowerOn_Set", width, height, data)

    def config_image_run_set(self, width: int, height: int, image: bytes) -> None:
        """The image shown while running, as the power-on image. KR_Config_ImageRun_Set."""
        data = _image("KR_Config_ImageRun_Set", width, height, image)
        self._run("KR_Config_ImageRun_Set", width, height, data)

    def show_text(self, p1: int, p2: int, p3: int, text: Union[str, bytes]) -> None:
        """Draws text (cut at 16 bytes) at p1, p2, p3. KR_ShowText."""
        data = _lib.need_text("KR_ShowText", "text", text)
        self._run("KR_ShowText", p1, p2, p3, len(data), data)

    def show_en_text(self, p1: int, p2: int, p3: int, text: Union[str, bytes]) -> None:
        """show_text in the reader's English font. KR_ShowEnText."""
        data = _lib.need_text("KR_ShowEnText", "text", text)
        self._run("KR_ShowEnText", p1, p2, p3, len(data), data)

    def show_image_from_flash(
        self, p1: int, p2: int, p3: int, p4: int, p5: int, address: int
    ) -> None:
        """Draws an image stored in the display flash at address. KR_ShowImageFromFlash."""
        self._run("KR_ShowImageFromFlash", p1, p2, p3, p4, p5, address)

    def show_image(self, p1: int, p2: int, p3: int, width: int, height: int, image: bytes) -> None:
        """Draws an image of width x height pixels (width x height / 8 bytes). KR_ShowImage."""
        data = _image("KR_ShowImage", width, height, image)
        self._run("KR_ShowImage", p1, p2, p3, width, height, data)

    def control_lcd_back_light(self, p1: int, p2: int) -> None:
        """Controls the backlight. KR_ControlLCDBackLight."""
        self._run("KR_ControlLCDBackLight", p1, p2)

    def clear_lcd_by_line(self, line: int) -> None:
        """Clears one line of the display. KR_ClearLCDByLine."""
        self._run("KR_ClearLCDByLine", line)
