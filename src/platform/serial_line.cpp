// SPDX-License-Identifier: MIT
// Line settings through the kernel's termios2 interface. A rate that has a standard speed code
// (B19200, B115200, ...) is set as that code, so that stty and every other program see the real
// speed; only a rate without one (14400, 28800, ...) goes through the arbitrary-rate code BOTHER,
// which the C library's termios cannot express. This file must not include <termios.h>, whose
// struct termios clashes with the kernel's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/serial_port.h"

namespace kr::platform {
namespace {

struct StandardSpeed {
    int rate;
    tcflag_t code;
};

constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t SpeedCode(int baud) {
    for (const StandardSpeed& s : kStandardSpeeds)
        if (s.rate == baud) return s.code;
    return BOTHER;
}

}  // namespace

bool ConfigureRawLine(int fd, int baud) {
    if (baud <= 0) return false;
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    // Raw bytes: no echo, no canonical lines, no signals, no CR/LF translation and no XON/XOFF
    // (0x11 and 0x13 are ordinary bytes of a binary frame). Hardware flow control stays as the
    // driver had it.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Output speed in CBAUD; the input speed field (above IBSHIFT) left 0 means "as the output".
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CS8 | CREAD | CLOCAL | SpeedCode(baud);
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace kr::platform
