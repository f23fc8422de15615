// SPDX-License-Identifier: MIT
// The simulator's control channel: commands on a Unix socket put cards into the field and take
// them out while the reader serves.
#include "control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kreader.h"
#include "sim_process.h"

namespace {

std::string TempDir() {
    char tmpl[] = "/tmp/kreader-control-XXXXXX";
    return mkdtemp(tmpl);
}

// Connects to the socket; -1 when nothing listens there.
int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the lines and reads as many answer lines.
std::string Ask(int fd, const std::string& lines, int answers) {
    EXPECT_EQ(send(fd, lines.data(), lines.size(), 0), static_cast<ssize_t>(lines.size()));
    std::string got;
    while (answers > 0) {
        char c;
        if (recv(fd, &c, 1, 0) != 1) break;
        got += c;
        if (c == '\n') --answers;
    }
    return got;
}

TEST(ControlChannel, CommandsAndTheirAnswers) {
    kr::sim::Reader reader;
    kr::sim::ControlChannel control(reader);
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"list", "cards"},
        {"insert mfc1k:uid=01020304", "ok"},
        {"  insert ul  ", "ok"},
        {"list", "cards mfc1k ul"},
        {"remove ul", "ok 1"},
        {"remove ntag213", "ok 0"},
        {"insert iso14443-4", "ok"},
        {"remove", "ok 2"},
        {"list", "cards"},
        {"insert", "error: insert needs KIND[:OPTIONS]"},
        {"jump",
         "error: unknown command (insert KIND[:OPTIONS], remove [KIND], list, schedule SCRIPT, "
         "unschedule)"},
        {"schedule mfc1k@1s/2s", "ok"},
        {"schedule mfc1k@2s",
         "error: schedule PRESENT/PERIOD need durations such as 2s/5s or 300ms/1s"},
        {"unschedule", "ok 1"},  // its card out of the field
        {"unschedule", "ok 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(control.Execute(c.line), c.answer) << c.line;
    const std::string bad = control.Execute("insert nosuchcard");
    EXPECT_EQ(bad.rfind("error: ", 0), 0u) << bad;
    EXPECT_TRUE(reader.field().empty());
}

TEST(ControlChannel, SocketIsPrivateAndServesSeveralClients) {
    const std::string dir = TempDir();
    const std::string path = dir + "/control";
    kr::sim::Reader reader;
    {
        kr::sim::ControlChannel control(reader);
        std::string why;
        ASSERT_TRUE(control.Start(path, &why)) << why;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << "no access for the group or others";
        const int a = Connect(path), b = Connect(path);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        // Two commands in one write, answered in order; a command split over two writes.
        EXPECT_EQ(Ask(a, "insert mfc1k\nlist\n", 2), "ok\ncards mfc1k\n");
        EXPECT_EQ(Ask(b, "rem", 0), "");
        EXPECT_EQ(Ask(b, "ove\n", 1), "ok 1\n");
        // A line longer than the channel takes ends that connection only.
        const std::string flood(5000, 'x');
        send(a, flood.data(), flood.size(), MSG_NOSIGNAL);
        char c;
        EXPECT_LE(recv(a, &c, 1, 0), 0);  // closed (or reset: the flood was left unread)
        EXPECT_EQ(Ask(b, "list\n", 1), "cards\n");
        close(a);
        close(b);
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "the socket goes when the channel stops";
    // A file that is not a socket is never replaced.
    std::ofstream(path) << "keep";
    kr::sim::ControlChannel control(reader);
    std::string why;
    EXPECT_FALSE(control.Start(path, &why));
    EXPECT_NE(why.find("not a socket"), std::string::npos) << why;
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::filesystem::remove_all(dir);
}

// The daemon: a card put in through the control channel is seen on the reader's link.
TEST(ControlChannel, DaemonTakesCardsWhileServing) {
    const std::string dir = TempDir();
    const std::string path = dir + "/control";
    kr::test::SimProcess sim({"--tcp", "127.0.0.1:0", "--control", path});
    ASSERT_EQ(sim.error(), "");
    ASSERT_EQ(sim.host(), "127.0.0.1");
    ASSERT_GT(KR_TCPIPConnectReader("127.0.0.1", sim.port()), 0);
    const int id = 0x0001;  // 127.0.0.1: third number 0, fourth 1
    unsigned short atqa = 0;
    EXPECT_EQ(KR_RequestCard(id, 0x52, &atqa), 0x14) << "the field is empty";
    const int fd = Connect(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Ask(fd, "insert mfc1k\n", 1), "ok\n");
    EXPECT_EQ(KR_RequestCard(id, 0x52, &atqa), 1);
    EXPECT_EQ(Ask(fd, "remove\n", 1), "ok 1\n");
    EXPECT_EQ(KR_RequestCard(id, 0x52, &atqa), 0x14);
    close(fd);
    KR_TCPIPDisConnetAllReader();
    const int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(dir);
}

}  // namespace
