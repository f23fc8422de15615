// SPDX-License-Identifier: MIT
// `kreader ntag`: NTAG21x tags through the reader's NTAG commands (version, pages, the NFC
// counter, the password and the signature), and the demo step that shows them.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Runs one exchange with an NTAG21x tag per command and prints the outcome as text or as one JSON
// object. A handler parses its whole command line first and refuses there, before the reader is
// touched. It then activates a tag, authenticates on that same selection if a password was given,
// and sends its own command. Messages for activation and password failures are printed where they
// occur, so handlers just return the exit code. The registrar makes the handlers reachable, and
// the demo step calls the reader exports directly on a simulated tag instead of going through the
// activation helpers.
constexpr int kMaxFastReadPages = 51;
// 249 pages of 4 bytes make 996; one page more would be 1000 bytes and no longer fit.
constexpr int kMaxWrite = 996;  // whole pages within the 998 bytes of one write

// Request (wake-up, so that a halted tag answers too), anticollision and select; the UID.
bool Activate(Context& c, Bytes& uid) {
    // r carries the chain: a later step runs only while r is 1, so after a failure it still holds
    // the result of the step that failed, and Why(r) below explains that one.
    int r = KR_SearchCardMode(c.rid(), KR_SEARCH_TYPE_A);
    unsigned short atqa = 0;
    if (r == 1) r = KR_RequestCard(c.rid(), KR_WUPA, &atqa);
    unsigned char sak = 0, len = 0, id[10];
    if (r == 1) {
        // Here success is the UID length, not a plain 1. The accepted range of 1 to 10 is also the
        // size of id, so the copy below stays inside the buffer.
        r = KR_AntiCollideAndSelect(c.rid(), 1, &sak, &len, id);
        if (r >= 1 && r <= 10) {
            uid.assign(id, id + r);
            return true;
        }
    }
    Error(c.where + ": no card activated: " + Why(r));
    return false;
}

// --pwd and --pack. The bytes are secrets: a refusal names the option, never its value.
struct Password {
    // pwd empty means that no authentication is wanted. A pack without a pwd is refused during
    // parsing, so after a.Done() has passed pack implies pwd.
    std::optional<Bytes> pwd, pack;
};

// Has to run before a.Done(), because the handlers act on a failed Check only there. Auth does
// without it: its password is a positional argument.
Password PasswordOptions(Args& a) {
    Password p;
    p.pwd = a.SecretHexOption("--pwd", 4);
    p.pack = a.SecretHexOption("--pack", 2);
    // Start looks at pack only when pwd is set, so a lone --pack would otherwise be ignored
    // without a word.
    a.Check(!p.pack || p.pwd, "--pack goes with --pwd");
    return p;
}

// PWD_AUTH. The export returns 1 only for a PACK of 00 00; another PACK comes back with -1 and a
// clear error channel, and is accepted when it is the --pack given.
bool Authenticate(Context& c, const Bytes& pwd, const std::optional<Bytes>& pack) {
    // Preset to 00 00, the PACK that a return of 1 stands for.
    unsigned char got[2] = {0, 0};
    const int r = KR_NTag_Password_Auth(c.rid(), pwd.data(), got);
    // A PACK of 12 34 arrives as -1 with no error set and counts as an answer; -1 with an error
    // set is a real failure and is reported with its reason.
    const bool answered = r == 1 || (r == -1 && KR_GetLastError() == KR_ERROR_NONE);
    if (!answered) {
        Failed(c, "authentication with the password", r);
        return false;
    }
    // The comparison also applies when the export returned 1: with --pack 1234, a tag that answers
    // 00 00 is rejected.
    const Bytes expected = pack.value_or(Bytes{0, 0});
    if (expected == Bytes(got, got + 2)) return true;
    Error(c.where + ": authentication with the password: the tag's PACK is not the one " +
          (pack ? "given with --pack" : "expected (00 00; give --pack)"));
    return false;
}

// Authentication follows the selection because PWD_AUTH goes to the selected tag, and selecting
// anew would drop the authenticated state. Without a password an activated tag is enough.
bool Start(Context& c, const Password& p, Bytes& uid) {
    if (!Activate(c, uid)) return false;
    return !p.pwd || Authenticate(c, *p.pwd, p.pack);
}

// v is the 8-byte GET_VERSION answer. Bytes 1 and 2 must both be 04 before byte 6 picks the model;
// an unlisted byte 6 still yields the family name.
const char* KindOf(const unsigned char* v) {
    if (v[1] != 0x04 || v[2] != 0x04) return "unknown NFC Forum Type 2 tag";
    switch (v[6]) {
        case 0x0F:
            return "NTAG213";
        case 0x11:
            return "NTAG215";
        case 0x13:
            return "NTAG216";
        default:
            return "NTAG";
    }
}

// Total pages by the same byte 6 that KindOf uses, so a new model needs an entry in both. 0 means
// unknown: Info then leaves out the text line, while its JSON carries the 0.
int Pages(const unsigned char* v) {
    switch (v[6]) {
        case 0x0F:
            return 45;
        case 0x11:
            return 135;
        case 0x13:
            return 231;
        default:
            return 0;
    }
}

int Info(Context& c) {
    Args a(c);
    const Password p = PasswordOptions(a);
    if (!a.Done()) return a.Refuse();
    Bytes uid;
    if (!Start(c, p, uid)) return kExitFailed;
    unsigned char v[8] = {};
    const int r = KR_NTag_GetVersion(c.rid(), v);
    if (r != 1) return Failed(c, "GET_VERSION", r);
    const int pages = Pages(v);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("uid", Json::HexBytes(uid.data(), uid.size()))
                 .Set("version", Json::HexBytes(v, 8))
                 .Set("kind", KindOf(v))
                 .Set("pages", pages));
        return kExitOk;
    }
    std::printf("UID      %s\nversion  %s\nkind     %s\n", Hex(uid).c_str(), Hex(v, 8).c_str(),
                KindOf(v));
    // Pages count from 0 and the last five hold lock bytes, configuration, password and PACK. With
    // 45 pages the last is 44 and user memory ends at 39.
    if (pages) std::printf("pages    %d (user memory: pages 4 to %d)\n", pages, pages - 6);
    return kExitOk;
}

int Read(Context& c) {
    Args a(c);
    const Password p = PasswordOptions(a);
    const auto end = a.IntOption("--end", 0, 255);
    const int page = static_cast<int>(a.Int("PAGE", 0, 255));
    // Also guarantees that the FAST_READ loop runs at least once.
    a.Check(!end || *end >= page, "--end must not lie before PAGE");
    if (!a.Done()) return a.Refuse();
    Bytes uid;
    if (!Start(c, p, uid)) return kExitFailed;
    Bytes data;
    // Without --end one READ fetches four pages. With --end equal to PAGE, FAST_READ fetches
    // exactly one.
    if (!end) {
        unsigned char d[16];
        int n = 0;
        const int r = KR_NTag_Read(c.rid(), page, &n, d);
        if (r != 1) return Failed(c, "READ of page " + std::to_string(page), r);
        data.assign(d, d + n);
    } else {
        // FAST_READ in windows of at most 51 pages.
        for (int from = page; from <= *end; from += kMaxFastReadPages) {
            // PAGE 4 with --end 129 gives the windows 4 to 54, 55 to 105 and 106 to 129.
            const int to = std::min<int>(static_cast<int>(*end), from + kMaxFastReadPages - 1);
            unsigned char d[4 * kMaxFastReadPages];
            int n = 0;
            const int r = KR_NTag_FastRead(c.rid(), from, to, &n, d);
            // A failure in a later window discards the earlier ones; nothing has been printed yet.
            if (r != 1)
                return Failed(
                    c, "FAST_READ of pages " + std::to_string(from) + " to " + std::to_string(to),
                    r);
            data.insert(data.end(), d, d + n);
        }
    }
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("page", page)
                 .Set("data", Json::HexBytes(data.data(), data.size())));
        return kExitOk;
    }
    // The bound keeps Hex inside data even if its size is no multiple of 4. With PAGE 4, offset 8
    // is labelled page 6.
    for (size_t i = 0; i + 4 <= data.size(); i += 4)
        std::printf("page %3d  %s\n", page + static_cast<int>(i / 4),
                    Hex(data.data() + i, 4).c_str());
    return kExitOk;
}

int Write(Context& c) {
    Args a(c);
    const Password p = PasswordOptions(a);
    const bool compat = a.Flag("--compat");
    const int page = static_cast<int>(a.Int("PAGE", 0, 255));
    // The compatible write always transmits 16 bytes, though the tag stores 4. Otherwise the
    // length must be a multiple of 4, which keeps the page count below exact.
    const Bytes data = compat ? a.Hex("HEX", HexSize::Exactly(16))
                              : a.Hex("HEX", HexSize::Between(4, kMaxWrite, 4));
    if (!a.Done()) return a.Refuse();
    Bytes uid;
    if (!Start(c, p, uid)) return kExitFailed;
    const int n = static_cast<int>(data.size());
    int r;
    if (compat) {
        r = KR_NTag_CompatibleWrite(c.rid(), page, data.data());
    } else if (n == 4) {
        r = KR_NTag_Write(c.rid(), page, data.data());
    } else {
        r = KR_NTag_WriteMulti(c.rid(), page, n, data.data());
    }
    // A compatible write counts as one page despite its 16 bytes; 12 bytes written normally are 3
    // pages.
    const int pages = compat ? 1 : n / 4;
    if (r != 1) return Failed(c, "write from page " + std::to_string(page), r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("page", page).Set("pages", pages));
    else
        std::printf("%d page(s) written from page %d\n", pages, page);
    return kExitOk;
}

int Auth(Context& c) {
    Args a(c);
    const auto pack = a.SecretHexOption("--pack", 2);
    const std::string text = a.String("PWD");
    Bytes pwd;
    // The message gives the expected form and leaves out what was typed, since PWD is a secret.
    a.Check(text.empty() || (ParseHex(text, pwd) && pwd.size() == 4), "PWD needs 4 bytes in hex");
    if (!a.Done()) return a.Refuse();
    Bytes uid;
    if (!Activate(c, uid) || !Authenticate(c, pwd, pack)) return kExitFailed;
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("authenticated", true));
    else
        std::printf("authenticated\n");
    return kExitOk;
}

// Takes the password options because a tag can be configured to release its counter only after
// PWD_AUTH.
int Counter(Context& c) {
    Args a(c);
    const Password p = PasswordOptions(a);
    if (!a.Done()) return a.Refuse();
    Bytes uid;
    if (!Start(c, p, uid)) return kExitFailed;
    int counter = 0;
    const int r = KR_NTag_ReadCounter(c.rid(), &counter);
    if (r != 1) return Failed(c, "READ_CNT", r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("counter", counter));
    else
        std::printf("NFC counter %d\n", counter);
    return kExitOk;
}

// Prints the signature as the tag gives it; it is not checked against a public key here.
int Signature(Context& c) {
    Args a(c);
    const Password p = PasswordOptions(a);
    if (!a.Done()) return a.Refuse();
    Bytes uid;
    if (!Start(c, p, uid)) return kExitFailed;
    unsigned char s[32];
    const int r = KR_NTag_ReadSignature(c.rid(), s);
    if (r != 1) return Failed(c, "READ_SIG", r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("signature", Json::HexBytes(s, 32)));
    else
        std::printf("signature %s\n", Hex(s, 32).c_str());
    return kExitOk;
}

// The null handler marks a group: the work is done by the subcommands listed below it.
const CommandRegistrar kNtag(
    {"ntag",
     "[--pwd PWD [--pack PACK]]",
     "NTAG213/215/216: version, pages, NFC counter, password, signature",
     true,
     nullptr,
     {{"info", "", "the tag's UID, version and kind", Info},
      {"read", "PAGE [--end PAGE]", "print 4 pages from PAGE, or PAGE to --end (FAST_READ)", Read},
      {"write", "PAGE HEX [--compat]",
       "write whole pages (4 to 996 bytes) from PAGE; --compat: 16 bytes, 4 stored", Write},
      {"auth", "PWD [--pack PACK]", "password authentication (PACK expected: 00 00)", Auth},
      {"counter", "", "print the NFC counter", Counter},
      {"sig", "", "print the 32-byte signature", Signature}},
     "--pwd PWD: authenticate with this 4-byte password first; --pack PACK: the 2-byte PACK\n"
     "the tag answers to it (default 00 00). Neither is ever printed."});

int NtagDemo(DemoContext& d) {
    // auth0=0x10 leaves page 4 writable without the password. The counter starts at 41 so that the
    // read below can be seen to raise it.
    DemoCards tag(d.reader, "ntag215", "pwd=12345678,auth0=0x10,counter=41");
    const int id = d.readerId;
    if (!tag.ok()) return 1;
    unsigned short atqa = 0;
    unsigned char sak = 0, len = 0, uid[10];
    if (d.Call("KR_RequestCard(REQA)", KR_RequestCard(id, KR_REQA, &atqa)) != 1) return 1;
    const int n = KR_AntiCollideAndSelect(id, 1, &sak, &len, uid);
    // The last argument is the result to expect: this tag has a 7-byte UID, and the export returns
    // that length.
    if (d.Call("KR_AntiCollideAndSelect", n, n > 0 ? "UID " + Hex(uid, n) : "", 7) != 7) return 1;
    unsigned char v[8];
    int r = KR_NTag_GetVersion(id, v);
    d.Call("KR_NTag_GetVersion", r, r == 1 ? Hex(v, 8) + " (" + KindOf(v) + ")" : "");
    const unsigned char page[4] = {'k', 'r', 'd', 'r'};
    d.Call("KR_NTag_Write(4)", KR_NTag_Write(id, 4, page), Hex(page, 4));
    unsigned char data[16 * 4];
    int length = 0;
    // Must come before the counter is read: the first read after activation is what moves the
    // counter from 41 to 42.
    r = KR_NTag_FastRead(id, 4, 7, &length, data);
    d.Call("KR_NTag_FastRead(4..7)", r, r == 1 ? Hex(data, length) : "");
    int counter = 0;
    r = KR_NTag_ReadCounter(id, &counter);
    d.Call("KR_NTag_ReadCounter", r, r == 1 ? "NFC counter " + std::to_string(counter) : "");
    // Page 0x10 on needs the password to be written.
    const unsigned char pwd[4] = {0x12, 0x34, 0x56, 0x78};
    unsigned char pack[2];
    d.Call("KR_NTag_Password_Auth", KR_NTag_Password_Auth(id, pwd, pack), "PACK 00 00");
    // 0x10 is the first page that auth0 protects, so this write depends on the authentication just
    // before it.
    d.Call("KR_NTag_Write(0x10)", KR_NTag_Write(id, 0x10, page), "a protected page");
    unsigned char sig[32];
    r = KR_NTag_ReadSignature(id, sig);
    d.Call("KR_NTag_ReadSignature", r, r == 1 ? Hex(sig, 8) + " ..." : "");
    // Succeeds only if the read was counted. A failed counter read leaves 0 here and fails the
    // step too.
    return counter == 42 ? 0 : 1;
}

const DemoRegistrar kNtagStep({41, "NTAG215: version, fast read, counter, password, signature",
                               NtagDemo});

}  // namespace
}  // namespace kr::tool
