// SPDX-License-Identifier: MIT
#include "link/errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/payload.h"
#include "platform/system_error.h"

namespace kr {
namespace {

// Holds one error record per thread, so a failure on one thread never overwrites what another is
// about to read. Each setter fetches that record through LastError and replaces its kind, errno
// and text; the status is replaced too, except when SetError is given a refusal or a missing card.
// Texts over 255 characters are cut and stay NUL-terminated.
void Format(ErrorChannel& e, const char* format, va_list args) {
    std::vsnprintf(e.text, sizeof e.text, format, args);
}

}  // namespace

ErrorChannel& LastError() {
    thread_local ErrorChannel channel;
    return channel;
}

void ClearError(int status) {
    ErrorChannel& e = LastError();
    e.status = status;
    e.kind = ErrorKind::None;
    e.sysErrno = 0;
    e.text[0] = '\0';
}

void SetError(ErrorKind kind, const char* format, ...) {
    ErrorChannel& e = LastError();
    e.kind = kind;
    e.sysErrno = 0;
    // The reader's status stays where the failure is its refusal.
    if (kind != ErrorKind::Refused && kind != ErrorKind::NoCard) e.status = -1;
    va_list args;
    va_start(args, format);
    Format(e, format, args);
    va_end(args);
}

void SetSystemError(int err, const char* format, ...) {
    ErrorChannel& e = LastError();
    e.kind = ErrorKind::System;
    e.sysErrno = err;
    e.status = -1;
    va_list args;
    va_start(args, format);
    Format(e, format, args);
    va_end(args);
    // The text holds at most 255 characters here, so the size left for the reason is at least 1
    // and cannot wrap; a long message loses part of the reason.
    const size_t n = std::strlen(e.text);
    char reason[128];
    std::snprintf(e.text + n, sizeof e.text - n, ": %s",
                  platform::SystemErrorText(err, reason, sizeof reason));
}

void SetRefused(uint8_t status) {
    ErrorChannel& e = LastError();
    e.status = status;
    e.kind = ErrorKind::Refused;
    e.sysErrno = 0;
    std::snprintf(e.text, sizeof e.text, "the reader refused the command (reader status 0x%02X)",
                  status);
}

int RefuseCall(const char* why) {
    SetError(ErrorKind::NotSent, "%s", why);
    return -1;
}

// With size 5, "reader" is stored as "read" and 4 is returned. The source text must not be null.
int CopyText(const char* text, char* out, int size) {
    if (out == nullptr || size < 1) return -1;
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
    std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

const char* ResultMeaning(int result, char* scratch, size_t scratchSize) {
    switch (result) {
        case 1:
            return "success";
        case 0:
            return "failed (no link, not accepted, or nothing found)";
        case 2:
            return "nothing was open";
        case -1:
            return "link or frame failure (or reader status 0xFF)";
        case -2:
            return "no reply in time (or reader status 0xFE; a failed TCP/IP connection)";
        case -3:
            return "no such USB HID reader, or a cancelled card wait (or reader status 0xFD)";
        default:
            break;
    }
    // A status is read as a signed byte, so -4 casts back to 0xFC, while 200 is reported as a
    // plain result. Both texts live in scratch, which must outlast the returned pointer.
    if (result >= -128 && result <= 127) {
        std::snprintf(scratch, scratchSize, "reader status 0x%02X",
                      static_cast<unsigned>(static_cast<uint8_t>(result)));
    } else {
        std::snprintf(scratch, scratchSize, "result %d (a count or value of the export)", result);
    }
    return scratch;
}

}  // namespace kr

namespace kr {

void ReplyTooLong(size_t count, size_t room) {
    SetError(ErrorKind::Malformed, "malformed reply: %zu data bytes for a %zu-byte buffer", count,
             room);
}

// Both numbers count from the start of the reply: when ReplyReader needs 2 bytes at position 3 of
// a 4-byte reply, it reports 4 where 5 are needed.
void ReplyTooShort(size_t have, size_t wanted) {
    SetError(ErrorKind::Malformed, "malformed reply: %zu data bytes where %zu are needed", have,
             wanted);
}

}  // namespace kr
