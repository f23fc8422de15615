# SPDX-License-Identifier: MIT
"""A PC/SC client on pyscard for the end-to-end test, run by the system Python.

Puts a MIFARE Classic card into the field of the simulator behind the TCP reader (through its
control channel) after beeping the reader through SCardControl, waits for it, reads the
reader's attributes, authenticates, writes and reads a
block, exchanges an APDU with the ISO 14443-4 card behind the pty reader, takes the MIFARE card
out again and sees it go; then an ISO 15693 tag, an ST25DV (through scriptor) and a FeliCa card
in turn, each with its ATR, UID or IDm and blocks written and read back.

usage: client.py CONTROL-SOCKET TCP-PORT   (the TCP reader's port, which its channel id gives)
"""
import os
import socket
import subprocess
import sys

from smartcard.System import readers
from smartcard.scard import (SCARD_S_SUCCESS, SCARD_SCOPE_USER, SCARD_STATE_EMPTY,
                             SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE, SCARD_E_TIMEOUT,
                             SCardEstablishContext, SCardGetStatusChange, SCardReleaseContext)
from smartcard.scard import SCARD_CTL_CODE, SCARD_SHARE_DIRECT
from smartcard.pcsc.PCSCPart10 import CM_IOCTL_GET_FEATURE_REQUEST
from smartcard.scard import (SCARD_ATTR_CHANNEL_ID, SCARD_ATTR_ICC_PRESENCE, SCARD_ATTR_MAXINPUT,
                             SCARD_ATTR_VENDOR_IFD_VERSION, SCARD_ATTR_VENDOR_NAME)
from smartcard.util import toHexString


KREADER_VERSION = os.environ.get("KREADER_VERSION", "0.0.0")


def control(path, command):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall(command.encode() + b"\n")
        answer = s.recv(256).decode().strip()
    if not answer.startswith("ok"):
        sys.exit(f"client.py: control: {command} -> {answer}")
    return answer


def wait_for(reader, want, what):
    rv, context = SCardEstablishContext(SCARD_SCOPE_USER)
    assert rv == SCARD_S_SUCCESS, rv
    state = SCARD_STATE_UNAWARE
    try:
        for _ in range(20):
            rv, states = SCardGetStatusChange(context, 1000, [(reader, state)])
            if rv not in (SCARD_S_SUCCESS, SCARD_E_TIMEOUT):
                sys.exit(f"client.py: SCardGetStatusChange: {rv:#x}")
            state = states[0][1]
            if state & want:
                print(f"{reader}: {what}")
                return
        sys.exit(f"client.py: {reader}: no '{what}' event within 20 s")
    finally:
        SCardReleaseContext(context)


def transmit(connection, label, apdu, sw=0x9000):
    data, sw1, sw2 = connection.transmit(apdu)
    print(f"  {label}: {toHexString(data + [sw1, sw2])}")
    if (sw1 << 8 | sw2) != sw:
        sys.exit(f"client.py: {label}: expected status {sw:04X}")
    return data


def reader_control(path, reader):
    """SCardControl on a direct connection (no card in the field): the feature list names the
    escape, and the escape beeps the reader, lights its LEDs and shows a text."""
    connection = reader.createConnection()
    connection.connect(mode=SCARD_SHARE_DIRECT, protocol=0)
    escape = SCARD_CTL_CODE(3500)
    features = connection.control(CM_IOCTL_GET_FEATURE_REQUEST, [])
    print(f"  features: {toHexString(features)}")
    if features != [0x13, 0x04] + list(escape.to_bytes(4, "big")):
        sys.exit("client.py: the feature list does not name the escape")
    for label, request in (("beep", [0x01, 0x0A, 0x02, 0x03]),
                           ("LEDs", [0x02, 0x01, 0x00, 0x01, 0x00, 0x05]),
                           ("display 12.34", [0x03, 0x03] + list(b"12.34"))):
        answer = connection.control(escape, request)
        print(f"  {label}: {toHexString(answer)}")
        if answer != [0x00]:
            sys.exit(f"client.py: {label}: the reader refused")
    tunnel = connection.control(escape, [0x04, 0xAB, 0x05, 0x01, 0x02])
    print(f"  tunnel: {toHexString(tunnel)}")
    if tunnel != [0x00, 0xAB, 0x01, 0x02]:
        sys.exit("client.py: the tunnelled command's reply is not the simulator's")
    connection.disconnect()
    state = control(path, "indicators")
    print(f"  simulator: {state}")
    if state != "ok buzzer 0A0203 led 0100010005 display 0000000031322E3334":
        sys.exit("client.py: the simulated reader did not beep, light and show as asked")


def attributes(card, tcp_port):
    """The reader's attributes through SCardGetAttrib: vendor, version, channel, presence."""
    def dword(attribute):
        return int.from_bytes(bytes(card.getAttrib(attribute)), "little")
    vendor = bytes(card.getAttrib(SCARD_ATTR_VENDOR_NAME)).rstrip(b"\0").decode()
    version = dword(SCARD_ATTR_VENDOR_IFD_VERSION)
    channel = dword(SCARD_ATTR_CHANNEL_ID)
    presence = card.getAttrib(SCARD_ATTR_ICC_PRESENCE)
    maxinput = dword(SCARD_ATTR_MAXINPUT)
    print(f"  vendor {vendor}, version {version:#010x}, channel {channel:#010x}, "
          f"presence {presence}, max input {maxinput}")
    want = tuple(int(x) for x in KREADER_VERSION.split("."))
    if (vendor != "kreader" or version != (want[0] << 24 | want[1] << 16 | want[2])
            or channel != tcp_port or presence != [2] or maxinput != 1024):
        sys.exit("client.py: attributes not as expected")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: client.py CONTROL-SOCKET TCP-PORT")
    path = sys.argv[1]
    tcp_port = int(sys.argv[2])
    found = {str(r): r for r in readers()}
    for name in found:
        print(f"reader: {name}")
    mifare = found["kreader tcp 00 00"]
    iso4 = next(r for n, r in found.items() if n.startswith("kreader pty"))

    reader_control(path, mifare)
    control(path, "insert mfc1k:uid=11223344")
    wait_for(str(mifare), SCARD_STATE_PRESENT, "card present")
    card = mifare.createConnection()
    card.connect()
    print(f"  ATR: {toHexString(card.getATR())}")
    attributes(card, tcp_port)
    if transmit(card, "UID", [0xFF, 0xCA, 0x00, 0x00, 0x00]) != [0x11, 0x22, 0x33, 0x44]:
        sys.exit("client.py: wrong UID")
    transmit(card, "load key", [0xFF, 0x82, 0x00, 0x01, 0x06] + [0xFF] * 6)
    transmit(card, "authenticate block 8 with key A", [0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00,
                                                       0x08, 0x60, 0x01])
    block = list(range(0x30, 0x40))
    transmit(card, "write block 8", [0xFF, 0xD6, 0x00, 0x08, 0x10] + block)
    if transmit(card, "read block 8", [0xFF, 0xB0, 0x00, 0x08, 0x10]) != block:
        sys.exit("client.py: block 8 does not read back what was written")
    transmit(card, "write with a short Lc", [0xFF, 0xD6, 0x00, 0x08, 0x04, 1, 2, 3, 4], 0x6700)

    cpu = iso4.createConnection()
    cpu.connect()
    print(f"  ATR: {toHexString(cpu.getATR())}")
    if len(transmit(cpu, "GET CHALLENGE", [0x00, 0x84, 0x00, 0x00, 0x08])) != 8:
        sys.exit("client.py: the challenge is not 8 bytes")
    cpu.disconnect()

    control(path, "remove")
    wait_for(str(mifare), SCARD_STATE_EMPTY, "card removed")
    vicinity_and_felica(path, mifare)
    print("client.py: all done")


def insert(path, reader, card):
    control(path, f"insert {card}")
    wait_for(str(reader), SCARD_STATE_PRESENT, f"{card} present")
    connection = reader.createConnection()
    connection.connect()
    print(f"  ATR: {toHexString(connection.getATR())}")
    return connection


def take_out(path, reader, connection):
    connection.disconnect()
    control(path, "remove")
    wait_for(str(reader), SCARD_STATE_EMPTY, "card removed")


def vicinity_and_felica(path, reader):
    """ISO 15693 and FeliCa cards in the TCP reader's field: ATRs, UID and IDm, blocks."""
    storage = [0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06]
    # A tag of manufacturer 07, whose card name is Tag-it's (00 12).
    tag = insert(path, reader, "iso15693:uid=01020304050607E0")
    if tag.getATR() != storage + [0x0B, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x71]:
        sys.exit("client.py: not the ATR of an ISO 15693 tag")
    if transmit(tag, "UID", [0xFF, 0xCA, 0x00, 0x00, 0x00]) != list(range(1, 8)) + [0xE0]:
        sys.exit("client.py: wrong UID")
    transmit(tag, "write blocks 3 and 4", [0xFF, 0xD6, 0x00, 0x03, 0x08] + list(range(8)))
    if transmit(tag, "read blocks 3 and 4", [0xFF, 0xB0, 0x00, 0x03, 0x08]) != list(range(8)):
        sys.exit("client.py: blocks 3 and 4 do not read back what was written")
    transmit(tag, "read beyond the tag", [0xFF, 0xB0, 0x00, 0x1C, 0x04], 0x6A82)
    take_out(path, reader, tag)

    # An ST25DV through scriptor, which reads its APDUs from standard input.
    control(path, "insert st25dv")
    wait_for(str(reader), SCARD_STATE_PRESENT, "st25dv present")
    run = subprocess.run(["scriptor", "-r", str(reader)], input="FF CA 00 00 00\n"
                         "FF D6 00 10 04 DE AD BE EF\nFF B0 00 10 04\n", text=True,
                         capture_output=True, timeout=30, check=False)
    print(run.stdout, end="")
    for answer in ("< 1A 2B 3C 4D 5E 24 02 E0 90 00", "< DE AD BE EF 90 00"):
        if answer not in run.stdout:
            sys.exit(f"client.py: scriptor did not get {answer}: {run.stderr}")
    control(path, "remove")
    wait_for(str(reader), SCARD_STATE_EMPTY, "card removed")

    card = insert(path, reader, "felica:idm=0011223344556677")
    if card.getATR() != storage + [0x11, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x42]:
        sys.exit("client.py: not the ATR of a FeliCa card")
    if transmit(card, "IDm", [0xFF, 0xCA, 0x00, 0x00, 0x00]) != list(range(0, 0x78, 0x11)):
        sys.exit("client.py: wrong IDm")
    block = list(range(0x40, 0x50))
    transmit(card, "write block 2", [0xFF, 0xD6, 0x00, 0x02, 0x10] + block)
    if transmit(card, "read block 2", [0xFF, 0xB0, 0x00, 0x02, 0x10]) != block:
        sys.exit("client.py: block 2 does not read back what was written")
    transmit(card, "select service 1008", [0xFF, 0xA4, 0x00, 0x01, 0x02, 0x08, 0x10])
    transmit(card, "read without its key", [0xFF, 0xB0, 0x00, 0x00, 0x10], 0x6300)
    take_out(path, reader, card)


if __name__ == "__main__":
    main()
