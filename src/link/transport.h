// SPDX-License-Identifier: MIT
// The one interface between the frame layer and a link: the serial port, each USB HID reader and
// each TCP/IP connection implement it. The frame layer builds, traces and checks frames; a
// transport only moves bytes.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/Untfunction.h"
#include "link/thread_safety.h"
#include "platform/clock.h"

namespace kr {

// A point in monotonic time by which a wait ends. Every wait derived from it is bounded and
// non-negative, whatever the caller's timeout.
class Deadline {
  public:
    static Deadline AfterMs(uint64_t ms) { return Deadline(platform::NowMs() + ms); }
    // A timeout in the frame layer's units of 100 ms; zero or negative: already passed.
    static Deadline After100Ms(int timeout) {
        return AfterMs(timeout > 0 ? static_cast<uint64_t>(timeout) * 100u : 0);
    }
    bool Passed() const { return platform::NowMs() >= at_; }
    int RemainingMs() const {
        const uint64_t now = platform::NowMs();
        if (now >= at_) return 0;
        const uint64_t left = at_ - now;
        return left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }

  private:
    explicit Deadline(uint64_t at) : at_(at) {}
    uint64_t at_;
};

// What a transport call came to.
enum class Io {
    Ok,       // done (for a read: `count` bytes, possibly none when the deadline came first)
    Closed,   // the device failed or the peer hung up: nothing more will come
    Overrun,  // what arrived does not fit the receive buffer
    Failed,   // the write did not go through
};

struct IoResult {
    Io io = Io::Ok;
    size_t count = 0;
    int sysErrno = 0;  // the system's reason behind Closed or Failed, when it gave one
};

class Transport {
  public:
    virtual ~Transport() = default;

    virtual LinkMode mode() const = 0;
    virtual FrameFamily family() const = 0;
    // The address written into a frame meant for this ReaderID.
    virtual uint16_t FrameAddress(int readerId) const = 0;
    // The device path or host:port, for messages.
    virtual std::string Describe() const = 0;

    // The three below run with the exchange lock held.
    // Drops input left from an earlier exchange (a late reply, noise) before a frame goes out.
    virtual IoResult DiscardStale() KR_REQUIRES(exchange_) = 0;
    // Writes a frame: stuffed stream bytes, or a HID frame that the transport cuts into reports.
    virtual IoResult Write(const uint8_t* bytes, size_t count) KR_REQUIRES(exchange_) = 0;
    // Stream links: waits until the deadline for input and appends what is there to buf (at most
    // cap bytes). USB HID: one whole frame (input reports until one carries fewer than 63 bytes).
    virtual IoResult Read(uint8_t* buf, size_t cap, const Deadline& deadline)
        KR_REQUIRES(exchange_) = 0;
    // How long the first read of a reply may wait before the command's own timeout starts.
    virtual int FirstReadWaitMs() const { return 0; }

    // Held for a whole exchange, request and reply together.
    Mutex& ExchangeLock() KR_RETURN_CAPABILITY(exchange_) { return exchange_; }

    // Until when (monotonic milliseconds) a late reply to an exchange that gave up on it may
    // still come in on this link; 0 when none is awaited.
    uint64_t lateReplyUntilMs KR_GUARDED_BY(exchange_) = 0;

  private:
    Mutex exchange_;
};

// CommandExchangeOn: one command on a given transport, which the caller holds (the address query
// while a USB HID reader is opened), otherwise as CommandExchange (link/Untfunction.h).
Exchange CommandExchangeOn(Transport& t, uint8_t command, int readerId, const uint8_t* payload,
                           int payloadLength, int timeout, const Secrets* secrets = nullptr,
                           const Secrets* replySecrets = nullptr) KR_REQUIRES(t.ExchangeLock());
// CommandExchangesOn: the same command without payload on several transports from one thread
// (the address queries of the USB HID readers being opened): every request goes out first, then
// each reply is awaited in turn (one that came in meanwhile waits on its link), so that all take
// about one exchange's time without a thread each. out[i] is transport i's exchange, readerIds[i]
// the ReaderID its frame names. The caller holds every transport's lock, which the analysis
// cannot name for a list; the error channel tells of the last exchange.
void CommandExchangesOn(Transport* const* transports, const int* readerIds, size_t count,
                        uint8_t command, int timeout, Exchange* out);
// WireExchangeOn: sends stuffed stream bytes exactly as given (a frame built elsewhere: the TCP
// connection query) on a transport the caller holds and awaits the reply that echoes `command`.
Exchange WireExchangeOn(Transport& t, uint8_t command, int readerId, const uint8_t* wire,
                        size_t count, int timeout) KR_REQUIRES(t.ExchangeLock());

}  // namespace kr
