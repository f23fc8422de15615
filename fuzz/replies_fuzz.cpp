// SPDX-License-Identifier: MIT
// Fuzzed reply frames to every export that talks to a reader, through an in-process transport:
// the families' copies from a reply into the caller's outputs never read past the reply nor
// write past an output. The first two input bytes pick the export; the rest are the replies, one
// per request the export sends: a 16-bit data length (high byte first), a status byte and the
// data. Each reply goes back as a valid stream frame echoing the request's command, so the
// fuzzer spends its time in the families, not in frame validation (frames_fuzz and
// receive_fuzz cover that). When the replies run out the link hangs up.
//
// Outputs are heap buffers of 1024 bytes, the most any export writes, so that AddressSanitizer
// catches a write beyond them; after a -1 from a failed exchange they must be as they were. The
// NDEF tag operations take their tag's kind from the replies (an ATQA, or no Type A card and an
// ISO 15693 tag); whatever records a read leaves in the container are listed through the record
// getters. The SLE4442 verified writes do not wait for the card here (no_sleep.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/export_calls.h"
#include "fuzz_helpers.h"
#include "kreader.h"
#include "link/Pccomm.h"
#include "link/Untfunction.h"
#include "link/transport.h"

namespace {

class FuzzedReader final : public kr::Transport {
  public:
    void Reset(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
        at_ = 0;
        pending_.clear();
    }
    kr::LinkMode mode() const override { return kr::LinkSerial; }
    kr::FrameFamily family() const override { return kr::FrameFamily::Stream; }
    uint16_t FrameAddress(int id) const override { return static_cast<uint16_t>(id); }
    std::string Describe() const override { return "fuzz"; }
    kr::IoResult DiscardStale() override { return {}; }

    kr::IoResult Write(const uint8_t* bytes, size_t count) override {
        uint8_t frame[kr::kFrameBufferSize];
        const size_t k = kr::UnescapeFrame(bytes, count, frame, sizeof frame);
        if (k < 8) std::abort();  // the library never sends a frame this short
        pending_.clear();
        if (at_ + 3 > size_) return {kr::Io::Ok, count, 0};
        size_t n =
            (static_cast<size_t>(data_[at_]) << 8 | data_[at_ + 1]) % (kr::kReplyBufferSize + 1);
        const uint8_t status = data_[at_ + 2];
        at_ += 3;
        n = std::min(n, size_ - at_);
        std::vector<uint8_t> reply(9 + n);
        reply[0] = kr::kStartMarker;
        reply[1] = static_cast<uint8_t>((7 + n) >> 8);
        reply[2] = static_cast<uint8_t>(7 + n);
        reply[3] = frame[3];
        reply[4] = frame[4];
        reply[5] = frame[5];  // the command's echo
        reply[6] = status;
        if (n) std::memcpy(reply.data() + 7, data_ + at_, n);
        at_ += n;
        uint8_t x = 0;
        for (size_t i = 1; i < 7 + n; ++i) x ^= reply[i];
        reply[7 + n] = x;
        reply[8 + n] = kr::kEndMarker;
        pending_.resize(2 * reply.size() + 2);
        pending_.resize(
            kr::EscapeFrame(reply.data(), reply.size(), pending_.data(), pending_.size()));
        return {kr::Io::Ok, count, 0};
    }

    kr::IoResult Read(uint8_t* buf, size_t cap, const kr::Deadline&) override {
        if (pending_.empty()) return {kr::Io::Closed, 0, 0};
        if (pending_.size() > cap) {
            pending_.clear();
            return {kr::Io::Overrun, 0, 0};
        }
        const size_t n = pending_.size();
        std::memcpy(buf, pending_.data(), n);
        pending_.clear();
        return {kr::Io::Ok, n, 0};
    }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0, at_ = 0;
    std::vector<uint8_t> pending_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<FuzzedReader> reader = std::make_shared<FuzzedReader>();
    if (size < 2 || size > 16384) return 0;
    const kr::UseTransport use(*reader);
    constexpr size_t kRows = std::size(kr::test::kExportCalls);
    const kr::test::ExportCall& c = kr::test::kExportCalls[(data[0] << 8 | data[1]) % kRows];
    reader->Reset(data + 2, size - 2);
    KR_NDEF_Free();  // each NDEF row starts from a container of its own

    constexpr size_t kOutputs = 10, kOutputSize = 1024;
    std::vector<std::unique_ptr<uint8_t[]>> outputs;
    void* o[kOutputs];
    for (size_t i = 0; i < kOutputs; ++i) {
        outputs.emplace_back(new uint8_t[kOutputSize]);
        std::memset(outputs.back().get(), 0xCC, kOutputSize);
        o[i] = outputs.back().get();
    }
    // Inputs as the fault matrix gives them: digits, a NUL at 16.
    static uint8_t in[2048];
    for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>('0' + i % 10);
    in[16] = 0;
    const int result = c.call(0, o, in);
    if (std::string(c.name).rfind("KR_NDEF_", 0) == 0) kr::fuzz::ListRecords();
    // A failed exchange (a refusal, a malformed reply, the link hanging up) leaves the outputs as
    // they were, but for those the export writes on failure by design. A -1 that the error
    // channel reports as no error is an answer the export judged (a PACK other than 00 00).
    if (result == -1 && KR_GetLastError() != KR_ERROR_NONE) {
        for (int i = 0; i < c.outputs; ++i) {
            if (std::string(c.name) == "KR_SLE_VerifyPSC") continue;  // *code: the status
            if (!kr::test::UntouchedOnFailure(c.name, static_cast<size_t>(i), outputs[i].get(),
                                              kOutputSize, 0xCC))
                std::abort();
        }
    }
    return 0;
}
