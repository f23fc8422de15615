// SPDX-License-Identifier: MIT
#include "schedule.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kr::sim {
namespace {

// Parses a timed card script and plays scripts by moving cards in and out of the reader's field.
// ParseSchedule fills a CardSchedule, Add makes its card and queues it, and Run, on one shared
// thread, calls Enter and Leave as each script's next time comes. The card's ownership moves with
// it: the script holds it between visits, the field during them. mu_ guards the scripts, the stop
// flag and the arrival count; Leave takes the reader's mutex while mu_ is already held, so code
// holding the reader's mutex must not wait for mu_.
constexpr long kMaxMs = 24L * 3600 * 1000;

// "250ms" or "2s" at text[at...]: the milliseconds, and at moved past them; -1 when none.
long Duration(const std::string& text, size_t& at) {
    const size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    // At most nine digits are taken, so the value fits a long even where that has 32 bits.
    if (at == from || at - from > 9) return -1;
    const long n = std::strtol(text.substr(from, at - from).c_str(), nullptr, 10);
    if (text.compare(at, 2, "ms") == 0) {
        at += 2;
        return n <= kMaxMs ? n : -1;
    }
    if (text.compare(at, 1, "s") == 0) {
        at += 1;
        // The limit is compared in seconds before multiplying, so the product cannot overflow:
        // 86400s gives 86400000, 86401s gives -1.
        return n <= kMaxMs / 1000 ? n * 1000 : -1;
    }
    return -1;
}

}  // namespace

bool ParseSchedule(const std::string& text, CardSchedule& schedule, std::string& why) {
    // The last '@' splits the text, so the options may themselves contain one.
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at == 0) {
        why = "needs KIND[:OPTIONS]@PRESENT/PERIOD[+START][xCOUNT]";
        return false;
    }
    const std::string card = text.substr(0, at);
    const size_t colon = card.find(':');
    schedule.kind = card.substr(0, colon);
    schedule.options = colon == std::string::npos ? "" : card.substr(colon + 1);
    size_t i = at + 1;
    const long present = Duration(text, i);
    long period = -1, start = 0, count = 0;
    // A missing '/' leaves period at -1, so it ends in the same error as a bad duration.
    if (present >= 0 && i < text.size() && text[i] == '/') period = Duration(text, ++i);
    if (present < 1 || period < 1) {
        why = "PRESENT/PERIOD need durations such as 2s/5s or 300ms/1s";
        return false;
    }
    if (i < text.size() && text[i] == '+') {
        start = Duration(text, ++i);
        if (start < 0) {
            why = "+START needs a duration such as 500ms";
            return false;
        }
    }
    if (i < text.size() && text[i] == 'x') {
        const size_t from = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        // Ten digits or more count as 0 and are refused along with "x0", because a stored 0 means
        // no limit.
        count = i > from && i - from <= 9 ? std::strtol(text.c_str() + from, nullptr, 10) : 0;
        if (count < 1) {
            why = "xCOUNT needs a number of arrivals from 1";
            return false;
        }
    }
    if (i != text.size()) {
        why = "unexpected '" + text.substr(i) + "' after the durations";
        return false;
    }
    // With the two equal, the card would have no time outside the field between visits.
    if (present >= period) {
        why = "PRESENT must be shorter than PERIOD";
        return false;
    }
    // The numbers are stored only on success, but kind and options have been overwritten even when
    // parsing fails.
    schedule.presentMs = static_cast<int>(present);
    schedule.periodMs = static_cast<int>(period);
    schedule.startMs = static_cast<int>(start);
    schedule.count = static_cast<int>(count);
    return true;
}

bool Scheduler::Add(const CardSchedule& schedule, std::string* why) {
    // The card is made before the lock is taken, so a failure leaves the scheduler unchanged.
    auto card = MakeCard(schedule.kind, schedule.options);
    if (!card) {
        if (why) *why = CardError();
        return false;
    }
    auto s = std::make_unique<Script>();
    s->schedule = schedule;
    s->card = std::move(card);
    s->next = std::chrono::steady_clock::now() + std::chrono::milliseconds(schedule.startMs);
    std::lock_guard<std::mutex> g(mu_);
    scripts_.push_back(std::move(s));
    stop_ = false;
    // The thread starts with the first script and stays joinable until Stop joins it, so later
    // scripts share it.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_all();
    return true;
}

int Scheduler::Stop() {
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    // mu_ must be free here: Run has to lock it again to leave its wait and see stop_.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(mu_);
    for (auto& s : scripts_)
        if (s->inField) Leave(*s);
    // Scripts that ran out of arrivals stay in the list until now, so they are counted too.
    const int n = static_cast<int>(scripts_.size());
    scripts_.clear();
    return n;
}

int Scheduler::Arrivals() {
    std::lock_guard<std::mutex> g(mu_);
    return arrivals_;
}

void Scheduler::Enter(Script& s) {
    // The plain pointer is taken before the move empties s.card; Leave later finds the card by it.
    s.inField = s.card.get();
    reader_.AddCard(std::move(s.card));
    ++s.arrivals;
    ++arrivals_;
}

void Scheduler::Leave(Script& s) {
    std::lock_guard<std::recursive_mutex> g(reader_.mutex());
    auto& field = reader_.field();
    const auto it = std::find_if(field.begin(), field.end(), [&](const std::unique_ptr<Card>& c) {
        return c.get() == s.inField;
    });
    if (it != field.end()) {
        // The card is moved out first, so erase destroys only an empty pointer and the card's
        // memory lasts to the next visit.
        s.card = std::move(*it);
        field.erase(it);
        s.card->LostField();
    }
    // A card that something else took out of the field (the control channel's remove) is gone.
    s.inField = nullptr;
}

void Scheduler::Run() {
    std::unique_lock<std::mutex> l(mu_);
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        auto wake = now + std::chrono::hours(1);
        for (auto& sp : scripts_) {
            Script& s = *sp;
            if (s.done) continue;
            if (now >= s.next) {
                if (s.inField) {
                    Leave(s);
                    // Times advance from the planned moment, not from now, so late wake-ups do not
                    // add up. For 2s/5s the card enters at 0, leaves at 2000 and enters again at
                    // 5000 ms.
                    s.next += std::chrono::milliseconds(s.schedule.periodMs - s.schedule.presentMs);
                    // Checked on leaving, so the last visit also lasts its full time.
                    if (s.schedule.count && s.arrivals >= s.schedule.count) s.done = true;
                } else if (s.card) {
                    Enter(s);
                    s.next += std::chrono::milliseconds(s.schedule.presentMs);
                } else {
                    s.done = true;  // its card was removed for good
                }
            }
            if (!s.done) wake = std::min(wake, s.next);
        }
        // The wait releases mu_, which lets Add, Stop and Arrivals in while the thread is idle.
        cv_.wait_until(l, wake, [&] {
            if (stop_) return true;
            const auto t = std::chrono::steady_clock::now();
            for (auto& sp : scripts_)
                if (!sp->done && t >= sp->next) return true;
            return false;
        });
    }
}

}  // namespace kr::sim
