# SPDX-License-Identifier: MIT
"""Reader identity and indicators, configuration, memory and I/O, and the LCD reader."""

from __future__ import annotations

import pytest

import kreader
from kreader import ReaderError


def test_identity_and_indicators(tcp_reader):
    number = bytes.fromhex("0102030405060708")
    tcp_reader.set_reader_no(number)
    assert tcp_reader.get_reader_no() == number
    tcp_reader.set_reader_id(0x0042)
    assert tcp_reader.get_reader_id() == 0x0042
    tcp_reader.buzzer(1, 2, 3)
    tcp_reader.led(1, 0, 1, 0, 1)
    tcp_reader.led_display("12.34", kreader.ALIGN_RIGHT)
    tcp_reader.search_card_mode(kreader.SEARCH_ISO15693, 0x00)
    tcp_reader.search_card_mode(kreader.SEARCH_TYPE_A)
    tcp_reader.hf_select_antenna(1)
    with pytest.raises(ReaderError) as e:
        tcp_reader.hf_select_antenna(9)  # this family reports every refusal as -1
    assert (e.value.export, e.value.result) == ("KR_HFSelectAntenna", -1)
    with pytest.raises(ValueError):
        tcp_reader.led_display("1\x002")


@pytest.mark.sim("--card", "mfc1k")
def test_antenna_switches_the_field(tcp_reader):
    tcp_reader.antenna_status(False)
    with pytest.raises(ReaderError) as e:
        tcp_reader.request_card()
    assert e.value.result == 0x14  # no card answers without a field
    tcp_reader.antenna_status(True)
    assert tcp_reader.request_card() == 0x0400


def test_configuration_memory_and_io(tcp_reader):
    tcp_reader.write_reader_memory(0x0010, b"memory")
    assert tcp_reader.read_reader_memory(0x0010, 6) == b"memory"
    tcp_reader.set_param(0x07, b"\x01\x02")
    assert tcp_reader.get_param(0x07) == b"\x01\x02"
    module = bytes(range(8))
    tcp_reader.set_433_module_param(module)
    assert tcp_reader.get_433_module_param() == module
    # The simulator answers a tunnelled command with the command byte and the data.
    assert tcp_reader.send_cmd(0x55, b"\xAA\xBB", timeout=5) == b"\x55\xAA\xBB"
    assert tcp_reader.get_io_value(0) == 0
    assert tcp_reader.get_data_from_plc() == b"PLC"
    tcp_reader.set_data_to_plc(b"\x01")
    tcp_reader.set_config_active_usb(b"\x02\x03")
    assert tcp_reader.get_config_active_usb() == b"\x02\x03"
    assert tcp_reader.lf_card_read_id() == bytes.fromhex("0012345678")
    with pytest.raises(ReaderError) as e:
        tcp_reader.read_reader_memory(0xFFF0, 0x20)  # beyond the memory
    assert (e.value.export, e.value.result) == ("KR_ReadReaderMemory", -1)


def test_lcd_reader(tcp_reader):
    clock = bytes.fromhex("2412311259590700")
    tcp_reader.config_clock_set(clock)
    assert tcp_reader.config_clock_get() == clock
    tcp_reader.config_time_display_set(1, 2, 3)
    assert tcp_reader.config_time_display_get() == (1, 2, 3)
    tcp_reader.config_date_display_set(4, 5, 6)
    assert tcp_reader.config_date_display_get() == (4, 5, 6)
    tcp_reader.config_font_set(2)
    assert tcp_reader.config_font_get() == 2
    tcp_reader.config_form_power_on_set(1, 2, 3, 20, 5, 6)
    assert tcp_reader.config_form_power_on_get() == (1, 2, 3, 16, 5, 6)  # 8-pixel rows
    tcp_reader.config_form_run_set(6, 5, 4, 8, 2, 1)
    assert tcp_reader.config_form_run_get() == (6, 5, 4, 8, 2, 1)
    tcp_reader.config_text_power_on_set("Welcome")
    assert tcp_reader.config_text_power_on_get() == b"Welcome".ljust(64)
    tcp_reader.config_text_run_set(b"Ready")
    assert tcp_reader.config_text_run_get() == b"Ready".ljust(64)
    tcp_reader.write_flash(0x100, b"\x01\x02\x03")
    assert tcp_reader.read_flash(0x100, 4) == b"\x01\x02\x03\xFF"
    tcp_reader.config_write_flash_ex(0x10, b"cfg")
    assert tcp_reader.config_read_flash_ex(0x10, 3) == b"cfg"
    image = bytes(16 * 8 // 8)
    tcp_reader.config_image_power_on_set(16, 8, image)
    tcp_reader.config_image_run_set(16, 8, image)
    tcp_reader.show_image(0, 0, 0, 16, 8, image)
    tcp_reader.show_text(0, 0, 1, "Hello")
    tcp_reader.show_en_text(0, 1, 1, "World")
    tcp_reader.show_image_from_flash(0, 0, 16, 8, 0, 0x100)
    tcp_reader.control_lcd_back_light(1, 0)
    tcp_reader.clear_lcd_by_line(1)
    with pytest.raises(ValueError):
        tcp_reader.show_image(0, 0, 0, 16, 8, image + b"\0")  # the size says 16 bytes
    with pytest.raises(ReaderError) as e:
        tcp_reader.show_image(0, 0, 0, 256, 8, bytes(256))  # wider than the display
    assert (e.value.export, e.value.result) == ("KR_ShowImage", -2)
