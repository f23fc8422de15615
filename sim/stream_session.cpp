// SPDX-License-Identifier: MIT
// What the simulator's stream transports share on every system: writing a response with its
// delay and gaps, the TCP listener's addresses and clients, and turning the bytes a TCP client
// sent into replies.
#include <chrono>
#include <mutex>
#include <thread>

#include "transport.h"

namespace kr::sim {
namespace {

// Carries bytes between a link and the reader: Take cuts a client's bytes into frames, has the
// reader process each, and passes the result to WriteResponse, which sends it in timed chunks. A
// false result travels back up to tell the serving loop to drop the client. The TCP lists of
// listeners and clients are read under mu_.
void Sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool WriteResponse(int fd, const Response& r) {
    // A hang-up sends nothing, not even after the delay.
    if (r.hangUp) return false;
    Sleep(r.delayMs);
    for (size_t i = 0; i < r.chunks.size(); ++i) {
        // The gap goes only between chunks: delay 20 and gap 5 send three chunks at about 20, 25
        // and 30 ms.
        if (i) Sleep(r.gapMs);
        if (!WriteAll(fd, r.chunks[i].data(), r.chunks[i].size())) return false;
    }
    return true;
}

int TcpTransport::Port(size_t i) const {
    std::lock_guard<std::mutex> g(mu_);
    return i < listeners_.size() ? listeners_[i].port : 0;
}

std::string TcpTransport::Host(size_t i) const {
    std::lock_guard<std::mutex> g(mu_);
    return i < listeners_.size() ? listeners_[i].host : std::string();
}

int TcpTransport::OpenConnections() const {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(clients_.size());
}

void TcpTransport::SendToClients(const Bytes& bytes) {
    std::lock_guard<std::mutex> g(mu_);
    // Holding mu_ keeps the serving thread from closing one of these descriptors during the
    // writes.
    for (int fd : clients_) WriteAll(fd, bytes.data(), bytes.size());
}

bool TcpTransport::Take(int fd, StreamParser& parser, const uint8_t* bytes, size_t n) {
    static const Bytes kConnectionQuery{0x02, 0x01, 0x06, 0x00, 0x00, 0x10, 0x03, 0x04, 0x03};
    parser.Feed(bytes, n);
    while (auto frame = parser.Next()) {
        if (*frame == kConnectionQuery) {
            // Queries are counted even when answering is switched off.
            ++queries_;
            if (!answerQuery_) continue;
            // The address is copied and the reader's mutex released before mu_ is taken, so the
            // two are not held together here.
            uint16_t address;
            {
                std::lock_guard<std::recursive_mutex> g(reader_.mutex());
                address = reader_.identity().address;
            }
            const Bytes reply =
                EncodeReply(Family::Stream, address, 0x03, 0x00,
                            {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
            std::lock_guard<std::mutex> g(mu_);
            WriteAll(fd, reply.data(), reply.size());
            continue;
        }
        if (!WriteResponse(fd, reader_.Process(Family::Stream, *frame))) return false;
    }
    return true;
}

}  // namespace kr::sim
