// SPDX-License-Identifier: MIT
// The gateway: one MQTT session to the broker, one worker thread per reader, the event queue on
// disk between them, and the commands that arrive on the readers' topics.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "kreader.h"
#include "queue.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace gw {

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// A command taken from the broker, on its way to a reader's worker.
struct Command {
    std::string name;
    json request;
    std::string replyTopic;   // the MQTT 5 response topic, or the request's reply_to
    std::string correlation;  // MQTT 5 correlation data, bytes as they came
    json id;                  // the request's "id", echoed in the reply
    SteadyClock::time_point deadline;
    std::atomic<bool> answered{false};
};

class Gateway;

class ReaderWorker {
  public:
    ReaderWorker(Gateway& gateway, const ReaderConfig& config);
    ~ReaderWorker();
    void Start();
    // Ends the thread; the reader's connection is closed.
    void Stop();
    void Submit(std::shared_ptr<Command> command);
    const ReaderConfig& config() const { return c_; }
    bool Online() const { return online_; }

  private:
    void Run();
    bool Connect();
    void Disconnect();
    void Lost(const std::string& why);
    // One poll round: false on a link failure.
    bool Poll();
    void RunCommands();
    json Execute(Command& command);
    // Sleeps until t, a command or Stop: false once stopping.
    bool SleepUntil(SteadyClock::time_point t);
    Gateway& g_;
    ReaderConfig c_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Command>> commands_;
    bool stop_ = false;
    std::atomic<bool> online_{false};
    bool connected_ = false;
    bool present_ = false;
    int misses_ = 0;
    KR_CardInfo card_{};
    int backoffMs_ = 0;
    std::string failState_ = "offline", lastFailState_;
};

struct SessionAccess;

class Gateway {
    friend struct SessionAccess;

  public:
    explicit Gateway(Config config);
    ~Gateway();
    // Opens the queue and the link, starts the session and (unless standing by) the readers, and
    // serves until SIGTERM or SIGINT. The exit status.
    int Run();

    // For the workers.
    const Config& config() const { return c_; }
    void CardEvent(const ReaderConfig& reader, const char* event, const KR_CardInfo& card,
                   std::chrono::system_clock::time_point when);
    void ReaderStatus(const ReaderConfig& reader, const std::string& state,
                      const std::string& error, const json& extra = json::object());
    // Sends the reply once (a command answered by its timeout is not answered again).
    void Answer(Command& command, json body);
    // Serial and USB HID: opens the link again after a system failure (one at a time).
    bool ReopenLink();
    std::mutex ndefMutex;  // the library's NDEF container is one for the process

  private:
    // The MQTT session.
    void SessionThread();
    bool ConnectOnce();
    void DropConnection();
    void OnConnect(int rc);
    void OnDisconnect(int rc);
    void OnPublish(int mid, int reason);
    void OnMessage(const mosquitto_message* m, const mosquitto_property* props);
    void HandleCommand(const std::string& topic, const std::string& payload,
                       const std::string& responseTopic, const std::string& correlation);
    void ActiveStatus(const std::string& payload);
    void ExpireCommands();
    void Publish(const std::string& topic, const std::string& payload, bool retain,
                 const std::string& correlation = "");
    void Retain(const std::string& topic, const std::string& payload);
    void Subscribe();
    void HomeAssistantDiscovery();

    // Readers, roles and timers.
    void StartReaders();
    void StopReaders();
    void Timers();
    json GatewayStatus(const std::string& state) const;
    void PublishGatewayStatus();
    std::string Topic(const std::string& reader, const char* leaf) const;
    std::string GatewayTopic(const char* leaf) const;

    Config c_;
    DiskQueue queue_;
    std::vector<std::unique_ptr<ReaderWorker>> workers_;
    std::map<std::string, ReaderWorker*> byName_;
    std::atomic<bool> serving_{false};
    std::mutex workersMu_;  // starting and stopping the workers (held while they stop)
    std::mutex roleMu_;     // a standby's view of the active gateway, below
    bool activeSeen_ = false, activeOnline_ = false;
    bool wantServe_ = false, wantRelease_ = false;
    SteadyClock::time_point firstConnected_{};
    SteadyClock::time_point lastStatus_{};

    std::mutex mu_;  // the session's state below
    std::condition_variable cv_;
    mosquitto* mosq_ = nullptr;
    bool connected_ = false, lost_ = false, stopping_ = false;
    uint64_t wakes_ = 0;  // new events and acknowledgements, for the sender's wait
    bool refusalLogged_ = false;
    std::map<std::string, std::string> retained_;
    std::set<int> shutdownMids_;
    std::thread session_;
    std::mutex linkMu_;
    std::mutex pendingMu_;
    std::vector<std::shared_ptr<Command>> pending_;  // until answered, for their timeouts

    // Counters of the gateway's status.
    std::atomic<uint64_t> reconnects_{0}, commands_{0}, commandErrors_{0};
    std::atomic<bool> statusDirty_{false};
    std::string password_;
    std::chrono::system_clock::time_point started_;
};

std::string UtcMillis(std::chrono::system_clock::time_point t);
std::string Hex(const unsigned char* p, size_t n);

}  // namespace gw
