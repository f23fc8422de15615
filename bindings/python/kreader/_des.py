# SPDX-License-Identifier: MIT
"""DES and two-key triple-DES on one 8-byte block."""

from __future__ import annotations

import ctypes

from . import _lib
from ._lib import one, zero

BLOCK = 8


def _block_cipher(export: str, key_size: int, key: bytes, block: bytes, decrypt: bool) -> bytes:
    k = _lib.need_bytes(export, "key", key, key_size)
    data = _lib.need_bytes(export, "block", block, BLOCK)
    out = ctypes.create_string_buffer(BLOCK)
    _lib.call(export, 1 if decrypt else 0, k, data, out, ok=one, channel=False)
    return out.raw


def des(key: bytes, block: bytes, decrypt: bool = False) -> bytes:
    """Single DES on one 8-byte block with an 8-byte key (parity bits ignored). DES."""
    return _block_cipher("DES", 8, key, block, decrypt)


def des3(key: bytes, block: bytes, decrypt: bool = False) -> bytes:
    """Two-key triple-DES (encrypt-decrypt-encrypt, K3 = K1) on one 8-byte block with a 16-byte
    key. DES3."""
    return _block_cipher("DES3", 16, key, block, decrypt)


def des3_cbc(key: bytes, block: bytes, iv: bytes, decrypt: bool = False) -> bytes:
    """Triple-DES CBC over exactly one block: encrypting gives des3(block XOR iv), decrypting
    des3-decrypt(block) XOR iv. DES3_CBC."""
    k = _lib.need_bytes("DES3_CBC", "key", key, 16)
    data = _lib.need_bytes("DES3_CBC", "block", block, BLOCK)
    v = _lib.need_bytes("DES3_CBC", "iv", iv, BLOCK)
    out = ctypes.create_string_buffer(BLOCK)
    _lib.call("DES3_CBC", 1 if decrypt else 0, k, data, out, v, ok=zero, channel=False)
    return out.raw
