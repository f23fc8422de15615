// SPDX-License-Identifier: MIT
// Line speeds as the serial open path leaves them on a pseudo-terminal: a rate with a standard
// speed code is set as that code (what stty and cfgetospeed show); a rate without one is set as
// an arbitrary rate (BOTHER), which a pty keeps and TCGETS2 reads back.
//
// The kernel's termios2 is needed for the arbitrary rates, and its header cannot be mixed with
// <termios.h>; cfgetospeed() returns the CBAUD bits checked here.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "kreader.h"

namespace {

class SerialSpeed : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = ptsname(master_);
    }
    void TearDown() override {
        KR_ComFree();
        if (master_ >= 0) close(master_);
    }
    // The line settings of the slave while the library holds it open; terminal ioctls on a pty
    // master act on its slave.
    termios2 OpenAndRead(int baud) {
        termios2 t{};
        EXPECT_EQ(KR_ComInitialByName(slave_.c_str(), baud), 1);
        EXPECT_EQ(ioctl(master_, TCGETS2, &t), 0);
        return t;
    }

    int master_ = -1;
    std::string slave_;
};

TEST_F(SerialSpeed, StandardRatesUseTheirSpeedCode) {
    const struct {
        int baud;
        tcflag_t code;
    } cases[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},      {9600, B9600},
                 {19200, B19200},   {38400, B38400},   {57600, B57600},    {115200, B115200},
                 {230400, B230400}, {921600, B921600}, {4000000, B4000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        const termios2 t = OpenAndRead(c.baud);
        EXPECT_EQ(t.c_cflag & CBAUD, c.code);
        EXPECT_EQ((t.c_cflag >> IBSHIFT) & CBAUD, 0u);  // input speed: as the output
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(c.baud));
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(c.baud));
        // Still raw 8N1 at the new speed.
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        KR_ComFree();
    }
}

TEST_F(SerialSpeed, OtherRatesAreArbitraryRates) {
    for (int baud : {14400, 28800, 12345}) {
        SCOPED_TRACE(baud);
        const termios2 t = OpenAndRead(baud);
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(baud));
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(baud));
        KR_ComFree();
    }
}

TEST_F(SerialSpeed, ReopeningAtAStandardRateLeavesNoArbitraryRateBehind) {
    OpenAndRead(14400);
    KR_ComFree();
    const termios2 t = OpenAndRead(19200);
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(B19200));
    EXPECT_EQ(t.c_ospeed, 19200u);
}

TEST_F(SerialSpeed, NoRateIsRefused) {
    for (int baud : {0, -9600}) {
        SCOPED_TRACE(baud);
        EXPECT_EQ(KR_ComInitialByName(slave_.c_str(), baud), 0);
        EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    }
}

}  // namespace
