// Encoding and decoding a typical NDEF message (a URI, a text and a small media record), and a
// full one of 50 records.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kreader.h"
#include "ndef/Untndef.h"

namespace {

namespace ndef = kr::ndef;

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
    std::vector<uint8_t> out(ndef::kMaxMessage);
    for (auto _ : state) benchmark::DoNotOptimize(ndef::EncodeMessage(*ndef::Container(), out));
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeMessage(benchmark::State& state) {
    Fill(static_cast<int>(state.range(0)));
    const std::vector<uint8_t> image = ndef::EncodeMessage(*ndef::Container());
    for (auto _ : state) benchmark::DoNotOptimize(ndef::DecodeMessage(*ndef::Container(), image));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}

BENCHMARK(BM_EncodeMessage)->Arg(3)->Arg(50);
BENCHMARK(BM_DecodeMessage)->Arg(3)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
