// Transports that put a simulated reader at the far end of a real link: a pseudo-terminal (the
// serial link) and a TCP listener on a loopback address.
#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "reader.h"

namespace kr::sim {

// A pseudo-terminal whose slave side the library opens as a serial device. The simulator keeps the
// slave open itself, so the terminal stays raw and alive while the library closes and reopens it.
class PtyTransport {
public:
    explicit PtyTransport(Reader& reader) : reader_(reader) {}
    ~PtyTransport() { Stop(); }
    PtyTransport(const PtyTransport&) = delete;
    PtyTransport& operator=(const PtyTransport&) = delete;

    bool Start();
    void Stop();
    const std::string& SlavePath() const { return slave_; }
    bool Running() const { return running_; }

private:
    void Serve();
    Reader& reader_;
    int master_ = -1, slaveKeep_ = -1, wake_[2] = {-1, -1};
    std::string slave_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// A TCP listener: every connection is one link to the reader.
class TcpTransport {
public:
    explicit TcpTransport(Reader& reader) : reader_(reader) {}
    ~TcpTransport() { Stop(); }
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    // Listens on host:port (port 0 picks a free one). Only loopback addresses are accepted.
    bool Start(const std::string& host = "127.0.0.1", int port = 0);
    void Stop();
    int Port() const { return port_; }
    const std::string& Host() const { return host_; }

private:
    void Serve();
    Reader& reader_;
    int listen_ = -1, wake_[2] = {-1, -1}, port_ = 0;
    std::string host_;
    std::thread thread_;
};

// Writes a response to fd: the delay, then each chunk with the gap between. False when writing
// failed or the reader hangs up.
bool WriteResponse(int fd, const Response& r);

}  // namespace kr::sim
