#include "link/Pccomm.h"

namespace kr {

// No USB HID reader can be listed yet: every lookup finds none.
int HidWrite(int, const uint8_t*, int) { return -3; }
int HidRead(int, uint8_t*, int, int) { return -3; }

}  // namespace kr
