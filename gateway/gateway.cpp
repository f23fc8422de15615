// SPDX-License-Identifier: MIT
#include "gateway.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "log.h"

namespace gw {

namespace {

// Publishes card events, reader states and command answers for a set of readers to an MQTT broker.
// Card events go through queue_, which SessionThread drains in order while a connection is up, and
// OnPublish settles each one when the broker acknowledges it. States go through Retain, which
// keeps the latest payload per topic so that OnConnect can send them all again. Broker callbacks
// run on libmosquitto's thread and share the connection state under mu_ with SessionThread and
// with Run, whose loop drives Timers. In a standby, ActiveStatus only leaves wishes under roleMu_,
// and Timers turns them into StartReaders or StopReaders.
constexpr size_t kWindow = 200;        // events in flight at once
constexpr int kConnectWaitMs = 10000;  // for the broker's CONNACK
constexpr int kBrokerBackoffMinMs = 200;

// Any value other than the three named ones comes out as "felica", which matches the default
// branch in CardEvent that adds the PMm.
std::string TechName(int t) {
    switch (t) {
        case KR_TECH_TYPE_A:
            return "type_a";
        case KR_TECH_TYPE_B:
            return "type_b";
        case KR_TECH_ISO15693:
            return "iso15693";
        default:
            return "felica";
    }
}

// An MQTT object id for Home Assistant: letters, digits, '_' and '-' only.
std::string ObjectId(const std::string& s) {
    std::string out;
    // The loop variable is unsigned because isalnum is undefined for negative values. Bytes are
    // replaced one by one, so "front door" becomes "front_door", and in the C locale a two-byte
    // UTF-8 letter becomes two underscores.
    for (unsigned char ch : s) out += std::isalnum(ch) || ch == '-' ? static_cast<char>(ch) : '_';
    return out;
}

}  // namespace

// Splits one millisecond count into whole seconds and a remainder, so both parts come from the
// same instant: 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z".
std::string UtcMillis(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

std::string Hex(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half of the byte first, then the low half: 0x4A gives "4A".
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

Gateway::Gateway(Config config) : c_(std::move(config)) {}

// Workers are built with a reference to this object, so they are stopped before its members go.
// After a finished Run this does nothing, as StopReaders returns at once when serving_ is false.
Gateway::~Gateway() { StopReaders(); }

std::string Gateway::Topic(const std::string& reader, const char* leaf) const {
    return "kreader/" + c_.site + "/" + reader + "/" + leaf;
}

std::string Gateway::GatewayTopic(const char* leaf) const {
    return "kreader/" + c_.site + "/gateway/" + c_.name + "/" + leaf;
}

// Builds the event once, lets the queue number it, and wakes SessionThread to send it. Nothing is
// sent to the card topic from here, so an event read while the broker is away goes the same way as
// a live one.
void Gateway::CardEvent(const ReaderConfig& reader, const char* event, const KR_CardInfo& card,
                        std::chrono::system_clock::time_point when) {
    json base = {
        {"event", event},
        {"site", c_.site},
        {"reader", reader.name},
        {"gateway", c_.name},
        {"time", UtcMillis(when)},
        {"technology", TechName(card.technology)},
        {"uid", Hex(card.uid, static_cast<size_t>(std::clamp(card.uidLength, 0, 10)))},
        {"kind", std::string(card.kindName)},
        {"kind_id", card.kind},
    };
    switch (card.technology) {
        case KR_TECH_TYPE_A:
            base["atqa"] = Hex(card.atqa, 2);
            base["sak"] = Hex(&card.sak, 1);
            break;
        case KR_TECH_TYPE_B:
            base["atqb"] = Hex(card.atqb, sizeof card.atqb);
            break;
        case KR_TECH_ISO15693:
            base["dsfid"] = Hex(&card.dsfid, 1);
            break;
        default:
            base["pmm"] = Hex(card.pmm, sizeof card.pmm);
            break;
    }
    const std::string topic = Topic(reader.name, "card");
    // The payload can only be finished once the sequence number is known, so Push gets a function
    // that makes it. The function writes seq into base by reference, and the tag message further
    // down is dumped from the same base.
    uint64_t seq = queue_.Push(topic, [&](uint64_t s) {
        base["seq"] = s;
        return base.dump();
    });
    (void)seq;
    statusDirty_ = true;
    {
        // Counted under the lock, so that the sender cannot miss the wake-up between its look
        // at the queue and its wait.
        std::lock_guard<std::mutex> l(mu_);
        ++wakes_;
    }
    cv_.notify_all();
    // Home Assistant counts every message on the tag topic as a scan: arrivals only, and live
    // only, since a scan replayed from the queue minutes later would trigger its automations late.
    if (c_.homeAssistant && std::strcmp(event, "arrived") == 0) {
        std::lock_guard<std::mutex> l(mu_);
        if (connected_) {
            const std::string payload = base.dump();
            mosquitto_publish_v5(mosq_, nullptr, Topic(reader.name, "tag").c_str(),
                                 static_cast<int>(payload.size()), payload.data(), 1, false,
                                 nullptr);
        }
    }
}

// Sends a reader's state as a retained message. The extra fields are copied last, so one that has
// the name of a standard field replaces it.
void Gateway::ReaderStatus(const ReaderConfig& reader, const std::string& state,
                           const std::string& error, const json& extra) {
    json s = {{"state", state},
              {"reader", reader.name},
              {"site", c_.site},
              {"gateway", c_.name},
              {"time", UtcMillis(std::chrono::system_clock::now())}};
    if (!error.empty()) s["error"] = error;
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    Retain(Topic(reader.name, "status"), s.dump());
    statusDirty_ = true;
}

// The reader list is filled only while serving_, so an idle standby reports an empty one. Callers
// choose the state word; ConnectOnce also uses this for the will, whose time and counters are
// therefore those of the connection attempt and not of the loss.
json Gateway::GatewayStatus(const std::string& state) const {
    json readers = json::array();
    if (serving_)
        for (const auto& w : workers_) readers.push_back(w->config().name);
    json s = {
        {"state", state},
        {"gateway", c_.name},
        {"site", c_.site},
        {"version", KREADER_VERSION_STRING},
        {"standby", c_.standby},
        {"serving", serving_.load()},
        {"readers", readers},
        {"started", UtcMillis(started_)},
        {"time", UtcMillis(std::chrono::system_clock::now())},
        {"counters",
         {{"events_sent", queue_.Delivered()},
          {"queued", queue_.Size()},
          {"dropped", queue_.Dropped()},
          {"reconnects", reconnects_.load()},
          {"commands", commands_.load()},
          {"command_errors", commandErrors_.load()}}},
    };
    if (c_.standby) s["active"] = c_.active;
    return s;
}

void Gateway::PublishGatewayStatus() {
    std::string state = "online";
    // The word matters to other gateways: ActiveStatus takes any state but "online" as offline, so
    // a standby that is not serving must not call itself online.
    if (c_.standby && !serving_) state = "standby";
    Retain(GatewayTopic("status"), GatewayStatus(state).dump());
}

// Remembers the payload even without a connection, and OnConnect sends it later. Storing and
// sending happen under one lock, so a state set while the connection comes up is either sent here
// or found by the replay. Only the newest payload per topic survives.
void Gateway::Retain(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::mutex> l(mu_);
    retained_[topic] = payload;
    if (connected_)
        mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, true, nullptr);
}

void Gateway::Publish(const std::string& topic, const std::string& payload, bool retain,
                      const std::string& correlation) {
    std::lock_guard<std::mutex> l(mu_);
    // Unlike Retain and the event queue, nothing is kept here: a message published while the
    // broker is away is lost.
    if (!connected_) return;
    mosquitto_property* props = nullptr;
    if (!correlation.empty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size()));
    mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                         payload.data(), 1, retain, props);
    mosquitto_property_free_all(&props);
}

// Finishes a command exactly once: the atomic exchange lets the first caller through, and later
// ones return without a message or a count. A body without "ok" counts as an error, and errors are
// counted even when there is no topic to answer on.
void Gateway::Answer(Command& command, json body) {
    if (command.answered.exchange(true)) return;
    body["command"] = command.name;
    if (!command.id.is_null()) body["id"] = command.id;
    body["gateway"] = c_.name;
    if (!body.value("ok", false)) ++commandErrors_;
    if (command.replyTopic.empty()) {
        Log("command %s: no response topic or reply_to, the answer is dropped",
            command.name.c_str());
        return;
    }
    Publish(command.replyTopic, body.dump(), false, command.correlation);
}

// ---- The MQTT session ----------------------------------------------------------------------

namespace {

void CbConnect(mosquitto*, void* obj, int rc, int, const mosquitto_property*);
void CbDisconnect(mosquitto*, void* obj, int rc, const mosquitto_property*);
void CbPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*);
void CbMessage(mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property* p);

}  // namespace

struct SessionAccess {
    static void Connect(Gateway* g, int rc) { g->OnConnect(rc); }
    static void Disconnect(Gateway* g, int rc) { g->OnDisconnect(rc); }
    static void Published(Gateway* g, int mid, int reason) { g->OnPublish(mid, reason); }
    static void Message(Gateway* g, const mosquitto_message* m, const mosquitto_property* p) {
        g->OnMessage(m, p);
    }
};

namespace {

// libmosquitto calls plain functions, so each callback turns obj, the this pointer given to
// mosquitto_new in ConnectOnce, back into the Gateway. They run on the client's network thread,
// which DropConnection ends before it destroys the client.
void CbConnect(mosquitto*, void* obj, int rc, int, const mosquitto_property*) {
    SessionAccess::Connect(static_cast<Gateway*>(obj), rc);
}
void CbDisconnect(mosquitto*, void* obj, int rc, const mosquitto_property*) {
    SessionAccess::Disconnect(static_cast<Gateway*>(obj), rc);
}
void CbPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
    SessionAccess::Published(static_cast<Gateway*>(obj), mid, reason);
}
void CbMessage(mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property* p) {
    SessionAccess::Message(static_cast<Gateway*>(obj), m, p);
}

}  // namespace

// Makes a new client for each attempt and returns true only after the broker has accepted the
// session. The TCP connection alone is not enough: the CONNACK arrives on the network thread, and
// OnConnect or OnDisconnect reports it through connected_ or lost_. On every false return the
// client has been destroyed.
bool Gateway::ConnectOnce() {
    mosquitto* m = mosquitto_new(c_.broker.clientId.c_str(), true, this);
    if (!m) return false;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A user name without a password file is sent with no password at all, not with an empty one.
    if (!c_.broker.user.empty())
        mosquitto_username_pw_set(m, c_.broker.user.c_str(),
                                  c_.broker.passwordFile.empty() ? nullptr : password_.c_str());
    if (c_.broker.tls) {
        const int rc = mosquitto_tls_set(
            m, c_.broker.caFile.c_str(), nullptr,
            c_.broker.certFile.empty() ? nullptr : c_.broker.certFile.c_str(),
            c_.broker.keyFile.empty() ? nullptr : c_.broker.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            Log("broker: TLS files refused: %s", mosquitto_strerror(rc));
            mosquitto_destroy(m);
            return false;
        }
    }
    // The will has to be set before connecting, because it travels in the CONNECT packet. The
    // broker publishes it, retained, when the connection breaks without a proper disconnect, and
    // that is how a standby learns of a crash.
    const std::string will = GatewayStatus("offline").dump();
    mosquitto_will_set_v5(m, GatewayTopic("status").c_str(), static_cast<int>(will.size()),
                          will.data(), 1, true, nullptr);
    mosquitto_connect_v5_callback_set(m, CbConnect);
    mosquitto_disconnect_v5_callback_set(m, CbDisconnect);
    mosquitto_publish_v5_callback_set(m, CbPublish);
    mosquitto_message_v5_callback_set(m, CbMessage);
    const int rc = mosquitto_connect_bind_v5(m, c_.broker.host.c_str(), c_.broker.port,
                                             c_.broker.keepAlive, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m);
        return false;
    }
    {
        // Both are set before the network thread starts: its callbacks use mosq_, and clearing
        // lost_ any later could wipe out a refusal that has already come in.
        std::lock_guard<std::mutex> l(mu_);
        mosq_ = m;
        lost_ = false;
    }
    mosquitto_loop_start(m);
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::milliseconds(kConnectWaitMs),
                 [&] { return connected_ || lost_ || stopping_; });
    if (connected_) return true;
    // DropConnection takes mu_ itself and then waits for the network thread, whose callbacks need
    // mu_ too, so the lock must be given up first.
    l.unlock();
    DropConnection();
    return false;
}

// Tears down the client in a fixed order. mosq_ is cleared under the lock so that no other thread
// picks it up again; the disconnect lets the network thread finish; loop_stop waits for it; only
// then is the client freed. Calling it without a client does nothing.
void Gateway::DropConnection() {
    mosquitto* m = nullptr;
    {
        std::lock_guard<std::mutex> l(mu_);
        m = mosq_;
        mosq_ = nullptr;
        connected_ = false;
    }
    if (!m) return;
    mosquitto_disconnect_v5(m, 0, nullptr);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    // Comes after the network thread has ended, so no late acknowledgement can cross the reset.
    // Message ids belong to the old client and mean nothing to the next one.
    queue_.ResetInflight();
}

void Gateway::OnConnect(int rc) {
    if (rc != 0) {
        Log("broker %s:%d refused the connection: %s", c_.broker.host.c_str(), c_.broker.port,
            mosquitto_reason_string(rc));
        std::lock_guard<std::mutex> l(mu_);
        // Ends the wait in ConnectOnce at once instead of letting it run for the full
        // kConnectWaitMs.
        lost_ = true;
        cv_.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        // Must precede the publishing below, since Retain only sends while connected_ is true.
        connected_ = true;
        refusalLogged_ = false;
    }
    {
        std::lock_guard<std::mutex> l(roleMu_);
        // Set on the first successful connection only. Timers measures a standby's takeover time
        // from here, so time spent without a broker does not count as silence of the active
        // gateway.
        if (firstConnected_ == SteadyClock::time_point{}) firstConnected_ = SteadyClock::now();
    }
    Log("connected to the broker %s:%d%s", c_.broker.host.c_str(), c_.broker.port,
        c_.broker.tls ? " (TLS)" : "");
    Subscribe();
    PublishGatewayStatus();
    {
        std::lock_guard<std::mutex> l(mu_);
        // States set while disconnected were only stored, and the broker may have replaced the
        // gateway's own status with the will, so every remembered state is sent again after each
        // connection.
        for (const auto& [topic, payload] : retained_)
            mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, true, nullptr);
    }
    if (c_.homeAssistant && serving_) HomeAssistantDiscovery();
    cv_.notify_all();
}

void Gateway::Subscribe() {
    // Needed after every connection, because the client asks for a clean session and the broker
    // keeps no subscriptions for it. A standby subscribes to its readers' command topics even
    // while it is not serving.
    std::lock_guard<std::mutex> l(mu_);
    if (!mosq_) return;
    mosquitto_subscribe_v5(mosq_, nullptr, GatewayTopic("cmd").c_str(), 1, 0, nullptr);
    for (const auto& w : workers_)
        mosquitto_subscribe_v5(mosq_, nullptr, Topic(w->config().name, "cmd").c_str(), 1, 0,
                               nullptr);
    if (c_.standby) {
        const std::string active = "kreader/" + c_.site + "/gateway/" + c_.active + "/status";
        mosquitto_subscribe_v5(mosq_, nullptr, active.c_str(), 1, 0, nullptr);
    }
}

// Reached from OnConnect and from StartReaders, each checking the other's condition, so it runs
// whichever comes last, the connection or the readers. Going through Retain, the configurations
// are also sent again on later connections.
void Gateway::HomeAssistantDiscovery() {
    for (const auto& w : workers_) {
        const std::string& name = w->config().name;
        const std::string id = ObjectId("kreader_" + c_.site + "_" + name);
        const json config = {
            {"topic", Topic(name, "tag")},
            {"value_template", "{{ value_json.uid }}"},
            {"device",
             {{"identifiers", json::array({id})},
              {"name", name},
              {"manufacturer", "kreader"},
              {"model", "kreader-gateway reader"},
              {"sw_version", KREADER_VERSION_STRING}}},
        };
        Retain("homeassistant/tag/" + ObjectId("kreader_" + c_.site) + "/" + ObjectId(name) +
                   "/config",
               config.dump());
    }
}

void Gateway::OnDisconnect(int rc) {
    std::lock_guard<std::mutex> l(mu_);
    // Logs only the loss of a working session; a failed attempt or a stop stays quiet here. lost_
    // is set in each case, which ends a waiting ConnectOnce early.
    if (connected_ && !stopping_)
        Log("lost the broker: %s", rc == 0 ? "disconnected" : mosquitto_strerror(rc));
    connected_ = false;
    lost_ = true;
    cv_.notify_all();
}

void Gateway::OnPublish(int mid, int reason) {
    // Under the session's lock: the sender holds it from its publish until it has marked the
    // event with the message id, so that an acknowledgement cannot come in between.
    std::lock_guard<std::mutex> l(mu_);
    // A refusal (reason 0x80 and above: not authorised, a bad topic, a quota) is final: sending
    // the event again would be refused again. It is dropped and counted, and said once per
    // connection.
    const bool refused = reason >= 0x80;
    if (queue_.Acked(mid, refused)) {
        statusDirty_ = true;
        if (refused && !refusalLogged_) {
            Log("the broker refused a card event: %s (reason 0x%02X); check its ACL",
                mosquitto_reason_string(reason), reason);
            refusalLogged_ = true;
        }
    }
    // Run waits for this set to become empty when it stops. Ids of ordinary events are not in it,
    // and erasing them changes nothing.
    shutdownMids_.erase(mid);
    ++wakes_;
    cv_.notify_all();
}

void Gateway::OnMessage(const mosquitto_message* m, const mosquitto_property* props) {
    const std::string topic = m->topic ? m->topic : "";
    const std::string payload(static_cast<const char*>(m->payload),
                              static_cast<size_t>(std::max(0, m->payloadlen)));
    // The active gateway's status is no command, so a standby takes it out before the command
    // handling.
    if (c_.standby && topic == "kreader/" + c_.site + "/gateway/" + c_.active + "/status") {
        ActiveStatus(payload);
        return;
    }
    std::string responseTopic, correlation;
    char* rt = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &rt, false)) {
        responseTopic = rt;
        free(rt);
    }
    void* cd = nullptr;
    uint16_t cdLength = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &cd, &cdLength, false)) {
        // Correlation data is binary and may hold zero bytes, so it is copied by length. Both
        // property readers hand over allocated memory, hence the free calls.
        correlation.assign(static_cast<const char*>(cd), cdLength);
        free(cd);
    }
    HandleCommand(topic, payload, responseTopic, correlation);
}

// Accepts a JSON object whose state is "online" or the bare word online. Anything else, such as
// "standby" or text that does not parse, counts as offline. It runs on the network thread, so it
// only notes the wish and leaves starting or stopping readers to Timers.
void Gateway::ActiveStatus(const std::string& payload) {
    std::string state = "offline";
    json j = json::parse(payload, nullptr, false);
    if (j.is_object() && j.value("state", "") == "online")
        state = "online";
    else if (payload == "online")
        state = "online";
    std::lock_guard<std::mutex> l(roleMu_);
    activeSeen_ = true;
    activeOnline_ = state == "online";
    if (activeOnline_)
        wantRelease_ = true;
    else
        wantServe_ = true;
}

void Gateway::SessionThread() {
    int backoff = kBrokerBackoffMinMs;
    while (true) {
        {
            std::lock_guard<std::mutex> l(mu_);
            if (stopping_) return;
        }
        if (!ConnectOnce()) {
            std::unique_lock<std::mutex> l(mu_);
            cv_.wait_for(l, std::chrono::milliseconds(backoff), [&] { return stopping_; });
            // Doubles after each failure up to the cap: 200, 400, 800, 1600, 3200, 6400, then
            // 10000 ms with the default reconnectMaxMs. A successful connection sets it back to
            // 200.
            backoff = std::min(backoff * 2, c_.reconnectMaxMs);
            continue;
        }
        backoff = kBrokerBackoffMinMs;
        // Connected: send the queue in order, a window at a time, until the connection goes.
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> l(mu_);
            seen = wakes_;
        }
        while (true) {
            QueuedEvent e;
            {
                std::unique_lock<std::mutex> l(mu_);
                if (stopping_ || !connected_) break;
            }
            while (queue_.NextToSend(kWindow, e)) {
                int mid = 0;
                int rc;
                {
                    std::lock_guard<std::mutex> l(mu_);
                    // Checked again for each event, as the connection may have gone since the last
                    // one and mosq_ is only valid while it stands.
                    if (!connected_) break;
                    rc = mosquitto_publish_v5(mosq_, &mid, e.topic.c_str(),
                                              static_cast<int>(e.payload.size()), e.payload.data(),
                                              1, false, nullptr);
                    // Marked while the lock keeps the acknowledgement's callback out.
                    if (rc == MOSQ_ERR_SUCCESS) queue_.MarkInflight(e.seq, mid);
                }
                if (rc != MOSQ_ERR_SUCCESS) break;
            }
            std::unique_lock<std::mutex> l(mu_);
            // If wakes_ moved while the queue was being sent, the condition is already true and
            // the loop looks again at once, so no event waits for a later signal. The 100 ms limit
            // also brings a retry after a publish that failed locally.
            cv_.wait_for(l, std::chrono::milliseconds(100),
                         [&] { return wakes_ != seen || stopping_ || !connected_; });
            seen = wakes_;
        }
        bool stopping;
        {
            std::lock_guard<std::mutex> l(mu_);
            stopping = stopping_;
        }
        if (stopping) return;
        // Counts established sessions that were lost; attempts that never connected go through the
        // continue above and are not counted.
        ++reconnects_;
        statusDirty_ = true;
        DropConnection();
    }
}

// ---- Readers and roles ---------------------------------------------------------------------

void Gateway::StartReaders() {
    // workersMu_ makes starting and stopping exclude each other. mu_ is taken inside it further
    // down, so code holding mu_ must not take workersMu_, or the two could deadlock.
    std::lock_guard<std::mutex> l(workersMu_);
    if (serving_) return;
    // Set before the status is published, since GatewayStatus takes both the serving flag and the
    // reader list from it.
    serving_ = true;
    for (auto& w : workers_) w->Start();
    Log("serving %zu reader(s)%s", workers_.size(),
        c_.standby ? (" in place of " + c_.active).c_str() : "");
    PublishGatewayStatus();
    if (c_.homeAssistant) {
        bool connected;
        {
            std::lock_guard<std::mutex> m(mu_);
            connected = connected_;
        }
        if (connected) HomeAssistantDiscovery();
    }
}

void Gateway::StopReaders() {
    std::lock_guard<std::mutex> l(workersMu_);
    if (!serving_) return;
    // serving_ goes false only after every worker has been stopped, so the gateway does not report
    // the readers as released while it may still be using them.
    for (auto& w : workers_) w->Stop();
    serving_ = false;
    Log("released the readers");
}

// Opens the shared serial or USB link, one caller at a time. TCP has no shared link to open, so it
// reports success straight away.
bool Gateway::ReopenLink() {
    std::lock_guard<std::mutex> l(linkMu_);
    if (c_.link == LinkKind::Serial)
        return KR_ComInitialByName(c_.serialDevice.c_str(), c_.baud) == 1;
    if (c_.link == LinkKind::Hid)
        return (c_.hidProduct ? KR_USBHIDInitialEx(c_.hidProduct) : KR_USBHIDInitial()) == 1;
    return true;
}

// Called by Run about every 100 ms, and once more when the stop signal arrives. All changes of the
// standby's role happen here, on one thread.
void Gateway::Timers() {
    const auto now = SteadyClock::now();
    ExpireCommands();
    queue_.Sync();  // what was written since the last tick, to the disk
    // The standby's role.
    if (c_.standby) {
        bool serve = false, release = false;
        {
            std::lock_guard<std::mutex> l(roleMu_);
            // The wishes are taken and cleared under the lock but acted on after it is released:
            // stopping workers can take time, and the network thread needs roleMu_ to note the
            // next status.
            serve = wantServe_;
            release = wantRelease_;
            wantServe_ = wantRelease_ = false;
            // Covers an active gateway that has never published a status: with takeoverMs at 3000,
            // the standby steps in just over 3 s after its first broker connection. Once any
            // status has been seen, only offline messages lead to a takeover.
            if (!activeSeen_ && firstConnected_ != SteadyClock::time_point{} &&
                now - firstConnected_ > std::chrono::milliseconds(c_.takeoverMs))
                serve = true;
            // If the active gateway went offline and came back between two ticks, both wishes are
            // set, and this keeps the standby from taking over readers that are in use again.
            if (activeOnline_) serve = false;
        }
        if (release && serving_) {
            Log("gateway %s is online: giving its readers back", c_.active.c_str());
            StopReaders();
            PublishGatewayStatus();
        } else if (serve && !serving_) {
            Log("gateway %s is offline: taking its readers over", c_.active.c_str());
            StartReaders();
        }
    }
    // The status: at most once a second while the counters change, and every interval.
    const auto since = now - lastStatus_;
    // The time is tested before the exchange, so a change noted too early keeps its flag for a
    // later tick. With the default interval, a change is published after more than 1 s and an
    // unchanged status after more than 10 s.
    if ((since > std::chrono::milliseconds(std::min(1000, c_.statusIntervalMs)) &&
         statusDirty_.exchange(false)) ||
        since > std::chrono::milliseconds(c_.statusIntervalMs)) {
        PublishGatewayStatus();
        lastStatus_ = now;
    }
}

int Gateway::Run() {
    started_ = std::chrono::system_clock::now();
    std::string why;
    // Under systemd the secrets come as credentials: a relative name is taken there.
    if (const char* creds = std::getenv("CREDENTIALS_DIRECTORY")) {
        // Absolute paths stay as they are; a name such as mqtt.pw becomes a file inside the
        // credentials directory. It has to happen before the password is read and before
        // ConnectOnce uses the key file.
        for (std::string* file : {&c_.broker.passwordFile, &c_.broker.keyFile})
            if (!file->empty() && (*file)[0] != '/') *file = std::string(creds) + "/" + *file;
    }
    if (!c_.broker.passwordFile.empty()) {
        std::ifstream in(c_.broker.passwordFile);
        if (!in) {
            Log("cannot read the password file %s: %s", c_.broker.passwordFile.c_str(),
                std::strerror(errno));
            return 1;
        }
        // Only the first line is the password. getline removes the newline but leaves the carriage
        // return of a CRLF file, which would otherwise become part of the password.
        std::getline(in, password_);
        while (!password_.empty() && (password_.back() == '\r' || password_.back() == '\n'))
            password_.pop_back();
    }
    // The queue has to be open before the session thread and the workers start, as both use it. A
    // failure here ends the start, whereas a serial or USB link that does not open is only logged.
    if (!queue_.Open(c_.stateDir, c_.queueLimit, &why)) {
        Log("%s", why.c_str());
        return 1;
    }
    if (queue_.Size()) Log("%zu event(s) queued from before", queue_.Size());
    if (c_.link == LinkKind::Serial && !ReopenLink())
        Log("cannot open %s yet: its readers go on trying", c_.serialDevice.c_str());
    if (c_.link == LinkKind::Hid && !ReopenLink())
        Log("no USB HID reader found yet: the readers go on trying");
    for (const ReaderConfig& r : c_.readers) {
        // The list is complete before the session thread starts, because Subscribe and
        // GatewayStatus walk it without workersMu_. byName_ holds plain pointers; workers_ owns
        // the objects.
        workers_.push_back(std::make_unique<ReaderWorker>(*this, r));
        byName_[r.name] = workers_.back().get();
    }
    mosquitto_lib_init();
    session_ = std::thread([this] { SessionThread(); });
    if (!c_.standby) StartReaders();

    uint64_t watchdogUsec = 0;
    const bool watchdog = sd_watchdog_enabled(0, &watchdogUsec) > 0;
    // Sent without waiting for the broker, so an unreachable broker does not hold up the service's
    // start.
    sd_notifyf(0, "READY=1\nSTATUS=%s %zu reader(s)", c_.standby ? "standing by for" : "serving",
               c_.readers.size());
    auto lastPing = SteadyClock::now();
    sigset_t set;
    // sigtimedwait only collects signals that are blocked. SIGTERM and SIGINT must already be
    // blocked in every thread by now, or their default action ends the process and the orderly
    // stop below never runs.
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int signal = 0;
    while (!signal) {
        timespec tick{0, 100 * 1000 * 1000};
        const int s = sigtimedwait(&set, nullptr, &tick);
        if (s > 0) signal = s;
        Timers();
        if (watchdog &&
            SteadyClock::now() - lastPing > std::chrono::microseconds(watchdogUsec / 2)) {
            sd_notify(0, "WATCHDOG=1");
            lastPing = SteadyClock::now();
        }
    }
    sd_notify(0, "STOPPING=1");
    Log("stopping (%s)", strsignal(signal));
    // Read before StopReaders clears it. Reader topics do not contain the gateway's name, so a
    // standby that was not serving must not mark them offline: that would overwrite the states set
    // by the active gateway.
    const bool wasServing = serving_;
    StopReaders();
    // A clean stop says so: each reader offline, the gateway offline, each acknowledged before
    // the connection closes (up to 2 s).
    {
        std::unique_lock<std::mutex> l(mu_);
        if (connected_) {
            // The broker discards the will on a proper disconnect, so the offline states are
            // published explicitly. mu_ is held from the publish until the id is in shutdownMids_,
            // so OnPublish cannot look for an id that has not been entered yet.
            auto send = [&](const std::string& topic, const std::string& payload) {
                int mid = 0;
                retained_[topic] = payload;
                if (mosquitto_publish_v5(mosq_, &mid, topic.c_str(),
                                         static_cast<int>(payload.size()), payload.data(), 1, true,
                                         nullptr) == MOSQ_ERR_SUCCESS)
                    shutdownMids_.insert(mid);
            };
            if (wasServing)
                for (const ReaderConfig& r : c_.readers)
                    send(Topic(r.name, "status"),
                         json{{"state", "offline"},
                              {"reader", r.name},
                              {"site", c_.site},
                              {"gateway", c_.name},
                              {"time", UtcMillis(std::chrono::system_clock::now())},
                              {"error", "the gateway stopped"}}
                             .dump());
            l.unlock();
            const std::string gs = GatewayStatus("offline").dump();
            l.lock();
            send(GatewayTopic("status"), gs);
            cv_.wait_for(l, std::chrono::seconds(2), [&] { return shutdownMids_.empty(); });
        }
        // Set only after the wait, so the session stays up while the last messages are being
        // acknowledged.
        stopping_ = true;
        cv_.notify_all();
    }
    // The session thread calls DropConnection too, so it is joined before the final one. The
    // library cleanup comes last, when no client is left.
    session_.join();
    DropConnection();
    queue_.Sync();
    mosquitto_lib_cleanup();
    return 0;
}

}  // namespace gw
