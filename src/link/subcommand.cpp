// SPDX-License-Identifier: MIT
#include "link/subcommand.h"

#include "link/errors.h"

namespace kr {

SubReply SubcommandExchange(uint8_t command, int readerId, const uint8_t* payload, int length,
                            uint8_t expected, int timeout, const Secrets* secrets,
                            const Secrets* replySecrets) {
    if (payload == nullptr || length < 1) {
        RefuseCall(kArgumentsDoNotFit);
        return SubReply{};
    }
    SubReply r{CommandExchange(command, readerId, payload, length, timeout, secrets, replySecrets)};
    if (r.x.ok() && r.x.length > 0) {
        r.echo = r.x.data[0] == expected ? SubReply::Echo::Match : SubReply::Echo::Mismatch;
    }
    if (r.x.ok() && r.echo != SubReply::Echo::Match) {
        SetError(ErrorKind::Malformed,
                 "the reader's reply does not echo the request (0x%02X expected first)", expected);
    }
    return r;
}

}  // namespace kr
