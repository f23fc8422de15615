// SPDX-License-Identifier: MIT
// The gateway's configuration, read from a TOML file. Every refusal names the key it is about, so
// that the daemon can print one line and exit 2.
#pragma once

#include <string>
#include <vector>

namespace gw {

enum class LinkKind { Tcp, Serial, Hid };

struct ReaderConfig {
    std::string name;      // the topic level kreader/<site>/<name>/...
    std::string host;      // TCP: the reader's address ("a.b.c.d")
    int port = 0;          // TCP: its port
    int address = 0;       // serial and USB HID: the reader's bus address (its ReaderID)
    int technologies = 0;  // KR_TECH_* bits
    int pollMs = 100;
    int readerId = -1;  // TCP: c x 256 + d of the address, as the library numbers it
};

struct BrokerConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    bool tls = false;  // mqtts://
    std::string caFile, certFile, keyFile;
    std::string user, passwordFile;
    int keepAlive = 10;
    std::string clientId;  // default: kreader-<site>-<name>
};

struct Config {
    std::string file;
    std::string site, name;
    BrokerConfig broker;
    LinkKind link = LinkKind::Tcp;
    std::string serialDevice;
    int baud = 19200;
    int hidProduct = 0;  // 0: the library's default product number
    std::vector<ReaderConfig> readers;
    bool standby = false;
    std::string active;  // the gateway a standby stands in for
    int takeoverMs = 3000;
    bool homeAssistant = false;
    bool allowKeysWithoutTls = false;
    std::string stateDir;
    long queueLimit = 100000;
    int commandTimeoutMs = 5000;
    int reconnectMaxMs = 10000;  // readers' back-off cap (the broker's too)
    int statusIntervalMs = 10000;
};

// Reads and checks the file. On a fault: false, and *why holds "KEY: what is wrong".
bool LoadConfig(const std::string& path, Config& out, std::string* why);

// A topic level: not empty, no '/', '+', '#', no control characters, not starting with '$'.
bool TopicLevelOk(const std::string& s);

}  // namespace gw
