# SPDX-License-Identifier: MIT
"""ISO 15693 (vicinity) tags and the raw ST25DV transfer."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Optional

from . import _exports, _lib
from ._base import ReaderBase, buffer, taken

UID_SIZE = 8
# Request flags: high data rate, unaddressed; addressed (the UID names the tag); the selected tag.
# The header's values (kreader.h), through the table written from it.
FLAGS_UNADDRESSED = _exports.KR_ISO15693_UNADDRESSED
FLAGS_ADDRESSED = _exports.KR_ISO15693_ADDRESSED
FLAGS_SELECTED = _exports.KR_ISO15693_SELECTED

MAX_WRITE_DATA = 90  # a single-block write fits its data into a 100-byte payload
MAX_BLOCK_SIZE = 32  # the block size a tag's system information can announce
MAX_LONG_DATA = 255  # the multi-block write and the transfer: byte-wide lengths

_lib.declare(
    {
        "KR_ISO15693_Inventory": "r:readerId p:data p:length",
        "KR_ISO15693_Stay_Quiet": "r:readerId p:uid",
        "KR_ISO15693_Select": "r:readerId b:flags p:uid",
        "KR_ISO15693_Reset_To_Ready": "r:readerId b:flags p:uid",
        "KR_ISO15693_Read": "r:readerId b:flags p:uid b:firstBlock b:count p:data p:length",
        "KR_ISO15693_Write": "r:readerId b:flags p:uid b:block i:dataLength p:data",
        "KR_ISO15693_Lock_Block": "r:readerId b:flags p:uid b:block",
        "KR_ISO15693_Write_AFI": "r:readerId b:flags p:uid b:afi",
        "KR_ISO15693_Lock_AFI": "r:readerId b:flags p:uid",
        "KR_ISO15693_Write_DSFID": "r:readerId b:flags p:uid b:dsfid",
        "KR_ISO15693_Lock_DSFID": "r:readerId b:flags p:uid",
        "KR_ISO15693_Get_System_Information": "r:readerId b:flags p:uid p:info p:length",
        "KR_ISO15693_Get_Block_Security":
            "r:readerId b:flags p:uid b:firstBlock b:count p:status p:length",
        "KR_ISO15693_Multi_Inventory": "r:readerId b:first b:second p:data p:length",
        "KR_ISO15693_MultiWrite":
            "r:readerId b:flags p:uid b:firstBlock b:count i:dataLength p:data",
        "KR_ST25DV_Transfer": "r:readerId p:request i:requestLength p:response p:responseLength",
    }
)


@dataclass(frozen=True)
class VicinityInventory:
    """One tag's inventory answer: its leading byte (the DSFID) and its UID as the addressed
    commands take it."""

    dsfid: int
    uid: bytes


@dataclass(frozen=True)
class SystemInformation:
    """A tag's system information; the fields its information flags do not announce are None."""

    info_flags: int
    uid: bytes
    dsfid: Optional[int]
    afi: Optional[int]
    blocks: Optional[int]
    block_size: Optional[int]
    ic_reference: Optional[int]
    raw: bytes


def _parse_system_information(raw: bytes) -> SystemInformation:
    flags = raw[0] if raw else 0
    at = 1 + UID_SIZE
    fields = {}
    for bit, name in ((0x01, "dsfid"), (0x02, "afi"), (0x04, "memory"), (0x08, "ic_reference")):
        width = 2 if name == "memory" else 1
        if flags & bit and at + width <= len(raw):
            fields[name] = raw[at : at + width]
            at += width
    memory = fields.get("memory")
    return SystemInformation(
        info_flags=flags,
        uid=raw[1 : 1 + UID_SIZE],
        dsfid=fields["dsfid"][0] if "dsfid" in fields else None,
        afi=fields["afi"][0] if "afi" in fields else None,
        blocks=memory[0] + 1 if memory else None,
        block_size=(memory[1] & 0x1F) + 1 if memory else None,
        ic_reference=fields["ic_reference"][0] if "ic_reference" in fields else None,
        raw=raw,
    )


def _uid(export: str, uid: bytes) -> bytes:
    return _lib.need_bytes(export, "uid", uid, UID_SIZE)


def _long(export: str, name: str, data: bytes, most: int) -> bytes:
    data = _lib.need_bytes(export, name, data)
    if len(data) > most:
        raise ValueError(f"{export}: {name} holds at most {most} bytes, not {len(data)}")
    return data


class Iso15693Commands(ReaderBase):
    def _iso15693_copied(self, export: str, *args: object) -> bytes:
        # The exports whose last two arguments are the reply data and its one-byte length.
        out = buffer()
        n = ctypes.c_ubyte(0)
        self._run(export, *args, out, ctypes.byref(n))
        return taken(out, n.value)

    def iso15693_inventory(self) -> VicinityInventory:
        """Inventory of one tag: its DSFID and UID. KR_ISO15693_Inventory."""
        data = self._iso15693_copied("KR_ISO15693_Inventory")
        return VicinityInventory(dsfid=data[0] if data else 0, uid=data[1 : 1 + UID_SIZE])

    def iso15693_stay_quiet(self, uid: bytes) -> None:
        """Puts the tag with this UID into its quiet state. KR_ISO15693_Stay_Quiet."""
        self._run("KR_ISO15693_Stay_Quiet", _uid("KR_ISO15693_Stay_Quiet", uid))

    def iso15693_select(self, flags: int, uid: bytes) -> None:
        """Selects the tag with this UID (flags are not sent). KR_ISO15693_Select."""
        self._run("KR_ISO15693_Select", flags, _uid("KR_ISO15693_Select", uid))

    def iso15693_reset_to_ready(self, flags: int, uid: bytes) -> None:
        """Returns the addressed, selected or every tag to ready. KR_ISO15693_Reset_To_Ready."""
        self._run("KR_ISO15693_Reset_To_Ready", flags, _uid("KR_ISO15693_Reset_To_Ready", uid))

    def iso15693_read(
        self, flags: int, uid: bytes, first_block: int, count: int = 1,
        block_size: Optional[int] = None,
    ) -> bytes:
        """Reads count blocks from first_block. The library reports the length modulo 256: give
        block_size (1 to 32) to get a reply of 256 bytes or more whole. KR_ISO15693_Read."""
        export = "KR_ISO15693_Read"
        tag = _uid(export, uid)
        count = _lib.need_int(export, "count", count)
        if block_size is not None:
            block_size = _lib.need_int(export, "block_size", block_size, 1, MAX_BLOCK_SIZE)
        out = buffer()
        n = ctypes.c_ubyte(0)
        self._run(export, flags, tag, first_block, count, out, ctypes.byref(n))
        length = n.value
        if block_size and count * block_size <= len(out) and (count * block_size) % 256 == length:
            length = count * block_size
        return taken(out, length)

    def iso15693_write(self, flags: int, uid: bytes, block: int, data: bytes) -> None:
        """Writes one block (at most 90 bytes). KR_ISO15693_Write."""
        data = _long("KR_ISO15693_Write", "data", data, MAX_WRITE_DATA)
        self._run("KR_ISO15693_Write", flags, _uid("KR_ISO15693_Write", uid), block, len(data),
                  data)

    def iso15693_lock_block(self, flags: int, uid: bytes, block: int) -> None:
        """Locks one block for good. KR_ISO15693_Lock_Block."""
        self._run("KR_ISO15693_Lock_Block", flags, _uid("KR_ISO15693_Lock_Block", uid), block)

    def iso15693_write_afi(self, flags: int, uid: bytes, afi: int) -> None:
        """Writes the AFI. KR_ISO15693_Write_AFI."""
        self._run("KR_ISO15693_Write_AFI", flags, _uid("KR_ISO15693_Write_AFI", uid), afi)

    def iso15693_lock_afi(self, flags: int, uid: bytes) -> None:
        """Locks the AFI for good. KR_ISO15693_Lock_AFI."""
        self._run("KR_ISO15693_Lock_AFI", flags, _uid("KR_ISO15693_Lock_AFI", uid))

    def iso15693_write_dsfid(self, flags: int, uid: bytes, dsfid: int) -> None:
        """Writes the DSFID. KR_ISO15693_Write_DSFID."""
        self._run("KR_ISO15693_Write_DSFID", flags, _uid("KR_ISO15693_Write_DSFID", uid), dsfid)

    def iso15693_lock_dsfid(self, flags: int, uid: bytes) -> None:
        """Locks the DSFID for good. KR_ISO15693_Lock_DSFID."""
        self._run("KR_ISO15693_Lock_DSFID", flags, _uid("KR_ISO15693_Lock_DSFID", uid))

    def iso15693_get_system_information(
        self, flags: int, uid: bytes
    ) -> SystemInformation:
        """The tag's system information, parsed as its information flags announce it.
        KR_ISO15693_Get_System_Information."""
        export = "KR_ISO15693_Get_System_Information"
        return _parse_system_information(self._iso15693_copied(export, flags, _uid(export, uid)))

    def iso15693_get_block_security(
        self, flags: int, uid: bytes, first_block: int, count: int
    ) -> bytes:
        """The security status byte of each of count blocks. KR_ISO15693_Get_Block_Security."""
        export = "KR_ISO15693_Get_Block_Security"
        return self._iso15693_copied(export, flags, _uid(export, uid), first_block, count)

    def iso15693_multi_inventory(self, first: int = 0, second: int = 0) -> bytes:
        """Inventory of every tag; the parameters and the record layout are the reader's (the
        simulator: AFI or 0, most records or 0; a count, then DSFID and UID per tag).
        KR_ISO15693_Multi_Inventory."""
        return self._iso15693_copied("KR_ISO15693_Multi_Inventory", first, second)

    def iso15693_multi_write(
        self, flags: int, uid: bytes, first_block: int, count: int, data: bytes
    ) -> None:
        """Writes count blocks from first_block (at most 255 data bytes). KR_ISO15693_MultiWrite."""
        data = _long("KR_ISO15693_MultiWrite", "data", data, MAX_LONG_DATA)
        self._run("KR_ISO15693_MultiWrite", flags, _uid("KR_ISO15693_MultiWrite", uid),
                  first_block, count, len(data), data)

    def st25dv_transfer(self, request: bytes) -> bytes:
        """Sends a raw request (at most 255 bytes) to an ST25DV tag; returns its answer, response
        flags first. A reader refusal raises with the status negated as the result.
        KR_ST25DV_Transfer."""
        request = _long("KR_ST25DV_Transfer", "request", request, MAX_LONG_DATA)
        return self._iso15693_copied("KR_ST25DV_Transfer", request, len(request))
