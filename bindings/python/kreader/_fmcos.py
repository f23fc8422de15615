# SPDX-License-Identifier: MIT
"""FM COS CPU cards: files, security and the PBOC electronic purse (command APDUs carried by the
ISO 14443-4 APDU exchange)."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Any, Optional

from . import _exports, _lib
from ._base import ReaderBase, buffer, taken

_lib.declare(
    {
        # FM COS file system and security
        "KR_FM_GetChallenge": "r:readerId b:length p:random p:sw",
        "KR_FM_ExternalAuthenticate": "r:readerId b:keyId b:length p:cryptogram p:sw",
        "KR_FM_InternalAuthenticate": "r:readerId b:p1 b:p2 b:length p:data p:responseLength "
        "p:response p:sw",
        "KR_FM_Select": "r:readerId b:p1 b:length p:data b:p2 p:responseLength p:response p:sw",
        "KR_FM_ReadBinary": "r:readerId b:sfi w:offset b:le p:responseLength p:response p:sw",
        "KR_FM_ReadRecord": "r:readerId b:sfi b:record b:mode b:le p:responseLength p:response "
        "p:sw",
        "KR_FM_UpdateBinary": "r:readerId b:sfi w:offset b:length p:data p:sw",
        "KR_FM_UpdaterRecord": "r:readerId b:sfi b:record b:mode b:length p:data p:sw",
        "KR_FM_AppendRecord": "r:readerId b:sfi b:length p:data p:sw",
        "KR_FM_VerifyPin": "r:readerId b:reference b:length p:pin p:sw",
        "KR_FM_EraseDF": "r:readerId p:sw",
        "KR_FM_WriteKey": "r:readerId b:p1 b:p2 b:length p:key p:sw",
        "KR_FM_CreateFile": "r:readerId w:fileId b:length p:data p:sw",
        "KR_FM_ReadBinaryWithProtected": "r:readerId b:useSfi b:sfi w:offset b:length p:data "
        "p:responseLength p:response p:sw",
        "KR_FM_CardBlock": "r:readerId b:length p:mac p:sw",
        "KR_FM_ApplicationUnblock": "r:readerId b:length p:mac p:sw",
        "KR_FM_ApplicationBlock": "r:readerId b:p2 b:length p:mac p:sw",
        "KR_FM_PinUnblock": "r:readerId b:p1 b:length1 p:pin b:length2 p:mac p:sw",
        "KR_FM_ReloadPin": "r:readerId b:p2 b:length1 p:pin b:length2 p:mac p:sw",
        "KR_FM_ChangePin": "r:readerId b:p2 b:length1 p:oldPin b:length2 p:newPin p:sw",
        # FM COS electronic purse
        "KR_FM_InitializeForLoad": "r:readerId b:p2 b:keyIndex u:amount b:terminalLength "
        "p:terminal p:responseLength p:response p:sw",
        "KR_FM_CreditForLoad": "r:readerId p:date p:time p:mac p:responseLength p:response p:sw",
        "KR_FM_InitializeForPurchase": "r:readerId b:p2 b:keyIndex u:amount b:terminalLength "
        "p:terminal p:responseLength p:response p:sw",
        "KR_FM_DebitForCappPurchase": "r:readerId u:transaction p:date p:time p:mac p:length1 "
        "p:part1 p:length2 p:part2 p:sw",
        "KR_FM_InitializeForUnload": "r:readerId b:p2 b:keyIndex u:amount b:terminalLength "
        "p:terminal p:responseLength p:response p:sw",
        "KR_FM_CreditForUnload": "r:readerId p:date p:time p:mac p:responseLength p:response "
        "p:sw",
        "KR_FM_InitializeForCashWithdraw": "r:readerId b:p2 b:keyIndex u:amount "
        "b:terminalLength p:terminal p:responseLength p:response p:sw",
        "KR_FM_DebitForCashWithdraw": "r:readerId u:transaction p:date p:time p:mac p:length1 "
        "p:part1 p:length2 p:part2 p:sw",
        "KR_FM_UpdateOverdrawLimit": "r:readerId u:limit p:date p:time p:mac p:length p:result "
        "p:sw",
        "KR_FM_GetTransactionProve": "r:readerId b:p2 w:transaction p:length1 p:part1 "
        "p:length2 p:part2 p:sw",
        "KR_FM_GetBalance": "r:readerId b:p2 p:balance p:sw",
    }
)

# The header's values (kreader.h), through the table written from it.
SELECT_BY_ID = _exports.KR_FM_SELECT_BY_ID
SELECT_BY_NAME = _exports.KR_FM_SELECT_BY_NAME
RECORD_BY_NUMBER = _exports.KR_FM_RECORD_BY_NUMBER
DEPOSIT = _exports.KR_FM_DEPOSIT  # P2 of the purse commands: the electronic deposit
PURSE = _exports.KR_FM_PURSE  # and the electronic purse
SW_OK = 0x9000

DATE_SIZE = 4
TIME_SIZE = 3
MAC_SIZE = 4
PIECE_SIZE = 4


def card_order(value: int) -> int:
    """The 32-bit number whose bytes, as the library writes them (low byte first), read value
    high byte first: what an amount, terminal transaction number or limit must be for a card
    that reads them high byte first."""
    value = _lib.need_int("card_order", "value", value, 0, 0xFFFFFFFF)
    return int.from_bytes(value.to_bytes(4, "big"), "little")


@dataclass(frozen=True)
class CardAnswer:
    """A card's response: the data and SW1 SW2 as one number (None when the card sent fewer
    than two bytes, or the export does not copy them for this answer)."""

    data: bytes
    sw: Optional[int]

    @property
    def ok(self) -> bool:
        return self.sw == SW_OK


@dataclass(frozen=True)
class Pieces:
    """The answer of a debit or a transaction proof: two 4-byte pieces (the bytes the card sent
    of each) and SW1 SW2."""

    first: bytes
    second: bytes
    sw: Optional[int]

    @property
    def ok(self) -> bool:
        return self.sw == SW_OK


def _sw(buf: Any) -> Optional[int]:
    # Prefilled with 00 00, which no card sends as its status word.
    value = buf.raw[0] << 8 | buf.raw[1]
    return value or None


def _data(export: str, name: str, value: Any) -> bytes:
    data = _lib.need_bytes(export, name, value)
    if len(data) > 255:
        raise ValueError(f"{export}: {name} holds at most 255 bytes, not {len(data)}")
    return data


class FmCosCommands(ReaderBase):
    card_order = staticmethod(card_order)

    def _fm_status(self, export: str, *args: Any) -> Optional[int]:
        sw = buffer(2)
        self._run(export, *args, sw)
        return _sw(sw)

    def _fm_answer(self, export: str, *args: Any, wide: bool = False) -> CardAnswer:
        n = ctypes.c_ushort(0) if wide else ctypes.c_ubyte(0)
        out = buffer()
        sw = buffer(2)
        self._run(export, *args, ctypes.byref(n), out, sw)
        # The 8-bit length counts modulo 256: 256 data bytes and more read short here.
        return CardAnswer(taken(out, n.value), _sw(sw))

    def _fm_pieces(self, export: str, *args: Any) -> Pieces:
        l1, l2 = ctypes.c_ubyte(0), ctypes.c_ubyte(0)
        p1, p2, sw = buffer(PIECE_SIZE), buffer(PIECE_SIZE), buffer(2)
        self._run(export, *args, ctypes.byref(l1), p1, ctypes.byref(l2), p2, sw)
        return Pieces(taken(p1, l1.value), taken(p2, l2.value), _sw(sw))

    # Files and security

    def fm_get_challenge(self, length: int = 8) -> CardAnswer:
        """GET CHALLENGE of length random bytes. KR_FM_GetChallenge."""
        length = _lib.need_int("KR_FM_GetChallenge", "length", length)
        random = buffer(max(length, 1))
        sw = buffer(2)
        self._run("KR_FM_GetChallenge", length, random, sw)
        value = _sw(sw)
        return CardAnswer(taken(random, length) if value == SW_OK else b"", value)

    def fm_external_authenticate(self, key_id: int, cryptogram: bytes) -> Optional[int]:
        """EXTERNAL AUTHENTICATE with key key_id (Lc is always 8); returns SW1 SW2, or None
        when the card answered more than them. KR_FM_ExternalAuthenticate."""
        data = _data("KR_FM_ExternalAuthenticate", "cryptogram", cryptogram)
        return self._fm_status("KR_FM_ExternalAuthenticate", key_id, len(data), data)

    def fm_internal_authenticate(self, p1: int, p2: int, data: bytes) -> CardAnswer:
        """INTERNAL AUTHENTICATE. KR_FM_InternalAuthenticate."""
        d = _data("KR_FM_InternalAuthenticate", "data", data)
        return self._fm_answer("KR_FM_InternalAuthenticate", p1, p2, len(d), d)

    def fm_select(self, ident: bytes, p1: Optional[int] = None, p2: int = 0) -> CardAnswer:
        """SELECT by identifier (two bytes, p1 0x00) or DF name (p1 0x04); returns the FCI.
        KR_FM_Select."""
        d = _data("KR_FM_Select", "ident", ident)
        if p1 is None:
            p1 = SELECT_BY_ID if len(d) == 2 else SELECT_BY_NAME
        return self._fm_answer("KR_FM_Select", p1, len(d), d, p2)

    def fm_read_binary(self, sfi: int, offset: int = 0, le: int = 0) -> CardAnswer:
        """READ BINARY of le bytes (0: as many as the card gives) at offset, of the file sfi
        (0: the current file). KR_FM_ReadBinary."""
        return self._fm_answer("KR_FM_ReadBinary", sfi, offset, le)

    def fm_read_record(
        self, sfi: int, record: int, mode: int = RECORD_BY_NUMBER, le: int = 0
    ) -> CardAnswer:
        """READ RECORD. KR_FM_ReadRecord."""
        return self._fm_answer("KR_FM_ReadRecord", sfi, record, mode, le)

    def fm_update_binary(self, sfi: int, offset: int, data: bytes) -> Optional[int]:
        """UPDATE BINARY; returns SW1 SW2. KR_FM_UpdateBinary."""
        d = _data("KR_FM_UpdateBinary", "data", data)
        return self._fm_status("KR_FM_UpdateBinary", sfi, offset, len(d), d)

    def fm_updater_record(
        self, sfi: int, record: int, data: bytes, mode: int = RECORD_BY_NUMBER
    ) -> Optional[int]:
        """UPDATE RECORD; returns SW1 SW2. KR_FM_UpdaterRecord."""
        d = _data("KR_FM_UpdaterRecord", "data", data)
        return self._fm_status("KR_FM_UpdaterRecord", sfi, record, mode, len(d), d)

    def fm_append_record(self, sfi: int, data: bytes) -> Optional[int]:
        """APPEND RECORD; returns SW1 SW2. KR_FM_AppendRecord."""
        d = _data("KR_FM_AppendRecord", "data", data)
        return self._fm_status("KR_FM_AppendRecord", sfi, len(d), d)

    def fm_verify_pin(self, pin: bytes, reference: int = 0) -> Optional[int]:
        """VERIFY; returns SW1 SW2 (0x63Cx: wrong, x tries left). KR_FM_VerifyPin."""
        d = _data("KR_FM_VerifyPin", "pin", pin)
        return self._fm_status("KR_FM_VerifyPin", reference, len(d), d)

    def fm_erase_df(self) -> Optional[int]:
        """ERASE DF: empties the current DF. KR_FM_EraseDF."""
        return self._fm_status("KR_FM_EraseDF")

    def fm_write_key(self, p1: int, p2: int, key: bytes) -> Optional[int]:
        """WRITE KEY with the key record as the card defines it. KR_FM_WriteKey."""
        d = _data("KR_FM_WriteKey", "key", key)
        return self._fm_status("KR_FM_WriteKey", p1, p2, len(d), d)

    def fm_create_file(self, file_id: int, data: bytes) -> Optional[int]:
        """CREATE FILE with its file control data. KR_FM_CreateFile."""
        d = _data("KR_FM_CreateFile", "data", data)
        return self._fm_status("KR_FM_CreateFile", file_id, len(d), d)

    def fm_read_binary_with_protected(
        self, use_sfi: bool, sfi: int, offset: int, data: bytes
    ) -> CardAnswer:
        """READ BINARY with secure messaging (CLA 04); data is the secure-messaging field (a
        MAC). KR_FM_ReadBinaryWithProtected."""
        d = _data("KR_FM_ReadBinaryWithProtected", "data", data)
        return self._fm_answer(
            "KR_FM_ReadBinaryWithProtected", int(bool(use_sfi)), sfi, offset, len(d), d, wide=True
        )

    def fm_card_block(self, mac: bytes) -> Optional[int]:
        """CARD BLOCK. KR_FM_CardBlock."""
        d = _data("KR_FM_CardBlock", "mac", mac)
        return self._fm_status("KR_FM_CardBlock", len(d), d)

    def fm_application_unblock(self, mac: bytes) -> Optional[int]:
        """APPLICATION UNBLOCK. KR_FM_ApplicationUnblock."""
        d = _data("KR_FM_ApplicationUnblock", "mac", mac)
        return self._fm_status("KR_FM_ApplicationUnblock", len(d), d)

    def fm_application_block(self, p2: int, mac: bytes) -> Optional[int]:
        """APPLICATION BLOCK. KR_FM_ApplicationBlock."""
        d = _data("KR_FM_ApplicationBlock", "mac", mac)
        return self._fm_status("KR_FM_ApplicationBlock", p2, len(d), d)

    def fm_pin_unblock(self, p1: int, pin: bytes, mac: bytes) -> Optional[int]:
        """PIN UNBLOCK: the enciphered PIN, then the MAC. KR_FM_PinUnblock."""
        a = _data("KR_FM_PinUnblock", "pin", pin)
        b = _data("KR_FM_PinUnblock", "mac", mac)
        return self._fm_status("KR_FM_PinUnblock", p1, len(a), a, len(b), b)

    def fm_reload_pin(self, p2: int, pin: bytes, mac: bytes) -> Optional[int]:
        """RELOAD PIN: the new PIN, then the MAC. KR_FM_ReloadPin."""
        a = _data("KR_FM_ReloadPin", "pin", pin)
        b = _data("KR_FM_ReloadPin", "mac", mac)
        return self._fm_status("KR_FM_ReloadPin", p2, len(a), a, len(b), b)

    def fm_change_pin(self, old_pin: bytes, new_pin: bytes, p2: int = 0) -> Optional[int]:
        """CHANGE PIN (old PIN, 0xFF, new PIN). KR_FM_ChangePin."""
        a = _data("KR_FM_ChangePin", "old_pin", old_pin)
        b = _data("KR_FM_ChangePin", "new_pin", new_pin)
        return self._fm_status("KR_FM_ChangePin", p2, len(a), a, len(b), b)

    # The electronic purse. Amounts, transaction numbers and limits are passed as the export
    # takes them, low byte first on the card; card_order() gives a high-byte-first card its
    # number.

    def _fm_initialize(
        self, export: str, p2: int, key_index: int, amount: int, terminal: bytes
    ) -> CardAnswer:
        t = _data(export, "terminal", terminal)
        return self._fm_answer(export, p2, key_index, amount, len(t), t)

    def _fm_completion(self, export: str, date: bytes, time: bytes, mac: bytes) -> list:
        return [
            _lib.need_bytes(export, "date", date, DATE_SIZE),
            _lib.need_bytes(export, "time", time, TIME_SIZE),
            _lib.need_bytes(export, "mac", mac, MAC_SIZE),
        ]

    def fm_initialize_for_load(
        self, p2: int, key_index: int, amount: int, terminal: bytes
    ) -> CardAnswer:
        """INITIALIZE FOR LOAD; the card's answer whole. KR_FM_InitializeForLoad."""
        return self._fm_initialize("KR_FM_InitializeForLoad", p2, key_index, amount, terminal)

    def fm_credit_for_load(self, date: bytes, time: bytes, mac: bytes) -> CardAnswer:
        """CREDIT FOR LOAD with date (4), time (3) and MAC (4). KR_FM_CreditForLoad."""
        export = "KR_FM_CreditForLoad"
        return self._fm_answer(export, *self._fm_completion(export, date, time, mac))

    def fm_initialize_for_purchase(
        self, p2: int, key_index: int, amount: int, terminal: bytes
    ) -> CardAnswer:
        """INITIALIZE FOR PURCHASE. KR_FM_InitializeForPurchase."""
        return self._fm_initialize("KR_FM_InitializeForPurchase", p2, key_index, amount, terminal)

    def fm_debit_for_capp_purchase(
        self, transaction: int, date: bytes, time: bytes, mac: bytes
    ) -> Pieces:
        """DEBIT FOR PURCHASE: the two pieces of the answer (TAC and MAC on FM COS cards).
        KR_FM_DebitForCappPurchase."""
        export = "KR_FM_DebitForCappPurchase"
        return self._fm_pieces(export, transaction, *self._fm_completion(export, date, time, mac))

    def fm_initialize_for_unload(
        self, p2: int, key_index: int, amount: int, terminal: bytes
    ) -> CardAnswer:
        """INITIALIZE FOR UNLOAD (Lc always 0x0B). KR_FM_InitializeForUnload."""
        return self._fm_initialize("KR_FM_InitializeForUnload", p2, key_index, amount, terminal)

    def fm_credit_for_unload(self, date: bytes, time: bytes, mac: bytes) -> CardAnswer:
        """CREDIT FOR UNLOAD. KR_FM_CreditForUnload."""
        export = "KR_FM_CreditForUnload"
        return self._fm_answer(export, *self._fm_completion(export, date, time, mac))

    def fm_initialize_for_cash_withdraw(
        self, p2: int, key_index: int, amount: int, terminal: bytes
    ) -> CardAnswer:
        """INITIALIZE FOR CASH WITHDRAW (Lc always 0x0B). KR_FM_InitializeForCashWithdraw."""
        return self._fm_initialize("KR_FM_InitializeForCashWithdraw", p2, key_index, amount, terminal)

    def fm_debit_for_cash_withdraw(
        self, transaction: int, date: bytes, time: bytes, mac: bytes
    ) -> Pieces:
        """DEBIT FOR CASH WITHDRAW. KR_FM_DebitForCashWithdraw."""
        export = "KR_FM_DebitForCashWithdraw"
        return self._fm_pieces(export, transaction, *self._fm_completion(export, date, time, mac))

    def fm_update_overdraw_limit(
        self, limit: int, date: bytes, time: bytes, mac: bytes
    ) -> CardAnswer:
        """UPDATE OVERDRAW LIMIT (the three low bytes of limit). KR_FM_UpdateOverdrawLimit."""
        export = "KR_FM_UpdateOverdrawLimit"
        return self._fm_answer(export, limit, *self._fm_completion(export, date, time, mac))

    def fm_get_transaction_prove(self, p2: int, transaction: int) -> Pieces:
        """GET TRANSACTION PROOF of a 16-bit transaction number (low byte first).
        KR_FM_GetTransactionProve."""
        return self._fm_pieces("KR_FM_GetTransactionProve", p2, transaction)

    def fm_get_balance(self, p2: int = PURSE) -> CardAnswer:
        """GET BALANCE: data holds the four balance bytes as the card sent them.
        KR_FM_GetBalance."""
        balance = buffer(PIECE_SIZE)
        sw = buffer(2)
        self._run("KR_FM_GetBalance", p2, balance, sw)
        value = _sw(sw)
        return CardAnswer(taken(balance, PIECE_SIZE) if value == SW_OK else b"", value)
