// SPDX-License-Identifier: MIT
#include "iso14443a.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "card_iso14443_4.h"
#include "identity.h"

namespace kr::sim {

// Splits text such as "a=1,b,c=x=y" at the commas and each item at its first "=": a gets "1", b an
// empty value and c "x=y". Names are not checked here; that is left to Finish, once the getters
// have marked the ones they know.
CardOptions::CardOptions(const std::string& text) {
    size_t start = 0;
    // Empty items, as in "a=1,,b" or after a trailing comma, are skipped. The loop ends once start
    // is past the end of the text, one beyond the last item.
    while (start <= text.size() && !text.empty()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            items_.emplace_back(item.substr(0, eq),
                                eq == std::string::npos ? "" : item.substr(eq + 1));
        }
        start = comma + 1;
    }
}

void CardOptions::Refuse(const std::string& name, const std::string& value,
                         const std::string& why) {
    // Nothing in these methods sets ok_ again, so one refused value makes Finish return false even
    // if the rest is fine.
    ok_ = false;
    RefuseCardOption("option " + name + "=" + value + " " + why);
}

// Does not mark the option as used: one that is only tested here is still unknown to Finish.
bool CardOptions::Has(const std::string& name) const {
    for (const auto& [n, v] : items_)
        if (n == name) return true;
    return false;
}

// Pairs hex digits into bytes, with hi holding the first digit of a pair, or -1 between pairs.
// "04:a1" gives 04 A1. Spaces and colons are skipped wherever they stand, even inside a pair.
// Empty text gives an empty result, not a failure.
std::optional<Bytes> ParseHexText(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char ch : text) {
        int v;
        if (ch == ' ' || ch == ':') continue;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else
            return std::nullopt;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    // A digit left without a partner fails the whole text.
    if (hi >= 0) return std::nullopt;
    return out;
}

// Takes the first option of that name; an empty lengths list allows any length. Both a missing and
// a refused option give an empty result, and only the refused one makes Finish fail.
std::optional<Bytes> CardOptions::Hex(const std::string& name, std::vector<size_t> lengths) {
    for (const auto& [n, v] : items_) {
        if (n != name) continue;
        used_.push_back(name);
        auto bytes = ParseHexText(v);
        if (!bytes || (!lengths.empty() &&
                       std::find(lengths.begin(), lengths.end(), bytes->size()) == lengths.end())) {
            // Lengths 4, 7 and 10 read "4, 7 or 10" in the message.
            std::string sizes;
            for (size_t i = 0; i < lengths.size(); ++i)
                sizes += (i ? (i + 1 == lengths.size() ? " or " : ", ") : "") +
                         std::to_string(lengths[i]);
            Refuse(
                name, v,
                "needs " + (sizes.empty() ? std::string("bytes") : sizes + " bytes") + " in hex");
            return std::nullopt;
        }
        return bytes;
    }
    return std::nullopt;
}

std::optional<int> CardOptions::Number(const std::string& name, int max) {
    for (const auto& [n, v] : items_) {
        if (n != name) continue;
        used_.push_back(name);
        char* end = nullptr;
        // Base 0 takes decimal, 0x for hex and a leading 0 for octal, so "010" is 8.
        const long x = std::strtol(v.c_str(), &end, 0);
        // An empty value needs its own test, as strtol turns it into 0 with end at the terminator.
        // A character after the number, as in "12x", shows up in *end.
        if (v.empty() || *end || x < 0 || x > max) {
            Refuse(name, v, "needs a number from 0 to " + std::to_string(max));
            return std::nullopt;
        }
        return static_cast<int>(x);
    }
    return std::nullopt;
}

std::vector<std::string> CardOptions::All(const std::string& name) {
    std::vector<std::string> out;
    // Marked as used even when absent, which is harmless as Finish looks only at the options
    // given.
    used_.push_back(name);
    for (const auto& [n, v] : items_)
        if (n == name) out.push_back(v);
    return out;
}

// Call it after every option has been asked for, since a name not asked for by then counts as
// unknown. It goes on after the first unknown name, so each one is reported.
bool CardOptions::Finish() {
    for (const auto& [n, v] : items_) {
        if (std::find(used_.begin(), used_.end(), n) != used_.end()) continue;
        ok_ = false;
        RefuseCardOption("unknown option " + n);
    }
    return ok_;
}

Bytes TypeACard::CascadeLevel(int level) const {
    // A level is always four bytes and its BCC; building it in a fixed array keeps the bounds
    // visible to the optimiser (growing a vector here tripped a false -Warray-bounds at -O3).
    std::array<uint8_t, 5> cl{};
    // Each level before the last carries three UID bytes. With a 7-byte UID, level 0 is 88, bytes
    // 0 to 2 and BCC; level 1 starts at offset 3 and is bytes 3 to 6 and BCC.
    const size_t offset = static_cast<size_t>(level) * 3;
    size_t n = 0;
    if (level + 1 < Levels()) cl[n++] = 0x88;  // cascade tag: the UID continues at the next level
    // The cascade tag counts towards the four bytes, which leaves cl[4] free for the BCC.
    for (size_t i = offset; i < uid_.size() && n < 4; ++i) cl[n++] = uid_[i];
    cl[n] = XorAll(cl.data(), n);
    return Bytes(cl.begin(), cl.begin() + static_cast<std::ptrdiff_t>(n) + 1);
}

// Gaining and losing the field both return the card to idle, so no selection survives a field
// change.
void TypeACard::Power(bool) { Reset(); }

void TypeACard::Reset() {
    state_ = State::Idle;
    levelsSelected = 0;
    anticollided = -1;
    OnDeselect();
}

// An idle card answers both request modes, a halted one only WUPA. A card that is already ready
// answers again without a second OnWake, and an active one stays silent, which is why RequestCards
// resets it first.
bool TypeACard::Wake(uint8_t mode) {
    if (state_ == State::Idle || (state_ == State::Halted && mode == typea::kWupA)) {
        state_ = State::Ready;
        levelsSelected = 0;
        anticollided = -1;
        OnWake();
    }
    return state_ == State::Ready;
}

void TypeACard::Select() {
    state_ = State::Active;
    levelsSelected = Levels();
}

void TypeACard::Halt() {
    state_ = State::Halted;
    OnDeselect();
}

// Unlike Reset, leaves the level counters alone. They are read only for ready cards, and Wake sets
// them anew on the way there.
void TypeACard::Drop() {
    state_ = State::Idle;
    OnDeselect();
}

// Defaults for card kinds that lack an operation: without an override, the command is answered
// with kNotSupported.
uint8_t TypeACard::Authenticate(uint8_t, uint8_t, const uint8_t*) { return typea::kNotSupported; }
uint8_t TypeACard::Read(uint8_t, Bytes&) { return typea::kNotSupported; }
uint8_t TypeACard::Write(uint8_t, const Bytes&) { return typea::kNotSupported; }
uint8_t TypeACard::ValueInit(uint8_t, uint32_t) { return typea::kNotSupported; }
uint8_t TypeACard::ValueRead(uint8_t, uint32_t&) { return typea::kNotSupported; }
uint8_t TypeACard::Increment(uint8_t, uint32_t) { return typea::kNotSupported; }
uint8_t TypeACard::Decrement(uint8_t, uint32_t) { return typea::kNotSupported; }
uint8_t TypeACard::Restore(uint8_t) { return typea::kNotSupported; }
uint8_t TypeACard::Transfer(uint8_t) { return typea::kNotSupported; }
uint8_t TypeACard::ReadBlocks(uint8_t, uint8_t, const MifareKey*, Bytes&, uint8_t& done) {
    // With done at 0, kMultiRead and kMultiWrite refuse with the status instead of answering with
    // a count.
    done = 0;
    return typea::kNotSupported;
}
uint8_t TypeACard::WriteBlocks(uint8_t, uint8_t, const MifareKey*, const Bytes&, uint8_t& done) {
    done = 0;
    return typea::kNotSupported;
}
uint8_t TypeACard::WriteBlock0(uint8_t, const Bytes&) { return typea::kNotSupported; }
uint8_t TypeACard::WritePages(uint8_t, const Bytes&) { return typea::kNotSupported; }
uint8_t TypeACard::UltralightCAuth(const Bytes&) { return typea::kNotSupported; }
uint8_t TypeACard::ActivateIso4(Bytes&) { return typea::kNotSupported; }

namespace {

constexpr uint8_t kSearchTypeA = 0x41;

// What the reader keeps for the Type A commands: its key store, the last key it authenticated
// with, and whether the field reached the Type A cards at the last command.
struct TypeAReaderState {
    // Starts true, so a reader whose field is on from the beginning causes no Power call at the
    // first command.
    bool powered = true;
    std::map<uint8_t, std::array<uint8_t, 6>> keys;
    // Empty until an authentication succeeds. A later failure or a change of card does not clear
    // it.
    std::optional<MifareKey> lastKey;
};

bool Sized(const Request& q, Reply& r, size_t n) {
    if (q.payload.size() == n) return true;
    r.Refuse(kStatusBadParameter);
    return false;
}

// For commands whose data length depends on the card: the handler passes on whatever follows the
// fixed bytes.
bool AtLeast(const Request& q, Reply& r, size_t n) {
    if (q.payload.size() >= n) return true;
    r.Refuse(kStatusBadParameter);
    return false;
}

// Finds the active card. SelectOnly resets the one before, so the first match is the one last
// selected. On null the refusal is already in the reply, and the caller just returns.
TypeACard* Selected(Reader& rd, Reply& r) {
    for (TypeACard* c : TypeACardsInField(rd))
        if (c->state() == TypeACard::State::Active) return c;
    r.Refuse(typea::kNoCard);
    return nullptr;
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// REQA or WUPA after dropping the previous selection; the cards that answered.
std::vector<TypeACard*> RequestCards(Reader& rd, uint8_t mode, Reply& r) {
    std::vector<TypeACard*> ready;
    // Checked before any card is touched, so a bad mode leaves the current selection as it was.
    if (mode != typea::kReqA && mode != typea::kWupA) {
        r.Refuse(kStatusBadParameter);
        return ready;
    }
    for (TypeACard* c : TypeACardsInField(rd)) {
        // A reset card is idle and can answer either mode. Halted cards are not reset, so REQA
        // passes them over and WUPA brings them back.
        if (c->state() == TypeACard::State::Active || c->state() == TypeACard::State::Ready) {
            c->Reset();
        }
        if (c->Wake(mode)) ready.push_back(c);
    }
    if (ready.empty()) r.Refuse(typea::kNoCard);
    return ready;
}

// Stands in for bitwise anticollision: among several ready cards, the first in field order wins.
TypeACard* FirstReady(Reader& rd, Reply& r) {
    for (TypeACard* c : TypeACardsInField(rd))
        if (c->state() == TypeACard::State::Ready) return c;
    r.Refuse(typea::kNoCard);
    return nullptr;
}

// Selects one card; any other selected card goes back to idle.
void SelectOnly(Reader& rd, TypeACard* card) {
    // Cards that are ready stay ready, so a later select can still pick one of them without a new
    // request.
    for (TypeACard* c : TypeACardsInField(rd))
        if (c != card && c->state() == TypeACard::State::Active) c->Reset();
    card->Select();
}

// Reads the four bytes after the block number, low byte first: 05 E8 03 00 00 is 1000 for block 5.
// Callers must have checked for five bytes.
uint32_t Amount(const Bytes& p) {
    return uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 24;
}

void Authenticate(Reader& rd, Reply& r, uint8_t type, uint8_t block, const uint8_t* key) {
    if (type != typea::kKeyTypeA && type != typea::kKeyTypeB) return r.Refuse(kStatusBadParameter);
    TypeACard* c = Selected(rd, r);
    if (!c) return;
    r.status = c->Authenticate(type, block, key);
    // Only a key the card accepted is kept; the multi-block commands hand it to the card later.
    if (r.status == typea::kDone) {
        MifareKey k;
        k.type = type;
        std::copy(key, key + 6, k.key);
        rd.State<TypeAReaderState>().lastKey = k;
    }
}

// Cascade level argument: 1 to 3, or the select codes 0x93, 0x95, 0x97.
int LevelIndex(uint8_t v) {
    if (v >= 1 && v <= 3) return v - 1;
    // The codes lie two apart, so 0x95 gives (0x95 - 0x93) / 2 = 1, the same level as argument 2.
    if (v == 0x93 || v == 0x95 || v == 0x97) return (v - 0x93) / 2;
    return -1;
}

const CommandRegistrar kRequest(0x22, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    PollCards<TypeACard>(rd);
    const auto ready = RequestCards(rd, q.payload[0], r);
    if (ready.empty()) return;
    // Several cards answer at once: their ATQA bits add up on the air.
    Bytes atqa{0, 0};
    for (TypeACard* c : ready) {
        const Bytes a = c->Atqa();
        atqa[0] |= a[0];
        atqa[1] |= a[1];
    }
    r.data = atqa;
});

const CommandRegistrar kAntiCollide(0x23, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 0)) return;
    if (TypeACard* c = FirstReady(rd, r)) {
        // Returns the whole UID in one step and leaves the card ready. A one-level card gets 0
        // here, so kSelectLevel may follow at once; kSelect takes the full UID for any size.
        c->anticollided = c->Levels() - 1;
        r.data = c->Uid();
    }
});

const CommandRegistrar kAntiCollideSelect(0x24, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    if (TypeACard* c = FirstReady(rd, r)) {
        SelectOnly(rd, c);
        r.data = {c->Sak()};
        Append(r.data, c->Uid());
    }
});

const CommandRegistrar kSelect(0x25, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.empty() || q.payload.size() > 10) return r.Refuse(kStatusBadParameter);
    for (TypeACard* c : TypeACardsInField(rd)) {
        // The UID must match in full, but no anticollision is needed before: any ready card whose
        // UID the host knows can be selected.
        if (c->state() == TypeACard::State::Ready && c->Uid() == q.payload) {
            SelectOnly(rd, c);
            r.data = {c->Sak()};
            return;
        }
    }
    r.Refuse(typea::kNoCard);
});

const CommandRegistrar kHalt(0x26, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 0)) return;
    if (TypeACard* c = Selected(rd, r)) c->Halt();
});

const CommandRegistrar kAuthStored(0x27, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 3)) return;
    auto& keys = rd.State<TypeAReaderState>().keys;
    const auto it = keys.find(q.payload[2]);
    // Looked up before the card, so an empty key slot is reported even when no card is selected.
    if (it == keys.end()) return r.Refuse(typea::kNoKey);
    const std::array<uint8_t, 6> key = it->second;
    Authenticate(rd, r, q.payload[0], q.payload[1], key.data());
});

const CommandRegistrar kAuthKey(0x28, [](Reader& rd, const Request& q, Reply& r) {
    // Key type, block and six key bytes, which Authenticate reads through a bare pointer; the size
    // check is what keeps that read in bounds.
    if (!Sized(q, r, 8)) return;
    Authenticate(rd, r, q.payload[0], q.payload[1], q.payload.data() + 2);
});

const CommandRegistrar kRead(0x29, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    if (TypeACard* c = Selected(rd, r)) r.status = c->Read(q.payload[0], r.data);
});

const CommandRegistrar kWrite(0x2A, [](Reader& rd, const Request& q, Reply& r) {
    if (!AtLeast(q, r, 2)) return;
    if (TypeACard* c = Selected(rd, r)) {
        r.status = c->Write(q.payload[0], Bytes(q.payload.begin() + 1, q.payload.end()));
    }
});

const CommandRegistrar kValueInit(0x2B, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 5)) return;
    if (TypeACard* c = Selected(rd, r)) r.status = c->ValueInit(q.payload[0], Amount(q.payload));
});

const CommandRegistrar kValueRead(0x2C, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    TypeACard* c = Selected(rd, r);
    if (!c) return;
    uint32_t v = 0;
    r.status = c->ValueRead(q.payload[0], v);
    if (r.status == typea::kDone) {
        // Low byte first, the order in which Amount reads values. On failure the data stays empty
        // and only the status goes out.
        r.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    }
});

const CommandRegistrar kDecrement(0x2D, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 5)) return;
    if (TypeACard* c = Selected(rd, r)) r.status = c->Decrement(q.payload[0], Amount(q.payload));
});

const CommandRegistrar kIncrement(0x2E, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 5)) return;
    if (TypeACard* c = Selected(rd, r)) r.status = c->Increment(q.payload[0], Amount(q.payload));
});

const CommandRegistrar kRestore(0x2F, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    if (TypeACard* c = Selected(rd, r)) r.status = c->Restore(q.payload[0]);
});

const CommandRegistrar kTransfer(0x30, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    if (TypeACard* c = Selected(rd, r)) r.status = c->Transfer(q.payload[0]);
});

const CommandRegistrar kTypeAReset(0x31, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 2)) return;
    PollCards<TypeACard>(rd);
    if (RequestCards(rd, q.payload[0], r).empty()) return;
    TypeACard* c = FirstReady(rd, r);
    if (!c) return;
    SelectOnly(rd, c);
    Bytes ats;
    r.status = c->ActivateIso4(ats);
    if (r.status != typea::kDone) return;
    r.data = ats;
    rd.State<ApduSession>().active = dynamic_cast<ApduCard*>(c);
});

const CommandRegistrar kApdu(0x32, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.empty()) return r.Refuse(kStatusBadParameter);
    ApduCard* card = ActiveApduCard(rd);
    if (!card) return r.Refuse(typea::kNoCard);
    r.data = card->Transceive(q.payload);
});

const CommandRegistrar kPageWrite(0x34, [](Reader& rd, const Request& q, Reply& r) {
    if (!AtLeast(q, r, 2)) return;
    if (TypeACard* c = Selected(rd, r)) {
        r.status = c->WritePages(q.payload[0], Bytes(q.payload.begin() + 1, q.payload.end()));
    }
});

const CommandRegistrar kMultiRead(0x35, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 2)) return;
    TypeACard* c = Selected(rd, r);
    if (!c) return;
    const auto& key = rd.State<TypeAReaderState>().lastKey;
    Bytes blocks;
    uint8_t done = 0;
    const uint8_t status =
        c->ReadBlocks(q.payload[0], q.payload[1], key ? &*key : nullptr, blocks, done);
    // Blocks handled before a failure are still delivered. With done at 2 and an error, the reply
    // is 02 and the data read, and the error status is not passed on; the host has to compare the
    // count with what it asked for.
    if (done == 0 && status != typea::kDone) return r.Refuse(status);
    r.data = {done};
    Append(r.data, blocks);
});

const CommandRegistrar kMultiWrite(0x36, [](Reader& rd, const Request& q, Reply& r) {
    if (!AtLeast(q, r, 2)) return;
    TypeACard* c = Selected(rd, r);
    if (!c) return;
    const auto& key = rd.State<TypeAReaderState>().lastKey;
    uint8_t done = 0;
    const uint8_t status = c->WriteBlocks(q.payload[0], q.payload[1], key ? &*key : nullptr,
                                          Bytes(q.payload.begin() + 2, q.payload.end()), done);
    // As in kMultiRead, a partly completed write answers with its count instead of the error.
    if (done == 0 && status != typea::kDone) return r.Refuse(status);
    r.data = {done};
});

const CommandRegistrar kLoadKey(0x37, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 7)) return;
    std::array<uint8_t, 6> key;
    std::copy(q.payload.begin() + 1, q.payload.end(), key.begin());
    // Replaces a key loaded into the same slot earlier.
    rd.State<TypeAReaderState>().keys[q.payload[0]] = key;
});

const CommandRegistrar kRequestAntiSelect(0x38, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 2)) return;
    PollCards<TypeACard>(rd);
    if (RequestCards(rd, q.payload[0], r).empty()) return;
    if (TypeACard* c = FirstReady(rd, r)) {
        SelectOnly(rd, c);
        r.data = c->Atqa();
        r.data.push_back(c->Sak());
        Append(r.data, c->Uid());
    }
});

const CommandRegistrar kAntiCollideLevel(0x39, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    const int level = LevelIndex(q.payload[0]);
    if (level < 0) return r.Refuse(kStatusBadParameter);
    for (TypeACard* c : TypeACardsInField(rd)) {
        // Levels must be taken in order: one is offered only when exactly the levels below it are
        // selected, and only if the card has it.
        if (c->state() == TypeACard::State::Ready && c->levelsSelected == level &&
            level < c->Levels()) {
            c->anticollided = level;
            r.data = c->CascadeLevel(level);
            return;
        }
    }
    r.Refuse(typea::kNoCard);
});

const CommandRegistrar kSelectLevel(0x3A, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1)) return;
    const int level = LevelIndex(q.payload[0]);
    if (level < 0) return r.Refuse(kStatusBadParameter);
    for (TypeACard* c : TypeACardsInField(rd)) {
        // Needs kAntiCollideLevel for the same level first. A 7-byte UID takes 0x39 and 0x3A with
        // 0x93, answered by 04, then both with 0x95, after which the card is active and the SAK is
        // returned.
        if (c->state() != TypeACard::State::Ready || c->anticollided != level ||
            c->levelsSelected != level) {
            continue;
        }
        if (level + 1 == c->Levels()) {
            SelectOnly(rd, c);
            r.data = {c->Sak()};
        } else {
            c->levelsSelected = level + 1;
            r.data = {0x04};  // the UID is not complete yet
        }
        return;
    }
    r.Refuse(typea::kNoCard);
});

const CommandRegistrar kUltralightCAuth(0x3C, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 16)) return;
    if (TypeACard* c = Selected(rd, r)) r.status = c->UltralightCAuth(q.payload);
});

const CommandRegistrar kWriteBlock0(0x3F, [](Reader& rd, const Request& q, Reply& r) {
    if (!AtLeast(q, r, 2)) return;
    const auto cards = TypeACardsInField(rd);
    if (cards.empty()) return r.Refuse(typea::kNoCard);
    // Goes to the first card in the field whatever its state, so neither a request nor a selection
    // is needed.
    r.status =
        cards.front()->WriteBlock0(q.payload[0], Bytes(q.payload.begin() + 1, q.payload.end()));
});

}  // namespace

std::vector<TypeACard*> TypeACardsInField(Reader& reader) {
    auto& st = reader.State<TypeAReaderState>();
    const bool on = reader.identity().antennaOn && reader.identity().searchMode == kSearchTypeA;
    std::vector<TypeACard*> cards;
    for (auto& c : reader.field())
        if (auto* t = dynamic_cast<TypeACard*>(c.get())) cards.push_back(t);
    if (on != st.powered) {
        for (TypeACard* c : cards) c->Power(on);
        st.powered = on;
    }
    if (!on) cards.clear();
    // A card at the edge of the field that missed the last poll is out of the reader's reach.
    cards.erase(
        std::remove_if(cards.begin(), cards.end(), [](TypeACard* c) { return !c->Reached(); }),
        cards.end());
    return cards;
}

}  // namespace kr::sim
