// Frame trace: one line per frame crossing the transport interface, opt-in through KREADER_TRACE
// or KR_SetTrace. Payload bytes a family marks as secret are printed as "**".
#pragma once
#include <cstddef>
#include <cstdint>

namespace kr {

// "stderr", a file path (appended to), or null / "" to stop: 1, or 0 when the file cannot be
// opened (the trace is then off).
int SetTrace(const char* target);

}  // namespace kr
