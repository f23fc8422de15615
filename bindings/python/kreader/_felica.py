# SPDX-License-Identifier: MIT
"""FeliCa cards: Polling, Request Service, Request Response and the unencrypted block read and
write."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Optional

from . import _exports, _lib
from ._base import ReaderBase, buffer, taken
from ._lib import ErrorKind

IDM_SIZE = 8
BLOCK_SIZE = 16
WILDCARD = _exports.KR_FELICA_WILDCARD  # the system code every card answers (kreader.h's value)

_lib.declare(
    {
        "KR_Felica_Polling": "r:readerId w:systemCode b:requestCode b:timeSlot p:idm p:pmm "
        "p:requestData",
        "KR_Felica_RequestService": "r:readerId p:idm b:nodeCount p:nodeCodes p:keyVersions",
        "KR_Felica_RequestResponse": "r:readerId p:idm p:mode",
        "KR_Felica_ReadWithoutEncryption": "r:readerId p:idm b:serviceCount p:serviceCodes "
        "b:blockCount b:blockListLength p:blockList p:flag1 p:flag2 p:blockData",
        "KR_Felica_WriteWithoutEncryption": "r:readerId p:idm b:serviceCount p:serviceCodes "
        "b:blockCount b:blockListLength p:blockList p:blockData p:flag1 p:flag2",
    }
)


@dataclass(frozen=True)
class FelicaCard:
    """A card's answer to Polling."""

    idm: bytes
    pmm: bytes
    request_data: Optional[bytes]  # None when no request code asked for it


@dataclass(frozen=True)
class FelicaStatus:
    """The card's status flags after a read or write, and the blocks a read returned."""

    flag1: int
    flag2: int
    data: bytes = b""

    @property
    def ok(self) -> bool:
        return self.flag1 == 0 and self.flag2 == 0


def _idm(export: str, idm: bytes) -> bytes:
    return _lib.need_bytes(export, "idm", idm, IDM_SIZE)


def _codes(export: str, name: str, codes: bytes) -> bytes:
    data = _lib.need_bytes(export, name, codes)
    if len(data) % 2 or len(data) > 2 * 255:
        raise ValueError(f"{export}: {name} needs 2 bytes per code, at most 255 codes")
    return data


def _read_or_write_ok(r: int) -> bool:
    # Both return 1 also when the card's answer is not theirs (nothing written then); the error
    # channel tells that apart.
    return r == 1 and _lib.last_error_kind() != ErrorKind.MALFORMED


class FelicaCommands(ReaderBase):
    def felica_polling(
        self, system_code: int = WILDCARD, request_code: int = 0, time_slot: int = 0
    ) -> FelicaCard:
        """Polling. system_code goes out low byte first: pass 0xFC12 for a card to see 12 FC
        (0xFFFF is the wildcard). request_data holds the card's two bytes when request_code asks
        for them (1: system code, 2: communication performance). KR_Felica_Polling."""
        # request_code decides below whether request_data came back.
        request_code = _lib.need_int("KR_Felica_Polling", "requestCode", request_code)
        idm, pmm, rd = buffer(IDM_SIZE), buffer(8), buffer(2)
        self._run("KR_Felica_Polling", system_code, request_code, time_slot, idm, pmm, rd)
        return FelicaCard(
            taken(idm, IDM_SIZE), taken(pmm, 8), taken(rd, 2) if request_code else None
        )

    def felica_request_service(self, idm: bytes, node_codes: bytes) -> bytes:
        """Request Service: the key versions (2 bytes each, low byte first) of the node codes
        (2 bytes each, low byte first). A node the card does not have, or did not answer for,
        reads FF FF. KR_Felica_RequestService."""
        export = "KR_Felica_RequestService"
        card = _idm(export, idm)
        codes = _codes(export, "node_codes", node_codes)
        out = ctypes.create_string_buffer(b"\xff" * len(codes), max(len(codes), 1))
        self._run(export, card, len(codes) // 2, codes, out)
        return taken(out, len(codes))

    def felica_request_response(self, idm: bytes) -> int:
        """Request Response: the card's mode. KR_Felica_RequestResponse."""
        mode = ctypes.c_ubyte(0)
        export = "KR_Felica_RequestResponse"
        self._run(export, _idm(export, idm), ctypes.byref(mode))
        return mode.value

    def felica_read_without_encryption(
        self, idm: bytes, service_codes: bytes, block_count: int, block_list: bytes
    ) -> FelicaStatus:
        """Read Without Encryption of block_count blocks named by block_list (its elements as
        the card takes them) in the services of service_codes (2 bytes each, low byte first).
        The status flags come back; the blocks (16 bytes each) only when both flags are 0. An
        answer that is not a read response raises ReaderError although the export returns 1.
        KR_Felica_ReadWithoutEncryption."""
        export = "KR_Felica_ReadWithoutEncryption"
        card = _idm(export, idm)
        services = _codes(export, "service_codes", service_codes)
        block_count = _lib.need_int(export, "blockCount", block_count)
        blocks = _lib.need_bytes(export, "block_list", block_list)
        f1, f2 = ctypes.c_ubyte(0), ctypes.c_ubyte(0)
        out = buffer(max(BLOCK_SIZE * block_count, 1))
        self._run(
            export,
            card,
            len(services) // 2,
            services,
            block_count,
            len(blocks),
            blocks,
            ctypes.byref(f1),
            ctypes.byref(f2),
            out,
            ok=_read_or_write_ok,
        )
        ok = f1.value == 0 and f2.value == 0
        return FelicaStatus(f1.value, f2.value, taken(out, BLOCK_SIZE * block_count) if ok else b"")

    def felica_write_without_encryption(
        self, idm: bytes, service_codes: bytes, block_count: int, block_list: bytes, data: bytes
    ) -> FelicaStatus:
        """Write Without Encryption of data (16 bytes per block) to the blocks of block_list;
        returns the card's status flags. An answer that is not a write response raises
        ReaderError although the export returns 1. KR_Felica_WriteWithoutEncryption."""
        export = "KR_Felica_WriteWithoutEncryption"
        card = _idm(export, idm)
        services = _codes(export, "service_codes", service_codes)
        block_count = _lib.need_int(export, "blockCount", block_count)
        blocks = _lib.need_bytes(export, "block_list", block_list)
        payload = _lib.need_bytes(export, "data", data, BLOCK_SIZE * block_count)
        f1, f2 = ctypes.c_ubyte(0), ctypes.c_ubyte(0)
        self._run(
            export,
            card,
            len(services) // 2,
            services,
            block_count,
            len(blocks),
            blocks,
            payload,
            ctypes.byref(f1),
            ctypes.byref(f2),
            ok=_read_or_write_ok,
        )
        return FelicaStatus(f1.value, f2.value)
