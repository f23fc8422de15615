// SPDX-License-Identifier: MIT
// The exchange engine: one command on a transport (the request frame built, traced and written,
// the receive loop, stale and late replies dropped) with the common result rule and the error
// channel. It works on one transport at a time and never looks at the link mode; the frames
// themselves are the codec's (link/frame_codec.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/frame_codec.h"
#include "link/payload.h"

namespace kr {

enum LinkMode : int { LinkNone = 0, LinkSerial = 1, LinkUsbHid = 2, LinkTcp = 3 };

// Results of the shared result rule, as the exports return them.
constexpr int kOk = 1;
constexpr int kLinkFailure = -1;
constexpr int kNoReply = -2;
constexpr int kNoHidReader = -3;  // the raw pass-through: no USB HID reader has the ReaderID

// After an exchange that ended without its reply, how long a late reply to it is awaited (and
// dropped) before the next request on that link goes out, counted from when the exchange gave
// up: the command's own timeout, at least kLateReplyMinMs and at most kLateReplyMaxMs.
constexpr int kLateReplyMinMs = 500;
constexpr int kLateReplyMaxMs = 1000;

// The reader-address command: KR_GetReaderID sends it, and the USB HID and TCP/IP links ask it
// when they open a reader.
constexpr uint8_t kGetAddress = 0x03;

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

// The exchange engine. Each runs one command (request frame out, its reply in) with the common
// result rule and sets the calling thread's error channel; a reply is awaited at once, up to
// `timeout` x 100 ms. `secrets` marks payload bytes the trace must not show, `replySecrets` reply
// data bytes (counted from the first data byte after the status).
//
// CommandExchange: on the transport the current link chooses for readerId, held for the whole
// exchange.
Exchange CommandExchange(uint8_t command, int readerId, const uint8_t* payload, int payloadLength,
                         int timeout, const Secrets* secrets = nullptr,
                         const Secrets* replySecrets = nullptr);
// CommandExchangeRouted: the frame names sendId while the reply is awaited from receiveId's
// transport (the line-speed command on a shared serial line).
Exchange CommandExchangeRouted(uint8_t command, int sendId, int receiveId, const uint8_t* payload,
                               int payloadLength, int timeout);
// CommandExchangeOn and WireExchangeOn run on a given transport, which the caller holds: they are
// declared in link/transport.h, where the analysis can name its lock.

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
Exchange CommandExchange(uint8_t command, int readerId, const Payload<N>& p, int timeout) {
    if (!p) return RefusedPayload();
    return CommandExchange(command, readerId, p.data(), p.size(), timeout, &p.secrets());
}
inline Exchange CommandExchange(uint8_t command, int readerId, int timeout) {
    return CommandExchange(command, readerId, nullptr, 0, timeout);
}

}  // namespace kr
