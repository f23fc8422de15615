// SPDX-License-Identifier: MIT
// Serial port link: the port as a transport, and the entries that open, find and close it and
// pass raw bytes through.
#pragma once
#include <string>

#include "link/thread_safety.h"
#include "link/transport.h"
#include "platform/serial_port.h"

namespace kr {

class SerialLink final : public Transport {
  public:
    explicit SerialLink(std::string path) : path_(std::move(path)) {}

    // 0, or the system's reason for failing. Called before the port is shared with any other
    // thread (so without the exchange lock, which the analysis cannot tell).
    int Open(int baud) KR_NO_THREAD_SAFETY_ANALYSIS { return port_.Open(path_.c_str(), baud); }
    void Close() KR_REQUIRES(ExchangeLock()) { port_.Close(); }
    // Closes the port and opens its path again (a device that went away and came back): 0, or
    // the system's reason for failing.
    int Reopen(int baud) KR_REQUIRES(ExchangeLock()) { return port_.Open(path_.c_str(), baud); }

    LinkMode mode() const override { return LinkSerial; }
    FrameFamily family() const override { return FrameFamily::Stream; }
    uint16_t FrameAddress(int readerId) const override { return static_cast<uint16_t>(readerId); }
    std::string Describe() const override { return path_; }
    IoResult DiscardStale() override KR_REQUIRES(ExchangeLock());
    IoResult Write(const uint8_t* bytes, size_t count) override KR_REQUIRES(ExchangeLock());
    // Waits for input until the deadline, then takes all that is queued. More than 1024 bytes
    // queued: the input is discarded and nothing returned. More than cap queued: Overrun.
    IoResult Read(uint8_t* buf, size_t cap, const Deadline& deadline) override
        KR_REQUIRES(ExchangeLock());

  private:
    std::string path_;
    platform::SerialPort port_ KR_GUARDED_BY(ExchangeLock());
};

int ComInitial(int port, int baud);
int ComInitialByName(const char* device, int baud);
int ComFree();
int AutoGetPort();
int FreeSendData(int length, const unsigned char* data);
int FreeReadData(int* length, unsigned char* buffer, int timeout);

}  // namespace kr
