#include "reader/Untreader.h"

#include <iterator>

#include "link/Untfunction.h"

namespace kr {
namespace {

namespace cmd {
constexpr uint8_t kLineSpeed = 0x01;
constexpr uint8_t kGetAddress = 0x03;
constexpr uint8_t kGetVersion = 0x04;
}  // namespace cmd

constexpr int kBaudTable[] = {4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};
constexpr int kDefaultBaudIndex = 3;  // 19200 bit/s, asked for when the rate is not in the table

// A 16-bit value in the first two data bytes; 0 when the reader refused.
int WordQuery(uint8_t command, int readerId) {
    const Exchange x = CommandExchange(command, readerId, /*timeout*/ 1);
    if (x.outcome == Exchange::Outcome::Refused) return 0;
    if (!x.ok()) return kLinkFailure;
    ReplyReader d = x.reader();
    if (!d.need(2)) return kLinkFailure;
    return d.be16();
}

}  // namespace

int ComNewBound(int readerId, int baud) {
    int index = kDefaultBaudIndex;
    for (int i = 0; i < static_cast<int>(std::size(kBaudTable)); ++i) {
        if (kBaudTable[i] == baud) {
            index = i;
            break;
        }
    }
    Payload<1> p;
    p.u8(index);
    // The frame is addressed to 0x0000 whatever the ReaderID; the reply is awaited from ReaderID.
    const Exchange x = CommandExchangeRouted(cmd::kLineSpeed, 0, readerId, p.data(), p.size(),
                                             /*timeout*/ 1, kDefaultFirstDelayMs);
    if (!x.answered()) return kLinkFailure;
    return x.status;
}

int GetReaderID(int readerId) { return WordQuery(cmd::kGetAddress, readerId); }
int GetReaderVersion(int readerId) { return WordQuery(cmd::kGetVersion, readerId); }

}  // namespace kr
