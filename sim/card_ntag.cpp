// SPDX-License-Identifier: MIT
#include "card_ntag.h"

#include <algorithm>

#include "card_ultralight.h"
#include "identity.h"
#include "subcommand.h"

namespace kr::sim {
namespace {

// Models the three NTAG tags as arrays of 4-byte pages and connects them to the reader's command
// 0xC0. PassThrough and ReaderComposed find the active tag with SelectedNtag, call one tag method
// and hand its status and data to Answer; a forwarded READ may go to an Ultralight instead. The
// access rules are read from the configuration pages on every check, so a write to those pages
// already affects the next command. A refusal by the tag goes through Nak, which drops it, while a
// wrong data length returns a bad-parameter status and leaves it selected. MakeNtag builds a tag
// from text options by editing its pages directly.
struct VariantInfo {
    const char* kind;
    int pages;
    uint8_t storageSize;  // GET_VERSION byte 6
    uint8_t ccSize;       // capability container byte 2: data area / 8
    Bytes uid;
};

// The enumerator value is the index, so the rows must stay in the order of NtagCard::Variant.
const VariantInfo& Info(NtagCard::Variant v) {
    static const VariantInfo info[] = {
        {"ntag213", 45, 0x0F, 0x12, {0x04, 0x13, 0x21, 0x3A, 0x4B, 0x5C, 0x6D}},
        {"ntag215", 135, 0x11, 0x3E, {0x04, 0x15, 0x22, 0x3B, 0x4C, 0x5D, 0x6E}},
        {"ntag216", 231, 0x13, 0x6D, {0x04, 0x16, 0x23, 0x3C, 0x4D, 0x5E, 0x6F}},
    };
    return info[static_cast<int>(v)];
}

constexpr int kLockPage = 2;
constexpr int kCcPage = 3;

}  // namespace

// A non-empty UID needs at least 7 bytes, because u[0] to u[6] are read without a check. The page
// vector has its final size before the body runs, which Cfg0Page() and its siblings depend on:
// they count back from the end, so with 45 pages CFG0 is page 41, CFG1 42, PWD 43 and PACK 44.
NtagCard::NtagCard(Variant variant, Bytes uid)
    : TypeACard(uid.empty() ? Info(variant).uid : std::move(uid)),
      variant_(variant),
      pages_(static_cast<size_t>(Info(variant).pages)) {
    for (Page& p : pages_) p.fill(0);
    const Bytes& u = Uid();
    // The last byte is the check byte of the first cascade level, which covers the cascade tag
    // 0x88 as well as three UID bytes. For the default NTAG213 UID it is 0x88 ^ 0x04 ^ 0x13 ^ 0x21
    // = 0xBE.
    pages_[0] = {u[0], u[1], u[2], static_cast<uint8_t>(0x88 ^ u[0] ^ u[1] ^ u[2])};
    pages_[1] = {u[3], u[4], u[5], u[6]};
    // Byte 0 checks the other four UID bytes, 0x3A ^ 0x4B ^ 0x5C ^ 0x6D = 0x40 for the default
    // NTAG213. Bytes 2 and 3 are the lock bits that Locked() tests.
    pages_[kLockPage] = {static_cast<uint8_t>(u[3] ^ u[4] ^ u[5] ^ u[6]), 0x48, 0x00, 0x00};
    pages_[kCcPage] = {0xE1, 0x10, Info(variant).ccSize, 0x00};
    // Factory configuration: no mirror, no page protected, password FF FF FF FF, PACK 00 00.
    pages_[static_cast<size_t>(Cfg0Page())] = {0x04, 0x00, 0x00, 0xFF};
    // The zero ACCESS byte also means no configuration lock, no NFC counter and no limit on
    // password attempts.
    pages_[static_cast<size_t>(Cfg1Page())] = {0x00, 0x05, 0x00, 0x00};
    pages_[static_cast<size_t>(PwdPage())] = {0xFF, 0xFF, 0xFF, 0xFF};
    // A stand-in for the manufacturer's signature over the UID: the reader only carries it.
    signature.resize(32);
    for (size_t i = 0; i < signature.size(); ++i)
        signature[i] = static_cast<uint8_t>(u[i % u.size()] ^ (0x1D * (i + 1)));
}

std::string NtagCard::Kind() const { return Info(variant_).kind; }

uint8_t NtagCard::Nak(uint8_t status) {
    Drop();
    return status;
}

// AUTH0 is the first protected page: 0x04 covers page 4 onwards, while the factory value 0xFF lies
// above page 230, the last one of the largest variant, and so protects nothing.
bool NtagCard::Protected(int page, bool write) const {
    if (authenticated_ || page < Auth0()) return false;
    return write || (Access() & kProt);
}

// Bits 3 to 7 of lock byte 2 stand for the pages of the same number, and byte 3 covers pages 8 to
// 15: byte 3 = 0x04 locks page 10.
bool NtagCard::Locked(int page) const {
    const Page& lock = pages_[kLockPage];
    if (page >= 3 && page <= 7) return lock[2] & (1 << page);
    if (page >= 8 && page <= 15) return lock[3] & (1 << (page - 8));
    return false;
}

// Blanks a page instead of refusing it, so a read that started on a readable page can run into a
// protected one without showing its content. PWD and PACK stay blank even after authentication.
NtagCard::Page NtagCard::Shown(int page) const {
    if (page == PwdPage() || page == PackPage() || Protected(page, false)) return Page{};
    return pages_[static_cast<size_t>(page)];
}

// The flag is set even when the counter already stands at its 24-bit maximum, where it stays
// instead of wrapping to 0. OnWake clears the flag for the next activation.
void NtagCard::CountRead() {
    if (!(Access() & kCounterEnabled) || counted_) return;
    counted_ = true;
    if (counter < 0xFFFFFF) ++counter;
}

uint8_t NtagCard::GetVersion(Bytes& out) const {
    out = {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, Info(variant_).storageSize, 0x03};
    return typea::kDone;
}

uint8_t NtagCard::ReadPages(uint8_t page, Bytes& out) {
    if (page >= Pages()) return Nak(typea::kCardNak);
    // Only the first page decides whether the READ is refused. With AUTH0 = 4 and PROT set, an
    // unauthenticated READ of page 2 returns pages 2 and 3 followed by 8 zero bytes.
    if (Protected(page, false)) return Nak(typea::kNotAuthenticated);
    out.clear();
    // Past the last page the read rolls over to page 0.
    for (int i = 0; i < 4; ++i) {
        // On a 45-page tag a READ of page 43 gives pages 43, 44, 0 and 1, the first two as zeros.
        const Page p = Shown((page + i) % Pages());
        out.insert(out.end(), p.begin(), p.end());
    }
    CountRead();
    return typea::kDone;
}

uint8_t NtagCard::FastRead(uint8_t start, uint8_t end, Bytes& out) {
    if (start > end || end >= Pages()) return Nak(typea::kCardNak);
    // Unlike READ, one protected page anywhere in the range refuses the whole command. The check
    // runs before out is touched, so a refused read leaves the caller's buffer as it was.
    for (int p = start; p <= end; ++p)
        if (Protected(p, false)) return Nak(typea::kNotAuthenticated);
    out.clear();
    for (int p = start; p <= end; ++p) {
        const Page s = Shown(p);
        out.insert(out.end(), s.begin(), s.end());
    }
    CountRead();
    return typea::kDone;
}

// All checks come before the first change to the page, so a refused write leaves the memory as it
// was. The order also decides which status the reader sees when several checks would fail.
uint8_t NtagCard::WritePage(uint8_t page, const Bytes& data) {
    if (data.size() != 4) return kStatusBadParameter;
    if (page >= Pages()) return Nak(typea::kCardNak);
    if (page < kLockPage) return Nak(typea::kAccessDenied);  // UID pages
    if (Protected(page, true)) return Nak(typea::kNotAuthenticated);
    if (Locked(page)) return Nak(typea::kAccessDenied);
    const bool config = page == Cfg0Page() || page == Cfg1Page();
    // The configuration lock holds even after authentication, but covers CFG0 and CFG1 only; PWD
    // and PACK can still be written.
    if (config && (Access() & kCfgLock)) return Nak(typea::kAccessDenied);
    if (!CountTagWrite()) return Nak(typea::kCardNak);
    Page& p = pages_[page];
    if (page == kLockPage) {
        // Only the lock bytes change, and their bits only get set.
        p[2] |= data[2];
        // Bytes 0 and 1 of the data are ignored, which keeps the UID check byte intact.
        p[3] |= data[3];
    } else if (page == kCcPage) {
        // One-time bits are OR-ed in: E1 10 12 00 written with 00 00 00 0F becomes E1 10 12 0F,
        // and a later write of zeros changes nothing.
        for (int i = 0; i < 4; ++i) p[i] |= data[i];
    } else if (page == Pages() - 5) {
        for (int i = 0; i < 3; ++i) p[i] |= data[i];  // dynamic lock bits; byte 3 is RFU
    } else {
        std::copy(data.begin(), data.end(), p.begin());
    }
    return typea::kDone;
}

uint8_t NtagCard::CompatibilityWrite(uint8_t page, const Bytes& data) {
    if (data.size() != 16) return kStatusBadParameter;
    return WritePage(page, Bytes(data.begin(), data.begin() + 4));
}

uint8_t NtagCard::WritePages(uint8_t page, const Bytes& data) {
    if (data.empty() || data.size() % 4 != 0) return kStatusBadParameter;
    // Page by page: a refused page stops the run, the pages before it stay written.
    for (size_t i = 0; i < data.size(); i += 4) {
        const int at = page + static_cast<int>(i / 4);
        if (at > 0xFF) return Nak(typea::kCardNak);
        const Bytes four(data.begin() + static_cast<std::ptrdiff_t>(i),
                         data.begin() + static_cast<std::ptrdiff_t>(i) + 4);
        // Three pages of data at page 4 go to pages 4, 5 and 6; if page 5 is refused, its status
        // is returned and page 6 is not tried.
        if (uint8_t s = WritePage(static_cast<uint8_t>(at), four)) return s;
    }
    return typea::kDone;
}

uint8_t NtagCard::ReadCounter(uint8_t which, Bytes& out) {
    if (which != 0x02) return Nak(typea::kCardNak);  // the NFC counter is counter 2
    if (!(Access() & kCounterEnabled)) return Nak(typea::kAccessDenied);
    if ((Access() & kCounterProtected) && !authenticated_) return Nak(typea::kNotAuthenticated);
    // Low byte first: a count of 0x012345 is returned as 45 23 01.
    out = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
           static_cast<uint8_t>(counter >> 16)};
    return typea::kDone;
}

uint8_t NtagCard::PasswordAuth(const Bytes& password, Bytes& pack) {
    if (password.size() != 4) return kStatusBadParameter;
    const int limit = Access() & kAuthLimit;
    // Tested before the comparison, so once the limit is reached even the right password is
    // refused. With AUTHLIM = 3, the fourth attempt after three wrong ones fails whatever it
    // carries.
    if (limit != 0 && failedAuths >= limit) return Nak(typea::kAuthFailed);
    const Page& pwd = pages_[static_cast<size_t>(PwdPage())];
    if (!std::equal(pwd.begin(), pwd.end(), password.begin())) {
        // Failures are counted with AUTHLIM = 0 too, so a limit set later applies to the failures
        // already collected.
        ++failedAuths;
        return Nak(typea::kAuthFailed);
    }
    failedAuths = 0;
    authenticated_ = true;
    const Page& p = pages_[static_cast<size_t>(PackPage())];
    pack = {p[0], p[1]};
    return typea::kDone;
}

uint8_t NtagCard::ReadSignature(uint8_t address, Bytes& out) {
    if (address != 0x00) return Nak(typea::kCardNak);
    out = signature;
    return typea::kDone;
}

namespace {

constexpr uint8_t kNtagCommand = 0xC0;
constexpr uint8_t kPassThrough = 0x10;
constexpr uint8_t kWriteMulti = 0x14;
constexpr uint8_t kCompatibleWrite = 0x15;
constexpr uint8_t kReadCounter = 0x16;
constexpr uint8_t kNfcCounter = 0x02;

// The selected card when it is an NTAG; otherwise the reader refuses.
NtagCard* SelectedNtag(Reader& rd, Reply& r) {
    // The first active card settles the result. On nullptr the refusal is already in the reply, so
    // callers just return.
    for (TypeACard* c : TypeACardsInField(rd)) {
        if (c->state() != TypeACard::State::Active) continue;
        if (auto* t = dynamic_cast<NtagCard*>(c)) return t;
        // A tag without the command answers NAK and falls back out of the activation.
        c->Drop();
        r.Refuse(typea::kNotSupported);
        return nullptr;
    }
    r.Refuse(typea::kNoCard);
    return nullptr;
}

// The answer is a reference, so callers may pass the buffer that the tag call in the same argument
// list fills: it is read only after that call has returned.
void Answer(const Request& q, Reply& r, uint8_t status, const Bytes& answer = {}) {
    if (status != typea::kDone) return r.Refuse(status);
    Echo(q, r, answer);
}

// Sub-code 0x10: 0x10, a parameter byte (how long the reader waits for the tag; the simulated
// tag answers at once), the NTAG command byte and its arguments. The reply carries the tag's
// answer behind the echo.
bool PassThrough(Reader& rd, const Request& q, Reply& r) {
    const Bytes& p = q.payload;
    if (p.size() < 3) {
        r.Refuse(kStatusBadParameter);
        return true;
    }
    // The arguments start behind the sub-code, the wait parameter and the tag command.
    const Bytes args(p.begin() + 3, p.end());
    // READ is common to the Type 2 tags: an Ultralight answers the forwarded command as well.
    if (p[2] == 0x30 && args.size() == 1) {
        for (TypeACard* c : TypeACardsInField(rd)) {
            if (c->state() != TypeACard::State::Active || dynamic_cast<NtagCard*>(c)) continue;
            // Another kind of active card ends the search; SelectedNtag below then drops it and
            // sets the refusal.
            if (!dynamic_cast<UltralightCard*>(c)) break;
            Bytes out;
            Answer(q, r, c->Read(args[0], out), out);
            return true;
        }
    }
    NtagCard* t = SelectedNtag(rd, r);
    if (!t) return true;
    // Checks the exact argument count before a case indexes args, and sets the refusal itself when
    // it does not match.
    auto sized = [&](size_t n) {
        if (args.size() == n) return true;
        r.Refuse(kStatusBadParameter);
        return false;
    };
    Bytes out;
    switch (p[2]) {
        case 0x60:  // GET_VERSION
            if (sized(0)) Answer(q, r, t->GetVersion(out), out);
            break;
        case 0x30:  // READ
            if (sized(1)) Answer(q, r, t->ReadPages(args[0], out), out);
            break;
        case 0x3A:  // FAST_READ
            if (sized(2)) Answer(q, r, t->FastRead(args[0], args[1], out), out);
            break;
        case 0xA2:  // WRITE
            if (sized(5)) Answer(q, r, t->WritePage(args[0], Bytes(args.begin() + 1, args.end())));
            break;
        case 0xA0:  // COMPATIBILITY_WRITE, both of its parts in one payload
            if (sized(17))
                Answer(q, r, t->CompatibilityWrite(args[0], Bytes(args.begin() + 1, args.end())));
            break;
        case 0x39:  // READ_CNT
            if (sized(1)) Answer(q, r, t->ReadCounter(args[0], out), out);
            break;
        case 0x1B:  // PWD_AUTH
            if (sized(4)) Answer(q, r, t->PasswordAuth(args, out), out);
            break;
        case 0x3C:  // READ_SIG
            if (sized(1)) Answer(q, r, t->ReadSignature(args[0], out), out);
            break;
        default:
            r.Refuse(typea::kNotSupported);
    }
    return true;
}

// Sub-codes the reader turns into tag commands itself.
bool ReaderComposed(Reader& rd, const Request& q, Reply& r) {
    const Bytes& p = q.payload;
    const uint8_t sub = p[0];
    if (sub == kWriteMulti || sub == kCompatibleWrite) {
        if (p.size() < 2) {
            r.Refuse(kStatusBadParameter);
            return true;
        }
        NtagCard* t = SelectedNtag(rd, r);
        if (!t) return true;
        // The length is not checked here: both tag methods refuse a size they cannot use.
        const Bytes data(p.begin() + 2, p.end());
        Answer(q, r,
               sub == kWriteMulti ? t->WritePages(p[1], data) : t->CompatibilityWrite(p[1], data));
        return true;
    }
    if (sub == kReadCounter) {
        if (p.size() != 1) {
            r.Refuse(kStatusBadParameter);
            return true;
        }
        NtagCard* t = SelectedNtag(rd, r);
        if (!t) return true;
        Bytes out;
        Answer(q, r, t->ReadCounter(kNfcCounter, out), out);
        return true;
    }
    return false;
}

const SubcodeRegistrar kPassThroughCode(kNtagCommand, kPassThrough, kPassThrough, PassThrough);
// One handler serves the whole range 0x14 to 0x16, so a sub-code added within it needs its own
// branch there.
const SubcodeRegistrar kComposedCodes(kNtagCommand, kWriteMulti, kReadCounter, ReaderComposed);

std::unique_ptr<Card> MakeNtag(NtagCard::Variant v, const std::string& text) {
    CardOptions o(text);
    auto uid = o.Hex("uid", {7});
    auto pwd = o.Hex("pwd", {4});
    auto pack = o.Hex("pack", {2});
    auto auth0 = o.Number("auth0", 0xFF);
    auto authlim = o.Number("authlim", 7);
    auto counter = o.Number("counter", 0xFFFFFF);
    auto sig = o.Hex("sig", {32});
    auto ndef = o.Hex("ndef");
    auto cc = o.Hex("cc", {4});
    const bool prot = o.Has("prot");
    if (prot) o.All("prot");
    if (!o.Finish()) return nullptr;
    auto card = std::make_unique<NtagCard>(v, uid.value_or(Bytes{}));
    // ndef=HEX: the bytes from page 4 on, within the user memory that the CC names.
    if (ndef) {
        // The limit comes from the factory capability container, 0x12 * 8 = 144 bytes for an
        // NTAG213, so this must run before cc= replaces page 3.
        const size_t area = size_t{card->Memory(3)[2]} * 8;
        if (ndef->size() > area) {
            RefuseCardOption("option ndef needs at most " + std::to_string(area) + " bytes");
            return nullptr;
        }
        // Byte 5 of the data lands in page 5, byte 1. Memory() bypasses the lock and protection
        // checks of WritePage.
        for (size_t i = 0; i < ndef->size(); ++i)
            card->Memory(4 + static_cast<int>(i / 4))[i % 4] = (*ndef)[i];
    }
    NtagCard::Page& cfg0 = card->Memory(card->Cfg0Page());
    NtagCard::Page& cfg1 = card->Memory(card->Cfg1Page());
    if (pwd) std::copy(pwd->begin(), pwd->end(), card->Memory(card->PwdPage()).begin());
    if (pack) std::copy(pack->begin(), pack->end(), card->Memory(card->PackPage()).begin());
    if (auth0) cfg0[3] = static_cast<uint8_t>(*auth0);
    // Replaces only the three limit bits and keeps the other access bits.
    if (authlim) cfg1[0] = static_cast<uint8_t>((cfg1[0] & ~NtagCard::kAuthLimit) | *authlim);
    if (prot) cfg1[0] |= NtagCard::kProt;
    // Giving the option at all switches the counter on, even with the value 0; without it
    // ReadCounter refuses.
    if (counter) {
        cfg1[0] |= NtagCard::kCounterEnabled;
        card->counter = static_cast<uint32_t>(*counter);
    }
    if (sig) card->signature = *sig;
    // cc=HEX: page 3 as it stands after the ndef= data went in (a blank one, a read-only one).
    if (cc) std::copy(cc->begin(), cc->end(), card->Memory(3).begin());
    return card;
}

// Must stay above the registrars: objects in one source file are initialised from top to bottom,
// and their constructors use this text.
const std::string kOptionsHelp =
    "[uid=HEX,pwd=HEX,pack=HEX,auth0=N,prot,authlim=N,counter=N,sig=HEX,ndef=HEX,cc=HEX]";
const CardRegistrar kNtag213("ntag213", "NTAG213, 45 pages " + kOptionsHelp,
                             [](const std::string& o) {
                                 return MakeNtag(NtagCard::Variant::Ntag213, o);
                             });
const CardRegistrar kNtag215("ntag215", "NTAG215, 135 pages " + kOptionsHelp,
                             [](const std::string& o) {
                                 return MakeNtag(NtagCard::Variant::Ntag215, o);
                             });
const CardRegistrar kNtag216("ntag216", "NTAG216, 231 pages " + kOptionsHelp,
                             [](const std::string& o) {
                                 return MakeNtag(NtagCard::Variant::Ntag216, o);
                             });

}  // namespace
}  // namespace kr::sim
