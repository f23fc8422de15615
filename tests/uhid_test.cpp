// SPDX-License-Identifier: MIT
// The real USB HID path end to end: a virtual HID device made through /dev/uhid answers as a
// reader (the simulator behind it), and the library finds it in sysfs and talks to it through
// /dev/hidrawN, with the system's hidraw layer. Skipped where /dev/uhid is missing or may not be
// opened, and where the kernel's hidraw node for the device cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hid_device.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using K = sim::Fault::Kind;

constexpr int kProduct = 0x7E57;  // no real reader answers to it: only this device is listed
constexpr size_t kReportData = 63;

// A vendor-defined collection with one 64-byte input and one 64-byte output report, unnumbered.
const Bytes kDescriptor =
    H("06 00 FF 09 01 A1 01 15 00 26 FF 00 75 08 95 40 09 01 81 02 95 40 09 01 91 02 C0");

// The virtual device: output reports in, the simulated reader's replies out as input reports of
// 64 bytes (count byte, 63 frame bytes).
class UhidReader {
  public:
    explicit UhidReader(sim::Reader& reader) : reader_(reader) {}
    ~UhidReader() { Destroy(); }

    // 0, or the errno of opening /dev/uhid or creating the device.
    int Create() {
        fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return errno;
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name,
                      "kreader uhid test reader");
        ev.u.create2.rd_size = static_cast<uint16_t>(kDescriptor.size());
        std::memcpy(ev.u.create2.rd_data, kDescriptor.data(), kDescriptor.size());
        ev.u.create2.bus = 0x03;  // USB
        ev.u.create2.vendor = 0x0471;
        ev.u.create2.product = kProduct;
        ev.u.create2.version = 1;
        if (!Send(ev)) return errno ? errno : EIO;
        Start(fd_);
        return 0;
    }

    // Serves uhid events on fd, which the caller made (the kernel's end of /dev/uhid, or a
    // socket standing in for it).
    void Start(int fd) {
        fd_ = fd;
        thread_ = std::thread([this] { Serve(); });
    }

    void Destroy() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0 && !adopted_) {
            uhid_event ev{};
            ev.type = UHID_DESTROY;
            Send(ev);
            ::close(fd_);
            fd_ = -1;
        }
    }

    int OutputReports() const { return outputs_; }
    void Adopt(int fd) {
        adopted_ = true;
        Start(fd);
    }

  private:
    bool Send(const uhid_event& ev) {
        std::lock_guard<std::mutex> g(write_);
        return ::write(fd_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
    }

    void Serve() {
        Bytes frame;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            uhid_event ev{};
            if (::read(fd_, &ev, sizeof ev) <= 0) continue;
            if (ev.type == UHID_GET_REPORT) {
                uhid_event r{};
                r.type = UHID_GET_REPORT_REPLY;
                r.u.get_report_reply.id = ev.u.get_report.id;
                r.u.get_report_reply.err = EIO;
                Send(r);
                continue;
            }
            if (ev.type != UHID_OUTPUT) continue;
            ++outputs_;
            // hidraw passes the report number byte (0) in front of an unnumbered report.
            const uint8_t* d = ev.u.output.data;
            size_t n = ev.u.output.size;
            if (n == kReportData + 2) {
                ++d;
                --n;
            }
            if (n < 1) continue;
            const size_t c = std::min<size_t>(d[0], n - 1);
            frame.insert(frame.end(), d + 1, d + 1 + c);
            if (d[0] >= kReportData) continue;
            const sim::Response r = reader_.Process(sim::Family::Hid, frame);
            frame.clear();
            Bytes bytes;
            for (const Bytes& chunk : r.chunks)
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            if (bytes.empty()) continue;
            if (r.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
            for (size_t off = 0;; off += kReportData) {
                const size_t k = std::min(kReportData, bytes.size() - off);
                uhid_event in{};
                in.type = UHID_INPUT2;
                in.u.input2.size = kReportData + 1;
                in.u.input2.data[0] = static_cast<uint8_t>(k);
                if (k) std::memcpy(in.u.input2.data + 1, bytes.data() + off, k);
                Send(in);
                if (k < kReportData) break;
            }
        }
    }

    sim::Reader& reader_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool adopted_ = false;
    std::atomic<int> outputs_{0};
    std::mutex write_;
};

// The device's side of the events, where /dev/uhid is missing: a socket that keeps message
// boundaries stands in for it, and the test plays the kernel, giving output reports as hidraw
// passes them (report number 0 in front) and taking the input reports.
TEST(Uhid, VirtualReaderAnswersOutputEventsWithInputReports) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    sim::Reader reader{0x0102};
    reader.identity().serial.assign(100, 0x5A);
    UhidReader device(reader);
    device.Adopt(sv[1]);
    auto output = [&](const Bytes& frame) {
        for (size_t off = 0;; off += kReportData) {
            const size_t k = std::min(kReportData, frame.size() - off);
            uhid_event ev{};
            ev.type = UHID_OUTPUT;
            ev.u.output.size = kReportData + 2;
            ev.u.output.rtype = UHID_OUTPUT_REPORT;
            ev.u.output.data[1] = static_cast<uint8_t>(k);
            std::memcpy(ev.u.output.data + 2, frame.data() + off, k);
            ASSERT_EQ(::write(sv[0], &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
            if (k < kReportData) break;
        }
    };
    auto input = [&] {
        Bytes frame;
        for (;;) {
            pollfd p{sv[0], POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return frame;
            uhid_event ev{};
            if (::read(sv[0], &ev, sizeof ev) <= 0) return frame;
            EXPECT_EQ(ev.type, static_cast<uint32_t>(UHID_INPUT2));
            EXPECT_EQ(ev.u.input2.size, kReportData + 1);
            const size_t c = ev.u.input2.data[0];
            frame.insert(frame.end(), ev.u.input2.data + 1, ev.u.input2.data + 1 + c);
            if (c < kReportData) return frame;
        }
    };
    // GetReaderVersion, then GetReaderSerial (a 107-byte reply: two input reports).
    output(H("00 06 01 02 04 01"));
    EXPECT_EQ(input(), sim::EncodeReply(sim::Family::Hid, 0x0102, 0x04, 0, H("0107")));
    output(H("00 06 01 02 05 00"));
    EXPECT_EQ(input(), sim::EncodeReply(sim::Family::Hid, 0x0102, 0x05, 0, Bytes(100, 0x5A)));
    EXPECT_EQ(device.OutputReports(), 2);
    device.Destroy();
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(Uhid, ReaderOnAVirtualDeviceThroughHidraw) {
    if (::access("/dev/uhid", F_OK) != 0) GTEST_SKIP() << "/dev/uhid is missing";
    sim::Reader reader{0x0102};
    UhidReader device(reader);
    if (const int err = device.Create(); err != 0)
        GTEST_SKIP() << "cannot create a device through /dev/uhid: " << std::strerror(err);
    platform::SetHidLayer(nullptr);  // the system's hidraw layer

    // The kernel adds the hidraw node a moment after the device is created.
    int listed = -1;
    for (int i = 0; i < 100 && listed != 1; ++i) {
        listed = KR_USBHIDInitialEx(kProduct);
        if (listed != 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (listed != 1) {
        char why[256];
        KR_GetLastErrorText(why, sizeof why);
        GTEST_SKIP() << "the virtual device was not listed (its hidraw node may be closed to this "
                        "user): "
                     << why;
    }
    int id = -1;
    ASSERT_EQ(KR_USBHIDListReaders(&id, 1), 1);
    if (id == -1) {
        KR_USBHIDFree();
        GTEST_SKIP() << "the hidraw node could not be opened (permissions)";
    }
    EXPECT_EQ(id, 0x0102) << "the address asked at opening";
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_USBHID);

    EXPECT_EQ(KR_GetReaderVersion(id), 0x0107);
    // A reply over several input reports, and a request over several output reports.
    reader.identity().serial.assign(150, 0x5A);
    Canary serial;
    EXPECT_EQ(KR_GetReaderSerial(id, serial.data()), 150);
    EXPECT_EQ(serial.Written(150), Bytes(150, 0x5A));
    EXPECT_TRUE(serial.UntouchedFrom(150));
    const int before = device.OutputReports();
    const Bytes memory(94, 0x10);  // every byte a stuffing byte on other links; none here
    EXPECT_EQ(KR_WriteReaderMemory(id, 0x0010, 94, memory.data()), 1);
    EXPECT_EQ(device.OutputReports() - before, 2) << "a 101-byte frame is two reports";
    EXPECT_EQ(reader.LastRequest().payload, H("00 00 00 10 00 5E") + memory);

    // A fault, then the link goes on.
    reader.InjectFault({K::CorruptCheck});
    EXPECT_EQ(KR_GetReaderVersion(id), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED);
    EXPECT_EQ(KR_GetReaderVersion(id), 0x0107);

    EXPECT_EQ(KR_USBHIDFree(), 1);
    device.Destroy();
}

}  // namespace
}  // namespace kr::test
