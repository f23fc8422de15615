// SPDX-License-Identifier: MIT
// DES and triple-DES through the exports: known answers, an independent cross-check against
// OpenSSL's libcrypto, and the mode, parity, equal-halves, zero-IV and in-place properties.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <array>
#include <cstring>
#include <random>

#include "kreader.h"
#include "sim_fixture.h"

namespace {

using kr::test::Bytes;
using kr::test::H;
using Block = std::array<unsigned char, 8>;
using Key16 = std::array<unsigned char, 16>;

// Runs one block through the DES export and hands back the output. It takes 8 bytes each of key
// and input, which the H() hex strings used with it supply. The return code is checked with EXPECT
// rather than ASSERT, because ASSERT cannot be used in a function that returns a value; after a
// failure the caller still compares whatever out holds, which starts as zeros.
Block DesOut(int mode, const Bytes& key, const Bytes& in) {
    Block out{};
    EXPECT_EQ(DES(mode, key.data(), in.data(), out.data()), 1);
    return out;
}

// Turns the fixed array into the type H() results are compared as, so a mismatch compares two byte
// vectors of the same type.
Bytes ToBytes(const Block& b) { return Bytes(b.begin(), b.end()); }

// The three fields are hex text of 16 digits, which H() turns into the 8 bytes that DES reads
// through a bare pointer. A shorter string would make the call read past the end of its vector.
struct Kat {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published single-DES known answers (worked examples and NIST validation vectors).
const Kat kDesKats[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
};

TEST(Des, KnownAnswers) {
    // Each vector is used twice: mode 0 must turn plain into cipher, and mode 1 must turn the same
    // cipher back into plain, so an error confined to one direction shows up on its own line.
    for (const Kat& k : kDesKats) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(ToBytes(DesOut(0, H(k.key), H(k.plain))), H(k.cipher));
        EXPECT_EQ(ToBytes(DesOut(1, H(k.key), H(k.cipher))), H(k.plain));
    }
}

// The independent implementation: OpenSSL's legacy DES functions.
Block RefDes(bool enc, const unsigned char* key, const unsigned char* in) {
    DES_key_schedule ks;
    DES_cblock k;
    std::memcpy(k, key, 8);
    // The unchecked setter takes the key as it is. Random keys rarely have odd parity in all eight
    // bytes, and the checked setter would refuse those and leave no schedule to compare with.
    DES_set_key_unchecked(&k, &ks);
    DES_cblock i, o;
    std::memcpy(i, in, 8);
    DES_ecb_encrypt(&i, &o, &ks, enc ? DES_ENCRYPT : DES_DECRYPT);
    Block out;
    std::memcpy(out.data(), o, 8);
    return out;
}

Block RefDes3(bool enc, const unsigned char* key, const unsigned char* in) {
    DES_key_schedule k1, k2;
    DES_cblock a, b;
    std::memcpy(a, key, 8);
    std::memcpy(b, key + 8, 8);
    DES_set_key_unchecked(&a, &k1);
    DES_set_key_unchecked(&b, &k2);
    DES_cblock i, o;
    std::memcpy(i, in, 8);
    // Two-key triple DES: k1 is passed again as the third key, so encryption is E(k1), D(k2),
    // E(k1) and decryption runs the reverse. The 16-byte key is split at offset 8.
    DES_ecb3_encrypt(&i, &o, &k1, &k2, &k1, enc ? DES_ENCRYPT : DES_DECRYPT);
    Block out;
    std::memcpy(out.data(), o, 8);
    return out;
}

Block RefDes3Cbc(bool enc, const unsigned char* key, const unsigned char* in,
                 const unsigned char* iv) {
    DES_key_schedule k1, k2;
    DES_cblock a, b, v;
    std::memcpy(a, key, 8);
    std::memcpy(b, key + 8, 8);
    // The IV is copied because DES_ede3_cbc_encrypt writes the next chaining value back through
    // its IV argument; the caller's iv is const and is used again for the other direction.
    std::memcpy(v, iv, 8);
    DES_set_key_unchecked(&a, &k1);
    DES_set_key_unchecked(&b, &k2);
    Block out;
    DES_ede3_cbc_encrypt(in, out.data(), 8, &k1, &k2, &k1, &v, enc ? DES_ENCRYPT : DES_DECRYPT);
    return out;
}

template <size_t N>
std::array<unsigned char, N> Random(std::mt19937_64& rng) {
    std::array<unsigned char, N> a;
    // Keeps the low 8 bits of each 64-bit draw, so an array of N bytes advances the generator N
    // times.
    for (auto& b : a) b = static_cast<unsigned char>(rng());
    return a;
}

TEST(Des, MatchesOpenSslOnRandomKeysAndBlocks) {
    // The seed is fixed and the standard defines this generator's sequence, so the n printed on a
    // failure names the same key, block and IV in the next run. Reordering the draws below changes
    // the data behind every n.
    std::mt19937_64 rng(20261222);
    for (int n = 0; n < 20000; ++n) {
        const Key16 key = Random<16>(rng);
        const Block in = Random<8>(rng);
        const Block iv = Random<8>(rng);
        Block out;
        for (const bool enc : {true, false}) {
            const int mode = enc ? 0 : 1;
            // DES gets the 16-byte key too but is compared with a reference that copies just the
            // first 8 bytes. ASSERT stops at the first mismatch instead of repeating it for up to
            // 20000 rounds.
            ASSERT_EQ(DES(mode, key.data(), in.data(), out.data()), 1);
            ASSERT_EQ(out, RefDes(enc, key.data(), in.data())) << "DES n=" << n;
            ASSERT_EQ(DES3(mode, key.data(), in.data(), out.data()), 1);
            ASSERT_EQ(out, RefDes3(enc, key.data(), in.data())) << "DES3 n=" << n;
            // Success is 0 for DES3_CBC, whereas DES and DES3 report it with 1.
            ASSERT_EQ(DES3_CBC(mode, key.data(), in.data(), out.data(), iv.data()), 0);
            ASSERT_EQ(out, RefDes3Cbc(enc, key.data(), in.data(), iv.data())) << "CBC n=" << n;
        }
    }
}

TEST(Des, RoundTripsInAllThreeForms) {
    std::mt19937_64 rng(7);
    for (int n = 0; n < 200; ++n) {
        const Key16 key = Random<16>(rng);
        const Block in = Random<8>(rng), iv = Random<8>(rng);
        Block c, p;
        DES(0, key.data(), in.data(), c.data());
        DES(1, key.data(), c.data(), p.data());
        EXPECT_EQ(p, in);
        DES3(0, key.data(), in.data(), c.data());
        DES3(1, key.data(), c.data(), p.data());
        EXPECT_EQ(p, in);
        DES3_CBC(0, key.data(), in.data(), c.data(), iv.data());
        // Decryption needs the IV used for encryption: for one block c = E(p ^ iv), so p = D(c) ^
        // iv, and another IV would give a different p.
        DES3_CBC(1, key.data(), c.data(), p.data(), iv.data());
        EXPECT_EQ(p, in);
    }
}

TEST(Des, OnlyTheLowByteOfModeCountsAndOnlyZeroEncrypts) {
    const Bytes key = H("0123456789ABCDEF");
    const Bytes key16 = H("0123456789ABCDEFFEDCBA9876543210");
    const Bytes in = H("4E6F772069732074");
    const Bytes iv = H("1122334455667788");
    Block enc, dec, encCbc, decCbc, enc3, dec3;
    DES(0, key.data(), in.data(), enc.data());
    DES(1, key.data(), in.data(), dec.data());
    DES3(0, key16.data(), in.data(), enc3.data());
    DES3(1, key16.data(), in.data(), dec3.data());
    DES3_CBC(0, key16.data(), in.data(), encCbc.data(), iv.data());
    DES3_CBC(1, key16.data(), in.data(), decCbc.data(), iv.data());
    // If both directions gave the same block, the comparisons below could not tell which one a
    // mode had chosen.
    ASSERT_NE(enc, dec);
    struct Case {
        int mode;
        bool encrypts;
    };
    // The values pair equal low bytes with different upper bits: 0x100 and -256 (0xFFFFFF00) end
    // in 00 and encrypt, while 0x1FF and -1 end in FF and decrypt like 0xFF.
    for (const Case c :
         {Case{0, true}, Case{1, false}, Case{2, false}, Case{0xFF, false}, Case{0x100, true},
          Case{0x1FF, false}, Case{-256, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.mode);
        Block out;
        DES(c.mode, key.data(), in.data(), out.data());
        EXPECT_EQ(out, c.encrypts ? enc : dec);
        DES3(c.mode, key16.data(), in.data(), out.data());
        EXPECT_EQ(out, c.encrypts ? enc3 : dec3);
        DES3_CBC(c.mode, key16.data(), in.data(), out.data(), iv.data());
        EXPECT_EQ(out, c.encrypts ? encCbc : decCbc);
    }
}

TEST(Des, ParityBitsAreIgnored) {
    std::mt19937_64 rng(11);
    for (int n = 0; n < 100; ++n) {
        Key16 key = Random<16>(rng);
        const Block in = Random<8>(rng), iv = Random<8>(rng);
        Key16 flipped = key;
        // Bit 0 of a DES key byte is its parity bit. Each byte has it flipped or kept at random,
        // so 0x13 may become 0x12, while the 7 bits that enter the key schedule stay the same.
        for (auto& b : flipped) b ^= static_cast<unsigned char>(rng() & 1);
        for (const int mode : {0, 1}) {
            Block a, b;
            DES(mode, key.data(), in.data(), a.data());
            DES(mode, flipped.data(), in.data(), b.data());
            EXPECT_EQ(a, b);
            DES3(mode, key.data(), in.data(), a.data());
            DES3(mode, flipped.data(), in.data(), b.data());
            EXPECT_EQ(a, b);
            DES3_CBC(mode, key.data(), in.data(), a.data(), iv.data());
            DES3_CBC(mode, flipped.data(), in.data(), b.data(), iv.data());
            EXPECT_EQ(a, b);
        }
    }
}

TEST(Des, TripleDesWithEqualHalvesIsSingleDesAndZeroIvCbcIsTripleDes) {
    std::mt19937_64 rng(13);
    const Block zero{};
    for (int n = 0; n < 100; ++n) {
        const Block half = Random<8>(rng), in = Random<8>(rng);
        Key16 same;
        // With k1 equal to k2 the first two steps of E(k1), D(k2), E(k1) cancel, which leaves one
        // single-DES pass under half.
        std::memcpy(same.data(), half.data(), 8);
        std::memcpy(same.data() + 8, half.data(), 8);
        const Key16 key = Random<16>(rng);
        for (const int mode : {0, 1}) {
            Block a, b;
            DES(mode, half.data(), in.data(), a.data());
            DES3(mode, same.data(), in.data(), b.data());
            EXPECT_EQ(a, b);
            DES3(mode, key.data(), in.data(), a.data());
            // CBC XORs the block with the IV, and XOR with zero changes nothing. The random key
            // has independent halves, so this comparison covers real triple DES as well.
            DES3_CBC(mode, key.data(), in.data(), b.data(), zero.data());
            EXPECT_EQ(a, b);
        }
    }
}

TEST(Des, BuffersMayBeShared) {
    const Bytes key16 = H("0123456789ABCDEFFEDCBA9876543210");
    const Bytes in = H("0011223344556677");
    const Bytes ivBytes = H("8899AABBCCDDEEFF");
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        Block expect, buf;
        // The expected block comes from separate buffers, so the shared call is measured against
        // the same export without overlap.
        DES(mode, key16.data(), in.data(), expect.data());
        std::memcpy(buf.data(), in.data(), 8);
        EXPECT_EQ(DES(mode, key16.data(), buf.data(), buf.data()), 1);
        EXPECT_EQ(buf, expect);

        DES3(mode, key16.data(), in.data(), expect.data());
        // The previous call left its output in buf, so the input has to be put back before each
        // shared call.
        std::memcpy(buf.data(), in.data(), 8);
        EXPECT_EQ(DES3(mode, key16.data(), buf.data(), buf.data()), 1);
        EXPECT_EQ(buf, expect);

        // CBC: input, output and IV all in one buffer, and the IV alone sharing the output.
        DES3_CBC(mode, key16.data(), in.data(), expect.data(), in.data());
        // When encrypting, input ^ IV is zero here, so the cipher sees a zero block. When
        // decrypting, the IV is XORed in after the block cipher, so it must still be available
        // although the output goes to the same place.
        std::memcpy(buf.data(), in.data(), 8);
        EXPECT_EQ(DES3_CBC(mode, key16.data(), buf.data(), buf.data(), buf.data()), 0);
        EXPECT_EQ(buf, expect);
        DES3_CBC(mode, key16.data(), in.data(), expect.data(), ivBytes.data());
        // Here buf starts as the IV and ends as the output, while the input stays in its own
        // buffer.
        std::memcpy(buf.data(), ivBytes.data(), 8);
        EXPECT_EQ(DES3_CBC(mode, key16.data(), in.data(), buf.data(), buf.data()), 0);
        EXPECT_EQ(buf, expect);
    }
}

TEST(Des, NullPointersAreRefusedWithoutWriting) {
    const Bytes key16 = H("0123456789ABCDEFFEDCBA9876543210");
    // Starts as zeros and is shared by the three calls, which pass null for the key, the input and
    // the IV in turn; the final comparison shows that none of them left a nonzero byte.
    Block out{};
    EXPECT_EQ(DES(0, nullptr, key16.data(), out.data()), -1);
    EXPECT_EQ(DES3(0, key16.data(), nullptr, out.data()), -1);
    EXPECT_EQ(DES3_CBC(0, key16.data(), key16.data(), out.data(), nullptr), -1);
    EXPECT_EQ(out, Block{});
}

}  // namespace
