// SPDX-License-Identifier: MIT
// OpenSSL's libcrypto doing what the DES and 3DES exports do per call (a key schedule, then one
// block), for the comparison with des_bench's DES/0 and DES3/0.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstring>

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

void BM_OpenSSL_DES(benchmark::State& state) {
    DES_cblock block = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    DES_cblock key;
    std::memcpy(key, kKey, 8);
    DES_key_schedule ks;
    for (auto _ : state) {
        DES_set_key_unchecked(&key, &ks);
        DES_ecb_encrypt(&block, &block, &ks, DES_ENCRYPT);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSL_DES)->Name("OpenSSL_DES");

void BM_OpenSSL_DES3(benchmark::State& state) {
    DES_cblock block = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    DES_cblock k1, k2;
    std::memcpy(k1, kKey, 8);
    std::memcpy(k2, kKey + 8, 8);
    DES_key_schedule ks1, ks2;
    for (auto _ : state) {
        DES_set_key_unchecked(&k1, &ks1);
        DES_set_key_unchecked(&k2, &ks2);
        DES_ecb2_encrypt(&block, &block, &ks1, &ks2, DES_ENCRYPT);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSL_DES3)->Name("OpenSSL_DES3");

}  // namespace

BENCHMARK_MAIN();
