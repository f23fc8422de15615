// SPDX-License-Identifier: MIT
#include "card_felica.h"

#include "identity.h"
#include "iso14443a.h"

namespace kr::sim {
namespace {

// Simulates FeliCa cards and the reader command that carries FeliCa frames to them. The command
// handler unwraps the payload and offers the command to the cards in the field in turn; the first
// that answers supplies the reply. Except for polling, a card first compares the IDm, then a
// handler parses the parameters and builds the response, returning false to stay silent. Key
// versions are kept per node code but blocks per service number, so AddNode has to give a number
// its storage before Memory can reach it.
const Bytes kDefaultIdm{0x01, 0x2E, 0x4C, 0x7A, 0x9B, 0x3C, 0x5D, 0x6E};
const Bytes kDefaultPmm{0x03, 0x01, 0x4B, 0x02, 0x4F, 0x49, 0x93, 0xFF};
constexpr size_t kIdmSize = 8;
constexpr uint16_t kNoNode = 0xFFFF;  // key version of a node the card does not have
constexpr uint8_t kCommunicationPerformance[2] = {0x00, 0x83};

namespace flag {
constexpr uint8_t kWhole = 0xFF;
constexpr uint8_t kServiceCount = 0xA1;
constexpr uint8_t kBlockCount = 0xA2;
constexpr uint8_t kServiceOrder = 0xA3;
constexpr uint8_t kAccessDenied = 0xA5;
constexpr uint8_t kNoService = 0xA6;
constexpr uint8_t kAccessMode = 0xA7;
constexpr uint8_t kBlockNumber = 0xA8;
}  // namespace flag

// Drops the 6 attribute bits: 0x0009 and 0x000B both give 0, while 0x1008 gives 0x40.
uint16_t ServiceNumber(uint16_t code) { return static_cast<uint16_t>(code >> 6); }
uint8_t Attribute(uint16_t code) { return code & 0x3F; }
// 0x1008 has attribute 0x08 and passes neither this test nor Writable, so BlockAccess answers
// kAccessDenied for it.
bool Readable(uint16_t code) { return Attribute(code) == 0x09 || Attribute(code) == 0x0B; }
bool Writable(uint16_t code) { return Attribute(code) == 0x09; }

void Put(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

}  // namespace

FelicaCard::FelicaCard(Bytes idm, Bytes pmm, uint16_t systemCode, int blocks)
    : idm_(idm.empty() ? kDefaultIdm : std::move(idm)),
      pmm_(pmm.empty() ? kDefaultPmm : std::move(pmm)),
      systemCode_(systemCode) {
    AddNode(0x0000, 0x0001);
    AddNode(0x0009, 0x0102, blocks);
    // Service number 0 already has its blocks from 0x0009, so this call adds just the code and its
    // key version.
    AddNode(0x000B, 0x0304, blocks);
    AddNode(0x1008, 0x0506, 4);
}

bool FelicaCard::IsService(uint16_t code) const {
    return nodes_.count(code) && Attribute(code) > 0x01;
}

void FelicaCard::AddNode(uint16_t code, uint16_t keyVersion, int blocks) {
    nodes_[code] = keyVersion;
    if (Attribute(code) <= 0x01) return;  // an area holds no blocks
    auto& s = storage_[ServiceNumber(code)];
    // Storage that already has blocks keeps its size and contents, and the new count is ignored.
    if (s.empty()) s.assign(static_cast<size_t>(blocks), Block{});
}

FelicaCard::Block& FelicaCard::Memory(uint16_t serviceCode, int block) {
    // Both at() calls throw std::out_of_range for an unknown service number or block, so
    // BlockAccess checks Blocks() first.
    return storage_.at(ServiceNumber(serviceCode)).at(static_cast<size_t>(block));
}

int FelicaCard::Blocks(uint16_t serviceCode) const {
    auto it = storage_.find(ServiceNumber(serviceCode));
    return it == storage_.end() ? 0 : static_cast<int>(it->second.size());
}

bool FelicaCard::Polling(const Bytes& p, Bytes& out) const {
    if (p.size() != 4) return false;
    // The system code goes on the air high byte first; 0xFF in either byte matches any.
    const uint8_t hi = systemCode_ >> 8, lo = systemCode_ & 0xFF;
    if ((p[0] != 0xFF && p[0] != hi) || (p[1] != 0xFF && p[1] != lo)) return false;
    out = {felica::kPolling + 1};
    Put(out, idm_);
    Put(out, pmm_);
    // The third byte picks the extra data: 1 the system code, 2 the communication performance,
    // other values nothing.
    if (p[2] == 0x01) out.insert(out.end(), {hi, lo});
    if (p[2] == 0x02)
        out.insert(out.end(), kCommunicationPerformance, kCommunicationPerformance + 2);
    return true;
}

bool FelicaCard::RequestService(const Bytes& p, Bytes& out) const {
    // A packet that ends with the IDm gives n = 0 and is dropped below. Two nodes need 8 + 1 + 4 =
    // 13 bytes.
    const size_t n = p.size() > kIdmSize ? p[kIdmSize] : 0;
    if (n < 1 || n > 32 || p.size() != kIdmSize + 1 + 2 * n) return false;
    out = {felica::kRequestService + 1};
    Put(out, idm_);
    out.push_back(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const uint16_t code = static_cast<uint16_t>(p[9 + 2 * i] | p[10 + 2 * i] << 8);
        auto it = nodes_.find(code);
        // An unknown node does not fail the request; its slot carries 0xFFFF, so answers stay in
        // the order asked.
        const uint16_t kv = it == nodes_.end() ? kNoNode : it->second;
        out.insert(out.end(), {static_cast<uint8_t>(kv), static_cast<uint8_t>(kv >> 8)});
    }
    return true;
}

bool FelicaCard::BlockAccess(const Bytes& p, bool write, Bytes& out) {
    out = {static_cast<uint8_t>((write ? felica::kWrite : felica::kRead) + 1)};
    Put(out, idm_);
    // Returns true because an error status is still an answer. A good write uses it too, with both
    // flags 0.
    const auto fail = [&out](uint8_t f1, uint8_t f2) {
        out.insert(out.end(), {f1, f2});
        return true;
    };
    size_t at = kIdmSize;
    if (at >= p.size()) return false;
    const size_t m = p[at++];
    // The extra 1 is the block count byte, read after the service list.
    if (at + 2 * m + 1 > p.size()) return false;
    std::vector<uint16_t> services;
    for (size_t i = 0; i < m; ++i, at += 2)
        services.push_back(static_cast<uint16_t>(p[at] | p[at + 1] << 8));
    const size_t b = p[at++];
    struct Element {
        uint16_t service;
        int block;
    };
    std::vector<Element> elements;
    std::pair<uint8_t, uint8_t> error{0, 0};
    // The walk goes on after an error, since the length check below needs the end of the list. The
    // first error is the one kept.
    for (size_t i = 0; i < b; ++i) {
        if (at >= p.size()) return false;
        const uint8_t head = p[at];
        const size_t size = head & 0x80 ? 2 : 3;
        if (at + size > p.size()) return false;
        // 80 05 is block 5 of the first service; 00 05 01 is block 0x0105 = 261 of the same
        // service.
        const int block = size == 2 ? p[at + 1] : p[at + 1] | p[at + 2] << 8;
        at += size;
        const uint8_t where = i < 8 ? static_cast<uint8_t>(1 << i) : flag::kWhole;
        const size_t order = head & 0x0F;
        if (error.first) continue;
        if ((head & 0x70) != 0) {
            error = {where, flag::kAccessMode};
        } else if (order >= m) {
            error = {where, flag::kServiceOrder};
        } else if (!IsService(services[order])) {
            error = {where, flag::kNoService};
        } else if (!(write ? Writable(services[order]) : Readable(services[order]))) {
            error = {where, flag::kAccessDenied};
        } else if (block >= Blocks(services[order])) {
            error = {where, flag::kBlockNumber};
        } else {
            elements.push_back({services[order], block});
        }
    }
    // A length mismatch means silence, even when an element error was found. A write of 2 blocks
    // needs exactly 32 bytes after the list.
    if (p.size() != at + (write ? 16 * b : 0)) return false;
    // Counts are judged before element errors: with m = 0 the answer names the service count,
    // whatever the elements recorded.
    if (m < 1 || m > felica::kMaxServices) return fail(flag::kWhole, flag::kServiceCount);
    if (b < 1 || b > felica::kMaxBlocks) return fail(flag::kWhole, flag::kBlockCount);
    if (error.first) return fail(error.first, error.second);
    if (write) {
        // With no error, elements has b entries in list order, so data block i belongs to element
        // i. If a block is named twice, the later data stays.
        for (size_t i = 0; i < elements.size(); ++i) {
            Block& blk = Memory(elements[i].service, elements[i].block);
            std::copy(p.begin() + static_cast<std::ptrdiff_t>(at + 16 * i),
                      p.begin() + static_cast<std::ptrdiff_t>(at + 16 * (i + 1)), blk.begin());
        }
        return fail(0x00, 0x00);
    }
    out.insert(out.end(), {0x00, 0x00, static_cast<uint8_t>(b)});
    for (const Element& e : elements) {
        const Block& blk = Memory(e.service, e.block);
        out.insert(out.end(), blk.begin(), blk.end());
    }
    return true;
}

bool FelicaCard::Process(uint8_t code, const Bytes& params, Bytes& response) {
    // Polling comes before the IDm comparison because its parameters carry no IDm.
    if (code == felica::kPolling) return Polling(params, response);
    if (params.size() < kIdmSize || !std::equal(idm_.begin(), idm_.end(), params.begin()))
        return false;
    switch (code) {
        case felica::kRequestService:
            return RequestService(params, response);
        case felica::kRequestResponse:
            if (params.size() != kIdmSize) return false;
            response = {felica::kRequestResponse + 1};
            Put(response, idm_);
            response.push_back(0x00);  // mode 0: not authenticated
            return true;
        case felica::kRead:
            return BlockAccess(params, false, response);
        case felica::kWrite:
            return BlockAccess(params, true, response);
        default:
            return false;
    }
}

namespace {

// Payload: 0x00, time allowance low and high byte, FeliCa command code, parameters. The reader
// reaches FeliCa cards whenever its antenna is on: the command itself says the technology.
const CommandRegistrar kFelica(0xC1, [](Reader& rd, const Request& q, Reply& r) {
    const Bytes& p = q.payload;
    if (p.size() < 4 || p[0] != 0x00) return r.Refuse(kStatusBadParameter);
    const Bytes params(p.begin() + 4, p.end());
    // The default reply, which stands when the antenna is off or no card answers.
    r.data = {felica::kNoAnswer};
    if (!rd.identity().antennaOn) return;
    // Runs before the loop, which skips FeliCa cards whose Reached() is false.
    if (p[3] == felica::kPolling) PollCards<FelicaCard>(rd);
    for (auto& c : rd.field()) {
        auto* card = dynamic_cast<FelicaCard*>(c.get());
        if (card && !card->Reached()) continue;
        Bytes response;
        if (!card || !card->Process(p[3], params, response)) continue;
        // The length byte counts itself. The longest read, 15 blocks, has a response of 1 + 8 + 2
        // + 1 + 240 = 252 bytes and so a length of 253, which still fits.
        r.data = {felica::kExchangeOk, static_cast<uint8_t>(response.size() + 1)};
        Put(r.data, response);
        return;
    }
});

const CardRegistrar kFelicaCard(
    "felica", "FeliCa card, services 0x0009/0x000B and 0x1008 [idm=HEX,pmm=HEX,system=N,blocks=N]",
    [](const std::string& text) -> std::unique_ptr<Card> {
        CardOptions o(text);
        auto idm = o.Hex("idm", {8});
        auto pmm = o.Hex("pmm", {8});
        auto system = o.Number("system", 0xFFFF);
        auto blocks = o.Number("blocks", 255);
        if (!o.Finish()) return nullptr;
        // An omitted idm or pmm goes in as empty Bytes, which the constructor replaces with its
        // default.
        return std::make_unique<FelicaCard>(idm.value_or(Bytes{}), pmm.value_or(Bytes{}),
                                            static_cast<uint16_t>(system.value_or(0x12FC)),
                                            blocks.value_or(16));
    });

}  // namespace
}  // namespace kr::sim
