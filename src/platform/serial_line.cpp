// Line settings through the kernel's termios2 interface, which takes any bit rate (BOTHER); the C
// library's termios only knows the classic rates and would refuse 14400 and 28800 bit/s. This
// file must not include <termios.h>, whose struct termios clashes with the kernel's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/posix_serial.h"

namespace kr::platform {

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
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace kr::platform
