// SPDX-License-Identifier: MIT
// The card events on their way to the broker: a bounded queue kept in a file, so that events seen
// while the broker is away, or before the gateway was killed, are sent once it is back, in order.
//
// The file is a log of lines: "E\tSEQ\tTOPIC\tPAYLOAD" for an event, "D\tSEQ" once every event up
// to SEQ is delivered or dropped, "S\tSEQ" for the last sequence number given out (written when
// the log is compacted). Each line is written at once (it survives the process being killed) and
// the file is synced to disk by Sync(), which the publisher calls every 100 ms while it is dirty.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace gw {

struct QueuedEvent {
    uint64_t seq = 0;
    std::string topic, payload;
    bool inflight = false;  // handed to the broker, no acknowledgement yet
    bool acked = false;
    bool refused = false;  // the broker acknowledged it with a refusal: counted as dropped
    int mid = 0;
};

class DiskQueue {
  public:
    ~DiskQueue();
    // Opens (or makes) DIR/queue.log and reads back what it holds. false with *why on failure.
    bool Open(const std::string& dir, long limit, std::string* why);
    // A new event with the next sequence number; the payload is made from it by make(seq).
    template <class Make>
    uint64_t Push(const std::string& topic, Make make) {
        std::lock_guard<std::mutex> l(mu_);
        const uint64_t seq = nextSeq_++;
        PushLocked(seq, topic, make(seq));
        return seq;
    }
    // The oldest event that is neither in flight nor acknowledged; false when there is none or
    // `window` events are in flight already.
    bool NextToSend(size_t window, QueuedEvent& out);
    void MarkInflight(uint64_t seq, int mid);
    // The broker acknowledged message mid (refused: with a failure reason code); false when no
    // queued event has it.
    bool Acked(int mid, bool refused = false);
    // The connection was lost: what was in flight is sent again.
    void ResetInflight();
    void Sync();
    size_t Size() const;
    uint64_t Dropped() const;
    uint64_t Delivered() const;

  private:
    void PushLocked(uint64_t seq, const std::string& topic, const std::string& payload);
    void Append(const std::string& line);
    void PopFront(bool dropped);
    void CompactLocked();
    mutable std::mutex mu_;
    std::deque<QueuedEvent> q_;
    std::string path_;
    int fd_ = -1;
    long limit_ = 0;
    uint64_t nextSeq_ = 1, dropped_ = 0, delivered_ = 0;
    size_t inflight_ = 0;
    size_t fileBytes_ = 0, liveBytes_ = 0;
    bool dirty_ = false;
};

}  // namespace gw
