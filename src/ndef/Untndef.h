// SPDX-License-Identifier: MIT
// The in-memory NDEF message: the process-wide container, its records, the exports that build and
// list it, and the codec between the records and the byte forms stored on tags.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "link/thread_safety.h"

namespace kr {

// The message container is shared by every thread: each export holds this for its whole run.
// Recursive, so that the tag operations built on these exports can hold it across them (the
// analysis still wants it taken once). It is always taken before any transport lock.
RecursiveMutex& ContainerLock();

}  // namespace kr

namespace kr::ndef {

constexpr int kMaxRecords = 50;
constexpr int kFieldSize = 255;    // type, ID, payload and data each hold at most this many bytes
constexpr int kMaxTextData = 252;  // status byte and two language bytes share the payload
constexpr int kMaxUriData = 254;   // the identifier code shares the payload

constexpr uint8_t kTlvNdef = 0x03;
constexpr uint8_t kTlvTerminator = 0xFE;
constexpr uint8_t kTlvLongLength = 0xFF;  // three-byte length form: 0xFF, then 16 bits high first
constexpr int kMaxShortTlvLength = 254;

constexpr uint8_t kHeaderMB = 0x80;
constexpr uint8_t kHeaderME = 0x40;
constexpr uint8_t kHeaderCF = 0x20;
constexpr uint8_t kHeaderSR = 0x10;
constexpr uint8_t kHeaderIL = 0x08;
constexpr uint8_t kTnfMask = 0x07;

constexpr uint8_t kTnfWellKnown = 1;
constexpr uint8_t kTnfMedia = 2;
constexpr uint8_t kTnfExternal = 4;
constexpr uint8_t kTypeText = 0x54;  // "T"
constexpr uint8_t kTypeUri = 0x55;   // "U"

// Largest encodings, for sizing buffers: a short record with full type and payload, a long one.
constexpr int kMaxShortRecord = 3 + kFieldSize + kFieldSize;
constexpr int kMaxLongRecord = 6 + kFieldSize + kFieldSize;
constexpr int kMaxMessage = 4 + kMaxRecords * kMaxShortRecord + 1;
constexpr int kMaxMessageLong = kMaxRecords * kMaxLongRecord;

// The lengths and flags come first so that sizing a message reads one cache line per record.
struct NDEFRecord {
    uint8_t header = 0;  // as last encoded or decoded
    uint8_t tnf = 0;
    uint8_t typeLength = 0;
    uint8_t payloadLength = 0;
    uint8_t idLength = 0;
    uint8_t mb = 0;
    uint8_t me = 0;
    uint8_t uriCode = 0;  // well-known: 0 Text, else the URI identifier code
    // payload holds what the last encoding stored back (the prefix and data); a record's tnf, URI
    // code and data do not change once it is made, so a later encoding need not store it again.
    bool payloadEncoded = false;
    int32_t dataLength = 0;
    uint8_t type[kFieldSize] = {};
    uint8_t id[kFieldSize] = {};
    uint8_t payload[kFieldSize] = {};
    uint8_t data[kFieldSize] = {};
};

struct TLV {
    TLV();
    uint8_t tag = kTlvNdef;
    uint8_t terminator = kTlvTerminator;
    std::array<std::unique_ptr<NDEFRecord>, kMaxRecords> records;
    int32_t count = 0;
    uint8_t key[16] = {};
    uint8_t cc[4] = {};

    void Clear();
    // Appends a record; false when the table is full (the record is then dropped).
    bool Append(std::unique_ptr<NDEFRecord> r);
};

// The process-wide container, or null before KR_NDEF_Initial and after KR_NDEF_Free.
TLV* LockedContainer() KR_REQUIRES(ContainerLock());
// The same without the lock, for tests, fuzz targets and benchmarks that run on one thread and
// use the codec on it between exports. The library itself uses LockedContainer().
TLV* Container();

// The largest data an added record can hold with this tnf and URI code.
int MaxData(int tnf, int uriCode);

// Short form (inside the TLV). Stores the encoded header, type and payload back into the
// record. Returns the bytes written, or -1 when out is too small or the well-known payload would
// exceed 255 bytes (a decoded Text record with no language code and 254 text bytes, say).
int EncodeRecord(NDEFRecord& r, std::span<uint8_t> out);
// Long form (Type 4 tags): four-byte payload length. Well-known records become Text or URI by
// their URI code; records of other tnf keep their tnf, type and payload.
int EncodeRecordLong(NDEFRecord& r, std::span<uint8_t> out);
// Bytes consumed, or 0 when the record is not accepted (including any field that would run past
// the end of bytes).
int DecodeRecord(NDEFRecord& r, std::span<const uint8_t> bytes);

// The TLV image 03 L records FE, with the three-byte length form when the records exceed 254
// bytes. Returns the total byte count, or -1 (nothing written) when it does not fit out or a
// record cannot be encoded.
int EncodeMessage(TLV& tlv, std::span<uint8_t> out);
// All records in long form, back to back, without TLV bytes. Byte count or -1 as above.
int EncodeMessageLong(TLV& tlv, std::span<uint8_t> out);
std::vector<uint8_t> EncodeMessage(TLV& tlv);      // empty when a record cannot be encoded
std::vector<uint8_t> EncodeMessageLong(TLV& tlv);  // empty when a record cannot be encoded
// Replaces the records with those found in a TLV image read from a tag. Record count, or -1
// when no NDEF message is found.
int DecodeMessage(TLV& tlv, std::span<const uint8_t> bytes);
// Replaces the records with the records at the start of bytes (no TLV). Record count.
int DecodeRecords(TLV& tlv, std::span<const uint8_t> bytes);

// The walk over the TLVs of a Type 2 tag's data area, from pos: NULL TLVs are skipped one byte
// at a time, Lock Control, Memory Control and proprietary TLVs by their length. Found leaves pos
// at the NDEF Message TLV; More means the bytes end before it (pos may then lie past them, inside
// a TLV being skipped); Fail means a Terminator or an unknown TLV comes first.
enum class TlvWalk { Found, More, Fail };
TlvWalk WalkTlvs(std::span<const uint8_t> bytes, size_t& pos);
// The byte count of the NDEF TLV at the start of bytes, terminator included (one- or three-byte
// length form); 0 when bytes end before its length is known.
size_t NdefTlvSize(std::span<const uint8_t> bytes);

}  // namespace kr::ndef

namespace kr {

int NdefInitial();
int NdefFree();
int NdefSetKey(const uint8_t* key, int length);
int NdefSetCC(const uint8_t* cc);
int NdefAddRecord(int uriCode, int dataLength, const uint8_t* data);
int NdefAddRecordEx(int tnf, int typeLength, const uint8_t* type, int uriCode, int dataLength,
                    const uint8_t* data);
int NdefAddMIMERecord(int typeLength, const uint8_t* type, int dataLength, const uint8_t* data);
int NdefAddExternalRecord(int typeLength, const uint8_t* type, int dataLength, const uint8_t* data);
int NdefGetRecord(int index, uint8_t* uriCode, int* dataLength, uint8_t* data);
int NdefGetRecordEx(int index, uint8_t* tnf, uint8_t* typeLength, uint8_t* type, uint8_t* uriCode,
                    int* dataLength, uint8_t* data);
int NdefClearRecords();
// Our own additions: the codec for applications that move the bytes themselves.
int NdefEncodeMessage(int form, uint8_t* image, int capacity);
int NdefDecodeMessage(int form, const uint8_t* bytes, int length);
// The URI identifier codes, without the container: the prefix of a code, and the code of the
// longest prefix a URI starts with.
int NdefUriPrefix(int code, char* text, int size);
int NdefUriCode(const char* uri, int* prefixLength);

}  // namespace kr
