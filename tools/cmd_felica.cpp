// SPDX-License-Identifier: MIT
// Subcommands for FeliCa cards: Polling, and blocks read and written without encryption; and the
// demo step that shows the FeliCa exports.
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

constexpr int kBlockSize = 16;
constexpr int kMaxReadBlocks = 5;   // a read answer fits the reader's 100-byte frame
constexpr int kMaxWriteBlocks = 4;  // a write's parameters fit 100 bytes

std::string Hex4(unsigned v) {
    char b[8];
    // The mask keeps the result at four digits: 0x000B gives "000B".
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
    return b;
}

// The system code as FeliCa writes it goes out low byte first: swap it for the export.
int Swapped(int systemCode) { return (systemCode & 0xFF) << 8 | (systemCode >> 8 & 0xFF); }

// Two bytes low first, as the card takes a service code.
Bytes ServiceBytes(int code) {
    // 0x000B becomes 0B 00. The casts keep the low 8 bits, so the code has to lie in 0 to 0xFFFF,
    // which the --service range ensures.
    return {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8)};
}

// Block list elements for one service: 2 bytes for blocks up to 255, 3 bytes beyond.
Bytes BlockList(int first, int count) {
    // Elements of both lengths can stand in one list, so its byte size doesn't follow from count
    // and callers pass list.size() as well. Example: first 254, count 3 gives 80 FE, 80 FF, 00 00
    // 01, which is 7 bytes; block 256 goes low byte first.
    Bytes list;
    for (int b = first; b < first + count; ++b) {
        if (b <= 0xFF) {
            list.insert(list.end(), {0x80, static_cast<unsigned char>(b)});
        } else {
            list.insert(list.end(),
                        {0x00, static_cast<unsigned char>(b), static_cast<unsigned char>(b >> 8)});
        }
    }
    return list;
}

// The IDm of --idm, or of the card that answers Polling with the wildcard. False with an error
// line printed.
bool CardIdm(Context& c, const std::optional<Bytes>& given, unsigned char* idm) {
    if (given) {
        std::copy(given->begin(), given->end(), idm);
        return true;
    }
    unsigned char pmm[8], rd[2];
    const int r = KR_Felica_Polling(c.rid(), KR_FELICA_WILDCARD, 0, 0, idm, pmm, rd);
    if (r == 1) return true;
    Failed(c, "polling", r);
    return false;
}

std::string FlagsText(unsigned char f1, unsigned char f2) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X%02X", f1, f2);
    return b;
}

int Poll(Context& c) {
    Args a(c);
    const int system =
        static_cast<int>(a.IntOption("--system", 0, 0xFFFF).value_or(KR_FELICA_WILDCARD));
    const int request = static_cast<int>(a.IntOption("--request", 0, 255).value_or(0));
    const int slot = static_cast<int>(a.IntOption("--slot", 0, 255).value_or(0));
    if (!a.Done()) return a.Refuse();
    unsigned char idm[8], pmm[8], rd[2] = {};
    const int r = KR_Felica_Polling(c.rid(), Swapped(system), request, slot, idm, pmm, rd);
    if (r != 1) return Failed(c, "polling", r);
    if (c.json) {
        Json o = Json::Object()
                     .Set("ok", true)
                     .Set("idm", Json::HexBytes(idm, 8))
                     .Set("pmm", Json::HexBytes(pmm, 8));
        if (request) o.Set("request_data", Json::HexBytes(rd, 2));
        Emit(o);
        return kExitOk;
    }
    std::printf("IDm  %s\nPMm  %s\n", Hex(idm, 8).c_str(), Hex(pmm, 8).c_str());
    if (request) std::printf("request data  %s\n", Hex(rd, 2).c_str());
    return kExitOk;
}

int Read(Context& c) {
    Args a(c);
    const auto given = a.HexOption("--idm", HexSize::Exactly(8));
    const int service = static_cast<int>(a.IntOption("--service", 0, 0xFFFF).value_or(0x000B));
    // This limit also protects the data buffer below, which has room for kMaxReadBlocks blocks and
    // no more.
    const int count = static_cast<int>(a.IntOption("--count", 1, kMaxReadBlocks).value_or(1));
    const int block = static_cast<int>(a.Int("BLOCK", 0, 0xFFFF));
    // The last block touched is block + count - 1, and it must still fit the two bytes of a block
    // number. Block 65532 with count 4 ends at 65535 and passes; count 5 would end at 65536 and is
    // refused.
    a.Check(block + count - 1 <= 0xFFFF, "--count " + std::to_string(count) + " from block " +
                                             std::to_string(block) + " goes past block 65535");
    if (!a.Done()) return a.Refuse();
    unsigned char idm[8];
    // Comes after Done so that bad arguments never reach the card. CardIdm has already reported
    // its failure, so only the exit code is left to return.
    if (!CardIdm(c, given, idm)) return kExitFailed;
    const Bytes services = ServiceBytes(service), list = BlockList(block, count);
    unsigned char f1 = 0, f2 = 0, data[kBlockSize * kMaxReadBlocks];
    const int r =
        KR_Felica_ReadWithoutEncryption(c.rid(), idm, 1, services.data(), count,
                                        static_cast<int>(list.size()), list.data(), &f1, &f2, data);
    // A wrong response code still returns 1; the error channel tells it apart.
    if (r != 1 || KR_GetLastError() != KR_ERROR_NONE) return Failed(c, "read", r);
    // From here the exchange itself has worked; flags other than 00 00 mean that the card answered
    // but refused the read.
    const bool ok = f1 == 0 && f2 == 0;
    Json blocks = Json::Array();
    // With ok false the loop doesn't run, so the data buffer, which starts uninitialized, is not
    // printed after a refusal. Text output is printed as the loop goes, JSON is gathered and
    // emitted once below.
    for (int i = 0; ok && i < count; ++i) {
        const unsigned char* d = data + kBlockSize * i;
        if (c.json) {
            blocks.Push(
                Json::Object().Set("block", block + i).Set("data", Json::HexBytes(d, kBlockSize)));
            continue;
        }
        std::string ascii;
        // d points to unsigned char, so bytes from 0x80 up reach std::isprint as positive values,
        // which it requires.
        for (int k = 0; k < kBlockSize; ++k) ascii += std::isprint(d[k]) ? char(d[k]) : '.';
        std::printf("%5d  %s  |%s|\n", block + i, Hex(d, kBlockSize).c_str(), ascii.c_str());
    }
    // Emitted for a refusal as well, with ok false, the flags and an empty block list; the error
    // below then sets the exit code.
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", ok)
                 .Set("idm", Json::HexBytes(idm, 8))
                 .Set("service", Hex4(static_cast<unsigned>(service)))
                 .Set("status_flags", FlagsText(f1, f2))
                 .Set("blocks", blocks));
    }
    if (ok) return kExitOk;
    return Error(c.where + ": read of block " + std::to_string(block) +
                 ": the card refused it (status flags " + FlagsText(f1, f2) + ")");
}

int Write(Context& c) {
    Args a(c);
    const auto given = a.HexOption("--idm", HexSize::Exactly(8));
    const int service = static_cast<int>(a.IntOption("--service", 0, 0xFFFF).value_or(0x0009));
    const int block = static_cast<int>(a.Int("BLOCK", 0, 0xFFFF));
    const Bytes data =
        a.Hex("HEX", HexSize::Between(kBlockSize, kBlockSize * kMaxWriteBlocks, kBlockSize));
    // The size is a multiple of 16 between 16 and 64, so the division is exact: 48 bytes give 3
    // blocks.
    const int count = static_cast<int>(data.size()) / kBlockSize;
    // The same end check as in Read: 3 blocks from 65534 would end at 65536 and are refused.
    a.Check(data.empty() || block + count - 1 <= 0xFFFF,
            std::to_string(count) + " blocks from block " + std::to_string(block) +
                " go past block 65535");
    if (!a.Done()) return a.Refuse();
    unsigned char idm[8];
    if (!CardIdm(c, given, idm)) return kExitFailed;
    // One service and consecutive blocks: the list names the blocks in ascending order, and data
    // holds their contents in that same order.
    const Bytes services = ServiceBytes(service), list = BlockList(block, count);
    unsigned char f1 = 0, f2 = 0;
    const int r = KR_Felica_WriteWithoutEncryption(c.rid(), idm, 1, services.data(), count,
                                                   static_cast<int>(list.size()), list.data(),
                                                   data.data(), &f1, &f2);
    if (r != 1 || KR_GetLastError() != KR_ERROR_NONE) return Failed(c, "write", r);
    const bool ok = f1 == 0 && f2 == 0;
    // JSON reports success and refusal alike, while text mode prints a line only on success and
    // leaves the refusal to the error below.
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", ok)
                 .Set("idm", Json::HexBytes(idm, 8))
                 .Set("service", Hex4(static_cast<unsigned>(service)))
                 .Set("status_flags", FlagsText(f1, f2))
                 .Set("block", block)
                 .Set("blocks", count));
    } else if (ok) {
        std::printf("%d block(s) written from block %d\n", count, block);
    }
    if (ok) return kExitOk;
    return Error(c.where + ": write of block " + std::to_string(block) +
                 ": the card refused it (status flags " + FlagsText(f1, f2) + ")");
}

// The command has no handler of its own, hence the nullptr; each subcommand entry carries its
// function.
const CommandRegistrar kFelica(
    {"felica",
     "",
     "FeliCa cards: Polling, blocks read and written without encryption",
     true,
     nullptr,
     {{"poll", "[--system N] [--request N] [--slot N]",
       "Polling: IDm and PMm (and the request data with --request)", Poll},
      {"read", "BLOCK [--count N] [--service N] [--idm HEX]",
       "print N blocks (1-5, default 1) from BLOCK", Read},
      {"write", "BLOCK HEX [--service N] [--idm HEX]",
       "write 16 to 64 bytes (1 to 4 blocks) from BLOCK", Write}},
     "--system: the system code as FeliCa writes it (default 0xFFFF: any card). --idm: the\n"
     "card's 8-byte IDm (default: the card that answers Polling). --service: the service code\n"
     "(default 0x000B to read, 0x0009 to write). A card that refuses in its status flags gives\n"
     "exit code 1."});

// ---- demo ----

int FelicaDemo(DemoContext& d) {
    DemoCards card(d.reader, "felica", "", -1);
    if (!card.ok()) return 1;
    const int id = d.readerId;
    int result = 1;
    // The lambda gives the steps an early way out: a bare return leaves result at 1, the failure
    // value, and control still reaches the return below.
    [&] {
        KR_AntennaStatus(id, 1);
        unsigned char idm[8], pmm[8], rd[2] = {};
        // System code 12 FC on the air: passed with its bytes swapped.
        int r = KR_Felica_Polling(id, 0xFC12, 0x01, 0x00, idm, pmm, rd);
        if (d.Call("KR_Felica_Polling(0xFC12, system code request)", r,
                   r == 1 ? "IDm " + Hex(idm, 8) + ", system code " + Hex(rd, 2) : "") != 1)
            return;
        // Two service codes, low byte first: 0x0009 and 0x000B. The answer holds two bytes of key
        // version for each, hence the 4 bytes of kv.
        const unsigned char nodes[4] = {0x09, 0x00, 0x0B, 0x00};
        unsigned char kv[4];
        r = KR_Felica_RequestService(id, idm, 2, nodes, kv);
        d.Call("KR_Felica_RequestService(0x0009, 0x000B)", r,
               r == 1 ? "key versions " + Hex(kv, 4) : "");
        unsigned char mode = 0;
        r = KR_Felica_RequestResponse(id, idm, &mode);
        d.Call("KR_Felica_RequestResponse", r, r == 1 ? "mode " + std::to_string(mode) : "");
        unsigned char block[16] = {};
        // The text is exactly 14 characters, copied without its terminator; the last two bytes of
        // the block stay zero.
        std::copy_n("hello, FeliCa!", 14, block);
        // 80 01 is the two-byte element for block 1. The write goes through service 0x0009 and the
        // read through 0x000B, both on that block.
        const unsigned char rw[2] = {0x09, 0x00}, ro[2] = {0x0B, 0x00}, list[2] = {0x80, 0x01};
        // Starting at FF keeps a call that leaves the flags untouched from looking like an
        // accepted one.
        unsigned char f1 = 0xFF, f2 = 0xFF;
        r = KR_Felica_WriteWithoutEncryption(id, idm, 1, rw, 1, 2, list, block, &f1, &f2);
        d.Call("KR_Felica_WriteWithoutEncryption(0x0009, block 1)", r,
               r == 1 ? "status flags " + FlagsText(f1, f2) : "");
        unsigned char data[16];
        // Set again because the write may have left zeros, which would pass for the read's own
        // flags.
        f1 = f2 = 0xFF;
        r = KR_Felica_ReadWithoutEncryption(id, idm, 1, ro, 1, 2, list, &f1, &f2, data);
        d.Call("KR_Felica_ReadWithoutEncryption(0x000B, block 1)", r,
               r == 1 ? "status flags " + FlagsText(f1, f2) + ", " + Hex(data, 16) : "");
        // The flags are tested first, so data is compared only after the card has accepted the
        // read.
        result = f1 == 0 && f2 == 0 && std::equal(data, data + 16, block) ? 0 : 1;
    }();
    return result;
}

const DemoRegistrar kFelicaDemo({43, "FeliCa: Polling, Request Service, write and read a block",
                                 FelicaDemo});

}  // namespace
}  // namespace kr::tool
