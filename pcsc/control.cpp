// SPDX-License-Identifier: MIT
#include "control.h"

extern "C" {
#include <reader.h>
}

#include <cstring>
#include <string>

#include "device_internal.h"
#include "link/Pccomm.h"
#include "link/Untfunction.h"
#include "link/errors.h"
#include "reader/Untreader.h"

namespace kr::pcsc {
namespace {

static_assert(kEscapeCode == SCARD_CTL_CODE(3500));

constexpr size_t kDisplayMax = 16;
constexpr size_t kTunnelDataMax = 98;

RESPONSECODE Give(const Bytes& bytes, UCHAR* out, DWORD outLength, DWORD* returned) {
    if (bytes.size() > outLength || (out == nullptr && !bytes.empty())) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    *returned = static_cast<DWORD>(bytes.size());
    return IFD_SUCCESS;
}

}  // namespace

// The reader's answer to one escape request: the status byte, then any reply data. CommFailed
// when the link failed, NotSupported when the request is not one of the escape's forms.
Result Device::Escape(const uint8_t* in, size_t length, Bytes& response) {
    response.clear();
    if (length < 1) return Result::NotSupported;
    const uint8_t* a = in + 1;
    const size_t n = length - 1;
    MutexLock g(mu_);
    UseTransport use(*transport_);
    comm_ = false;
    Reconnect();
    int r;
    Bytes data;
    switch (static_cast<EscapeFunction>(in[0])) {
        case EscapeFunction::Buzzer:
            if (n != 3) return Result::NotSupported;
            r = Buzzer(readerId_, a[0], a[1], a[2]);
            break;
        case EscapeFunction::Led:
            if (n != 5) return Result::NotSupported;
            r = Led(readerId_, a[0], a[1], a[2], a[3], a[4]);
            break;
        case EscapeFunction::Display: {
            if (n < 2 || n > 1 + kDisplayMax || a[0] < 1 || a[0] > 3) return Result::NotSupported;
            const std::string text(reinterpret_cast<const char*>(a + 1), n - 1);
            if (text.find('\0') != std::string::npos) return Result::NotSupported;
            r = LEDDisplay(readerId_, a[0], text.c_str());
            break;
        }
        case EscapeFunction::Tunnel: {
            if (n < 2 || n > 2 + kTunnelDataMax) return Result::NotSupported;
            uint8_t out[kMaxResponse];
            int outLength = 0;
            r = SendCMD(readerId_, a[0], a[1], static_cast<int>(n - 2), a + 2, &outLength, out);
            if (r == kOk) data.assign(out, out + outLength);
            // Whatever the tunnelled command did, the search mode is no longer known.
            searchMode_ = searchParameter_ = -1;
            break;
        }
        default:
            return Result::NotSupported;
    }
    if (r == kOk) {
        response.push_back(0x00);
        response.insert(response.end(), data.begin(), data.end());
        return Result::Ok;
    }
    // The error channel tells a refusal (with its status) from a link that failed.
    const ErrorChannel& e = LastError();
    if (e.kind != ErrorKind::Refused || e.status <= 0) return Result::CommFailed;
    response.push_back(static_cast<uint8_t>(e.status));
    return Result::Ok;
}

RESPONSECODE Control(Device& device, DWORD code, const UCHAR* in, DWORD inLength, UCHAR* out,
                     DWORD outLength, DWORD* returned) {
    if (code == CM_IOCTL_GET_FEATURE_REQUEST) {
        // One TLV per feature: tag, length 4, the control code high byte first. No PIN pad, no
        // display of the PC/SC kind: the escape alone.
        const Bytes features{FEATURE_CCID_ESC_COMMAND,
                             4,
                             static_cast<uint8_t>(kEscapeCode >> 24),
                             static_cast<uint8_t>(kEscapeCode >> 16),
                             static_cast<uint8_t>(kEscapeCode >> 8),
                             static_cast<uint8_t>(kEscapeCode)};
        return Give(features, out, outLength, returned);
    }
    if (code != kEscapeCode || in == nullptr) return IFD_ERROR_NOT_SUPPORTED;
    Bytes response;
    switch (device.Escape(in, inLength, response)) {
        case Result::Ok:
            return Give(response, out, outLength, returned);
        case Result::NotSupported:
            return IFD_ERROR_NOT_SUPPORTED;
        default:
            return IFD_COMMUNICATION_ERROR;
    }
}

}  // namespace kr::pcsc
