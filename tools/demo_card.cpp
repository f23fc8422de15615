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

// A card in the demo reader's field for the length of one step.
class CardInField {
  public:
    CardInField(sim::Reader& reader, const char* kind, const char* options = "") : reader_(reader) {
        auto card = sim::MakeCard(kind, options);
        card_ = card.get();
        if (card) reader_.AddCard(std::move(card));
        // The steps before may have left the reader searching for another card technology.
        KR_AntennaStatus(0, 1);
        KR_SearchCardMode(0, 0x41);
    }
    ~CardInField() {
        std::lock_guard<std::recursive_mutex> g(reader_.mutex());
        auto& f = reader_.field();
        f.erase(std::remove_if(f.begin(), f.end(), [&](const auto& c) { return c.get() == card_; }),
                f.end());
    }
    bool ok() const { return card_ != nullptr; }

  private:
    sim::Reader& reader_;
    sim::Card* card_ = nullptr;
};

int Check(const char* what, int r, int want = 1) {
    if (r == want) return 0;
    std::printf("   %s: result %d\n", what, r);
    return 1;
}

int ClassicScanAndRead(DemoContext& d) {
    CardInField card(d.reader, "mfc1k");
    if (!card.ok()) return 1;
    const int id = d.readerId;
    unsigned short atqa = 0;
    unsigned char sak = 0, len = 0, uid[10];
    if (Check("request", KR_RequestCard(id, 0x26, &atqa))) return 1;
    const int n = KR_AntiCollideAndSelect(id, 1, &sak, &len, uid);
    if (n <= 0) return Check("anticollision and select", n);
    std::printf("   ATQA %04X, SAK %02X, UID %s\n", atqa, sak, Hex(uid, n).c_str());
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (Check("authentication of sector 1", KR_KeyAuthorization(id, 0x60, 4, key))) return 1;
    unsigned char text[16] = {};
    std::memcpy(text, "hello, kreader!", 15);
    if (Check("write block 4", KR_WriteaBlock(id, 4, 16, text))) return 1;
    unsigned char block[16];
    if (Check("read block 4", KR_ReadaBlock(id, 4, 16, block))) return 1;
    std::printf("   block 4: %s \"%s\"\n", Hex(block, 16).c_str(), reinterpret_cast<char*>(block));
    return Check("halt", KR_CardHalt(id));
}

int ClassicValue(DemoContext& d) {
    CardInField card(d.reader, "mfc1k");
    const int id = d.readerId;
    unsigned short atqa = 0;
    unsigned char sak = 0, len = 0, uid[10];
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int value = 0;
    if (Check("request", KR_RequestCard(id, 0x26, &atqa)) ||
        KR_AntiCollideAndSelect(id, 1, &sak, &len, uid) <= 0 ||
        Check("authentication", KR_KeyAuthorization(id, 0x60, 8, key)) ||
        Check("initialise", KR_Purse_Initial(id, 8, 1000)) ||
        Check("increment", KR_Purse_Charge(id, 8, 250)) || Check("transfer", KR_Transfer(id, 8)) ||
        Check("decrement", KR_Purse_Decrease(id, 8, 75)) || Check("transfer", KR_Transfer(id, 8)) ||
        Check("value read", KR_Purse_Read(id, 8, &value))) {
        return 1;
    }
    std::printf("   block 8: 1000 + 250 - 75 = %d\n", value);
    return value == 1175 ? 0 : 1;
}

int UltralightC(DemoContext& d) {
    CardInField card(d.reader, "ulc");
    const int id = d.readerId;
    unsigned short atqa = 0;
    unsigned char sak = 0, len = 0, uid[10];
    const unsigned char key[16] = {'I', 'E', 'M', 'K', 'A', 'E', 'R', 'B',
                                   '!', 'N', 'A', 'C', 'U', 'O', 'Y', 'F'};
    const unsigned char page[4] = {0xCA, 0xFE, 0xF0, 0x0D};
    unsigned char data[16];
    if (Check("request", KR_RequestCard(id, 0x26, &atqa)) ||
        Check("anticollision and select", KR_AntiCollideAndSelect(id, 1, &sak, &len, uid), 7) ||
        Check("authentication", KR_UltraLightCAuth(id, key)) ||
        Check("write page 4", KR_UltraLightWrite(id, 4, page)) ||
        Check("read page 4", KR_UltraLightRead(id, 4, data))) {
        return 1;
    }
    std::printf("   UID %s, pages 4-7: %s\n", Hex(uid, 7).c_str(), Hex(data, 16).c_str());
    return 0;
}

int Iso4Apdu(DemoContext& d) {
    CardInField card(d.reader, "iso14443-4");
    const int id = d.readerId;
    unsigned char buf[1024];
    int n = 0;
    if (Check("activation", KR_TypeA_Reset(id, 0x52, 1, &n, buf))) return 1;
    std::printf("   ATS %s\n", Hex(buf, n).c_str());
    const unsigned char challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
    if (Check("GET CHALLENGE", KR_TypeA_COS(id, 5, challenge, &n, buf))) return 1;
    std::printf("   GET CHALLENGE -> %s, SW %02X%02X\n", Hex(buf, n - 2).c_str(), buf[n - 2],
                buf[n - 1]);
    return 0;
}

const DemoRegistrar kScan({30, "MIFARE Classic 1K: scan, authenticate, write and read a block",
                           ClassicScanAndRead});
const DemoRegistrar kValue({31, "MIFARE Classic value block", ClassicValue});
const DemoRegistrar kUlc({32, "MIFARE Ultralight C: authenticate, write and read pages",
                          UltralightC});
const DemoRegistrar kApdu({33, "ISO 14443-4 card: activation and an APDU", Iso4Apdu});

}  // namespace
}  // namespace kr::tool
