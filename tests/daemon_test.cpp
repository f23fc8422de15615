// SPDX-License-Identifier: MIT
// The kreader-sim daemon as a separate process, reached through a port directory entry.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kreader.h"
#include "sim_process.h"

namespace {

using kr::test::SimProcess;

TEST(Daemon, ServesAPtyLinkedIntoThePortDirectory) {
    char tmpl[] = "/tmp/kreader-daemon-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string link = dir + "/com3";
    SimProcess sim({"--link", link, "--address", "0x0102", "--firmware-version", "0x0305"});
    ASSERT_EQ(sim.error(), "");
    // The slave path and the link, once the link exists.
    EXPECT_EQ(sim.pty().rfind("/dev/pts/", 0), 0u) << sim.pty();
    EXPECT_EQ(sim.link(), link);

    setenv("KREADER_PORT_DIR", dir.c_str(), 1);
    EXPECT_EQ(KR_ComInitial(3, 19200), 1);
    EXPECT_EQ(KR_GetReaderID(0x0102), 0x0102);
    EXPECT_EQ(KR_GetReaderVersion(0x0102), 0x0305);
    EXPECT_EQ(KR_GetReaderVersion(0x0007), -1) << "another address gets no answer";
    KR_ComFree();
    unsetenv("KREADER_PORT_DIR");

    const int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)))
        << "the daemon removes its link on exit";
    std::filesystem::remove_all(dir);
}

// A scripted card and an edge card in the daemon's field, over TCP: the scripted card arrives and
// leaves, the edge card stays.
TEST(Daemon, ServesScriptedAndEdgeCards) {
    SimProcess sim({"--tcp", "127.0.0.1:0", "--schedule", "ntag213:uid=04AABBCCDDEEFF@300ms/600ms",
                    "--card", "felica:edge"});
    ASSERT_EQ(sim.error(), "");
    const int id = KR_TCPIPConnectReader(sim.host().c_str(), sim.port());
    ASSERT_GE(id, 0);
    ASSERT_EQ(KR_SetPollInterval(10), 1);
    KR_CardInfo card{};
    card.size = sizeof card;
    for (int visit = 0; visit < 2; ++visit) {
        ASSERT_EQ(KR_WaitForCard(id, KR_TECH_TYPE_A, 2000, &card), 1) << visit;
        EXPECT_EQ(card.uidLength, 7);
        EXPECT_EQ(KR_WaitForCardRemoval(id, &card, 2000), 1) << visit;
    }
    KR_CardInfo edge{};
    edge.size = sizeof edge;
    ASSERT_EQ(KR_WaitForCard(id, KR_TECH_FELICA, 1000, &edge), 1);
    EXPECT_EQ(KR_WaitForCardRemoval(id, &edge, 400), 0);
    KR_SetPollInterval(KR_POLL_INTERVAL_DEFAULT);
    KR_TCPIPDisConnetAllReader();
    const int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
