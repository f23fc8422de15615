// SPDX-License-Identifier: MIT
// ISO 15693 vicinity tags through the reader (commands 0x70-0x7E) and the raw ST25DV transfer
// (0x8F). The reader runs the air protocol; these exports pack a compact request and hand back
// the reply data unchanged.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// The common 100-byte command buffer, and the 1024-byte one of the multi-block write and the
// ST25DV transfer.
constexpr int kIso15693PayloadSize = 100;
constexpr int kIso15693LongPayloadSize = 1024;
constexpr int kIso15693UidSize = 8;
// A single-block write carries flags, UID and block number before its data.
constexpr int kIso15693MaxWriteData = kIso15693PayloadSize - 2 - kIso15693UidSize;
// Byte-wide length arguments.
constexpr int kIso15693MaxLongData = 255;

int Iso15693Inventory(int readerId, Out data, uint8_t* length);
int Iso15693StayQuiet(int readerId, const uint8_t* uid);
int Iso15693Select(int readerId, int flags, const uint8_t* uid);
int Iso15693ResetToReady(int readerId, int flags, const uint8_t* uid);
int Iso15693Read(int readerId, int flags, const uint8_t* uid, int firstBlock, int count, Out data,
                 uint8_t* length);
int Iso15693Write(int readerId, int flags, const uint8_t* uid, int block, int dataLength,
                  const uint8_t* data);
int Iso15693LockBlock(int readerId, int flags, const uint8_t* uid, int block);
int Iso15693WriteAfi(int readerId, int flags, const uint8_t* uid, int afi);
int Iso15693LockAfi(int readerId, int flags, const uint8_t* uid);
int Iso15693WriteDsfid(int readerId, int flags, const uint8_t* uid, int dsfid);
int Iso15693LockDsfid(int readerId, int flags, const uint8_t* uid);
int Iso15693GetSystemInformation(int readerId, int flags, const uint8_t* uid, Out info,
                                 uint8_t* length);
int Iso15693GetBlockSecurity(int readerId, int flags, const uint8_t* uid, int firstBlock, int count,
                             Out status, uint8_t* length);
int Iso15693MultiInventory(int readerId, int first, int second, Out data, uint8_t* length);
int Iso15693MultiWrite(int readerId, int flags, const uint8_t* uid, int firstBlock, int count,
                       int dataLength, const uint8_t* data);
// A non-zero reader status comes back negated (0x02 gives -2, 0xFF gives -255).
int St25dvTransfer(int readerId, const uint8_t* request, int requestLength, Out response,
                   uint8_t* responseLength);

}  // namespace kr
