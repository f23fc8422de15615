// SPDX-License-Identifier: MIT
// NTAG21x commands through the reader's sub-coded command 0xC0: the pass-through form (sub-code
// 0x10 with the tag's own command byte) and the reader-composed forms 0x14, 0x15 and 0x16.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// Largest answers an NTAG21x gives, which bound the outputs that have no size argument.
constexpr int kNtagVersionSize = 8;
constexpr int kNtagSignatureSize = 32;
constexpr int kNtagReadSize = 16;
// A fast read asks for at most 51 pages.
constexpr int kNtagFastReadPages = 51;
// The multi-page write carries at most this many data bytes behind its sub-code and page.
constexpr int kNtagWriteMultiMax = 998;

int NtagGetVersion(int readerId, Out version);
int NtagRead(int readerId, int page, int* length, Out data);
int NtagFastRead(int readerId, int startPage, int endPage, int* length, Out data);
int NtagWrite(int readerId, int page, const uint8_t* data);
int NtagWriteMulti(int readerId, int page, int length, const uint8_t* data);
int NtagCompatibleWrite(int readerId, int page, const uint8_t* data);
int NtagReadCounter(int readerId, int* counter);
int NtagPasswordAuth(int readerId, const uint8_t* password, Out pack);
int NtagReadSignature(int readerId, Out signature);

// The end page a fast read from startPage asks for: endPage itself, or startPage + 50 when that
// would ask for more than 51 pages. Both are taken as the 8-bit page numbers that are sent.
int NtagFastReadEnd(int startPage, int endPage);

}  // namespace kr
