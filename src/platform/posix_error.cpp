// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstring>

#include "platform/system_error.h"

namespace kr::platform {

const char* SystemErrorText(int err, char* buf, size_t size) {
    // The GNU strerror_r returns its text, which may or may not be in the buffer.
    const char* r = strerror_r(err, buf, size);
    if (r != buf) std::snprintf(buf, size, "%s", r);
    return buf;
}

}  // namespace kr::platform
