// SPDX-License-Identifier: MIT
// A minimal reader for the round-trip benchmarks, written apart from the simulator so that the
// library and a raw client are measured against the same cheap far end: it finds the end of each
// stream frame and answers with a fixed reply, the address reply to the TCP connection query and
// the version reply (0x0107) to anything else.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// Wire bytes, stuffed: KR_GetReaderVersion's request to ReaderID 1 (TCP, address 0x0001) and to the
// serial broadcast address, the reader's version reply, and its address reply.
inline constexpr uint8_t kTcpVersionRequest[] = {0x02, 0x00, 0x06, 0x00, 0x01,
                                                 0x04, 0x10, 0x03, 0x03};
inline constexpr uint8_t kSerialVersionRequest[] = {0x02, 0x00, 0x06, 0x00, 0x00,
                                                    0x04, 0x10, 0x02, 0x03};
inline constexpr uint8_t kVersionReply[] = {0x02, 0x00, 0x09, 0x00, 0x00, 0x04,
                                            0x00, 0x01, 0x07, 0x0B, 0x03};
inline constexpr uint8_t kAddressReply[] = {0x02, 0x00, 0x09, 0x00, 0x00, 0x10,
                                            0x03, 0x00, 0x00, 0x00, 0x0A, 0x03};

// Follows the stream frames in the bytes it is given and says which reply each finished one wants.
class FrameEnds {
  public:
    // The reply for a frame that ends at this byte, or null.
    const uint8_t* Feed(uint8_t b, size_t& replySize) {
        if (!inFrame_) {
            if (b == 0x02) {
                inFrame_ = true;
                escaped_ = false;
                at_ = 0;
            }
            return nullptr;
        }
        if (escaped_) {
            escaped_ = false;
        } else if (b == 0x10) {
            escaped_ = true;
            return nullptr;
        } else if (b == 0x03) {
            inFrame_ = false;
            // The connection query says 0x01 where a command frame's length starts with 0x00.
            if (first_ == 0x01) {
                replySize = sizeof kAddressReply;
                return kAddressReply;
            }
            replySize = sizeof kVersionReply;
            return kVersionReply;
        }
        if (at_++ == 0) first_ = b;
        return nullptr;
    }

  private:
    bool inFrame_ = false, escaped_ = false;
    size_t at_ = 0;
    uint8_t first_ = 0;
};

// Serves streams (connected sockets or pty masters) on one thread until stopped; a stream that
// hangs up is no longer served. Two streams measured side by side share the thread, so that both
// see the same far end.
class StreamResponder {
  public:
    explicit StreamResponder(std::vector<int> fds) : fds_(std::move(fds)) {
        thread_ = std::thread([this] { Serve(); });
    }
    explicit StreamResponder(int fd) : StreamResponder(std::vector<int>{fd}) {}
    ~StreamResponder() {
        stop_ = true;
        thread_.join();
    }
    StreamResponder(const StreamResponder&) = delete;
    StreamResponder& operator=(const StreamResponder&) = delete;

  private:
    void Serve() {
        std::vector<FrameEnds> frames(fds_.size());
        std::vector<pollfd> polled;
        for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
        uint8_t buf[4096];
        while (!stop_) {
            if (poll(polled.data(), polled.size(), 50) <= 0) continue;
            for (size_t k = 0; k < polled.size(); ++k) {
                if (polled[k].fd < 0 || polled[k].revents == 0) continue;
                const ssize_t n = ::read(polled[k].fd, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    polled[k].fd = -1;
                    continue;
                }
                for (ssize_t i = 0; i < n; ++i) {
                    size_t size = 0;
                    if (const uint8_t* reply = frames[k].Feed(buf[i], size)) {
                        if (::write(polled[k].fd, reply, size) != static_cast<ssize_t>(size))
                            polled[k].fd = -1;
                    }
                }
            }
        }
    }

    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bench
