// SPDX-License-Identifier: MIT
// Subcommands for ISO 14443 Type A cards: scan, MIFARE Classic blocks and values, Ultralight
// pages, and APDUs to an ISO 14443-4 card.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kreader.h"
#include "tool.h"
#include "typea.h"

namespace kr::tool {
namespace {

// digits is a minimum width filled with zeros: 4 in four digits is "0004". A larger number is not
// cut.
std::string HexByte(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

}  // namespace

// Request (wake-up, so that a halted card answers too), anticollision and select.
bool Activate(int rid, Activation& a) {
    // The reader may have been left searching for another card technology.
    int r = KR_SearchCardMode(rid, KR_SEARCH_TYPE_A);
    if (r == 1) r = KR_RequestCard(rid, KR_WUPA, &a.atqa);
    if (r != 1) {
        a.why = Why(r);
        return false;
    }
    unsigned char len = 0;
    r = KR_AntiCollideAndSelect(rid, 1, &a.sak, &len, a.uid);
    if (r < 1 || r > 10) {
        a.why = Why(r);
        return false;
    }
    a.uidLength = r;
    a.why.clear();
    return true;
}

// The SAK decides, and the ATQA is consulted only for SAK 00, which many memory tags share: atqa
// 0x4400 is then taken for the Ultralight family and 0x0400 for a plain tag. It is a suggestion,
// because different products can answer with the same values.
const char* SuggestKind(unsigned short atqa, unsigned char sak) {
    switch (sak) {
        case 0x08:
            return "MIFARE Classic 1K";
        case 0x18:
            return "MIFARE Classic 4K";
        case 0x09:
            return "MIFARE Classic Mini";
        case 0x10:
            return "MIFARE Plus 2K (security level 2)";
        case 0x11:
            return "MIFARE Plus 4K (security level 2)";
        case 0x20:
            return "ISO 14443-4 card (try 'kreader apdu')";
        case 0x28:
            return "MIFARE Classic 1K with ISO 14443-4";
        case 0x38:
            return "MIFARE Classic 4K with ISO 14443-4";
        case 0x00:
            if ((atqa >> 8) == 0x44)
                return "MIFARE Ultralight family (Ultralight, Ultralight C, NTAG)";
            return "Type A memory tag";
        default:
            return "unknown Type A card";
    }
}

std::string Padded(int n, int width) {
    char b[16];
    std::snprintf(b, sizeof b, "%*d", width, n);
    return b;
}

namespace {

int Scan(Context& c) {
    // Every technology, or a wait for the card: through the card-event exports.
    for (const std::string& arg : c.args) {
        if (arg == "--") break;
        if (arg == "--all" || arg == "--wait" || arg.rfind("--timeout", 0) == 0)
            return ScanEvents(c);
    }
    Args a(c);
    if (!a.Done()) return a.Refuse();
    Activation act;
    if (!Activate(c.rid(), act)) return Error(c.where + ": no card activated: " + act.why);
    const char* kind = SuggestKind(act.atqa, act.sak);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("atqa", HexByte(act.atqa, 4))
                 .Set("sak", HexByte(act.sak, 2))
                 .Set("uid", Json::HexBytes(act.uid, static_cast<size_t>(act.uidLength)))
                 .Set("kind", kind));
        return kExitOk;
    }
    std::printf("ATQA  %04X\nSAK   %02X\nUID   %s (%d bytes)\nkind  %s\n", act.atqa, act.sak,
                Hex(act.uid, act.uidLength).c_str(), act.uidLength, kind);
    return kExitOk;
}

struct ClassicKey {
    Bytes key;
    int type = KR_KEY_A;
    // Which key, never its bytes: messages must not show a secret.
    std::string Text() const { return type == KR_KEY_A ? "A" : "B"; }
};

// --key and --key-type, shared by the mfc subcommands.
ClassicKey KeyOptions(Args& a) {
    ClassicKey k;
    k.key = a.HexOption("--key", HexSize::Exactly(6)).value_or(Bytes(6, 0xFF));
    k.type = a.ChoiceOption("--key-type", {"A", "B"}).value_or("A") == "B" ? KR_KEY_B : KR_KEY_A;
    return k;
}

// A MIFARE Classic session that authenticates each sector as blocks of it are needed.
class ClassicSession {
  public:
    ClassicSession(int rid, const ClassicKey& k) : rid_(rid), key_(k) {}
    // Has to succeed before Authenticate is called; when it fails, activation().why holds the
    // reason.
    bool Start() { return Activate(rid_, act_); }
    const Activation& activation() const { return act_; }
    // False with why() set when the key is refused.
    bool Authenticate(int block) {
        const int sector = SectorOf(block);
        // One authentication opens a whole sector, so reading blocks 4 to 7 asks the card once, at
        // block 4.
        if (sector == sector_) return true;
        const int r = KR_KeyAuthorization(rid_, key_.type, block, key_.key.data());
        if (r == 1) {
            sector_ = sector;
            return true;
        }
        why_ = Why(r);
        // After a refusal no sector is open any more, not even the one opened before, so the next
        // call has to authenticate again.
        sector_ = -1;
        // Selects the card again so that another sector can be tried. The result is not checked
        // here: if the card is gone, the next authentication reports it.
        Activate(rid_, act_);  // a refused key takes the card out of the session
        return false;
    }
    const std::string& why() const { return why_; }

  private:
    int rid_;
    // Held by reference, so the key must outlive the session; the commands declare it first in the
    // same function.
    const ClassicKey& key_;
    Activation act_;
    // -1 equals no sector number, so the first call to Authenticate always goes to the card.
    int sector_ = -1;
    std::string why_;
};

std::string BlockLine(int block, const unsigned char* d) {
    std::string ascii;
    for (int i = 0; i < 16; ++i) ascii += std::isprint(d[i]) ? static_cast<char>(d[i]) : '.';
    return Padded(block, 3) + "  " + Hex(d, 16) + "  |" + ascii + "|\n";
}

void PrintBlock(int block, const unsigned char* d) {
    std::fputs(BlockLine(block, d).c_str(), stdout);
}

Json BlockJson(int block, const unsigned char* d) {
    return Json::Object().Set("block", block).Set("data", Json::HexBytes(d, 16));
}

int MfcRead(Context& c) {
    Args a(c);
    // Options come before BLOCK, since TakeOption asserts that no positional argument has been
    // read yet.
    const ClassicKey key = KeyOptions(a);
    const int count = static_cast<int>(a.IntOption("--count", 1, 256).value_or(1));
    const int block = static_cast<int>(a.Int("BLOCK", 0, 255));
    // The last block read is block + count - 1, so 254 with a count of 2 passes and 255 with 2
    // does not. The limit is that of a 4K card; on a smaller one the card or the reader has to
    // refuse.
    a.Check(block + count <= 256, "--count " + std::to_string(count) + " from block " +
                                      std::to_string(block) + " goes past block 255");
    if (!a.Done()) return a.Refuse();
    ClassicSession s(c.rid(), key);
    if (!s.Start()) return Error(c.where + ": no card activated: " + s.activation().why);
    Json blocks = Json::Array();
    std::string failure;
    // Stops at the first failure, but the blocks read until then are still shown or emitted.
    // Authenticate is asked for each block and goes to the card when the sector changes: blocks 2
    // to 5 need it at 2 and at 4.
    for (int b = block; b < block + count; ++b) {
        if (!s.Authenticate(b)) {
            failure = "authentication of block " + std::to_string(b) + " with key " + key.Text() +
                      ": " + s.why();
            break;
        }
        unsigned char d[16];
        const int r = KR_ReadaBlock(c.rid(), b, 16, d);
        if (r != 1) {
            failure = "read of block " + std::to_string(b) + ": " + Why(r);
            break;
        }
        if (c.json)
            blocks.Push(BlockJson(b, d));
        else
            PrintBlock(b, d);
    }
    if (c.json) Emit(Json::Object().Set("ok", failure.empty()).Set("blocks", blocks));
    return failure.empty() ? kExitOk : Error(c.where + ": " + failure);
}

int MfcWrite(Context& c) {
    Args a(c);
    const ClassicKey key = KeyOptions(a);
    const bool trailer = a.Flag("--trailer");
    const int block = static_cast<int>(a.Int("BLOCK", 0, 255));
    const Bytes data = a.Hex("HEX", HexSize::Exactly(16));
    // A trailer with wrong keys or access bits can lock its sector for good, so writing one has to
    // be asked for. The flag is allowed with an ordinary block, where it changes nothing.
    a.Check(!IsTrailer(block) || trailer,
            "block " + std::to_string(block) +
                " is a sector trailer (keys and access bits); add --trailer to write it");
    if (!a.Done()) return a.Refuse();
    ClassicSession s(c.rid(), key);
    if (!s.Start()) return Error(c.where + ": no card activated: " + s.activation().why);
    if (!s.Authenticate(block)) {
        return Error(c.where + ": authentication with key " + key.Text() + ": " + s.why());
    }
    const int r = KR_WriteaBlock(c.rid(), block, 16, data.data());
    if (r != 1) return Failed(c, "write of block " + std::to_string(block), r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("block", block));
    else
        std::printf("block %d written\n", block);
    return kExitOk;
}

int MfcDump(Context& c) {
    // A card image or a key list take the dump that tries several keys.
    for (const std::string& arg : c.args) {
        if (arg == "--") break;
        if (arg.rfind("--output", 0) == 0 || arg.rfind("--keys", 0) == 0) return MfcImageDump(c);
    }
    Args a(c);
    const ClassicKey key = KeyOptions(a);
    if (!a.Done()) return a.Refuse();
    ClassicSession s(c.rid(), key);
    if (!s.Start()) return Error(c.where + ": no card activated: " + s.activation().why);
    const Activation& act = s.activation();
    const int sectors = SectorsOf(act.sak);
    const char* kind = SuggestKind(act.atqa, act.sak);
    if (!c.json) {
        std::printf("UID %s, %s, %d sectors, key %s\n", Hex(act.uid, act.uidLength).c_str(), kind,
                    sectors, key.Text().c_str());
    }
    Json list = Json::Array();
    ProgressBar bar(sectors, !c.json);
    bar.Show(0);
    int unreadable = 0, badBlocks = 0;
    for (int sector = 0; sector < sectors; ++sector) {
        const int first = FirstBlock(sector);
        const bool auth = s.Authenticate(first);
        Json entry = Json::Object().Set("sector", sector);
        if (!auth) {
            ++unreadable;
            if (c.json)
                list.Push(entry.Set("error", "authentication failed: " + s.why()));
            else
                bar.Print(
                    "sector " + Padded(sector, 2) + ": authentication failed: " + s.why() + "\n",
                    sector + 1);
            continue;
        }
        // The sector's lines are printed together once its blocks are read.
        std::string lines = "sector " + Padded(sector, 2) + "\n";
        Json blocks = Json::Array();
        // The data blocks in one multi-block read (the reader's passes over trailers), the
        // trailer on its own; block by block when the multi-block read does not bring them all,
        // so that each block's failure is told apart.
        const int data = BlocksIn(sector) - 1;
        unsigned char run[1024];  // the export writes up to 1024 bytes
        int runLength = 0;
        const bool together = KR_ReadM1MultiBlock(c.rid(), first, data, &runLength, run) == data &&
                              runLength == data * 16;
        for (int b = first; b < first + BlocksIn(sector); ++b) {
            unsigned char d[16];
            const bool inRun = together && b < first + data;
            if (inRun) std::memcpy(d, run + (b - first) * 16, 16);
            const int r = inRun ? 1 : KR_ReadaBlock(c.rid(), b, 16, d);
            if (r == 1) {
                blocks.Push(BlockJson(b, d));
                lines += BlockLine(b, d);
                continue;
            }
            ++badBlocks;
            const std::string why = Why(r);
            blocks.Push(Json::Object().Set("block", b).Set("error", why));
            lines += Padded(b, 3) + "  " + why + "\n";
        }
        if (!c.json) bar.Print(lines, sector + 1);
        list.Push(entry.Set("blocks", blocks));
    }
    bar.End();
    const bool ok = unreadable == 0 && badBlocks == 0;
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", ok)
                 .Set("uid", Json::HexBytes(act.uid, static_cast<size_t>(act.uidLength)))
                 .Set("kind", kind)
                 .Set("key_type", key.type == KR_KEY_A ? "A" : "B")
                 .Set("sectors", list));
    }
    if (ok) return kExitOk;
    std::string what;
    if (unreadable) {
        what = std::to_string(unreadable) + " of " + std::to_string(sectors) +
               " sectors not readable with key " + key.Text();
    }
    if (badBlocks)
        what += (what.empty() ? "" : "; ") + std::to_string(badBlocks) + " block(s) not read";
    return Error(c.where + ": " + what);
}

int MfcValue(Context& c) {
    Args a(c);
    const ClassicKey key = KeyOptions(a);
    // Starts at 1 because block 0 holds the manufacturer data and cannot be a value block.
    const int block = static_cast<int>(a.Int("BLOCK", 1, 255));
    // More() looks without taking the word, so leaving out the operation means read. An invalid
    // word gives an empty op, which asks for no amount and is then refused by Done().
    const std::string op = a.More() ? a.Word("OPERATION", {"read", "init", "inc", "dec"}) : "read";
    long long amount = 0;
    // A value block holds a signed 32-bit value; increments and decrements are not negative.
    if (op == "init") amount = a.Int("AMOUNT", INT32_MIN, INT32_MAX);
    if (op == "inc" || op == "dec") amount = a.Int("AMOUNT", 0, INT32_MAX);
    a.Check(!IsTrailer(block),
            "block " + std::to_string(block) + " is a sector trailer, not a value block");
    if (!a.Done()) return a.Refuse();
    // The ranges above keep the amount within 32 bits, so the cast loses nothing.
    const int rid = c.rid(), v = static_cast<int>(amount);
    ClassicSession s(rid, key);
    if (!s.Start()) return Error(c.where + ": no card activated: " + s.activation().why);
    if (!s.Authenticate(block)) {
        return Error(c.where + ": authentication with key " + key.Text() + ": " + s.why());
    }
    // Starts as success so that a plain read passes the check below and goes straight to reading
    // the value.
    int r = 1;
    if (op == "init") r = KR_Purse_Initial(rid, block, v);
    if (op == "inc") r = KR_Purse_Charge(rid, block, v);
    if (op == "dec") r = KR_Purse_Decrease(rid, block, v);
    if (r != 1) return Failed(c, op, r);
    // Increment and decrement land in the card's transfer buffer; store it back in the block.
    if ((op == "inc" || op == "dec") && (r = KR_Transfer(rid, block)) != 1) {
        return Failed(c, "transfer", r);
    }
    int value = 0;
    // Each operation ends by reading the block back, so the value shown is the one on the card and
    // not one worked out here.
    if ((r = KR_Purse_Read(rid, block, &value)) != 1) return Failed(c, "value read", r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("block", block).Set("value", value));
    else
        std::printf("block %d value %d\n", block, value);
    return kExitOk;
}

// Used by UlAuth when no key is given. The array has no terminating zero, so it must be copied by
// its length.
const unsigned char kUltralightCFactoryKey[16] = {'I', 'E', 'M', 'K', 'A', 'E', 'R', 'B',
                                                  '!', 'N', 'A', 'C', 'U', 'O', 'Y', 'F'};

// Activates the card and, with --auth, authenticates it; an error line when either fails.
bool UlStart(Context& c, const std::optional<Bytes>& auth) {
    Activation act;
    if (!Activate(c.rid(), act)) {
        Error(c.where + ": no card activated: " + act.why);
        return false;
    }
    // Without a key the activation is enough. With one, authentication has to follow it, since the
    // card must be selected first.
    if (!auth) return true;
    const int r = KR_UltraLightCAuth(c.rid(), auth->data());
    if (r == 1) return true;
    Failed(c, "authentication", r);
    return false;
}

int UlRead(Context& c) {
    Args a(c);
    const auto auth = a.HexOption("--auth", HexSize::Exactly(16));
    const int page = static_cast<int>(a.Int("PAGE", 0, 255));
    if (!a.Done()) return a.Refuse();
    // UlStart has printed the reason already, so only the exit code is returned.
    if (!UlStart(c, auth)) return kExitFailed;
    unsigned char d[16];
    const int r = KR_UltraLightRead(c.rid(), page, d);
    if (r != 1) return Failed(c, "read of page " + std::to_string(page), r);
    if (c.json) {
        Emit(Json::Object().Set("ok", true).Set("page", page).Set("data", Json::HexBytes(d, 16)));
        return kExitOk;
    }
    // One read gives 16 bytes, which are four pages of 4: page 4 prints pages 4 to 7 from offsets
    // 0, 4, 8 and 12. The JSON form keeps them together under the first page.
    for (int i = 0; i < 4; ++i) std::printf("page %3d  %s\n", page + i, Hex(d + 4 * i, 4).c_str());
    return kExitOk;
}

int UlWrite(Context& c) {
    Args a(c);
    const auto auth = a.HexOption("--auth", HexSize::Exactly(16));
    const int page = static_cast<int>(a.Int("PAGE", 0, 255));
    // Pages are written whole, so the length must be a multiple of 4.
    const Bytes data = a.Hex("HEX", HexSize::Between(4, 96, 4));
    if (!a.Done()) return a.Refuse();
    if (!UlStart(c, auth)) return kExitFailed;
    const int n = static_cast<int>(data.size());
    // A single page has its own call; more go through the multi-page call, which takes the length
    // in bytes. Twelve bytes pass n = 12 and are reported as 3 pages.
    const int r = n == 4 ? KR_UltraLightWrite(c.rid(), page, data.data())
                         : KR_UltraLightWriteMultiBlock(c.rid(), page, n, data.data());
    if (r != 1) return Failed(c, "write from page " + std::to_string(page), r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("page", page).Set("pages", n / 4));
    else
        std::printf("%d page(s) written from page %d\n", n / 4, page);
    return kExitOk;
}

int UlAuth(Context& c) {
    Args a(c);
    Bytes key(kUltralightCFactoryKey, kUltralightCFactoryKey + 16);
    // An invalid key leaves this empty, but Done() refuses before UlStart could pass it on.
    if (a.More()) key = a.Hex("KEY", HexSize::Exactly(16));
    if (!a.Done()) return a.Refuse();
    // The key converts to a filled optional, so UlStart always authenticates here.
    if (!UlStart(c, key)) return kExitFailed;
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("authenticated", true));
    else
        std::printf("authenticated\n");
    return kExitOk;
}

// ---- ISO 14443-4 ----------------------------------------------------------------------------

int Apdu(Context& c) {
    Args a(c);
    const ApduScript apdus = ApduArguments(a, 1024, "a command APDU");
    if (!a.Done()) return a.Refuse();
    std::vector<unsigned char> buf(1024);
    int n = 0;
    const int r = KR_TypeA_Reset(c.rid(), KR_WUPA, 1, &n, buf.data());
    if (r != 1) return Failed(c, "activation", r);
    Json result = Json::Object()
                      .Set("ok", true)
                      .Set("ats", Json::HexBytes(buf.data(), static_cast<size_t>(n)));
    if (!c.json) std::printf("ATS  %s\n", Hex(buf.data(), n).c_str());
    return ExchangeApdus(c, apdus, result, [&c](const Bytes& apdu, int& got, unsigned char* out) {
        return KR_TypeA_COS(c.rid(), static_cast<int>(apdu.size()), apdu.data(), &got, out);
    });
}

const CommandRegistrar kScan(
    {"scan",
     "[--all] [--wait [--timeout S]]",
     "activate a Type A card (ATQA, SAK, UID, kind); --all: every card; --wait: wait for one",
     true,
     Scan,
     {},
     "--all: every card of every technology in the field (Type A, Type B, ISO 15693, FeliCa),\n"
     "each with its UID and kind (every Type A card; the first card of each other technology).\n"
     "--wait: wait for a card instead of failing on an empty field, at most --timeout S seconds\n"
     "(default: until interrupted); exit code 1 when none came."});
const CommandRegistrar kMfc(
    {"mfc",
     "[--key HEX] [--key-type A|B]",
     "MIFARE Classic blocks, sectors, value blocks and card images",
     true,
     nullptr,
     {{"read", "BLOCK [--count N]", "print N blocks (default 1) from BLOCK", MfcRead},
      {"write", "BLOCK HEX [--trailer]", "write 16 bytes (--trailer: to a sector trailer)",
       MfcWrite},
      {"dump", "[--output FILE] [--keys FILE]",
       "print every sector the key opens, or save the card image to FILE (exit 1 when a sector "
       "stays closed)",
       MfcDump},
      {"restore", "FILE [--trailers] [--block0] [--keys FILE]",
       "write the data blocks of a card image back (--trailers, --block0: those too)", MfcRestore},
      {"value", "BLOCK [read|init N|inc N|dec N]", "read, set, add to or take from a value block",
       MfcValue}},
     "--key: the 6-byte key (default FFFFFFFFFFFF), --key-type: A (default) or B. --keys FILE:\n"
     "one 12-hex-digit key a line ('#' comments, blank lines skipped), each tried as key A and\n"
     "as key B on every sector; the dump says which key opened which sector. A card image is\n"
     "the card's blocks of 16 bytes in order (320, 1,024 or 4,096 bytes), its trailers with the\n"
     "keys as found. restore tries the image's own keys, then the given ones; it writes sector\n"
     "trailers only with --trailers and block 0 only with --block0, on a card that takes the\n"
     "block-0 command (one that does not refuses it, and nothing is written then)."});
const CommandRegistrar kUl(
    {"ul",
     "",
     "MIFARE Ultralight, Ultralight C and NTAG pages; tag images",
     true,
     nullptr,
     {{"read", "PAGE [--auth KEY]", "print 4 pages from PAGE", UlRead},
      {"write", "PAGE HEX [--auth KEY]", "write whole pages (4 to 96 bytes) from PAGE", UlWrite},
      {"auth", "[KEY]", "Ultralight C authentication (default: the factory key)", UlAuth},
      {"dump", "[--output FILE] [--auth KEY | --pwd PWD [--pack PACK]]",
       "print every page, or save them to FILE (4 bytes a page)", UlDump},
      {"restore", "FILE [--config] [--otp] [--lock] [--auth KEY | --pwd PWD]",
       "write the user pages of an image back (--config, --otp, --lock: those too)", UlRestore}},
     "--auth KEY: authenticate with this 16-byte Ultralight C key first; --pwd PWD: with this\n"
     "4-byte NTAG password (--pack PACK: the tag must answer this PACK). An image holds every\n"
     "page of the tag (Ultralight, Ultralight C, Ultralight EV1, NTAG213/215/216), found with\n"
     "GET_VERSION; pages that read back as zeros (keys, password, PACK) are zeros in it. restore\n"
     "refuses an image of another size, and writes the user pages only: --config the\n"
     "configuration pages, --otp the one-time page 3, --lock the lock bytes (both for good).\n"
     "The UID pages, counters, keys, password and PACK are never written."});
const CommandRegistrar kApdu({"apdu",
                              "HEX... | --file FILE [--keep-going]",
                              "activate an ISO 14443-4 card and exchange command APDUs",
                              true,
                              Apdu,
                              {},
                              "Each HEX is one command APDU (4 to 1024 bytes). --file FILE reads "
                              "them from FILE (-: standard input), one a line in hex; blank lines "
                              "and '#' comments are skipped. The exchanges stop at the first that "
                              "fails, unless --keep-going. The status word is shown, not judged: "
                              "the exit code is 0 when every APDU got a response."});

}  // namespace
}  // namespace kr::tool
