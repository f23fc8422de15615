// SPDX-License-Identifier: MIT
// The console's card views: what each reads from (or writes to) the card in a reader's field,
// as the JSON the page draws. Each runs with the reader taken from its watcher (WithReader).
#include <algorithm>
#include <cstring>
#include <string>

#include "console.h"

namespace kr::console {
namespace {

using tool::Hex;

Json Failure(const std::string& why) { return Json::Object().Set("error", why); }

// The card the watcher saw, or false when the field is empty.
bool CurrentCard(Slot& s, KR_CardInfo& card) {
    std::lock_guard<std::mutex> lock(s.state);
    card = s.card;
    return s.present;
}

// Activates the card again (one poll round of its technology, as the waits do).
bool Activate(Slot& s, int technology, KR_CardInfo& card) {
    card = KR_CardInfo{};
    card.size = sizeof card;
    return KR_WaitForCard(s.rid, technology, 500, &card) == 1;
}

// Runs body(card, out) under the reader's lock on the card the watcher saw, when there is one and
// fits(card) takes it (fits may activate the card again); else the answer is the failure
// `missing`.
template <class Fits, class Body>
Json WithCard(Slot& s, const char* missing, Fits fits, Body body) {
    Json out;
    WithReader(s, [&] {
        KR_CardInfo card;
        if (CurrentCard(s, card) && fits(card))
            body(card, out);
        else
            out = Failure(missing);
    });
    return out;
}

Json Head(const KR_CardInfo& card) {
    return Json::Object().Set("card", CardJson(card)).Set("kind", card.kind);
}

bool IsClassic(int kind) {
    return kind == KR_KIND_MIFARE_CLASSIC_MINI || kind == KR_KIND_MIFARE_CLASSIC_1K ||
           kind == KR_KIND_MIFARE_CLASSIC_4K;
}
bool IsType2(int kind) {
    return kind >= KR_KIND_MIFARE_ULTRALIGHT_FAMILY && kind <= KR_KIND_NTAG216;
}
bool Is15693(int kind) { return kind >= KR_KIND_ISO15693 && kind <= KR_KIND_TAGIT; }
bool IsFelica(int kind) { return kind >= KR_KIND_FELICA && kind <= KR_KIND_FELICA_LITE_S; }

// ---- MIFARE Classic ------------------------------------------------------------------------

struct Key {
    Bytes key;
    std::string label;  // what the page shows: never the value of a key it was given
};

struct Keys {
    std::vector<Key> list;
    ~Keys() {
        for (Key& k : list) Wipe(k.key);
    }
};

// Splits text at white space, commas and semicolons.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> w;
    std::string cur;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ',' || ch == ';') {
            if (!cur.empty()) w.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) w.push_back(std::move(cur));
    return w;
}

// The keys to try: those typed into the page, those of an uploaded key file (one key a line in
// hex, '#' comments), then the well-known ones. "" when all were read, else what was refused
// (by its place, never by its value).
std::string CandidateKeys(const Fields& f, Keys& keys) {
    std::string typed = f("keys");
    std::vector<std::string> words = Words(typed);
    Wipe(typed);
    std::string refused;
    for (size_t i = 0; i < words.size(); ++i) {
        Bytes k;
        if (!tool::ParseHex(words[i], k) || k.size() != 6) {
            if (refused.empty())
                refused = "typed key " + std::to_string(i + 1) + " is not 6 bytes in hex";
        } else {
            keys.list.push_back({k, "typed key " + std::to_string(i + 1)});
        }
        Wipe(k);
        Wipe(words[i]);
    }
    std::string file = f("keyfile");
    size_t at = 0;
    int line = 0;
    while (at < file.size()) {
        const size_t end = std::min(file.find('\n', at), file.size());
        std::string text = file.substr(at, end - at);
        at = end + 1;
        ++line;
        const size_t hash = text.find('#');
        if (hash != std::string::npos) text.resize(hash);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
            text.pop_back();
        size_t lead = 0;
        while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
        if (lead == text.size()) continue;
        Bytes k;
        if (!tool::ParseHex(text.substr(lead), k) || k.size() != 6) {
            if (refused.empty())
                refused = "key file line " + std::to_string(line) + " is not a key";
        } else {
            keys.list.push_back({k, "key file line " + std::to_string(line)});
        }
        Wipe(k);
        Wipe(text);
    }
    Wipe(file);
    // Keys published for factory-new and NFC-formatted cards: their values are no secret.
    static const char* kWellKnown[] = {"FFFFFFFFFFFF", "A0A1A2A3A4A5", "D3F7D3F7D3F7",
                                       "000000000000"};
    for (const char* w : kWellKnown) {
        Bytes k;
        tool::ParseHex(w, k);
        keys.list.push_back({k, std::string("well-known ") + w});
    }
    return refused;
}

int Sectors(int kind) {
    return kind == KR_KIND_MIFARE_CLASSIC_MINI ? 5 : kind == KR_KIND_MIFARE_CLASSIC_4K ? 40 : 16;
}
int FirstBlock(int sector) { return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16; }
int BlockCount(int sector) { return sector < 32 ? 4 : 16; }
int SectorOf(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }

// Authenticates the sector of block with the first key that opens it, key A before key B, the
// key that opened the last sector first. The card is left activated and authenticated; false
// when no key opens it (or the card is gone: gone is set then).
struct Opener {
    Slot& s;
    const Keys& keys;
    bool active = false;
    bool gone = false;
    int lastType = 0x60;
    size_t lastKey = 0;

    bool Open(int block, int& type, size_t& key) {
        std::vector<std::pair<int, size_t>> order{{lastType, lastKey}};
        for (int t : {0x60, 0x61})
            for (size_t k = 0; k < keys.list.size(); ++k)
                if (t != lastType || k != lastKey) order.push_back({t, k});
        for (const auto& [t, k] : order) {
            if (k >= keys.list.size()) continue;
            KR_CardInfo card;
            if (!active && !(active = Activate(s, KR_TECH_TYPE_A, card))) {
                gone = true;
                return false;
            }
            if (KR_KeyAuthorization(s.rid, t, block, keys.list[k].key.data()) == 1) {
                type = lastType = t;
                key = lastKey = k;
                return true;
            }
            active = false;  // a refused key drops the card
        }
        return false;
    }
    // Authenticates again with a key that opened the sector before.
    bool Again(int block, int type, size_t key) {
        KR_CardInfo card;
        if (!active && !(active = Activate(s, KR_TECH_TYPE_A, card))) return false;
        active = KR_KeyAuthorization(s.rid, type, block, keys.list[key].key.data()) == 1;
        return active;
    }
};

Json KeyJson(int type, const Key& k) {
    return Json::Object().Set("type", type == 0x60 ? "A" : "B").Set("source", k.label);
}

}  // namespace

Json MfcRead(Slot& s, const Fields& f) {
    Keys keys;
    const std::string refused = CandidateKeys(f, keys);
    if (!refused.empty()) return Failure(refused);
    return WithCard(
        s, "no MIFARE Classic card in the field", [&](KR_CardInfo& c) { return IsClassic(c.kind); },
        [&](const KR_CardInfo& card, Json& out) {
            out = Head(card);
            Opener o{s, keys};
            Json sectors = Json::Array();
            for (int sector = 0; sector < Sectors(card.kind) && !o.gone; ++sector) {
                const int first = FirstBlock(sector);
                Json sj = Json::Object().Set("sector", sector).Set("firstBlock", first);
                int type = 0;
                size_t key = 0;
                if (!o.Open(first, type, key)) {
                    sj.Set("key", Json()).Set("blocks", Json::Array());
                    sectors.Push(std::move(sj));
                    continue;
                }
                sj.Set("key", KeyJson(type, keys.list[key]));
                Json blocks = Json::Array();
                for (int b = first; b < first + BlockCount(sector); ++b) {
                    unsigned char data[16];
                    if ((o.active || o.Again(first, type, key)) &&
                        KR_ReadaBlock(s.rid, b, 16, data) == 1) {
                        blocks.Push(Json::HexBytes(data, 16));
                    } else {
                        blocks.Push(Json());
                        o.active = false;
                    }
                }
                sj.Set("blocks", std::move(blocks));
                sectors.Push(std::move(sj));
            }
            if (o.gone) out.Set("error", "the card left the field during the read");
            out.Set("sectors", std::move(sectors));
        });
}

Json MfcWrite(Slot& s, const Fields& f) {
    long long block = -1;
    if (!tool::ParseInt(f("block"), 0, 255, block)) return Failure("no block number");
    Bytes data;
    if (!tool::ParseHex(f("data"), data) || data.size() != 16)
        return Failure("a block takes 16 bytes in hex");
    Keys keys;
    const std::string refused = CandidateKeys(f, keys);
    if (!refused.empty()) return Failure(refused);
    const int sector = SectorOf(static_cast<int>(block));
    // Block 0 (the manufacturer's) and the trailers (keys and access bits: a wrong one locks the
    // sector for good) are not written from the page.
    if (block == 0 || block == FirstBlock(sector) + BlockCount(sector) - 1)
        return Failure("the console writes data blocks only: not block 0 nor a sector trailer");
    return WithCard(
        s, "no MIFARE Classic card with that block in the field",
        [&](KR_CardInfo& c) { return IsClassic(c.kind) && sector < Sectors(c.kind); },
        [&](const KR_CardInfo& card, Json& out) {
            Opener o{s, keys};
            // Each key that opens the sector, until one may write: key A may open but not write.
            for (int t : {0x60, 0x61}) {
                for (size_t k = 0; k < keys.list.size(); ++k) {
                    if (!o.Again(FirstBlock(sector), t, k)) continue;
                    if (KR_WriteaBlock(s.rid, static_cast<int>(block), 16, data.data()) != 1) {
                        o.active = false;
                        continue;
                    }
                    unsigned char back[16];
                    const bool read = KR_ReadaBlock(s.rid, static_cast<int>(block), 16, back) == 1;
                    out = Head(card).Set("block", static_cast<int>(block));
                    out.Set("key", KeyJson(t, keys.list[k]));
                    out.Set("data", read ? Json::HexBytes(back, 16) : Json());
                    return;
                }
            }
            out =
                Failure("no key given opens the sector for writing block " + std::to_string(block));
        });
}

// ---- Ultralight and NTAG -------------------------------------------------------------------

namespace {
int Type2Pages(int kind) {
    switch (kind) {
        case KR_KIND_MIFARE_ULTRALIGHT_C:
            return 48;
        case KR_KIND_MIFARE_ULTRALIGHT_EV1:
            return 20;
        case KR_KIND_NTAG213:
            return 45;
        case KR_KIND_NTAG215:
            return 135;
        case KR_KIND_NTAG216:
            return 231;
        default:
            return 16;
    }
}
}  // namespace

Json UltralightRead(Slot& s) {
    return WithCard(
        s, "no Ultralight or NTAG tag in the field",
        [&](KR_CardInfo& c) { return IsType2(c.kind); },
        [&](const KR_CardInfo& card, Json& out) {
            out = Head(card);
            const int pages = Type2Pages(card.kind);
            Json list = Json::Array();
            bool active = false;
            for (int p = 0; p < pages; p += 4) {
                unsigned char data[16];
                KR_CardInfo again;
                const bool ok = (active || (active = Activate(s, KR_TECH_TYPE_A, again))) &&
                                KR_UltraLightRead(s.rid, p, data) == 1;
                for (int i = 0; i < 4 && p + i < pages; ++i)
                    list.Push(ok ? Json::HexBytes(data + 4 * i, 4) : Json());
                if (!ok) active = false;
            }
            out.Set("pages", std::move(list));
        });
}

// ---- ISO 15693 -------------------------------------------------------------------------------

namespace {
struct VicinityInfo {
    int blocks = 0, size = 0, afi = -1, dsfid = -1, ic = -1;
};
// The system information (information flags, UID, then the fields the flags announce).
bool SystemInfo(Slot& s, const unsigned char* uid, VicinityInfo& v) {
    unsigned char info[1024];
    unsigned char len = 0;
    if (KR_ISO15693_Get_System_Information(s.rid, 0x22, uid, info, &len) != 1 || len < 9)
        return false;
    const int flags = info[0];
    size_t at = 9;
    if ((flags & 1) && at < len) v.dsfid = info[at++];
    if ((flags & 2) && at < len) v.afi = info[at++];
    if ((flags & 4) && at + 1 < len) {
        v.blocks = info[at] + 1;
        v.size = (info[at + 1] & 0x1F) + 1;
        at += 2;
    }
    if ((flags & 8) && at < len) v.ic = info[at];
    return v.blocks > 0;
}
}  // namespace

Json Iso15693Read(Slot& s) {
    return WithCard(
        s, "no ISO 15693 tag in the field",
        [&](KR_CardInfo& c) { return Is15693(c.kind) && Activate(s, KR_TECH_ISO15693, c); },
        [&](const KR_CardInfo& card, Json& out) {
            out = Head(card);
            VicinityInfo v;
            if (!SystemInfo(s, card.uid, v)) {
                out.Set("error", "the tag gives no system information with its memory size");
                return;
            }
            out.Set("blocks", v.blocks).Set("blockSize", v.size);
            out.Set("afi", v.afi).Set("dsfid", v.dsfid).Set("icReference", v.ic);
            std::vector<int> security(static_cast<size_t>(v.blocks), -1);
            for (int first = 0; first < v.blocks; first += 64) {
                const int count = std::min(64, v.blocks - first);
                unsigned char status[1024];
                unsigned char len = 0;
                if (KR_ISO15693_Get_Block_Security(s.rid, 0x22, card.uid, first, count, status,
                                                   &len) == 1)
                    for (int i = 0; i < count && i < len; ++i)
                        security[static_cast<size_t>(first + i)] = status[i];
            }
            Json list = Json::Array();
            for (int b = 0; b < v.blocks; ++b) {
                unsigned char data[1024];
                unsigned char len = 0;
                Json bj = Json::Object().Set("block", b);
                if (KR_ISO15693_Read(s.rid, 0x22, card.uid, b, 1, data, &len) == 1)
                    bj.Set("data", Json::HexBytes(data, static_cast<size_t>(v.size)));
                else
                    bj.Set("data", Json());
                const int sec = security[static_cast<size_t>(b)];
                bj.Set("locked", sec < 0 ? Json() : Json((sec & 1) != 0));
                list.Push(std::move(bj));
            }
            out.Set("list", std::move(list));
        });
}

// ---- FeliCa ----------------------------------------------------------------------------------

Json FelicaRead(Slot& s) {
    // Service codes to ask for: the common ones without a key (random, cyclic, purse) and with.
    static const int kCodes[] = {0x0000, 0x0009, 0x000B, 0x000D, 0x000F, 0x0049, 0x004B,
                                 0x0089, 0x008B, 0x0008, 0x000A, 0x0048, 0x1008, 0x100B,
                                 0x1009, 0x1048, 0x104B, 0x2008, 0x200B, 0x2009};
    constexpr int kCount = sizeof kCodes / sizeof kCodes[0];
    return WithCard(
        s, "no FeliCa card in the field",
        [&](KR_CardInfo& c) { return IsFelica(c.kind) && Activate(s, KR_TECH_FELICA, c); },
        [&](const KR_CardInfo& card, Json& out) {
            out = Head(card);
            unsigned char nodes[2 * kCount], versions[2 * kCount];
            for (int i = 0; i < kCount; ++i) {
                nodes[2 * i] = static_cast<unsigned char>(kCodes[i] & 0xFF);
                nodes[2 * i + 1] = static_cast<unsigned char>(kCodes[i] >> 8);
            }
            if (KR_Felica_RequestService(s.rid, card.idm, kCount, nodes, versions) != 1) {
                out.Set("error", "the card does not answer Request Service");
                return;
            }
            Json services = Json::Array();
            for (int i = 0; i < kCount; ++i) {
                const int version = versions[2 * i] | versions[2 * i + 1] << 8;
                if (version == 0xFFFF) continue;
                const int code = kCodes[i];
                char name[8];
                std::snprintf(name, sizeof name, "0x%04X", code);
                Json sj = Json::Object().Set("code", name).Set("keyVersion", version);
                const bool area = (code & 0x3F) == 0 || (code & 0x3F) == 1;
                sj.Set("area", area);
                const bool open = !area && (code & 1) == 1;  // the attribute's bit 0: no key needed
                sj.Set("needsKey", !area && !open);
                Json blocks = Json::Array();
                if (open) {
                    // Single-block reads until the first the card refuses (at most 64 blocks).
                    for (int b = 0; b < 64; ++b) {
                        const unsigned char list[2] = {0x80, static_cast<unsigned char>(b)};
                        unsigned char f1 = 0xFF, f2 = 0xFF, data[16];
                        if (KR_Felica_ReadWithoutEncryption(s.rid, card.idm, 1, nodes + 2 * i, 1, 2,
                                                            list, &f1, &f2, data) != 1 ||
                            f1 != 0 || f2 != 0)
                            break;
                        blocks.Push(Json::HexBytes(data, 16));
                    }
                }
                sj.Set("blocks", std::move(blocks));
                services.Push(std::move(sj));
            }
            out.Set("services", std::move(services));
        });
}

// ---- NDEF ------------------------------------------------------------------------------------

namespace {
// The library holds one NDEF message for the process: one reader's request at a time uses it.
std::mutex g_ndef;

bool NdefTag(int kind) {
    return kind == KR_KIND_MIFARE_CLASSIC_1K || kind == KR_KIND_MIFARE_CLASSIC_4K ||
           IsType2(kind) || Is15693(kind) || kind == KR_KIND_ISO14443_4;
}

// The bytes the tag's mapping has for the message TLV (or the Type 4 message); -1 unknown.
int NdefCapacity(Slot& s, const KR_CardInfo& card) {
    if (IsClassic(card.kind)) return 15 * 3 * 16;
    if (IsType2(card.kind)) {
        // The pages after the capability container up to the first lock or configuration page.
        int reserved = 0;
        if (card.kind >= KR_KIND_NTAG213) reserved = 5;
        if (card.kind == KR_KIND_MIFARE_ULTRALIGHT_C) reserved = 8;
        if (card.kind == KR_KIND_MIFARE_ULTRALIGHT_EV1) reserved = 4;
        return (Type2Pages(card.kind) - 4 - reserved) * 4;
    }
    if (Is15693(card.kind)) {
        KR_CardInfo again;
        VicinityInfo v;
        if (Activate(s, KR_TECH_ISO15693, again) && SystemInfo(s, again.uid, v))
            return std::min(v.blocks * v.size - 4, 196);
    }
    return -1;
}

const char* TnfKind(int tnf, const std::string& type, int uriCode) {
    if (tnf == 1 && type == "U") return "uri";
    if (tnf == 1 && type == "T") return "text";
    if (tnf == 1) return uriCode ? "uri" : "text";
    if (tnf == 2) return "mime";
    if (tnf == 4) return "external";
    return "other";
}

// The records of the library's container, and the size of their encoded message.
Json Records() {
    Json list = Json::Array();
    for (int i = 0; i < 50; ++i) {
        unsigned char tnf = 0, typeLength = 0, uriCode = 0, type[256], data[256];
        int length = 0;
        if (KR_NDEF_GetRecordEx(i, &tnf, &typeLength, type, &uriCode, &length, data) != 1) break;
        const std::string t(reinterpret_cast<char*>(type), typeLength);
        const std::string d(reinterpret_cast<char*>(data), static_cast<size_t>(length));
        const std::string kind = TnfKind(tnf, t, uriCode);
        Json r = Json::Object().Set("kind", kind).Set("tnf", tnf).Set("type", t);
        if (kind == "text") {
            r.Set("text", d);
        } else if (kind == "uri") {
            char prefix[KR_NDEF_URI_PREFIX_SIZE] = "";
            KR_NDEF_UriPrefix(uriCode, prefix, sizeof prefix);
            r.Set("uri", std::string(prefix) + d);
        } else {
            r.Set("hex", Json::HexBytes(data, static_cast<size_t>(length)));
        }
        r.Set("size", length);
        list.Push(std::move(r));
    }
    return list;
}

int EncodedSize(int form) {
    static unsigned char image[26000];
    return KR_NDEF_EncodeMessage(form, image, sizeof image);
}

// The bytes of the tag's message area as they are (from Type 2 page 4, after an ISO 15693 tag's
// capability container), for the page to find what the library does not report of a record (a
// Text record's language); null for other tags or when a read fails.
Json RawMessageArea(Slot& s, const KR_CardInfo& card) {
    Bytes raw;
    KR_CardInfo again;
    if (IsType2(card.kind)) {
        if (!Activate(s, KR_TECH_TYPE_A, again)) return Json();
        const int end = 4 + NdefCapacity(s, card) / 4;
        for (int p = 4; p < end; p += 4) {
            unsigned char data[16];
            if (KR_UltraLightRead(s.rid, p, data) != 1) return Json();
            raw.insert(raw.end(), data, data + 4 * std::min(4, end - p));
        }
    } else if (Is15693(card.kind)) {
        VicinityInfo v;
        if (!Activate(s, KR_TECH_ISO15693, again) || !SystemInfo(s, again.uid, v)) return Json();
        for (int b = 0; b < v.blocks; ++b) {
            unsigned char data[1024];
            unsigned char len = 0;
            if (KR_ISO15693_Read(s.rid, 0x22, again.uid, b, 1, data, &len) != 1) return Json();
            raw.insert(raw.end(), data, data + v.size);
        }
        // The capability container: 4 bytes, or 8 when its third byte is 0.
        const size_t cc = raw.size() > 2 && raw[2] == 0 ? 8 : 4;
        if (raw.size() <= cc) return Json();
        raw.erase(raw.begin(), raw.begin() + static_cast<long>(cc));
    } else {
        return Json();
    }
    return Json::HexBytes(raw.data(), raw.size());
}

// Reads the tag's message into the container and describes it; call with g_ndef held.
Json ReadNdef(Slot& s, const KR_CardInfo& card) {
    const bool type4 = card.kind == KR_KIND_ISO14443_4;
    KR_NDEF_Initial();
    KR_NDEF_ClearRecords();
    const int r = type4 ? KR_NDEF_ReadEx(s.rid, 4) : KR_NDEF_Read(s.rid);
    Json out = Head(card);
    if (r < 0 || (r == 0 && KR_GetLastError() != KR_ERROR_NONE)) {
        out.Set("error", r == -1 && !type4 ? "the tag holds no NDEF message"
                                           : "reading the NDEF message failed: " + tool::Why(r));
        out.Set("records", Json::Array());
    } else {
        out.Set("records", Records());
    }
    out.Set("size", EncodedSize(type4 ? 1 : 0));
    out.Set("capacity", NdefCapacity(s, card));
    out.Set("raw", RawMessageArea(s, card));
    out.Set("form", type4 ? "Type 4 NDEF file" : "NDEF message TLV");
    return out;
}
}  // namespace

Json NdefRead(Slot& s) {
    return WithCard(
        s, "no tag that the library maps NDEF onto is in the field",
        [&](KR_CardInfo& c) { return NdefTag(c.kind); },
        [&](const KR_CardInfo& card, Json& out) {
            std::lock_guard<std::mutex> lock(g_ndef);
            out = ReadNdef(s, card);
        });
}

Json NdefWrite(Slot& s, const Fields& f) {
    long long n = 0;
    if (!tool::ParseInt(f("count"), 0, 50, n)) return Failure("count needs 0 to 50 records");
    return WithCard(
        s, "no tag that the library maps NDEF onto is in the field",
        [&](KR_CardInfo& c) { return NdefTag(c.kind); },
        [&](const KR_CardInfo& card, Json& out) {
            std::lock_guard<std::mutex> lock(g_ndef);
            KR_NDEF_Initial();
            KR_NDEF_ClearRecords();
            for (long long i = 0; i < n; ++i) {
                // Appended, not "r" + to_string(i): GCC 12 at -O3 warns of an overlap there
                // (-Wrestrict).
                std::string p = "r";
                p.append(std::to_string(i)).append("_");
                const std::string kind = f(p + "kind"), value = f(p + "value"),
                                  type = f(p + "type");
                const auto* v = reinterpret_cast<const unsigned char*>(value.data());
                const int len = static_cast<int>(value.size());
                int r = -1;
                const std::string which = "record " + std::to_string(i + 1);
                if (kind == "text") {
                    if (len > 252) {
                        out = Failure(which + ": a Text record holds at most 252 bytes");
                        return;
                    }
                    r = KR_NDEF_AddRecord(0, len, v);
                } else if (kind == "uri") {
                    int prefix = 0;
                    const int code = KR_NDEF_UriCode(value.c_str(), &prefix);
                    if (code <= 0) {
                        out = Failure(which +
                                      ": the URI starts with none of the URI prefixes "
                                      "(http://, https://, tel:, mailto:, urn:nfc:, ...)");
                        return;
                    }
                    r = KR_NDEF_AddRecord(code, len - prefix, v + prefix);
                } else if (kind == "mime" || kind == "external") {
                    Bytes payload;
                    if (!tool::ParseHex(value, payload) || payload.size() > 255 || type.empty() ||
                        type.size() > 255) {
                        out = Failure(which + ": a type and up to 255 payload bytes in hex");
                        return;
                    }
                    const auto* t = reinterpret_cast<const unsigned char*>(type.data());
                    const int tl = static_cast<int>(type.size());
                    const int pl = static_cast<int>(payload.size());
                    r = kind == "mime" ? KR_NDEF_AddMIMERecord(tl, t, pl, payload.data())
                                       : KR_NDEF_AddExternalRecord(tl, t, pl, payload.data());
                } else {
                    out = Failure(which + ": unknown kind '" + kind + "'");
                    return;
                }
                if (r < 0) {
                    out = Failure(which + " was refused");
                    return;
                }
            }
            const bool type4 = card.kind == KR_KIND_ISO14443_4;
            const int r = type4 ? KR_NDEF_SaveEx(s.rid, 4) : KR_NDEF_Save(s.rid);
            if (r < 1) {
                out = Failure("writing the NDEF message failed: " + tool::Why(r));
                return;
            }
            out = ReadNdef(s, card);
            out.Set("written", true);
        });
}

}  // namespace kr::console
