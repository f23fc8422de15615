// SPDX-License-Identifier: MIT
// MIFARE Plus through the reader: level-0 personalisation, the security level switch, AES
// authentication, level-3 blocks and value blocks, and blocks by 16-bit address. The reader runs
// the protocol and the cryptography; these commands carry keys, addresses and data.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

constexpr int kMfpBlockSize = 16;
constexpr int kMfpKeySize = 16;
// The most blocks one write carries: the 100-byte command buffer holds 6 blocks and their header.
constexpr int kMfpMaxWriteBlocks = 6;

int MfpL0WritePerso(int readerId, int address, const uint8_t* data);
int MfpL0CommitPerso(int readerId);
int MfpSwitchToLevel(int readerId, int level, const uint8_t* key);
int MfpL3Authorization(int readerId, int keyType, int block, const uint8_t* key);
int MfpL3Read(int readerId, int firstBlock, int count, int* dataLength, Out data);
int MfpL3Write(int readerId, int firstBlock, int count, const uint8_t* data);
int MfpL3PurseInitial(int readerId, int block, int value);
int MfpL3PurseRead(int readerId, int block, int* value);
int MfpL3PurseCharge(int readerId, int block, int value);
int MfpL3PurseDecrease(int readerId, int block, int value);
int MfpL3PurseBackup(int readerId, int sourceBlock, int targetBlock);
int MfpAuthorizationFirst(int readerId, int keyNumber, const uint8_t* key);
int MfpAuthorizationFollow(int readerId, int keyNumber, const uint8_t* key);
int MfpCommonRead(int readerId, int address, int count, int* dataLength, Out data);
int MfpCommonWrite(int readerId, int address, int count, const uint8_t* data);

// Whether the 16 bytes written at this 16-bit address are a key (and so never traced): AES key
// blocks, the sector trailers that hold the level-1 keys, and any address outside the data and
// configuration blocks.
bool MfpAddressHoldsKey(int address);

}  // namespace kr
