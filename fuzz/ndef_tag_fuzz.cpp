// SPDX-License-Identifier: MIT
// Hostile tag memory through the NDEF tag operations: a card model of the simulator, its memory
// from the fuzzer, in a simulated reader that the library reaches in-process. A tag in the field
// is what an attacker controls; the reader answers it honestly. Each run reads the tag's message
// (KR_NDEF_Read, KR_NDEF_ReadEx with tag type 4 for a Type 4 tag) and lists the records; some runs
// first save a message of their own, and a read after a save that worked must give it back. On a
// Type 2 tag a save, whatever its result, has written no page outside the data area that the tag's
// capability container names, or outside its user memory when the container names no area (a
// container that names more than the user memory is taken at its word, and not checked).
//
// Input: the tag kind, a flags byte, the length of the message saved, then what the kind takes:
//   MIFARE Classic 1K / 4K: the blocks from block 1 on (sector 0 holds the MAD), trailers fixed
//     (key A FF.. or the NFC Forum key, transport or NFC access bits) or, with flag 0x10, taken
//     from the input too;
//   NTAG213/215/216, Ultralight, Ultralight C: the pages from page 3 on (the capability container,
//     then the TLVs from page 4; the configuration pages when the input reaches them);
//   Type 4: the mapping version, the NDEF file's id, its maximum size, read and write access, MLe,
//     MLc, an ATS, then the NDEF file (NLEN first);
//   ISO 15693: the block count and size, the IC reference, then the blocks (the Type 5 capability
//     container first).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "card_iso14443_4.h"
#include "card_iso15693.h"
#include "card_mifare.h"
#include "card_ntag.h"
#include "card_ultralight.h"
#include "fuzz_helpers.h"
#include "kreader.h"
#include "link/Pccomm.h"
#include "reader.h"

namespace {

using kr::sim::Bytes;

// The input, read front to back; past its end every byte reads 0.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t u8() { return n ? (--n, *p++) : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    Bytes rest() {
        Bytes b(p, p + n);
        p += n;
        n = 0;
        return b;
    }
};

enum Kind { Classic1K, Classic4K, Ntag213, Ntag215, Ntag216, Ul, Ulc, Type4, Vicinity, kKinds };

constexpr uint8_t kFlagSave = 0x01;
constexpr uint8_t kFlagRawTrailers = 0x10;
constexpr uint8_t kFlagNfcKey = 0x20;
constexpr uint8_t kFlagNfcAccess = 0x40;

const Bytes kTransportKey(6, 0xFF);
const Bytes kNfcForumKey{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};

std::unique_ptr<kr::sim::Card> Classic(kr::sim::MifareClassicCard::Size size, uint8_t flags,
                                       Input& in) {
    auto card = std::make_unique<kr::sim::MifareClassicCard>(size);
    const bool raw = flags & kFlagRawTrailers;
    for (int s = 0; s < card->Sectors(); ++s)
        card->SetTrailer(s, (flags & kFlagNfcKey) && s > 0 ? kNfcForumKey : kTransportKey,
                         (flags & kFlagNfcAccess) && s > 0 ? Bytes{0x7F, 0x07, 0x88, 0x40}
                                                           : Bytes{0xFF, 0x07, 0x80, 0x69},
                         kTransportKey);
    for (int b = 1; b < card->Blocks() && in.n; ++b) {
        if (!raw && kr::sim::MifareClassicCard::IsTrailer(b)) continue;
        for (uint8_t& x : card->Memory(b)) x = in.u8();
    }
    return card;
}

template <class Card>
std::unique_ptr<kr::sim::Card> Pages(std::unique_ptr<Card> card, Input& in) {
    for (int p = 3; p < card->Pages() && in.n; ++p)
        for (uint8_t& x : card->Memory(p)) x = in.u8();
    return card;
}

std::unique_ptr<kr::sim::Card> Type4Tag(Input& in) {
    kr::sim::Type4TagApplication::Config c;
    c.version = 1 + (in.u8() & 1);
    c.fileId = in.u16();
    if (c.fileId == 0xE103) c.fileId = 0xE104;  // the capability container's own id
    c.maxSize = std::max<uint16_t>(in.u16(), 2);
    c.readAccess = in.u8();
    c.writeAccess = in.u8();
    c.mle = in.u16();
    c.mlc = in.u16();
    Bytes ats(in.u8() % 24);
    for (uint8_t& x : ats) x = in.u8();
    auto app = std::make_unique<kr::sim::Type4TagApplication>(c);
    const Bytes file = in.rest();
    std::copy_n(file.begin(), std::min(file.size(), app->NdefFile().size()),
                app->NdefFile().begin());
    auto card = std::make_unique<kr::sim::Iso14443_4Card>(Bytes{}, ats);
    card->AddApplication(std::move(app));
    return card;
}

std::unique_ptr<kr::sim::Card> VicinityTag(Input& in) {
    const int blocks = 1 + in.u8();
    const int size = 1 + in.u8() % 32;
    auto tag = std::make_unique<kr::sim::VicinityTag>(Bytes{}, blocks, size, in.u8());
    for (int b = 0; b < blocks && in.n; ++b)
        for (uint8_t& x : tag->Block(b)) x = in.u8();
    return tag;
}

// The pages of a Type 2 tag model and the pages of its user memory (from page 4 up to the lock
// and configuration pages); none for other kinds.
struct Type2Pages {
    std::vector<std::array<uint8_t, 4>> pages;
    int user = 0;
    // The first page a read without authentication does not get (a read that reaches it reads
    // zeros there, or is refused); past the memory when every page reads freely.
    int readProtected = 0x100;
};
Type2Pages Type2(kr::sim::Card* card) {
    Type2Pages t;
    if (auto* n = dynamic_cast<kr::sim::NtagCard*>(card)) {
        for (int p = 0; p < n->Pages(); ++p) t.pages.push_back(n->Memory(p));
        t.user = n->Pages() - 5 - 4;  // the dynamic lock page and four configuration pages
        if (n->Memory(n->Cfg1Page())[0] & kr::sim::NtagCard::kProt)
            t.readProtected = n->Memory(n->Cfg0Page())[3];
    } else if (auto* u = dynamic_cast<kr::sim::UltralightCard*>(card)) {
        for (int p = 0; p < u->Pages(); ++p) t.pages.push_back(u->Memory(p));
        t.user = u->variant() == kr::sim::UltralightCard::Variant::Ultralight ? 12 : 0x28 - 4;
        if (u->variant() == kr::sim::UltralightCard::Variant::UltralightC &&
            !(u->Memory(kr::sim::UltralightCard::kAuth1Page)[0] & 0x01))
            t.readProtected = u->Memory(kr::sim::UltralightCard::kAuth0Page)[0];
    }
    return t;
}

// The pages from page 4 that a save may write: the data area the capability container names, or
// the tag's user memory when it names none; -1 (nothing checked) for a container that names more
// than the user memory, which the mapping takes at its word.
int WritablePages(const Type2Pages& t) {
    if (t.pages.empty()) return -1;
    const auto& cc = t.pages[3];
    const int named = (cc[2] * 8 + 3) / 4;
    if (cc[0] == 0xE1 && named > 0) return named <= t.user ? named : -1;
    return t.user;
}

std::unique_ptr<kr::sim::Card> MakeTag(Kind kind, uint8_t flags, Input& in) {
    using kr::sim::MifareClassicCard;
    using kr::sim::NtagCard;
    using kr::sim::UltralightCard;
    switch (kind) {
        case Classic1K:
            return Classic(MifareClassicCard::Size::k1K, flags, in);
        case Classic4K:
            return Classic(MifareClassicCard::Size::k4K, flags, in);
        case Ntag213:
            return Pages(std::make_unique<NtagCard>(NtagCard::Variant::Ntag213), in);
        case Ntag215:
            return Pages(std::make_unique<NtagCard>(NtagCard::Variant::Ntag215), in);
        case Ntag216:
            return Pages(std::make_unique<NtagCard>(NtagCard::Variant::Ntag216), in);
        case Ul:
            return Pages(std::make_unique<UltralightCard>(UltralightCard::Variant::Ultralight), in);
        case Ulc:
            return Pages(std::make_unique<UltralightCard>(UltralightCard::Variant::UltralightC),
                         in);
        case Type4:
            return Type4Tag(in);
        case Vicinity:
        case kKinds:
            break;
    }
    return VicinityTag(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 8192) return 0;
    Input in{data, size};
    const Kind kind = static_cast<Kind>(in.u8() % kKinds);
    const uint8_t flags = in.u8();
    const Bytes text(in.u8() % 253, 'x');  // a Text record holds at most 252 bytes

    kr::sim::Reader reader(0x0000);
    reader.AnswerAnyAddress(true);
    // Each tag operation sets the search mode it needs.
    reader.identity().searchMode = 0x00;
    std::unique_ptr<kr::sim::Card> tag = MakeTag(kind, flags, in);
    kr::sim::Card* model = tag.get();
    reader.AddCard(std::move(tag));
    const Type2Pages before = Type2(model);
    const int writable = WritablePages(before);
    kr::fuzz::SimLink link(reader);
    const kr::UseTransport use(link);

    KR_NDEF_Free();
    KR_NDEF_Initial();
    const bool type4 = kind == Type4;
    int saved = 0;
    if (flags & kFlagSave) {
        KR_NDEF_AddRecord(0, static_cast<int>(text.size()), text.data());
        saved = type4 ? KR_NDEF_SaveEx(0, 4) : KR_NDEF_Save(0);
        KR_NDEF_ClearRecords();
        if (writable >= 0) {
            const Type2Pages after = Type2(model);
            for (size_t p = 0; p < before.pages.size(); ++p)
                if ((p < 4 || p >= 4 + static_cast<size_t>(writable)) &&
                    after.pages[p] != before.pages[p])
                    std::abort();  // a page outside the data area was written
        }
        // Nothing to read back: a data area not checked, or pages the read cannot get without
        // the key the save may have authenticated with.
        if (before.pages.size() && (writable < 0 || before.readProtected < 4 + before.user))
            saved = 0;
    }
    const int n = type4 ? KR_NDEF_ReadEx(0, 4) : KR_NDEF_Read(0);
    if (n < (type4 ? -8 : -1) || n > 50) std::abort();
    kr::fuzz::ListRecords();
    // What was saved reads back: one Text record, "en", the data.
    if (saved > 0 && n > 0) {
        unsigned char uri = 0, got[255];
        int length = -1;
        if (n != 1 || KR_NDEF_GetRecord(0, &uri, &length, got) != 1 || uri != 0 ||
            length != static_cast<int>(text.size()) || !std::equal(text.begin(), text.end(), got))
            std::abort();
    }
    KR_NDEF_Free();
    return 0;
}
