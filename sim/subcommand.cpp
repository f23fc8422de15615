// SPDX-License-Identifier: MIT
#include "subcommand.h"

#include <algorithm>
#include <map>
#include <vector>

#include "identity.h"

namespace kr::sim {
namespace {

// Routes a request to one of several handlers sharing a command, by its first payload byte. The
// first registration for a command installs Dispatch as its handler; later ones only add entries.
// Dispatch tries the entries whose range holds the sub-code until one returns true, and refuses
// the request if none does.
struct Entry {
    uint8_t first, last;
    SubHandler handler;
    int priority;
};

std::map<uint8_t, std::vector<Entry>>& Table() {
    // Built on first use, so a registrar running during static initialisation finds it ready.
    static std::map<uint8_t, std::vector<Entry>> t;
    return t;
}

// What a reader answers to a sub-code nobody serves.
constexpr uint8_t kStatusUnknownSubcode = 0x01;

void Dispatch(uint8_t command, Reader& rd, const Request& q, Reply& r) {
    if (q.payload.empty()) return r.Refuse(kStatusBadParameter);
    for (const Entry& e : Table()[command]) {
        const uint8_t sub = q.payload[0];
        if (sub >= e.first && sub <= e.last && e.handler(rd, q, r)) return;
    }
    r.Refuse(kStatusUnknownSubcode);
}

}  // namespace

SubcodeRegistrar::SubcodeRegistrar(uint8_t command, uint8_t first, uint8_t last, SubHandler handler,
                                   int priority) {
    auto& entries = Table()[command];
    if (entries.empty()) {
        CommandRegistrar(command, [command](Reader& rd, const Request& q, Reply& r) {
            Dispatch(command, rd, q, r);
        });
    }
    entries.push_back({first, last, std::move(handler), priority});
    // Equal priorities keep their registration order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.priority > b.priority; });
}

void Echo(const Request& q, Reply& r, const Bytes& answer) {
    // Needs a non-empty payload, which Dispatch has checked before calling a handler.
    r.data.assign(1, q.payload[0]);
    r.data.insert(r.data.end(), answer.begin(), answer.end());
}

}  // namespace kr::sim
