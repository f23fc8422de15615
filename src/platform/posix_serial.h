// POSIX serial device: exclusive, raw 8N1 at any bit rate, non-blocking I/O bounded by poll().
#pragma once
#include <cstddef>
#include <cstdint>

namespace kr::platform {

class SerialPort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() { Close(); }

    // Opens an existing device for exclusive read/write and applies raw 8N1 at baud bit/s: 0, or
    // the system's reason (an errno value).
    int Open(const char* path, int baud);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void DiscardInput();
    void DiscardOutput();
    // Bytes waiting in the input queue, -1 on error.
    int Waiting() const;
    // Writes all bytes (waiting at most writeTimeoutMs in all); count written or -1.
    int Write(const uint8_t* bytes, size_t count, int writeTimeoutMs = 2000);
    // Reads up to n bytes that are already there; -1 on error.
    int Read(uint8_t* buf, size_t n);

    enum class WaitResult { Ready, Timeout, Closed };
    WaitResult WaitReadable(int ms) const;

private:
    int fd_ = -1;
};

// Applies raw 8N1 at baud bit/s (any rate the driver takes) to an open terminal.
bool ConfigureRawLine(int fd, int baud);

}  // namespace kr::platform
