// SPDX-License-Identifier: MIT
#include "sam.h"

#include <string>
#include <vector>

#include "identity.h"
#include "iso14443a.h"

namespace kr::sim {

namespace {
const Bytes kOk{0x90, 0x00};
Bytes Sw(uint8_t sw1, uint8_t sw2) { return {sw1, sw2}; }
}  // namespace

Bytes SamCard::Apdu(const Bytes& c) {
    // Class, instruction and two parameter bytes are read below, so a shorter command ends here.
    if (c.size() < 4) return Sw(0x67, 0x00);
    if (c[0] != 0x00) return Sw(0x6E, 0x00);
    const uint8_t ins = c[1], p1 = c[2], p2 = c[3];
    switch (ins) {
        case 0x84: {  // GET CHALLENGE
            // The fifth byte is the number of random bytes wanted; only 4 and 8 are granted.
            if (c.size() != 5 || p1 != 0 || p2 != 0) return Sw(0x6A, 0x86);
            if (c[4] != 4 && c[4] != 8) return Sw(0x67, 0x00);
            // The challenge is kept in the card as well as returned, and a new request replaces
            // it.
            challenge.resize(c[4]);
            for (uint8_t& b : challenge) b = static_cast<uint8_t>(random_());
            Bytes out = challenge;
            out.insert(out.end(), kOk.begin(), kOk.end());
            return out;
        }
        case 0xA4: {  // SELECT
            // The length byte must count exactly the bytes after it: 00 A4 00 00 02 3F 00 has 7
            // bytes, and 7 - 5 = 2.
            if (c.size() < 5 || c[4] != c.size() - 5) return Sw(0x67, 0x00);
            const Bytes name(c.begin() + 5, c.end());
            if (p1 == 0x00 && p2 == 0x00) {
                if (name != Bytes{0x3F, 0x00} && name != Bytes{0x3F, 0x01}) return Sw(0x6A, 0x82);
                selected = name;
                return kOk;
            }
            if (p1 == 0x04 && p2 == 0x00) {
                // A leading part of the AID is enough to match, but an empty name is not. The size
                // test keeps std::equal from reading past the end of the AID.
                if (name.empty() || name.size() > aid.size() ||
                    !std::equal(name.begin(), name.end(), aid.begin())) {
                    return Sw(0x6A, 0x82);
                }
                // The full AID is stored even when only its beginning was sent.
                selected = aid;
                // FCI: template, DF name.
                Bytes out;
                out.reserve(4 + aid.size() + kOk.size());  // GCC 12 misjudges a regrown vector
                // The outer length also covers the inner tag and length bytes: a 5-byte AID gives
                // 6F 07 84 05, then the AID and 90 00.
                for (const uint8_t b : {uint8_t{0x6F}, static_cast<uint8_t>(aid.size() + 2),
                                        uint8_t{0x84}, static_cast<uint8_t>(aid.size())}) {
                    out.push_back(b);
                }
                for (const uint8_t b : aid) out.push_back(b);
                out.insert(out.end(), kOk.begin(), kOk.end());
                return out;
            }
            return Sw(0x6A, 0x86);
        }
        default:
            return Sw(0x6D, 0x00);
    }
}

namespace {

namespace base {
constexpr uint8_t kSetRate = 0x10, kReset = 0x11, kApdu = 0x12, kPps = 0x13;
}

// The SAM in slot (1 to 3), or null.
SamCard* InSlot(Reader& rd, int slot) {
    for (auto& c : rd.field())
        if (auto* s = dynamic_cast<SamCard*>(c.get()); s && s->slot() == slot) return s;
    return nullptr;
}

using SlotHandler = void (*)(Reader&, int slot, SamSlot&, const Request&, Reply&);

// Needs neither a card nor power, so the rate can be set before the first reset.
void SetRate(Reader&, int, SamSlot& s, const Request& q, Reply& r) {
    if (q.payload.size() != 1) return r.Refuse(kStatusBadParameter);
    s.rate = q.payload[0];
}

void Reset(Reader& rd, int slot, SamSlot& s, const Request& q, Reply& r) {
    if (q.payload.size() > 1) return r.Refuse(kStatusBadParameter);
    SamCard* card = InSlot(rd, slot);
    if (!card) {
        // A reset that finds no card also ends the powered state left by an earlier one.
        s.powered = false;
        return r.Refuse(sam::kNoSam);
    }
    s.resetParameter = q.payload;
    // PPS bytes agreed before the reset no longer apply; the rate is kept.
    s.pps.clear();
    s.powered = true;
    card->Reset();
    r.data = card->Atr();
}

void Apdu(Reader& rd, int slot, SamSlot& s, const Request& q, Reply& r) {
    SamCard* card = InSlot(rd, slot);
    // A missing card is reported ahead of missing power, and both ahead of an empty command.
    if (!card) return r.Refuse(sam::kNoSam);
    if (!s.powered) return r.Refuse(sam::kNotPowered);
    if (q.payload.empty()) return r.Refuse(kStatusBadParameter);
    r.data = card->Apdu(q.payload);
}

// PPS follows the answer to reset; one or two rate bytes.
void Pps(Reader& rd, int slot, SamSlot& s, const Request& q, Reply& r) {
    if (q.payload.empty() || q.payload.size() > 2) return r.Refuse(kStatusBadParameter);
    if (!InSlot(rd, slot)) return r.Refuse(sam::kNoSam);
    if (!s.powered) return r.Refuse(sam::kNotPowered);
    s.pps = q.payload;
    // The first PPS byte also replaces the rate set by SetRate.
    s.rate = q.payload[0];
}

struct SlotCommands {
    explicit SlotCommands(uint8_t code, SlotHandler h) {
        for (int slot = 1; slot <= 3; ++slot) {
            CommandRegistrar(static_cast<uint8_t>(code + 4 * (slot - 1)),
                             [h, slot](Reader& rd, const Request& q, Reply& r) {
                                 SamSlot& s =
                                     rd.State<SamSlots>().slots[static_cast<size_t>(slot - 1)];
                                 h(rd, slot, s, q, r);
                             });
        }
    }
};

const SlotCommands kSetRate(base::kSetRate, SetRate);
const SlotCommands kReset(base::kReset, Reset);
const SlotCommands kApdu(base::kApdu, Apdu);
const SlotCommands kPps(base::kPps, Pps);

std::string HexText(const Bytes& b) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    // The high half comes first, so 0x3B becomes "3B".
    for (uint8_t x : b) out += {kDigits[x >> 4], kDigits[x & 15]};
    return out;
}

// A default ATR per slot: T=1 SAMs whose historical bytes name the slot, closed by the check
// byte TCK (the XOR of every byte after TS) that an ATR offering T=1 carries.
Bytes DefaultAtr(int slot) {
    Bytes atr{0x3B, 0xF5, 0x13, 0x00, 0x00, 0x81, 0x31,
              0xFE, 0x45, 'S',  'A',  'M',  '0',  static_cast<uint8_t>('0' + slot)};
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

const CardRegistrar kCard(
    "sam", "SAM in a contact slot [slot=1..3 (1),atr=HEX,aid=HEX]",
    [](const std::string& text) -> std::unique_ptr<Card> {
        CardOptions o(text);
        const std::vector<std::string> slots = o.All("slot");
        const auto atr = o.Hex("atr");
        const auto aid = o.Hex("aid");
        // Ends the option parsing before any value is used, so the range checks below see only
        // accepted options.
        if (!o.Finish()) return nullptr;
        int slot = 1;
        if (!slots.empty()) {
            const std::string& v = slots.back();
            // A repeated slot option is refused, as is anything but a single digit from 1 to 3.
            if (slots.size() > 1 || v.size() != 1 || v[0] < '1' || v[0] > '3') {
                RefuseCardOption("option slot=" + v + " needs a number from 1 to 3");
                return nullptr;
            }
            slot = v[0] - '0';
        }
        if (atr && (atr->size() < 2 || atr->size() > 33)) {
            RefuseCardOption("option atr=" + HexText(*atr) + " needs 2 to 33 bytes in hex");
            return nullptr;
        }
        if (aid && (aid->size() < 5 || aid->size() > 16)) {
            RefuseCardOption("option aid=" + HexText(*aid) + " needs 5 to 16 bytes in hex");
            return nullptr;
        }
        // The default ATR depends on the slot, so the slot has to be settled before this.
        auto card = std::make_unique<SamCard>(slot, atr.value_or(DefaultAtr(slot)));
        if (aid) card->aid = *aid;
        card->Reset();
        return card;
    });

}  // namespace
}  // namespace kr::sim
