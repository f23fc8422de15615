// SPDX-License-Identifier: MIT
// Subcommands for ISO 15693 (vicinity) tags: inventory, block read and write, system
// information; and the demo step for an ISO 15693 tag with the ST25DV transfer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

constexpr int kUidSize = 8;
constexpr int kInventoryRecord = 1 + kUidSize;  // DSFID, UID
constexpr int kMaxMultiWrite = 255;

struct Tag {
    // Kept in the byte order the reader delivers and never reversed, so a UID copied from the
    // inventory output can be given back as --uid.
    unsigned char uid[kUidSize] = {};
    int dsfid = -1;  // -1 when the UID was given rather than found
};

// --uid, shared by the subcommands that address one tag.
std::optional<Bytes> UidOption(Args& a) { return a.HexOption("--uid", HexSize::Exactly(kUidSize)); }

// Puts the reader into its ISO 15693 mode, then takes the given UID or finds one tag by
// inventory. False with the error line printed.
bool FindTag(Context& c, const std::optional<Bytes>& uid, Tag& t) {
    const int s = KR_SearchCardModeEx(c.rid(), KR_SEARCH_ISO15693, KR_SEARCH_ISO15693_PARAMETER);
    if (s != 1) return Failed(c, "ISO 15693 search mode", s), false;
    if (uid) {
        std::memcpy(t.uid, uid->data(), kUidSize);
        return true;
    }
    unsigned char data[1024], length = 0;
    const int r = KR_ISO15693_Inventory(c.rid(), data, &length);
    if (r != 1) return Failed(c, "inventory", r), false;
    if (length < kInventoryRecord) {
        return Error(c.where + ": inventory: the reader answered " + std::to_string(length) +
                     " bytes, not a tag's DSFID and UID"),
               false;
    }
    t.dsfid = data[0];
    std::memcpy(t.uid, data + 1, kUidSize);
    return true;
}

struct SystemInfo {
    // A value of -1 means that the tag's flags did not announce the field. The block count and
    // block size share one flag, so they are either both set or both -1.
    int flags = 0, dsfid = -1, afi = -1, blocks = -1, blockSize = -1, ic = -1;
};

// The fields the information flags announce, in their order after the UID.
bool ParseSystemInfo(const unsigned char* d, int n, SystemInfo& s) {
    // The flags byte and the UID come in every answer, so fewer than 9 bytes cannot be valid.
    if (n < 1 + kUidSize) return false;
    s.flags = d[0];
    int at = 1 + kUidSize;
    // True when the field is not announced or still fits in the answer. It captures by reference
    // and so sees `at` move on. With flags 0x0F all fields are present: DSFID at 9, AFI at 10,
    // blocks at 11 and 12, IC reference at 13, which takes 14 bytes.
    auto need = [&](int bit, int width) { return !(s.flags & bit) || at + width <= n; };
    if (!need(0x01, 1)) return false;
    if (s.flags & 0x01) s.dsfid = d[at++];
    if (!need(0x02, 1)) return false;
    if (s.flags & 0x02) s.afi = d[at++];
    if (!need(0x04, 2)) return false;
    if (s.flags & 0x04) {
        // The tag sends both values less one, and the size only in the low five bits: 3F 03 means
        // 64 blocks of 4 bytes.
        s.blocks = d[at] + 1;
        s.blockSize = (d[at + 1] & 0x1F) + 1;
        at += 2;
    }
    if (!need(0x08, 1)) return false;
    // The last field handled, so `at` need not move on.
    if (s.flags & 0x08) s.ic = d[at];
    return true;
}

bool ReadSystemInfo(Context& c, const Tag& t, SystemInfo& s, Bytes* raw = nullptr) {
    unsigned char info[1024], length = 0;
    const int r =
        KR_ISO15693_Get_System_Information(c.rid(), KR_ISO15693_ADDRESSED, t.uid, info, &length);
    if (r != 1) return Failed(c, "system information", r), false;
    if (!ParseSystemInfo(info, length, s)) {
        return Error(c.where + ": system information: the tag's answer (" + std::to_string(length) +
                     " bytes) does not hold what its flags announce"),
               false;
    }
    if (raw) raw->assign(info, info + length);
    return true;
}

int Inventory(Context& c) {
    Args a(c);
    const bool all = a.Flag("--all");
    const int afi = static_cast<int>(a.IntOption("--afi", 0, 255).value_or(0));
    a.Check(all || afi == 0, "--afi goes with --all");
    if (!a.Done()) return a.Refuse();
    const int s = KR_SearchCardModeEx(c.rid(), KR_SEARCH_ISO15693, KR_SEARCH_ISO15693_PARAMETER);
    if (s != 1) return Failed(c, "ISO 15693 search mode", s);
    unsigned char data[1024], length = 0;
    Json tags = Json::Array();
    auto add = [&](const unsigned char* record) {
        if (c.json) {
            tags.Push(Json::Object()
                          .Set("dsfid", record[0])
                          .Set("uid", Json::HexBytes(record + 1, kUidSize)));
        } else {
            std::printf("UID %s  DSFID %02X\n", Hex(record + 1, kUidSize).c_str(), record[0]);
        }
    };
    if (!all) {
        const int r = KR_ISO15693_Inventory(c.rid(), data, &length);
        if (r != 1) return Failed(c, "inventory", r);
        if (length < kInventoryRecord)
            return Error(c.where + ": inventory: no tag's DSFID and UID in the answer");
        add(data);
    } else {
        const int r = KR_ISO15693_Multi_Inventory(c.rid(), afi, 0, data, &length);
        if (r != 1) return Failed(c, "inventory of every tag", r);
        // A record count, then DSFID and UID per tag.
        if (length < 1 || length != 1 + data[0] * kInventoryRecord) {
            return Error(c.where + ": inventory of every tag: the reader's answer (" +
                         std::to_string(length) + " bytes) is not a list of tags");
        }
        for (int i = 0; i < data[0]; ++i) add(data + 1 + i * kInventoryRecord);
    }
    if (c.json) Emit(Json::Object().Set("ok", true).Set("tags", tags));
    return kExitOk;
}

int Read(Context& c) {
    Args a(c);
    const auto uid = UidOption(a);
    const int count = static_cast<int>(a.IntOption("--count", 1, 255).value_or(1));
    const int block = static_cast<int>(a.Int("BLOCK", 0, 255));
    a.Check(block + count <= 256, "--count " + std::to_string(count) + " from block " +
                                      std::to_string(block) + " goes past block 255");
    if (!a.Done()) return a.Refuse();
    Tag t;
    if (!FindTag(c, uid, t)) return kExitFailed;
    unsigned char data[1024], length = 0;
    const int r =
        KR_ISO15693_Read(c.rid(), KR_ISO15693_ADDRESSED, t.uid, block, count, data, &length);
    if (r != 1) {
        return Failed(
            c, "read of " + std::to_string(count) + " block(s) from block " + std::to_string(block),
            r);
    }
    // The length byte holds the data length modulo 256: the block sizes (1 to 32 bytes) that
    // fit it, and the tag's own word when more than one does.
    int size = 0, fits = 0;
    for (int s = 1; s <= 32; ++s) {
        if (count * s <= static_cast<int>(sizeof data) && (count * s) % 256 == length)
            size = s, ++fits;
    }
    if (fits > 1) {
        SystemInfo s;
        if (!ReadSystemInfo(c, t, s)) return kExitFailed;
        size = (count * s.blockSize) % 256 == length ? s.blockSize : 0;
    }
    if (size == 0) {
        return Error(c.where + ": read: " + std::to_string(length) + " bytes do not make " +
                     std::to_string(count) + " block(s)");
    }
    Json blocks = Json::Array();
    for (int i = 0; i < count; ++i) {
        const unsigned char* d = data + i * size;
        if (c.json)
            blocks.Push(Json::Object()
                            .Set("block", block + i)
                            .Set("data", Json::HexBytes(d, static_cast<size_t>(size))));
        else
            std::printf("%3d  %s\n", block + i, Hex(d, size).c_str());
    }
    if (c.json)
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("uid", Json::HexBytes(t.uid, kUidSize))
                 .Set("blocks", blocks));
    return kExitOk;
}

int Write(Context& c) {
    Args a(c);
    const auto uid = UidOption(a);
    const int block = static_cast<int>(a.Int("BLOCK", 0, 255));
    const Bytes data = a.Hex("HEX", HexSize::Between(1, kMaxMultiWrite));
    if (!a.Done()) return a.Refuse();
    Tag t;
    if (!FindTag(c, uid, t)) return kExitFailed;
    SystemInfo s;
    if (!ReadSystemInfo(c, t, s)) return kExitFailed;
    if (s.blockSize < 1) return Error(c.where + ": the tag does not tell its block size");
    const int n = static_cast<int>(data.size());
    if (n % s.blockSize != 0) {
        return Error(c.where + ": the tag's blocks are " + std::to_string(s.blockSize) +
                     " bytes; HEX has " + std::to_string(n));
    }
    const int count = n / s.blockSize;
    if (block + count > s.blocks) {
        return Error(c.where + ": " + std::to_string(count) + " block(s) from block " +
                     std::to_string(block) + " go past the tag's last block " +
                     std::to_string(s.blocks - 1));
    }
    const int r =
        count == 1 ? KR_ISO15693_Write(c.rid(), KR_ISO15693_ADDRESSED, t.uid, block, n, data.data())
                   : KR_ISO15693_MultiWrite(c.rid(), KR_ISO15693_ADDRESSED, t.uid, block, count, n,
                                            data.data());
    if (r != 1)
        return Failed(
            c,
            "write of " + std::to_string(count) + " block(s) from block " + std::to_string(block),
            r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("block", block).Set("blocks", count));
    else
        std::printf("%d block(s) from block %d written\n", count, block);
    return kExitOk;
}

int Info(Context& c) {
    Args a(c);
    const auto uid = UidOption(a);
    if (!a.Done()) return a.Refuse();
    Tag t;
    if (!FindTag(c, uid, t)) return kExitFailed;
    SystemInfo s;
    Bytes raw;
    if (!ReadSystemInfo(c, t, s, &raw)) return kExitFailed;
    // The UID shown is the one in the tag's own answer, right after the flags byte, and not the
    // one from the option. ParseSystemInfo has already required those 9 bytes. The pointer is
    // valid only while `raw` is unchanged.
    const unsigned char* tagUid = raw.data() + 1;
    if (c.json) {
        Json o = Json::Object()
                     .Set("ok", true)
                     .Set("uid", Json::HexBytes(tagUid, kUidSize))
                     .Set("info_flags", s.flags);
        // The keys from here on are present in each result; a field that the tag did not announce
        // gets a default-constructed Json instead of a number.
        o.Set("dsfid", s.dsfid >= 0 ? Json(s.dsfid) : Json());
        o.Set("afi", s.afi >= 0 ? Json(s.afi) : Json());
        o.Set("blocks", s.blocks >= 0 ? Json(s.blocks) : Json());
        o.Set("block_size", s.blockSize >= 0 ? Json(s.blockSize) : Json());
        o.Set("ic_reference", s.ic >= 0 ? Json(s.ic) : Json());
        Emit(o);
        return kExitOk;
    }
    // Text output leaves out unannounced fields, whose value is -1.
    auto field = [](const char* name, int v) {
        if (v >= 0) std::printf("%-13s%02X\n", name, v);
    };
    std::printf("%-13s%s\n", "UID", Hex(tagUid, kUidSize).c_str());
    field("DSFID", s.dsfid);
    field("AFI", s.afi);
    if (s.blocks >= 0) std::printf("%-13s%d of %d bytes\n", "blocks", s.blocks, s.blockSize);
    field("IC reference", s.ic);
    return kExitOk;
}

// Read, write and info take --uid and otherwise use the tag that FindTag comes upon; the inventory
// has no such option.
const CommandRegistrar kVicinity(
    {"vicinity",
     "",
     "ISO 15693 tags: inventory, blocks, system information",
     true,
     nullptr,
     {{"inventory", "[--all [--afi N]]", "list one tag (--all: every tag, or those of AFI N)",
       Inventory},
      {"read", "BLOCK [--count N] [--uid HEX]", "print N blocks (default 1) from BLOCK", Read},
      {"write", "BLOCK HEX [--uid HEX]", "write whole blocks (1 to 255 bytes) from BLOCK", Write},
      {"info", "[--uid HEX]", "the tag's system information", Info}},
     "--uid: the 8-byte UID as the inventory lists it (default: the tag the inventory\n"
     "finds). The reader is put into its ISO 15693 search mode first."});

// The demo: an ST25DV in the field, found, read and written as an ISO 15693 tag, then its
// mailbox through the raw transfer.
int DemoVicinity(DemoContext& d) {
    DemoCards card(d.reader, "st25dv", "", -1);
    if (!card.ok()) return 1;

    const int id = d.readerId;
    KR_AntennaStatus(id, 1);
    d.Call("KR_SearchCardModeEx(0x31, 0x00)",
           KR_SearchCardModeEx(id, KR_SEARCH_ISO15693, KR_SEARCH_ISO15693_PARAMETER));
    unsigned char data[1024], length = 0;
    int r = KR_ISO15693_Inventory(id, data, &length);
    if (d.Call("KR_ISO15693_Inventory", r,
               r == 1 ? "DSFID " + Hex(data, 1) + ", UID " + Hex(data + 1, length - 1) : "") != 1 ||
        length < kInventoryRecord)
        return 1;
    unsigned char uid[kUidSize];
    std::memcpy(uid, data + 1, kUidSize);
    r = KR_ISO15693_Get_System_Information(id, KR_ISO15693_UNADDRESSED, uid, data, &length);
    d.Call("KR_ISO15693_Get_System_Information", r,
           r == 1 && length >= 13 ? std::to_string(data[11] + 1) + " blocks of " +
                                        std::to_string(data[12] + 1) + " bytes"
                                  : "");
    const unsigned char block[4] = {'k', 'r', '1', '5'};
    d.Call("KR_ISO15693_Write(block 3)",
           KR_ISO15693_Write(id, KR_ISO15693_ADDRESSED, uid, 3, 4, block), Hex(block, 4));
    const unsigned char more[8] = {0x03, 0x04, 0xD1, 0x01, 0x00, 0x55, 0xFE, 0x00};
    d.Call("KR_ISO15693_MultiWrite(blocks 4-5)",
           KR_ISO15693_MultiWrite(id, KR_ISO15693_ADDRESSED, uid, 4, 2, 8, more), Hex(more, 8));
    r = KR_ISO15693_Read(id, KR_ISO15693_ADDRESSED, uid, 3, 3, data, &length);
    d.Call("KR_ISO15693_Read(blocks 3-5)", r, r == 1 ? Hex(data, length) : "");
    d.Call("KR_ISO15693_Lock_Block(3)", KR_ISO15693_Lock_Block(id, KR_ISO15693_ADDRESSED, uid, 3));
    r = KR_ISO15693_Get_Block_Security(id, KR_ISO15693_ADDRESSED, uid, 2, 3, data, &length);
    d.Call("KR_ISO15693_Get_Block_Security(blocks 2-4)", r, r == 1 ? Hex(data, length) : "");
    // The mailbox: write a message (its length - 1 first), read it back.
    const unsigned char put[] = {0x02, 0xAA, 0x02, 0x04, 'h', 'e', 'l', 'l', 'o'};
    r = KR_ST25DV_Transfer(id, put, sizeof put, data, &length);
    d.Call("KR_ST25DV_Transfer(write message)", r, r == 1 ? "answer " + Hex(data, length) : "");
    const unsigned char get[] = {0x02, 0xAC, 0x02, 0x00, 0x00};
    r = KR_ST25DV_Transfer(id, get, sizeof get, data, &length);
    d.Call("KR_ST25DV_Transfer(read message)", r, r == 1 ? "answer " + Hex(data, length) : "");
    return r == 1 && length == 6 && std::memcmp(data + 1, "hello", 5) == 0 ? 0 : 1;
}

const DemoRegistrar kDemoVicinity({40,
                                   "ISO 15693 tag (ST25DV): inventory, blocks, mailbox transfer",
                                   DemoVicinity});

}  // namespace
}  // namespace kr::tool
