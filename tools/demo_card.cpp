// SPDX-License-Identifier: MIT
// `kreader demo` steps for Type A cards: each puts a simulated card into the embedded reader's
// field, works with it through the library, and takes it out again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Plays four separate scenarios, each registered as a demo step by an object at the end. Each
// scenario keeps its DemoCards object for its whole body, because the calls below it talk to that
// simulated card. The order is activation, authentication where the card type needs it, then data.
// Results go through d.Call, which hands them back, so a step the rest depends on can end the
// scenario with 1.
const unsigned char kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Request and anticollision with select; the UID length, or 0 when either failed.
int Select(DemoContext& d, unsigned char* uid) {
    // Zeroed because both values are formatted below even when their call failed; that text is
    // then dropped for an empty one.
    unsigned short atqa = 0;
    unsigned char sak = 0, len = 0;
    char shown[24];
    const int r = KR_RequestCard(d.readerId, KR_REQA, &atqa);
    std::snprintf(shown, sizeof shown, "ATQA %04X", atqa);
    if (d.Call("KR_RequestCard(REQA)", r, r == 1 ? shown : "") != 1) return 0;
    const int n = KR_AntiCollideAndSelect(d.readerId, 1, &sak, &len, uid);
    std::snprintf(shown, sizeof shown, "SAK %02X, UID ", sak);
    // Success here is a UID length rather than 1, hence kAny. Hex returns a std::string, so the +
    // joins texts and does not move a pointer.
    d.Call("KR_AntiCollideAndSelect", n, n > 0 ? shown + Hex(uid, n) : "", DemoContext::kAny);
    return n > 0 ? n : 0;
}

int ClassicScanAndRead(DemoContext& d) {
    DemoCards card(d.reader, "mfc1k");
    const int id = d.readerId;
    // Ten bytes hold the longest UID that ISO 14443-3 defines.
    unsigned char uid[10];
    if (!card.ok() || !Select(d, uid)) return 1;
    // Authentication opens a whole sector; block 4 is the first block of sector 1.
    if (d.Call("KR_KeyAuthorization(key A, block 4)",
               KR_KeyAuthorization(id, KR_KEY_A, 4, kTransportKey)) != 1)
        return 1;
    unsigned char text[16] = {};
    // The 15 characters leave the last byte of the 16-byte block at zero.
    std::memcpy(text, "hello, kreader!", 15);
    d.Call("KR_WriteaBlock(4)", KR_WriteaBlock(id, 4, 16, text), "\"hello, kreader!\"");
    unsigned char block[16];
    const int r = KR_ReadaBlock(id, 4, 16, block);
    d.Call("KR_ReadaBlock(4)", r, r == 1 ? Hex(block, 16) : "");
    d.Call("KR_CardHalt", KR_CardHalt(id));
    return 0;
}

int ClassicValue(DemoContext& d) {
    DemoCards card(d.reader, "mfc1k");
    const int id = d.readerId;
    unsigned char uid[10];
    if (!card.ok() || !Select(d, uid)) return 1;
    if (d.Call("KR_KeyAuthorization(key A, block 8)",
               KR_KeyAuthorization(id, KR_KEY_A, 8, kTransportKey)) != 1)
        return 1;
    d.Call("KR_Purse_Initial(8, 1000)", KR_Purse_Initial(id, 8, 1000));
    d.Call("KR_Purse_Charge(8, 250)", KR_Purse_Charge(id, 8, 250));
    // On MIFARE Classic an increment or decrement leaves its result in the card's internal
    // register; only a transfer stores it in the block, so each change is followed by one.
    d.Call("KR_Transfer(8)", KR_Transfer(id, 8));
    d.Call("KR_Purse_Decrease(8, 75)", KR_Purse_Decrease(id, 8, 75));
    d.Call("KR_Transfer(8)", KR_Transfer(id, 8));
    int value = 0;
    const int r = KR_Purse_Read(id, 8, &value);
    d.Call("KR_Purse_Read(8)", r, r == 1 ? "value " + std::to_string(value) : "");
    // 1000 + 250 - 75 = 1175. The zero set above makes a read that delivers nothing end in 1.
    return value == 1175 ? 0 : 1;
}

int UltralightC(DemoContext& d) {
    DemoCards card(d.reader, "ulc");
    const int id = d.readerId;
    unsigned char uid[10];
    if (!card.ok() || !Select(d, uid)) return 1;
    const unsigned char key[16] = {'I', 'E', 'M', 'K', 'A', 'E', 'R', 'B',
                                   '!', 'N', 'A', 'C', 'U', 'O', 'Y', 'F'};
    if (d.Call("KR_UltraLightCAuth(factory key)", KR_UltraLightCAuth(id, key)) != 1) return 1;
    const unsigned char page[4] = {0xCA, 0xFE, 0xF0, 0x0D};
    d.Call("KR_UltraLightWrite(4)", KR_UltraLightWrite(id, 4, page), Hex(page, 4));
    unsigned char data[16];
    // An Ultralight read returns four pages at once, so the first 4 of these 16 bytes are the page
    // just written.
    const int r = KR_UltraLightRead(id, 4, data);
    d.Call("KR_UltraLightRead(4)", r, r == 1 ? Hex(data, 16) : "");
    return 0;
}

int Iso4Apdu(DemoContext& d) {
    DemoCards card(d.reader, "iso14443-4");
    const int id = d.readerId;
    unsigned char buf[1024];
    int n = 0;
    // No Select comes first: this one call takes the card from wake-up to its ATS.
    const int r = KR_TypeA_Reset(id, KR_WUPA, 1, &n, buf);
    if (d.Call("KR_TypeA_Reset(WUPA)", r, r == 1 ? "ATS " + Hex(buf, n) : "") != 1) return 1;
    const unsigned char challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
    const int x = KR_TypeA_COS(id, 5, challenge, &n, buf);
    d.Call("KR_TypeA_COS(GET CHALLENGE)", x, x == 1 && n >= 2 ? Hex(buf, n) : "");
    // The last APDU byte, 0x08, asks for 8 random bytes; with the two status bytes the answer is
    // 10 long.
    return x == 1 && n == 10 ? 0 : 1;
}

const DemoRegistrar kScan({30, "MIFARE Classic 1K: scan, authenticate, write and read a block",
                           ClassicScanAndRead});
const DemoRegistrar kValue({31, "MIFARE Classic value block", ClassicValue});
const DemoRegistrar kUlc({32, "MIFARE Ultralight C: authenticate, write and read pages",
                          UltralightC});
const DemoRegistrar kApdu({33, "ISO 14443-4 card: activation and an APDU", Iso4Apdu});

}  // namespace
}  // namespace kr::tool
