// SPDX-License-Identifier: MIT
// NTAG213, NTAG215 and NTAG216: NFC Forum Type 2 tags of 45, 135 and 231 pages of 4 bytes.
//
// Pages 0-2 hold the 7-byte UID with its check bytes and the static lock bytes, page 3 the
// capability container (one-time bits). The last five pages are the dynamic lock bytes (stored,
// not enforced), CFG0 (MIRROR, RFUI, MIRROR_PAGE, AUTH0), CFG1 (ACCESS: PROT 0x80, CFGLCK 0x40,
// NFC_CNT_EN 0x10, NFC_CNT_PWD_PROT 0x08, AUTHLIM 0x07), PWD and PACK; PWD and PACK read as
// zeros. From AUTH0 on pages need PWD_AUTH for writes, and for reads too when PROT is set.
// AUTHLIM failed password attempts (when not 0) disable PWD_AUTH for good. With NFC_CNT_EN the
// 24-bit NFC counter counts the first READ or FAST_READ of every activation. A NAK (address out
// of range, protected page, wrong password) sends the tag back to idle, as the tag does.
//
// The tag answers its own commands (GET_VERSION, READ, FAST_READ, WRITE, COMPATIBILITY_WRITE,
// READ_CNT, PWD_AUTH, READ_SIG) through the reader's command 0xC0, and the Type A reader's
// page commands (0x29 read, 0x34 page write, 0x2A compatibility write).
#pragma once
#include <array>

#include "iso14443a.h"

namespace kr::sim {

class NtagCard : public TypeACard {
  public:
    enum class Variant { Ntag213, Ntag215, Ntag216 };
    using Page = std::array<uint8_t, 4>;

    // An empty UID gives the variant's default 7-byte UID.
    explicit NtagCard(Variant variant, Bytes uid = {});

    std::string Kind() const override;
    Bytes Atqa() const override { return {0x44, 0x00}; }
    uint8_t Sak() const override { return 0x00; }

    Variant variant() const { return variant_; }
    int Pages() const { return static_cast<int>(pages_.size()); }
    Page& Memory(int page) { return pages_[static_cast<size_t>(page)]; }
    int Cfg0Page() const { return Pages() - 4; }
    int Cfg1Page() const { return Pages() - 3; }
    int PwdPage() const { return Pages() - 2; }
    int PackPage() const { return Pages() - 1; }

    uint32_t counter = 0;  // the NFC counter, 24 bits
    Bytes signature;       // 32 bytes
    bool Authenticated() const { return authenticated_; }
    int failedAuths = 0;

    // The tag's commands. Each returns the reader's status (0: done) and sets out on success.
    uint8_t GetVersion(Bytes& out) const;
    uint8_t ReadPages(uint8_t page, Bytes& out);                  // READ: 4 pages, wraps
    uint8_t FastRead(uint8_t start, uint8_t end, Bytes& out);     // FAST_READ
    uint8_t WritePage(uint8_t page, const Bytes& data);           // WRITE: 4 bytes
    uint8_t CompatibilityWrite(uint8_t page, const Bytes& data);  // 16 bytes, 4 stored
    uint8_t ReadCounter(uint8_t which, Bytes& out);               // READ_CNT 0x02
    uint8_t PasswordAuth(const Bytes& password, Bytes& pack);     // PWD_AUTH
    uint8_t ReadSignature(uint8_t address, Bytes& out);           // READ_SIG 0x00

    // The Type A reader's page commands.
    uint8_t Read(uint8_t page, Bytes& out) override { return ReadPages(page, out); }
    uint8_t Write(uint8_t page, const Bytes& data) override {
        return CompatibilityWrite(page, data);
    }
    uint8_t WritePages(uint8_t page, const Bytes& data) override;

    static constexpr uint8_t kProt = 0x80;
    static constexpr uint8_t kCfgLock = 0x40;
    static constexpr uint8_t kCounterEnabled = 0x10;
    static constexpr uint8_t kCounterProtected = 0x08;
    static constexpr uint8_t kAuthLimit = 0x07;

  protected:
    void OnDeselect() override { authenticated_ = false; }
    void OnWake() override { counted_ = false; }

  private:
    uint8_t Access() const { return pages_[static_cast<size_t>(Cfg1Page())][0]; }
    uint8_t Auth0() const { return pages_[static_cast<size_t>(Cfg0Page())][3]; }
    bool Protected(int page, bool write) const;
    bool Locked(int page) const;
    // A NAK: the tag leaves the activation; the status goes to the reader.
    uint8_t Nak(uint8_t status);
    void CountRead();
    Page Shown(int page) const;  // a page as a read returns it
    Variant variant_;
    std::vector<Page> pages_;
    bool authenticated_ = false;
    bool counted_ = false;
};

}  // namespace kr::sim
