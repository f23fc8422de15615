#include "link/Pccomm.h"

namespace kr {

// No TCP/IP reader can be listed yet: every lookup finds none.
int TcpWrite(int, const uint8_t*, int) { return -2; }
int TcpRead(int, uint8_t*, int, int) { return kReadClosed; }

}  // namespace kr
