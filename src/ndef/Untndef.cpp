// The NDEF message model and its codec. Decoding reads bytes that anyone can write to a tag, so
// every field is checked against the bytes that remain before it is read.
#include "ndef/Untndef.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "link/bytes.h"

namespace kr::ndef {
namespace {

std::unique_ptr<TLV> g_container;

// The MIFARE Classic factory transport key, kept as the first six key bytes at creation.
constexpr uint8_t kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The type byte and payload that encoding stores for a record. Returns the payload length, or -1
// when it would not fit one byte.
int BuildPayload(const NDEFRecord& r, uint8_t* type, uint8_t* payload) {
    int n = 0;
    if (r.tnf == kTnfWellKnown) {
        if (r.uriCode == 0) {
            *type = kTypeText;
            payload[n++] = 0x02;  // UTF-8, two-byte language code
            payload[n++] = 'e';
            payload[n++] = 'n';
        } else {
            *type = kTypeUri;
            payload[n++] = r.uriCode;
        }
    }
    if (r.dataLength < 0 || n + r.dataLength > kFieldSize) return -1;
    std::memcpy(payload + n, r.data, static_cast<size_t>(r.dataLength));
    return n + r.dataLength;
}

int RecordSize(const NDEFRecord& r, bool longForm) {
    uint8_t type;
    uint8_t payload[kFieldSize];
    const int p = BuildPayload(r, &type, payload);
    if (p < 0) return -1;
    const int t = r.tnf == kTnfWellKnown ? 1 : r.typeLength;
    return (longForm ? 6 : 3) + t + p;
}

uint8_t FlagBits(const NDEFRecord& r) {
    return static_cast<uint8_t>((r.mb ? kHeaderMB : 0) | (r.me ? kHeaderME : 0));
}

int Encode(NDEFRecord& r, std::span<uint8_t> out, bool longForm) {
    uint8_t type = 0;
    uint8_t payload[kFieldSize];
    const int p = BuildPayload(r, &type, payload);
    if (p < 0) return -1;
    const bool wellKnown = r.tnf == kTnfWellKnown;
    const int t = wellKnown ? 1 : r.typeLength;
    const int size = (longForm ? 6 : 3) + t + p;
    if (static_cast<size_t>(size) > out.size()) return -1;

    uint8_t header = FlagBits(r);
    if (longForm) {
        // Well-known records are written with tnf 1 whatever their stored tnf; others keep theirs.
        header |= wellKnown ? kTnfWellKnown : static_cast<uint8_t>(r.tnf & kTnfMask);
    } else {
        header |= static_cast<uint8_t>(kHeaderSR | (r.tnf & kTnfMask));
    }
    size_t o = 0;
    out[o++] = header;
    out[o++] = static_cast<uint8_t>(t);
    if (longForm) {
        out[o++] = 0x00;
        out[o++] = 0x00;
        out[o++] = 0x00;
    }
    out[o++] = static_cast<uint8_t>(p);
    if (wellKnown) {
        out[o++] = type;
    } else {
        std::memcpy(out.data() + o, r.type, static_cast<size_t>(t));
        o += static_cast<size_t>(t);
    }
    std::memcpy(out.data() + o, payload, static_cast<size_t>(p));

    r.header = header;
    if (wellKnown) {
        r.typeLength = 1;
        r.type[0] = type;
    }
    r.payloadLength = static_cast<uint8_t>(p);
    std::memcpy(r.payload, payload, static_cast<size_t>(p));
    return size;
}

// Encodes all records; the TLV bytes go around them when withTlv is set.
int EncodeAll(TLV& tlv, std::span<uint8_t> out, bool longForm, bool withTlv) {
    int records = 0;
    for (int i = 0; i < tlv.count; ++i) {
        const int n = RecordSize(*tlv.records[static_cast<size_t>(i)], longForm);
        if (n < 0) return -1;
        records += n;
    }
    const bool longLength = records > kMaxShortTlvLength;
    const int head = withTlv ? (longLength ? 4 : 2) : 0;
    const int total = head + records + (withTlv ? 1 : 0);
    if (static_cast<size_t>(total) > out.size()) return -1;

    if (withTlv) {
        out[0] = tlv.tag;
        if (longLength) {
            out[1] = kTlvLongLength;
            out[2] = Hi8(records);
            out[3] = Lo8(records);
        } else {
            out[1] = static_cast<uint8_t>(records);
        }
    }
    size_t pos = static_cast<size_t>(head);
    for (int i = 0; i < tlv.count; ++i) {
        NDEFRecord& r = *tlv.records[static_cast<size_t>(i)];
        r.mb = i == 0 ? 1 : 0;
        r.me = i == tlv.count - 1 ? 1 : 0;
        pos += static_cast<size_t>(Encode(r, out.subspan(pos), longForm));
    }
    if (withTlv) out[pos] = tlv.terminator;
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
        auto r = std::make_unique<NDEFRecord>();
        const int used = DecodeRecord(*r, bytes.subspan(pos));
        if (used == 0) break;
        tlv.Append(std::move(r));
        pos += static_cast<size_t>(used);
    }
    return tlv.count;
}

}  // namespace

TLV::TLV() { std::memcpy(key, kTransportKey, sizeof kTransportKey); }

void TLV::Clear() {
    for (auto& r : records) r.reset();
    count = 0;
}

bool TLV::Append(std::unique_ptr<NDEFRecord> r) {
    if (count >= kMaxRecords) return false;
    records[static_cast<size_t>(count++)] = std::move(r);
    return true;
}

TLV* Container() { return g_container.get(); }

int MaxData(int tnf, int uriCode) {
    if (tnf != kTnfWellKnown) return kFieldSize;
    return uriCode == 0 ? kMaxTextData : kMaxUriData;
}

int EncodeRecord(NDEFRecord& r, std::span<uint8_t> out) { return Encode(r, out, false); }
int EncodeRecordLong(NDEFRecord& r, std::span<uint8_t> out) { return Encode(r, out, true); }

int DecodeRecord(NDEFRecord& out, std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    size_t pos = 0;
    auto have = [&](size_t k) { return n - pos >= k; };

    NDEFRecord r;
    if (!have(2)) return 0;
    r.header = bytes[pos++];
    r.tnf = r.header & kTnfMask;
    r.typeLength = bytes[pos++];
    if (r.header & kHeaderSR) {
        if (!have(1)) return 0;
        r.payloadLength = bytes[pos++];
    } else {
        if (!have(4)) return 0;
        const uint32_t p = Be32(&bytes[pos]);
        pos += 4;
        if (p > static_cast<uint32_t>(kFieldSize)) return 0;  // more than a record can hold
        r.payloadLength = static_cast<uint8_t>(p);
    }
    if (r.header & kHeaderIL) {
        if (!have(1)) return 0;
        r.idLength = bytes[pos++];
    }
    if (!have(size_t{r.typeLength} + r.idLength + r.payloadLength)) return 0;
    std::memcpy(r.type, bytes.data() + pos, r.typeLength);
    pos += r.typeLength;
    std::memcpy(r.id, bytes.data() + pos, r.idLength);
    pos += r.idLength;
    std::memcpy(r.payload, bytes.data() + pos, r.payloadLength);
    pos += r.payloadLength;
    r.mb = (r.header & kHeaderMB) ? 1 : 0;
    r.me = (r.header & kHeaderME) ? 1 : 0;

    const int p = r.payloadLength;
    int skip = 0;  // payload bytes before the data
    if (r.tnf == kTnfMedia || r.tnf == kTnfExternal) {
        r.uriCode = 0;
    } else if (r.typeLength > 0 && r.type[0] == kTypeText) {
        if (p < 1) return 0;
        const int language = r.payload[0] & 0x3F;
        if (1 + language > p) return 0;
        r.uriCode = 0;
        skip = 1 + language;
    } else if (r.typeLength > 0 && r.type[0] == kTypeUri) {
        if (p < 1) return 0;
        r.uriCode = r.payload[0];
        skip = 1;
    } else {
        return 0;
    }
    r.dataLength = p - skip;
    std::memcpy(r.data, r.payload + skip, static_cast<size_t>(r.dataLength));
    out = r;
    return static_cast<int>(pos);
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
    return DecodeFrom(tlv, bytes.subspan(start));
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

std::recursive_mutex& ContainerLock() {
    static std::recursive_mutex m;
    return m;
}

int NdefInitial() {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    if (ndef::g_container) return 0;
    ndef::g_container = std::make_unique<TLV>();
    return 1;
}

int NdefFree() {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    ndef::g_container.reset();
    return 1;
}

int NdefSetKey(const uint8_t* key, int length) {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    TLV* tlv = ndef::Container();
    const int n = length & 0xFF;
    if (!tlv || n > static_cast<int>(sizeof tlv->key) || (n > 0 && !key)) return -1;
    if (n > 0) std::memcpy(tlv->key, key, static_cast<size_t>(n));
    return 1;
}

int NdefSetCC(const uint8_t* cc) {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    TLV* tlv = ndef::Container();
    if (!tlv || !cc) return -1;
    std::memcpy(tlv->cc, cc, sizeof tlv->cc);
    return 1;
}

int NdefAddRecordEx(int tnf, int typeLength, const uint8_t* type, int uriCode, int dataLength,
                    const uint8_t* data) {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    TLV* tlv = ndef::Container();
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

int NdefAddRecord(int uriCode, int dataLength, const uint8_t* data) {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    return NdefAddRecordEx(ndef::kTnfWellKnown, 0, nullptr, uriCode, dataLength, data);
}

int NdefAddMIMERecord(int typeLength, const uint8_t* type, int dataLength, const uint8_t* data) {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    return NdefAddRecordEx(ndef::kTnfMedia, typeLength, type, 0, dataLength, data);
}

int NdefAddExternalRecord(int typeLength, const uint8_t* type, int dataLength,
                          const uint8_t* data) {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    return NdefAddRecordEx(ndef::kTnfExternal, typeLength, type, 0, dataLength, data);
}

namespace {

// Copies record index's fields to the outputs given (null ones are skipped).
int CopyRecord(int index, uint8_t* tnf, uint8_t* typeLength, uint8_t* type, uint8_t* uriCode,
               int* dataLength, uint8_t* data) {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    TLV* tlv = ndef::Container();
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
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    TLV* tlv = ndef::Container();
    if (!tlv) return -1;
    tlv->Clear();
    return 1;
}

int NdefEncodeMessage(int form, uint8_t* image, int capacity) {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    TLV* tlv = ndef::Container();
    if (!tlv) return -1;
    if (!image || capacity < 0) return -2;
    const std::span<uint8_t> out(image, static_cast<size_t>(capacity));
    const int n = form == 0 ? ndef::EncodeMessage(*tlv, out) : ndef::EncodeMessageLong(*tlv, out);
    return n < 0 ? -2 : n;
}

int NdefDecodeMessage(int form, const uint8_t* bytes, int length) {
    std::lock_guard<std::recursive_mutex> hold(ContainerLock());
    TLV* tlv = ndef::Container();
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

}  // namespace kr
