// SPDX-License-Identifier: MIT
// The frame trace's file: made private, an existing file's mode kept, a symbolic link refused.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "link/trace.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

class TraceFile : public SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        char tmpl[] = "/tmp/kreader-trace-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        KR_SetTrace(nullptr);
        fs::remove_all(dir);
        SimReaderTest::TearDown();
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    static std::string Text(const std::string& path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static void Write(const std::string& path, const char* text) { std::ofstream(path) << text; }

    std::string dir;
};

TEST_F(TraceFile, NewFileIsThisUsersAloneAndAnExistingOneKeepsItsMode) {
    const std::string fresh = dir + "/fresh", kept = dir + "/kept";
    Write(kept, "before\n");
    ASSERT_EQ(chmod(kept.c_str(), 0644), 0);
    for (const std::string& path : {fresh, kept}) {
        ASSERT_EQ(KR_SetTrace(path.c_str()), 1) << path;
        EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);
        ASSERT_EQ(KR_SetTrace(nullptr), 1);
    }
    EXPECT_EQ(Mode(fresh), 0600u);
    EXPECT_EQ(Mode(kept), 0644u);
    EXPECT_NE(Text(fresh).find(" send serial reader=0 "), std::string::npos) << Text(fresh);
    const std::string appended = Text(kept);
    EXPECT_EQ(appended.rfind("before\n", 0), 0u) << "appended to, not truncated";
    EXPECT_NE(appended.find(" recv serial reader=0 "), std::string::npos) << appended;
}

// A link to a file that exists, and one to a file the trace would create: both refused, the trace
// off, the error channel naming the path, and nothing written or made at the link's target.
TEST_F(TraceFile, SymbolicLinkIsRefused) {
    const std::string target = dir + "/target", absent = dir + "/absent";
    Write(target, "keep\n");
    for (const std::string& to : {target, absent}) {
        SCOPED_TRACE(to);
        const std::string link = dir + "/link";
        fs::remove(link);
        fs::create_symlink(to, link);
        ASSERT_EQ(KR_SetTrace("stderr"), 1);
        EXPECT_EQ(KR_SetTrace(link.c_str()), 0);
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_SYSTEM);
        EXPECT_EQ(KR_GetLastErrno(), ELOOP);
        char text[256];
        KR_GetLastErrorText(text, sizeof text);
        EXPECT_EQ(std::string(text),
                  "cannot open the trace file " + link + ": it is a symbolic link");
        EXPECT_FALSE(TraceOn()) << "the trace to stderr is stopped too";
        EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);
    }
    EXPECT_EQ(Text(target), "keep\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
    // Another failure keeps the system's reason.
    const std::string missing = dir + "/no/such/dir";
    EXPECT_EQ(KR_SetTrace(missing.c_str()), 0);
    EXPECT_EQ(KR_GetLastErrno(), ENOENT);
    char text[256];
    KR_GetLastErrorText(text, sizeof text);
    EXPECT_EQ(std::string(text), "cannot open the trace file " + missing + ": " + strerror(ENOENT));
}

}  // namespace
}  // namespace kr::test
