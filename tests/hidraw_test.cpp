// SPDX-License-Identifier: MIT
// The Linux hidraw layer: report descriptors, enumeration from a sysfs tree, report I/O.
#include "platform/hidraw.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim_fixture.h"

namespace kr::test {
namespace {

using platform::ParseReportDescriptor;

// A vendor-defined collection with one 64-byte input and one 64-byte output report, unnumbered.
const Bytes kReaderDescriptor =
    H("06 00 FF 09 01 A1 01 15 00 26 FF 00 75 08 95 40 09 01 81 02 95 40 09 01 91 02 C0");

TEST(HidReportDescriptor, ReportLengths) {
    const struct {
        Bytes desc;
        int input, output;
        bool numbered;
    } cases[] = {
        {kReaderDescriptor, 65, 65, false},
        // Numbered reports: the longest one counts, plus its number byte.
        {H("85 01 75 08 95 20 81 02 85 02 95 3F 81 02 91 02"), 64, 64, true},
        // Push and pop restore the report count.
        {H("75 08 95 10 A4 95 40 81 02 B4 91 02"), 65, 17, false},
        // A long item is stepped over; a 4-byte item read whole.
        {H("FE 02 00 AA BB 75 08 97 40 00 00 00 91 02"), 0, 65, false},
        // Bits add up within one report.
        {H("75 01 95 05 81 02 75 03 95 01 81 03 75 08 95 02 81 02"), 4, 0, false},
        {H("75"), 0, 0, false},  // cut short
        {{}, 0, 0, false},
    };
    for (const auto& c : cases) {
        const platform::ReportLengths r = ParseReportDescriptor(c.desc.data(), c.desc.size());
        EXPECT_EQ(r.input, c.input);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.numbered, c.numbered);
    }
}

class SysfsTree : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kreader-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void Device(const std::string& name, const std::string& uevent, const Bytes& desc) {
        const std::filesystem::path d = root / "class" / name / "device";
        std::filesystem::create_directories(d);
        std::ofstream(d / "uevent") << uevent;
        std::ofstream f(d / "report_descriptor", std::ios::binary);
        f.write(reinterpret_cast<const char*>(desc.data()),
                static_cast<std::streamsize>(desc.size()));
    }
    std::filesystem::path root;
};

TEST_F(SysfsTree, EnumeratesByNumberWithIdsAndReportLengths) {
    Device("hidraw10", "DRIVER=hid-generic\nHID_ID=0003:00000471:0000114A\nHID_NAME=Reader\n",
           kReaderDescriptor);
    Device("hidraw2", "HID_ID=0003:00000471:00002000\n", H("75 08 95 08 81 02 95 40 91 02"));
    Device("hidraw0", "HID_NAME=no id\n", kReaderDescriptor);                 // left out
    Device("hidrawX", "HID_ID=0003:00000471:0000114A\n", kReaderDescriptor);  // not a device
    platform::HidrawLayer layer((root / "class").string(), "/devdir");
    const auto found = layer.Enumerate();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "/devdir/hidraw2");
    EXPECT_EQ(found[0].vendor, 0x0471);
    EXPECT_EQ(found[0].product, 0x2000);
    EXPECT_EQ(found[0].inputReportLength, 9);
    EXPECT_EQ(found[0].outputReportLength, 65);
    EXPECT_EQ(found[1].path, "/devdir/hidraw10");
    EXPECT_EQ(found[1].product, 0x114A);
    EXPECT_EQ(found[1].inputReportLength, 65);

    EXPECT_TRUE(platform::HidrawLayer((root / "missing").string()).Enumerate().empty());
    EXPECT_EQ(layer.Open("/devdir/hidraw2"), nullptr);

    // The node opens for reading and writing; a FIFO stands in for it here, so what is written
    // comes back, less the report number the layer adds for an unnumbered device.
    std::filesystem::create_directories(root / "dev");
    ASSERT_EQ(mkfifo((root / "dev" / "hidraw10").c_str(), 0600), 0);
    platform::HidrawLayer withNodes((root / "class").string(), (root / "dev").string());
    auto dev = withNodes.Open((root / "dev" / "hidraw10").string());
    ASSERT_NE(dev, nullptr);
    Bytes report(64, 0x5A);
    ASSERT_EQ(dev->Write(report.data(), report.size()), 64);
    uint8_t buf[65] = {};
    ASSERT_EQ(dev->Read(buf, sizeof buf, 1000), 65);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(Bytes(buf + 1, buf + 65), report);
}

// A SOCK_SEQPACKET pair keeps report boundaries the way a hidraw node does.
class ReportIo : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0); }
    void TearDown() override {
        if (fds[1] >= 0) ::close(fds[1]);
    }
    Bytes PeerRead() {
        Bytes b(200);
        const ssize_t n = ::read(fds[1], b.data(), b.size());
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    void PeerWrite(const Bytes& b) {
        ASSERT_EQ(::write(fds[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    int fds[2] = {-1, -1};
};

TEST_F(ReportIo, UnnumberedReportsGetTheirNumberBack) {
    platform::HidrawDevice dev(fds[0], /*numbered*/ false);
    Bytes out(65, 0);
    out[1] = 6;
    EXPECT_EQ(dev.Write(out.data(), out.size()), 65);
    EXPECT_EQ(PeerRead(), out);  // the report number goes to the kernel, which drops it

    Bytes in(64, 0xAB);
    in[0] = 9;
    PeerWrite(in);
    uint8_t buf[65] = {};
    ASSERT_EQ(dev.Read(buf, sizeof buf, 1000), 65);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(Bytes(buf + 1, buf + 65), in);

    EXPECT_EQ(dev.Read(buf, sizeof buf, 20), 0);  // nothing within the wait

    // A report longer than the buffer is taken whole: the next read does not see its rest.
    PeerWrite(Bytes(100, 0x11));
    PeerWrite(Bytes(64, 0x22));
    EXPECT_EQ(dev.Read(buf, sizeof buf, 1000), 65);
    ASSERT_EQ(dev.Read(buf, sizeof buf, 1000), 65);
    EXPECT_EQ(buf[1], 0x22);

    ::close(fds[1]);
    fds[1] = -1;
    EXPECT_EQ(dev.Read(buf, sizeof buf, 1000), -1);  // unplugged
}

TEST_F(ReportIo, NumberedReportsPassAsTheyCome) {
    platform::HidrawDevice dev(fds[0], /*numbered*/ true);
    Bytes in(65, 0x33);
    in[0] = 0x02;
    PeerWrite(in);
    uint8_t buf[65] = {};
    ASSERT_EQ(dev.Read(buf, sizeof buf, 1000), 65);
    EXPECT_EQ(Bytes(buf, buf + 65), in);
}

}  // namespace
}  // namespace kr::test
