// SPDX-License-Identifier: MIT
#include "card_mifare.h"

#include <algorithm>

#include "identity.h"

namespace kr::sim {
namespace {

constexpr uint8_t kA = 1, kB = 2, kAB = 3;

// Rights per access condition C1 C2 C3 (index 0b C1 C2 C3) for data blocks: read, write,
// increment, decrement (with transfer and restore).
constexpr uint8_t kDataRights[8][4] = {
    {kAB, kAB, kAB, kAB},  // 000: transport configuration
    {kAB, 0, 0, kAB},      // 001: value block, decrement only
    {kAB, 0, 0, 0},        // 010: read only
    {kB, kB, 0, 0},        // 011
    {kAB, kB, 0, 0},       // 100
    {kB, 0, 0, 0},         // 101
    {kAB, kB, kB, kAB},    // 110: value block, key B increments
    {0, 0, 0, 0},          // 111: blocked
};

// Rights per access condition for the trailer's parts.
enum TrailerPart { kKeyAWrite, kAccessRead, kAccessWrite, kKeyBRead, kKeyBWrite };
constexpr uint8_t kTrailerRights[8][5] = {
    {kA, kA, 0, kA, kA},   // 000
    {kA, kA, kA, kA, kA},  // 001: transport configuration
    {0, kA, 0, kA, 0},     // 010
    {kB, kAB, kB, 0, kB},  // 011
    {kB, kAB, 0, 0, kB},   // 100
    {0, kAB, kB, 0, 0},    // 101
    {0, kAB, 0, 0, 0},     // 110
    {0, kAB, 0, 0, 0},     // 111
};

// A key B that can be read back serves as plain data, so KeyRights gives it no rights. These are
// the conditions with a non-zero kKeyBRead entry in the table above, and the two must stay in
// step.
bool KeyBReadable(int condition) { return condition == 0 || condition == 1 || condition == 2; }

const Bytes kDefault1K{0x3A, 0x5C, 0x7E, 0x91};
const Bytes kDefault4K{0x6B, 0x2D, 0x4F, 0x83};
const Bytes kTransportKey(6, 0xFF);
const Bytes kTransportAccess{0xFF, 0x07, 0x80, 0x69};

// The value is held three times, the middle copy inverted, and the address byte four times, every
// second one inverted. A zeroed block fails because ~0x00 is 0xFF, so a fresh block needs
// ValueInit or a suitable write before it can be counted.
bool ValidValueBlock(const MifareClassicCard::Block& b) {
    for (int i = 0; i < 4; ++i) {
        if (b[i] != b[8 + i] || static_cast<uint8_t>(~b[i]) != b[4 + i]) return false;
    }
    return b[12] == b[14] && b[13] == b[15] && static_cast<uint8_t>(~b[12]) == b[13];
}

}  // namespace

MifareClassicCard::MifareClassicCard(Size size, Bytes uid, bool fixedBlock0)
    : TypeACard(uid.empty() ? (size == Size::k1K ? kDefault1K : kDefault4K) : std::move(uid)),
      size_(size),
      fixedBlock0_(fixedBlock0),
      mem_(static_cast<size_t>(Blocks())) {
    for (Block& b : mem_) b.fill(0);
    for (int s = 0; s < Sectors(); ++s)
        SetTrailer(s, kTransportKey, kTransportAccess, kTransportKey);
    Block0FromUid();
}

Bytes MifareClassicCard::Atqa() const {
    const uint8_t sizeBits = Uid().size() == 7 ? 0x40 : 0x00;
    return {static_cast<uint8_t>((size_ == Size::k1K ? 0x04 : 0x02) | sizeBits), 0x00};
}

// The first 32 sectors have 4 blocks, the later ones 16: block 127 is in sector 31, block 128 in
// 32, and block 255 in 32 + 127 / 16 = 39.
int MifareClassicCard::SectorOf(int block) {
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}
int MifareClassicCard::FirstBlock(int sector) {
    return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}
int MifareClassicCard::BlocksIn(int sector) { return sector < 32 ? 4 : 16; }

// Writes straight into memory, with no check of rights or of the access bits. The keys must have
// at least six bytes and access four, the last being the byte after the access bits.
void MifareClassicCard::SetTrailer(int sector, const Bytes& keyA, const Bytes& access,
                                   const Bytes& keyB) {
    Block& t = Memory(TrailerOf(sector));
    std::copy_n(keyA.begin(), 6, t.begin());
    std::copy_n(access.begin(), 4, t.begin() + 6);
    std::copy_n(keyB.begin(), 6, t.begin() + 10);
}

// Builds the three bytes that Condition takes apart, each bit stored once plain and once inverted,
// with bit g of a nibble belonging to group g. Conditions {0, 0, 0, 1} give c1 = 0, c2 = 0 and c3
// = 8, so the bytes are FF 07 80, as in kTransportAccess.
Bytes MifareClassicCard::AccessBits(const std::array<int, 4>& conditions) {
    uint8_t c1 = 0, c2 = 0, c3 = 0;
    for (int g = 0; g < 4; ++g) {
        c1 |= static_cast<uint8_t>(((conditions[g] >> 2) & 1) << g);
        c2 |= static_cast<uint8_t>(((conditions[g] >> 1) & 1) << g);
        c3 |= static_cast<uint8_t>((conditions[g] & 1) << g);
    }
    const auto inv = [](uint8_t v) { return static_cast<uint8_t>(~v & 0x0F); };
    return {static_cast<uint8_t>(inv(c2) << 4 | inv(c1)), static_cast<uint8_t>(c1 << 4 | inv(c3)),
            static_cast<uint8_t>(c3 << 4 | c2)};
}

// Groups 0 to 2 are the data blocks, group 3 is the trailer. A bit that equals its inverted copy
// makes the result -1, which must be tested before the value is used as a table index.
int MifareClassicCard::Condition(int sector, int group) const {
    const Block& t = mem_[static_cast<size_t>(TrailerOf(sector))];
    const int c1 = (t[7] >> (4 + group)) & 1, c2 = (t[8] >> group) & 1,
              c3 = (t[8] >> (4 + group)) & 1;
    const int n1 = (t[6] >> group) & 1, n2 = (t[6] >> (4 + group)) & 1, n3 = (t[7] >> group) & 1;
    if (c1 == n1 || c2 == n2 || c3 == n3) return -1;
    return c1 << 2 | c2 << 1 | c3;
}

// Key B loses its rights when the trailer's condition makes it readable or is inconsistent. Under
// the transport condition 001, key B therefore authenticates but can neither read nor write.
uint8_t MifareClassicCard::KeyRights(int sector) const {
    if (authKey_ == typea::kKeyTypeA) return kA;
    const int trailer = Condition(sector, 3);
    return trailer < 0 || KeyBReadable(trailer) ? 0 : kB;
}

// Common gate for data blocks, judged by kDataRights alone, so callers sort out trailers
// beforehand. In a 16-block sector five blocks share a group: offset 7 gives 7 / 5 = 1, and offset
// 15, the trailer, gives 3.
uint8_t MifareClassicCard::Check(int block, Op op) const {
    if (block >= Blocks()) return typea::kCardNak;
    const int sector = SectorOf(block);
    if (sector != authSector_) return typea::kNotAuthenticated;
    const int first = FirstBlock(sector);
    const int group = BlocksIn(sector) == 4 ? block - first : (block - first) / 5;
    const int c = Condition(sector, group);
    if (c < 0 || !(kDataRights[c][op] & KeyRights(sector))) return typea::kAccessDenied;
    return typea::kDone;
}

void MifareClassicCard::OnDeselect() {
    authSector_ = -1;
    transfer_ = TransferBuffer{};
}

// Success opens this block's sector and closes the one open before. It also empties the transfer
// buffer, so the result of an increment must be transferred before the next authentication, even
// one for the same sector. The key must point to six bytes.
uint8_t MifareClassicCard::Authenticate(uint8_t keyType, uint8_t block, const uint8_t* key) {
    if (block >= Blocks()) return typea::kCardNak;
    const int sector = SectorOf(block);
    const Block& t = mem_[static_cast<size_t>(TrailerOf(sector))];
    const auto stored = t.begin() + (keyType == typea::kKeyTypeA ? 0 : 10);
    if (!std::equal(stored, stored + 6, key)) {
        Drop();
        return typea::kAuthFailed;
    }
    authSector_ = sector;
    authKey_ = keyType;
    transfer_ = TransferBuffer{};
    return typea::kDone;
}

uint8_t MifareClassicCard::Read(uint8_t block, Bytes& out) {
    if (block >= Blocks()) return typea::kCardNak;
    const int sector = SectorOf(block);
    if (!IsTrailer(block)) {
        if (uint8_t s = Check(block, kRead)) return s;
        const Block& b = mem_[block];
        out.assign(b.begin(), b.end());
        return typea::kDone;
    }
    if (sector != authSector_) return typea::kNotAuthenticated;
    const int c = Condition(sector, 3);
    if (c < 0) return typea::kAccessDenied;
    const Block& t = mem_[block];
    const uint8_t rights = KeyRights(sector);
    Bytes data(16, 0x00);  // key A never reads back
    bool any = false;
    if (kTrailerRights[c][kAccessRead] & rights) {
        std::copy(t.begin() + 6, t.begin() + 10, data.begin() + 6);
        any = true;
    }
    // Key B is copied only under the conditions that make it readable; otherwise its bytes stay
    // zero like those of key A.
    if (kTrailerRights[c][kKeyBRead] & rights) {
        std::copy(t.begin() + 10, t.end(), data.begin() + 10);
        any = true;
    }
    if (!any) return typea::kAccessDenied;
    out = data;
    return typea::kDone;
}

// Rights come from the conditions stored before the write, so new access bits first count for the
// next command. Parts the key may not write are skipped without an error as long as it may write
// one: under condition 000, key A changes both keys, the access bytes sent are ignored, and the
// result is kDone.
uint8_t MifareClassicCard::WriteTrailer(int block, const Bytes& data) {
    const int sector = SectorOf(block);
    const int c = Condition(sector, 3);
    if (c < 0) return typea::kAccessDenied;
    const uint8_t rights = KeyRights(sector);
    const bool keyA = kTrailerRights[c][kKeyAWrite] & rights;
    const bool access = kTrailerRights[c][kAccessWrite] & rights;
    const bool keyB = kTrailerRights[c][kKeyBWrite] & rights;
    if (!keyA && !access && !keyB) return typea::kAccessDenied;
    Block& t = mem_[static_cast<size_t>(block)];
    if (access) {
        // Access bits that contradict themselves would lock the sector for good: refused.
        Block probe = t;
        std::copy(data.begin() + 6, data.begin() + 9, probe.begin() + 6);
        // Condition looks at the card's memory, so the new bits are swapped in for the test and
        // swapped out again before the result is used. A refusal thus leaves the trailer as it
        // was.
        std::swap(probe, t);
        bool valid = true;
        for (int g = 0; g < 4; ++g) valid = valid && Condition(sector, g) >= 0;
        std::swap(probe, t);
        if (!valid) return kStatusBadParameter;
    }
    // Each part changes only where the access conditions let the authenticated key write it.
    if (keyA) std::copy(data.begin(), data.begin() + 6, t.begin());
    if (access) std::copy(data.begin() + 6, data.begin() + 10, t.begin() + 6);
    if (keyB) std::copy(data.begin() + 10, data.end(), t.begin() + 10);
    return typea::kDone;
}

// Block 0 is refused whatever the rights; WriteBlock0 is the way to change it. CountTagWrite comes
// before the rights check, so it is asked even about a write that is then denied.
uint8_t MifareClassicCard::Write(uint8_t block, const Bytes& data) {
    if (data.size() != 16) return kStatusBadParameter;
    if (block >= Blocks()) return typea::kCardNak;
    if (SectorOf(block) != authSector_) return typea::kNotAuthenticated;
    if (block == 0) return typea::kAccessDenied;
    if (!CountTagWrite()) return typea::kCardNak;
    if (IsTrailer(block)) return WriteTrailer(block, data);
    if (uint8_t s = Check(block, kWrite)) return s;
    std::copy(data.begin(), data.end(), mem_[block].begin());
    return typea::kDone;
}

uint8_t MifareClassicCard::ValueOf(int block, uint32_t& value, uint8_t& addr) const {
    const Block& b = mem_[static_cast<size_t>(block)];
    if (!ValidValueBlock(b)) return typea::kValueFormat;
    value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    addr = b[12];
    return typea::kDone;
}

// Value 100 with address 5 becomes 64 00 00 00, 9B FF FF FF, 64 00 00 00, 05 FA 05 FA: least
// significant byte first, in the form ValidValueBlock accepts.
void MifareClassicCard::StoreValue(int block, uint32_t value, uint8_t addr) {
    Block& b = mem_[static_cast<size_t>(block)];
    for (int i = 0; i < 4; ++i) {
        const auto v = static_cast<uint8_t>(value >> (8 * i));
        b[i] = v;
        b[4 + i] = static_cast<uint8_t>(~v);
        b[8 + i] = v;
    }
    b[12] = b[14] = addr;
    b[13] = b[15] = static_cast<uint8_t>(~addr);
}

// Asks for the plain write right and no earlier value format, so it can turn a writable data block
// into a value block. The address byte becomes the block's own number.
uint8_t MifareClassicCard::ValueInit(uint8_t block, uint32_t value) {
    if (block >= Blocks()) return typea::kCardNak;
    if (SectorOf(block) != authSector_) return typea::kNotAuthenticated;
    if (block == 0 || IsTrailer(block)) return typea::kAccessDenied;
    if (uint8_t s = Check(block, kWrite)) return s;
    StoreValue(block, value, block);
    return typea::kDone;
}

uint8_t MifareClassicCard::ValueRead(uint8_t block, uint32_t& value) {
    if (block < Blocks() && IsTrailer(block) && SectorOf(block) == authSector_) {
        return typea::kValueFormat;
    }
    if (uint8_t s = Check(block, kRead)) return s;
    uint8_t addr = 0;
    return ValueOf(block, value, addr);
}

// Increment and decrement load the value plus or minus `amount` into the transfer buffer; block 0
// and the trailers of the authenticated sector never hold a value.
uint8_t MifareClassicCard::Adjust(uint8_t block, Op op, uint32_t amount) {
    if (block < Blocks() && (block == 0 || IsTrailer(block)) && SectorOf(block) == authSector_) {
        return typea::kAccessDenied;
    }
    if (uint8_t s = Check(block, op)) return s;
    uint32_t v = 0;
    uint8_t addr = 0;
    if (uint8_t s = ValueOf(block, v, addr)) return s;
    // The block itself stays unchanged until Transfer. The arithmetic is unsigned and wraps modulo
    // 2^32, so 0 minus 1 gives 0xFFFFFFFF.
    transfer_ = {true, op == kIncrement ? v + amount : v - amount, addr, authSector_};
    return typea::kDone;
}

uint8_t MifareClassicCard::Increment(uint8_t block, uint32_t amount) {
    return Adjust(block, kIncrement, amount);
}

uint8_t MifareClassicCard::Decrement(uint8_t block, uint32_t amount) {
    return Adjust(block, kDecrement, amount);
}

// Subtracting 0 loads the value unchanged, so restoring needs the decrement right and a valid
// value block. Transfer can then copy it to another block of the sector.
uint8_t MifareClassicCard::Restore(uint8_t block) { return Decrement(block, 0); }

// Stores the address byte loaded with the value, so a copied block keeps its source's address. The
// target need not hold a value yet. The buffer stays valid and can go into further blocks of the
// sector until an authentication or a deselect clears it.
uint8_t MifareClassicCard::Transfer(uint8_t block) {
    if (block < Blocks() && (block == 0 || IsTrailer(block)) && SectorOf(block) == authSector_) {
        return typea::kAccessDenied;
    }
    if (uint8_t s = Check(block, kDecrement)) return s;
    if (!transfer_.valid || transfer_.sector != authSector_) return typea::kValueFormat;
    StoreValue(block, transfer_.value, transfer_.addr);
    return typea::kDone;
}

// The simulated reader's multi-block commands cover `count` data blocks from `first`: sector
// trailers are skipped, and entering a new sector re-authenticates with the reader's last key.
// `each` gets every data block in turn with its index among them; `done` counts the blocks
// handled.
template <class Each>
uint8_t MifareClassicCard::ForDataBlocks(uint8_t first, uint8_t count, const MifareKey* key,
                                         uint8_t& done, Each each) {
    // With sector 1 open, first 5 and count 3 cover blocks 5, 6 and 8: block 7 is a trailer, and
    // block 8 opens sector 2 with the key. As an int, b can reach 256 and fail the size check
    // instead of wrapping to 0.
    done = 0;
    uint8_t status = typea::kDone;
    for (int b = first; done < count; ++b) {
        if (b >= Blocks()) return typea::kCardNak;
        if (IsTrailer(b)) continue;
        if (SectorOf(b) != authSector_) {
            if (!key) return typea::kNotAuthenticated;
            if ((status = Authenticate(key->type, static_cast<uint8_t>(b), key->key)))
                return status;
        }
        // On a failure done holds the number of blocks finished before it, and those blocks keep
        // their new content.
        if ((status = each(static_cast<uint8_t>(b), done))) return status;
        ++done;
    }
    return status;
}

uint8_t MifareClassicCard::ReadBlocks(uint8_t first, uint8_t count, const MifareKey* key,
                                      Bytes& out, uint8_t& done) {
    done = 0;
    if (count == 0 || count > kMaxMultiRead) return kStatusBadParameter;
    return ForDataBlocks(first, count, key, done, [&](uint8_t block, int) {
        Bytes data;
        const uint8_t status = Read(block, data);
        if (status == typea::kDone) out.insert(out.end(), data.begin(), data.end());
        return status;
    });
}

uint8_t MifareClassicCard::WriteBlocks(uint8_t first, uint8_t count, const MifareKey* key,
                                       const Bytes& data, uint8_t& done) {
    done = 0;
    if (count == 0 || data.size() != count * 16u) return kStatusBadParameter;
    return ForDataBlocks(first, count, key, done, [&](uint8_t block, int index) {
        const auto from = data.begin() + index * 16;
        return Write(block, Bytes(from, from + 16));
    });
}

// The 16 bytes are stored as given, with no check byte recomputed. The UID keeps its length, so a
// card with a 7-byte UID takes the first seven of them. The card is left halted.
uint8_t MifareClassicCard::WriteBlock0(uint8_t block, const Bytes& data) {
    if (fixedBlock0_) return typea::kNotSupported;
    if (block != 0 || data.size() != 16) return kStatusBadParameter;
    // The block-0 command wakes the card itself; a selected card would not hear it.
    if (state() == State::Active) return typea::kAccessDenied;
    std::copy(data.begin(), data.end(), mem_[0].begin());
    SetUid(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(Uid().size())));
    Halt();
    return typea::kDone;
}

// A 4-byte UID is followed by its XOR: 3A 5C 7E 91 gives 89. Then come SAK, ATQA and eight filler
// bytes counting up from 0x62. A 7-byte UID gets no check byte here, which leaves room for six
// filler bytes.
void MifareClassicCard::Block0FromUid() {
    Block& b = mem_[0];
    const Bytes& uid = Uid();
    std::copy(uid.begin(), uid.end(), b.begin());
    size_t i = uid.size();
    if (uid.size() == 4) b[i++] = XorAll(uid.data(), 4);
    const Bytes atqa = Atqa();
    b[i++] = Sak();
    b[i++] = atqa[0];
    b[i++] = atqa[1];
    for (uint8_t m = 0x62; i < b.size(); ++m) b[i++] = m;
}

namespace {

// The NFC Forum mapping's format: the MAD in sector 0 (key A the MAD key, writes with key B only),
// NDEF sectors 1 to 15 with the NFC Forum key A, key B the transport value.
const Bytes kMadKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const Bytes kNfcForumKey{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};
// Through Condition, groups 0 to 2 read as 100, where both keys read and key B writes. The trailer
// reads as 011, which keeps key B unreadable and so leaves it its rights.
const Bytes kMadAccess{0x78, 0x77, 0x88, 0xC1};
// Groups 0 to 2 are 000, open to both keys; the trailer is 011 again, so only key B can change it.
const Bytes kNfcAccess{0x7F, 0x07, 0x88, 0x40};
constexpr int kNdefSectors = 15;
constexpr size_t kNdefArea = kNdefSectors * 3 * 16;

// ndef=HEX: the bytes go to the data blocks from block 4 on, as the mapping stores its TLVs.
void FormatNdef(MifareClassicCard& card, const Bytes& area) {
    MifareClassicCard::Block& mad1 = card.Memory(1);
    MifareClassicCard::Block& mad2 = card.Memory(2);
    mad1.fill(0);
    mad2.fill(0);
    mad1[0] = 0x14;  // CRC-8 of the info byte and fifteen NDEF application identifiers
    mad1[1] = 0x01;
    for (int i = 0; i < 7; ++i) {
        mad1[static_cast<size_t>(2 + 2 * i)] = 0x03;
        mad1[static_cast<size_t>(3 + 2 * i)] = 0xE1;
    }
    for (int i = 0; i < 8; ++i) {
        mad2[static_cast<size_t>(2 * i)] = 0x03;
        mad2[static_cast<size_t>(2 * i + 1)] = 0xE1;
    }
    card.SetTrailer(0, kMadKey, kMadAccess, kTransportKey);
    size_t at = 0;
    for (int s = 1; s <= kNdefSectors; ++s) {
        for (int b = 0; b < 3; ++b) {
            // With b below 3 the trailer is never touched. Once area is used up, the remaining
            // data blocks stay zero.
            MifareClassicCard::Block& blk = card.Memory(MifareClassicCard::FirstBlock(s) + b);
            blk.fill(0);
            for (size_t i = 0; i < blk.size() && at < area.size(); ++i) blk[i] = area[at++];
        }
        card.SetTrailer(s, kNfcForumKey, kNfcAccess, kTransportKey);
    }
}

std::unique_ptr<Card> MakeClassic(MifareClassicCard::Size size, const std::string& text) {
    CardOptions o(text);
    auto uid = o.Hex("uid", {4, 7});
    auto keyA = o.Hex("keya", {6});
    auto keyB = o.Hex("keyb", {6});
    auto ndef = o.Hex("ndef");
    const bool fixed = o.Has("fixed");
    if (fixed) o.All("fixed");
    if (!o.Finish()) return nullptr;
    if (ndef && ndef->size() > kNdefArea) {
        RefuseCardOption("option ndef needs at most " + std::to_string(kNdefArea) + " bytes");
        return nullptr;
    }
    auto card = std::make_unique<MifareClassicCard>(size, uid.value_or(Bytes{}), fixed);
    for (int s = 0; s < card->Sectors(); ++s) {
        card->SetTrailer(s, keyA.value_or(kTransportKey), kTransportAccess,
                         keyB.value_or(kTransportKey));
    }
    // This must follow the loop, as it replaces the trailers of sectors 0 to 15. With ndef given,
    // keya and keyb therefore hold only from sector 16 on, which only a 4K card has.
    if (ndef) FormatNdef(*card, *ndef);
    return card;
}

const CardRegistrar kMfc1k("mfc1k",
                           "MIFARE Classic 1K [uid=HEX,keya=HEX,keyb=HEX,fixed,ndef=HEX (NFC Forum "
                           "format, data from block 4)]",
                           [](const std::string& o) {
                               return MakeClassic(MifareClassicCard::Size::k1K, o);
                           });
const CardRegistrar kMfc4k("mfc4k", "MIFARE Classic 4K [uid=HEX,keya=HEX,keyb=HEX,fixed,ndef=HEX]",
                           [](const std::string& o) {
                               return MakeClassic(MifareClassicCard::Size::k4K, o);
                           });

}  // namespace
}  // namespace kr::sim
