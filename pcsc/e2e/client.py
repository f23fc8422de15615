# SPDX-License-Identifier: MIT
"""A PC/SC client on pyscard for the end-to-end test, run by the system Python.

Puts a MIFARE Classic card into the field of the simulator behind the TCP reader (through its
control channel), waits for it, authenticates, writes and reads a block, exchanges an APDU with
the ISO 14443-4 card behind the pty reader, takes the MIFARE card out again and sees it go.

usage: client.py CONTROL-SOCKET TCP-PORT   (the TCP reader's port, which its channel id gives)
"""
import os
import socket
import sys

from smartcard.System import readers
from smartcard.scard import (SCARD_S_SUCCESS, SCARD_SCOPE_USER, SCARD_STATE_EMPTY,
                             SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE, SCARD_E_TIMEOUT,
                             SCardEstablishContext, SCardGetStatusChange, SCardReleaseContext)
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
    print("client.py: all done")


if __name__ == "__main__":
    main()
