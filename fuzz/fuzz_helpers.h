// SPDX-License-Identifier: MIT
// Helpers the fuzz targets share: an in-process link to a simulated reader, and the NDEF record
// getters run the way an application runs them after a tag operation.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kreader.h"
#include "link/transport.h"

#ifdef KREADER_FUZZ_WITH_SIM
#include "reader.h"
#endif

namespace kr::fuzz {

// The container's records and the tag's UID, read into buffers of exactly the sizes the header
// gives (a type and data of 255 bytes, a UID of 20), so that AddressSanitizer sees a write past
// them. At most 50 records.
inline void ListRecords() {
    std::vector<unsigned char> type(255), data(255), uid(20);
    for (int i = 0; i <= 50; ++i) {
        unsigned char tnf = 0, typeLength = 0, uri = 0;
        int length = -1;
        if (KR_NDEF_GetRecordEx(i, &tnf, &typeLength, type.data(), &uri, &length, data.data()) != 1)
            break;
        if (i == 50 || length < 0 || length > 255) std::abort();
        unsigned char uri2 = 0;
        int length2 = -1;
        if (KR_NDEF_GetRecord(i, &uri2, &length2, data.data()) != 1 || length2 != length)
            std::abort();
    }
    const int n = KR_NDEF_GetCardUID(uid.data());
    if (n < 0 || n > 20) std::abort();
}

#ifdef KREADER_FUZZ_WITH_SIM
// A serial link whose far end is a simulated reader in this thread: a write hands the frame to
// the reader, the next read returns its whole answer (delays and pieces do not matter here). No
// answer, or a hang-up, reads as the line closed, so that nothing waits for a timeout.
class SimLink final : public Transport {
  public:
    explicit SimLink(sim::Reader& reader) : reader_(reader) {}
    LinkMode mode() const override { return LinkSerial; }
    FrameFamily family() const override { return FrameFamily::Stream; }
    uint16_t FrameAddress(int id) const override { return static_cast<uint16_t>(id); }
    std::string Describe() const override { return "simulated reader"; }
    IoResult DiscardStale() override {
        pending_.clear();
        return {};
    }
    IoResult Write(const uint8_t* bytes, size_t count) override {
        pending_.clear();
        const sim::Response r =
            reader_.Process(sim::Family::Stream, sim::Bytes(bytes, bytes + count));
        if (!r.hangUp)
            for (const sim::Bytes& c : r.chunks)
                pending_.insert(pending_.end(), c.begin(), c.end());
        return {Io::Ok, count, 0};
    }
    IoResult Read(uint8_t* buf, size_t cap, const Deadline&) override {
        if (pending_.empty()) return {Io::Closed, 0, 0};
        if (pending_.size() > cap) {
            pending_.clear();
            return {Io::Overrun, 0, 0};
        }
        const size_t n = pending_.size();
        std::memcpy(buf, pending_.data(), n);
        pending_.clear();
        return {Io::Ok, n, 0};
    }

  private:
    sim::Reader& reader_;
    std::vector<uint8_t> pending_;
};
#endif

}  // namespace kr::fuzz
