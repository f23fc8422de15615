// SPDX-License-Identifier: MIT
// The PC/SC handler's entry points as pcscd calls them, with fuzzed calls (APDUs, pseudo-APDUs,
// power actions, buffer sizes, capability tags) and fuzzed reader replies. The reader is a USB HID
// device of this target's own behind the library's HID seam: while the channel opens, a simulated
// reader answers it honestly; after that each request frame gets the next fuzzed reply, echoing
// the request's command, until the replies run out (then the device fails at once, as an
// unplugged one does). Every output buffer is a heap block of exactly the size the call is given,
// so that AddressSanitizer sees a write past it.
//
// Input: a 16-bit script length (high byte first), the script, then the replies as in
// replies_fuzz (a 16-bit data length, a status byte and the data, per reply). Each script step is
// an operation byte (low 3 bits: the entry point; the rest: slot, action or tag) and what that
// operation reads from the script after it.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../sim/frames.h"
#include "../sim/reader.h"
#include "device.h"
#include "link/Untfunction.h"
#include "platform/hid_device.h"

namespace {

using kr::sim::Bytes;

constexpr DWORD kLun = 0x00010000;    // reader 1: slot 0 contactless, slots 1 and 2 SAMs
constexpr size_t kReportData = 63;    // frame bytes in one report
constexpr size_t kReportLength = 65;  // report number, count, data
constexpr int kMaxSteps = 64;

// Reads a byte stream front to back; past its end every byte reads 0.
struct Cursor {
    const uint8_t* p = nullptr;
    size_t n = 0;
    uint8_t u8() { return n ? (--n, *p++) : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    std::vector<uint8_t> bytes(size_t k) {
        k = std::min(k, n);
        std::vector<uint8_t> b(p, p + k);
        p += k;
        n -= k;
        return b;
    }
};

// One reader on the HID seam. Honest until Fuzz() is called: then the fuzzed replies.
class FuzzHidLayer final : public kr::platform::HidLayer {
  public:
    FuzzHidLayer() { sim_.AnswerAnyAddress(true); }
    std::vector<kr::platform::HidDeviceInfo> Enumerate() override {
        return {{"fuzz-hid", 0x0471, 0x114A, static_cast<int>(kReportLength),
                 static_cast<int>(kReportLength)}};
    }
    using kr::platform::HidLayer::Open;
    std::unique_ptr<kr::platform::HidDevice> Open(const std::string& path) override;

    void Honest() {
        fuzzing_ = false;
        input_.clear();
        frame_.clear();
    }
    void Fuzz(Cursor replies) {
        replies_ = replies;
        fuzzing_ = true;
    }

    // A whole request frame came in: queue its answer as input reports.
    void Request(const Bytes& frame) {
        input_.clear();
        Bytes wire;
        if (!fuzzing_) {
            const kr::sim::Response r = sim_.Process(kr::sim::Family::Hid, frame);
            for (const Bytes& c : r.chunks) wire.insert(wire.end(), c.begin(), c.end());
        } else {
            const auto req = kr::sim::DecodeRequest(kr::sim::Family::Hid, frame);
            if (!req) std::abort();  // the library never sends a frame that does not decode
            if (replies_.n < 3) return;
            const size_t length = replies_.u16() % (kr::kReplyBufferSize + 1);
            const uint8_t status = replies_.u8();
            wire = kr::sim::EncodeReply(kr::sim::Family::Hid, req->address, req->command, status,
                                        replies_.bytes(length));
        }
        for (size_t off = 0;; off += kReportData) {
            const size_t k = std::min(kReportData, wire.size() - off);
            Bytes report(kReportLength, 0);
            report[1] = static_cast<uint8_t>(k);
            if (k) std::memcpy(report.data() + 2, wire.data() + off, k);
            input_.push_back(std::move(report));
            if (k < kReportData) break;
        }
    }

    Bytes frame_;  // gathered from output reports
    std::deque<Bytes> input_;

  private:
    kr::sim::Reader sim_{0x0000};
    bool fuzzing_ = false;
    Cursor replies_;
};

class FuzzDevice final : public kr::platform::HidDevice {
  public:
    explicit FuzzDevice(FuzzHidLayer& l) : l_(l) {}
    int Write(const uint8_t* report, size_t length) override {
        if (length < 2) return static_cast<int>(length);
        const size_t c = std::min<size_t>(report[1], length - 2);
        l_.frame_.insert(l_.frame_.end(), report + 2, report + 2 + c);
        if (report[1] < kReportData) {
            Bytes frame;
            frame.swap(l_.frame_);
            l_.Request(frame);
        }
        return static_cast<int>(length);
    }
    int Read(uint8_t* buf, size_t cap, int timeoutMs) override {
        if (l_.input_.empty()) return timeoutMs == 0 ? 0 : -1;
        const Bytes r = std::move(l_.input_.front());
        l_.input_.pop_front();
        const size_t k = std::min(cap, r.size());
        std::memcpy(buf, r.data(), k);
        return static_cast<int>(k);
    }

  private:
    FuzzHidLayer& l_;
};

std::unique_ptr<kr::platform::HidDevice> FuzzHidLayer::Open(const std::string&) {
    return std::make_unique<FuzzDevice>(*this);
}

std::vector<UCHAR> Buffer(size_t n) { return std::vector<UCHAR>(n ? n : 1, 0xCC); }

char kName[] = "hid;sam=1,2";

void Step(Cursor& s) {
    const uint8_t op = s.u8();
    const uint8_t arg = op >> 3;
    const DWORD lun = kLun | (arg & 3);  // slot 3 does not exist
    switch (op & 7) {
        case 0: {
            const RESPONSECODE r = IFDHICCPresence(lun);
            if (r != IFD_ICC_PRESENT && r != IFD_ICC_NOT_PRESENT && r != IFD_COMMUNICATION_ERROR &&
                r != IFD_NO_SUCH_DEVICE)
                std::abort();
            break;
        }
        case 1: {
            static const DWORD kActions[] = {IFD_POWER_UP, IFD_RESET, IFD_POWER_DOWN, 0};
            const DWORD room = s.u8() % (MAX_ATR_SIZE + 8);
            std::vector<UCHAR> atr = Buffer(room);
            DWORD n = room;
            const RESPONSECODE r = IFDHPowerICC(lun, kActions[(arg >> 2) & 3], atr.data(), &n);
            if (n > room || (r == IFD_SUCCESS && n > MAX_ATR_SIZE)) std::abort();
            break;
        }
        case 2: {
            const size_t length = s.u16() % 1100;
            const std::vector<uint8_t> apdu = s.bytes(length);
            std::vector<UCHAR> tx(apdu.begin(), apdu.end());
            if (tx.empty()) tx.push_back(0);  // a valid pointer; TxLength says 0
            const DWORD room = s.u16() % 1100;
            std::vector<UCHAR> rx = Buffer(room);
            DWORD n = room;
            SCARD_IO_HEADER send{SCARD_PROTOCOL_T1, 8}, recv{0, 0};
            const RESPONSECODE r = IFDHTransmitToICC(
                lun, send, tx.data(), static_cast<DWORD>(apdu.size()), rx.data(), &n, &recv);
            if (n > room || (r == IFD_SUCCESS && n < 2)) std::abort();
            break;
        }
        case 3: {
            // The feature request, the reader-control escape with a request of the input's
            // bytes, or another code.
            const DWORD code = (arg & 4)   ? CM_IOCTL_GET_FEATURE_REQUEST
                               : (arg & 8) ? SCARD_CTL_CODE(3500)
                                           : SCARD_CTL_CODE(s.u8());
            const std::vector<uint8_t> request = s.bytes(s.u8() % 112);
            std::vector<UCHAR> in(request.begin(), request.end());
            if (in.empty()) in.push_back(0);  // a valid pointer; the length says 0
            std::vector<UCHAR> out = Buffer(s.u8());
            DWORD returned = 0xFFFF;
            const RESPONSECODE r =
                IFDHControl(lun, code, in.data(), static_cast<DWORD>(request.size()), out.data(),
                            static_cast<DWORD>(out.size()), &returned);
            if (returned > out.size() || (r != IFD_SUCCESS && returned != 0)) std::abort();
            break;
        }
        case 4: {
            static const DWORD kTags[] = {TAG_IFD_ATR,           SCARD_ATTR_ATR_STRING,
                                          TAG_IFD_SLOTS_NUMBER,  TAG_IFD_SIMULTANEOUS_ACCESS,
                                          TAG_IFD_THREAD_SAFE,   TAG_IFD_SLOT_THREAD_SAFE,
                                          SCARD_ATTR_CHANNEL_ID, SCARD_ATTR_ICC_PRESENCE};
            const DWORD room = s.u8() % (MAX_ATR_SIZE + 8);
            std::vector<UCHAR> value = Buffer(room);
            DWORD n = room;
            const RESPONSECODE r =
                IFDHGetCapabilities(lun, kTags[(arg >> 2) & 7], &n, value.data());
            if (r == IFD_SUCCESS && (n > room || n > MAX_ATR_SIZE)) std::abort();
            break;
        }
        case 5: {
            UCHAR value = 0;
            IFDHSetCapabilities(lun, s.u8(), 1, &value);
            IFDHSetProtocolParameters(lun, s.u8(), s.u8(), 0, 0, 0);
            break;
        }
        case 6: {
            // pcscd closes and opens a SAM slot of the open reader.
            const DWORD sam = kLun | (1 + (arg & 1));
            IFDHCloseChannel(sam);
            if (IFDHCreateChannelByName(sam, kName) != IFD_SUCCESS) std::abort();
            break;
        }
        case 7: {
            // The device string of a reader.conf entry, parsed only (never opened: it could name
            // any file or host).
            const std::vector<uint8_t> text = s.bytes(s.u8());
            std::string why;
            kr::pcsc::ParseDeviceName(std::string(text.begin(), text.end()), &why);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzHidLayer* layer = [] {
        auto* l = new FuzzHidLayer;
        kr::platform::SetHidLayer(l);
        return l;
    }();
    if (size < 2 || size > 16384) return 0;
    Cursor all{data, size};
    const size_t scriptLength = all.u16();
    const std::vector<uint8_t> script = all.bytes(scriptLength);  // an exact heap copy
    layer->Honest();
    if (IFDHCreateChannelByName(kLun, kName) != IFD_SUCCESS ||
        IFDHCreateChannelByName(kLun | 1, kName) != IFD_SUCCESS ||
        IFDHCreateChannelByName(kLun | 2, kName) != IFD_SUCCESS)
        std::abort();
    layer->Fuzz(all);
    Cursor s{script.data(), script.size()};
    for (int i = 0; i < kMaxSteps && s.n; ++i) Step(s);
    for (DWORD slot : {2u, 1u, 0u}) IFDHCloseChannel(kLun | slot);
    // The reader is gone with its last slot.
    if (IFDHICCPresence(kLun) != IFD_NO_SUCH_DEVICE) std::abort();
    return 0;
}
