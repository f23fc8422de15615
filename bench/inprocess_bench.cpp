// SPDX-License-Identifier: MIT
// The library's own cost per command: KR_GetReaderVersion through a transport that answers in
// the calling thread, beside the same transport's write and read of those bytes without the
// library (framing, reply checks, error channel and trace hook are the difference).
#include <benchmark/benchmark.h>

#include <cstring>

#include "kreader.h"
#include "link/Pccomm.h"
#include "link/transport.h"
#include "responder.h"

namespace {

// Write produces the reply itself and leaves it in pending_, and the next Read hands it over, so
// no thread or system call is involved. size_ is the number of reply bytes waiting, with 0 meaning
// none.
class InProcess : public kr::Transport {
  public:
    kr::LinkMode mode() const override { return kr::LinkSerial; }
    kr::FrameFamily family() const override { return kr::FrameFamily::Stream; }
    uint16_t FrameAddress(int) const override { return 0; }
    std::string Describe() const override { return "in-process"; }
    kr::IoResult DiscardStale() override {
        size_ = 0;
        return {};
    }
    kr::IoResult Write(const uint8_t* bytes, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            size_t n = 0;
            // Feed gets one byte at a time and returns a reply or null. A second reply within one
            // Write would replace the first, and a reply must fit the 64 bytes of pending_.
            if (const uint8_t* reply = frames_.Feed(bytes[i], n)) {
                std::memcpy(pending_, reply, n);
                size_ = n;
            }
        }
        return {kr::Io::Ok, count, 0};
    }
    // The deadline goes unused because nothing can arrive later: with no reply waiting, Read
    // returns Ok with count 0 at once. Bytes beyond cap are dropped, since size_ is cleared either
    // way.
    kr::IoResult Read(uint8_t* buf, size_t cap, const kr::Deadline&) override {
        const size_t n = size_ < cap ? size_ : cap;
        std::memcpy(buf, pending_, n);
        size_ = 0;
        return {kr::Io::Ok, n, 0};
    }

  private:
    bench::FrameEnds frames_;
    uint8_t pending_[64] = {};
    size_t size_ = 0;
};

void BM_InProcessCommand(benchmark::State& state) {
    InProcess t;
    // Declared after t, so it is destroyed first and t outlives its use as the transport.
    kr::UseTransport use(t);
    for (auto _ : state) {
        if (KR_GetReaderVersion(0) != 0x0107) {
            state.SkipWithError("command failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
}
BENCHMARK(BM_InProcessCommand);

void BM_InProcessRaw(benchmark::State& state) {
    InProcess t;
    // Made once for the whole run; its expiry has no effect, as InProcess::Read ignores it.
    const auto deadline = kr::Deadline::AfterMs(100);
    uint8_t buf[64];
    for (auto _ : state) {
        t.DiscardStale();
        t.Write(bench::kSerialVersionRequest, sizeof bench::kSerialVersionRequest);
        const kr::IoResult r = t.Read(buf, sizeof buf, deadline);
        if (r.count != sizeof bench::kVersionReply) {
            state.SkipWithError("no reply");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_InProcessRaw);

}  // namespace

BENCHMARK_MAIN();
