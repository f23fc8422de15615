// SPDX-License-Identifier: MIT
// Reader identity and indicator commands 0x01-0x09, search mode and antennas 0x20, 0x21, 0xFE.
#include "identity.h"

namespace kr::sim {
namespace {

// Refuses any other payload length and tells the handler whether to go on; payload bytes may be
// indexed only after a true result.
bool Sized(const Request& q, Reply& r, size_t n) {
    if (q.payload.size() == n) return true;
    r.Refuse(kStatusBadParameter);
    return false;
}

const CommandRegistrar kLineSpeed(0x01, [](Reader& rd, const Request& q, Reply& r) {
    // The || stops at a wrong length, so payload[0] is not read from an empty payload.
    if (!Sized(q, r, 1) || q.payload[0] > 7) return r.Refuse(kStatusBadParameter);
    rd.identity().baudIndex = q.payload[0];
});

const CommandRegistrar kSetAddress(0x02, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 2)) return;
    // High byte first: 12 34 sets 0x1234. kGetAddress answers in the same order.
    rd.identity().address = static_cast<uint16_t>(q.payload[0] << 8 | q.payload[1]);
});

const CommandRegistrar kGetAddress(0x03, [](Reader& rd, const Request&, Reply& r) {
    r.data = {static_cast<uint8_t>(rd.identity().address >> 8),
              static_cast<uint8_t>(rd.identity().address)};
});

const CommandRegistrar kGetVersion(0x04, [](Reader& rd, const Request&, Reply& r) {
    r.data = {static_cast<uint8_t>(rd.identity().version >> 8),
              static_cast<uint8_t>(rd.identity().version)};
});

const CommandRegistrar kGetSerial(0x05, [](Reader& rd, const Request&, Reply& r) {
    r.data = rd.identity().serial;
});

const CommandRegistrar kBuzzer(0x06, [](Reader& rd, const Request& q, Reply& r) {
    // A refused payload leaves the bytes of the last accepted command in place.
    if (Sized(q, r, 3)) rd.State<Indicators>().buzzer = q.payload;
});

const CommandRegistrar kLed(0x07, [](Reader& rd, const Request& q, Reply& r) {
    if (Sized(q, r, 5)) rd.State<Indicators>().led = q.payload;
});

const CommandRegistrar kReaderNo(0x08, [](Reader& rd, const Request& q, Reply& r) {
    // An empty payload reads the number, eight bytes replace it, and any other length is refused.
    if (q.payload.empty()) {
        r.data = rd.identity().readerNo;
    } else if (Sized(q, r, 8)) {
        rd.identity().readerNo = q.payload;
    }
});

const CommandRegistrar kDisplay(0x09, [](Reader& rd, const Request& q, Reply& r) {
    // The first byte counts the rest, so 03 needs four bytes in all. A lone 00 is accepted and
    // empties the display.
    if (q.payload.empty() || q.payload[0] + 1u != q.payload.size()) {
        return r.Refuse(kStatusBadParameter);
    }
    rd.State<Indicators>().display.assign(q.payload.begin() + 1, q.payload.end());
});

// One byte: the plain form; two bytes: the extended form with its parameter.
const CommandRegistrar kSearchMode(0x20, [](Reader& rd, const Request& q, Reply& r) {
    if (q.payload.empty() || q.payload.size() > 2) return r.Refuse(kStatusBadParameter);
    rd.identity().searchMode = q.payload[0];
    // -1 marks a missing parameter, which keeps it apart from a parameter of 0. The plain form
    // thus drops an earlier parameter.
    rd.identity().searchParam = q.payload.size() == 2 ? q.payload[1] : -1;
});

const CommandRegistrar kAntenna(0x21, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1) || q.payload[0] > 1) return r.Refuse(kStatusBadParameter);
    // Only the flag changes here; the Type A cards learn of it when TypeACardsInField next runs.
    rd.identity().antennaOn = q.payload[0] == 1;
});

constexpr int kHfAntennas = 4;
const CommandRegistrar kHfAntenna(0xFE, [](Reader& rd, const Request& q, Reply& r) {
    if (!Sized(q, r, 1) || q.payload[0] >= kHfAntennas) return r.Refuse(kStatusBadParameter);
    rd.State<Indicators>().hfAntenna = q.payload[0];
});

}  // namespace
}  // namespace kr::sim
