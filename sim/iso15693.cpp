// SPDX-License-Identifier: MIT
// The reader's ISO 15693 commands: a compact request (flags, UID, block numbers, data) that the
// reader turns into the tag's air command; the reply carries the tag's answer without its
// response flags.
#include <algorithm>

#include "card_iso15693.h"
#include "identity.h"

namespace kr::sim {
namespace {

using namespace iso15693;

// The tags a request with these flags reaches.
std::vector<VicinityTag*> Reached(Reader& rd, uint8_t flags, const uint8_t* uid) {
    std::vector<VicinityTag*> out;
    for (VicinityTag* t : VicinityTagsInField(rd)) {
        if (flags & kFlagAddress) {
            if (t->Is(uid)) out.push_back(t);
        } else if (flags & kFlagSelect) {
            if (t->state() == VicinityTag::State::Selected) out.push_back(t);
        } else if (t->state() != VicinityTag::State::Quiet) {
            out.push_back(t);
        }
    }
    return out;
}

// The one tag a request reaches, or null with the reader's status set.
VicinityTag* One(Reader& rd, uint8_t flags, const uint8_t* uid, Reply& r) {
    const auto tags = Reached(rd, flags, uid);
    if (tags.empty()) return r.Refuse(kNoTag), nullptr;
    if (tags.size() > 1) return r.Refuse(kCollision), nullptr;
    return tags.front();
}

// A request of flags, UID and `extra` more bytes (at least, when `more` is set): the tag it
// reaches, or null with the status set.
VicinityTag* Target(Reader& rd, const Request& q, Reply& r, size_t extra, bool more = false) {
    const size_t n = 1 + kUidSize + extra;
    if (more ? q.payload.size() < n : q.payload.size() != n) {
        return r.Refuse(kStatusBadParameter), nullptr;
    }
    return One(rd, q.payload[0], q.payload.data() + 1, r);
}

void TagResult(Reply& r, uint8_t error) {
    if (error) r.Refuse(static_cast<uint8_t>(kTagError + error));
}

// One tag record of an inventory: DSFID, then the UID.
void AddRecord(Bytes& out, const VicinityTag& t) {
    out.push_back(t.dsfid);
    out.insert(out.end(), t.Uid().begin(), t.Uid().end());
}

const CommandRegistrar kInventory(0x70, [](Reader& rd, const Request& q, Reply& r) {
    PollCards<VicinityTag>(rd);
    if (!q.payload.empty()) return r.Refuse(kStatusBadParameter);
    // Anticollision finds the first tag that is not quiet.
    for (VicinityTag* t : VicinityTagsInField(rd)) {
        if (t->state() == VicinityTag::State::Quiet) continue;
        return AddRecord(r.data, *t);
    }
    r.Refuse(kNoTag);
});

// The tag does not answer stay quiet, so the reader reports done either way.
const CommandRegistrar kStayQuiet(0x71, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.size() != kUidSize) return r.Refuse(kStatusBadParameter);
    for (VicinityTag* t : Reached(rd, kFlagAddress, q.payload.data()))
        t->SetState(VicinityTag::State::Quiet);
});

const CommandRegistrar kSelect(0x72, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.size() != kUidSize) return r.Refuse(kStatusBadParameter);
    VicinityTag* tag = One(rd, kFlagAddress, q.payload.data(), r);
    if (!tag) return;
    // A tag that was selected and is not addressed goes back to ready.
    for (VicinityTag* t : VicinityTagsInField(rd))
        if (t != tag && t->state() == VicinityTag::State::Selected)
            t->SetState(VicinityTag::State::Ready);
    tag->SetState(VicinityTag::State::Selected);
});

// Unaddressed, it reaches the ready and selected tags: a quiet tag answers addressed requests only.
const CommandRegistrar kResetToReady(0x73, [](Reader& rd, const Request& q, Reply& r) {
    PollCards<VicinityTag>(rd);
    if (q.payload.size() != 1 + kUidSize) return r.Refuse(kStatusBadParameter);
    const auto tags = Reached(rd, q.payload[0], q.payload.data() + 1);
    if (tags.empty()) return r.Refuse(kNoTag);
    for (VicinityTag* t : tags) t->SetState(VicinityTag::State::Ready);
});

const CommandRegistrar kRead(0x74, [](Reader& rd, const Request& q, Reply& r) {
    VicinityTag* t = Target(rd, q, r, 2);
    if (!t) return;
    const uint8_t first = q.payload[9], count = q.payload[10];
    if (count == 0) return r.Refuse(kStatusBadParameter);
    TagResult(r, t->ReadBlocks(first, count, r.data));
});

const CommandRegistrar kWrite(0x75, [](Reader& rd, const Request& q, Reply& r) {
    VicinityTag* t = Target(rd, q, r, 1, true);
    if (!t) return;
    const Bytes data(q.payload.begin() + 10, q.payload.end());
    if (data.size() != static_cast<size_t>(t->BlockSize())) return r.Refuse(kStatusBadParameter);
    TagResult(r, t->WriteBlock(q.payload[9], data));
});

const CommandRegistrar kLockBlock(0x76, [](Reader& rd, const Request& q, Reply& r) {
    if (VicinityTag* t = Target(rd, q, r, 1)) TagResult(r, t->LockBlock(q.payload[9]));
});

const CommandRegistrar kWriteAfi(0x77, [](Reader& rd, const Request& q, Reply& r) {
    if (VicinityTag* t = Target(rd, q, r, 1)) TagResult(r, t->WriteAfi(q.payload[9]));
});

const CommandRegistrar kLockAfi(0x78, [](Reader& rd, const Request& q, Reply& r) {
    if (VicinityTag* t = Target(rd, q, r, 0)) TagResult(r, t->LockAfi());
});

const CommandRegistrar kWriteDsfid(0x79, [](Reader& rd, const Request& q, Reply& r) {
    if (VicinityTag* t = Target(rd, q, r, 1)) TagResult(r, t->WriteDsfid(q.payload[9]));
});

const CommandRegistrar kLockDsfid(0x7A, [](Reader& rd, const Request& q, Reply& r) {
    if (VicinityTag* t = Target(rd, q, r, 0)) TagResult(r, t->LockDsfid());
});

const CommandRegistrar kSystemInformation(0x7B, [](Reader& rd, const Request& q, Reply& r) {
    if (VicinityTag* t = Target(rd, q, r, 0)) r.data = t->SystemInformation();
});

const CommandRegistrar kBlockSecurity(0x7C, [](Reader& rd, const Request& q, Reply& r) {
    VicinityTag* t = Target(rd, q, r, 2);
    if (!t) return;
    if (q.payload[10] == 0) return r.Refuse(kStatusBadParameter);
    TagResult(r, t->BlockSecurity(q.payload[9], q.payload[10], r.data));
});

// Multi-tag inventory. First parameter: the AFI the tags must carry (0: every tag); second: the
// most records to report (0: no limit). Reply: the record count, then per tag its DSFID and UID.
const CommandRegistrar kMultiInventory(0x7D, [](Reader& rd, const Request& q, Reply& r) {
    PollCards<VicinityTag>(rd);
    if (q.payload.size() != 2) return r.Refuse(kStatusBadParameter);
    const uint8_t afi = q.payload[0], most = q.payload[1];
    Bytes records;
    int count = 0;
    for (VicinityTag* t : VicinityTagsInField(rd)) {
        if (t->state() == VicinityTag::State::Quiet || (afi != 0 && t->afi != afi)) continue;
        if (most != 0 && count == most) break;
        AddRecord(records, *t);
        ++count;
    }
    if (count == 0) return r.Refuse(kNoTag);
    r.data = {static_cast<uint8_t>(count)};
    r.data.insert(r.data.end(), records.begin(), records.end());
});

// Block by block: a refused block stops the run, the blocks before it stay written.
const CommandRegistrar kMultiWrite(0x7E, [](Reader& rd, const Request& q, Reply& r) {
    VicinityTag* t = Target(rd, q, r, 2, true);
    if (!t) return;
    const uint8_t first = q.payload[9], count = q.payload[10];
    const size_t size = static_cast<size_t>(t->BlockSize());
    if (count == 0 || q.payload.size() - 11 != count * size) return r.Refuse(kStatusBadParameter);
    for (int i = 0; i < count; ++i) {
        const auto at = q.payload.begin() + 11 + static_cast<std::ptrdiff_t>(i * size);
        const uint8_t error =
            t->WriteBlock(first + i, Bytes(at, at + static_cast<std::ptrdiff_t>(size)));
        if (error) return TagResult(r, error);
    }
});

// The raw request goes to the tag as it stands; the reply is the tag's answer with its response
// flags (0x00, then data; 0x01, then the error code).
const CommandRegistrar kTransfer(0x8F, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.size() < 2) return r.Refuse(kStatusBadParameter);
    const uint8_t flags = q.payload[0];
    const size_t head = q.payload[1] >= 0xA0 ? 3 : 2;
    if ((flags & kFlagAddress) && q.payload.size() < head + kUidSize)
        return r.Refuse(kStatusBadParameter);
    const auto tags = Reached(rd, flags, q.payload.data() + head);
    std::vector<VicinityTag*> answered;
    Bytes response;
    for (VicinityTag* t : tags) {
        Bytes one;
        if (t->Transfer(q.payload, one)) {
            answered.push_back(t);
            response = one;
        }
    }
    if (answered.empty()) return r.Refuse(kNoTag);
    if (answered.size() > 1) return r.Refuse(kCollision);
    r.data = response;
});

}  // namespace
}  // namespace kr::sim
