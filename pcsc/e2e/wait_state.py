# SPDX-License-Identifier: MIT
"""Waits (at most 20 s) until the PC/SC reader whose name starts with PREFIX has a card (present),
has none or cannot be reached (gone); with present and an ATR, connects and checks it.

usage: wait_state.py PREFIX present|gone [ATR-HEX]
"""
import sys
import time

from smartcard.scard import (SCARD_E_TIMEOUT, SCARD_S_SUCCESS, SCARD_SCOPE_USER,
                             SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE, SCardEstablishContext,
                             SCardGetStatusChange, SCardListReaders, SCardReleaseContext)
from smartcard.System import readers
from smartcard.util import toHexString


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in ("present", "gone"):
        sys.exit(__doc__)
    prefix, want = sys.argv[1], sys.argv[2]
    rv, context = SCardEstablishContext(SCARD_SCOPE_USER)
    assert rv == SCARD_S_SUCCESS, rv
    try:
        rv, names = SCardListReaders(context, [])
        name = next((n for n in names if n.startswith(prefix)), None)
        if name is None:
            sys.exit(f"wait_state.py: no reader {prefix}... among {names}")
        state = SCARD_STATE_UNAWARE
        end = time.monotonic() + 20
        while time.monotonic() < end:
            rv, states = SCardGetStatusChange(context, 500, [(name, state)])
            if rv not in (SCARD_S_SUCCESS, SCARD_E_TIMEOUT):
                sys.exit(f"wait_state.py: SCardGetStatusChange: {rv:#x}")
            state = states[0][1]
            if bool(state & SCARD_STATE_PRESENT) == (want == "present"):
                print(f"{name}: {want} (state {state:#x})")
                break
        else:
            sys.exit(f"wait_state.py: {name}: not {want} within 20 s (state {state:#x})")
    finally:
        SCardReleaseContext(context)
    if len(sys.argv) == 4:
        connection = next(r for r in readers() if str(r) == name).createConnection()
        connection.connect()
        atr = toHexString(connection.getATR()).replace(" ", "")
        connection.disconnect()
        if atr != sys.argv[3].upper():
            sys.exit(f"wait_state.py: {name}: ATR {atr}, not {sys.argv[3]}")
        print(f"  ATR {atr}")


if __name__ == "__main__":
    main()
