// SPDX-License-Identifier: MIT
#include "platform/hidraw.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/clock.h"

namespace kr::platform {
namespace {

// "hidraw" followed by a decimal number; -1 otherwise.
int HidrawNumber(const std::string& name) {
    if (name.rfind("hidraw", 0) != 0 || name.size() == 6) return -1;
    int v = 0;
    for (size_t i = 6; i < name.size(); ++i) {
        // The bound is tested before the multiplication, so v ends at 1000009 at most and cannot
        // overflow an int.
        if (name[i] < '0' || name[i] > '9' || v > 100000) return -1;
        v = v * 10 + (name[i] - '0');
    }
    return v;
}

// An unreadable file and an empty one both give an empty string: ParseHidId then fails, and
// ParseReportDescriptor reports zero lengths and no numbering.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// HID_ID=BUS:VENDOR:PRODUCT, each in hex (0003:00000471:0000114A).
bool ParseHidId(const std::string& uevent, uint16_t& vendor, uint16_t& product) {
    std::istringstream lines(uevent);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("HID_ID=", 0) != 0) continue;
        const char* p = line.c_str() + 7;
        char* end = nullptr;
        // The bus is parsed only to find the colon after it; its value is dropped.
        std::strtoul(p, &end, 16);
        if (*end != ':') return false;
        const unsigned long v = std::strtoul(end + 1, &end, 16);
        if (*end != ':') return false;
        const char* q = end + 1;
        const unsigned long d = std::strtoul(q, &end, 16);
        // The range is checked before narrowing to 16 bits, and the outputs are set only on
        // success: 00000471 passes as 0x0471, while 00010000 is refused.
        if (end == q || v > 0xFFFF || d > 0xFFFF) return false;
        vendor = static_cast<uint16_t>(v);
        product = static_cast<uint16_t>(d);
        return true;
    }
    return false;
}

std::string Basename(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Walks the descriptor item by item, keeping the current global values in g, and adds each Input
// or Output field to the total of its report number. The longest total per direction gives the
// length: size 8 and count 63 make 504 bits, 63 bytes, so 64 with the number byte.
ReportLengths ParseReportDescriptor(const uint8_t* desc, size_t size) {
    struct Globals {
        uint32_t reportSize = 0, reportCount = 0, reportId = 0;
    };
    Globals g;
    std::vector<Globals> stack;
    // Totals are kept per report number because each report travels by itself; fields met before
    // any report number count under 0.
    std::map<uint32_t, uint64_t> inputBits, outputBits;
    ReportLengths out;
    size_t i = 0;
    while (i < size) {
        const uint8_t prefix = desc[i];
        if (prefix == 0xFE) {  // long item: size, tag, data; carries nothing we need
            if (i + 1 >= size) break;
            // Skips the prefix, size and tag bytes and then the data; landing beyond the end just
            // stops the loop.
            i += 3 + desc[i + 1];
            continue;
        }
        // The two low bits code the data size as 0, 1, 2 or 4 bytes, so code 3 means four.
        const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // A truncated last item ends the walk, and the fields summed so far still count.
        if (i + 1 + n > size) break;
        uint32_t data = 0;
        for (size_t k = 0; k < n; ++k) data |= static_cast<uint32_t>(desc[i + 1 + k]) << (8 * k);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (type == 1) {  // global
            switch (tag) {
                case 7:
                    g.reportSize = data;
                    break;
                case 8:
                    g.reportId = data;
                    out.numbered = true;
                    break;
                case 9:
                    g.reportCount = data;
                    break;
                case 10:
                    // Push saves all the globals, the report number included, and Pop brings them
                    // back; a Pop without a Push is ignored.
                    stack.push_back(g);
                    break;
                case 11:
                    if (!stack.empty()) {
                        g = stack.back();
                        stack.pop_back();
                    }
                    break;
                default:
                    break;
            }
        } else if (type == 0 && (tag == 8 || tag == 9)) {  // Input / Output
            // Widened first, since the product of two 32-bit values from the descriptor may need
            // 64 bits.
            const uint64_t bits = static_cast<uint64_t>(g.reportSize) * g.reportCount;
            (tag == 8 ? inputBits : outputBits)[g.reportId] += bits;
        }
        i += 1 + n;
    }
    auto longest = [](const std::map<uint32_t, uint64_t>& m) {
        uint64_t best = 0;
        // Bits round up to whole bytes: 12 bits give (12 + 7) / 8 = 2, reported as 3 with the
        // number byte.
        for (const auto& [id, bits] : m) best = std::max(best, (bits + 7) / 8);
        // The report number byte counts whether or not the device numbers its reports.
        return best ? static_cast<int>(std::min<uint64_t>(best + 1, 1u << 20)) : 0;
    };
    out.input = longest(inputBits);
    out.output = longest(outputBits);
    return out;
}

// The object owns the descriptor it was built with, which is why copying is deleted in the class.
HidrawDevice::~HidrawDevice() {
    if (fd_ >= 0) ::close(fd_);
}

int HidrawDevice::Write(const uint8_t* report, size_t length) {
    if (fd_ < 0 || length == 0) return -1;
    for (;;) {
        // hidraw takes the report number first and drops it itself when reports are unnumbered.
        const ssize_t w = ::write(fd_, report, length);
        if (w >= 0) return static_cast<int>(w);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return -1;
        // The layer opens devices non-blocking, so a full queue shows as EAGAIN; wait up to a
        // second for room, then try the same report again.
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0 || !(p.revents & POLLOUT)) return -1;
    }
}

int HidrawDevice::Read(uint8_t* buf, size_t cap, int timeoutMs) {
    if (fd_ < 0 || cap == 0) return -1;
    // The start is taken once, so retries share one time limit: with 500 ms asked and 200 gone,
    // the next poll gets 300. A negative timeout becomes 0, as poll would take it as waiting
    // forever.
    const uint64_t start = NowMs();
    for (;;) {
        const uint64_t elapsed = NowMs() - start;
        const int left = elapsed < static_cast<uint64_t>(std::max(timeoutMs, 0))
                             ? timeoutMs - static_cast<int>(elapsed)
                             : 0;
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return 0;
        if (!(p.revents & POLLIN)) return -1;  // unplugged or failed
        // An unnumbered report is read one byte further in, leaving buf[0] free for the 0 that
        // stands for its number.
        uint8_t* dst = numbered_ ? buf : buf + 1;
        const size_t room = numbered_ ? cap : cap - 1;
        // With cap 1 and no numbering there is no room for data; reading into scratch still takes
        // the report off the queue, and the caller gets just the number byte.
        uint8_t scratch[1];
        // A report is taken whole, even when only part of it fits.
        const ssize_t n = room ? ::read(fd_, dst, room) : ::read(fd_, scratch, 1);
        if (n < 0) {
            // Nothing was read, so go back to poll with the time that is left.
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        // End of file, such as a closed socket peer, must be -1 because 0 tells the caller that
        // time ran out.
        if (n == 0) return -1;
        if (numbered_) return static_cast<int>(n);
        buf[0] = 0;
        return room ? static_cast<int>(n) + 1 : 1;
    }
}

std::vector<HidDeviceInfo> HidrawLayer::Enumerate() {
    std::vector<std::pair<int, HidDeviceInfo>> found;
    DIR* d = opendir(sysfsRoot_.c_str());
    if (!d) return {};
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const int number = HidrawNumber(name);
        if (number < 0) continue;
        const std::string dev = sysfsRoot_ + "/" + name + "/device/";
        HidDeviceInfo info;
        if (!ParseHidId(ReadFile(dev + "uevent"), info.vendor, info.product)) continue;
        const std::string desc = ReadFile(dev + "report_descriptor");
        const ReportLengths len =
            ParseReportDescriptor(reinterpret_cast<const uint8_t*>(desc.data()), desc.size());
        info.inputReportLength = len.input;
        info.outputReportLength = len.output;
        info.described = true;
        info.numberedReports = len.numbered;
        info.path = devDir_ + "/" + name;
        found.emplace_back(number, std::move(info));
    }
    closedir(d);
    // readdir gives no fixed order. Sorting by number rather than name puts hidraw2 before
    // hidraw10.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HidDeviceInfo> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::unique_ptr<HidDevice> HidrawLayer::Open(const std::string& path) {
    // The node's file name is also its sysfs folder name, which leads from the path to the
    // descriptor.
    const std::string desc =
        ReadFile(sysfsRoot_ + "/" + Basename(path) + "/device/report_descriptor");
    const bool numbered =
        ParseReportDescriptor(reinterpret_cast<const uint8_t*>(desc.data()), desc.size()).numbered;
    // Non-blocking, so that all waiting happens in the polls of Read and Write, where it is
    // bounded; close-on-exec keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<HidrawDevice>(fd, numbered);
}

std::unique_ptr<HidDevice> HidrawLayer::Open(const HidDeviceInfo& info) {
    if (!info.described) return Open(info.path);
    const int fd = ::open(info.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<HidrawDevice>(fd, info.numberedReports);
}

namespace {
// The one slot shared by SetHidLayer and CurrentHidLayer, returned by reference so that the setter
// can assign to it. It holds a borrowed pointer and never deletes the layer.
HidLayer*& InstalledLayer() {
    static HidLayer* layer = nullptr;
    return layer;
}
}  // namespace

HidLayer& CurrentHidLayer() {
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static HidrawLayer system;
    HidLayer* l = InstalledLayer();
    return l ? *l : system;
}

void SetHidLayer(HidLayer* layer) { InstalledLayer() = layer; }

}  // namespace kr::platform
