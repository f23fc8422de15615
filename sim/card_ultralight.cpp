// SPDX-License-Identifier: MIT
#include "card_ultralight.h"

#include <algorithm>

#include "identity.h"

namespace kr::sim {
namespace {

// Simulates two page-based tags of 4-byte pages, with all tag state kept in one page array that
// the key, the lock bits and the access settings are read from. Read and WritePage test range,
// protection and locks before they touch that array, and Write and WritePages both go through
// WritePage. Authentication opens protected pages until the card is deselected. MakeUltralight
// builds a card from option text and fills pages directly, past those checks.
const Bytes kDefaultUl{0x04, 0x1F, 0x2E, 0x3D, 0x4C, 0x5B, 0x6A};
const Bytes kDefaultUlc{0x04, 0x7C, 0x8B, 0x9A, 0xA9, 0xB8, 0xC7};
// The factory key: pages 0x2C-0x2F hold "BREAKMEIFYOUCAN!".
const Bytes kFactoryKey{'I', 'E', 'M', 'K', 'A', 'E', 'R', 'B',
                        '!', 'N', 'A', 'C', 'U', 'O', 'Y', 'F'};
constexpr int kOtpPage = 3;
constexpr int kLockPage = 2;
constexpr int kUlcLockPage = 0x28;
constexpr int kUlcCounterPage = 0x29;

}  // namespace

// The base class is built before variant_, so the choice of default UID uses the parameter. A UID
// that is passed in must have at least 7 bytes, as the body indexes u[0] to u[6].
UltralightCard::UltralightCard(Variant variant, Bytes uid)
    : TypeACard(uid.empty() ? (variant == Variant::Ultralight ? kDefaultUl : kDefaultUlc)
                            : std::move(uid)),
      variant_(variant),
      pages_(variant == Variant::Ultralight ? 16 : 48) {
    for (Page& p : pages_) p.fill(0);
    const Bytes& u = Uid();
    // The check byte is the cascade tag 0x88 XORed with the first three UID bytes: for 04 1F 2E it
    // is BD, so page 0 reads 04 1F 2E BD.
    pages_[0] = {u[0], u[1], u[2], static_cast<uint8_t>(0x88 ^ u[0] ^ u[1] ^ u[2])};
    pages_[1] = {u[3], u[4], u[5], u[6]};
    pages_[2] = {static_cast<uint8_t>(u[3] ^ u[4] ^ u[5] ^ u[6]), 0x48, 0x00, 0x00};
    if (variant == Variant::UltralightC) {
        // 0x30 is 48, one past the last page, so the test page >= auth0_ never holds.
        pages_[kAuth0Page][0] = 0x30;  // no page protected
        SetKey(kFactoryKey);
    }
}

// Each 8-byte half is stored back to front over two pages: key[0] is byte 3 of page 0x2D and
// key[7] is byte 0 of page 0x2C. The key is rebuilt on every call, so a write to a key page counts
// at the next authentication.
Bytes UltralightCard::Key() const {
    Bytes key(16);
    for (int i = 0; i < 8; ++i) {
        key[static_cast<size_t>(i)] =
            pages_[static_cast<size_t>(kKeyPage + (7 - i) / 4)][(7 - i) % 4];
        key[static_cast<size_t>(8 + i)] =
            pages_[static_cast<size_t>(kKeyPage + 2 + (7 - i) / 4)][(7 - i) % 4];
    }
    return key;
}

// Exact mirror of Key(); both index formulas must change together. The key needs at least 16
// bytes, and no lock or protection is tested.
void UltralightCard::SetKey(const Bytes& key) {
    for (int i = 0; i < 8; ++i) {
        pages_[static_cast<size_t>(kKeyPage + (7 - i) / 4)][(7 - i) % 4] =
            key[static_cast<size_t>(i)];
        pages_[static_cast<size_t>(kKeyPage + 2 + (7 - i) / 4)][(7 - i) % 4] =
            key[static_cast<size_t>(8 + i)];
    }
}

// Uses the copies taken by OnWake, not the pages. With auth0_ 0x10 and auth1_ 0, page 0x0F is open
// and page 0x10 needs authentication for reads and writes.
bool UltralightCard::Protected(int page, bool write) const {
    if (variant_ != Variant::UltralightC || authenticated_) return false;
    return page >= auth0_ && (write || !(auth1_ & 0x01));
}

void UltralightCard::OnWake() {
    if (variant_ != Variant::UltralightC) return;
    auth0_ = pages_[kAuth0Page][0];
    auth1_ = pages_[kAuth1Page][0];
}

bool UltralightCard::Readable(int page) const {
    return variant_ != Variant::UltralightC || page < kKeyPage;
}

// Page 5 is governed by bit 5 of lock[2], page 10 by bit 2 of lock[3]. Pages 0 to 2 and those from
// 16 up are never locked here.
bool UltralightCard::Locked(int page) const {
    const Page& lock = pages_[kLockPage];
    if (page >= 3 && page <= 7) return lock[2] & (1 << page);
    if (page >= 8 && page <= 15) return lock[3] & (1 << (page - 8));
    return false;
}

// Only the first page decides whether the read is refused, and out is set only on success. A read
// at 0x2A on the 48-page variant gives 0x2A and 0x2B, then eight zeros for the key pages.
uint8_t UltralightCard::Read(uint8_t page, Bytes& out) {
    // A NAK puts the tag out of the activation, as every NAK does.
    if (page >= Pages() || !Readable(page)) {
        Drop();
        return typea::kCardNak;
    }
    if (Protected(page, false)) return typea::kNotAuthenticated;
    Bytes data;
    for (int i = 0; i < 4; ++i) {
        // Wraps to the start: page 14 of 16 returns pages 14, 15, 0 and 1.
        const int p = (page + i) % Pages();
        // Key pages and protected pages inside the window read as zeros.
        if (!Readable(p) || Protected(p, false)) {
            data.insert(data.end(), 4, 0x00);
        } else {
            data.insert(data.end(), pages_[static_cast<size_t>(p)].begin(),
                        pages_[static_cast<size_t>(p)].end());
        }
    }
    out = data;
    return typea::kDone;
}

// Readable() is left out on purpose of these checks, since key pages accept writes.
uint8_t UltralightCard::WritePage(int page, const Page& data) {
    if (page >= Pages()) return typea::kCardNak;
    if (page < kLockPage) return typea::kAccessDenied;  // UID pages
    if (Protected(page, true)) return typea::kNotAuthenticated;
    if (Locked(page)) return typea::kAccessDenied;
    if (!CountTagWrite()) return typea::kCardNak;
    Page& p = pages_[static_cast<size_t>(page)];
    if (page == kLockPage) {
        // Only the lock bytes change, and their bits only get set.
        p[2] |= data[2];
        p[3] |= data[3];
    } else if (page == kOtpPage || (variant_ == Variant::UltralightC && page == kUlcLockPage)) {
        for (int i = 0; i < 4; ++i) p[i] |= data[i];
    } else if (variant_ == Variant::UltralightC && page == kUlcCounterPage) {
        // The counter is stored low byte first, and the first two data bytes are an amount to add,
        // not a new value.
        const int add = data[0] | data[1] << 8;
        const int now = p[0] | p[1] << 8;
        // The sum is an int, so it cannot wrap before the test: 0xFFF0 plus 0x0F is accepted, plus
        // 0x10 is refused and leaves the page as it was.
        if (now + add > 0xFFFF) return typea::kAccessDenied;
        p[0] = static_cast<uint8_t>(now + add);
        p[1] = static_cast<uint8_t>((now + add) >> 8);
    } else {
        p = data;
    }
    return typea::kDone;
}

uint8_t UltralightCard::Write(uint8_t page, const Bytes& data) {
    if (data.size() != 16) return kStatusBadParameter;
    return WritePage(page, {data[0], data[1], data[2], data[3]});
}

uint8_t UltralightCard::WritePages(uint8_t page, const Bytes& data) {
    if (data.empty() || data.size() % 4 != 0) return kStatusBadParameter;
    // Page by page: a refused page stops the run, the pages before it stay written.
    for (size_t i = 0; i < data.size(); i += 4) {
        const Page p{data[i], data[i + 1], data[i + 2], data[i + 3]};
        // The page number is an int, so a long run goes past the last page and is refused instead
        // of wrapping to page 0.
        if (uint8_t s = WritePage(page + static_cast<int>(i / 4), p)) return s;
    }
    return typea::kDone;
}

uint8_t UltralightCard::UltralightCAuth(const Bytes& key) {
    if (variant_ != Variant::UltralightC) return typea::kNotSupported;
    if (key != Key()) {
        Drop();
        return typea::kAuthFailed;
    }
    authenticated_ = true;
    return typea::kDone;
}

namespace {

std::unique_ptr<Card> MakeUltralight(UltralightCard::Variant v, const std::string& text) {
    CardOptions o(text);
    auto uid = o.Hex("uid", {7});
    std::optional<Bytes> key;
    std::optional<int> auth0, auth1;
    if (v == UltralightCard::Variant::UltralightC) {
        key = o.Hex("key", {16});
        auth0 = o.Number("auth0", 0xFF);
        auth1 = o.Number("auth1", 0xFF);
    }
    auto ndef = o.Hex("ndef");
    auto cc = o.Hex("cc", {4});
    if (!o.Finish()) return nullptr;
    auto card = std::make_unique<UltralightCard>(v, uid.value_or(Bytes{}));
    // ndef=HEX: NDEF-formatted, the bytes from page 4 up to the last user page.
    const int userPages = v == UltralightCard::Variant::Ultralight ? 12 : 36;
    if (ndef) {
        if (ndef->size() > static_cast<size_t>(userPages * 4)) {
            RefuseCardOption("option ndef needs at most " + std::to_string(userPages * 4) +
                             " bytes");
            return nullptr;
        }
        // The third byte gives the data area in units of 8 bytes: 12 pages are 48 bytes, so 6; 36
        // pages are 144 bytes, so 18.
        card->Memory(3) = {0xE1, 0x10, static_cast<uint8_t>(userPages / 2), 0x00};
        for (size_t i = 0; i < ndef->size(); ++i)
            card->Memory(4 + static_cast<int>(i / 4))[i % 4] = (*ndef)[i];
    }
    // cc=HEX: page 3 in place of the one ndef= writes (a blank one, a read-only one).
    if (cc) std::copy(cc->begin(), cc->end(), card->Memory(3).begin());
    if (key) card->SetKey(*key);
    // The card still works with its initial auth0_ until OnWake copies this page.
    if (auth0) card->Memory(UltralightCard::kAuth0Page)[0] = static_cast<uint8_t>(*auth0);
    if (auth1) card->Memory(UltralightCard::kAuth1Page)[0] = static_cast<uint8_t>(*auth1);
    return card;
}

const CardRegistrar kUl("ul", "MIFARE Ultralight, 16 pages [uid=HEX,ndef=HEX (from page 4),cc=HEX]",
                        [](const std::string& o) {
                            return MakeUltralight(UltralightCard::Variant::Ultralight, o);
                        });
const CardRegistrar kUlc(
    "ulc", "MIFARE Ultralight C, 48 pages [uid=HEX,key=HEX,auth0=N,auth1=N,ndef=HEX,cc=HEX]",
    [](const std::string& o) { return MakeUltralight(UltralightCard::Variant::UltralightC, o); });

}  // namespace
}  // namespace kr::sim
