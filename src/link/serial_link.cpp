// SPDX-License-Identifier: MIT
#include "link/serial_link.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/Pccomm.h"
#include "link/errors.h"
#include "link/trace.h"
#include "platform/port_names.h"

namespace kr {
namespace {

// The raw pass-through on a link other than serial goes to this USB HID reader.
constexpr int kPassThroughReader = 1;
constexpr int kDiscoveryBaud = 19200;

// Serialises opening and closing the port (never held by a command).
Mutex& SerialOpening() {
    static Mutex m;
    return m;
}

// Takes the port off the link and closes it once a command still running on it has ended.
bool CloseSerial() KR_REQUIRES(SerialOpening()) {
    std::shared_ptr<SerialLink> old;
    {
        LinkState& link = Link();
        MutexLock g(link.lists);
        old = std::move(link.serial);
    }
    if (!old) return false;
    MutexLock idle(old->ExchangeLock());
    old->Close();
    return true;
}

int OpenSerial(const std::string& path, const std::string& label, int baud) {
    MutexLock opening(SerialOpening());
    if (CloseSerial()) SetLinkMode(LinkNone);
    auto port = std::make_shared<SerialLink>(path);
    if (path.empty()) {
        SetError(ErrorKind::NotSent, "cannot open %s: no device has that port number",
                 label.c_str());
        return 0;
    }
    if (const int err = port->Open(baud); err != 0) {
        SetSystemError(err, "cannot open %s", label.c_str());
        return 0;
    }
    {
        LinkState& link = Link();
        MutexLock g(link.lists);
        link.serial = std::move(port);
    }
    SetLinkMode(LinkSerial);
    ClearError();
    return 1;
}

IoResult Failure(Io io) { return {io, 0, errno}; }

}  // namespace

IoResult SerialLink::DiscardStale() {
    // A late reply or line noise left from an earlier command must never reach this one. Output
    // is not flushed: every write has gone out whole before the exchange it belongs to ended.
    port_.DiscardInput();
    return {};
}

IoResult SerialLink::Write(const uint8_t* bytes, size_t count) {
    if (!port_.IsOpen()) return {Io::Failed, 0, EBADF};
    const int n = port_.Write(bytes, count);
    if (n < 0) return Failure(Io::Failed);
    return {Io::Ok, static_cast<size_t>(n), 0};
}

IoResult SerialLink::Read(uint8_t* buf, size_t cap, const Deadline& deadline) {
    if (!port_.IsOpen()) return {Io::Closed, 0, EBADF};
    const int waitMs = deadline.RemainingMs();
    if (waitMs > 0) {
        const auto w = port_.WaitReadable(waitMs);
        if (w == platform::SerialPort::WaitResult::Timeout) return {};
        if (w == platform::SerialPort::WaitResult::Closed) return Failure(Io::Closed);
    }
    // Read what is there straight into the buffer (0 when nothing is); a read that fills the
    // buffer is the only case where more may be waiting behind it.
    const int n = port_.Read(buf, cap);
    // Once the other side is gone the read fails (EIO).
    if (n < 0) return Failure(Io::Closed);
    if (static_cast<size_t>(n) < cap) return {Io::Ok, static_cast<size_t>(n), 0};
    const int more = port_.Waiting();
    if (more < 0) return Failure(Io::Closed);
    if (more == 0) return {Io::Ok, static_cast<size_t>(n), 0};
    // More than the longest reply frame at once is noise: dropped. Otherwise the reply does not
    // fit.
    if (static_cast<size_t>(n) + static_cast<size_t>(more) > kMaxStreamReply) {
        port_.DiscardInput();
        return {};
    }
    return {Io::Overrun, 0, 0};
}

std::shared_ptr<Transport> SerialTransport() {
    LinkState& link = Link();
    MutexLock g(link.lists);
    return link.serial;
}

int ComInitialByName(const char* device, int baud) {
    const std::string path = device ? device : "";
    return OpenSerial(path, path.empty() ? "the serial port (no device named)" : path, baud);
}

int ComInitial(int port, int baud) {
    const std::string path = platform::PortDevicePath(port);
    const std::string label = path.empty() ? "port " + std::to_string(port)
                                           : path + " (port " + std::to_string(port) + ")";
    return OpenSerial(path, label, baud);
}

int ComFree() {
    MutexLock opening(SerialOpening());
    CloseSerial();
    SetLinkMode(LinkNone);
    return 1;
}

int AutoGetPort() {
    for (const platform::PortEntry& e : platform::ListPortEntries()) {
        if (e.name.find("cyg") == std::string::npos) continue;
        // The entry's data is the port name "COMN": what follows the first three characters is
        // the port number.
        const char* digits = e.data.size() > 3 ? e.data.c_str() + 3 : "";
        char* end = nullptr;
        const long n = std::strtol(digits, &end, 10);
        if (end == digits) return 0;
        ComInitial(static_cast<int>(n), kDiscoveryBaud);
        return 1;
    }
    return 0;
}

namespace {

// The transport of the raw pass-through: the serial port on the serial link, else USB HID reader
// 1. Null (the error channel set) when there is none.
std::shared_ptr<Transport> PassThroughTransport(bool* serial) {
    *serial = CurrentLinkMode() == LinkSerial;
    if (*serial) return ResolveTransport(LinkSerial, 0);
    std::shared_ptr<Transport> t = HidTransportFor(kPassThroughReader);
    if (!t) {
        SetError(ErrorKind::NotSent, "no USB HID reader answers to ReaderID %d",
                 kPassThroughReader);
    }
    return t;
}

void TraceRaw(TraceDirection d, const Transport& t, const uint8_t* bytes, size_t n) {
    TraceFrame(d, t, kPassThroughReader, bytes, n, nullptr, 0, 0);
}

}  // namespace

int FreeSendData(int length, const unsigned char* data) {
    if (length < 0 || (length > 0 && data == nullptr)) {
        SetError(ErrorKind::NotSent, "the data to send are missing");
        return kLinkFailure;
    }
    bool serial = false;
    const std::shared_ptr<Transport> t = PassThroughTransport(&serial);
    if (!t) return serial ? kLinkFailure : kNoHidReader;
    MutexLock hold(t->ExchangeLock());
    IoResult r = t->DiscardStale();
    if (r.io == Io::Ok) {
        TraceRaw(TraceDirection::Sent, *t, data, static_cast<size_t>(length));
        r = t->Write(data, static_cast<size_t>(length));
    }
    if (r.io != Io::Ok) {
        if (r.sysErrno) {
            SetSystemError(r.sysErrno, "cannot write to %s", t->Describe().c_str());
        } else {
            SetError(ErrorKind::NotSent, "cannot write to %s", t->Describe().c_str());
        }
        return kLinkFailure;
    }
    ClearError();
    // The serial port reports the bytes written; a USB HID reader that its reports went out.
    return serial ? static_cast<int>(r.count) : kOk;
}

int FreeReadData(int* length, unsigned char* buffer, int timeout) {
    if (length == nullptr || buffer == nullptr) {
        SetError(ErrorKind::NotSent, "an output buffer is missing");
        return kLinkFailure;
    }
    bool serial = false;
    const std::shared_ptr<Transport> t = PassThroughTransport(&serial);
    if (!t && !serial) return kNoHidReader;
    uint8_t tmp[kReplyBufferSize];
    IoResult r{};
    if (t) {
        MutexLock hold(t->ExchangeLock());
        if (serial) {
            // What is waiting at this moment; the timeout is not used on this link.
            r = t->Read(tmp, sizeof tmp, Deadline::AfterMs(0));
        } else {
            const Deadline deadline = Deadline::After100Ms(timeout);
            r = t->Read(tmp, sizeof tmp, deadline);
        }
        if (r.count > 0) TraceRaw(TraceDirection::Received, *t, tmp, r.count);
    }
    if (!serial && r.io == Io::Failed) {
        SetError(ErrorKind::NotSent, "the USB HID reader's device is not open");
        return kLinkFailure;
    }
    if (!serial && r.io == Io::Overrun) {
        SetError(ErrorKind::Malformed, "the reader's data overrun the %zu-byte buffer",
                 kReplyBufferSize);
        return kLinkFailure;
    }
    const int count = r.io == Io::Overrun ? 0 : static_cast<int>(r.count);
    if (count > 0) std::memcpy(buffer, tmp, static_cast<size_t>(count));
    *length = count;
    ClearError();
    return count;
}

}  // namespace kr
