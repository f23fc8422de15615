// SPDX-License-Identifier: MIT
#include "card_topaz.h"

#include "identity.h"
#include "iso14443a.h"
#include "subcommand.h"

namespace kr::sim {
namespace {

// Only the first four of these seven bytes take part in addressing; the rest show up in reads of
// block 0.
const Bytes kDefaultUid{0x4A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F, 0x00};
constexpr int kLockBlock = 0x0E;
// Blocks 0x00-0x0E are 15 * 8 = 120 bytes, so a RALL answer is 122 bytes long with HR0 and HR1 in
// front.
constexpr int kStaticBlocks = 0x0F;  // blocks RALL returns
constexpr int kSegmentBlocks = 16;
constexpr uint8_t kSearchTypeA = 0x41;

}  // namespace

// Writes blocks_ directly, since Writable refuses block 0. A UID shorter than 7 bytes leaves zeros
// behind it, a longer one is cut, and byte 7 of block 0 stays zero.
TopazCard::TopazCard(Bytes uid) {
    if (uid.empty()) uid = kDefaultUid;
    for (size_t i = 0; i < 7 && i < uid.size(); ++i) blocks_[0][i] = uid[i];
    // Capability container: NDEF 1.0, 512 bytes, read and write access.
    blocks_[1][0] = 0xE1;
    blocks_[1][1] = 0x10;
    // The size byte counts units of 8 bytes, less one: (0x3F + 1) * 8 = 512.
    blocks_[1][2] = 0x3F;
    blocks_[1][3] = 0x00;
}

bool TopazCard::Addressed(const uint8_t* uid4) const {
    for (size_t i = 0; i < 4; ++i)
        if (blocks_[0][i] != uid4[i]) return false;
    return true;
}

// The range check comes first because Write8 passes its block number on unchecked. Block 0x0A, for
// example, depends on bit 2 of LOCK1. Block 0x0E is itself covered by bit 6 of LOCK1, so setting
// that bit freezes the lock and OTP bytes.
bool TopazCard::Writable(int block) const {
    if (block <= 0 || block >= kBlocks || block == 0x0D || block == 0x0F) return false;
    if (block > 0x0F) return true;
    const Block& lock = blocks_[kLockBlock];
    return !(block < 8 ? lock[0] >> block & 1 : lock[1] >> (block - 8) & 1);
}

// Does no checks of its own: callers must have passed Writable first. Without erase the new value
// is ORed in, so 0x0F written over 0xF0 leaves 0xFF; with erase it leaves 0x0F, except in the lock
// block.
void TopazCard::Store(int block, int byte, uint8_t value, bool erase) {
    uint8_t& b = blocks_[static_cast<size_t>(block)][static_cast<size_t>(byte)];
    // Lock and OTP bits only get set.
    b = erase && block != kLockBlock ? value : static_cast<uint8_t>(b | value);
}

bool TopazCard::Rid(Bytes& answer) const {
    answer = {kHr0, kHr1, blocks_[0][0], blocks_[0][1], blocks_[0][2], blocks_[0][3]};
    return true;
}

bool TopazCard::Rall(Bytes& answer) const {
    answer = {kHr0, kHr1};
    for (int b = 0; b < kStaticBlocks; ++b)
        answer.insert(answer.end(), blocks_[static_cast<size_t>(b)].begin(),
                      blocks_[static_cast<size_t>(b)].end());
    return true;
}

// Bits 3-6 of the address are the block and bits 0-2 the byte: 0x4B is block 9, byte 3. Refusing
// bit 7 keeps the block at 15 or below.
bool TopazCard::Read(uint8_t add, Bytes& answer) const {
    if (add & 0x80) return false;
    answer = {add, blocks_[add >> 3][add & 7]};
    return true;
}

bool TopazCard::WriteByte(uint8_t add, uint8_t value, bool erase, Bytes& answer) {
    if ((add & 0x80) || !Writable(add >> 3)) return false;
    Store(add >> 3, add & 7, value, erase);
    // The answer is read back from memory, so a write without erase reports the merged value, not
    // the one sent.
    return Read(add, answer);
}

// The high nibble picks one of four segments and the low nibble must be 0. 0x20 returns blocks
// 32-47: the address byte, then 128 data bytes.
bool TopazCard::Rseg(uint8_t adds, Bytes& answer) const {
    const int segment = adds >> 4;
    if ((adds & 0x0F) || segment >= kBlocks / kSegmentBlocks) return false;
    answer = {adds};
    for (int b = segment * kSegmentBlocks; b < (segment + 1) * kSegmentBlocks; ++b)
        answer.insert(answer.end(), blocks_[static_cast<size_t>(b)].begin(),
                      blocks_[static_cast<size_t>(b)].end());
    return true;
}

bool TopazCard::Read8(uint8_t block, Bytes& answer) const {
    if (block >= kBlocks) return false;
    answer.clear();
    answer.reserve(1 + blocks_[block].size());  // GCC 12 misjudges a regrown 1-byte vector
    answer.push_back(block);
    answer.insert(answer.end(), blocks_[block].begin(), blocks_[block].end());
    return true;
}

bool TopazCard::Write8(uint8_t block, const uint8_t* data, bool erase, Bytes& answer) {
    // Checked once, before the loop, so all eight bytes are stored even when this write sets the
    // lock bit of its own block.
    if (!Writable(block)) return false;
    for (int i = 0; i < kBlockSize; ++i) Store(block, i, data[i], erase);
    return Read8(block, answer);
}

namespace {

// The Topaz tags the reader reaches: none while the antenna is off or the reader searches for
// another technology than ISO 14443 Type A.
std::vector<TopazCard*> TopazInField(Reader& rd) {
    std::vector<TopazCard*> tags;
    if (!rd.identity().antennaOn || rd.identity().searchMode != kSearchTypeA) return tags;
    // The field can hold other kinds of card; the cast skips them. The pointers are borrowed from
    // the field and must not outlive its cards.
    for (auto& c : rd.field())
        if (auto* t = dynamic_cast<TopazCard*>(c.get())) tags.push_back(t);
    return tags;
}

// Argument bytes of each command after the command byte, UID0-UID3 included.
size_t ArgumentCount(uint8_t command) {
    switch (command) {
        case topaz::kRid:
        case topaz::kRall:
        case topaz::kRead:
        case topaz::kWriteE:
        case topaz::kWriteNe:
            // Address, data byte and four UID bytes. The longer form has eight data bytes: 1 + 8 +
            // 4 = 13.
            return 6;
        case topaz::kRseg:
        case topaz::kRead8:
        case topaz::kWriteE8:
        case topaz::kWriteNe8:
            return 13;
        default:
            // No known command has zero arguments, so 0 marks an unknown one, which Topaz refuses
            // as a bad parameter.
            return 0;
    }
}

bool Run(TopazCard& t, uint8_t command, const uint8_t* a, Bytes& answer) {
    switch (command) {
        case topaz::kRid:
            return t.Rid(answer);
        case topaz::kRall:
            return t.Rall(answer);
        case topaz::kRead:
            return t.Read(a[0], answer);
        case topaz::kWriteE:
            return t.WriteByte(a[0], a[1], true, answer);
        case topaz::kWriteNe:
            return t.WriteByte(a[0], a[1], false, answer);
        case topaz::kRseg:
            return t.Rseg(a[0], answer);
        case topaz::kRead8:
            return t.Read8(a[0], answer);
        case topaz::kWriteE8:
            return t.Write8(a[0], a + 1, true, answer);
        case topaz::kWriteNe8:
            return t.Write8(a[0], a + 1, false, answer);
        default:
            return false;
    }
}

// Payload: sub-code, parameter byte, Topaz command, arguments (UID0-UID3 last but for RID).
bool Topaz(Reader& rd, const Request& q, Reply& r) {
    const Bytes& p = q.payload;
    if (p.size() < 3) {
        r.Refuse(kStatusBadParameter);
        return true;
    }
    const uint8_t command = p[2];
    const size_t n = ArgumentCount(command);
    // The exact length is required here, so Run and the UID comparison can index the arguments
    // without further checks.
    if (n == 0 || p.size() != 3 + n) {
        r.Refuse(kStatusBadParameter);
        return true;
    }
    const uint8_t* args = p.data() + 3;
    for (TopazCard* t : TopazInField(rd)) {
        // The UID is the last four argument bytes: offset 2 of 6, or offset 9 of 13. RID skips the
        // test, so the first Topaz tag in the field answers it.
        if (command != topaz::kRid && !t->Addressed(args + n - 4)) continue;
        Bytes answer;
        // A tag that was addressed but stays silent ends the search; the reader then reports
        // kNoTag, just as with an empty field.
        if (!Run(*t, command, args, answer)) break;
        Echo(q, r, answer);
        return true;
    }
    r.Refuse(topaz::kNoTag);
    return true;
}

const SubcodeRegistrar kTopaz(0xC0, topaz::kSubcode, topaz::kSubcode, Topaz);

const CardRegistrar kTopaz512("topaz512", "Topaz 512 tag (NFC Forum Type 1), 64 blocks [uid=HEX]",
                              [](const std::string& text) -> std::unique_ptr<Card> {
                                  CardOptions o(text);
                                  auto uid = o.Hex("uid", {7});
                                  if (!o.Finish()) return nullptr;
                                  // Without a uid option the constructor gets empty Bytes and puts
                                  // in kDefaultUid.
                                  return std::make_unique<TopazCard>(uid.value_or(Bytes{}));
                              });

}  // namespace
}  // namespace kr::sim
