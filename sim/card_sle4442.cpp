// SPDX-License-Identifier: MIT
#include "card_sle4442.h"

#include <bit>

#include "identity.h"
#include "iso14443a.h"
#include "subcommand.h"

namespace kr::sim {

// Models a memory card with a main memory, write protection for its first bytes and a 3-byte code,
// and serves it through command 0xC3. Handle finds the card, checks the request's length and
// range, and then works on the card's public fields or calls its methods. Verify sets the verified
// flag that the write, protect and change-code requests need; a reset or a failed Verify clears
// it. The attempt counter is separate from that flag and is refilled only by a correct code.
Sle4442Card::Sle4442Card() {
    main.fill(0xFF);
    // The answer to reset in the first four bytes, protected by the issuer.
    const uint8_t atr[] = {0xA2, 0x13, 0x10, 0x91};
    for (size_t i = 0; i < 4; ++i) {
        main[i] = atr[i];
        Protect(i);
    }
}

// A cleared bit means protected. The range test comes first, so a larger address never reaches the
// shift.
bool Sle4442Card::IsProtected(size_t address) const {
    return address < kProtected && !(protection_ >> address & 1);
}

// Bits are only ever cleared here, so protection cannot be undone. Address 5 clears mask 0x20;
// addresses outside the protected range are ignored.
void Sle4442Card::Protect(size_t address) {
    if (address < kProtected) protection_ &= ~(uint32_t{1} << address);
}

// Lowest addresses first: bit 0 of the first byte belongs to address 0.
Bytes Sle4442Card::ProtectionMemory() const {
    return {static_cast<uint8_t>(protection_), static_cast<uint8_t>(protection_ >> 8),
            static_cast<uint8_t>(protection_ >> 16), static_cast<uint8_t>(protection_ >> 24)};
}

// The counter is always readable, but the code shows as zeros until it has been verified.
Bytes Sle4442Card::SecurityMemory() const {
    if (!verified) return {counter, 0x00, 0x00, 0x00};
    return {counter, psc[0], psc[1], psc[2]};
}

// Each set bit among the low three is one attempt left: 0x07 gives 3, 0x04 gives 1.
int Sle4442Card::Attempts() const { return std::popcount(static_cast<unsigned>(counter & 0x07)); }

// The flag is cleared first, so a wrong code also ends an earlier successful verification. With no
// attempts left even the right code is refused.
uint8_t Sle4442Card::Verify(const Bytes& code) {
    verified = false;
    if (Attempts() == 0) return sle::kLocked;
    // One bit goes before the comparison, so that pulling the card cannot save a try.
    counter = static_cast<uint8_t>(counter & (counter - 1));
    if (code.size() != psc.size() || !std::equal(code.begin(), code.end(), psc.begin())) {
        return sle::kWrongPsc;
    }
    counter = sle::kFullCounter;
    verified = true;
    return 0x00;
}

namespace {

// Sub-codes of the memory-card slot.
constexpr uint8_t kReset = 0x01, kRead = 0x02, kWrite = 0x03, kReadProtection = 0x04,
                  kWriteProtection = 0x05, kReadSecurity = 0x06, kWritePsc = 0x07,
                  kVerifyPsc = 0x08;
// Above the LCD model, which has sub-codes in the same range.
constexpr int kPriority = 10;

bool Bad(Reply& r, uint8_t status = kStatusBadParameter) {
    r.Refuse(status);
    return true;
}
bool Done(const Request& q, Reply& r, const Bytes& answer = {}) {
    Echo(q, r, answer);
    return true;
}

bool Handle(Reader& rd, const Request& q, Reply& r) {
    Sle4442Card* card = rd.FindCard<Sle4442Card>();
    // Without this card the request is declined, not refused, which leaves the sub-code to another
    // handler.
    if (card == nullptr) return false;
    const Bytes& p = q.payload;
    const size_t n = p.size();
    switch (p[0]) {
        case kReset:
            if (n != 1) return Bad(r);
            // Only the flag is reset; used attempts stay used.
            card->verified = false;
            return Done(q, r, Bytes(card->main.begin(), card->main.begin() + 4));
        case kRead: {
            // The sum is formed in size_t and cannot wrap at a byte: address 0xF0 with length 0x10
            // just reaches 256.
            if (n != 3 || p[1] + size_t{p[2]} > Sle4442Card::kSize) return Bad(r);
            const auto from = card->main.begin() + p[1];
            return Done(q, r, Bytes(from, from + p[2]));
        }
        case kWrite: {
            if (n < 2 || p[1] + (n - 2) > Sle4442Card::kSize) return Bad(r);
            if (!card->verified) return Bad(r, sle::kNotVerified);
            for (size_t i = 2; i < n; ++i) {
                const size_t at = p[1] + i - 2;
                // Protected bytes are skipped without an error. Four bytes written from address 2
                // leave 2 and 3 alone, as the constructor protected them, yet the reply reports
                // success.
                if (!card->IsProtected(at)) card->main[at] = p[i];
            }
            return Done(q, r);
        }
        case kReadProtection:
            if (n != 1) return Bad(r);
            return Done(q, r, card->ProtectionMemory());
        case kWriteProtection: {
            if (n < 2 || p[1] + (n - 2) > Sle4442Card::kProtected) return Bad(r);
            if (!card->verified) return Bad(r, sle::kNotVerified);
            // A byte is protected only when the data given match its content.
            for (size_t i = 2; i < n; ++i) {
                const size_t at = p[1] + i - 2;
                // A mismatch is passed over silently; ReadProtection shows which bytes were really
                // protected.
                if (card->main[at] == p[i]) card->Protect(at);
            }
            return Done(q, r);
        }
        case kReadSecurity:
            if (n != 1) return Bad(r);
            return Done(q, r, card->SecurityMemory());
        case kWritePsc:
            if (n != 4) return Bad(r);
            if (!card->verified) return Bad(r, sle::kNotVerified);
            std::copy(p.begin() + 1, p.end(), card->psc.begin());
            return Done(q, r);
        case kVerifyPsc: {
            if (n != 4) return Bad(r);
            const uint8_t status = card->Verify(Bytes(p.begin() + 1, p.end()));
            if (status != 0) return Bad(r, status);
            return Done(q, r);
        }
        default:
            return false;
    }
}

const SubcodeRegistrar kSle(0xC3, kReset, kVerifyPsc, Handle, kPriority);

const CardRegistrar kCard(
    "sle4442", "SLE4442 memory card in the contact slot [psc=HEX,errors=N,data=HEX]",
    [](const std::string& text) -> std::unique_ptr<Card> {
        CardOptions o(text);
        const auto psc = o.Hex("psc", {3});
        const auto errors = o.Number("errors", 3);
        const auto data = o.Hex("data");
        // The first 32 addresses are kept out of reach, so the option cannot overwrite the answer
        // to reset.
        if (data && data->size() > Sle4442Card::kSize - 32) {
            RefuseCardOption(
                "option data=... needs at most 224 bytes in hex (they go from address 32 "
                "on), not " +
                std::to_string(data->size()));
            return nullptr;
        }
        if (!o.Finish()) return nullptr;
        auto card = std::make_unique<Sle4442Card>();
        if (psc) std::copy(psc->begin(), psc->end(), card->psc.begin());
        // The counter holds as many set bits as attempts are left.
        if (errors) card->counter = static_cast<uint8_t>((1u << *errors) - 1);
        if (data) std::copy(data->begin(), data->end(), card->main.begin() + 32);
        return card;
    });

}  // namespace
}  // namespace kr::sim
