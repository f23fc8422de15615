// SPDX-License-Identifier: MIT
#include "cards/Untchinaidv2.h"

#include "cards/Untiso14443b.h"
#include "kreader.h"
#include "link/Untfunction.h"
#include "link/errors.h"
#include "link/subcommand.h"
#include "reader/Untreader.h"

namespace kr {
namespace {

constexpr uint8_t kNumberCommand = 0xC2;
constexpr uint8_t kNumberSubcode = 0x00;
constexpr int kNumberTimeout = 1;  // x 100 ms
// ATTRIB parameters 1 to 4 the ID card needs.
constexpr uint8_t kIdCardParameters[4] = {0x00, 0x08, 0x01, 0x08};
constexpr int kNumberSize = 8;
constexpr int kNumberReplySize = 1 + kNumberSize + 2;  // echo, number, SW1 SW2

}  // namespace

int ChinaIDV2RequestCardNo(int readerId, uint8_t* length, Out number) {
    if (NullOutput(length, number)) return kLinkFailure;
    if (SearchCardMode(readerId, KR_SEARCH_TYPE_B) < 0) return kIdSearchModeFailed;

    // The activation answer is not needed; a positive status does not stop the call either.
    int answerLength = 0;
    uint8_t answer[kReplyBufferSize];
    if (TypeBRequest(readerId, KR_WUPB, kIdCardParameters, &answerLength, answer) < 0)
        return kIdRequestFailed;

    const SubReply s = SubcommandExchange(
        kNumberCommand, readerId, SubPayload<kTypeBPayloadSize>(kNumberSubcode), kNumberTimeout);
    if (s.x.outcome == Exchange::Outcome::Refused) return s.x.result;
    if (!s.x.ok()) return kLinkFailure;
    if (s.echo != SubReply::Echo::Match) return 0;  // a wrong echo, or no data at all
    const uint8_t* d = s.x.data;
    // A card that refuses answers its status word alone after the echo.
    constexpr int kStatusWordOnly = 3;
    if (s.x.length == kStatusWordOnly && !(d[1] == 0x90 && d[2] == 0x00)) {
        SetError(ErrorKind::Refused, "the card answered %02X %02X, not 90 00", d[1], d[2]);
        return kLinkFailure;
    }
    if (s.x.length < kNumberReplySize) {
        ReplyTooShort(static_cast<size_t>(s.x.length), kNumberReplySize);
        return kLinkFailure;
    }
    if (d[9] != 0x90 || d[10] != 0x00) {
        SetError(ErrorKind::Refused, "the card answered %02X %02X, not 90 00", d[9], d[10]);
        return kLinkFailure;
    }
    if (!number.Put(d + 1, kNumberSize)) return kLinkFailure;
    *length = kNumberSize;
    return kOk;
}

}  // namespace kr
