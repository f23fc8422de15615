/*
 * kreader: drive 13.56 MHz contactless-card readers over a serial port, USB HID or TCP/IP.
 *
 * Every export returns a 32-bit int. Every argument is one 32-bit slot: integers, byte and 16-bit
 * values are passed as int (only the low 8 or 16 bits are used where a comment says so); input
 * buffers as const unsigned char*, text as NUL-terminated const char*; outputs point to exactly
 * the width the export writes. Output buffers are written only on success.
 *
 * Reader commands take the ReaderID first. Unless a comment says otherwise a reader command
 * returns KR_OK (1) on success, the reader's non-zero status byte as a signed 8-bit value
 * (1..127, -128..-1) on a refusal, and KR_ERR_LINK (-1) on a link or frame failure; since status
 * 0xFF also comes back as -1 the two cannot be told apart.
 *
 * The library keeps process-wide state without locks: make one call at a time.
 */
#ifndef KREADER_H
#define KREADER_H

#if defined(_WIN32)
#if defined(KREADER_BUILDING)
#define KR_API __declspec(dllexport)
#else
#define KR_API __declspec(dllimport)
#endif
#define KR_CALL __stdcall
#else
#define KR_API __attribute__((visibility("default")))
#define KR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes shared by all families. */
#define KR_OK 1             /* the operation succeeded */
#define KR_ERR_LINK (-1)    /* no link, write failed, no reply, malformed reply (or status 0xFF) */
#define KR_ERR_TIMEOUT (-2) /* no reply in time, for the commands that say so; failed TCP connect */
#define KR_ERR_NO_READER (-3) /* raw HID pass-through: no such USB HID reader */
#define KR_NOTHING_OPEN 2   /* KR_USBHIDFree, KR_TCPIPDisConnetAllReader: nothing was open */

/* Values of the process-wide link selector (which link carries the next command). */
#define KR_LINK_NONE 0
#define KR_LINK_SERIAL 1
#define KR_LINK_USBHID 2
#define KR_LINK_TCP 3

/* ---- Library ---------------------------------------------------------------------------- */

/* Library version number; always 7. Talks to no reader. */
KR_API int KR_CALL KR_GetDLLVersion(void);
/* Accepted for compatibility and ignored: frames always travel in clear. Returns 1. */
KR_API int KR_CALL KR_SetComEncryptMode(int mode);
/* Which link carries the next command: one of KR_LINK_*. */
KR_API int KR_CALL KR_GetLinkMode(void);

/* ---- Serial port link ------------------------------------------------------------------- */

/* Open serial port N at the given bit/s (8N1, raw). Port N is the device that the entry "comN" of
 * the port directory ($KREADER_PORT_DIR, else /etc/kreader/ports) links to, else /dev/ttyS<N-1>.
 * Closes the port already open first. 1: open, link is serial; 0: opening failed. */
KR_API int KR_CALL KR_ComInitial(int port, int baud);
/* As KR_ComInitial, for a device path such as "/dev/ttyUSB0". */
KR_API int KR_CALL KR_ComInitialByName(const char* device, int baud);
/* Close the serial port (if open) and select no link. Always 1. */
KR_API int KR_CALL KR_ComFree(void);
/* Find the first port-directory entry whose link target contains "cyg" and open that port at
 * 19200 bit/s. 1 when such an entry was found (whether or not it opened), 0 otherwise. */
KR_API int KR_CALL KR_AutoGetPort(void);
/* Ask the reader to switch its line to baud (4800 ... 115200; other rates ask for 19200). The
 * port itself keeps its speed: reopen it at the new rate. Returns the reader's status byte as
 * 0..255 (0: accepted) or -1 on a link failure. */
KR_API int KR_CALL KR_ComNewBound(int readerId, int baud);
/* Write length raw bytes. Serial: bytes written or -1. Other links: to USB HID reader 1,
 * 1 / -3 (no such reader) / -1. */
KR_API int KR_CALL KR_Free_SendData(int length, const unsigned char* data);
/* Read raw bytes into buffer (1024 bytes). Serial: what is waiting now, 0..1024, timeout unused.
 * Other links: one frame from USB HID reader 1 waiting up to timeout x 100 ms; -3 / -1 when there
 * is no such reader or its device is invalid (length not written then). The count is stored in
 * *length and returned. */
KR_API int KR_CALL KR_Free_ReadData(int* length, unsigned char* buffer, int timeout);

/* ---- USB HID link ----------------------------------------------------------------------- */

/* ---- TCP/IP link ------------------------------------------------------------------------ */

/* ---- Reader identity, indicators and card search mode ----------------------------------- */

/* The reader's 16-bit address; 0 when it refuses; -1 on failure. */
KR_API int KR_CALL KR_GetReaderID(int readerId);
/* The reader's 16-bit firmware version word; 0 when it refuses; -1 on failure. */
KR_API int KR_CALL KR_GetReaderVersion(int readerId);

/* ---- Reader configuration, memory and I/O ----------------------------------------------- */

/* ---- LCD display reader ----------------------------------------------------------------- */

/* ---- ISO 14443 Type A and MIFARE Classic ------------------------------------------------ */

/* ---- MIFARE Ultralight, Ultralight C and ISO 14443-4 transport -------------------------- */

/* ---- ISO 14443 Type B, AT88RF020 and ST SR-series tags ---------------------------------- */

/* ---- ISO 15693 and ST25DV --------------------------------------------------------------- */

/* ---- MIFARE Plus ------------------------------------------------------------------------ */

/* ---- Topaz ------------------------------------------------------------------------------ */

/* ---- FeliCa ----------------------------------------------------------------------------- */

/* ---- NTAG ------------------------------------------------------------------------------- */

/* ---- China second-generation ID card ---------------------------------------------------- */

/* ---- SAM slot --------------------------------------------------------------------------- */

/* ---- SLE4442 memory card ---------------------------------------------------------------- */

/* ---- FM COS file system and security ---------------------------------------------------- */

/* ---- FM COS electronic purse ------------------------------------------------------------ */

/* ---- ZT3M CPU card and SAM purse -------------------------------------------------------- */

/* ---- NDEF message ----------------------------------------------------------------------- */

/* One NDEF message is kept in memory between KR_NDEF_Initial and KR_NDEF_Free (up to 50 records;
 * a record's type and data hold at most 255 bytes). Every export below except KR_NDEF_Initial and
 * KR_NDEF_Free returns -1 and changes nothing when no message container exists. */

/* Create the container: no records, tag key FF FF FF FF FF FF then ten 00, capability container
 * 00 00 00 00. 1 when created; 0 when one exists already (it is kept unchanged). */
KR_API int KR_CALL KR_NDEF_Initial(void);
/* Destroy the container and its records. Always 1. */
KR_API int KR_CALL KR_NDEF_Free(void);
/* Copy length (low 8 bits, 0..16) bytes into the 16-byte tag key from its first byte; the other
 * bytes keep their values. The first six are the MIFARE Classic key, all 16 the Ultralight C
 * key. 1; -1 when length is above 16. */
KR_API int KR_CALL KR_NDEF_SetKey(const unsigned char* key, int length);
/* Set the 4-byte capability container written to page 3 of a Type 2 tag. 1. */
KR_API int KR_CALL KR_NDEF_SetCC(const unsigned char* cc);
/* Append a well-known record: uriCode (low 8 bits) 0 makes a Text record ("en", UTF-8) of the
 * data, any other value a URI record with that identifier code and the data as the rest of the
 * URI. The new record count (1..50); -1 when 50 records are held or dataLength is negative or
 * above 252 (Text) / 254 (URI). */
KR_API int KR_CALL KR_NDEF_AddRecord(int uriCode, int dataLength, const unsigned char* data);
/* Append a record with these fields (tnf, typeLength and uriCode: low 8 bits; type is not read
 * when typeLength is 0). A tnf 1 record is written as Text or URI by its uriCode, whatever its
 * type. The new count; -1 as KR_NDEF_AddRecord (data above 255 bytes for tnf other than 1). */
KR_API int KR_CALL KR_NDEF_AddRecordEx(int tnf, int typeLength, const unsigned char* type, int uriCode, int dataLength, const unsigned char* data);
/* Append a media-type record (tnf 2): type is the media type name, data the payload (0..255
 * bytes). The new count or -1. */
KR_API int KR_CALL KR_NDEF_AddMIMERecord(int typeLength, const unsigned char* type, int dataLength, const unsigned char* data);
/* Append an external-type record (tnf 4), as KR_NDEF_AddMIMERecord. */
KR_API int KR_CALL KR_NDEF_AddExternalRecord(int typeLength, const unsigned char* type, int dataLength, const unsigned char* data);
/* Copy record index's URI code (0: Text), data length and data (up to 255 bytes). 1; 0 when index
 * is out of range (outputs untouched). */
KR_API int KR_CALL KR_NDEF_GetRecord(int index, unsigned char* uriCode, int* dataLength, unsigned char* data);
/* As KR_NDEF_GetRecord, also the tnf, the type length and the type (up to 255 bytes). After an
 * encoding a well-known record reports the type it was written with (1 byte, "T" or "U"). */
KR_API int KR_CALL KR_NDEF_GetRecordEx(int index, unsigned char* tnf, unsigned char* typeLength, unsigned char* type, unsigned char* uriCode, int* dataLength, unsigned char* data);
/* Destroy all records; key and capability container stay. 1. */
KR_API int KR_CALL KR_NDEF_ClearRecords(void);
/* Encode the message into image (capacity bytes). form 0: the NDEF Message TLV image written to
 * MIFARE Classic, Type 2 and ISO 15693 tags (03, length, short records, FE; the length takes three
 * bytes, FF and 16 bits high first, once the records exceed 254 bytes); form 1: the records in long
 * form without TLV bytes, as on Type 4 tags. Stores the encoded header and type in the records.
 * The byte count; -2 when image is too small or a record's payload would exceed 255 bytes (nothing
 * written then). At most 25655 bytes (form 0) or 25800 (form 1). */
KR_API int KR_CALL KR_NDEF_EncodeMessage(int form, unsigned char* image, int capacity);
/* Replace the records with those decoded from length bytes: form 0 looks for a TLV image, form 1
 * reads long or short records from the first byte. Decoding ends at the first record that is not a
 * media, external, Text or URI record, or at 50 records. The record count; -1 also when form 0
 * finds no NDEF message. */
KR_API int KR_CALL KR_NDEF_DecodeMessage(int form, const unsigned char* bytes, int length);

/* ---- NDEF on tags ----------------------------------------------------------------------- */

/* ---- DES and triple-DES ----------------------------------------------------------------- */

/* Single DES (FIPS 46-3) on one 8-byte block. mode: low 8 bits, 0 encrypts, any other value
 * decrypts. key: 8 bytes (parity bits ignored); input and output: 8 bytes, may be the same buffer.
 * Returns 1 (-1 only for a null pointer). */
KR_API int KR_CALL DES(int mode, const unsigned char* key, const unsigned char* input, unsigned char* output);
/* Two-key triple-DES (encrypt-decrypt-encrypt, K1 = key bytes 0-7, K2 = bytes 8-15, K3 = K1) on
 * one 8-byte block; mode as DES. key: 16 bytes. Returns 1 (-1 only for a null pointer). */
KR_API int KR_CALL DES3(int mode, const unsigned char* key, const unsigned char* input, unsigned char* output);
/* Triple-DES CBC over exactly one block: encrypt gives DES3(input XOR iv), decrypt gives
 * DES3-decrypt(input) XOR iv. iv: 8 bytes, read only (it may share the output buffer). Returns 0
 * on completion (-1 only for a null pointer). */
KR_API int KR_CALL DES3_CBC(int mode, const unsigned char* key, const unsigned char* input, unsigned char* output, const unsigned char* iv);

#ifdef __cplusplus
}
#endif

#endif /* KREADER_H */
