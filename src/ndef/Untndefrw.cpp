// SPDX-License-Identifier: MIT
// NDEF on tags. Every card access goes through the card families' operations; every step treats
// any result other than that operation's success as the failure of the step (a reader may refuse
// with a positive status), except the search-mode settings and the capability-container write of
// a Type 2 tag, whose results do not decide anything.
#include "ndef/Untndefrw.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cards/Untiso14443.h"
#include "cards/Untiso15693.h"
#include "cards/Untntag.h"
#include "kreader.h"
#include "link/bytes.h"
#include "link/errors.h"
#include "ndef/Untndef.h"
#include "reader/Untreader.h"

namespace kr::ndef {

// The UID of the tag last detected.
struct CardUid {
    uint8_t bytes[kMaxCardUid] = {};
    int count = 0;
};
CardUid g_lastUid KR_GUARDED_BY(ContainerLock());

namespace {

constexpr int kOk = 1;

constexpr int kSelectMode = 0x01;

constexpr uint16_t kAtqaClassic1K = 0x0400;
constexpr uint16_t kAtqaClassic4K = 0x0200;
constexpr uint16_t kAtqaType2 = 0x4400;

// Public keys of the MIFARE Classic mapping (they protect nothing; every reader knows them).
constexpr uint8_t kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kMadKey[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr uint8_t kNfcForumKey[6] = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};

constexpr uint8_t kMadAccess[4] = {0x78, 0x77, 0x88, 0xC1};  // access bytes and the MAD's GPB
constexpr uint8_t kNfcAccess[4] = {0x7F, 0x07, 0x88, 0x40};
constexpr uint8_t kMadCrc = 0x14;
constexpr uint8_t kMadInfo = 0x01;
constexpr uint8_t kNdefAid[2] = {0x03, 0xE1};

constexpr int kBlockSize = 16;
// Sectors 1 to 15 under the first MAD, three data blocks each; block 4 starts with two NULLs.
constexpr int kClassicCapacity = 15 * 3 * kBlockSize - 2;

constexpr int kPageSize = 4;
constexpr int kLastPage = 0xFF;
constexpr uint8_t kType2Magic = 0xE1;
constexpr uint8_t kType2WriteAccess = 0x0F;  // capability container byte 3, low half: 0 = granted
constexpr int kUltralightArea = 48;
constexpr int kUltralightCArea = 144;
constexpr int kUltralightCProbePage = 16;  // past an Ultralight's last page

constexpr int kVicinityArea = 200;
constexpr int kVicinityMaxImage = kVicinityArea - 4;
constexpr int kVicinityInfoSize = 13;
constexpr int kVicinityInventorySize = 1 + kIso15693UidSize;
constexpr uint8_t kType5Magic = 0xE1;
constexpr uint8_t kType5Version = 0x40;
constexpr uint8_t kType5WriteAccess = 0x03;  // capability container byte 1: 0 = always

// An empty NDEF message and the terminator: where a save's first write puts the TLV, so that a
// save cut short reads as an empty message, never as a TLV that runs past what was written.
constexpr uint8_t kEmptyTlv[4] = {kTlvNdef, 0x00, kTlvTerminator, 0x00};

void StoreUid(const uint8_t* uid, int n) KR_REQUIRES(ContainerLock()) {
    g_lastUid.count = std::clamp(n, 0, kMaxCardUid);
    if (g_lastUid.count > 0)
        std::memcpy(g_lastUid.bytes, uid, static_cast<size_t>(g_lastUid.count));
}

// ---- Type A detection ----

int DetectTypeA(int readerId, uint16_t& atqa) KR_REQUIRES(ContainerLock()) {
    SearchCardMode(readerId, KR_SEARCH_TYPE_A);
    if (RequestCard(readerId, KR_REQA, &atqa) != kOk) return kTagNone;
    uint8_t sak = 0, uidLength = 0, uid[kMaxCardUid];
    if (AntiCollideAndSelectStatus(readerId, kSelectMode, &sak, &uidLength, uid) != kOk)
        return kTagSelect;
    StoreUid(uid, uidLength);
    return kOk;
}

// ---- MIFARE Classic ----

using Block = uint8_t[kBlockSize];

void Trailer(Block b, const uint8_t* keyA, const uint8_t* access) {
    std::memcpy(b, keyA, 6);
    std::memcpy(b + 6, access, 4);
    std::memcpy(b + 10, kTransportKey, 6);
}

// Block i of the layout; w is the image bytes written so far, and advances over data blocks.
void ClassicBlock(int i, const uint8_t* image, int length, int& w, Block b) {
    std::memset(b, 0, kBlockSize);
    if (i == 1) {
        b[0] = kMadCrc;
        b[1] = kMadInfo;
        for (int k = 0; k < 7; ++k) std::memcpy(b + 2 + 2 * k, kNdefAid, 2);
    } else if (i == 2) {
        for (int k = 0; k < 8; ++k) std::memcpy(b + 2 * k, kNdefAid, 2);
    } else if (i == 3) {
        Trailer(b, kMadKey, kMadAccess);
    } else if (i % 4 == 3) {
        Trailer(b, kNfcForumKey, kNfcAccess);
    } else {
        const int at = i == 4 ? 2 : 0;  // block 4 opens with two NULL TLVs
        const int n = std::min(length - w, kBlockSize - at);
        if (n > 0) std::memcpy(b + at, image + w, static_cast<size_t>(n));
        w += kBlockSize - at;
    }
}

// Block 4 as the first write of a save leaves it when the image goes on past it: the two NULL
// TLVs, an empty NDEF message and the terminator. A save cut short after it reads as an empty
// message; the real block 4 is written once the rest of the image is in.
constexpr Block kEmptyBlock4 = {0x00, 0x00, kTlvNdef, 0x00, kTlvTerminator};
constexpr int kSector1Trailer = 7;

// A save writes each sector's blocks in one multi-block write after the sector's
// authentication, and its trailer on its own (the reader's multi-block commands pass over
// trailers). The order is the same as block by block: sector 0 (the MAD and its trailer), then
// from sector 1 on every data block the image needs and the trailer of each sector after sector
// 1; block 4 goes first as an empty message when the image goes on past it and again last, before
// sector 1's trailer, whose access conditions grant writes to key B alone.
int WriteClassic(int readerId, int keyType, const uint8_t* key, const uint8_t* image, int length) {
    if (length > kClassicCapacity) return kTagBlock;
    auto authenticate = [&](int block) { return KeyAuthorization(readerId, keyType, block, key); };
    auto write = [&](int block, const uint8_t* bytes) {
        return WriteaBlock(readerId, block, kBlockSize, bytes) == kOk;
    };
    // Data blocks from `first`, one exchange for all of them.
    auto writeRun = [&](int first, int count, const uint8_t* bytes) {
        if (count == 1) return write(first, bytes);
        return WriteM1Blocks(readerId, first, count, bytes) == kOk;
    };
    const bool twice4 = length > kBlockSize - 2;  // the image goes on past block 4
    int w = 0;
    Block b, block4;
    uint8_t run[3 * kBlockSize];
    // Sector 0: the MAD in blocks 1 and 2, then its trailer.
    if (authenticate(1) != kOk) return kTagAuth;
    ClassicBlock(1, image, length, w, run);
    ClassicBlock(2, image, length, w, run + kBlockSize);
    if (!writeRun(1, 2, run)) return kTagBlock;
    ClassicBlock(3, image, length, w, b);
    if (!write(3, b)) return kTagBlock;
    int sector = 1;
    for (; w < length; ++sector) {
        const int first = 4 * sector;
        int count = 0;
        for (; count < 3 && w < length; ++count) {
            uint8_t* at = run + count * kBlockSize;
            ClassicBlock(first + count, image, length, w, at);
            if (first + count == 4 && twice4) {
                std::memcpy(block4, at, sizeof block4);
                std::memcpy(at, kEmptyBlock4, sizeof kEmptyBlock4);
            }
        }
        if (authenticate(first) != kOk) return kTagAuth;
        if (!writeRun(first, count, run)) return kTagBlock;
        if (sector > 1) {
            Trailer(b, kNfcForumKey, kNfcAccess);
            if (!write(first + 3, b)) return kTagBlock;
        }
    }
    const bool pastSector1 = sector > 2;
    if (twice4) {
        if (pastSector1 && authenticate(4) != kOk) return kTagAuth;
        if (!write(4, block4)) return kTagBlock;
    }
    Trailer(b, kNfcForumKey, kNfcAccess);
    return write(kSector1Trailer, b) ? kOk : kTagBlock;
}

// Whether the bytes read so far (from block 4) hold the NDEF TLV and its terminator.
bool ClassicComplete(const uint8_t* buffer, int r) {
    const size_t need =
        NdefTlvSize(std::span<const uint8_t>(buffer + 2, static_cast<size_t>(r - 2)));
    return need > 0 && static_cast<size_t>(r) >= 2 + need;
}

// A read authenticates each sector from sector 1 and reads its data blocks in one multi-block
// read: all three of sector 1, then as many as the TLV's length still needs.
int ReadClassic(int readerId, int keyType, const uint8_t* key, const Out& buffer) {
    int r = 0;
    for (int first = 4;; first += 4) {
        int count = 3;
        if (r > 0) {
            const size_t need = NdefTlvSize(
                std::span<const uint8_t>(buffer.data() + 2, static_cast<size_t>(r - 2)));
            if (need > 0)
                count = std::min(3, (static_cast<int>(need) + 2 - r + kBlockSize - 1) / kBlockSize);
        }
        if (first + count - 1 > kLastPage) return kTagPage;
        if (static_cast<size_t>(r + count * kBlockSize) > buffer.size()) return kTagPage;
        if (KeyAuthorization(readerId, keyType, first, key) != kOk) return kTagAuth;
        if (ReadM1Blocks(readerId, first, count, buffer.After(static_cast<size_t>(r))) != kOk)
            return kTagBlock;
        r += count * kBlockSize;
        if (buffer.data()[2] != kTlvNdef) return kTagPage;
        if (ClassicComplete(buffer.data(), r)) return r;
    }
}

// ---- Type 2 ----

// The data area of the Type 2 tags that GET_VERSION names by its storage size byte (NTAG21x,
// Ultralight EV1): the bytes from page 4 their capability container gives; 0 for another byte.
int Type2AreaFromVersion(uint8_t storage) {
    switch (storage) {
        case 0x0B:
            return 48;  // NTAG210, Ultralight EV1 of 20 pages
        case 0x0E:
            return 128;  // NTAG212, Ultralight EV1 of 41 pages
        case 0x0F:
            return 144;  // NTAG213
        case 0x11:
            return 496;  // NTAG215
        case 0x13:
            return 872;  // NTAG216
        default:
            return 0;
    }
}

// The tag activated again after a NAK, which puts a tag out of its activation.
int Reactivate(int readerId) KR_REQUIRES(ContainerLock()) {
    uint16_t atqa = 0;
    return DetectTypeA(readerId, atqa) == kOk ? kOk : kTagPage;
}

// What is known of a Type 2 tag's command set: FAST_READ and the reader's multi-page write are
// used on the tags that GET_VERSION names as NTAG21x or Ultralight EV1; a MIFARE Ultralight or
// Ultralight C answers GET_VERSION with a NAK and gets the four-page READ and single-page writes.
enum class Type2Commands { Unknown, Basic, Fast };

constexpr uint8_t kVersionVendor = 0x04;
constexpr uint8_t kVersionUltralightEv1 = 0x03;
constexpr uint8_t kVersionNtag = 0x04;

Type2Commands CommandsFromVersion(const uint8_t* version) {
    const bool fast = version[1] == kVersionVendor &&
                      (version[2] == kVersionUltralightEv1 || version[2] == kVersionNtag);
    return fast ? Type2Commands::Fast : Type2Commands::Basic;
}

// GET_VERSION, and the reactivation its NAK makes necessary. Negative when the tag is lost.
int AskVersion(int readerId, uint8_t (&version)[kNtagVersionSize], Type2Commands& commands)
    KR_REQUIRES(ContainerLock()) {
    if (NtagGetVersion(readerId, version) == kOk) {
        commands = CommandsFromVersion(version);
        return kOk;
    }
    commands = Type2Commands::Basic;
    return Reactivate(readerId) == kOk ? 0 : kTagPage;
}

// Whether asking GET_VERSION pays: it costs an exchange, and on a tag without it a NAK and a
// reactivation (three more), which the fast commands make up for only once the four-page READs
// or single-page writes they replace are more than two. A tag authenticated as an Ultralight C
// is not asked (the NAK would end the authentication).
bool WorthAsking(int pages, int accessMode, Type2Commands commands) {
    return commands == Type2Commands::Unknown && accessMode != kAccessUltralightC && pages > 2;
}

// The bytes from page 4 a Type 2 tag offers to the message, or a negative result: the size its
// capability container names (the container also says whether the tag may be written at all),
// else the container's cc about to be written, else the tag's answer to GET_VERSION, else the
// fixed sizes of MIFARE Ultralight (pages 4-15) and Ultralight C (pages 4-39), told apart by a
// read of page 16, which an Ultralight refuses; a tag that took the Ultralight C authentication
// is an Ultralight C. Nothing is written to find out. `commands` learns what GET_VERSION told.
int Type2Area(int readerId, const uint8_t* cc, int accessMode, Type2Commands& commands)
    KR_REQUIRES(ContainerLock()) {
    uint8_t page3[kNtagReadSize];
    int n = 0;
    if (NtagRead(readerId, 3, &n, page3) != kOk || n != kNtagReadSize) return kTagPage;
    if (page3[0] == kType2Magic) {
        if (page3[3] & kType2WriteAccess) {
            SetError(ErrorKind::NotSent,
                     "the tag is read-only: its capability container %02X %02X %02X %02X grants "
                     "no write access",
                     page3[0], page3[1], page3[2], page3[3]);
            return kTagReadOnly;
        }
        if (page3[2] != 0) return page3[2] * 8;
    }
    if (cc[2] != 0) return cc[2] * 8;
    if (accessMode == kAccessUltralightC) return kUltralightCArea;
    uint8_t version[kNtagVersionSize];
    const int asked = AskVersion(readerId, version, commands);
    if (asked < 0) return asked;
    if (asked == kOk) {
        if (const int area = Type2AreaFromVersion(version[6])) return area;
    }
    uint8_t probe[kNtagReadSize];
    if (NtagRead(readerId, kUltralightCProbePage, &n, probe) == kOk) return kUltralightCArea;
    if (Reactivate(readerId) != kOk) return kTagPage;
    return kUltralightArea;
}

// Page 4 (the TLV's length) is written first as an empty message and last with the real one, so
// that a save cut short reads as an empty message. On a tag with the fast commands the pages from
// 4 to the end of the image go in one multi-page write (the reader writes them in order, page 4
// first), else page by page; the capability container follows the image.
int WriteType2(int readerId, const uint8_t* key, const uint8_t* image, int length,
               const uint8_t* cc, int accessMode) KR_REQUIRES(ContainerLock()) {
    if (accessMode == kAccessUltralightC && UltraLightCAuth(readerId, key) != kOk) return kTagAuth;
    // An image larger than the data area is not written at all: the pages after it hold lock
    // and configuration bytes on some tags.
    Type2Commands commands = Type2Commands::Unknown;
    int area = Type2Area(readerId, cc, accessMode, commands);
    if (area < 0) return area;
    auto tooLarge = [&] {
        SetError(ErrorKind::NotSent,
                 "the message's %d bytes do not fit the tag's data area of %d bytes", length, area);
        return kTagTooLarge;
    };
    if (length > kSaveBufferSize || length > area) return tooLarge();
    const int last = 4 + (length - 1) / kPageSize;
    // The image in whole pages from page 4, the last one padded with zeros.
    uint8_t pages[kSaveBufferSize + kPageSize] = {};
    std::memcpy(pages, image, static_cast<size_t>(length));
    auto page = [&](int p) {
        return UltraLightWrite(readerId, p, pages + (p - 4) * kPageSize) == kOk;
    };
    if (WorthAsking(last - 4, accessMode, commands)) {
        uint8_t version[kNtagVersionSize];
        const int asked = AskVersion(readerId, version, commands);
        if (asked < 0) return kTagPage;
        // A container that names more than the tag has is not believed: the tag's own size
        // bounds the message too.
        if (const int own = asked == kOk ? Type2AreaFromVersion(version[6]) : 0;
            own > 0 && own < area) {
            area = own;
            if (length > area) return tooLarge();
        }
    }
    if (last > 4) {
        uint8_t page4[kPageSize];
        std::memcpy(page4, pages, sizeof page4);
        std::memcpy(pages, kEmptyTlv, sizeof kEmptyTlv);
        if (commands == Type2Commands::Fast) {
            // Whole pages within the write's 998 data bytes.
            constexpr int kRun = kNtagWriteMultiMax / kPageSize;
            for (int p = 4; p <= last; p += kRun) {
                const int n = std::min(kRun, last - p + 1) * kPageSize;
                if (NtagWriteMulti(readerId, p, n, pages + (p - 4) * kPageSize) != kOk)
                    return kTagPage;
            }
        } else {
            for (int p = 4; p <= last; ++p)
                if (!page(p)) return kTagPage;
        }
        std::memcpy(pages, page4, sizeof page4);
    }
    if (!page(4)) return kTagPage;
    // Page 3 is one-time programmable: writing zeros to it changes nothing, so a container
    // without a cc of its own costs no write.
    if (cc[0] | cc[1] | cc[2] | cc[3]) UltraLightWrite(readerId, 3, cc);
    return kOk;
}

// A read gets four pages from page 4 with READ, which every Type 2 tag has; once the TLV's length
// is known, the rest comes in FAST_READs of up to 51 pages on a tag with the fast commands, else
// in more READs.
int ReadType2(int readerId, const uint8_t* key, const Out& buffer, int accessMode)
    KR_REQUIRES(ContainerLock()) {
    if (accessMode == kAccessUltralightC && UltraLightCAuth(readerId, key) != kOk) return kTagAuth;
    Type2Commands commands = Type2Commands::Unknown;
    std::vector<uint8_t> work;
    work.reserve(static_cast<size_t>(kSaveBufferSize) + kNtagFastReadPages * kPageSize);
    size_t pos = 0;
    size_t end = 0;  // the bytes from page 4 that the TLV takes, once known
    bool found = false;
    for (int p = 4;;) {
        if (p > kLastPage) return kTagPage;
        const int pagesLeft =
            end > work.size() ? static_cast<int>((end - work.size() + kPageSize - 1) / kPageSize)
                              : 0;
        if (WorthAsking((pagesLeft + 3) / 4, accessMode, commands)) {
            uint8_t version[kNtagVersionSize];
            if (AskVersion(readerId, version, commands) < 0) return kTagPage;
        }
        uint8_t data[kNtagFastReadPages * kPageSize];
        int n = 0;
        if (commands == Type2Commands::Fast && pagesLeft > 0) {
            const int to = std::min({p + pagesLeft - 1, p + kNtagFastReadPages - 1, kLastPage});
            if (NtagFastRead(readerId, p, to, &n, data) != kOk || n != (to - p + 1) * kPageSize)
                return kTagPage;
        } else if (NtagRead(readerId, p, &n, data) != kOk || n != kNtagReadSize) {
            return kTagPage;
        }
        work.insert(work.end(), data, data + n);
        p += n / kPageSize;
        if (!found) {
            const TlvWalk walk = WalkTlvs(work, pos);
            if (walk == TlvWalk::Fail) return kTagPage;
            if (walk == TlvWalk::More) continue;
            found = true;
        }
        const std::span<const uint8_t> tlv(work.data() + pos, work.size() - pos);
        const size_t need = NdefTlvSize(tlv);
        if (need > buffer.size()) return kTagPage;
        if (need > 0 && tlv.size() >= need) {
            const size_t count = std::min(tlv.size(), buffer.size());
            if (!buffer.Put(tlv.data(), count)) return kTagPage;
            return static_cast<int>(count);
        }
        if (need > 0) end = pos + need;
    }
}

// ---- ISO 15693 ----

struct Vicinity {
    uint8_t flags = 0;
    uint8_t uid[kIso15693UidSize] = {};
    int blocks = 0;  // N, 8 bits (256 blocks read as 0)
    int size = 0;    // S, 8 bits
};

int DetectVicinity(int readerId, Vicinity& v) KR_REQUIRES(ContainerLock()) {
    SearchCardModeEx(readerId, KR_SEARCH_ISO15693, KR_SEARCH_ISO15693_PARAMETER);
    uint8_t data[256];
    uint8_t count = 0;
    if (Iso15693Inventory(readerId, data, &count) != kOk || count < kVicinityInventorySize)
        return kTagNone;
    v.flags = VicinityRequestFlags(data[6]);
    StoreUid(data + 1, count - 1);
    std::memcpy(v.uid, data + 1, sizeof v.uid);
    if (Iso15693Select(readerId, v.flags, v.uid) != kOk) return kTagVSelect;
    uint8_t info[256];
    uint8_t infoCount = 0;
    if (Iso15693GetSystemInformation(readerId, KR_ISO15693_UNADDRESSED, v.uid, info, &infoCount) !=
            kOk ||
        infoCount < kVicinityInfoSize)
        return kTagVInfo;
    v.blocks = Lo8(info[11] + 1);
    v.size = Lo8(info[12] + 1);
    return kOk;
}

}  // namespace

uint8_t VicinityRequestFlags(uint8_t inventoryByte6) {
    switch (inventoryByte6) {
        case 0x05:
            return 0x22;
        case 0x07:
            return 0x06;
        default:
            return 0x02;
    }
}

int WriteNdefToVicinityTag(int readerId, const uint8_t* image, int length) {
    Vicinity v;
    const int d = DetectVicinity(readerId, v);
    if (d != kOk) return d;
    const int memory = v.blocks * v.size;
    if (length > kVicinityMaxImage || memory < length) return kTagVSize;
    // The capability container takes four bytes of the memory too: such an image cannot be
    // written whole, so nothing is.
    if (length + 4 > memory) return kTagVBlock;
    const int c = (length + 4 + v.size - 1) / v.size;
    uint8_t area[kVicinityArea + 32] = {};
    // Whole blocks beyond the mapping's area (blocks of more than 32 bytes) are not written.
    if (c * v.size > static_cast<int>(sizeof area)) return kTagVBlock;
    // The capability container the tag holds says whether it may be written.
    const int ccBlocks = (4 + v.size - 1) / v.size;
    uint8_t held[kVicinityArea + 32];
    uint8_t n = 0;
    if (Iso15693Read(readerId, v.flags, v.uid, 0, ccBlocks, held, &n) != kOk ||
        n < ccBlocks * v.size)
        return kTagVBlock;
    if (held[0] == kType5Magic && (held[1] & kType5WriteAccess) != 0) {
        SetError(ErrorKind::NotSent,
                 "the tag is read-only: its capability container %02X %02X %02X %02X grants no "
                 "write access",
                 held[0], held[1], held[2], held[3]);
        return kTagReadOnly;
    }
    area[0] = kType5Magic;
    area[1] = kType5Version;
    area[2] = static_cast<uint8_t>(std::min(memory / 8, 0xFF));
    area[3] = 0x00;
    std::memcpy(area + 4, image, static_cast<size_t>(length));
    auto write = [&](int first, int count, const uint8_t* bytes) {
        return Iso15693MultiWrite(readerId, v.flags, v.uid, first, count, count * v.size,
                                  bytes + first * v.size) == kOk;
    };
    // The blocks up to the TLV's length are written first with an empty message in its place,
    // and the block(s) holding the length last, so that a write cut short leaves a tag that
    // reads as an empty message.
    const int lengthEnd = 4 + (image[1] == kTlvLongLength ? 4 : 2);
    const int head = (lengthEnd + v.size - 1) / v.size;
    if (c <= head) return write(0, c, area) ? kOk : kTagVBlock;
    uint8_t empty[kVicinityArea + 32];
    std::memcpy(empty, area, sizeof empty);
    std::memcpy(empty + 4, kEmptyTlv, sizeof kEmptyTlv);
    const int from = 4 / v.size;
    if (!write(0, head, empty) || !write(head, c - head, area) || !write(from, head - from, area))
        return kTagVBlock;
    return kOk;
}

int ReadNdefFromVicinityTag(int readerId, Out buffer) {
    Vicinity v;
    const int d = DetectVicinity(readerId, v);
    if (d != kOk) return d;
    if (v.blocks * v.size == 0) return kTagVSize;
    // The TLV follows the capability container at offset 4 of block 0, whatever the block size;
    // the first read reaches at least four bytes past it.
    const int most = std::min(v.blocks, kVicinityArea / v.size);
    const int first = std::min((8 + v.size - 1) / v.size, most);
    if (first < 1 || first * v.size < 6) return kTagVBlock;
    uint8_t area[kVicinityArea + 32];
    uint8_t n = 0;
    if (Iso15693Read(readerId, v.flags, v.uid, 0, first, area, &n) != kOk || n < first * v.size)
        return kTagVBlock;
    if (area[4] != kTlvNdef) return kTagPage;
    const size_t tlv =
        NdefTlvSize(std::span<const uint8_t>(area + 4, static_cast<size_t>(first * v.size - 4)));
    const int total = 4 + static_cast<int>(tlv);
    const int blocks = std::clamp((total + v.size - 1) / v.size, first, most);
    if (blocks > first) {
        const int m = blocks - first;
        const Out rest = Out(area).After(static_cast<size_t>(first * v.size));
        if (Iso15693Read(readerId, v.flags, v.uid, first, m, rest, &n) != kOk || n < m * v.size)
            return kTagVBlock;
    }
    const int count = blocks * v.size - 4;
    if (!buffer.Put(area + 4, static_cast<size_t>(count))) return kTagVBlock;
    return count;
}

int WriteNdefToTag(int readerId, int keyType, const uint8_t* key, const uint8_t* image, int length,
                   const uint8_t* cc, int accessMode, TagKind* kind) {
    if (kind) *kind = TagKind::None;
    uint16_t atqa = 0;
    const int d = DetectTypeA(readerId, atqa);
    if (d == kTagNone) {
        if (kind) *kind = TagKind::Vicinity;
        return WriteNdefToVicinityTag(readerId, image, length);
    }
    if (d != kOk) return d;
    if (atqa == kAtqaClassic1K || atqa == kAtqaClassic4K) {
        if (kind) *kind = TagKind::Classic;
        return WriteClassic(readerId, keyType, key, image, length);
    }
    if (atqa == kAtqaType2) {
        if (kind) *kind = TagKind::Type2;
        return WriteType2(readerId, key, image, length, cc, accessMode);
    }
    return kTagUnsupported;
}

int ReadNdefFromTag(int readerId, int keyType, const uint8_t* key, Out buffer, int accessMode,
                    TagKind* kind) {
    if (kind) *kind = TagKind::None;
    uint16_t atqa = 0;
    const int d = DetectTypeA(readerId, atqa);
    if (d == kTagNone) {
        if (kind) *kind = TagKind::Vicinity;
        return ReadNdefFromVicinityTag(readerId, buffer);
    }
    if (d != kOk) return d;
    if (atqa == kAtqaClassic1K || atqa == kAtqaClassic4K) {
        if (kind) *kind = TagKind::Classic;
        return ReadClassic(readerId, keyType, key, buffer);
    }
    if (atqa == kAtqaType2) {
        if (kind) *kind = TagKind::Type2;
        return ReadType2(readerId, key, buffer, accessMode);
    }
    return kTagUnsupported;
}

// ---- Type 4 ----

namespace {

constexpr int kChunk = 250;
constexpr int kCcSize = 15;
constexpr int kTypeAResetMode2 = 0x01;

// One APDU: kT4Exchange when the exchange fails, kT4Status when the card answers other than
// 90 00 or with fewer than `data` bytes before the status word; kOk otherwise.
struct ApduReply {
    uint8_t bytes[1100];
    int length = 0;
};

int SendApdu(int readerId, const uint8_t* apdu, int n, ApduReply& reply, int data = 0) {
    reply.length = 0;
    if (TypeACos(readerId, n, apdu, &reply.length, reply.bytes) != kOk) return kT4Exchange;
    if (reply.length < 2 + data || reply.bytes[reply.length - 2] != 0x90 ||
        reply.bytes[reply.length - 1] != 0x00)
        return kT4Status;
    return kOk;
}

struct NdefFile {
    int maxSize = 0;
    int mle = 0;
    int mlc = 0;
};

int OpenNdefFile(int readerId, bool forWrite, NdefFile& f) KR_REQUIRES(ContainerLock()) {
    SearchCardMode(readerId, KR_SEARCH_TYPE_A);
    uint16_t atqa = 0;
    if (RequestCard(readerId, KR_REQA, &atqa) != kOk) return kT4NoCard;
    uint8_t sak = 0, uidLength = 0, uid[kMaxCardUid];
    if (AntiCollideAndSelectStatus(readerId, kSelectMode, &sak, &uidLength, uid) != kOk)
        return kT4Select;
    StoreUid(uid, uidLength);
    int atsLength = 0;
    uint8_t ats[1100];
    if (TypeAReset(readerId, KR_WUPA, kTypeAResetMode2, &atsLength, ats) != kOk) return kT4Activate;

    static constexpr uint8_t kSelectApp2[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76,
                                              0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
    static constexpr uint8_t kSelectApp1[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2,
                                              0x76, 0x00, 0x00, 0x85, 0x01, 0x00};
    ApduReply reply;
    int r = SendApdu(readerId, kSelectApp2, sizeof kSelectApp2, reply);
    bool version1 = false;
    if (r == kT4Status) {
        r = SendApdu(readerId, kSelectApp1, sizeof kSelectApp1, reply);
        version1 = true;
    }
    if (r != kOk) return r;

    const uint8_t selectCc[] = {0x00, 0xA4, 0x00, static_cast<uint8_t>(version1 ? 0x00 : 0x0C),
                                0x02, 0xE1, 0x03};
    if ((r = SendApdu(readerId, selectCc, sizeof selectCc, reply)) != kOk) return r;
    static constexpr uint8_t kReadCc[] = {0x00, 0xB0, 0x00, 0x00, kCcSize};
    if ((r = SendApdu(readerId, kReadCc, sizeof kReadCc, reply, kCcSize)) != kOk) return r;
    const uint8_t* cc = reply.bytes;
    f.mle = Be16(cc + 3);
    f.mlc = Be16(cc + 5);
    // A container that allows no data in a response or a command cannot be used.
    if (f.mle == 0 || f.mlc == 0) return kT4Status;
    const uint8_t fileId[2] = {cc[9], cc[10]};
    f.maxSize = Be16(cc + 11);
    if (cc[forWrite ? 14 : 13] != 0x00) return kT4Access;

    const uint8_t selectFile[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, fileId[0], fileId[1]};
    return SendApdu(readerId, selectFile, sizeof selectFile, reply);
}

}  // namespace

int ReadNdefFromType4Tag(int readerId, Out buffer) {
    NdefFile f;
    int r = OpenNdefFile(readerId, false, f);
    if (r != kOk) return r;
    ApduReply reply;
    static constexpr uint8_t kReadNlen[] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    if ((r = SendApdu(readerId, kReadNlen, sizeof kReadNlen, reply, 2)) != kOk) return r;
    const int nlen = Be16(reply.bytes);
    if (nlen == 0) return kT4Empty;
    if (nlen > f.maxSize || static_cast<size_t>(nlen) > buffer.size()) return kT4TooLong;
    const int chunk = std::min(kChunk, f.mle);
    int offset = 2;
    for (int done = 0; done < nlen;) {
        const int n = std::min(chunk, nlen - done);
        const uint8_t read[] = {0x00, 0xB0, Hi8(offset), Lo8(offset), static_cast<uint8_t>(n)};
        if ((r = SendApdu(readerId, read, sizeof read, reply, n)) != kOk) return r;
        if (!buffer.After(static_cast<size_t>(done)).Put(reply.bytes, static_cast<size_t>(n)))
            return kT4TooLong;
        done += n;
        offset += n;
    }
    return nlen;
}

int WriteNdefToType4Tag(int readerId, const uint8_t* image, int length) {
    NdefFile f;
    int r = OpenNdefFile(readerId, true, f);
    if (r != kOk) return r;
    if (length > f.maxSize || length > kSaveBufferSize + 2) return kT4TooLong;
    const int chunk = std::min(kChunk, f.mlc);
    ApduReply reply;
    for (int offset = 0; offset < length;) {
        const int n = std::min(chunk, length - offset);
        uint8_t write[5 + kChunk] = {0x00, 0xD6, Hi8(offset), Lo8(offset), static_cast<uint8_t>(n)};
        std::memcpy(write + 5, image + offset, static_cast<size_t>(n));
        if ((r = SendApdu(readerId, write, 5 + n, reply)) != kOk) return r;
        offset += n;
    }
    return length;
}

}  // namespace kr::ndef

namespace kr {

using ndef::TagKind;
using ndef::TLV;

namespace {

// After a tag operation: when its detection met the reader's refusal (nothing answered in the
// field), the error channel says so, apart from a tag that was found and failed.
int NoTagReported(int r, int noTag, const char* what) {
    if (r == noTag && LastError().kind == ErrorKind::Refused)
        SetError(ErrorKind::NoCard, "no tag answered: %s", what);
    return r;
}
// What a failed tag operation's result means.
const char* TagResultText(int r) {
    switch (r) {
        case ndef::kTagSelect:
            return "the Type A anticollision and select failed";
        case ndef::kTagAuth:
            return "the authentication failed";
        case ndef::kTagBlock:
            return "a MIFARE Classic block read or write failed";
        case ndef::kTagUnsupported:
            return "the Type A card is of a kind without this mapping";
        case ndef::kTagPage:
            return "a Type 2 page read failed, or the tag holds no NDEF TLV where the mapping "
                   "expects it";
        case ndef::kTagVSelect:
            return "the ISO 15693 tag could not be selected";
        case ndef::kTagVInfo:
            return "the ISO 15693 tag gave no system information";
        case ndef::kTagVSize:
            return "the ISO 15693 tag's memory size is 0";
        case ndef::kTagVBlock:
            return "an ISO 15693 block read failed";
        default:
            return "the tag could not be read";
    }
}

// A read that failed on a tag that answered: the error channel gives the mapping's reason in front
// of what its last command came to, so that the failure is not taken for an empty message (that
// last command may well have succeeded, on a tag whose memory does not follow the mapping).
void DescribeTagFailure(int r) {
    const ErrorChannel& e = LastError();
    if (e.kind == ErrorKind::NoCard) return;
    const std::string last = e.text;
    ErrorKind kind = e.kind;
    if (kind == ErrorKind::None)
        kind = r == ndef::kTagUnsupported ? ErrorKind::NotSent : ErrorKind::Malformed;
    if (last.empty()) {
        SetError(kind, "%s (result %d)", TagResultText(r), r);
    } else {
        SetError(kind, "%s (result %d): %s", TagResultText(r), r, last.c_str());
    }
}

constexpr const char* kNoTagOrVicinity =
    "no ISO 14443 Type A card, and no ISO 15693 tag in the inventory";
constexpr const char* kNoTypeA = "no ISO 14443 Type A card";

constexpr uint8_t kNfcForumKey[6] = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};
constexpr uint8_t kKeyBTransport[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The Ultralight C key tried when the container's key fails; settable.
uint8_t g_fallbackKey[16] KR_GUARDED_BY(ContainerLock()) = {'Q', 'Z', 'T', 'P', 'L', 'X', 'W', 'V',
                                                            '7', 'H', 'J', 'D', 'G', 'S', 'R', 'C'};

// The attempts of a save or a read: the container's key; after an authentication failure the
// NFC Forum key (with the fallback key's last ten bytes); after a page failure the fallback key
// and then the container's key with Ultralight C authentication. Each attempt runs the whole tag
// operation again, detection included. op(keyType, key, accessMode, kind) runs one.
template <class Op>
int Attempts(const TLV& tlv, Op op, TagKind& kind) KR_REQUIRES(ContainerLock()) {
    uint8_t key[16];
    std::memcpy(key, tlv.key, sizeof key);
    int r = op(KR_KEY_A, key, ndef::kAccessPlain, kind);
    if (r == ndef::kTagAuth) {
        uint8_t nfc[16];
        std::memcpy(nfc, kNfcForumKey, sizeof kNfcForumKey);
        std::memcpy(nfc + 6, g_fallbackKey + 6, sizeof nfc - 6);
        r = op(KR_KEY_A, nfc, ndef::kAccessPlain, kind);
    } else if (r == ndef::kTagPage) {
        r = op(KR_KEY_A, g_fallbackKey, ndef::kAccessUltralightC, kind);
        if (r == ndef::kTagAuth) r = op(KR_KEY_A, key, ndef::kAccessUltralightC, kind);
    }
    return r;
}

}  // namespace

int NdefSave(int readerId) {
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    if (!tlv) return -1;
    std::vector<uint8_t> image = ndef::EncodeMessage(*tlv);
    // A message that does not fit the save buffer is refused by each mapping as a write failure.
    const int length = image.empty() || image.size() > static_cast<size_t>(ndef::kSaveBufferSize)
                           ? ndef::kSaveBufferSize + 1
                           : static_cast<int>(image.size());
    image.resize(static_cast<size_t>(ndef::kSaveBufferSize) + 1);
    auto write = [&](int keyType, const uint8_t* key, int mode, TagKind& kind)
                     KR_REQUIRES(ContainerLock()) {
                         return ndef::WriteNdefToTag(readerId, keyType, key, image.data(), length,
                                                     tlv->cc, mode, &kind);
                     };
    TagKind kind = TagKind::None;
    int r = Attempts(*tlv, write, kind);
    // A card this mapping wrote grants writes to key B only: one more attempt with key B at its
    // factory value.
    if (r == ndef::kTagAuth && kind == TagKind::Classic)
        r = write(KR_KEY_B, kKeyBTransport, ndef::kAccessPlain, kind);
    // A message too large for the tag, or a read-only tag: nothing was written.
    if (r == ndef::kTagTooLarge || r == ndef::kTagReadOnly) r = ndef::kTagPage;
    return NoTagReported(r, ndef::kTagNone, kNoTagOrVicinity);
}

int NdefRead(int readerId) {
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    if (!tlv) return -1;
    std::vector<uint8_t> buffer(static_cast<size_t>(ndef::kSaveBufferSize));
    auto read = [&](int keyType, const uint8_t* key, int mode, TagKind& kind)
                    KR_REQUIRES(ContainerLock()) {
                        return ndef::ReadNdefFromTag(
                            readerId, keyType, key, Out(buffer.data(), buffer.size()), mode, &kind);
                    };
    TagKind kind = TagKind::None;
    const int r = NoTagReported(Attempts(*tlv, read, kind), ndef::kTagNone, kNoTagOrVicinity);
    if (r <= 0) {
        DescribeTagFailure(r);
        return 0;
    }
    return ndef::DecodeMessage(*tlv,
                               std::span<const uint8_t>(buffer.data(), static_cast<size_t>(r)));
}

int NdefGetCardUID(uint8_t* uid) {
    if (NullOutput(uid)) return -1;
    RecursiveMutexLock hold(ContainerLock());
    const int n = ndef::g_lastUid.count;
    if (n > 0) std::memcpy(uid, ndef::g_lastUid.bytes, static_cast<size_t>(n));
    return n;
}

int NdefReadEx(int readerId, int tagType) {
    if (Lo8(tagType) < KR_NDEF_TAG_TYPE4) return NdefRead(readerId);
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    if (!tlv) return -1;
    std::vector<uint8_t> buffer(static_cast<size_t>(ndef::kType4BufferSize));
    const int r =
        NoTagReported(ndef::ReadNdefFromType4Tag(readerId, Out(buffer.data(), buffer.size())),
                      ndef::kT4NoCard, kNoTypeA);
    if (r <= 0) return r;
    return ndef::DecodeRecords(*tlv,
                               std::span<const uint8_t>(buffer.data(), static_cast<size_t>(r)));
}

int NdefSaveEx(int readerId, int tagType) {
    if (Lo8(tagType) < KR_NDEF_TAG_TYPE4) return NdefSave(readerId);
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    if (!tlv) return -1;
    const std::vector<uint8_t> message = ndef::EncodeMessageLong(*tlv);
    const size_t m = message.size();
    std::vector<uint8_t> image(static_cast<size_t>(ndef::kSaveBufferSize) + 2);
    // A message longer than the 1000-byte area is refused once the NDEF file is open.
    int length = ndef::kSaveBufferSize + 3;
    if ((!message.empty() || tlv->count == 0) && m <= static_cast<size_t>(ndef::kSaveBufferSize)) {
        image[0] = Hi8(static_cast<int>(m));
        image[1] = Lo8(static_cast<int>(m));
        if (m > 0) std::memcpy(image.data() + 2, message.data(), m);
        length = static_cast<int>(m) + 2;
    }
    return NoTagReported(ndef::WriteNdefToType4Tag(readerId, image.data(), length), ndef::kT4NoCard,
                         kNoTypeA);
}

int NdefSetFallbackKey(const uint8_t* key16) {
    if (!key16) return RefuseCall("no key given");
    RecursiveMutexLock hold(ContainerLock());
    std::memcpy(g_fallbackKey, key16, sizeof g_fallbackKey);
    return 1;
}

}  // namespace kr
