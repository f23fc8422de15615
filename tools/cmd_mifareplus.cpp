// SPDX-License-Identifier: MIT
// Subcommands for MIFARE Plus cards: level-0 personalisation and commit, the level switch, and at
// level 3 blocks, value blocks and blocks by 16-bit address after AES authentication. Keys are
// never printed: messages name the key, not its bytes.
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "kreader.h"
#include "tool.h"

namespace kr::tool {
namespace {

constexpr int kBlock = 16;
constexpr int kMaxWriteBlocks = 6;
// This also sizes the stack buffers of Read and ReadAt (30 x 16 = 480 bytes), so a request must
// never ask for more blocks than this.
constexpr int kMaxReadBlocks = 30;
// Key numbers step by two per sector, with key A at the even one: sector 1 has 0x4002 and sector
// 39 has 0x404E.
constexpr int kSectorKeys = 0x4000;

// Blocks 0 to 127 lie in sectors of 4 and blocks 128 to 255 in sectors of 16, and the last block
// of each is the trailer: 3, 7, 127, then 143, 159, 255.
bool IsTrailer(int block) { return block < 128 ? block % 4 == 3 : (block - 128) % 16 == 15; }
// Follows the same layout as IsTrailer: block 127 is in sector 31, 128 in 32 and 255 in 39. The
// result means something only for 0 to 255, so callers check the range first.
int SectorOf(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }

// A key in hex; a refusal never repeats what was given, which may be most of a real key.
Bytes KeyBytes(Args& a, bool ok, const std::string& text, const std::string& name) {
    Bytes b;
    a.Check(ok && ParseHex(text, b) && b.size() == kBlock, name + " needs 16 bytes in hex");
    // The zero key only keeps the size at 16 after a refusal. It is not sent, because the commands
    // stop at Done before they use the key.
    return b.size() == kBlock ? b : Bytes(kBlock, 0);
}
Bytes KeyOption(Args& a) {
    const auto v = a.StringOption("--key");
    if (!v) return Bytes(kBlock, 0xFF);
    return KeyBytes(a, true, *v, "--key");
}
Bytes KeyArgument(Args& a, const std::string& name) {
    // More has to be asked before String takes the argument. A missing key is then refused once,
    // by String, without a second complaint about its length.
    const bool given = a.More();
    const std::string text = a.String(name);  // refuses a missing one
    return given ? KeyBytes(a, true, text, name) : Bytes(kBlock, 0);
}

int KeyTypeOption(Args& a) {
    return a.ChoiceOption("--key-type", {"A", "B"}).value_or("A") == "B" ? KR_KEY_B : KR_KEY_A;
}
std::string KeyName(int type) { return type == KR_KEY_B ? "key B" : "key A"; }

// Request (wake-up: a halted card answers too), anticollision and select.
bool Activate(Context& c) {
    unsigned short atqa = 0;
    int r = KR_SearchCardMode(c.rid(), KR_SEARCH_TYPE_A);
    if (r == 1) r = KR_RequestCard(c.rid(), KR_WUPA, &atqa);
    if (r == 1) {
        unsigned char sak = 0, len = 0, uid[10];
        r = KR_AntiCollideAndSelect(c.rid(), 1, &sak, &len, uid);
        if (r >= 1 && r <= 10) return true;
    }
    Error(c.where + ": no card activated: " + Why(r));
    return false;
}

// Level-3 authentication per sector, as blocks of another sector come up.
class Level3Session {
  public:
    // The session keeps references to the context and the key, so both must outlive it; the
    // commands hold the key in a local variable declared before the session.
    Level3Session(Context& c, const Bytes& key, int type) : c_(c), key_(key), type_(type) {}
    bool Authenticate(int block) {
        // A block in the sector already open costs no new authentication. For blocks 4, 5 and 8,
        // the card is asked for 4 and again for 8.
        if (SectorOf(block) == sector_) return true;
        const int r = KR_MFP_L3_Authorization(c_.rid(), type_, block, key_.data());
        if (r != 1) {
            why_ = "authentication of block " + std::to_string(block) + " with " + KeyName(type_) +
                   ": " + Why(r);
            return false;
        }
        // The sector is recorded only after success, so a failed attempt is never taken for an
        // open sector.
        sector_ = SectorOf(block);
        return true;
    }
    const std::string& why() const { return why_; }

  private:
    Context& c_;
    const Bytes& key_;
    int type_;
    // No block has sector -1, so the first Authenticate always goes to the card.
    int sector_ = -1;
    std::string why_;
};

// The end of the run of blocks from `block` that stays in its sector, at most `last`.
int RunEnd(int block, int last, int most) {
    // `most` counts blocks, the first included. From block 2 with last 7 the run ends at 3, the
    // end of sector 0, and the next run is 4 to 7. From block 128 with most 6 it ends at 133.
    int end = block;
    while (end + 1 <= last && end + 1 - block < most && SectorOf(end + 1) == SectorOf(block)) ++end;
    return end;
}

void PrintBlock(int block, const unsigned char* d) {
    std::string ascii;
    // The bytes must stay unsigned here, since std::isprint is undefined for negative values other
    // than EOF.
    for (int i = 0; i < kBlock; ++i) ascii += std::isprint(d[i]) ? static_cast<char>(d[i]) : '.';
    std::printf("%3d  %s  |%s|\n", block, Hex(d, kBlock).c_str(), ascii.c_str());
}

int Perso(Context& c) {
    Args a(c);
    const int address = static_cast<int>(a.Int("ADDRESS", 0, 0xFFFF));
    // The data may itself be a key, so it is taken like one: exactly 16 bytes, and a refusal does
    // not echo it.
    const Bytes data = KeyArgument(a, "HEX");
    if (!a.Done()) return a.Refuse();
    if (!Activate(c)) return kExitFailed;
    const int r = KR_MFP_L0_WritePerso(c.rid(), address, data.data());
    char what[48];
    std::snprintf(what, sizeof what, "perso write of 0x%04X", address);
    if (r != 1) return Failed(c, what, r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("address", address));
    else
        std::printf("perso block 0x%04X written\n", address);
    return kExitOk;
}

int Commit(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    if (!Activate(c)) return kExitFailed;
    const int r = KR_MFP_L0_CommitPerso(c.rid());
    if (r != 1) return Failed(c, "commit", r);
    // Only the text line is printed here; Done(c) finishes the command in both modes.
    if (!c.json) std::printf("perso committed\n");
    return Done(c);
}

int Switch(Context& c) {
    Args a(c);
    const int level = static_cast<int>(a.Int("LEVEL", 0, 3));
    const Bytes key = KeyArgument(a, "KEY");
    if (!a.Done()) return a.Refuse();
    if (!Activate(c)) return kExitFailed;
    const int r = KR_MFP_SwitchToLevel(c.rid(), level, key.data());
    if (r != 1) return Failed(c, "switch to level " + std::to_string(level), r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("level", level));
    else
        std::printf("switched to security level %d\n", level);
    return kExitOk;
}

int Read(Context& c) {
    Args a(c);
    const Bytes key = KeyOption(a);
    const int type = KeyTypeOption(a);
    const int count = static_cast<int>(a.IntOption("--count", 1, 256).value_or(1));
    const int block = static_cast<int>(a.Int("BLOCK", 0, 255));
    // The sum is one past the last block: 250 with count 6 ends at 255 and passes, while count 7
    // is refused.
    a.Check(block + count <= 256, "--count " + std::to_string(count) + " from block " +
                                      std::to_string(block) + " goes past block 255");
    if (!a.Done()) return a.Refuse();
    if (!Activate(c)) return kExitFailed;
    Level3Session s(c, key, type);
    Json blocks = Json::Array();
    std::string failure;
    const int last = block + count - 1;
    // The header has no step because the output loop at the bottom moves b past the blocks it has
    // shown.
    for (int b = block; b <= last && failure.empty();) {
        if (!s.Authenticate(b)) {
            failure = s.why();
            break;
        }
        // The longest sector has 16 blocks, so the sector boundary ends a run before the limit of
        // 30 does, and the buffer is always large enough for the request.
        const int end = RunEnd(b, last, kMaxReadBlocks);
        unsigned char d[kMaxReadBlocks * kBlock];
        int n = 0;
        const int r = KR_MFP_L3_Read(c.rid(), b, end - b + 1, &n, d);
        // A short reply counts as a failure even when the call returns 1; otherwise the loop below
        // would show bytes of d that were never filled.
        if (r != 1 || n != (end - b + 1) * kBlock) {
            failure = "read of blocks " + std::to_string(b) + " to " + std::to_string(end) + ": " +
                      (r != 1 ? Why(r) : std::to_string(n) + " bytes came back");
            break;
        }
        for (int i = 0; b <= end; ++b, ++i) {
            if (c.json)
                blocks.Push(Json::Object()
                                .Set("block", b)
                                .Set("data", Json::HexBytes(d + i * kBlock, kBlock)));
            else
                PrintBlock(b, d + i * kBlock);
        }
    }
    // Blocks read before a failure are still reported, with "ok" false, and the error follows. In
    // text mode they are already on the screen.
    if (c.json) Emit(Json::Object().Set("ok", failure.empty()).Set("blocks", blocks));
    return failure.empty() ? kExitOk : Error(c.where + ": " + failure);
}

int Write(Context& c) {
    Args a(c);
    const Bytes key = KeyOption(a);
    const int type = KeyTypeOption(a);
    const bool trailer = a.Flag("--trailer");
    const int block = static_cast<int>(a.Int("BLOCK", 0, 255));
    // The third argument sets the step, so the length must be 16, 32 and so on up to 96 bytes.
    const Bytes data = a.Hex("HEX", HexSize::Between(kBlock, kMaxWriteBlocks * kBlock, kBlock));
    const int count = static_cast<int>(data.size()) / kBlock;
    a.Check(block + count <= 256, std::to_string(count) + " blocks from block " +
                                      std::to_string(block) + " go past block 255");
    bool hasTrailer = false;
    // The whole range is checked, not just its start: three blocks from block 5 cover 5 to 7 and
    // need --trailer because of 7.
    for (int b = block; b < block + count; ++b) hasTrailer = hasTrailer || IsTrailer(b);
    a.Check(!hasTrailer || trailer,
            "the blocks include a sector trailer (access bits); add --trailer to write it");
    if (!a.Done()) return a.Refuse();
    if (!Activate(c)) return kExitFailed;
    Level3Session s(c, key, type);
    const int last = block + count - 1;
    // Runs are written one after another and nothing is undone, so an error in a later run leaves
    // the earlier ones written. The message names the run that failed.
    for (int b = block; b <= last;) {
        if (!s.Authenticate(b)) return Error(c.where + ": " + s.why());
        const int end = RunEnd(b, last, kMaxWriteBlocks);
        // The offset counts from the first block of the command: with block 4 and b at 8, the data
        // starts at byte 64.
        const int r = KR_MFP_L3_Write(c.rid(), b, end - b + 1, data.data() + (b - block) * kBlock);
        if (r != 1)
            return Failed(c, "write of blocks " + std::to_string(b) + " to " + std::to_string(end),
                          r);
        b = end + 1;
    }
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("block", block).Set("blocks", count));
    else
        std::printf("%d block(s) written from block %d\n", count, block);
    return kExitOk;
}

int Value(Context& c) {
    Args a(c);
    const Bytes key = KeyOption(a);
    const int type = KeyTypeOption(a);
    // The range starts at 1, so block 0 is never treated as a value block.
    const int block = static_cast<int>(a.Int("BLOCK", 1, 255));
    const std::string op =
        a.More() ? a.Word("OPERATION", {"read", "init", "inc", "dec", "backup"}) : "read";
    long long amount = 0;
    // Except for backup, target stays equal to block, so the two checks on target below add
    // nothing for the other operations.
    int target = block;
    // A value block holds a signed 32-bit value; increments and decrements are not negative.
    if (op == "init") amount = a.Int("AMOUNT", INT32_MIN, INT32_MAX);
    if (op == "inc" || op == "dec") amount = a.Int("AMOUNT", 0, INT32_MAX);
    if (op == "backup") target = static_cast<int>(a.Int("TO", 1, 255));
    a.Check(!IsTrailer(block),
            "block " + std::to_string(block) + " is a sector trailer, not a value block");
    a.Check(!IsTrailer(target),
            "block " + std::to_string(target) + " is a sector trailer, not a value block");
    // The session authenticates only the sector of `block`, and that has to cover the target too.
    // From block 4, block 5 is accepted and block 8 refused.
    a.Check(SectorOf(target) == SectorOf(block),
            "backup copies within one sector: block " + std::to_string(target) +
                " is not in the sector of block " + std::to_string(block));
    if (!a.Done()) return a.Refuse();
    if (!Activate(c)) return kExitFailed;
    Level3Session s(c, key, type);
    if (!s.Authenticate(block)) return Error(c.where + ": " + s.why());
    // The narrowing is exact, because the ranges given to Int above all fit in 32 bits.
    const int rid = c.rid(), v = static_cast<int>(amount);
    // Starting at 1 lets "read" match none of the operations and go on to the final read as a
    // success.
    int r = 1;
    if (op == "init") r = KR_MFP_L3_Purse_Initial(rid, block, v);
    if (op == "inc") r = KR_MFP_L3_Purse_Charge(rid, block, v);
    if (op == "dec") r = KR_MFP_L3_Purse_Decrease(rid, block, v);
    if (op == "backup") r = KR_MFP_L3_Purse_Backup(rid, block, target);
    if (r != 1) return Failed(c, op, r);
    int value = 0;
    // The result shown is read back from the card, not worked out from the amount; after a backup
    // it comes from the copy.
    if ((r = KR_MFP_L3_Purse_Read(rid, target, &value)) != 1) return Failed(c, "value read", r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("block", target).Set("value", value));
    else
        std::printf("block %d value %d\n", target, value);
    return kExitOk;
}

// Reports its own failure, so callers just return kExitFailed. The message carries the key number
// and not the key.
bool AuthenticateFirst(Context& c, int keyNumber, const Bytes& key) {
    const int r = KR_MFP_Authorization_First(c.rid(), keyNumber, key.data());
    if (r == 1) return true;
    char what[64];
    std::snprintf(what, sizeof what, "authentication with key number 0x%04X", keyNumber);
    Failed(c, what, r);
    return false;
}

int ReadAt(Context& c) {
    Args a(c);
    const Bytes key = KeyOption(a);
    const auto number = a.IntOption("--key-number", 0, 0xFFFF);
    const int count = static_cast<int>(a.IntOption("--count", 1, kMaxReadBlocks).value_or(1));
    const int address = static_cast<int>(a.Int("ADDRESS", 0, 0xFFFF));
    // The sum is one past the last address, so 0xFFFF with count 1 is still allowed.
    a.Check(address + count <= 0x10000,
            "--count " + std::to_string(count) + " goes past address 0xFFFF");
    // Only addresses below 0x100 are data blocks with a sector to derive a key from; elsewhere the
    // caller must name the key.
    a.Check(number || address < 0x100,
            "--key-number is needed for an address outside the data blocks");
    if (!a.Done()) return a.Refuse();
    // Without --key-number the first address decides: address 5 is in sector 1 and gives 0x4002,
    // address 130 is in sector 32 and gives 0x4040.
    const int keyNumber = number ? static_cast<int>(*number) : kSectorKeys + 2 * SectorOf(address);
    if (!Activate(c) || !AuthenticateFirst(c, keyNumber, key)) return kExitFailed;
    unsigned char d[kMaxReadBlocks * kBlock];
    int n = 0;
    const int r = KR_MFP_CommonRead(c.rid(), address, count, &n, d);
    char what[48];
    std::snprintf(what, sizeof what, "read from 0x%04X", address);
    if (r != 1) return Failed(c, what, r);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("address", address)
                 .Set("data", Json::HexBytes(d, static_cast<size_t>(n))));
        return kExitOk;
    }
    for (int i = 0; i * kBlock < n; ++i) {
        // The last line may be shorter than a block: with n at 40, the lines hold 16, 16 and 8
        // bytes.
        const int m = n - i * kBlock < kBlock ? n - i * kBlock : kBlock;
        std::printf("0x%04X  %s\n", address + i, Hex(d + i * kBlock, m).c_str());
    }
    return kExitOk;
}

int WriteAt(Context& c) {
    Args a(c);
    const Bytes key = KeyOption(a);
    const auto number = a.IntOption("--key-number", 0, 0xFFFF);
    const int address = static_cast<int>(a.Int("ADDRESS", 0, 0xFFFF));
    // The data may be a key: a refusal names only its size.
    const bool given = a.More();
    const std::string text = a.String("HEX");  // refuses a missing one
    Bytes data;
    a.Check(!given || (ParseHex(text, data) && !data.empty() && data.size() % kBlock == 0 &&
                       data.size() <= kMaxWriteBlocks * kBlock),
            "HEX must be 16 to 96 bytes (whole blocks) in hex");
    // The check above admits only whole blocks, so the division is exact for data that gets past
    // Done: 96 bytes make 6 blocks.
    const int count = static_cast<int>(data.size()) / kBlock;
    a.Check(address + count <= 0x10000, "the blocks go past address 0xFFFF");
    a.Check(number || address < 0x100,
            "--key-number is needed for an address outside the data blocks");
    if (!a.Done()) return a.Refuse();
    const int keyNumber = number ? static_cast<int>(*number) : kSectorKeys + 2 * SectorOf(address);
    if (!Activate(c) || !AuthenticateFirst(c, keyNumber, key)) return kExitFailed;
    // One call carries all the blocks, after a single authentication; there is no split by sector
    // as in Write.
    const int r = KR_MFP_CommonWrite(c.rid(), address, count, data.data());
    char what[48];
    std::snprintf(what, sizeof what, "write to 0x%04X", address);
    if (r != 1) return Failed(c, what, r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("address", address).Set("blocks", count));
    else
        std::printf("%d block(s) written from 0x%04X\n", count, address);
    return kExitOk;
}

// The defaults and limits in these texts repeat KeyOption, KeyTypeOption, kMaxWriteBlocks and the
// key number rule of ReadAt and WriteAt, so a change there has to be made here as well.
const CommandRegistrar kMfp(
    {"mfp",
     "[--key HEX] [--key-type A|B]",
     "MIFARE Plus: perso, level switch, level-3 blocks and values",
     true,
     nullptr,
     {{"perso", "ADDRESS HEX", "level 0: write a perso block (data, key, config)", Perso},
      {"commit", "", "level 0: commit the perso blocks", Commit},
      {"switch", "LEVEL KEY", "switch to security level 2 or 3 with its switch key", Switch},
      {"read", "BLOCK [--count N]", "level 3: print N blocks (default 1)", Read},
      {"write", "BLOCK HEX [--trailer]", "level 3: write 1 to 6 blocks", Write},
      {"value", "BLOCK [read|init N|inc N|dec N|backup TO]", "level 3: a value block", Value},
      {"read-at", "ADDRESS [--count N] [--key-number N]", "level 3: print blocks by address",
       ReadAt},
      {"write-at", "ADDRESS HEX [--key-number N]", "level 3: write blocks by address", WriteAt}},
     "--key: the 16-byte AES key (default 16 x FF); --key-type: the sector key of read, write\n"
     "and value, A (default) or B; --key-number: the key that read-at and write-at\n"
     "authenticate with (default: key A of the sector of a data block, 0x4000 + 2 x sector).\n"
     "Keys and perso data are never printed."});

}  // namespace
}  // namespace kr::tool
