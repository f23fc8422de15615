// SPDX-License-Identifier: MIT
#include "cards/card_events.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <vector>

#include "cards/Untfelica.h"
#include "cards/Untiso14443.h"
#include "cards/Untiso14443b.h"
#include "cards/Untiso15693.h"
#include "cards/Untntag.h"
#include "link/Untfunction.h"
#include "link/errors.h"
#include "link/thread_safety.h"

namespace kr {

static_assert(sizeof(KR_CardInfo) == 104, "KR_CardInfo's layout is part of the interface");
static_assert(offsetof(KR_CardInfo, kindName) == 64, "KR_CardInfo's layout");

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kSearchModeCommand = 0x20;
constexpr uint8_t kRequestAntiSelect = 0x38;
constexpr int kShortTimeout = 1;  // x 100 ms
// The second mode byte of the one-step activation: anticollision as the NDEF path uses it.
constexpr uint8_t kAnticollisionMode = 0x01;
// The ATTRIB parameters of the ID card reader: 00 08 01 08.
constexpr uint8_t kAttrib[4] = {0x00, 0x08, 0x01, 0x08};
constexpr int kAtqbSize = 12;
constexpr uint8_t kAtqbMark = 0x50;
constexpr int kIso15693Addressed = 0x22;
constexpr int kFelicaWildcard = 0xFFFF;
constexpr int kTechnologies = KR_TECH_TYPE_A | KR_TECH_TYPE_B | KR_TECH_ISO15693 | KR_TECH_FELICA;
// The Ultralight C has 48 pages; an Ultralight 16, an NTAG answers GET_VERSION.
constexpr int kUltralightCProbePage = 41;
constexpr uint8_t kPlusHistorical[] = {0xC1, 0x05, 0x2F, 0x2F};

std::atomic<int> g_pollIntervalMs{KR_POLL_INTERVAL_DEFAULT};

// One running wait: its own lock and condition variable, so that waits on different readers
// waking at the same moment do not contend (a shared one cost each poll a futex wake-up).
struct WaitSlot {
    Mutex mu;
    std::condition_variable_any wake;  // KR_CancelWait notifies it
    bool cancelled KR_GUARDED_BY(mu) = false;
};
// The waits running on each reader. Lock order: the registry's lock before a slot's.
struct WaitRegistry {
    Mutex mu;
    std::map<int, std::vector<WaitSlot*>> readers KR_GUARDED_BY(mu);
};
WaitRegistry& Waits() {
    static WaitRegistry r;
    return r;
}

// One wait on a reader, registered for its life.
class WaitScope {
  public:
    explicit WaitScope(int readerId) : id_(readerId) {
        WaitRegistry& w = Waits();
        MutexLock l(w.mu);
        w.readers[id_].push_back(&slot_);
    }
    ~WaitScope() {
        WaitRegistry& w = Waits();
        MutexLock l(w.mu);
        auto& list = w.readers[id_];
        list.erase(std::remove(list.begin(), list.end(), &slot_), list.end());
        if (list.empty()) w.readers.erase(id_);
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

    bool Cancelled() {
        MutexLock l(slot_.mu);
        return slot_.cancelled;
    }
    // Sleeps until `until` or a cancellation, without CPU; true when cancelled.
    bool SleepUntil(Clock::time_point until) {
        MutexLock l(slot_.mu);
        while (!slot_.cancelled && Clock::now() < until) slot_.wake.wait_until(slot_.mu, until);
        return slot_.cancelled;
    }

  private:
    int id_;
    WaitSlot slot_;
};

enum class Poll { Found, None, LinkFailure };

// A family export's result as a poll sees it: the card answered, it did not (the reader's
// refusal, status 0xFF included, or the FeliCa exchange flagged as failed), or the link failed.
Poll Classify(int result) {
    if (result == kOk) return Poll::Found;
    if (result == kLinkFailure && LastError().kind != ErrorKind::Refused) return Poll::LinkFailure;
    return Poll::None;
}

Poll FromExchange(const Exchange& x) {
    if (x.ok()) return Poll::Found;
    return x.answered() ? Poll::None : Poll::LinkFailure;
}

// The search mode a technology needs; false for FeliCa, which needs none.
bool SearchModeOf(int technology, uint8_t& mode, int& parameter) {
    parameter = -1;
    switch (technology) {
        case KR_TECH_TYPE_A:
            mode = KR_SEARCH_TYPE_A;
            return true;
        case KR_TECH_TYPE_B:
            mode = KR_SEARCH_TYPE_B;
            return true;
        case KR_TECH_ISO15693:
            mode = KR_SEARCH_ISO15693;
            parameter = KR_SEARCH_ISO15693_PARAMETER;
            return true;
        default:
            return false;
    }
}

// Sets the search mode for a technology: None when the reader refuses it (the technology is then
// not polled this round).
Poll SetSearchMode(int readerId, int technology) {
    uint8_t mode = 0;
    int parameter = -1;
    if (!SearchModeOf(technology, mode, parameter)) return Poll::Found;
    Payload<2> p;
    p.u8(mode);
    if (parameter >= 0) p.u8(parameter);
    const Exchange x = CommandExchange(kSearchModeCommand, readerId, p, kShortTimeout);
    return FromExchange(x);
}

void SetKind(KR_CardInfo& c, int kind) {
    c.kind = kind;
    std::memset(c.kindName, 0, sizeof c.kindName);
    std::strncpy(c.kindName, KindName(kind), sizeof c.kindName - 1);
}

// Wake-up, anticollision and select in one command: ATQA, SAK, UID.
Poll PollTypeA(int readerId, KR_CardInfo& c) {
    Payload<2> p;
    p.u8(KR_WUPA).u8(kAnticollisionMode);
    const Exchange x = CommandExchange(kRequestAntiSelect, readerId, p, kShortTimeout);
    if (!x.ok()) return FromExchange(x);
    const int n = x.length - 3;
    if (n != 4 && n != 7 && n != 10) {
        SetError(ErrorKind::Malformed, "malformed reply: a Type A UID of %d bytes", n);
        return Poll::LinkFailure;
    }
    c.technology = KR_TECH_TYPE_A;
    c.atqa[0] = x.data[0];
    c.atqa[1] = x.data[1];
    c.sak = x.data[2];
    c.uidLength = n;
    std::memcpy(c.uid, x.data + 3, static_cast<size_t>(n));
    SetKind(c, TypeAKind(c.atqa, c.sak));
    return Poll::Found;
}

Poll PollTypeB(int readerId, KR_CardInfo& c) {
    uint8_t answer[kReplyBufferSize];
    int length = 0;
    const int r = TypeBRequest(readerId, KR_WUPB, kAttrib, &length, Out(answer));
    if (r != kOk) return Classify(r);
    if (length < kAtqbSize || answer[0] != kAtqbMark) {
        SetError(ErrorKind::Malformed, "malformed reply: no ATQB in %d bytes", length);
        return Poll::LinkFailure;
    }
    c.technology = KR_TECH_TYPE_B;
    std::memcpy(c.atqb, answer, kAtqbSize);
    std::memcpy(c.pupi, answer + 1, 4);
    std::memcpy(c.uid, answer + 1, 4);
    c.uidLength = 4;
    SetKind(c, AtqbKind(c.atqb));
    return Poll::Found;
}

Poll PollIso15693(int readerId, KR_CardInfo& c) {
    uint8_t data[kReplyBufferSize];
    uint8_t length = 0;
    const int r = Iso15693Inventory(readerId, Out(data), &length);
    if (r != kOk) return Classify(r);
    if (length < 1 + kIso15693UidSize) {
        SetError(ErrorKind::Malformed, "malformed reply: an inventory of %d bytes", length);
        return Poll::LinkFailure;
    }
    c.technology = KR_TECH_ISO15693;
    c.dsfid = data[0];
    std::memcpy(c.uid, data + 1, kIso15693UidSize);
    c.uidLength = kIso15693UidSize;
    SetKind(c, Iso15693Kind(c.uid, -1));
    return Poll::Found;
}

Poll PollFelica(int readerId, KR_CardInfo& c) {
    uint8_t idm[kFelicaIdSize], pmm[kFelicaIdSize], request[2];
    const int r = FelicaPolling(readerId, kFelicaWildcard, 0, 0, Out(idm), Out(pmm), Out(request));
    if (r != kOk) return Classify(r);
    c.technology = KR_TECH_FELICA;
    std::memcpy(c.idm, idm, kFelicaIdSize);
    std::memcpy(c.pmm, pmm, kFelicaIdSize);
    std::memcpy(c.uid, idm, kFelicaIdSize);
    c.uidLength = kFelicaIdSize;
    SetKind(c, FelicaKind(c.pmm));
    return Poll::Found;
}

Poll PollTechnology(int readerId, int technology, KR_CardInfo& c) {
    switch (technology) {
        case KR_TECH_TYPE_A:
            return PollTypeA(readerId, c);
        case KR_TECH_TYPE_B:
            return PollTypeB(readerId, c);
        case KR_TECH_ISO15693:
            return PollIso15693(readerId, c);
        default:
            return PollFelica(readerId, c);
    }
}

// Whether the card answers now, woken from halt or quiet: Found, None, or a link failure.
Poll StillThere(int readerId, const KR_CardInfo& card) {
    switch (card.technology) {
        case KR_TECH_TYPE_A: {
            uint16_t atqa = 0;
            const int r = RequestCard(readerId, KR_WUPA, &atqa);
            if (r != kOk) return Classify(r);
            // Select by UID: another card in the field does not stand in for this one.
            return Classify(CardSelect(readerId, card.uidLength, card.uid));
        }
        case KR_TECH_TYPE_B: {
            KR_CardInfo now{};
            const Poll p = PollTypeB(readerId, now);
            if (p != Poll::Found) return p;
            return std::memcmp(now.pupi, card.uid, 4) == 0 ? Poll::Found : Poll::None;
        }
        case KR_TECH_ISO15693:
            return Classify(Iso15693ResetToReady(readerId, kIso15693Addressed, card.uid));
        default: {
            KR_CardInfo now{};
            const Poll p = PollFelica(readerId, now);
            if (p != Poll::Found) return p;
            return std::memcmp(now.idm, card.uid, kFelicaIdSize) == 0 ? Poll::Found : Poll::None;
        }
    }
}

bool OneTechnology(int t) {
    return t == KR_TECH_TYPE_A || t == KR_TECH_TYPE_B || t == KR_TECH_ISO15693 ||
           t == KR_TECH_FELICA;
}

bool SizeOk(int size) { return size >= kCardInfoMinSize && size <= kCardInfoMaxSize; }

// A card description a caller hands in: its size, one technology and a UID length it has.
bool CardOk(const KR_CardInfo* card) {
    const char* why = nullptr;
    if (!card) {
        why = "the card pointer is null";
    } else if (!SizeOk(card->size)) {
        why = "the card's size field is out of range";
    } else {
        const int t = card->technology, n = card->uidLength;
        if (!OneTechnology(t))
            why = "the card's technology is not one KR_TECH_* bit";
        else if (t == KR_TECH_TYPE_A ? (n != 4 && n != 7 && n != 10)
                                     : n != (t == KR_TECH_TYPE_B ? 4 : 8))
            why = "the card's UID length does not fit its technology";
    }
    if (why) RefuseCall(why);
    return why == nullptr;
}

// The whole fields of `from` that lie within the caller's size go to `to`; its size stays.
void Deliver(const KR_CardInfo& from, KR_CardInfo* to) {
    struct Field {
        size_t offset, size;
    };
    static const Field kFields[] = {
        {offsetof(KR_CardInfo, technology), sizeof from.technology},
        {offsetof(KR_CardInfo, kind), sizeof from.kind},
        {offsetof(KR_CardInfo, uidLength), sizeof from.uidLength},
        {offsetof(KR_CardInfo, uid), sizeof from.uid},
        {offsetof(KR_CardInfo, atqa), sizeof from.atqa},
        {offsetof(KR_CardInfo, sak), sizeof from.sak},
        {offsetof(KR_CardInfo, dsfid), sizeof from.dsfid},
        {offsetof(KR_CardInfo, atqb), sizeof from.atqb},
        {offsetof(KR_CardInfo, pupi), sizeof from.pupi},
        {offsetof(KR_CardInfo, idm), sizeof from.idm},
        {offsetof(KR_CardInfo, pmm), sizeof from.pmm},
        {offsetof(KR_CardInfo, reserved), sizeof from.reserved},
        {offsetof(KR_CardInfo, kindName), sizeof from.kindName},
    };
    const size_t size = static_cast<size_t>(to->size);
    auto* dst = reinterpret_cast<unsigned char*>(to);
    const auto* src = reinterpret_cast<const unsigned char*>(&from);
    for (const Field& f : kFields)
        if (f.offset + f.size <= size) std::memcpy(dst + f.offset, src + f.offset, f.size);
}

Clock::time_point DeadlineOf(int timeoutMs, Clock::time_point start) {
    return timeoutMs < 0 ? Clock::time_point::max() : start + std::chrono::milliseconds(timeoutMs);
}

// Sleeps until the next round or the deadline: 1 for the next round, 0 when the deadline came
// first, KR_WAIT_CANCELLED. Rounds keep to a grid of the interval from the wait's start (`round`,
// the time the next one is due, moves on by it), so that a late wake-up does not stretch the
// spacing; a round that overran the interval is followed by the next at once, never by a burst.
int NextRound(WaitScope& scope, Clock::time_point& round, Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return 0;
    round += std::chrono::milliseconds(g_pollIntervalMs.load());
    if (round < now) round = now;
    const Clock::time_point until = round < deadline ? round : deadline;
    if (scope.SleepUntil(until)) return KR_WAIT_CANCELLED;
    return Clock::now() >= deadline ? 0 : 1;
}

int Ended(int result, int timeoutMs) {
    if (result == 0) SetError(ErrorKind::NoCard, "no card event within %d ms", timeoutMs);
    if (result == KR_WAIT_CANCELLED) SetError(ErrorKind::NoCard, "the wait was cancelled");
    return result;
}

void HistoricalBytes(const uint8_t* ats, size_t n, const uint8_t*& hist, size_t& count) {
    hist = nullptr;
    count = 0;
    if (n < 2 || ats[0] < 2 || ats[0] > n) return;
    const size_t tl = ats[0];
    const uint8_t t0 = ats[1];
    size_t at = 2;
    for (uint8_t bit : {0x10, 0x20, 0x40})
        if (t0 & bit) ++at;
    if (at > tl) return;
    hist = ats + at;
    count = tl - at;
}

// Wakes and selects the Type A card again after a probe that a NAK may have put out of the
// activation: Found, None (it left), or a link failure.
Poll Reselect(int readerId, const KR_CardInfo& card) { return StillThere(readerId, card); }

// The Ultralight-family tag: GET_VERSION, else the Ultralight C's page 41.
int IdentifyUltralight(int readerId, const KR_CardInfo& card, int& kind) {
    uint8_t version[kNtagVersionSize];
    const int v = NtagGetVersion(readerId, Out(version));
    if (v == kOk) {
        const int k = VersionKind(version, sizeof version);
        kind = k != KR_KIND_UNKNOWN ? k : KR_KIND_MIFARE_ULTRALIGHT_FAMILY;
        return kOk;
    }
    if (v == kLinkFailure && LastError().kind != ErrorKind::Refused) return kLinkFailure;
    // Refused: not an NTAG or EV1; the tag left the activation.
    Poll p = Reselect(readerId, card);
    if (p != Poll::Found) return p == Poll::None ? 0 : kLinkFailure;
    uint8_t pages[kReplyBufferSize];
    const Poll read = Classify(UltraLightRead(readerId, kUltralightCProbePage, Out(pages)));
    if (read == Poll::LinkFailure) return kLinkFailure;
    if (read == Poll::Found) {
        kind = KR_KIND_MIFARE_ULTRALIGHT_C;
        return kOk;
    }
    kind = KR_KIND_MIFARE_ULTRALIGHT;
    p = Reselect(readerId, card);
    if (p != Poll::Found) return p == Poll::None ? 0 : kLinkFailure;
    return kOk;
}

int IdentifyIso4(int readerId, const KR_CardInfo& card, int& kind) {
    uint8_t ats[kReplyBufferSize];
    int length = 0;
    const int r = TypeAReset(readerId, KR_WUPA, kAnticollisionMode, &length, Out(ats));
    const Poll p = Classify(r);
    if (p == Poll::LinkFailure) return kLinkFailure;
    if (p == Poll::None) {
        // No RATS answer: the SAK's kind stands, if the card is still there.
        const Poll again = Reselect(readerId, card);
        if (again != Poll::Found) return again == Poll::None ? 0 : kLinkFailure;
        return kOk;
    }
    kind = AtsKind(ats, static_cast<size_t>(length), card.atqa);
    return kOk;
}

int IdentifyIso15693(int readerId, const KR_CardInfo& card, int& kind) {
    uint8_t info[kReplyBufferSize];
    uint8_t length = 0;
    const int r =
        Iso15693GetSystemInformation(readerId, kIso15693Addressed, card.uid, Out(info), &length);
    const Poll p = Classify(r);
    if (p == Poll::LinkFailure) return kLinkFailure;
    int ic = -1;
    if (p == Poll::Found && length >= 1 + kIso15693UidSize) {
        const uint8_t flags = info[0];
        size_t at = 1 + kIso15693UidSize;
        if (flags & 0x01) ++at;     // DSFID
        if (flags & 0x02) ++at;     // AFI
        if (flags & 0x04) at += 2;  // memory size
        if ((flags & 0x08) && at < length) ic = info[at];
    }
    kind = Iso15693Kind(card.uid, ic);
    return kOk;
}

}  // namespace

int TypeAKind(const uint8_t atqa[2], uint8_t sak) {
    // The ATQA as NXP writes it: the second byte received first.
    const int a = atqa[1] << 8 | atqa[0];
    switch (sak) {
        case 0x09:
            return KR_KIND_MIFARE_CLASSIC_MINI;
        case 0x01:  // an early Classic 1K
        case 0x08:
        case 0x88:
        case 0x28:  // a CPU card emulating a Classic 1K
            return KR_KIND_MIFARE_CLASSIC_1K;
        case 0x18:
        case 0x98:
        case 0x38:  // a CPU card emulating a Classic 4K
            return KR_KIND_MIFARE_CLASSIC_4K;
        case 0x10:  // MIFARE Plus 2K and 4K in security level 2
        case 0x11:
            return KR_KIND_MIFARE_PLUS;
        case 0x00:
            return a == 0x0044 ? KR_KIND_MIFARE_ULTRALIGHT_FAMILY : KR_KIND_TYPE_A;
        default:
            return sak & 0x20 ? KR_KIND_ISO14443_4 : KR_KIND_TYPE_A;
    }
}

int VersionKind(const uint8_t* v, size_t n) {
    // Header 00, vendor 04 (NXP), product type, subtype, major, minor, storage size, protocol.
    if (n < 8 || v[1] != 0x04) return KR_KIND_UNKNOWN;
    if (v[2] == 0x04) {
        switch (v[6]) {
            case 0x0F:
                return KR_KIND_NTAG213;
            case 0x11:
                return KR_KIND_NTAG215;
            case 0x13:
                return KR_KIND_NTAG216;
            default:
                return KR_KIND_UNKNOWN;
        }
    }
    if (v[2] == 0x03) return KR_KIND_MIFARE_ULTRALIGHT_EV1;
    return KR_KIND_UNKNOWN;
}

int AtsKind(const uint8_t* ats, size_t n, const uint8_t atqa[2]) {
    const uint8_t* hist = nullptr;
    size_t count = 0;
    HistoricalBytes(ats, n, hist, count);
    if (count >= sizeof kPlusHistorical &&
        std::memcmp(hist, kPlusHistorical, sizeof kPlusHistorical) == 0)
        return KR_KIND_MIFARE_PLUS;
    const int a = atqa[1] << 8 | atqa[0];
    if (count == 1 && hist[0] == 0x80 && (a & 0xFF0F) == 0x0304) return KR_KIND_MIFARE_DESFIRE;
    return KR_KIND_ISO14443_4;
}

int AtqbKind(const uint8_t atqb[12]) {
    // Protocol info byte 2: maximum frame size (high nibble), protocol type (low nibble; bit 0:
    // the card follows ISO 14443-4).
    return atqb[10] & 0x01 ? KR_KIND_ISO14443_4_B : KR_KIND_TYPE_B;
}

int Iso15693Kind(const uint8_t uid[8], int icReference) {
    const uint8_t manufacturer = uid[6];
    switch (manufacturer) {
        case 0x04:  // NXP: IC type 01 is the ICODE SLI family, told apart by UID bits 36 and 35
            if (uid[5] != 0x01) return KR_KIND_ISO15693;
            switch (uid[4] & 0x18) {
                case 0x00:
                    return KR_KIND_ICODE_SLI;
                case 0x10:
                    return KR_KIND_ICODE_SLIX;
                case 0x08:
                    return KR_KIND_ICODE_SLIX2;
                default:
                    return KR_KIND_ISO15693;
            }
        case 0x02: {  // ST: the ST25DV's IC references (04K, 16K and 64K, both supplies)
            const int ic = icReference >= 0 ? icReference : uid[5];
            return ic >= 0x24 && ic <= 0x27 ? KR_KIND_ST25DV : KR_KIND_ISO15693;
        }
        case 0x07:
            return KR_KIND_TAGIT;
        default:
            return KR_KIND_ISO15693;
    }
}

int FelicaKind(const uint8_t pmm[8]) {
    switch (pmm[1]) {  // the IC type
        case 0xF0:
            return KR_KIND_FELICA_LITE;
        case 0xF1:
            return KR_KIND_FELICA_LITE_S;
        default:
            return KR_KIND_FELICA;
    }
}

const char* KindName(int kind) {
    static const char* const kNames[] = {
        "unknown",
        "MIFARE Classic Mini",
        "MIFARE Classic 1K",
        "MIFARE Classic 4K",
        "MIFARE Ultralight family",
        "MIFARE Ultralight",
        "MIFARE Ultralight C",
        "MIFARE Ultralight EV1",
        "NTAG213",
        "NTAG215",
        "NTAG216",
        "MIFARE Plus",
        "MIFARE DESFire",
        "ISO 14443-4 card",
        "Type A card",
        "ISO 14443-4 Type B card",
        "Type B card",
        "ISO 15693 tag",
        "ISO 15693 (NXP ICODE SLI)",
        "ISO 15693 (NXP ICODE SLIX)",
        "ISO 15693 (NXP ICODE SLIX2)",
        "ISO 15693 (ST25DV)",
        "ISO 15693 (TI Tag-it)",
        "FeliCa",
        "FeliCa Lite",
        "FeliCa Lite-S",
    };
    static_assert(sizeof kNames / sizeof kNames[0] == KR_KIND_FELICA_LITE_S + 1, "a name per kind");
    if (kind < 0 || kind > KR_KIND_FELICA_LITE_S) return kNames[0];
    return kNames[kind];
}

int WaitForCard(int readerId, int technologies, int timeoutMs, KR_CardInfo* card) {
    if (!card) return RefuseCall("the card pointer is null");
    if (!SizeOk(card->size)) return RefuseCall("the card's size field is out of range");
    if (technologies == 0 || (technologies & ~kTechnologies))
        return RefuseCall("technologies names no KR_TECH_* bit or another bit");
    if (timeoutMs < -1) return RefuseCall("the timeout is below -1");
    WaitScope scope(readerId);
    const Clock::time_point deadline = DeadlineOf(timeoutMs, Clock::now());
    // A single technology needs its search mode once; several, each before its poll.
    const bool switching = (technologies & (technologies - 1)) != 0;
    bool modeSet = false;
    Clock::time_point round = Clock::now();
    for (;;) {
        for (int t = KR_TECH_TYPE_A; t <= KR_TECH_FELICA; t <<= 1) {
            if (!(technologies & t)) continue;
            if (scope.Cancelled()) return Ended(KR_WAIT_CANCELLED, timeoutMs);
            if (switching || !modeSet) {
                const Poll m = SetSearchMode(readerId, t);
                if (m == Poll::LinkFailure) return kLinkFailure;
                if (m == Poll::None) continue;
                modeSet = true;
            }
            KR_CardInfo found{};
            const Poll p = PollTechnology(readerId, t, found);
            if (p == Poll::LinkFailure) return kLinkFailure;
            if (p == Poll::Found) {
                Deliver(found, card);
                ClearError(0);
                return kOk;
            }
        }
        const int next = NextRound(scope, round, deadline);
        if (next != 1) return Ended(next, timeoutMs);
    }
}

int WaitForCardRemoval(int readerId, const KR_CardInfo* card, int timeoutMs) {
    if (!CardOk(card)) return kLinkFailure;
    if (timeoutMs < -1) return RefuseCall("the timeout is below -1");
    const KR_CardInfo target = *card;
    WaitScope scope(readerId);
    const Clock::time_point deadline = DeadlineOf(timeoutMs, Clock::now());
    if (target.technology != KR_TECH_FELICA) {
        const Poll m = SetSearchMode(readerId, target.technology);
        if (m == Poll::LinkFailure) return kLinkFailure;
    }
    int misses = 0;
    Clock::time_point round = Clock::now();
    for (;;) {
        if (scope.Cancelled()) return Ended(KR_WAIT_CANCELLED, timeoutMs);
        const Poll p = StillThere(readerId, target);
        if (p == Poll::LinkFailure) return kLinkFailure;
        misses = p == Poll::Found ? 0 : misses + 1;
        if (misses >= KR_REMOVAL_MISSES) {
            ClearError(0);
            return kOk;
        }
        const int next = NextRound(scope, round, deadline);
        if (next != 1) return Ended(next, timeoutMs);
    }
}

int IdentifyCard(int readerId, KR_CardInfo* card) {
    if (!CardOk(card)) return kLinkFailure;
    KR_CardInfo c{};
    std::memcpy(&c, card, std::min(sizeof c, static_cast<size_t>(card->size)));
    c.size = static_cast<int>(sizeof c);
    int kind = KR_KIND_UNKNOWN;
    int r = kOk;
    switch (c.technology) {
        case KR_TECH_TYPE_A:
            kind = TypeAKind(c.atqa, c.sak);
            if (kind == KR_KIND_MIFARE_ULTRALIGHT_FAMILY)
                r = IdentifyUltralight(readerId, c, kind);
            else if (kind == KR_KIND_ISO14443_4)
                r = IdentifyIso4(readerId, c, kind);
            break;
        case KR_TECH_TYPE_B:
            kind = AtqbKind(c.atqb);
            break;
        case KR_TECH_ISO15693:
            r = IdentifyIso15693(readerId, c, kind);
            break;
        default:
            kind = FelicaKind(c.pmm);
            break;
    }
    if (r != kOk) {
        if (r == 0) SetError(ErrorKind::NoCard, "the card no longer answers");
        return r;
    }
    SetKind(c, kind);
    // Only kind and kindName change, each where it lies within the caller's size.
    const size_t size = static_cast<size_t>(card->size);
    if (offsetof(KR_CardInfo, kind) + sizeof c.kind <= size) card->kind = c.kind;
    if (offsetof(KR_CardInfo, kindName) + sizeof c.kindName <= size)
        std::memcpy(card->kindName, c.kindName, sizeof c.kindName);
    ClearError(0);
    return kOk;
}

int CancelWait(int readerId) {
    if (readerId < 0 || readerId > 0xFFFF) return RefuseCall("the ReaderID is outside 0..65535");
    WaitRegistry& w = Waits();
    MutexLock l(w.mu);
    const auto it = w.readers.find(readerId);
    if (it == w.readers.end()) return 0;
    for (WaitSlot* slot : it->second) {
        {
            MutexLock s(slot->mu);
            slot->cancelled = true;
        }
        slot->wake.notify_all();
    }
    return static_cast<int>(it->second.size());
}

int SetPollInterval(int ms) {
    if (ms < KR_POLL_INTERVAL_MIN || ms > KR_POLL_INTERVAL_MAX)
        return RefuseCall("the poll interval is out of range");
    g_pollIntervalMs.store(ms);
    return kOk;
}

}  // namespace kr
