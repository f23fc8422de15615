// SPDX-License-Identifier: MIT
// The simulator's control channel: a Unix stream socket that takes one command per line and
// answers one line, so that tests and users can put cards into the field and take them out while
// the simulator serves.
//
//   insert KIND[:OPTIONS]   a card as --card takes it          -> "ok"
//   remove [KIND]           every card, or those of one kind   -> "ok N" (cards removed)
//   list                    the cards in the field             -> "cards KIND..."
//   schedule SCRIPT         a card on a timed script (schedule.h: KIND[:OPTIONS]@PRESENT/PERIOD...)
//                                                              -> "ok"
//   unschedule              ends every script, its cards out   -> "ok N" (scripts ended)
//
// Anything else gets "error: ..." and the connection stays open.
#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "reader.h"
#include "schedule.h"

namespace kr::sim {

class ControlChannel {
  public:
    explicit ControlChannel(Reader& reader) : reader_(reader) {}
    ~ControlChannel() {
        Stop();
        scheduler_.Stop();
    }
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Listens on a socket at path, readable and writable by this user alone. A socket left at
    // the path by an earlier run is replaced; any other file there is kept and Start fails.
    bool Start(const std::string& path, std::string* why);
    void Stop();

    // One command line in, the answer line out (without its newline).
    std::string Execute(const std::string& line);

  private:
    void Serve();
    Reader& reader_;
    Scheduler scheduler_{reader_};
    std::string path_;
    int listen_ = -1, wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace kr::sim
