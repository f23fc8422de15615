// SPDX-License-Identifier: MIT
// Every export that talks to a reader, called with fixed arguments: the fault matrix drives each
// one through a faulty link, and the reply fuzzer feeds each one arbitrary replies. Below the
// table: the outputs that exports write on failure too, as their header comments say. Outputs are
// taken from o[0], o[1], ... in argument order; inputs (keys, data, texts) all read from in, which
// must hold 2048 bytes with a NUL within its first 1024. Arguments are chosen so that each export
// sends its request (none is refused before sending). A row's name is the export's, or the
// export's and the case it runs ("KR_NDEF_ReadEx 2": tag type 2) where one export has several.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kreader.h"

namespace kr::test {

// One row of the table: a caller supplies a reader id, an array of output pointers and the shared
// input, and call() runs the export with its fixed arguments and returns the export's own int
// result. After a failing call, each output can be handed to UntouchedOnFailure with the row's
// name and the output's index; it asks FailureWrite which bytes the export may have written there.
// The name and the numbering of outputs therefore tie the table to the failure rules, and a change
// to either has to be made in both places.
struct ExportCall {
    // FailureWrite compares this text exactly, so a renamed row loses its failure rule without any
    // compile error. A space starts the case suffix that ExportName cuts off, so an export name
    // itself must not contain one.
    const char* name;
    // The count has to match the o[] indexes the row uses: a row with U8(0), U8(1) and I32(2)
    // needs at least 3. Nothing checks this at compile time, and a count that is too low lets
    // call() read past a caller's array sized by it.
    int outputs;  // output pointers the export takes
    // A plain function pointer, which the rows fill with lambdas that capture nothing; a lambda
    // with a capture would not convert. What a row needs must therefore come from id, o and in,
    // from constants, or from functions and objects with static storage.
    int (*call)(int id, void* const* o, const unsigned char* in);
};

// These shorthands expand inside the row lambdas and pick up the parameter named o there, so
// renaming that parameter breaks them. The index is the output's position among the outputs, not
// among all arguments: KR_GetParam takes I32(0) and U8(1) as its fifth and sixth arguments.
#define U8(i) static_cast<unsigned char*>(o[i])
// For outputs of 16 bits, such as the one of KR_RequestCard. The void pointer must lead to storage
// aligned for the type it is cast to, so a buffer that serves any row needs alignment for int and
// KR_CardInfo as well as for bytes.
#define U16(i) static_cast<unsigned short*>(o[i])
// Used for outputs of type int, which take sizeof(int) bytes; a buffer sized for one byte would be
// overrun by rows that use this.
#define I32(i) static_cast<int*>(o[i])
// Views the unsigned input bytes as the char text that the display exports take. Unlike the three
// shorthands above, it is given the pointer itself and not an index.
#define Text(p) reinterpret_cast<const char*>(p)
// Builds a row from an export's name: #name makes the text and name args makes the call, so the
// two cannot drift apart. args is passed with its own parentheses, which keep its commas from
// splitting the macro arguments: (id, 1) after KR_GetIOValue becomes return KR_GetIOValue(id, 1).
// The void casts keep rows that use neither o nor in, such as KR_CardHalt, free of
// unused-parameter warnings.
#define KR_CALL_ENTRY(name, outputs, args)                                     \
    {                                                                          \
#name, outputs, [](int id, void* const* o, const unsigned char* in) -> int { \
            (void)id;                                                                 \
            (void)o;                                                                  \
            (void)in;                                                                 \
            return name args;                                                         \
        } \
    }

// The NDEF tag exports work on the message container: a read needs one, a save one that holds a
// message (one URI record, the same every time).
inline void NdefContainer() { KR_NDEF_Initial(); }
// Setup step for the save rows, run by KR_CALL_AFTER right before each save. These container calls
// take no reader id, so the message is not tied to the id that the row then passes to the save.
inline void NdefMessage() {
    static const unsigned char kUri[] = "kreader.example/tag";
    // The order matters: the container is initialised, then emptied, then given its one record.
    // Clearing first keeps the message the same however many rows ran before and whatever a read
    // row left in the container.
    KR_NDEF_Initial();
    KR_NDEF_ClearRecords();
    // sizeof counts the terminating NUL of the literal, so 1 is taken off: the array has 20 bytes
    // and the record gets the 19 characters of the text.
    KR_NDEF_AddRecord(0x04, static_cast<int>(sizeof kUri - 1), kUri);
}
// The export name of a row: its name up to the case it runs.
inline std::string ExportName(const ExportCall& c) {
    const std::string name = c.name;
    // find returns npos when the name has no space, and substr then keeps the whole string, so
    // \"KR_NDEF_Read\" stays as it is while \"KR_NDEF_ReadEx 2\" becomes \"KR_NDEF_ReadEx\".
    return name.substr(0, name.find(' '));
}

// A row that prepares what the export works on before calling it.
#define KR_CALL_AFTER(label, outputs, setup, call)                                   \
    {                                                                                \
        label, outputs, [](int id, void* const* o, const unsigned char* in) -> int { \
            (void)o;                                                                 \
            (void)in;                                                                \
            setup();                                                                 \
            return call;                                                             \
        }                                                                            \
    }

// The card-event rows: a KR_CardInfo whose size the row sets (the fault matrix sees those four
// bytes as written), and for the removal and the identification an Ultralight-family Type A card
// as KR_WaitForCard describes one (the identification then asks for its version).
inline KR_CardInfo* SizedCard(void* o) {
    // o must be null or point to aligned storage of at least sizeof(KR_CardInfo) bytes, since the
    // export is told through size that it has that much room.
    auto* c = static_cast<KR_CardInfo*>(o);
    // Sets size and leaves the other bytes as the caller filled them, so a later check can still
    // see whether the export wrote there. A null output is passed on as null instead of being
    // written through.
    if (c) c->size = static_cast<int>(sizeof(KR_CardInfo));
    return c;
}
// The single source for this card: the removal row reads it as input, the identification row gets
// a copy in its output, and FailureWrite takes its expected bytes from it. Changing a field here
// changes all three together, which keeps the failure check in step with the rows.
inline KR_CardInfo UltralightCardInfo() {
    // The braces zero the fields that are not set below. They need a known value because
    // FailureWrite turns the whole struct into bytes that are compared with an output.
    KR_CardInfo c{};
    // The same value that SizedCard stores, which lets FailureWrite use this card's leading bytes
    // for the KR_WaitForCard row too.
    c.size = static_cast<int>(sizeof c);
    c.technology = KR_TECH_TYPE_A;
    c.kind = KR_KIND_MIFARE_ULTRALIGHT_FAMILY;
    // Has to agree with the 7 bytes copied into uid below.
    c.uidLength = 7;
    const unsigned char uid[7] = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    for (int i = 0; i < 7; ++i) c.uid[i] = uid[i];
    // In a Type A ATQA the top two bits of the low byte give the UID size. 0x44 is 0100 0100, so
    // they read 01, a double-size UID of 7 bytes, in line with uidLength.
    c.atqa[0] = 0x44;
    c.sak = 0x00;
    return c;
}
// Fills an output with the complete card before the export sees it, because KR_IdentifyCard takes
// the card to identify through the same pointer it reports through. Presetting the size alone, as
// SizedCard does, would leave the technology, kind and UID as fill bytes.
inline KR_CardInfo* UltralightCardAt(void* o) {
    auto* c = static_cast<KR_CardInfo*>(o);
    // Overwrites the whole struct, so a fill pattern set by the caller survives only beyond
    // sizeof(KR_CardInfo). Null is passed through unchanged.
    if (c) *c = UltralightCardInfo();
    return c;
}
// Supplies the card as input for KR_WaitForCardRemoval. That row declares 0 outputs, so the
// pointer cannot come from o[] and has to refer to storage of its own.
inline const KR_CardInfo* UltralightCard() {
    // Static, so the returned address stays valid after the function returns and is the same on
    // each call. It is const because the rows share it and a change would carry over from one call
    // to the next.
    static const KR_CardInfo c = UltralightCardInfo();
    return &c;
}

// clang-format off
inline const ExportCall kExportCalls[] = {
    KR_CALL_ENTRY(KR_ComNewBound, 0, (id, 19200)),
    KR_CALL_ENTRY(KR_SetReaderID, 0, (id, 0)),
    KR_CALL_ENTRY(KR_GetReaderID, 0, (id)),
    KR_CALL_ENTRY(KR_GetReaderVersion, 0, (id)),
    KR_CALL_ENTRY(KR_GetReaderSerial, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_GetReaderNo, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_SetReaderNo, 0, (id, in)),
    KR_CALL_ENTRY(KR_Buzzer, 0, (id, 0, 0, 0)),
    KR_CALL_ENTRY(KR_Led, 0, (id, 0, 0, 0, 0, 0)),
    KR_CALL_ENTRY(KR_LEDDisplay, 0, (id, 1, Text(in))),
    KR_CALL_ENTRY(KR_AntennaStatus, 0, (id, 1)),
    KR_CALL_ENTRY(KR_SearchCardMode, 0, (id, 0x41)),
    KR_CALL_ENTRY(KR_SearchCardModeEx, 0, (id, 0x31, 0)),
    KR_CALL_ENTRY(KR_HFSelectAntenna, 0, (id, 1)),
    KR_CALL_ENTRY(KR_LFCard_ReadID, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_WriteReaderMemory, 0, (id, 0, 16, in)),
    KR_CALL_ENTRY(KR_ReadReaderMemory, 1, (id, 0, 16, U8(0))),
    KR_CALL_ENTRY(KR_SetParam, 0, (id, 1, 16, in)),
    KR_CALL_ENTRY(KR_GetParam, 2, (id, 1, 1, in, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_Set433ModuleParam, 0, (id, in)),
    KR_CALL_ENTRY(KR_Get433ModuleParam, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_SendCMD, 2, (id, 0x04, 10, 0, in, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_GetIOValue, 0, (id, 1)),
    KR_CALL_ENTRY(KR_GetDataFromPLC, 2, (id, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_SetDataToPLC, 0, (id, 16, in)),
    KR_CALL_ENTRY(KR_SetConfigActiveUSB, 0, (id, 16, in)),
    KR_CALL_ENTRY(KR_GetConfigActiveUSB, 2, (id, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_WriteFlash, 0, (id, 0, 16, in)),
    KR_CALL_ENTRY(KR_ReadFlash, 2, (id, 0, 16, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_Config_WriteFlashEx, 0, (id, 0, 16, in)),
    KR_CALL_ENTRY(KR_Config_ReadFlashEx, 2, (id, 0, 16, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_Config_Clock_Set, 0, (id, in)),
    KR_CALL_ENTRY(KR_Config_Clock_Get, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_Config_TimeDisplay_Set, 0, (id, 0, 0, 0)),
    KR_CALL_ENTRY(KR_Config_TimeDisplay_Get, 3, (id, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_Config_DateDisplay_Set, 0, (id, 0, 0, 0)),
    KR_CALL_ENTRY(KR_Config_DateDisplay_Get, 3, (id, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_Config_Font_Set, 0, (id, 0)),
    KR_CALL_ENTRY(KR_Config_Font_Get, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_Config_FormPowerOn_Set, 0, (id, 0, 0, 0, 0, 0, 0)),
    KR_CALL_ENTRY(KR_Config_FormPowerOn_Get, 6, (id, U8(0), U8(1), U8(2), U8(3), U8(4), U8(5))),
    KR_CALL_ENTRY(KR_Config_FormRun_Set, 0, (id, 0, 0, 0, 0, 0, 0)),
    KR_CALL_ENTRY(KR_Config_FormRun_Get, 6, (id, U8(0), U8(1), U8(2), U8(3), U8(4), U8(5))),
    KR_CALL_ENTRY(KR_Config_TextPowerOn_Set, 0, (id, 16, Text(in))),
    KR_CALL_ENTRY(KR_Config_TextPowerOn_Get, 1, (id, 0, U8(0))),
    KR_CALL_ENTRY(KR_Config_TextRun_Set, 0, (id, 16, Text(in))),
    KR_CALL_ENTRY(KR_Config_TextRun_Get, 1, (id, 0, U8(0))),
    KR_CALL_ENTRY(KR_Config_ImagePowerOn_Set, 0, (id, 8, 8, in)),
    KR_CALL_ENTRY(KR_Config_ImageRun_Set, 0, (id, 8, 8, in)),
    KR_CALL_ENTRY(KR_ShowText, 0, (id, 0, 0, 0, 16, Text(in))),
    KR_CALL_ENTRY(KR_ShowImageFromFlash, 0, (id, 0, 0, 0, 0, 0, 0)),
    KR_CALL_ENTRY(KR_ShowImage, 0, (id, 0, 0, 0, 8, 8, in)),
    KR_CALL_ENTRY(KR_ShowEnText, 0, (id, 0, 0, 0, 16, Text(in))),
    KR_CALL_ENTRY(KR_ControlLCDBackLight, 0, (id, 0, 0)),
    KR_CALL_ENTRY(KR_ClearLCDByLine, 0, (id, 1)),
    KR_CALL_ENTRY(KR_RequestCard, 1, (id, 0x52, U16(0))),
    KR_CALL_ENTRY(KR_AntiCollide, 2, (id, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_AntiCollideAndSelect, 3, (id, 0x93, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_CardSelect, 0, (id, 4, in)),
    KR_CALL_ENTRY(KR_CardHalt, 0, (id)),
    KR_CALL_ENTRY(KR_KeyDown_Authorization, 0, (id, 0x60, 4, 0)),
    KR_CALL_ENTRY(KR_KeyAuthorization, 0, (id, 0x60, 4, in)),
    KR_CALL_ENTRY(KR_ReadaBlock, 1, (id, 4, 16, U8(0))),
    KR_CALL_ENTRY(KR_WriteaBlock, 0, (id, 4, 16, in)),
    KR_CALL_ENTRY(KR_Purse_Initial, 0, (id, 4, 0)),
    KR_CALL_ENTRY(KR_Purse_Read, 1, (id, 4, I32(0))),
    KR_CALL_ENTRY(KR_Purse_Decrease, 0, (id, 4, 0)),
    KR_CALL_ENTRY(KR_Purse_Charge, 0, (id, 4, 0)),
    KR_CALL_ENTRY(KR_Restore, 0, (id, 4)),
    KR_CALL_ENTRY(KR_Transfer, 0, (id, 4)),
    KR_CALL_ENTRY(KR_ReadM1MultiBlock, 2, (id, 4, 1, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_WriteM1MultiBlock, 0, (id, 4, 1, 16, in)),
    KR_CALL_ENTRY(KR_DownLoadKey, 0, (id, 0, in)),
    KR_CALL_ENTRY(KR_RequestAntiandSelect, 3, (id, 0x52, 0x93, U8(0), U8(1), 0, U8(2))),
    KR_CALL_ENTRY(KR_AntiCollide_Level, 2, (id, 1, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_SelectCard_Level, 1, (id, 1, U8(0))),
    KR_CALL_ENTRY(KR_WriteaBlock0, 0, (id, 4, 16, in)),
    KR_CALL_ENTRY(KR_UltraLightRead, 1, (id, 4, U8(0))),
    KR_CALL_ENTRY(KR_UltraLightWrite, 0, (id, 4, in)),
    KR_CALL_ENTRY(KR_UltraLightWriteMultiBlock, 0, (id, 4, 16, in)),
    KR_CALL_ENTRY(KR_UltraLightCAuth, 0, (id, in)),
    KR_CALL_ENTRY(KR_UltraLightCWriteKey, 0, (id, in)),
    KR_CALL_ENTRY(KR_UltraLightCConfigAuthProtection, 0, (id, 0, 0)),
    KR_CALL_ENTRY(KR_TypeA_Reset, 2, (id, 0x52, 0, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_TypeA_COS, 2, (id, 5, in, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_TypeB_COS, 2, (id, 5, in, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_NTag_GetVersion, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_NTag_Read, 2, (id, 4, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_NTag_FastRead, 2, (id, 4, 7, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_NTag_Write, 0, (id, 4, in)),
    KR_CALL_ENTRY(KR_NTag_WriteMulti, 0, (id, 4, 16, in)),
    KR_CALL_ENTRY(KR_NTag_CompatibleWrite, 0, (id, 4, in)),
    KR_CALL_ENTRY(KR_NTag_ReadCounter, 1, (id, I32(0))),
    KR_CALL_ENTRY(KR_NTag_Password_Auth, 1, (id, in, U8(0))),
    KR_CALL_ENTRY(KR_NTag_ReadSignature, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_ZT3M_SamReset, 2, (id, 0, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_ZT3M_SamInitial, 0, (id, 0, 0, in, in, 0)),
    KR_CALL_ENTRY(KR_ZT3M_SamGetInfo, 2, (id, 0, U8(0), I32(1))),
    KR_CALL_ENTRY(KR_ZT3M_Request, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_ZT3M_ChangeKey, 1, (id, in, 0, in, 0, U8(0))),
    KR_CALL_ENTRY(KR_ZT3M_ReadPublicFile, 2, (id, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_ZT3M_WritePublicFile, 0, (id, 0, in)),
    KR_CALL_ENTRY(KR_ZT3M_ReadHolderFile, 2, (id, 0, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_ZT3M_WriteHolderFile, 0, (id, 0, in)),
    KR_CALL_ENTRY(KR_ZT3M_ReadUserFile, 2, (id, 0, 0, 16, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_ZT3M_WriteUserFile, 0, (id, 0, 0, 16, in)),
    KR_CALL_ENTRY(KR_ZT3M_Balance, 1, (id, I32(0))),
    KR_CALL_ENTRY(KR_ZT3M_Debit, 1, (id, 0, 1, in, U8(0))),
    KR_CALL_ENTRY(KR_ZT3M_Consume, 1, (id, 0, 1, in, U8(0))),
    KR_CALL_ENTRY(KR_ZT3M_Record, 2, (id, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_ISO15693_Inventory, 2, (id, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_ISO15693_Stay_Quiet, 0, (id, in)),
    KR_CALL_ENTRY(KR_ISO15693_Select, 0, (id, 0x02, in)),
    KR_CALL_ENTRY(KR_ISO15693_Reset_To_Ready, 0, (id, 0x02, in)),
    KR_CALL_ENTRY(KR_ISO15693_Read, 2, (id, 0x02, in, 4, 1, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_ISO15693_Write, 0, (id, 0x02, in, 4, 16, in)),
    KR_CALL_ENTRY(KR_ISO15693_Lock_Block, 0, (id, 0x02, in, 4)),
    KR_CALL_ENTRY(KR_ISO15693_Write_AFI, 0, (id, 0x02, in, 0)),
    KR_CALL_ENTRY(KR_ISO15693_Lock_AFI, 0, (id, 0x02, in)),
    KR_CALL_ENTRY(KR_ISO15693_Write_DSFID, 0, (id, 0x02, in, 0)),
    KR_CALL_ENTRY(KR_ISO15693_Lock_DSFID, 0, (id, 0x02, in)),
    KR_CALL_ENTRY(KR_ISO15693_Get_System_Information, 2, (id, 0x02, in, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_ISO15693_Get_Block_Security, 2, (id, 0x02, in, 4, 1, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_ISO15693_Multi_Inventory, 2, (id, 0, 0, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_ISO15693_MultiWrite, 0, (id, 0x02, in, 4, 1, 16, in)),
    KR_CALL_ENTRY(KR_ST25DV_Transfer, 2, (id, in, 4, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_SAM_ResetBaud, 0, (id, 0, 1)),
    KR_CALL_ENTRY(KR_SAM_PPSBaud, 0, (id, 0, 1)),
    KR_CALL_ENTRY(KR_SAM_PPSBaudEx, 0, (id, 0, 1, 1)),
    KR_CALL_ENTRY(KR_SAM_Reset, 2, (id, 0, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_SAM_ResetEx, 2, (id, 0, 0, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_SAM_COS, 2, (id, 0, 5, in, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_SLE_Reset, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_SLE_ReadMainMemory, 1, (id, 0, 1, U8(0))),
    KR_CALL_ENTRY(KR_SLE_WriteMainMemory, 0, (id, 0, 1, in)),
    KR_CALL_ENTRY(KR_SLE_ReadPROM, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_SLE_WriteProtectedDataMemory, 0, (id, 0, 1, in)),
    KR_CALL_ENTRY(KR_SLE_ReadSecurityLogic, 2, (id, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_SLE_WritePSC, 0, (id, in)),
    KR_CALL_ENTRY(KR_SLE_VerifyPSC, 1, (id, in, U8(0))),
    KR_CALL_ENTRY(KR_MFP_L0_WritePerso, 0, (id, 0, in)),
    KR_CALL_ENTRY(KR_MFP_L0_CommitPerso, 0, (id)),
    KR_CALL_ENTRY(KR_MFP_SwitchToLevel, 0, (id, 1, in)),
    KR_CALL_ENTRY(KR_MFP_L3_Authorization, 0, (id, 0x60, 4, in)),
    KR_CALL_ENTRY(KR_MFP_L3_Read, 2, (id, 4, 1, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_MFP_L3_Write, 0, (id, 4, 1, in)),
    KR_CALL_ENTRY(KR_MFP_L3_Purse_Initial, 0, (id, 4, 0)),
    KR_CALL_ENTRY(KR_MFP_L3_Purse_Read, 1, (id, 4, I32(0))),
    KR_CALL_ENTRY(KR_MFP_L3_Purse_Charge, 0, (id, 4, 0)),
    KR_CALL_ENTRY(KR_MFP_L3_Purse_Decrease, 0, (id, 4, 0)),
    KR_CALL_ENTRY(KR_MFP_L3_Purse_Backup, 0, (id, 0, 0)),
    KR_CALL_ENTRY(KR_MFP_Authorization_First, 0, (id, 0x4000, in)),
    KR_CALL_ENTRY(KR_MFP_Authorization_Follow, 0, (id, 0x4000, in)),
    KR_CALL_ENTRY(KR_MFP_CommonRead, 2, (id, 0, 1, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_MFP_CommonWrite, 0, (id, 0, 1, in)),
    KR_CALL_ENTRY(KR_TypeB_Reset, 2, (id, 0, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_TypeB_Request, 2, (id, 0, in, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_TypeB_ResetEx, 2, (id, 0, in, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_TypeB_Halt, 0, (id, in)),
    KR_CALL_ENTRY(KR_AT88RF020_Check, 0, (id, in)),
    KR_CALL_ENTRY(KR_AT88RF020_Read, 1, (id, 4, U8(0))),
    KR_CALL_ENTRY(KR_AT88RF020_Write, 0, (id, 4, in)),
    KR_CALL_ENTRY(KR_AT88RF020_Lock, 0, (id, in)),
    KR_CALL_ENTRY(KR_AT88RF020_Count, 0, (id, in)),
    KR_CALL_ENTRY(KR_AT88RF020_DeSel, 0, (id)),
    KR_CALL_ENTRY(KR_AT88RF020_ReadMulti, 2, (id, 4, 1, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_AT88RF020_WriteMulti, 0, (id, 4, 1, 16, in)),
    KR_CALL_ENTRY(KR_ST_Active, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_ST_DeActive, 0, (id)),
    KR_CALL_ENTRY(KR_SR176_GetUID, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_SR176_Read, 1, (id, 4, U8(0))),
    KR_CALL_ENTRY(KR_SR176_Write, 0, (id, 4, in)),
    KR_CALL_ENTRY(KR_SR176_Lock, 0, (id, 0)),
    KR_CALL_ENTRY(KR_SR176_LockStatus, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_SR176_ReadMulti, 2, (id, 4, 1, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_SR176_WriteMulti, 0, (id, 4, 1, 16, in)),
    KR_CALL_ENTRY(KR_SR512_Read, 1, (id, 4, U8(0))),
    KR_CALL_ENTRY(KR_SR512_Write, 0, (id, 4, in)),
    KR_CALL_ENTRY(KR_SRIX4K_Check, 1, (id, in, U8(0))),
    KR_CALL_ENTRY(KR_SR512_GetUID, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_SR512_Lock, 0, (id, 0)),
    KR_CALL_ENTRY(KR_SR512_LockStatus, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_SR512_ReadMulti, 2, (id, 4, 1, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_SR512_WriteMulti, 0, (id, 4, 1, 16, in)),
    KR_CALL_ENTRY(KR_ChinaIDV2_RequestCardNo, 2, (id, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_TOPAZ_ReadUID, 4, (id, U8(0), U8(1), I32(2), U8(3))),
    KR_CALL_ENTRY(KR_TOPAZ_ReadAll, 2, (id, in, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_TOPAZ_ReadByte, 1, (id, in, 4, 0, U8(0))),
    KR_CALL_ENTRY(KR_TOPAZ_WriteByteAfterErase, 1, (id, in, 4, 0, 0, U8(0))),
    KR_CALL_ENTRY(KR_TOPAZ_WriteByteWithoutErase, 1, (id, in, 4, 0, 0, U8(0))),
    KR_CALL_ENTRY(KR_TOPAZ_ReadSegment, 2, (id, in, 0, I32(0), U8(1))),
    KR_CALL_ENTRY(KR_TOPAZ_ReadBlock, 1, (id, in, 4, U8(0))),
    KR_CALL_ENTRY(KR_TOPAZ_WriteBlockAfterErase, 1, (id, in, 4, in, U8(0))),
    KR_CALL_ENTRY(KR_TOPAZ_WriteBlockWithoutErase, 1, (id, in, 4, in, U8(0))),
    KR_CALL_ENTRY(KR_Felica_Polling, 3, (id, 0xFFFF, 0, 0, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_Felica_RequestService, 1, (id, in, 1, in, U8(0))),
    KR_CALL_ENTRY(KR_Felica_RequestResponse, 1, (id, in, U8(0))),
    KR_CALL_ENTRY(KR_Felica_ReadWithoutEncryption, 3, (id, in, 1, in, 1, 2, in, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_Felica_WriteWithoutEncryption, 2, (id, in, 1, in, 1, 2, in, in, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_FM_GetChallenge, 2, (id, 4, U8(0), U8(1))),
    KR_CALL_ENTRY(KR_FM_ExternalAuthenticate, 1, (id, 0, 8, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_InternalAuthenticate, 3, (id, 0, 0, 8, in, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_Select, 3, (id, 0, 2, in, 0, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_ReadBinary, 3, (id, 1, 0, 4, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_ReadRecord, 3, (id, 1, 1, 4, 4, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_UpdateBinary, 1, (id, 1, 0, 16, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_UpdaterRecord, 1, (id, 1, 1, 4, 16, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_AppendRecord, 1, (id, 1, 16, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_VerifyPin, 1, (id, 0, 3, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_EraseDF, 1, (id, U8(0))),
    KR_CALL_ENTRY(KR_FM_WriteKey, 1, (id, 0, 0, 16, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_CreateFile, 1, (id, 0, 7, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_ReadBinaryWithProtected, 3, (id, 0, 1, 0, 16, in, U16(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_CardBlock, 1, (id, 4, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_ApplicationUnblock, 1, (id, 4, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_ApplicationBlock, 1, (id, 0, 4, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_PinUnblock, 1, (id, 0, 4, in, 4, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_ReloadPin, 1, (id, 0, 4, in, 4, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_ChangePin, 1, (id, 0, 4, in, 4, in, U8(0))),
    KR_CALL_ENTRY(KR_FM_InitializeForLoad, 3, (id, 0, 0, 1, 6, in, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_CreditForLoad, 3, (id, in, in, in, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_InitializeForPurchase, 3, (id, 0, 0, 1, 6, in, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_DebitForCappPurchase, 5, (id, 0, in, in, in, U8(0), U8(1), U8(2), U8(3), U8(4))),
    KR_CALL_ENTRY(KR_FM_InitializeForUnload, 3, (id, 0, 0, 1, 6, in, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_CreditForUnload, 3, (id, in, in, in, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_InitializeForCashWithdraw, 3, (id, 0, 0, 1, 6, in, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_DebitForCashWithdraw, 5, (id, 0, in, in, in, U8(0), U8(1), U8(2), U8(3), U8(4))),
    KR_CALL_ENTRY(KR_FM_UpdateOverdrawLimit, 3, (id, 0, in, in, in, U8(0), U8(1), U8(2))),
    KR_CALL_ENTRY(KR_FM_GetTransactionProve, 5, (id, 0, 0, U8(0), U8(1), U8(2), U8(3), U8(4))),
    KR_CALL_ENTRY(KR_FM_GetBalance, 2, (id, 0, U8(0), U8(1))),
    // NDEF on tags: the tag's kind comes from the replies (ATQA, or no Type A card and an ISO
    // 15693 tag); tag type 4 is the Type 4 path, the types below it the others.
    KR_CALL_AFTER("KR_NDEF_Read", 0, NdefContainer, KR_NDEF_Read(id)),
    KR_CALL_AFTER("KR_NDEF_Save", 0, NdefMessage, KR_NDEF_Save(id)),
    KR_CALL_AFTER("KR_NDEF_ReadEx", 0, NdefContainer, KR_NDEF_ReadEx(id, 4)),
    KR_CALL_AFTER("KR_NDEF_SaveEx", 0, NdefMessage, KR_NDEF_SaveEx(id, 4)),
    KR_CALL_AFTER("KR_NDEF_ReadEx 2", 0, NdefContainer, KR_NDEF_ReadEx(id, 2)),
    KR_CALL_AFTER("KR_NDEF_SaveEx 2", 0, NdefMessage, KR_NDEF_SaveEx(id, 2)),
    // Card events: one poll round each (timeout 0).
    KR_CALL_ENTRY(KR_WaitForCard, 1, (id, KR_TECH_TYPE_A, 0, SizedCard(o[0]))),
    KR_CALL_ENTRY(KR_WaitForCardRemoval, 0, (id, UltralightCard(), 0)),
    KR_CALL_ENTRY(KR_IdentifyCard, 1, (id, UltralightCardAt(o[0]))),
};
// clang-format on

// Outputs an export is documented to write on failure too, and what it writes there.
inline std::vector<uint8_t> FailureWrite(const std::string& name, size_t output) {
    // The card-event rows write the card's size (or the whole card to identify) themselves.
    if ((name == "KR_WaitForCard" || name == "KR_IdentifyCard") && output == 0) {
        // Built by the same function as the row's card, so these are the bytes that the row itself
        // puts into the output before the export runs.
        const KR_CardInfo c = UltralightCardInfo();
        const auto* b = reinterpret_cast<const uint8_t*>(&c);
        // The KR_WaitForCard row presets just the size, so its expected bytes are the first sizeof
        // c.size bytes of the card; this relies on size being the first member of KR_CardInfo. The
        // KR_IdentifyCard row presets everything, so the whole struct is expected. The bytes are
        // copied from memory and so have the machine's own byte order.
        return name == "KR_WaitForCard" ? std::vector<uint8_t>(b, b + sizeof c.size)
                                        : std::vector<uint8_t>(b, b + sizeof c);
    }
    // *answerLength is 0 after any failure.
    if (name == "KR_ZT3M_SamReset" && output == 0) return {0};
    // *code gets the reader's status, 0xFF for a link failure.
    if (name == "KR_SLE_VerifyPSC" && output == 0) return {0xFF};
    // FM COS: the length outputs read 0 after any exchange that failed.
    static const std::map<std::string, std::vector<size_t>> fmLengths = {
        {"KR_FM_InternalAuthenticate", {0}},
        {"KR_FM_Select", {0}},
        {"KR_FM_ReadBinary", {0}},
        {"KR_FM_ReadRecord", {0}},
        {"KR_FM_InitializeForLoad", {0}},
        {"KR_FM_CreditForLoad", {0}},
        {"KR_FM_InitializeForPurchase", {0}},
        {"KR_FM_DebitForCappPurchase", {0, 2}},
        {"KR_FM_InitializeForUnload", {0}},
        {"KR_FM_CreditForUnload", {0}},
        {"KR_FM_InitializeForCashWithdraw", {0}},
        {"KR_FM_DebitForCashWithdraw", {0, 2}},
        {"KR_FM_UpdateOverdrawLimit", {0}},
        {"KR_FM_GetTransactionProve", {0, 2}},
    };
    // This length goes through U16(0), so a zero written there covers two bytes. With a single
    // {0}, UntouchedOnFailure would accept the first byte and then reject the second, which is 0
    // and not the fill value.
    if (name == "KR_FM_ReadBinaryWithProtected" && output == 0) return {0, 0};  // 16 bits
    // The search needs the exact name. The map is built once, on the first call that gets this
    // far, and is not changed afterwards.
    const auto it = fmLengths.find(name);
    // An export in the map may still have outputs that are not lengths, and those fall through to
    // the empty result. For KR_FM_GetTransactionProve, outputs 0 and 2 give {0}, one zero byte,
    // while output 1 gives nothing.
    if (it != fmLengths.end())
        for (size_t i : it->second)
            if (i == output) return {0};
    // Empty means that no write is allowed for on failure, so UntouchedOnFailure then demands the
    // fill value in all n bytes. This differs from {0}, which is a vector holding one byte. A new
    // export that writes an output on failure needs a rule above, or its row will be reported.
    return {};
}

// bytes[0..n) still all `fill`, or written only as the export writes that output on failure.
inline bool UntouchedOnFailure(const std::string& name, size_t output, const uint8_t* bytes,
                               size_t n, uint8_t fill) {
    // fill should differ from the bytes an export writes on failure: with a fill of 0, a stray
    // zero in an output that must stay untouched would look like no write at all.
    const std::vector<uint8_t> w = FailureWrite(name, output);
    // Index of the first byte that must still hold the fill value; 0 means the whole range is
    // checked.
    size_t from = 0;
    // The leading bytes are excused only if they match the expected write completely. For
    // KR_SLE_VerifyPSC with fill 0xA5, a first byte of 0xFF sets from to 1, while 0x00 leaves it
    // at 0 and the check fails on that byte. The size test comes before std::equal because that
    // call reads w.size() bytes, which may be more than n.
    if (!w.empty() && n >= w.size() && std::equal(w.begin(), w.end(), bytes)) from = w.size();
    // Checks what lies behind an accepted write as well, so an export that writes its failure
    // value and then runs on into later bytes is caught. An output left entirely at fill passes
    // too: the failure write is permitted here, not required.
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != fill && i >= from) return false;
    // Also the result for n of 0, where no byte is read.
    return true;
}

#undef KR_CALL_AFTER
#undef KR_CALL_ENTRY
#undef Text
#undef I32
#undef U16
#undef U8

}  // namespace kr::test
