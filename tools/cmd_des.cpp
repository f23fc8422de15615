// SPDX-License-Identifier: MIT
// `kreader des|des3|des3-cbc`: one 8-byte block through the library's cipher exports.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kreader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Runs one 8-byte block through single DES, two-key triple DES or triple-DES CBC and prints the
// result as hex or JSON. The registered commands enter through thin wrappers that hand Run a Form,
// which settles the key length, whether --iv is read and which export is called. Run collects its
// arguments first and reaches a cipher only after Done has accepted them. DemoDes bypasses Run and
// checks the DES export against fixed bytes.
enum class Form { Des, Des3, Des3Cbc };

int Run(Context& c, Form form) {
    Args a(c);
    const bool decrypt = a.Flag("--decrypt");
    const Bytes key = a.HexOption("--key", HexSize::Exactly(form == Form::Des ? 8 : 16), true)
                          .value_or(Bytes(16, 0));
    const Bytes iv = form == Form::Des3Cbc
                         ? a.HexOption("--iv", HexSize::Exactly(8)).value_or(Bytes(8, 0))
                         : Bytes(8, 0);
    // Exactly one block: the exports get no length, so a longer message has to be chained by the
    // caller, passing the previous ciphertext block as --iv.
    const Bytes block = a.Hex("BLOCK", HexSize::Exactly(8));
    if (!a.Done()) return a.Refuse();
    unsigned char out[8];
    const int mode = decrypt ? 1 : 0;
    switch (form) {
        case Form::Des:
            DES(mode, key.data(), block.data(), out);
            break;
        case Form::Des3:
            DES3(mode, key.data(), block.data(), out);
            break;
        case Form::Des3Cbc:
            // With one block, CBC differs from des3 only by the XOR with the IV, so a zero IV
            // gives the same output as des3.
            DES3_CBC(mode, key.data(), block.data(), out, iv.data());
            break;
    }
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("output", Json::HexBytes(out, 8)));
    else
        std::printf("%s\n", Hex(out, 8).c_str());
    return kExitOk;
}

int RunDes(Context& c) { return Run(c, Form::Des); }
int RunDes3(Context& c) { return Run(c, Form::Des3); }
int RunDes3Cbc(Context& c) { return Run(c, Form::Des3Cbc); }

// The worked example of the DES standard, there and back.
int DemoDes(DemoContext& d) {
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char expect[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    unsigned char c[8], p[8];
    const int e = DES(0, key, plain, c);
    d.Call("DES(encrypt, " + Hex(plain, 8) + ")", e, Hex(c, 8));
    const int r = DES(1, key, c, p);
    d.Call("DES(decrypt)", r, Hex(p, 8));
    // Both directions have to match; the statuses e and r are shown but don't decide the result.
    return std::equal(c, c + 8, expect) && std::equal(p, p + 8, plain) ? 0 : 1;
}

const DemoRegistrar kDesDemo({41, "software DES", DemoDes});
const CommandRegistrar kDes({"des", "--key K8 [--decrypt] BLOCK",
                             "encrypt or decrypt one 8-byte block with single DES", false, RunDes});
const CommandRegistrar kDes3({"des3", "--key K16 [--decrypt] BLOCK",
                              "one block with two-key triple-DES (EDE)", false, RunDes3});
const CommandRegistrar kDes3Cbc({"des3-cbc", "--key K16 [--iv V] [--decrypt] BLOCK",
                                 "one block with triple-DES CBC (IV default zero)", false,
                                 RunDes3Cbc});

}  // namespace
}  // namespace kr::tool
