// SPDX-License-Identifier: MIT
// FeliCa cards and the reader's FeliCa command 0xC1: payload 0x00, time allowance (low byte
// first), FeliCa command code, command parameters. The reader answers status 0 with data 0x00
// and the card's response frame (length byte first), or 0x01 alone when no card answered.
//
// The card has an IDm, a PMm and one system code, and nodes (areas and services) with key
// versions. Services hold blocks of 16 bytes; services with the same service number (code >> 6)
// share their blocks, as 0x0009 (random read/write without key) and 0x000B (random read only
// without key) do on the default card. Read Without Encryption reaches services whose attribute
// is 0x09 or 0x0B, Write Without Encryption those with 0x09; block list elements are 2 bytes
// (0x80 | service list order, block) or 3 bytes (service list order, block low, block high), with
// access mode 0. Errors come back in the status flags: flag 1 0xFF for the whole command or the
// element's bit (0x01 the first element ... 0x80 the eighth, 0xFF beyond), flag 2 0xA1 service
// count, 0xA2 block count, 0xA3 service list order, 0xA5 access not allowed, 0xA6 no such
// service, 0xA7 access mode, 0xA8 block number. A write changes nothing unless every element is
// good. The card ignores commands for another IDm and packets that do not parse; Polling answers
// when each byte of the system code asked is the card's or 0xFF.
#pragma once
#include <array>
#include <map>
#include <string>
#include <vector>

#include "reader.h"

namespace kr::sim {

namespace felica {
constexpr uint8_t kPolling = 0x00;
constexpr uint8_t kRequestService = 0x02;
constexpr uint8_t kRequestResponse = 0x04;
constexpr uint8_t kRead = 0x06;
constexpr uint8_t kWrite = 0x08;

constexpr uint8_t kExchangeOk = 0x00;  // first reply data byte
constexpr uint8_t kNoAnswer = 0x01;    // first reply data byte: no card answered

constexpr int kMaxServices = 16;
constexpr int kMaxBlocks = 15;  // per read or write
}  // namespace felica

class FelicaCard : public Card {
  public:
    using Block = std::array<uint8_t, 16>;

    // Empty IDm or PMm give the model's defaults. systemCode as FeliCa writes it (0x12FC is sent
    // on the air as 12 FC). The default nodes: area 0x0000 and services 0x0009, 0x000B over
    // `blocks` blocks, and 0x1008 (read/write with key) over 4 blocks.
    explicit FelicaCard(Bytes idm = {}, Bytes pmm = {}, uint16_t systemCode = 0x12FC,
                        int blocks = 16);
    std::string Kind() const override { return "felica"; }

    const Bytes& Idm() const { return idm_; }
    const Bytes& Pmm() const { return pmm_; }
    uint16_t SystemCode() const { return systemCode_; }
    // A node (area or service); services get `blocks` blocks unless their number has some.
    void AddNode(uint16_t code, uint16_t keyVersion, int blocks = 0);
    Block& Memory(uint16_t serviceCode, int block);
    int Blocks(uint16_t serviceCode) const;

    // One FeliCa command: false when the card stays silent; else its response frame from the
    // response code on (the reader puts the length byte in front).
    bool Process(uint8_t code, const Bytes& params, Bytes& response);

  private:
    bool Polling(const Bytes& p, Bytes& out) const;
    bool RequestService(const Bytes& p, Bytes& out) const;
    bool BlockAccess(const Bytes& p, bool write, Bytes& out);
    bool IsService(uint16_t code) const;

    Bytes idm_, pmm_;
    uint16_t systemCode_;
    std::map<uint16_t, uint16_t> nodes_;              // code -> key version
    std::map<uint16_t, std::vector<Block>> storage_;  // service number -> blocks
};

}  // namespace kr::sim
