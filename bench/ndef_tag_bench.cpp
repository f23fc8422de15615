// SPDX-License-Identifier: MIT
// NDEF save and read on full tags (an NTAG216 and a MIFARE Classic 1K) over a pseudo-terminal
// that the simulator paces as a 115,200 bit/s serial line. Each case reports, beside its time:
//   wire_ms          the time the bytes exchanged take on that line, (request + reply) x 10 bits
//   exchanges        the commands sent
//   least_exchanges  the fewest commands the tag's mapping needs for that message, from its rules
// The message is as large as the mapping allows on the tag; every operation is checked.
#include <benchmark/benchmark.h>

#include <algorithm>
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

enum class Tag { Ntag216, Classic1K };

// Commands of the detection every tag operation starts with: search mode, request, one-step
// anticollision and select.
constexpr int kDetection = 3;

// MIFARE Classic: sectors 1-15 of the first MAD carry the image, three 16-byte data blocks each,
// and block 4 opens with two NULL TLVs.
constexpr int kClassicBlock = 16;
constexpr int kClassicCapacity = 15 * 3 * kClassicBlock - 2;
// A Type 2 write puts one 4-byte page; a read gets four pages.
constexpr int kType2Page = 4;
constexpr int kType2Read = 16;

int Ceil(int a, int b) { return (a + b - 1) / b; }

// The fewest commands the mapping needs to save or read a TLV image of `image` bytes.
int LeastExchanges(Tag tag, bool save, int image) {
    if (tag == Tag::Ntag216) {
        // A save reads the capability container (pages 3-6) for the data area and the write
        // access, writes page 4 as an empty message, the pages after it, page 4 again with the
        // real TLV length, then the capability container to page 3; a read gets 16 bytes at a
        // time from page 4 until the TLV is complete.
        return kDetection + (save ? 1 + Ceil(image, kType2Page) + 2 : Ceil(image, kType2Read));
    }
    const int dataBlocks = Ceil(image + 2, kClassicBlock);
    const int dataSectors = Ceil(dataBlocks, 3);
    // One authentication per sector. A save writes the MAD (blocks 1 and 2) and sector 0's
    // trailer, then every data block and the trailer of each sector it fills; block 4 goes first
    // as an empty message and again last (sector 1 authenticated again when the image went past
    // it), before sector 1's trailer.
    const bool twice4 = image + 2 > kClassicBlock;
    if (save)
        return kDetection + (1 + dataSectors) + 3 + dataBlocks + dataSectors + (twice4 ? 1 : 0) +
               (dataSectors > 1 ? 1 : 0);
    return kDetection + dataSectors + dataBlocks;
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

int ImageSize() {
    std::vector<unsigned char> image(2000);
    return KR_NDEF_EncodeMessage(0, image.data(), static_cast<int>(image.size()));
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

void BM_NdefTag(benchmark::State& state, Tag tag, bool save) {
    kr::sim::Reader reader;
    kr::sim::PtyTransport pty(reader);
    if (!pty.Start() || KR_ComInitialByName(pty.SlavePath().c_str(), kLineRate) != 1) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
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
    if (!SetMessage(FillingMessage(capacity + 1)) || ImageSize() != capacity + 1 ||
        KR_NDEF_Save(0) == 1) {
        state.SkipWithError("an image above the capacity was written");
        return;
    }
    if (!SetMessage(message) || ImageSize() != capacity) {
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
        static const unsigned char kNfcForumKey[6] = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};
        if (tag == Tag::Classic1K) KR_NDEF_SetKey(kNfcForumKey, 6);
    }

    const kr::sim::LinePacer line(kLineRate);
    double wireNs = 0, exchanges = 0;
    pty.SetLineRate(kLineRate);
    for (auto _ : state) {
        state.PauseTiming();
        if (save) {
            place();
        } else {
            KR_NDEF_ClearRecords();
        }
        reader.ClearRequests();
        state.ResumeTiming();

        const int r = save ? KR_NDEF_Save(0) : KR_NDEF_Read(0);

        state.PauseTiming();
        const auto requests = reader.Requests();
        exchanges += static_cast<double>(requests.size());
        for (const auto& q : requests)
            wireNs += static_cast<double>(line.Duration(q.wire.size() + q.replyBytes));
        bool good = save ? r == 1 : r == static_cast<int>(message.size()) && HoldsMessage(message);
        if (save && good) {
            // Read back what was saved, off the clock and unpaced.
            pty.SetLineRate(0);
            good = KR_NDEF_ClearRecords() == 1 &&
                   KR_NDEF_Read(0) == static_cast<int>(message.size()) && HoldsMessage(message);
            good = good && SetMessage(message);
            pty.SetLineRate(kLineRate);
        }
        state.ResumeTiming();
        if (!good) {
            state.SkipWithError(save ? "the saved message does not read back" : "read failed");
            break;
        }
    }
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["wire_ms"] = wireNs / n / 1e6;
    state.counters["exchanges"] = exchanges / n;
    state.counters["least_exchanges"] = LeastExchanges(tag, save, capacity);
    state.counters["image_bytes"] = capacity;
    KR_NDEF_Free();
    KR_ComFree();
}

// Each operation takes a few hundred milliseconds on the line: three of each.
#define NDEF_TAG_CASE(name, tag, save)             \
    BENCHMARK_CAPTURE(BM_NdefTag, name, tag, save) \
        ->Iterations(3)                            \
        ->UseRealTime()                            \
        ->Unit(benchmark::kMillisecond)
NDEF_TAG_CASE(save_ntag216, Tag::Ntag216, true);
NDEF_TAG_CASE(read_ntag216, Tag::Ntag216, false);
NDEF_TAG_CASE(save_mfc1k, Tag::Classic1K, true);
NDEF_TAG_CASE(read_mfc1k, Tag::Classic1K, false);

}  // namespace

BENCHMARK_MAIN();
