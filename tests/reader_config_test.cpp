// SPDX-License-Identifier: MIT
// Reader configuration, memory and I/O, end to end against the simulator.
#include "reader_config.h"

#include <functional>

#include "frames.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

// These tests call the KR_ exports for configuration, memory and I/O and check three sides of each
// call: the return value, the request the simulator recorded, and what was written to the caller's
// buffers. A test prepares the reader beforehand, either by setting its state through config() or
// by queuing one fault or reply with Next() or ReplyOnce(). Sentinel values and untouched-buffer
// checks show when an export must leave its outputs alone.
class ReaderConfigTest : public SimReaderTest {
  protected:
    // Gives a reference to the simulator's own state, so a test can seed values before a call and
    // afterwards read what the request changed.
    sim::ReaderConfig& config() { return reader.State<sim::ReaderConfig>(); }
};

// One row per export. The hex strings are turned into bytes by H(), and the closures capture the
// test's locals by reference, so each call writes into the buffers the loop inspects.
struct Case {
    const char* name;
    std::function<int()> call;
    uint8_t command;
    const char* payload;
    int result;
    const char* out;  // what the output buffer holds afterwards
    int outLength;    // what the out length holds afterwards (-7: not written)
};

TEST_F(ReaderConfigTest, EveryExportSendsItsRequestAndMapsItsReply) {
    // The GetIOValue row returns this byte as its result, 0xC8 (200), so a positive return can be
    // data and not just 1 for success.
    config().inputs[3] = 0xC8;
    config().params[0x05] = H("0A 0B");
    config().usbConfig = H("02 01 00");
    Canary out;
    int len = -7;
    const Bytes data = H("AA BB CC");
    const Bytes module = H("01 02 03 04 05 06 07 08");
    // The order of the rows matters, as later ones read what earlier ones stored. The write puts
    // AA BB at 0x1234, so reading four bytes from 0x1233 gives 00 AA BB 00; GetParam returns the
    // three bytes SetParam has just put over the seeded two. Wide arguments are cut to their low
    // byte: parameter 0x105 travels as 05, command 0x155 as 55 and timeout 300 (0x12C) as 2C.
    const Case cases[] = {
        {"LFCard_ReadID", [&] { return KR_LFCard_ReadID(0, out.data()); }, 0xFD, "", 5,
         "00 12 34 56 78", -7},
        {"WriteReaderMemory", [&] { return KR_WriteReaderMemory(0, 0x1234, 2, data.data()); }, 0xB2,
         "00 00 12 34 00 02 AA BB", 1, "", -7},
        {"ReadReaderMemory", [&] { return KR_ReadReaderMemory(0, 0x1233, 4, out.data()); }, 0xB1,
         "00 00 12 33 00 04", 1, "00 AA BB 00", -7},
        {"SetParam", [&] { return KR_SetParam(0, 0x105, 3, data.data()); }, 0x0F, "05 AA BB CC", 1,
         "", -7},
        {"GetParam", [&] { return KR_GetParam(0, 0x05, 0, nullptr, &len, out.data()); }, 0x0F, "05",
         1, "AA BB CC", 3},
        {"Set433ModuleParam", [&] { return KR_Set433ModuleParam(0, module.data()); }, 0xFC,
         "01 01 02 03 04 05 06 07 08", 1, "", -7},
        {"Get433ModuleParam", [&] { return KR_Get433ModuleParam(0, out.data()); }, 0xFC, "00", 1,
         "01 02 03 04 05 06 07 08", -7},
        {"SendCMD", [&] { return KR_SendCMD(0, 0x155, 300, 2, data.data(), &len, out.data()); },
         0xFB, "55 2C AA BB", 1, "55 AA BB", 3},
        {"GetIOValue", [] { return KR_GetIOValue(0, 3); }, 0x0A, "03", 0xC8, "", -7},
        {"GetDataFromPLC", [&] { return KR_GetDataFromPLC(0, &len, out.data()); }, 0xF7, "", 1,
         "50 4C 43", 3},
        {"SetDataToPLC", [&] { return KR_SetDataToPLC(0, 3, data.data()); }, 0xF8, "AA BB CC", 1,
         "", -7},
        {"SetConfigActiveUSB", [&] { return KR_SetConfigActiveUSB(0, 2, data.data()); }, 0xC3,
         "30 AA BB", 1, "", -7},
        {"GetConfigActiveUSB", [&] { return KR_GetConfigActiveUSB(0, &len, out.data()); }, 0xC3,
         "30", 1, "AA BB", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place because the closures hold a reference to this object; a fresh buffer
        // per row keeps one row's output from satisfying the next.
        out = Canary();
        // -7 is no length an export reports here, so finding it afterwards proves that the length
        // was not written, which 0 could not.
        len = -7;
        // The count is compared as a difference, so each row must send exactly one request,
        // whatever earlier rows sent.
        const size_t before = RequestCount();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(RequestCount(), before + 1);
        EXPECT_EQ(LastCommand(), c.command);
        EXPECT_EQ(LastPayload(), H(c.payload));
        const Bytes expected = H(c.out);
        EXPECT_EQ(out.Written(expected.size()), expected);
        // For rows with an empty out string this starts at 0 and so covers the whole buffer.
        EXPECT_TRUE(out.UntouchedFrom(expected.size()));
        EXPECT_EQ(len, c.outLength);
    }
    // The table shows what was sent; these checks show that the reader also took it in. For the
    // tunnel, command 0x55 is held apart from the data AA BB, and the USB setting has replaced the
    // seeded 02 01 00.
    EXPECT_EQ(config().memory[0x1234], 0xAA);
    EXPECT_EQ(config().module433, module);
    EXPECT_EQ(config().plcOut, data);
    EXPECT_EQ(config().tunnelCommand, 0x55);
    EXPECT_EQ(config().tunnelData, H("AA BB"));
    EXPECT_EQ(config().usbConfig, H("AA BB"));
}

TEST_F(ReaderConfigTest, ReadMemoryCopiesWhatTheReaderSends) {
    Canary out;
    // The call asks for 16 bytes and the reply holds eight. The copy follows the reply's length,
    // so the buffer is untouched from the ninth byte on, and the short reply still counts as
    // success.
    ReplyOnce(0xB1, 0x00, H("01 02 03 04 05 06 07 08"));
    EXPECT_EQ(KR_ReadReaderMemory(0, 0, 16, out.data()), 1);
    // The last two payload bytes are the requested count, 16 as 00 10, high byte first.
    EXPECT_EQ(LastPayload(), H("00 00 00 00 00 10"));
    EXPECT_EQ(out.Written(8), H("01 02 03 04 05 06 07 08"));
    EXPECT_TRUE(out.UntouchedFrom(8));
}

// Payloads are built in 100 bytes: the largest data fits, one byte more is refused unsent.
TEST_F(ReaderConfigTest, PayloadLimitsAreRefusedBeforeSending) {
    // Longer than the largest count tried, so even the calls one over the limit point at enough
    // readable bytes.
    const Bytes data(200, 0x11);
    int len = 0;
    Canary out;
    const struct {
        const char* name;
        // What remains of the 100 bytes after the bytes the export puts in front of the data: six
        // for WriteReaderMemory (100 - 6 = 94), two for SendCMD (98), one for the parameter and
        // USB calls (99), none for SetDataToPLC.
        int largest;
        std::function<int(int)> call;
    } cases[] = {
        {"WriteReaderMemory", 94,
         [&](int n) { return KR_WriteReaderMemory(0, 0, n, data.data()); }},
        {"SetParam", 99, [&](int n) { return KR_SetParam(0, 1, n, data.data()); }},
        {"GetParam", 99,
         [&](int n) { return KR_GetParam(0, 1, n, data.data(), &len, out.data()); }},
        {"SendCMD", 98,
         [&](int n) { return KR_SendCMD(0, 0x10, 1, n, data.data(), &len, out.data()); }},
        {"SetDataToPLC", 100, [&](int n) { return KR_SetDataToPLC(0, n, data.data()); }},
        {"SetConfigActiveUSB", 99, [&](int n) { return KR_SetConfigActiveUSB(0, n, data.data()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(c.largest), 1);
        EXPECT_EQ(LastPayload().size(), 100u);
        // Taken after the accepted call, so the two refused ones must leave it unchanged.
        const size_t before = RequestCount();
        EXPECT_EQ(c.call(c.largest + 1), -1);
        // A negative count is refused too, before anything is sent.
        EXPECT_EQ(c.call(-1), -1);
        EXPECT_EQ(RequestCount(), before);
    }
}

// A refusal (status 0x85) is -1 for all but the input and USB-configuration exports.
TEST_F(ReaderConfigTest, RefusalMapsPerExport) {
    Canary out;
    int len = -7;
    const Bytes data(8, 0x01);
    const struct {
        const char* name;
        std::function<int()> call;
        // Expected return for status 0x85. The two USB-configuration exports return the status as
        // a signed byte, 133 - 256 = -123, and GetIOValue returns 0.
        int refused;
    } cases[] = {
        {"LFCard_ReadID", [&] { return KR_LFCard_ReadID(0, out.data()); }, -1},
        {"WriteReaderMemory", [&] { return KR_WriteReaderMemory(0, 0, 1, data.data()); }, -1},
        {"ReadReaderMemory", [&] { return KR_ReadReaderMemory(0, 0, 1, out.data()); }, -1},
        {"SetParam", [&] { return KR_SetParam(0, 1, 1, data.data()); }, -1},
        {"GetParam", [&] { return KR_GetParam(0, 1, 1, data.data(), &len, out.data()); }, -1},
        {"Set433ModuleParam", [&] { return KR_Set433ModuleParam(0, data.data()); }, -1},
        {"Get433ModuleParam", [&] { return KR_Get433ModuleParam(0, out.data()); }, -1},
        {"SendCMD", [&] { return KR_SendCMD(0, 1, 1, 1, data.data(), &len, out.data()); }, -1},
        {"GetIOValue", [] { return KR_GetIOValue(0, 1); }, 0},
        {"GetDataFromPLC", [&] { return KR_GetDataFromPLC(0, &len, out.data()); }, -1},
        {"SetDataToPLC", [&] { return KR_SetDataToPLC(0, 1, data.data()); }, -1},
        {"SetConfigActiveUSB", [&] { return KR_SetConfigActiveUSB(0, 1, data.data()); }, -123},
        {"GetConfigActiveUSB", [&] { return KR_GetConfigActiveUSB(0, &len, out.data()); }, -123},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Next(sim::Fault::Kind::Status, 0x85);
        EXPECT_EQ(c.call(), c.refused);
        // Without a reply each export in the table returns -1, so for most of them the return
        // value alone does not tell a refusal from silence.
        Next(sim::Fault::Kind::Silence);
        EXPECT_EQ(c.call(), -1);
    }
    // The buffer and length are shared by all rows and checked once here: no export wrote to
    // either on a refusal or on silence.
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(len, -7);
    // A second status value shows that the result is computed and not a fixed code: 0x90 is 144,
    // and 144 - 256 = -112.
    Next(sim::Fault::Kind::Status, 0x90);
    EXPECT_EQ(KR_SetConfigActiveUSB(0, 1, data.data()), -112);
}

// Status-0 replies that do not carry what an export reads.
TEST_F(ReaderConfigTest, ShortOrUnexpectedRepliesWriteNothing) {
    Canary out;
    int len = -7;
    // Seven bytes, one short of the eight that make up the module parameters; nothing is copied,
    // not even the part that came.
    ReplyOnce(0xFC, 0x00, H("01 02 03 04 05 06 07"));
    EXPECT_EQ(KR_Get433ModuleParam(0, out.data()), -1);
    // With status 0 but no data byte there is no input value to return, so the result is -1 and
    // not 0.
    ReplyOnce(0x0A, 0x00, {});
    EXPECT_EQ(KR_GetIOValue(0, 1), -1);
    ReplyOnce(0xC3, 0x00, {});
    EXPECT_EQ(KR_GetConfigActiveUSB(0, &len, out.data()), -1);
    ReplyOnce(0xC3, 0x00, {});
    EXPECT_EQ(KR_SetConfigActiveUSB(0, 1, out.data()), -1);
    // A first data byte other than the echo (reading) or 0x00 (setting) is 0.
    Next(sim::Fault::Kind::WrongEcho);
    EXPECT_EQ(KR_GetConfigActiveUSB(0, &len, out.data()), 0);
    ReplyOnce(0xC3, 0x00, H("30"));  // a setting answered with the reading's echo
    EXPECT_EQ(KR_SetConfigActiveUSB(0, 1, H("01").data()), 0);
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(len, -7);
    // An input at 0 reads like a refusal.
    EXPECT_EQ(KR_GetIOValue(0, 0), 0);
}

TEST_F(ReaderConfigTest, TunnelWaitsTheWholeTimeoutButSendsItsLowByte) {
    int len = 0;
    Canary out;
    config().tunnelReply = H("90 00");
    // Chosen between the two readings of the timeout: longer than the 400 ms of the byte sent, far
    // shorter than the 26 s the library is ready to wait. The call can succeed only if the full
    // value 260 (0x104) bounds the wait.
    Next(sim::Fault::Kind::Delay, 700);
    // 260 x 100 ms bounds the wait; the reader sees 0x04 (400 ms).
    EXPECT_EQ(KR_SendCMD(0, 0x33, 260, 0, nullptr, &len, out.data()), 1);
    EXPECT_EQ(LastPayload(), H("33 04"));
    EXPECT_EQ(config().tunnelTimeout, 0x04);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(out.Written(2), H("90 00"));

    // With 3 the library gives up before the reply comes.
    Next(sim::Fault::Kind::Delay, 700);
    EXPECT_EQ(KR_SendCMD(0, 0x33, 3, 0, nullptr, &len, out.data()), -1);
}

// GetParam waits 500 ms, SetParam 100 ms, with the same payload.
TEST_F(ReaderConfigTest, GetParamWaitsLongerThanSetParam) {
    const Bytes sel = H("07");
    int len = 0;
    Canary out;
    // 300 ms lies between the two limits, so the same delay passes for one export and fails for
    // the other. The call that times out comes last, so no later exchange here can meet its late
    // reply.
    Next(sim::Fault::Kind::Delay, 300);
    EXPECT_EQ(KR_GetParam(0, 1, 1, sel.data(), &len, out.data()), 1);
    EXPECT_EQ(len, 1);
    Next(sim::Fault::Kind::Delay, 300);
    EXPECT_EQ(KR_SetParam(0, 1, 1, sel.data()), -1);
}

TEST_F(ReaderConfigTest, NoLfCardIsARefusal) {
    // With the ID gone the reader has nothing to report. The export then gives -1 in place of the
    // ID's byte count and leaves the buffer alone.
    config().lfCardId.clear();
    Canary out;
    EXPECT_EQ(KR_LFCard_ReadID(0, out.data()), -1);
    EXPECT_TRUE(out.Untouched());
}

}  // namespace
}  // namespace kr::test
