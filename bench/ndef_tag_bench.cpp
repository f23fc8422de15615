// SPDX-License-Identifier: MIT
// NDEF save and read on full tags (an NTAG216 and a MIFARE Classic 1K), and the tool's
// `mfc dump` of a MIFARE Classic 4K, over a pseudo-terminal that the simulator paces as a
// 115,200 bit/s serial line. Each operation runs as the library (or the tool) does it, and beside
// it as a baseline the same tag I/O one block or page at a time (single-block reads and writes,
// four-page READs and single-page writes), the sequences the mapping and the tool used before they
// took the multi-block and multi-page commands. Each case reports, beside its time:
//   wire_ms          the time the bytes exchanged take on that line, (request + reply) x 10 bits
//   exchanges        the commands sent
//   least_exchanges  the fewest commands the sequence needs for that message, from its rules
// The message is as large as the mapping allows on the tag; every operation is checked. Every case
// runs again with a simulated tag write time of 4 ms per page or block (/wt:4).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "card_mifare.h"
#include "card_ntag.h"
#include "kreader.h"
#include "line_pacer.h"
#include "transport.h"

namespace {

constexpr int kLineRate = 115200;
constexpr int kSimulatedWriteMs = 4;

enum class Tag { Ntag216, Classic1K };
enum class Way { Library, OneAtATime };

// Commands of the detection every tag operation starts with: search mode, request, one-step
// anticollision and select.
constexpr int kDetection = 3;

// MIFARE Classic: sectors 1-15 of the first MAD carry the image, three 16-byte data blocks each,
// and block 4 opens with two NULL TLVs.
constexpr int kClassicBlock = 16;
constexpr int kClassicCapacity = 15 * 3 * kClassicBlock - 2;
// A Type 2 page is 4 bytes; a READ gets four pages, a FAST_READ up to 51, the reader's
// multi-page write takes up to 249 pages.
constexpr int kType2Page = 4;
constexpr int kType2Read = 16;
constexpr int kFastReadPages = 51;
constexpr int kWriteMultiPages = 998 / 4;

int Ceil(int a, int b) { return (a + b - 1) / b; }

// The fewest commands a sequence needs to save or read a TLV image of `image` bytes.
int LeastExchanges(Tag tag, Way way, bool save, int image) {
    const bool one = way == Way::OneAtATime;
    if (tag == Tag::Ntag216) {
        const int pages = Ceil(image, kType2Page);
        if (one) {
            // A save reads the capability container (pages 3-6), writes page 4 as an empty
            // message, the pages after it, page 4 again with the real TLV length, then the
            // container to page 3; a read gets 16 bytes at a time from page 4.
            return kDetection + (save ? 1 + pages + 2 : Ceil(image, kType2Read));
        }
        // The library: a save reads the container, asks GET_VERSION, writes pages 4 to the end
        // (page 4 as an empty message) in multi-page writes, then page 4 and the container; a
        // read gets pages 4-7 with READ, asks GET_VERSION, then FAST_READs the rest.
        if (save) return kDetection + 2 + Ceil(pages, kWriteMultiPages) + 2;
        return kDetection + 2 + Ceil(pages - 4, kFastReadPages);
    }
    const int dataBlocks = Ceil(image + 2, kClassicBlock);
    const int dataSectors = Ceil(dataBlocks, 3);
    // One authentication per sector. A save writes the MAD (blocks 1 and 2) and sector 0's
    // trailer, then every data block and the trailer of each sector it fills; block 4 goes first
    // as an empty message and again last (sector 1 authenticated again when the image went past
    // it), before sector 1's trailer. The library writes each sector's data blocks in one
    // multi-block write and reads them in one multi-block read.
    const bool twice4 = image + 2 > kClassicBlock;
    const int sector0 = one ? 3 : 2;
    const int dataWrites = one ? dataBlocks : dataSectors;
    if (save)
        return kDetection + (1 + dataSectors) + sector0 + dataWrites + dataSectors +
               (twice4 ? 1 : 0) + (dataSectors > 1 ? 1 : 0);
    return kDetection + dataSectors + (one ? dataBlocks : dataSectors);
}

std::unique_ptr<kr::sim::Card> FreshTag(Tag tag) {
    return kr::sim::MakeCard(tag == Tag::Ntag216 ? "ntag216" : "mfc1k", "");
}

// The TLV image the mapping can hold on a blank tag of this kind: for Type 2, the data area the
// tag's capability container names (byte 2 x 8 bytes).
int Capacity(Tag tag, kr::sim::Card& blank) {
    if (tag == Tag::Classic1K) return kClassicCapacity;
    return dynamic_cast<kr::sim::NtagCard&>(blank).Memory(3)[2] * 8;
}

struct Record {
    std::vector<uint8_t> data;
};

// Media records of type "a" (4 bytes before the payload each) whose TLV image (03 FF hi lo,
// the records, FE) is exactly `image` bytes.
std::vector<Record> FillingMessage(int image) {
    std::vector<Record> out;
    int left = image - 5;
    for (int i = 0; left > 0; ++i) {
        int payload = std::min(255, left - 4);
        // What remains must still make a record of its own (4 bytes at least).
        if (const int rest = left - 4 - payload; rest > 0 && rest < 4) payload -= 4;
        Record r;
        r.data.reserve(static_cast<size_t>(payload));
        for (int k = 0; k < payload; ++k) r.data.push_back(static_cast<uint8_t>(i * 31 + k));
        out.push_back(std::move(r));
        left -= 4 + payload;
    }
    return out;
}

bool SetMessage(const std::vector<Record>& message) {
    if (KR_NDEF_ClearRecords() != 1) return false;
    static const unsigned char type[] = {'a'};
    for (const Record& r : message) {
        if (KR_NDEF_AddMIMERecord(1, type, static_cast<int>(r.data.size()), r.data.data()) < 0)
            return false;
    }
    return true;
}

std::vector<unsigned char> Image() {
    std::vector<unsigned char> image(2000);
    const int n = KR_NDEF_EncodeMessage(0, image.data(), static_cast<int>(image.size()));
    image.resize(static_cast<size_t>(std::max(n, 0)));
    return image;
}

// Whether the container holds exactly this message.
bool HoldsMessage(const std::vector<Record>& message) {
    for (size_t i = 0; i < message.size(); ++i) {
        unsigned char tnf = 0, typeLength = 0, type[256], uriCode = 0, data[256];
        int length = -1;
        if (KR_NDEF_GetRecordEx(static_cast<int>(i), &tnf, &typeLength, type, &uriCode, &length,
                                data) != 1)
            return false;
        if (tnf != 2 || typeLength != 1 || type[0] != 'a' ||
            length != static_cast<int>(message[i].data.size()) ||
            std::memcmp(data, message[i].data.data(), message[i].data.size()) != 0)
            return false;
    }
    unsigned char code = 0, data[256];
    int length = 0;
    return KR_NDEF_GetRecord(static_cast<int>(message.size()), &code, &length, data) == 0;
}

const unsigned char kTransport[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const unsigned char kNfcForumKey[6] = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};

bool Detect() {
    unsigned short atqa = 0;
    unsigned char sak = 0, length = 0, uid[10];
    return KR_SearchCardMode(0, KR_SEARCH_TYPE_A) == 1 && KR_RequestCard(0, KR_REQA, &atqa) == 1 &&
           KR_AntiCollideAndSelect(0, 1, &sak, &length, uid) > 0;
}

// ---- the baselines: the same tag I/O one block or page at a time ----

bool SaveType2OneAtATime(const std::vector<unsigned char>& image, const unsigned char* cc) {
    unsigned char page3[16];
    int n = 0;
    if (!Detect() || KR_NTag_Read(0, 3, &n, page3) != 1) return false;
    std::vector<unsigned char> pages(image);
    pages.resize(static_cast<size_t>(Ceil(static_cast<int>(image.size()), 4) * 4), 0);
    const int last = 3 + static_cast<int>(pages.size()) / 4;
    static const unsigned char empty[4] = {0x03, 0x00, 0xFE, 0x00};
    if (KR_UltraLightWrite(0, 4, empty) != 1) return false;
    for (int p = 5; p <= last; ++p)
        if (KR_UltraLightWrite(0, p, pages.data() + (p - 4) * 4) != 1) return false;
    return KR_UltraLightWrite(0, 4, pages.data()) == 1 && KR_UltraLightWrite(0, 3, cc) == 1;
}

bool ReadType2OneAtATime(int image) {
    if (!Detect()) return false;
    unsigned char data[16];
    int n = 0;
    for (int p = 4; (p - 4) * 4 < image; p += 4)
        if (KR_NTag_Read(0, p, &n, data) != 1) return false;
    return true;
}

void ClassicTrailer(unsigned char* b) {
    std::memcpy(b, kNfcForumKey, 6);
    static const unsigned char access[4] = {0x7F, 0x07, 0x88, 0x40};
    std::memcpy(b + 6, access, 4);
    std::memcpy(b + 10, kTransport, 6);
}

bool SaveClassicOneAtATime(const std::vector<unsigned char>& image) {
    if (!Detect()) return false;
    const int length = static_cast<int>(image.size());
    std::vector<unsigned char> area(static_cast<size_t>(15 * 48), 0);
    std::memcpy(area.data() + 2, image.data(), image.size());
    auto auth = [](int block) { return KR_KeyAuthorization(0, KR_KEY_A, block, kTransport) == 1; };
    auto write = [](int block, const unsigned char* b) {
        return KR_WriteaBlock(0, block, 16, b) == 1;
    };
    unsigned char mad[16] = {0x14, 0x01}, trailer[16];
    static const unsigned char madTrailer[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x78, 0x77,
                                                 0x88, 0xC1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (!auth(1) || !write(1, mad) || !write(2, mad) || !write(3, madTrailer)) return false;
    const int blocks = Ceil(length + 2, 16);
    static const unsigned char empty4[16] = {0x00, 0x00, 0x03, 0x00, 0xFE};
    int b = 4;
    for (int i = 0; i < blocks; ++i, ++b) {
        if (b % 4 == 3) {
            if (b != 7) {
                ClassicTrailer(trailer);
                if (!write(b, trailer)) return false;
            }
            ++b;
        }
        if (b % 4 == 0 && !auth(b)) return false;
        if (!write(b, b == 4 ? empty4 : area.data() + (i * 16))) return false;
    }
    // The trailer of the last sector written, unless that is sector 1, whose trailer comes last.
    ClassicTrailer(trailer);
    const int lastBlock = b - 1;
    if (lastBlock > 7 && (!write(lastBlock / 4 * 4 + 3, trailer) || !auth(4))) return false;
    return write(4, area.data()) && write(7, trailer);
}

bool ReadClassicOneAtATime(int image) {
    if (!Detect()) return false;
    const int blocks = Ceil(image + 2, 16);
    unsigned char d[16];
    int b = 4;
    for (int i = 0; i < blocks; ++i, ++b) {
        if (b % 4 == 3) ++b;
        if (b % 4 == 0 && KR_KeyAuthorization(0, KR_KEY_A, b, kNfcForumKey) != 1) return false;
        if (KR_ReadaBlock(0, b, 16, d) != 1) return false;
    }
    return true;
}

struct Line {
    kr::sim::Reader reader;
    kr::sim::PtyTransport pty{reader};
    // Opens the line, with the simulated tag write time of the case (its argument); false, the
    // case skipped, when there is no pseudo-terminal.
    bool Open(benchmark::State& state) {
        if (!pty.Start() || KR_ComInitialByName(pty.SlavePath().c_str(), kLineRate) != 1) {
            state.SkipWithError("no pseudo-terminal");
            return false;
        }
        reader.SetWriteTime(static_cast<int>(state.range(0)));
        return true;
    }
};

// Reports the counters of the requests the reader logged over the iterations.
struct Tally {
    double wireNs = 0, exchanges = 0;
    void Add(const kr::sim::Reader& reader) {
        static const kr::sim::LinePacer line(kLineRate);
        const auto requests = reader.Requests();
        exchanges += static_cast<double>(requests.size());
        for (const auto& q : requests)
            wireNs += static_cast<double>(line.Duration(q.wire.size() + q.replyBytes));
    }
    void Report(benchmark::State& state, int least) const {
        const double n =
            static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["wire_ms"] = wireNs / n / 1e6;
        state.counters["exchanges"] = exchanges / n;
        state.counters["least_exchanges"] = least;
    }
};

void BM_NdefTag(benchmark::State& state, Tag tag, bool save, Way way) {
    Line link;
    kr::sim::Reader& reader = link.reader;
    if (!link.Open(state)) return;
    KR_NDEF_Free();
    KR_NDEF_Initial();
    auto place = [&] {
        reader.RemoveCards();
        auto card = FreshTag(tag);
        const int capacity = Capacity(tag, *card);
        reader.AddCard(std::move(card));
        return capacity;
    };
    const int capacity = place();
    unsigned char cc[4] = {0xE1, 0x10, static_cast<unsigned char>(capacity / 8), 0x00};
    if (tag == Tag::Ntag216) KR_NDEF_SetCC(cc);  // the tag's own container, as a formatter writes

    // One byte more than the capacity is refused: the message is as large as the tag allows.
    const std::vector<Record> message = FillingMessage(capacity);
    if (!SetMessage(FillingMessage(capacity + 1)) ||
        Image().size() != static_cast<size_t>(capacity + 1) || KR_NDEF_Save(0) == 1) {
        state.SkipWithError("an image above the capacity was written");
        return;
    }
    const std::vector<unsigned char> image = (SetMessage(message), Image());
    if (image.size() != static_cast<size_t>(capacity)) {
        state.SkipWithError("the message does not fill the tag");
        return;
    }
    if (!save) {
        place();
        if (KR_NDEF_Save(0) != 1) {
            state.SkipWithError("save before the reads failed");
            return;
        }
        // The mapping's sectors carry the NFC Forum public key: the key a reader of such tags
        // names, so that no attempt with another key comes first.
        if (tag == Tag::Classic1K) KR_NDEF_SetKey(kNfcForumKey, 6);
    }

    Tally tally;
    link.pty.SetLineRate(kLineRate);
    for (auto _ : state) {
        state.PauseTiming();
        if (save) {
            place();
        } else {
            KR_NDEF_ClearRecords();
        }
        reader.ClearRequests();
        state.ResumeTiming();

        bool good = false;
        if (way == Way::Library) {
            const int r = save ? KR_NDEF_Save(0) : KR_NDEF_Read(0);
            good = save ? r == 1 : r == static_cast<int>(message.size());
        } else if (tag == Tag::Ntag216) {
            good = save ? SaveType2OneAtATime(image, cc) : ReadType2OneAtATime(capacity);
        } else {
            good = save ? SaveClassicOneAtATime(image) : ReadClassicOneAtATime(capacity);
        }

        state.PauseTiming();
        tally.Add(reader);
        if (good && (save || way == Way::Library)) {
            // Read back what was saved or read, off the clock, unpaced, without write time.
            link.pty.SetLineRate(0);
            if (save) {
                good = KR_NDEF_ClearRecords() == 1 &&
                       KR_NDEF_Read(0) == static_cast<int>(message.size());
            }
            good = good && HoldsMessage(message) && SetMessage(message);
            link.pty.SetLineRate(kLineRate);
        }
        state.ResumeTiming();
        if (!good) {
            state.SkipWithError(save ? "the saved message does not read back" : "read failed");
            break;
        }
    }
    tally.Report(state, LeastExchanges(tag, way, save, capacity));
    state.counters["image_bytes"] = capacity;
    KR_NDEF_Free();
    KR_ComFree();
}

// ---- the MIFARE Classic 4K dump ----

int SectorBlocks(int sector) { return sector < 32 ? 4 : 16; }
int SectorFirst(int sector) { return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16; }

bool DumpOneAtATime() {
    unsigned short atqa = 0;
    unsigned char sak = 0, length = 0, uid[10], d[16];
    if (KR_SearchCardMode(0, KR_SEARCH_TYPE_A) != 1 || KR_RequestCard(0, KR_WUPA, &atqa) != 1 ||
        KR_AntiCollideAndSelect(0, 1, &sak, &length, uid) < 1)
        return false;
    for (int sector = 0; sector < 40; ++sector) {
        const int first = SectorFirst(sector);
        if (KR_KeyAuthorization(0, KR_KEY_A, first, kTransport) != 1) return false;
        for (int b = first; b < first + SectorBlocks(sector); ++b)
            if (KR_ReadaBlock(0, b, 16, d) != 1) return false;
    }
    return true;
}

#ifdef KREADER_TOOL
// `kreader --device PTY --baud 115200 mfc dump`, its output thrown away; true when it exits 0.
bool DumpWithTheTool(const std::string& device) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(KREADER_TOOL, KREADER_TOOL, "--device", device.c_str(), "--baud", "115200", "mfc",
              "dump", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

void BM_ClassicDump(benchmark::State& state, Way way) {
#ifndef KREADER_TOOL
    if (way == Way::Library) {
        state.SkipWithError("built without the tool");
        return;
    }
#endif
    Line link;
    kr::sim::Reader& reader = link.reader;
    if (!link.Open(state)) return;
    reader.AddCard(kr::sim::MakeCard("mfc4k", ""));
    const std::string device = link.pty.SlavePath();
    // The tool opens the line itself.
    if (way == Way::Library) KR_ComFree();
    Tally tally;
    link.pty.SetLineRate(kLineRate);
    int activation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reader.ClearRequests();
        state.ResumeTiming();
        bool good = false;
#ifdef KREADER_TOOL
        good = way == Way::Library ? DumpWithTheTool(device) : DumpOneAtATime();
#else
        good = DumpOneAtATime();
#endif
        state.PauseTiming();
        tally.Add(reader);
        const auto requests = reader.Requests();
        activation = static_cast<int>(
            std::find_if(requests.begin(), requests.end(),
                         [](const kr::sim::LoggedRequest& q) { return q.command == 0x28; }) -
            requests.begin());
        state.ResumeTiming();
        if (!good) {
            state.SkipWithError("the dump failed");
            break;
        }
    }
    // Per sector an authentication, and either a read per block or one multi-block read of the
    // data blocks and a read of the trailer.
    int least = activation;
    for (int sector = 0; sector < 40; ++sector)
        least += 1 + (way == Way::Library ? 2 : SectorBlocks(sector));
    tally.Report(state, least);
    if (way != Way::Library) KR_ComFree();
}

// Each operation takes a few hundred milliseconds on the line: three of each, without a simulated
// tag write time and with 4 ms per page or block.
#define TAG_CASE(name, fn, ...)              \
    BENCHMARK_CAPTURE(fn, name, __VA_ARGS__) \
        ->ArgName("wt")                      \
        ->Arg(0)                             \
        ->Arg(kSimulatedWriteMs)             \
        ->Iterations(3)                      \
        ->UseRealTime()                      \
        ->Unit(benchmark::kMillisecond)
TAG_CASE(save_ntag216, BM_NdefTag, Tag::Ntag216, true, Way::Library);
TAG_CASE(save_ntag216_one_at_a_time, BM_NdefTag, Tag::Ntag216, true, Way::OneAtATime);
TAG_CASE(read_ntag216, BM_NdefTag, Tag::Ntag216, false, Way::Library);
TAG_CASE(read_ntag216_one_at_a_time, BM_NdefTag, Tag::Ntag216, false, Way::OneAtATime);
TAG_CASE(save_mfc1k, BM_NdefTag, Tag::Classic1K, true, Way::Library);
TAG_CASE(save_mfc1k_one_at_a_time, BM_NdefTag, Tag::Classic1K, true, Way::OneAtATime);
TAG_CASE(read_mfc1k, BM_NdefTag, Tag::Classic1K, false, Way::Library);
TAG_CASE(read_mfc1k_one_at_a_time, BM_NdefTag, Tag::Classic1K, false, Way::OneAtATime);
TAG_CASE(dump_mfc4k, BM_ClassicDump, Way::Library);
TAG_CASE(dump_mfc4k_one_at_a_time, BM_ClassicDump, Way::OneAtATime);

}  // namespace

BENCHMARK_MAIN();
