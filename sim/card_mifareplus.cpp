// SPDX-License-Identifier: MIT
#include "card_mifareplus.h"

#include <algorithm>
#include <limits>

#include "identity.h"

namespace kr::sim {
namespace {

// Seven bytes long; it stands in only when the constructor is handed an empty UID.
const Bytes kDefaultUid{0x04, 0x5A, 0x3C, 0x91, 0x2B, 0x6E, 0x80};
const Bytes kAts{0x0C, 0x75, 0x77, 0x80, 0x02, 0xC1, 0x05, 0x2F, 0x2F, 0x01, 0xBC, 0xD6};
constexpr int kSectors = 40;
constexpr int kBlocks = 256;

// Sector keys come in pairs, two consecutive numbers for each of the 40 sectors, which makes 80
// numbers from kSectorKeys on. KeyCheck and WriteCheck rely on this layout when they halve the
// offset to get the sector.
bool IsSectorKey(int address) {
    return address >= mfp::kSectorKeys && address < mfp::kSectorKeys + 2 * kSectors;
}
bool IsCardKey(int address) {
    return address >= mfp::kCardMasterKey && address <= mfp::kLevel1AuthKey;
}
bool IsKey(int address) { return IsSectorKey(address) || IsCardKey(address); }
bool IsConfig(int address) { return address >= mfp::kConfigFirst && address <= mfp::kConfigLast; }
bool IsData(int address) { return address >= 0 && address < kBlocks; }

// A value block holds the value three times, least significant byte first and inverted in the
// middle, then the address byte plain, inverted, plain, inverted. Value 1000 with address 5 is E8
// 03 00 00, 17 FC FF FF, E8 03 00 00, 05 FA 05 FA.
bool ValidValue(const MifareClassicCard::Block& b) {
    for (int i = 0; i < 4; ++i) {
        // The cast matters: ~ promotes to int, so without it ~0x05 would be -6 and never equal the
        // stored 0xFA.
        if (b[i] != b[8 + i] || static_cast<uint8_t>(~b[i]) != b[4 + i]) return false;
    }
    return b[12] == b[14] && b[13] == b[15] && static_cast<uint8_t>(~b[12]) == b[13];
}

}  // namespace

// The level is taken as given, so a card can start at level 1, 2 or 3 without passing through
// CommitPerso. Every number IsKey accepts gets the same starting key here, so later lookups in
// keys_ find a real key. These presets are not noted in persoKeys_ and so do not count as
// personalised.
MifarePlusCard::MifarePlusCard(int level, Bytes uid, const Key& key)
    : MifareClassicCard(Size::k4K, uid.empty() ? kDefaultUid : std::move(uid)), level_(level) {
    for (int s = 0; s < kSectors; ++s) {
        keys_[SectorKey(s, false)] = key;
        keys_[SectorKey(s, true)] = key;
    }
    for (int k = mfp::kCardMasterKey; k <= mfp::kLevel1AuthKey; ++k)
        keys_[static_cast<uint16_t>(k)] = key;
}

// The SAK follows the current level, so a level change becomes visible when the reader selects the
// card again. Levels 0 and 3 share the default case.
uint8_t MifarePlusCard::Sak() const {
    switch (level_) {
        case 1:
            return 0x18;  // a MIFARE Classic 4K
        case 2:
            return 0x11;
        default:
            return 0x20;  // ISO 14443-4
    }
}

// The AES session lasts no longer than the activation. -1 means no key in aesKey_ and no open
// sector in aesSector_; both have to go together, since WriteCheck tests the first and DataBlock
// the second.
void MifarePlusCard::OnDeselect() {
    aesKey_ = -1;
    aesSector_ = -1;
    MifareClassicCard::OnDeselect();
}

uint8_t MifarePlusCard::ActivateIso4(Bytes& ats) {
    ats = kAts;
    return typea::kDone;
}

// Personalisation works only at level 0 and asks for no authentication. One address space covers
// data blocks, keys and configuration blocks; an address outside all three gets a NAK and stores
// nothing.
uint8_t MifarePlusCard::WritePerso(uint16_t address, const Bytes& data) {
    if (level_ != 0) return mfp::kWrongLevel;
    if (data.size() != 16) return kStatusBadParameter;
    if (IsData(address)) {
        std::copy(data.begin(), data.end(), Memory(address).begin());
    } else if (IsKey(address)) {
        std::copy(data.begin(), data.end(), keys_[address].begin());
        // Remembers that this key was written explicitly, which CommitPerso could not tell from
        // keys_ because the constructor has already filled it.
        persoKeys_[address] = true;
    } else if (IsConfig(address)) {
        std::copy(data.begin(), data.end(), config_[address - mfp::kConfigFirst].begin());
    } else {
        return typea::kCardNak;
    }
    return typea::kDone;
}

uint8_t MifarePlusCard::CommitPerso() {
    if (level_ != 0) return mfp::kWrongLevel;
    // The card master, card configuration and level 3 switch keys must all have been written since
    // the card was made. If one is missing the card stays at level 0 and keeps its record, so the
    // reader can write the missing key and commit again. The level 2 switch key is not demanded.
    for (uint16_t k : {mfp::kCardMasterKey, mfp::kCardConfigKey, mfp::kLevel3SwitchKey})
        if (!persoKeys_.count(k)) return typea::kAccessDenied;
    level_ = 1;
    persoKeys_.clear();
    // Ends the activation, so the reader meets the card at level 1 with a fresh selection.
    Drop();
    return typea::kDone;
}

uint8_t MifarePlusCard::SwitchLevel(uint8_t level, const uint8_t* key) {
    // Only 2 and 3 can be targets; level 1 is reached through CommitPerso alone.
    if (level < 2 || level > 3) return kStatusBadParameter;
    // Levels only go up, and level 0 has to be committed first. A card at level 1 may go straight
    // to 3, but one at level 3 refuses both 2 and 3.
    if (level_ == 0 || level <= level_) return mfp::kWrongLevel;
    // The target level picks the key, so going from 1 to 3 takes the level 3 switch key and never
    // asks for the level 2 one.
    const Key& stored = keys_[level == 2 ? mfp::kLevel2SwitchKey : mfp::kLevel3SwitchKey];
    if (!std::equal(stored.begin(), stored.end(), key)) {
        Drop();
        return typea::kAuthFailed;
    }
    level_ = level;
    Drop();  // the card answers at its new level after the next activation
    return typea::kDone;
}

// Shared by first and following authentication. The simulation compares the 16 key bytes directly
// instead of running a challenge and response. A wrong level or an unknown key number leaves the
// current session alone, while a wrong key drops the card.
uint8_t MifarePlusCard::KeyCheck(uint16_t keyNumber, const uint8_t* key) {
    if (level_ != 3) return mfp::kWrongLevel;
    if (!IsKey(keyNumber)) return typea::kCardNak;
    const Key& stored = keys_[keyNumber];
    if (!std::equal(stored.begin(), stored.end(), key)) {
        Drop();
        return typea::kAuthFailed;
    }
    aesKey_ = keyNumber;
    // Halving the offset gives both keys of a pair the same sector: offsets 10 and 11 both open
    // sector 5. A card key sets -1, so authenticating with one closes access to data blocks even
    // if a sector was open before.
    aesSector_ = IsSectorKey(keyNumber) ? (keyNumber - mfp::kSectorKeys) / 2 : -1;
    return typea::kDone;
}

uint8_t MifarePlusCard::AuthenticateFirst(uint16_t keyNumber, const uint8_t* key) {
    return KeyCheck(keyNumber, key);
}

uint8_t MifarePlusCard::AuthenticateFollow(uint16_t keyNumber, const uint8_t* key) {
    if (level_ != 3) return mfp::kWrongLevel;
    // A following authentication continues the session a first one opened.
    if (aesKey_ < 0) return typea::kNotAuthenticated;
    return KeyCheck(keyNumber, key);
}

// Gate for every level 3 access to a data block, whichever key of the sector opened it. Only one
// sector is open at a time, so after authenticating for sector 1 blocks 4 to 7 pass and block 8 is
// refused.
uint8_t MifarePlusCard::DataBlock(uint8_t block) const {
    if (level_ != 3) return mfp::kWrongLevel;
    if (aesSector_ < 0 || SectorOf(block) != aesSector_) return typea::kNotAuthenticated;
    return typea::kDone;
}

// Appends one block to `out`, so ReadBlocksAt can call it in a row. Keys and configuration blocks
// exist but are refused under any session, the master key included; addresses that mean nothing
// get a NAK.
uint8_t MifarePlusCard::ReadOne(int address, Bytes& out) {
    if (IsData(address)) {
        if (uint8_t s = DataBlock(static_cast<uint8_t>(address))) return s;
        const Block& b = Memory(address);
        Bytes data(b.begin(), b.end());
        if (IsTrailer(address)) {  // the level-1 keys never read back
            // Works on the copy, so the stored trailer keeps its keys. Bytes 0 to 5 and 10 to 15
            // come back as zeros, and bytes 6 to 9, which include the access bits, come back as
            // stored.
            std::fill(data.begin(), data.begin() + 6, 0);
            std::fill(data.begin() + 10, data.end(), 0);
        }
        out.insert(out.end(), data.begin(), data.end());
        return typea::kDone;
    }
    if (IsKey(address) || IsConfig(address)) return typea::kAccessDenied;
    return typea::kCardNak;
}

// Decides without changing anything, so WriteBlocksAt can run it over the whole range first. Data
// blocks need their sector open; keys and configuration blocks depend on which key opened the
// session.
uint8_t MifarePlusCard::WriteCheck(int address) const {
    if (IsData(address)) {
        if (uint8_t s = DataBlock(static_cast<uint8_t>(address))) return s;
        return address == 0 ? typea::kAccessDenied : typea::kDone;  // the manufacturer block
    }
    if (!IsKey(address) && !IsConfig(address)) return typea::kCardNak;
    if (aesKey_ < 0) return typea::kNotAuthenticated;
    // The card master key may write every key and every configuration block, but not data, which
    // was handled above.
    if (aesKey_ == mfp::kCardMasterKey) return typea::kDone;
    // A sector's key pair can be replaced under the second key of that same sector. With offset 10
    // or 11 the sector is 5, so only SectorKey(5, true) passes, and it may replace itself as well
    // as its partner.
    if (IsSectorKey(address) && aesKey_ == SectorKey((address - mfp::kSectorKeys) / 2, true))
        return typea::kDone;
    if (IsConfig(address) && aesKey_ == mfp::kCardConfigKey) return typea::kDone;
    return typea::kAccessDenied;
}

// Expects an address WriteCheck has accepted: whatever is neither data nor a key is taken as a
// configuration block and used as an index. Replacing the key of the running session does not end
// that session.
void MifarePlusCard::WriteOne(int address, const uint8_t* data) {
    if (IsData(address))
        std::copy(data, data + 16, Memory(address).begin());
    else if (IsKey(address))
        std::copy(data, data + 16, keys_[static_cast<uint16_t>(address)].begin());
    else
        std::copy(data, data + 16,
                  config_[static_cast<size_t>(address - mfp::kConfigFirst)].begin());
}

// Blocks gather in a local buffer and reach `out` only when all succeed. With sector 0 open, a
// read of blocks 2 to 5 fails at block 4 and leaves `out` as it was.
uint8_t MifarePlusCard::ReadBlocksAt(uint16_t address, uint8_t count, Bytes& out) {
    if (level_ != 3) return mfp::kWrongLevel;
    if (count == 0 || count > kMaxRead) return kStatusBadParameter;
    Bytes data;
    // The sum is an int, so a range starting at 0xFFFF goes on to 65536 and gets a NAK instead of
    // wrapping round to block 0.
    for (int i = 0; i < count; ++i)
        if (uint8_t s = ReadOne(address + i, data)) return s;
    out = data;
    return typea::kDone;
}

uint8_t MifarePlusCard::WriteBlocksAt(uint16_t address, uint8_t count, const Bytes& data) {
    if (level_ != 3) return mfp::kWrongLevel;
    // The data must fill the blocks exactly: count 3 takes 48 bytes, no more and no less.
    if (count == 0 || data.size() != count * 16u) return kStatusBadParameter;
    // Every block is checked before the first is written: a refused write changes nothing.
    for (int i = 0; i < count; ++i)
        if (uint8_t s = WriteCheck(address + i)) return s;
    for (int i = 0; i < count; ++i) WriteOne(address + i, data.data() + 16 * i);
    return typea::kDone;
}

// Common entry to the value operations that need an existing value. `value` is set only on
// success, after the session, the block's position and its format have all been checked.
uint8_t MifarePlusCard::ValueBlock(uint8_t block, int32_t& value) {
    if (uint8_t s = DataBlock(block)) return s;
    if (block == 0 || IsTrailer(block)) return typea::kValueFormat;
    const Block& b = Memory(block);
    if (!ValidValue(b)) return typea::kValueFormat;
    // Each byte is widened to unsigned before the shift, because shifting a high byte by 24 as an
    // int could overflow. The final cast restores the sign, so FF FF FF FF reads as -1.
    value = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                 uint32_t{b[3]} << 24);
    return typea::kDone;
}

// Writes the layout ValidValue accepts and does no checks of its own, so callers must have tested
// the session and the block first.
void MifarePlusCard::StoreValue(uint8_t block, int32_t value, uint8_t addr) {
    Block& b = Memory(block);
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        b[i] = b[8 + i] = static_cast<uint8_t>(v >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(~b[i]);
    }
    b[12] = b[14] = addr;
    b[13] = b[15] = static_cast<uint8_t>(~addr);
}

// Needs no value format beforehand and overwrites whatever the block held. The address byte starts
// as the block's own number.
uint8_t MifarePlusCard::ValueInitL3(uint8_t block, int32_t value) {
    if (uint8_t s = DataBlock(block)) return s;
    if (block == 0 || IsTrailer(block)) return typea::kAccessDenied;
    StoreValue(block, value, block);
    return typea::kDone;
}

uint8_t MifarePlusCard::ValueReadL3(uint8_t block, int32_t& value) {
    return ValueBlock(block, value);
}

// Serves both increment and decrement; a negative amount subtracts. The sum is formed in 64 bits
// so the range test sees the true result: 2147483647 plus 1 gives 2147483648, which is refused
// with the block unchanged.
uint8_t MifarePlusCard::ValueAddL3(uint8_t block, int64_t amount) {
    int32_t v = 0;
    if (uint8_t s = ValueBlock(block, v)) return s;
    const int64_t sum = int64_t{v} + amount;
    // The card refuses a value that leaves the signed 32-bit range.
    if (sum < std::numeric_limits<int32_t>::min() || sum > std::numeric_limits<int32_t>::max())
        return typea::kValueFormat;
    // Passes the existing address byte back in, so arithmetic changes the value and leaves the
    // address as it was.
    StoreValue(block, static_cast<int32_t>(sum), Memory(block)[12]);
    return typea::kDone;
}

// Source and target must lie in the same sector, since only one is open at a time. The source must
// hold a valid value; the target may hold anything, as it is overwritten whole.
uint8_t MifarePlusCard::ValueBackupL3(uint8_t source, uint8_t target) {
    int32_t v = 0;
    if (uint8_t s = ValueBlock(source, v)) return s;
    if (uint8_t s = DataBlock(target)) return s;
    if (target == 0 || IsTrailer(target)) return typea::kAccessDenied;
    Memory(target) = Memory(source);  // the source's address byte goes along
    return typea::kDone;
}

// Level 1 answers the MIFARE Classic commands; the other levels do not know them.
uint8_t MifarePlusCard::Authenticate(uint8_t keyType, uint8_t block, const uint8_t* key) {
    return level_ == 1 ? MifareClassicCard::Authenticate(keyType, block, key) : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::Read(uint8_t block, Bytes& out) {
    return level_ == 1 ? MifareClassicCard::Read(block, out) : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::Write(uint8_t block, const Bytes& data) {
    return level_ == 1 ? MifareClassicCard::Write(block, data) : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::ValueInit(uint8_t block, uint32_t value) {
    return level_ == 1 ? MifareClassicCard::ValueInit(block, value) : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::ValueRead(uint8_t block, uint32_t& value) {
    return level_ == 1 ? MifareClassicCard::ValueRead(block, value) : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::Increment(uint8_t block, uint32_t amount) {
    return level_ == 1 ? MifareClassicCard::Increment(block, amount) : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::Decrement(uint8_t block, uint32_t amount) {
    return level_ == 1 ? MifareClassicCard::Decrement(block, amount) : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::Restore(uint8_t block) {
    return level_ == 1 ? MifareClassicCard::Restore(block) : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::Transfer(uint8_t block) {
    return level_ == 1 ? MifareClassicCard::Transfer(block) : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::ReadBlocks(uint8_t first, uint8_t count, const MifareKey* key, Bytes& out,
                                   uint8_t& done) {
    // Cleared before the level test, so a refusal at another level reports zero blocks done and
    // not whatever the caller had there.
    done = 0;
    return level_ == 1 ? MifareClassicCard::ReadBlocks(first, count, key, out, done)
                       : mfp::kWrongLevel;
}
uint8_t MifarePlusCard::WriteBlocks(uint8_t first, uint8_t count, const MifareKey* key,
                                    const Bytes& data, uint8_t& done) {
    done = 0;
    return level_ == 1 ? MifareClassicCard::WriteBlocks(first, count, key, data, done)
                       : mfp::kWrongLevel;
}

// No MIFARE Plus has the block-0 command.
uint8_t MifarePlusCard::WriteBlock0(uint8_t, const Bytes&) { return typea::kNotSupported; }

namespace {

// Handlers call this before they index the payload; on a mismatch the reply is already refused and
// the handler just returns.
bool Sized(const Request& q, Reply& r, size_t n) {
    if (q.payload.size() == n) return true;
    r.Refuse(kStatusBadParameter);
    return false;
}

// The selected card, when it is a MIFARE Plus.
MifarePlusCard* SelectedPlus(Reader& rd, Reply& r) {
    // The first active card settles the matter. If it is another kind of card the command is
    // refused as not supported, and the search does not go on to a MIFARE Plus further along.
    // Callers need only return on null, since the reply already carries the status.
    for (TypeACard* c : TypeACardsInField(rd)) {
        if (c->state() != TypeACard::State::Active) continue;
        if (auto* p = dynamic_cast<MifarePlusCard*>(c)) return p;
        r.Refuse(typea::kNotSupported);
        return nullptr;
    }
    r.Refuse(typea::kNoCard);
    return nullptr;
}

// High byte first, so 40 01 gives 0x4001. This is the opposite order to the value amounts.
uint16_t Be16(const Bytes& p, size_t at) { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }

// Reads bytes 1 to 4, least significant first, after the block number in byte 0: 05 E8 03 00 00
// means 1000 on block 5. The caller must have checked for five bytes.
int32_t Amount(const Bytes& p) {
    return static_cast<int32_t>(uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 |
                                uint32_t{p[4]} << 24);
}

Bytes Tail(const Bytes& p, size_t from) {
    return Bytes(p.begin() + static_cast<std::ptrdiff_t>(from), p.end());
}

// 18 bytes: a two-byte address, then the 16 bytes for one block or key.
const CommandRegistrar kWritePerso(0x90, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 18)) return;
    if (auto* c = SelectedPlus(rd, r))
        r.status = c->WritePerso(Be16(q.payload, 0), Tail(q.payload, 2));
});

const CommandRegistrar kCommitPerso(0x91, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 0)) return;
    if (auto* c = SelectedPlus(rd, r)) r.status = c->CommitPerso();
});

// 17 bytes: the target level, then the 16-byte switch key.
const CommandRegistrar kSwitchLevel(0x92, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 17)) return;
    if (auto* c = SelectedPlus(rd, r))
        r.status = c->SwitchLevel(q.payload[0], q.payload.data() + 1);
});

// Byte 0 picks the key of the pair and byte 1 is a block number, not a sector. A payload starting
// 01 06 authenticates with the second key of sector 1, because block 6 lies there.
const CommandRegistrar kL3Auth(0x93, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 18)) return;
    if (q.payload[0] > 1) return r.Refuse(kStatusBadParameter);
    auto* c = SelectedPlus(rd, r);
    if (!c) return;
    const int sector = MifareClassicCard::SectorOf(q.payload[1]);
    r.status = c->AuthenticateFirst(MifarePlusCard::SectorKey(sector, q.payload[0] == 1),
                                    q.payload.data() + 2);
});

// The address is a single byte, so this reaches data blocks only. The two-byte form in kCommonRead
// also takes key and configuration addresses and leaves the card to refuse them.
const CommandRegistrar kL3Read(0x94, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 2)) return;
    if (auto* c = SelectedPlus(rd, r))
        r.status = c->ReadBlocksAt(q.payload[0], q.payload[1], r.data);
});

const CommandRegistrar kL3Write(0x95, [](Reader& rd, const Request& q, Reply& r) {
    // Tail needs its start to lie within the payload, so the header is checked here. Whether the
    // rest matches the block count is left to WriteBlocksAt, which also refuses an empty one.
    if (q.payload.size() < 2) return r.Refuse(kStatusBadParameter);
    if (auto* c = SelectedPlus(rd, r))
        r.status = c->WriteBlocksAt(q.payload[0], q.payload[1], Tail(q.payload, 2));
});

const CommandRegistrar kValueInit(0x96, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 5)) return;
    if (auto* c = SelectedPlus(rd, r)) r.status = c->ValueInitL3(q.payload[0], Amount(q.payload));
});

const CommandRegistrar kValueRead(0x97, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    auto* c = SelectedPlus(rd, r);
    if (!c) return;
    int32_t v = 0;
    r.status = c->ValueReadL3(q.payload[0], v);
    // A failed read leaves the reply data untouched, so a value is present only with a success
    // status.
    if (r.status != typea::kDone) return;
    const auto u = static_cast<uint32_t>(v);
    r.data = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
              static_cast<uint8_t>(u >> 24)};
});

const CommandRegistrar kIncrement(0x98, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 5)) return;
    if (auto* c = SelectedPlus(rd, r)) r.status = c->ValueAddL3(q.payload[0], Amount(q.payload));
});

const CommandRegistrar kDecrement(0x99, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 5)) return;
    // Widened before negating: the smallest amount, -2147483648, has no positive counterpart in 32
    // bits. Decrementing by a negative amount therefore adds.
    if (auto* c = SelectedPlus(rd, r))
        r.status = c->ValueAddL3(q.payload[0], -int64_t{Amount(q.payload)});
});

const CommandRegistrar kBackup(0x9A, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 2)) return;
    if (auto* c = SelectedPlus(rd, r)) r.status = c->ValueBackupL3(q.payload[0], q.payload[1]);
});

// Takes the full key number, so card keys can open a session here, which kL3Auth cannot do because
// it derives a sector key from a block.
const CommandRegistrar kAuthFirst(0x9B, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 18)) return;
    if (auto* c = SelectedPlus(rd, r))
        r.status = c->AuthenticateFirst(Be16(q.payload, 0), q.payload.data() + 2);
});

const CommandRegistrar kAuthFollow(0x9C, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 18)) return;
    if (auto* c = SelectedPlus(rd, r))
        r.status = c->AuthenticateFollow(Be16(q.payload, 0), q.payload.data() + 2);
});

const CommandRegistrar kCommonRead(0x9E, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 3)) return;
    if (auto* c = SelectedPlus(rd, r))
        r.status = c->ReadBlocksAt(Be16(q.payload, 0), q.payload[2], r.data);
});

const CommandRegistrar kCommonWrite(0x9F, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.size() < 3) return r.Refuse(kStatusBadParameter);
    if (auto* c = SelectedPlus(rd, r))
        r.status = c->WriteBlocksAt(Be16(q.payload, 0), q.payload[2], Tail(q.payload, 3));
});

// Builds a card from its option text and returns null when the options do not parse cleanly. An
// absent uid becomes an empty one, which makes the constructor use its default.
std::unique_ptr<Card> MakePlus(const std::string& text) {
    CardOptions o(text);
    auto uid = o.Hex("uid", {4, 7});
    const auto level = o.Number("level", 3);
    auto key = o.Hex("key", {16});
    if (!o.Finish()) return nullptr;
    MifarePlusCard::Key k;
    // Without a `key` option every sector and card key starts as sixteen FF bytes.
    k.fill(0xFF);
    if (key) std::copy(key->begin(), key->end(), k.begin());
    return std::make_unique<MifarePlusCard>(level.value_or(0), uid.value_or(Bytes{}), k);
}

const CardRegistrar kMfp("mfp", "MIFARE Plus 4K, level 0-3 (default 0) [uid=HEX,level=N,key=HEX]",
                         MakePlus);

}  // namespace
}  // namespace kr::sim
