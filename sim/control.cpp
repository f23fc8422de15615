// SPDX-License-Identifier: MIT
#include "control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "identity.h"

namespace kr::sim {
namespace {

// Lets local programs steer the simulated reader through text lines on a Unix-domain socket. Start
// prepares the socket and a wake pipe, then runs Serve on its own thread, which collects bytes per
// client and hands each complete line to Execute. Execute changes or reports the reader's field
// and the schedule and returns one line of answer. Stop clears running_, wakes the thread through
// the pipe and joins it before closing anything.
constexpr size_t kMaxLine = 4096;  // a longer line ends the connection
constexpr int kMaxClients = 16;

// Carriage returns count as blanks, so lines ending in CR LF work too. Once a first character is
// found, the search for the last cannot fail.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Sends until all is out, since one send may take only a part. MSG_NOSIGNAL turns a vanished
// client into an error instead of a SIGPIPE that would end the process; the rest of the text is
// then dropped.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Bytes as upper-case hex without spaces; "-" for none.
std::string Hex(const Bytes& b) {
    if (b.empty()) return "-";
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t x : b) {
        out.push_back(digits[x >> 4]);
        out.push_back(digits[x & 0x0F]);
    }
    return out;
}

}  // namespace

std::string ControlChannel::Execute(const std::string& line) {
    const std::string text = Trim(line);
    // Without a space, find gives npos and the whole text becomes the verb.
    const size_t space = text.find(' ');
    const std::string verb = text.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : Trim(text.substr(space + 1));
    if (verb == "insert") {
        if (arg.empty()) return "error: insert needs KIND[:OPTIONS]";
        // Only the first colon splits kind from options, so the options may contain more colons.
        const size_t colon = arg.find(':');
        auto card =
            MakeCard(arg.substr(0, colon), colon == std::string::npos ? "" : arg.substr(colon + 1));
        if (!card) return std::string("error: ") + CardError();
        reader_.AddCard(std::move(card));
        return "ok";
    }
    if (verb == "remove") {
        // The lock is held for the whole walk, as this runs on the control thread while the field
        // belongs to the reader.
        std::lock_guard<std::recursive_mutex> g(reader_.mutex());
        auto& field = reader_.field();
        size_t removed = 0;
        for (auto it = field.begin(); it != field.end();) {
            // The kind must match exactly: "remove ul" leaves a "ulc" card in place. No argument
            // removes every card.
            if (arg.empty() || (*it)->Kind() == arg) {
                it = field.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return std::string("ok ") + std::to_string(removed);
    }
    if (verb == "schedule") {
        CardSchedule schedule;
        std::string why;
        if (!ParseSchedule(arg, schedule, why)) return "error: schedule " + why;
        if (!scheduler_.Add(schedule, &why)) return "error: " + why;
        return "ok";
    }
    // With an argument, this verb falls through to the unknown-command answer, as do list and
    // indicators.
    if (verb == "unschedule" && arg.empty())
        return std::string("ok ") + std::to_string(scheduler_.Stop());
    if (verb == "list" && arg.empty()) {
        std::lock_guard<std::recursive_mutex> g(reader_.mutex());
        std::string out = "cards";
        for (const auto& c : reader_.field()) out.append(" ").append(c->Kind());
        return out;
    }
    if (verb == "indicators" && arg.empty()) {
        std::lock_guard<std::recursive_mutex> g(reader_.mutex());
        const Indicators& i = reader_.State<Indicators>();
        return "ok buzzer " + Hex(i.buzzer) + " led " + Hex(i.led) + " display " + Hex(i.display);
    }
    return "error: unknown command (insert KIND[:OPTIONS], remove [KIND], list, indicators, "
           "schedule SCRIPT, unschedule)";
}

bool ControlChannel::Start(const std::string& path, std::string* why) {
    // Takes the reason from errno, so checks that fail without a system call set errno themselves
    // first.
    auto fail = [&](const std::string& w) {
        if (why) *why = w + ": " + std::strerror(errno);
        if (listen_ >= 0) ::close(listen_);
        listen_ = -1;
        return false;
    };
    sockaddr_un addr{};
    // The path needs room for its closing zero byte, hence >= and the size() + 1 in the copy
    // below.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return fail(std::string("cannot use ") + path + " as a socket path");
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a socket is refused too. A leftover
    // socket is removed because bind fails on an existing path.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return fail(path + " exists and is not a socket");
        }
        ::unlink(path.c_str());
    }
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return fail("cannot create a socket");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Only this user may put cards in and take them out.
    const mode_t old = ::umask(0077);
    // bind creates the socket file, so the mask must be set before it. The mask belongs to the
    // whole process and is put back at once.
    const int bound = ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0) return fail(std::string("cannot bind ") + path);
    if (::listen(listen_, 8) != 0) return fail(std::string("cannot listen on ") + path);
    if (::pipe2(wake_, O_CLOEXEC) != 0) return fail("cannot create a pipe");
    path_ = path;
    // Must be set before the thread starts, or Serve could find it false and leave at once.
    running_ = true;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void ControlChannel::Stop() {
    // The exchange lets one caller through; a repeated call, or one without a successful Start,
    // does nothing.
    if (!running_.exchange(false)) return;
    const char x = 0;
    (void)!::write(wake_[1], &x, 1);
    // The thread must be gone before its descriptors are closed. Stop must not run on the control
    // thread itself, which cannot join itself.
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    listen_ = wake_[0] = wake_[1] = -1;
    ::unlink(path_.c_str());
}

void ControlChannel::Serve() {
    std::map<int, std::string> clients;  // descriptor -> the partial line so far
    while (running_) {
        // Rebuilt each round: entry 0 is the wake pipe, entry 1 the listener, and clients start at
        // 2.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (const auto& [fd, _] : clients) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            // A connection over the limit is accepted and then closed; left in the queue, it would
            // make poll return again and again.
            if (c >= 0 && static_cast<int>(clients.size()) >= kMaxClients) {
                ::close(c);
            } else if (c >= 0) {
                clients[c];
            }
        }
        // Walks the snapshot in fds, so erasing from clients is harmless here and a client just
        // accepted waits for the next round.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            char buf[512];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            std::string& pending = clients[fd];
            bool close = n <= 0;
            if (n > 0) pending.append(buf, static_cast<size_t>(n));
            // One read may bring several commands or a part of one: "list\nrem" runs list and
            // keeps "rem" for later.
            for (size_t nl; !close && (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!Trim(line).empty()) WriteAll(fd, Execute(line) + "\n");
            }
            // Complete lines are already taken out, so this measures only the unfinished rest.
            if (pending.size() > kMaxLine) close = true;
            if (close) {
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    // Only client descriptors are closed here; Stop closes the listener and the pipe.
    for (const auto& [fd, _] : clients) ::close(fd);
}

}  // namespace kr::sim
