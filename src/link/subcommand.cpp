#include "link/subcommand.h"

namespace kr {

SubReply SubcommandExchange(uint8_t command, int readerId, const uint8_t* payload, int length,
                            uint8_t expected, int timeout, int firstDelayMs) {
    if (payload == nullptr || length < 1) return SubReply{};
    SubReply r{CommandExchange(command, readerId, payload, length, timeout, firstDelayMs)};
    if (r.x.ok() && r.x.length > 0) {
        r.echo = r.x.data[0] == expected ? SubReply::Echo::Match : SubReply::Echo::Mismatch;
    }
    return r;
}

}  // namespace kr
