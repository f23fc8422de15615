// SPDX-License-Identifier: MIT
// `kreader sam ...` and `kreader sle ...`: the SAM slots and the SLE4442 memory card, and their
// demo steps.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Drives two kinds of contact card, SAMs in numbered slots and the SLE4442 memory card, and
// reports each result as text or JSON. The SAM commands begin with a reset, and the APDU command
// then hands its slot to the shared exchange loop. The SLE commands check their arguments before
// the card is involved, which matters because a wrong PSC uses up an attempt. A PSC is presented
// before the write or change that depends on it, and a refusal leads to a read of the error
// counter. The demo steps run the same exports on simulated cards.
constexpr int kSleDone = 1000;
// Both the length demanded of a PSC option and the size of the buffer for the PSC bytes of the
// security memory.
constexpr int kPscSize = 3;
constexpr int kSleWriteMax = 98;
// The help text of sam repeats this limit, so the two change together.
constexpr int kSamApduMax = 100;

// Slots count from 1, and slot 1 is used when the option is absent.
int SlotOption(Args& a) { return static_cast<int>(a.IntOption("--slot", 1, 3).value_or(1)); }

// Resets the SAM; false with the failure printed.
bool SamResetAndShow(Context& c, int slot, std::optional<long long> param, Bytes& atr, int& code) {
    std::vector<unsigned char> buf(1024);
    int n = 0;
    // The presence of the option decides, not its value: --param 0 still goes to the extended
    // reset.
    const int r = param ? KR_SAM_ResetEx(c.rid(), slot, static_cast<int>(*param), &n, buf.data())
                        : KR_SAM_Reset(c.rid(), slot, &n, buf.data());
    if (r != 1) {
        // Failed prints the message and supplies the exit code, which the caller returns
        // unchanged. On success code is left as it was.
        code = Failed(c, "reset of the SAM in slot " + std::to_string(slot), r);
        return false;
    }
    atr.assign(buf.begin(), buf.begin() + n);
    return true;
}

int SamReset(Context& c) {
    Args a(c);
    const int slot = SlotOption(a);
    const auto param = a.IntOption("--param", 0, 255);
    if (!a.Done()) return a.Refuse();
    Bytes atr;
    int code = kExitOk;
    if (!SamResetAndShow(c, slot, param, atr, code)) return code;
    if (c.json)
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("slot", slot)
                 .Set("atr", Json::HexBytes(atr.data(), atr.size())));
    else
        std::printf("slot %d ATR %s\n", slot, Hex(atr).c_str());
    return kExitOk;
}

int SamApdu(Context& c) {
    Args a(c);
    const int slot = SlotOption(a);
    // The whole script is parsed before the reset, so a malformed APDU is refused before the SAM
    // is touched.
    const ApduScript apdus = ApduArguments(a, kSamApduMax, "a SAM command APDU");
    if (!a.Done()) return a.Refuse();
    Bytes atr;
    int code = kExitOk;
    // The apdu command has no --param, so it uses the plain reset.
    if (!SamResetAndShow(c, slot, std::nullopt, atr, code)) return code;
    // Started here so that the ATR is part of the same JSON object as the exchanges. In text mode
    // it is printed at once instead.
    Json result = Json::Object()
                      .Set("ok", true)
                      .Set("slot", slot)
                      .Set("atr", Json::HexBytes(atr.data(), atr.size()));
    if (!c.json) std::printf("ATR  %s\n", Hex(atr).c_str());
    // The lambda is the one part specific to SAMs: it sends an APDU to the chosen slot and returns
    // the export's result, with the reply length in got.
    return ExchangeApdus(
        c, apdus, result, [&c, slot](const Bytes& apdu, int& got, unsigned char* out) {
            return KR_SAM_COS(c.rid(), slot, static_cast<int>(apdu.size()), apdu.data(), &got, out);
        });
}

// A PSC option: 3 bytes in hex, or "-" for a line of standard input (so that it stays out of the
// process list). Messages never repeat what was given.
std::optional<Bytes> PscOption(Args& a, const std::string& name, bool required) {
    auto text = a.StringOption(name);
    if (!text) {
        // A missing required PSC is recorded as a refusal and nullopt is returned, so callers must
        // not dereference the result before a.Done() has passed.
        a.Check(!required, "missing " + name + " (3 bytes in hex, or - to read them from stdin)");
        return std::nullopt;
    }
    // Each "-" takes one line. With --psc - --new - the first line is the old PSC and the second
    // the new one. At the end of input the text is cleared and so fails the length test below.
    if (*text == "-" && !std::getline(std::cin, *text)) text->clear();
    Bytes b;
    const bool ok = ParseHex(*text, b) && b.size() == kPscSize;
    a.Check(ok, name + " needs 3 bytes in hex (the value given is not shown)");
    if (!ok) return std::nullopt;
    return b;
}

// Error counter bits left in the security memory, or -1 when it cannot be read. Read only after
// a refused PSC: once the PSC is verified the card shows it there, and the frame trace would too.
int AttemptsLeft(int rid) {
    unsigned char counter = 0, rest[kPscSize];
    // This export signals success with 1000, not 1. It fills rest as well, though just the counter
    // is wanted here.
    if (KR_SLE_ReadSecurityLogic(rid, &counter, rest) != kSleDone) return -1;
    std::fill(rest, rest + kPscSize, 0);
    // Each set bit is one attempt left, so the bits are counted and not read as a number: 0x07
    // gives 3, 0x03 gives 2, 0x01 gives 1 and 0x00 gives 0. The cast is there because
    // std::popcount takes unsigned types only.
    return std::popcount(static_cast<unsigned>(counter & 0x07));
}

// Presents the PSC; false with the failure printed (and the attempts left).
bool SleVerify(Context& c, const Bytes& psc) {
    unsigned char code = 0;
    const int r = KR_SLE_VerifyPSC(c.rid(), psc.data(), &code);
    if (r == 1) return true;
    // Taken before AttemptsLeft, whose own export call could replace the last error behind this
    // refusal.
    const std::string why = Why(r);
    const int attempts = AttemptsLeft(c.rid());
    std::string left;
    // An unreadable counter, -1, matches neither condition, and the message then says nothing
    // about attempts.
    if (attempts > 0) left = "; " + std::to_string(attempts) + " attempt(s) left";
    if (attempts == 0) left = "; the card is locked";
    Error(c.where + ": verification of the PSC: " + why + left);
    return false;
}

int SleRead(Context& c) {
    Args a(c);
    const int count = static_cast<int>(a.IntOption("--count", 1, 255).value_or(16));
    const int address = a.More() ? static_cast<int>(a.Int("ADDRESS", 0, 255)) : 0;
    // Address 240 with 16 bytes ends exactly at 256 and passes; address 250 with 16 would reach
    // 266 and is refused. This also keeps the result within data.
    a.Check(address + count <= 256, "--count " + std::to_string(count) + " from address " +
                                        std::to_string(address) + " goes past address 255");
    if (!a.Done()) return a.Refuse();
    unsigned char data[256];
    const int n = KR_SLE_ReadMainMemory(c.rid(), address, count, data);
    // Success is a result equal to the count asked for, so a shorter read is a failure too.
    if (n != count) {
        // A short read with no error set has no reason for Failed to give, so the message states
        // both counts instead.
        if (n >= 0 && KR_GetLastError() == KR_ERROR_NONE) {
            return Error(c.where + ": read of " + std::to_string(count) + " bytes at address " +
                         std::to_string(address) + ": the card gave " + std::to_string(n));
        }
        return Failed(c, "read of main memory at address " + std::to_string(address), n);
    }
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("address", address)
                 .Set("data", Json::HexBytes(data, static_cast<size_t>(n))));
        return kExitOk;
    }
    // Rows of 16 bytes, labelled with the card address of their first byte: 20 bytes from 0x20
    // give a full row 20 and a row 30 of four bytes.
    for (int i = 0; i < n; i += 16) {
        std::printf("%02X: %s\n", address + i, Hex(data + i, std::min(16, n - i)).c_str());
    }
    return kExitOk;
}

int SleWrite(Context& c) {
    Args a(c);
    const auto psc = PscOption(a, "--psc", false);
    const bool protect = a.Flag("--protect");
    const int address = static_cast<int>(a.Int("ADDRESS", 0, 255));
    const Bytes data = a.Hex("HEX", HexSize::Between(1, kSleWriteMax));
    // The card has protection bits for its first 32 bytes only. With --protect, two bytes at
    // address 30 pass and three are refused.
    a.Check(address + static_cast<int>(data.size()) <= (protect ? 32 : 256),
            protect ? "--protect covers addresses 0 to 31 only"
                    : std::to_string(data.size()) + " bytes from address " +
                          std::to_string(address) + " go past address 255");
    if (!a.Done()) return a.Refuse();
    // Without --psc the write is still attempted, and the card decides. After a refused PSC
    // nothing is written, and SleVerify has already printed why.
    if (psc && !SleVerify(c, *psc)) return kExitFailed;
    const int n = static_cast<int>(data.size());
    const int r = protect ? KR_SLE_WriteProtectedDataMemory(c.rid(), address, n, data.data())
                          : KR_SLE_WriteMainMemory(c.rid(), address, n, data.data());
    if (r != 1) {
        std::string what = protect ? "protection of " : "write of ";
        what += std::to_string(n) + (n == 1 ? " byte" : " bytes") + " at address " +
                std::to_string(address);
        // -2 means that the read-back differs from the data. For --protect the likely cause is
        // that the card sets a protection bit only where the given byte equals the stored one,
        // hence the two hints.
        if (r == -2) {
            return Error(c.where + ": " + what + ": " + Why(r) +
                         (protect ? " (the data must match the memory)"
                                  : " (protected bytes, or no PSC verified)"));
        }
        return Failed(c, what, r);
    }
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("address", address).Set("count", n));
    else
        std::printf("%d byte%s %s at address %d and read back\n", n, n == 1 ? "" : "s",
                    protect ? "protected" : "written", address);
    return kExitOk;
}

int SleVerifyCommand(Context& c) {
    Args a(c);
    const auto psc = PscOption(a, "--psc", true);
    if (!a.Done()) return a.Refuse();
    // psc holds a value here, because a missing or malformed one has already made a.Done() fail.
    if (!SleVerify(c, *psc)) return kExitFailed;
    if (c.json)
        Emit(Json::Object().Set("ok", true));
    else
        std::printf("PSC accepted\n");
    return kExitOk;
}

int SleChangePsc(Context& c) {
    Args a(c);
    // The order of these two calls is also the order in which their lines are read from standard
    // input.
    const auto old = PscOption(a, "--psc", true);
    const auto next = PscOption(a, "--new", true);
    // Both codes are checked before the old one is presented, so a malformed --new costs no
    // attempt.
    if (!a.Done()) return a.Refuse();
    if (!SleVerify(c, *old)) return kExitFailed;
    // Needs the verification above: the card lets its PSC be changed only after the current one
    // was accepted.
    const int r = KR_SLE_WritePSC(c.rid(), next->data());
    if (r != 1) return Failed(c, "change of the PSC", r);
    if (c.json)
        Emit(Json::Object().Set("ok", true));
    else
        std::printf("PSC changed and read back\n");
    return kExitOk;
}

const CommandRegistrar kSam(
    {"sam",
     "[--slot N]",
     "SAM slots: reset and command APDUs",
     true,
     nullptr,
     {{"reset", "[--param BYTE]", "reset the SAM and print its answer to reset", SamReset},
      {"apdu", "HEX... | --file FILE [--keep-going]",
       "reset the SAM and exchange command APDUs (--file: from FILE, one a line)", SamApdu}},
     "--slot: the contact slot, 1 (default) to 3. A command APDU holds 4 to 100 bytes; --file "
     "FILE (-: standard input) holds one a line in hex, blank lines and '#' comments skipped. The "
     "exchanges stop at the first that fails, unless --keep-going. The status word is shown, not "
     "judged."});

// The limits and the meaning of --protect in this help text mirror the checks in SleWrite and
// SleRead.
const CommandRegistrar kSle(
    {"sle",
     "",
     "SLE4442 memory card: main memory, protection and the PSC",
     true,
     nullptr,
     {{"read", "[ADDRESS] [--count N]", "print N bytes (default 16) from ADDRESS", SleRead},
      {"write", "ADDRESS HEX [--psc PSC] [--protect]", "write 1 to 98 bytes and read them back",
       SleWrite},
      {"verify", "--psc PSC", "present the PSC (a refusal says how many attempts are left)",
       SleVerifyCommand},
      {"change-psc", "--psc PSC --new PSC", "present the PSC, then change it", SleChangePsc}},
     "PSC: 3 bytes in hex, or - to read them from a line of standard input; it is never\n"
     "printed. --psc with write verifies the PSC first. --protect protects bytes 0-31 that\n"
     "hold HEX already. A wrong PSC costs one of the card's three attempts; at none the card\n"
     "is locked. Writes and PSC changes are read back."});

int DemoSam(DemoContext& d) {
    DemoCards sam(d.reader, "sam", "slot=2", -1);
    if (!sam.ok()) return 1;
    const int id = d.readerId;
    unsigned char buf[1024];
    int n = 0;
    int r = KR_SAM_Reset(id, 2, &n, buf);
    if (d.Call("KR_SAM_Reset(slot 2)", r, r == 1 ? "ATR " + Hex(buf, n) : "") != 1) return 1;
    // Comes straight after the reset, since PPS belongs between the ATR and the first APDU.
    d.Call("KR_SAM_PPSBaudEx(slot 2, 11 13)", KR_SAM_PPSBaudEx(id, 2, 0x11, 0x13));
    const unsigned char challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
    r = KR_SAM_COS(id, 2, 5, challenge, &n, buf);
    d.Call("KR_SAM_COS(slot 2, GET CHALLENGE)", r, r == 1 ? Hex(buf, n) : "");
    // Eight random bytes plus the two status bytes make 10. Saved now, because the next exchange
    // overwrites r and n.
    const bool ok = r == 1 && n == 10;
    const unsigned char unknown[5] = {0x00, 0xB0, 0x00, 0x00, 0x10};
    // A result of 1 means that the exchange worked, even though the SAM does not know the command;
    // its refusal is in the status bytes shown.
    r = KR_SAM_COS(id, 2, 5, unknown, &n, buf);
    d.Call("KR_SAM_COS(slot 2, READ BINARY)", r,
           r == 1 ? Hex(buf, n) + " (not a SAM command)" : "");
    return ok ? 0 : 1;
}

int DemoSle(DemoContext& d) {
    DemoCards card(d.reader, "sle4442", "psc=A1B2C3", -1);
    if (!card.ok()) return 1;
    const int id = d.readerId;
    // The same PSC the simulated card was set up with.
    const unsigned char psc[3] = {0xA1, 0xB2, 0xC3};
    unsigned char buf[256];
    int r = KR_SLE_Reset(id, buf);
    // Reset reports success as 1000, and the ATR shown is 4 bytes long. Without a reset card the
    // later calls make no sense, so the step ends here.
    if (d.Call("KR_SLE_Reset", r, r == kSleDone ? "ATR " + Hex(buf, 4) : "", kSleDone) != kSleDone)
        return 1;
    const unsigned char text[5] = {'h', 'e', 'l', 'l', 'o'};
    // Must precede the verification: it shows that an unverified write gives -2, which is the
    // expected result here.
    d.Call("KR_SLE_WriteMainMemory(0x20, before the PSC)",
           KR_SLE_WriteMainMemory(id, 0x20, 5, text), "read-back differs: writes need the PSC", -2);
    unsigned char code = 0;
    d.Call("KR_SLE_VerifyPSC", KR_SLE_VerifyPSC(id, psc, &code), "the card's PSC");
    d.Call("KR_SLE_WriteMainMemory(0x20)", KR_SLE_WriteMainMemory(id, 0x20, 5, text),
           "\"hello\", read back");
    r = KR_SLE_ReadMainMemory(id, 0x20, 5, buf);
    // This export returns the number of bytes read, so 5 is expected.
    d.Call("KR_SLE_ReadMainMemory(0x20, 5)", r, r == 5 ? Hex(buf, 5) : "", 5);
    const unsigned char erased[2] = {0xFF, 0xFF};
    // The data has to equal what the card already holds at addresses 4 and 5, or the bytes would
    // not become protected.
    d.Call("KR_SLE_WriteProtectedDataMemory(0x04, 2)",
           KR_SLE_WriteProtectedDataMemory(id, 0x04, 2, erased), "bytes 4 and 5 protected");
    // The 4 bytes are the protection memory, 32 bits with one for each of the addresses 0 to 31.
    r = KR_SLE_ReadPROM(id, buf);
    d.Call("KR_SLE_ReadPROM", r, r == kSleDone ? Hex(buf, 4) : "", kSleDone);
    unsigned char counter = 0;
    // The PSC was verified above, so the card gives it out here into buf. The text built below
    // contains the counter alone.
    r = KR_SLE_ReadSecurityLogic(id, &counter, buf);
    char shown[32];
    std::snprintf(shown, sizeof shown, "error counter 0x%02X", counter);
    d.Call("KR_SLE_ReadSecurityLogic", r, r == kSleDone ? shown : "", kSleDone);
    return 0;
}

const DemoRegistrar kDemoSam({47, "SAM slot 2: reset, PPS and APDUs", DemoSam});
const DemoRegistrar kDemoSle({48, "SLE4442: PSC, verified write, protection and security memory",
                              DemoSle});

}  // namespace
}  // namespace kr::tool
