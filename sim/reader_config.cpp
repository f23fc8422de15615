// SPDX-License-Identifier: MIT
// Reader configuration, memory and I/O commands: 0x0A, 0x0F, 0xB1, 0xB2, 0xC3 sub-code 0x30,
// 0xF7, 0xF8, 0xFB, 0xFC, 0xFD.
#include "reader_config.h"

#include "identity.h"
#include "subcommand.h"

namespace kr::sim {
namespace {

ReaderConfig& Config(Reader& rd) { return rd.State<ReaderConfig>(); }

const CommandRegistrar kInput(0x0A, [](Reader& rd, const Request& q, Reply& r) {
    // The single byte is an index into the eight inputs, so 0 to 7 pass. The size test comes
    // first, so an empty payload is not indexed.
    if (q.payload.size() != 1 || q.payload[0] >= Config(rd).inputs.size()) {
        return r.Refuse(kStatusBadParameter);
    }
    r.data = {Config(rd).inputs[q.payload[0]]};
});

// The store takes the bytes after the selector, when there are any, and answers what it holds.
const CommandRegistrar kParam(0x0F, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.empty()) return r.Refuse(kStatusBadParameter);
    // Indexing the map creates an empty entry for a selector not used before, so reading one
    // answers with no data rather than a refusal.
    Bytes& slot = Config(rd).params[q.payload[0]];
    if (q.payload.size() > 1) slot.assign(q.payload.begin() + 1, q.payload.end());
    r.data = slot;
});

// Memory requests: 00 00, address and length high byte first, then the data of a write.
bool MemoryRange(Reader& rd, const Request& q, Reply& r, size_t* address, size_t* length) {
    if (q.payload.size() < 6 || q.payload[0] != 0 || q.payload[1] != 0) {
        r.Refuse(kStatusBadParameter);
        return false;
    }
    *address = static_cast<size_t>(q.payload[2] << 8 | q.payload[3]);
    *length = static_cast<size_t>(q.payload[4] << 8 | q.payload[5]);
    // Both values are at most 0xFFFF, so the sum cannot wrap in size_t. Address 0xFFFF with length
    // 1 reaches exactly 0x10000 and passes; length 2 is refused.
    if (*address + *length > Config(rd).memory.size()) {
        r.Refuse(kStatusBadParameter);
        return false;
    }
    return true;
}

const CommandRegistrar kReadMemory(0xB1, [](Reader& rd, const Request& q, Reply& r) {
    size_t address = 0, length = 0;
    if (!MemoryRange(rd, q, r, &address, &length)) return;
    // A read carries nothing after the six header bytes. No sub-code is echoed here, so the full
    // kMaxReplyData bytes may be memory.
    if (q.payload.size() != 6 || length > kMaxReplyData) return r.Refuse(kStatusBadParameter);
    const auto from = Config(rd).memory.begin() + static_cast<std::ptrdiff_t>(address);
    r.data.assign(from, from + static_cast<std::ptrdiff_t>(length));
});

const CommandRegistrar kWriteMemory(0xB2, [](Reader& rd, const Request& q, Reply& r) {
    size_t address = 0, length = 0;
    if (!MemoryRange(rd, q, r, &address, &length)) return;
    // The data must be as long as the header says, since only that length was checked against the
    // memory and the copy below takes every byte after the header.
    if (q.payload.size() != 6 + length) return r.Refuse(kStatusBadParameter);
    std::copy(q.payload.begin() + 6, q.payload.end(),
              Config(rd).memory.begin() + static_cast<std::ptrdiff_t>(address));
});

// Setting answers 0x00 as its result byte; reading echoes the sub-code before the configuration.
const SubcodeRegistrar kUsbConfig(0xC3, 0x30, 0x30, [](Reader& rd, const Request& q, Reply& r) {
    // The sub-code alone is a query; any byte after it makes the request a setting that replaces
    // the whole configuration.
    if (q.payload.size() == 1) {
        Echo(q, r, Config(rd).usbConfig);
    } else {
        Config(rd).usbConfig.assign(q.payload.begin() + 1, q.payload.end());
        r.data = {0x00};
    }
    return true;
});

const CommandRegistrar kPlcRead(0xF7, [](Reader& rd, const Request& q, Reply& r) {
    if (!q.payload.empty()) return r.Refuse(kStatusBadParameter);
    r.data = Config(rd).plcIn;
});

const CommandRegistrar kPlcWrite(0xF8, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.empty()) return r.Refuse(kStatusBadParameter);
    Config(rd).plcOut = q.payload;
});

const CommandRegistrar kTunnel(0xFB, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.size() < 2) return r.Refuse(kStatusBadParameter);
    ReaderConfig& c = Config(rd);
    // The request is recorded before the answer is chosen, so it can be inspected whichever reply
    // is sent.
    c.tunnelCommand = q.payload[0];
    c.tunnelTimeout = q.payload[1];
    c.tunnelData.assign(q.payload.begin() + 2, q.payload.end());
    if (!c.tunnelReply.empty()) {
        r.data = c.tunnelReply;
    } else {
        // Without a prepared reply, the command byte and data come back without the timeout: 05 0A
        // 11 22 answers 05 11 22.
        r.data.assign(1, q.payload[0]);
        r.data.insert(r.data.end(), c.tunnelData.begin(), c.tunnelData.end());
    }
});

constexpr uint8_t kModuleRead = 0x00, kModuleWrite = 0x01;
const CommandRegistrar kModule433(0xFC, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.size() == 1 && q.payload[0] == kModuleRead) {
        r.data = Config(rd).module433;
    } else if (q.payload.size() == 9 && q.payload[0] == kModuleWrite) {
        Config(rd).module433.assign(q.payload.begin() + 1, q.payload.end());
    } else {
        r.Refuse(kStatusBadParameter);
    }
});

const CommandRegistrar kLfCard(0xFD, [](Reader& rd, const Request& q, Reply& r) {
    if (!q.payload.empty()) return r.Refuse(kStatusBadParameter);
    // An empty id means that no card is present, which gets its own status instead of an empty
    // reply.
    if (Config(rd).lfCardId.empty()) return r.Refuse(kStatusNoCard);
    r.data = Config(rd).lfCardId;
});

}  // namespace
}  // namespace kr::sim
