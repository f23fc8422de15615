# SPDX-License-Identifier: MIT
"""Card images: MIFARE Classic dumps and restores (the raw image of 16-byte blocks in order that
other NFC tools read and write), with a list of keys tried on every sector, and the 4-byte pages of
Ultralight, Ultralight C, Ultralight EV1 and NTAG21x tags. Built on the Type A, Ultralight and
NTAG commands; the kreader tool's `mfc dump`/`mfc restore` and `ul dump`/`ul restore` do the
same."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Dict, Iterable, List, Optional, Sequence, Tuple

from . import _lib
from ._base import ReaderBase
from ._lib import ReaderError
from ._typea import KEY_A, KEY_B, WUPA

if TYPE_CHECKING:  # the other mixins Reader inherits
    from .reader import Reader

BLOCK = 16
PAGE = 4
TRANSPORT_KEY = b"\xff" * 6
_SEARCH_TYPE_A = 0x41


@dataclass(frozen=True)
class SectorKeys:
    """The keys that opened one sector: key A and key B as found, None where no key did."""

    sector: int
    key_a: Optional[bytes]
    key_b: Optional[bytes]


@dataclass(frozen=True)
class ClassicDump:
    """mfc_dump's result: the card image (320, 1,024 or 4,096 bytes; blocks not read are zeros,
    and a trailer holds the keys as found), the keys of each sector and the blocks not read."""

    uid: bytes
    image: bytes
    keys: Tuple[SectorKeys, ...]
    unread: Tuple[int, ...]

    @property
    def complete(self) -> bool:
        return not self.unread


@dataclass(frozen=True)
class ClassicRestore:
    """mfc_restore's result: the blocks written in order, the sectors skipped because the image
    does not hold them (their trailer's access bits contradict each other), and per sector the
    reason it was not fully written."""

    written: Tuple[int, ...]
    skipped: Tuple[int, ...]
    errors: Dict[int, str] = field(default_factory=dict)

    @property
    def ok(self) -> bool:
        return not self.errors


@dataclass(frozen=True)
class TagDump:
    """ul_dump's result: the tag's kind, its page count and every page (keys, password and PACK,
    which read back as zeros, are zeros)."""

    uid: bytes
    kind: str
    pages: int
    image: bytes


@dataclass(frozen=True)
class _Layout:
    kind: str
    pages: int
    user_end: int  # user pages: 4 to user_end - 1
    lock: Tuple[int, ...]
    config: Tuple[int, ...]
    hidden: Tuple[int, ...]  # read back as zeros


def _first_block(sector: int) -> int:
    return sector * 4 if sector < 32 else 128 + (sector - 32) * 16


def _blocks_in(sector: int) -> int:
    return 4 if sector < 32 else 16


_SECTORS_BY_SIZE = {320: 5, 1024: 16, 4096: 40}


def _sectors_of(sak: int) -> int:
    return 40 if sak in (0x18, 0x38) else 5 if sak == 0x09 else 16


def _access_bits_valid(trailer: bytes) -> bool:
    c1, c2, c3 = trailer[7] >> 4, trailer[8] & 0x0F, trailer[8] >> 4
    n1, n2, n3 = trailer[6] & 0x0F, trailer[6] >> 4, trailer[7] & 0x0F
    return (c1 ^ n1) == (c2 ^ n2) == (c3 ^ n3) == 0x0F


def _key_list(keys: Iterable[bytes]) -> List[bytes]:
    out: List[bytes] = []
    for k in keys:
        k = _lib.need_bytes("mfc", "keys", k, 6)
        if k not in out:
            out.append(k)
    if not out:
        raise ValueError("keys holds no key")
    return out


class CardImageCommands(ReaderBase):
    def _activate(self) -> Tuple[int, int, bytes]:
        """Wake-up, anticollision and select: (ATQA, SAK, UID)."""
        r: "Reader" = self  # type: ignore[assignment]
        r.search_card_mode(_SEARCH_TYPE_A)
        atqa = r.request_card(WUPA)
        sel = r.anti_collide_and_select()
        return atqa, sel.sak, sel.uid

    def _authenticate(self, key_type: int, block: int, key: bytes) -> bool:
        """True when the key opens the block's sector; a refused key takes the card out of the
        activation, so it is activated again."""
        r: "Reader" = self  # type: ignore[assignment]
        try:
            r.key_authorization(key_type, block, key)
            return True
        except ReaderError:
            self._activate()
            return False

    # ---- MIFARE Classic ---------------------------------------------------------------------

    def mfc_dump(self, keys: Iterable[bytes] = (TRANSPORT_KEY,)) -> ClassicDump:
        """Reads a MIFARE Classic card into its image, trying each key as key A and then as key
        B on every sector. A sector no key opens is zeros in the image and its blocks are in
        unread; the image's trailers hold key A as found (the card never reads it back), the
        access bits, and key B as read or found."""
        key_list = _key_list(keys)
        r: "Reader" = self  # type: ignore[assignment]
        _, sak, uid = self._activate()
        sectors = _sectors_of(sak)
        image = bytearray(_first_block(sectors - 1) * BLOCK + _blocks_in(sectors - 1) * BLOCK)
        found: List[SectorKeys] = []
        unread: List[int] = []
        for sector in range(sectors):
            first, n = _first_block(sector), _blocks_in(sector)
            ka = next((k for k in key_list if self._authenticate(KEY_A, first, k)), None)
            kb = next((k for k in key_list if self._authenticate(KEY_B, first, k)), None)
            found.append(SectorKeys(sector, ka, kb))
            todo = list(range(first, first + n))
            for key_type, key in ((KEY_A, ka), (KEY_B, kb)):
                if key is None or not todo:
                    continue
                authenticated = False
                for block in list(todo):
                    if not authenticated:
                        authenticated = self._authenticate(key_type, first, key)
                        if not authenticated:
                            break
                    try:
                        image[block * BLOCK : (block + 1) * BLOCK] = r.read_a_block(block)
                        todo.remove(block)
                    except ReaderError:
                        self._activate()
                        authenticated = False
            unread += todo
            t = (first + n - 1) * BLOCK
            if ka is not None:
                image[t : t + 6] = ka
            if kb is not None:
                image[t + 10 : t + 16] = kb
        return ClassicDump(uid, bytes(image), tuple(found), tuple(unread))

    def mfc_restore(
        self,
        image: bytes,
        trailers: bool = False,
        block0: bool = False,
        keys: Iterable[bytes] = (TRANSPORT_KEY,),
    ) -> ClassicRestore:
        """Writes the data blocks of a MIFARE Classic image back; the sector trailers only with
        trailers, block 0 only with block0. Each sector is opened with the image's own keys,
        then each of keys as key A and key B. A sector whose trailer in the image has access
        bits that contradict each other (one a dump did not read) is skipped, and with trailers
        the whole image is refused, as writing such a trailer would lock the sector.

        Block 0 goes first, through the block-0 command: a card with a fixed block 0 refuses it
        and the ReaderError is raised with nothing else written. A 4-byte UID with a wrong check
        byte after it is refused (ValueError) before anything is sent."""
        data = _lib.need_bytes("mfc_restore", "image", image)
        if len(data) not in _SECTORS_BY_SIZE:
            raise ValueError(
                f"mfc_restore: the image holds {len(data)} bytes; a MIFARE Classic image has "
                "320 (Mini), 1024 (1K) or 4096 (4K)"
            )
        key_list = _key_list(keys)
        sectors = _SECTORS_BY_SIZE[len(data)]
        present = []
        for s in range(sectors):
            t = (_first_block(s) + _blocks_in(s) - 1) * BLOCK
            present.append(_access_bits_valid(data[t : t + 16]))
            if trailers and not present[-1]:
                raise ValueError(
                    f"mfc_restore: the trailer of sector {s} has access bits that contradict "
                    "each other; writing it would lock the sector"
                )
        r: "Reader" = self  # type: ignore[assignment]
        _, sak, uid = self._activate()
        if sak not in (0x08, 0x18, 0x09, 0x28, 0x38):
            raise _lib.refusal("mfc_restore", f"the card is not a MIFARE Classic (SAK {sak:02X})")
        if _sectors_of(sak) != sectors:
            raise _lib.refusal(
                "mfc_restore",
                f"the image holds {len(data)} bytes and the card has {_sectors_of(sak)} sectors",
            )
        if block0 and len(uid) == 4 and data[0] ^ data[1] ^ data[2] ^ data[3] != data[4]:
            raise ValueError("mfc_restore: block 0 has a wrong check byte after its UID")
        written: List[int] = []
        if block0:
            r.write_a_block0(0, data[:BLOCK])
            written.append(0)
            self._activate()
        skipped: List[int] = []
        errors: Dict[int, str] = {}
        for s in range(sectors):
            if not present[s]:
                skipped.append(s)
                continue
            first, n = _first_block(s), _blocks_in(s)
            t = (first + n - 1) * BLOCK
            candidates = [(KEY_A, data[t : t + 6]), (KEY_B, data[t + 10 : t + 16])]
            candidates += [(kt, k) for kt in (KEY_A, KEY_B) for k in key_list]
            blocks = [b for b in range(first, first + n - 1) if b != 0]
            if trailers:
                blocks.append(first + n - 1)
            current: Optional[int] = None
            for block in blocks:
                why = "no key opened the sector"
                order = ([current] if current is not None else []) + [
                    i for i in range(len(candidates)) if i != current
                ]
                done = False
                for i in order:
                    if i != current:
                        current = None
                        if not self._authenticate(candidates[i][0], first, candidates[i][1]):
                            continue
                        current = i
                    try:
                        r.write_a_block(block, data[block * BLOCK : (block + 1) * BLOCK])
                        done = True
                        break
                    except ReaderError as e:
                        why = str(e)
                        self._activate()
                        current = None
                if not done:
                    errors[s] = f"block {block} not written: {why}"
                    break
                written.append(block)
        return ClassicRestore(tuple(written), tuple(skipped), errors)

    # ---- Ultralight and NTAG ----------------------------------------------------------------

    def _tag_layout(self) -> _Layout:
        r: "Reader" = self  # type: ignore[assignment]
        try:
            v = r.ntag_get_version()
        except ReaderError:
            v = b""
        if len(v) == 8 and v[1] == 0x04:
            n = {0x0F: 45, 0x11: 135, 0x13: 231, 0x0B: 20, 0x0E: 41}.get(v[6], 0)
            if v[2] == 0x04 and n >= 45:
                name = {45: "NTAG213", 135: "NTAG215", 231: "NTAG216"}[n]
                return _Layout(name, n, n - 5, (2, n - 5), (n - 4, n - 3), (n - 2, n - 1))
            if v[2] == 0x03 and n in (20, 41):
                name = "MIFARE Ultralight EV1 (%s)" % ("MF0UL11" if n == 20 else "MF0UL21")
                lock = (2,) if n == 20 else (2, n - 5)
                return _Layout(name, n, 16 if n == 20 else 36, lock, (n - 4, n - 3), (n - 2, n - 1))
            raise _lib.refusal("ul", f"GET_VERSION names a tag of unknown layout ({v.hex()})")
        # No GET_VERSION: an Ultralight or an Ultralight C; the NAK ended the activation.
        self._activate()
        try:
            r.ultralight_read(0x10)
            return _Layout("MIFARE Ultralight C", 48, 0x28, (2, 0x28), (0x2A, 0x2B),
                           (0x2C, 0x2D, 0x2E, 0x2F))
        except ReaderError:
            self._activate()
            return _Layout("MIFARE Ultralight", 16, 16, (2,), (), ())

    def _tag_start(
        self, auth_key: Optional[bytes], password: Optional[bytes], pack: Optional[bytes]
    ) -> Tuple[bytes, _Layout]:
        r: "Reader" = self  # type: ignore[assignment]
        atqa, sak, uid = self._activate()
        if sak != 0 or atqa >> 8 != 0x44:
            raise _lib.refusal("ul", f"the card is not an Ultralight or NTAG (SAK {sak:02X})")
        layout = self._tag_layout()
        self._activate()
        if auth_key is not None:
            r.ultralight_c_auth(auth_key)
        elif password is not None:
            if pack is None:
                # Any PACK is taken: the export answers -1 for one that is not 00 00.
                try:
                    r.ntag_password_auth(password)
                except _lib.AuthenticationError as e:
                    if e.error != _lib.ErrorKind.NONE:
                        raise
            else:
                r.ntag_password_auth(password, pack)
        return uid, layout

    def ul_dump(
        self,
        auth_key: Optional[bytes] = None,
        password: Optional[bytes] = None,
        pack: Optional[bytes] = None,
    ) -> TagDump:
        """Reads every page of an Ultralight, Ultralight C, Ultralight EV1 or NTAG21x tag (the
        kind found with GET_VERSION, else the Ultralight C's larger memory), after Ultralight C
        authentication with auth_key or PWD_AUTH with password (and, when given, the PACK
        expected). A page that cannot be read raises its ReaderError: a partial image is not
        handed back."""
        r: "Reader" = self  # type: ignore[assignment]
        uid, layout = self._tag_start(auth_key, password, pack)
        image = bytearray(layout.pages * PAGE)
        for p in range(0, layout.pages, 4):
            if p in layout.hidden:
                continue
            d = r.ultralight_read(p)
            for i in range(min(4, layout.pages - p)):
                if p + i not in layout.hidden:
                    image[(p + i) * PAGE : (p + i + 1) * PAGE] = d[i * PAGE : (i + 1) * PAGE]
        return TagDump(uid, layout.kind, layout.pages, bytes(image))

    def ul_restore(
        self,
        image: bytes,
        config: bool = False,
        otp: bool = False,
        lock: bool = False,
        auth_key: Optional[bytes] = None,
        password: Optional[bytes] = None,
        pack: Optional[bytes] = None,
    ) -> Tuple[int, ...]:
        """Writes the user pages of a tag image back and returns the pages written; the
        configuration pages only with config, the one-time page 3 only with otp, the lock bytes
        only with lock (one-time and lock bits cannot be cleared again). The UID pages,
        counters, keys, password and PACK are never written. An image whose size is not the
        tag's is refused before anything is written; a refused page raises its ReaderError (the
        pages before it are written)."""
        data = _lib.need_bytes("ul_restore", "image", image)
        if len(data) not in (64, 80, 164, 180, 192, 540, 924):
            raise ValueError(
                f"ul_restore: the image holds {len(data)} bytes, the image of no Ultralight or "
                "NTAG tag"
            )
        r: "Reader" = self  # type: ignore[assignment]
        _, layout = self._tag_start(auth_key, password, pack)
        if len(data) != layout.pages * PAGE:
            raise _lib.refusal(
                "ul_restore",
                f"the image holds {len(data)} bytes and the {layout.kind} {layout.pages * PAGE}",
            )
        pages: Sequence[int] = list(range(4, layout.user_end))
        if config:
            pages = [*pages, *layout.config]
        if otp:
            pages = [*pages, 3]
        if lock:
            pages = [*pages, *layout.lock]
        for p in pages:
            r.ultralight_write(p, data[p * PAGE : (p + 1) * PAGE])
        return tuple(pages)
