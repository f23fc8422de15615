// Subcommands for ISO 14443 Type A cards: scan, MIFARE Classic blocks and values, Ultralight
// pages, and APDUs to an ISO 14443-4 card.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "kreader.h"
#include "tool.h"

namespace kr::tool {
namespace {

constexpr int kWupA = 0x52;
constexpr int kKeyA = 0x60;
constexpr int kKeyB = 0x61;

std::string Describe(int r) {
    char buf[64];
    if (r == -1) return "no valid reply from the reader (or its status 0xFF)";
    if (r == -2) return "no reply from the reader";
    std::snprintf(buf, sizeof buf, "the reader refused (status 0x%02X)", r & 0xFF);
    return buf;
}

int Failed(const std::string& what, int r) { return Error(what + ": " + Describe(r)); }

// Options shared by the card subcommands; the rest are positional arguments.
struct CardArgs {
    std::vector<std::string> positional;
    std::vector<unsigned char> key;
    int keyType = kKeyA;
    long count = 1;
    bool trailer = false;
    std::vector<unsigned char> auth;  // Ultralight C key to authenticate with first
    std::string error;
};

CardArgs Parse(const std::vector<std::string>& args, size_t keySize) {
    CardArgs a;
    a.key.assign(keySize, 0xFF);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        const bool hasValue = i + 1 < args.size();
        if (s == "--key" || s == "--auth") {
            std::vector<unsigned char> k;
            const size_t want = s == "--key" ? keySize : 16;
            if (!hasValue || !ParseHex(args[++i], k) || k.size() != want) {
                a.error = s + " needs " + std::to_string(want) + " hex bytes";
                return a;
            }
            (s == "--key" ? a.key : a.auth) = k;
        } else if (s == "--key-type") {
            const std::string t = hasValue ? args[++i] : "";
            if (t != "A" && t != "B" && t != "a" && t != "b") {
                a.error = "--key-type needs A or B";
                return a;
            }
            a.keyType = (t == "A" || t == "a") ? kKeyA : kKeyB;
        } else if (s == "--count") {
            if (!hasValue || !ParseNumber(args[++i], a.count) || a.count < 1 || a.count > 256) {
                a.error = "--count needs a number from 1 to 256";
                return a;
            }
        } else if (s == "--trailer") {
            a.trailer = true;
        } else if (s.size() > 2 && s.rfind("--", 0) == 0) {
            a.error = "unknown option " + s;
            return a;
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

struct Activation {
    unsigned short atqa = 0;
    unsigned char sak = 0;
    unsigned char uid[10] = {};
    int uidLength = 0;
};

// Request (wake-up, so that a halted card answers too), anticollision and select.
constexpr int kSearchTypeA = 0x41;

int Activate(int rid, Activation& a) {
    // The reader may have been left searching for another card technology.
    int r = KR_SearchCardMode(rid, kSearchTypeA);
    if (r != 1) return r;
    r = KR_RequestCard(rid, kWupA, &a.atqa);
    if (r != 1) return r;
    unsigned char len = 0;
    r = KR_AntiCollideAndSelect(rid, 1, &a.sak, &len, a.uid);
    if (r < 0 || r > 10) return r < 0 ? r : -1;
    a.uidLength = r;
    return 1;
}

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

bool ParseBlock(const std::string& s, int max, int& out) {
    long v = 0;
    if (!ParseNumber(s, v) || v < 0 || v > max) return false;
    out = static_cast<int>(v);
    return true;
}

bool IsTrailer(int block) { return block < 128 ? block % 4 == 3 : (block - 128) % 16 == 15; }
int SectorOf(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }
int FirstBlock(int sector) { return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16; }
int BlocksIn(int sector) { return sector < 32 ? 4 : 16; }

void PrintBlock(int block, const unsigned char* d) {
    std::string ascii;
    for (int i = 0; i < 16; ++i) ascii += std::isprint(d[i]) ? static_cast<char>(d[i]) : '.';
    std::printf("%3d  %s  |%s|\n", block, Hex(d, 16).c_str(), ascii.c_str());
}

int Scan(Context& c) {
    const int rid = c.link.readerId;
    Activation a;
    const int r = Activate(rid, a);
    if (r != 1) return Failed("no card activated", r);
    std::printf("ATQA  %04X\nSAK   %02X\nUID   %s (%d bytes)\nkind  %s\n", a.atqa, a.sak,
                Hex(a.uid, a.uidLength).c_str(), a.uidLength, SuggestKind(a.atqa, a.sak));
    return 0;
}

// A MIFARE Classic session that authenticates each sector as blocks of it are needed.
class ClassicSession {
  public:
    ClassicSession(int rid, const CardArgs& a) : rid_(rid), args_(a) {}
    int Start() { return Activate(rid_, act_); }
    const Activation& activation() const { return act_; }
    int Authenticate(int block) {
        const int sector = SectorOf(block);
        if (sector == sector_) return 1;
        const int r = KR_KeyAuthorization(rid_, args_.keyType, block, args_.key.data());
        if (r == 1) {
            sector_ = sector;
        } else {
            sector_ = -1;
            Activate(rid_, act_);  // a refused key takes the card out of the session
        }
        return r;
    }

  private:
    int rid_;
    const CardArgs& args_;
    Activation act_;
    int sector_ = -1;
};

// Progress on stderr when it is a terminal; the dump lines go to stdout above it.
class ProgressBar {
  public:
    explicit ProgressBar(int total) : total_(total), on_(::isatty(2)) {}
    void Clear() {
        if (on_) std::fprintf(stderr, "\r\033[K");
    }
    void Show(int done) {
        if (!on_) return;
        std::fflush(stdout);
        const int width = 30, filled = done * width / total_;
        std::fprintf(stderr, "\r[%s%s] %d/%d sectors", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), done, total_);
        std::fflush(stderr);
    }

  private:
    int total_;
    bool on_;
};

int MfcDump(int rid, const CardArgs& a) {
    ClassicSession s(rid, a);
    const int r = s.Start();
    if (r != 1) return Failed("no card activated", r);
    const int sectors = s.activation().sak == 0x18 || s.activation().sak == 0x38 ? 40 : 16;
    std::printf("UID %s, %s, %d sectors, key %c %s\n",
                Hex(s.activation().uid, s.activation().uidLength).c_str(),
                SuggestKind(s.activation().atqa, s.activation().sak), sectors,
                a.keyType == kKeyA ? 'A' : 'B', Hex(a.key.data(), 6).c_str());
    ProgressBar bar(sectors);
    int unreadable = 0;
    for (int sector = 0; sector < sectors; ++sector) {
        bar.Show(sector);
        const int first = FirstBlock(sector);
        const int auth = s.Authenticate(first);
        bar.Clear();
        if (auth != 1) {
            std::printf("sector %2d: authentication failed: %s\n", sector, Describe(auth).c_str());
            ++unreadable;
            continue;
        }
        std::printf("sector %2d\n", sector);
        for (int b = first; b < first + BlocksIn(sector); ++b) {
            unsigned char d[16];
            const int rr = KR_ReadaBlock(rid, b, 16, d);
            if (rr == 1) {
                PrintBlock(b, d);
            } else {
                std::printf("%3d  %s\n", b, Describe(rr).c_str());
            }
        }
    }
    bar.Show(sectors);
    bar.Clear();
    if (unreadable) std::printf("%d sector(s) not readable with this key\n", unreadable);
    return 0;
}

int Mfc(Context& c) {
    const int rid = c.link.readerId;
    CardArgs a = Parse(c.args, 6);
    if (!a.error.empty()) return Error(a.error);
    if (a.positional.empty()) return Error("mfc needs read, write, dump or value (see --help)");
    const std::string op = a.positional[0];
    if (op == "dump") return MfcDump(rid, a);

    int block = 0;
    if (a.positional.size() < 2 || !ParseBlock(a.positional[1], 255, block)) {
        return Error("mfc " + op + " needs a block number from 0 to 255");
    }
    ClassicSession s(rid, a);
    int r = s.Start();
    if (r != 1) return Failed("no card activated", r);

    if (op == "read") {
        for (int b = block; b < block + a.count && b < 256; ++b) {
            if ((r = s.Authenticate(b)) != 1)
                return Failed("authentication of block " + std::to_string(b), r);
            unsigned char d[16];
            if ((r = KR_ReadaBlock(rid, b, 16, d)) != 1)
                return Failed("read of block " + std::to_string(b), r);
            PrintBlock(b, d);
        }
        return 0;
    }
    if (op == "write") {
        std::vector<unsigned char> data;
        if (a.positional.size() != 3 || !ParseHex(a.positional[2], data) || data.size() != 16) {
            return Error("mfc write needs a block and 16 hex bytes");
        }
        if (IsTrailer(block) && !a.trailer) {
            return Error("block " + std::to_string(block) +
                         " is a sector trailer (keys and access bits); add --trailer to write it");
        }
        if ((r = s.Authenticate(block)) != 1) return Failed("authentication", r);
        if ((r = KR_WriteaBlock(rid, block, 16, data.data())) != 1) return Failed("write", r);
        std::printf("block %d written\n", block);
        return 0;
    }
    if (op == "value") {
        const std::string what = a.positional.size() > 2 ? a.positional[2] : "read";
        long amount = 0;
        const bool needsAmount = what == "init" || what == "inc" || what == "dec";
        if (needsAmount && (a.positional.size() != 4 || !ParseNumber(a.positional[3], amount))) {
            return Error("mfc value BLOCK " + what + " needs an amount");
        }
        if (!needsAmount && what != "read") return Error("mfc value needs read, init, inc or dec");
        if ((r = s.Authenticate(block)) != 1) return Failed("authentication", r);
        const int v = static_cast<int>(amount);
        if (what == "init") r = KR_Purse_Initial(rid, block, v);
        if (what == "inc") r = KR_Purse_Charge(rid, block, v);
        if (what == "dec") r = KR_Purse_Decrease(rid, block, v);
        if (r != 1) return Failed(what, r);
        // Increment and decrement land in the card's transfer buffer; store it back in the block.
        if ((what == "inc" || what == "dec") && (r = KR_Transfer(rid, block)) != 1) {
            return Failed("transfer", r);
        }
        int value = 0;
        if ((r = KR_Purse_Read(rid, block, &value)) != 1) return Failed("value read", r);
        std::printf("block %d value %d\n", block, value);
        return 0;
    }
    return Error("unknown mfc operation '" + op + "'");
}

const unsigned char kUltralightCFactoryKey[16] = {'I', 'E', 'M', 'K', 'A', 'E', 'R', 'B',
                                                  '!', 'N', 'A', 'C', 'U', 'O', 'Y', 'F'};

int Ul(Context& c) {
    const int rid = c.link.readerId;
    CardArgs a = Parse(c.args, 6);
    if (!a.error.empty()) return Error(a.error);
    if (a.positional.empty()) return Error("ul needs read, write or auth (see --help)");
    const std::string op = a.positional[0];
    Activation act;
    int r = Activate(rid, act);
    if (r != 1) return Failed("no card activated", r);

    if (op == "auth") {
        std::vector<unsigned char> key(kUltralightCFactoryKey, kUltralightCFactoryKey + 16);
        if (a.positional.size() > 1 && (!ParseHex(a.positional[1], key) || key.size() != 16)) {
            return Error("ul auth needs a 16-byte key in hex");
        }
        if ((r = KR_UltraLightCAuth(rid, key.data())) != 1) return Failed("authentication", r);
        std::printf("authenticated\n");
        return 0;
    }
    if (!a.auth.empty() && (r = KR_UltraLightCAuth(rid, a.auth.data())) != 1) {
        return Failed("authentication", r);
    }
    int page = 0;
    if (a.positional.size() < 2 || !ParseBlock(a.positional[1], 255, page)) {
        return Error("ul " + op + " needs a page number from 0 to 255");
    }
    if (op == "read") {
        unsigned char d[16];
        if ((r = KR_UltraLightRead(rid, page, d)) != 1) return Failed("read", r);
        for (int i = 0; i < 4; ++i)
            std::printf("page %3d  %s\n", page + i, Hex(d + 4 * i, 4).c_str());
        return 0;
    }
    if (op == "write") {
        std::vector<unsigned char> data;
        if (a.positional.size() != 3 || !ParseHex(a.positional[2], data) || data.empty() ||
            data.size() % 4 != 0 || data.size() > 96) {
            return Error("ul write needs a page and whole pages of hex data (4 to 96 bytes)");
        }
        r = data.size() == 4 ? KR_UltraLightWrite(rid, page, data.data())
                             : KR_UltraLightWriteMultiBlock(
                                   rid, page, static_cast<int>(data.size()), data.data());
        if (r != 1) return Failed("write", r);
        std::printf("%zu page(s) written from page %d\n", data.size() / 4, page);
        return 0;
    }
    return Error("unknown ul operation '" + op + "'");
}

int Apdu(Context& c) {
    const int rid = c.link.readerId;
    if (c.args.empty()) return Error("apdu needs at least one command APDU in hex");
    std::vector<std::vector<unsigned char>> apdus;
    for (const std::string& s : c.args) {
        std::vector<unsigned char> a;
        if (!ParseHex(s, a) || a.size() < 4 || a.size() > 1024) {
            return Error("not a command APDU: " + s);
        }
        apdus.push_back(a);
    }
    std::vector<unsigned char> buf(1024);
    int n = 0;
    int r = KR_TypeA_Reset(rid, kWupA, 1, &n, buf.data());
    if (r != 1) return Failed("activation", r);
    std::printf("ATS  %s\n", Hex(buf.data(), n).c_str());
    for (const auto& a : apdus) {
        std::printf(">    %s\n", Hex(a.data(), static_cast<int>(a.size())).c_str());
        r = KR_TypeA_COS(rid, static_cast<int>(a.size()), a.data(), &n, buf.data());
        if (r != 1) return Failed("exchange", r);
        if (n < 2) {
            std::printf("<    %s (no status word)\n", Hex(buf.data(), n).c_str());
            continue;
        }
        std::printf("<    %s%sSW %02X%02X\n", Hex(buf.data(), n - 2).c_str(), n > 2 ? "  " : "",
                    buf[n - 2], buf[n - 1]);
    }
    return 0;
}

const CommandRegistrar kScan({"scan", "scan",
                              "activate a Type A card: ATQA, SAK, UID and the kind they suggest",
                              true, Scan});
const CommandRegistrar kMfc({"mfc", "mfc read|write|dump|value ... [--key HEX] [--key-type A|B]",
                             "MIFARE Classic: read BLOCK [--count N], write BLOCK HEX [--trailer], "
                             "dump, value BLOCK [read|init N|inc N|dec N]; key FFFFFFFFFFFF A by "
                             "default",
                             true, Mfc});
const CommandRegistrar kUl({"ul", "ul read PAGE | write PAGE HEX | auth [KEY]",
                            "MIFARE Ultralight / Ultralight C pages; --auth KEY authenticates "
                            "first (Ultralight C)",
                            true, Ul});
const CommandRegistrar kApdu({"apdu", "apdu HEX...",
                              "activate an ISO 14443-4 card and exchange command APDUs", true,
                              Apdu});

}  // namespace
}  // namespace kr::tool
