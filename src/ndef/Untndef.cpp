// SPDX-License-Identifier: MIT
// The NDEF message model and its codec. Decoding reads bytes that anyone can write to a tag, so
// every field is checked against the bytes that remain before it is read.
#include "ndef/Untndef.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "kreader.h"
#include "link/bytes.h"

namespace kr::ndef {
namespace {

std::unique_ptr<TLV> g_container KR_GUARDED_BY(ContainerLock()) KR_PT_GUARDED_BY(ContainerLock());

// Copies a record field (type, ID, payload, data; at most 255 bytes). Where the compiler can
// bound a copy's length it expands it inline as a string instruction, whose start-up costs more
// than the whole copy of a short field; so fields up to 16 bytes are moved here in two
// overlapping words, and for longer ones the length is hidden from the compiler (an empty asm
// that it must assume changes it), so that the copy stays a call of the C library's memcpy.
inline void CopyField(uint8_t* to, const uint8_t* from, size_t n) {
    if (n > 16) {
#if defined(__GNUC__)
        asm("" : "+r"(n));
#endif
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// The MIFARE Classic factory transport key, kept as the first six key bytes at creation.
constexpr uint8_t kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The payload length encoding gives a record (the Text or URI prefix before its data), or -1
// when it would not fit one byte.
int PayloadLength(const NDEFRecord& r) {
    const int prefix = r.tnf != kTnfWellKnown ? 0 : r.uriCode == 0 ? 3 : 1;
    if (r.dataLength < 0 || prefix + r.dataLength > kFieldSize) return -1;
    return prefix + r.dataLength;
}

int RecordSize(const NDEFRecord& r, bool longForm) {
    const int p = PayloadLength(r);
    if (p < 0) return -1;
    const int t = r.tnf == kTnfWellKnown ? 1 : r.typeLength;
    return (longForm ? 6 : 3) + t + p;
}

uint8_t FlagBits(const NDEFRecord& r) {
    return static_cast<uint8_t>((r.mb ? kHeaderMB : 0) | (r.me ? kHeaderME : 0));
}

// Writes the record, whose payload length p (PayloadLength) fits, at o: the caller has checked
// that its bytes fit there. Stores the encoded header, type and payload back into it, and returns
// the bytes written. Always inlined: clang left it a call, whose spills made the encoding of a
// message of three short records half as slow again.
[[gnu::always_inline]] inline int EncodeAt(NDEFRecord& r, uint8_t* o, bool longForm, int p) {
    const bool wellKnown = r.tnf == kTnfWellKnown;
    const int t = wellKnown ? 1 : r.typeLength;
    const int size = (longForm ? 6 : 3) + t + p;
    uint8_t header = FlagBits(r);
    if (longForm) {
        // Well-known records are written with tnf 1 whatever their stored tnf; others keep theirs.
        header |= wellKnown ? kTnfWellKnown : static_cast<uint8_t>(r.tnf & kTnfMask);
    } else {
        header |= static_cast<uint8_t>(kHeaderSR | (r.tnf & kTnfMask));
    }
    *o++ = header;
    *o++ = static_cast<uint8_t>(t);
    if (longForm) {
        *o++ = 0x00;
        *o++ = 0x00;
        *o++ = 0x00;
    }
    *o++ = static_cast<uint8_t>(p);
    // The payload is its prefix and the data. Both copies are taken from the record's data: one
    // read back from the bytes just written would wait for those stores to land. The record's
    // own payload is stored once, at its first encoding.
    const bool store = !r.payloadEncoded;
    int prefix = 0;
    if (wellKnown) {
        r.typeLength = 1;
        r.type[0] = r.uriCode == 0 ? kTypeText : kTypeUri;
        *o++ = r.type[0];
        if (r.uriCode == 0) {
            static constexpr uint8_t kEnglish[3] = {0x02, 'e', 'n'};  // UTF-8, language "en"
            std::memcpy(o, kEnglish, 3);
            if (store) std::memcpy(r.payload, kEnglish, 3);
            prefix = 3;
        } else {
            *o = r.uriCode;
            if (store) r.payload[0] = r.uriCode;
            prefix = 1;
        }
        o += prefix;
    } else {
        CopyField(o, r.type, static_cast<size_t>(t));
        o += t;
    }
    const size_t n = static_cast<size_t>(r.dataLength);
    r.payloadEncoded = true;
    r.header = header;
    r.payloadLength = static_cast<uint8_t>(p);
    if (store) CopyField(r.payload + prefix, r.data, n);
    CopyField(o, r.data, n);
    return size;
}

// Writes the record and stores the encoded header, type and payload back into it; nothing is
// stored back when it does not fit.
int Encode(NDEFRecord& r, std::span<uint8_t> out, bool longForm) {
    const int size = RecordSize(r, longForm);
    if (size < 0 || static_cast<size_t>(size) > out.size()) return -1;
    return EncodeAt(r, out.data(), longForm, PayloadLength(r));
}

// Encodes all records; the TLV bytes go around them when withTlv is set. The payload lengths
// of the sizing pass serve the writing pass.
int EncodeAll(TLV& tlv, std::span<uint8_t> out, bool longForm, bool withTlv) {
    // The count and the records are read once: the stores into the records below could alias
    // them for the compiler.
    const int count = tlv.count;
    NDEFRecord* list[kMaxRecords];
    int payloads[kMaxRecords];
    int records = 0;
    for (int i = 0; i < count; ++i) {
        NDEFRecord& r = *tlv.records[static_cast<size_t>(i)];
        const int p = PayloadLength(r);
        if (p < 0) return -1;
        list[i] = &r;
        payloads[i] = p;
        records += (longForm ? 6 : 3) + (r.tnf == kTnfWellKnown ? 1 : r.typeLength) + p;
    }
    const bool longLength = records > kMaxShortTlvLength;
    const int head = withTlv ? (longLength ? 4 : 2) : 0;
    const int total = head + records + (withTlv ? 1 : 0);
    if (static_cast<size_t>(total) > out.size()) return -1;

    uint8_t* o = out.data();
    if (withTlv) {
        o[0] = tlv.tag;
        if (longLength) {
            o[1] = kTlvLongLength;
            o[2] = Hi8(records);
            o[3] = Lo8(records);
        } else {
            o[1] = static_cast<uint8_t>(records);
        }
        o[total - 1] = tlv.terminator;
    }
    o += head;
    for (int i = 0; i < count; ++i) {
        NDEFRecord& r = *list[i];
        r.mb = i == 0 ? 1 : 0;
        r.me = i == count - 1 ? 1 : 0;
        o += EncodeAt(r, o, longForm, payloads[i]);
    }
    return total;
}

std::vector<uint8_t> EncodeToVector(TLV& tlv, bool longForm) {
    std::vector<uint8_t> out(static_cast<size_t>(longForm ? kMaxMessageLong : kMaxMessage));
    const int n = longForm ? EncodeMessageLong(tlv, out) : EncodeMessage(tlv, out);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Decodes records from the start of bytes until one is not accepted, the bytes end, or the
// table is full.
int DecodeFrom(TLV& tlv, std::span<const uint8_t> bytes) {
    size_t pos = 0;
    while (pos < bytes.size() && tlv.count < kMaxRecords) {
        // A slot kept from an earlier message is decoded into in place.
        auto& slot = tlv.records[static_cast<size_t>(tlv.count)];
        if (!slot) slot = std::make_unique<NDEFRecord>();
        const int used = DecodeRecord(*slot, bytes.subspan(pos));
        if (used == 0) break;
        ++tlv.count;
        pos += static_cast<size_t>(used);
    }
    return tlv.count;
}

}  // namespace

TLV::TLV() { std::memcpy(key, kTransportKey, sizeof kTransportKey); }

// The records past count stay allocated, to be decoded into again; only records below count
// are ever read.
void TLV::Clear() { count = 0; }

bool TLV::Append(std::unique_ptr<NDEFRecord> r) {
    if (count >= kMaxRecords) return false;
    records[static_cast<size_t>(count++)] = std::move(r);
    return true;
}

TLV* LockedContainer() { return g_container.get(); }
// Unchecked by design: see the header.
TLV* Container() KR_NO_THREAD_SAFETY_ANALYSIS { return g_container.get(); }

int MaxData(int tnf, int uriCode) {
    if (tnf != kTnfWellKnown) return kFieldSize;
    return uriCode == 0 ? kMaxTextData : kMaxUriData;
}

int EncodeRecord(NDEFRecord& r, std::span<uint8_t> out) { return Encode(r, out, false); }
int EncodeRecordLong(NDEFRecord& r, std::span<uint8_t> out) { return Encode(r, out, true); }

int DecodeRecord(NDEFRecord& out, std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    const uint8_t* in = bytes.data();
    size_t pos = 0;
    auto have = [&](size_t k) { return n - pos >= k; };

    // Every field is checked first; the record is written only once all of it is accepted.
    if (!have(2)) return 0;
    const uint8_t header = in[pos++];
    const uint8_t tnf = header & kTnfMask;
    const uint8_t typeLength = in[pos++];
    uint8_t payloadLength = 0;
    uint8_t idLength = 0;
    if (header & kHeaderSR) {
        if (!have(1)) return 0;
        payloadLength = in[pos++];
    } else {
        if (!have(4)) return 0;
        const uint32_t p = Be32(in + pos);
        pos += 4;
        if (p > static_cast<uint32_t>(kFieldSize)) return 0;  // more than a record can hold
        payloadLength = static_cast<uint8_t>(p);
    }
    if (header & kHeaderIL) {
        if (!have(1)) return 0;
        idLength = in[pos++];
    }
    if (!have(size_t{typeLength} + idLength + payloadLength)) return 0;
    const uint8_t* type = in + pos;
    const uint8_t* id = type + typeLength;
    const uint8_t* payload = id + idLength;

    const int p = payloadLength;
    int skip = 0;  // payload bytes before the data
    uint8_t uriCode = 0;
    if (tnf == kTnfMedia || tnf == kTnfExternal) {
    } else if (typeLength > 0 && type[0] == kTypeText) {
        if (p < 1) return 0;
        const int language = payload[0] & 0x3F;
        if (1 + language > p) return 0;
        skip = 1 + language;
    } else if (typeLength > 0 && type[0] == kTypeUri) {
        if (p < 1) return 0;
        uriCode = payload[0];
        skip = 1;
    } else {
        return 0;
    }

    out.header = header;
    out.tnf = tnf;
    out.typeLength = typeLength;
    out.payloadLength = payloadLength;
    out.idLength = idLength;
    CopyField(out.type, type, typeLength);
    CopyField(out.id, id, idLength);
    CopyField(out.payload, payload, payloadLength);
    out.mb = (header & kHeaderMB) ? 1 : 0;
    out.me = (header & kHeaderME) ? 1 : 0;
    out.uriCode = uriCode;
    out.payloadEncoded = false;
    out.dataLength = p - skip;
    CopyField(out.data, payload + skip, static_cast<size_t>(out.dataLength));
    return static_cast<int>(pos + size_t{typeLength} + idLength + payloadLength);
}

int EncodeMessage(TLV& tlv, std::span<uint8_t> out) { return EncodeAll(tlv, out, false, true); }
int EncodeMessageLong(TLV& tlv, std::span<uint8_t> out) { return EncodeAll(tlv, out, true, false); }
std::vector<uint8_t> EncodeMessage(TLV& tlv) { return EncodeToVector(tlv, false); }
std::vector<uint8_t> EncodeMessageLong(TLV& tlv) { return EncodeToVector(tlv, true); }

int DecodeMessage(TLV& tlv, std::span<const uint8_t> bytes) {
    tlv.Clear();
    const auto tag = std::find(bytes.begin(), bytes.end(), kTlvNdef);
    if (tag == bytes.end()) return -1;
    const size_t at = static_cast<size_t>(tag - bytes.begin());
    const size_t n = bytes.size();
    auto byteAt = [&](size_t i) -> int { return i < n ? bytes[i] : -1; };

    // The length: one byte, or 0xFF and 16 bits high byte first. Bytes past the end read as -1,
    // which leaves start and terminator past the end too.
    size_t start = at + 2;
    size_t length = 0;
    if (byteAt(at + 1) == kTlvLongLength) {
        start = at + 4;
        if (at + 3 < n) length = Be16(&bytes[at + 2]);
    } else if (at + 1 < n) {
        length = bytes[at + 1];
    }
    // Four 0xFE where the terminator belongs: an erased or blank area, not a message.
    const size_t t = start + length;
    if (byteAt(t) == kTlvTerminator && byteAt(t + 1) == kTlvTerminator &&
        byteAt(t + 2) == kTlvTerminator && byteAt(t + 3) == kTlvTerminator) {
        return -1;
    }
    if (start >= n) return 0;
    // The records are the TLV's L bytes: one that runs past them is malformed.
    return DecodeFrom(tlv, bytes.subspan(start, std::min(length, n - start)));
}

int DecodeRecords(TLV& tlv, std::span<const uint8_t> bytes) {
    tlv.Clear();
    return DecodeFrom(tlv, bytes);
}

TlvWalk WalkTlvs(std::span<const uint8_t> bytes, size_t& pos) {
    constexpr uint8_t kNull = 0x00, kLockControl = 0x01, kMemoryControl = 0x02;
    constexpr uint8_t kProprietary = 0xFD;
    const size_t n = bytes.size();
    while (pos < n) {
        const uint8_t t = bytes[pos];
        if (t == kNull) {
            ++pos;
        } else if (t == kTlvNdef) {
            return TlvWalk::Found;
        } else if (t == kLockControl || t == kMemoryControl || t == kProprietary) {
            if (pos + 1 >= n) return TlvWalk::More;
            size_t length = bytes[pos + 1];
            size_t head = 2;
            if (length == kTlvLongLength) {
                if (pos + 3 >= n) return TlvWalk::More;
                length = Be16(&bytes[pos + 2]);
                head = 4;
            }
            pos += head + length;
        } else {
            return TlvWalk::Fail;
        }
    }
    return TlvWalk::More;
}

size_t NdefTlvSize(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2) return 0;
    if (bytes[1] != kTlvLongLength) return 2 + size_t{bytes[1]} + 1;
    if (bytes.size() < 4) return 0;
    return 4 + size_t{Be16(&bytes[2])} + 1;
}

}  // namespace kr::ndef

namespace kr {

using ndef::NDEFRecord;
using ndef::TLV;

RecursiveMutex& ContainerLock() {
    static RecursiveMutex m;
    return m;
}

int NdefInitial() {
    RecursiveMutexLock hold(ContainerLock());
    if (ndef::g_container) return 0;
    ndef::g_container = std::make_unique<TLV>();
    return 1;
}

int NdefFree() {
    RecursiveMutexLock hold(ContainerLock());
    ndef::g_container.reset();
    return 1;
}

int NdefSetKey(const uint8_t* key, int length) {
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    const int n = length & 0xFF;
    if (!tlv || n > static_cast<int>(sizeof tlv->key) || (n > 0 && !key)) return -1;
    if (n > 0) std::memcpy(tlv->key, key, static_cast<size_t>(n));
    return 1;
}

int NdefSetCC(const uint8_t* cc) {
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    if (!tlv || !cc) return -1;
    std::memcpy(tlv->cc, cc, sizeof tlv->cc);
    return 1;
}

namespace {

// The four exports that add a record take the lock once and come here.
int AddRecord(int tnf, int typeLength, const uint8_t* type, int uriCode, int dataLength,
              const uint8_t* data) KR_REQUIRES(ContainerLock()) {
    TLV* tlv = ndef::LockedContainer();
    if (!tlv || tlv->count >= ndef::kMaxRecords) return -1;
    auto r = std::make_unique<NDEFRecord>();
    r->tnf = Lo8(tnf);
    r->typeLength = Lo8(typeLength);
    r->uriCode = Lo8(uriCode);
    if (dataLength < 0 || dataLength > ndef::MaxData(r->tnf, r->uriCode)) return -1;
    if ((r->typeLength > 0 && !type) || (dataLength > 0 && !data)) return -1;
    if (r->typeLength > 0) std::memcpy(r->type, type, r->typeLength);
    r->dataLength = dataLength;
    if (dataLength > 0) std::memcpy(r->data, data, static_cast<size_t>(dataLength));
    tlv->Append(std::move(r));
    return tlv->count;
}

}  // namespace

int NdefAddRecordEx(int tnf, int typeLength, const uint8_t* type, int uriCode, int dataLength,
                    const uint8_t* data) {
    RecursiveMutexLock hold(ContainerLock());
    return AddRecord(tnf, typeLength, type, uriCode, dataLength, data);
}

int NdefAddRecord(int uriCode, int dataLength, const uint8_t* data) {
    RecursiveMutexLock hold(ContainerLock());
    return AddRecord(ndef::kTnfWellKnown, 0, nullptr, uriCode, dataLength, data);
}

int NdefAddMIMERecord(int typeLength, const uint8_t* type, int dataLength, const uint8_t* data) {
    RecursiveMutexLock hold(ContainerLock());
    return AddRecord(ndef::kTnfMedia, typeLength, type, 0, dataLength, data);
}

int NdefAddExternalRecord(int typeLength, const uint8_t* type, int dataLength,
                          const uint8_t* data) {
    RecursiveMutexLock hold(ContainerLock());
    return AddRecord(ndef::kTnfExternal, typeLength, type, 0, dataLength, data);
}

namespace {

// Copies record index's fields to the outputs given (null ones are skipped).
int CopyRecord(int index, uint8_t* tnf, uint8_t* typeLength, uint8_t* type, uint8_t* uriCode,
               int* dataLength, uint8_t* data) {
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    if (!tlv) return -1;
    if (index < 0 || index >= tlv->count) return 0;
    const NDEFRecord& r = *tlv->records[static_cast<size_t>(index)];
    if (tnf) *tnf = r.tnf;
    if (typeLength) *typeLength = r.typeLength;
    if (type) std::memcpy(type, r.type, r.typeLength);
    if (uriCode) *uriCode = r.uriCode;
    if (dataLength) *dataLength = r.dataLength;
    if (data) std::memcpy(data, r.data, static_cast<size_t>(r.dataLength));
    return 1;
}

}  // namespace

int NdefGetRecordEx(int index, uint8_t* tnf, uint8_t* typeLength, uint8_t* type, uint8_t* uriCode,
                    int* dataLength, uint8_t* data) {
    if (!tnf || !typeLength || !type || !uriCode || !dataLength || !data) return -1;
    return CopyRecord(index, tnf, typeLength, type, uriCode, dataLength, data);
}

int NdefGetRecord(int index, uint8_t* uriCode, int* dataLength, uint8_t* data) {
    if (!uriCode || !dataLength || !data) return -1;
    return CopyRecord(index, nullptr, nullptr, nullptr, uriCode, dataLength, data);
}

int NdefClearRecords() {
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    if (!tlv) return -1;
    tlv->Clear();
    return 1;
}

int NdefEncodeMessage(int form, uint8_t* image, int capacity) {
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    if (!tlv) return -1;
    if (!image || capacity < 0) return -2;
    const std::span<uint8_t> out(image, static_cast<size_t>(capacity));
    const int n = form == 0 ? ndef::EncodeMessage(*tlv, out) : ndef::EncodeMessageLong(*tlv, out);
    return n < 0 ? -2 : n;
}

int NdefDecodeMessage(int form, const uint8_t* bytes, int length) {
    RecursiveMutexLock hold(ContainerLock());
    TLV* tlv = ndef::LockedContainer();
    if (!tlv || length < 0 || (length > 0 && !bytes)) return -1;
    const std::span<const uint8_t> in(bytes, static_cast<size_t>(length));
    if (form != 0) return ndef::DecodeRecords(*tlv, in);
    // A tag image: the NDEF TLV is found by the same walk as on a Type 2 tag, past any NULL,
    // Lock Control, Memory Control and proprietary TLVs before it.
    size_t at = 0;
    if (ndef::WalkTlvs(in, at) != ndef::TlvWalk::Found) {
        tlv->Clear();
        return -1;
    }
    return ndef::DecodeMessage(*tlv, in.subspan(at));
}

// ---- URI identifier codes ----

namespace {

// The NFC Forum URI record type's identifier codes: code i stands for kUriPrefixes[i].
constexpr std::string_view kUriPrefixes[] = {"",
                                             "http://www.",
                                             "https://www.",
                                             "http://",
                                             "https://",
                                             "tel:",
                                             "mailto:",
                                             "ftp://anonymous:anonymous@",
                                             "ftp://ftp.",
                                             "ftps://",
                                             "sftp://",
                                             "smb://",
                                             "nfs://",
                                             "ftp://",
                                             "dav://",
                                             "news:",
                                             "telnet://",
                                             "imap:",
                                             "rtsp://",
                                             "urn:",
                                             "pop:",
                                             "sip:",
                                             "sips:",
                                             "tftp:",
                                             "btspp://",
                                             "btl2cap://",
                                             "btgoep://",
                                             "tcpobex://",
                                             "irdaobex://",
                                             "file://",
                                             "urn:epc:id:",
                                             "urn:epc:tag:",
                                             "urn:epc:pat:",
                                             "urn:epc:raw:",
                                             "urn:epc:",
                                             "urn:nfc:"};
constexpr int kUriCodes = static_cast<int>(std::size(kUriPrefixes));
static_assert(kUriCodes == 0x24);
constexpr size_t LongestUriPrefix() {
    size_t n = 0;
    for (const std::string_view p : kUriPrefixes) n = std::max(n, p.size());
    return n;
}
static_assert(LongestUriPrefix() + 1 == KR_NDEF_URI_PREFIX_SIZE,
              "KR_NDEF_URI_PREFIX_SIZE holds the longest prefix and its NUL");

}  // namespace

int NdefUriPrefix(int code, char* text, int size) {
    if (!text || code < 0 || code >= kUriCodes) return -1;
    const std::string_view p = kUriPrefixes[code];
    if (size < 0 || static_cast<size_t>(size) <= p.size()) return -2;
    std::memcpy(text, p.data(), p.size());
    text[p.size()] = '\0';
    return static_cast<int>(p.size());
}

int NdefUriCode(const char* uri, int* prefixLength) {
    if (!uri || !prefixLength) return -1;
    int best = 0;
    size_t bestLength = 0;
    for (int code = 1; code < kUriCodes; ++code) {
        const std::string_view p = kUriPrefixes[code];
        // strncmp stops at the end of uri: a shorter uri differs at its NUL.
        if (p.size() > bestLength && std::strncmp(uri, p.data(), p.size()) == 0) {
            best = code;
            bestLength = p.size();
        }
    }
    *prefixLength = static_cast<int>(bestLength);
    return best;
}

}  // namespace kr
