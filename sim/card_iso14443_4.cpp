// SPDX-License-Identifier: MIT
#include "card_iso14443_4.h"

#include <algorithm>

namespace kr::sim {

Bytes StatusWord(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

// Looks the session's card up among the cards in the field by comparing addresses, so a pointer to
// a card that is gone is never dereferenced.
ApduCard* ActiveApduCard(Reader& reader) {
    ApduCard* active = reader.State<ApduSession>().active;
    if (!active) return nullptr;
    // The session may name a card that has left the field since.
    for (auto& c : reader.field()) {
        auto* a = dynamic_cast<ApduCard*>(c.get());
        if (a != active) continue;
        // A Type A card must also be listed by TypeACardsInField. Failing that, or not being
        // ready, gives null but keeps the session, so the same card can be found again later.
        if (auto* t = dynamic_cast<TypeACard*>(c.get())) {
            const auto inField = TypeACardsInField(reader);
            if (std::find(inField.begin(), inField.end(), t) == inField.end()) return nullptr;
        }
        return a->ApduReady() ? a : nullptr;
    }
    // No card in the field matches, so the stale pointer is dropped and the next call returns at
    // once.
    reader.State<ApduSession>().active = nullptr;
    return nullptr;
}

// Calls own() only when there is no apdu option at all; a single one replaces the whole default
// script rather than adding to it.
std::unique_ptr<ApduApplication> ApplicationFromOptions(CardOptions& o,
                                                        std::unique_ptr<ApduApplication> (*own)()) {
    const std::vector<std::string> lines = o.All("apdu");
    if (lines.empty()) return own();
    auto app = std::make_unique<ScriptedApplication>();
    for (const std::string& line : lines) {
        // Without a slash the whole line becomes the command and the response stays empty, which
        // the test below refuses. "00A4/6A82" gives the command prefix 00 A4 and the response 6A
        // 82.
        const size_t slash = line.find('/');
        auto cmd = ParseHexText(line.substr(0, slash));
        auto resp =
            slash == std::string::npos ? std::nullopt : ParseHexText(line.substr(slash + 1));
        // An empty command would be a prefix of every APDU, and a response under two bytes has no
        // room for a status word.
        if (!cmd || !resp || cmd->empty() || resp->size() < 2) {
            RefuseCardOption("option apdu=" + line +
                             " needs COMMAND/RESPONSE in hex, the response ending in SW1 SW2");
            return nullptr;
        }
        app->Add(*cmd, *resp);
    }
    return app;
}

void ScriptedApplication::Add(Bytes commandPrefix, Bytes response) {
    script_.emplace_back(std::move(commandPrefix), std::move(response));
}

Bytes ScriptedApplication::Process(const Bytes& apdu) {
    const std::pair<Bytes, Bytes>* best = nullptr;
    for (const auto& entry : script_) {
        const Bytes& prefix = entry.first;
        if (prefix.size() > apdu.size() || !std::equal(prefix.begin(), prefix.end(), apdu.begin()))
            continue;
        // Strictly longer, so of two entries with the same prefix the one added first wins.
        if (!best || prefix.size() > best->first.size()) best = &entry;
    }
    if (best) return best->second;
    // A SELECT the script does not know names a file the card does not have.
    return StatusWord(apdu.size() >= 2 && apdu[1] == 0xA4 ? kSwFileNotFound : kSwInsNotSupported);
}

namespace {

const Bytes kDefaultUid{0x04, 0x5A, 0x3C, 0x12, 0x9E, 0x61, 0x80};
// TL, T0 (FSCI 5: 64-byte frames; TA, TB, TC follow), TA, TB, TC, one historical byte.
const Bytes kDefaultAts{0x06, 0x75, 0x77, 0x81, 0x02, 0x80};

// Byte 4 is Lc. A name of 7 bytes needs at least 12 bytes in all, and a trailing Le is accepted.
// The class byte is not looked at.
bool IsSelectByName(const Bytes& apdu) {
    return apdu.size() >= 5 && apdu[1] == 0xA4 && apdu[2] == 0x04 && apdu[4] > 0 &&
           apdu.size() >= 5u + apdu[4];
}

}  // namespace

Iso14443_4Card::Iso14443_4Card(Bytes uid, Bytes ats)
    : TypeACard(uid.empty() ? kDefaultUid : std::move(uid)),
      ats_(ats.empty() ? kDefaultAts : std::move(ats)) {}

uint8_t Iso14443_4Card::ActivateIso4(Bytes& ats) {
    layer4_ = true;
    apps_.Activate();
    ats = ats_;
    return typea::kDone;
}

// Clearing layer4_ makes ApduReady false. The applications keep their state until the next
// activation resets them.
void Iso14443_4Card::OnDeselect() {
    layer4_ = false;
    apps_.Deselect();
}

void ApduApplications::Activate() {
    current_ = nullptr;
    for (auto& a : apps_) a->Reset();
}

// The order of adding matters: the first application without an AID is the default and later ones
// without an AID get no APDUs.
ApduApplication* ApduApplications::Default() {
    for (auto& a : apps_)
        if (a->Aid().empty()) return a.get();
    return nullptr;
}

// Records the APDU before routing, so refused commands appear in Received() too.
Bytes ApduApplications::Transceive(const Bytes& apdu) {
    received_.push_back(apdu);
    if (IsSelectByName(apdu)) {
        const Bytes name(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]);
        for (auto& a : apps_) {
            // The name must match in full; a shortened AID does not choose the application.
            if (!a->Aid().empty() && a->Aid() == name) {
                current_ = a.get();
                // Reset comes before Process, so selecting the application again also drops its
                // earlier state, such as the file selected in a Type 4 Tag.
                current_->Reset();
                return current_->Process(apdu);
            }
        }
        // A name no application owns goes to the default one without a reset, and clearing
        // current_ sends the following APDUs there as well. With no default, current_ stays as it
        // was.
        if (ApduApplication* d = Default()) {
            current_ = nullptr;
            return d->Process(apdu);
        }
        return StatusWord(kSwFileNotFound);
    }
    ApduApplication* app = current_ ? current_ : Default();
    return app ? app->Process(apdu) : StatusWord(kSwInsNotSupported);
}

namespace {
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwSecurity = 0x6982;
constexpr uint16_t kSwNoFile = 0x6986;  // command not allowed: no file selected
constexpr uint16_t kSwWrongOffset = 0x6B00;
constexpr uint16_t kCcFile = 0xE103;
}  // namespace

Type4TagApplication::Type4TagApplication(Config c) : c_(c), ndef_(c.maxSize, 0x00) {}

Bytes Type4TagApplication::Aid() const {
    return {
        0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, static_cast<uint8_t>(c_.version == 1 ? 0x00 : 0x01)};
}

// The leading 0x000F counts all 15 bytes, itself included, and 0x06 counts the six from the file
// id to the write access byte. A maxSize of 2048 is written as 08 00.
Bytes Type4TagApplication::CapabilityContainer() const {
    auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
    auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
    // CCLEN, mapping version, MLe, MLc, then the NDEF File Control TLV.
    // Built as one list: GCC 12 misjudges the bounds of a small vector grown by inserts.
    return {0x00,           0x0F,          static_cast<uint8_t>(c_.version == 1 ? 0x10 : 0x20),
            hi(c_.mle),     lo(c_.mle),    hi(c_.mlc),
            lo(c_.mlc),     0x04,          0x06,
            hi(c_.fileId),  lo(c_.fileId), hi(c_.maxSize),
            lo(c_.maxSize), c_.readAccess, c_.writeAccess};
}

// The caller must ensure that message.size() + 2 fits in maxSize, as the copy does not check it. A
// message of 300 bytes gets the NLEN 01 2C.
void Type4TagApplication::SetMessage(const Bytes& message) {
    std::fill(ndef_.begin(), ndef_.end(), 0x00);
    ndef_[0] = static_cast<uint8_t>(message.size() >> 8);
    ndef_[1] = static_cast<uint8_t>(message.size());
    std::copy(message.begin(), message.end(), ndef_.begin() + 2);
}

Bytes Type4TagApplication::Process(const Bytes& apdu) {
    if (apdu.size() < 4 || apdu[0] != 0x00) return StatusWord(kSwInsNotSupported);
    const uint8_t ins = apdu[1], p1 = apdu[2], p2 = apdu[3];
    // The name is not compared again, because Transceive has already matched it.
    if (ins == 0xA4 && p1 == 0x04) {  // the application itself, chosen by name
        selected_ = File::None;
        return StatusWord(kSwOk);
    }
    if (ins == 0xA4 && p1 == 0x00 && (p2 == 0x00 || p2 == 0x0C)) {
        if (apdu.size() < 7 || apdu[4] != 2) return StatusWord(kSwWrongLength);
        const uint16_t id = static_cast<uint16_t>(apdu[5] << 8 | apdu[6]);
        if (id == kCcFile) {
            selected_ = File::Cc;
        } else if (id == c_.fileId) {
            selected_ = File::Ndef;
        } else {
            // selected_ is untouched here, so after a failed SELECT the earlier file stays
            // selected.
            return StatusWord(kSwFileNotFound);
        }
        return StatusWord(kSwOk);
    }
    // P1 is the high byte: P1 01, P2 02 means offset 258.
    const size_t offset = apdu.size() >= 4 ? size_t{p1} << 8 | p2 : 0;
    if (ins == 0xB0) {
        if (apdu.size() != 5) return StatusWord(kSwWrongLength);
        if (selected_ == File::None) return StatusWord(kSwNoFile);
        // Le 00 asks for 256 bytes, which exceeds the default MLe of 255 and is refused below.
        const size_t le = apdu[4] == 0 ? 256 : apdu[4];
        if (le > c_.mle) return StatusWord(kSwWrongLength);
        // Only the NDEF file is subject to readAccess; the capability container stays readable.
        if (selected_ == File::Ndef && c_.readAccess != 0x00) return StatusWord(kSwSecurity);
        const Bytes file = selected_ == File::Cc ? CapabilityContainer() : ndef_;
        if (offset >= file.size()) return StatusWord(kSwWrongOffset);
        // A read past the end is cut short and still succeeds: offset 10 with Le 16 in the 15-byte
        // container returns 5 bytes.
        Bytes out(file.begin() + static_cast<std::ptrdiff_t>(offset),
                  file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), offset + le)));
        const Bytes sw = StatusWord(kSwOk);
        out.insert(out.end(), sw.begin(), sw.end());
        return out;
    }
    if (ins == 0xD6) {
        if (apdu.size() < 5 || apdu.size() != 5u + apdu[4]) return StatusWord(kSwWrongLength);
        if (selected_ == File::None) return StatusWord(kSwNoFile);
        if (selected_ == File::Cc || c_.writeAccess != 0x00) return StatusWord(kSwSecurity);
        const size_t lc = apdu[4];
        if (lc > c_.mlc) return StatusWord(kSwWrongLength);
        // An update that would run past the file is refused whole, so nothing is written in part.
        if (offset + lc > ndef_.size()) return StatusWord(kSwWrongOffset);
        std::copy(apdu.begin() + 5, apdu.end(),
                  ndef_.begin() + static_cast<std::ptrdiff_t>(offset));
        return StatusWord(kSwOk);
    }
    return StatusWord(kSwInsNotSupported);
}

namespace {

// A challenge of eight fixed bytes keeps sessions and tests repeatable.
std::unique_ptr<ApduApplication> DefaultScript() {
    auto app = std::make_unique<ScriptedApplication>();
    // Lc or Le is part of the prefix, so a GET CHALLENGE for another length does not match and
    // gets 6D 00.
    app->Add({0x00, 0x84, 0x00, 0x00, 0x08},
             {0x3C, 0x91, 0x07, 0xE2, 0x5B, 0x40, 0xA8, 0x16, 0x90, 0x00});
    app->Add({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, StatusWord(kSwOk));
    return app;
}

// The Type 4 Tag application's options; false when one is refused. None given: no application.
bool Type4Options(CardOptions& o, Iso14443_4Card& card) {
    auto version = o.Number("type4", 2);
    auto message = o.Hex("ndef");
    auto nlen = o.Number("nlen", 0xFFFF);
    auto maxSize = o.Number("maxsize", 0xFFFF);
    auto read = o.Number("read", 0xFF);
    auto write = o.Number("write", 0xFF);
    auto mle = o.Number("mle", 0xFFFF);
    auto mlc = o.Number("mlc", 0xFFFF);
    auto fileId = o.Hex("fileid", {2});
    if (!o.ok()) return false;
    if (!version && !message && !nlen && !maxSize && !read && !write && !mle && !mlc && !fileId)
        return true;
    Type4TagApplication::Config c;
    if (version) {
        if (*version < 1) {
            RefuseCardOption("option type4=" + std::to_string(*version) +
                             " needs the mapping version 1 or 2");
            return false;
        }
        c.version = *version;
    }
    if (maxSize) {
        // Two bytes are the least that can hold NLEN, which SetMessage and the nlen option write
        // without checking.
        if (*maxSize < 2) {
            RefuseCardOption("option maxsize=" + std::to_string(*maxSize) +
                             " needs a number from 2 to 65535");
            return false;
        }
        c.maxSize = static_cast<uint16_t>(*maxSize);
    }
    if (fileId) {
        c.fileId = static_cast<uint16_t>((*fileId)[0] << 8 | (*fileId)[1]);
        // Process tests for the container's id first, so an NDEF file with the same id could never
        // be selected.
        if (c.fileId == 0xE103) {
            RefuseCardOption("option fileid=E103 names the capability container file");
            return false;
        }
    }
    if (read) c.readAccess = static_cast<uint8_t>(*read);
    if (write) c.writeAccess = static_cast<uint8_t>(*write);
    if (mle) c.mle = static_cast<uint16_t>(*mle);
    if (mlc) c.mlc = static_cast<uint16_t>(*mlc);
    auto app = std::make_unique<Type4TagApplication>(c);
    if (message) {
        if (message->size() + 2 > c.maxSize) {
            RefuseCardOption("option ndef needs at most " + std::to_string(c.maxSize - 2) +
                             " bytes (maxsize less NLEN)");
            return false;
        }
        app->SetMessage(*message);
    }
    // Written after the message so that it overrides the real length: nlen=100 with a 10-byte
    // message stores 00 64. The value is not compared with the message or maxsize.
    if (nlen) {
        app->NdefFile()[0] = static_cast<uint8_t>(*nlen >> 8);
        app->NdefFile()[1] = static_cast<uint8_t>(*nlen);
    }
    card.AddApplication(std::move(app));
    return true;
}

// iso14443-4[:uid=HEX][,ats=HEX][,apdu=PREFIX/RESPONSE]...: scripted answers replace the default
// ones (GET CHALLENGE of 8 bytes, SELECT of the MF 3F00). The Type 4 Tag options add an NDEF Tag
// Application beside them.
const CardRegistrar kIso4(
    "iso14443-4",
    "ISO 14443-4 Type A card answering scripted APDUs [uid=,ats=,apdu=CMD/RESP]; a Type 4 Tag "
    "with any of [type4=1|2 (mapping),ndef=HEX (message),nlen=N,maxsize=N,read=N,write=N,mle=N,"
    "mlc=N,fileid=HEX]",
    [](const std::string& text) -> std::unique_ptr<Card> {
        CardOptions o(text);
        auto uid = o.Hex("uid", {4, 7, 10});
        auto ats = o.Hex("ats");
        auto card = std::make_unique<Iso14443_4Card>(uid.value_or(Bytes{}), ats.value_or(Bytes{}));
        if (!Type4Options(o, *card)) return nullptr;
        auto app = ApplicationFromOptions(o, DefaultScript);
        if (!app) return nullptr;
        // The scripted application has no AID, so it is the default and answers until a SELECT by
        // name chooses the Type 4 Tag.
        card->AddApplication(std::move(app));
        if (!o.Finish()) return nullptr;
        return card;
    });

}  // namespace
}  // namespace kr::sim
