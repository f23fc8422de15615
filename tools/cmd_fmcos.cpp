// SPDX-License-Identifier: MIT
// `kreader fm`: files, PIN and balance of an FM COS CPU card, and the demo step of a purse
// purchase against the simulator's FM COS card.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "card_iso14443_4.h"
#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

std::string SwText(const unsigned char* sw) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X%02X", sw[0], sw[1]);
    return b;
}

// What a refusal means, for the common status words.
std::string SwMeaning(const unsigned char* sw) {
    // The two bytes are joined high byte first, so 6A 82 is looked up as 0x6A82.
    const int v = sw[0] << 8 | sw[1];
    // The low four bits carry the tries left, so they are masked off before comparing: 63C2
    // matches 63C0 and gives "wrong PIN, 2 tries left".
    if ((v & 0xFFF0) == 0x63C0) {
        // Appended, not "lit" + string + "lit": GCC 12 warns falsely about that at -O3.
        std::string s = "wrong PIN, ";
        s.append(std::to_string(v & 0x0F)).append(" tries left");
        return s;
    }
    switch (v) {
        case 0x6282:
            return "end of file reached";
        case 0x6700:
            return "wrong length";
        case 0x6981:
            return "not a file of that structure";
        case 0x6982:
            return "security status not satisfied";
        case 0x6983:
            return "PIN blocked";
        case 0x6985:
            return "conditions of use not satisfied";
        case 0x6986:
            return "no current file";
        case 0x6A81:
            return "application or card blocked";
        case 0x6A82:
            return "file not found";
        case 0x6A83:
            return "record not found";
        case 0x6A86:
            return "wrong P1 P2";
        case 0x6A88:
            return "key or PIN reference not found";
        case 0x6B00:
            return "offset outside the file";
        case 0x9401:
            return "insufficient balance";
        default:
            return "refused";
    }
}

bool SwOk(const unsigned char* sw) { return sw[0] == 0x90 && sw[1] == 0x00; }

// A card refusal: "kreader: fm read: read of SFI 21: the card answered 6A82 (file not found)".
int CardRefused(const Context& c, const std::string& what, const unsigned char* sw, Json result) {
    // The caller's result goes out with the refusal, so fields set beforehand, such as tries_left
    // from FmVerifyPin, still reach the JSON output.
    if (c.json) Emit(result.Set("ok", false).Set("sw", SwText(sw)));
    return Error(c.where + ": " + what + ": the card answered " + SwText(sw) + " (" +
                 SwMeaning(sw) + ")");
}

// What Prepare has to do beyond activating the card; an empty member means that its step is
// skipped.
struct Shared {
    std::optional<Bytes> df;   // --df: select this DF (2 bytes: by identifier, else by name)
    std::optional<Bytes> pin;  // --pin: verify it first
};

// --df and --pin, shared by the subcommands. A PIN of "-" is read from stdin, so that it need
// not stand on the command line.
Shared SharedOptions(Args& a) {
    Shared s;
    s.df = a.HexOption("--df", HexSize::Between(2, 16));
    auto pin = a.StringOption("--pin");
    if (pin) {
        std::string text = *pin;
        // Reads a single line and drops the newline; the text then passes the same hex check as a
        // PIN from the command line.
        if (text == "-") std::getline(std::cin, text);
        Bytes b;
        a.Check(ParseHex(text, b) && !b.empty() && b.size() <= 8,
                "--pin needs 1 to 8 bytes in hex");
        // Stored even when the check failed. Callers therefore have to test Done before they hand
        // this to Prepare, or a malformed PIN could be sent and use up a try.
        s.pin = b;
    }
    return s;
}

// The counterpart of --pin for verify-pin, where the PIN is a positional argument; the same limits
// and the same "-" apply. Here too the caller has to test Done before using the bytes.
Bytes ReadPin(Args& a) {
    std::string text = a.String("PIN");
    if (text == "-") std::getline(std::cin, text);
    Bytes b;
    a.Check(ParseHex(text, b) && !b.empty() && b.size() <= 8,
            "PIN needs 1 to 8 bytes in hex (or '-' to read them from stdin)");
    return b;
}

int Select(int rid, const Bytes& id, unsigned char* response, unsigned char* length,
           unsigned char* sw) {
    const int p1 = id.size() == 2 ? KR_FM_SELECT_BY_ID : KR_FM_SELECT_BY_NAME;
    return KR_FM_Select(rid, p1, static_cast<int>(id.size()), id.data(), 0x00, length, response,
                        sw);
}

// Activates the card, selects --df and verifies --pin: kExitOk, or the exit code of the failure
// (reported already).
int Prepare(Context& c, const Shared& s) {
    int n = 0;
    unsigned char buf[1024];
    int r = KR_SearchCardMode(c.rid(), KR_SEARCH_TYPE_A);
    if (r == 1) r = KR_TypeA_Reset(c.rid(), KR_WUPA, 1, &n, buf);
    if (r != 1) return Failed(c, "activation", r);
    unsigned char sw[2], len = 0;
    if (s.df) {
        r = Select(c.rid(), *s.df, buf, &len, sw);
        if (r != 1) return Failed(c, "select of " + Hex(*s.df), r);
        if (!SwOk(sw)) return CardRefused(c, "select of " + Hex(*s.df), sw, Json::Object());
    }
    if (s.pin) {
        r = KR_FM_VerifyPin(c.rid(), 0, static_cast<int>(s.pin->size()), s.pin->data(), sw);
        if (r != 1) return Failed(c, "PIN verification", r);
        if (!SwOk(sw)) return CardRefused(c, "PIN verification", sw, Json::Object());
    }
    return kExitOk;
}

int FmSelect(Context& c) {
    Args a(c);
    const Shared s = SharedOptions(a);
    const Bytes id =
        a.Hex("ID (2-byte file identifier or 5-16-byte DF name)", HexSize::Between(2, 16));
    // The size range above also lets 3 and 4 bytes through, which are neither an identifier nor a
    // name of 5 to 16 bytes; this closes the gap.
    a.Check(id.size() == 2 || id.size() >= 5, "ID needs 2 bytes (identifier) or 5 to 16 (name)");
    if (!a.Done()) return a.Refuse();
    // The file is looked up after --df has been selected, so the ID is resolved from that DF.
    if (const int e = Prepare(c, s)) return e;
    unsigned char buf[1024], sw[2], len = 0;
    const int r = Select(c.rid(), id, buf, &len, sw);
    if (r != 1) return Failed(c, "select of " + Hex(id), r);
    Json result = Json::Object().Set("ok", true).Set("sw", SwText(sw));
    if (!SwOk(sw)) return CardRefused(c, "select of " + Hex(id), sw, result);
    // Added after the status check, so a refusal carries no response field. Only the first len
    // bytes of buf were filled by the card.
    result.Set("response", Json::HexBytes(buf, len));
    if (c.json)
        Emit(result);
    else
        std::printf("selected %s\nFCI  %s\n", Hex(id).c_str(), Hex(buf, len).c_str());
    return kExitOk;
}

int FmRead(Context& c) {
    Args a(c);
    const Shared s = SharedOptions(a);
    const auto offset = a.IntOption("--offset", 0, 0x7FFF);
    const auto length = a.IntOption("--length", 0, 255);
    const auto record = a.IntOption("--record", 1, 254);
    const int sfi = static_cast<int>(a.Int("SFI", 0, 31));
    a.Check(!(record && offset), "--record and --offset exclude each other");
    a.Check(!offset || sfi == 0 || *offset <= 255,
            "--offset above 255 needs SFI 0 (the current file)");
    if (!a.Done()) return a.Refuse();
    if (const int e = Prepare(c, s)) return e;
    unsigned char buf[1024], sw[2], len = 0;
    const int le = static_cast<int>(length.value_or(0));
    const std::string what =
        (record ? "read of record " + std::to_string(*record) + " of SFI " : "read of SFI ") +
        std::to_string(sfi);
    const int r = record ? KR_FM_ReadRecord(c.rid(), sfi, static_cast<int>(*record),
                                            KR_FM_RECORD_BY_NUMBER, le, &len, buf, sw)
                         : KR_FM_ReadBinary(c.rid(), sfi, static_cast<int>(offset.value_or(0)), le,
                                            &len, buf, sw);
    if (r != 1) return Failed(c, what, r);
    Json result = Json::Object().Set("ok", true).Set("sw", SwText(sw));
    if (!SwOk(sw) && !(sw[0] == 0x62 && sw[1] == 0x82)) return CardRefused(c, what, sw, result);
    result.Set("data", Json::HexBytes(buf, len));
    if (c.json)
        Emit(result);
    else
        std::printf("%s\n", Hex(buf, len).c_str());
    return kExitOk;
}

int FmUpdate(Context& c) {
    Args a(c);
    const Shared s = SharedOptions(a);
    const auto offset = a.IntOption("--offset", 0, 0x7FFF);
    const auto record = a.IntOption("--record", 1, 254);
    const bool append = a.Flag("--append");
    const int sfi = static_cast<int>(a.Int("SFI", 0, 31));
    const Bytes data = a.Hex("HEX", HexSize::Between(1, 255));
    a.Check((record ? 1 : 0) + (offset ? 1 : 0) + (append ? 1 : 0) <= 1,
            "--record, --offset and --append exclude each other");
    a.Check(!offset || sfi == 0 || *offset <= 255,
            "--offset above 255 needs SFI 0 (the current file)");
    if (!a.Done()) return a.Refuse();
    if (const int e = Prepare(c, s)) return e;
    unsigned char sw[2];
    const int n = static_cast<int>(data.size());
    int r;
    if (append)
        r = KR_FM_AppendRecord(c.rid(), sfi, n, data.data(), sw);
    else if (record)
        r = KR_FM_UpdaterRecord(c.rid(), sfi, static_cast<int>(*record), KR_FM_RECORD_BY_NUMBER, n,
                                data.data(), sw);
    else
        r = KR_FM_UpdateBinary(c.rid(), sfi, static_cast<int>(offset.value_or(0)), n, data.data(),
                               sw);
    const std::string what = "update of SFI " + std::to_string(sfi);
    if (r != 1) return Failed(c, what, r);
    Json result = Json::Object().Set("ok", true).Set("sw", SwText(sw));
    if (!SwOk(sw)) return CardRefused(c, what, sw, result);
    if (c.json)
        Emit(result);
    else
        std::printf("written %d bytes\n", n);
    return kExitOk;
}

int FmVerifyPin(Context& c) {
    Args a(c);
    const auto df = a.HexOption("--df", HexSize::Between(2, 16));
    const auto reference = a.IntOption("--reference", 0, 255);
    const Bytes pin = ReadPin(a);
    if (!a.Done()) return a.Refuse();
    // Only the DF is passed on. The PIN is left out so that it is sent once, below, with the
    // chosen reference; a wrong PIN would otherwise cost two tries.
    if (const int e = Prepare(c, Shared{df, std::nullopt})) return e;
    unsigned char sw[2];
    const int r = KR_FM_VerifyPin(c.rid(), static_cast<int>(reference.value_or(0)),
                                  static_cast<int>(pin.size()), pin.data(), sw);
    if (r != 1) return Failed(c, "PIN verification", r);
    Json result = Json::Object().Set("ok", true).Set("sw", SwText(sw));
    // For 63C2 the masked value is 0x63C0 and the low four bits give 2 tries left. Set before the
    // status check because CardRefused emits this object.
    if ((sw[0] << 8 | (sw[1] & 0xF0)) == 0x63C0) result.Set("tries_left", sw[1] & 0x0F);
    if (!SwOk(sw)) return CardRefused(c, "PIN verification", sw, result);
    if (c.json)
        Emit(result);
    else
        std::printf("PIN verified\n");
    return kExitOk;
}

int FmBalance(Context& c) {
    Args a(c);
    const Shared s = SharedOptions(a);
    const bool deposit = a.Flag("--deposit");
    if (!a.Done()) return a.Refuse();
    if (const int e = Prepare(c, s)) return e;
    unsigned char balance[4] = {}, sw[2];
    const int r = KR_FM_GetBalance(c.rid(), deposit ? KR_FM_DEPOSIT : KR_FM_PURSE, balance, sw);
    if (r != 1) return Failed(c, "balance", r);
    Json result = Json::Object().Set("ok", true).Set("sw", SwText(sw));
    if (!SwOk(sw)) return CardRefused(c, "balance", sw, result);
    // The card sends its balance high byte first.
    const long long value = static_cast<long long>(
        static_cast<uint32_t>(balance[0] << 24 | balance[1] << 16 | balance[2] << 8 | balance[3]));
    result.Set("purse", deposit ? "deposit" : "purse").Set("balance", value);
    if (c.json)
        Emit(result);
    else
        std::printf("%s balance %lld\n", deposit ? "deposit" : "purse", value);
    return kExitOk;
}

// As with other commands made of subcommands, the handler is nullptr and the functions stand in
// the list.
const CommandRegistrar kFm(
    {"fm",
     "[--df ID] [--pin PIN|-]",
     "FM COS CPU card: select, read and write files, verify the PIN, read the balance",
     true,
     nullptr,
     {{"select", "ID", "select a file (2-byte identifier) or a DF by name; print the FCI",
       FmSelect},
      {"read", "SFI [--offset N|--record N] [--length N]",
       "print a transparent file (SFI 0: the current one) or one record", FmRead},
      {"update", "SFI HEX [--offset N|--record N|--append]",
       "write bytes to a transparent file, replace or append a record", FmUpdate},
      {"verify-pin", "PIN|- [--reference N]", "verify the PIN ('-': read it from stdin)",
       FmVerifyPin},
      {"balance", "[--deposit]", "print the purse's (or the deposit's) balance", FmBalance}},
     "Every form activates the card first, selects --df (identifier or DF name) and verifies\n"
     "--pin when given. A status word other than 9000 exits 1 and is named."});

// The demo: a purchase of 2.50 against the simulated card, the MAC computed with DES3_CBC under
// the card model's rule (docs/fmcos.md).
const unsigned char kDemoKey[16] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                                    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};

// A CBC MAC under kDemoKey: the data is padded, chained through triple DES block by block from iv,
// and the first 4 bytes of the last block are the MAC. n must be at most 63, so that the 0x80 byte
// still fits into padded.
void Mac(const unsigned char* iv, const unsigned char* data, int n, unsigned char* mac) {
    unsigned char padded[64] = {};
    std::memcpy(padded, data, static_cast<size_t>(n));
    padded[n] = 0x80;
    // Counts the padding as well: 18 bytes plus 0x80 fill 3 blocks, with zeros up to 24. When n is
    // a multiple of 8, the padding takes a whole block of its own, so 16 bytes also give 3.
    const int blocks = n / 8 + 1;
    unsigned char chain[8];
    std::memcpy(chain, iv, 8);
    // chain is both output and IV: each call replaces it with the new ciphertext block, which the
    // next call takes as its IV.
    for (int b = 0; b < blocks; ++b) DES3_CBC(0, kDemoKey, padded + 8 * b, chain, chain);
    std::memcpy(mac, chain, 4);
}

int Purchase(DemoContext& d) {
    const int id = d.readerId;
    DemoCards card(d.reader, "fmcos", "keys=404142434445464748494A4B4C4D4E4F,balance=1000", -1);
    if (!card.ok()) return 1;
    KR_AntennaStatus(id, 1);
    KR_SearchCardMode(id, KR_SEARCH_TYPE_A);

    unsigned char buf[1024], sw[2], len = 0;
    int n = 0;
    if (d.Call("KR_TypeA_Reset(WUPA)", KR_TypeA_Reset(id, KR_WUPA, 1, &n, buf)) != 1) return 1;
    const unsigned char aid[9] = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
    int r = KR_FM_Select(id, KR_FM_SELECT_BY_NAME, 9, aid, 0x00, &len, buf, sw);
    d.Call("KR_FM_Select(purse application)", r, r == 1 ? "SW " + SwText(sw) : "");
    if (r != 1 || !SwOk(sw)) return 1;
    unsigned char balance[4];
    r = KR_FM_GetBalance(id, KR_FM_PURSE, balance, sw);
    d.Call("KR_FM_GetBalance", r, r == 1 ? Hex(balance, 4) + ", SW " + SwText(sw) : "");
    const unsigned char terminal[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // 250 as the card reads it: high byte first, so the bytes go reversed into the argument.
    const int amount = static_cast<int>(0xFA000000u);
    r = KR_FM_InitializeForPurchase(id, KR_FM_PURSE, 1, amount, 6, terminal, &len, buf, sw);
    d.Call("KR_FM_InitializeForPurchase(250)", r,
           r == 1 ? Hex(buf, len) + ", SW " + SwText(sw) : "");
    if (r != 1 || !SwOk(sw) || len != 15) return 1;
    const unsigned char date[4] = {0x20, 0x26, 0x12, 0x24}, time[3] = {0x12, 0x00, 0x00};
    const int transaction = 0x01000000;  // terminal transaction number 1, high byte first
    unsigned char iv[8];
    std::memcpy(iv, buf + 11, 4);     // the card's random
    std::memcpy(iv + 4, buf + 4, 2);  // its offline counter
    iv[6] = 0x00;
    iv[7] = 0x01;  // the transaction number's last two bytes
    unsigned char covered[32] = {0x00, 0x00, 0x00, 0xFA, 0x06};
    std::memcpy(covered + 5, terminal, 6);
    std::memcpy(covered + 11, date, 4);
    std::memcpy(covered + 15, time, 3);
    unsigned char mac1[4];
    Mac(iv, covered, 18, mac1);
    unsigned char l1 = 0, l2 = 0, tac[4], mac2[4];
    r = KR_FM_DebitForCappPurchase(id, transaction, date, time, mac1, &l1, tac, &l2, mac2, sw);
    d.Call("KR_FM_DebitForCappPurchase", r,
           r == 1 ? "TAC " + Hex(tac, l1) + ", MAC2 " + Hex(mac2, l2) + ", SW " + SwText(sw) : "");
    if (r != 1 || !SwOk(sw)) return 1;
    r = KR_FM_GetBalance(id, KR_FM_PURSE, balance, sw);
    d.Call("KR_FM_GetBalance", r, r == 1 ? Hex(balance, 4) + ", SW " + SwText(sw) : "");
    return r == 1 && balance[3] == 0xEE && balance[2] == 0x02 ? 0 : 1;  // 750
}

const DemoRegistrar kFmDemo({50, "FM COS card: a purse purchase with its MACs", Purchase});

}  // namespace
}  // namespace kr::tool
