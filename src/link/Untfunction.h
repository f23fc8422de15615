// Frame layer and command exchange: request frames of both families, byte stuffing, reply
// validation, the receive loop and the common result rule. It works on one transport at a time
// and never looks at the link mode.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/payload.h"

namespace kr {

enum LinkMode : int { LinkNone = 0, LinkSerial = 1, LinkUsbHid = 2, LinkTcp = 3 };

// Results of the shared result rule, as the exports return them.
constexpr int kOk = 1;
constexpr int kLinkFailure = -1;
constexpr int kNoReply = -2;
constexpr int kNoHidReader = -3;  // the raw pass-through: no USB HID reader has the ReaderID

constexpr uint8_t kStartMarker = 0x02;
constexpr uint8_t kEndMarker = 0x03;
constexpr uint8_t kStuffByte = 0x10;
constexpr uint8_t kStatusOk = 0x00;

constexpr size_t kFrameBufferSize = 4096;  // request frame, stuffed frame, unstuffed reply
constexpr size_t kReplyBufferSize = 1024;  // a reply's data
// The longest reply frame as it arrives: markers, length, address, command, status, the data and
// the check, every byte between the markers stuffed (stream), or the unstuffed HID frame.
constexpr size_t kMaxStreamReply = 2 + 2 * (7 + kReplyBufferSize);
constexpr size_t kMaxHidReply = 7 + kReplyBufferSize;
constexpr int kDefaultFirstDelayMs = 20;
// After an exchange that ended without its reply, how long a late reply to it is awaited (and
// dropped) before the next request on that link goes out, counted from when the exchange gave
// up: the command's own timeout, at least kLateReplyMinMs and at most kLateReplyMaxMs.
constexpr int kLateReplyMinMs = 500;
constexpr int kLateReplyMaxMs = 1000;

// The reader-address command: KR_GetReaderID sends it, and the USB HID and TCP/IP links ask it
// when they open a reader.
constexpr uint8_t kGetAddress = 0x03;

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
// Where a reply frame can start in buf: the first start marker, or a later one before the first
// end marker (inside a frame 0x02 is always stuffed, so an unstuffed one starts a new frame). The
// bytes before it are noise: a line glitch or the tail of an earlier reply. count when there is
// no start marker.
size_t StreamFrameStart(const uint8_t* buf, size_t count);

enum class FrameFamily { Stream, Hid };

struct ParsedReply {
    int address = 0;
    uint8_t command = 0;
    uint8_t status = 0;
};

// Reply validation results beside a data length (>= 0).
constexpr int kParseLengthMismatch = -1;
constexpr int kParseCheckMismatch = -2;
constexpr int kParseTooShort = -3;

// Validates a received reply of the given family and copies its data (at most kReplyBufferSize
// bytes) to data. Returns the data length or one of the kParse* results.
int ParseReplyAs(FrameFamily family, const uint8_t* bytes, int count, ParsedReply* out,
                 uint8_t* data);

// A caller's output as an export hands it on: the header sizes such buffers for the data of the
// longest reply, so that is the size it is given here.
inline Out CallerBuffer(uint8_t* p) { return Out(p, kReplyBufferSize); }

// A caller's byte pointer as the export layer hands it on: an Out of the size the header
// promises where the library takes reply data, the plain pointer where it takes one byte.
struct Caller {
    uint8_t* p;
    operator uint8_t*() const { return p; }           // NOLINT(google-explicit-constructor)
    operator Out() const { return CallerBuffer(p); }  // NOLINT(google-explicit-constructor)
};

LinkMode CurrentLinkMode();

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

class Transport;

// One command on the transport the current link chooses for readerId, with the common result
// rule. The transport is held for the whole exchange. Every exchange sets the calling thread's
// error channel. `secrets` marks payload bytes the trace must not show, `replySecrets` reply data
// bytes (counted from the first data byte after the status).
Exchange CommandExchange(uint8_t command, int readerId, const uint8_t* payload, int payloadLength,
                         int timeout, int firstDelayMs = kDefaultFirstDelayMs,
                         const Secrets* secrets = nullptr, const Secrets* replySecrets = nullptr);
// As above, but the frame names sendId while the reply is awaited from receiveId.
Exchange CommandExchangeRouted(uint8_t command, int sendId, int receiveId, const uint8_t* payload,
                               int payloadLength, int timeout, int firstDelayMs);
// One command on a given transport, which the caller holds.
Exchange ExchangeOn(Transport& t, uint8_t command, int readerId, const uint8_t* payload,
                    int payloadLength, int timeout, int firstDelayMs,
                    const Secrets* secrets = nullptr, const Secrets* replySecrets = nullptr);
// Sends stuffed stream bytes exactly as given (a frame built elsewhere) on a transport the caller
// holds and waits for the reply that echoes `command`.
Exchange ExchangeWireOn(Transport& t, uint8_t command, int readerId, const uint8_t* wire,
                        size_t count, int timeout);

// On success, the reply's data go to out and their count to *length (an 8-bit length takes the
// count modulo 256); a reply longer than out is malformed: -1 and nothing written. Otherwise the
// exchange's result.
template <class Length>
int TakeReply(const Exchange& x, const Out& out, Length* length) {
    if (!x.ok()) return x.result;
    if (!out.Put(x.data, static_cast<size_t>(x.length))) return kLinkFailure;
    *length = static_cast<Length>(x.length);
    return kOk;
}

// The exchange of a payload that did not fit: nothing is sent, the error channel says why.
Exchange RefusedPayload();

// A payload that did not fit is refused before anything is sent.
template <size_t N>
Exchange CommandExchange(uint8_t command, int readerId, const Payload<N>& p, int timeout,
                         int firstDelayMs = kDefaultFirstDelayMs) {
    if (!p) return RefusedPayload();
    return CommandExchange(command, readerId, p.data(), p.size(), timeout, firstDelayMs,
                           &p.secrets());
}
inline Exchange CommandExchange(uint8_t command, int readerId, int timeout,
                                int firstDelayMs = kDefaultFirstDelayMs) {
    return CommandExchange(command, readerId, nullptr, 0, timeout, firstDelayMs);
}

}  // namespace kr
