# SPDX-License-Identifier: MIT
"""MIFARE Plus: level-0 personalisation, the level switch, AES authentication, level-3 blocks and
value blocks, and blocks by 16-bit address. The reader runs the protocol and the cryptography."""

from __future__ import annotations

import ctypes

from . import _lib
from ._base import ReaderBase, buffer, taken

MFP_BLOCK_SIZE = 16
MFP_KEY_SIZE = 16
MFP_MAX_WRITE_BLOCKS = 6
MFP_MAX_READ_BLOCKS = 255

_lib.declare(
    {
        "KR_MFP_L0_WritePerso": "r:readerId w:address p:data",
        "KR_MFP_L0_CommitPerso": "r:readerId",
        "KR_MFP_SwitchToLevel": "r:readerId b:level p:key",
        "KR_MFP_L3_Authorization": "r:readerId i:keyType b:block p:key",
        "KR_MFP_L3_Read": "r:readerId b:firstBlock i:count p:dataLength p:data",
        "KR_MFP_L3_Write": "r:readerId b:firstBlock i:count p:data",
        "KR_MFP_L3_Purse_Initial": "r:readerId b:block i:value",
        "KR_MFP_L3_Purse_Read": "r:readerId b:block p:value",
        "KR_MFP_L3_Purse_Charge": "r:readerId b:block i:value",
        "KR_MFP_L3_Purse_Decrease": "r:readerId b:block i:value",
        "KR_MFP_L3_Purse_Backup": "r:readerId b:sourceBlock b:targetBlock",
        "KR_MFP_Authorization_First": "r:readerId w:keyNumber p:key",
        "KR_MFP_Authorization_Follow": "r:readerId w:keyNumber p:key",
        "KR_MFP_CommonRead": "r:readerId w:address i:count p:dataLength p:data",
        "KR_MFP_CommonWrite": "r:readerId w:address i:count p:data",
    }
)


def _blocks(export: str, data: bytes) -> bytes:
    """data as whole blocks, 1 to 6 of them (what one write carries)."""
    data = _lib.need_bytes(export, "data", data)
    if not data or len(data) % MFP_BLOCK_SIZE or len(data) > MFP_MAX_WRITE_BLOCKS * MFP_BLOCK_SIZE:
        raise ValueError(f"{export}: data must be 1 to 6 blocks of 16 bytes, not {len(data)} bytes")
    return data


class MifarePlusCommands(ReaderBase):
    def mfp_l0_write_perso(self, address: int, data: bytes) -> None:
        """Level 0: writes 16 bytes to the perso block at a 16-bit address (a data block, an AES
        key or a configuration block). KR_MFP_L0_WritePerso."""
        data = _lib.need_bytes("KR_MFP_L0_WritePerso", "data", data, MFP_BLOCK_SIZE)
        self._run("KR_MFP_L0_WritePerso", address, data)

    def mfp_l0_commit_perso(self) -> None:
        """Level 0: commits the perso blocks written so far. KR_MFP_L0_CommitPerso."""
        self._run("KR_MFP_L0_CommitPerso")

    def mfp_switch_to_level(self, level: int, key: bytes) -> None:
        """Switches the card to a security level with its 16-byte level switch key.
        KR_MFP_SwitchToLevel."""
        data = _lib.need_bytes("KR_MFP_SwitchToLevel", "key", key, MFP_KEY_SIZE)
        self._run("KR_MFP_SwitchToLevel", level, data)

    def mfp_l3_authorization(self, key_type: int, block: int, key: bytes) -> None:
        """Level 3: AES authentication of the sector of block with its 16-byte key; key_type
        KEY_B (0x61) for key B, anything else for key A. KR_MFP_L3_Authorization."""
        data = _lib.need_bytes("KR_MFP_L3_Authorization", "key", key, MFP_KEY_SIZE)
        self._run("KR_MFP_L3_Authorization", key_type, block, data)

    def _mfp_read(self, export: str, start: int, count: int) -> bytes:
        count = _lib.need_int(export, "count", count)
        # Room for every block asked (more than the reply buffer from 65 blocks on); the library
        # refuses another count with nothing sent or written.
        blocks = count if 1 <= count <= MFP_MAX_READ_BLOCKS else 0
        n = ctypes.c_int(0)
        out = buffer(max(blocks * MFP_BLOCK_SIZE, 1))
        self._run(export, start, count, ctypes.byref(n), out)
        return taken(out, n.value)

    def mfp_l3_read(self, first_block: int, count: int = 1) -> bytes:
        """Level 3: reads count blocks (1 to 255) from first_block; returns the bytes the reader
        sent (at most count x 16). KR_MFP_L3_Read."""
        return self._mfp_read("KR_MFP_L3_Read", first_block, count)

    def mfp_l3_write(self, first_block: int, data: bytes) -> None:
        """Level 3: writes data (1 to 6 whole blocks) from first_block. KR_MFP_L3_Write."""
        data = _blocks("KR_MFP_L3_Write", data)
        self._run("KR_MFP_L3_Write", first_block, len(data) // MFP_BLOCK_SIZE, data)

    def mfp_l3_purse_initial(self, block: int, value: int) -> None:
        """Level 3: formats block as a value block holding value (signed 32-bit).
        KR_MFP_L3_Purse_Initial."""
        self._run("KR_MFP_L3_Purse_Initial", block, value)

    def mfp_l3_purse_read(self, block: int) -> int:
        """Level 3: the value of a value block. KR_MFP_L3_Purse_Read."""
        value = ctypes.c_int(0)
        self._run("KR_MFP_L3_Purse_Read", block, ctypes.byref(value))
        return value.value

    def mfp_l3_purse_charge(self, block: int, value: int) -> None:
        """Level 3: adds value to a value block. KR_MFP_L3_Purse_Charge."""
        self._run("KR_MFP_L3_Purse_Charge", block, value)

    def mfp_l3_purse_decrease(self, block: int, value: int) -> None:
        """Level 3: subtracts value from a value block. KR_MFP_L3_Purse_Decrease."""
        self._run("KR_MFP_L3_Purse_Decrease", block, value)

    def mfp_l3_purse_backup(self, source_block: int, target_block: int) -> None:
        """Level 3: copies the value block source_block to target_block.
        KR_MFP_L3_Purse_Backup."""
        self._run("KR_MFP_L3_Purse_Backup", source_block, target_block)

    def mfp_authorization_first(self, key_number: int, key: bytes) -> None:
        """First AES authentication with the 16-byte key of a key number (0x4000 + 2 x sector
        for key A of a sector, + 1 for key B; 0x9000 the card master key).
        KR_MFP_Authorization_First."""
        data = _lib.need_bytes("KR_MFP_Authorization_First", "key", key, MFP_KEY_SIZE)
        self._run("KR_MFP_Authorization_First", key_number, data)

    def mfp_authorization_follow(self, key_number: int, key: bytes) -> None:
        """Following AES authentication in the session a first one opened.
        KR_MFP_Authorization_Follow."""
        data = _lib.need_bytes("KR_MFP_Authorization_Follow", "key", key, MFP_KEY_SIZE)
        self._run("KR_MFP_Authorization_Follow", key_number, data)

    def mfp_common_read(self, address: int, count: int = 1) -> bytes:
        """Reads count blocks (1 to 255) from a 16-bit block address; returns the bytes the
        reader sent (at most count x 16). KR_MFP_CommonRead."""
        return self._mfp_read("KR_MFP_CommonRead", address, count)

    def mfp_common_write(self, address: int, data: bytes) -> None:
        """Writes data (1 to 6 whole blocks) from a 16-bit block address. KR_MFP_CommonWrite."""
        data = _blocks("KR_MFP_CommonWrite", data)
        self._run("KR_MFP_CommonWrite", address, len(data) // MFP_BLOCK_SIZE, data)
