// SPDX-License-Identifier: MIT
// Encoding and decoding a typical NDEF message (a URI, a text and a small media record), and a
// full one of 50 records, each beside a minimal codec written here for the comparison (the same
// records and the same bytes, without the library's checks of sizes and fields); and through the
// exports users call (KR_NDEF_EncodeMessage, KR_NDEF_DecodeMessage: the container lock and the
// TLV walk included) messages of 3, 10 and 50 media records of 10 or 250 payload bytes, beside
// the minimal codec on the same records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kreader.h"
#include "ndef/Untndef.h"
#include "paired.h"

namespace {

namespace ndef = kr::ndef;

// Rebuilds the shared container from empty, so every benchmark calls it first and none sees
// another's records. The kinds cycle as URI, text, media: 3 records give one of each, 50 give 17,
// 17 and 16.
void Fill(int records) {
    KR_NDEF_Free();
    KR_NDEF_Initial();
    const std::string uri = "example.org/a/fairly/long/path?q=1";
    const std::string text = "A short text record of some forty bytes.";
    const std::string mime = "application/json";
    const std::string json = "{\"id\":42,\"ok\":true}";
    for (int i = 0; i < records; ++i) {
        const auto* u = reinterpret_cast<const unsigned char*>(uri.data());
        const auto* t = reinterpret_cast<const unsigned char*>(text.data());
        switch (i % 3) {
            case 0:
                KR_NDEF_AddRecord(0x04, static_cast<int>(uri.size()), u);
                break;
            case 1:
                KR_NDEF_AddRecord(0, static_cast<int>(text.size()), t);
                break;
            default:
                KR_NDEF_AddMIMERecord(static_cast<int>(mime.size()),
                                      reinterpret_cast<const unsigned char*>(mime.data()),
                                      static_cast<int>(json.size()),
                                      reinterpret_cast<const unsigned char*>(json.data()));
        }
    }
}

void BM_EncodeMessage(benchmark::State& state) {
    Fill(static_cast<int>(state.range(0)));
    // Allocated once at the maximum size, outside the timing, and reused by each encode.
    std::vector<uint8_t> out(ndef::kMaxMessage);
    for (auto _ : state) benchmark::DoNotOptimize(ndef::EncodeMessage(*ndef::Container(), out));
    // An item is a whole message, so the rates for 3 and 50 records are not per record.
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeMessage(benchmark::State& state) {
    Fill(static_cast<int>(state.range(0)));
    // The image is a separate vector, so it remains valid input while each decode is handed the
    // container it was encoded from.
    const std::vector<uint8_t> image = ndef::EncodeMessage(*ndef::Container());
    for (auto _ : state) benchmark::DoNotOptimize(ndef::DecodeMessage(*ndef::Container(), image));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}

// The minimal codec: short records in a one- or three-byte-length NDEF TLV; well-known records
// are Text ("en") or URI by their URI code. Its copies go to the C library's memcpy (as with
// -mstringop-strategy=libcall): with the byte lengths of the records the compiler would otherwise
// expand them inline as string instructions, slow to start on short fields.
[[gnu::noinline]] void Copy(void* to, const void* from, size_t n) { std::memcpy(to, from, n); }
// The minimal codec: short records in a one- or three-byte-length NDEF TLV; well-known records
// are Text ("en") or URI by their URI code.
struct Plain {
    // With tnf 1, a nonzero uriCode means URI and 0 means Text, and typeLength is ignored because
    // the encoder writes a one-letter type.
    uint8_t tnf, uriCode, typeLength;
    int dataLength;
    // Both pointers borrow from the container's records, so the container must not be refilled
    // while a Plain is in use.
    const uint8_t* type;
    const uint8_t* data;
};

int PlainEncode(const std::vector<Plain>& records, uint8_t* out) {
    size_t body = 0;
    for (const Plain& r : records)
        body += 3 + (r.tnf == 1 ? 1 : r.typeLength) + (r.tnf == 1 ? (r.uriCode ? 1 : 3) : 0) +
                static_cast<size_t>(r.dataLength);
    uint8_t* o = out;
    *o++ = 0x03;
    if (body > 254) {
        *o++ = 0xFF;
        *o++ = static_cast<uint8_t>(body >> 8);
        *o++ = static_cast<uint8_t>(body);
    } else {
        *o++ = static_cast<uint8_t>(body);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const Plain& r = records[i];
        const bool wk = r.tnf == 1;
        const int prefix = wk ? (r.uriCode ? 1 : 3) : 0;
        *o++ = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == records.size() ? 0x40 : 0) |
                                    0x10 | r.tnf);
        *o++ = wk ? 1 : r.typeLength;
        *o++ = static_cast<uint8_t>(prefix + r.dataLength);
        if (wk) {
            *o++ = r.uriCode ? 0x55 : 0x54;
            if (r.uriCode) {
                *o++ = r.uriCode;
            } else {
                *o++ = 0x02;
                *o++ = 'e';
                *o++ = 'n';
            }
        } else {
            Copy(o, r.type, r.typeLength);
            o += r.typeLength;
        }
        Copy(o, r.data, static_cast<size_t>(r.dataLength));
        o += r.dataLength;
    }
    *o++ = 0xFE;
    return static_cast<int>(o - out);
}

// Decodes into the same record structure as the library, trusting the bytes.
int PlainDecode(const uint8_t* in, size_t n, ndef::NDEFRecord* out) {
    size_t pos = in[1] == 0xFF ? 4 : 2;
    const size_t end = pos + (in[1] == 0xFF ? (size_t{in[2]} << 8 | in[3]) : in[1]);
    int count = 0;
    while (pos < end && pos < n && count < ndef::kMaxRecords) {
        ndef::NDEFRecord& r = out[count++];
        r.header = in[pos];
        r.tnf = r.header & 7;
        r.typeLength = in[pos + 1];
        r.payloadLength = in[pos + 2];
        r.idLength = 0;
        pos += 3;
        Copy(r.type, in + pos, r.typeLength);
        pos += r.typeLength;
        Copy(r.payload, in + pos, r.payloadLength);
        pos += r.payloadLength;
        r.mb = r.header >> 7;
        r.me = (r.header >> 6) & 1;
        const int skip = r.tnf != 1 ? 0 : r.type[0] == 0x54 ? 1 + (r.payload[0] & 0x3F) : 1;
        r.uriCode = r.tnf == 1 && r.type[0] == 0x55 ? r.payload[0] : 0;
        r.dataLength = r.payloadLength - skip;
        Copy(r.data, r.payload + skip, static_cast<size_t>(r.dataLength));
    }
    return count;
}

// Views of the container's current records, in order; call it after Fill, and again after any
// refill.
std::vector<Plain> PlainRecords() {
    std::vector<Plain> out;
    const ndef::TLV& tlv = *ndef::Container();
    for (int i = 0; i < tlv.count; ++i) {
        const ndef::NDEFRecord& r = *tlv.records[static_cast<size_t>(i)];
        out.push_back({r.tnf, r.uriCode, r.typeLength, r.dataLength, r.type, r.data});
    }
    return out;
}

void BM_MinimalEncode(benchmark::State& state) {
    Fill(static_cast<int>(state.range(0)));
    const std::vector<Plain> records = PlainRecords();
    std::vector<uint8_t> out(ndef::kMaxMessage);
    // Checked before timing: unless both encoders write identical bytes, their times would compare
    // different work. After SkipWithError the timing loop runs no iterations.
    if (PlainEncode(records, out.data()) < 0 ||
        std::vector<uint8_t>(out.begin(), out.begin() + PlainEncode(records, out.data())) !=
            ndef::EncodeMessage(*ndef::Container())) {
        state.SkipWithError("the minimal codec writes other bytes");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainEncode(records, out.data()));
        // DoNotOptimize covers just the returned count; the clobber keeps the writes into out from
        // being dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MinimalDecode(benchmark::State& state) {
    Fill(static_cast<int>(state.range(0)));
    const std::vector<uint8_t> image = ndef::EncodeMessage(*ndef::Container());
    // Static storage keeps the full array of records off the stack; each decode overwrites it from
    // the start.
    static ndef::NDEFRecord records[ndef::kMaxRecords];
    // Compares the number of records, not their contents.
    if (PlainDecode(image.data(), image.size(), records) != state.range(0))
        state.SkipWithError("the minimal codec finds other records");
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainDecode(image.data(), image.size(), records));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Media records of type "a" with `payload` bytes each.
void FillMedia(int records, int payload) {
    KR_NDEF_Free();
    KR_NDEF_Initial();
    static const unsigned char type[] = {'a'};
    std::vector<unsigned char> data(static_cast<size_t>(payload));
    for (int i = 0; i < records; ++i) {
        for (int k = 0; k < payload; ++k)
            data[static_cast<size_t>(k)] = static_cast<uint8_t>(i + k);
        KR_NDEF_AddMIMERecord(1, type, payload, data.data());
    }
}

void BM_ExportEncode(benchmark::State& state) {
    FillMedia(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<unsigned char> out(ndef::kMaxMessage);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            KR_NDEF_EncodeMessage(0, out.data(), static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ExportDecode(benchmark::State& state) {
    FillMedia(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<unsigned char> image(ndef::kMaxMessage);
    image.resize(static_cast<size_t>(
        KR_NDEF_EncodeMessage(0, image.data(), static_cast<int>(image.size()))));
    if (KR_NDEF_DecodeMessage(0, image.data(), static_cast<int>(image.size())) != state.range(0))
        state.SkipWithError("the export finds other records");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            KR_NDEF_DecodeMessage(0, image.data(), static_cast<int>(image.size())));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MinimalMediaEncode(benchmark::State& state) {
    FillMedia(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<Plain> records = PlainRecords();
    std::vector<uint8_t> out(ndef::kMaxMessage);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainEncode(records, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MinimalMediaDecode(benchmark::State& state) {
    FillMedia(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<uint8_t> image = ndef::EncodeMessage(*ndef::Container());
    static ndef::NDEFRecord records[ndef::kMaxRecords];
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainDecode(image.data(), image.size(), records));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The export and the minimal codec side by side: each iteration times a batch of one and then a
// batch of the other, in alternating order, and the medians of the batch times are compared, so
// that both see the same machine (bench/paired.h; a batch, since one call is shorter than the
// clock's own resolution and cost).
constexpr int kBatch = 64;

template <class Ours, class Raw>
void PairedBatches(benchmark::State& state, Ours ours, Raw raw) {
    bench::Paired(
        state,
        [&] {
            for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(ours());
            benchmark::ClobberMemory();
            return true;
        },
        [&] {
            for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(raw());
            benchmark::ClobberMemory();
            return true;
        });
    // Per call rather than per batch.
    state.counters["ours_us"] = state.counters["ours_us"] / kBatch;
    state.counters["raw_us"] = state.counters["raw_us"] / kBatch;
}

void BM_PairedEncode(benchmark::State& state) {
    FillMedia(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<Plain> records = PlainRecords();
    std::vector<unsigned char> out(ndef::kMaxMessage), plain(ndef::kMaxMessage);
    const int n = KR_NDEF_EncodeMessage(0, out.data(), static_cast<int>(out.size()));
    if (n != PlainEncode(records, plain.data()) ||
        !std::equal(out.begin(), out.begin() + n, plain.begin()))
        state.SkipWithError("the minimal codec writes other bytes");
    // Both write into the same buffer: a copy's speed depends on where its destination lies
    // against its source (addresses 4 KiB apart alias in the processor's store buffer).
    PairedBatches(
        state, [&] { return KR_NDEF_EncodeMessage(0, out.data(), static_cast<int>(out.size())); },
        [&] { return PlainEncode(records, out.data()); });
}

void BM_PairedDecode(benchmark::State& state) {
    FillMedia(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<unsigned char> image(ndef::kMaxMessage);
    image.resize(static_cast<size_t>(
        KR_NDEF_EncodeMessage(0, image.data(), static_cast<int>(image.size()))));
    static ndef::NDEFRecord records[ndef::kMaxRecords];
    if (KR_NDEF_DecodeMessage(0, image.data(), static_cast<int>(image.size())) != state.range(0) ||
        PlainDecode(image.data(), image.size(), records) != state.range(0))
        state.SkipWithError("the codecs find other records");
    PairedBatches(
        state,
        [&] { return KR_NDEF_DecodeMessage(0, image.data(), static_cast<int>(image.size())); },
        [&] { return PlainDecode(image.data(), image.size(), records); });
}

#define MEDIA_ROWS ArgsProduct({{3, 10, 50}, {10, 250}})
BENCHMARK(BM_ExportEncode)->MEDIA_ROWS;
BENCHMARK(BM_MinimalMediaEncode)->MEDIA_ROWS;
BENCHMARK(BM_ExportDecode)->MEDIA_ROWS;
BENCHMARK(BM_MinimalMediaDecode)->MEDIA_ROWS;
BENCHMARK(BM_PairedEncode)->MEDIA_ROWS->UseRealTime();
BENCHMARK(BM_PairedDecode)->MEDIA_ROWS->UseRealTime();

// The two sizes exercise both TLV length forms, and match the library's cases below so that rows
// can be compared pairwise.
BENCHMARK(BM_MinimalEncode)->Arg(3)->Arg(50);
BENCHMARK(BM_MinimalDecode)->Arg(3)->Arg(50);

BENCHMARK(BM_EncodeMessage)->Arg(3)->Arg(50);
BENCHMARK(BM_DecodeMessage)->Arg(3)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
