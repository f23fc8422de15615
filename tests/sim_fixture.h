// SPDX-License-Identifier: MIT
// Test fixture: a simulated reader on a pseudo-terminal, opened through the library's serial link.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kreader.h"
#include "transport.h"

namespace kr::test {

using Bytes = std::vector<uint8_t>;

inline Bytes H(const char* hex) {
    Bytes out;
    int hi = -1;
    for (const char* p = hex; *p; ++p) {
        int v;
        if (*p >= '0' && *p <= '9')
            v = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            v = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            v = *p - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The frame trace written while `run` runs, taken through a scratch file that is removed after.
template <class Run>
std::string Traced(Run run) {
    char path[] = "/tmp/kreader-trace-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "no scratch file for the trace";
        return {};
    }
    close(fd);
    EXPECT_EQ(KR_SetTrace(path), 1);
    run();
    EXPECT_EQ(KR_SetTrace(nullptr), 1);
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::remove(path);
    return all.str();
}

// An output buffer filled with a canary, to see which bytes an export wrote.
struct Canary {
    static constexpr uint8_t kFill = 0xCC;
    explicit Canary(size_t n = 1100) : bytes(n, kFill) {}
    uint8_t* data() { return bytes.data(); }
    bool Untouched() const {
        for (uint8_t b : bytes)
            if (b != kFill) return false;
        return true;
    }
    // The first n bytes, and every byte after them still the canary.
    Bytes Written(size_t n) const {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    }
    bool UntouchedFrom(size_t n) const {
        for (size_t i = n; i < bytes.size(); ++i)
            if (bytes[i] != kFill) return false;
        return true;
    }
    Bytes bytes;
};

class SimReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Start());
        ASSERT_EQ(KR_ComInitialByName(pty.SlavePath().c_str(), 19200), 1);
    }
    void TearDown() override {
        KR_ComFree();
        pty.Stop();
    }
    // The reader's next reply, framed as the reader would frame it but with the given fields.
    void ReplyOnce(uint8_t command, uint8_t status, const Bytes& data) {
        reader.InjectFault({sim::Fault::Kind::Raw, 0,
                            sim::EncodeReply(sim::Family::Stream, 0, command, status, data)});
    }
    // A fault on the reader's next reply.
    void Next(sim::Fault::Kind kind, int value = 0) { reader.InjectFault({kind, value}); }
    // The payload of the last request the reader received, and its command code.
    Bytes LastPayload() { return reader.LastRequest().payload; }
    uint8_t LastCommand() { return reader.LastRequest().command; }
    size_t RequestCount() { return reader.Requests().size(); }

    sim::Reader reader{0x0000};
    sim::PtyTransport pty{reader};
};

}  // namespace kr::test
