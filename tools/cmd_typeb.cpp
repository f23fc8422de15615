// SPDX-License-Identifier: MIT
// Subcommands for cards on the ISO 14443 Type B interface: Type B CPU cards, the AT88RF020, the
// ST SR176/SR512/SRIX4K tags and the China ID card number; and their demo steps.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Used when a mode is given without parameters. The wake path in StartTypeB takes no parameters,
// so these bytes play no part there.
const unsigned char kDefaultAttrib[4] = {0x00, 0x08, 0x01, 0x08};

// Search mode B, then a Type B activation; the answer (ATQB and ATTRIB answer) in `answer`.
int StartTypeB(Context& c, Bytes& answer, int mode = -1, const unsigned char* params = nullptr) {
    int r = KR_SearchCardMode(c.rid(), KR_SEARCH_TYPE_B);
    if (r != 1) return Failed(c, "search mode B", r);
    answer.assign(1024, 0);
    int n = 0;
    r = mode < 0
            ? KR_TypeB_Reset(c.rid(), KR_TYPEB_RESET_WUPB, &n, answer.data())
            : KR_TypeB_Request(c.rid(), mode, params ? params : kDefaultAttrib, &n, answer.data());
    if (r != 1) return Failed(c, "activation", r);
    answer.resize(static_cast<size_t>(n));
    return kExitOk;
}

// The PUPI sits after the ATQB's first byte (0x50).
std::string Pupi(const Bytes& answer) {
    // Five bytes are the least that hold the first byte and the 4-byte PUPI. An answer 50 11 22 33
    // 44 gives 11 22 33 44; a shorter one, or one with another first byte, gives an empty string,
    // which callers take as no PUPI.
    return answer.size() >= 5 && answer[0] == 0x50 ? Hex(answer.data() + 1, 4) : "";
}
// Takes the spaces out of the text form, so 11 22 33 44 becomes 11223344. Without a PUPI the
// result stays empty, and the JSON key is still present.
std::string PupiJson(const Bytes& answer) {
    std::string p = Pupi(answer);
    p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
    return p;
}

int TypeBRequest(Context& c) {
    Args a(c);
    const int mode = static_cast<int>(a.IntOption("--mode", 0, 255).value_or(KR_WUPB));
    const auto params = a.HexOption("--params", HexSize::Exactly(4));
    if (!a.Done()) return a.Refuse();
    Bytes answer;
    if (const int e = StartTypeB(c, answer, mode, params ? params->data() : nullptr)) return e;
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("answer", Json::HexBytes(answer.data(), answer.size()))
                 .Set("pupi", PupiJson(answer)));
        return kExitOk;
    }
    std::printf("answer  %s\n", Hex(answer).c_str());
    if (!Pupi(answer).empty()) std::printf("PUPI    %s\n", Pupi(answer).c_str());
    return kExitOk;
}

// Sends the halt with no search mode or activation before it, so it works on whatever state the
// reader and card are already in. The PUPI in the command says which card is meant.
int TypeBHalt(Context& c) {
    Args a(c);
    const Bytes pupi = a.Hex("PUPI", HexSize::Exactly(4));
    if (!a.Done()) return a.Refuse();
    const int r = KR_TypeB_Halt(c.rid(), pupi.data());
    if (r != 1) return Failed(c, "halt of " + Hex(pupi), r);
    return Done(c);
}

int TypeBApdu(Context& c) {
    Args a(c);
    const ApduScript apdus = ApduArguments(a, 1024, "a command APDU");
    if (!a.Done()) return a.Refuse();
    Bytes answer;
    if (const int e = StartTypeB(c, answer)) return e;
    Json result =
        Json::Object().Set("ok", true).Set("answer", Json::HexBytes(answer.data(), answer.size()));
    if (!c.json) std::printf("answer  %s\n", Hex(answer).c_str());
    return ExchangeApdus(c, apdus, result, [&c](const Bytes& apdu, int& got, unsigned char* out) {
        return KR_TypeB_COS(c.rid(), static_cast<int>(apdu.size()), apdu.data(), &got, out);
    });
}

// ---- AT88RF020 ----

// Activation and, with a password, the password check. The password is never printed.
int StartAt88(Context& c, const std::optional<Bytes>& password) {
    // Needed only as a place for the activation answer; the AT88RF020 commands do not show it.
    Bytes answer;
    if (const int e = StartTypeB(c, answer)) return e;
    // Without a password the commands go on unauthenticated. Only At88Read lets that happen; the
    // commands that change the card refuse earlier.
    if (!password) return kExitOk;
    // The password is checked against the activated card, so this has to come after StartTypeB.
    const int r = KR_AT88RF020_Check(c.rid(), password->data());
    if (r != 1) return Failed(c, "password check", r);
    return kExitOk;
}

// The length is fixed here because KR_AT88RF020_Check gets only a pointer and no size. An absent
// option gives an empty optional, which each caller judges for itself.
std::optional<Bytes> PasswordOption(Args& a) {
    return a.HexOption("--password", HexSize::Exactly(8));
}

int At88Read(Context& c) {
    Args a(c);
    const auto password = PasswordOption(a);
    const int count = static_cast<int>(a.IntOption("--count", 1, 32).value_or(1));
    const int page = static_cast<int>(a.Int("PAGE", 0, 31));
    // The sum is one past the last page read: PAGE 30 with --count 2 gives 32 and passes, reading
    // pages 30 and 31, while --count 3 gives 33 and is refused.
    a.Check(page + count <= 32, "--count " + std::to_string(count) + " from page " +
                                    std::to_string(page) + " goes past page 31");
    if (!a.Done()) return a.Refuse();
    if (const int e = StartAt88(c, password)) return e;
    Json pages = Json::Array();
    // Text output appears page by page, so a failure midway leaves the earlier pages on the
    // screen. JSON is collected and emitted only once every page has been read.
    for (int p = page; p < page + count; ++p) {
        unsigned char d[8] = {};
        const int r = KR_AT88RF020_Read(c.rid(), p, d);
        if (r != 1) return Failed(c, "read of page " + std::to_string(p), r);
        if (c.json)
            pages.Push(Json::Object().Set("page", p).Set("data", Json::HexBytes(d, 8)));
        else
            std::printf("page %2d  %s\n", p, Hex(d, 8).c_str());
    }
    if (c.json) Emit(Json::Object().Set("ok", true).Set("pages", pages));
    return kExitOk;
}

int At88Write(Context& c) {
    Args a(c);
    const auto password = PasswordOption(a);
    const int page = static_cast<int>(a.Int("PAGE", 0, 31));
    const Bytes data = a.Hex("HEX", HexSize::Exactly(8));
    // StartAt88 skips the check when there is no password, so the requirement has to be enforced
    // here, before the card is touched.
    a.Check(password.has_value(), "--password is needed to write");
    if (!a.Done()) return a.Refuse();
    if (const int e = StartAt88(c, password)) return e;
    const int r = KR_AT88RF020_Write(c.rid(), page, data.data());
    if (r != 1) return Failed(c, "write of page " + std::to_string(page), r);
    // A successful write prints nothing in text mode; only JSON output names the page.
    if (c.json) Emit(Json::Object().Set("ok", true).Set("page", page));
    return kExitOk;
}

// Same order as a page write: password required, activation, password check, then the one command.
// The four bytes go to the library as typed.
int At88Lock(Context& c) {
    Args a(c);
    const auto password = PasswordOption(a);
    const Bytes lock = a.Hex("HEX", HexSize::Exactly(4));
    a.Check(password.has_value(), "--password is needed to lock");
    if (!a.Done()) return a.Refuse();
    if (const int e = StartAt88(c, password)) return e;
    const int r = KR_AT88RF020_Lock(c.rid(), lock.data());
    if (r != 1) return Failed(c, "lock", r);
    return Done(c);
}

int At88Count(Context& c) {
    Args a(c);
    const auto password = PasswordOption(a);
    // The six bytes are passed on unchanged, and the counter is not read back afterwards.
    const Bytes count = a.Hex("HEX", HexSize::Exactly(6));
    a.Check(password.has_value(), "--password is needed to count");
    if (!a.Done()) return a.Refuse();
    if (const int e = StartAt88(c, password)) return e;
    int r = KR_AT88RF020_Count(c.rid(), count.data());
    if (r != 1) return Failed(c, "count", r);
    return Done(c);
}

// ---- ST SR tags ----

struct SrType {
    // False selects the SR512 commands, which also serve the SRIX4K.
    bool sr176 = false;
    // In bytes. SrWrite demands exactly this much data, and SrRead shows this much of its buffer.
    int blockSize() const { return sr176 ? 2 : 4; }
    // The highest block number accepted for the type, itself included.
    int lastBlock() const { return sr176 ? 15 : 255; }
};

// A missing --type counts as sr512, so only an explicit sr176 sets the flag.
SrType TypeOption(Args& a) {
    SrType t;
    t.sr176 = a.ChoiceOption("--type", {"sr176", "sr512"}).value_or("sr512") == "sr176";
    return t;
}

int StartSr(Context& c, unsigned char* chip) {
    int r = KR_SearchCardMode(c.rid(), KR_SEARCH_TYPE_B);
    if (r != 1) return Failed(c, "search mode B", r);
    unsigned char id = 0;
    r = KR_ST_Active(c.rid(), chip ? chip : &id);
    if (r != 1) return Failed(c, "tag activation", r);
    return kExitOk;
}

int SrInfo(Context& c) {
    Args a(c);
    const SrType t = TypeOption(a);
    if (!a.Done()) return a.Refuse();
    unsigned char chip = 0;
    if (const int e = StartSr(c, &chip)) return e;
    unsigned char uid[8] = {}, lock[2] = {};
    // The command set follows --type, not the chip ID just read, which is only shown.
    int r = t.sr176 ? KR_SR176_GetUID(c.rid(), uid) : KR_SR512_GetUID(c.rid(), uid);
    if (r != 1) return Failed(c, "UID", r);
    r = t.sr176 ? KR_SR176_LockStatus(c.rid(), lock) : KR_SR512_LockStatus(c.rid(), lock);
    if (r != 1) return Failed(c, "lock status", r);
    // The buffer has room for both forms, but an SR176 has a single lock byte, so only that one is
    // shown for it.
    const int lockBytes = t.sr176 ? 1 : 2;
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("chip_id", static_cast<int>(chip))
                 .Set("uid", Json::HexBytes(uid, 8))
                 .Set("lock", Json::HexBytes(lock, static_cast<size_t>(lockBytes))));
        return kExitOk;
    }
    std::printf("chip ID  0x%02X\nUID      %s\nlock     %s\n", chip, Hex(uid, 8).c_str(),
                Hex(lock, lockBytes).c_str());
    return kExitOk;
}

int SrRead(Context& c) {
    Args a(c);
    const SrType t = TypeOption(a);
    const int count = static_cast<int>(a.IntOption("--count", 1, 256).value_or(1));
    const int block = static_cast<int>(a.Int("BLOCK", 0, 255));
    // The last block is block + count - 1: for an SR176, block 14 with --count 2 ends at 15 and
    // passes, and --count 3 ends at 16 and is refused.
    a.Check(block + count - 1 <= t.lastBlock(),
            "--count " + std::to_string(count) + " from block " + std::to_string(block) +
                " goes past block " + std::to_string(t.lastBlock()));
    if (!a.Done()) return a.Refuse();
    if (const int e = StartSr(c, nullptr)) return e;
    Json blocks = Json::Array();
    for (int b = block; b < block + count; ++b) {
        // Sized for the larger, 4-byte block; for an SR176 only the first two bytes are shown.
        unsigned char d[4] = {};
        const int r = t.sr176 ? KR_SR176_Read(c.rid(), b, d) : KR_SR512_Read(c.rid(), b, d);
        if (r != 1) return Failed(c, "read of block " + std::to_string(b), r);
        if (c.json)
            blocks.Push(Json::Object()
                            .Set("block", b)
                            .Set("data", Json::HexBytes(d, static_cast<size_t>(t.blockSize()))));
        else
            std::printf("block %3d  %s\n", b, Hex(d, t.blockSize()).c_str());
    }
    if (c.json) Emit(Json::Object().Set("ok", true).Set("blocks", blocks));
    return kExitOk;
}

int SrWrite(Context& c) {
    Args a(c);
    const SrType t = TypeOption(a);
    const int block = static_cast<int>(a.Int("BLOCK", 0, 255));
    // The required length depends on the type, so TypeOption has to run before this line.
    const Bytes data = a.Hex("HEX", HexSize::Exactly(static_cast<size_t>(t.blockSize())));
    // Can fail only for an SR176: with the other type the last block is 255, which the BLOCK range
    // already enforces. That is why the message names one chip.
    a.Check(block <= t.lastBlock(), "BLOCK of an SR176 is 0 to 15");
    if (!a.Done()) return a.Refuse();
    if (const int e = StartSr(c, nullptr)) return e;
    const int r = t.sr176 ? KR_SR176_Write(c.rid(), block, data.data())
                          : KR_SR512_Write(c.rid(), block, data.data());
    if (r != 1) return Failed(c, "write of block " + std::to_string(block), r);
    if (c.json) Emit(Json::Object().Set("ok", true).Set("block", block));
    return kExitOk;
}

int SrLock(Context& c) {
    Args a(c);
    const SrType t = TypeOption(a);
    // The range follows the type: one byte for an SR176, 16 bits otherwise.
    const int value =
        static_cast<int>(t.sr176 ? a.Int("VALUE", 0, 255) : a.Int("VALUE", 0, 0xFFFF));
    if (!a.Done()) return a.Refuse();
    if (const int e = StartSr(c, nullptr)) return e;
    const int r = t.sr176 ? KR_SR176_Lock(c.rid(), value) : KR_SR512_Lock(c.rid(), value);
    if (r != 1) return Failed(c, "lock", r);
    return Done(c);
}

// Activates the tag, sends the 6-byte challenge and prints the 3-byte answer. The answer is not
// compared with anything; judging it is left to the user.
int SrCheck(Context& c) {
    Args a(c);
    const Bytes challenge = a.Hex("CHALLENGE", HexSize::Exactly(6));
    if (!a.Done()) return a.Refuse();
    if (const int e = StartSr(c, nullptr)) return e;
    unsigned char answer[3] = {};
    const int r = KR_SRIX4K_Check(c.rid(), challenge.data(), answer);
    if (r != 1) return Failed(c, "check", r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("answer", Json::HexBytes(answer, 3)));
    else
        std::printf("answer  %s\n", Hex(answer, 3).c_str());
    return kExitOk;
}

// ---- ID card ----

int IdCard(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    unsigned char length = 0, number[8] = {};
    // This one call sets the search mode, activates the card and reads the number, so StartTypeB
    // is not needed first.
    const int r = KR_ChinaIDV2_RequestCardNo(c.rid(), &length, number);
    if (r != 1) {
        // The return code is the only sign of which inner step failed: -5 is the search mode, -4
        // the activation, and any other failure is put down to the number command.
        const char* what = r == -5 ? "search mode B" : r == -4 ? "activation" : "card number";
        return Failed(c, what, r);
    }
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("number", Json::HexBytes(number, length)));
    else
        std::printf("card number  %s\n", Hex(number, length).c_str());
    return kExitOk;
}

const CommandRegistrar kTypeB(
    {"typeb",
     "",
     "ISO 14443 Type B cards: activation, APDUs, halt",
     true,
     nullptr,
     {{"request", "[--mode N] [--params HEX]",
       "activate a card (mode 1 and 00 08 01 08 by default)", TypeBRequest},
      {"apdu", "HEX... | --file FILE [--keep-going]",
       "activate a card and exchange command APDUs (--file: from FILE, one a line)", TypeBApdu},
      {"halt", "PUPI", "halt the card with this 4-byte PUPI", TypeBHalt}},
     "--params: the 4 ATTRIB parameters. An APDU holds 4 to 1024 bytes; --file FILE (-: standard "
     "input) holds one a line in hex, blank lines and '#' comments skipped. The exchanges stop at "
     "the first that fails, unless --keep-going. The status word of an APDU is shown, not "
     "judged."});
const CommandRegistrar kAt88(
    {"at88",
     "[--password HEX]",
     "AT88RF020 pages, lock bits and counter",
     true,
     nullptr,
     {{"read", "PAGE [--count N]", "print N pages (default 1) from PAGE", At88Read},
      {"write", "PAGE HEX", "write one 8-byte page", At88Write},
      {"lock", "HEX", "set lock bits (4 bytes)", At88Lock},
      {"count", "HEX", "step the counter (6 bytes of count data)", At88Count}},
     "--password: the 8-byte password, checked after the activation "
     "(needed to write, lock and count)."});
const CommandRegistrar kSr(
    {"sr",
     "[--type sr176|sr512]",
     "ST SR176, SR512 and SRIX4K tags",
     true,
     nullptr,
     {{"info", "", "print the chip ID, the UID and the lock bits", SrInfo},
      {"read", "BLOCK [--count N]", "print N blocks (default 1) from BLOCK", SrRead},
      {"write", "BLOCK HEX", "write one block (2 bytes SR176, 4 SR512)", SrWrite},
      {"lock", "VALUE", "lock: the lock byte (SR176) or 16-bit value", SrLock},
      {"check", "CHALLENGE", "SRIX4K check: 6 bytes in, the answer out", SrCheck}},
     "--type: sr512 (default, also SRIX4K) or sr176."});
const CommandRegistrar kIdCard({"idcard", "", "read a China second-generation ID card's number",
                                true, IdCard});

// ---- demo ----

// Cards in the demo reader's field for the length of one step, with the field set to Type B;
// afterwards the reader searches for Type A cards again, as later steps expect.
class TypeBField {
  public:
    TypeBField(sim::Reader& reader, std::vector<std::pair<const char*, const char*>> cards)
        : field_(reader, cards.front().first, cards.front().second, KR_SEARCH_TYPE_B) {
        for (size_t i = 1; i < cards.size(); ++i) field_.Add(cards[i].first, cards[i].second);
    }
    ~TypeBField() { KR_SearchCardMode(0, KR_SEARCH_TYPE_A); }
    bool ok() const { return field_.ok(); }

  private:
    DemoCards field_;
};

// TypeBTags spells out the same eight bytes as an array for the password check; if only one of the
// two changes, the check fails.
constexpr const char* kDemoPassword = "0011223344556677";

int TypeBTags(DemoContext& d) {
    const std::string options = std::string("password=") + kDemoPassword;
    {
        TypeBField field(d.reader, {{"at88rf020", options.c_str()}});
        const int id = d.readerId;
        if (!field.ok()) return 1;
        unsigned char answer[1024];
        int n = 0;
        int r = KR_TypeB_Request(id, KR_WUPB, kDefaultAttrib, &n, answer);
        if (d.Call("KR_TypeB_Request(1, 00 08 01 08)", r,
                   r == 1 ? "answer " + Hex(answer, n) : "") != 1)
            return 1;
        const unsigned char password[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        if (d.Call("KR_AT88RF020_Check(password)", KR_AT88RF020_Check(id, password)) != 1) return 1;
        const unsigned char page[8] = {'k', 'r', 'e', 'a', 'd', 'e', 'r', '!'};
        d.Call("KR_AT88RF020_Write(3)", KR_AT88RF020_Write(id, 3, page), "\"kreader!\"");
        unsigned char data[8];
        r = KR_AT88RF020_Read(id, 3, data);
        d.Call("KR_AT88RF020_Read(3)", r, r == 1 ? Hex(data, 8) : "");
        d.Call("KR_AT88RF020_DeSel", KR_AT88RF020_DeSel(id));
    }
    TypeBField field(d.reader, {{"sr176", ""}, {"srix4k", "uid=D0021A4B3C2D1E0F"}});
    if (!field.ok()) return 1;
    const int id = d.readerId;
    unsigned char chip = 0;
    int r = KR_ST_Active(id, &chip);
    char shown[24];
    std::snprintf(shown, sizeof shown, "chip ID 0x%02X", chip);
    if (d.Call("KR_ST_Active", r, r == 1 ? shown : "") != 1) return 1;
    unsigned char uid[8];
    r = KR_SR176_GetUID(id, uid);
    d.Call("KR_SR176_GetUID (blocks 3, 2, 1, 0)", r, r == 1 ? Hex(uid, 8) : "");
    d.Call("KR_ST_DeActive", KR_ST_DeActive(id));
    // The simulated field answers with its first tag: take the SR176 out.
    {
        std::lock_guard<std::recursive_mutex> g(d.reader.mutex());
        auto& f = d.reader.field();
        f.erase(
            std::remove_if(f.begin(), f.end(), [](const auto& c) { return c->Kind() == "sr176"; }),
            f.end());
    }
    d.Note("the SR176 leaves the field; the next activation finds the SRIX4K");
    r = KR_ST_Active(id, &chip);
    if (d.Call("KR_ST_Active", r) != 1) return 1;
    const unsigned char block[4] = {0xCA, 0xFE, 0xF0, 0x0D};
    d.Call("KR_SR512_Write(7)", KR_SR512_Write(id, 7, block), Hex(block, 4));
    unsigned char data[4];
    r = KR_SR512_Read(id, 7, data);
    d.Call("KR_SR512_Read(7)", r, r == 1 ? Hex(data, 4) : "");
    unsigned char lock[2];
    r = KR_SR512_LockStatus(id, lock);
    d.Call("KR_SR512_LockStatus", r, r == 1 ? "block 0xFF starts " + Hex(lock, 2) : "");
    return 0;
}

int IdCardNumber(DemoContext& d) {
    // The sixteen hex digits make eight bytes, which is exactly the size of the number buffer
    // below.
    TypeBField field(d.reader, {{"idcard", "number=0123456789ABCDEF"}});
    if (!field.ok()) return 1;
    unsigned char length = 0, number[8];
    const int r = KR_ChinaIDV2_RequestCardNo(d.readerId, &length, number);
    d.Call("KR_ChinaIDV2_RequestCardNo", r, r == 1 ? "number " + Hex(number, length) : "");
    d.Note("search mode B, the Type B request and the number command 0xC2");
    // The step succeeds only if the number was read; Call above reports the result but does not
    // decide the exit value.
    return r == 1 ? 0 : 1;
}

const DemoRegistrar kTypeBDemo({44, "Type B: AT88RF020 pages, SR176 UID, SRIX4K blocks",
                                TypeBTags});
const DemoRegistrar kIdDemo({45, "China ID card number", IdCardNumber});

}  // namespace
}  // namespace kr::tool
