// SPDX-License-Identifier: MIT
#include "link/frame_codec.h"

#include <cstring>

#include "link/bytes.h"

namespace kr {
namespace {

// Builds request frames and checks replies for two families. A stream request is built plain and
// then escaped; received stream bytes are located by StreamFrameStart, measured by StreamFrameEnd
// and unescaped inside ParseReplyAs. HID frames have no markers and skip the stuffing. Lengths and
// XOR checks are always taken over unstuffed bytes.
bool NeedsStuffing(uint8_t b) { return b == kStartMarker || b == kEndMarker || b == kStuffByte; }

uint8_t XorOf(const uint8_t* p, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= p[i];
    return x;
}

}  // namespace

size_t EscapeFrame(const uint8_t* frame, size_t count, uint8_t* out, size_t cap) {
    if (count < 2 || cap < 2) return 0;
    size_t o = 0;
    out[o++] = frame[0];
    for (size_t i = 1; i + 1 < count; ++i) {
        const size_t need = NeedsStuffing(frame[i]) ? 2 : 1;
        if (cap - o < need + 1) return 0;  // keep room for the end marker
        if (need == 2) out[o++] = kStuffByte;
        out[o++] = frame[i];
    }
    out[o++] = frame[count - 1];
    return o;
}

size_t UnescapeFrame(const uint8_t* stuffed, size_t count, uint8_t* out, size_t cap) {
    if (count < 2 || cap < 2) return 0;
    size_t o = 0;
    out[o++] = stuffed[0];
    for (size_t i = 1; i + 1 < count; ++i) {
        // A stuff byte right before the final marker has nothing to escape and is copied as it
        // stands, so the loop never consumes that marker.
        if (stuffed[i] == kStuffByte && i + 2 < count) ++i;  // the next byte is taken literally
        if (cap - o < 2) return 0;
        out[o++] = stuffed[i];
    }
    out[o++] = stuffed[count - 1];
    return o;
}

size_t BuildStreamFrame(uint8_t command, uint16_t address, const uint8_t* payload, size_t n,
                        uint8_t* out, size_t cap) {
    // Testing cap first keeps cap - 8 from wrapping. The length field leaves out the two markers:
    // an empty payload gives length 6 in an 8-byte frame.
    if (cap < 8 || n > cap - 8) return 0;
    const size_t length = n + 6;
    out[0] = kStartMarker;
    out[1] = Hi8(static_cast<int>(length));
    out[2] = Lo8(static_cast<int>(length));
    out[3] = Hi8(address);
    out[4] = Lo8(address);
    out[5] = command;
    if (n) std::memcpy(out + 6, payload, n);
    out[6 + n] = XorOf(out + 1, 5 + n);
    out[7 + n] = kEndMarker;
    return n + 8;
}

// Without markers the length field equals the whole frame, and the check covers everything from
// byte 0: 10 payload bytes give 16 for both.
size_t BuildHidFrame(uint8_t command, uint16_t address, const uint8_t* payload, size_t n,
                     uint8_t* out, size_t cap) {
    if (cap < 6 || n > cap - 6) return 0;
    const size_t length = n + 6;
    out[0] = Hi8(static_cast<int>(length));
    out[1] = Lo8(static_cast<int>(length));
    out[2] = Hi8(address);
    out[3] = Lo8(address);
    out[4] = command;
    if (n) std::memcpy(out + 5, payload, n);
    out[5 + n] = XorOf(out, 5 + n);
    return length;
}

// Until a start marker is seen, 0x10 and 0x03 are passed over as noise. For 02 41 02 30 03, start
// moves from 0 to 2, and the end marker then returns 2.
size_t StreamFrameStart(const uint8_t* buf, size_t count) {
    size_t start = count;
    for (size_t i = 0; i < count; ++i) {
        if (start < count && buf[i] == kStuffByte) {
            ++i;  // a stuffed byte inside the frame
        } else if (buf[i] == kStartMarker) {
            start = i;
        } else if (buf[i] == kEndMarker && start < count) {
            return start;
        }
    }
    return start;
}

// 02 10 03 03 gives 4; a buffer that ends in 0x10 gives 0, because the byte it escapes has yet to
// come.
size_t StreamFrameEnd(const uint8_t* buf, size_t count) {
    if (count == 0 || buf[0] != kStartMarker) return 0;
    for (size_t i = 1; i < count; ++i) {
        if (buf[i] == kStuffByte) {
            ++i;  // the stuffed byte never ends the frame
        } else if (buf[i] == kEndMarker) {
            return i + 1;
        }
    }
    return 0;
}

// out and data are written only after the family's tests have passed, so a failed parse leaves
// both untouched.
int ParseReplyAs(FrameFamily family, const uint8_t* bytes, int count, ParsedReply* out,
                 uint8_t* data) {
    if (count <= 0) return kParseTooShort;
    if (family == FrameFamily::Hid) {
        const size_t k = static_cast<size_t>(count);
        if (k < 7 || k - 7 > kReplyBufferSize) return kParseTooShort;
        // The range includes the check byte itself, so an intact frame XORs to 0.
        if (XorOf(bytes, k) != 0) return kParseCheckMismatch;
        out->address = Be16(bytes + 2);
        out->command = bytes[4];
        out->status = bytes[5];
        if (k > 7) std::memcpy(data, bytes + 6, k - 7);
        return static_cast<int>(k - 7);
    }
    uint8_t frame[kFrameBufferSize];
    const size_t k = UnescapeFrame(bytes, static_cast<size_t>(count), frame, sizeof frame);
    // Nine bytes are a reply without data: two markers, length, address, command, status and
    // check. A failed unescape returns 0 and also ends here.
    if (k < 9 || k - 9 > kReplyBufferSize) return kParseTooShort;
    if (k != static_cast<size_t>(Be16(frame + 1)) + 2) return kParseLengthMismatch;
    if (XorOf(frame + 1, k - 2) != 0) return kParseCheckMismatch;
    out->address = Be16(frame + 3);
    out->command = frame[5];
    out->status = frame[6];
    if (k > 9) std::memcpy(data, frame + 7, k - 9);
    return static_cast<int>(k - 9);
}

}  // namespace kr
