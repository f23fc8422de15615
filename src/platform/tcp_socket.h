// SPDX-License-Identifier: MIT
// The TCP client socket: non-blocking underneath, every wait bounded (POSIX: poll(), in
// posix_socket.cpp; Windows: Winsock's select(), in win_socket.cpp). Only the native handle
// differs between them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kr::platform {

class TcpSocket {
  public:
    TcpSocket() = default;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket() { Close(); }

    // Resolves host (numeric or a name) and connects within timeoutMs, with TCP_NODELAY: 0, or the
    // system's reason as an errno value.
    int Connect(const std::string& host, uint16_t port, int timeoutMs);
    void Close();
    // Connected and not yet seen to be closed by the peer or broken.
    bool Connected() const { return handle_ != kInvalid; }

    // Writes all bytes, waiting at most timeoutMs in all; the count written (possibly short
    // when the time ran out), or -1 when the connection broke (it is then closed).
    int Write(const uint8_t* bytes, size_t count, int timeoutMs);

    enum class WaitResult { Ready, Timeout, Closed };
    // Waits at most ms for readable data (0: just looks).
    WaitResult WaitReadable(int ms);
    // Reads up to cap (> 0) bytes that are already there: the count, 0 when none; -1 when the peer
    // hung up or the connection broke (it is then closed).
    int Read(uint8_t* buf, size_t cap);
    // Throws away whatever input is waiting; false when the peer is found gone (then closed).
    bool DiscardInput();

  private:
#ifdef _WIN32
    using Handle = uintptr_t;                                    // SOCKET
    static constexpr Handle kInvalid = ~static_cast<Handle>(0);  // INVALID_SOCKET
#else
    using Handle = int;
    static constexpr Handle kInvalid = -1;
#endif
    Handle handle_ = kInvalid;
};

}  // namespace kr::platform
