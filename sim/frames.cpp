// SPDX-License-Identifier: MIT
#include "frames.h"

namespace kr::sim {
namespace {

// Encodes, decodes and delimits frames in two wire forms. A stream frame holds length, address,
// command, data and check byte between STX and ETX, with DLE before each inner byte that equals
// one of the three; an HID frame holds the same fields bare. StreamParser cuts received bytes into
// frames that are still stuffed, DecodeRequest unstuffs and checks one, and EncodeReply builds the
// answer.
constexpr uint8_t STX = 0x02, ETX = 0x03, DLE = 0x10;

bool Special(uint8_t b) { return b == STX || b == ETX || b == DLE; }

}  // namespace

// Over data followed by its own check byte the result is 0, which is what DecodeRequest tests.
uint8_t XorAll(const uint8_t* p, size_t n) {
    uint8_t x = 0;
    while (n--) x ^= *p++;
    return x;
}

Bytes Stuff(const Bytes& frame) {
    if (frame.size() < 2) return frame;
    Bytes out{frame.front()};
    for (size_t i = 1; i + 1 < frame.size(); ++i) {
        if (Special(frame[i])) out.push_back(DLE);
        out.push_back(frame[i]);
    }
    out.push_back(frame.back());
    return out;
}

Bytes Unstuff(const Bytes& s) {
    if (s.size() < 2) return s;
    Bytes out{s.front()};
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        // A DLE right before the end marker is kept as data, so the marker is never swallowed.
        if (s[i] == DLE && i + 2 < s.size()) ++i;
        out.push_back(s[i]);
    }
    out.push_back(s.back());
    return out;
}

std::optional<Frame> DecodeRequest(Family family, const Bytes& wire) {
    Bytes f;
    size_t base;  // offset of the length field
    if (family == Family::Stream) {
        if (wire.size() < 2 || wire.front() != STX || wire.back() != ETX) return std::nullopt;
        f = Unstuff(wire);
        base = 1;
        if (f.size() < 8) return std::nullopt;
        // The length counts itself through the check byte but not the two markers, hence + 2.
        if (static_cast<size_t>(f[1] << 8 | f[2]) + 2 != f.size()) return std::nullopt;
        if (XorAll(f.data() + 1, f.size() - 2) != 0) return std::nullopt;
    } else {
        f = wire;
        base = 0;
        if (f.size() < 6) return std::nullopt;
        if (static_cast<size_t>(f[0] << 8 | f[1]) != f.size()) return std::nullopt;
        if (XorAll(f.data(), f.size()) != 0) return std::nullopt;
    }
    Frame r;
    r.address = static_cast<uint16_t>(f[base + 2] << 8 | f[base + 3]);
    r.command = f[base + 4];
    const size_t end = f.size() - (family == Family::Stream ? 2 : 1);
    r.payload.assign(f.begin() + static_cast<std::ptrdiff_t>(base + 5),
                     f.begin() + static_cast<std::ptrdiff_t>(end));
    return r;
}

Bytes EncodeReply(Family family, uint16_t address, uint8_t command, uint8_t status,
                  const Bytes& data) {
    // Two length bytes, two address bytes, command, status and check: 3 data bytes give 10.
    const size_t length = data.size() + 7;
    Bytes f{static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address),
            command,
            status};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(XorAll(f.data(), f.size()));
    if (family == Family::Hid) return f;
    f.insert(f.begin(), STX);
    f.push_back(ETX);
    return Stuff(f);
}

void StreamParser::Feed(const uint8_t* p, size_t n) { buf_.insert(buf_.end(), p, p + n); }

std::optional<Bytes> StreamParser::Next() {
    size_t start = 0;
    while (start < buf_.size() && buf_[start] != STX) ++start;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start));
    for (size_t i = 1; i < buf_.size(); ++i) {
        if (buf_[i] == DLE) {
            // Skips the escaped byte, so a stuffed 0x03 does not end the frame.
            ++i;
        } else if (buf_[i] == ETX) {
            Bytes frame(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(i + 1));
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(i + 1));
            return frame;
        }
    }
    // An unfinished frame stays in buf_ until a later Feed completes it.
    return std::nullopt;
}

}  // namespace kr::sim
