// SPDX-License-Identifier: MIT
// The NDEF message on tags: detection of the tag on the reader, the mapping of the TLV image onto
// MIFARE Classic, Type 2 and ISO 15693 memory, and the NDEF file of Type 4 tags.
#pragma once
#include <cstdint>

#include "link/payload.h"
#include "link/thread_safety.h"
#include "ndef/Untndef.h"

namespace kr::ndef {

constexpr int kSaveBufferSize = 1000;   // the TLV image written and the bytes read back
constexpr int kType4BufferSize = 4000;  // the message read from a Type 4 tag
constexpr int kMaxCardUid = 20;

// Tag operation results.
constexpr int kTagNone = -1;         // no Type A card, and the ISO 15693 inventory failed
constexpr int kTagSelect = -2;       // Type A anticollision and select
constexpr int kTagAuth = -3;         // MIFARE Classic or Ultralight C authentication
constexpr int kTagBlock = -4;        // MIFARE Classic block read or write
constexpr int kTagUnsupported = -5;  // a Type A card of another kind
constexpr int kTagPage = -6;         // Type 2 page read or write, or no NDEF TLV
constexpr int kTagVSelect = -10;     // ISO 15693 select
constexpr int kTagVInfo = -11;       // ISO 15693 system information
constexpr int kTagVSize = -12;       // ISO 15693 memory size
constexpr int kTagVBlock = -13;      // ISO 15693 block read or write
// Beside them, inside the library: the image does not fit the tag, and the tag is marked
// read-only. Neither is a refused write, so no attempt with another key follows; the save
// reports both as kTagPage.
constexpr int kTagTooLarge = -20;
constexpr int kTagReadOnly = -21;

// Type 4 results.
constexpr int kT4NoCard = -1;
constexpr int kT4Select = -2;
constexpr int kT4Activate = -3;
constexpr int kT4Exchange = -4;
constexpr int kT4Status = -5;
constexpr int kT4Access = -6;
constexpr int kT4Empty = -7;
constexpr int kT4TooLong = -8;

// Which mapping a tag operation reached.
enum class TagKind { None, Classic, Type2, Vicinity };

// The access modes of the Type 2 branch.
constexpr int kAccessPlain = 0;
constexpr int kAccessUltralightC = 4;

// Tag operations (the caller holds the container lock). key: 6 bytes for MIFARE Classic, 16 for
// the Ultralight C. kind, when given, gets the mapping the detection chose.
int WriteNdefToTag(int readerId, int keyType, const uint8_t* key, const uint8_t* image, int length,
                   const uint8_t* cc, int accessMode, TagKind* kind = nullptr)
    KR_REQUIRES(ContainerLock());
// Bytes read into buffer (at most its size) or a negative result.
int ReadNdefFromTag(int readerId, int keyType, const uint8_t* key, Out buffer, int accessMode,
                    TagKind* kind = nullptr) KR_REQUIRES(ContainerLock());
int WriteNdefToVicinityTag(int readerId, const uint8_t* image, int length)
    KR_REQUIRES(ContainerLock());
int ReadNdefFromVicinityTag(int readerId, Out buffer) KR_REQUIRES(ContainerLock());
// NLEN or a negative result; the message goes to buffer.
int ReadNdefFromType4Tag(int readerId, Out buffer) KR_REQUIRES(ContainerLock());
// image: NLEN then the message. The image length or a negative result.
int WriteNdefToType4Tag(int readerId, const uint8_t* image, int length)
    KR_REQUIRES(ContainerLock());

// The ISO 15693 flags byte for a tag, from the sixth byte of its inventory data.
uint8_t VicinityRequestFlags(uint8_t inventoryByte6);

}  // namespace kr::ndef

namespace kr {

int NdefSave(int readerId);
int NdefRead(int readerId);
int NdefGetCardUID(uint8_t* uid);
int NdefReadEx(int readerId, int tagType);
int NdefSaveEx(int readerId, int tagType);
int NdefSetFallbackKey(const uint8_t* key16);

}  // namespace kr
