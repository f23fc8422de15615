// SPDX-License-Identifier: MIT
// Reader commands whose first payload byte is a sub-code (0xC0-0xC4). Several families share one
// such command, some with overlapping sub-codes whose meaning depends on the reader model: each
// registers the sub-codes it serves, and handlers are tried from the highest priority down until
// one takes the request.
#pragma once
#include <functional>

#include "reader.h"

namespace kr::sim {

// Returns false to leave the request to the next handler (the reader model is not its own).
using SubHandler = std::function<bool(Reader&, const Request&, Reply&)>;

struct SubcodeRegistrar {
    SubcodeRegistrar(uint8_t command, uint8_t first, uint8_t last, SubHandler handler,
                     int priority = 0);
};

// Reply data: the echo of the request's sub-code, then the answer.
void Echo(const Request& q, Reply& r, const Bytes& answer = {});

}  // namespace kr::sim
