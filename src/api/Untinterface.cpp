// The exported C interface: one line per export, forwarding to its family.
#include "kreader.h"
#include "cards/Untiso14443.h"
#include "cpucard/Untfmcos.h"
#include "crypto/Des3.h"
#include "link/Untfunction.h"
#include "link/errors.h"
#include "link/trace.h"
#include "link/hid_link.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "ndef/Untndef.h"
#include "reader/Untlcd.h"
#include "reader/Untreader.h"

extern "C" {

/* ---- Library ---- */
KR_API int KR_CALL KR_GetDLLVersion(void) { return 7; }
KR_API int KR_CALL KR_SetComEncryptMode(int) { return 1; }
KR_API int KR_CALL KR_GetLinkMode(void) { return kr::CurrentLinkMode(); }
KR_API int KR_CALL KR_GetLastStatus(void) { return kr::LastError().status; }
KR_API int KR_CALL KR_GetLastError(void) { return static_cast<int>(kr::LastError().kind); }
KR_API int KR_CALL KR_GetLastErrno(void) { return kr::LastError().sysErrno; }
KR_API int KR_CALL KR_GetLastErrorText(char* text, int size) { return kr::CopyText(kr::LastError().text, text, size); }
KR_API int KR_CALL KR_GetResultText(int result, char* text, int size) { char s[64]; return kr::CopyText(kr::ResultMeaning(result, s, sizeof s), text, size); }
KR_API int KR_CALL KR_SetTrace(const char* target) { return kr::SetTrace(target); }

/* ---- Serial port link ---- */
KR_API int KR_CALL KR_ComInitial(int port, int baud) { return kr::ComInitial(port, baud); }
KR_API int KR_CALL KR_ComInitialByName(const char* device, int baud) { return kr::ComInitialByName(device, baud); }
KR_API int KR_CALL KR_ComFree(void) { return kr::ComFree(); }
KR_API int KR_CALL KR_AutoGetPort(void) { return kr::AutoGetPort(); }
KR_API int KR_CALL KR_ComNewBound(int readerId, int baud) { return kr::ComNewBound(readerId, baud); }
KR_API int KR_CALL KR_Free_SendData(int length, const unsigned char* data) { return kr::FreeSendData(length, data); }
KR_API int KR_CALL KR_Free_ReadData(int* length, unsigned char* buffer, int timeout) { return kr::FreeReadData(length, buffer, timeout); }

/* ---- USB HID link ---- */
KR_API int KR_CALL KR_USBHIDInitial(void) { return kr::USBHIDInitial(); }
KR_API int KR_CALL KR_USBHIDInitialEx(int product) { return kr::USBHIDInitialEx(product); }
KR_API int KR_CALL KR_USBHIDInitialEx2(int unused) { return kr::USBHIDInitialEx2(unused); }
KR_API int KR_CALL KR_USBHIDFree(void) { return kr::USBHIDFree(); }
KR_API int KR_CALL KR_USBHIDListReaders(int* readerIds, int max) { return kr::USBHIDListReaders(readerIds, max); }

/* ---- TCP/IP link ---- */
KR_API int KR_CALL KR_TCPIPConnectReader(const char* ip, int port) { return kr::TCPIPConnectReader(ip, port); }
KR_API int KR_CALL KR_TCPIPDisConnectByIP(const char* ip) { return kr::TCPIPDisConnectByIP(ip); }
KR_API int KR_CALL KR_TCPIPDisConnectByReaderID(int readerId) { return kr::TCPIPDisConnectByReaderID(readerId); }
KR_API int KR_CALL KR_TCPIPDisConnetAllReader(void) { return kr::TCPIPDisConnetAllReader(); }

/* ---- Reader identity, indicators and card search mode ---- */
KR_API int KR_CALL KR_SetReaderID(int readerId, int address) { return kr::SetReaderID(readerId, address); }
KR_API int KR_CALL KR_GetReaderID(int readerId) { return kr::GetReaderID(readerId); }
KR_API int KR_CALL KR_GetReaderVersion(int readerId) { return kr::GetReaderVersion(readerId); }
KR_API int KR_CALL KR_GetReaderSerial(int readerId, unsigned char* serial) { return kr::GetReaderSerial(readerId, serial); }
KR_API int KR_CALL KR_GetReaderNo(int readerId, unsigned char* number) { return kr::GetReaderNo(readerId, number); }
KR_API int KR_CALL KR_SetReaderNo(int readerId, const unsigned char* number) { return kr::SetReaderNo(readerId, number); }
KR_API int KR_CALL KR_Buzzer(int readerId, int v1, int v2, int v3) { return kr::Buzzer(readerId, v1, v2, v3); }
KR_API int KR_CALL KR_Led(int readerId, int v1, int v2, int v3, int v4, int v5) { return kr::Led(readerId, v1, v2, v3, v4, v5); }
KR_API int KR_CALL KR_LEDDisplay(int readerId, int alignment, const char* text) { return kr::LEDDisplay(readerId, alignment, text); }
KR_API int KR_CALL KR_AntennaStatus(int readerId, int on) { return kr::AntennaStatus(readerId, on); }
KR_API int KR_CALL KR_SearchCardMode(int readerId, int mode) { return kr::SearchCardMode(readerId, mode); }
KR_API int KR_CALL KR_SearchCardModeEx(int readerId, int mode, int parameter) { return kr::SearchCardModeEx(readerId, mode, parameter); }
KR_API int KR_CALL KR_HFSelectAntenna(int readerId, int antenna) { return kr::HFSelectAntenna(readerId, antenna); }

/* ---- Reader configuration, memory and I/O ---- */
KR_API int KR_CALL KR_LFCard_ReadID(int readerId, unsigned char* id) { return kr::LFCardReadID(readerId, id); }
KR_API int KR_CALL KR_WriteReaderMemory(int readerId, int address, int length, const unsigned char* data) { return kr::WriteReaderMemory(readerId, address, length, data); }
KR_API int KR_CALL KR_ReadReaderMemory(int readerId, int address, int length, unsigned char* data) { return kr::ReadReaderMemory(readerId, address, length, data); }
KR_API int KR_CALL KR_SetParam(int readerId, int selector, int length, const unsigned char* data) { return kr::SetParam(readerId, selector, length, data); }
KR_API int KR_CALL KR_GetParam(int readerId, int selector, int length, const unsigned char* data, int* outLength, unsigned char* out) { return kr::GetParam(readerId, selector, length, data, outLength, out); }
KR_API int KR_CALL KR_Set433ModuleParam(int readerId, const unsigned char* params) { return kr::Set433ModuleParam(readerId, params); }
KR_API int KR_CALL KR_Get433ModuleParam(int readerId, unsigned char* params) { return kr::Get433ModuleParam(readerId, params); }
KR_API int KR_CALL KR_SendCMD(int readerId, int command, int timeout, int length, const unsigned char* data, int* outLength, unsigned char* out) { return kr::SendCMD(readerId, command, timeout, length, data, outLength, out); }
KR_API int KR_CALL KR_GetIOValue(int readerId, int input) { return kr::GetIOValue(readerId, input); }
KR_API int KR_CALL KR_GetDataFromPLC(int readerId, int* outLength, unsigned char* out) { return kr::GetDataFromPLC(readerId, outLength, out); }
KR_API int KR_CALL KR_SetDataToPLC(int readerId, int length, const unsigned char* data) { return kr::SetDataToPLC(readerId, length, data); }
KR_API int KR_CALL KR_SetConfigActiveUSB(int readerId, int length, const unsigned char* data) { return kr::SetConfigActiveUSB(readerId, length, data); }
KR_API int KR_CALL KR_GetConfigActiveUSB(int readerId, int* outLength, unsigned char* out) { return kr::GetConfigActiveUSB(readerId, outLength, out); }

/* ---- LCD display reader ---- */
KR_API int KR_CALL KR_WriteFlash(int readerId, int address, int length, const unsigned char* data) { return kr::WriteFlash(readerId, static_cast<uint32_t>(address), length, data); }
KR_API int KR_CALL KR_ReadFlash(int readerId, int address, int length, int* answerLength, unsigned char* data) { return kr::ReadFlash(readerId, static_cast<uint32_t>(address), length, answerLength, data); }
KR_API int KR_CALL KR_Config_WriteFlashEx(int readerId, int address, int length, const unsigned char* data) { return kr::ConfigWriteFlashEx(readerId, static_cast<uint32_t>(address), length, data); }
KR_API int KR_CALL KR_Config_ReadFlashEx(int readerId, int address, int length, int* answerLength, unsigned char* data) { return kr::ConfigReadFlashEx(readerId, static_cast<uint32_t>(address), length, answerLength, data); }
KR_API int KR_CALL KR_Config_Clock_Set(int readerId, const unsigned char* clock) { return kr::ConfigClockSet(readerId, clock); }
KR_API int KR_CALL KR_Config_Clock_Get(int readerId, unsigned char* clock) { return kr::ConfigClockGet(readerId, clock); }
KR_API int KR_CALL KR_Config_TimeDisplay_Set(int readerId, int p1, int p2, int p3) { return kr::ConfigTimeDisplaySet(readerId, p1, p2, p3); }
KR_API int KR_CALL KR_Config_TimeDisplay_Get(int readerId, unsigned char* p1, unsigned char* p2, unsigned char* p3) { return kr::ConfigTimeDisplayGet(readerId, p1, p2, p3); }
KR_API int KR_CALL KR_Config_DateDisplay_Set(int readerId, int p1, int p2, int p3) { return kr::ConfigDateDisplaySet(readerId, p1, p2, p3); }
KR_API int KR_CALL KR_Config_DateDisplay_Get(int readerId, unsigned char* p1, unsigned char* p2, unsigned char* p3) { return kr::ConfigDateDisplayGet(readerId, p1, p2, p3); }
KR_API int KR_CALL KR_Config_Font_Set(int readerId, int font) { return kr::ConfigFontSet(readerId, font); }
KR_API int KR_CALL KR_Config_Font_Get(int readerId, unsigned char* font) { return kr::ConfigFontGet(readerId, font); }
KR_API int KR_CALL KR_Config_FormPowerOn_Set(int readerId, int p1, int p2, int p3, int p4, int p5, int p6) { return kr::ConfigFormPowerOnSet(readerId, p1, p2, p3, p4, p5, p6); }
KR_API int KR_CALL KR_Config_FormPowerOn_Get(int readerId, unsigned char* p1, unsigned char* p2, unsigned char* p3, unsigned char* p4, unsigned char* p5, unsigned char* p6) { return kr::ConfigFormPowerOnGet(readerId, p1, p2, p3, p4, p5, p6); }
KR_API int KR_CALL KR_Config_FormRun_Set(int readerId, int p1, int p2, int p3, int p4, int p5, int p6) { return kr::ConfigFormRunSet(readerId, p1, p2, p3, p4, p5, p6); }
KR_API int KR_CALL KR_Config_FormRun_Get(int readerId, unsigned char* p1, unsigned char* p2, unsigned char* p3, unsigned char* p4, unsigned char* p5, unsigned char* p6) { return kr::ConfigFormRunGet(readerId, p1, p2, p3, p4, p5, p6); }
KR_API int KR_CALL KR_Config_TextPowerOn_Set(int readerId, int length, const char* text) { return kr::ConfigTextPowerOnSet(readerId, length, reinterpret_cast<const unsigned char*>(text)); }
KR_API int KR_CALL KR_Config_TextPowerOn_Get(int readerId, int, unsigned char* text) { return kr::ConfigTextPowerOnGet(readerId, text); }
KR_API int KR_CALL KR_Config_TextRun_Set(int readerId, int length, const char* text) { return kr::ConfigTextRunSet(readerId, length, reinterpret_cast<const unsigned char*>(text)); }
KR_API int KR_CALL KR_Config_TextRun_Get(int readerId, int, unsigned char* text) { return kr::ConfigTextRunGet(readerId, text); }
KR_API int KR_CALL KR_Config_ImagePowerOn_Set(int readerId, int width, int height, const unsigned char* image) { return kr::ConfigImagePowerOnSet(readerId, width, height, image); }
KR_API int KR_CALL KR_Config_ImageRun_Set(int readerId, int width, int height, const unsigned char* image) { return kr::ConfigImageRunSet(readerId, width, height, image); }
KR_API int KR_CALL KR_ShowText(int readerId, int p1, int p2, int p3, int length, const char* text) { return kr::ShowText(readerId, p1, p2, p3, length, reinterpret_cast<const unsigned char*>(text)); }
KR_API int KR_CALL KR_ShowImageFromFlash(int readerId, int p1, int p2, int p3, int p4, int p5, int address) { return kr::ShowImageFromFlash(readerId, p1, p2, p3, p4, p5, static_cast<uint32_t>(address)); }
KR_API int KR_CALL KR_ShowImage(int readerId, int p1, int p2, int p3, int width, int height, const unsigned char* image) { return kr::ShowImage(readerId, p1, p2, p3, width, height, image); }
KR_API int KR_CALL KR_ShowEnText(int readerId, int p1, int p2, int p3, int length, const char* text) { return kr::ShowEnText(readerId, p1, p2, p3, length, reinterpret_cast<const unsigned char*>(text)); }
KR_API int KR_CALL KR_ControlLCDBackLight(int readerId, int p1, int p2) { return kr::ControlLCDBackLight(readerId, p1, p2); }
KR_API int KR_CALL KR_ClearLCDByLine(int readerId, int line) { return kr::ClearLCDByLine(readerId, line); }

/* ---- ISO 14443 Type A and MIFARE Classic ---- */
KR_API int KR_CALL KR_RequestCard(int readerId, int mode, unsigned short* atqa) { return kr::RequestCard(readerId, mode, atqa); }
KR_API int KR_CALL KR_AntiCollide(int readerId, unsigned char* uidLength, unsigned char* uid) { return kr::AntiCollide(readerId, uidLength, uid); }
KR_API int KR_CALL KR_AntiCollideAndSelect(int readerId, int mode, unsigned char* sak, unsigned char* uidLength, unsigned char* uid) { return kr::AntiCollideAndSelect(readerId, mode, sak, uidLength, uid); }
KR_API int KR_CALL KR_CardSelect(int readerId, int uidLength, const unsigned char* uid) { return kr::CardSelect(readerId, uidLength, uid); }
KR_API int KR_CALL KR_CardHalt(int readerId) { return kr::CardHalt(readerId); }
KR_API int KR_CALL KR_KeyDown_Authorization(int readerId, int keyType, int block, int keyIndex) { return kr::KeyDownAuthorization(readerId, keyType, block, keyIndex); }
KR_API int KR_CALL KR_KeyAuthorization(int readerId, int keyType, int block, const unsigned char* key) { return kr::KeyAuthorization(readerId, keyType, block, key); }
KR_API int KR_CALL KR_ReadaBlock(int readerId, int block, int length, unsigned char* data) { return kr::ReadaBlock(readerId, block, length, data); }
KR_API int KR_CALL KR_WriteaBlock(int readerId, int block, int length, const unsigned char* data) { return kr::WriteaBlock(readerId, block, length, data); }
KR_API int KR_CALL KR_Purse_Initial(int readerId, int block, int value) { return kr::PurseInitial(readerId, block, value); }
KR_API int KR_CALL KR_Purse_Read(int readerId, int block, int* value) { return kr::PurseRead(readerId, block, value); }
KR_API int KR_CALL KR_Purse_Decrease(int readerId, int block, int value) { return kr::PurseDecrease(readerId, block, value); }
KR_API int KR_CALL KR_Purse_Charge(int readerId, int block, int value) { return kr::PurseCharge(readerId, block, value); }
KR_API int KR_CALL KR_Restore(int readerId, int block) { return kr::Restore(readerId, block); }
KR_API int KR_CALL KR_Transfer(int readerId, int block) { return kr::Transfer(readerId, block); }
KR_API int KR_CALL KR_ReadM1MultiBlock(int readerId, int firstBlock, int count, int* dataLength, unsigned char* data) { return kr::ReadM1MultiBlock(readerId, firstBlock, count, dataLength, data); }
KR_API int KR_CALL KR_WriteM1MultiBlock(int readerId, int firstBlock, int count, int dataLength, const unsigned char* data) { return kr::WriteM1MultiBlock(readerId, firstBlock, count, dataLength, data); }
KR_API int KR_CALL KR_DownLoadKey(int readerId, int keyIndex, const unsigned char* key) { return kr::DownLoadKey(readerId, keyIndex, key); }
KR_API int KR_CALL KR_RequestAntiandSelect(int readerId, int mode1, int mode2, unsigned char* atqa, unsigned char* sak, int, unsigned char* uid) { return kr::RequestAntiandSelect(readerId, mode1, mode2, atqa, sak, uid); }
KR_API int KR_CALL KR_AntiCollide_Level(int readerId, int level, unsigned char* length, unsigned char* data) { return kr::AntiCollideLevel(readerId, level, length, data); }
KR_API int KR_CALL KR_SelectCard_Level(int readerId, int level, unsigned char* sak) { return kr::SelectCardLevel(readerId, level, sak); }
KR_API int KR_CALL KR_WriteaBlock0(int readerId, int block, int length, const unsigned char* data) { return kr::WriteaBlock0(readerId, block, length, data); }

/* ---- MIFARE Ultralight, Ultralight C and ISO 14443-4 transport ---- */
KR_API int KR_CALL KR_UltraLightRead(int readerId, int page, unsigned char* data) { return kr::UltraLightRead(readerId, page, data); }
KR_API int KR_CALL KR_UltraLightWrite(int readerId, int page, const unsigned char* data) { return kr::UltraLightWrite(readerId, page, data); }
KR_API int KR_CALL KR_UltraLightWriteMultiBlock(int readerId, int page, int length, const unsigned char* data) { return kr::UltraLightWriteMultiBlock(readerId, page, length, data); }
KR_API int KR_CALL KR_UltraLightCAuth(int readerId, const unsigned char* key) { return kr::UltraLightCAuth(readerId, key); }
KR_API int KR_CALL KR_UltraLightCWriteKey(int readerId, const unsigned char* key) { return kr::UltraLightCWriteKey(readerId, key); }
KR_API int KR_CALL KR_UltraLightCConfigAuthProtection(int readerId, int auth0, int auth1) { return kr::UltraLightCConfigAuthProtection(readerId, auth0, auth1); }
KR_API int KR_CALL KR_TypeA_Reset(int readerId, int mode, int mode2, int* atsLength, unsigned char* ats) { return kr::TypeAReset(readerId, mode, mode2, atsLength, ats); }
KR_API int KR_CALL KR_TypeA_COS(int readerId, int apduLength, const unsigned char* apdu, int* responseLength, unsigned char* response) { return kr::TypeACos(readerId, apduLength, apdu, responseLength, response); }

/* ---- ISO 14443 Type B, AT88RF020 and ST SR-series tags ---- */
KR_API int KR_CALL KR_TypeB_COS(int readerId, int apduLength, const unsigned char* apdu, int* responseLength, unsigned char* response) { return kr::TypeACos(readerId, apduLength, apdu, responseLength, response); }

/* ---- ISO 15693 and ST25DV ---- */

/* ---- MIFARE Plus ---- */

/* ---- Topaz ---- */

/* ---- FeliCa ---- */

/* ---- NTAG ---- */

/* ---- China second-generation ID card ---- */

/* ---- SAM slot ---- */

/* ---- SLE4442 memory card ---- */

/* ---- FM COS file system and security ---- */
KR_API int KR_CALL KR_FM_GetChallenge(int readerId, int length, unsigned char* random, unsigned char* sw) { return kr::FmGetChallenge(readerId, length, random, sw); }
KR_API int KR_CALL KR_FM_ExternalAuthenticate(int readerId, int keyId, int length, const unsigned char* cryptogram, unsigned char* sw) { return kr::FmExternalAuthenticate(readerId, keyId, length, cryptogram, sw); }
KR_API int KR_CALL KR_FM_InternalAuthenticate(int readerId, int p1, int p2, int length, const unsigned char* data, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInternalAuthenticate(readerId, p1, p2, length, data, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_Select(int readerId, int p1, int length, const unsigned char* data, int p2, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmSelect(readerId, p1, length, data, p2, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_ReadBinary(int readerId, int sfi, int offset, int le, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmReadBinary(readerId, sfi, offset, le, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_ReadRecord(int readerId, int sfi, int record, int mode, int le, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmReadRecord(readerId, sfi, record, mode, le, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_UpdateBinary(int readerId, int sfi, int offset, int length, const unsigned char* data, unsigned char* sw) { return kr::FmUpdateBinary(readerId, sfi, offset, length, data, sw); }
KR_API int KR_CALL KR_FM_UpdaterRecord(int readerId, int sfi, int record, int mode, int length, const unsigned char* data, unsigned char* sw) { return kr::FmUpdateRecord(readerId, sfi, record, mode, length, data, sw); }
KR_API int KR_CALL KR_FM_AppendRecord(int readerId, int sfi, int length, const unsigned char* data, unsigned char* sw) { return kr::FmAppendRecord(readerId, sfi, length, data, sw); }
KR_API int KR_CALL KR_FM_VerifyPin(int readerId, int reference, int length, const unsigned char* pin, unsigned char* sw) { return kr::FmVerifyPin(readerId, reference, length, pin, sw); }
KR_API int KR_CALL KR_FM_EraseDF(int readerId, unsigned char* sw) { return kr::FmEraseDF(readerId, sw); }
KR_API int KR_CALL KR_FM_WriteKey(int readerId, int p1, int p2, int length, const unsigned char* key, unsigned char* sw) { return kr::FmWriteKey(readerId, p1, p2, length, key, sw); }
KR_API int KR_CALL KR_FM_CreateFile(int readerId, int fileId, int length, const unsigned char* data, unsigned char* sw) { return kr::FmCreateFile(readerId, fileId, length, data, sw); }
KR_API int KR_CALL KR_FM_ReadBinaryWithProtected(int readerId, int useSfi, int sfi, int offset, int length, const unsigned char* data, unsigned short* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmReadBinaryWithProtected(readerId, useSfi, sfi, offset, length, data, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_CardBlock(int readerId, int length, const unsigned char* mac, unsigned char* sw) { return kr::FmCardBlock(readerId, length, mac, sw); }
KR_API int KR_CALL KR_FM_ApplicationUnblock(int readerId, int length, const unsigned char* mac, unsigned char* sw) { return kr::FmApplicationUnblock(readerId, length, mac, sw); }
KR_API int KR_CALL KR_FM_ApplicationBlock(int readerId, int p2, int length, const unsigned char* mac, unsigned char* sw) { return kr::FmApplicationBlock(readerId, p2, length, mac, sw); }
KR_API int KR_CALL KR_FM_PinUnblock(int readerId, int p1, int length1, const unsigned char* pin, int length2, const unsigned char* mac, unsigned char* sw) { return kr::FmPinUnblock(readerId, p1, length1, pin, length2, mac, sw); }
KR_API int KR_CALL KR_FM_ReloadPin(int readerId, int p2, int length1, const unsigned char* pin, int length2, const unsigned char* mac, unsigned char* sw) { return kr::FmReloadPin(readerId, p2, length1, pin, length2, mac, sw); }
KR_API int KR_CALL KR_FM_ChangePin(int readerId, int p2, int length1, const unsigned char* oldPin, int length2, const unsigned char* newPin, unsigned char* sw) { return kr::FmChangePin(readerId, p2, length1, oldPin, length2, newPin, sw); }

/* ---- FM COS electronic purse ---- */
KR_API int KR_CALL KR_FM_InitializeForLoad(int readerId, int p2, int keyIndex, int amount, int terminalLength, const unsigned char* terminal, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInitializeForLoad(readerId, p2, keyIndex, amount, terminalLength, terminal, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_CreditForLoad(int readerId, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmCreditForLoad(readerId, date, time, mac, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_InitializeForPurchase(int readerId, int p2, int keyIndex, int amount, int terminalLength, const unsigned char* terminal, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInitializeForPurchase(readerId, p2, keyIndex, amount, terminalLength, terminal, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_DebitForCappPurchase(int readerId, int transaction, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* length1, unsigned char* part1, unsigned char* length2, unsigned char* part2, unsigned char* sw) { return kr::FmDebitForPurchase(readerId, transaction, date, time, mac, length1, part1, length2, part2, sw); }
KR_API int KR_CALL KR_FM_InitializeForUnload(int readerId, int p2, int keyIndex, int amount, int terminalLength, const unsigned char* terminal, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInitializeForUnload(readerId, p2, keyIndex, amount, terminalLength, terminal, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_CreditForUnload(int readerId, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmCreditForUnload(readerId, date, time, mac, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_InitializeForCashWithdraw(int readerId, int p2, int keyIndex, int amount, int terminalLength, const unsigned char* terminal, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInitializeForCashWithdraw(readerId, p2, keyIndex, amount, terminalLength, terminal, responseLength, response, sw); }
KR_API int KR_CALL KR_FM_DebitForCashWithdraw(int readerId, int transaction, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* length1, unsigned char* part1, unsigned char* length2, unsigned char* part2, unsigned char* sw) { return kr::FmDebitForCashWithdraw(readerId, transaction, date, time, mac, length1, part1, length2, part2, sw); }
KR_API int KR_CALL KR_FM_UpdateOverdrawLimit(int readerId, int limit, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* length, unsigned char* result, unsigned char* sw) { return kr::FmUpdateOverdrawLimit(readerId, limit, date, time, mac, length, result, sw); }
KR_API int KR_CALL KR_FM_GetTransactionProve(int readerId, int p2, int transaction, unsigned char* length1, unsigned char* part1, unsigned char* length2, unsigned char* part2, unsigned char* sw) { return kr::FmGetTransactionProve(readerId, p2, transaction, length1, part1, length2, part2, sw); }
KR_API int KR_CALL KR_FM_GetBalance(int readerId, int p2, unsigned char* balance, unsigned char* sw) { return kr::FmGetBalance(readerId, p2, balance, sw); }

/* ---- ZT3M CPU card and SAM purse ---- */

/* ---- NDEF message ---- */
KR_API int KR_CALL KR_NDEF_Initial(void) { return kr::NdefInitial(); }
KR_API int KR_CALL KR_NDEF_Free(void) { return kr::NdefFree(); }
KR_API int KR_CALL KR_NDEF_SetKey(const unsigned char* key, int length) { return kr::NdefSetKey(key, length); }
KR_API int KR_CALL KR_NDEF_SetCC(const unsigned char* cc) { return kr::NdefSetCC(cc); }
KR_API int KR_CALL KR_NDEF_AddRecord(int uriCode, int dataLength, const unsigned char* data) { return kr::NdefAddRecord(uriCode, dataLength, data); }
KR_API int KR_CALL KR_NDEF_AddRecordEx(int tnf, int typeLength, const unsigned char* type, int uriCode, int dataLength, const unsigned char* data) { return kr::NdefAddRecordEx(tnf, typeLength, type, uriCode, dataLength, data); }
KR_API int KR_CALL KR_NDEF_AddMIMERecord(int typeLength, const unsigned char* type, int dataLength, const unsigned char* data) { return kr::NdefAddMIMERecord(typeLength, type, dataLength, data); }
KR_API int KR_CALL KR_NDEF_AddExternalRecord(int typeLength, const unsigned char* type, int dataLength, const unsigned char* data) { return kr::NdefAddExternalRecord(typeLength, type, dataLength, data); }
KR_API int KR_CALL KR_NDEF_GetRecord(int index, unsigned char* uriCode, int* dataLength, unsigned char* data) { return kr::NdefGetRecord(index, uriCode, dataLength, data); }
KR_API int KR_CALL KR_NDEF_GetRecordEx(int index, unsigned char* tnf, unsigned char* typeLength, unsigned char* type, unsigned char* uriCode, int* dataLength, unsigned char* data) { return kr::NdefGetRecordEx(index, tnf, typeLength, type, uriCode, dataLength, data); }
KR_API int KR_CALL KR_NDEF_ClearRecords(void) { return kr::NdefClearRecords(); }
KR_API int KR_CALL KR_NDEF_EncodeMessage(int form, unsigned char* image, int capacity) { return kr::NdefEncodeMessage(form, image, capacity); }
KR_API int KR_CALL KR_NDEF_DecodeMessage(int form, const unsigned char* bytes, int length) { return kr::NdefDecodeMessage(form, bytes, length); }

/* ---- NDEF on tags ---- */

/* ---- DES and triple-DES ---- */
KR_API int KR_CALL DES(int mode, const unsigned char* key, const unsigned char* input, unsigned char* output) { return kr::Des(mode, key, input, output); }
KR_API int KR_CALL DES3(int mode, const unsigned char* key, const unsigned char* input, unsigned char* output) { return kr::Des3(mode, key, input, output); }
KR_API int KR_CALL DES3_CBC(int mode, const unsigned char* key, const unsigned char* input, unsigned char* output, const unsigned char* iv) { return kr::Des3Cbc(mode, key, input, output, iv); }

}  // extern "C"
