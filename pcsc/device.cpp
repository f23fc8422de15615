// SPDX-License-Identifier: MIT
#include "device.h"

#include <cstdlib>
#include <cstring>

#include "cards/Untiso14443.h"
#include "cards/Untiso14443b.h"
#include "cards/Untntag.h"
#include "cards/Untsam.h"
#include "kreader.h"
#include "link/Pccomm.h"
#include "link/Untfunction.h"
#include "link/hid_link.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "reader/Untreader.h"

namespace kr::pcsc {
namespace {

constexpr int kNoCardStatus = 0x14;  // the reader's "no card answered"
constexpr int kNotAuthenticatedStatus = 0x16;
constexpr int kSamAbsentStatus = 0x41;
constexpr size_t kMaxAtr = 33;
constexpr size_t kMaxResponse = 1024;

// Card names of the PC/SC storage-card ATR.
constexpr uint16_t kNameClassic1K = 0x0001;
constexpr uint16_t kNameClassic4K = 0x0002;
constexpr uint16_t kNameUltralight = 0x0003;
constexpr uint16_t kNameClassicMini = 0x0026;
constexpr uint16_t kNameUltralightC = 0x003A;
constexpr uint16_t kNameUnknown = 0x0000;

constexpr uint8_t kUlcProbePage = 0x2B;  // beyond an Ultralight's 16 pages, inside a C's 48

Bytes Sw(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }
const uint16_t kSwOk = 0x9000;
const uint16_t kSwFailed = 0x6300;
const uint16_t kSwNotAuthenticated = 0x6982;
const uint16_t kSwNotSupported = 0x6A81;
const uint16_t kSwWrongLength = 0x6700;

uint8_t Tck(const Bytes& atr) {
    uint8_t x = 0;
    for (size_t i = 1; i < atr.size(); ++i) x ^= atr[i];
    return x;
}

bool ParseNumber(const std::string& s, int min, int max, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 0);
    if (*end || v < min || v > max) return false;
    out = static_cast<int>(v);
    return true;
}

int SectorOf(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }

// Wipes key bytes so that they do not linger in freed memory.
void Wipe(void* p, size_t n) {
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = 0;
}

}  // namespace

std::optional<DeviceName> ParseDeviceName(const std::string& text, std::string* why) {
    auto fail = [&](const std::string& w) -> std::optional<DeviceName> {
        if (why) *why = w;
        return std::nullopt;
    };
    DeviceName d;
    // pcscd's configuration takes ';' and '=' only inside quotes, and passes the quotes on.
    std::string unquoted = text;
    if (unquoted.size() >= 2 && unquoted.front() == '"' && unquoted.back() == '"') {
        unquoted = unquoted.substr(1, unquoted.size() - 2);
    }
    std::string link = unquoted;
    const size_t semi = unquoted.find(';');
    if (semi != std::string::npos) {
        link = unquoted.substr(0, semi);
        std::string options = unquoted.substr(semi + 1);
        if (options.rfind("sam=", 0) != 0) {
            return fail(std::string("unknown option '") + options + "' (sam=1,2)");
        }
        std::string list = options.substr(4);
        size_t start = 0;
        while (start <= list.size()) {
            const size_t comma = std::min(list.find(',', start), list.size());
            int slot = 0;
            if (!ParseNumber(list.substr(start, comma - start), 1, 3, slot)) {
                return fail("sam= takes SAM slots 1 to 3, as in sam=1,2");
            }
            for (int s : d.sams)
                if (s == slot) {
                    return fail(std::string("sam= names slot ") + std::to_string(slot) + " twice");
                }
            d.sams.push_back(slot);
            start = comma + 1;
        }
    }
    if (link.rfind("serial:", 0) == 0) {
        d.link = DeviceName::Link::Serial;
        d.path = link.substr(7);
        const size_t colon = d.path.rfind(':');
        if (colon != std::string::npos) {
            int baud = 0;
            if (!ParseNumber(d.path.substr(colon + 1), 1200, 4000000, baud)) {
                return fail("serial:PATH[:BAUD] needs a baud rate, not '" +
                            d.path.substr(colon + 1) + "'");
            }
            d.baud = baud;
            d.path.resize(colon);
        }
        if (d.path.empty()) return fail("serial: needs a device path");
    } else if (link.rfind("tcp:", 0) == 0) {
        d.link = DeviceName::Link::Tcp;
        const std::string rest = link.substr(4);
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos || !ParseNumber(rest.substr(colon + 1), 1, 65535, d.port)) {
            return fail("tcp:HOST:PORT needs a port from 1 to 65535");
        }
        d.path = rest.substr(0, colon);
        if (d.path.size() > 2 && d.path.front() == '[' && d.path.back() == ']') {
            d.path = d.path.substr(1, d.path.size() - 2);
        }
        if (d.path.empty()) return fail("tcp:HOST:PORT needs a host");
    } else if (link == "hid" || link.rfind("hid:", 0) == 0) {
        // "hid:" is the default product: pcscd takes a name without a colon for a file path and
        // refuses its configuration when there is no such file, so "hid" works only elsewhere.
        d.link = DeviceName::Link::Hid;
        d.product = kDefaultHidProduct;
        if (link.size() > 4 && !ParseNumber(link.substr(4), 0, 0xFFFF, d.product)) {
            return fail("hid:PRODUCT needs a product number such as 0x114A");
        }
    } else {
        return fail(std::string("'") + link +
                    "' is not serial:PATH[:BAUD], tcp:HOST:PORT or hid:[PRODUCT]");
    }
    return d;
}

Bytes Iso4Atr(const Bytes& historical) {
    const size_t n = std::min<size_t>(historical.size(), 15);
    // Room first, then byte by byte: GCC 12 misjudges an insert into a regrown small vector.
    Bytes atr;
    atr.reserve(5 + n);
    atr.push_back(0x3B);
    atr.push_back(static_cast<uint8_t>(0x80 | n));
    atr.push_back(0x80);
    atr.push_back(0x01);
    for (size_t i = 0; i < n; ++i) atr.push_back(historical[i]);
    atr.push_back(Tck(atr));
    return atr;
}

Bytes StorageAtr(uint16_t cardName) {
    Bytes atr{0x3B,
              0x8F,
              0x80,
              0x01,
              0x80,
              0x4F,
              0x0C,
              0xA0,
              0x00,
              0x00,
              0x03,
              0x06,
              0x03,
              static_cast<uint8_t>(cardName >> 8),
              static_cast<uint8_t>(cardName),
              0x00,
              0x00,
              0x00,
              0x00};
    atr.push_back(Tck(atr));
    return atr;
}

Bytes AtsHistoricalBytes(const Bytes& ats) {
    if (ats.size() < 2 || ats[0] != ats.size()) return {};
    size_t i = 2;
    for (uint8_t bit : {0x10, 0x20, 0x40})
        if (ats[1] & bit) ++i;
    if (i > ats.size()) return {};
    return Bytes(ats.begin() + static_cast<std::ptrdiff_t>(i), ats.end());
}

Device::Device(std::shared_ptr<Transport> t, int readerId, std::vector<int> sams)
    : transport_(std::move(t)), readerId_(readerId) {
    for (int s : sams) {
        Sam sam;
        sam.slot = s;
        sams_.push_back(sam);
    }
}

Device::~Device() { Wipe(keys_.data(), sizeof keys_); }

std::unique_ptr<Device> Device::Open(const DeviceName& name, std::string* why) {
    std::shared_ptr<Transport> t;
    std::shared_ptr<IPDATA> tcp;
    int readerId = 0;
    switch (name.link) {
        case DeviceName::Link::Serial: {
            auto s = std::make_shared<SerialLink>(name.path);
            if (const int err = s->Open(name.baud); err != 0) {
                if (why) *why = std::string("cannot open ") + name.path + ": " + std::strerror(err);
                return nullptr;
            }
            t = s;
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
            auto h = OpenHidReaderAlone(name.product);
            if (!h) {
                if (why) *why = "no USB HID reader opens";
                return nullptr;
            }
            readerId = h->readerId < 0 ? 0 : h->readerId;
            t = h;
            break;
        }
    }
    std::unique_ptr<Device> d(new Device(t, readerId, name.sams));
    d->tcp_ = tcp;
    UseTransport use(*t);
    if (GetReaderVersion(readerId) < 0) {
        if (why) *why = std::string("no reader answers on ") + t->Describe();
        return nullptr;
    }
    return d;
}

void Device::Reconnect() {
    if (!tcp_) return;
    {
        MutexLock hold(tcp_->ExchangeLock());
        if (tcp_->socket.Connected()) return;
    }
    const std::string host = tcp_->address;
    if (ConnectAlone(*tcp_, host, tcp_->port) != 0) return;
    // Whatever the reader held before is gone with the connection.
    searchMode_ = -1;
    Forget();
    for (Sam& s : sams_) s.powered = false;
}

bool Device::SearchMode(int mode) {
    if (searchMode_ == mode) return true;
    const int r = SearchCardMode(readerId_, mode);
    if (r < 0) comm_ = true;
    if (r != kOk) return false;
    searchMode_ = mode;
    return true;
}

bool Device::ActivateA(Bytes& uid, uint8_t& sak) {
    if (!SearchMode(KR_SEARCH_TYPE_A)) return false;
    uint16_t atqa = 0;
    int r = RequestCard(readerId_, KR_WUPA, &atqa);
    if (r < 0) comm_ = true;
    if (r != kOk) return false;
    uint8_t length = 0, bytes[10];
    r = AntiCollideAndSelect(readerId_, KR_WUPA, &sak, &length, bytes);
    if (r < 0) comm_ = true;
    if (r <= 0) return false;
    uid.assign(bytes, bytes + length);
    return true;
}

bool Device::ReselectA() {
    Bytes uid;
    uint8_t sak = 0;
    return ActivateA(uid, sak) && uid == card_.uid;
}

bool Device::Poll() {
    Forget();
    Bytes uid;
    uint8_t sak = 0;
    if (ActivateA(uid, sak)) {
        card_.uid = uid;
        card_.sak = sak;
        if (sak & 0x20) {
            card_.kind = Kind::Iso4A;
        } else if (sak == 0x08 || sak == 0x88) {
            card_.kind = Kind::Classic1K;
        } else if (sak == 0x18) {
            card_.kind = Kind::Classic4K;
        } else if (sak == 0x09) {
            card_.kind = Kind::ClassicMini;
        } else if (sak == 0x00) {
            card_.kind = Kind::Ultralight;  // told apart from the C at power-up
        } else {
            card_.kind = Kind::OtherA;
        }
        return true;
    }
    if (comm_ || !SearchMode(KR_SEARCH_TYPE_B)) return false;
    int length = 0;
    uint8_t answer[64];
    const int r = TypeBReset(readerId_, KR_REQB, &length, answer);
    if (r < 0) comm_ = true;
    SearchMode(KR_SEARCH_TYPE_A);
    // ATQB: 0x50, PUPI, four bytes of application data, three of protocol information; then
    // the ATTRIB answer's first byte.
    if (r != kOk || length < 12 || answer[0] != 0x50) return false;
    card_.kind = Kind::Iso4B;
    card_.uid.assign(answer + 1, answer + 5);
    card_.historical.assign(answer + 5, answer + 12);
    card_.historical.push_back(length > 12 ? static_cast<uint8_t>(answer[12] & 0xF0) : 0x00);
    return true;
}

bool Device::IsClassic() const {
    return card_.kind == Kind::Classic1K || card_.kind == Kind::Classic4K ||
           card_.kind == Kind::ClassicMini;
}

bool Device::IsUltralight() const {
    return card_.kind == Kind::Ultralight || card_.kind == Kind::UltralightC;
}

// Whether the powered card is still in the field, asked without losing what the client built up
// with it: a read of the authenticated block (MIFARE Classic) or of page 0 (Ultralight), a new
// selection where nothing is to lose. An ISO 14443-4 card is taken to be there until an APDU
// finds it gone: every probe the reader offers would break its session.
bool Device::StillThere() {
    uint8_t data[16];
    if (IsClassic() && card_.authBlock >= 0) {
        const int r = ReadaBlock(readerId_, card_.authBlock, 16, data);
        if (r < 0) comm_ = true;
        return r == kOk || (r > 0 && r != kNoCardStatus);
    }
    if (IsUltralight()) {
        const int r = ReadaBlock(readerId_, 0, 16, data);
        if (r < 0) comm_ = true;
        return r == kOk || (r > 0 && r != kNoCardStatus);
    }
    if (card_.kind == Kind::Iso4A || card_.kind == Kind::Iso4B) return true;
    return ReselectA();
}

Result Device::Presence(int slot) {
    MutexLock g(mu_);
    UseTransport use(*transport_);
    comm_ = false;
    Reconnect();
    if (slot == 0) {
        bool there;
        if (card_.powered) {
            there = StillThere();
            if (!there) Forget();
        } else {
            there = Poll();
        }
        if (comm_) return Result::CommFailed;
        return there ? Result::Ok : Result::NotPresent;
    }
    Sam& s = sams_[static_cast<size_t>(slot - 1)];
    if (s.powered) return Result::Ok;
    int length = 0;
    uint8_t atr[kMaxResponse];
    const int r = SamReset(readerId_, s.slot, &length, atr);
    if (r < 0) return Result::CommFailed;
    return r == kOk ? Result::Ok : Result::NotPresent;
}

Device::Kind Device::ClassifyUltralight() {
    uint8_t version[8];
    if (NtagGetVersion(readerId_, version) == kOk) return Kind::Ultralight;  // NTAG: same name
    if (!ReselectA()) return Kind::Ultralight;
    uint8_t data[16];
    const Kind k = ReadaBlock(readerId_, kUlcProbePage, 16, data) == kOk ? Kind::UltralightC
                                                                         : Kind::Ultralight;
    return k;
}

Result Device::PowerUpContactless(Bytes& atr) {
    bool fresh = false;
    if (card_.kind == Kind::None || card_.powered) {
        // A reset of a powered card activates it anew.
        if (!Poll()) return comm_ ? Result::CommFailed : Result::PowerFailed;
        fresh = true;
    }
    if (!fresh && card_.kind != Kind::Iso4A && card_.kind != Kind::Iso4B && !ReselectA()) {
        return comm_ ? Result::CommFailed : Result::PowerFailed;
    }
    card_.authSector = card_.authBlock = -1;
    switch (card_.kind) {
        case Kind::Iso4A: {
            int length = 0;
            uint8_t ats[256];
            const int r = TypeAReset(readerId_, KR_WUPA, 0, &length, ats);
            if (r < 0) return Result::CommFailed;
            if (r != kOk) return Result::PowerFailed;
            card_.historical = AtsHistoricalBytes(Bytes(ats, ats + length));
            card_.atr = Iso4Atr(card_.historical);
            break;
        }
        case Kind::Iso4B:
            // Poll() left the card activated (ATTRIB done) and the field back on Type A: it
            // stays on Type B while the card is powered.
            if (!SearchMode(KR_SEARCH_TYPE_B)) return Result::CommFailed;
            {
                int length = 0;
                uint8_t answer[64];
                const int r = TypeBReset(readerId_, KR_REQB, &length, answer);
                if (r < 0) return Result::CommFailed;
                if (r != kOk || length < 5 ||
                    !std::equal(answer + 1, answer + 5, card_.uid.begin())) {
                    SearchMode(KR_SEARCH_TYPE_A);
                    return Result::PowerFailed;
                }
            }
            card_.atr = Iso4Atr(card_.historical);
            break;
        case Kind::Ultralight:
        case Kind::UltralightC:
            card_.kind = ClassifyUltralight();
            if (!ReselectA()) return comm_ ? Result::CommFailed : Result::PowerFailed;
            card_.atr =
                StorageAtr(card_.kind == Kind::UltralightC ? kNameUltralightC : kNameUltralight);
            break;
        case Kind::Classic1K:
            card_.atr = StorageAtr(kNameClassic1K);
            break;
        case Kind::Classic4K:
            card_.atr = StorageAtr(kNameClassic4K);
            break;
        case Kind::ClassicMini:
            card_.atr = StorageAtr(kNameClassicMini);
            break;
        case Kind::OtherA:
        case Kind::None:
            card_.atr = StorageAtr(kNameUnknown);
            break;
    }
    card_.powered = true;
    atr = card_.atr;
    return Result::Ok;
}

Result Device::PowerUp(int slot, Bytes& atr) {
    MutexLock g(mu_);
    UseTransport use(*transport_);
    comm_ = false;
    atr.clear();
    if (slot == 0) {
        const Result r = PowerUpContactless(atr);
        if (r != Result::Ok) Forget();
        return r;
    }
    Sam& s = sams_[static_cast<size_t>(slot - 1)];
    s.powered = false;
    s.atr.clear();
    int length = 0;
    uint8_t answer[kMaxResponse];
    const int r = SamReset(readerId_, s.slot, &length, answer);
    if (r < 0) return Result::CommFailed;
    if (r != kOk || length < 2 || static_cast<size_t>(length) > kMaxAtr) {
        return Result::PowerFailed;
    }
    s.atr.assign(answer, answer + length);
    s.powered = true;
    atr = s.atr;
    return Result::Ok;
}

Result Device::PowerDown(int slot) {
    MutexLock g(mu_);
    UseTransport use(*transport_);
    if (slot == 0) {
        if (card_.kind == Kind::Iso4B) SearchMode(KR_SEARCH_TYPE_A);
        // Kept: what the card is. Dropped: its activation and authentication.
        card_.powered = false;
        card_.atr.clear();
        card_.authSector = card_.authBlock = -1;
        return Result::Ok;
    }
    Sam& s = sams_[static_cast<size_t>(slot - 1)];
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

Result Device::Transmit(int slot, const uint8_t* apdu, size_t length, Bytes& response) {
    MutexLock g(mu_);
    UseTransport use(*transport_);
    comm_ = false;
    response.clear();
    if (length < 4 || length > kApduPayloadSize) return Result::CommFailed;
    int n = 0;
    uint8_t out[kMaxResponse];
    int r;
    if (slot == 0) {
        if (!card_.powered) return Result::NotPresent;
        if (apdu[0] == 0xFF) {
            response = Pseudo(apdu, length);
            if (comm_) return Result::CommFailed;
            if (card_.kind == Kind::None) return Result::NotPresent;
            return Result::Ok;
        }
        if (card_.kind != Kind::Iso4A && card_.kind != Kind::Iso4B) {
            response = Sw(kSwNotSupported);
            return Result::Ok;
        }
        r = TypeACos(readerId_, static_cast<int>(length), apdu, &n, out);
        if (r > 0 && r != kOk) {
            // The reader found no card to take the APDU.
            Forget();
            return Result::NotPresent;
        }
    } else {
        Sam& s = sams_[static_cast<size_t>(slot - 1)];
        if (!s.powered) return Result::NotPresent;
        if (length > static_cast<size_t>(kSamApduMax)) return Result::NotSupported;
        r = SamCos(readerId_, s.slot, static_cast<int>(length), apdu, &n, out);
        if (r > 0 && r != kOk) {
            if (r == kSamAbsentStatus) {
                s.powered = false;
                return Result::NotPresent;
            }
            return Result::CommFailed;
        }
    }
    if (r != kOk) return Result::CommFailed;
    if (n < 2) return Result::CommFailed;  // a response always ends in SW1 SW2
    response.assign(out, out + n);
    return Result::Ok;
}

// Pseudo-APDUs of the PC/SC storage-card convention (class FF), answered by the handler.
Bytes Device::Pseudo(const uint8_t* apdu, size_t length) {
    const uint8_t ins = apdu[1];
    switch (ins) {
        case 0xCA:
            if (length != 5) return Sw(kSwWrongLength);
            if (apdu[3] != 0x00) return Sw(kSwNotSupported);
            return GetData(apdu[2], apdu[4]);
        case 0x82:
            return LoadKey(apdu, length);
        case 0x86:
            return Authenticate(apdu, length);
        case 0xB0:
            return ReadBinary(apdu, length);
        case 0xD6:
            return UpdateBinary(apdu, length);
        default:
            return Sw(kSwNotSupported);
    }
}

Bytes Device::GetData(uint8_t p1, uint8_t le) {
    Bytes data;
    if (p1 == 0x00) {
        data = card_.uid;
    } else if (p1 == 0x01 && (card_.kind == Kind::Iso4A || card_.kind == Kind::Iso4B)) {
        data = card_.historical;
    } else {
        return Sw(kSwNotSupported);
    }
    if (le != 0 && le < data.size()) {
        return {0x6C, static_cast<uint8_t>(data.size())};  // the right Le
    }
    // A longer Le gets the data as they are: nothing is padded onto a UID.
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

// FF 82 P1 NN 06 K0..K5: P1 00 is a volatile key held by the handler; the reader's own key store
// (non-volatile) is not offered.
Bytes Device::LoadKey(const uint8_t* apdu, size_t length) {
    if (length < 5 || apdu[4] != 6 || length != 11) return Sw(kSwWrongLength);
    if (apdu[2] != 0x00 || apdu[3] >= kKeySlots) return Sw(kSwNotSupported);
    std::memcpy(keys_[apdu[3]].data(), apdu + 5, 6);
    keyLoaded_[apdu[3]] = true;
    return Sw(kSwOk);
}

// FF 86 00 00 05 01 00 BB TT NN: general authenticate of block BB with key type TT (60 or 61)
// from the volatile slot NN.
Bytes Device::Authenticate(const uint8_t* apdu, size_t length) {
    if (length < 5 || apdu[4] != 5 || length != 10) return Sw(kSwWrongLength);
    if (apdu[2] != 0 || apdu[3] != 0 || apdu[5] != 0x01 || apdu[6] != 0x00) {
        return Sw(kSwNotSupported);
    }
    if (!IsClassic()) return Sw(kSwNotSupported);
    const uint8_t block = apdu[7], type = apdu[8], slot = apdu[9];
    if ((type != KR_KEY_A && type != KR_KEY_B) || slot >= kKeySlots) return Sw(kSwNotSupported);
    if (!keyLoaded_[slot]) return Sw(kSwFailed);
    card_.authSector = card_.authBlock = -1;
    const int r = KeyAuthorization(readerId_, type, block, keys_[slot].data());
    if (r == kOk) {
        card_.authSector = SectorOf(block);
        card_.authBlock = block;
        return Sw(kSwOk);
    }
    if (r < 0) {
        comm_ = true;
        return {};
    }
    // A failed authentication puts the card out of its activation: select it again so that the
    // client can try another key.
    if (!ReselectA()) {
        if (comm_) return {};
        Forget();
    }
    return Sw(kSwFailed);
}

bool Device::Lost(int result) {
    if (result < 0) {
        comm_ = true;
        return true;
    }
    if (result == kNoCardStatus) {
        Forget();
        return true;
    }
    return false;
}

Bytes Device::ReadBinary(const uint8_t* apdu, size_t length) {
    if (length != 5) return Sw(kSwWrongLength);
    if (!IsClassic() && !IsUltralight()) return Sw(kSwNotSupported);
    if (apdu[2] != 0x00) return Sw(kSwNotSupported);
    const uint8_t block = apdu[3];
    const size_t le = apdu[4] == 0 ? 16 : apdu[4];
    if (le > 16) return Sw(kSwWrongLength);
    if (IsClassic() && card_.authSector != SectorOf(block)) return Sw(kSwNotAuthenticated);
    uint8_t data[16];
    const int r = ReadaBlock(readerId_, block, 16, data);
    if (Lost(r)) return {};
    if (r == kNotAuthenticatedStatus) return Sw(kSwNotAuthenticated);
    if (r != kOk) return Sw(kSwFailed);
    Bytes out(data, data + le);
    out.push_back(0x90);
    out.push_back(0x00);
    return out;
}

Bytes Device::UpdateBinary(const uint8_t* apdu, size_t length) {
    if (length < 5 || length != 5u + apdu[4]) return Sw(kSwWrongLength);
    if (!IsClassic() && !IsUltralight()) return Sw(kSwNotSupported);
    if (apdu[2] != 0x00) return Sw(kSwNotSupported);
    const uint8_t block = apdu[3];
    int r;
    if (IsClassic()) {
        if (apdu[4] != 16) return Sw(kSwWrongLength);
        if (card_.authSector != SectorOf(block)) return Sw(kSwNotAuthenticated);
        r = WriteaBlock(readerId_, block, 16, apdu + 5);
    } else {
        if (apdu[4] != 4) return Sw(kSwWrongLength);
        r = UltraLightWrite(readerId_, block, apdu + 5);
    }
    if (Lost(r)) return {};
    if (r == kNotAuthenticatedStatus) return Sw(kSwNotAuthenticated);
    return Sw(r == kOk ? kSwOk : kSwFailed);
}

}  // namespace kr::pcsc
