// SPDX-License-Identifier: MIT
// Reply validation and unstuffing on arbitrary bytes: whatever arrives on a link, nothing is read
// or written out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/Untfunction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kr::kFrameBufferSize) return 0;
    uint8_t out[kr::kReplyBufferSize];
    kr::ParsedReply r;
    kr::ParseReplyAs(kr::FrameFamily::Stream, data, static_cast<int>(size), &r, out);
    kr::ParseReplyAs(kr::FrameFamily::Hid, data, static_cast<int>(size), &r, out);
    uint8_t frame[kr::kFrameBufferSize];
    kr::UnescapeFrame(data, size, frame, sizeof frame);
    const size_t end = kr::StreamFrameEnd(data, size);
    if (end > size) __builtin_trap();
    return 0;
}
