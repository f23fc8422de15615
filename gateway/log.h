// SPDX-License-Identifier: MIT
// One line per message on standard error (the journal under systemd). Keys, PINs and passwords
// are never passed here: callers log a command's name and reader, never its arguments.
#pragma once

namespace gw {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace gw
