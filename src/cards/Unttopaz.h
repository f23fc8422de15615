// SPDX-License-Identifier: MIT
// Topaz tags (NFC Forum Type 1): the tag commands carried by reader command 0xC0, sub-code 0x00.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// What a Topaz 512 answers at most: 120 bytes of RALL data after HR0 HR1, 128 bytes of a segment
// after the ADDS echo, and a UID of 7 bytes. A longer answer is malformed.
constexpr int kTopazReadAllSize = 120;
constexpr int kTopazSegmentSize = 128;
constexpr int kTopazMaxUid = 7;
constexpr int kTopazBlockSize = 8;

int TopazReadUID(int readerId, uint8_t* hr0, uint8_t* hr1, int* uidLength, Out uid);
int TopazReadAll(int readerId, const uint8_t* uid, int* length, Out data);
int TopazReadByte(int readerId, const uint8_t* uid, int block, int byte, uint8_t* value);
int TopazWriteByteAfterErase(int readerId, const uint8_t* uid, int block, int byte, int value,
                             uint8_t* echo);
int TopazWriteByteWithoutErase(int readerId, const uint8_t* uid, int block, int byte, int value,
                               uint8_t* echo);
int TopazReadSegment(int readerId, const uint8_t* uid, int segment, int* length, Out data);
int TopazReadBlock(int readerId, const uint8_t* uid, int block, Out data);
int TopazWriteBlockAfterErase(int readerId, const uint8_t* uid, int block, const uint8_t* data,
                              Out echo);
int TopazWriteBlockWithoutErase(int readerId, const uint8_t* uid, int block, const uint8_t* data,
                                Out echo);

}  // namespace kr
