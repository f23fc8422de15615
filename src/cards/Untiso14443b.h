// SPDX-License-Identifier: MIT
// ISO 14443 Type B activation and halt, the AT88RF020 memory card and the ST SR176, SR512 and
// SRIX4K tags. APDUs to an activated Type B card go through TypeACos (the same reader command).
#pragma once
#include <cstdint>

#include "cards/Untiso14443.h"
#include "link/payload.h"

namespace kr {

// Payload sizes: every command here builds its payload in the common 100-byte buffer, so a
// multi-block write carries at most 98 data bytes after the first block and the count.
constexpr int kTypeBPayloadSize = 100;
constexpr int kMultiWriteMaxData = kTypeBPayloadSize - 2;

// Longest answers of the reads that have no length output: a longer reply is malformed, so that a
// faulty reader cannot write past a buffer sized for the tag.
constexpr int kAt88PageSize = 8;
constexpr int kSr176BlockSize = 2;
constexpr int kSr512BlockSize = 4;
constexpr int kSr512UidSize = 8;
constexpr int kSrix4kSignatureSize = 3;

int TypeBReset(int readerId, int mode, int* answerLength, Out answer);
int TypeBRequest(int readerId, int mode, const uint8_t* parameters, int* answerLength, Out answer);
int TypeBHalt(int readerId, const uint8_t* pupi);
// The Type B exports of the same commands: the Type B request is the activation with the card's
// parameters, and APDUs go through the Type A exchange (one reader command for both).
inline int TypeBResetEx(int readerId, int mode, const uint8_t* parameters, int* answerLength,
                        Out answer) {
    return TypeBRequest(readerId, mode, parameters, answerLength, answer);
}
inline int TypeBCos(int readerId, int apduLength, const uint8_t* apdu, int* responseLength,
                    Out response) {
    return TypeACos(readerId, apduLength, apdu, responseLength, response);
}

int AT88RF020Check(int readerId, const uint8_t* password);
int AT88RF020Read(int readerId, int page, Out data);
int AT88RF020Write(int readerId, int page, const uint8_t* data);
int AT88RF020Lock(int readerId, const uint8_t* lockData);
int AT88RF020Count(int readerId, const uint8_t* countData);
int AT88RF020DeSel(int readerId);
int AT88RF020ReadMulti(int readerId, int firstPage, int count, int* dataLength, Out data);
int AT88RF020WriteMulti(int readerId, int firstPage, int count, int dataLength,
                        const uint8_t* data);

int STActive(int readerId, uint8_t* chipId);
int STDeActive(int readerId);

int SR176GetUID(int readerId, Out uid);
int SR176Read(int readerId, int block, Out data);
int SR176Write(int readerId, int block, const uint8_t* data);
int SR176Lock(int readerId, int lockByte);
int SR176LockStatus(int readerId, uint8_t* lockStatus);
int SR176ReadMulti(int readerId, int firstBlock, int count, int* dataLength, Out data);
int SR176WriteMulti(int readerId, int firstBlock, int count, int dataLength, const uint8_t* data);

int SR512Read(int readerId, int block, Out data);
int SR512Write(int readerId, int block, const uint8_t* data);
int SRIX4KCheck(int readerId, const uint8_t* challenge, Out answer);
int SR512GetUID(int readerId, Out uid);
int SR512Lock(int readerId, int lockValue);
int SR512LockStatus(int readerId, Out lockStatus);
int SR512ReadMulti(int readerId, int firstBlock, int count, int* dataLength, Out data);
int SR512WriteMulti(int readerId, int firstBlock, int count, int dataLength, const uint8_t* data);

}  // namespace kr
