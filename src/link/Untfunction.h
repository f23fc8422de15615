// Frame layer and command exchange: request frames of both families, byte stuffing, reply
// validation, the receive loop and the common result rule.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/payload.h"

namespace kr {

enum LinkMode : int { LinkNone = 0, LinkSerial = 1, LinkUsbHid = 2, LinkTcp = 3 };

// Result codes shared by the families.
constexpr int kOk = 1;
constexpr int kLinkFailure = -1;
constexpr int kNoReply = -2;

constexpr uint8_t kStartMarker = 0x02;
constexpr uint8_t kEndMarker = 0x03;
constexpr uint8_t kStuffByte = 0x10;
constexpr uint8_t kStatusOk = 0x00;

constexpr size_t kFrameBufferSize = 4096;  // request frame, stuffed frame, unstuffed reply
constexpr size_t kReplyBufferSize = 1024;  // a reply as received, and its data
constexpr int kDefaultFirstDelayMs = 20;

// Stuffing: markers at both ends stay; 0x02, 0x03 and 0x10 in between are sent behind 0x10.
// Both return the output length, or 0 when the input is shorter than two bytes or the output
// would not fit in cap bytes.
size_t EscapeFrame(const uint8_t* frame, size_t count, uint8_t* out, size_t cap);
size_t UnescapeFrame(const uint8_t* stuffed, size_t count, uint8_t* out, size_t cap);

// Unstuffed request frames; return the frame length, 0 when it does not fit in cap.
size_t BuildStreamFrame(uint8_t command, uint16_t address, const uint8_t* payload, size_t n,
                        uint8_t* out, size_t cap);
size_t BuildHidFrame(uint8_t command, uint16_t address, const uint8_t* payload, size_t n,
                     uint8_t* out, size_t cap);

// Length of the complete stuffed stream frame at the start of buf (0x02 first, up to its first
// unstuffed 0x03), or 0 while no complete frame is there.
size_t StreamFrameEnd(const uint8_t* buf, size_t count);

enum class FrameFamily { Stream, Hid };

struct ParsedReply {
    int address = 0;
    uint8_t command = 0;
    uint8_t status = 0;
};

// Validates a received reply of the given family and copies its data (at most kReplyBufferSize
// bytes) to data. Returns the data length, -1 on a length mismatch, -2 on a check mismatch,
// -3 when the frame is too short for its fixed fields.
int ParseReplyAs(FrameFamily family, const uint8_t* bytes, int count, ParsedReply* out,
                 uint8_t* data);

// The operations below act on the link that LinkMode selects.
LinkMode CurrentLinkMode();

// Builds the request for the current link and hands it over. > 0: handed over.
int SendCommand(uint8_t command, int readerId, int payloadLength, const uint8_t* payload);
// Collects one reply into buf (kReplyBufferSize bytes). Returns the byte count; 0 when nothing
// arrived, -1 when the reply would overrun the buffer.
int ReceiveReply(int readerId, uint8_t* buf, int timeout, int firstDelayMs);
int ParseReply(int* address, uint8_t* command, uint8_t* status, int count, const uint8_t* bytes,
               uint8_t* data);

struct Exchange {
    enum class Outcome { Ok, NotSent, NoReply, BadFrame, Refused };
    Outcome outcome = Outcome::NotSent;
    int result = kLinkFailure;  // the common result rule: 1, -1 or the status as int8
    uint8_t status = 0;
    ParsedReply reply;
    int length = 0;  // reply data length
    uint8_t data[kReplyBufferSize];

    bool ok() const { return outcome == Outcome::Ok; }
    // A valid reply frame arrived, whatever its status.
    bool answered() const { return outcome == Outcome::Ok || outcome == Outcome::Refused; }
    ReplyReader reader() const { return ReplyReader(data, length); }
};

// SendCommand, ReceiveReply and ParseReply in order, with the common result rule.
Exchange CommandExchange(uint8_t command, int readerId, const uint8_t* payload, int payloadLength,
                         int timeout, int firstDelayMs = kDefaultFirstDelayMs);
// As above, but the frame names sendId while the reply is awaited from receiveId.
Exchange CommandExchangeRouted(uint8_t command, int sendId, int receiveId, const uint8_t* payload,
                               int payloadLength, int timeout, int firstDelayMs);

template <size_t N>
Exchange CommandExchange(uint8_t command, int readerId, const Payload<N>& p, int timeout,
                         int firstDelayMs = kDefaultFirstDelayMs) {
    return CommandExchange(command, readerId, p.data(), p.size(), timeout, firstDelayMs);
}
inline Exchange CommandExchange(uint8_t command, int readerId, int timeout,
                                int firstDelayMs = kDefaultFirstDelayMs) {
    return CommandExchange(command, readerId, nullptr, 0, timeout, firstDelayMs);
}

}  // namespace kr
