// SPDX-License-Identifier: MIT
// Card images: `mfc dump --output FILE` and `mfc restore FILE` for MIFARE Classic (the raw image
// of 16-byte blocks in order, 320, 1,024 or 4,096 bytes, that other NFC tools read and write),
// `--keys FILE` to find the keys of every sector, and `ul dump` / `ul restore` for the 4-byte
// pages of Ultralight, Ultralight C, Ultralight EV1 and NTAG21x tags.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kreader.h"
#include "tool.h"
#include "typea.h"

namespace kr::tool {
namespace {

constexpr int kBlock = 16;
constexpr int kPage = 4;

std::string Count(size_t n) {
    // 1,024 and 4,096 as people write them (built from the end: GCC 12 warns falsely on insert).
    const std::string digits = std::to_string(n);
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

// The whole of a file, or nullopt when it cannot be read.
std::optional<Bytes> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return std::nullopt;
    return data;
}

// Written to PATH.part and renamed, so that a failed write never leaves half an image at PATH.
bool WriteFile(const std::string& path, const Bytes& data, std::string& why) {
    const std::string part = path + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        why = "cannot create " + part;
        return false;
    }
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !ok || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        why = "cannot write " + path;
        return false;
    }
    return true;
}

// ---- MIFARE Classic keys ---------------------------------------------------------------------

struct KeyEntry {
    Bytes key;
    int line = 0;  // in the key file; 0: the --key option
};

// The keys a dump or a restore tries: those of --keys FILE, each as key A and as key B, or the
// one of --key as the --key-type given.
struct KeyList {
    std::vector<KeyEntry> keys;
    std::vector<int> types;  // KR_KEY_A, KR_KEY_B in the order they are tried
    std::string file;        // empty: --key
    bool typeGiven = false;  // --key-type was given
    // Which key, never its bytes: "line 3" of the key file, or "--key".
    std::string Name(int i) const {
        return file.empty() ? "--key" : "line " + std::to_string(keys[static_cast<size_t>(i)].line);
    }
};

// One key a line in 12 hex digits (':', '-' or ' ' between bytes allowed); '#' starts a comment,
// blank lines are skipped. A key given twice is tried once, under its first line. The message
// names the line, never its text: a key file holds secrets.
bool ParseKeyFile(const std::string& path, const Bytes& text, KeyList& list, std::string& why) {
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        line = line.substr(0, line.find('#'));
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
        Bytes key;
        if (!ParseHex(line, key) || key.size() != 6) {
            why = "line " + std::to_string(n) + " of " + path + " is not a key of 12 hex digits";
            return false;
        }
        const bool seen = std::any_of(list.keys.begin(), list.keys.end(),
                                      [&](const KeyEntry& k) { return k.key == key; });
        if (!seen) list.keys.push_back({key, n});
    }
    if (list.keys.empty()) {
        why = path + " holds no key";
        return false;
    }
    return true;
}

// --key HEX [--key-type A|B] or --keys FILE.
KeyList KeyListOptions(Args& a) {
    KeyList list;
    const auto key = a.HexOption("--key", HexSize::Exactly(6));
    const auto type = a.ChoiceOption("--key-type", {"A", "B"});
    const auto file = a.StringOption("--keys");
    list.typeGiven = type.has_value();
    if (file) {
        a.Check(!key && !type,
                "--keys tries every key of FILE as key A and B; it goes without "
                "--key and --key-type");
        list.file = *file;
        list.types = {KR_KEY_A, KR_KEY_B};
        const auto text = ReadFile(*file);
        std::string why;
        if (!text)
            a.Check(false, "cannot read the key file " + *file);
        else if (!ParseKeyFile(*file, *text, list, why))
            a.Check(false, why);
        return list;
    }
    list.keys.push_back({key.value_or(Bytes(6, 0xFF)), 0});
    list.types = {type.value_or("A") == "B" ? KR_KEY_B : KR_KEY_A};
    return list;
}

const char* TypeName(int type) { return type == KR_KEY_A ? "A" : "B"; }

// A MIFARE Classic card under a list of keys. A refused key takes the card out of the
// activation, so every failed authentication activates it again.
class Classic {
  public:
    explicit Classic(int rid) : rid_(rid) {}
    bool Start() { return Activate(rid_, act_); }
    const Activation& activation() const { return act_; }
    bool Authenticate(int type, int block, const Bytes& key) {
        const int r = KR_KeyAuthorization(rid_, type, block, key.data());
        if (r == 1) return true;
        why_ = Why(r);
        Activate(rid_, act_);
        return false;
    }
    // After a refused read or write: the card may have left the activation too.
    void Recover() { Activate(rid_, act_); }
    const std::string& why() const { return why_; }
    int rid() const { return rid_; }

  private:
    int rid_;
    Activation act_;
    std::string why_;
};

// The first key of the list that opens the sector as `type`, or -1.
int FindKey(Classic& card, const KeyList& list, int type, int sector) {
    for (size_t i = 0; i < list.keys.size(); ++i)
        if (card.Authenticate(type, FirstBlock(sector), list.keys[i].key))
            return static_cast<int>(i);
    return -1;
}

struct SectorDump {
    int keyA = -1, keyB = -1;  // indexes into the key list
    std::vector<bool> read;    // per block of the sector
    std::string why;           // of the last refusal
    bool opened() const { return keyA >= 0 || keyB >= 0; }
};

// Reads the sector into image: with key A when known, the blocks it cannot read again with key B.
// The trailer gets the keys as known: key A as found (the card never reads it back), key B as
// read or found; a key not known stays zero.
SectorDump DumpSector(Classic& card, const KeyList& list, int sector, Bytes& image) {
    SectorDump d;
    for (int type : list.types) {
        const int found = FindKey(card, list, type, sector);
        (type == KR_KEY_A ? d.keyA : d.keyB) = found;
        if (found < 0 && d.why.empty()) d.why = card.why();
    }
    const int first = FirstBlock(sector), n = BlocksIn(sector);
    d.read.assign(static_cast<size_t>(n), false);
    if (!d.opened()) return d;
    std::vector<std::pair<int, int>> order;  // (type, key index)
    if (d.keyA >= 0) order.emplace_back(KR_KEY_A, d.keyA);
    if (d.keyB >= 0) order.emplace_back(KR_KEY_B, d.keyB);
    for (const auto& [type, index] : order) {
        if (std::all_of(d.read.begin(), d.read.end(), [](bool b) { return b; })) break;
        bool authenticated = false;
        for (int i = 0; i < n; ++i) {
            if (d.read[static_cast<size_t>(i)]) continue;
            if (!authenticated && !(authenticated = card.Authenticate(
                                        type, first, list.keys[static_cast<size_t>(index)].key))) {
                d.why = card.why();
                break;
            }
            unsigned char data[kBlock];
            const int r = KR_ReadaBlock(card.rid(), first + i, kBlock, data);
            if (r != 1) {
                d.why = Why(r);
                card.Recover();
                authenticated = false;
                continue;
            }
            std::copy(data, data + kBlock, image.begin() + (first + i) * kBlock);
            d.read[static_cast<size_t>(i)] = true;
        }
    }
    const auto trailer = image.begin() + (first + n - 1) * kBlock;
    if (d.keyA >= 0) {
        const Bytes& k = list.keys[static_cast<size_t>(d.keyA)].key;
        std::copy(k.begin(), k.end(), trailer);
    }
    if (d.keyB >= 0) {
        const Bytes& k = list.keys[static_cast<size_t>(d.keyB)].key;
        std::copy(k.begin(), k.end(), trailer + 10);
    }
    return d;
}

Json KeyJson(const KeyList& list, int index) {
    if (index < 0) return Json();
    if (list.file.empty()) return Json::Object().Set("option", "--key");
    return Json::Object().Set("line", list.keys[static_cast<size_t>(index)].line);
}

std::string KeysText(const KeyList& list, const SectorDump& d) {
    std::string s;
    for (int type : list.types) {
        const int index = type == KR_KEY_A ? d.keyA : d.keyB;
        if (!s.empty()) s += ", ";
        s += std::string("key ") + TypeName(type) + ": " + (index < 0 ? "none" : list.Name(index));
    }
    return s;
}

std::string BlockLine(int block, const unsigned char* d) {
    std::string ascii;
    for (int i = 0; i < kBlock; ++i)
        ascii += (d[i] >= 0x20 && d[i] < 0x7F) ? static_cast<char>(d[i]) : '.';
    return Padded(block, 3) + "  " + Hex(d, kBlock) + "  |" + ascii + "|\n";
}

}  // namespace

int MfcImageDump(Context& c) {
    Args a(c);
    const KeyList keys = KeyListOptions(a);
    const auto output = a.StringOption("--output");
    a.Check(!output || !output->empty(), "--output needs a file name");
    if (!a.Done()) return a.Refuse();
    Classic card(c.rid());
    if (!card.Start()) return Error(c.where + ": no card activated: " + card.activation().why);
    const Activation act = card.activation();
    const int sectors = SectorsOf(act.sak);
    const int blocks = FirstBlock(sectors - 1) + BlocksIn(sectors - 1);
    const char* kind = SuggestKind(act.atqa, act.sak);
    const std::string source =
        keys.file.empty() ? std::string("key ") + TypeName(keys.types[0])
                          : "keys of " + keys.file + " (" + std::to_string(keys.keys.size()) + ")";
    if (!c.json) {
        std::printf("UID %s, %s, %d sectors, %s\n", Hex(act.uid, act.uidLength).c_str(), kind,
                    sectors, source.c_str());
    }
    Bytes image(static_cast<size_t>(blocks * kBlock), 0);
    Json list = Json::Array();
    ProgressBar bar(sectors, !c.json);
    bar.Show(0);
    int closed = 0, unread = 0;
    for (int sector = 0; sector < sectors; ++sector) {
        const SectorDump d = DumpSector(card, keys, sector, image);
        Json entry = Json::Object().Set("sector", sector);
        if (!keys.file.empty()) {
            entry.Set("key_a", KeyJson(keys, d.keyA)).Set("key_b", KeyJson(keys, d.keyB));
        }
        std::string lines = "sector " + Padded(sector, 2);
        if (!d.opened()) {
            ++closed;
            const std::string why = keys.file.empty() ? "authentication failed: " + d.why
                                                      : "no key of " + keys.file + " opened it";
            entry.Set("error", why);
            lines += ": " + why + "\n";
        } else {
            if (!keys.file.empty()) lines += "  " + KeysText(keys, d);
            lines += "\n";
            Json blockList = Json::Array();
            const int first = FirstBlock(sector);
            for (int i = 0; i < BlocksIn(sector); ++i) {
                const unsigned char* data = image.data() + (first + i) * kBlock;
                if (!d.read[static_cast<size_t>(i)]) {
                    ++unread;
                    blockList.Push(Json::Object().Set("block", first + i).Set("error", d.why));
                    if (!output) lines += Padded(first + i, 3) + "  " + d.why + "\n";
                    continue;
                }
                if (!output) {
                    blockList.Push(Json::Object()
                                       .Set("block", first + i)
                                       .Set("data", Json::HexBytes(data, kBlock)));
                    lines += BlockLine(first + i, data);
                }
            }
            if (!output || unread) entry.Set("blocks", blockList);
        }
        if (!c.json) bar.Print(lines, sector + 1);
        list.Push(entry);
    }
    bar.End();
    std::string why;
    const bool saved = !output || WriteFile(*output, image, why);
    const bool ok = saved && closed == 0 && unread == 0;
    if (c.json) {
        Json result = Json::Object()
                          .Set("ok", ok)
                          .Set("uid", Json::HexBytes(act.uid, static_cast<size_t>(act.uidLength)))
                          .Set("kind", kind);
        if (keys.file.empty()) result.Set("key_type", TypeName(keys.types[0]));
        result.Set("sectors", list);
        if (output && saved)
            result.Set("output", *output).Set("bytes", static_cast<long long>(image.size()));
        Emit(result);
    } else if (output && saved) {
        std::printf("%s bytes written to %s\n", Count(image.size()).c_str(), output->c_str());
    }
    if (!saved) return Error(c.where + ": " + why);
    if (ok) return kExitOk;
    std::string what;
    if (closed) {
        what = std::to_string(closed) + " of " + std::to_string(sectors) + " sectors not " +
               (keys.file.empty() ? "readable with key " + std::string(TypeName(keys.types[0]))
                                  : "opened by any key of " + keys.file);
    }
    if (unread) what += (what.empty() ? "" : "; ") + std::to_string(unread) + " block(s) not read";
    if (output) what += " (zeros in the image)";
    return Error(c.where + ": " + what);
}

namespace {

// Access bits (trailer bytes 6 to 8) hold each condition bit twice, once inverted; a trailer whose
// copies disagree locks its sector for good.
bool AccessBitsValid(const unsigned char* t) {
    const int c1 = t[7] >> 4, c2 = t[8] & 0x0F, c3 = t[8] >> 4;
    const int n1 = t[6] & 0x0F, n2 = t[6] >> 4, n3 = t[7] & 0x0F;
    return (c1 ^ n1) == 0x0F && (c2 ^ n2) == 0x0F && (c3 ^ n3) == 0x0F;
}

bool IsClassic(unsigned char sak) {
    return sak == 0x08 || sak == 0x18 || sak == 0x09 || sak == 0x28 || sak == 0x38;
}

size_t ImageSize(int sectors) {
    return static_cast<size_t>((FirstBlock(sectors - 1) + BlocksIn(sectors - 1)) * kBlock);
}

struct Candidate {
    int type;
    Bytes key;
    std::string name;  // "image key A", "line 3", "--key"
};

}  // namespace

int MfcRestore(Context& c) {
    Args a(c);
    KeyList keys = KeyListOptions(a);
    const bool trailers = a.Flag("--trailers");
    const bool block0 = a.Flag("--block0");
    const std::string path = a.String("FILE");
    Bytes image;
    if (!path.empty()) {
        const auto data = ReadFile(path);
        a.Check(data.has_value(), "cannot read " + path);
        if (data) image = *data;
        a.Check(!data || image.size() == ImageSize(5) || image.size() == ImageSize(16) ||
                    image.size() == ImageSize(40),
                path + " holds " + Count(image.size()) +
                    " bytes; a MIFARE Classic image has 320 (Mini), 1,024 (1K) or 4,096 (4K)");
    }
    // Trailers written from the image must not lock a sector: all of them are checked first.
    std::vector<bool> inImage;
    if (!image.empty() && a.error().empty()) {
        const int sectors = image.size() == ImageSize(5)    ? 5
                            : image.size() == ImageSize(16) ? 16
                                                            : 40;
        for (int s = 0; s < sectors; ++s) {
            const unsigned char* t = image.data() + (FirstBlock(s) + BlocksIn(s) - 1) * kBlock;
            inImage.push_back(AccessBitsValid(t));
            a.Check(!trailers || inImage.back(),
                    "the trailer of sector " + std::to_string(s) + " in " + path +
                        " has access bits that contradict each other (a sector the dump did not "
                        "read?); --trailers would lock it: nothing written");
        }
    }
    if (!a.Done()) return a.Refuse();
    Classic card(c.rid());
    if (!card.Start()) return Error(c.where + ": no card activated: " + card.activation().why);
    const Activation act = card.activation();
    if (!IsClassic(act.sak)) {
        return Error(c.where + ": the card is not a MIFARE Classic (" +
                     SuggestKind(act.atqa, act.sak) + "): nothing written");
    }
    const int sectors = SectorsOf(act.sak);
    const char* kind = SuggestKind(act.atqa, act.sak);
    if (ImageSize(sectors) != image.size()) {
        return Error(c.where + ": " + path + " holds " + Count(image.size()) + " bytes and the " +
                     kind + " " + Count(ImageSize(sectors)) + ": nothing written");
    }
    // A 4-byte UID is followed by its check byte; a block 0 with a wrong one would leave a card
    // that no reader can select again.
    if (block0 && act.uidLength == 4 && (image[0] ^ image[1] ^ image[2] ^ image[3]) != image[4]) {
        return Error(c.where + ": block 0 of " + path +
                     " has a wrong check byte after its UID: nothing written");
    }
    if (!c.json) {
        std::printf("UID %s, %s: restoring %s (data blocks%s%s)\n",
                    Hex(act.uid, act.uidLength).c_str(), kind, path.c_str(),
                    block0 ? ", block 0" : "", trailers ? ", sector trailers" : "");
    }
    std::vector<int> written;
    Json list = Json::Array();
    // Block 0 first: the card's answer to the block-0 command tells whether it takes one (a card
    // with a fixed block 0 refuses the command), and nothing else is written when it does not.
    if (block0) {
        const int r = KR_WriteaBlock0(c.rid(), 0, kBlock, image.data());
        if (r != 1) {
            const std::string why = Why(r);
            if (c.json) Emit(Json::Object().Set("ok", false).Set("written", Json::Array()));
            return Error(c.where + ": the card took no block 0 (" + why +
                         "; a card with a fixed block 0 refuses the block-0 command): nothing "
                         "written");
        }
        written.push_back(0);
        if (!c.json) std::printf("block   0 written\n");
        if (!card.Start()) {
            return Error(c.where + ": the card was not activated again after block 0: " +
                         card.activation().why);
        }
    }
    // When no key list is given, the default key goes after the image's own keys as both key A
    // and key B (or as the --key-type given).
    if (keys.file.empty() && !keys.typeGiven) keys.types = {KR_KEY_A, KR_KEY_B};
    int failed = 0, skipped = 0;
    for (int sector = 0; sector < sectors; ++sector) {
        const int first = FirstBlock(sector), n = BlocksIn(sector);
        const int trailer = first + n - 1;
        Json entry = Json::Object().Set("sector", sector);
        if (!inImage[static_cast<size_t>(sector)]) {
            ++skipped;
            entry.Set("skipped", "not in the image");
            list.Push(entry);
            if (!c.json)
                std::printf("sector %s: skipped, not in the image\n", Padded(sector, 2).c_str());
            continue;
        }
        const unsigned char* t = image.data() + trailer * kBlock;
        std::vector<Candidate> cands = {{KR_KEY_A, Bytes(t, t + 6), "image key A"},
                                        {KR_KEY_B, Bytes(t + 10, t + 16), "image key B"}};
        for (int type : keys.types)
            for (size_t i = 0; i < keys.keys.size(); ++i)
                cands.push_back({type, keys.keys[i].key, keys.Name(static_cast<int>(i))});
        std::vector<int> todo;
        for (int b = first; b < trailer; ++b)
            if (b != 0) todo.push_back(b);
        if (trailers) todo.push_back(trailer);
        int current = -1;  // the candidate the sector is authenticated with
        std::vector<int> sectorWritten;
        std::string failure;
        for (int b : todo) {
            std::string why;
            bool done = false;
            // The current key first, then every other that opens the sector.
            for (int k = -1; k < static_cast<int>(cands.size()) && !done; ++k) {
                const int cand = k < 0 ? current : k;
                if (cand < 0 || (k >= 0 && cand == current)) continue;
                const Candidate& cd = cands[static_cast<size_t>(cand)];
                if (cand != current) {
                    current = -1;
                    if (!card.Authenticate(cd.type, first, cd.key)) {
                        if (why.empty()) why = "no key opened the sector: " + card.why();
                        continue;
                    }
                    current = cand;
                }
                const int r = KR_WriteaBlock(c.rid(), b, kBlock, image.data() + b * kBlock);
                if (r == 1) {
                    done = true;
                    break;
                }
                why = "refused with " + cd.name + ": " + Why(r);
                card.Recover();
                current = -1;
            }
            if (!done) {
                failure = "block " + std::to_string(b) + " not written: " + why;
                break;
            }
            sectorWritten.push_back(b);
            written.push_back(b);
        }
        Json blocksJson = Json::Array();
        for (int b : sectorWritten) blocksJson.Push(b);
        entry.Set("written", blocksJson);
        if (!failure.empty()) {
            ++failed;
            entry.Set("error", failure);
        }
        list.Push(entry);
        if (!c.json) {
            std::string line = "sector " + Padded(sector, 2);
            if (!sectorWritten.empty()) {
                line += "  block";
                line += sectorWritten.size() > 1 ? "s " : " ";
                for (size_t i = 0; i < sectorWritten.size(); ++i)
                    line += (i ? " " : "") + std::to_string(sectorWritten[i]);
                line += " written";
            }
            if (!failure.empty()) line += (sectorWritten.empty() ? ": " : "; ") + failure;
            std::printf("%s\n", line.c_str());
        }
    }
    if (c.json) {
        Json all = Json::Array();
        for (int b : written) all.Push(b);
        Emit(Json::Object()
                 .Set("ok", failed == 0)
                 .Set("uid", Json::HexBytes(act.uid, static_cast<size_t>(act.uidLength)))
                 .Set("kind", kind)
                 .Set("written", all)
                 .Set("sectors", list));
    } else {
        std::printf("%zu block(s) written\n", written.size());
    }
    if (failed)
        return Error(c.where + ": " + std::to_string(failed) + " of " + std::to_string(sectors) +
                     " sectors not fully written");
    return kExitOk;
}

// ---- Ultralight and NTAG ---------------------------------------------------------------------

namespace {

// The page layout of a tag: what a restore may write, by kind of page.
struct PageLayout {
    const char* kind;
    int pages;
    int userEnd;              // user memory: pages 4 to userEnd - 1
    std::vector<int> lock;    // lock bytes (page 2, the dynamic lock page)
    std::vector<int> config;  // configuration (AUTH0, AUTH1, CFG0, CFG1, ...)
    std::vector<int> never;   // never written from an image: counter, keys, password, PACK
    std::vector<int> hidden;  // read back as zeros: never read into the image
};

std::optional<PageLayout> LayoutOf(int rid, Activation& act, std::string& why) {
    unsigned char v[8] = {};
    if (KR_NTag_GetVersion(rid, v) == 1 && v[1] == 0x04) {
        const int n = v[6] == 0x0F   ? 45
                      : v[6] == 0x11 ? 135
                      : v[6] == 0x13 ? 231
                      : v[6] == 0x0B ? 20
                      : v[6] == 0x0E ? 41
                                     : 0;
        if (v[2] == 0x04 && n >= 45) {
            const char* name = n == 45 ? "NTAG213" : n == 135 ? "NTAG215" : "NTAG216";
            return PageLayout{name,          n, n - 5, {2, n - 5}, {n - 4, n - 3}, {n - 2, n - 1},
                              {n - 2, n - 1}};
        }
        if (v[2] == 0x03 && (n == 20 || n == 41)) {
            // Ultralight EV1: user memory, then (41 pages) a lock page, then CFG0, CFG1, PWD, PACK.
            const char* name =
                n == 20 ? "MIFARE Ultralight EV1 (MF0UL11)" : "MIFARE Ultralight EV1 (MF0UL21)";
            std::vector<int> lock = {2};
            if (n == 41) lock.push_back(n - 5);
            return PageLayout{
                name, n, n == 20 ? 16 : 36, lock, {n - 4, n - 3}, {n - 2, n - 1}, {n - 2, n - 1}};
        }
        why = "GET_VERSION names a tag of unknown layout (" + Hex(v, 8) + ")";
        return std::nullopt;
    }
    // No GET_VERSION: an Ultralight or an Ultralight C; the tag left the activation on the NAK.
    if (!Activate(rid, act)) {
        why = "the tag was not activated again: " + act.why;
        return std::nullopt;
    }
    unsigned char probe[16];
    if (KR_UltraLightRead(rid, 0x10, probe) == 1) {
        // Pages 0x28 lock bytes, 0x29 counter, 0x2A AUTH0, 0x2B AUTH1, 0x2C-0x2F the key.
        return PageLayout{"MIFARE Ultralight C",
                          48,
                          0x28,
                          {2, 0x28},
                          {0x2A, 0x2B},
                          {0x29, 0x2C, 0x2D, 0x2E, 0x2F},
                          {0x2C, 0x2D, 0x2E, 0x2F}};
    }
    if (!Activate(rid, act)) {
        why = "the tag was not activated again: " + act.why;
        return std::nullopt;
    }
    return PageLayout{"MIFARE Ultralight", 16, 16, {2}, {}, {}, {}};
}

bool Has(const std::vector<int>& pages, int p) {
    return std::find(pages.begin(), pages.end(), p) != pages.end();
}

// The sizes of the tags above, for refusing a file before the link opens.
const std::vector<int> kUlPages = {16, 20, 41, 45, 48, 135, 231};

// --auth KEY (Ultralight C) or --pwd PWD [--pack PACK] (NTAG, Ultralight EV1). The bytes are
// secrets: a refusal names the option, never its value.
struct TagAuth {
    std::optional<Bytes> key, pwd, pack;
};

TagAuth TagAuthOptions(Args& a) {
    TagAuth t;
    t.key = a.HexOption("--auth", HexSize::Exactly(16));
    t.pwd = a.SecretHexOption("--pwd", 4);
    t.pack = a.SecretHexOption("--pack", 2);
    a.Check(!t.pack || t.pwd, "--pack goes with --pwd");
    a.Check(!t.key || !t.pwd, "--auth (Ultralight C) and --pwd (NTAG) do not go together");
    return t;
}

// Authenticates the activated tag as the options say; false with the error line printed. A PACK
// other than 00 00 comes back from the export as -1 with a clear error channel; it is taken
// unless --pack names another.
bool TagAuthenticate(Context& c, const TagAuth& t) {
    if (t.key) {
        const int r = KR_UltraLightCAuth(c.rid(), t.key->data());
        if (r == 1) return true;
        Failed(c, "authentication", r);
        return false;
    }
    if (!t.pwd) return true;
    unsigned char got[2] = {0, 0};
    const int r = KR_NTag_Password_Auth(c.rid(), t.pwd->data(), got);
    if (r != 1 && !(r == -1 && KR_GetLastError() == KR_ERROR_NONE)) {
        Failed(c, "authentication with the password", r);
        return false;
    }
    if (t.pack && *t.pack != Bytes(got, got + 2)) {
        Error(c.where +
              ": authentication with the password: the tag's PACK is not the one given "
              "with --pack");
        return false;
    }
    return true;
}

// Activates the Type A tag, finds its layout and authenticates it as the options say; an error
// line when any of it fails.
std::optional<PageLayout> UlPrepare(Context& c, const TagAuth& auth, Activation& act) {
    if (!Activate(c.rid(), act)) {
        Error(c.where + ": no card activated: " + act.why);
        return std::nullopt;
    }
    if (act.sak != 0x00 || (act.atqa >> 8) != 0x44) {
        Error(c.where + ": the card is not an Ultralight or NTAG (" +
              SuggestKind(act.atqa, act.sak) + ")");
        return std::nullopt;
    }
    std::string why;
    auto layout = LayoutOf(c.rid(), act, why);
    if (!layout) {
        Error(c.where + ": " + why);
        return std::nullopt;
    }
    if (!Activate(c.rid(), act)) {
        Error(c.where + ": no card activated: " + act.why);
        return std::nullopt;
    }
    if (!TagAuthenticate(c, auth)) return std::nullopt;
    return layout;
}

}  // namespace

int UlDump(Context& c) {
    Args a(c);
    const TagAuth auth = TagAuthOptions(a);
    const auto output = a.StringOption("--output");
    a.Check(!output || !output->empty(), "--output needs a file name");
    if (!a.Done()) return a.Refuse();
    Activation act;
    const auto layout = UlPrepare(c, auth, act);
    if (!layout) return kExitFailed;
    Bytes image(static_cast<size_t>(layout->pages * kPage), 0);
    std::vector<int> unread;
    std::string why;
    // Four pages a read; pages that read back as zeros (keys, password) are not asked for.
    for (int p = 0; p < layout->pages; p += 4) {
        if (Has(layout->hidden, p)) continue;
        unsigned char d[16];
        const int r = KR_UltraLightRead(c.rid(), p, d);
        if (r != 1) {
            why = Why(r);
            for (int i = p; i < std::min(p + 4, layout->pages); ++i) unread.push_back(i);
            // The NAK took the tag out of the activation.
            if (!Activate(c.rid(), act) || !TagAuthenticate(c, auth)) return kExitFailed;
            continue;
        }
        for (int i = 0; i < 4 && p + i < layout->pages; ++i) {
            if (Has(layout->hidden, p + i)) continue;  // a window that reaches them
            std::copy(d + i * kPage, d + (i + 1) * kPage, image.begin() + (p + i) * kPage);
        }
    }
    // A partial image is not saved: restoring it would write zeros over the pages not read.
    std::string fileWhy;
    const bool saved = !output || (unread.empty() && WriteFile(*output, image, fileWhy));
    if (output && !unread.empty()) fileWhy = "nothing saved to " + *output;
    const bool ok = saved && unread.empty();
    if (c.json) {
        Json result = Json::Object()
                          .Set("ok", ok)
                          .Set("uid", Json::HexBytes(act.uid, static_cast<size_t>(act.uidLength)))
                          .Set("kind", layout->kind)
                          .Set("pages", layout->pages);
        Json list = Json::Array();
        for (int p : unread) list.Push(p);
        result.Set("unread", list);
        if (output && saved)
            result.Set("output", *output).Set("bytes", static_cast<long long>(image.size()));
        else if (!output)
            result.Set("data", Json::HexBytes(image.data(), image.size()));
        Emit(result);
    } else {
        std::printf("UID %s, %s, %d pages\n", Hex(act.uid, act.uidLength).c_str(), layout->kind,
                    layout->pages);
        if (!output) {
            for (int p = 0; p < layout->pages; ++p)
                std::printf("page %3d  %s\n", p, Hex(image.data() + p * kPage, kPage).c_str());
        } else if (saved) {
            std::printf("%s bytes written to %s\n", Count(image.size()).c_str(), output->c_str());
        }
    }
    if (!unread.empty()) {
        return Error(c.where + ": " + std::to_string(unread.size()) + " page(s) from page " +
                     std::to_string(unread.front()) + " not read: " + why +
                     (output ? "; " + fileWhy : ""));
    }
    if (!saved) return Error(c.where + ": " + fileWhy);
    return kExitOk;
}

int UlRestore(Context& c) {
    Args a(c);
    const TagAuth auth = TagAuthOptions(a);
    const bool otp = a.Flag("--otp");
    const bool lock = a.Flag("--lock");
    const bool config = a.Flag("--config");
    const std::string path = a.String("FILE");
    Bytes image;
    if (!path.empty()) {
        const auto data = ReadFile(path);
        a.Check(data.has_value(), "cannot read " + path);
        if (data) image = *data;
        const bool known = std::any_of(kUlPages.begin(), kUlPages.end(),
                                       [&](int n) { return image.size() == size_t(n) * kPage; });
        a.Check(!data || known, path + " holds " + Count(image.size()) +
                                    " bytes, the image of no Ultralight or NTAG tag (64, 80, "
                                    "164, 180, 192, 540 or 924 bytes)");
    }
    if (!a.Done()) return a.Refuse();
    Activation act;
    const auto layout = UlPrepare(c, auth, act);
    if (!layout) return kExitFailed;
    if (image.size() != static_cast<size_t>(layout->pages * kPage)) {
        return Error(c.where + ": " + path + " holds " + Count(image.size()) + " bytes and the " +
                     layout->kind + " " + Count(static_cast<size_t>(layout->pages * kPage)) +
                     ": nothing written");
    }
    // User pages first, then configuration, the one-time page and the lock bytes last: a lock
    // written earlier would refuse the pages after it, and setting one-time or lock bits cannot
    // be undone, so those go only when asked for. UID pages (0, 1), counters, keys, the password
    // and PACK (which read back as zeros) are never written from an image.
    std::vector<int> pages;
    for (int p = 4; p < layout->userEnd; ++p) pages.push_back(p);
    if (config)
        for (int p : layout->config) pages.push_back(p);
    if (otp) pages.push_back(3);
    if (lock)
        for (int p : layout->lock) pages.push_back(p);
    if (!c.json) {
        std::printf("UID %s, %s: restoring %s (user pages 4 to %d%s%s%s)\n",
                    Hex(act.uid, act.uidLength).c_str(), layout->kind, path.c_str(),
                    layout->userEnd - 1, config ? ", configuration" : "",
                    otp ? ", one-time page" : "", lock ? ", lock bytes" : "");
    }
    std::vector<int> written;
    std::string failure;
    for (int p : pages) {
        const int r = KR_UltraLightWrite(c.rid(), p, image.data() + p * kPage);
        if (r != 1) {
            failure = "page " + std::to_string(p) + " not written: " + Why(r);
            break;
        }
        written.push_back(p);
    }
    if (c.json) {
        Json list = Json::Array();
        for (int p : written) list.Push(p);
        Emit(Json::Object()
                 .Set("ok", failure.empty())
                 .Set("uid", Json::HexBytes(act.uid, static_cast<size_t>(act.uidLength)))
                 .Set("kind", layout->kind)
                 .Set("written", list));
    } else {
        std::printf("%zu page(s) written\n", written.size());
    }
    if (!failure.empty()) return Error(c.where + ": " + failure + " (the pages before it are)");
    return kExitOk;
}

}  // namespace kr::tool
