// SPDX-License-Identifier: MIT
// Reader commands that carry a sub-code in the first payload byte (0xC0-0xC4). The reader answers
// with an echo of the sub-code (or another agreed byte) as the first reply data byte; each family
// maps the outcome to its own results.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/Untfunction.h"
#include "link/payload.h"

namespace kr {

// A payload that starts with its sub-code.
template <size_t N>
class SubPayload : public Payload<N> {
  public:
    explicit SubPayload(int subcode) { this->u8(subcode); }
};

struct SubReply {
    enum class Echo { Match, Missing, Mismatch };
    Exchange x;
    Echo echo = Echo::Missing;  // meaningful when x.ok()

    // Status 0 and the expected first data byte.
    bool ok() const { return x.ok() && echo == Echo::Match; }
    // The reply data after the echo byte.
    int answerLength() const { return x.length > 0 ? x.length - 1 : 0; }
    ReplyReader answer() const { return ReplyReader(x.data + 1, answerLength()); }

    // The mapping most sub-coded commands use: 1 on success, 0 on a wrong first byte, the status
    // as a signed 8-bit value on a refusal, -1 on a link failure. A status-0 reply without the
    // echo byte is malformed: -1.
    int result() const {
        if (x.outcome == Exchange::Outcome::Refused) return x.result;
        if (!x.ok() || echo == Echo::Missing) return kLinkFailure;
        return echo == Echo::Match ? kOk : 0;
    }
};

// Sends the payload (sub-code first) and checks that the first reply data byte is `expected`.
// A payload that did not fit, or that has no sub-code, is refused before sending (NotSent).
// `secrets` and `replySecrets` mark what the trace must not show, as for CommandExchange (reply
// spans count from the echo byte).
SubReply SubcommandExchange(uint8_t command, int readerId, const uint8_t* payload, int length,
                            uint8_t expected, int timeout, const Secrets* secrets = nullptr,
                            const Secrets* replySecrets = nullptr);

// For commands whose reader answers with another agreed first byte than the sub-code.
template <size_t N>
SubReply SubcommandExchangeExpecting(uint8_t command, int readerId, const Payload<N>& p,
                                     uint8_t expected, int timeout) {
    if (!p) return SubReply{};
    return SubcommandExchange(command, readerId, p.data(), p.size(), expected, timeout,
                              &p.secrets());
}

// The usual case: the reader echoes the sub-code itself.
template <size_t N>
SubReply SubcommandExchange(uint8_t command, int readerId, const Payload<N>& p, int timeout) {
    if (!p || p.size() < 1) return SubReply{};
    return SubcommandExchange(command, readerId, p.data(), p.size(), p.data()[0], timeout,
                              &p.secrets());
}

}  // namespace kr
