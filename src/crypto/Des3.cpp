// SPDX-License-Identifier: MIT
// Table-driven DES. The key permutations are lookup tables built at compile time from the
// standard's tables (each chunk of the input indexes a table of the output bits it contributes),
// the S-boxes are merged with the P permutation, and the initial permutation and its inverse are
// five bit-group swaps, checked against the standard's table at compile time.
#include "crypto/Des3.h"

#include <array>
#include <cstddef>

namespace kr::des {
namespace {

// Bit positions count from 1 at the most significant bit of the input, as in the standard.
constexpr std::array<int, 64> kIP = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                     62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                     57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                     61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::array<int, 32> kP = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::array<int, 56> kPC1 = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                      10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                      63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                      14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::array<int, 48> kPC2 = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::array<int, 16> kShifts = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                   {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                   {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                   {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                  {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                   {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                   {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                   {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                  {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                   {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                   {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                   {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                  {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                   {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                   {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                   {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                  {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                   {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                   {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                   {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                  {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                   {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                   {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                   {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                  {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                   {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                   {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                   {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                  {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                   {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                   {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                   {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Slow reference permutation: output bit o (from the top) is input bit perm[o].
template <size_t N>
constexpr uint64_t Permute(uint64_t in, int inBits, const std::array<int, N>& perm) {
    uint64_t out = 0;
    for (size_t o = 0; o < N; ++o) {
        const uint64_t bit = (in >> (inBits - perm[o])) & 1;
        out |= bit << (N - 1 - o);
    }
    return out;
}

// One table per 7-bit chunk of the input: the output bits that chunk value sets. A chunk starts
// every `stride` bits; with stride 8 the eighth bit of each byte (the key parity bit) is skipped.
template <int Chunks>
using ChunkTables = std::array<std::array<uint64_t, 128>, Chunks>;

template <int Chunks, size_t N>
constexpr ChunkTables<Chunks> MakeChunkTables(const std::array<int, N>& perm, int inBits,
                                              int stride) {
    ChunkTables<Chunks> t{};
    for (int c = 0; c < Chunks; ++c) {
        for (uint64_t v = 0; v < 128; ++v) {
            const uint64_t in = v << (inBits - stride * c - 7);
            t[static_cast<size_t>(c)][v] = Permute(in, inBits, perm);
        }
    }
    return t;
}

template <int Chunks, int InBits, int Stride>
inline uint64_t Apply(const ChunkTables<Chunks>& t, uint64_t in) {
    uint64_t out = 0;
#pragma GCC unroll 8
    for (int c = 0; c < Chunks; ++c) {
        out |= t[static_cast<size_t>(c)][(in >> (InBits - Stride * c - 7)) & 0x7F];
    }
    return out;
}

// A 48-bit subkey as the two words F mixes in: the even E groups at bytes 0, 3, 2, 1 of the
// first word (groups 0, 2, 4, 6), the odd ones likewise in the second.
constexpr uint64_t PackSubkey(uint64_t sub) {
    uint64_t g[8] = {};
    for (int j = 0; j < 8; ++j) g[j] = (sub >> (42 - 6 * j)) & 0x3F;
    const uint64_t even = g[0] | g[6] << 8 | g[4] << 16 | g[2] << 24;
    const uint64_t odd = g[1] | g[7] << 8 | g[5] << 16 | g[3] << 24;
    return even << 32 | odd;
}

// PC2 with its result already packed: packing only moves bits, so it distributes over the OR.
constexpr ChunkTables<8> MakePackedPC2() {
    ChunkTables<8> t = MakeChunkTables<8>(kPC2, 56, 7);
    for (auto& chunk : t)
        for (auto& v : chunk) v = PackSubkey(v);
    return t;
}

constexpr void Swap(uint32_t& a, uint32_t& b, int n, uint32_t mask) {
    const uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

constexpr void InitialPermutation(uint32_t& l, uint32_t& r) {
    Swap(l, r, 4, 0x0F0F0F0F);
    Swap(l, r, 16, 0x0000FFFF);
    Swap(r, l, 2, 0x33333333);
    Swap(r, l, 8, 0x00FF00FF);
    Swap(l, r, 1, 0x55555555);
}

// Each swap undoes itself, so the inverse runs them in reverse order.
constexpr void FinalPermutation(uint32_t& l, uint32_t& r) {
    Swap(l, r, 1, 0x55555555);
    Swap(r, l, 8, 0x00FF00FF);
    Swap(r, l, 2, 0x33333333);
    Swap(l, r, 16, 0x0000FFFF);
    Swap(l, r, 4, 0x0F0F0F0F);
}

// The permutations are linear, so agreeing on every single-bit input proves them equal.
constexpr bool SwapsMatchIP() {
    for (int i = 0; i < 64; ++i) {
        const uint64_t in = uint64_t{1} << i;
        uint32_t l = static_cast<uint32_t>(in >> 32), r = static_cast<uint32_t>(in);
        InitialPermutation(l, r);
        if (((uint64_t{l} << 32) | r) != Permute(in, 64, kIP)) return false;
        FinalPermutation(l, r);
        if (((uint64_t{l} << 32) | r) != in) return false;
    }
    return true;
}
static_assert(SwapsMatchIP());

// S-box j followed by P, indexed by the 6-bit input of that box.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSP() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int j = 0; j < 8; ++j) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 0xF;
            const uint64_t s = uint64_t{kS[j][row][col]} << (28 - 4 * j);
            sp[static_cast<size_t>(j)][static_cast<size_t>(v)] =
                static_cast<uint32_t>(Permute(s, 32, kP));
        }
    }
    return sp;
}

constexpr auto kPC1Tables = MakeChunkTables<8>(kPC1, 64, 8);
constexpr auto kPC2Tables = MakePackedPC2();
constexpr auto kSP = MakeSP();

constexpr uint32_t kMask28 = 0x0FFFFFFF;

inline uint32_t Rotl28(uint32_t v, int n) { return ((v << n) | (v >> (28 - n))) & kMask28; }

inline uint32_t Rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The cipher function f: expansion E, key mixing, S-boxes and P. E's group j is bits 4j to
// 4j + 5 of R (counted from 1 at the top, wrapping around), i.e. the low six bits of R rotated
// left by 4j + 5; two rotations of R expose the even and the odd groups at bytes 0, 3, 2, 1.
inline uint32_t F(uint32_t r, const uint32_t k[2]) {
    const uint32_t a = Rotl32(r, 5) ^ k[0];
    const uint32_t b = Rotl32(r, 9) ^ k[1];
    return kSP[0][a & 0x3F] | kSP[2][(a >> 24) & 0x3F] | kSP[4][(a >> 16) & 0x3F] |
           kSP[6][(a >> 8) & 0x3F] | kSP[1][b & 0x3F] | kSP[3][(b >> 24) & 0x3F] |
           kSP[5][(b >> 16) & 0x3F] | kSP[7][(b >> 8) & 0x3F];
}

template <bool kDecrypt>
uint64_t Crypt(const KeySchedule& ks, uint64_t block) {
    uint32_t l = static_cast<uint32_t>(block >> 32);
    uint32_t r = static_cast<uint32_t>(block);
    InitialPermutation(l, r);
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        l ^= F(r, ks.sub[kDecrypt ? 15 - i : i]);
        r ^= F(l, ks.sub[kDecrypt ? 14 - i : i + 1]);
    }
    // The last round's halves are not exchanged: the output permutation takes R16 L16.
    FinalPermutation(r, l);
    return (uint64_t{r} << 32) | l;
}

}  // namespace

uint64_t Load(const uint8_t b[8]) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}

void Store(uint64_t v, uint8_t b[8]) {
    for (int i = 7; i >= 0; --i) {
        b[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

void SetKey(KeySchedule& ks, const uint8_t key[8]) {
    const uint64_t cd = Apply<8, 64, 8>(kPC1Tables, Load(key));
    uint32_t c = static_cast<uint32_t>(cd >> 28) & kMask28;
    uint32_t d = static_cast<uint32_t>(cd) & kMask28;
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        c = Rotl28(c, kShifts[static_cast<size_t>(i)]);
        d = Rotl28(d, kShifts[static_cast<size_t>(i)]);
        const uint64_t packed = Apply<8, 56, 7>(kPC2Tables, (uint64_t{c} << 28) | d);
        ks.sub[i][0] = static_cast<uint32_t>(packed >> 32);
        ks.sub[i][1] = static_cast<uint32_t>(packed);
    }
}

uint64_t Encrypt(const KeySchedule& ks, uint64_t block) { return Crypt<false>(ks, block); }
uint64_t Decrypt(const KeySchedule& ks, uint64_t block) { return Crypt<true>(ks, block); }

}  // namespace kr::des

namespace kr {
namespace {

bool Decrypting(int mode) { return (mode & 0xFF) != 0; }

// Two-key EDE: K1 = key bytes 0-7, K2 = bytes 8-15, K3 = K1.
uint64_t TripleDes(bool decrypt, const uint8_t* key16, uint64_t block) {
    des::KeySchedule k1, k2;
    des::SetKey(k1, key16);
    des::SetKey(k2, key16 + 8);
    if (!decrypt) return des::Encrypt(k1, des::Decrypt(k2, des::Encrypt(k1, block)));
    return des::Decrypt(k1, des::Encrypt(k2, des::Decrypt(k1, block)));
}

}  // namespace

int Des(int mode, const uint8_t* key8, const uint8_t* in, uint8_t* out) {
    if (!key8 || !in || !out) return -1;
    des::KeySchedule ks;
    des::SetKey(ks, key8);
    const uint64_t b = des::Load(in);
    des::Store(Decrypting(mode) ? des::Decrypt(ks, b) : des::Encrypt(ks, b), out);
    return 1;
}

int Des3(int mode, const uint8_t* key16, const uint8_t* in, uint8_t* out) {
    if (!key16 || !in || !out) return -1;
    des::Store(TripleDes(Decrypting(mode), key16, des::Load(in)), out);
    return 1;
}

int Des3Cbc(int mode, const uint8_t* key16, const uint8_t* in, uint8_t* out, const uint8_t* iv) {
    if (!key16 || !in || !out || !iv) return -1;
    const uint64_t b = des::Load(in);
    const uint64_t v = des::Load(iv);
    const bool decrypt = Decrypting(mode);
    des::Store(decrypt ? TripleDes(true, key16, b) ^ v : TripleDes(false, key16, b ^ v), out);
    return 0;
}

}  // namespace kr
