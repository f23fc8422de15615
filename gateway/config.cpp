// SPDX-License-Identifier: MIT
#include "config.h"

#include <arpa/inet.h>
#include <toml++/toml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "kreader.h"

namespace gw {

namespace {

// Reads the gateway's TOML settings into a Config and refuses what it cannot use. LoadConfig
// parses into a local Config and hands it over only on success; Parse goes through the root,
// broker and reader tables with small typed getters. A refusal is thrown as this type and becomes
// LoadConfig's error text, so the first problem ends the load. The order in Parse matters: site
// and name come before the defaults built from them, and the link kind before the readers, whose
// addresses depend on it.
struct Fault {
    std::string why;
};

// Never returns, so callers go on to use a pointer or value after their check without an else. The
// key is the full path, as in "readers[0].name".
[[noreturn]] void Refuse(const std::string& key, const std::string& what) {
    throw Fault{key + ": " + what};
}

// Every key a table may hold: a misspelt key is refused rather than ignored.
void OnlyKeys(const toml::table& t, const std::string& prefix, const std::set<std::string>& keys) {
    // Looks at one level only; nested tables need a call of their own. A stray "poll" in the
    // second reader table is reported as "readers[1].poll: unknown key".
    for (const auto& [k, v] : t) {
        (void)v;
        const std::string key(k.str());
        if (!keys.count(key)) Refuse(prefix + key, "unknown key");
    }
}

// Only an absent key gives the fallback. An empty string in the file is returned as it is, even
// when required is set, so callers that need text must test for it.
std::string Str(const toml::table& t, const std::string& prefix, const std::string& key,
                const std::string& fallback, bool required = false) {
    const toml::node* n = t.get(key);
    if (!n) {
        if (required) Refuse(prefix + key, "missing");
        return fallback;
    }
    if (!n->is_string()) Refuse(prefix + key, "needs a string");
    return std::string(n->as_string()->get());
}

// The range applies to values from the file. The fallback is returned unchecked, so a caller must
// pick one that fits.
long Int(const toml::table& t, const std::string& prefix, const std::string& key, long fallback,
         long lo, long hi) {
    const toml::node* n = t.get(key);
    if (!n) return fallback;
    if (!n->is_integer()) Refuse(prefix + key, "needs an integer");
    const long v = static_cast<long>(n->as_integer()->get());
    if (v < lo || v > hi)
        Refuse(prefix + key, "needs a number from " + std::to_string(lo) + " to " +
                                 std::to_string(hi) + ", not " + std::to_string(v));
    return v;
}

bool Bool(const toml::table& t, const std::string& prefix, const std::string& key, bool fallback) {
    const toml::node* n = t.get(key);
    if (!n) return fallback;
    // A number such as 1 is not taken for true.
    if (!n->is_boolean()) Refuse(prefix + key, "needs true or false");
    return n->as_boolean()->get();
}

// Whether a broker host names this machine: localhost, 127.0.0.0/8 or ::1.
bool Loopback(const std::string& host) {
    // No name is looked up, so another host name that leads to this machine counts as remote. For
    // IPv4 the top byte decides: 0x7F000001 >> 24 is 127.
    if (host == "localhost" || host == "::1") return true;
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// "mqtt://host:port" or "mqtts://host:port" (the port defaults to 1883 and 8883).
void ParseUrl(const std::string& url, BrokerConfig& b) {
    const std::string key = "broker.url";
    std::string rest;
    // The scheme alone sets tls and the default port. The two prefixes cannot be confused: they
    // differ at the fifth character, ':' against 's'.
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        b.tls = false;
        b.port = 1883;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        b.tls = true;
        b.port = 8883;
    } else {
        Refuse(key, "needs mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'");
    }
    // One closing slash is allowed. A path is not, and fails the port or host check below.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host = rest;
    // An IPv6 address has colons of its own, so brackets part it from the port: "[::1]:1884" gives
    // host "::1" and port 1884.
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) Refuse(key, "an IPv6 address needs its closing ']'");
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') Refuse(key, "text after the address");
        if (!rest.empty())
            rest = rest.substr(1);
        else
            rest.clear();
        // With no digits after the bracket, the scheme's default port stays.
        if (!rest.empty()) {
            char* end = nullptr;
            const long p = std::strtol(rest.c_str(), &end, 10);
            // *end is not zero when strtol stopped early, so "1883x" is refused. A number too big
            // for a long comes back as LONG_MAX and fails the upper bound.
            if (*end || p < 1 || p > 65535) Refuse(key, "the port needs 1 to 65535");
            b.port = static_cast<int>(p);
        }
    } else {
        const size_t colon = rest.rfind(':');
        // Without a colon the whole rest is the host and the default port stays. "broker:1884" is
        // split at index 6.
        if (colon != std::string::npos) {
            host = rest.substr(0, colon);
            char* end = nullptr;
            const std::string ps = rest.substr(colon + 1);
            const long p = std::strtol(ps.c_str(), &end, 10);
            if (ps.empty() || *end || p < 1 || p > 65535) Refuse(key, "the port needs 1 to 65535");
            b.port = static_cast<int>(p);
        }
    }
    // The '@' keeps user details out of the URL; they have keys of their own, user and
    // password_file.
    if (host.empty() || host.find_first_of("/@ ") != std::string::npos)
        Refuse(key, "needs a host name or address");
    b.host = host;
}

// Gives the technologies as a bit set. Without the key a reader polls for Type A alone, whereas an
// empty list is an error.
int Technologies(const toml::table& t, const std::string& prefix) {
    const toml::node* n = t.get("technologies");
    if (!n) return KR_TECH_TYPE_A;
    const std::string key = prefix + "technologies";
    if (!n->is_array()) Refuse(key, "needs a list such as [\"type_a\", \"iso15693\"]");
    static const std::map<std::string, int> kNames = {
        {"type_a", KR_TECH_TYPE_A}, {"type_b", KR_TECH_TYPE_B}, {"iso15693", KR_TECH_ISO15693},
        {"felica", KR_TECH_FELICA}, {"all", KR_TECH_ALL},
    };
    int bits = 0;
    for (const toml::node& e : *n->as_array()) {
        if (!e.is_string()) Refuse(key, "each technology is a string");
        const auto it = kNames.find(std::string(e.as_string()->get()));
        if (it == kNames.end())
            Refuse(key, "'" + std::string(e.as_string()->get()) +
                            "' is none of type_a, type_b, iso15693, felica, all");
        // Combined with OR, so a name given twice, or next to "all", does no harm.
        bits |= it->second;
    }
    if (!bits) Refuse(key, "names no technology");
    return bits;
}

// Needs c.link to be set, and c.readers to hold the readers parsed before this one, since it is
// compared with each of them.
void ParseReader(const toml::table& t, size_t index, Config& c) {
    const std::string prefix = "readers[" + std::to_string(index) + "].";
    OnlyKeys(t, prefix, {"name", "address", "technologies", "poll_ms"});
    ReaderConfig r;
    r.name = Str(t, prefix, "name", "", true);
    if (!TopicLevelOk(r.name) || r.name == "gateway")
        Refuse(prefix + "name", "'" + r.name +
                                    "' cannot be a topic level (empty, '/', '+', '#', a leading "
                                    "'$', or the reserved name 'gateway')");
    r.technologies = Technologies(t, prefix);
    r.pollMs = static_cast<int>(Int(t, prefix, "poll_ms", 100, KR_POLL_INTERVAL_MIN, 10000));
    const toml::node* a = t.get("address");
    if (!a) Refuse(prefix + "address", "missing");
    if (c.link == LinkKind::Tcp) {
        if (!a->is_string()) Refuse(prefix + "address", "needs \"a.b.c.d:PORT\" on a TCP gateway");
        const std::string s(a->as_string()->get());
        const size_t colon = s.rfind(':');
        in_addr ip{};
        // The colon test comes first so that substr is not reached without one. inet_pton takes
        // dotted IPv4 only, so a host name is refused; the numbers are needed for the ReaderID
        // below.
        if (colon == std::string::npos || inet_pton(AF_INET, s.substr(0, colon).c_str(), &ip) != 1)
            Refuse(prefix + "address", "needs \"a.b.c.d:PORT\", not '" + s + "'");
        char* end = nullptr;
        const std::string ps = s.substr(colon + 1);
        const long p = std::strtol(ps.c_str(), &end, 10);
        if (ps.empty() || *end || p < 1 || p > 65535)
            Refuse(prefix + "address", "the port needs 1 to 65535");
        r.host = s.substr(0, colon);
        r.port = static_cast<int>(p);
        const uint32_t h = ntohl(ip.s_addr);
        // The ReaderID comes from the last two octets: 1 and 20 give 1 * 256 + 20 = 276. The first
        // two play no part, so different addresses can give the same id, which the loop below
        // refuses.
        r.readerId = static_cast<int>((h >> 8 & 0xFF) * 256 + (h & 0xFF));
    } else {
        if (!a->is_integer())
            Refuse(prefix + "address",
                   "needs the reader's bus address (0 to 65535) on a serial "
                   "or USB HID gateway");
        const long v = static_cast<long>(a->as_integer()->get());
        if (v < 0 || v > 0xFFFF) Refuse(prefix + "address", "needs 0 to 65535");
        r.address = static_cast<int>(v);
        // On a serial or USB HID link the bus address is the ReaderID itself.
        r.readerId = r.address;
    }
    for (size_t i = 0; i < c.readers.size(); ++i) {
        const ReaderConfig& o = c.readers[i];
        const std::string other = "readers[" + std::to_string(i) + "]";
        if (o.name == r.name) Refuse(prefix + "name", "'" + r.name + "' is also " + other + "'s");
        // Has to come before the ReaderID test: equal hosts also have equal ids, and this message
        // gives the actual reason. The port is not compared, so two ports on one host are refused
        // as well.
        if (c.link == LinkKind::Tcp && o.host == r.host)
            Refuse(prefix + "address", r.host + " is also " + other +
                                           "'s (the library keeps one connection per address)");
        if (o.readerId == r.readerId)
            Refuse(
                prefix + "address",
                c.link == LinkKind::Tcp
                    ? r.host + " gets the ReaderID " + std::to_string(r.readerId) + " of " + other +
                          " (" + o.host +
                          "): the last two numbers of an address tell "
                          "the readers apart"
                    : "the bus address " + std::to_string(r.address) + " is also " + other + "'s");
    }
    // Added last, so that the loop above does not compare the reader with itself.
    c.readers.push_back(std::move(r));
}

void Parse(const toml::table& root, Config& c) {
    // Runs before any value is read, so a new setting needs its name in this list as well as a
    // getter below.
    OnlyKeys(root, "",
             {"site", "name", "broker", "link", "serial_port", "baud", "hid_product", "readers",
              "standby", "active", "takeover_ms", "home_assistant", "allow_keys_without_tls",
              "state_dir", "queue_limit", "command_timeout_ms", "reconnect_max_ms",
              "status_interval_ms"});
    c.site = Str(root, "", "site", "", true);
    if (!TopicLevelOk(c.site)) Refuse("site", "'" + c.site + "' cannot be a topic level");
    c.name = Str(root, "", "name", "", true);
    if (!TopicLevelOk(c.name)) Refuse("name", "'" + c.name + "' cannot be a topic level");

    const toml::node* bn = root.get("broker");
    if (!bn) Refuse("broker", "missing (a table with url = \"mqtt://HOST:PORT\")");
    if (!bn->is_table()) Refuse("broker", "needs a table");
    const toml::table& b = *bn->as_table();
    OnlyKeys(b, "broker.",
             {"url", "ca_file", "cert_file", "key_file", "user", "password_file", "keepalive",
              "client_id", "allow_password_without_tls"});
    if (b.get("password"))
        Refuse("broker.password", "never in the config: name a file with broker.password_file");
    ParseUrl(Str(b, "broker.", "url", "", true), c.broker);
    c.broker.caFile = Str(b, "broker.", "ca_file", "");
    c.broker.certFile = Str(b, "broker.", "cert_file", "");
    c.broker.keyFile = Str(b, "broker.", "key_file", "");
    c.broker.user = Str(b, "broker.", "user", "");
    c.broker.passwordFile = Str(b, "broker.", "password_file", "");
    c.broker.keepAlive = static_cast<int>(Int(b, "broker.", "keepalive", 10, 2, 3600));
    // An MQTT broker drops the older of two connections that use one client id, so the default is
    // built from site and name to keep gateways apart.
    c.broker.clientId = Str(b, "broker.", "client_id", "kreader-" + c.site + "-" + c.name);
    if (c.broker.tls && c.broker.caFile.empty())
        Refuse("broker.ca_file", "mqtts:// needs the CA file that signed the broker's certificate");
    if (!c.broker.tls && (!c.broker.caFile.empty() || !c.broker.certFile.empty()))
        Refuse("broker.url", "TLS files are given: the URL needs mqtts://");
    // Unequal means that just one of the two is given; the refusal names the one that is missing.
    if (c.broker.certFile.empty() != c.broker.keyFile.empty())
        Refuse(c.broker.certFile.empty() ? "broker.cert_file" : "broker.key_file",
               "a client certificate needs both cert_file and key_file");
    // MQTT 3.1.1 does not allow a password without a user name. The reverse, a user without a
    // password file, is accepted.
    if (!c.broker.passwordFile.empty() && c.broker.user.empty())
        Refuse("broker.user", "a password file needs the user it belongs to");
    // mqtt:// carries the password as it stands: only to a broker on this host, unless the file
    // says that the network between is trusted.
    if (!c.broker.passwordFile.empty() && !c.broker.tls && !Loopback(c.broker.host) &&
        !Bool(b, "broker.", "allow_password_without_tls", false))
        Refuse("broker.password_file",
               "mqtt:// would send the password in the clear to " + c.broker.host +
                   ": use mqtts://, or set broker.allow_password_without_tls = true");

    const std::string link = Str(root, "", "link", "tcp");
    if (link == "tcp")
        c.link = LinkKind::Tcp;
    else if (link == "serial")
        c.link = LinkKind::Serial;
    else if (link == "hid")
        c.link = LinkKind::Hid;
    else
        Refuse("link", "needs tcp, serial or hid, not '" + link + "'");
    c.serialDevice = Str(root, "", "serial_port", "");
    // The two checks together tie serial_port to the serial link: it is required there and refused
    // with any other.
    if (c.link == LinkKind::Serial && c.serialDevice.empty())
        Refuse("serial_port", "missing (link = \"serial\" needs the device, e.g. /dev/ttyUSB0)");
    if (c.link != LinkKind::Serial && !c.serialDevice.empty())
        Refuse("serial_port", "only for link = \"serial\" (one link kind per gateway)");
    // Checked for each link kind, so a baud rate outside the range stops the load on a TCP gateway
    // too.
    c.baud = static_cast<int>(Int(root, "", "baud", 19200, 1200, 115200));
    c.hidProduct = static_cast<int>(Int(root, "", "hid_product", 0, 0, 0xFFFF));

    const toml::node* rn = root.get("readers");
    if (!rn) Refuse("readers", "missing (one [[readers]] table per reader)");
    // This holds only if each element is a table, which is why the loop below can use as_table()
    // without a test.
    if (!rn->is_array_of_tables() || rn->as_array()->empty())
        Refuse("readers", "needs one [[readers]] table per reader");
    size_t i = 0;
    // The index counts from 0 in file order, so the first reader is "readers[0]" in messages.
    for (const toml::node& r : *rn->as_array()) ParseReader(*r.as_table(), i++, c);

    c.standby = Bool(root, "", "standby", false);
    c.active = Str(root, "", "active", "");
    // Three checks bind the pair: a standby needs an active gateway, that name must be a valid
    // topic level other than its own, and active without standby is refused.
    if (c.standby && c.active.empty())
        Refuse("active", "missing: a standby names the gateway it stands in for");
    if (!c.active.empty() && (!TopicLevelOk(c.active) || c.active == c.name))
        Refuse("active", "needs another gateway's name");
    if (!c.standby && !c.active.empty()) Refuse("active", "only with standby = true");
    c.takeoverMs = static_cast<int>(Int(root, "", "takeover_ms", 3000, 0, 600000));
    c.homeAssistant = Bool(root, "", "home_assistant", false);
    c.allowKeysWithoutTls = Bool(root, "", "allow_keys_without_tls", false);
    // The default ends in the gateway's name, so gateways with different names on one host do not
    // share a directory.
    c.stateDir = Str(root, "", "state_dir", "/var/lib/kreader-gateway/" + c.name);
    // The default is not empty, so this catches only a state_dir set to "" in the file.
    if (c.stateDir.empty()) Refuse("state_dir", "needs a directory");
    c.queueLimit = Int(root, "", "queue_limit", 100000, 1, 100000000);
    c.commandTimeoutMs = static_cast<int>(Int(root, "", "command_timeout_ms", 5000, 100, 600000));
    c.reconnectMaxMs = static_cast<int>(Int(root, "", "reconnect_max_ms", 10000, 100, 600000));
    c.statusIntervalMs = static_cast<int>(Int(root, "", "status_interval_ms", 10000, 100, 3600000));
}

}  // namespace

// A name that passes fits into an MQTT topic as one level: '/' would split it, '+' and '#' are
// wildcards, and a leading '$' marks system topics. The limit of 200 counts bytes, not characters.
bool TopicLevelOk(const std::string& s) {
    if (s.empty() || s[0] == '$' || s.size() > 200) return false;
    // Taken as unsigned so that UTF-8 bytes above 0x7F pass; where char is signed they would be
    // negative and fail the test for control characters.
    for (unsigned char ch : s)
        if (ch == '/' || ch == '+' || ch == '#' || ch < 0x20 || ch == 0x7F) return false;
    return true;
}

// On failure out stays as it was and *why holds the reason, so why must not be null.
bool LoadConfig(const std::string& path, Config& out, std::string* why) {
    Config c;
    c.file = path;
    // Opened once just to get the system's reason from errno when that fails; the parser opens the
    // file again by its path.
    std::ifstream probe(path);
    if (!probe) {
        *why = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    try {
        const toml::table root = toml::parse_file(path);
        Parse(root, c);
    } catch (const toml::parse_error& e) {
        // Syntax errors are reported by line, while a refused value is reported by its key.
        const auto& where = e.source().begin;
        *why = "line " + std::to_string(where.line) + ": " + std::string(e.description());
        return false;
    } catch (const Fault& f) {
        *why = f.why;
        return false;
    }
    out = std::move(c);
    return true;
}

}  // namespace gw
