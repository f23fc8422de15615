// SPDX-License-Identifier: MIT
// Cards that answer APDUs over the ISO 14443-4 block protocol, and the applications inside them.
//
// The reader's APDU command (0x32) goes to the card the reader activated last (ApduSession): a
// Type A card after its activation with RATS, or a card of another technology that sets the
// session when the reader activates it. An Iso14443_4Card routes each APDU to one of its
// applications: a SELECT by DF name picks the application with that AID, everything else goes to
// the application selected last, or to the card's default application (one without an AID).
#pragma once
#include <memory>
#include <vector>

#include "iso14443a.h"

namespace kr::sim {

class ApduCard {
  public:
    virtual ~ApduCard() = default;
    // Still able to take APDUs (activated, not halted or reset since).
    virtual bool ApduReady() const = 0;
    // One command APDU in; response data followed by SW1 SW2 out.
    virtual Bytes Transceive(const Bytes& apdu) = 0;
};

struct ApduSession {
    ApduCard* active = nullptr;
};

// The activated APDU card, when it is still in the field and ready; null otherwise.
ApduCard* ActiveApduCard(Reader& reader);

// Status words used by the card models.
constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwInsNotSupported = 0x6D00;
Bytes StatusWord(uint16_t sw);

class ApduApplication {
  public:
    virtual ~ApduApplication() = default;
    // The DF name a SELECT by name routes on; empty for the card's default application.
    virtual Bytes Aid() const { return {}; }
    // On activation of the card and when a SELECT by name chooses this application.
    virtual void Reset() {}
    // Answers one command APDU: response data followed by SW1 SW2.
    virtual Bytes Process(const Bytes& apdu) = 0;
};

// Answers from a table: the longest command prefix that matches gives the response; an APDU that
// matches none gets 6A 82 when it is a SELECT, 6D 00 otherwise.
class ScriptedApplication : public ApduApplication {
  public:
    explicit ScriptedApplication(Bytes aid = {}) : aid_(std::move(aid)) {}
    void Add(Bytes commandPrefix, Bytes response);
    Bytes Aid() const override { return aid_; }
    Bytes Process(const Bytes& apdu) override;

  private:
    Bytes aid_;
    std::vector<std::pair<Bytes, Bytes>> script_;
};

// The application scripted by a card's apdu=COMMAND/RESPONSE options (hex, the response ending in
// SW1 SW2), or the card kind's own without any; null, with the option refused, when one of them
// is not so.
std::unique_ptr<ApduApplication> ApplicationFromOptions(CardOptions& o,
                                                        std::unique_ptr<ApduApplication> (*own)());

// The NFC Forum Type 4 Tag application: the NDEF Tag Application (mapping 2.0, or 1.0 only), its
// capability container file E103 and the NDEF file (NLEN, two bytes high first, then the message).
class Type4TagApplication : public ApduApplication {
  public:
    struct Config {
        int version = 2;  // 2: AID D2760000850101; 1: AID D2760000850100
        uint16_t fileId = 0xE104;
        uint16_t maxSize = 2048;  // the NDEF file, NLEN included
        uint8_t readAccess = 0x00;
        uint8_t writeAccess = 0x00;
        uint16_t mle = 0x00FF;
        uint16_t mlc = 0x00FF;
    };
    explicit Type4TagApplication(Config c);

    Bytes Aid() const override;
    void Reset() override { selected_ = File::None; }
    Bytes Process(const Bytes& apdu) override;

    Bytes CapabilityContainer() const;
    // The NDEF file's content, maxSize bytes.
    Bytes& NdefFile() { return ndef_; }
    // NLEN and the message written into the NDEF file.
    void SetMessage(const Bytes& message);
    const Config& config() const { return c_; }

  private:
    enum class File { None, Cc, Ndef };
    Config c_;
    Bytes ndef_;
    File selected_ = File::None;
};

// The applications of an ISO 14443-4 card: a SELECT by name chooses one by its DF name; other
// APDUs go to the one chosen, else to the default application (the first without a name).
class ApduApplications {
  public:
    void Add(std::unique_ptr<ApduApplication> app) { apps_.push_back(std::move(app)); }
    template <class T>
    T* Find() {
        for (auto& a : apps_)
            if (auto* t = dynamic_cast<T*>(a.get())) return t;
        return nullptr;
    }
    // The card was activated: none is chosen, each starts afresh.
    void Activate();
    // The card left its activation: none is chosen.
    void Deselect() { current_ = nullptr; }
    Bytes Transceive(const Bytes& apdu);
    // Every APDU the card received, in order.
    const std::vector<Bytes>& Received() const { return received_; }

  private:
    ApduApplication* Default();
    std::vector<std::unique_ptr<ApduApplication>> apps_;
    ApduApplication* current_ = nullptr;
    std::vector<Bytes> received_;
};

class Iso14443_4Card : public TypeACard, public ApduCard {
  public:
    // Defaults: a 7-byte UID, ATQA 44 03, SAK 0x20 and a short ATS.
    explicit Iso14443_4Card(Bytes uid = {}, Bytes ats = {});

    std::string Kind() const override { return "iso14443-4"; }
    Bytes Atqa() const override { return {0x44, 0x03}; }
    uint8_t Sak() const override { return 0x20; }
    const Bytes& Ats() const { return ats_; }

    void AddApplication(std::unique_ptr<ApduApplication> app) { apps_.Add(std::move(app)); }
    template <class T>
    T* FindApplication() {
        return apps_.Find<T>();
    }

    uint8_t ActivateIso4(Bytes& ats) override;
    bool ApduReady() const override { return layer4_ && state() == State::Active; }
    Bytes Transceive(const Bytes& apdu) override { return apps_.Transceive(apdu); }
    // Every APDU the card received, in order.
    const std::vector<Bytes>& Received() const { return apps_.Received(); }

  protected:
    void OnDeselect() override;

  private:
    Bytes ats_;
    bool layer4_ = false;
    ApduApplications apps_;
};

}  // namespace kr::sim
