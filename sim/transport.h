// SPDX-License-Identifier: MIT
// Transports that put a simulated reader at the far end of a real link: a pseudo-terminal (the
// serial link) and a TCP listener on a loopback address.
#pragma once
#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

    // Answers as the far end of a serial line of this many bits per second (8N1, ten bits a
    // byte) would: a reply's last byte is there no earlier than the request's bytes and the
    // reply's take on the line. 0 (the default): each reply as soon as it is made. Takes effect
    // from the next bytes read.
    void SetLineRate(int bitsPerSecond) { lineRate_ = bitsPerSecond > 0 ? bitsPerSecond : 0; }
    int LineRate() const { return lineRate_; }

  private:
    void Serve();
    Reader& reader_;
    int master_ = -1, slaveKeep_ = -1, wake_[2] = {-1, -1};
    std::string slave_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> lineRate_{0};
};

// A TCP listener on one or more loopback addresses: every connection is one link to the reader.
// The connection query that a client sends first (02 01 06 00 00 10 03 04 03, whose length field
// does not match) is answered, as a reader module does, with the reader's address reply to
// command 0x03; it does not enter the reader's request log.
class TcpTransport {
  public:
    explicit TcpTransport(Reader& reader) : reader_(reader) {}
    ~TcpTransport() { Stop(); }
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    // Listens on host:port (port 0 picks a free one) and serves. Only loopback addresses are
    // accepted.
    bool Start(const std::string& host = "127.0.0.1", int port = 0);
    // Listens on one more address while serving (127.0.0.0/8 is all local on Linux).
    bool Listen(const std::string& host, int port = 0);
    void Stop();
    // The i-th address listened on.
    int Port(size_t i = 0) const;
    std::string Host(size_t i = 0) const;

    void AnswerConnectionQuery(bool answer) { answerQuery_ = answer; }
    int ConnectionQueries() const { return queries_; }
    int Connections() const { return accepted_; }  // accepted so far
    int OpenConnections() const;
    // Writes bytes to every open connection unasked (a late or stray reply).
    void SendToClients(const Bytes& bytes);

  private:
    struct Listener {
        int fd;
        std::string host;
        int port;
    };
    void Serve();
    // Feeds what a client sent and answers every complete frame; false when the client goes.
    bool Take(int fd, StreamParser& parser, const uint8_t* bytes, size_t n);
    Reader& reader_;
    mutable std::mutex mu_;
    std::vector<Listener> listeners_;
    std::vector<int> clients_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false}, answerQuery_{true};
    std::atomic<int> queries_{0}, accepted_{0};
};

// Writes a response to fd: the delay, then each chunk with the gap between. False when writing
// failed or the reader hangs up.
bool WriteResponse(int fd, const Response& r);
// Writes all bytes to a connection, waiting for room where it must; false when it failed (each
// system's transport file has its own).
bool WriteAll(int fd, const uint8_t* p, size_t n);

}  // namespace kr::sim
