// SPDX-License-Identifier: MIT
// `kreader serve`: the web console's entry point, and what its parts share.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kreader.h"
#include "tool.h"

namespace kr::console {

using tool::Bytes;
using tool::Json;

// Where the console listens: an IPv4 or IPv6 literal and a port (0: the system picks one).
struct Listen {
    std::string host = "127.0.0.1";
    int port = 8213;
};

// A reader of the link options: its name ("127.0.0.1:4001", "USB HID reader 2") and ReaderID.
struct Reader {
    std::string name;
    int readerId = 0;
};

// One reader the console shows, and the thread that watches its field.
struct Slot {
    int index = 0;        // its place in the page's list
    int rid = 0;          // the ReaderID the exports take
    std::string address;  // how it is reached: "127.0.0.1:4001", a device path, "USB HID reader"

    // An operation of the page takes the reader from the watcher: pending makes the watcher
    // stand aside (KR_CancelWait ends its wait), op is held for the whole operation.
    std::mutex op;
    std::atomic<int> pending{0};

    // What the page sees; guarded by state.
    std::mutex state;
    bool online = false;
    int version = -1;
    int busAddress = -1;
    std::string serial;
    bool present = false;
    KR_CardInfo card{};
    std::thread watcher;
};

// The live events (reader state, frames) that the page's event stream sends, in order.
class Hub {
  public:
    void Push(const std::string& type, const Json& data);
    // Waits up to timeoutMs for events after `after`; appends them (as server-sent events) to out
    // and moves after past them. False once the hub is stopped.
    bool Next(uint64_t& after, std::string& out, int timeoutMs);
    uint64_t Latest();
    void Stop();
    bool stopped();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t seq_ = 0;
    std::deque<std::pair<uint64_t, std::string>> events_;
    bool stopped_ = false;
};

// Runs the console until SIGINT or SIGTERM: the exit code.
int Serve(tool::Context& c, const Listen& listen, const std::vector<Reader>& readers);

// What a slot's JSON for the page holds.
Json SlotJson(Slot& s);
Json CardJson(const KR_CardInfo& card);

// Runs fn with the reader taken from its watcher and the frame trace on.
void WithReader(Slot& s, const std::function<void()>& fn);

// The card views; each returns the JSON the page draws (with "error" when it failed). Form
// fields are the request's: keys typed into the page, a key file, the block to write.
using Fields = std::function<std::string(const std::string& name)>;
Json MfcRead(Slot& s, const Fields& f);
Json MfcWrite(Slot& s, const Fields& f);
Json UltralightRead(Slot& s);
Json Iso15693Read(Slot& s);
Json FelicaRead(Slot& s);
Json NdefRead(Slot& s);
Json NdefWrite(Slot& s, const Fields& f);

// Overwrites a string that held a key before it is freed.
void Wipe(std::string& s);
void Wipe(Bytes& b);

}  // namespace kr::console
