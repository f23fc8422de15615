// The exported C interface: one line per export, forwarding to its family.
#include "kreader.h"
#include "crypto/Des3.h"
#include "link/Untfunction.h"
#include "link/serial_link.h"
#include "ndef/Untndef.h"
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

/* ---- MIFARE Ultralight, Ultralight C and ISO 14443-4 transport ---- */

/* ---- ISO 14443 Type B, AT88RF020 and ST SR-series tags ---- */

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
