// SPDX-License-Identifier: MIT
// The serial device: exclusive, raw 8N1 at the requested rate, every wait bounded. POSIX
// (posix_serial.cpp: termios, non-blocking I/O bounded by poll()) and Windows (win_serial.cpp:
// a COM port with overlapped I/O, each wait one on an event for at most the remaining time)
// implement the same class; only the native handle differs.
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

    // Opens an existing device (POSIX: a path; Windows: "COM3", "\\.\COM12", with driver queues
    // of 2048 bytes in and 1024 out) for exclusive read/write and applies raw 8N1 at baud bit/s:
    // 0, or the system's reason as an errno value.
    int Open(const char* path, int baud);
    void Close();
    bool IsOpen() const;

    void DiscardInput();
    void DiscardOutput();
    // Bytes waiting in the input queue (on Windows this also clears the port's error state), -1
    // on error.
    int Waiting() const;
    // Writes all bytes (waiting at most writeTimeoutMs in all); count written or -1.
    int Write(const uint8_t* bytes, size_t count, int writeTimeoutMs = 2000);
    // Reads up to n bytes that are already there; -1 on error.
    int Read(uint8_t* buf, size_t n);

    enum class WaitResult { Ready, Timeout, Closed };
    // Waits at most ms for input.
    WaitResult WaitReadable(int ms) const;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;     // the device, opened for overlapped I/O
    void* ioEvent_ = nullptr;    // reads and writes
    void* commEvent_ = nullptr;  // WaitCommEvent
#else
    int fd_ = -1;
#endif
};

#ifndef _WIN32
// Applies raw 8N1 at baud bit/s (any rate the driver takes) to an open terminal.
bool ConfigureRawLine(int fd, int baud);
#endif

}  // namespace kr::platform
