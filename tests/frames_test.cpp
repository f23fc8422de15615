// SPDX-License-Identifier: MIT
// Frame building, stuffing and reply validation, without a link.
#include <gtest/gtest.h>

#include "link/Untfunction.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

Bytes Stream(uint8_t command, uint16_t address, const Bytes& payload) {
    uint8_t frame[kFrameBufferSize], stuffed[kFrameBufferSize];
    const size_t n =
        BuildStreamFrame(command, address, payload.data(), payload.size(), frame, sizeof frame);
    const size_t s = EscapeFrame(frame, n, stuffed, sizeof stuffed);
    return Bytes(stuffed, stuffed + s);
}

// The HID form has the same fields but no start or end marker, so nothing needs stuffing and the
// built frame is returned directly.
Bytes Hid(uint8_t command, uint16_t address, const Bytes& payload) {
    uint8_t frame[kFrameBufferSize];
    const size_t n =
        BuildHidFrame(command, address, payload.data(), payload.size(), frame, sizeof frame);
    return Bytes(frame, frame + n);
}

TEST(Frames, RequestsOfBothFamilies) {
    struct Case {
        const char* name;
        Bytes got;
        Bytes want;
    } cases[] = {
        {"serial, payload stuffed", Stream(0x06, 0x0000, H("0A0203")),
         H("02 0009 0000 06 0A 1002 1003 04 03")},
        {"tcp address 0x0001", Stream(0x06, 0x0001, H("0A0203")),
         H("02 0009 0001 06 0A 1002 1003 05 03")},
        {"hid", Hid(0x06, 0x0001, H("0A0203")), H("0009 0001 06 0A0203 05")},
        {"serial, empty payload", Stream(0x07, 0x0000, {}), H("02 0006 0000 07 01 03")},
        {"hid, empty payload", Hid(0x07, 0x0000, {}), H("0006 0000 07 01")},
        {"address 0x1002 stuffed", Stream(0x04, 0x1002, {}), H("02 0006 1010 1002 04 1010 03")},
        {"length byte stuffed", Stream(0x20, 0x0000, Bytes(10, 0)),
         H("02 0010 10 0000 20") + Bytes(10, 0) + H("30 03")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Frames, UnstuffReversesStuffAndKeepsMarkers) {
    // The inner bytes already contain 10 02 and 10 03, which look like stuffed pairs. Each byte
    // must still be escaped on its own, or unstuffing would drop a real 0x10.
    const Bytes frame = H("02 00 0B 10 02 03 10 02 03 10 00 03");
    uint8_t s[64], u[64];
    const size_t n = EscapeFrame(frame.data(), frame.size(), s, sizeof s);
    EXPECT_EQ(Bytes(s, s + n), H("02 00 0B 1010 1002 1003 1010 1002 1003 1010 00 03"));
    const size_t m = UnescapeFrame(s, n, u, sizeof u);
    EXPECT_EQ(Bytes(u, u + m), frame);
}

TEST(Frames, BuffersAreNeverOverrun) {
    uint8_t out[16];
    const Bytes all = Bytes(12, 0x10);
    EXPECT_EQ(EscapeFrame(all.data(), all.size(), out, sizeof out), 0u);  // needs 22 bytes
    // Framing adds eight bytes to the payload: nine need 17 and are refused with 0, eight fill the
    // 16-byte buffer exactly.
    EXPECT_EQ(BuildStreamFrame(0x01, 0, all.data(), 9, out, sizeof out), 0u);
    EXPECT_EQ(BuildStreamFrame(0x01, 0, all.data(), 8, out, sizeof out), 16u);
    // The largest payload that fits the stuffed buffer even when every byte needs stuffing.
    const Bytes big(2041, 0x02);
    uint8_t frame[kFrameBufferSize], stuffed[kFrameBufferSize];
    const size_t n = BuildStreamFrame(0x01, 0, big.data(), big.size(), frame, sizeof frame);
    // The frame has 2049 bytes, and only its 2041 payload bytes need stuffing here, hence 4090.
    EXPECT_EQ(EscapeFrame(frame, n, stuffed, sizeof stuffed), 4090u);
}

TEST(Frames, StreamFrameEndSeesOnlyUnstuffedEndMarker) {
    struct Case {
        Bytes bytes;
        size_t end;
    } cases[] = {
        {H("02 0009 0000 04 00 01 1010 1C 03"), 12},  // reply of the worked example
        {H("02 0007 0000 17 00 1010 03"), 10},        // check 0x10: ends in 10 10 03
        {H("02 0007 0000 14 00 1003 03"), 10},        // check 0x03: the stuffed 03 goes on
        {H("02 0007 0000 14 00 1003"), 0},            // not complete yet
        {H("FF 02 0007 0000 14 00 13 03"), 0},        // noise before the start marker
        {{}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(StreamFrameEnd(c.bytes.data(), c.bytes.size()), c.end);
}

TEST(Frames, ReplyValidation) {
    struct Case {
        const char* name;
        FrameFamily family;
        Bytes bytes;
        int result;
        Bytes data;
    } cases[] = {
        {"serial reply", FrameFamily::Stream, H("02 0009 0000 04 00 01 1010 1C 03"), 2, H("0110")},
        {"hid reply", FrameFamily::Hid, H("0009 0001 04 00 01 10 1D"), 2, H("0110")},
        {"length mismatch", FrameFamily::Stream, H("02 000A 0000 04 00 01 1010 1F 03"), -1, {}},
        {"check mismatch", FrameFamily::Stream, H("02 0009 0000 04 00 01 1010 1D 03"), -2, {}},
        {"hid check mismatch", FrameFamily::Hid, H("0009 0001 04 00 01 10 1E"), -2, {}},
        {"hid length not tested", FrameFamily::Hid, H("00FF 0001 04 00 01 10 EB"), 2, H("0110")},
        {"serial too short", FrameFamily::Stream, H("02 0006 0000 04 02 03"), -3, {}},
        {"hid too short", FrameFamily::Hid, H("0006 0000 04 02"), -3, {}},
    };
    for (const Case& c : cases) {
        ParsedReply r;
        uint8_t data[kReplyBufferSize];
        const int n =
            ParseReplyAs(c.family, c.bytes.data(), static_cast<int>(c.bytes.size()), &r, data);
        EXPECT_EQ(n, c.result) << c.name;
        if (n >= 0) {
            EXPECT_EQ(Bytes(data, data + n), c.data) << c.name;
            EXPECT_EQ(r.command, 0x04) << c.name;
            EXPECT_EQ(r.status, 0x00) << c.name;
        }
    }
}

TEST(Payload, RefusesWhatDoesNotFitAndReaderStaysInBounds) {
    Payload<4> p;
    // u8 keeps the low byte of 0x1FF. With be16 that leaves one byte free, so the two-byte le16
    // below is refused and turns the payload false.
    p.u8(0x1FF).be16(0x0102);
    EXPECT_TRUE(p);
    EXPECT_EQ(Bytes(p.data(), p.data() + p.size()), H("FF 0102"));
    p.le16(0x0304);
    EXPECT_FALSE(p);
    EXPECT_LE(p.size(), 4);  // nothing written past the capacity

    const Bytes d = H("01 02 03");
    ReplyReader r(d.data(), static_cast<int>(d.size()));
    EXPECT_TRUE(r.need(3));
    EXPECT_EQ(r.be16(), 0x0102);
    // need counts from the current position, where one of the three bytes is left.
    EXPECT_FALSE(r.need(2));
    EXPECT_EQ(r.le16(), 0);  // a read past the end yields nothing and moves nothing
    EXPECT_EQ(r.u8(), 0x03);
}

}  // namespace
}  // namespace kr::test
