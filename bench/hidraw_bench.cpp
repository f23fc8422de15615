// SPDX-License-Identifier: MIT
// Opening USB HID readers on the library's own hidraw path: a fake sysfs tree (one
// hidrawN/device/{uevent,report_descriptor} per reader) over /sys/class and a pseudo-terminal
// bind-mounted as each /dev/hidrawN, both in a private mount namespace of this process, so that
// the system's layer (the one the library uses without a test layer) enumerates and opens them.
// A responder thread per terminal gathers the output reports into frames for a simulated reader
// and answers 1 ms later in 64-byte input reports (unnumbered, as the kernel hands them over).
// Needs the right to make a mount namespace (root); skipped otherwise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kreader.h"
#include "reader.h"

namespace {

constexpr int kMaxReaders = 4;
constexpr int kAnswerDelayMs = 1;
constexpr size_t kOutputReport = 65;  // report number 0, count byte, 63 frame bytes
constexpr size_t kInputReport = 64;   // count byte, 63 frame bytes
constexpr size_t kReportData = 63;

// A vendor-defined collection with one 64-byte input and one 64-byte output report, unnumbered.
const unsigned char kDescriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                                     0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01,
                                     0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};

// One simulated reader behind a pseudo-terminal that stands for its hidraw node.
class PtyHidReader {
  public:
    // The reader answers each command after kAnswerDelayMs, as a real one takes its time.
    explicit PtyHidReader(uint16_t address) : reader_(address) {
        reader_.InjectFault({kr::sim::Fault::Kind::Delay, kAnswerDelayMs}, -1);
    }
    ~PtyHidReader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    bool Start() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char* name = ptsname(master_);
        if (!name) return false;
        name_ = std::filesystem::path(name).filename().string();
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return false;
        // Raw, so that reports pass unchanged; the settings stay while this end is open.
        termios t{};
        if (tcgetattr(slave_, &t) != 0) return false;
        cfmakeraw(&t);
        if (tcsetattr(slave_, TCSANOW, &t) != 0) return false;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    const std::string& name() const { return name_; }  // its number under /dev/pts

  private:
    void Serve() {
        std::vector<uint8_t> in, frame;
        uint8_t buf[1024];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            in.insert(in.end(), buf, buf + n);
            while (in.size() >= kOutputReport) {
                const size_t count = std::min<size_t>(in[1], kReportData);
                frame.insert(frame.end(), in.begin() + 2, in.begin() + 2 + count);
                const bool last = in[1] < kReportData;
                in.erase(in.begin(), in.begin() + kOutputReport);
                if (!last) continue;
                const kr::sim::Response r = reader_.Process(kr::sim::Family::Hid, frame);
                frame.clear();
                std::vector<uint8_t> bytes;
                for (const auto& chunk : r.chunks)
                    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                if (bytes.empty()) continue;
                if (r.delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
                for (size_t off = 0;; off += kReportData) {
                    const size_t c = std::min(kReportData, bytes.size() - off);
                    uint8_t report[kInputReport] = {static_cast<uint8_t>(c)};
                    std::memcpy(report + 1, bytes.data() + off, c);
                    if (::write(master_, report, sizeof report) !=
                        static_cast<ssize_t>(sizeof report))
                        break;
                    if (c < kReportData) break;
                }
            }
        }
    }
    kr::sim::Reader reader_;
    int master_ = -1, slave_ = -1;
    std::string name_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// The private mount namespace with the fake tree and nodes for kMaxReaders readers; made once.
struct Rig {
    std::deque<PtyHidReader> readers;
    std::string error;
    std::filesystem::path root;

    Rig() {
        for (int i = 0; i < kMaxReaders; ++i) {
            readers.emplace_back(static_cast<uint16_t>(i + 1));
            if (!readers.back().Start()) {
                error = "no pseudo-terminal";
                return;
            }
        }
        char tmpl[] = "/tmp/kreader-hidraw-rig-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error = "no temporary directory";
            return;
        }
        root = tmpl;
        // The new namespace is this thread's: the benchmark's, which opens the readers.
        if (unshare(CLONE_NEWNS) != 0) {
            error = "no private mount namespace (it needs root): " + std::string(strerror(errno));
            return;
        }
        // Nothing mounted here reaches the system's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error = "the mounts could not be made private";
            return;
        }
        const std::filesystem::path cls = root / "class";
        for (int i = 0; i < kMaxReaders; ++i) {
            const auto d = cls / "hidraw" / ("hidraw" + std::to_string(i)) / "device";
            std::filesystem::create_directories(d);
            std::ofstream(d / "uevent") << "DRIVER=hid-generic\nHID_ID=0003:00000471:0000114A\n";
            std::ofstream(d / "report_descriptor", std::ios::binary)
                .write(reinterpret_cast<const char*>(kDescriptor), sizeof kDescriptor);
        }
        // The nodes: a tmpfs over /dev (in this namespace only) with a file per reader, each
        // with its terminal bound over it.
        // The terminals stay reachable under the rig's directory once /dev is covered.
        const std::filesystem::path pts = root / "pts";
        std::filesystem::create_directories(pts);
        if (mount("/dev/pts", pts.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(cls.c_str(), "/sys/class", nullptr, MS_BIND, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
            error = "the fake tree could not be mounted";
            return;
        }
        for (int i = 0; i < kMaxReaders; ++i) {
            const std::string node = "/dev/hidraw" + std::to_string(i);
            const std::string slave = (pts / readers[static_cast<size_t>(i)].name()).string();
            std::ofstream{node};
            if (mount(slave.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                error = "a terminal could not be bound over " + node + ": " + strerror(errno);
                return;
            }
        }
    }
    ~Rig() {
        if (root.empty()) return;
        // The terminals' mount first: what is under it is the system's, never to be removed.
        const std::filesystem::path pts = root / "pts";
        if (umount2(pts.c_str(), MNT_DETACH) == 0 || errno == EINVAL || errno == ENOENT) {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

// Opening n readers of the rig (the first n nodes answer; the others have no device entry).
void BM_HidrawOpen(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    // Only the first n devices are listed: the others' entries are moved away for the run.
    const std::filesystem::path cls = "/sys/class/hidraw";
    for (int i = n; i < kMaxReaders; ++i)
        std::filesystem::rename(cls / ("hidraw" + std::to_string(i)),
                                cls / ("unlisted" + std::to_string(i)));
    for (auto _ : state) {
        if (KR_USBHIDInitial() != 1) {
            state.SkipWithError("open failed");
            break;
        }
        state.PauseTiming();
        int ids[kMaxReaders] = {};
        const int listed = KR_USBHIDListReaders(ids, kMaxReaders);
        bool good = listed == n;
        for (int i = 0; good && i < n; ++i) good = ids[i] == i + 1;
        state.ResumeTiming();
        if (!good) {
            state.SkipWithError("the readers are not listed at their addresses");
            break;
        }
    }
    KR_USBHIDFree();
    for (int i = n; i < kMaxReaders; ++i)
        std::filesystem::rename(cls / ("unlisted" + std::to_string(i)),
                                cls / ("hidraw" + std::to_string(i)));
}
BENCHMARK(BM_HidrawOpen)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
