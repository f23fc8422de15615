// SPDX-License-Identifier: MIT
// An FM COS-style CPU card: a file system (MF, DFs, transparent and record EFs, SFIs), a PIN
// with a retry counter, GET CHALLENGE and external authentication, and a PBOC-style purse pair
// (electronic deposit, P2 0x01; electronic purse, P2 0x02) with load, purchase, unload, cash
// withdrawal, overdraw limit, transaction proof and balance.
//
// With a card key (option keys=) every cryptogram and MAC is checked under the model's rule
// (docs/fmcos.md): MAC = the first 4 bytes of 2-key triple-DES CBC over the data padded with
// 80 00.., from an initial vector that binds the transaction. Without one, the card checks the
// flow and the balances only and answers MACs of zeros.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "card_iso14443_4.h"

namespace kr::sim::fmcos {

constexpr uint16_t kMf = 0x3F00;
constexpr uint16_t kPurseDf = 0x1001;
constexpr uint8_t kExternalKey = 0x00;  // key id of the external-authentication key
constexpr uint8_t kPurseKeyIndex = 0x01;

// Transaction types inside the MACs and the transaction log.
constexpr uint8_t kTypeLoad = 0x02;
constexpr uint8_t kTypeUnload = 0x03;
constexpr uint8_t kTypeCashWithdraw = 0x04;
constexpr uint8_t kTypePurchase = 0x06;
constexpr uint8_t kTypeOverdraw = 0x07;

// MAC under the model's rule: 3DES-CBC with key and iv over data || 80 00.., first 4 bytes.
std::array<uint8_t, 4> Mac(const uint8_t key[16], const uint8_t iv[8], const Bytes& data);

class FmCosApplication : public ApduApplication {
  public:
    enum class Access { Free, Pin, Auth, Never };
    struct File {
        uint16_t fid = 0;
        uint16_t parent = 0;
        bool df = false;
        Bytes name;  // DF name
        bool records = false;
        uint8_t sfi = 0;
        Bytes data;               // transparent file
        std::vector<Bytes> rows;  // record file
        size_t recordSize = 0;
        size_t maxRecords = 0;
        bool cyclic = false;  // newest record first, oldest dropped when full
        Access read = Access::Free, write = Access::Free;
    };
    struct Purse {
        int64_t balance = 0;
        uint16_t online = 0;   // load and unload counter
        uint16_t offline = 0;  // purchase and withdrawal counter
        uint32_t overdraw = 0;
    };

    FmCosApplication(std::optional<Bytes> key, Bytes pin, uint32_t balance);

    void Reset() override;
    Bytes Process(const Bytes& apdu) override;

    // For tests and the tool's demo.
    const Purse& purse(int p2) const { return purses_[p2 == 1 ? 0 : 1]; }
    int PinTries() const { return pinTries_; }
    const File* Find(uint16_t fid) const;
    bool Authenticated() const { return authenticated_; }

  private:
    struct Cmd;
    struct Pending {
        uint8_t type = 0;  // 0: none
        int purse = 0;
        uint8_t key = 0;
        uint32_t amount = 0;
        Bytes terminal;
        uint8_t iv[8] = {};
    };
    struct Proof {
        uint8_t type = 0;
        uint16_t counter = 0;
        Bytes answer;  // 8 bytes
    };

    uint16_t Dispatch(const Cmd& c, Bytes& out);
    uint16_t Select(const Cmd& c, Bytes& out);
    uint16_t ReadBinary(const Cmd& c, Bytes& out, bool secure);
    uint16_t UpdateBinary(const Cmd& c);
    uint16_t ReadRecord(const Cmd& c, Bytes& out);
    uint16_t WriteRecord(const Cmd& c, bool append);
    uint16_t Verify(const Cmd& c);
    uint16_t ChangePin(const Cmd& c);
    uint16_t ExternalAuthenticate(const Cmd& c);
    uint16_t InternalAuthenticate(const Cmd& c, Bytes& out);
    uint16_t GetChallenge(const Cmd& c, Bytes& out);
    uint16_t WriteKey(const Cmd& c);
    uint16_t CreateFile(const Cmd& c);
    uint16_t EraseDf();
    uint16_t Management(const Cmd& c);
    uint16_t Initialize(const Cmd& c, Bytes& out);
    uint16_t Complete(const Cmd& c, Bytes& out);
    uint16_t UpdateOverdraw(const Cmd& c, Bytes& out);
    uint16_t TransactionProof(const Cmd& c, Bytes& out);
    uint16_t Balance(const Cmd& c, Bytes& out);

    File* FindFile(uint16_t fid);
    File* BySfi(uint8_t sfi);
    File* TargetEf(bool sfiForm, uint8_t sfi);
    bool Allowed(Access a) const;
    bool InPurse() const { return currentDf_ == kPurseDf; }
    const uint8_t* Key(uint8_t id) const;
    // True when the MAC that ends `data` is right (always, without a card key).
    bool MacOk(uint8_t keyId, const uint8_t* iv, const Bytes& covered, const uint8_t* mac) const;
    Bytes CardMac(uint8_t keyId, const uint8_t* iv, const Bytes& covered) const;
    void Log(uint16_t counter, uint32_t amount, uint8_t type, const Bytes& terminal,
             const uint8_t* date, const uint8_t* time);
    Bytes ChallengeIv() const;

    std::map<uint16_t, File> files_;
    std::map<uint8_t, Bytes> keys_;  // key id -> 16 bytes
    Bytes pin_;
    int pinTries_ = 3;
    uint16_t currentDf_ = kMf;
    uint16_t currentEf_ = 0;
    bool pinOk_ = false;
    bool authenticated_ = false;
    Bytes challenge_;
    uint32_t seed_ = 0x2545F491;
    bool cardBlocked_ = false, appBlocked_ = false;
    std::array<Purse, 2> purses_{};
    Pending pending_;
    std::vector<Proof> proofs_;
};

}  // namespace kr::sim::fmcos
