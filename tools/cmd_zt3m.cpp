// SPDX-License-Identifier: MIT
// Subcommands for the ZT3M purse scheme (the SAM set-up, the balance, debits and purchases, the
// transaction record), and its demo step.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

constexpr size_t kAnswerBuffer = 1024;

// The card status word a ZT3M refusal left, for the error line; empty when it carried none.
std::string CardStatus() {
    const int sw = KR_ZT3M_GetStatus(KR_ZT3M_CARD_STATUS_WORD);
    if (sw == 0x9000) return "";
    char b[40];
    std::snprintf(b, sizeof b, " (card status word %04X)", sw);
    return b;
}

// Shared failure exit of the commands. The line reads place, action, reason, for example "zt3m
// debit: debit of 150: ...", and the value of Error is passed on as the exit code. Call it right
// after the failed library call, since CardStatus asks the library for the status that call left.
int Refused(const Context& c, const std::string& what, int result) {
    std::string why = Why(result);
    // The library's line names the status word already when it has one.
    if (why.find("card status word") == std::string::npos) why += CardStatus();
    return Error(c.where + ": " + what + ": " + why);
}

// Finds the card: false after an error line. The answer has no length of its own; the card's
// identification is its first 8 bytes.
bool RequestCard(const Context& c, Bytes& card, int& exitCode) {
    unsigned char answer[kAnswerBuffer];
    const int r = KR_ZT3M_Request(c.rid(), answer);
    if (r != 1) {
        // The exit code is written only on this path. After a true result the caller's variable
        // still holds its initial kExitFailed and must not be returned as the outcome.
        exitCode = Refused(c, "card request", r);
        return false;
    }
    card.assign(answer, answer + 8);
    return true;
}

Json CardHex(const Bytes& card) { return Json::HexBytes(card.data(), card.size()); }

// Date and time of now, BCD YYYYMMDDhhmmss: the 7-byte block of a purse step by default.
Bytes NowBcd() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // std::tm counts years from 1900 and months from 0, hence the two corrections. The year is
    // then split into its first and last two digits, so that each of the seven parts fits one BCD
    // byte.
    const int year = tm.tm_year + 1900;
    const int parts[] = {year / 100, year % 100, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min,  tm.tm_sec};
    Bytes out;
    // Each part goes in as tens in the high nibble and units in the low one: 59 gives 5 << 4 | 9,
    // which is 0x59. This holds only for values below 100.
    for (int v : parts) out.push_back(static_cast<unsigned char>((v / 10) << 4 | (v % 10)));
    return out;
}

// Sets the SAM up in three library calls: reset, initialise, read back its information. The first
// refusal ends the command, so output appears only when all three succeeded. --param goes to both
// the reset and the information call, while --a, --b and --c go to the initialisation.
int Init(Context& c) {
    Args a(c);
    const int param = static_cast<int>(a.IntOption("--param", 0, 255).value_or(0));
    const int pa = static_cast<int>(a.IntOption("--a", 0, 255).value_or(0));
    const int pb = static_cast<int>(a.IntOption("--b", 0, 255).value_or(0));
    const int pc = static_cast<int>(a.IntOption("--c", 0, 255).value_or(0));
    // The key is parsed here so that a mistyped one is refused without being shown.
    Bytes key;
    const std::string keyText = a.String("KEY");
    if (!keyText.empty())
        a.Check(ParseHex(keyText, key) && key.size() == 16, "KEY must be 16 bytes in hex");
    const Bytes terminal = a.Hex("TERMINAL", HexSize::Exactly(6));
    // Done also opens the link once the arguments are accepted, so no library call that needs the
    // reader may stand above this line.
    if (!a.Done()) return a.Refuse();
    unsigned char length = 0, answer[kAnswerBuffer];
    int r = KR_ZT3M_SamReset(c.rid(), param, &length, answer);
    if (r != 1) return Refused(c, "SAM reset", r);
    const std::string samAnswer = Hex(answer, length);
    // Only raw pointers are passed here. The library cannot check their lengths, so the 16-byte
    // KEY and 6-byte TERMINAL checks above must stay ahead of this call.
    r = KR_ZT3M_SamInitial(c.rid(), pa, pb, terminal.data(), key.data(), pc);
    if (r != 1) return Refused(c, "SAM initialisation", r);
    unsigned char id[6];
    int value = 0;
    r = KR_ZT3M_SamGetInfo(c.rid(), param, id, &value);
    if (r != 1) return Refused(c, "SAM information", r);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("sam_answer", Json::HexBytes(answer, length))
                 .Set("sam_id", Json::HexBytes(id, 6))
                 .Set("sam_value", static_cast<long long>(static_cast<unsigned>(value))));
    } else {
        // The value is printed through unsigned, as in the JSON branch, so an int of -1 appears as
        // 4294967295 in both forms.
        std::printf("SAM answer  %s\nSAM id      %s\nSAM value   %u\n", samAnswer.c_str(),
                    Hex(id, 6).c_str(), static_cast<unsigned>(value));
    }
    return kExitOk;
}

int Balance(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    Bytes card;
    int exitCode = kExitFailed;
    // KR_ZT3M_Balance names no card, only the reader, so the card has to be found first. Debit and
    // Record follow the same order.
    if (!RequestCard(c, card, exitCode)) return exitCode;
    int balance = 0;
    const int r = KR_ZT3M_Balance(c.rid(), &balance);
    if (r != 1) return Refused(c, "balance", r);
    // The library hands the balance over as an int, but amounts here use all 32 bits. Going
    // through unsigned before widening keeps a balance above 2147483647 from showing as negative.
    const long long shown = static_cast<unsigned>(balance);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("card", CardHex(card)).Set("balance", shown));
    else
        std::printf("card     %s\nbalance  %lld\n", Hex(card).c_str(), shown);
    return kExitOk;
}

// Takes an amount from the purse, either as a debit or, with --consume, as a purchase. Both run
// the same path and differ in the library call, the default type and the wording. The balance
// shown is read back from the card afterwards, not calculated from the amount.
int Debit(Context& c) {
    Args a(c);
    const bool consume = a.Flag("--consume");
    // The default depends on --consume, so that flag has to be read first: 6 for a purchase, 9 for
    // a debit. An explicit --type overrides either.
    const int type = static_cast<int>(a.IntOption("--type", 0, 255).value_or(consume ? 6 : 9));
    // The argument of value_or is evaluated even when --time is given. The default time is
    // therefore fixed while the arguments are parsed, before the card is searched for.
    const Bytes when = a.HexOption("--time", HexSize::Exactly(7)).value_or(NowBcd());
    const long long amount = a.Int("AMOUNT", 0, 0xFFFFFFFFLL);
    if (!a.Done()) return a.Refuse();
    Bytes card;
    int exitCode = kExitFailed;
    if (!RequestCard(c, card, exitCode)) return exitCode;
    unsigned char answer[kAnswerBuffer];
    std::fill(answer, answer + sizeof answer, 0);
    // The amount may use all 32 bits while the library takes an int, so the bit pattern is passed
    // on: 3000000000 goes in as -1294967296. Messages and output use the original amount.
    const int value = static_cast<int>(static_cast<unsigned>(amount));
    const int r = consume ? KR_ZT3M_Consume(c.rid(), type, value, when.data(), answer)
                          : KR_ZT3M_Debit(c.rid(), type, value, when.data(), answer);
    const std::string what =
        std::string(consume ? "purchase" : "debit") + " of " + std::to_string(amount);
    if (r != 1) return Refused(c, what, r);
    int balance = 0;
    const int b = KR_ZT3M_Balance(c.rid(), &balance);
    // By now the amount has already been taken. The error line says "balance after the debit of
    // 150", which tells this case from a refused debit; running the command again would take the
    // amount a second time.
    if (b != 1) return Refused(c, "balance after the " + what, b);
    const long long shown = static_cast<unsigned>(balance);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("card", CardHex(card))
                 .Set("amount", amount)
                 .Set("balance", shown));
    } else {
        // The label is padded to nine characters, the width of "card     " and "balance  ", so all
        // three values start in the same column.
        std::printf("card     %s\n%-9s%lld\nbalance  %lld\n", Hex(card).c_str(),
                    consume ? "purchase" : "debit", amount, shown);
    }
    return kExitOk;
}

int Record(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    Bytes card;
    int exitCode = kExitFailed;
    if (!RequestCard(c, card, exitCode)) return exitCode;
    unsigned char data[kAnswerBuffer];
    int count = 0;
    // count comes back as the number of bytes put into data, and both output forms print exactly
    // that many.
    const int r = KR_ZT3M_Record(c.rid(), &count, data);
    if (r != 1) return Refused(c, "transaction record", r);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("card", CardHex(card))
                 .Set("data", Json::HexBytes(data, static_cast<size_t>(count))));
    } else {
        std::printf("card     %s\nrecord   %s\n", Hex(card).c_str(), Hex(data, count).c_str());
    }
    return kExitOk;
}

// Constructing this object adds the command to the registry before main runs. The true says that
// it needs a link. The null stands where a command without subcommands has its run function; Run
// picks one of the four subcommands instead.
const CommandRegistrar kZt3m(
    {"zt3m",
     "",
     "ZT3M purse: SAM set-up, balance, debit or purchase, transaction record",
     true,
     nullptr,
     {{"init", "KEY TERMINAL [--param/--a/--b/--c N]",
       "reset the SAM and initialise it with a 16-byte KEY and a 6-byte TERMINAL number", Init},
      {"balance", "", "find the card and print its balance", Balance},
      {"debit", "AMOUNT [--consume] [--type N] [--time HEX7]",
       "take AMOUNT from the purse (--consume: as a purchase; --time: BCD date and time, "
       "default now)",
       Debit},
      {"record", "", "print the card's transaction record", Record}},
     "The SAM keeps its initialisation until it is reset: run 'zt3m init' once before debits."});

// ---- demo -----------------------------------------------------------------------------------

int Zt3mPurse(DemoContext& d) {
    DemoCards card(d.reader, "zt3m", "balance=5000");
    if (!card.ok()) return 1;
    const int id = d.readerId;
    // The simulated card's factory purse key, and a terminal number.
    unsigned char key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i);
    const unsigned char terminal[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x49};
    const unsigned char when[7] = {0x20, 0x26, 0x12, 0x24, 0x09, 0x30, 0x00};
    unsigned char length = 0, buf[kAnswerBuffer];
    int r = KR_ZT3M_SamReset(id, 0, &length, buf);
    if (d.Call("KR_ZT3M_SamReset", r, r == 1 ? "answer " + Hex(buf, length) : "") != 1) return 1;
    if (d.Call("KR_ZT3M_SamInitial", KR_ZT3M_SamInitial(id, 0, 0, terminal, key, 0),
               "terminal 000000000049, key not shown") != 1)
        return 1;
    r = KR_ZT3M_Request(id, buf);
    if (d.Call("KR_ZT3M_Request", r, r == 1 ? "card " + Hex(buf, 8) : "") != 1) return 1;
    int balance = 0;
    r = KR_ZT3M_Balance(id, &balance);
    d.Call("KR_ZT3M_Balance", r, r == 1 ? "balance " + std::to_string(balance) : "");
    r = KR_ZT3M_Debit(id, 9, 150, when, buf);
    d.Call("KR_ZT3M_Debit(150)", r, r == 1 ? "answer " + Hex(buf, 10) : "");
    r = KR_ZT3M_Balance(id, &balance);
    d.Call("KR_ZT3M_Balance", r, r == 1 ? "balance " + std::to_string(balance) : "");
    r = KR_ZT3M_Consume(id, 6, 99999, when, buf);
    d.Call("KR_ZT3M_Consume(99999)", r, "more than the balance: the card refuses", -2);
    d.Value("KR_ZT3M_GetStatus(0)", KR_ZT3M_GetStatus(KR_ZT3M_CARD_STATUS_WORD), 4, 0x9401);
    d.Value("KR_ZT3M_GetStatus(1)", KR_ZT3M_GetStatus(KR_ZT3M_READER_STATUS), 2);
    int count = 0;
    r = KR_ZT3M_Record(id, &count, buf);
    d.Call("KR_ZT3M_Record", r, r == 1 ? Hex(buf, count) : "");
    return 0;
}

const DemoRegistrar kZt3mDemo({49,
                               "ZT3M purse: SAM set-up, balance, a debit and a refused purchase",
                               Zt3mPurse});

}  // namespace
}  // namespace kr::tool
