// SPDX-License-Identifier: MIT
// The reader's Type B, AT88RF020 and ST SR commands and the ID card number command.
#include <algorithm>

#include "card_typeb.h"
#include "identity.h"
#include "subcommand.h"

namespace kr::sim {
namespace {

// Turns request payloads into calls on the simulated card objects and their results into replies.
// Commands that need an activated card find it through Active, which follows the pointer kept in
// this state, or through SelectedTag, which looks for the flag kept in the tag itself. Both list
// the field first, and that runs FieldOn, which forgets activation and selection when the field
// has gone on or off. So 0x40 or 0x5F must precede the commands for Type B cards, and 0x4B those
// for ST tags. Queued overrides replace parts of a reply after the handler has run.
struct TypeBReaderState {
    // Field state at the last FieldOn call. It starts false, so the first command that finds the
    // field on counts as a switch-on.
    bool powered = false;
    TypeBCard* active = nullptr;  // the card the last request activated
    std::vector<TypeBReplyOverride> overrides;
};

// Uses at most one queued entry per reply. The first entry for the command decides: while its skip
// count lasts it only counts down, and later entries for that command wait behind it. With skip =
// 2, two replies pass unchanged and the third is changed and removes the entry. Only the reply
// changes; whatever the handler did to the card stays done.
void ApplyOverride(Reader& rd, uint8_t command, Reply& r) {
    auto& list = rd.State<TypeBReaderState>().overrides;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->command != command) continue;
        if (it->skip-- > 0) return;
        if (it->status) r.status = *it->status;
        if (it->data) r.data = *it->data;
        if (it->silent) r.silent = true;
        list.erase(it);
        return;
    }
}

// Registers a handler whose reply a test may override.
struct Command {
    // The lambda holds copies of code and h because it runs after the constructor's parameters are
    // gone. The override step follows every normal return of h, so a refused request uses up an
    // override too.
    Command(uint8_t code, Handler h)
        : registrar(code, [code, h](Reader& rd, const Request& q, Reply& r) {
              h(rd, q, r);
              ApplyOverride(rd, code, r);
          }) {}
    CommandRegistrar registrar;
};

// The field as the Type B commands see it; tracks power so that losing it resets the cards.
bool FieldOn(Reader& rd) {
    auto& st = rd.State<TypeBReaderState>();
    const bool on = rd.identity().antennaOn && rd.identity().searchMode == kSearchTypeB;
    // Cards are touched only when the field changes; between changes their states must survive
    // from one command to the next. Both directions clear the ST selection and the active pointer,
    // so a card has to be activated again after the field returns.
    if (on != st.powered) {
        for (auto& c : rd.field()) {
            if (auto* b = dynamic_cast<TypeBCard*>(c.get())) b->Power(on);
            if (auto* t = dynamic_cast<StTag*>(c.get())) t->selected = false;
        }
        st.active = nullptr;
        st.powered = on;
    }
    return on;
}

bool Sized(const Request& q, Reply& r, size_t n) {
    if (q.payload.size() == n) return true;
    r.Refuse(kStatusBadParameter);
    return false;
}

// The activated Type B card of the model T, or null with the reply refused.
template <class T>
T* Active(Reader& rd, Reply& r) {
    // List the field before reading the active pointer, since listing may clear it. The pointer is
    // then searched for in the list before it is dereferenced, because the card may have been
    // taken out of the field since its activation. A card of another model gives kNotSupported,
    // not kNoCard.
    auto cards = TypeBCardsInField(rd);
    TypeBCard* a = rd.State<TypeBReaderState>().active;
    if (!a || std::find(cards.begin(), cards.end(), a) == cards.end() ||
        a->state() != TypeBCard::State::Active) {
        r.Refuse(typea::kNoCard);
        return nullptr;
    }
    auto* t = dynamic_cast<T*>(a);
    if (!t) r.Refuse(typea::kNotSupported);
    return t;
}

// The first selected tag decides the result: if it is not a T, the reply is kNotSupported and no
// further tag is tried. Listing the tags first also drops selections made before a field change.
template <class T>
T* SelectedTag(Reader& rd, Reply& r) {
    for (StTag* t : StTagsInField(rd)) {
        if (!t->selected) continue;
        if (auto* m = dynamic_cast<T*>(t)) return m;
        r.Refuse(typea::kNotSupported);
        return nullptr;
    }
    r.Refuse(typea::kNoCard);
    return nullptr;
}

// REQB or WUPB, then ATTRIB on the first card that answers: the ATQB and the ATTRIB answer.
void ActivateTypeB(Reader& rd, bool wakeHalted, const Bytes& attrib, Reply& r) {
    auto& st = rd.State<TypeBReaderState>();
    const auto cards = TypeBCardsInField(rd);
    // A new activation drops the previous one.
    if (st.active && std::find(cards.begin(), cards.end(), st.active) != cards.end() &&
        st.active->state() == TypeBCard::State::Active)
        st.active->Reset();
    st.active = nullptr;
    for (TypeBCard* c : cards) {
        // Cards are tried in field order and the search ends at the first that wakes, so those
        // after it are not woken by this request.
        if (!c->Wake(wakeHalted)) continue;
        r.data = c->Atqb();
        r.data.push_back(c->Activate(attrib, &rd));
        st.active = c;
        // The APDU session follows the activation; a card that is no ApduCard sets it to null
        // here, so the session does not keep an earlier card.
        rd.State<ApduSession>().active = dynamic_cast<ApduCard*>(c);
        return;
    }
    r.Refuse(typea::kNoCard);
}

const Bytes kResetAttrib{0x00, 0x08, 0x01, 0x00};

const Command kTypeBReset(0x40, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1) || q.payload[0] > 1) return r.Refuse(kStatusBadParameter);
    PollCards<TypeBCard>(rd);
    ActivateTypeB(rd, q.payload[0] == 1, kResetAttrib, r);
});

// Mode 0: REQB; mode 1: WUPB. The four ATTRIB parameters follow.
const Command kTypeBRequest(0x5F, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 5) || q.payload[0] > 1) return r.Refuse(kStatusBadParameter);
    PollCards<TypeBCard>(rd);
    ActivateTypeB(rd, q.payload[0] == 1, Bytes(q.payload.begin() + 1, q.payload.end()), r);
});

const Command kTypeBHalt(0x41, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 4)) return;
    for (TypeBCard* c : TypeBCardsInField(rd)) {
        // The card is picked by its four-byte PUPI, and it must be in the Active state; a matching
        // card in another state ends in kNoCard.
        if (c->Pupi() != q.payload || c->state() != TypeBCard::State::Active) continue;
        c->Halt();
        auto& st = rd.State<TypeBReaderState>();
        if (st.active == c) st.active = nullptr;
        return;
    }
    r.Refuse(typea::kNoCard);
});

const Command kAt88Check(0x42, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 8)) return;
    if (auto* c = Active<At88rf020Card>(rd, r)) r.status = c->Check(q.payload);
});

const Command kAt88Read(0x43, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    if (auto* c = Active<At88rf020Card>(rd, r)) r.status = c->Read(q.payload[0], r.data);
});

const Command kAt88Write(0x44, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 9)) return;
    if (auto* c = Active<At88rf020Card>(rd, r))
        r.status = c->Write(q.payload[0], Bytes(q.payload.begin() + 1, q.payload.end()));
});

const Command kAt88Lock(0x45, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 4)) return;
    if (auto* c = Active<At88rf020Card>(rd, r)) r.status = c->Lock(q.payload);
});

const Command kAt88Count(0x46, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 6)) return;
    if (auto* c = Active<At88rf020Card>(rd, r)) r.status = c->Count(q.payload);
});

const Command kAt88DeSel(0x47, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 0)) return;
    if (auto* c = Active<At88rf020Card>(rd, r)) {
        c->Deselect();
        // With the pointer cleared, later commands that go through Active answer kNoCard until a
        // new activation.
        rd.State<TypeBReaderState>().active = nullptr;
    }
});

// The multi-block commands: the first reply byte counts the blocks handled before the first
// failure; a failure on the first block is the reply's status.
template <class ReadOne>
void ReadRange(const Request& q, Reply& r, int blockSize, ReadOne read) {
    if (!Sized(q, r, 2) || q.payload[1] == 0) return r.Refuse(kStatusBadParameter);
    Bytes out;
    uint8_t done = 0, status = typea::kDone;
    // The block number is an int so that running past 0xFF is noticed instead of wrapping to block
    // 0. From 0xFE with count 4, blocks 0xFE and 0xFF are read, 0x100 stops the loop, and the
    // reply is 02 and two blocks. A failure after the first block shows only as a count below the
    // one requested.
    for (int b = q.payload[0]; done < q.payload[1]; ++b, ++done) {
        Bytes block;
        if (b > 0xFF || (status = read(static_cast<uint8_t>(b), block)) != typea::kDone) break;
        // A successful read must deliver at least blockSize bytes, or this copy would run past the
        // end of the block.
        out.insert(out.end(), block.begin(), block.begin() + blockSize);
    }
    if (done == 0) return r.Refuse(status == typea::kDone ? typea::kCardNak : status);
    r.data = {done};
    r.data.insert(r.data.end(), out.begin(), out.end());
}

template <class WriteOne>
void WriteRange(const Request& q, Reply& r, int blockSize, WriteOne write) {
    // The data must fill the requested blocks exactly: three blocks of two bytes need 2 + 3 * 2 =
    // 8 payload bytes. Because of this check, the slice taken for each block in the loop stays
    // inside the payload.
    if (q.payload.size() < 2 || q.payload[1] == 0 ||
        q.payload.size() != 2u + static_cast<size_t>(q.payload[1]) * blockSize)
        return r.Refuse(kStatusBadParameter);
    uint8_t done = 0, status = typea::kDone;
    for (int b = q.payload[0]; done < q.payload[1]; ++b, ++done) {
        const auto at = q.payload.begin() + 2 + done * blockSize;
        if (b > 0xFF ||
            (status = write(static_cast<uint8_t>(b), Bytes(at, at + blockSize))) != typea::kDone)
            break;
    }
    // Nothing is rolled back here when a later block fails: the count tells the host how many
    // blocks, from the first on, were accepted.
    if (done == 0) return r.Refuse(status == typea::kDone ? typea::kCardNak : status);
    r.data = {done};
}

const Command kAt88ReadMulti(0x48, [](Reader& rd, const Request& q, Reply& r) {
    // The multi-block commands look for the card before ReadRange or WriteRange checks the length,
    // so a malformed request without an active card gives kNoCard. The single-block commands check
    // the length first.
    if (auto* c = Active<At88rf020Card>(rd, r))
        ReadRange(q, r, At88rf020Card::kPageSize,
                  [c](uint8_t p, Bytes& out) { return c->Read(p, out); });
});

const Command kAt88WriteMulti(0x49, [](Reader& rd, const Request& q, Reply& r) {
    if (auto* c = Active<At88rf020Card>(rd, r))
        WriteRange(q, r, At88rf020Card::kPageSize,
                   [c](uint8_t p, const Bytes& d) { return c->Write(p, d); });
});

// Initiate and select: the first ST tag in the field answers with its chip ID.
const Command kStActive(0x4B, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 0)) return;
    const auto tags = StTagsInField(rd);
    if (tags.empty()) return r.Refuse(typea::kNoCard);
    // Clearing every tag first leaves one selected tag at most, which SelectedTag relies on when
    // it stops at the first one it finds.
    for (StTag* t : tags) t->selected = false;
    tags.front()->selected = true;
    r.data = {tags.front()->ChipId()};
});

const Command kStDeActive(0x4C, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 0)) return;
    if (auto* t = SelectedTag<StTag>(rd, r)) t->selected = false;
});

const Command kSr176Read(0x4D, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    if (auto* t = SelectedTag<Sr176Tag>(rd, r)) r.status = t->Read(q.payload[0], r.data);
});

const Command kSr176Write(0x4E, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 3)) return;
    if (auto* t = SelectedTag<Sr176Tag>(rd, r))
        r.status = t->Write(q.payload[0], Bytes(q.payload.begin() + 1, q.payload.end()));
});

const Command kSr176Lock(0x4F, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    if (auto* t = SelectedTag<Sr176Tag>(rd, r)) t->Lock(q.payload[0]);
});

const Command kSr176LockStatus(0x50, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 0)) return;
    if (auto* t = SelectedTag<Sr176Tag>(rd, r)) r.data = {t->LockByte()};
});

const Command kSr176ReadMulti(0x51, [](Reader& rd, const Request& q, Reply& r) {
    if (auto* t = SelectedTag<Sr176Tag>(rd, r))
        ReadRange(q, r, 2, [t](uint8_t b, Bytes& out) { return t->Read(b, out); });
});

const Command kSr176WriteMulti(0x52, [](Reader& rd, const Request& q, Reply& r) {
    if (auto* t = SelectedTag<Sr176Tag>(rd, r))
        WriteRange(q, r, 2, [t](uint8_t b, const Bytes& d) { return t->Write(b, d); });
});

const Command kSr512Read(0x53, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    if (auto* t = SelectedTag<Sr512Tag>(rd, r)) r.status = t->Read(q.payload[0], r.data);
});

// Block, four data bytes and one byte without meaning.
const Command kSr512Write(0x54, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 6)) return;
    // Takes payload bytes 1 to 4 and leaves out byte 5.
    if (auto* t = SelectedTag<Sr512Tag>(rd, r))
        r.status = t->Write(q.payload[0], Bytes(q.payload.begin() + 1, q.payload.begin() + 5));
});

const Command kSrix4kCheck(0x55, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 6)) return;
    auto* t = SelectedTag<Sr512Tag>(rd, r);
    if (!t) return;
    // Sr512Tag also stands for the SRIX4K, so the type found by SelectedTag is not enough and the
    // tag itself is asked.
    if (!t->Srix4k()) return r.Refuse(typea::kNotSupported);
    r.data = t->Sign(q.payload);
});

const Command kSr512GetUid(0x56, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 0)) return;
    if (auto* t = SelectedTag<Sr512Tag>(rd, r)) r.data = t->Uid();
});

// Two flags: lock the upper blocks (8-15), lock the lower ones (0-7).
const Command kSr512Lock(0x57, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 2) || q.payload[0] > 1 || q.payload[1] > 1)
        return r.Refuse(kStatusBadParameter);
    if (auto* t = SelectedTag<Sr512Tag>(rd, r)) t->Lock(q.payload[0] == 1, q.payload[1] == 1);
});

const Command kSr512ReadMulti(0x58, [](Reader& rd, const Request& q, Reply& r) {
    if (auto* t = SelectedTag<Sr512Tag>(rd, r))
        ReadRange(q, r, 4, [t](uint8_t b, Bytes& out) { return t->Read(b, out); });
});

const Command kSr512WriteMulti(0x59, [](Reader& rd, const Request& q, Reply& r) {
    if (auto* t = SelectedTag<Sr512Tag>(rd, r))
        WriteRange(q, r, 4, [t](uint8_t b, const Bytes& d) { return t->Write(b, d); });
});

// The ID card number: sub-code 0x00 echoed, then the card's answer (number and 90 00).
const SubcodeRegistrar kIdNumber(0xC2, 0x00, 0x00, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.size() != 1) {
        r.Refuse(kStatusBadParameter);
        return true;
    }
    if (auto* c = Active<ChinaIdCard>(rd, r)) Echo(q, r, c->NumberAnswer());
    // This handler is not registered through Command, so it applies the overrides itself, also
    // when Active has refused the reply.
    ApplyOverride(rd, 0xC2, r);
    return true;
});

}  // namespace

// Entries are appended, so several for the same command take effect in the order they were added.
// ApplyOverride changes the same list, hence the reader's mutex.
void OverrideReply(Reader& reader, TypeBReplyOverride o) {
    std::lock_guard<std::recursive_mutex> g(reader.mutex());
    reader.State<TypeBReaderState>().overrides.push_back(std::move(o));
}

std::vector<TypeBCard*> TypeBCardsInField(Reader& reader) {
    std::vector<TypeBCard*> cards;
    if (!FieldOn(reader)) return cards;
    for (auto& c : reader.field())
        if (auto* b = dynamic_cast<TypeBCard*>(c.get()); b && b->Reached()) cards.push_back(b);
    return cards;
}

std::vector<StTag*> StTagsInField(Reader& reader) {
    std::vector<StTag*> tags;
    if (!FieldOn(reader)) return tags;
    for (auto& c : reader.field())
        if (auto* t = dynamic_cast<StTag*>(c.get())) tags.push_back(t);
    return tags;
}

}  // namespace kr::sim
