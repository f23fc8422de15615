// SPDX-License-Identifier: MIT
#include "platform/win_error.h"

#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system_error.h"

namespace kr::platform {

int ErrnoFromWin32(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EBUSY;  // a COM port that another program holds
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_HANDLE:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        // An overlapped operation cancelled because its wait ran out ends with this code, as in
        // the serial port's Finish, so it counts as a timeout.
        case ERROR_OPERATION_ABORTED:
        case WAIT_TIMEOUT:
        case WSAETIMEDOUT:
            return ETIMEDOUT;
        case WSAECONNREFUSED:
            return ECONNREFUSED;
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return ECONNRESET;
        case WSAEHOSTUNREACH:
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:
            return EHOSTUNREACH;
        case WSAENETUNREACH:
        case WSAENETDOWN:
            return ENETUNREACH;
        case WSAENOTCONN:
        case WSAESHUTDOWN:
            return ENOTCONN;
        case WSAEADDRNOTAVAIL:
            return EADDRNOTAVAIL;
        default:
            // Every unlisted code lands here, even 0, so the result is never 0 and can't be
            // mistaken for success.
            return EIO;
    }
}

// Call it straight after the failing call, because another system call in between may replace the
// last error.
int SetErrnoFromLastError() {
    const int e = ErrnoFromWin32(GetLastError());
    errno = e;
    return e;
}

const char* SystemErrorText(int err, char* buf, size_t size) {
    // The C runtime knows only the classic errno values; the network ones get their text here.
    const char* text = nullptr;
    switch (err) {
        case ECONNREFUSED:
            text = "Connection refused";
            break;
        case ETIMEDOUT:
            text = "Connection timed out";
            break;
        case ECONNRESET:
            text = "Connection reset by peer";
            break;
        case EHOSTUNREACH:
            text = "No route to host";
            break;
        case ENETUNREACH:
            text = "Network is unreachable";
            break;
        case ENOTCONN:
            text = "Transport endpoint is not connected";
            break;
        case EADDRNOTAVAIL:
            text = "Cannot assign requested address";
            break;
        default:
            break;
    }
    // Both snprintf calls cut the text to fit and end it with a NUL, which is why size must be
    // above 0. The number itself is printed only if strerror_s fails.
    if (text) {
        std::snprintf(buf, size, "%s", text);
    } else if (strerror_s(buf, size, err) != 0) {
        std::snprintf(buf, size, "error %d", err);
    }
    return buf;
}

}  // namespace kr::platform
