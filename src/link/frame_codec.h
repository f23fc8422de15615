// SPDX-License-Identifier: MIT
// The frame codec: request frames of both families, byte stuffing, finding a stream frame in
// the bytes received, and reply validation. Pure functions over buffers (no link, no state), so
// that the fuzz targets reach every line.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kr {

constexpr uint8_t kStartMarker = 0x02;
constexpr uint8_t kEndMarker = 0x03;
constexpr uint8_t kStuffByte = 0x10;
constexpr uint8_t kStatusOk = 0x00;

constexpr size_t kFrameBufferSize = 4096;  // request frame, stuffed frame, unstuffed reply
constexpr size_t kReplyBufferSize = 1024;  // a reply's data
// The longest reply frame as it arrives: markers, length, address, command, status, the data and
// the check, every byte between the markers stuffed (stream), or the unstuffed HID frame.
constexpr size_t kMaxStreamReply = 2 + 2 * (7 + kReplyBufferSize);
constexpr size_t kMaxHidReply = 7 + kReplyBufferSize;
// Stuffing: markers at both ends stay; 0x02, 0x03 and 0x10 in between are sent behind 0x10.
// Both return the output length, or 0 when the input is shorter than two bytes or the output
// would not fit in cap bytes.
size_t EscapeFrame(const uint8_t* frame, size_t count, uint8_t* out, size_t cap);
size_t UnescapeFrame(const uint8_t* stuffed, size_t count, uint8_t* out, size_t cap);

// Unstuffed request frames; return the frame length, 0 when it does not fit in cap.
size_t BuildStreamFrame(uint8_t command, uint16_t address, const uint8_t* payload, size_t n,
                        uint8_t* out, size_t cap);
size_t BuildHidFrame(uint8_t command, uint16_t address, const uint8_t* payload, size_t n,
                     uint8_t* out, size_t cap);

// Length of the complete stuffed stream frame at the start of buf (0x02 first, up to its first
// unstuffed 0x03), or 0 while no complete frame is there.
size_t StreamFrameEnd(const uint8_t* buf, size_t count);
// Where a reply frame can start in buf: the first start marker, or a later one before the first
// end marker (inside a frame 0x02 is always stuffed, so an unstuffed one starts a new frame). The
// bytes before it are noise: a line glitch or the tail of an earlier reply. count when there is
// no start marker.
size_t StreamFrameStart(const uint8_t* buf, size_t count);

enum class FrameFamily { Stream, Hid };

struct ParsedReply {
    int address = 0;
    uint8_t command = 0;
    uint8_t status = 0;
};

// Reply validation results beside a data length (>= 0).
constexpr int kParseLengthMismatch = -1;
constexpr int kParseCheckMismatch = -2;
constexpr int kParseTooShort = -3;

// Validates a received reply of the given family and copies its data (at most kReplyBufferSize
// bytes) to data. Returns the data length or one of the kParse* results.
int ParseReplyAs(FrameFamily family, const uint8_t* bytes, int count, ParsedReply* out,
                 uint8_t* data);

}  // namespace kr
