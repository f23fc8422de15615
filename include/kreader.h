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

/* Type A request (mode 0x26 REQA, 0x52 WUPA). *atqa = first reply byte x 256 + second. */
KR_API int KR_CALL KR_RequestCard(int readerId, int mode, unsigned short* atqa);
/* Anticollision. *uidLength = reply length; uid (10 bytes) = the UID the reader returns. A reply
 * longer than 10 bytes is malformed (-1). */
KR_API int KR_CALL KR_AntiCollide(int readerId, unsigned char* uidLength, unsigned char* uid);
/* Anticollision and select in one step (mode byte passed to the reader). Writes *sak, *uidLength
 * and uid (10 bytes; a longer UID in the reply gives -1). Returns the UID length (0 when only the
 * SAK came back), not 1. */
KR_API int KR_CALL KR_AntiCollideAndSelect(int readerId, int mode, unsigned char* sak,
                                           unsigned char* uidLength, unsigned char* uid);
/* Select the card with this UID (the low 8 bits of uidLength bytes, at most 100). */
KR_API int KR_CALL KR_CardSelect(int readerId, int uidLength, const unsigned char* uid);
/* Halt the selected card. */
KR_API int KR_CALL KR_CardHalt(int readerId);
/* Authenticate the sector of block with the key at keyIndex of the reader's key store. keyType
 * 0x60 key A, 0x61 key B. -2 when no reply arrived. */
KR_API int KR_CALL KR_KeyDown_Authorization(int readerId, int keyType, int block, int keyIndex);
/* Authenticate the sector of block with a 6-byte key. -2 when no reply arrived. */
KR_API int KR_CALL KR_KeyAuthorization(int readerId, int keyType, int block,
                                       const unsigned char* key);
/* Read a block: copies length bytes (16 for a whole block) into data; -1 when the reply is
 * shorter than length. */
KR_API int KR_CALL KR_ReadaBlock(int readerId, int block, int length, unsigned char* data);
/* Write length bytes (16 for a block; at most 99) to a block; longer is refused with -1. */
KR_API int KR_CALL KR_WriteaBlock(int readerId, int block, int length, const unsigned char* data);
/* Format block as a value block holding value. */
KR_API int KR_CALL KR_Purse_Initial(int readerId, int block, int value);
/* Read the value of a value block into *value. */
KR_API int KR_CALL KR_Purse_Read(int readerId, int block, int* value);
/* Decrement the value of block by value into the card's transfer buffer. */
KR_API int KR_CALL KR_Purse_Decrease(int readerId, int block, int value);
/* Increment the value of block by value into the card's transfer buffer. */
KR_API int KR_CALL KR_Purse_Charge(int readerId, int block, int value);
/* Load the value of block into the card's transfer buffer. */
KR_API int KR_CALL KR_Restore(int readerId, int block);
/* Write the card's transfer buffer to block. */
KR_API int KR_CALL KR_Transfer(int readerId, int block);
/* Read count blocks from firstBlock: *dataLength and data (up to 1024 bytes) get the block data.
 * Returns the reader's first reply byte (0..255), not 1. */
KR_API int KR_CALL KR_ReadM1MultiBlock(int readerId, int firstBlock, int count, int* dataLength,
                                       unsigned char* data);
/* Write dataLength bytes (at most 98) to count blocks from firstBlock; longer is refused with -1.
 * Returns the reader's first reply byte (0..255), not 1. */
KR_API int KR_CALL KR_WriteM1MultiBlock(int readerId, int firstBlock, int count, int dataLength,
                                        const unsigned char* data);
/* Store a 6-byte key at keyIndex of the reader's key store. -2 when no reply arrived. */
KR_API int KR_CALL KR_DownLoadKey(int readerId, int keyIndex, const unsigned char* key);
/* Request, anticollision and select in one command. atqa (2 bytes) in reply order, *sak, uid
 * (10 bytes; its length is not reported; a longer UID gives -1). reserved is not used. */
KR_API int KR_CALL KR_RequestAntiandSelect(int readerId, int mode1, int mode2, unsigned char* atqa,
                                           unsigned char* sak, int reserved, unsigned char* uid);
/* Anticollision at one cascade level: *length and data (up to 1024 bytes) get the reply. */
KR_API int KR_CALL KR_AntiCollide_Level(int readerId, int level, unsigned char* length,
                                        unsigned char* data);
/* Select at one cascade level: *sak gets the answer. */
KR_API int KR_CALL KR_SelectCard_Level(int readerId, int level, unsigned char* sak);
/* Write block 0: halts the card, then writes length bytes (at most 99) through the block-0
 * command. Stops with the halt's result when that is negative. */
KR_API int KR_CALL KR_WriteaBlock0(int readerId, int block, int length, const unsigned char* data);

/* ---- MIFARE Ultralight, Ultralight C and ISO 14443-4 transport -------------------------- */

/* Read 4 pages from page: data (16 bytes); -1 when the reply is shorter. */
KR_API int KR_CALL KR_UltraLightRead(int readerId, int page, unsigned char* data);
/* Write one 4-byte page. */
KR_API int KR_CALL KR_UltraLightWrite(int readerId, int page, const unsigned char* data);
/* Write length bytes (whole pages, at most 99 bytes) from page; longer is refused with -1. */
KR_API int KR_CALL KR_UltraLightWriteMultiBlock(int readerId, int page, int length,
                                                const unsigned char* data);
/* Ultralight C authentication with a 16-byte key (the reader runs the protocol). */
KR_API int KR_CALL KR_UltraLightCAuth(int readerId, const unsigned char* key);
/* Store a 16-byte Ultralight C key in pages 0x2C-0x2F (each half in reverse byte order). Stops
 * after the first half when that write does not return 1. */
KR_API int KR_CALL KR_UltraLightCWriteKey(int readerId, const unsigned char* key);
/* Set AUTH0 (first protected page) and AUTH1 (bit 0: 1 protects writes only, 0 reads too). */
KR_API int KR_CALL KR_UltraLightCConfigAuthProtection(int readerId, int auth0, int auth1);
/* Activate a Type A card for APDUs (mode 0x52 or 0x26, then the second mode byte): *atsLength
 * and ats (up to 1024 bytes) get the answer to select. */
KR_API int KR_CALL KR_TypeA_Reset(int readerId, int mode, int mode2, int* atsLength,
                                  unsigned char* ats);
/* Send one command APDU (at most 1024 bytes; longer is refused with -1) to the activated card.
 * *responseLength and response (1024 bytes) get the response data followed by SW1 SW2; the
 * status word is not interpreted, so a card error still returns 1. */
KR_API int KR_CALL KR_TypeA_COS(int readerId, int apduLength, const unsigned char* apdu,
                                int* responseLength, unsigned char* response);

/* ---- ISO 14443 Type B, AT88RF020 and ST SR-series tags ---------------------------------- */

/* As KR_TypeA_COS, for a card the reader activated as Type B: the same command and frame. */
KR_API int KR_CALL KR_TypeB_COS(int readerId, int apduLength, const unsigned char* apdu,
                                int* responseLength, unsigned char* response);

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

/* ---- NDEF on tags ----------------------------------------------------------------------- */

/* ---- DES and triple-DES ----------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* KREADER_H */
