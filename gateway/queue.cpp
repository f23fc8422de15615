// SPDX-License-Identifier: MIT
#include "queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace gw {

namespace {

// Makes each level in turn: "/var/lib/gw" tries "/var/", "/var/lib/" and "/var/lib/gw/". A level
// that exists is passed over and keeps its mode.
bool MakeDirs(const std::string& dir) {
    std::string at;
    std::stringstream parts(dir);
    std::string part;
    if (!dir.empty() && dir[0] == '/') at = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        at += part + "/";
        if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// write may take only part of the data, so the rest is offered again until all is out. On failure,
// part of s may already be in the file.
bool WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Open splits on these separators: the topic must hold no tab, and neither part a newline. Tabs in
// the payload are kept, as it is all that follows the third tab.
std::string Line(const QueuedEvent& e) {
    return "E\t" + std::to_string(e.seq) + "\t" + e.topic + "\t" + e.payload + "\n";
}

}  // namespace

DiskQueue::~DiskQueue() {
    if (fd_ >= 0) {
        fdatasync(fd_);
        close(fd_);
    }
}

// Replays the log into q_, drops what was finished, then compacts. It adds to q_ without clearing
// it, so it belongs once, before the first Push.
bool DiskQueue::Open(const std::string& dir, long limit, std::string* why) {
    std::lock_guard<std::mutex> l(mu_);
    limit_ = limit;
    if (!MakeDirs(dir)) {
        *why = "cannot make the state directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    path_ = dir + "/queue.log";
    uint64_t lastSeq = 0, doneUpTo = 0;
    {
        std::ifstream in(path_);
        std::string line;
        // A line cut short by a crash has no newline at the end: getline still returns it, so
        // the last line is taken only when the file ends with a newline.
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = 0;
        while (at < all.size()) {
            const size_t nl = all.find('\n', at);
            if (nl == std::string::npos) break;
            line = all.substr(at, nl - at);
            at = nl + 1;
            if (line.size() < 3 || line[1] != '\t') continue;
            const char kind = line[0];
            const size_t t2 = line.find('\t', 2);
            const uint64_t seq = std::strtoull(line.c_str() + 2, nullptr, 10);
            if (kind == 'S' || kind == 'D') {
                // The highest number of any record counts, so a number is not given out twice even
                // when its event is long gone.
                if (seq > lastSeq) lastSeq = seq;
                // Events leave only from the front, so one D covers all before it: after events 5,
                // 6 and 7, "D 6" leaves just 7.
                if (kind == 'D' && seq > doneUpTo) doneUpTo = seq;
            } else if (kind == 'E' && t2 != std::string::npos) {
                const size_t t3 = line.find('\t', t2 + 1);
                if (t3 == std::string::npos) continue;
                if (seq > lastSeq) lastSeq = seq;
                QueuedEvent e;
                e.seq = seq;
                e.topic = line.substr(t2 + 1, t3 - t2 - 1);
                e.payload = line.substr(t3 + 1);
                q_.push_back(std::move(e));
            }
        }
    }
    while (!q_.empty() && q_.front().seq <= doneUpTo) q_.pop_front();
    // The limit may be lower than when the file was written. The oldest go, with no D line: the
    // compaction below leaves them out.
    while (static_cast<long>(q_.size()) > limit_) {
        q_.pop_front();
        ++dropped_;
    }
    // Set before CompactLocked, which writes nextSeq_ - 1 in its S line. A new file gives 1 here
    // and "S 0" there.
    nextSeq_ = lastSeq + 1;
    // Opened before compacting, so that if the new file cannot be written, appends go on in the
    // old log.
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        *why = "cannot open the event queue " + path_ + ": " + std::strerror(errno);
        return false;
    }
    CompactLocked();
    if (fd_ < 0) {
        *why = "cannot write the event queue " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Only a line written whole adds to fileBytes_ and marks the file for the next Sync.
void DiskQueue::Append(const std::string& line) {
    if (fd_ >= 0 && WriteAll(fd_, line)) {
        fileBytes_ += line.size();
        dirty_ = true;
    }
}

// Called with mu_ held. With a limit of 3 and events 5, 6 and 7 queued, pushing 8 logs 8, then
// drops 5 and logs "D 5".
void DiskQueue::PushLocked(uint64_t seq, const std::string& topic, const std::string& payload) {
    QueuedEvent e;
    e.seq = seq;
    e.topic = topic;
    e.payload = payload;
    const std::string line = Line(e);
    Append(line);
    liveBytes_ += line.size();
    q_.push_back(std::move(e));
    // Beyond the bound the oldest goes, counted, even when it is in flight: its acknowledgement
    // then finds nothing to remove.
    while (static_cast<long>(q_.size()) > limit_) PopFront(true);
}

// Needs mu_ held and a queue that is not empty. f refers into q_, so everything read from it comes
// before pop_front.
void DiskQueue::PopFront(bool dropped) {
    const QueuedEvent& f = q_.front();
    // An acknowledged event was already taken off the count by Acked.
    if (f.inflight && !f.acked && inflight_ > 0) --inflight_;
    liveBytes_ -= std::min(liveBytes_, Line(f).size());
    Append("D\t" + std::to_string(f.seq) + "\n");
    q_.pop_front();
    if (dropped)
        ++dropped_;
    else
        ++delivered_;
    // The log is written anew once nothing is left in it, or once most of it is spent.
    if (fileBytes_ > (1u << 20) && (q_.empty() || fileBytes_ > 4 * liveBytes_)) CompactLocked();
}

// Writes the live events to a side file and renames it over the log, so a crash leaves either the
// old log or the new one, whole. Any failure up to the rename keeps the old file and descriptor in
// use. PopFront calls it only past 1 MiB: with 300,000 live bytes, once the file exceeds
// 1,200,000.
void DiskQueue::CompactLocked() {
    const std::string tmp = path_ + ".new";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string all = "S\t" + std::to_string(nextSeq_ - 1) + "\n";
    size_t live = 0;
    for (const QueuedEvent& e : q_) {
        const std::string line = Line(e);
        live += line.size();
        all += line;
    }
    // The data is synced before the rename, so the log's name does not come to point at contents
    // still unwritten.
    if (!WriteAll(fd, all) || fdatasync(fd) != 0 || rename(tmp.c_str(), path_.c_str()) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return;
    }
    close(fd);
    // The old descriptor still refers to the replaced file; lines appended there would be lost.
    if (fd_ >= 0) close(fd_);
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    fileBytes_ = all.size();
    liveBytes_ = live;
    dirty_ = false;
}

// Gives a copy, so the caller can send it without the lock. The event is not marked here: until
// MarkInflight is called, the same one is returned again.
bool DiskQueue::NextToSend(size_t window, QueuedEvent& out) {
    std::lock_guard<std::mutex> l(mu_);
    if (inflight_ >= window) return false;
    for (const QueuedEvent& e : q_) {
        if (!e.inflight && !e.acked) {
            out = e;
            return true;
        }
    }
    return false;
}

// Does nothing if the event was dropped since NextToSend gave it out. Marking one twice changes
// its mid but counts it once.
void DiskQueue::MarkInflight(uint64_t seq, int mid) {
    std::lock_guard<std::mutex> l(mu_);
    for (QueuedEvent& e : q_) {
        if (e.seq == seq) {
            if (!e.inflight) ++inflight_;
            e.inflight = true;
            e.mid = mid;
            return;
        }
    }
}

// Acknowledgements may come out of order, but events leave in order, as a D line covers all before
// it. With 5 and 6 in flight, an acknowledgement of 6 only marks it; that of 5 then removes both.
bool DiskQueue::Acked(int mid, bool refused) {
    std::lock_guard<std::mutex> l(mu_);
    bool found = false;
    for (QueuedEvent& e : q_) {
        if (e.inflight && !e.acked && e.mid == mid) {
            e.acked = true;
            e.refused = refused;
            if (inflight_ > 0) --inflight_;
            found = true;
            break;
        }
    }
    while (!q_.empty() && q_.front().acked) PopFront(q_.front().refused);
    return found;
}

// Events already acknowledged but waiting behind an older one keep that mark and are not sent
// again. The others go out from the oldest, with the same sequence numbers.
void DiskQueue::ResetInflight() {
    std::lock_guard<std::mutex> l(mu_);
    for (QueuedEvent& e : q_) e.inflight = false;
    inflight_ = 0;
}

// The lock is held during the sync, so a Push meanwhile waits for the disk.
void DiskQueue::Sync() {
    std::lock_guard<std::mutex> l(mu_);
    if (dirty_ && fd_ >= 0) fdatasync(fd_);
    dirty_ = false;
}

// Includes events in flight and those acknowledged but still behind an older one.
size_t DiskQueue::Size() const {
    std::lock_guard<std::mutex> l(mu_);
    return q_.size();
}

// Counts events pushed out by the limit, refused by the broker or trimmed in Open. It is not
// stored, so it starts at 0 with each process.
uint64_t DiskQueue::Dropped() const {
    std::lock_guard<std::mutex> l(mu_);
    return dropped_;
}

uint64_t DiskQueue::Delivered() const {
    std::lock_guard<std::mutex> l(mu_);
    return delivered_;
}

}  // namespace gw
