// SPDX-License-Identifier: MIT
// MIFARE Ultralight (16 pages) and Ultralight C (48 pages) of 4 bytes.
//
// Pages 0-2 hold the 7-byte UID with its check bytes and the lock bytes, page 3 the one-time
// bits (written bits only add up); a page whose lock bit is set refuses writes. A read returns
// four pages and wraps past the last page to page 0. The Ultralight C adds lock bytes at 0x28
// (stored, not enforced), a 16-bit one-way counter at 0x29, AUTH0 at 0x2A (first protected page),
// AUTH1 at 0x2B (bit 0 set: only writes need authentication), both in force from the next
// activation, and the 16-byte key in 0x2C-0x2F, which can be written but never read. The
// reader's authentication (0x3C) takes the key in the order the key pages hold it back to front
// per half. Models of larger page-based tags can build on this one.
#pragma once
#include <array>

#include "iso14443a.h"

namespace kr::sim {

class UltralightCard : public TypeACard {
  public:
    enum class Variant { Ultralight, UltralightC };
    using Page = std::array<uint8_t, 4>;

    // An empty UID gives the default 7-byte UID of the variant.
    explicit UltralightCard(Variant variant, Bytes uid = {});

    std::string Kind() const override { return variant_ == Variant::Ultralight ? "ul" : "ulc"; }
    Bytes Atqa() const override { return {0x44, 0x00}; }
    uint8_t Sak() const override { return 0x00; }

    Variant variant() const { return variant_; }
    int Pages() const { return static_cast<int>(pages_.size()); }
    Page& Memory(int page) { return pages_[static_cast<size_t>(page)]; }
    // The 16-byte key in the order the authentication command takes it.
    Bytes Key() const;
    void SetKey(const Bytes& key);
    bool Authenticated() const { return authenticated_; }

    uint8_t Read(uint8_t page, Bytes& out) override;
    // The 16-byte compatibility write: the first four bytes go to the page.
    uint8_t Write(uint8_t page, const Bytes& data) override;
    uint8_t WritePages(uint8_t page, const Bytes& data) override;
    uint8_t UltralightCAuth(const Bytes& key) override;

    static constexpr int kAuth0Page = 0x2A;
    static constexpr int kAuth1Page = 0x2B;
    static constexpr int kKeyPage = 0x2C;

  protected:
    void OnDeselect() override { authenticated_ = false; }
    // AUTH0 and AUTH1 take effect at the next activation, so that one command can write both.
    void OnWake() override;
    // Model hooks: whether the page needs authentication for the access, and whether it can be
    // read at all.
    virtual bool Protected(int page, bool write) const;
    virtual bool Readable(int page) const;
    uint8_t WritePage(int page, const Page& data);

  private:
    bool Locked(int page) const;
    Variant variant_;
    std::vector<Page> pages_;
    bool authenticated_ = false;
    uint8_t auth0_ = 0x30, auth1_ = 0x00;
};

}  // namespace kr::sim
