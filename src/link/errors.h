// SPDX-License-Identifier: MIT
// The per-thread error channel: what the last reader command or link opening of this thread came
// to, beside the integer its export returns.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kr {

enum class ErrorKind : int {
    None = 0,
    NotSent = 1,
    NoReply = 2,
    Malformed = 3,
    Refused = 4,
    System = 5,
    NoCard = 6,  // a composite operation found no card or tag in the field
};

struct ErrorChannel {
    int status = -1;  // status byte of the last valid reply, -1 when there was none
    ErrorKind kind = ErrorKind::None;
    int sysErrno = 0;
    char text[256] = "";
};

// This thread's channel.
ErrorChannel& LastError();

// A command or opening succeeded (status: the reply's status byte, or -1 for an opening).
void ClearError(int status = -1);
// A failure of the given kind; the text is formatted like printf. Keeps the status field.
void SetError(ErrorKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A failure the system reported with err (errno); the text gets ": <strerror>" appended.
void SetSystemError(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The reader refused with this status.
void SetRefused(uint8_t status);

// Why a command whose arguments did not fit its payload is refused.
constexpr const char* kArgumentsDoNotFit = "the arguments do not fit the command";

// Refuses a call before anything is sent; the error channel says why. Returns -1.
int RefuseCall(const char* why);

// True, with the error channel set, when any of an export's outputs is null: the export then
// returns -1 and sends nothing.
inline bool IsNullOutput(const void* p) { return p == nullptr; }
template <class... P>
bool NullOutput(const P&... outputs) {
    if (!(... || IsNullOutput(outputs))) return false;
    RefuseCall("an output pointer is null");
    return true;
}

// Copies text into out (size bytes, NUL-terminated, cut to fit): the length written, -1 for a
// null buffer or a size below 1.
int CopyText(const char* text, char* out, int size);
// The meaning of an export's result under the shared result rule.
const char* ResultMeaning(int result, char* scratch, size_t scratchSize);

}  // namespace kr
