// SPDX-License-Identifier: MIT
// The DLL as an application uses it: compiled against kreader.h, linked with the import library,
// run under Wine against a simulator served from the Linux side, over loopback TCP and through
// Wine COM ports that lead to the simulator's pseudo-terminals. Where the simulator is comes from
// the environment (scripts/build-windows sets it); a link whose variable is unset is skipped.
//   KREADER_WINE_TCP_PORT  simulator on 127.0.0.1:PORT
//   KREADER_WINE_COM       COM port number (below 10) of a simulator on a pseudo-terminal
//   KREADER_WINE_COM_HIGH  COM port number (10 or more, opened as \\.\COMn) of another one
//   KREADER_WINE_AUTOPORT  the COM number that the registry's SERIALCOMM lists under a "cyg" name
//   KREADER_WINE_REQUIRE_LINKS  set: a missing link fails instead of being skipped
// Each simulator holds a MIFARE Classic 1K card with UID 11 22 33 44 and the default keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kreader.h"

namespace {

int EnvInt(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : 0;
}

// A link that is not set up is skipped, unless KREADER_WINE_REQUIRE_LINKS says that all are.
#define NEED_ENV(value, name)                                                            \
    do {                                                                                 \
        if ((value) == 0) {                                                              \
            if (std::getenv("KREADER_WINE_REQUIRE_LINKS")) FAIL() << name " is not set"; \
            GTEST_SKIP() << name " is not set";                                          \
        }                                                                                \
    } while (0)

std::string LastErrorText() {
    char text[256] = "";
    KR_GetLastErrorText(text, static_cast<int>(sizeof text));
    return text;
}

// The reader's version, then the card: request, anticollision, key A authentication and block 0,
// which begins with the UID.
void ExerciseReader(int reader) {
    EXPECT_EQ(KR_GetReaderVersion(reader), 0x0107) << LastErrorText();
    unsigned short atqa = 0;
    ASSERT_EQ(KR_RequestCard(reader, 0x52, &atqa), 1) << LastErrorText();
    EXPECT_EQ(atqa, 0x0400);
    unsigned char uidLength = 0;
    unsigned char uid[10] = {};
    ASSERT_EQ(KR_AntiCollide(reader, &uidLength, uid), 1) << LastErrorText();
    const unsigned char expected[] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_GE(uidLength, 4);
    EXPECT_EQ(std::memcmp(uid, expected, 4), 0);
    ASSERT_EQ(KR_CardSelect(reader, 4, uid), 1) << LastErrorText();
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(KR_KeyAuthorization(reader, 0x60, 0, key), 1) << LastErrorText();
    unsigned char block[16];
    std::memset(block, 0xA5, sizeof block);
    ASSERT_EQ(KR_ReadaBlock(reader, 0, 16, block), 1) << LastErrorText();
    EXPECT_EQ(std::memcmp(block, expected, 4), 0);
}

TEST(WineLibrary, AnswersWithoutALink) {
    EXPECT_EQ(KR_GetDLLVersion(), 7);
    EXPECT_EQ(KR_SetComEncryptMode(3), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    unsigned short atqa = 0xBEEF;
    EXPECT_EQ(KR_RequestCard(0, 0x52, &atqa), -1);
    EXPECT_EQ(atqa, 0xBEEF);
    // FIPS 46 example block.
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    unsigned char out[8], back[8];
    ASSERT_EQ(DES(0, key, plain, out), 1);
    EXPECT_EQ(std::memcmp(out, cipher, 8), 0);
    ASSERT_EQ(DES(1, key, out, back), 1);
    EXPECT_EQ(std::memcmp(back, plain, 8), 0);
}

TEST(WineUsbHid, NoReaderIsListedWithoutADevice) {
    // SetupDi lists the HID interfaces; none of them is a reader here.
    EXPECT_EQ(KR_USBHIDInitial(), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(KR_USBHIDInitialEx(0x1234), -1);
    EXPECT_EQ(KR_USBHIDFree(), 2);
    int length = -5;
    unsigned char buf[16];
    EXPECT_EQ(KR_Free_ReadData(&length, buf, 1), -3);
    EXPECT_EQ(length, -5);
}

class WineTcp : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = EnvInt("KREADER_WINE_TCP_PORT");
        NEED_ENV(port_, "KREADER_WINE_TCP_PORT");
    }
    void TearDown() override { KR_TCPIPDisConnetAllReader(); }
    int port_ = 0;
};

TEST_F(WineTcp, ConnectsAndRunsCommands) {
    // ReaderID = third address number x 256 + fourth.
    ASSERT_EQ(KR_TCPIPConnectReader("127.0.0.1", port_), 1) << LastErrorText();
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);
    ExerciseReader(1);
    // Reconnecting the same address text reuses the record; the reader answers again.
    ASSERT_EQ(KR_TCPIPConnectReader("127.0.0.1", port_), 1);
    EXPECT_EQ(KR_GetReaderVersion(1), 0x0107);
    // A second reader on another loopback address, with its own ReaderID.
    ASSERT_EQ(KR_TCPIPConnectReader("127.0.2.3", port_), 2 * 256 + 3) << LastErrorText();
    EXPECT_EQ(KR_GetReaderVersion(2 * 256 + 3), 0x0107);
    EXPECT_EQ(KR_TCPIPDisConnectByIP("127.0.2.03"), -1);  // only the exact text matches
    EXPECT_EQ(KR_TCPIPDisConnectByIP("127.0.2.3"), 1);
    EXPECT_EQ(KR_GetReaderVersion(2 * 256 + 3), -1);
    EXPECT_EQ(KR_TCPIPDisConnectByReaderID(1), 1);
    EXPECT_EQ(KR_TCPIPDisConnetAllReader(), 2);
}

TEST_F(WineTcp, RefusedConnectionAndBadAddress) {
    // Nothing listens on loopback port 1.
    EXPECT_EQ(KR_TCPIPConnectReader("127.0.0.1", 1), -2);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_SYSTEM);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);
    EXPECT_EQ(KR_TCPIPConnectReader("127.0.0", port_), -2);
    EXPECT_EQ(KR_GetReaderVersion(1), -1);
}

class WineSerial : public ::testing::Test {
  protected:
    void SetUp() override {
        com_ = EnvInt("KREADER_WINE_COM");
        NEED_ENV(com_, "KREADER_WINE_COM");
    }
    void TearDown() override { KR_ComFree(); }
    int com_ = 0;
};

TEST_F(WineSerial, OpensAComPortAndRunsCommands) {
    ASSERT_EQ(KR_ComInitial(com_, 19200), 1) << LastErrorText();
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_SERIAL);
    ExerciseReader(0);
    // The raw pass-through returns at once with nothing waiting.
    int length = -5;
    unsigned char buf[1024];
    EXPECT_EQ(KR_Free_ReadData(&length, buf, 10), 0);
    EXPECT_EQ(length, 0);
    // Line speeds without a standard code are set too.
    ASSERT_EQ(KR_ComInitial(com_, 14400), 1) << LastErrorText();
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);
    EXPECT_EQ(KR_ComFree(), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
}

TEST_F(WineSerial, SilentReaderEndsInTimeAndTheNextCommandWorks) {
    ASSERT_EQ(KR_ComInitial(com_, 19200), 1) << LastErrorText();
    // Only the reader at address 0 answers on this line.
    EXPECT_EQ(KR_GetReaderVersion(5), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NO_REPLY) << LastErrorText();
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107) << LastErrorText();
}

TEST_F(WineSerial, MissingPortLeavesNoneOpen) {
    ASSERT_EQ(KR_ComInitial(com_, 19200), 1);
    // Opening another port closes the first, even when the other cannot be opened.
    EXPECT_EQ(KR_ComInitial(97, 19200), 0);
    EXPECT_NE(LastErrorText().find("COM97"), std::string::npos) << LastErrorText();
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(KR_GetReaderVersion(0), -1);
    EXPECT_EQ(KR_ComInitial(0, 19200), 0);
}

TEST_F(WineSerial, PortTenAndAboveOpenThroughTheDeviceNamespace) {
    const int high = EnvInt("KREADER_WINE_COM_HIGH");
    NEED_ENV(high >= 10 ? high : 0, "KREADER_WINE_COM_HIGH");
    ASSERT_EQ(KR_ComInitial(high, 19200), 1) << LastErrorText();
    ExerciseReader(0);
}

TEST_F(WineSerial, FindsThePortInTheRegistry) {
    const int listed = EnvInt("KREADER_WINE_AUTOPORT");
    NEED_ENV(listed, "KREADER_WINE_AUTOPORT");
    ASSERT_EQ(KR_AutoGetPort(), 1) << LastErrorText();
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_SERIAL);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);
}

}  // namespace
