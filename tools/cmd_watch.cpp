// SPDX-License-Identifier: MIT
// Card events from the command line: `scan --all` (every technology, every card in the field),
// `scan --wait` (until a card comes), and `watch`, a line per card arriving or leaving on each of
// several readers, one thread per reader, until interrupted.
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <time.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kreader.h"
#include "tool.h"
#include "typea.h"

namespace kr::tool {
namespace {

struct Technology {
    int bit;
    const char* word;  // on the command line and in JSON
    const char* name;  // in text
};
const Technology kTechnologies[] = {
    {KR_TECH_TYPE_A, "type-a", "Type A"},
    {KR_TECH_TYPE_B, "type-b", "Type B"},
    {KR_TECH_ISO15693, "iso15693", "ISO 15693"},
    {KR_TECH_FELICA, "felica", "FeliCa"},
};

const Technology& TechnologyOf(int bit) {
    for (const Technology& t : kTechnologies)
        if (t.bit == bit) return t;
    return kTechnologies[0];
}

// --technology LIST: words separated by commas ("all" for every one); KR_TECH_* bits, 0 when
// refused (the message is kept in Args).
int TechnologyOption(Args& a, int fallback) {
    const auto text = a.StringOption("--technology");
    if (!text) return fallback;
    int bits = 0;
    size_t from = 0;
    while (from <= text->size()) {
        const size_t comma = text->find(',', from);
        const std::string word =
            text->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        bool known = word == "all";
        if (known) bits |= KR_TECH_ALL;
        for (const Technology& t : kTechnologies) {
            if (word == t.word) {
                bits |= t.bit;
                known = true;
            }
        }
        a.Check(known,
                "--technology takes type-a, type-b, iso15693, felica or all, separated "
                "by commas, not '" +
                    word + "'");
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return bits ? bits : fallback;
}

KR_CardInfo NewCard() {
    KR_CardInfo card{};
    card.size = sizeof card;
    return card;
}

// The identification of a card beside its UID, as text and in JSON.
void AddIdentification(const KR_CardInfo& c, Json& j) {
    switch (c.technology) {
        case KR_TECH_TYPE_A:
            j.Set("atqa", Json::HexBytes(c.atqa, 2)).Set("sak", Json::HexBytes(&c.sak, 1));
            break;
        case KR_TECH_TYPE_B:
            j.Set("atqb", Json::HexBytes(c.atqb, sizeof c.atqb));
            break;
        case KR_TECH_ISO15693:
            j.Set("dsfid", Json::HexBytes(&c.dsfid, 1));
            break;
        default:
            j.Set("pmm", Json::HexBytes(c.pmm, sizeof c.pmm));
    }
}

std::string IdentificationText(const KR_CardInfo& c) {
    switch (c.technology) {
        case KR_TECH_TYPE_A:
            return "ATQA " + Hex(c.atqa, 2) + ", SAK " + Hex(&c.sak, 1);
        case KR_TECH_TYPE_B:
            return "ATQB " + Hex(c.atqb, sizeof c.atqb);
        case KR_TECH_ISO15693:
            return "DSFID " + Hex(&c.dsfid, 1);
        default:
            return "PMm " + Hex(c.pmm, sizeof c.pmm);
    }
}

Json CardJson(const KR_CardInfo& c) {
    Json j = Json::Object()
                 .Set("technology", TechnologyOf(c.technology).word)
                 .Set("uid", Json::HexBytes(c.uid, static_cast<size_t>(c.uidLength)))
                 .Set("kind", c.kindName);
    AddIdentification(c, j);
    return j;
}

void PrintCard(const KR_CardInfo& c) {
    std::printf("%-9s  %s  %s  (%s)\n", TechnologyOf(c.technology).name,
                Hex(c.uid, c.uidLength).c_str(), c.kindName, IdentificationText(c).c_str());
}

bool SameCard(const KR_CardInfo& a, const KR_CardInfo& b) {
    return a.technology == b.technology && a.uidLength == b.uidLength &&
           std::equal(a.uid, a.uid + a.uidLength, b.uid);
}

// Every Type A card in the field: the one found last is selected again (identifying it may have
// taken it out of the activation) and halted, and a request, which halted cards do not answer,
// finds the next, until none answers. Each is identified while it is selected.
void MoreTypeA(int rid, std::vector<KR_CardInfo>& cards) {
    for (int guard = 0; guard < 16; ++guard) {
        const KR_CardInfo& last = cards.back();
        unsigned short atqa = 0;
        KR_RequestCard(rid, KR_REQA, &atqa);
        KR_CardSelect(rid, last.uidLength, last.uid);
        KR_CardHalt(rid);
        if (KR_RequestCard(rid, KR_REQA, &atqa) != 1) return;
        unsigned char sak = 0, len = 0, uid[10];
        const int n = KR_AntiCollideAndSelect(rid, 1, &sak, &len, uid);
        if (n != 4 && n != 7 && n != 10) return;
        KR_CardInfo c = NewCard();
        c.technology = KR_TECH_TYPE_A;
        c.atqa[0] = static_cast<unsigned char>(atqa >> 8);
        c.atqa[1] = static_cast<unsigned char>(atqa);
        c.sak = sak;
        c.uidLength = n;
        std::copy(uid, uid + n, c.uid);
        for (const KR_CardInfo& seen : cards)
            if (SameCard(seen, c)) return;
        if (KR_IdentifyCard(rid, &c) != 1)
            std::snprintf(c.kindName, sizeof c.kindName, "%s", "unknown");
        cards.push_back(c);
    }
}

}  // namespace

int ScanEvents(Context& c) {
    Args a(c);
    const bool all = a.Flag("--all");
    const bool wait = a.Flag("--wait");
    const auto timeout = a.IntOption("--timeout", 0, 86400);
    a.Check(!timeout || wait, "--timeout goes with --wait");
    if (!a.Done()) return a.Refuse();
    const int rid = c.rid();
    const int technologies = all ? KR_TECH_ALL : KR_TECH_TYPE_A;
    std::vector<KR_CardInfo> cards;
    if (wait) {
        KR_CardInfo card = NewCard();
        const int ms = timeout ? static_cast<int>(*timeout * 1000) : -1;
        const int r = KR_WaitForCard(rid, technologies, ms, &card);
        if (r == 0)
            return Error(c.where + ": no card came within " + std::to_string(*timeout) + " s");
        if (r != 1) return Failed(c, "wait for a card", r);
    }
    // One poll round per technology: the first card each one finds, identified.
    for (const Technology& t : kTechnologies) {
        if (!(technologies & t.bit)) continue;
        KR_CardInfo card = NewCard();
        const int r = KR_WaitForCard(rid, t.bit, 0, &card);
        if (r < 0) return Failed(c, std::string("poll for ") + t.name + " cards", r);
        if (r == 0) continue;
        KR_IdentifyCard(rid, &card);
        cards.push_back(card);
        if (t.bit == KR_TECH_TYPE_A && all) MoreTypeA(rid, cards);
    }
    if (!all) {
        if (cards.empty()) return Error(c.where + ": no card in the field");
        const KR_CardInfo& card = cards.front();
        if (c.json) {
            Emit(Json::Object()
                     .Set("ok", true)
                     .Set("atqa", Json::HexBytes(card.atqa, 2))
                     .Set("sak", Json::HexBytes(&card.sak, 1))
                     .Set("uid", Json::HexBytes(card.uid, static_cast<size_t>(card.uidLength)))
                     .Set("kind", card.kindName));
            return kExitOk;
        }
        std::printf("ATQA  %02X%02X\nSAK   %02X\nUID   %s (%d bytes)\nkind  %s\n", card.atqa[0],
                    card.atqa[1], card.sak, Hex(card.uid, card.uidLength).c_str(), card.uidLength,
                    card.kindName);
        return kExitOk;
    }
    if (c.json) {
        Json list = Json::Array();
        for (const KR_CardInfo& card : cards) list.Push(CardJson(card));
        Emit(Json::Object().Set("ok", true).Set("cards", list));
        return kExitOk;
    }
    if (cards.empty()) std::printf("no card in the field\n");
    for (const KR_CardInfo& card : cards) PrintCard(card);
    return kExitOk;
}

namespace {

// ---- watch -----------------------------------------------------------------------------------

std::mutex g_printLock;
std::atomic<bool> g_stopping{false};

std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char b[96];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return b;
}

void Event(bool json, const std::string& reader, const char* event, const KR_CardInfo& card) {
    const std::string time = Now();
    std::lock_guard<std::mutex> l(g_printLock);
    if (json) {
        Json j = Json::Object().Set("time", time).Set("reader", reader).Set("event", event);
        j.Set("technology", TechnologyOf(card.technology).word)
            .Set("uid", Json::HexBytes(card.uid, static_cast<size_t>(card.uidLength)))
            .Set("kind", card.kindName);
        Emit(j);
    } else {
        std::printf("%s  %s  %-7s  %-9s  %s  %s\n", time.c_str(), reader.c_str(), event,
                    TechnologyOf(card.technology).name, Hex(card.uid, card.uidLength).c_str(),
                    card.kindName);
    }
    std::fflush(stdout);
}

// One reader's loop: wait for a card, tell it, wait for it to leave, tell that, until cancelled.
// The exit code of the thread: kExitOk when cancelled, kExitFailed on a link failure.
int WatchReader(const std::string& where, const LinkOptions::Reader& reader, int technologies,
                bool json) {
    // A wait that ended without its event: cancelled, or a link failure, which is told.
    auto ended = [&](int r) {
        if (r == KR_WAIT_CANCELLED) return kExitOk;
        const std::string why = Why(r);
        std::lock_guard<std::mutex> l(g_printLock);
        Error(where + ": " + reader.name + ": " + why);
        return kExitFailed;
    };
    for (;;) {
        KR_CardInfo card = NewCard();
        int r = KR_WaitForCard(reader.readerId, technologies, -1, &card);
        if (r != 1) return ended(r);
        if (KR_IdentifyCard(reader.readerId, &card) == 0) continue;  // gone already
        Event(json, reader.name, "arrived", card);
        r = KR_WaitForCardRemoval(reader.readerId, &card, -1);
        if (r != 1) return ended(r);
        Event(json, reader.name, "left", card);
    }
}

#ifdef _WIN32
volatile std::sig_atomic_t g_signal = 0;
void OnSignal(int) { g_signal = 1; }
#endif

int Watch(Context& c) {
    Args a(c);
    const int technologies = TechnologyOption(a, KR_TECH_ALL);
    if (!a.Done()) return a.Refuse();
    const std::vector<LinkOptions::Reader> readers = c.link.readers;
    if (readers.empty()) return Error(c.where + ": no reader to watch");
#ifndef _WIN32
    // SIGINT and SIGTERM go to this thread alone (the watchers inherit the blocked set), which
    // waits for them and cancels the waits: KR_CancelWait is not for signal handlers.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
#else
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#endif
    std::vector<int> results(readers.size(), kExitOk);
    std::atomic<size_t> running{readers.size()};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < readers.size(); ++i) {
        threads.emplace_back([&, i] {
            results[i] = WatchReader(c.where, readers[i], technologies, c.json);
            --running;
        });
    }
    // Until a signal comes or every watcher has ended (each one on a link failure).
    while (running > 0) {
#ifndef _WIN32
        const timespec step{0, 100 * 1000 * 1000};
        const int got = sigtimedwait(&signals, nullptr, &step);
        if (got == SIGINT || got == SIGTERM) break;
#else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (g_signal) break;
#endif
    }
    g_stopping = true;
    for (const LinkOptions::Reader& r : readers) KR_CancelWait(r.readerId);
    // A wait that starts after the cancellation is not affected: cancel until all are done.
    while (running > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const LinkOptions::Reader& r : readers) KR_CancelWait(r.readerId);
    }
    for (std::thread& t : threads) t.join();
    for (int r : results)
        if (r != kExitOk) return r;
    return kExitOk;
}

const CommandRegistrar kWatch(
    {"watch",
     "[--technology LIST]",
     "a line per card arriving or leaving, on one or several readers, until interrupted",
     true,
     Watch,
     {},
     "Watches each reader in a thread of its own: several --tcp HOST:PORT (each reader at an\n"
     "address of its own: the ReaderID is the address's last two numbers), or every USB HID\n"
     "reader with --hid all. A line per event: time (UTC), reader, arrived or left, technology,\n"
     "UID, kind; --json: one object per line with time, reader, event, technology, uid, kind.\n"
     "--technology LIST: type-a, type-b, iso15693, felica, separated by commas (default all).\n"
     "Ctrl-C (SIGINT) or SIGTERM ends it, with exit code 0; a reader whose link fails ends its\n"
     "watch with an error line, and the exit code is then 1.",
     true});

}  // namespace
}  // namespace kr::tool
