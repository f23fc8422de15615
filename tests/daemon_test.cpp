// The kreader-sim daemon as a separate process, reached through a port directory entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kreader.h"

namespace {

TEST(Daemon, ServesAPtyLinkedIntoThePortDirectory) {
    char tmpl[] = "/tmp/kreader-daemon-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string link = dir + "/com3";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(KREADER_SIM_PATH, "kreader-sim", "--link", link.c_str(), "--address", "0x0102",
              "--firmware-version", "0x0305", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);  // the slave path, once the link exists
    EXPECT_EQ(std::string(line).rfind("/dev/pts/", 0), 0u) << line;

    setenv("KREADER_PORT_DIR", dir.c_str(), 1);
    EXPECT_EQ(KR_ComInitial(3, 19200), 1);
    EXPECT_EQ(KR_GetReaderID(0x0102), 0x0102);
    EXPECT_EQ(KR_GetReaderVersion(0x0102), 0x0305);
    EXPECT_EQ(KR_GetReaderVersion(0x0007), -1) << "another address gets no answer";
    KR_ComFree();
    unsetenv("KREADER_PORT_DIR");

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)))
        << "the daemon removes its link on exit";
    fclose(f);
    std::filesystem::remove_all(dir);
}

}  // namespace
