// SPDX-License-Identifier: MIT
// The console's HTTP side (cpp-httplib): the token, the Host check, the pages compiled into the
// program, the JSON routes of the card views and the stream of live events (server-sent events).
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets.h"
#include "console.h"
#include "httplib.h"

namespace kr::console {
namespace {

// Runs the reader console's HTTP server with the threads that feed it. One watcher per reader
// polls its field, stores what it finds in the slot under the state lock and pushes the slot's
// JSON to the hub; another thread tails the trace file and pushes each parsed frame there too.
// Every event-stream request drains the hub from its own position. Card routes pass a slot and the
// form fields to a view, and WithReader takes a reader from its watcher for one operation. Serve
// has to prepare the trace file, slots and signal mask before it starts threads, and joins them
// before it returns.
constexpr const char* kCookie = "kreader_console";

// Set by the signal thread, or by Serve when the server ends without a signal. Watch and TailTrace
// test it on each pass, so they end after at most one short sleep or reader call.
std::atomic<bool> g_stop{false};

// 16 bytes from the kernel's CSPRNG, as 32 hex digits; "" when it gives none.
std::string RandomToken() {
    unsigned char b[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // got until all 16 are there.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return "";
        }
        got += static_cast<size_t>(n);
    }
    static const char* kHex = "0123456789abcdef";
    std::string t;
    for (unsigned char x : b) {
        // High nibble first: 0xA7 becomes "a7".
        t += kHex[x >> 4];
        t += kHex[x & 15];
    }
    return t;
}

// Compares in a time that does not depend on where the strings differ.
bool SameToken(const std::string& given, const std::string& token) {
    // A missing cookie or header arrives as "" and is refused here, since Serve does not start
    // with an empty token.
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered with OR and the loop has no early exit: one wrong character leaves
    // diff nonzero through to the end.
    for (size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

// With "a=1; kreader_console=ab12" the first pair fails at 0, the scan moves to the semicolon at
// 3, skips to 5 and returns "ab12". The first cookie of that name wins; none gives "".
std::string CookieToken(const httplib::Request& req) {
    const std::string cookies = req.get_header_value("Cookie");
    const std::string name = std::string(kCookie) + "=";
    size_t at = 0;
    while (at < cookies.size()) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        const size_t end = std::min(cookies.find(';', at), cookies.size());
        // The comparison is made at the start of a pair only, so a longer name that merely ends in
        // kCookie does not match.
        if (cookies.compare(at, name.size(), name) == 0)
            return cookies.substr(at + name.size(), end - at - name.size());
        at = end;
    }
    return "";
}

bool IsLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "::1";
}

// The Host header values that name the listen address: a page reached through any other name
// (a rebound DNS name of an attacker's site) is refused.
std::vector<std::string> AllowedHosts(const std::string& host, int port) {
    const std::string p = ":" + std::to_string(port);
    // An IPv6 literal needs brackets before the port: "::1" with 8213 gives "[::1]:8213", then
    // "localhost:8213". The listen address stays first because Serve builds the URL from front().
    const bool v6 = host.find(':') != std::string::npos;
    std::vector<std::string> hosts{(v6 ? "[" + host + "]" : host) + p};
    if (IsLoopback(host)) hosts.push_back("localhost" + p);
    return hosts;
}

// Only fills in the response; the pre-routing handler must still return Handled, or the request
// would go on to its route.
void Forbid(httplib::Response& res, const char* why) {
    res.status = 403;
    res.set_content(std::string("403 Forbidden: ") + why + "\n", "text/plain; charset=utf-8");
}

// Leaves the status alone, so a 404 set by the caller stays.
void Json200(httplib::Response& res, const Json& j) {
    res.set_content(j.Dump(), "application/json; charset=utf-8");
}

// Slots live as long as the server; the watcher threads read and write them.
std::vector<std::unique_ptr<Slot>> g_slots;
// Reader changes and trace frames share this one hub, and so one numbering. It locks itself;
// callers need no lock.
Hub g_hub;

// ---- The frame trace: the library writes it to a private file, read back line by line. -----

std::mutex g_traceMutex;
// Operations on different readers can overlap while the trace is one setting for the library, so
// the users are counted. Guarded by g_traceMutex.
int g_traceUsers = 0;
// Written by Serve before it starts any thread and left unchanged after that, so it is read
// without a lock.
std::string g_tracePath;

void TraceOn() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    // Tests the count before the increment: with two overlapping operations only the first one
    // sets the path.
    if (g_traceUsers++ == 0 && !g_tracePath.empty()) KR_SetTrace(g_tracePath.c_str());
}
void TraceOff() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    // Tests the count after the decrement, so the trace ends with the last user. Each call must
    // pair with one TraceOn.
    if (--g_traceUsers == 0) KR_SetTrace("");
}

// "kreader 10:23:12.123456 send tcp reader=1 +0us 02 00 ..." as the page's frame.
Json TraceJson(const std::string& line) {
    Json j = Json::Object();
    std::vector<std::string> w;
    size_t at = 0;
    // Cuts off six words and leaves at on the rest, so the hex bytes keep their spaces. In the
    // sample line w[5] is "+0us" and the rest starts at "02".
    for (int i = 0; i < 6 && at < line.size(); ++i) {
        const size_t sp = std::min(line.find(' ', at), line.size());
        w.push_back(line.substr(at, sp - at));
        at = sp + 1;
    }
    // Any other line gives a null Json, which TailTrace recognises by its kind and drops.
    if (w.size() < 6 || w[0] != "kreader") return Json();
    j.Set("time", w[1]).Set("dir", w[2]).Set("link", w[3]);
    // 7 is the length of "reader=": "reader=1" gives 1, a word without that prefix gives -1.
    j.Set("reader", w[4].rfind("reader=", 0) == 0 ? std::atoi(w[4].c_str() + 7) : -1);
    // Skips the sign, and atoll stops at the unit: "+250us" gives 250.
    j.Set("us", std::atoll(w[5].c_str() + 1));
    // After a line of exactly six words at is one past the end, where substr would throw; the test
    // gives "" instead.
    j.Set("hex", at < line.size() ? line.substr(at) : "");
    return j;
}

// Follows the file while the library appends to it. Serve creates the file first, because a failed
// open ends this thread at once.
void TailTrace() {
    const int fd = open(g_tracePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string pending;
    char buf[4096];
    while (!g_stop) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // At the end of the file read returns 0, which here means no new data yet rather than
        // finished.
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // A read can stop in the middle of a line; the tail stays in pending until a later read
        // brings its newline.
        while ((nl = pending.find('\n')) != std::string::npos) {
            const Json frame = TraceJson(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            if (frame.kind() == Json::Kind::Object) g_hub.Push("trace", frame);
        }
    }
    close(fd);
}

// ---- Watching a reader's field ------------------------------------------------------------

void Publish(Slot& s) { g_hub.Push("reader", SlotJson(s)); }

// Asks for the reader's identity; false when it does not answer.
bool Probe(Slot& s) {
    // The version alone decides whether the reader is online; a failed address or serial call does
    // not. All three calls come before the state lock, so SlotJson need not wait for a slow
    // reader.
    const int version = KR_GetReaderVersion(s.rid);
    if (version < 0) return false;
    const int address = KR_GetReaderID(s.rid);
    unsigned char serial[1024];
    const int n = KR_GetReaderSerial(s.rid, serial);
    std::lock_guard<std::mutex> lock(s.state);
    s.online = true;
    s.version = version;
    s.busAddress = address;
    s.serial = n > 0 ? tool::Hex(serial, std::min(n, 64)) : "";
    return true;
}

// Each pass does one thing under op: probe an offline reader, wait for a card, or wait for the
// present card to leave. The waits are limited to 300 ms so that pending and g_stop are looked at
// often.
void Watch(Slot& s) {
    while (!g_stop) {
        // Stays off op while an operation wants the reader; otherwise this loop could retake the
        // mutex before WithReader's next try_lock.
        if (s.pending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        std::unique_lock<std::mutex> op(s.op);
        // An operation may have announced itself between the first test and the lock. Leaving the
        // pass releases op through its destructor.
        if (s.pending) continue;
        bool online, present;
        KR_CardInfo card;
        {
            // Works on copies, so the page can read the slot during the reader calls below.
            std::lock_guard<std::mutex> lock(s.state);
            online = s.online;
            present = s.present;
            card = s.card;
        }
        if (!online) {
            const bool up = Probe(s);
            op.unlock();
            if (up) {
                Publish(s);
            } else {
                // Up to 20 steps of 50 ms make a second between probes, and g_stop can cut it
                // short. op is already released, so an operation need not wait for it.
                for (int i = 0; i < 20 && !g_stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        int r;
        if (!present) {
            KR_CardInfo found{};
            found.size = sizeof found;
            r = KR_WaitForCard(s.rid, KR_TECH_ALL, 300, &found);
            if (r == 1) {
                // Done before the state lock is taken, and the card is stored only afterwards, so
                // the page does not see a half-identified one.
                KR_IdentifyCard(s.rid, &found);
                std::lock_guard<std::mutex> lock(s.state);
                s.present = true;
                s.card = found;
            }
        } else {
            r = KR_WaitForCardRemoval(s.rid, &card, 300);
            if (r == 1) {
                std::lock_guard<std::mutex> lock(s.state);
                s.present = false;
                s.card = KR_CardInfo{};
            }
        }
        // -1 marks the reader offline, and the next pass probes it again. Results other than 1 and
        // -1 change nothing and publish nothing.
        if (r == -1) {
            std::lock_guard<std::mutex> lock(s.state);
            s.online = false;
            s.present = false;
        }
        op.unlock();
        // Publish locks state through SlotJson, so it must run after the scoped state locks above
        // have ended; the mutex is not recursive.
        if (r == 1 || r == -1) Publish(s);
    }
}

// ---- Routes ------------------------------------------------------------------------------

Slot* FindSlot(const httplib::Request& req) {
    // The parameter is the slot's index, not its ReaderID. Without it the first slot is taken;
    // text that does not parse, or an index no slot has, gives null and the route answers 404.
    if (!req.has_param("reader")) return g_slots.empty() ? nullptr : g_slots.front().get();
    long long n = -1;
    if (!tool::ParseInt(req.get_param_value("reader"), 0, 0xFFFF, n)) return nullptr;
    for (auto& s : g_slots)
        if (s->index == n) return s.get();
    return nullptr;
}

// The request's form fields, wiped once the request is answered (they may hold keys).
struct FormFields {
    explicit FormFields(httplib::Request& r) : req(r) {}
    ~FormFields() {
        // Runs when the handler returns, after the view has used the fields. The body is wiped as
        // well because it holds the same form in raw text.
        for (auto& p : req.params) Wipe(p.second);
        Wipe(req.body);
    }
    // The returned function refers to this object, so a view must not keep it beyond its own call.
    // A field that was not sent reads as "".
    Fields get() const {
        return [this](const std::string& name) {
            return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : "";
        };
    }
    httplib::Request& req;
};

void CardRoute(httplib::Server& svr, const char* path, bool post,
               const std::function<Json(Slot&, const Fields&)>& view) {
    // The view is captured by value because the handler outlives this call.
    auto handler = [view](const httplib::Request& creq, httplib::Response& res) {
        // httplib hands out a const request; the cast lets FormFields overwrite the parameters and
        // body in place, not in a copy.
        auto& req = const_cast<httplib::Request&>(creq);
        FormFields fields(req);
        Slot* s = FindSlot(req);
        if (!s) {
            res.status = 404;
            Json200(res, Json::Object().Set("error", "no such reader"));
            res.status = 404;
            return;
        }
        Json200(res, view(*s, fields.get()));
    };
    if (post)
        svr.Post(path, handler);
    else
        svr.Get(path, handler);
}

// Builds a fresh copy per request with every mark replaced. The loop ends because a token of hex
// digits cannot contain the mark.
std::string IndexPage(const std::string& token) {
    const Asset* a = FindAsset("/index.html");
    std::string page(reinterpret_cast<const char*>(a->data), a->size);
    const std::string mark = "{{TOKEN}}";
    for (size_t at; (at = page.find(mark)) != std::string::npos;)
        page.replace(at, mark.size(), token);
    return page;
}

// Sleeps until a signal arrives, or until Serve sends one itself. g_stop is set first so that
// watchers woken by the cancel do not begin another wait; the hub is stopped before the server so
// that open event streams can finish.
void HandleSignals(httplib::Server& svr, sigset_t set) {
    int sig = 0;
    sigwait(&set, &sig);
    g_stop = true;
    g_hub.Stop();
    for (auto& s : g_slots) KR_CancelWait(s->rid);
    svr.stop();
}

}  // namespace

// ---- Hub -----------------------------------------------------------------------------------

void Hub::Push(const std::string& type, const Json& data) {
    std::lock_guard<std::mutex> lock(m_);
    // Numbers start at 1, so 0 stands before every event. Only the newest 2000 are kept: a stream
    // that falls further behind skips the lost ones.
    events_.emplace_back(++seq_, "event: " + type + "\ndata: " + data.Dump() + "\n\n");
    while (events_.size() > 2000) events_.pop_front();
    cv_.notify_all();
}

bool Hub::Next(uint64_t& after, std::string& out, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    // The predicate covers events pushed before the wait began. A timeout still returns true, with
    // out unchanged.
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                 [&] { return stopped_ || seq_ > after; });
    // Stopping takes precedence over events not yet delivered.
    if (stopped_) return false;
    for (const auto& e : events_) {
        // With after at 5 and events 6 and 7 queued, both are appended and after ends at 7.
        if (e.first <= after) continue;
        out += e.second;
        after = e.first;
    }
    return true;
}

// Gives a new stream its starting position, so it does not replay older events.
uint64_t Hub::Latest() {
    std::lock_guard<std::mutex> lock(m_);
    return seq_;
}

void Hub::Stop() {
    std::lock_guard<std::mutex> lock(m_);
    stopped_ = true;
    cv_.notify_all();
}

bool Hub::stopped() {
    std::lock_guard<std::mutex> lock(m_);
    return stopped_;
}

// ---- Shared helpers --------------------------------------------------------------------------

void Wipe(std::string& s) {
    // Writing through volatile keeps the compiler from dropping stores to memory that is not read
    // again. The loop must precede clear(), which sets size() to 0.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

void Wipe(Bytes& b) {
    volatile unsigned char* p = b.data();
    for (size_t i = 0; i < b.size(); ++i) p[i] = 0;
    b.clear();
}

Json CardJson(const KR_CardInfo& c) {
    Json j = Json::Object();
    // Indexed by the technology value: 1, 2, 4 and 8 have names and the places between are empty.
    // Values outside 0 to 8 are caught before indexing.
    static const char* kTech[] = {"", "Type A", "Type B", "", "ISO 15693", "", "", "", "FeliCa"};
    j.Set("technology", c.technology >= 0 && c.technology <= 8 ? kTech[c.technology] : "");
    j.Set("kind", c.kind).Set("kindName", c.kindName);
    // The clamp comes before the cast, since a negative length would become a huge size_t: -1
    // gives 0 bytes, 12 gives 10.
    j.Set("uid", Json::HexBytes(c.uid, static_cast<size_t>(std::clamp(c.uidLength, 0, 10))));
    if (c.technology == KR_TECH_TYPE_A)
        j.Set("atqa", Json::HexBytes(c.atqa, 2)).Set("sak", Json::HexBytes(&c.sak, 1));
    if (c.technology == KR_TECH_TYPE_B) j.Set("atqb", Json::HexBytes(c.atqb, 12));
    if (c.technology == KR_TECH_ISO15693) j.Set("dsfid", Json::HexBytes(&c.dsfid, 1));
    if (c.technology == KR_TECH_FELICA)
        j.Set("idm", Json::HexBytes(c.idm, 8)).Set("pmm", Json::HexBytes(c.pmm, 8));
    return j;
}

Json SlotJson(Slot& s) {
    // The caller must not hold state, as this locks it for the whole snapshot.
    std::lock_guard<std::mutex> lock(s.state);
    Json j = Json::Object();
    j.Set("index", s.index).Set("rid", s.rid).Set("address", s.address).Set("online", s.online);
    char v[16];
    // An unknown version, -1, would print as 0xFFFF here; the next line sends null in its place.
    std::snprintf(v, sizeof v, "0x%04X", s.version & 0xFFFF);
    j.Set("version", s.version >= 0 ? Json(v) : Json());
    j.Set("busAddress", s.busAddress >= 0 ? Json(s.busAddress) : Json());
    j.Set("serial", s.serial);
    j.Set("card", s.present ? CardJson(s.card) : Json());
    return j;
}

void WithReader(Slot& s, const std::function<void()>& fn) {
    // The watcher may be just starting a wait when the first cancel comes: cancel until it
    // lets go of the reader.
    ++s.pending;
    // A plain lock() would block after a single cancel, so the lock is left open and tried in the
    // loop.
    std::unique_lock<std::mutex> op(s.op, std::defer_lock);
    while (!op.try_lock()) {
        KR_CancelWait(s.rid);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Lowered only once op is held: the watcher may now pass its test but then blocks on op. Other
    // waiting operations keep the count above zero. fn must not call WithReader on the same slot,
    // because op is not recursive.
    --s.pending;
    TraceOn();
    fn();
    TraceOff();
}

// Blocks until the server stops. A missing token, directory or port returns an error before any
// thread exists.
int Serve(tool::Context& c, const Listen& listen, const std::vector<Reader>& readers) {
    const std::string token = RandomToken();
    if (token.empty()) return tool::Error("serve: the system gives no random bytes for the token");

    // The trace goes to a file in a directory of this user alone, removed at the end.
    const char* tmp = std::getenv("TMPDIR");
    std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/kreader-console-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, which is why made is a writable string. An
    // empty TMPDIR counts as unset.
    if (!mkdtemp(made.data()))
        return tool::Error("serve: cannot make a directory for the frame trace in " +
                           made.substr(0, made.rfind('/')));
    // Points into made, which must stay unchanged until the final rmdir.
    const char* dir = made.c_str();
    g_tracePath = made + "/trace";
    const int fd = open(g_tracePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);

    for (size_t i = 0; i < readers.size(); ++i) {
        // Slots hold mutexes and cannot be moved, so the vector holds pointers; their addresses
        // stay valid for the watchers.
        auto s = std::make_unique<Slot>();
        s->index = static_cast<int>(i);
        s->rid = readers[i].readerId;
        s->address = readers[i].name;
        g_slots.push_back(std::move(s));
    }

    // SIGINT and SIGTERM go to one thread, which stops the server; every other thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits this mask, so the call has to come before the first thread is created,
    // the server's workers included.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    httplib::Server svr;
    std::vector<std::string> allowed;  // filled once the port is known

    svr.set_payload_max_length(256 * 1024);
    // Runs before routing on each request: Handled ends it with the answer made here, Unhandled
    // lets the route run. The Host test comes first, so a token is not even compared for a foreign
    // name.
    svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' "
                       "data:; connect-src 'self'; base-uri 'none'; form-action 'self'; "
                       "frame-ancestors 'none'");
        const std::string host = req.get_header_value("Host");
        bool hostOk = false;
        for (const std::string& h : allowed) hostOk = hostOk || host == h;
        if (!hostOk) {
            Forbid(res, "the Host header does not name the console's address");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The first page takes the token from the URL and leaves it in a cookie.
        if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
            if (!SameToken(req.get_param_value("token"), token)) {
                Forbid(res, "wrong token");
                return httplib::Server::HandlerResponse::Handled;
            }
            // HttpOnly hides the cookie from scripts, so the page gets its copy of the token from
            // IndexPage.
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
            // The redirect makes the browser load "/" again with the cookie, without the token in
            // the address.
            res.set_redirect("/", 303);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!SameToken(CookieToken(req), token)) {
            Forbid(res, "open the URL that kreader serve printed (it carries the token)");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            // Changes come from the console's own page: its token in a header, its origin.
            const std::string from = req.get_header_value("Origin");
            bool sameOrigin = from.empty();
            for (const std::string& h : allowed) sameOrigin = sameOrigin || from == "http://" + h;
            if (req.method != "POST" ||
                !SameToken(req.get_header_value("X-Kreader-Token"), token) || !sameOrigin) {
                Forbid(res, "a change needs a POST from the console's page with its token");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    svr.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(IndexPage(token), "text/html; charset=utf-8");
    });
    // One path level in lower case: "/app.js" matches, "/api/app.js" does not.
    svr.Get(R"(/[a-z0-9_.-]+\.(css|js|svg))",
            [](const httplib::Request& req, httplib::Response& res) {
                const Asset* a = FindAsset(req.path);
                if (!a) {
                    res.status = 404;
                    return;
                }
                res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->type);
            });
    svr.Get("/api/readers", [](const httplib::Request&, httplib::Response& res) {
        Json list = Json::Array();
        for (auto& s : g_slots) list.Push(SlotJson(*s));
        Json200(res, Json::Object().Set("readers", list));
    });
    svr.Get("/api/events", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        // The position is taken before the first snapshot, so a change in between is sent twice
        // rather than lost. It is shared because the provider outlives this handler.
        auto after = std::make_shared<uint64_t>(g_hub.Latest());
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream", [after, first](size_t, httplib::DataSink& sink) {
                std::string out;
                if (*first) {
                    // The readers as they are now, then every change after them.
                    *first = false;
                    out = "retry: 1000\n\n";
                    for (auto& s : g_slots)
                        out += "event: reader\ndata: " + SlotJson(*s).Dump() + "\n\n";
                } else if (!g_hub.Next(*after, out, 10000)) {
                    // The hub has stopped: ending the response frees the worker so that the server
                    // can shut down.
                    sink.done();
                    return true;
                }
                // After 10 seconds without events a comment line, which browsers ignore, keeps the
                // stream in use and reveals a client that has gone.
                if (out.empty()) out = ": idle\n\n";
                if (!sink.is_writable()) return false;
                return sink.write(out.data(), out.size());
            });
    });
    // A POST although it only reads, since it takes form fields; this also puts it behind the
    // token header test.
    CardRoute(svr, "/api/mfc/read", true, MfcRead);
    CardRoute(svr, "/api/mfc/write", true, MfcWrite);
    CardRoute(svr, "/api/ul", false, [](Slot& s, const Fields&) { return UltralightRead(s); });
    CardRoute(svr, "/api/iso15693", false, [](Slot& s, const Fields&) { return Iso15693Read(s); });
    CardRoute(svr, "/api/felica", false, [](Slot& s, const Fields&) { return FelicaRead(s); });
    CardRoute(svr, "/api/ndef", false, [](Slot& s, const Fields&) { return NdefRead(s); });
    CardRoute(svr, "/api/ndef/write", true, NdefWrite);

    int port = listen.port;
    if (port == 0) {
        port = svr.bind_to_any_port(listen.host);
        if (port < 0) port = 0;
    } else if (!svr.bind_to_port(listen.host, port)) {
        port = 0;
    }
    // Both ways of binding report failure as 0 and share this exit, which removes the trace file
    // and directory again.
    if (port <= 0) {
        unlink(g_tracePath.c_str());
        rmdir(dir);
        return tool::Error("serve: cannot listen on " + listen.host + ":" +
                           std::to_string(listen.port));
    }
    // Uses the port actually bound, which matters when 0 was asked for. No request is served
    // before listen_after_bind, so the handler does not see the list empty.
    allowed = AllowedHosts(listen.host, port);
    const std::string url = "http://" + allowed.front() + "/?token=" + token;
    if (!IsLoopback(listen.host)) {
        std::fprintf(stderr,
                     "kreader: serve: %s is not a loopback address: other machines can reach the "
                     "console, and its token travels in clear\n",
                     listen.host.c_str());
    }
    if (c.json) {
        tool::Emit(Json::Object().Set("ok", true).Set("url", url).Set("listen", allowed.front()));
    } else {
        std::printf("kreader console at %s\n(Ctrl-C stops it)\n", url.c_str());
    }
    // stdout is buffered when it is a pipe, and the server blocks below; without the flush the URL
    // could stay unseen.
    std::fflush(stdout);

    std::thread tail(TailTrace);
    for (auto& s : g_slots) {
        Slot* p = s.get();
        p->watcher = std::thread([p] { Watch(*p); });
    }
    std::thread stopper(HandleSignals, std::ref(svr), signals);
    svr.listen_after_bind();

    // Stopped by a signal, or the server failed: end the threads either way.
    if (!g_stop) {
        g_stop = true;
        g_hub.Stop();
        // The stopper still sits in sigwait. The signal is blocked in that thread, so sigwait
        // takes it and the process is not killed.
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    for (auto& s : g_slots) {
        // Ends a wait in progress; if the watcher was just short of one, the 300 ms limit brings
        // it back to its g_stop test.
        KR_CancelWait(s->rid);
        s->watcher.join();
    }
    tail.join();
    KR_SetTrace("");
    // The file goes first because rmdir removes only an empty directory.
    unlink(g_tracePath.c_str());
    rmdir(dir);
    return tool::kExitOk;
}

}  // namespace kr::console
