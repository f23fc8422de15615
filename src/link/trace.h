// SPDX-License-Identifier: MIT
// Frame trace: one line per frame crossing the transport interface, opt-in through KREADER_TRACE
// or KR_SetTrace. Payload bytes a family marks as secret are printed as "**".
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/payload.h"

namespace kr {

class Transport;

// "stderr", a file path (appended to; a new file gets mode 0600, a symbolic link is refused), or
// null / "" to stop: 1, or 0 when the file cannot be opened (the trace is then off and the error
// channel says why).
int SetTrace(const char* target);

// Whether frames are being traced now (the environment is read on the first call).
bool TraceOn();

enum class TraceDirection { Sent, Received };

// Traces one unstuffed frame when the trace is on. Request frames carry their payload from
// payloadOffset on; the secret spans are counted from there.
void TraceFrame(TraceDirection direction, const Transport& t, int readerId, const uint8_t* frame,
                size_t length, const Secrets* secrets, size_t payloadOffset, uint64_t elapsedUs);

// The trace line's text without time stamp: direction, link, reader, elapsed time and hex, with
// the secret spans and, when there are any, the check byte at checkIndex shown as "**". Returns
// the length written (cut to cap).
size_t FormatTraceLine(char* out, size_t cap, TraceDirection direction, const char* link,
                       int readerId, const uint8_t* frame, size_t length, const Secrets* secrets,
                       size_t payloadOffset, size_t checkIndex, uint64_t elapsedUs);

}  // namespace kr
