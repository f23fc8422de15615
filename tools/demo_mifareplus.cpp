// SPDX-License-Identifier: MIT
// `kreader demo` step for MIFARE Plus: a fresh card is personalised, switched to security level 3
// and used there with AES authentication.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "card_mifareplus.h"
#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Keys of the demo card, made up for it.
const unsigned char kMasterKey[16] = {0x4D, 0x41, 0x53, 0x54, 0x45, 0x52, 0x2D, 0x4B,
                                      0x45, 0x59, 0x2D, 0x30, 0x30, 0x30, 0x30, 0x31};
const unsigned char kConfigKey[16] = {0x43, 0x4F, 0x4E, 0x46, 0x49, 0x47, 0x2D, 0x4B,
                                      0x45, 0x59, 0x2D, 0x30, 0x30, 0x30, 0x30, 0x32};
// Serves twice: stored at 0x9003 while personalising, then presented by KR_MFP_SwitchToLevel, so
// both uses must keep the same bytes.
const unsigned char kSwitchKey[16] = {0x53, 0x57, 0x49, 0x54, 0x43, 0x48, 0x2D, 0x4B,
                                      0x45, 0x59, 0x2D, 0x30, 0x30, 0x30, 0x30, 0x33};
// Stored at 0x4002, then used for both level 3 authentications. Key A of sector s has the number
// 0x4000 + 2 * s, which gives 0x4002 for sector 1.
const unsigned char kSectorKey[16] = {0x53, 0x45, 0x43, 0x54, 0x4F, 0x52, 0x31, 0x2D,
                                      0x4B, 0x45, 0x59, 0x2D, 0x30, 0x30, 0x30, 0x41};

// Activates the card and tells whether a UID came back. The text in why lands inside the
// parentheses of the label, as in "KR_RequestCard(REQA, level 1)". The UID itself is not passed
// on.
bool Select(DemoContext& d, const char* why) {
    unsigned short atqa = 0;
    unsigned char sak = 0, len = 0, uid[10];
    if (d.Call(std::string("KR_RequestCard(REQA") + why + ")",
               KR_RequestCard(d.readerId, KR_REQA, &atqa)) != 1)
        return false;
    const int n = KR_AntiCollideAndSelect(d.readerId, 1, &sak, &len, uid);
    char shown[16];
    std::snprintf(shown, sizeof shown, "SAK %02X", sak);
    return d.Call("KR_AntiCollideAndSelect", n, n > 0 ? shown : "", DemoContext::kAny) > 0;
}

int PersonaliseAndUse(DemoContext& d) {
    // Starting at level 0 is what lets the keys be written without authenticating first.
    DemoCards card(d.reader, "mfp", "level=0");
    const int id = d.readerId;
    if (!card.ok() || !Select(d, "")) return 1;
    // All key writes must come before the commit, because WritePerso is a command of level 0 and
    // the commit ends that level.
    d.Call("KR_MFP_L0_WritePerso(0x9000 card master key)",
           KR_MFP_L0_WritePerso(id, 0x9000, kMasterKey));
    d.Call("KR_MFP_L0_WritePerso(0x9001 card configuration key)",
           KR_MFP_L0_WritePerso(id, 0x9001, kConfigKey));
    d.Call("KR_MFP_L0_WritePerso(0x9003 level-3 switch key)",
           KR_MFP_L0_WritePerso(id, 0x9003, kSwitchKey));
    d.Call("KR_MFP_L0_WritePerso(0x4002 key A of sector 1)",
           KR_MFP_L0_WritePerso(id, 0x4002, kSectorKey));
    if (d.Call("KR_MFP_L0_CommitPerso", KR_MFP_L0_CommitPerso(id)) != 1) return 1;
    // A new security level takes effect with a new activation, so the card is selected again here
    // and after the switch to level 3.
    if (!Select(d, ", level 1")) return 1;
    if (d.Call("KR_MFP_SwitchToLevel(3)", KR_MFP_SwitchToLevel(id, 3, kSwitchKey)) != 1) return 1;
    if (!Select(d, ", level 3")) return 1;
    // This opens sector 1, blocks 4 to 7. The data and value blocks used below, 4, 5 and 6, all
    // lie in it, so no other sector key is needed.
    if (d.Call("KR_MFP_L3_Authorization(key A, block 4)",
               KR_MFP_L3_Authorization(id, KR_KEY_A, 4, kSectorKey)) != 1)
        return 1;
    // The text has 22 characters; the remaining 10 bytes are zero, which fills two 16-byte blocks
    // and also ends the string for Quoted.
    unsigned char text[32] = "MIFARE Plus at level 3";
    d.Call("KR_MFP_L3_Write(4, 2 blocks)", KR_MFP_L3_Write(id, 4, 2, text),
           Quoted(reinterpret_cast<char*>(text)));
    unsigned char block[32];
    int n = 0;
    int r = KR_MFP_L3_Read(id, 4, 1, &n, block);
    d.Call("KR_MFP_L3_Read(4, 1 block)", r, r == 1 ? Hex(block, n) : "");
    d.Call("KR_MFP_L3_Purse_Initial(6, 1000)", KR_MFP_L3_Purse_Initial(id, 6, 1000));
    d.Call("KR_MFP_L3_Purse_Charge(6, 250)", KR_MFP_L3_Purse_Charge(id, 6, 250));
    d.Call("KR_MFP_L3_Purse_Decrease(6, 75)", KR_MFP_L3_Purse_Decrease(id, 6, 75));
    // Copies the value to block 5, which is the block read back, so the final check covers the
    // copy as well as the arithmetic: 1000 + 250 - 75 = 1175.
    d.Call("KR_MFP_L3_Purse_Backup(6 to 5)", KR_MFP_L3_Purse_Backup(id, 6, 5));
    int value = 0;
    r = KR_MFP_L3_Purse_Read(id, 5, &value);
    d.Call("KR_MFP_L3_Purse_Read(5)", r, r == 1 ? "value " + std::to_string(value) : "");
    d.Call("KR_MFP_Authorization_First(0x4002)",
           KR_MFP_Authorization_First(id, 0x4002, kSectorKey));
    r = KR_MFP_CommonRead(id, 0x0004, 1, &n, block);
    d.Call("KR_MFP_CommonRead(0x0004, 1 block)", r, r == 1 ? Hex(block, n) : "");
    // The cast is unchecked and relies on the card having been created as "mfp" above; change both
    // together.
    d.Note("the simulated card is at security level " +
           std::to_string(static_cast<sim::MifarePlusCard*>(card.first())->level()));
    return value == 1175 ? 0 : 1;
}

const DemoRegistrar kPlus({46, "MIFARE Plus: personalise, switch to level 3, blocks and a value",
                           PersonaliseAndUse});

}  // namespace
}  // namespace kr::tool
