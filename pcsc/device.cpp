// SPDX-License-Identifier: MIT
#include "device.h"

#include <algorithm>
#include <cstring>

#include "cards/Untiso14443.h"
#include "cards/Untsam.h"
#include "device_internal.h"
#include "kreader.h"
#include "link/Pccomm.h"
#include "link/Untfunction.h"
#include "link/errors.h"
#include "link/hid_link.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "reader/Untreader.h"

namespace kr::pcsc {
namespace {

// Opens a reader on a serial, TCP or USB HID link and answers the slot calls for presence, power,
// ATR and APDU exchange. Slot 0 is the contactless card held in card_; slot n above that is
// sams_[n - 1]. Presence and PowerUp clear comm_ and run Reconnect before they send a command.
// Link failures pass through NoteLink, which marks a failed serial port so that a later Reconnect
// opens it again. The slot calls don't check the slot number, so the caller must keep it below
// Slots().
constexpr std::chrono::milliseconds kFirstReopenWait{250};
constexpr std::chrono::milliseconds kMaxReopenWait{2000};

// Wipes key bytes so that they do not linger in freed memory.
void Wipe(void* p, size_t n) {
    // The volatile access keeps the compiler from dropping writes to memory that is about to be
    // freed.
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// The number that ends a device path: /dev/ttyUSB3 gives 3, /dev/pts/12 gives 12; 0 for none.
uint32_t TrailingNumber(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && path[i - 1] >= '0' && path[i - 1] <= '9') --i;
    // At most four digits count, so the result stays within 9999 (0x270F) and fits the low half of
    // the channel id.
    if (path.size() - i > 4) return 0;
    uint32_t n = 0;
    for (; i < path.size(); ++i) n = n * 10 + static_cast<uint32_t>(path[i] - '0');
    return n;
}

}  // namespace

Device::Device(std::shared_ptr<Transport> t, int readerId, std::vector<int> sams)
    : transport_(std::move(t)), readerId_(readerId) {
    // The order of the list sets the PC/SC slot numbers: sams {3, 1} makes slot 1 the reader's SAM
    // 3 and slot 2 its SAM 1.
    for (int s : sams) {
        Sam sam;
        sam.slot = s;
        sams_.push_back(sam);
    }
}

Device::~Device() { Wipe(keys_.data(), sizeof keys_); }

std::unique_ptr<Device> Device::Open(const DeviceName& name, std::string* why,
                                     const std::vector<std::string>& hidTaken) {
    // tcp and serial point to the same object as t, typed for the calls Reconnect needs; both stay
    // null for a HID reader.
    std::shared_ptr<Transport> t;
    std::shared_ptr<IPDATA> tcp;
    std::shared_ptr<SerialLink> serial;
    int readerId = 0;
    switch (name.link) {
        case DeviceName::Link::Serial: {
            auto s = std::make_shared<SerialLink>(name.path);
            if (const int err = s->Open(name.baud); err != 0) {
                if (why) *why = std::string("cannot open ") + name.path + ": " + std::strerror(err);
                return nullptr;
            }
            t = s;
            serial = s;
            break;
        }
        case DeviceName::Link::Tcp: {
            auto r = std::make_shared<IPDATA>();
            if (const int err = ConnectAlone(*r, name.path, static_cast<uint16_t>(name.port));
                err != 0) {
                if (why) {
                    *why = std::string("cannot connect to ") + r->Describe() + ": " +
                           std::strerror(err);
                }
                return nullptr;
            }
            t = tcp = r;
            break;
        }
        case DeviceName::Link::Hid: {
            auto h = OpenHidReaderAlone(name.product, hidTaken);
            if (!h) {
                if (why) *why = "no USB HID reader opens";
                return nullptr;
            }
            // A negative id from the HID link is replaced by 0, the id that the other links use.
            readerId = h->readerId < 0 ? 0 : h->readerId;
            t = h;
            break;
        }
    }
    // The constructor is private, which rules out make_unique. No lock is needed up to the return,
    // as no other thread has the device yet.
    std::unique_ptr<Device> d(new Device(t, readerId, name.sams));
    d->tcp_ = tcp;
    d->serial_ = serial;
    d->baud_ = name.baud;
    switch (name.link) {
        case DeviceName::Link::Serial:
            // /dev/ttyUSB3 gives 0x00010003.
            d->channelId_ = 0x00010000u | TrailingNumber(name.path);
            break;
        case DeviceName::Link::Hid:
            d->hidPath_ = t->Describe();
            d->channelId_ = 0x00200000u | TrailingNumber(d->hidPath_);
            break;
        case DeviceName::Link::Tcp:
            d->channelId_ = static_cast<uint32_t>(name.port);
            break;
    }
    UseTransport use(*t);
    // A link that opens doesn't prove that a reader is behind it, so one must answer before the
    // device is handed out.
    if (GetReaderVersion(readerId) < 0) {
        if (why) *why = std::string("no reader answers on ") + t->Describe();
        return nullptr;
    }
    return d;
}

// With the search mode unknown, the next SearchMode call sends it again. The SAMs' old ATRs may
// stay, because Atr gives one out only while powered is set.
void Device::Restarted() {
    searchMode_ = searchParameter_ = -1;
    Forget();
    for (Sam& s : sams_) s.powered = false;
}

void Device::Reconnect() {
    if (tcp_) {
        {
            // The exchange lock covers only the look at the socket and is released before
            // ConnectAlone runs.
            MutexLock hold(tcp_->ExchangeLock());
            if (tcp_->socket.Connected()) return;
        }
        const std::string host = tcp_->address;
        // A failed attempt isn't reported here: the state stays as it was and the next call that
        // runs Reconnect tries again.
        if (ConnectAlone(*tcp_, host, tcp_->port) != 0) return;
        // Whatever the reader held before is gone with the connection.
        Restarted();
        return;
    }
    if (!serial_ || !serialLost_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < reopenAt_) return;
    int err;
    {
        MutexLock hold(serial_->ExchangeLock());
        err = serial_->Reopen(baud_);
    }
    // The port counts as back only once the reader answers too; a port that opens in silence goes
    // through the back-off like one that doesn't open.
    if (err == 0 && GetReaderVersion(readerId_) >= 0) {
        serialLost_ = false;
        Restarted();
        return;
    }
    // Failures in a row wait 250, 500, 1000 and then 2000 ms, counted from the start of the
    // attempt.
    reopenWait_ =
        reopenWait_.count() == 0 ? kFirstReopenWait : std::min(2 * reopenWait_, kMaxReopenWait);
    reopenAt_ = now + reopenWait_;
}

Result Device::NoteLink(Result r) {
    // The result passes through unchanged. A port already marked lost is left alone, since marking
    // it again would reset the back-off.
    if (r != Result::CommFailed || !serial_ || serialLost_) return r;
    // A write or read the system refused (EIO from an unplugged USB-serial adapter, a pty whose
    // other end closed); a reader that only stayed silent keeps its port.
    const ErrorKind kind = LastError().kind;
    if (kind == ErrorKind::NotSent || kind == ErrorKind::System) {
        serialLost_ = true;
        // A zero wait and a reopen time of now let the next Reconnect try at once.
        reopenWait_ = std::chrono::milliseconds{0};
        reopenAt_ = std::chrono::steady_clock::now();
    }
    return r;
}

Result Device::Presence(int slot) {
    MutexLock g(mu_);
    UseTransport use(*transport_);
    comm_ = false;
    Reconnect();
    if (slot != 0) return NoteLink(SamPresence(sams_[static_cast<size_t>(slot - 1)]));
    bool there;
    // A powered card is only checked, which keeps its activation; without one, Poll looks for a
    // card and fills card_.
    if (card_.powered) {
        there = StillThere();
        if (!there) Forget();
    } else {
        there = Poll();
    }
    // This comes before the answer in there, because false can also mean that the link failed.
    if (comm_) return NoteLink(Result::CommFailed);
    return there ? Result::Ok : Result::NotPresent;
}

bool Device::IsClassic() const {
    return card_.kind == Kind::Classic1K || card_.kind == Kind::Classic4K ||
           card_.kind == Kind::ClassicMini;
}

bool Device::IsUltralight() const {
    return card_.kind == Kind::Ultralight || card_.kind == Kind::UltralightC;
}

bool Device::IsIso4() const { return card_.kind == Kind::Iso4A || card_.kind == Kind::Iso4B; }

// A card found by polling is powered by activating it again (a powered one is reset that way);
// then its technology makes its ATR.
Result Device::PowerUpContactless(Bytes& atr) {
    bool fresh = false;
    // A card that Presence found, or that PowerDown left known, is used without a new poll; fresh
    // then stays false.
    if (card_.kind == Kind::None || card_.powered) {
        if (!Poll()) return comm_ ? Result::CommFailed : Result::PowerFailed;
        fresh = true;
    }
    // An authentication or a chosen FeliCa service doesn't outlive a power-up.
    card_.authSector = card_.authBlock = -1;
    card_.service = 0;
    const Result r = IsIso4()       ? PowerUpIso4()
                     : IsIso15693() ? PowerUpIso15693()
                     : IsFelica()   ? PowerUpFelica(fresh)
                                    : PowerUpMifare(fresh);
    if (r != Result::Ok) return r;
    card_.powered = true;
    atr = card_.atr;
    return Result::Ok;
}

Result Device::PowerUp(int slot, Bytes& atr) {
    MutexLock g(mu_);
    UseTransport use(*transport_);
    comm_ = false;
    atr.clear();
    Reconnect();
    if (slot != 0) return NoteLink(SamPowerUp(sams_[static_cast<size_t>(slot - 1)], atr));
    const Result r = PowerUpContactless(atr);
    // After a failure nothing is kept of the card, so the next try starts with a poll.
    if (r != Result::Ok) Forget();
    return NoteLink(r);
}

Result Device::PowerDown(int slot) {
    MutexLock g(mu_);
    UseTransport use(*transport_);
    if (slot == 0) {
        // The outcome is ignored: power-down succeeds even if the reader doesn't take the mode.
        if (card_.kind == Kind::Iso4B) SearchMode(KR_SEARCH_TYPE_A);
        // Kept: what the card is. Dropped: its activation and authentication.
        card_.powered = false;
        card_.atr.clear();
        card_.authSector = card_.authBlock = -1;
        return Result::Ok;
    }
    Sam& s = sams_[static_cast<size_t>(slot - 1)];
    // For a SAM only the handler's own record changes; no command goes to the reader.
    s.powered = false;
    s.atr.clear();
    return Result::Ok;
}

Bytes Device::Atr(int slot) {
    MutexLock g(mu_);
    if (slot == 0) return card_.powered ? card_.atr : Bytes{};
    const Sam& s = sams_[static_cast<size_t>(slot - 1)];
    return s.powered ? s.atr : Bytes{};
}

bool Device::Powered(int slot) {
    MutexLock g(mu_);
    return slot == 0 ? card_.powered : sams_[static_cast<size_t>(slot - 1)].powered;
}

size_t Device::MaxInput(int slot) const {
    return slot == 0 ? static_cast<size_t>(kApduPayloadSize) : static_cast<size_t>(kSamApduMax);
}

Result Device::Transmit(int slot, const uint8_t* apdu, size_t length, Bytes& response) {
    MutexLock g(mu_);
    UseTransport use(*transport_);
    comm_ = false;
    response.clear();
    if (length > kApduPayloadSize) return Result::CommFailed;
    const bool powered = slot == 0 ? card_.powered : sams_[static_cast<size_t>(slot - 1)].powered;
    // Reconnect isn't run in this call. Once Restarted has cleared the powered flags, commands end
    // here until the slot is powered up again.
    if (!powered) return Result::NotPresent;
    if (length < 4) {
        // Too short to be a command APDU: the card would get nothing it can read.
        response = Sw(kSwWrongLength);
        return Result::Ok;
    }
    if (slot != 0) {
        return NoteLink(SamApdu(sams_[static_cast<size_t>(slot - 1)], apdu, length, response));
    }
    if (apdu[0] == 0xFF) {
        response = Pseudo(apdu, length);
        // Pseudo returns only bytes, so a failed link shows in comm_ and a card that left shows as
        // Kind::None. Both are checked before the response counts.
        if (comm_) return NoteLink(Result::CommFailed);
        if (card_.kind == Kind::None) return Result::Removed;
        return Result::Ok;
    }
    // Only ISO 14443-4 cards take APDUs themselves; the other kinds are reached through class FF
    // alone.
    if (!IsIso4()) {
        response = Sw(kSwNotSupported);
        return Result::Ok;
    }
    return NoteLink(Iso4Apdu(apdu, length, response));
}

}  // namespace kr::pcsc
