// SPDX-License-Identifier: MIT
// kreader-sim (KREADER_SIM_PATH) as a separate process, for the tests of the daemon. It is run
// with --json and is ready once it has printed where it serves: one JSON object on a line,
// {"pty": PATH, "link": PATH, "tcp": "HOST:PORT"} with the members of the links it opened.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace kr::test {

class SimProcess {
  public:
    // Starts the simulator with the arguments and --json, and waits up to `timeout` for its line.
    explicit SimProcess(std::vector<std::string> args,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        args.insert(args.begin(), "kreader-sim");
        args.push_back("--json");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            error_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int rc =
            posix_spawn(&pid_, KREADER_SIM_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            error_ = std::string("cannot start " KREADER_SIM_PATH ": ") + std::strerror(rc);
            return;
        }
        const std::string line = ReadLine(timeout);
        if (!error_.empty()) return;
        pty_ = Member(line, "pty");
        link_ = Member(line, "link");
        tcp_ = Member(line, "tcp");
        if (pty_.empty() && tcp_.empty()) {
            error_ = "the simulator printed '" + line + "', not where it serves";
        } else if (!tcp_.empty()) {
            const size_t colon = tcp_.rfind(':');
            host_ = tcp_.substr(0, colon);
            port_ = std::atoi(tcp_.c_str() + colon + 1);
        }
    }
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Empty once it serves; else why it does not.
    const std::string& error() const { return error_; }
    const std::string& pty() const { return pty_; }
    const std::string& link() const { return link_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Stops it with SIGTERM: its wait status (-1 when it was not running).
    int Stop() {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
        return status;
    }

  private:
    std::string ReadLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
                error_ = "the simulator said nowhere it serves within the time";
                return line;
            }
            char c;
            const ssize_t n = read(out_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = "the simulator exited before serving";
                return line;
            }
            if (c == '\n') return line;
            line += c;
        }
    }

    // The string member `name` of the one-line object, its escapes (\" and \\) undone.
    static std::string Member(const std::string& line, const std::string& name) {
        const std::string key = "\"" + name + "\": \"";
        size_t at = line.find(key);
        if (at == std::string::npos) return "";
        std::string value;
        for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) ++at;
            value += line[at];
        }
        return value;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string error_, pty_, link_, tcp_, host_;
    int port_ = 0;
};

}  // namespace kr::test
