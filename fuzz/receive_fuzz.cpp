// SPDX-License-Identifier: MIT
// The receive loops on a fuzzed byte source: a stream transport (serial and TCP/IP reassembly:
// start marker, stuffing, stale frames, overruns, a peer that hangs up) and the USB HID reader's
// report reassembly (count bytes, full reports, stale reports). The input is cut into chunks,
// each read returning one; whatever arrives, nothing is read or written out of bounds and the
// exchange ends without waiting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/Untfunction.h"
#include "link/hid_link.h"
#include "link/transport.h"

namespace {

// The input as chunks: a length byte, then that many bytes (the last chunk takes what is left).
struct Chunks {
    Chunks(const uint8_t* data, size_t size) {
        size_t i = 0;
        while (i < size) {
            const size_t n = std::min<size_t>(data[i], size - i - 1);
            chunks.emplace_back(data + i + 1, data + i + 1 + n);
            i += 1 + n;
        }
    }
    std::vector<std::vector<uint8_t>> chunks;
    size_t next = 0;
};

class FuzzStream final : public kr::Transport {
  public:
    explicit FuzzStream(Chunks& c) : c_(c) {}
    kr::LinkMode mode() const override { return kr::LinkSerial; }
    kr::FrameFamily family() const override { return kr::FrameFamily::Stream; }
    uint16_t FrameAddress(int id) const override { return static_cast<uint16_t>(id); }
    std::string Describe() const override { return "fuzz"; }
    kr::IoResult DiscardStale() override { return {}; }
    kr::IoResult Write(const uint8_t*, size_t count) override { return {kr::Io::Ok, count, 0}; }
    kr::IoResult Read(uint8_t* buf, size_t cap, const kr::Deadline&) override {
        // The source running dry is a hang-up, so the loop never waits.
        if (c_.next >= c_.chunks.size()) return {kr::Io::Closed, 0, 0};
        const std::vector<uint8_t>& chunk = c_.chunks[c_.next++];
        if (chunk.size() > cap) return {kr::Io::Overrun, 0, 0};
        if (!chunk.empty()) std::memcpy(buf, chunk.data(), chunk.size());
        return {kr::Io::Ok, chunk.size(), 0};
    }

  private:
    Chunks& c_;
};

// A HID device whose input reports are the chunks (byte 0 the report number, byte 1 the count).
class FuzzHidDevice final : public kr::platform::HidDevice {
  public:
    explicit FuzzHidDevice(Chunks& c) : c_(c) {}
    int Write(const uint8_t*, size_t length) override {
        written_ = true;
        return static_cast<int>(length);
    }
    int Read(uint8_t* buf, size_t cap, int timeoutMs) override {
        // Before the request goes out the link drops stale reports: there are none.
        if (!written_) return 0;
        if (c_.next >= c_.chunks.size()) return timeoutMs == 0 ? 0 : -1;
        const std::vector<uint8_t>& chunk = c_.chunks[c_.next++];
        const size_t n = std::min(cap, chunk.size());
        if (n) std::memcpy(buf, chunk.data(), n);
        return static_cast<int>(n);
    }

  private:
    Chunks& c_;
    bool written_ = false;
};

void Check(const kr::Exchange& x) {
    if (x.length < 0 || static_cast<size_t>(x.length) > kr::kReplyBufferSize) std::abort();
    if (x.ok() && x.reply.command != 0x04) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    Chunks chunks(data + 1, size - 1);
    if (data[0] & 1) {
        kr::HidReader r;
        r.device = std::make_unique<FuzzHidDevice>(chunks);
        r.inputReportLength = 1 + (data[0] >> 1) % 128;  // some shorter, some longer than 65
        r.outputReportLength = 65;
        kr::MutexLock hold(r.ExchangeLock());
        Check(kr::CommandExchangeOn(r, 0x04, 0, nullptr, 0, 10));
    } else {
        FuzzStream t(chunks);
        kr::MutexLock hold(t.ExchangeLock());
        Check(kr::CommandExchangeOn(t, 0x04, 0, nullptr, 0, 10));
    }
    return 0;
}
