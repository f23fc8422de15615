// The exported C interface: one line per export, forwarding to its family.
#include "kreader.h"
#include "cards/Untiso14443.h"
#include "link/Untfunction.h"
#include "link/serial_link.h"
#include "reader/Untreader.h"

extern "C" {

/* ---- Library ---- */
KR_API int KR_CALL KR_GetDLLVersion(void) { return 7; }
KR_API int KR_CALL KR_SetComEncryptMode(int) { return 1; }
KR_API int KR_CALL KR_GetLinkMode(void) { return kr::CurrentLinkMode(); }

/* ---- Serial port link ---- */
KR_API int KR_CALL KR_ComInitial(int port, int baud) { return kr::ComInitial(port, baud); }
KR_API int KR_CALL KR_ComInitialByName(const char* device, int baud) { return kr::ComInitialByName(device, baud); }
KR_API int KR_CALL KR_ComFree(void) { return kr::ComFree(); }
KR_API int KR_CALL KR_AutoGetPort(void) { return kr::AutoGetPort(); }
KR_API int KR_CALL KR_ComNewBound(int readerId, int baud) { return kr::ComNewBound(readerId, baud); }
KR_API int KR_CALL KR_Free_SendData(int length, const unsigned char* data) { return kr::FreeSendData(length, data); }
KR_API int KR_CALL KR_Free_ReadData(int* length, unsigned char* buffer, int timeout) { return kr::FreeReadData(length, buffer, timeout); }

/* ---- USB HID link ---- */

/* ---- TCP/IP link ---- */

/* ---- Reader identity, indicators and card search mode ---- */
KR_API int KR_CALL KR_GetReaderID(int readerId) { return kr::GetReaderID(readerId); }
KR_API int KR_CALL KR_GetReaderVersion(int readerId) { return kr::GetReaderVersion(readerId); }

/* ---- Reader configuration, memory and I/O ---- */

/* ---- LCD display reader ---- */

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

/* ---- FM COS electronic purse ---- */

/* ---- ZT3M CPU card and SAM purse ---- */

/* ---- NDEF message ---- */

/* ---- NDEF on tags ---- */

/* ---- DES and triple-DES ---- */

}  // extern "C"
