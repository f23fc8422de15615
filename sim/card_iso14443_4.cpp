#include "card_iso14443_4.h"

#include <algorithm>

namespace kr::sim {

Bytes StatusWord(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

ApduCard* ActiveApduCard(Reader& reader) {
    ApduCard* active = reader.State<ApduSession>().active;
    if (!active) return nullptr;
    // The session may name a card that has left the field since.
    for (auto& c : reader.field()) {
        auto* a = dynamic_cast<ApduCard*>(c.get());
        if (a != active) continue;
        if (auto* t = dynamic_cast<TypeACard*>(c.get())) {
            const auto inField = TypeACardsInField(reader);
            if (std::find(inField.begin(), inField.end(), t) == inField.end()) return nullptr;
        }
        return a->ApduReady() ? a : nullptr;
    }
    reader.State<ApduSession>().active = nullptr;
    return nullptr;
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

bool IsSelectByName(const Bytes& apdu) {
    return apdu.size() >= 5 && apdu[1] == 0xA4 && apdu[2] == 0x04 && apdu[4] > 0 &&
           apdu.size() >= 5u + apdu[4];
}

}  // namespace

Iso14443_4Card::Iso14443_4Card(Bytes uid, Bytes ats)
    : TypeACard(uid.empty() ? kDefaultUid : std::move(uid)),
      ats_(ats.empty() ? kDefaultAts : std::move(ats)) {}

void Iso14443_4Card::AddApplication(std::unique_ptr<ApduApplication> app) {
    apps_.push_back(std::move(app));
}

uint8_t Iso14443_4Card::ActivateIso4(Bytes& ats) {
    layer4_ = true;
    current_ = nullptr;
    for (auto& a : apps_) a->Reset();
    ats = ats_;
    return typea::kDone;
}

void Iso14443_4Card::OnDeselect() {
    layer4_ = false;
    current_ = nullptr;
}

ApduApplication* Iso14443_4Card::DefaultApplication() {
    for (auto& a : apps_)
        if (a->Aid().empty()) return a.get();
    return nullptr;
}

Bytes Iso14443_4Card::Transceive(const Bytes& apdu) {
    received_.push_back(apdu);
    if (IsSelectByName(apdu)) {
        const Bytes name(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]);
        for (auto& a : apps_) {
            if (!a->Aid().empty() && a->Aid() == name) {
                current_ = a.get();
                current_->Reset();
                return current_->Process(apdu);
            }
        }
        if (ApduApplication* d = DefaultApplication()) {
            current_ = nullptr;
            return d->Process(apdu);
        }
        return StatusWord(kSwFileNotFound);
    }
    ApduApplication* app = current_ ? current_ : DefaultApplication();
    return app ? app->Process(apdu) : StatusWord(kSwInsNotSupported);
}

namespace {

// A challenge of eight fixed bytes keeps sessions and tests repeatable.
std::unique_ptr<ApduApplication> DefaultScript() {
    auto app = std::make_unique<ScriptedApplication>();
    app->Add({0x00, 0x84, 0x00, 0x00, 0x08},
             {0x3C, 0x91, 0x07, 0xE2, 0x5B, 0x40, 0xA8, 0x16, 0x90, 0x00});
    app->Add({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, StatusWord(kSwOk));
    return app;
}

// iso14443-4[:uid=HEX][,ats=HEX][,apdu=PREFIX/RESPONSE]...: scripted answers replace the default
// ones (GET CHALLENGE of 8 bytes, SELECT of the MF 3F00).
const CardRegistrar kIso4(
    "iso14443-4", "ISO 14443-4 Type A card answering scripted APDUs [uid=,ats=,apdu=CMD/RESP]",
    [](const std::string& text) -> std::unique_ptr<Card> {
        CardOptions o(text);
        auto uid = o.Hex("uid", {4, 7, 10});
        auto ats = o.Hex("ats");
        auto card = std::make_unique<Iso14443_4Card>(uid.value_or(Bytes{}), ats.value_or(Bytes{}));
        const auto lines = o.All("apdu");
        if (lines.empty()) {
            card->AddApplication(DefaultScript());
        } else {
            auto app = std::make_unique<ScriptedApplication>();
            for (const std::string& line : lines) {
                const size_t slash = line.find('/');
                auto cmd = ParseHexText(line.substr(0, slash));
                auto resp = slash == std::string::npos ? std::nullopt
                                                       : ParseHexText(line.substr(slash + 1));
                if (!cmd || !resp || cmd->empty() || resp->size() < 2) {
                    RefuseCardOption(
                        "option apdu=" + line +
                        " needs COMMAND/RESPONSE in hex, the response ending in SW1 SW2");
                    return nullptr;
                }
                app->Add(*cmd, *resp);
            }
            card->AddApplication(std::move(app));
        }
        if (!o.Finish()) return nullptr;
        return card;
    });

}  // namespace
}  // namespace kr::sim
