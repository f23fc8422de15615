// SPDX-License-Identifier: MIT
#include "card_iso15693.h"

#include <algorithm>

#include "iso14443a.h"

namespace kr::sim {
namespace {

using namespace iso15693;

const Bytes kDefaultUid{0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x01, 0x04, 0xE0};
const Bytes kDefaultStUid{0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x24, 0x02, 0xE0};
constexpr int kStBlocks = 128;
constexpr int kStBlockSize = 4;
constexpr uint8_t kStIcReference = 0x24;
constexpr size_t kMailboxSize = 256;
constexpr size_t kPasswordSize = 8;

namespace raw {
constexpr uint8_t kReadSingle = 0x20;
constexpr uint8_t kWriteSingle = 0x21;
constexpr uint8_t kReadMultiple = 0x23;
constexpr uint8_t kSystemInformation = 0x2B;
constexpr uint8_t kFirstCustom = 0xA0;
constexpr uint8_t kWriteMessage = 0xAA;
constexpr uint8_t kReadMessageLength = 0xAB;
constexpr uint8_t kReadMessage = 0xAC;
constexpr uint8_t kReadDynamic = 0xAD;
constexpr uint8_t kWriteDynamic = 0xAE;
constexpr uint8_t kWritePassword = 0xB1;
constexpr uint8_t kPresentPassword = 0xB3;
constexpr uint8_t kResponseError = 0x01;
}  // namespace raw

constexpr uint8_t kMailboxControl = 0x0D;
constexpr uint8_t kMailboxOn = 0x01;
constexpr uint8_t kHostPutMessage = 0x02;
constexpr uint8_t kRfPutMessage = 0x04;

Bytes Answer(Bytes data = {}) {
    data.insert(data.begin(), 0x00);
    return data;
}
Bytes Error(uint8_t code) { return {raw::kResponseError, code}; }

}  // namespace

// Memory starts zeroed and unlocked. The number of blocks must be 1 to 256, because
// SystemInformation sends it minus one in a single byte: 28 becomes 0x1B and 256 becomes 0xFF.
VicinityTag::VicinityTag(Bytes uid, int blocks, int blockSize, uint8_t icReference)
    : uid_(uid.empty() ? kDefaultUid : std::move(uid)),
      blockSize_(blockSize),
      icReference_(icReference),
      memory_(static_cast<size_t>(blocks), Bytes(static_cast<size_t>(blockSize), 0x00)),
      locked_(static_cast<size_t>(blocks), false) {}

bool VicinityTag::Is(const uint8_t* uid) const { return std::equal(uid_.begin(), uid_.end(), uid); }

// The whole range is checked before out is touched. On a 28-block tag, first 26 with count 3 gives
// 29 > 28, so the answer is kErrNoBlock with no partial data.
uint8_t VicinityTag::ReadBlocks(int first, int count, Bytes& out) const {
    if (count < 1 || first + count > Blocks()) return kErrNoBlock;
    out.clear();
    for (int b = first; b < first + count; ++b) {
        const Bytes& d = memory_[static_cast<size_t>(b)];
        out.insert(out.end(), d.begin(), d.end());
    }
    return 0;
}

// The order of the checks decides which error is reported: a missing block, then a wrong length,
// then the lock, then Writable(). CountTagWrite is asked last, so a write refused for another
// reason never gets that far, and a false from it leaves the memory unchanged.
uint8_t VicinityTag::WriteBlock(int block, const Bytes& data) {
    if (block >= Blocks()) return kErrNoBlock;
    if (data.size() != static_cast<size_t>(blockSize_)) return kErrNotRecognized;
    if (locked_[static_cast<size_t>(block)]) return kErrLocked;
    if (!Writable(block)) return kErrUnknown;
    if (!CountTagWrite()) return kErrUnknown;
    memory_[static_cast<size_t>(block)] = data;
    return 0;
}

// Locking is one-way: no method of the class clears a block's lock, and PowerCycle leaves it set.
// Locking again has its own error code, distinct from the one for writing a locked block.
uint8_t VicinityTag::LockBlock(int block) {
    if (block >= Blocks()) return kErrNoBlock;
    if (locked_[static_cast<size_t>(block)]) return kErrAlreadyLocked;
    locked_[static_cast<size_t>(block)] = true;
    return 0;
}

uint8_t VicinityTag::WriteAfi(uint8_t value) {
    if (afiLocked) return kErrLocked;
    afi = value;
    return 0;
}

uint8_t VicinityTag::LockAfi() {
    if (afiLocked) return kErrAlreadyLocked;
    afiLocked = true;
    return 0;
}

uint8_t VicinityTag::WriteDsfid(uint8_t value) {
    if (dsfidLocked) return kErrLocked;
    dsfid = value;
    return 0;
}

uint8_t VicinityTag::LockDsfid() {
    if (dsfidLocked) return kErrAlreadyLocked;
    dsfidLocked = true;
    return 0;
}

// Gives one byte per block, 1 when locked and 0 when not, under the same range rule as ReadBlocks.
// Writable() is not asked, so a block held back only by a password shows 0.
uint8_t VicinityTag::BlockSecurity(int first, int count, Bytes& out) const {
    if (count < 1 || first + count > Blocks()) return kErrNoBlock;
    out.clear();
    for (int b = first; b < first + count; ++b)
        out.push_back(locked_[static_cast<size_t>(b)] ? 1 : 0);
    return 0;
}

Bytes VicinityTag::SystemInformation() const {
    Bytes info;
    info.reserve(1 + uid_.size() +
                 5);  // room from the start: GCC 12 misjudges a regrown 1-byte vector
    info.push_back(0x0F);
    info.insert(info.end(), uid_.begin(), uid_.end());
    info.push_back(dsfid);
    info.push_back(afi);
    info.push_back(static_cast<uint8_t>(Blocks() - 1));
    info.push_back(static_cast<uint8_t>(blockSize_ - 1));
    info.push_back(icReference_);
    return info;
}

// Decides from the flags and state_ whether the request is meant for this tag. Zero can stand for
// "no" because both callers pass a head of 2 or 3. With head 2, the address flag and a matching
// UID, the result is 10, the index just past the UID.
size_t VicinityTag::Reaches(const Bytes& request, size_t head) const {
    const uint8_t flags = request[0];
    if (flags & kFlagAddress) {
        // The address flag is tested first and state_ plays no part here, so a quiet tag still
        // answers a request that carries its UID. A request too short to hold a UID is treated as
        // one for another tag.
        if (request.size() < head + kUidSize || !Is(request.data() + head)) return 0;
        return head + kUidSize;
    }
    if (flags & kFlagSelect) return state_ == State::Selected ? head : 0;
    return state_ == State::Quiet ? 0 : head;
}

// Returns true whenever the tag answers, error answers included, and false for silence. The
// request must already hold flags and command. Because args starts where Reaches says, the cases
// below work the same with or without a UID in the request.
bool VicinityTag::Transfer(const Bytes& request, Bytes& response) {
    const uint8_t command = request[1];
    if (command >= raw::kFirstCustom) return false;  // another manufacturer's command
    const size_t at = Reaches(request, 2);
    if (at == 0) return false;
    const Bytes args(request.begin() + static_cast<std::ptrdiff_t>(at), request.end());
    Bytes data;
    uint8_t error = 0;
    switch (command) {
        case raw::kReadSingle:
            if (args.size() != 1) return response = Error(kErrNotRecognized), true;
            error = ReadBlocks(args[0], 1, data);
            break;
        case raw::kReadMultiple:
            if (args.size() != 2) return response = Error(kErrNotRecognized), true;
            // The second parameter is the number of blocks minus one: args 04 02 read blocks 4, 5
            // and 6. The sum is an int, so 0xFF gives 256 instead of wrapping to 0.
            error = ReadBlocks(args[0], args[1] + 1, data);
            break;
        case raw::kWriteSingle:
            if (args.empty()) return response = Error(kErrNotRecognized), true;
            error = WriteBlock(args[0], Bytes(args.begin() + 1, args.end()));
            break;
        case raw::kSystemInformation:
            data = SystemInformation();
            break;
        default:
            error = kErrNotSupported;
    }
    response = error ? Error(error) : Answer(data);
    return true;
}

St25dvTag::St25dvTag(Bytes uid)
    : VicinityTag(uid.empty() ? kDefaultStUid : std::move(uid), kStBlocks, kStBlockSize,
                  kStIcReference) {
    for (Bytes& p : passwords_) p.assign(kPasswordSize, 0x00);
}

// The number indexes the array and must be 0 to 3. protectArea counts only together with password
// 1, and passing false later does not lift a protection already set. No session is opened here.
void St25dvTag::SetPassword(int number, const Bytes& password, bool protectArea) {
    passwords_[static_cast<size_t>(number)] = password;
    if (number == 1 && protectArea) area1Protected_ = true;
}

// Open password sessions end with the field; passwords, mailbox content and mailboxControl survive
// it.
void St25dvTag::PowerCycle() {
    VicinityTag::PowerCycle();
    sessions_.fill(false);
}

// The block number is ignored because the protection covers the whole user memory. WriteBlock
// turns a false into kErrUnknown.
bool St25dvTag::Writable(int) const { return !area1Protected_ || sessions_[1]; }

// Needs the mailbox switched on, no pending message from either side, and 1 to 256 bytes. When it
// returns false, nothing has changed.
bool St25dvTag::HostPut(const Bytes& message) {
    if (!(mailboxControl & kMailboxOn) || (mailboxControl & (kHostPutMessage | kRfPutMessage)) ||
        message.empty() || message.size() > kMailboxSize) {
        return false;
    }
    mailbox_ = message;
    mailboxControl |= kHostPutMessage;
    return true;
}

// Standard commands go to the base class, which does its own addressing. A custom request has the
// manufacturer code at index 2, so its UID or parameters start at 3. Another manufacturer's code
// gets silence, not an error.
bool St25dvTag::Transfer(const Bytes& request, Bytes& response) {
    const uint8_t command = request[1];
    if (command < raw::kFirstCustom) return VicinityTag::Transfer(request, response);
    if (request.size() < 3 || request[2] != kManufacturer) return false;
    const size_t at = Reaches(request, 3);
    if (at == 0) return false;
    const Bytes a(request.begin() + static_cast<std::ptrdiff_t>(at), request.end());
    const bool mailboxOn = mailboxControl & kMailboxOn;
    switch (command) {
        // A three-byte message arrives as 02 and the three bytes, so a.size() is 4, which equals
        // a[0] + 2. The highest length byte, 0xFF, means 256 message bytes, exactly what the
        // mailbox holds.
        case raw::kWriteMessage: {
            // Length - 1, then the message; a message not yet read blocks the mailbox.
            if (a.empty() || a.size() != a[0] + 2u)
                return response = Error(kErrNotRecognized), true;
            if (!mailboxOn || (mailboxControl & (kHostPutMessage | kRfPutMessage)))
                return response = Error(kErrUnknown), true;
            mailbox_.assign(a.begin() + 1, a.end());
            mailboxControl |= kRfPutMessage;
            response = Answer();
            return true;
        }
        case raw::kReadMessageLength:
            if (!mailboxOn || mailbox_.empty()) return response = Error(kErrUnknown), true;
            response = Answer({static_cast<uint8_t>(mailbox_.size() - 1)});
            return true;
        case raw::kReadMessage: {
            // Pointer, then number of bytes - 1 (0: all from the pointer).
            if (a.size() != 2) return response = Error(kErrNotRecognized), true;
            if (!mailboxOn || a[0] >= mailbox_.size()) return response = Error(kErrUnknown), true;
            // With 10 bytes stored and pointer 4, a count byte of 0 gives n = 6, bytes 4 to 9, and
            // a count byte of 2 gives bytes 4 to 6. A count byte of 6 gives n = 7, and 4 + 7 > 10
            // is refused.
            size_t n = a[1] == 0 ? mailbox_.size() - a[0] : a[1] + 1u;
            if (a[0] + n > mailbox_.size()) return response = Error(kErrUnknown), true;
            response = Answer(Bytes(mailbox_.begin() + a[0],
                                    mailbox_.begin() + a[0] + static_cast<std::ptrdiff_t>(n)));
            // The host's message is read once it has been read to its end.
            if (a[0] + n == mailbox_.size() && (mailboxControl & kHostPutMessage)) {
                mailboxControl &= static_cast<uint8_t>(~kHostPutMessage);
                mailbox_.clear();
            }
            return true;
        }
        case raw::kReadDynamic:
            if (a.size() != 1) return response = Error(kErrNotRecognized), true;
            if (a[0] != kMailboxControl) return response = Error(kErrNoBlock), true;
            response = Answer({mailboxControl});
            return true;
        case raw::kWriteDynamic:
            if (a.size() != 2) return response = Error(kErrNotRecognized), true;
            if (a[0] != kMailboxControl) return response = Error(kErrNoBlock), true;
            // Only the mailbox switch is writable; switching it off empties the mailbox.
            mailboxControl = a[1] & kMailboxOn;
            // The mask above has also dropped both message flags, so the mailbox takes a new
            // message even when it stays switched on.
            if (!mailboxControl) mailbox_.clear();
            response = Answer();
            return true;
        case raw::kPresentPassword:
        case raw::kWritePassword: {
            if (a.size() != 1 + kPasswordSize || a[0] > 3)
                return response = Error(kErrNotRecognized), true;
            const size_t n = a[0];
            const Bytes given(a.begin() + 1, a.end());
            if (command == raw::kPresentPassword) {
                // The result is stored either way, so presenting a wrong password also closes a
                // session that was open.
                sessions_[n] = given == passwords_[n];
                response = sessions_[n] ? Answer() : Error(kErrUnknown);
            } else if (!sessions_[n]) {
                response = Error(kErrUnknown);
            } else {
                passwords_[n] = given;
                response = Answer();
            }
            return true;
        }
        default:
            response = Error(kErrNotSupported);
            return true;
    }
}

// Each call compares the field with the state kept from the call before. On a change from off to
// on, the tags are power cycled before the list is returned, including those the last filter then
// removes as out of reach.
std::vector<VicinityTag*> VicinityTagsInField(Reader& reader) {
    struct FieldState {
        bool powered = true;
    };
    auto& st = reader.State<FieldState>();
    const bool on = reader.identity().antennaOn && reader.identity().searchMode == kSearchMode;
    std::vector<VicinityTag*> tags;
    for (auto& c : reader.field())
        if (auto* t = dynamic_cast<VicinityTag*>(c.get())) tags.push_back(t);
    if (on != st.powered) {
        if (on)
            for (VicinityTag* t : tags) t->PowerCycle();
        st.powered = on;
    }
    if (!on) tags.clear();
    // A tag at the edge of the field that missed the last poll is out of the reader's reach.
    tags.erase(
        std::remove_if(tags.begin(), tags.end(), [](VicinityTag* t) { return !t->Reached(); }),
        tags.end());
    return tags;
}

namespace {

// ndef=HEX: a Type 5 capability container in the first four bytes, the bytes after it.
bool FormatNdef(VicinityTag& tag, const Bytes& area) {
    const size_t memory = static_cast<size_t>(tag.Blocks() * tag.BlockSize());
    if (area.size() + 4 > memory) {
        RefuseCardOption("option ndef needs at most " + std::to_string(memory - 4) + " bytes");
        return false;
    }
    // The third byte is the memory size in units of 8 bytes: 112 bytes give 14 and 512 give 64.
    // The largest tag, 8192 bytes, would need 1024, so the value is capped at 0xFF.
    Bytes all{0xE1, 0x40, static_cast<uint8_t>(std::min<size_t>(memory / 8, 0xFF)), 0x00};
    all.insert(all.end(), area.begin(), area.end());
    // Byte i goes to block i / size at offset i % size; with 4-byte blocks, byte 6 lands in block
    // 1 at offset 2. Writing through Block() involves neither locks nor passwords, so a
    // write-protected tag can be filled here too.
    for (size_t i = 0; i < all.size(); ++i)
        tag.Block(static_cast<int>(i) / tag.BlockSize())[i % static_cast<size_t>(tag.BlockSize())] =
            all[i];
    return true;
}

// Options every vicinity tag takes: uid, afi, dsfid, ndef content, and which blocks are locked.
bool CommonOptions(CardOptions& o, VicinityTag& tag) {
    auto afi = o.Number("afi", 0xFF);
    auto dsfid = o.Number("dsfid", 0xFF);
    auto ndef = o.Hex("ndef");
    if (ndef && !FormatNdef(tag, *ndef)) return false;
    for (const std::string& v : o.All("lock")) {
        char* end = nullptr;
        // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Trailing characters make
        // the option fail.
        const long b = std::strtol(v.c_str(), &end, 0);
        if (v.empty() || *end || b < 0 || b >= tag.Blocks()) {
            RefuseCardOption("option lock=" + v + " needs a block number from 0 to " +
                             std::to_string(tag.Blocks() - 1));
            return false;
        }
        tag.LockBlock(static_cast<int>(b));
    }
    if (afi) tag.afi = static_cast<uint8_t>(*afi);
    if (dsfid) tag.dsfid = static_cast<uint8_t>(*dsfid);
    return o.Finish();
}

std::unique_ptr<Card> MakeVicinityTag(const std::string& text) {
    CardOptions o(text);
    auto uid = o.Hex("uid", {kUidSize});
    auto blocks = o.Number("blocks", 256);
    auto size = o.Number("size", 32);
    auto ic = o.Number("ic", 0xFF);
    if (!o.ok()) return nullptr;
    // Zero has to be stopped before the tag is built: Blocks() - 1 would turn negative, and a
    // block size of 0, refused next, would make FormatNdef divide by zero.
    if (blocks && *blocks < 1) {
        RefuseCardOption("option blocks=" + std::to_string(*blocks) +
                         " needs a number from 1 to 256");
        return nullptr;
    }
    if (size && *size < 1) {
        RefuseCardOption("option size=" + std::to_string(*size) + " needs a number from 1 to 32");
        return nullptr;
    }
    auto tag =
        std::make_unique<VicinityTag>(uid.value_or(Bytes{}), blocks.value_or(28), size.value_or(4),
                                      static_cast<uint8_t>(ic.value_or(0x01)));
    if (!CommonOptions(o, *tag)) return nullptr;
    return tag;
}

std::unique_ptr<Card> MakeSt25dv(const std::string& text) {
    CardOptions o(text);
    auto uid = o.Hex("uid", {kUidSize});
    auto pwd1 = o.Hex("pwd1", {kPasswordSize});
    if (!o.ok()) return nullptr;
    auto tag = std::make_unique<St25dvTag>(uid.value_or(Bytes{}));
    // A password given as an option also switches on the write protection, so writes over the air
    // need a session with it first.
    if (pwd1) tag->SetPassword(1, *pwd1, true);
    if (!CommonOptions(o, *tag)) return nullptr;
    return tag;
}

const CardRegistrar kIso15693(
    "iso15693",
    "ISO 15693 tag, 28 blocks of 4 bytes "
    "[uid=HEX,blocks=N,size=N,ic=N,afi=N,dsfid=N,lock=N...,ndef=HEX (after a Type 5 CC)]",
    MakeVicinityTag);
const CardRegistrar kSt25dv("st25dv",
                            "ST25DV04K, 128 blocks of 4 bytes, mailbox, passwords "
                            "[uid=HEX,pwd1=HEX (writes need it),afi=N,dsfid=N,lock=N...,ndef=HEX]",
                            MakeSt25dv);

}  // namespace
}  // namespace kr::sim
