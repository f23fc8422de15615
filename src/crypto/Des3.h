// SPDX-License-Identifier: MIT
// DES and two-key triple-DES (encrypt-decrypt-encrypt) on single 8-byte blocks.
#pragma once
#include <cstdint>

namespace kr::des {

// The 16 round subkeys of one DES key, each as its eight 6-bit groups packed in two words.
struct KeySchedule {
    uint32_t sub[16][2];
};

// Derives the subkeys of an 8-byte key; the parity bit of each key byte is dropped.
void SetKey(KeySchedule& ks, const uint8_t key[8]);
// One block, bit 1 = most significant bit of the first byte.
uint64_t Encrypt(const KeySchedule& ks, uint64_t block);
uint64_t Decrypt(const KeySchedule& ks, uint64_t block);

uint64_t Load(const uint8_t b[8]);
void Store(uint64_t v, uint8_t b[8]);

}  // namespace kr::des

namespace kr {

// mode: only the low 8 bits count; 0 encrypts, anything else decrypts.
// Input, output and the initial vector may share buffers: all inputs are read first.
int Des(int mode, const uint8_t* key8, const uint8_t* in, uint8_t* out);    // 1
int Des3(int mode, const uint8_t* key16, const uint8_t* in, uint8_t* out);  // 1
int Des3Cbc(int mode, const uint8_t* key16, const uint8_t* in, uint8_t* out,
            const uint8_t* iv);  // 0

}  // namespace kr
