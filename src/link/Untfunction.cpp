// SPDX-License-Identifier: MIT
#include "link/Untfunction.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "link/Pccomm.h"
#include "link/errors.h"
#include "link/trace.h"
#include "link/transport.h"
#include "platform/clock.h"

namespace kr {

LinkMode CurrentLinkMode() { return Link().mode.load(); }

namespace {

constexpr int kMaxStaleFrames = 8;

// Where the payload starts in an unstuffed request frame, and the data in a reply frame.
size_t PayloadOffset(FrameFamily family) { return family == FrameFamily::Hid ? 5 : 6; }
size_t ReplyDataOffset(FrameFamily family) { return PayloadOffset(family) + 1; }

const char* ParseFailure(int n) {
    switch (n) {
        case kParseLengthMismatch:
            return "its length field does not match";
        case kParseCheckMismatch:
            return "its check byte is wrong";
        default:
            return "it is too short for a reply frame";
    }
}

// The exchange as it goes: the reply buffer, the trace clock, and how it ended.
class Run {
  public:
    Run(Transport& t, int readerId, uint8_t command, uint64_t sentUs = 0)
        : t_(t), id_(readerId), command_(command), sentUs_(sentUs) {}

    // When the request went out, for the trace's elapsed time of the reply.
    uint64_t SentUs() const { return sentUs_; }
    // Whether the reply's time ran out on an open link before a whole frame was in.
    bool ReplyMayFollow() const { return replyMayFollow_; }

    // Writes the request (frame: unstuffed, for the trace; wire: as it goes out) after dropping
    // stale input.
    bool Send(const uint8_t* frame, size_t frameLength, const uint8_t* wire, size_t wireLength,
              const Secrets* secrets) KR_REQUIRES(t_.ExchangeLock()) {
        IoResult r = t_.DiscardStale();
        if (r.io == Io::Ok) {
            // The clock is read for the trace's elapsed times only.
            if (TraceOn()) {
                TraceFrame(TraceDirection::Sent, t_, id_, frame, frameLength, secrets,
                           PayloadOffset(t_.family()), 0);
                sentUs_ = platform::NowUs();
            }
            r = t_.Write(wire, wireLength);
        }
        if (r.io == Io::Ok) return true;
        if (r.sysErrno != 0) {
            SetSystemError(r.sysErrno, "cannot write to %s", t_.Describe().c_str());
        } else {
            SetError(ErrorKind::NotSent, "cannot write to %s", t_.Describe().c_str());
        }
        return false;
    }

    // Receives until a valid reply echoing the command is in, the time is out, or the link
    // fails. A frame with another command echo answers an earlier command that timed out: it is
    // dropped and the wait goes on.
    void Receive(Exchange& x, int timeout, const Secrets* replySecrets)
        KR_REQUIRES(t_.ExchangeLock()) {
        replySecrets_ = replySecrets;
        if (t_.family() == FrameFamily::Hid) {
            ReceiveFrames(x, timeout);
        } else {
            ReceiveStream(x, timeout);
        }
    }

  private:
    void ReceiveFrames(Exchange& x, int timeout) KR_REQUIRES(t_.ExchangeLock()) {
        const Deadline deadline = Deadline::After100Ms(timeout);
        // Each read waits for a first report even once the deadline has passed, so a reader
        // that keeps sending stale frames is cut off after a few.
        for (int stale = 0; stale <= kMaxStaleFrames; ++stale) {
            const IoResult r = t_.Read(buf_, sizeof buf_, deadline);
            if (r.io == Io::Overrun) return Overrun(x);
            if (r.count == 0) {
                replyMayFollow_ = r.io != Io::Closed;
                return Silence(x, timeout, r.io == Io::Closed);
            }
            if (Accept(x, buf_, r.count) || x.outcome == Exchange::Outcome::BadFrame) return;
        }
        Silence(x, timeout, false);
    }

    void ReceiveStream(Exchange& x, int timeout) KR_REQUIRES(t_.ExchangeLock()) {
        // A link without a first wait (serial) skips the first read: nothing can be there yet
        // that the wait below would not find. With no time at all it still looks once.
        IoResult r{};
        if (t_.FirstReadWaitMs() > 0 || timeout <= 0) {
            r = t_.Read(buf_, sizeof buf_, Deadline::AfterMs(t_.FirstReadWaitMs()));
            if (r.io == Io::Overrun) return Overrun(x);
        }
        size_t have = r.count;
        bool closed = r.io == Io::Closed;
        // The command's own time starts after the first read.
        const Deadline deadline = Deadline::After100Ms(timeout);
        for (;;) {
            have = DropNoise(have);
            size_t end = StreamFrameEnd(buf_, have);
            while (end == 0 && !closed && !deadline.Passed()) {
                r = t_.Read(buf_ + have, sizeof buf_ - have, deadline);
                if (r.io == Io::Overrun) return Overrun(x);
                closed = r.io == Io::Closed;
                have = DropNoise(have + r.count);
                end = StreamFrameEnd(buf_, have);
            }
            if (end == 0) {
                // Time is out (or the link is gone) before a complete frame: what was gathered,
                // if anything, is judged as it is.
                replyMayFollow_ = !closed;
                if (have == 0) return Silence(x, timeout, closed);
                Accept(x, buf_, have);
                if (x.outcome != Exchange::Outcome::BadFrame) Silence(x, timeout, closed);
                return;
            }
            if (Accept(x, buf_, end) || x.outcome == Exchange::Outcome::BadFrame) return;
            // Bytes behind the stale frame may hold the reply.
            std::memmove(buf_, buf_ + end, have - end);
            have -= end;
        }
    }

    // Drops what comes before a reply frame's start from the first `have` bytes of the buffer;
    // the bytes that remain.
    size_t DropNoise(size_t have) {
        const size_t start = StreamFrameStart(buf_, have);
        if (start == 0) return have;
        std::memmove(buf_, buf_ + start, have - start);
        return have - start;
    }

    // True when bytes are a valid reply to this command (x then holds it). A frame that does not
    // validate ends the exchange (BadFrame); one that echoes another command is stale (false).
    bool Accept(Exchange& x, const uint8_t* bytes, size_t count) {
        if (TraceOn()) {
            uint8_t frame[kFrameBufferSize];
            size_t frameLength = count;
            const uint8_t* shown = bytes;
            if (t_.family() == FrameFamily::Stream) {
                frameLength = UnescapeFrame(bytes, count, frame, sizeof frame);
                shown = frame;
            }
            // A trace switched on while the request was out has no sending time to count from.
            const uint64_t elapsed = sentUs_ != 0 ? platform::NowUs() - sentUs_ : 0;
            TraceFrame(TraceDirection::Received, t_, id_, shown, frameLength, replySecrets_,
                       ReplyDataOffset(t_.family()), elapsed);
        }
        const int n = ParseReplyAs(t_.family(), bytes, static_cast<int>(count), &x.reply, x.data);
        if (n < 0) {
            x.outcome = Exchange::Outcome::BadFrame;
            SetError(ErrorKind::Malformed, "malformed reply from %s: %s", t_.Describe().c_str(),
                     ParseFailure(n));
            return false;
        }
        if (x.reply.command != command_) return false;
        x.length = n;
        x.status = x.reply.status;
        if (x.status != kStatusOk) {
            x.outcome = Exchange::Outcome::Refused;
            x.result = StatusAsInt(x.status);
            SetRefused(x.status);
        } else {
            x.outcome = Exchange::Outcome::Ok;
            x.result = kOk;
            ClearError(kStatusOk);
        }
        return true;
    }

    void Silence(Exchange& x, int timeout, bool closed) {
        x.outcome = Exchange::Outcome::NoReply;
        if (closed) {
            SetError(ErrorKind::NoReply, "no reply: the link to %s is closed or failed",
                     t_.Describe().c_str());
        } else {
            SetError(ErrorKind::NoReply, "no reply from the reader at %s within %lld ms",
                     t_.Describe().c_str(),
                     timeout > 0 ? static_cast<long long>(timeout) * 100 : 0);
        }
    }

    void Overrun(Exchange& x) {
        x.outcome = Exchange::Outcome::BadFrame;
        SetError(ErrorKind::Malformed, "malformed reply from %s: it overruns the %zu-byte buffer",
                 t_.Describe().c_str(), sizeof buf_);
    }

    Transport& t_;
    int id_;
    uint8_t command_;
    uint64_t sentUs_ = 0;
    bool replyMayFollow_ = false;
    const Secrets* replySecrets_ = nullptr;
    uint8_t buf_[kMaxStreamReply];
};

static_assert(kMaxStreamReply >= kMaxHidReply);

// Before the next request on a link whose last exchange gave up on its reply: input is read and
// dropped until that reply has come in whole or its time is over, so that it can never be taken
// for the answer to this request. Costs nothing once the time is over.
void DrainLateReply(Transport& t) KR_REQUIRES(t.ExchangeLock()) {
    const uint64_t until = t.lateReplyUntilMs;
    t.lateReplyUntilMs = 0;
    const uint64_t now = platform::NowMs();
    if (until <= now) return;
    const Deadline deadline = Deadline::AfterMs(until - now);
    uint8_t buf[kMaxStreamReply];
    size_t have = 0;
    while (!deadline.Passed()) {
        const IoResult r = t.Read(buf + have, sizeof buf - have, deadline);
        if (r.io != Io::Ok) return;  // the link failed or the tail overran: nothing to wait for
        if (t.family() == FrameFamily::Hid) {
            if (r.count > 0) return;  // a whole frame
            continue;
        }
        have += r.count;
        const size_t start = StreamFrameStart(buf, have);
        std::memmove(buf, buf + start, have - start);
        have -= start;
        if (StreamFrameEnd(buf, have) != 0) return;
    }
}

// After an exchange whose time ran out before a whole reply frame was in (nothing, or part of
// one): the reply may still be on its way.
void AwaitLateReply(Transport& t, bool replyMayFollow, int timeout) KR_REQUIRES(t.ExchangeLock()) {
    if (!replyMayFollow) return;
    const int ms = timeout > kLateReplyMaxMs / 100 ? kLateReplyMaxMs
                                                   : std::max(timeout * 100, kLateReplyMinMs);
    t.lateReplyUntilMs = platform::NowMs() + static_cast<uint64_t>(ms);
}

// Builds the request for the transport's frame family into frame (unstuffed) and wire (as it
// goes out). False when it does not fit.
bool BuildRequest(const Transport& t, uint8_t command, int readerId, const uint8_t* payload,
                  size_t n, uint8_t* frame, size_t* frameLength, uint8_t* wire,
                  size_t* wireLength) {
    const uint16_t address = t.FrameAddress(readerId);
    if (t.family() == FrameFamily::Hid) {
        *frameLength = BuildHidFrame(command, address, payload, n, frame, kFrameBufferSize);
        if (*frameLength == 0) return false;
        std::memcpy(wire, frame, *frameLength);
        *wireLength = *frameLength;
        return true;
    }
    *frameLength = BuildStreamFrame(command, address, payload, n, frame, kFrameBufferSize);
    *wireLength = *frameLength ? EscapeFrame(frame, *frameLength, wire, kFrameBufferSize) : 0;
    return *wireLength != 0;
}

// The caller holds send's lock and, when receive is another transport, receive's; the analysis
// checks callers for the first. The body is not checked: the analysis cannot tell that the Runs'
// transports are send and receive, and no lock of a null receive can be named.
Exchange RunExchange(Transport& send, Transport* receive, uint8_t command, int sendId,
                     int receiveId, const uint8_t* payload, int payloadLength, int timeout,
                     const Secrets* secrets, const Secrets* replySecrets)
    KR_REQUIRES(send.ExchangeLock()) KR_NO_THREAD_SAFETY_ANALYSIS {
    Exchange x;
    if (payloadLength < 0 || (payloadLength > 0 && payload == nullptr)) {
        SetError(ErrorKind::NotSent, "the command's data are missing");
        return x;
    }
    uint8_t frame[kFrameBufferSize];
    uint8_t wire[kFrameBufferSize];
    size_t frameLength = 0, wireLength = 0;
    if (!BuildRequest(send, command, sendId, payload, static_cast<size_t>(payloadLength), frame,
                      &frameLength, wire, &wireLength)) {
        SetError(ErrorKind::NotSent, "the command's data do not fit a frame");
        return x;
    }
    if (receive) DrainLateReply(*receive);
    Run out(send, sendId, command);
    if (!out.Send(frame, frameLength, wire, wireLength, secrets)) return x;
    if (receive == nullptr) {
        x.outcome = Exchange::Outcome::NoReply;
        SetError(ErrorKind::NoReply, "no reader listed with ReaderID %d to answer", receiveId);
        return x;
    }
    Run in(*receive, receiveId, command, out.SentUs());
    in.Receive(x, timeout, replySecrets);
    AwaitLateReply(*receive, in.ReplyMayFollow(), timeout);
    return x;
}

}  // namespace

Exchange CommandExchangeOn(Transport& t, uint8_t command, int readerId, const uint8_t* payload,
                           int payloadLength, int timeout, const Secrets* secrets,
                           const Secrets* replySecrets) {
    return RunExchange(t, &t, command, readerId, readerId, payload, payloadLength, timeout, secrets,
                       replySecrets);
}

void CommandExchangesOn(Transport* const* transports, const int* readerIds, size_t count,
                        uint8_t command, int timeout, Exchange* out) KR_NO_THREAD_SAFETY_ANALYSIS {
    std::vector<uint64_t> sentUs(count, 0);
    std::vector<bool> sent(count, false);
    for (size_t i = 0; i < count; ++i) {
        Transport& t = *transports[i];
        out[i] = Exchange{};
        uint8_t frame[kFrameBufferSize];
        uint8_t wire[kFrameBufferSize];
        size_t frameLength = 0, wireLength = 0;
        if (!BuildRequest(t, command, readerIds[i], nullptr, 0, frame, &frameLength, wire,
                          &wireLength)) {
            SetError(ErrorKind::NotSent, "the command's data do not fit a frame");
            continue;
        }
        DrainLateReply(t);
        Run run(t, readerIds[i], command);
        sent[i] = run.Send(frame, frameLength, wire, wireLength, nullptr);
        sentUs[i] = run.SentUs();
    }
    for (size_t i = 0; i < count; ++i) {
        if (!sent[i]) continue;
        Run in(*transports[i], readerIds[i], command, sentUs[i]);
        in.Receive(out[i], timeout, nullptr);
        AwaitLateReply(*transports[i], in.ReplyMayFollow(), timeout);
    }
}

// Callers are checked for t's lock; the body is not, as the analysis cannot tell that the Run's
// transport is t.
Exchange WireExchangeOn(Transport& t, uint8_t command, int readerId, const uint8_t* wire,
                        size_t count, int timeout) KR_NO_THREAD_SAFETY_ANALYSIS {
    Exchange x;
    uint8_t frame[kFrameBufferSize];
    const size_t frameLength = UnescapeFrame(wire, count, frame, sizeof frame);
    DrainLateReply(t);
    Run run(t, readerId, command);
    if (!run.Send(frame, frameLength, wire, count, nullptr)) return x;
    run.Receive(x, timeout, nullptr);
    AwaitLateReply(t, run.ReplyMayFollow(), timeout);
    return x;
}

Exchange RefusedPayload() {
    RefuseCall(kArgumentsDoNotFit);
    return Exchange{};
}

Exchange CommandExchangeRouted(uint8_t command, int sendId, int receiveId, const uint8_t* payload,
                               int payloadLength, int timeout) {
    if (Transport* o = TransportOverride()) {
        MutexLock hold(o->ExchangeLock());
        return RunExchange(*o, o, command, sendId, receiveId, payload, payloadLength, timeout,
                           nullptr, nullptr);
    }
    const LinkMode mode = CurrentLinkMode();
    const std::shared_ptr<Transport> send = ResolveTransport(mode, sendId);
    if (!send) return Exchange{};
    std::shared_ptr<Transport> receive = send;
    if (receiveId != sendId) receive = ResolveTransport(mode, receiveId);
    if (receive == send) {
        MutexLock hold(send->ExchangeLock());
        return RunExchange(*send, send.get(), command, sendId, receiveId, payload, payloadLength,
                           timeout, nullptr, nullptr);
    }
    if (!receive) {
        // The frame goes out; no transport can carry its reply.
        MutexLock hold(send->ExchangeLock());
        return RunExchange(*send, nullptr, command, sendId, receiveId, payload, payloadLength,
                           timeout, nullptr, nullptr);
    }
    MutexPairLock hold(send->ExchangeLock(), receive->ExchangeLock());
    return RunExchange(*send, receive.get(), command, sendId, receiveId, payload, payloadLength,
                       timeout, nullptr, nullptr);
}

Exchange CommandExchange(uint8_t command, int readerId, const uint8_t* payload, int payloadLength,
                         int timeout, const Secrets* secrets, const Secrets* replySecrets) {
    if (Transport* o = TransportOverride()) {
        MutexLock hold(o->ExchangeLock());
        return RunExchange(*o, o, command, readerId, readerId, payload, payloadLength, timeout,
                           secrets, replySecrets);
    }
    const std::shared_ptr<Transport> t = ResolveTransport(CurrentLinkMode(), readerId);
    if (!t) return Exchange{};
    MutexLock hold(t->ExchangeLock());
    return RunExchange(*t, t.get(), command, readerId, readerId, payload, payloadLength, timeout,
                       secrets, replySecrets);
}

}  // namespace kr
