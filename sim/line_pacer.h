// SPDX-License-Identifier: MIT
// The timing of the far end of a serial line, for a transport whose own link has no speed (a
// pseudo-terminal takes any number of bytes at once). On an 8N1 line every byte takes ten bit
// times; each direction carries one byte after another.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kr::sim {

class LinePacer {
  public:
    // bits per second; 0: no line, every byte is there when it is read or written.
    explicit LinePacer(int rate = 0) : rate_(std::max(rate, 0)) {}
    int Rate() const { return rate_; }

    // The nanoseconds n bytes take on the line.
    int64_t Duration(size_t n) const {
        return rate_ ? static_cast<int64_t>(n) * 10'000'000'000LL / rate_ : 0;
    }

    // n bytes were read at `now` (nanoseconds of a monotonic clock). They were sent right before
    // then, so they arrive one after another from now on, behind those still on their way.
    void Received(int64_t now, size_t n) {
        chunkStart_ = std::max(now, rxFree_);
        chunkFirst_ = received_;
        received_ += n;
        rxFree_ = chunkStart_ + Duration(n);
    }
    // All bytes received so far.
    uint64_t ReceivedCount() const { return received_; }
    // When the byte that ends at count `end` of all bytes received (a position within the last
    // chunk received) has arrived whole.
    int64_t ArrivedAt(uint64_t end) const {
        return chunkStart_ +
               (end > chunkFirst_ ? Duration(static_cast<size_t>(end - chunkFirst_)) : 0);
    }

    // A reply of n bytes that may leave no earlier than `from`: when its last byte has arrived
    // at the other end. The line sends it after the replies before it.
    int64_t Send(int64_t from, size_t n) {
        txFree_ = std::max(from, txFree_) + Duration(n);
        return txFree_;
    }

  private:
    int rate_;
    uint64_t received_ = 0, chunkFirst_ = 0;
    int64_t chunkStart_ = 0, rxFree_ = 0, txFree_ = 0;
};

}  // namespace kr::sim
