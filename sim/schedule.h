// SPDX-License-Identifier: MIT
// Cards that come into the simulated reader's field and leave it on a timed script:
//
//   KIND[:OPTIONS]@PRESENT/PERIOD[+START][xCOUNT]
//
// The card (as --card takes it) comes in at START (default 0) after the script begins, stays
// PRESENT, and comes in again every PERIOD, COUNT times in all (default: until stopped).
// Durations are whole numbers with a unit, ms or s: "mfc1k@2s/5s" is a MIFARE Classic 1K in the
// field for 2 s of every 5 s; "ntag215:edge@300ms/1s+100msx50" an NTAG215 at the edge of the field
// 50 times. PRESENT must be shorter than PERIOD. The card keeps its memory between its visits; its
// state (selection, authentication, halt) is lost each time it leaves, as losing the field does.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader.h"

namespace kr::sim {

struct CardSchedule {
    std::string kind, options;
    int presentMs = 0, periodMs = 0, startMs = 0;
    int count = 0;  // arrivals in all; 0: until stopped
};
// Reads the script's text; false with why set when it does not parse.
bool ParseSchedule(const std::string& text, CardSchedule& schedule, std::string& why);

// Runs scripts against a reader's field on one thread of its own.
class Scheduler {
  public:
    explicit Scheduler(Reader& reader) : reader_(reader) {}
    ~Scheduler() { Stop(); }
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Starts a script now: false with why set when its card cannot be made.
    bool Add(const CardSchedule& schedule, std::string* why);
    // Ends every script and takes their cards out of the field; the number of scripts ended.
    int Stop();
    // Arrivals so far, over every script.
    int Arrivals();

  private:
    struct Script {
        CardSchedule schedule;
        std::unique_ptr<Card> card;  // held here while out of the field
        Card* inField = nullptr;     // the card while it is in the field
        std::chrono::steady_clock::time_point next;
        int arrivals = 0;
        bool done = false;
    };
    void Run();
    void Enter(Script& s);
    void Leave(Script& s);

    Reader& reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Script>> scripts_;
    std::thread thread_;
    bool stop_ = false;
    int arrivals_ = 0;
};

}  // namespace kr::sim
