// Two-key triple-DES for the FM COS card model's authentication and MAC checks.
#pragma once
#include <cstdint>

namespace kr::sim::des {

struct KeySchedule {
    uint32_t sub[16][2];
};
void SetKey(KeySchedule& ks, const uint8_t key[8]);
uint64_t Encrypt(const KeySchedule& ks, uint64_t block);
uint64_t Decrypt(const KeySchedule& ks, uint64_t block);
uint64_t Load(const uint8_t b[8]);
void Store(uint64_t v, uint8_t b[8]);

}  // namespace kr::sim::des

namespace kr::sim {

// Encrypt-decrypt-encrypt with K1 = key bytes 0-7, K2 = bytes 8-15 (decrypt: the inverse).
void TripleDes(bool decrypt, const uint8_t key16[16], const uint8_t in[8], uint8_t out[8]);

}  // namespace kr::sim
