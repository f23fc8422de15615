// SPDX-License-Identifier: MIT
// The link under a hostile or broken reader, the error channel, null outputs and the frame trace.
#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <thread>

#include "hid_fake.h"
#include "link/Untfunction.h"
#include "link/transport.h"
#include "platform/hid_device.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using K = sim::Fault::Kind;

// Returns the calling thread's error text. The 256-byte buffer leaves room for 255 characters, so
// a longer text comes back cut and a substring looked for past that point would be missed.
std::string LastErrorText() {
    char text[256];
    KR_GetLastErrorText(text, sizeof text);
    return text;
}

// Counts processor time of the calling thread alone, not time passed. A wait that sleeps adds next
// to nothing to it, while a loop that polls without blocking adds about as much as it lasts, and
// that is how the tests below tell the two apart.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

using LinkFaults = SimReaderTest;

// A reader that answers after the command gave up: its late reply must not become the answer to
// the next command, whose echo differs.
TEST_F(LinkFaults, LateReplyIsNotTakenForTheNextCommandsAnswer) {
    // With the address at 0x0000, the right answer to KR_GetReaderID can't be mistaken for the
    // version 0x0107 that the late frame carries.
    reader.identity().address = 0x0000;
    // The reply comes due about 60 ms after the first call has given up, when the line is already
    // in use by the commands that follow.
    Next(K::Delay, 160);  // KR_GetReaderVersion waits 100 ms
    EXPECT_EQ(KR_GetReaderVersion(0), -1);
    EXPECT_EQ(KR_GetReaderID(0), 0x0000) << "not the version 0x0107 of the late reply";
    // The version reply is accepted again once it answers a version command, so the link is back
    // in step after the late frame.
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);
}

// A stale frame and the real reply arriving together: the stale one is dropped, the one behind it
// is taken.
TEST_F(LinkFaults, StaleFrameAheadOfTheReplyIsDropped) {
    // The reader's own ID differs from the 0x0042 injected below, so that value can have come from
    // the second raw frame alone.
    reader.identity().address = 0x0000;
    // Both frames go out as one block of bytes: a version reply (command 0x04) and right behind it
    // the ID reply (command 0x03). The link has to keep what follows the frame it drops;
    // discarding the whole buffer would lose the real answer too.
    reader.InjectFault({K::Raw, 0,
                        sim::EncodeReply(sim::Family::Stream, 0, 0x04, 0, H("0107")) +
                            sim::EncodeReply(sim::Family::Stream, 0, 0x03, 0, H("0042"))});
    EXPECT_EQ(KR_GetReaderID(0), 0x0042);
}

TEST_F(LinkFaults, HungUpLineEndsTheExchangeAtOnce) {
    Next(K::HangUp);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuMs();
    // The timeout counts units of 100 ms, so 30 asks for 3 s. The bound of 1500 ms below leaves
    // room for a slow machine and is still half of a full wait.
    EXPECT_EQ(CommandExchange(0x04, 0, /*timeout*/ 30).result, -1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, 1500) << "a 3 s timeout must not be waited out on a dead line";
    // Elapsed time alone wouldn't show a busy loop: a poll on a hung-up descriptor returns
    // immediately, so code that kept retrying it would burn processor time.
    EXPECT_LT(ThreadCpuMs() - cpu, 500.0);
    // The hang-up is reported as a missing reply, not as a system error.
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NO_REPLY);
}

// Waits stay bounded and non-negative for any timeout: a huge one neither spins nor breaks the
// wait for a reply that takes a while.
TEST_F(LinkFaults, HugeTimeoutWaitsWithoutSpinning) {
    // In units of 100 ms, 30000000 is 3,000,000,000 ms, already above INT_MAX (2,147,483,647), and
    // INT_MAX units are a hundred times more than an int can hold. Both would overflow if
    // multiplied as int.
    for (const int timeout : {30000000, INT_MAX}) {
        // The delay makes the call really wait. A loop spinning for these 150 ms would use more
        // than the 100 ms of processor time allowed below.
        Next(K::Delay, 150);
        const double cpu = ThreadCpuMs();
        unsigned char out[1024];
        int length = -1;
        EXPECT_EQ(KR_SendCMD(0, 0x04, timeout, 0, nullptr, &length, out), 1) << timeout;
        EXPECT_LT(ThreadCpuMs() - cpu, 100.0) << "the wait spun, timeout " << timeout;
    }
    // The remainder stops at the int ceiling, where a wrapped value could come out small or
    // negative.
    EXPECT_EQ(Deadline::After100Ms(INT_MAX).RemainingMs(), INT_MAX);
    // A negative timeout is a deadline that has already passed, with 0 ms left. The remainder must
    // not go below zero, since poll takes a negative timeout as "wait forever".
    EXPECT_TRUE(Deadline::After100Ms(INT_MIN).Passed());
    EXPECT_EQ(Deadline::After100Ms(-1).RemainingMs(), 0);
}

TEST(SerialOpen, PortNumbersWithoutADeviceFailAndSayWhy) {
    setenv("KREADER_PORT_DIR", "/nonexistent/kreader-ports", 1);
    // Numbers below 1 name no device and are refused with KR_ERROR_NOT_SENT, before the system is
    // asked. INT_MIN is among them because subtracting 1 to get the device number would overflow.
    for (const int port : {INT_MIN, -1, 0}) {
        EXPECT_EQ(KR_ComInitial(port, 19200), 0) << port;
        EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
        EXPECT_NE(LastErrorText().find("port " + std::to_string(port)), std::string::npos);
    }
    // Ports count from 1 and devices from 0, so port 999 is ttyS998. This number is well formed
    // and the failure comes from the system, hence KR_ERROR_SYSTEM with its errno. The check needs
    // a machine without that device.
    EXPECT_EQ(KR_ComInitial(999, 19200), 0);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_SYSTEM);
    EXPECT_EQ(KR_GetLastErrno(), ENOENT);
    EXPECT_EQ(LastErrorText(), "cannot open /dev/ttyS998 (port 999): No such file or directory");
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("KREADER_PORT_DIR");
}

// What the error channel says after each kind of outcome.
TEST_F(LinkFaults, ErrorChannelNamesTheOutcome) {
    // Each row gives a fault, then the error, the status and a piece of the text expected after
    // it. A status of -1 means that no valid reply brought one. Reader status 0xFF is reported as
    // 255, which keeps it apart from that -1.
    const struct {
        const char* name;
        sim::Fault fault;
        int error;
        int status;
        const char* text;
    } cases[] = {
        {"success", {K::Delay, 0}, KR_ERROR_NONE, 0, ""},
        {"refusal", {K::Status, 0x15}, KR_ERROR_REFUSED, 0x15, "reader status 0x15"},
        {"status 0xFF", {K::Status, 0xFF}, KR_ERROR_REFUSED, 0xFF, "reader status 0xFF"},
        {"silence", {K::Silence}, KR_ERROR_NO_REPLY, -1, "no reply from the reader at"},
        {"bad check", {K::CorruptCheck}, KR_ERROR_MALFORMED, -1, "check byte"},
        {"wrong length", {K::WrongLength}, KR_ERROR_MALFORMED, -1, "length"},
    };
    for (const auto& c : cases) {
        reader.InjectFault(c.fault);
        // The result is ignored here, as the rows are about what the channel holds afterwards.
        KR_GetReaderVersion(0);
        EXPECT_EQ(KR_GetLastError(), c.error) << c.name;
        EXPECT_EQ(KR_GetLastStatus(), c.status) << c.name;
        // These faults lie in the frames or in their absence, not in a system call, so errno stays
        // 0.
        EXPECT_EQ(KR_GetLastErrno(), 0) << c.name;
        EXPECT_NE(LastErrorText().find(c.text), std::string::npos)
            << c.name << ": " << LastErrorText();
        // By now four getters have read the channel; had one of them cleared it, this second look
        // would differ from the first.
        EXPECT_EQ(KR_GetLastError(), c.error) << "reading the channel leaves it as it is";
    }
    // A reply too short for what the export reads is malformed too.
    ReplyOnce(0x04, 0x00, H("01"));
    // The frame itself is valid and has status 0, but a version takes two bytes and one came. The
    // failure is therefore found after the frame checks have passed.
    EXPECT_EQ(KR_GetReaderVersion(0), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED);
    KR_ComFree();
    EXPECT_EQ(KR_GetReaderVersion(0), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
    EXPECT_EQ(LastErrorText(), "no link is open");
}

TEST_F(LinkFaults, ErrorChannelIsPerThread) {
    Next(K::Status, 0x15);
    // A refused version command returns 0x0000, neither a negative value nor the status, so the
    // caller needs the error channel to learn of the refusal.
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0000);
    int otherError = -1, otherStatus = -2;
    std::thread([&] {
        otherError = KR_GetLastError();
        otherStatus = KR_GetLastStatus();
        // The fault has been used up, so this call succeeds. If the channel were shared, it would
        // wipe the refusal that the first thread checks after the join.
        KR_GetReaderVersion(0);
    }).join();
    EXPECT_EQ(otherError, KR_ERROR_NONE) << "a new thread starts with a clear channel";
    EXPECT_EQ(otherStatus, -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_REFUSED) << "another thread's call changed nothing here";
    EXPECT_EQ(KR_GetLastStatus(), 0x15);
}

TEST(ErrorText, CutToTheCallersBuffer) {
    KR_ComFree();
    KR_GetReaderVersion(0);  // "no link is open"
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(KR_GetLastErrorText(text, 5), 4);
    EXPECT_STREQ(text, "no l");
    EXPECT_EQ(text[5], 'x');
    EXPECT_EQ(KR_GetLastErrorText(text, 1), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(KR_GetLastErrorText(nullptr, 8), -1);
    EXPECT_EQ(KR_GetLastErrorText(text, 0), -1);
    EXPECT_EQ(KR_GetResultText(1, nullptr, 8), -1);

    const struct {
        int result;
        const char* text;
    } cases[] = {
        {1, "success"},
        {-1, "link or frame failure"},
        {-2, "no reply in time"},
        {0x15, "reader status 0x15"},
        {-128, "reader status 0x80"},
        {2, "nothing was open"},
        {KR_WAIT_CANCELLED, "a cancelled card wait"},
    };
    for (const auto& c : cases) {
        char t[128];
        const int n = KR_GetResultText(c.result, t, sizeof t);
        EXPECT_EQ(n, static_cast<int>(std::strlen(t)));
        EXPECT_NE(std::string(t).find(c.text), std::string::npos) << c.result << ": " << t;
    }
}

// Every export refuses a null output it would write, before anything is sent.
TEST_F(LinkFaults, NullOutputsAreRefusedBeforeSending) {
    unsigned char b[1100];
    int n = 0;
    unsigned char u8 = 0;
    unsigned short u16 = 0;
    // Each call leaves one required output null and passes valid pointers for any others, so the
    // refusal can be traced to that one. The nulls next to a zero length in GetParam and SendCMD
    // are inputs with nothing to read.
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"GetReaderSerial", [&] { return KR_GetReaderSerial(0, nullptr); }},
        {"GetReaderNo", [&] { return KR_GetReaderNo(0, nullptr); }},
        {"LFCard_ReadID", [&] { return KR_LFCard_ReadID(0, nullptr); }},
        {"ReadReaderMemory", [&] { return KR_ReadReaderMemory(0, 0, 4, nullptr); }},
        {"GetParam length", [&] { return KR_GetParam(0, 1, 0, nullptr, nullptr, b); }},
        {"GetParam data", [&] { return KR_GetParam(0, 1, 0, nullptr, &n, nullptr); }},
        {"Get433ModuleParam", [&] { return KR_Get433ModuleParam(0, nullptr); }},
        {"SendCMD length", [&] { return KR_SendCMD(0, 4, 1, 0, nullptr, nullptr, b); }},
        {"SendCMD data", [&] { return KR_SendCMD(0, 4, 1, 0, nullptr, &n, nullptr); }},
        {"GetDataFromPLC", [&] { return KR_GetDataFromPLC(0, &n, nullptr); }},
        {"GetConfigActiveUSB", [&] { return KR_GetConfigActiveUSB(0, nullptr, b); }},
        {"ReadFlash", [&] { return KR_ReadFlash(0, 0, 4, &n, nullptr); }},
        {"Config_ReadFlashEx", [&] { return KR_Config_ReadFlashEx(0, 0, 4, nullptr, b); }},
        {"Config_Clock_Get", [&] { return KR_Config_Clock_Get(0, nullptr); }},
        {"Config_TimeDisplay_Get", [&] { return KR_Config_TimeDisplay_Get(0, &u8, nullptr, &u8); }},
        {"Config_DateDisplay_Get", [&] { return KR_Config_DateDisplay_Get(0, nullptr, &u8, &u8); }},
        {"Config_Font_Get", [&] { return KR_Config_Font_Get(0, nullptr); }},
        {"Config_FormPowerOn_Get",
         [&] { return KR_Config_FormPowerOn_Get(0, &u8, &u8, &u8, &u8, &u8, nullptr); }},
        {"Config_FormRun_Get",
         [&] { return KR_Config_FormRun_Get(0, nullptr, &u8, &u8, &u8, &u8, &u8); }},
        {"Config_TextPowerOn_Get", [&] { return KR_Config_TextPowerOn_Get(0, 0, nullptr); }},
        {"Config_TextRun_Get", [&] { return KR_Config_TextRun_Get(0, 0, nullptr); }},
        {"Free_ReadData", [&] { return KR_Free_ReadData(nullptr, b, 1); }},
        {"RequestCard", [&] { return KR_RequestCard(0, 0x52, nullptr); }},
        {"AntiCollide", [&] { return KR_AntiCollide(0, &u8, nullptr); }},
        {"Purse_Read", [&] { return KR_Purse_Read(0, 4, nullptr); }},
        {"TypeA_Reset", [&] { return KR_TypeA_Reset(0, 0x52, 0, nullptr, b); }},
        {"TypeA_COS", [&] { return KR_TypeA_COS(0, 1, b, &n, nullptr); }},
    };
    (void)u16;
    for (const auto& c : cases) {
        // The result -1 could also come from a failed exchange; the unchanged request count proves
        // that the check came before sending.
        const size_t before = RequestCount();
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(RequestCount(), before) << c.name << " sent a frame";
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT) << c.name;
    }
}

TEST(NdefNullOutputs, GettersRefuseNullOutputs) {
    ASSERT_EQ(KR_NDEF_Initial(), 1);
    const unsigned char text[] = {'h', 'i'};
    ASSERT_EQ(KR_NDEF_AddRecord(0, 2, text), 1);
    unsigned char u8 = 0, b[256];
    int n = 0;
    EXPECT_EQ(KR_NDEF_GetRecord(0, nullptr, &n, b), -1);
    EXPECT_EQ(KR_NDEF_GetRecord(0, &u8, &n, nullptr), -1);
    EXPECT_EQ(KR_NDEF_GetRecordEx(0, &u8, nullptr, b, &u8, &n, b), -1);
    // The refused calls have left the record in place: the same index still yields the two bytes
    // of "hi".
    EXPECT_EQ(KR_NDEF_GetRecord(0, &u8, &n, b), 1);
    EXPECT_EQ(n, 2);
    KR_NDEF_Free();
}

// Secret payload bytes never reach the trace; everything else does, in both directions.
TEST_F(LinkFaults, TraceMasksKeysAndShowsFrames) {
    const std::string t = Traced([&] {
        // The two keys use separate ranges, A0 to A5 and B0 to BF, so a leaked byte can be
        // recognised in the trace by its value.
        const unsigned char key6[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
        const unsigned char key16[16] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
                                         0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
        KR_GetReaderVersion(0);
        KR_KeyAuthorization(0, 0x60, 4, key6);
        KR_DownLoadKey(0, 3, key6);
        KR_UltraLightCAuth(0, key16);
        KR_UltraLightCWriteKey(0, key16);
    });
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107) << "commands run on with the trace off";

    // The version request is shown in full. Its check byte 02 is the XOR of the bytes between the
    // leading 02 and itself, here 06 and 04. A request starts the clock, hence +0us.
    EXPECT_NE(t.find("send serial reader=0 +0us 02 00 06 00 00 04 02 03"), std::string::npos) << t;
    EXPECT_NE(t.find("recv serial reader=0 +"), std::string::npos) << t;
    EXPECT_NE(t.find(" 00 00 04 00 01 07 "), std::string::npos) << "the version reply\n" << t;
    // Key authorisation: type, block, then the key masked, and the check byte that would give
    // away the XOR of the key bytes.
    EXPECT_NE(t.find(" 28 60 04 ** ** ** ** ** ** ** 03\n"), std::string::npos) << t;
    // The slot number 03 stays readable; seven masks cover the six key bytes and the check byte.
    EXPECT_NE(t.find(" 37 03 ** ** ** ** ** ** ** 03\n"), std::string::npos) << t;
    // Seventeen masks: sixteen key bytes and the check byte.
    EXPECT_NE(t.find(" 3C ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** 03\n"),
              std::string::npos)
        << t;
    // The page 2C is shown, then nine masks for eight key bytes and the check byte.
    EXPECT_NE(t.find(" 34 2C ** ** ** ** ** ** ** ** ** 03\n"), std::string::npos) << t;
    // A reply's elapsed time runs from its request, well under a second here.
    for (size_t at = t.find(" +"); at != std::string::npos; at = t.find(" +", at + 1)) {
        // Skipping two characters lands on the digits, and stoll stops at the "us" behind them.
        EXPECT_LT(std::stoll(t.substr(at + 2)), 1000000) << t.substr(at, 20);
    }
    // The spaces around the value make it match a whole byte of the dump, not part of a longer
    // word.
    for (const char* secret : {"A0", "A3", "B1", "B7", "BE"}) {
        EXPECT_EQ(t.find(std::string(" ") + secret + " "), std::string::npos) << secret << "\n"
                                                                              << t;
    }
    int lines = 0;
    for (char ch : t) lines += ch == '\n';
    // One line per frame each way; the key write stops at its first half, which the reader
    // (no card in the field) refuses.
    EXPECT_EQ(lines, 2 * 5) << t;
}

// Raw APDUs to the card (Type A and Type B) and to a SAM: the data field of the commands that
// carry PINs and keys is masked in the trace, the rest is shown.
TEST_F(LinkFaults, TraceMasksTheSecretsOfRawApdus) {
    const struct Case {
        const char* apdu;
        const char* traced;  // the request's payload and check byte as the trace shows them
    } cases[] = {
        {"00 20 00 01 06 E1 E2 E3 E4 E5 E6", "00 20 00 01 06 ** ** ** ** ** ** **"},  // VERIFY
        {"00 21 00 00 03 E1 E2 E3", "00 21 00 00 03 ** ** ** **"},
        {"00 24 00 01 04 E1 E2 E3 E4", "00 24 00 01 04 ** ** ** ** **"},  // CHANGE REF. DATA
        {"00 2C 00 01 02 E1 E2", "00 2C 00 01 02 ** ** **"},              // RESET RETRY COUNTER
        {"80 D4 01 00 04 E1 E2 E3 E4", "80 D4 01 00 04 ** ** ** ** **"},  // FM COS WRITE KEY
        {"80 5E 01 00 03 E1 FF E2", "80 5E 01 00 03 ** ** ** **"},        // PIN change
        {"00 20 00 00 00 00 02 E1 E2", "00 20 00 00 00 00 02 ** ** **"},  // extended Lc
        {"00 20 00 01", "00 20 00 01"},                                   // no data field
        {"00 A4 04 00 02 E1 E2", "00 A4 04 00 02 E1 E2"},                 // SELECT shows all
    };
    for (const Case& c : cases) {
        const Bytes apdu = H(c.apdu);
        const int n = static_cast<int>(apdu.size());
        unsigned char response[1024];
        int length = 0;
        const std::string t = Traced([&] {
            KR_TypeA_COS(0, n, apdu.data(), &length, response);
            KR_TypeB_COS(0, n, apdu.data(), &length, response);
            KR_SAM_COS(0, 1, n, apdu.data(), &length, response);
        });
        size_t found = 0;
        for (size_t at = t.find(c.traced); at != std::string::npos; at = t.find(c.traced, at + 1))
            ++found;
        EXPECT_EQ(found, 3u) << c.apdu << "\n" << t;
        if (std::string(c.traced).find("**") != std::string::npos) {
            for (const char* secret : {" E1 ", " E2 ", " E6 "})
                EXPECT_EQ(t.find(secret), std::string::npos) << c.apdu << "\n" << t;
        }
    }
}

// The simulated reader on a pseudo-terminal (ReaderID 0) or on TCP loopback (ReaderID 1).
class EitherLink : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (Tcp()) {
            reader.AnswerAnyAddress(true);
            ASSERT_TRUE(tcp.Start());
            id = KR_TCPIPConnectReader("127.0.0.1", tcp.Port());
            ASSERT_EQ(id, 1);
        } else {
            ASSERT_TRUE(pty.Start());
            ASSERT_EQ(KR_ComInitialByName(pty.SlavePath().c_str(), 19200), 1);
        }
    }
    void TearDown() override {
        KR_TCPIPDisConnetAllReader();
        KR_ComFree();
        tcp.Stop();
        pty.Stop();
    }
    bool Tcp() const { return std::string(GetParam()) == "tcp"; }
    // On TCP the first bytes of a reply are awaited 5 s before the command's own timeout starts.
    int FirstWaitMs() const { return Tcp() ? 5000 : 0; }
    // KR_SendCMD with 4 data bytes; the simulator's tunnel answers the command byte and the data.
    std::string Tunnel(const char* text, int timeout) {
        unsigned char out[1024];
        int n = 0;
        if (KR_SendCMD(id, 0x01, timeout, 4, reinterpret_cast<const unsigned char*>(text), &n,
                       out) != 1 ||
            n != 5)
            return "failed";
        return std::string(reinterpret_cast<char*>(out) + 1, 4);
    }

    sim::Reader reader{0x0000};
    sim::PtyTransport pty{reader};
    sim::TcpTransport tcp{reader};
    int id = 0;
};

// A reply that comes after its command gave up, with the same command byte as the next one, is
// not taken for the next command's answer: the next exchange drops it first.
TEST_P(EitherLink, LateReplyWithTheSameCommandByteIsNotTheNextAnswer) {
    // The tunnel waits 200 ms; its reply comes 300 ms after that.
    reader.InjectFault({K::Delay, FirstWaitMs() + 500});
    EXPECT_EQ(Tunnel("AAAA", 2), "failed");
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NO_REPLY);
    EXPECT_EQ(Tunnel("BBBB", 2), "BBBB");
    EXPECT_EQ(Tunnel("CCCC", 2), "CCCC");

    // A block read that timed out, then a read of another block.
    reader.AddCard(sim::MakeCard("mfc1k", ""));
    unsigned short atqa = 0;
    unsigned char sak = 0, length = 0, uid[10];
    ASSERT_EQ(KR_RequestCard(id, 0x26, &atqa), 1);
    ASSERT_GT(KR_AntiCollideAndSelect(id, 1, &sak, &length, uid), 0);
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(KR_KeyAuthorization(id, 0x60, 4, key), 1);
    const unsigned char five[16] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    ASSERT_EQ(KR_WriteaBlock(id, 5, 16, five), 1);
    unsigned char block[16] = {};
    reader.InjectFault({K::Delay, FirstWaitMs() + 1300});  // the read waits 1 s
    EXPECT_EQ(KR_ReadaBlock(id, 4, 16, block), -1);
    EXPECT_EQ(KR_ReadaBlock(id, 5, 16, block), 1);
    EXPECT_EQ(Bytes(block, block + 16), Bytes(five, five + 16)) << "not block 4's late reply";
}

// Replies up to the largest the header promises arrive whole, with every byte stuffed; noise
// before a reply is skipped.
TEST_P(EitherLink, LongestRepliesAndNoiseBeforeThem) {
    for (const size_t n : {1015, 1022, 1023, 1024}) {
        const Bytes data(n, 0x10);
        reader.InjectFault({K::Raw, 0, sim::EncodeReply(sim::Family::Stream, 0, 0xFB, 0, data)});
        std::vector<unsigned char> out(1024, 0xCC);
        int length = 0;
        EXPECT_EQ(KR_SendCMD(id, 0x01, 5, 0, nullptr, &length, out.data()), 1) << n;
        EXPECT_EQ(static_cast<size_t>(length), n);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), data);
    }
    reader.InjectFault({K::Garbage, 0, H("00 FF 10 03 02 55")});
    EXPECT_EQ(Tunnel("DDDD", 50), "DDDD");
}

// A reply trickling in a byte every 50 ms outlasts its command's wait; what comes of it after
// that is dropped or skipped, and the commands after it succeed.
TEST_P(EitherLink, ATrickledReplyCostsOnlyItsOwnCommand) {
    reader.InjectFault({K::Trickle, 50});
    EXPECT_EQ(Tunnel("AAAA", 2), "failed");
    EXPECT_EQ(Tunnel("BBBB", 2), "BBBB");
    EXPECT_EQ(Tunnel("CCCC", 2), "CCCC");
}

INSTANTIATE_TEST_SUITE_P(Links, EitherLink, ::testing::Values("pty", "tcp"),
                         [](const auto& info) { return std::string(info.param); });

TEST(HidLinkFaults, LateReplyIsNotTakenForTheNextCommandsAnswer) {
    sim::FakeHidLayer fake;
    sim::Reader reader(0x0102);
    fake.Add(&reader);
    // The fake layer has to be in place before the link is opened. At the end the link is closed
    // first and the layer reset after it, because both fake and reader are locals that die with
    // this test.
    platform::SetHidLayer(&fake);
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    // The first report of a reply is awaited up to 1000 ms: this one comes later than that.
    reader.InjectFault({K::Delay, 1150});
    EXPECT_EQ(KR_GetReaderVersion(0x0102), -1);
    EXPECT_EQ(KR_GetReaderID(0x0102), 0x0102) << "not the version of the late reply";
    KR_USBHIDFree();
    platform::SetHidLayer(nullptr);
}

}  // namespace
}  // namespace kr::test
