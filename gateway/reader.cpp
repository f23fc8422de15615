// SPDX-License-Identifier: MIT
// A reader's worker: connects, polls the field once per interval, reports each card arriving and
// leaving, and runs the commands sent to the reader between two polls, never inside one.
#include <algorithm>
#include <cstring>

#include "gateway.h"
#include "log.h"

namespace gw {

namespace {

constexpr int kBackoffMinMs = 250;

std::string LastErrorText() {
    char text[256] = {0};
    KR_GetLastErrorText(text, sizeof text);
    return text;
}

bool SameCard(const KR_CardInfo& a, const KR_CardInfo& b) {
    return a.technology == b.technology && a.uidLength == b.uidLength &&
           std::memcmp(a.uid, b.uid, static_cast<size_t>(std::clamp(a.uidLength, 0, 10))) == 0;
}

}  // namespace

ReaderWorker::ReaderWorker(Gateway& gateway, const ReaderConfig& config)
    : g_(gateway), c_(config) {}

ReaderWorker::~ReaderWorker() { Stop(); }

void ReaderWorker::Start() {
    {
        std::lock_guard<std::mutex> l(mu_);
        if (thread_.joinable()) return;
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

void ReaderWorker::Stop() {
    {
        std::lock_guard<std::mutex> l(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Commands still waiting are answered: this gateway no longer serves the reader.
    std::deque<std::shared_ptr<Command>> left;
    {
        std::lock_guard<std::mutex> l(mu_);
        left.swap(commands_);
    }
    for (auto& c : left)
        g_.Answer(*c, {{"ok", false},
                       {"code", "not_served"},
                       {"error", "reader " + c_.name + " is no longer served by this gateway"}});
}

void ReaderWorker::Submit(std::shared_ptr<Command> command) {
    {
        std::lock_guard<std::mutex> l(mu_);
        commands_.push_back(std::move(command));
    }
    cv_.notify_all();
}

bool ReaderWorker::SleepUntil(SteadyClock::time_point t) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_until(l, t, [&] { return stop_ || !commands_.empty(); });
    return !stop_;
}

bool ReaderWorker::Connect() {
    failState_ = "offline";
    if (g_.config().link == LinkKind::Tcp) {
        const int id = KR_TCPIPConnectReader(c_.host.c_str(), c_.port);
        if (id < 0) return false;
        c_.readerId = id;
    } else if (KR_GetReaderVersion(c_.readerId) < 0) {
        if (KR_GetLastError() == KR_ERROR_SYSTEM || KR_GetLastError() == KR_ERROR_NOT_SENT) {
            g_.ReopenLink();
            if (KR_GetReaderVersion(c_.readerId) < 0) return false;
        } else {
            return false;
        }
    }
    const int firmware = KR_GetReaderVersion(c_.readerId);
    if (firmware < 0) {
        // Something answers, but not as a reader should: an error rather than offline.
        const int kind = KR_GetLastError();
        failState_ = kind == KR_ERROR_REFUSED || kind == KR_ERROR_MALFORMED ? "error" : "offline";
        if (g_.config().link == LinkKind::Tcp) KR_TCPIPDisConnectByIP(c_.host.c_str());
        return false;
    }
    connected_ = true;
    online_ = true;
    present_ = false;
    misses_ = 0;
    backoffMs_ = 0;
    char version[16];
    std::snprintf(version, sizeof version, "0x%04X", firmware);
    g_.ReaderStatus(c_, "online", "", {{"firmware", version}});
    Log("reader %s: online", c_.name.c_str());
    return true;
}

void ReaderWorker::Disconnect() {
    if (g_.config().link == LinkKind::Tcp) KR_TCPIPDisConnectByIP(c_.host.c_str());
    connected_ = false;
    online_ = false;
}

void ReaderWorker::Lost(const std::string& why) {
    const bool wasOnline = online_;
    lastFailState_ = "offline";
    Disconnect();
    // A card in the field when the link went is not reported as left: nobody saw it leave. It
    // is reported again (as arrived) if it is still there after the reconnection.
    present_ = false;
    if (wasOnline) {
        g_.ReaderStatus(c_, "offline", why);
        Log("reader %s: offline: %s", c_.name.c_str(), why.c_str());
    }
}

bool ReaderWorker::Poll() {
    KR_CardInfo found{};
    found.size = sizeof found;
    const auto now = std::chrono::system_clock::now();
    if (!present_) {
        const int r = KR_WaitForCard(c_.readerId, c_.technologies, 0, &found);
        if (r < 0 && r != KR_WAIT_CANCELLED) return false;
        if (r == 1) {
            KR_IdentifyCard(c_.readerId, &found);
            card_ = found;
            present_ = true;
            misses_ = 0;
            g_.CardEvent(c_, "arrived", card_, now);
        }
        return true;
    }
    // A card is in the field: is it still? The same poll of its technology, compared by UID; it
    // has left after KR_REMOVAL_MISSES rounds in a row without it (a card at the edge of the
    // field that answers now and then stays).
    const int r = KR_WaitForCard(c_.readerId, card_.technology, 0, &found);
    if (r < 0 && r != KR_WAIT_CANCELLED) return false;
    if (r == 1 && SameCard(found, card_)) {
        misses_ = 0;
        return true;
    }
    if (++misses_ >= KR_REMOVAL_MISSES) {
        g_.CardEvent(c_, "left", card_, now);
        present_ = false;
        misses_ = 0;
    }
    return true;
}

void ReaderWorker::RunCommands() {
    while (true) {
        std::shared_ptr<Command> c;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (commands_.empty() || stop_) return;
            c = commands_.front();
            commands_.pop_front();
        }
        if (c->answered) continue;  // its timeout answered it
        if (SteadyClock::now() >= c->deadline) {
            g_.Answer(*c, {{"ok", false}, {"code", "timeout"}, {"error", "the command timed out"}});
            continue;
        }
        if (!connected_) {
            g_.Answer(*c, {{"ok", false},
                           {"code", "offline"},
                           {"error", "reader " + c_.name + " is offline"}});
            continue;
        }
        json reply = Execute(*c);
        g_.Answer(*c, std::move(reply));
    }
}

void ReaderWorker::Run() {
    auto nextRound = SteadyClock::now();
    while (true) {
        {
            std::lock_guard<std::mutex> l(mu_);
            if (stop_) break;
        }
        if (!connected_) {
            RunCommands();  // each answered: offline
            if (!Connect()) {
                const std::string text = LastErrorText();
                if (backoffMs_ == 0 || failState_ != lastFailState_) {
                    // A first failure, or another kind of one: the status says so at once.
                    g_.ReaderStatus(c_, failState_, text);
                    lastFailState_ = failState_;
                }
                backoffMs_ = backoffMs_ ? std::min(backoffMs_ * 2, g_.config().reconnectMaxMs)
                                        : kBackoffMinMs;
                const auto until = SteadyClock::now() + std::chrono::milliseconds(backoffMs_);
                // Commands that come meanwhile are answered at once (offline).
                while (SteadyClock::now() < until) {
                    if (!SleepUntil(until)) break;
                    RunCommands();
                }
                continue;
            }
            nextRound = SteadyClock::now();
        }
        RunCommands();
        if (!connected_) continue;
        const auto roundStart = SteadyClock::now();
        if (!Poll()) {
            Lost(LastErrorText());
            backoffMs_ = kBackoffMinMs;
            continue;
        }
        nextRound = std::max(nextRound + std::chrono::milliseconds(c_.pollMs), roundStart);
        // Woken early by a command: it runs now, and the next poll keeps its time.
        while (SteadyClock::now() < nextRound) {
            if (!SleepUntil(nextRound)) break;
            RunCommands();
            if (!connected_) break;
        }
    }
    const bool wasOnline = online_;
    Disconnect();
    (void)wasOnline;
}

}  // namespace gw
