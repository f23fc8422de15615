#include "link/Untfunction.h"

#include <cstring>

#include "link/Pccomm.h"
#include "platform/clock.h"

namespace kr {
namespace {

bool NeedsStuffing(uint8_t b) { return b == kStartMarker || b == kEndMarker || b == kStuffByte; }

uint8_t XorOf(const uint8_t* p, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= p[i];
    return x;
}

// The TCP/IP frame's address field always names reader 0x0001; the ReaderID only picks the socket.
constexpr uint16_t kTcpFrameAddress = 0x0001;

int ReceiveStream(LinkMode mode, int readerId, uint8_t* buf, int timeout) {
    auto read = [&](size_t have, int waitMs) {
        int cap = static_cast<int>(kReplyBufferSize - have);
        return mode == LinkSerial ? SerialRead(buf + have, cap, waitMs)
                                  : TcpRead(readerId, buf + have, cap, waitMs);
    };
    int r = read(0, 0);
    if (r == kReadOverrun) return kLinkFailure;
    size_t have = r > 0 ? static_cast<size_t>(r) : 0;
    if (r == kReadClosed) return static_cast<int>(have);

    const uint64_t start = platform::NowMs();
    const uint64_t limit = timeout > 0 ? static_cast<uint64_t>(timeout) * 100u : 0;
    size_t end = StreamFrameEnd(buf, have);
    while (end == 0) {
        const uint64_t elapsed = platform::NowMs() - start;
        if (elapsed >= limit) break;
        r = read(have, static_cast<int>(limit - elapsed));
        if (r == kReadOverrun) return kLinkFailure;
        if (r == kReadClosed) break;
        if (r > 0) have += static_cast<size_t>(r);
        end = StreamFrameEnd(buf, have);
    }
    // Bytes that came in behind a complete frame (a late reply's successor) are not part of it.
    return static_cast<int>(end ? end : have);
}

}  // namespace

size_t EscapeFrame(const uint8_t* frame, size_t count, uint8_t* out, size_t cap) {
    if (count < 2 || cap < 2) return 0;
    size_t o = 0;
    out[o++] = frame[0];
    for (size_t i = 1; i + 1 < count; ++i) {
        const size_t need = NeedsStuffing(frame[i]) ? 2 : 1;
        if (cap - o < need + 1) return 0;  // keep room for the end marker
        if (need == 2) out[o++] = kStuffByte;
        out[o++] = frame[i];
    }
    out[o++] = frame[count - 1];
    return o;
}

size_t UnescapeFrame(const uint8_t* stuffed, size_t count, uint8_t* out, size_t cap) {
    if (count < 2 || cap < 2) return 0;
    size_t o = 0;
    out[o++] = stuffed[0];
    for (size_t i = 1; i + 1 < count; ++i) {
        if (stuffed[i] == kStuffByte && i + 2 < count) ++i;  // the next byte is taken literally
        if (cap - o < 2) return 0;
        out[o++] = stuffed[i];
    }
    out[o++] = stuffed[count - 1];
    return o;
}

size_t BuildStreamFrame(uint8_t command, uint16_t address, const uint8_t* payload, size_t n,
                        uint8_t* out, size_t cap) {
    if (cap < 8 || n > cap - 8) return 0;
    const size_t length = n + 6;
    out[0] = kStartMarker;
    out[1] = Hi8(static_cast<int>(length));
    out[2] = Lo8(static_cast<int>(length));
    out[3] = Hi8(address);
    out[4] = Lo8(address);
    out[5] = command;
    if (n) std::memcpy(out + 6, payload, n);
    out[6 + n] = XorOf(out + 1, 5 + n);
    out[7 + n] = kEndMarker;
    return n + 8;
}

size_t BuildHidFrame(uint8_t command, uint16_t address, const uint8_t* payload, size_t n,
                     uint8_t* out, size_t cap) {
    if (cap < 6 || n > cap - 6) return 0;
    const size_t length = n + 6;
    out[0] = Hi8(static_cast<int>(length));
    out[1] = Lo8(static_cast<int>(length));
    out[2] = Hi8(address);
    out[3] = Lo8(address);
    out[4] = command;
    if (n) std::memcpy(out + 5, payload, n);
    out[5 + n] = XorOf(out, 5 + n);
    return length;
}

size_t StreamFrameEnd(const uint8_t* buf, size_t count) {
    if (count == 0 || buf[0] != kStartMarker) return 0;
    for (size_t i = 1; i < count; ++i) {
        if (buf[i] == kStuffByte) {
            ++i;  // the stuffed byte never ends the frame
        } else if (buf[i] == kEndMarker) {
            return i + 1;
        }
    }
    return 0;
}

int ParseReplyAs(FrameFamily family, const uint8_t* bytes, int count, ParsedReply* out,
                 uint8_t* data) {
    if (count <= 0) return -3;
    if (family == FrameFamily::Hid) {
        const size_t k = static_cast<size_t>(count);
        if (k < 7 || k - 7 > kReplyBufferSize) return -3;
        if (XorOf(bytes, k) != 0) return -2;
        out->address = Be16(bytes + 2);
        out->command = bytes[4];
        out->status = bytes[5];
        if (k > 7) std::memcpy(data, bytes + 6, k - 7);
        return static_cast<int>(k - 7);
    }
    uint8_t frame[kFrameBufferSize];
    const size_t k = UnescapeFrame(bytes, static_cast<size_t>(count), frame, sizeof frame);
    if (k < 9 || k - 9 > kReplyBufferSize) return -3;
    if (k != static_cast<size_t>(Be16(frame + 1)) + 2) return -1;
    if (XorOf(frame + 1, k - 2) != 0) return -2;
    out->address = Be16(frame + 3);
    out->command = frame[5];
    out->status = frame[6];
    if (k > 9) std::memcpy(data, frame + 7, k - 9);
    return static_cast<int>(k - 9);
}

LinkMode CurrentLinkMode() { return Link().mode; }

int SendCommand(uint8_t command, int readerId, int payloadLength, const uint8_t* payload) {
    if (payloadLength < 0 || (payloadLength > 0 && payload == nullptr)) return kLinkFailure;
    const size_t n = static_cast<size_t>(payloadLength);
    uint8_t frame[kFrameBufferSize];
    const LinkMode mode = Link().mode;
    switch (mode) {
        case LinkSerial:
        case LinkTcp: {
            const uint16_t address =
                mode == LinkTcp ? kTcpFrameAddress : static_cast<uint16_t>(readerId);
            const size_t len = BuildStreamFrame(command, address, payload, n, frame, sizeof frame);
            uint8_t stuffed[kFrameBufferSize];
            const size_t out = len ? EscapeFrame(frame, len, stuffed, sizeof stuffed) : 0;
            if (out == 0) return kLinkFailure;
            return mode == LinkSerial ? SerialWrite(stuffed, static_cast<int>(out))
                                      : TcpWrite(readerId, stuffed, static_cast<int>(out));
        }
        case LinkUsbHid: {
            const size_t len = BuildHidFrame(command, static_cast<uint16_t>(readerId), payload, n,
                                             frame, sizeof frame);
            if (len == 0) return kLinkFailure;
            return HidWrite(readerId, frame, static_cast<int>(len));
        }
        case LinkNone:
            break;
    }
    return 0;
}

int ReceiveReply(int readerId, uint8_t* buf, int timeout, int firstDelayMs) {
    switch (Link().mode) {
        case LinkSerial:
        case LinkTcp:
            return ReceiveStream(Link().mode, readerId, buf, timeout);
        case LinkUsbHid: {
            const int n = HidRead(readerId, buf, timeout, firstDelayMs);
            return n > 0 ? n : (n == kReadOverrun ? kLinkFailure : 0);
        }
        case LinkNone:
            break;
    }
    return 0;
}

int ParseReply(int* address, uint8_t* command, uint8_t* status, int count, const uint8_t* bytes,
               uint8_t* data) {
    ParsedReply r;
    const FrameFamily family = Link().mode == LinkUsbHid ? FrameFamily::Hid : FrameFamily::Stream;
    const int n = ParseReplyAs(family, bytes, count, &r, data);
    if (n >= 0) {
        *address = r.address;
        *command = r.command;
        *status = r.status;
    }
    return n;
}

Exchange CommandExchangeRouted(uint8_t command, int sendId, int receiveId, const uint8_t* payload,
                               int payloadLength, int timeout, int firstDelayMs) {
    Exchange x;
    if (SendCommand(command, sendId, payloadLength, payload) <= 0) return x;
    uint8_t buf[kReplyBufferSize];
    const int count = ReceiveReply(receiveId, buf, timeout, firstDelayMs);
    if (count <= 0) {
        x.outcome = count == 0 ? Exchange::Outcome::NoReply : Exchange::Outcome::BadFrame;
        return x;
    }
    const int n = ParseReply(&x.reply.address, &x.reply.command, &x.reply.status, count, buf,
                             x.data);
    if (n < 0) {
        x.outcome = Exchange::Outcome::BadFrame;
        return x;
    }
    x.length = n;
    x.status = x.reply.status;
    if (x.status != kStatusOk) {
        x.outcome = Exchange::Outcome::Refused;
        x.result = StatusAsInt(x.status);
        return x;
    }
    x.outcome = Exchange::Outcome::Ok;
    x.result = kOk;
    return x;
}

Exchange CommandExchange(uint8_t command, int readerId, const uint8_t* payload, int payloadLength,
                         int timeout, int firstDelayMs) {
    return CommandExchangeRouted(command, readerId, readerId, payload, payloadLength, timeout,
                                 firstDelayMs);
}

}  // namespace kr
