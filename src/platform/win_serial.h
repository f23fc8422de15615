// Windows COM port: exclusive, 8N1 at the requested rate, overlapped I/O so that every wait is a
// wait on an event for at most the remaining time.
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

    // Opens an existing COM device ("COM3", "\\.\COM12") for exclusive read/write, with driver
    // queues of 2048 (input) and 1024 (output) bytes, and sets baud bit/s, 8 data bits, no parity,
    // 1 stop bit: 0, or the system's reason as an errno value.
    int Open(const char* path, int baud);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    void DiscardInput();
    void DiscardOutput();
    // Bytes waiting in the driver's input queue (this also clears the port's error state), -1 on
    // error.
    int Waiting() const;
    // Writes all bytes (waiting at most writeTimeoutMs); count written or -1 (the error state is
    // cleared).
    int Write(const uint8_t* bytes, size_t count, int writeTimeoutMs = 2000);
    // Reads up to n bytes that are already there; -1 on error.
    int Read(uint8_t* buf, size_t n);

    enum class WaitResult { Ready, Timeout, Closed };
    // Waits at most ms for input, on the port's receive event.
    WaitResult WaitReadable(int ms) const;

  private:
    void* handle_ = nullptr;     // the device, opened for overlapped I/O
    void* ioEvent_ = nullptr;    // reads and writes
    void* commEvent_ = nullptr;  // WaitCommEvent
};

}  // namespace kr::platform
