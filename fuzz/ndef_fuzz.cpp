// SPDX-License-Identifier: MIT
// Fuzzes the NDEF decoders with arbitrary tag contents. The first byte picks the TLV image
// (DecodeMessage) or bare long-form records (DecodeRecords); whatever decodes is listed through
// the export and encoded again in both forms, and those images are decoded once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kreader.h"
#include "ndef/Untndef.h"

namespace ndef = kr::ndef;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    KR_NDEF_Initial();
    ndef::TLV& tlv = *ndef::Container();
    // An exact heap copy, so that any read past the bytes given is caught.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const int n = (data[0] & 1) ? ndef::DecodeRecords(tlv, bytes) : ndef::DecodeMessage(tlv, bytes);
    if (n > ndef::kMaxRecords || n != (n < 0 ? -1 : tlv.count)) std::abort();
    for (int i = 0; i < tlv.count; ++i) {
        unsigned char tnf, typeLength, uri, type[ndef::kFieldSize], out[ndef::kFieldSize];
        int length = -1;
        if (KR_NDEF_GetRecordEx(i, &tnf, &typeLength, type, &uri, &length, out) != 1) std::abort();
        if (length < 0 || length > ndef::kFieldSize) std::abort();
    }
    const std::vector<uint8_t> image = ndef::EncodeMessage(tlv);
    const std::vector<uint8_t> longImage = ndef::EncodeMessageLong(tlv);
    if (!image.empty() && ndef::DecodeMessage(tlv, image) < 0) std::abort();
    if (!longImage.empty()) ndef::DecodeRecords(tlv, longImage);
    return 0;
}
