// The exported C interface: one line per export, forwarding to its family.
#include "kreader.h"
#include "cards/Untchinaidv2.h"
#include "cards/Untiso14443.h"
#include "cards/Untntag.h"
#include "cpucard/Untzt3m.h"
#include "cards/Untiso15693.h"
#include "cards/Untsam.h"
#include "cards/Untsle4442.h"
#include "cards/Untmifareplus.h"
#include "cards/Untiso14443b.h"
#include "cards/Untfelica.h"
#include "cards/Untiso14443.h"
#include "cards/Unttopaz.h"
#include "cpucard/Untfmcos.h"
#include "crypto/Des3.h"
#include "link/Untfunction.h"
#include "link/errors.h"
#include "link/trace.h"
#include "link/hid_link.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "ndef/Untndef.h"
#include "ndef/Untndefrw.h"
#include "reader/Untlcd.h"
#include "reader/Untreader.h"

extern "C" {

/* ---- Library ---- */
KR_API int KR_CALL KR_GetDLLVersion(void) { return 7; }
// The argument is ignored and the answer is the constant 1, so a caller learns nothing from it
// about encryption.
KR_API int KR_CALL KR_SetComEncryptMode(int) { return 1; }
// Takes no reader id: the mode belongs to the library as a whole.
KR_API int KR_CALL KR_GetLinkMode(void) { return kr::CurrentLinkMode(); }
// Status, kind, errno and text are parts of one error record. Each getter fetches it anew, so read
// them together, with no other library call in between, if they are to describe the same failure.
KR_API int KR_CALL KR_GetLastStatus(void) { return kr::LastError().status; }
// The cast makes the numeric values of kind part of the C interface: renumbering them would change
// what existing programs see.
KR_API int KR_CALL KR_GetLastError(void) { return static_cast<int>(kr::LastError().kind); }
KR_API int KR_CALL KR_GetLastErrno(void) { return kr::LastError().sysErrno; }
// The size travels with the buffer, so the copy can be bounded by the caller's room.
KR_API int KR_CALL KR_GetLastErrorText(char* text, int size) { return kr::CopyText(kr::LastError().text, text, size); }
// Explains a result number and does not consult the last error. The 64-byte scratch array lives
// until the copy is done, so text built in it can be copied out; it must not be returned directly.
KR_API int KR_CALL KR_GetResultText(int result, char* text, int size) { char s[64]; return kr::CopyText(kr::ResultMeaning(result, s, sizeof s), text, size); }
// The trace setting has no reader id, so it is made for the library and not for one reader.
KR_API int KR_CALL KR_SetTrace(const char* target) { return kr::SetTrace(target); }

/* ---- Serial port link ---- */
KR_API int KR_CALL KR_ComInitial(int port, int baud) { return kr::ComInitial(port, baud); }
// Names the port by a string where KR_ComInitial takes a number; the baud rate is passed on
// unchanged.
KR_API int KR_CALL KR_ComInitialByName(const char* device, int baud) { return kr::ComInitialByName(device, baud); }
// There is no handle to say which port to close, so the open port is state that the library keeps
// between calls.
KR_API int KR_CALL KR_ComFree(void) { return kr::ComFree(); }
// With no arguments, the return value is all that the search can report: a port or a failure.
KR_API int KR_CALL KR_AutoGetPort(void) { return kr::AutoGetPort(); }
// Unlike the calls that open a port, this one names a reader, so it addresses a device on a link
// that is already there.
KR_API int KR_CALL KR_ComNewBound(int readerId, int baud) { return kr::ComNewBound(readerId, baud); }
// The caller's bytes go down without a reader id or command code. The length comes before the
// data, an order that KR_NDEF_SetKey and KR_ST25DV_Transfer reverse.
KR_API int KR_CALL KR_Free_SendData(int length, const unsigned char* data) { return kr::FreeSendData(length, data); }
// The length is a pointer, so the count can come back through it. The timeout is handed on without
// a range check or a change of unit.
KR_API int KR_CALL KR_Free_ReadData(int* length, unsigned char* buffer, int timeout) { return kr::FreeReadData(length, buffer, timeout); }

/* ---- USB HID link ---- */
KR_API int KR_CALL KR_USBHIDInitial(void) { return kr::USBHIDInitial(); }
// Lets the caller choose the product, which KR_USBHIDInitial leaves to the library.
KR_API int KR_CALL KR_USBHIDInitialEx(int product) { return kr::USBHIDInitialEx(product); }
// Despite its name the argument is still handed on, so it is not this wrapper that ignores it.
KR_API int KR_CALL KR_USBHIDInitialEx2(int unused) { return kr::USBHIDInitialEx2(unused); }
KR_API int KR_CALL KR_USBHIDFree(void) { return kr::USBHIDFree(); }
// The array comes with its limit in max, which must not exceed the number of ints the caller has
// reserved.
KR_API int KR_CALL KR_USBHIDListReaders(int* readerIds, int max) { return kr::USBHIDListReaders(readerIds, max); }

/* ---- TCP/IP link ---- */
KR_API int KR_CALL KR_TCPIPConnectReader(const char* ip, int port) { return kr::TCPIPConnectReader(ip, port); }
// A connection can be dropped by the address it was made with or, in the next call, by reader id;
// the library therefore keeps track of several connections.
KR_API int KR_CALL KR_TCPIPDisConnectByIP(const char* ip) { return kr::TCPIPDisConnectByIP(ip); }
KR_API int KR_CALL KR_TCPIPDisConnectByReaderID(int readerId) { return kr::TCPIPDisConnectByReaderID(readerId); }
// The spelling is part of the exported symbol. Correcting it would break programs that link to it
// or look it up by name.
KR_API int KR_CALL KR_TCPIPDisConnetAllReader(void) { return kr::TCPIPDisConnetAllReader(); }

/* ---- Reader identity, indicators and card search mode ---- */
KR_API int KR_CALL KR_SetReaderID(int readerId, int address) { return kr::SetReaderID(readerId, address); }
KR_API int KR_CALL KR_GetReaderID(int readerId) { return kr::GetReaderID(readerId); }
KR_API int KR_CALL KR_GetReaderVersion(int readerId) { return kr::GetReaderVersion(readerId); }
KR_API int KR_CALL KR_GetReaderSerial(int readerId, unsigned char* serial) { return kr::GetReaderSerial(readerId, kr::CallerBuffer(serial)); }
KR_API int KR_CALL KR_GetReaderNo(int readerId, unsigned char* number) { return kr::GetReaderNo(readerId, kr::CallerBuffer(number)); }
KR_API int KR_CALL KR_SetReaderNo(int readerId, const unsigned char* number) { return kr::SetReaderNo(readerId, number); }
KR_API int KR_CALL KR_Buzzer(int readerId, int v1, int v2, int v3) { return kr::Buzzer(readerId, v1, v2, v3); }
KR_API int KR_CALL KR_Led(int readerId, int v1, int v2, int v3, int v4, int v5) { return kr::Led(readerId, v1, v2, v3, v4, v5); }
KR_API int KR_CALL KR_LEDDisplay(int readerId, int alignment, const char* text) { return kr::LEDDisplay(readerId, alignment, text); }
KR_API int KR_CALL KR_AntennaStatus(int readerId, int on) { return kr::AntennaStatus(readerId, on); }
KR_API int KR_CALL KR_SearchCardMode(int readerId, int mode) { return kr::SearchCardMode(readerId, mode); }
KR_API int KR_CALL KR_SearchCardModeEx(int readerId, int mode, int parameter) { return kr::SearchCardModeEx(readerId, mode, parameter); }
KR_API int KR_CALL KR_HFSelectAntenna(int readerId, int antenna) { return kr::HFSelectAntenna(readerId, antenna); }

/* ---- Reader configuration, memory and I/O ---- */
KR_API int KR_CALL KR_LFCard_ReadID(int readerId, unsigned char* id) { return kr::LFCardReadID(readerId, kr::CallerBuffer(id)); }
KR_API int KR_CALL KR_WriteReaderMemory(int readerId, int address, int length, const unsigned char* data) { return kr::WriteReaderMemory(readerId, address, length, data); }
KR_API int KR_CALL KR_ReadReaderMemory(int readerId, int address, int length, unsigned char* data) { return kr::ReadReaderMemory(readerId, address, length, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_SetParam(int readerId, int selector, int length, const unsigned char* data) { return kr::SetParam(readerId, selector, length, data); }
KR_API int KR_CALL KR_GetParam(int readerId, int selector, int length, const unsigned char* data, int* outLength, unsigned char* out) { return kr::GetParam(readerId, selector, length, data, outLength, kr::CallerBuffer(out)); }
KR_API int KR_CALL KR_Set433ModuleParam(int readerId, const unsigned char* params) { return kr::Set433ModuleParam(readerId, params); }
KR_API int KR_CALL KR_Get433ModuleParam(int readerId, unsigned char* params) { return kr::Get433ModuleParam(readerId, kr::CallerBuffer(params)); }
KR_API int KR_CALL KR_SendCMD(int readerId, int command, int timeout, int length, const unsigned char* data, int* outLength, unsigned char* out) { return kr::SendCMD(readerId, command, timeout, length, data, outLength, kr::CallerBuffer(out)); }
KR_API int KR_CALL KR_GetIOValue(int readerId, int input) { return kr::GetIOValue(readerId, input); }
KR_API int KR_CALL KR_GetDataFromPLC(int readerId, int* outLength, unsigned char* out) { return kr::GetDataFromPLC(readerId, outLength, kr::CallerBuffer(out)); }
KR_API int KR_CALL KR_SetDataToPLC(int readerId, int length, const unsigned char* data) { return kr::SetDataToPLC(readerId, length, data); }
KR_API int KR_CALL KR_SetConfigActiveUSB(int readerId, int length, const unsigned char* data) { return kr::SetConfigActiveUSB(readerId, length, data); }
KR_API int KR_CALL KR_GetConfigActiveUSB(int readerId, int* outLength, unsigned char* out) { return kr::GetConfigActiveUSB(readerId, outLength, kr::CallerBuffer(out)); }

/* ---- LCD display reader ---- */
KR_API int KR_CALL KR_WriteFlash(int readerId, int address, int length, const unsigned char* data) { return kr::WriteFlash(readerId, static_cast<uint32_t>(address), length, data); }
KR_API int KR_CALL KR_ReadFlash(int readerId, int address, int length, int* answerLength, unsigned char* data) { return kr::ReadFlash(readerId, static_cast<uint32_t>(address), length, answerLength, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_Config_WriteFlashEx(int readerId, int address, int length, const unsigned char* data) { return kr::ConfigWriteFlashEx(readerId, static_cast<uint32_t>(address), length, data); }
KR_API int KR_CALL KR_Config_ReadFlashEx(int readerId, int address, int length, int* answerLength, unsigned char* data) { return kr::ConfigReadFlashEx(readerId, static_cast<uint32_t>(address), length, answerLength, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_Config_Clock_Set(int readerId, const unsigned char* clock) { return kr::ConfigClockSet(readerId, clock); }
KR_API int KR_CALL KR_Config_Clock_Get(int readerId, unsigned char* clock) { return kr::ConfigClockGet(readerId, kr::CallerBuffer(clock)); }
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
KR_API int KR_CALL KR_Config_TextPowerOn_Get(int readerId, int, unsigned char* text) { return kr::ConfigTextPowerOnGet(readerId, kr::CallerBuffer(text)); }
KR_API int KR_CALL KR_Config_TextRun_Set(int readerId, int length, const char* text) { return kr::ConfigTextRunSet(readerId, length, reinterpret_cast<const unsigned char*>(text)); }
KR_API int KR_CALL KR_Config_TextRun_Get(int readerId, int, unsigned char* text) { return kr::ConfigTextRunGet(readerId, kr::CallerBuffer(text)); }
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
KR_API int KR_CALL KR_AntiCollide(int readerId, unsigned char* uidLength, unsigned char* uid) { return kr::AntiCollide(readerId, uidLength, kr::CallerBuffer(uid)); }
KR_API int KR_CALL KR_AntiCollideAndSelect(int readerId, int mode, unsigned char* sak, unsigned char* uidLength, unsigned char* uid) { return kr::AntiCollideAndSelect(readerId, mode, sak, uidLength, kr::CallerBuffer(uid)); }
KR_API int KR_CALL KR_CardSelect(int readerId, int uidLength, const unsigned char* uid) { return kr::CardSelect(readerId, uidLength, uid); }
KR_API int KR_CALL KR_CardHalt(int readerId) { return kr::CardHalt(readerId); }
KR_API int KR_CALL KR_KeyDown_Authorization(int readerId, int keyType, int block, int keyIndex) { return kr::KeyDownAuthorization(readerId, keyType, block, keyIndex); }
KR_API int KR_CALL KR_KeyAuthorization(int readerId, int keyType, int block, const unsigned char* key) { return kr::KeyAuthorization(readerId, keyType, block, key); }
KR_API int KR_CALL KR_ReadaBlock(int readerId, int block, int length, unsigned char* data) { return kr::ReadaBlock(readerId, block, length, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_WriteaBlock(int readerId, int block, int length, const unsigned char* data) { return kr::WriteaBlock(readerId, block, length, data); }
KR_API int KR_CALL KR_Purse_Initial(int readerId, int block, int value) { return kr::PurseInitial(readerId, block, value); }
KR_API int KR_CALL KR_Purse_Read(int readerId, int block, int* value) { return kr::PurseRead(readerId, block, value); }
KR_API int KR_CALL KR_Purse_Decrease(int readerId, int block, int value) { return kr::PurseDecrease(readerId, block, value); }
KR_API int KR_CALL KR_Purse_Charge(int readerId, int block, int value) { return kr::PurseCharge(readerId, block, value); }
KR_API int KR_CALL KR_Restore(int readerId, int block) { return kr::Restore(readerId, block); }
KR_API int KR_CALL KR_Transfer(int readerId, int block) { return kr::Transfer(readerId, block); }
KR_API int KR_CALL KR_ReadM1MultiBlock(int readerId, int firstBlock, int count, int* dataLength, unsigned char* data) { return kr::ReadM1MultiBlock(readerId, firstBlock, count, dataLength, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_WriteM1MultiBlock(int readerId, int firstBlock, int count, int dataLength, const unsigned char* data) { return kr::WriteM1MultiBlock(readerId, firstBlock, count, dataLength, data); }
KR_API int KR_CALL KR_DownLoadKey(int readerId, int keyIndex, const unsigned char* key) { return kr::DownLoadKey(readerId, keyIndex, key); }
KR_API int KR_CALL KR_RequestAntiandSelect(int readerId, int mode1, int mode2, unsigned char* atqa, unsigned char* sak, int, unsigned char* uid) { return kr::RequestAntiandSelect(readerId, mode1, mode2, kr::CallerBuffer(atqa), sak, kr::CallerBuffer(uid)); }
KR_API int KR_CALL KR_AntiCollide_Level(int readerId, int level, unsigned char* length, unsigned char* data) { return kr::AntiCollideLevel(readerId, level, length, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_SelectCard_Level(int readerId, int level, unsigned char* sak) { return kr::SelectCardLevel(readerId, level, sak); }
KR_API int KR_CALL KR_WriteaBlock0(int readerId, int block, int length, const unsigned char* data) { return kr::WriteaBlock0(readerId, block, length, data); }

/* ---- MIFARE Ultralight, Ultralight C and ISO 14443-4 transport ---- */
KR_API int KR_CALL KR_UltraLightRead(int readerId, int page, unsigned char* data) { return kr::UltraLightRead(readerId, page, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_UltraLightWrite(int readerId, int page, const unsigned char* data) { return kr::UltraLightWrite(readerId, page, data); }
KR_API int KR_CALL KR_UltraLightWriteMultiBlock(int readerId, int page, int length, const unsigned char* data) { return kr::UltraLightWriteMultiBlock(readerId, page, length, data); }
KR_API int KR_CALL KR_UltraLightCAuth(int readerId, const unsigned char* key) { return kr::UltraLightCAuth(readerId, key); }
KR_API int KR_CALL KR_UltraLightCWriteKey(int readerId, const unsigned char* key) { return kr::UltraLightCWriteKey(readerId, key); }
KR_API int KR_CALL KR_UltraLightCConfigAuthProtection(int readerId, int auth0, int auth1) { return kr::UltraLightCConfigAuthProtection(readerId, auth0, auth1); }
KR_API int KR_CALL KR_TypeA_Reset(int readerId, int mode, int mode2, int* atsLength, unsigned char* ats) { return kr::TypeAReset(readerId, mode, mode2, atsLength, kr::CallerBuffer(ats)); }
KR_API int KR_CALL KR_TypeA_COS(int readerId, int apduLength, const unsigned char* apdu, int* responseLength, unsigned char* response) { return kr::TypeACos(readerId, apduLength, apdu, responseLength, kr::CallerBuffer(response)); }

/* ---- ISO 14443 Type B, AT88RF020 and ST SR-series tags ---- */
KR_API int KR_CALL KR_TypeB_COS(int readerId, int apduLength, const unsigned char* apdu, int* responseLength, unsigned char* response) { return kr::TypeACos(readerId, apduLength, apdu, responseLength, kr::CallerBuffer(response)); }
KR_API int KR_CALL KR_TypeB_Reset(int readerId, int mode, int* answerLength, unsigned char* answer) { return kr::TypeBReset(readerId, mode, answerLength, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_TypeB_Request(int readerId, int mode, const unsigned char* parameters, int* answerLength, unsigned char* answer) { return kr::TypeBRequest(readerId, mode, parameters, answerLength, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_TypeB_ResetEx(int readerId, int mode, const unsigned char* parameters, int* answerLength, unsigned char* answer) { return kr::TypeBRequest(readerId, mode, parameters, answerLength, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_TypeB_Halt(int readerId, const unsigned char* pupi) { return kr::TypeBHalt(readerId, pupi); }
KR_API int KR_CALL KR_AT88RF020_Check(int readerId, const unsigned char* password) { return kr::AT88RF020Check(readerId, password); }
KR_API int KR_CALL KR_AT88RF020_Read(int readerId, int page, unsigned char* data) { return kr::AT88RF020Read(readerId, page, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_AT88RF020_Write(int readerId, int page, const unsigned char* data) { return kr::AT88RF020Write(readerId, page, data); }
KR_API int KR_CALL KR_AT88RF020_Lock(int readerId, const unsigned char* lockData) { return kr::AT88RF020Lock(readerId, lockData); }
KR_API int KR_CALL KR_AT88RF020_Count(int readerId, const unsigned char* countData) { return kr::AT88RF020Count(readerId, countData); }
KR_API int KR_CALL KR_AT88RF020_DeSel(int readerId) { return kr::AT88RF020DeSel(readerId); }
KR_API int KR_CALL KR_AT88RF020_ReadMulti(int readerId, int firstPage, int count, int* dataLength, unsigned char* data) { return kr::AT88RF020ReadMulti(readerId, firstPage, count, dataLength, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_AT88RF020_WriteMulti(int readerId, int firstPage, int count, int dataLength, const unsigned char* data) { return kr::AT88RF020WriteMulti(readerId, firstPage, count, dataLength, data); }
KR_API int KR_CALL KR_ST_Active(int readerId, unsigned char* chipId) { return kr::STActive(readerId, chipId); }
KR_API int KR_CALL KR_ST_DeActive(int readerId) { return kr::STDeActive(readerId); }
KR_API int KR_CALL KR_SR176_GetUID(int readerId, unsigned char* uid) { return kr::SR176GetUID(readerId, kr::CallerBuffer(uid)); }
KR_API int KR_CALL KR_SR176_Read(int readerId, int block, unsigned char* data) { return kr::SR176Read(readerId, block, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_SR176_Write(int readerId, int block, const unsigned char* data) { return kr::SR176Write(readerId, block, data); }
KR_API int KR_CALL KR_SR176_Lock(int readerId, int lockByte) { return kr::SR176Lock(readerId, lockByte); }
KR_API int KR_CALL KR_SR176_LockStatus(int readerId, unsigned char* lockStatus) { return kr::SR176LockStatus(readerId, lockStatus); }
KR_API int KR_CALL KR_SR176_ReadMulti(int readerId, int firstBlock, int count, int* dataLength, unsigned char* data) { return kr::SR176ReadMulti(readerId, firstBlock, count, dataLength, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_SR176_WriteMulti(int readerId, int firstBlock, int count, int dataLength, const unsigned char* data) { return kr::SR176WriteMulti(readerId, firstBlock, count, dataLength, data); }
KR_API int KR_CALL KR_SR512_Read(int readerId, int block, unsigned char* data) { return kr::SR512Read(readerId, block, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_SR512_Write(int readerId, int block, const unsigned char* data) { return kr::SR512Write(readerId, block, data); }
KR_API int KR_CALL KR_SRIX4K_Check(int readerId, const unsigned char* challenge, unsigned char* answer) { return kr::SRIX4KCheck(readerId, challenge, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_SR512_GetUID(int readerId, unsigned char* uid) { return kr::SR512GetUID(readerId, kr::CallerBuffer(uid)); }
KR_API int KR_CALL KR_SR512_Lock(int readerId, int lockValue) { return kr::SR512Lock(readerId, lockValue); }
KR_API int KR_CALL KR_SR512_LockStatus(int readerId, unsigned char* lockStatus) { return kr::SR512LockStatus(readerId, kr::CallerBuffer(lockStatus)); }
KR_API int KR_CALL KR_SR512_ReadMulti(int readerId, int firstBlock, int count, int* dataLength, unsigned char* data) { return kr::SR512ReadMulti(readerId, firstBlock, count, dataLength, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_SR512_WriteMulti(int readerId, int firstBlock, int count, int dataLength, const unsigned char* data) { return kr::SR512WriteMulti(readerId, firstBlock, count, dataLength, data); }

/* ---- ISO 15693 and ST25DV ---- */
KR_API int KR_CALL KR_ISO15693_Inventory(int readerId, unsigned char* data, unsigned char* length) { return kr::Iso15693Inventory(readerId, kr::CallerBuffer(data), length); }
KR_API int KR_CALL KR_ISO15693_Stay_Quiet(int readerId, const unsigned char* uid) { return kr::Iso15693StayQuiet(readerId, uid); }
KR_API int KR_CALL KR_ISO15693_Select(int readerId, int flags, const unsigned char* uid) { return kr::Iso15693Select(readerId, flags, uid); }
KR_API int KR_CALL KR_ISO15693_Reset_To_Ready(int readerId, int flags, const unsigned char* uid) { return kr::Iso15693ResetToReady(readerId, flags, uid); }
KR_API int KR_CALL KR_ISO15693_Read(int readerId, int flags, const unsigned char* uid, int firstBlock, int count, unsigned char* data, unsigned char* length) { return kr::Iso15693Read(readerId, flags, uid, firstBlock, count, kr::CallerBuffer(data), length); }
KR_API int KR_CALL KR_ISO15693_Write(int readerId, int flags, const unsigned char* uid, int block, int dataLength, const unsigned char* data) { return kr::Iso15693Write(readerId, flags, uid, block, dataLength, data); }
KR_API int KR_CALL KR_ISO15693_Lock_Block(int readerId, int flags, const unsigned char* uid, int block) { return kr::Iso15693LockBlock(readerId, flags, uid, block); }
KR_API int KR_CALL KR_ISO15693_Write_AFI(int readerId, int flags, const unsigned char* uid, int afi) { return kr::Iso15693WriteAfi(readerId, flags, uid, afi); }
KR_API int KR_CALL KR_ISO15693_Lock_AFI(int readerId, int flags, const unsigned char* uid) { return kr::Iso15693LockAfi(readerId, flags, uid); }
KR_API int KR_CALL KR_ISO15693_Write_DSFID(int readerId, int flags, const unsigned char* uid, int dsfid) { return kr::Iso15693WriteDsfid(readerId, flags, uid, dsfid); }
KR_API int KR_CALL KR_ISO15693_Lock_DSFID(int readerId, int flags, const unsigned char* uid) { return kr::Iso15693LockDsfid(readerId, flags, uid); }
KR_API int KR_CALL KR_ISO15693_Get_System_Information(int readerId, int flags, const unsigned char* uid, unsigned char* info, unsigned char* length) { return kr::Iso15693GetSystemInformation(readerId, flags, uid, kr::CallerBuffer(info), length); }
KR_API int KR_CALL KR_ISO15693_Get_Block_Security(int readerId, int flags, const unsigned char* uid, int firstBlock, int count, unsigned char* status, unsigned char* length) { return kr::Iso15693GetBlockSecurity(readerId, flags, uid, firstBlock, count, kr::CallerBuffer(status), length); }
KR_API int KR_CALL KR_ISO15693_Multi_Inventory(int readerId, int first, int second, unsigned char* data, unsigned char* length) { return kr::Iso15693MultiInventory(readerId, first, second, kr::CallerBuffer(data), length); }
KR_API int KR_CALL KR_ISO15693_MultiWrite(int readerId, int flags, const unsigned char* uid, int firstBlock, int count, int dataLength, const unsigned char* data) { return kr::Iso15693MultiWrite(readerId, flags, uid, firstBlock, count, dataLength, data); }
KR_API int KR_CALL KR_ST25DV_Transfer(int readerId, const unsigned char* request, int requestLength, unsigned char* response, unsigned char* responseLength) { return kr::St25dvTransfer(readerId, request, requestLength, kr::CallerBuffer(response), responseLength); }

/* ---- MIFARE Plus ---- */
KR_API int KR_CALL KR_MFP_L0_WritePerso(int readerId, int address, const unsigned char* data) { return kr::MfpL0WritePerso(readerId, address, data); }
KR_API int KR_CALL KR_MFP_L0_CommitPerso(int readerId) { return kr::MfpL0CommitPerso(readerId); }
KR_API int KR_CALL KR_MFP_SwitchToLevel(int readerId, int level, const unsigned char* key) { return kr::MfpSwitchToLevel(readerId, level, key); }
KR_API int KR_CALL KR_MFP_L3_Authorization(int readerId, int keyType, int block, const unsigned char* key) { return kr::MfpL3Authorization(readerId, keyType, block, key); }
KR_API int KR_CALL KR_MFP_L3_Read(int readerId, int firstBlock, int count, int* dataLength, unsigned char* data) { return kr::MfpL3Read(readerId, firstBlock, count, dataLength, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_MFP_L3_Write(int readerId, int firstBlock, int count, const unsigned char* data) { return kr::MfpL3Write(readerId, firstBlock, count, data); }
KR_API int KR_CALL KR_MFP_L3_Purse_Initial(int readerId, int block, int value) { return kr::MfpL3PurseInitial(readerId, block, value); }
KR_API int KR_CALL KR_MFP_L3_Purse_Read(int readerId, int block, int* value) { return kr::MfpL3PurseRead(readerId, block, value); }
KR_API int KR_CALL KR_MFP_L3_Purse_Charge(int readerId, int block, int value) { return kr::MfpL3PurseCharge(readerId, block, value); }
KR_API int KR_CALL KR_MFP_L3_Purse_Decrease(int readerId, int block, int value) { return kr::MfpL3PurseDecrease(readerId, block, value); }
KR_API int KR_CALL KR_MFP_L3_Purse_Backup(int readerId, int sourceBlock, int targetBlock) { return kr::MfpL3PurseBackup(readerId, sourceBlock, targetBlock); }
KR_API int KR_CALL KR_MFP_Authorization_First(int readerId, int keyNumber, const unsigned char* key) { return kr::MfpAuthorizationFirst(readerId, keyNumber, key); }
KR_API int KR_CALL KR_MFP_Authorization_Follow(int readerId, int keyNumber, const unsigned char* key) { return kr::MfpAuthorizationFollow(readerId, keyNumber, key); }
KR_API int KR_CALL KR_MFP_CommonRead(int readerId, int address, int count, int* dataLength, unsigned char* data) { return kr::MfpCommonRead(readerId, address, count, dataLength, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_MFP_CommonWrite(int readerId, int address, int count, const unsigned char* data) { return kr::MfpCommonWrite(readerId, address, count, data); }

/* ---- Topaz ---- */
KR_API int KR_CALL KR_TOPAZ_ReadUID(int readerId, unsigned char* hr0, unsigned char* hr1, int* uidLength, unsigned char* uid) { return kr::TopazReadUID(readerId, hr0, hr1, uidLength, kr::CallerBuffer(uid)); }
KR_API int KR_CALL KR_TOPAZ_ReadAll(int readerId, const unsigned char* uid, int* length, unsigned char* data) { return kr::TopazReadAll(readerId, uid, length, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_TOPAZ_ReadByte(int readerId, const unsigned char* uid, int block, int byte, unsigned char* value) { return kr::TopazReadByte(readerId, uid, block, byte, value); }
KR_API int KR_CALL KR_TOPAZ_WriteByteAfterErase(int readerId, const unsigned char* uid, int block, int byte, int value, unsigned char* echo) { return kr::TopazWriteByteAfterErase(readerId, uid, block, byte, value, echo); }
KR_API int KR_CALL KR_TOPAZ_WriteByteWithoutErase(int readerId, const unsigned char* uid, int block, int byte, int value, unsigned char* echo) { return kr::TopazWriteByteWithoutErase(readerId, uid, block, byte, value, echo); }
KR_API int KR_CALL KR_TOPAZ_ReadSegment(int readerId, const unsigned char* uid, int segment, int* length, unsigned char* data) { return kr::TopazReadSegment(readerId, uid, segment, length, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_TOPAZ_ReadBlock(int readerId, const unsigned char* uid, int block, unsigned char* data) { return kr::TopazReadBlock(readerId, uid, block, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_TOPAZ_WriteBlockAfterErase(int readerId, const unsigned char* uid, int block, const unsigned char* data, unsigned char* echo) { return kr::TopazWriteBlockAfterErase(readerId, uid, block, data, kr::CallerBuffer(echo)); }
KR_API int KR_CALL KR_TOPAZ_WriteBlockWithoutErase(int readerId, const unsigned char* uid, int block, const unsigned char* data, unsigned char* echo) { return kr::TopazWriteBlockWithoutErase(readerId, uid, block, data, kr::CallerBuffer(echo)); }

/* ---- FeliCa ---- */
KR_API int KR_CALL KR_Felica_Polling(int readerId, int systemCode, int requestCode, int timeSlot, unsigned char* idm, unsigned char* pmm, unsigned char* requestData) { return kr::FelicaPolling(readerId, systemCode, requestCode, timeSlot, kr::CallerBuffer(idm), kr::CallerBuffer(pmm), kr::CallerBuffer(requestData)); }
KR_API int KR_CALL KR_Felica_RequestService(int readerId, const unsigned char* idm, int nodeCount, const unsigned char* nodeCodes, unsigned char* keyVersions) { return kr::FelicaRequestService(readerId, idm, nodeCount, nodeCodes, kr::CallerBuffer(keyVersions)); }
KR_API int KR_CALL KR_Felica_RequestResponse(int readerId, const unsigned char* idm, unsigned char* mode) { return kr::FelicaRequestResponse(readerId, idm, mode); }
KR_API int KR_CALL KR_Felica_ReadWithoutEncryption(int readerId, const unsigned char* idm, int serviceCount, const unsigned char* serviceCodes, int blockCount, int blockListLength, const unsigned char* blockList, unsigned char* flag1, unsigned char* flag2, unsigned char* blockData) { return kr::FelicaReadWithoutEncryption(readerId, idm, serviceCount, serviceCodes, blockCount, blockListLength, blockList, flag1, flag2, kr::CallerBuffer(blockData)); }
KR_API int KR_CALL KR_Felica_WriteWithoutEncryption(int readerId, const unsigned char* idm, int serviceCount, const unsigned char* serviceCodes, int blockCount, int blockListLength, const unsigned char* blockList, const unsigned char* blockData, unsigned char* flag1, unsigned char* flag2) { return kr::FelicaWriteWithoutEncryption(readerId, idm, serviceCount, serviceCodes, blockCount, blockListLength, blockList, blockData, flag1, flag2); }

/* ---- NTAG ---- */
KR_API int KR_CALL KR_NTag_GetVersion(int readerId, unsigned char* version) { return kr::NtagGetVersion(readerId, kr::CallerBuffer(version)); }
KR_API int KR_CALL KR_NTag_Read(int readerId, int page, int* length, unsigned char* data) { return kr::NtagRead(readerId, page, length, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_NTag_FastRead(int readerId, int startPage, int endPage, int* length, unsigned char* data) { return kr::NtagFastRead(readerId, startPage, endPage, length, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_NTag_Write(int readerId, int page, const unsigned char* data) { return kr::NtagWrite(readerId, page, data); }
KR_API int KR_CALL KR_NTag_WriteMulti(int readerId, int page, int length, const unsigned char* data) { return kr::NtagWriteMulti(readerId, page, length, data); }
KR_API int KR_CALL KR_NTag_CompatibleWrite(int readerId, int page, const unsigned char* data) { return kr::NtagCompatibleWrite(readerId, page, data); }
KR_API int KR_CALL KR_NTag_ReadCounter(int readerId, int* counter) { return kr::NtagReadCounter(readerId, counter); }
KR_API int KR_CALL KR_NTag_Password_Auth(int readerId, const unsigned char* password, unsigned char* pack) { return kr::NtagPasswordAuth(readerId, password, kr::CallerBuffer(pack)); }
KR_API int KR_CALL KR_NTag_ReadSignature(int readerId, unsigned char* signature) { return kr::NtagReadSignature(readerId, kr::CallerBuffer(signature)); }

/* ---- China second-generation ID card ---- */
KR_API int KR_CALL KR_ChinaIDV2_RequestCardNo(int readerId, unsigned char* length, unsigned char* number) { return kr::ChinaIDV2RequestCardNo(readerId, length, kr::CallerBuffer(number)); }

/* ---- SAM slot ---- */
KR_API int KR_CALL KR_SAM_ResetBaud(int readerId, int slot, int rate) { return kr::SamResetBaud(readerId, slot, rate); }
KR_API int KR_CALL KR_SAM_PPSBaud(int readerId, int slot, int rate) { return kr::SamPPSBaud(readerId, slot, rate); }
KR_API int KR_CALL KR_SAM_PPSBaudEx(int readerId, int slot, int rate1, int rate2) { return kr::SamPPSBaudEx(readerId, slot, rate1, rate2); }
KR_API int KR_CALL KR_SAM_Reset(int readerId, int slot, int* atrLength, unsigned char* atr) { return kr::SamReset(readerId, slot, atrLength, kr::CallerBuffer(atr)); }
KR_API int KR_CALL KR_SAM_ResetEx(int readerId, int slot, int parameter, int* atrLength, unsigned char* atr) { return kr::SamResetEx(readerId, slot, parameter, atrLength, kr::CallerBuffer(atr)); }
KR_API int KR_CALL KR_SAM_COS(int readerId, int slot, int apduLength, const unsigned char* apdu, int* responseLength, unsigned char* response) { return kr::SamCos(readerId, slot, apduLength, apdu, responseLength, kr::CallerBuffer(response)); }

/* ---- SLE4442 memory card ---- */
KR_API int KR_CALL KR_SLE_Reset(int readerId, unsigned char* answer) { return kr::SleReset(readerId, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_SLE_ReadMainMemory(int readerId, int address, int count, unsigned char* data) { return kr::SleReadMainMemory(readerId, address, count, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_SLE_WriteMainMemory(int readerId, int address, int count, const unsigned char* data) { return kr::SleWriteMainMemory(readerId, address, count, data); }
KR_API int KR_CALL KR_SLE_ReadPROM(int readerId, unsigned char* data) { return kr::SleReadPROM(readerId, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_SLE_WriteProtectedDataMemory(int readerId, int address, int count, const unsigned char* data) { return kr::SleWriteProtectedDataMemory(readerId, address, count, data); }
KR_API int KR_CALL KR_SLE_ReadSecurityLogic(int readerId, unsigned char* first, unsigned char* data) { return kr::SleReadSecurityLogic(readerId, first, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_SLE_WritePSC(int readerId, const unsigned char* psc) { return kr::SleWritePSC(readerId, psc); }
KR_API int KR_CALL KR_SLE_VerifyPSC(int readerId, const unsigned char* psc, unsigned char* code) { return kr::SleVerifyPSC(readerId, psc, code); }

/* ---- FM COS file system and security ---- */
KR_API int KR_CALL KR_FM_GetChallenge(int readerId, int length, unsigned char* random, unsigned char* sw) { return kr::FmGetChallenge(readerId, length, kr::CallerBuffer(random), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_ExternalAuthenticate(int readerId, int keyId, int length, const unsigned char* cryptogram, unsigned char* sw) { return kr::FmExternalAuthenticate(readerId, keyId, length, cryptogram, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_InternalAuthenticate(int readerId, int p1, int p2, int length, const unsigned char* data, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInternalAuthenticate(readerId, p1, p2, length, data, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_Select(int readerId, int p1, int length, const unsigned char* data, int p2, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmSelect(readerId, p1, length, data, p2, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_ReadBinary(int readerId, int sfi, int offset, int le, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmReadBinary(readerId, sfi, offset, le, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_ReadRecord(int readerId, int sfi, int record, int mode, int le, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmReadRecord(readerId, sfi, record, mode, le, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_UpdateBinary(int readerId, int sfi, int offset, int length, const unsigned char* data, unsigned char* sw) { return kr::FmUpdateBinary(readerId, sfi, offset, length, data, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_UpdaterRecord(int readerId, int sfi, int record, int mode, int length, const unsigned char* data, unsigned char* sw) { return kr::FmUpdateRecord(readerId, sfi, record, mode, length, data, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_AppendRecord(int readerId, int sfi, int length, const unsigned char* data, unsigned char* sw) { return kr::FmAppendRecord(readerId, sfi, length, data, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_VerifyPin(int readerId, int reference, int length, const unsigned char* pin, unsigned char* sw) { return kr::FmVerifyPin(readerId, reference, length, pin, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_EraseDF(int readerId, unsigned char* sw) { return kr::FmEraseDF(readerId, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_WriteKey(int readerId, int p1, int p2, int length, const unsigned char* key, unsigned char* sw) { return kr::FmWriteKey(readerId, p1, p2, length, key, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_CreateFile(int readerId, int fileId, int length, const unsigned char* data, unsigned char* sw) { return kr::FmCreateFile(readerId, fileId, length, data, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_ReadBinaryWithProtected(int readerId, int useSfi, int sfi, int offset, int length, const unsigned char* data, unsigned short* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmReadBinaryWithProtected(readerId, useSfi, sfi, offset, length, data, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_CardBlock(int readerId, int length, const unsigned char* mac, unsigned char* sw) { return kr::FmCardBlock(readerId, length, mac, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_ApplicationUnblock(int readerId, int length, const unsigned char* mac, unsigned char* sw) { return kr::FmApplicationUnblock(readerId, length, mac, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_ApplicationBlock(int readerId, int p2, int length, const unsigned char* mac, unsigned char* sw) { return kr::FmApplicationBlock(readerId, p2, length, mac, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_PinUnblock(int readerId, int p1, int length1, const unsigned char* pin, int length2, const unsigned char* mac, unsigned char* sw) { return kr::FmPinUnblock(readerId, p1, length1, pin, length2, mac, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_ReloadPin(int readerId, int p2, int length1, const unsigned char* pin, int length2, const unsigned char* mac, unsigned char* sw) { return kr::FmReloadPin(readerId, p2, length1, pin, length2, mac, kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_ChangePin(int readerId, int p2, int length1, const unsigned char* oldPin, int length2, const unsigned char* newPin, unsigned char* sw) { return kr::FmChangePin(readerId, p2, length1, oldPin, length2, newPin, kr::CallerBuffer(sw)); }

/* ---- FM COS electronic purse ---- */
KR_API int KR_CALL KR_FM_InitializeForLoad(int readerId, int p2, int keyIndex, int amount, int terminalLength, const unsigned char* terminal, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInitializeForLoad(readerId, p2, keyIndex, amount, terminalLength, terminal, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_CreditForLoad(int readerId, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmCreditForLoad(readerId, date, time, mac, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_InitializeForPurchase(int readerId, int p2, int keyIndex, int amount, int terminalLength, const unsigned char* terminal, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInitializeForPurchase(readerId, p2, keyIndex, amount, terminalLength, terminal, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_DebitForCappPurchase(int readerId, int transaction, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* length1, unsigned char* part1, unsigned char* length2, unsigned char* part2, unsigned char* sw) { return kr::FmDebitForPurchase(readerId, transaction, date, time, mac, length1, kr::CallerBuffer(part1), length2, kr::CallerBuffer(part2), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_InitializeForUnload(int readerId, int p2, int keyIndex, int amount, int terminalLength, const unsigned char* terminal, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInitializeForUnload(readerId, p2, keyIndex, amount, terminalLength, terminal, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_CreditForUnload(int readerId, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmCreditForUnload(readerId, date, time, mac, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_InitializeForCashWithdraw(int readerId, int p2, int keyIndex, int amount, int terminalLength, const unsigned char* terminal, unsigned char* responseLength, unsigned char* response, unsigned char* sw) { return kr::FmInitializeForCashWithdraw(readerId, p2, keyIndex, amount, terminalLength, terminal, responseLength, kr::CallerBuffer(response), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_DebitForCashWithdraw(int readerId, int transaction, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* length1, unsigned char* part1, unsigned char* length2, unsigned char* part2, unsigned char* sw) { return kr::FmDebitForCashWithdraw(readerId, transaction, date, time, mac, length1, kr::CallerBuffer(part1), length2, kr::CallerBuffer(part2), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_UpdateOverdrawLimit(int readerId, int limit, const unsigned char* date, const unsigned char* time, const unsigned char* mac, unsigned char* length, unsigned char* result, unsigned char* sw) { return kr::FmUpdateOverdrawLimit(readerId, limit, date, time, mac, length, kr::CallerBuffer(result), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_GetTransactionProve(int readerId, int p2, int transaction, unsigned char* length1, unsigned char* part1, unsigned char* length2, unsigned char* part2, unsigned char* sw) { return kr::FmGetTransactionProve(readerId, p2, transaction, length1, kr::CallerBuffer(part1), length2, kr::CallerBuffer(part2), kr::CallerBuffer(sw)); }
KR_API int KR_CALL KR_FM_GetBalance(int readerId, int p2, unsigned char* balance, unsigned char* sw) { return kr::FmGetBalance(readerId, p2, kr::CallerBuffer(balance), kr::CallerBuffer(sw)); }

/* ---- ZT3M CPU card and SAM purse ---- */
KR_API int KR_CALL KR_ZT3M_SamReset(int readerId, int param, unsigned char* answerLength, unsigned char* answer) { return kr::ZT3MSamReset(readerId, param, answerLength, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_ZT3M_SamInitial(int readerId, int a, int b, const unsigned char* block6, const unsigned char* block16, int c) { return kr::ZT3MSamInitial(readerId, a, b, block6, block16, c); }
KR_API int KR_CALL KR_ZT3M_SamGetInfo(int readerId, int param, unsigned char* id6, int* value) { return kr::ZT3MSamGetInfo(readerId, param, kr::CallerBuffer(id6), value); }
KR_API int KR_CALL KR_ZT3M_Request(int readerId, unsigned char* answer) { return kr::ZT3MRequest(readerId, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_ZT3M_ChangeKey(int readerId, const unsigned char* key1, int a, const unsigned char* key2, int b, unsigned char* answer) { return kr::ZT3MChangeKey(readerId, key1, a, key2, b, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_ZT3M_ReadPublicFile(int readerId, int* count, unsigned char* data) { return kr::ZT3MReadPublicFile(readerId, count, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_ZT3M_WritePublicFile(int readerId, int a, const unsigned char* data) { return kr::ZT3MWritePublicFile(readerId, a, data); }
KR_API int KR_CALL KR_ZT3M_ReadHolderFile(int readerId, int a, int* count, unsigned char* data) { return kr::ZT3MReadHolderFile(readerId, a, count, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_ZT3M_WriteHolderFile(int readerId, int a, const unsigned char* data) { return kr::ZT3MWriteHolderFile(readerId, a, data); }
KR_API int KR_CALL KR_ZT3M_ReadUserFile(int readerId, int a, int offset, int length, int* count, unsigned char* data) { return kr::ZT3MReadUserFile(readerId, a, offset, length, count, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_ZT3M_WriteUserFile(int readerId, int a, int offset, int length, const unsigned char* data) { return kr::ZT3MWriteUserFile(readerId, a, offset, length, data); }
KR_API int KR_CALL KR_ZT3M_Balance(int readerId, int* balance) { return kr::ZT3MBalance(readerId, balance); }
KR_API int KR_CALL KR_ZT3M_Debit(int readerId, int a, int amount, const unsigned char* block7, unsigned char* answer) { return kr::ZT3MDebit(readerId, a, amount, block7, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_ZT3M_Consume(int readerId, int a, int amount, const unsigned char* block7, unsigned char* answer) { return kr::ZT3MConsume(readerId, a, amount, block7, kr::CallerBuffer(answer)); }
KR_API int KR_CALL KR_ZT3M_Record(int readerId, int* count, unsigned char* data) { return kr::ZT3MRecord(readerId, count, kr::CallerBuffer(data)); }
KR_API int KR_CALL KR_ZT3M_GetStatus(int which) { return kr::ZT3MGetStatus(which); }

/* ---- NDEF message ---- */
KR_API int KR_CALL KR_NDEF_Initial(void) { return kr::NdefInitial(); }
// No handle is passed to any call in this group, so they share one message held by the library;
// two messages cannot be built side by side.
KR_API int KR_CALL KR_NDEF_Free(void) { return kr::NdefFree(); }
// The key comes before its length, the reverse of the record calls below.
KR_API int KR_CALL KR_NDEF_SetKey(const unsigned char* key, int length) { return kr::NdefSetKey(key, length); }
KR_API int KR_CALL KR_NDEF_SetCC(const unsigned char* cc) { return kr::NdefSetCC(cc); }
// The URI code is a number apart from the data, so the data need not contain the prefix that the
// code stands for.
KR_API int KR_CALL KR_NDEF_AddRecord(int uriCode, int dataLength, const unsigned char* data) { return kr::NdefAddRecord(uriCode, dataLength, data); }
// The general form: the caller states the TNF and the type itself, which the two calls below
// settle by their kind.
KR_API int KR_CALL KR_NDEF_AddRecordEx(int tnf, int typeLength, const unsigned char* type, int uriCode, int dataLength, const unsigned char* data) { return kr::NdefAddRecordEx(tnf, typeLength, type, uriCode, dataLength, data); }
KR_API int KR_CALL KR_NDEF_AddMIMERecord(int typeLength, const unsigned char* type, int dataLength, const unsigned char* data) { return kr::NdefAddMIMERecord(typeLength, type, dataLength, data); }
// Takes the same arguments as the MIME form; the difference is the kind of record that is made,
// not the data.
KR_API int KR_CALL KR_NDEF_AddExternalRecord(int typeLength, const unsigned char* type, int dataLength, const unsigned char* data) { return kr::NdefAddExternalRecord(typeLength, type, dataLength, data); }
KR_API int KR_CALL KR_NDEF_GetRecord(int index, unsigned char* uriCode, int* dataLength, unsigned char* data) { return kr::NdefGetRecord(index, uriCode, dataLength, data); }
// Returns the TNF and type as well, so it suits records that KR_NDEF_GetRecord cannot fully
// describe. Of the lengths, the type's is one byte and the data's an int.
KR_API int KR_CALL KR_NDEF_GetRecordEx(int index, unsigned char* tnf, unsigned char* typeLength, unsigned char* type, unsigned char* uriCode, int* dataLength, unsigned char* data) { return kr::NdefGetRecordEx(index, tnf, typeLength, type, uriCode, dataLength, data); }
// Empty the shared message before building the next one, or the new records join the old.
KR_API int KR_CALL KR_NDEF_ClearRecords(void) { return kr::NdefClearRecords(); }
// The capacity bounds the output buffer. Use the same form value to decode the image again.
KR_API int KR_CALL KR_NDEF_EncodeMessage(int form, unsigned char* image, int capacity) { return kr::NdefEncodeMessage(form, image, capacity); }
// The decoded records are not returned here: they are read afterwards with the record getters.
KR_API int KR_CALL KR_NDEF_DecodeMessage(int form, const unsigned char* bytes, int length) { return kr::NdefDecodeMessage(form, bytes, length); }

/* ---- NDEF on tags ---- */
KR_API int KR_CALL KR_NDEF_Save(int readerId) { return kr::NdefSave(readerId); }
// There is no output buffer: what is read from the tag goes to the library's message, and
// KR_NDEF_GetRecord fetches it from there. Saving works the other way round, from records added
// before.
KR_API int KR_CALL KR_NDEF_Read(int readerId) { return kr::NdefRead(readerId); }
// Names no reader, so the UID comes from what the library remembers and not from a new exchange
// with a card.
KR_API int KR_CALL KR_NDEF_GetCardUID(unsigned char* uid) { return kr::NdefGetCardUID(uid); }
// The caller states the tag type here, while KR_NDEF_Read leaves it to the library.
KR_API int KR_CALL KR_NDEF_ReadEx(int readerId, int tagType) { return kr::NdefReadEx(readerId, tagType); }
KR_API int KR_CALL KR_NDEF_SaveEx(int readerId, int tagType) { return kr::NdefSaveEx(readerId, tagType); }
// Takes no length, unlike KR_NDEF_SetKey; the parameter name gives the size as 16 bytes.
KR_API int KR_CALL KR_NDEF_SetFallbackKey(const unsigned char* key16) { return kr::NdefSetFallbackKey(key16); }

/* ---- DES and triple-DES ---- */
KR_API int KR_CALL DES(int mode, const unsigned char* key, const unsigned char* input, unsigned char* output) { return kr::Des(mode, key, input, output); }
// No data length is passed, so the callee fixes how much is processed; DES works in blocks of 8
// bytes. The mode is handed on unchecked.
KR_API int KR_CALL DES3(int mode, const unsigned char* key, const unsigned char* input, unsigned char* output) { return kr::Des3(mode, key, input, output); }
// The IV comes last, after the output, and is const, so it is not updated for the caller: chaining
// over several calls means passing the last ciphertext block as the next IV.
KR_API int KR_CALL DES3_CBC(int mode, const unsigned char* key, const unsigned char* input, unsigned char* output, const unsigned char* iv) { return kr::Des3Cbc(mode, key, input, output, iv); }

}  // extern "C"
