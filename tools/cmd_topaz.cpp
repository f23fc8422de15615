// SPDX-License-Identifier: MIT
// Subcommands for Topaz tags (NFC Forum Type 1): the UID, the static memory, bytes, segments and
// eight-byte blocks; and the demo step that shows the Topaz exports.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// The mask limits the value to two digits, so the text and its terminator fit in the buffer: 0x1A5
// gives "A5".
std::string Hex2(unsigned v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
    return b;
}

// Prints one row per block of eight bytes, numbered from first. A length that is not a multiple of
// eight ends in a shorter row, so 12 bytes from block 2 give row 2 with eight and row 3 with four.
void PrintBlocks(int first, const unsigned char* d, int n) {
    for (int i = 0; i < n; i += 8) {
        const int len = std::min(8, n - i);
        std::string ascii;
        for (int k = 0; k < len; ++k)
            ascii += std::isprint(d[i + k]) ? static_cast<char>(d[i + k]) : '.';
        std::printf("%3d  %s  |%s|\n", first + i / 8, Hex(d + i, len).c_str(), ascii.c_str());
    }
}

// The tag's UID0-UID3: --uid, or what RID answers. False with an error line printed.
struct TopazTag {
    // Four bytes are what the read and write exports take, even though RID has room for up to
    // seven.
    unsigned char uid[4] = {};
};

bool Start(Context& c, const std::optional<Bytes>& given, TopazTag& t) {
    // The reader may have been left searching for another card technology.
    int r = KR_SearchCardMode(c.rid(), KR_SEARCH_TYPE_A);
    if (r != 1) {
        Failed(c, "search mode", r);
        return false;
    }
    if (given) {
        std::copy(given->begin(), given->end(), t.uid);
        return true;
    }
    unsigned char hr0 = 0, hr1 = 0, uid[7] = {};
    int n = 0;
    r = KR_TOPAZ_ReadUID(c.rid(), &hr0, &hr1, &n, uid);
    if (r != 1) {
        Failed(c, "RID", r);
        return false;
    }
    if (n < 4) {
        Error(c.where + ": RID: the tag reported " + std::to_string(n) + " UID bytes, not 4");
        return false;
    }
    std::copy(uid, uid + 4, t.uid);
    return true;
}

std::optional<Bytes> UidOption(Args& a) { return a.HexOption("--uid", HexSize::Exactly(4)); }

int Uid(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    int r = KR_SearchCardMode(c.rid(), KR_SEARCH_TYPE_A);
    if (r != 1) return Failed(c, "search mode", r);
    unsigned char hr0 = 0, hr1 = 0, uid[7] = {};
    int n = 0;
    r = KR_TOPAZ_ReadUID(c.rid(), &hr0, &hr1, &n, uid);
    if (r != 1) return Failed(c, "RID", r);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("hr0", Hex2(hr0))
                 .Set("hr1", Hex2(hr1))
                 .Set("uid", Json::HexBytes(uid, static_cast<size_t>(n))));
        return kExitOk;
    }
    std::printf("HR0  %02X\nHR1  %02X\nUID  %s\n", hr0, hr1, Hex(uid, n).c_str());
    return kExitOk;
}

int All(Context& c) {
    Args a(c);
    const auto uid = UidOption(a);
    if (!a.Done()) return a.Refuse();
    TopazTag t;
    if (!Start(c, uid, t)) return kExitFailed;
    // Blocks 0 to 14 are 15 blocks of 8 bytes, which is exactly 120.
    unsigned char data[120];
    int n = 0;
    const int r = KR_TOPAZ_ReadAll(c.rid(), t.uid, &n, data);
    if (r != 1) return Failed(c, "RALL", r);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("uid", Json::HexBytes(t.uid, 4))
                 .Set("data", Json::HexBytes(data, static_cast<size_t>(n))));
        return kExitOk;
    }
    PrintBlocks(0, data, n);
    return kExitOk;
}

int Read(Context& c) {
    Args a(c);
    const auto uid = UidOption(a);
    // Parsed before BLOCK because its presence sets BLOCK's range. Five block bits and three byte
    // bits fill one address byte: block 31, byte 7 is 31 x 8 + 7 = 255.
    const auto byte = a.IntOption("--byte", 0, 7);
    // The byte commands address five block bits; READ8 takes the whole block number.
    const int block = static_cast<int>(a.Int("BLOCK", 0, byte ? 31 : 255));
    if (!a.Done()) return a.Refuse();
    TopazTag t;
    if (!Start(c, uid, t)) return kExitFailed;
    unsigned char data[8];
    // Neither read export returns a count, so n records how many bytes of data are valid: 8 for a
    // block, 1 for a byte.
    int n = 8;
    int r;
    // Tests whether the option was given, not its value, so "--byte 0" reads byte 0 and not the
    // whole block.
    if (byte) {
        n = 1;
        r = KR_TOPAZ_ReadByte(c.rid(), t.uid, block, static_cast<int>(*byte), data);
    } else {
        r = KR_TOPAZ_ReadBlock(c.rid(), t.uid, block, data);
    }
    if (r != 1) return Failed(c, "read of block " + std::to_string(block), r);
    if (c.json) {
        Json o = Json::Object().Set("ok", true).Set("block", block);
        if (byte) o.Set("byte", static_cast<int>(*byte));
        Emit(o.Set("data", Json::HexBytes(data, static_cast<size_t>(n))));
        return kExitOk;
    }
    if (byte)
        std::printf("block %d byte %d  %02X\n", block, static_cast<int>(*byte), data[0]);
    else
        PrintBlocks(block, data, 8);
    return kExitOk;
}

int Segment(Context& c) {
    Args a(c);
    const auto uid = UidOption(a);
    const int segment = static_cast<int>(a.Int("SEGMENT", 0, 3));
    if (!a.Done()) return a.Refuse();
    TopazTag t;
    if (!Start(c, uid, t)) return kExitFailed;
    unsigned char data[128];
    int n = 0;
    const int r = KR_TOPAZ_ReadSegment(c.rid(), t.uid, segment, &n, data);
    if (r != 1) return Failed(c, "read of segment " + std::to_string(segment), r);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("segment", segment)
                 .Set("data", Json::HexBytes(data, static_cast<size_t>(n))));
        return kExitOk;
    }
    // A segment is 128 bytes, or 16 blocks, so segment 2 is numbered from block 32 and runs to
    // block 47.
    PrintBlocks(segment * 16, data, n);
    return kExitOk;
}

int Write(Context& c) {
    Args a(c);
    const auto uid = UidOption(a);
    const auto byte = a.IntOption("--byte", 0, 7);
    const bool noErase = a.Flag("--no-erase");
    const int block = static_cast<int>(a.Int("BLOCK", 0, byte ? 31 : 255));
    // The length of HEX follows from --byte, which must be parsed first: one byte with it, eight
    // without.
    const Bytes data = a.Hex("HEX", HexSize::Exactly(byte ? 1 : 8));
    if (!a.Done()) return a.Refuse();
    TopazTag t;
    if (!Start(c, uid, t)) return kExitFailed;
    // Receives what the tag reports after the write, and this is printed in place of the input.
    // The two can differ with --no-erase, which just sets bits: writing 01 over 80 leaves 81.
    unsigned char echo[8];
    int n = 8;
    int r;
    if (byte) {
        n = 1;
        const int b = static_cast<int>(*byte);
        r = noErase ? KR_TOPAZ_WriteByteWithoutErase(c.rid(), t.uid, block, b, data[0], echo)
                    : KR_TOPAZ_WriteByteAfterErase(c.rid(), t.uid, block, b, data[0], echo);
    } else {
        r = noErase ? KR_TOPAZ_WriteBlockWithoutErase(c.rid(), t.uid, block, data.data(), echo)
                    : KR_TOPAZ_WriteBlockAfterErase(c.rid(), t.uid, block, data.data(), echo);
    }
    if (r != 1) return Failed(c, "write of block " + std::to_string(block), r);
    if (c.json) {
        Json o = Json::Object().Set("ok", true).Set("block", block);
        if (byte) o.Set("byte", static_cast<int>(*byte));
        Emit(o.Set("data", Json::HexBytes(echo, static_cast<size_t>(n))));
        return kExitOk;
    }
    const std::string where =
        "block " + std::to_string(block) + (byte ? " byte " + std::to_string(*byte) : "");
    std::printf("%s written, the tag reports %s\n", where.c_str(), Hex(echo, n).c_str());
    return kExitOk;
}

// The group lists --uid once for its subcommands. The ranges in the notes repeat those that Read
// and Write check, so they change together.
const CommandRegistrar kTopaz(
    {"topaz",
     "[--uid HEX]",
     "Topaz (NFC Forum Type 1) tags: UID, memory, bytes, segments and blocks",
     true,
     nullptr,
     {{"uid", "", "the header ROM bytes HR0 HR1 and the UID (RID)", Uid},
      {"all", "", "the 120 bytes of blocks 0-14 (RALL)", All},
      {"read", "BLOCK [--byte N]", "the 8 bytes of BLOCK (READ8), or byte N of it (READ)", Read},
      {"segment", "SEGMENT", "the 128 bytes of segment 0-3 (RSEG)", Segment},
      {"write", "BLOCK HEX [--byte N] [--no-erase]",
       "write 8 bytes to BLOCK, or 1 byte to byte N of it; --no-erase only sets bits", Write}},
     "--uid: UID0-UID3 of the tag (4 bytes; default: asked with RID first). With --byte, BLOCK\n"
     "is 0-31 (the byte address keeps five block bits); otherwise 0-255."});

// ---- demo ----

int TopazDemo(DemoContext& d) {
    DemoCards card(d.reader, "topaz512", "", -1);
    if (!card.ok()) return 1;
    const int id = d.readerId;
    int result = 1;
    [&] {
        KR_AntennaStatus(id, 1);
        d.Call("KR_SearchCardMode(0x41)", KR_SearchCardMode(id, KR_SEARCH_TYPE_A));
        unsigned char hr0 = 0, hr1 = 0, uid[7];
        int n = 0;
        int r = KR_TOPAZ_ReadUID(id, &hr0, &hr1, &n, uid);
        if (d.Call("KR_TOPAZ_ReadUID", r,
                   r == 1 ? "HR0 " + Hex2(hr0) + ", HR1 " + Hex2(hr1) + ", UID " + Hex(uid, n)
                          : "") != 1 ||
            n < 4)
            return;
        const unsigned char block[8] = {'T', 'o', 'p', 'a', 'z', '5', '1', '2'};
        unsigned char echo[8];
        r = KR_TOPAZ_WriteBlockAfterErase(id, uid, 2, block, echo);
        d.Call("KR_TOPAZ_WriteBlockAfterErase(2)", r, r == 1 ? Hex(echo, 8) : "");
        unsigned char value = 0;
        r = KR_TOPAZ_WriteByteWithoutErase(id, uid, 3, 0, 0x81, &value);
        d.Call("KR_TOPAZ_WriteByteWithoutErase(3, 0, 0x81)", r, r == 1 ? Hex2(value) : "");
        r = KR_TOPAZ_ReadByte(id, uid, 2, 4, &value);
        d.Call("KR_TOPAZ_ReadByte(2, 4)", r,
               r == 1 ? Quoted(std::string(1, char(value)), '\'') : "");
        unsigned char all[120];
        r = KR_TOPAZ_ReadAll(id, uid, &n, all);
        d.Call("KR_TOPAZ_ReadAll", r, r == 1 ? std::to_string(n) + " bytes" : "");
        unsigned char seg[128];
        r = KR_TOPAZ_ReadSegment(id, uid, 0, &n, seg);
        d.Call("KR_TOPAZ_ReadSegment(0)", r, r == 1 ? std::to_string(n) + " bytes" : "");
        r = KR_TOPAZ_ReadBlock(id, uid, 2, echo);
        d.Call("KR_TOPAZ_ReadBlock(2)", r, r == 1 ? Hex(echo, 8) : "");
        result = std::equal(echo, echo + 8, block) ? 0 : 1;
    }();
    return result;
}

// The step registers itself on construction, like the commands, under a number of its own.
const DemoRegistrar kTopazDemo({42, "Topaz 512: RID, write and read blocks and bytes", TopazDemo});

}  // namespace
}  // namespace kr::tool
