// SPDX-License-Identifier: MIT
/*
 * kreader: drive 13.56 MHz contactless-card readers over a serial port, USB HID or TCP/IP.
 *
 * Every export returns a 32-bit int. Every argument is one 32-bit slot: integers, byte and 16-bit
 * values are passed as int (only the low 8 or 16 bits are used where a comment says so); input
 * buffers as const unsigned char*, text as NUL-terminated const char*; outputs point to exactly
 * the width the export writes. Output buffers are written only on success. An export given a null
 * pointer for an output it would write returns -1 and sends nothing.
 *
 * Reader commands take the ReaderID first. Unless a comment says otherwise a reader command
 * returns KR_OK (1) on success, the reader's non-zero status byte as a signed 8-bit value
 * (1..127, -128..-1) on a refusal, and KR_ERR_LINK (-1) on a link or frame failure; since status
 * 0xFF also comes back as -1 the two cannot be told apart: KR_GetLastStatus and KR_GetLastError
 * tell them apart. A reply frame that echoes another command than the one sent (a late answer to
 * an earlier command) is dropped, and the wait for the right one goes on while time is left.
 *
 * Every export may be called from any thread. Commands to different readers run in parallel;
 * commands to one reader are serialised whole (request and reply together). The link selector
 * (KR_GetLinkMode) is process-wide: an opening or closing export on one thread changes the link
 * that carries the next command of every thread. The error channel (KR_GetLast*) is per thread.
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
#define KR_ERR_TIMEOUT (-2) /* no reply in time (commands that say so); TCP connect failed */
#define KR_ERR_NO_READER (-3) /* raw HID pass-through: no such USB HID reader */
#define KR_NOTHING_OPEN 2     /* KR_USBHIDFree, KR_TCPIPDisConnetAllReader: nothing was open */

/* What went wrong in a thread's last reader command or link opening (KR_GetLastError). */
#define KR_ERROR_NONE 0      /* it succeeded */
#define KR_ERROR_NOT_SENT 1  /* nothing went out: no link, no such reader, a refused argument */
#define KR_ERROR_NO_REPLY 2  /* sent, but no reply came in time */
#define KR_ERROR_MALFORMED 3 /* a reply came but failed its length, check or field checks */
#define KR_ERROR_REFUSED 4   /* the reader answered with a non-zero status (KR_GetLastStatus) */
#define KR_ERROR_SYSTEM 5    /* the system refused a device or socket (KR_GetLastErrno) */
#define KR_ERROR_NO_CARD 6   /* the NDEF tag operations: no card or tag answered in the field */

/* Values of the process-wide link selector (which link carries the next command). */
#define KR_LINK_NONE 0
#define KR_LINK_SERIAL 1
#define KR_LINK_USBHID 2
#define KR_LINK_TCP 3

/* Card search modes of KR_SearchCardMode; ISO 15693 goes through KR_SearchCardModeEx. */
#define KR_SEARCH_TYPE_A 0x41   /* ISO 14443 Type A */
#define KR_SEARCH_TYPE_B 0x42   /* ISO 14443 Type B */
#define KR_SEARCH_ISO15693 0x31 /* ISO 15693, with KR_SEARCH_ISO15693_PARAMETER */
#define KR_SEARCH_ISO15693_PARAMETER 0x00

/* Type A request modes (KR_RequestCard, KR_TypeA_Reset, KR_RequestAntiandSelect). */
#define KR_REQA 0x26 /* cards in the idle state answer */
#define KR_WUPA 0x52 /* halted cards answer too */

/* Type B request modes of KR_TypeB_Request and KR_TypeB_ResetEx, and the mode of
 * KR_TypeB_Reset that wakes halted cards (any other mode there sends REQB). */
#define KR_REQB 0x00             /* cards in the idle state answer */
#define KR_WUPB 0x01             /* halted cards answer too */
#define KR_TYPEB_RESET_WUPB 0x53 /* 'S' */

/* MIFARE key types (KR_KeyAuthorization, KR_KeyDown_Authorization, KR_MFP_L3_Authorization). */
#define KR_KEY_A 0x60
#define KR_KEY_B 0x61

/* ISO 15693 request flags of the KR_ISO15693_* exports (high data rate). */
#define KR_ISO15693_UNADDRESSED 0x02 /* whichever tag answers */
#define KR_ISO15693_ADDRESSED 0x22   /* the tag with the given UID */
#define KR_ISO15693_SELECTED 0x12    /* the tag in the selected state */

/* Tag types of KR_NDEF_ReadEx and KR_NDEF_SaveEx. */
#define KR_NDEF_TAG_DETECT 0 /* below 4: the tag found by itself (KR_NDEF_Read, KR_NDEF_Save) */
#define KR_NDEF_TAG_TYPE4 4  /* 4 and above: the NDEF file of a Type 4 tag */

/* Byte forms of KR_NDEF_EncodeMessage and KR_NDEF_DecodeMessage. */
#define KR_NDEF_FORM_TLV 0     /* the NDEF Message TLV of MIFARE Classic, Type 2, ISO 15693 tags */
#define KR_NDEF_FORM_RECORDS 1 /* the records alone, in long form, as on Type 4 tags */

/* Record kinds (tnf) of the NDEF message exports. */
#define KR_NDEF_TNF_WELL_KNOWN 1 /* Text or URI, by the record's URI code */
#define KR_NDEF_TNF_MEDIA 2
#define KR_NDEF_TNF_EXTERNAL 4

/* Bytes of a text that holds any URI prefix of KR_NDEF_UriPrefix and its NUL. */
#define KR_NDEF_URI_PREFIX_SIZE 27

/* Alignments of KR_LEDDisplay. */
#define KR_ALIGN_LEFT 1
#define KR_ALIGN_CENTRE 2
#define KR_ALIGN_RIGHT 3

/* What KR_ZT3M_GetStatus reports. */
#define KR_ZT3M_CARD_STATUS_WORD 0
#define KR_ZT3M_READER_STATUS 1

/* KR_Felica_Polling's system code that every card answers. */
#define KR_FELICA_WILDCARD 0xFFFF

/* FM COS parameters: SELECT's p1, the record mode of READ and UPDATE RECORD, the purse commands'
 * p2. */
#define KR_FM_SELECT_BY_ID 0x00
#define KR_FM_SELECT_BY_NAME 0x04
#define KR_FM_RECORD_BY_NUMBER 0x04
#define KR_FM_DEPOSIT 0x01 /* the electronic deposit */
#define KR_FM_PURSE 0x02   /* the electronic purse */

/* ---- Library ---------------------------------------------------------------------------- */

/* The release of this header and the library built from it. The shared library's SONAME is
 * libkreader.so.KREADER_VERSION_MAJOR; the major number changes only when an export changes its
 * calling form or meaning. */
#define KREADER_VERSION_MAJOR 7
#define KREADER_VERSION_MINOR 0
#define KREADER_VERSION_PATCH 0
#define KREADER_VERSION_STRING "7.0.0"

/* The library's major version number, KREADER_VERSION_MAJOR (7). Talks to no reader. */
KR_API int KR_CALL KR_GetDLLVersion(void);
/* Accepted for compatibility and ignored: frames always travel in clear. Returns 1. */
KR_API int KR_CALL KR_SetComEncryptMode(int mode);
/* Which link carries the next command: one of KR_LINK_*. */
KR_API int KR_CALL KR_GetLinkMode(void);

/* The error channel: every reader command and every link opening of a thread sets it, and only
 * that thread sees it. These five read it without changing it. */
/* The status byte (0..255) of the last reply this thread received; -1 when its last command got
 * no valid reply. */
KR_API int KR_CALL KR_GetLastStatus(void);
/* What went wrong in this thread's last command or opening: one of KR_ERROR_*. */
KR_API int KR_CALL KR_GetLastError(void);
/* The system's error number (errno) behind KR_ERROR_SYSTEM; 0 otherwise. */
KR_API int KR_CALL KR_GetLastErrno(void);
/* One English line on the last failure (the device and the system's reason, or the reader's
 * status), NUL-terminated and cut to size bytes. Returns the length written without the NUL;
 * -1 for a null text or a size below 1. */
KR_API int KR_CALL KR_GetLastErrorText(char* text, int size);
/* The meaning of a result code under the shared result rule (1, 0, 2, -1, -2, reader statuses),
 * as KR_GetLastErrorText writes it. */
KR_API int KR_CALL KR_GetResultText(int result, char* text, int size);
/* Frame trace: one line per frame sent and received (direction, link, ReaderID, time, elapsed
 * microseconds, the unstuffed frame in hex with keys and passwords shown as **). target "stderr",
 * a file path (appended to), or null / "" to stop. The variable KREADER_TRACE gives the target
 * when this is never called. On POSIX systems a new file is made readable and writable by its
 * owner alone (mode 0600), an existing file keeps its mode, and a symbolic link at the path is
 * refused. 1; 0 when the file cannot be opened or is a symbolic link (the trace is then off, and
 * the error channel says why: KR_ERROR_SYSTEM with the errno). */
KR_API int KR_CALL KR_SetTrace(const char* target);

/* ---- Serial port link ------------------------------------------------------------------- */

/* Open serial port N at the given bit/s (8N1, raw). Port N is the device that the entry "comN" of
 * the port directory ($KREADER_PORT_DIR, else /etc/kreader/ports) links to, else /dev/ttyS<N-1>.
 * Closes the port already open first. 1: open, link is serial; 0: opening failed (a port number
 * below 1 names no device; KR_GetLastErrorText gives the device and the system's reason). */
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

/* List every USB HID reader with vendor 0x0471 and product 0x114A (the readers listed before are
 * closed first) and ask each for its address, all at once (the list keeps discovery order). 1 when
 * at least one is listed (the link is then USB HID), -1 otherwise. With one reader listed every
 * ReaderID reaches it; with several, a command goes to the first whose address equals the ReaderID
 * (-1: it did not answer, 0: it refused). A USB HID command awaits the reader's first report at
 * once, without a fixed pause. */
KR_API int KR_CALL KR_USBHIDInitial(void);
/* As KR_USBHIDInitial, for readers with vendor 0x0471 and this product number. */
KR_API int KR_CALL KR_USBHIDInitialEx(int product);
/* As KR_USBHIDInitial; the argument has no effect. */
KR_API int KR_CALL KR_USBHIDInitialEx2(int unused);
/* Select no link and close every listed reader. 1, or 2 when none was listed. */
KR_API int KR_CALL KR_USBHIDFree(void);
/* Copy the addresses of the listed readers, in list order, to readerIds (room for max ints) and
 * return how many readers are listed. readerIds may be null to ask for the count alone. */
KR_API int KR_CALL KR_USBHIDListReaders(int* readerIds, int max);

/* ---- TCP/IP link ------------------------------------------------------------------------ */

/* Select the TCP/IP link (whatever the outcome) and connect to the reader at ip ("a.b.c.d") and
 * port, within 5 s. Connecting an address text already listed reconnects it on the port it was
 * first given. Returns the ReaderID c x 256 + d, or -2 when connecting failed. A text that is not
 * four dot-separated numbers, or a port outside 1..65535, is refused with -2 before anything is
 * connected or listed. Frames on this link always carry reader address 0x0001. */
KR_API int KR_CALL KR_TCPIPConnectReader(const char* ip, int port);
/* Release the reader listed under exactly this address text: 1, or -1 when none is. */
KR_API int KR_CALL KR_TCPIPDisConnectByIP(const char* ip);
/* Release the first reader listed with this ReaderID: 1, or -1 when none is. */
KR_API int KR_CALL KR_TCPIPDisConnectByReaderID(int readerId);
/* Select no link and release every TCP/IP reader: 1, or 2 when none was listed. */
KR_API int KR_CALL KR_TCPIPDisConnetAllReader(void);

/* ---- Reader identity, indicators and card search mode ----------------------------------- */

/* Give the reader a new 16-bit bus address. 1 when the reader answered at all (its status is not
 * looked at); -1 on failure. The library does not track the change. */
KR_API int KR_CALL KR_SetReaderID(int readerId, int address);
/* The reader's 16-bit address; 0 when it refuses; -1 on failure (also for a reply with fewer than
 * two data bytes). */
KR_API int KR_CALL KR_GetReaderID(int readerId);
/* The reader's 16-bit firmware version word; 0 when it refuses; -1 on failure (also for a reply
 * with fewer than two data bytes). */
KR_API int KR_CALL KR_GetReaderVersion(int readerId);
/* Read the reader's serial number into serial (up to 1023 bytes; as long as the reader sends).
 * Returns its length; on a refusal the reply's data length without writing; -1 on failure. */
KR_API int KR_CALL KR_GetReaderSerial(int readerId, unsigned char* serial);
/* Read the reader number into number (8 bytes from a standard reader, up to 1023). Returns its
 * length; on a refusal the reply's data length without writing; -1 on failure. */
KR_API int KR_CALL KR_GetReaderNo(int readerId, unsigned char* number);
/* Set the 8-byte reader number. 1; on a refusal the reply's data length; -1 on failure. */
KR_API int KR_CALL KR_SetReaderNo(int readerId, const unsigned char* number);
/* Sound the buzzer with three values (low byte each, meaning defined by the reader). 1; -1 on
 * failure or refusal. */
KR_API int KR_CALL KR_Buzzer(int readerId, int v1, int v2, int v3);
/* Set the LEDs with five values (low byte each). 1; -1 on failure or refusal. */
KR_API int KR_CALL KR_Led(int readerId, int v1, int v2, int v3, int v4, int v5);
/* Show text (first 16 characters) on the 8-digit LED display; a '.' after a character other than
 * '.' shares its position. alignment 1 left, 2 centred, 3 right (others: left); a text wider than
 * the display is sent as it is. 1; -1 on failure, refusal or a null text. */
KR_API int KR_CALL KR_LEDDisplay(int readerId, int alignment, const char* text);
/* Switch the RF antenna on (low byte of on not 0) or off. 1; -2 when no reply arrived; -1 on
 * other failures or a refusal. */
KR_API int KR_CALL KR_AntennaStatus(int readerId, int on);
/* Choose the card technology the reader searches for (0x41 Type A, 0x42 Type B, ...). 1; -1 on
 * failure or refusal. */
KR_API int KR_CALL KR_SearchCardMode(int readerId, int mode);
/* The two-byte form of KR_SearchCardMode (0x31, 0x00: ISO 15693). 1; -1 on failure or refusal. */
KR_API int KR_CALL KR_SearchCardModeEx(int readerId, int mode, int parameter);
/* Select one of the reader's HF antennas. 1; -1 on failure or refusal. */
KR_API int KR_CALL KR_HFSelectAntenna(int readerId, int antenna);

/* ---- Reader configuration, memory and I/O ----------------------------------------------- */

/* In this section a reader command returns 1 on success and -1 on any failure or refusal unless
 * its comment says otherwise; outputs are written only on success. */

/* Read the ID of the low-frequency card held to the reader into id (as long as the reader sends,
 * up to 1023 bytes). Returns the ID's length; -1 on failure or refusal. */
KR_API int KR_CALL KR_LFCard_ReadID(int readerId, unsigned char* id);
/* Write length bytes (at most 94) to the reader's memory at a 16-bit address. More than 94 bytes
 * or a negative length: -1, nothing sent. */
KR_API int KR_CALL KR_WriteReaderMemory(int readerId, int address, int length,
                                        const unsigned char* data);
/* Read length bytes of the reader's memory at a 16-bit address into data; the reader decides how
 * many bytes come back (up to 1023): data must hold them. */
KR_API int KR_CALL KR_ReadReaderMemory(int readerId, int address, int length, unsigned char* data);
/* Write to the reader's parameter store: a selector byte and length bytes (at most 99). */
KR_API int KR_CALL KR_SetParam(int readerId, int selector, int length, const unsigned char* data);
/* Ask the parameter store: a selector byte and length bytes (at most 99) go out; the reply data
 * go to out (up to 1023 bytes) and their count to *outLength. Waits up to 500 ms. */
KR_API int KR_CALL KR_GetParam(int readerId, int selector, int length, const unsigned char* data,
                               int* outLength, unsigned char* out);
/* Write the 8 parameter bytes of the attached 433 MHz module. */
KR_API int KR_CALL KR_Set433ModuleParam(int readerId, const unsigned char* params);
/* Read the 8 parameter bytes of the attached 433 MHz module into params (8 bytes); a reply with
 * fewer than 8 data bytes is malformed: -1. */
KR_API int KR_CALL KR_Get433ModuleParam(int readerId, unsigned char* params);
/* Tunnel a reader command the library does not wrap: command byte, timeout byte (low 8 bits of
 * timeout) and length data bytes (at most 98) go out; the library waits up to timeout x 100 ms.
 * The reply data go to out (up to 1023 bytes), their count to *outLength. */
KR_API int KR_CALL KR_SendCMD(int readerId, int command, int timeout, int length,
                              const unsigned char* data, int* outLength, unsigned char* out);
/* The value (0..255) of digital input `input`; 0 when the reader refuses; -1 on failure. */
KR_API int KR_CALL KR_GetIOValue(int readerId, int input);
/* Read the data the attached PLC sent into out (up to 1023 bytes), their count to *outLength. */
KR_API int KR_CALL KR_GetDataFromPLC(int readerId, int* outLength, unsigned char* out);
/* Send length bytes (at most 100) to the attached PLC. */
KR_API int KR_CALL KR_SetDataToPLC(int readerId, int length, const unsigned char* data);
/* Set the reader's USB configuration (length bytes, at most 99). 1 when accepted; 0 when the
 * reader answered status 0 with another result byte; a refusal returns the status as a signed
 * 8-bit value; -1 on failure. */
KR_API int KR_CALL KR_SetConfigActiveUSB(int readerId, int length, const unsigned char* data);
/* Read the reader's USB configuration into out (up to 1022 bytes), its length to *outLength.
 * 1; 0 when the reader answered status 0 without echoing the request; a refusal returns the
 * status as a signed 8-bit value; -1 on failure. */
KR_API int KR_CALL KR_GetConfigActiveUSB(int readerId, int* outLength, unsigned char* out);

/* ---- LCD display reader ----------------------------------------------------------------- */

/* LCD readers. Every command returns 1 on success, 0 when the reader's reply does not echo the
 * request, the reader's status as a signed 8-bit value on a refusal and -1 on a link failure or a
 * reply too short for the outputs; outputs are written only on success. Parameters p1, p2, ... go
 * to the reader as their low byte; flash addresses and lengths travel low byte first. */

/* Write length bytes (at most 2020) to the display flash at address. More: -1, nothing sent. */
KR_API int KR_CALL KR_WriteFlash(int readerId, int address, int length, const unsigned char* data);
/* Read length bytes (low 16 bits) of the display flash at address into data (up to 1022 bytes:
 * as many as the reader sends); the count goes to *answerLength. */
KR_API int KR_CALL KR_ReadFlash(int readerId, int address, int length, int* answerLength,
                                unsigned char* data);
/* KR_WriteFlash for the configuration flash. */
KR_API int KR_CALL KR_Config_WriteFlashEx(int readerId, int address, int length,
                                          const unsigned char* data);
/* KR_ReadFlash for the configuration flash. */
KR_API int KR_CALL KR_Config_ReadFlashEx(int readerId, int address, int length, int* answerLength,
                                         unsigned char* data);
/* Set the real-time clock from an 8-byte record (layout defined by the reader). */
KR_API int KR_CALL KR_Config_Clock_Set(int readerId, const unsigned char* clock);
/* Read the 8-byte clock record into clock (8 bytes). */
KR_API int KR_CALL KR_Config_Clock_Get(int readerId, unsigned char* clock);
/* Where and how the time is shown. */
KR_API int KR_CALL KR_Config_TimeDisplay_Set(int readerId, int p1, int p2, int p3);
KR_API int KR_CALL KR_Config_TimeDisplay_Get(int readerId, unsigned char* p1, unsigned char* p2,
                                             unsigned char* p3);
/* Where and how the date is shown. */
KR_API int KR_CALL KR_Config_DateDisplay_Set(int readerId, int p1, int p2, int p3);
KR_API int KR_CALL KR_Config_DateDisplay_Get(int readerId, unsigned char* p1, unsigned char* p2,
                                             unsigned char* p3);
/* The display font. */
KR_API int KR_CALL KR_Config_Font_Set(int readerId, int font);
KR_API int KR_CALL KR_Config_Font_Get(int readerId, unsigned char* font);
/* The power-on form; p4 is a height in pixels, sent in 8-pixel rows (so it reads back rounded
 * down to a multiple of 8). */
KR_API int KR_CALL KR_Config_FormPowerOn_Set(int readerId, int p1, int p2, int p3, int p4, int p5,
                                             int p6);
KR_API int KR_CALL KR_Config_FormPowerOn_Get(int readerId, unsigned char* p1, unsigned char* p2,
                                             unsigned char* p3, unsigned char* p4,
                                             unsigned char* p5, unsigned char* p6);
/* The form shown while running; as the power-on form. */
KR_API int KR_CALL KR_Config_FormRun_Set(int readerId, int p1, int p2, int p3, int p4, int p5,
                                         int p6);
KR_API int KR_CALL KR_Config_FormRun_Get(int readerId, unsigned char* p1, unsigned char* p2,
                                         unsigned char* p3, unsigned char* p4, unsigned char* p5,
                                         unsigned char* p6);
/* The power-on text: a 64-byte field, the first length bytes of text (cut at 64, and at the
 * text's NUL when it comes first), padded with spaces. A negative length: -1, nothing sent. */
KR_API int KR_CALL KR_Config_TextPowerOn_Set(int readerId, int length, const char* text);
/* Read the power-on text into text (64 bytes: the reader's answer cut to 64, then zero bytes).
 * unused is ignored. */
KR_API int KR_CALL KR_Config_TextPowerOn_Get(int readerId, int unused, unsigned char* text);
/* The text shown while running; as the power-on text. */
KR_API int KR_CALL KR_Config_TextRun_Set(int readerId, int length, const char* text);
KR_API int KR_CALL KR_Config_TextRun_Get(int readerId, int unused, unsigned char* text);
/* The power-on image: width x height / 8 bytes of one bit per pixel. Width above 128, height
 * above 64 or either negative: -2, nothing sent. */
KR_API int KR_CALL KR_Config_ImagePowerOn_Set(int readerId, int width, int height,
                                              const unsigned char* image);
/* The image shown while running; as the power-on image. */
KR_API int KR_CALL KR_Config_ImageRun_Set(int readerId, int width, int height,
                                          const unsigned char* image);
/* Draw the first length bytes of text (cut at 16) at p1, p2, p3. A negative length: -1. */
KR_API int KR_CALL KR_ShowText(int readerId, int p1, int p2, int p3, int length, const char* text);
/* Draw an image stored in the display flash at address. */
KR_API int KR_CALL KR_ShowImageFromFlash(int readerId, int p1, int p2, int p3, int p4, int p5,
                                         int address);
/* Draw an image of width x height pixels (width x height / 8 bytes; height sent in 8-pixel rows).
 * Width above 128, height above 64 or either negative: -2, nothing sent. */
KR_API int KR_CALL KR_ShowImage(int readerId, int p1, int p2, int p3, int width, int height,
                                const unsigned char* image);
/* KR_ShowText in the reader's English font. */
KR_API int KR_CALL KR_ShowEnText(int readerId, int p1, int p2, int p3, int length,
                                 const char* text);
/* Control the backlight (two values). */
KR_API int KR_CALL KR_ControlLCDBackLight(int readerId, int p1, int p2);
/* Clear one line of the display. */
KR_API int KR_CALL KR_ClearLCDByLine(int readerId, int line);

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

/* ---- NTAG ------------------------------------------------------------------------------- */

/* NTAG21x tags that the reader has activated as Type A cards (KR_RequestCard and select). Page
 * numbers are sent as their low 8 bits. Each export returns 1 on success, 0 when the reader's
 * reply does not echo the request's first byte (no output is written), the reader's status as a
 * signed 8-bit value on a refusal, and -1 on a link failure or a malformed reply. */
/* GET_VERSION: version gets the tag's answer (8 bytes on NTAG21x; a longer answer is -1). */
KR_API int KR_CALL KR_NTag_GetVersion(int readerId, unsigned char* version);
/* READ of four pages from page: *length and data (16 bytes) get the answer; longer is -1. */
KR_API int KR_CALL KR_NTag_Read(int readerId, int page, int* length, unsigned char* data);
/* FAST_READ from startPage to endPage, at most 51 pages: an end more than 50 pages past the start
 * is sent as start + 50 (both as 8-bit page numbers). *length and data (4 bytes per page asked,
 * at most 204) get the answer; an answer longer than the pages asked is -1. */
KR_API int KR_CALL KR_NTag_FastRead(int readerId, int startPage, int endPage, int* length,
                                    unsigned char* data);
/* WRITE of one 4-byte page. */
KR_API int KR_CALL KR_NTag_Write(int readerId, int page, const unsigned char* data);
/* Write length bytes (at most 998; more is refused with -1 before sending) from page; the reader
 * writes them page by page and may take up to 30 s. */
KR_API int KR_CALL KR_NTag_WriteMulti(int readerId, int page, int length,
                                      const unsigned char* data);
/* COMPATIBILITY_WRITE: 16 bytes, of which the tag stores the first 4 in page. */
KR_API int KR_CALL KR_NTag_CompatibleWrite(int readerId, int page, const unsigned char* data);
/* READ_CNT: *counter gets the 24-bit NFC counter (answered least significant byte first; fewer
 * than 3 answer bytes are -1). */
KR_API int KR_CALL KR_NTag_ReadCounter(int readerId, int* counter);
/* PWD_AUTH with a 4-byte password (shown as ** in the trace): pack (2 bytes) gets the tag's PACK.
 * Returns 1 when the PACK is 00 00, and -1 when it is another value; pack is written all the
 * same and KR_GetLastError gives KR_ERROR_NONE, unlike a failed exchange. Fewer than 2 answer
 * bytes are -1 with pack untouched. */
KR_API int KR_CALL KR_NTag_Password_Auth(int readerId, const unsigned char* password,
                                         unsigned char* pack);
/* READ_SIG: signature gets the tag's answer (32 bytes on NTAG21x; a longer answer is -1). */
KR_API int KR_CALL KR_NTag_ReadSignature(int readerId, unsigned char* signature);
/* ---- ZT3M CPU card and SAM purse scheme ------------------------------------------------- */

/* The reader runs each ZT3M step with the CPU card in its field and the SAM in its slot. Every
 * step returns 1 when the reader carried it out, -2 when it refused (or answered for another
 * step), -1 on a link failure or a malformed reply; outputs are written only on 1. After each
 * step KR_ZT3M_GetStatus gives the card's status word (0x9000 unless the refusal carried one) and
 * the reader's status byte. Outputs without a length argument take the whole answer: give them
 * 1024 bytes. */

/* Reset the SAM: answer (255 bytes) and *answerLength get its answer; *answerLength is 0 after
 * any failure. */
KR_API int KR_CALL KR_ZT3M_SamReset(int readerId, int param, unsigned char* answerLength,
                                    unsigned char* answer);
/* Initialise the SAM with a, b, block6 (6 bytes), block16 (16 bytes) and c; neither block is
 * traced (they may hold a PIN or a key). */
KR_API int KR_CALL KR_ZT3M_SamInitial(int readerId, int a, int b, const unsigned char* block6,
                                      const unsigned char* block16, int c);
/* The SAM's identifier (id6, 6 bytes) and 32-bit value. An answer under 10 bytes: -1. */
KR_API int KR_CALL KR_ZT3M_SamGetInfo(int readerId, int param, unsigned char* id6, int* value);
/* Find the card in the field; answer (1024 bytes) gets the card's answer (at least 8 bytes, else
 * -1). */
KR_API int KR_CALL KR_ZT3M_Request(int readerId, unsigned char* answer);
/* Change key a from key1 to key2 (16 bytes each, never traced), b its version; answer (1024
 * bytes) gets the card's answer (at least 8 bytes, else -1). */
KR_API int KR_CALL KR_ZT3M_ChangeKey(int readerId, const unsigned char* key1, int a,
                                     const unsigned char* key2, int b, unsigned char* answer);
/* The public file: *count bytes into data (1024 bytes). */
KR_API int KR_CALL KR_ZT3M_ReadPublicFile(int readerId, int* count, unsigned char* data);
/* Write the public file: 50 bytes of data. */
KR_API int KR_CALL KR_ZT3M_WritePublicFile(int readerId, int a, const unsigned char* data);
/* Holder file a: *count bytes into data (1024 bytes). */
KR_API int KR_CALL KR_ZT3M_ReadHolderFile(int readerId, int a, int* count, unsigned char* data);
/* Write holder file a: 100 bytes of data. */
KR_API int KR_CALL KR_ZT3M_WriteHolderFile(int readerId, int a, const unsigned char* data);
/* Read length bytes (low 16 bits) of user file a from offset (low 16 bits): *count bytes into
 * data (length bytes; an answer longer than length: -1). */
KR_API int KR_CALL KR_ZT3M_ReadUserFile(int readerId, int a, int offset, int length, int* count,
                                        unsigned char* data);
/* Write length bytes (0 to 1024, else -2 and nothing sent) of data to user file a at offset. */
KR_API int KR_CALL KR_ZT3M_WriteUserFile(int readerId, int a, int offset, int length,
                                         const unsigned char* data);
/* The purse balance into *balance. An answer under 4 bytes: -1. */
KR_API int KR_CALL KR_ZT3M_Balance(int readerId, int* balance);
/* Debit amount from the purse (a and block7, 7 bytes, as the reader wants them); answer (1024
 * bytes) gets the reader's answer. */
KR_API int KR_CALL KR_ZT3M_Debit(int readerId, int a, int amount, const unsigned char* block7,
                                 unsigned char* answer);
/* As KR_ZT3M_Debit, for a purchase. */
KR_API int KR_CALL KR_ZT3M_Consume(int readerId, int a, int amount, const unsigned char* block7,
                                   unsigned char* answer);
/* The transaction record: *count bytes into data (1024 bytes). */
KR_API int KR_CALL KR_ZT3M_Record(int readerId, int* count, unsigned char* data);
/* No reader traffic: the card status word of the last ZT3M step (which 0) or the reader status
 * (which not 0), 0 to 65535; both 0 before the first step. Shared by every reader and thread. */
KR_API int KR_CALL KR_ZT3M_GetStatus(int which);
/* ---- ISO 15693 tags and ST25DV transfer ------------------------------------------------- */

/* The reader must be in its ISO 15693 search mode (KR_SearchCardModeEx 0x31, 0x00). flags is the
 * ISO 15693 request flags byte, passed on unchanged (0x02 unaddressed, 0x22 addressed, 0x12 the
 * selected tag); uid is 8 bytes, in the order the inventory delivers them. Reply data is copied
 * whole (an output buffer of 1024 bytes holds any reply); every length output is one byte and gets
 * the data length modulo 256. Outputs are written only when the result is 1; other results: -1
 * link failure or a refused argument, otherwise the reader's status as a signed 8-bit value. */

/* Inventory of one tag: data (the reader's answer: 9 bytes, the DSFID then the 8-byte UID) and
 * *length. */
KR_API int KR_CALL KR_ISO15693_Inventory(int readerId, unsigned char* data, unsigned char* length);
/* Put the tag with this UID into its quiet state. */
KR_API int KR_CALL KR_ISO15693_Stay_Quiet(int readerId, const unsigned char* uid);
/* Select the tag with this UID; flags is not sent (the UID alone addresses the tag). */
KR_API int KR_CALL KR_ISO15693_Select(int readerId, int flags, const unsigned char* uid);
/* Return the addressed (or selected, or every) tag to its ready state. */
KR_API int KR_CALL KR_ISO15693_Reset_To_Ready(int readerId, int flags, const unsigned char* uid);
/* Read count blocks from firstBlock: data (count x block size bytes, up to 1024) and *length.
 * Waits up to 20 s per block asked for the reader's answer. */
KR_API int KR_CALL KR_ISO15693_Read(int readerId, int flags, const unsigned char* uid,
                                    int firstBlock, int count, unsigned char* data,
                                    unsigned char* length);
/* Write one block: dataLength bytes (0 to 90; more is refused with -1 before sending). */
KR_API int KR_CALL KR_ISO15693_Write(int readerId, int flags, const unsigned char* uid, int block,
                                     int dataLength, const unsigned char* data);
/* Lock one block for good. */
KR_API int KR_CALL KR_ISO15693_Lock_Block(int readerId, int flags, const unsigned char* uid,
                                          int block);
/* Write the AFI byte. */
KR_API int KR_CALL KR_ISO15693_Write_AFI(int readerId, int flags, const unsigned char* uid,
                                         int afi);
/* Lock the AFI for good. */
KR_API int KR_CALL KR_ISO15693_Lock_AFI(int readerId, int flags, const unsigned char* uid);
/* Write the DSFID byte. */
KR_API int KR_CALL KR_ISO15693_Write_DSFID(int readerId, int flags, const unsigned char* uid,
                                           int dsfid);
/* Lock the DSFID for good. */
KR_API int KR_CALL KR_ISO15693_Lock_DSFID(int readerId, int flags, const unsigned char* uid);
/* System information without the response flags: info (information flags, UID, DSFID, AFI,
 * blocks - 1, block size - 1, IC reference: 14 bytes when all are present) and *length. */
KR_API int KR_CALL KR_ISO15693_Get_System_Information(int readerId, int flags,
                                                      const unsigned char* uid, unsigned char* info,
                                                      unsigned char* length);
/* Security status of count blocks from firstBlock: status (one byte per block, up to 255) and
 * *length. */
KR_API int KR_CALL KR_ISO15693_Get_Block_Security(int readerId, int flags, const unsigned char* uid,
                                                  int firstBlock, int count, unsigned char* status,
                                                  unsigned char* length);
/* Inventory of every tag in the field; the two parameter bytes and the record layout are the
 * reader's: data (up to 1024 bytes) and *length. */
KR_API int KR_CALL KR_ISO15693_Multi_Inventory(int readerId, int first, int second,
                                               unsigned char* data, unsigned char* length);
/* Write count blocks from firstBlock: dataLength bytes (0 to 255; more is refused with -1). */
KR_API int KR_CALL KR_ISO15693_MultiWrite(int readerId, int flags, const unsigned char* uid,
                                          int firstBlock, int count, int dataLength,
                                          const unsigned char* data);
/* Send requestLength raw request bytes (0 to 255; more is refused with -1) to an ST25DV tag:
 * response (up to 1024 bytes) and *responseLength get the tag's answer. A reader status s comes
 * back as -s (0x02 gives -2, 0xFF gives -255); a link failure as -1. Password bytes of the
 * password commands (0xB1, 0xB3) are masked in the frame trace. */
KR_API int KR_CALL KR_ST25DV_Transfer(int readerId, const unsigned char* request, int requestLength,
                                      unsigned char* response, unsigned char* responseLength);
/* ---- SAM slot ---------------------------------------------------------------------------- */

/* The reader's contact slots 1 to 3 for security access modules; any slot other than 2 or 3
 * addresses slot 1. Rate codes are the reader's own and pass unchanged. */
/* Set the slot's communication rate to the rate code (low 8 bits). */
KR_API int KR_CALL KR_SAM_ResetBaud(int readerId, int slot, int rate);
/* Run a PPS with one rate byte. */
KR_API int KR_CALL KR_SAM_PPSBaud(int readerId, int slot, int rate);
/* Run a PPS with two rate bytes. */
KR_API int KR_CALL KR_SAM_PPSBaudEx(int readerId, int slot, int rate1, int rate2);
/* Reset the SAM: *atrLength and atr (up to 1024 bytes) get its answer to reset. */
KR_API int KR_CALL KR_SAM_Reset(int readerId, int slot, int* atrLength, unsigned char* atr);
/* As KR_SAM_Reset, with one reset parameter byte for the reader. */
KR_API int KR_CALL KR_SAM_ResetEx(int readerId, int slot, int parameter, int* atrLength,
                                  unsigned char* atr);
/* Send one command APDU (at most 100 bytes; longer is refused with -1 before sending) to the
 * SAM. *responseLength and response (up to 1024 bytes) get the response with the SAM's SW1 SW2,
 * which is not judged: a SAM error still returns 1. */
KR_API int KR_CALL KR_SAM_COS(int readerId, int slot, int apduLength, const unsigned char* apdu,
                              int* responseLength, unsigned char* response);

/* ---- SLE4442 memory card ------------------------------------------------------------------ */

/* The contact memory card: 256 bytes of main memory, 32 protection bits for bytes 0-31 and the
 * security memory (error counter, then the 3-byte PSC). Unless a comment says otherwise these
 * return 1000 on success, 0 when the reader's reply (status 0) echoes another sub-code or carries
 * no data byte at all, the reader's status as a signed 8-bit value on a refusal and -1 on a link
 * failure. Addresses and counts use their low 8 bits. */
/* Reset the card: answer (up to 1023 bytes) gets its answer to reset. */
KR_API int KR_CALL KR_SLE_Reset(int readerId, unsigned char* answer);
/* Read count bytes from address into data (count bytes): the number of bytes read (0 for a
 * reply with none), else as above; a reply of more than count bytes is malformed (-1). */
KR_API int KR_CALL KR_SLE_ReadMainMemory(int readerId, int address, int count, unsigned char* data);
/* Write count bytes (at most 98; more is refused with -1) at address, wait 100 ms and read them
 * back: 1 when they all read back, -2 when the card holds other bytes, -1 for any other failure
 * (also for a count of 0, whose read-back brings nothing). */
KR_API int KR_CALL KR_SLE_WriteMainMemory(int readerId, int address, int count,
                                          const unsigned char* data);
/* Read the protection memory into data (4 bytes; bit 0 of byte 0 is address 0, 0 = protected). */
KR_API int KR_CALL KR_SLE_ReadPROM(int readerId, unsigned char* data);
/* Protect bytes of addresses 0-31 by writing their present content again (the card compares);
 * verified and returning as KR_SLE_WriteMainMemory. */
KR_API int KR_CALL KR_SLE_WriteProtectedDataMemory(int readerId, int address, int count,
                                                   const unsigned char* data);
/* Read the security memory: *first gets the error counter byte, data (3 bytes) the PSC bytes the
 * card shows (zeros until the PSC is verified). A reply with no bytes writes neither. */
KR_API int KR_CALL KR_SLE_ReadSecurityLogic(int readerId, unsigned char* first,
                                            unsigned char* data);
/* Change the PSC to the 3 bytes of psc (after KR_SLE_VerifyPSC), then read the security memory
 * back: 1 when it holds the new PSC, -2 when it does not, -1 for any other failure. */
KR_API int KR_CALL KR_SLE_WritePSC(int readerId, const unsigned char* psc);
/* Present the 3-byte PSC: 1 when the card accepts it; otherwise -1 with *code set to the reader's
 * status (0xFF for a link failure, 0 for a wrong echo). A wrong PSC costs one error count; at 0
 * the card is locked for good. */
KR_API int KR_CALL KR_SLE_VerifyPSC(int readerId, const unsigned char* psc, unsigned char* code);
/* ---- MIFARE Plus ------------------------------------------------------------------------ */

/* MIFARE Plus cards activated with the Type A commands. The reader runs the AES authentication
 * and the secure messaging; these commands carry 16-byte keys (in the caller's order), addresses
 * and 16-byte blocks. Level-3 block numbers are one byte (low 8 bits); perso addresses, key
 * numbers and common addresses are 16-bit (low 16 bits, sent high byte first). Value amounts are
 * signed 32-bit, least significant byte first on the wire. */

/* Level 0: write the 16 bytes of data as perso block address (a data, key or configuration
 * block). */
KR_API int KR_CALL KR_MFP_L0_WritePerso(int readerId, int address, const unsigned char* data);
/* Level 0: commit the perso blocks written so far (the card leaves level 0). */
KR_API int KR_CALL KR_MFP_L0_CommitPerso(int readerId);
/* Switch the card to security level `level` (low 8 bits), authenticating with its 16-byte level
 * switch key. */
KR_API int KR_CALL KR_MFP_SwitchToLevel(int readerId, int level, const unsigned char* key);
/* Level 3: AES authentication of the sector of block with its 16-byte key; keyType 0x61 is key
 * B, any other value key A. Waits up to 500 ms. */
KR_API int KR_CALL KR_MFP_L3_Authorization(int readerId, int keyType, int block,
                                           const unsigned char* key);
/* Level 3: read count blocks (1 to 255) from firstBlock into data (count x 16 bytes); *dataLength
 * gets the bytes read. Waits up to count x 100 ms. A reply longer than count x 16 bytes is
 * malformed (-1); another count is refused with -1, nothing sent. */
KR_API int KR_CALL KR_MFP_L3_Read(int readerId, int firstBlock, int count, int* dataLength,
                                  unsigned char* data);
/* Level 3: write count blocks (1 to 6; count x 16 bytes of data) from firstBlock. Another count
 * is refused with -1, nothing sent. Waits up to count x 100 ms. */
KR_API int KR_CALL KR_MFP_L3_Write(int readerId, int firstBlock, int count,
                                   const unsigned char* data);
/* Level 3: format block as a value block holding value. */
KR_API int KR_CALL KR_MFP_L3_Purse_Initial(int readerId, int block, int value);
/* Level 3: read the value of a value block into *value; a reply of fewer than 4 bytes is
 * malformed (-1, *value untouched). */
KR_API int KR_CALL KR_MFP_L3_Purse_Read(int readerId, int block, int* value);
/* Level 3: add value to the value block. */
KR_API int KR_CALL KR_MFP_L3_Purse_Charge(int readerId, int block, int value);
/* Level 3: subtract value from the value block. */
KR_API int KR_CALL KR_MFP_L3_Purse_Decrease(int readerId, int block, int value);
/* Level 3: copy the value block sourceBlock to targetBlock. */
KR_API int KR_CALL KR_MFP_L3_Purse_Backup(int readerId, int sourceBlock, int targetBlock);
/* First AES authentication with the 16-byte key of key number keyNumber (0x4000 + 2 x sector
 * for key A of a sector, + 1 for key B; 0x9000 the card master key, ...). Waits up to 500 ms. */
KR_API int KR_CALL KR_MFP_Authorization_First(int readerId, int keyNumber,
                                              const unsigned char* key);
/* Following AES authentication within the session a first authentication opened. */
KR_API int KR_CALL KR_MFP_Authorization_Follow(int readerId, int keyNumber,
                                               const unsigned char* key);
/* Read count blocks (1 to 255) from a 16-bit block address into data (count x 16 bytes);
 * *dataLength gets the bytes read. As KR_MFP_L3_Read otherwise. */
KR_API int KR_CALL KR_MFP_CommonRead(int readerId, int address, int count, int* dataLength,
                                     unsigned char* data);
/* Write count blocks (1 to 6; count x 16 bytes of data) from a 16-bit block address. As
 * KR_MFP_L3_Write otherwise. */
KR_API int KR_CALL KR_MFP_CommonWrite(int readerId, int address, int count,
                                      const unsigned char* data);
/* Activate a Type B card: mode (low 8 bits) 0x53 ('S') sends flag 01, any other value 00.
 * *answerLength and answer (up to 1024 bytes) get the reader's answer whole. */
KR_API int KR_CALL KR_TypeB_Reset(int readerId, int mode, int* answerLength, unsigned char* answer);
/* Activate a Type B card with the mode byte and the 4 ATTRIB parameters sent unchanged (the ID
 * card uses mode 1 and 00 08 01 08). *answerLength and answer (up to 1024 bytes) as above. */
KR_API int KR_CALL KR_TypeB_Request(int readerId, int mode, const unsigned char* parameters,
                                    int* answerLength, unsigned char* answer);
/* The same operation as KR_TypeB_Request under a second name. */
KR_API int KR_CALL KR_TypeB_ResetEx(int readerId, int mode, const unsigned char* parameters,
                                    int* answerLength, unsigned char* answer);
/* Halt the Type B card with this 4-byte PUPI. */
KR_API int KR_CALL KR_TypeB_Halt(int readerId, const unsigned char* pupi);

/* AT88RF020: present the 8-byte password (shown as ** in the frame trace). */
KR_API int KR_CALL KR_AT88RF020_Check(int readerId, const unsigned char* password);
/* Read one page: data gets the reply bytes (8-byte buffer; a longer reply is -1). */
KR_API int KR_CALL KR_AT88RF020_Read(int readerId, int page, unsigned char* data);
/* Write one 8-byte page. */
KR_API int KR_CALL KR_AT88RF020_Write(int readerId, int page, const unsigned char* data);
/* Set lock bits: 4 bytes of lock data. */
KR_API int KR_CALL KR_AT88RF020_Lock(int readerId, const unsigned char* lockData);
/* Step the counter: 6 bytes of count data. */
KR_API int KR_CALL KR_AT88RF020_Count(int readerId, const unsigned char* countData);
/* Deselect the card (the password check must be repeated). */
KR_API int KR_CALL KR_AT88RF020_DeSel(int readerId);
/* Read count pages from firstPage (the reply wait is count x 100 ms): *dataLength and data (up
 * to 1023 bytes) get the pages; the result is the reader's first reply byte (0..255), -1 when
 * the reply has none. */
KR_API int KR_CALL KR_AT88RF020_ReadMulti(int readerId, int firstPage, int count, int* dataLength,
                                          unsigned char* data);
/* Write dataLength bytes (0..98; more is refused with -1, nothing sent) to count pages from
 * firstPage; the result as KR_AT88RF020_ReadMulti. */
KR_API int KR_CALL KR_AT88RF020_WriteMulti(int readerId, int firstPage, int count, int dataLength,
                                           const unsigned char* data);

/* ST SR tags: select a tag in the field; *chipId gets its chip ID. */
KR_API int KR_CALL KR_ST_Active(int readerId, unsigned char* chipId);
/* Deselect the ST tag. */
KR_API int KR_CALL KR_ST_DeActive(int readerId);
/* SR176: read blocks 3, 2, 1, 0 into uid (8 bytes, in that order). Stops at the first negative
 * result; a positive status does not stop it (that block's bytes stay as they were) and the
 * result is that of the last read. */
KR_API int KR_CALL KR_SR176_GetUID(int readerId, unsigned char* uid);
/* SR176: read one block into data (2-byte buffer; a longer reply is -1). */
KR_API int KR_CALL KR_SR176_Read(int readerId, int block, unsigned char* data);
/* SR176: write one 2-byte block. */
KR_API int KR_CALL KR_SR176_Write(int readerId, int block, const unsigned char* data);
/* SR176: set the lock byte (low 8 bits). */
KR_API int KR_CALL KR_SR176_Lock(int readerId, int lockByte);
/* SR176: *lockStatus gets the lock byte; -1 when the reply carries none. */
KR_API int KR_CALL KR_SR176_LockStatus(int readerId, unsigned char* lockStatus);
/* SR176 multi-block read and write: as KR_AT88RF020_ReadMulti and KR_AT88RF020_WriteMulti. */
KR_API int KR_CALL KR_SR176_ReadMulti(int readerId, int firstBlock, int count, int* dataLength,
                                      unsigned char* data);
KR_API int KR_CALL KR_SR176_WriteMulti(int readerId, int firstBlock, int count, int dataLength,
                                       const unsigned char* data);
/* SR512 and SRIX4K: read one block into data (4-byte buffer; a longer reply is -1). */
KR_API int KR_CALL KR_SR512_Read(int readerId, int block, unsigned char* data);
/* SR512 and SRIX4K: write one 4-byte block (block 0xFF sets lock bits). */
KR_API int KR_CALL KR_SR512_Write(int readerId, int block, const unsigned char* data);
/* SRIX4K: send a 6-byte challenge; answer gets the tag's answer (3-byte buffer; longer is -1). */
KR_API int KR_CALL KR_SRIX4K_Check(int readerId, const unsigned char* challenge,
                                   unsigned char* answer);
/* SR512 and SRIX4K: uid gets the UID (8-byte buffer; a longer reply is -1). */
KR_API int KR_CALL KR_SR512_GetUID(int readerId, unsigned char* uid);
/* SR512 and SRIX4K: lock; sends two flags: bits 15-8 of lockValue non-zero, lockValue (16 bits)
 * non-zero. */
KR_API int KR_CALL KR_SR512_Lock(int readerId, int lockValue);
/* SR512 and SRIX4K: lockStatus (2 bytes) gets the first two bytes of block 0xFF; -1 when the
 * block read gives fewer. */
KR_API int KR_CALL KR_SR512_LockStatus(int readerId, unsigned char* lockStatus);
/* SR512 multi-block read and write: as KR_AT88RF020_ReadMulti and KR_AT88RF020_WriteMulti. */
KR_API int KR_CALL KR_SR512_ReadMulti(int readerId, int firstBlock, int count, int* dataLength,
                                      unsigned char* data);
KR_API int KR_CALL KR_SR512_WriteMulti(int readerId, int firstBlock, int count, int dataLength,
                                       const unsigned char* data);

/* ---- China second-generation ID card ---------------------------------------------------- */

/* Set search mode B, activate the card (KR_TypeB_Request mode 1, 00 08 01 08) and read its
 * number: *length = 8 and number (8 bytes). 1; -5 when the search mode failed; -4 when the
 * activation failed (a positive status goes on); -1 on a link failure or when the card did not
 * answer 90 00; 0 on a wrong echo; else the reader's status. The search mode stays B. */
KR_API int KR_CALL KR_ChinaIDV2_RequestCardNo(int readerId, unsigned char* length,
                                              unsigned char* number);
/* ---- Topaz (NFC Forum Type 1) ---------------------------------------------------------- */

/* Every Topaz command but RID addresses the tag by uid: its four bytes UID0-UID3. The byte address
 * is the low 5 bits of block x 8 plus the low 3 bits of byte; a segment is its low 2 bits. A reply
 * that does not echo sub-code 0x00 gives 0; an answer that does not echo the address gives -2; an
 * answer longer than stated is malformed (-1). Outputs are written only on 1. */

/* RID: *hr0, *hr1 (header ROM bytes), *uidLength and uid (7 bytes) from the tag's answer. */
KR_API int KR_CALL KR_TOPAZ_ReadUID(int readerId, unsigned char* hr0, unsigned char* hr1,
                                    int* uidLength, unsigned char* uid);
/* RALL: *length and data (120 bytes) get the answer after HR0 HR1 (blocks 0x00-0x0E). */
KR_API int KR_CALL KR_TOPAZ_ReadAll(int readerId, const unsigned char* uid, int* length,
                                    unsigned char* data);
/* READ of one byte into *value. An answer other than the address and one byte is malformed. */
KR_API int KR_CALL KR_TOPAZ_ReadByte(int readerId, const unsigned char* uid, int block, int byte,
                                     unsigned char* value);
/* WRITE-E: erase the byte, then write value; *echo gets the byte the tag reports. */
KR_API int KR_CALL KR_TOPAZ_WriteByteAfterErase(int readerId, const unsigned char* uid, int block,
                                                int byte, int value, unsigned char* echo);
/* WRITE-NE: set the bits of value in the byte (no erase); *echo gets the byte the tag reports. */
KR_API int KR_CALL KR_TOPAZ_WriteByteWithoutErase(int readerId, const unsigned char* uid, int block,
                                                  int byte, int value, unsigned char* echo);
/* RSEG: *length and data (128 bytes) get the 16 blocks of the segment. */
KR_API int KR_CALL KR_TOPAZ_ReadSegment(int readerId, const unsigned char* uid, int segment,
                                        int* length, unsigned char* data);
/* READ8: data (8 bytes) gets the block. */
KR_API int KR_CALL KR_TOPAZ_ReadBlock(int readerId, const unsigned char* uid, int block,
                                      unsigned char* data);
/* WRITE-E8: erase the block, then write data (8 bytes); echo (8 bytes) gets the block as the tag
 * reports it. */
KR_API int KR_CALL KR_TOPAZ_WriteBlockAfterErase(int readerId, const unsigned char* uid, int block,
                                                 const unsigned char* data, unsigned char* echo);
/* WRITE-NE8: set the bits of data (8 bytes) in the block (no erase); echo (8 bytes) as above. */
KR_API int KR_CALL KR_TOPAZ_WriteBlockWithoutErase(int readerId, const unsigned char* uid,
                                                   int block, const unsigned char* data,
                                                   unsigned char* echo);

/* ---- FeliCa ----------------------------------------------------------------------------- */

/* The command parameters after the FeliCa command code take at most 100 bytes; more is refused
 * with -1 before sending. 0: the reader reports that the card exchange failed (no card answered).
 * IDm and PMm are 8 bytes; service and node codes 2 bytes each, as the card takes them. */

/* Polling. systemCode goes out low byte first: pass 0xFC12 for the card to see 12 FC (0xFFFF is
 * the wildcard). idm, pmm (8 bytes each); requestData (2 bytes) only when the card sends it.
 * -2: the card's answer is not a Polling response. */
KR_API int KR_CALL KR_Felica_Polling(int readerId, int systemCode, int requestCode, int timeSlot,
                                     unsigned char* idm, unsigned char* pmm,
                                     unsigned char* requestData);
/* Request Service for nodeCount (at most 45) node codes: keyVersions (2 bytes per node asked) gets
 * the key version of each node the card answers for. -2: not a Request Service response. */
KR_API int KR_CALL KR_Felica_RequestService(int readerId, const unsigned char* idm, int nodeCount,
                                            const unsigned char* nodeCodes,
                                            unsigned char* keyVersions);
/* Request Response: *mode gets the card's mode. -2: not a Request Response response. */
KR_API int KR_CALL KR_Felica_RequestResponse(int readerId, const unsigned char* idm,
                                             unsigned char* mode);
/* Read Without Encryption of blockCount blocks named by blockList (blockListLength bytes, as the
 * card takes it) in the services of serviceCodes. *flag1, *flag2 get the card's status flags; when
 * both are 0, blockData (16 bytes per block asked) gets the blocks. Returns 1 whenever the exchange
 * succeeded: also when the flags report an error, and when the answer is not a read response
 * (nothing written; KR_GetLastError then gives KR_ERROR_MALFORMED). */
KR_API int KR_CALL KR_Felica_ReadWithoutEncryption(
    int readerId, const unsigned char* idm, int serviceCount, const unsigned char* serviceCodes,
    int blockCount, int blockListLength, const unsigned char* blockList, unsigned char* flag1,
    unsigned char* flag2, unsigned char* blockData);
/* Write Without Encryption of blockData (16 bytes per block) to the blocks of blockList. *flag1,
 * *flag2 get the card's status flags. Returns 1 whenever the exchange succeeded, as the read. */
KR_API int KR_CALL KR_Felica_WriteWithoutEncryption(
    int readerId, const unsigned char* idm, int serviceCount, const unsigned char* serviceCodes,
    int blockCount, int blockListLength, const unsigned char* blockList,
    const unsigned char* blockData, unsigned char* flag1, unsigned char* flag2);
/* ---- FM COS CPU cards: files and security --------------------------------------------- */

/* Each export sends one command APDU through the APDU exchange (as KR_TypeA_COS) to the card
 * activated with KR_TypeA_Reset and returns 1 once the card answered, whatever SW1 SW2 say: sw
 * (2 bytes) gets SW1 SW2, response (1022 bytes) the response data and *responseLength its length
 * (8-bit: the count modulo 256). A response of two bytes gives length 0; of fewer, neither is
 * written. The length outputs read 0 after any exchange that failed (-1 or the reader's status).
 * Lengths are 8-bit; a data field over 255 bytes is refused with -1 before anything is sent. */
/* GET CHALLENGE (00 84 00 00 length): random gets the first length bytes, sw the two after them;
 * an answer longer than SW1 SW2 but shorter than length + 2 bytes is malformed (-1). */
KR_API int KR_CALL KR_FM_GetChallenge(int readerId, int length, unsigned char* random,
                                      unsigned char* sw);
/* EXTERNAL AUTHENTICATE with key keyId: Lc is always 8, then the length cryptogram bytes. sw is
 * written only when the card answers just SW1 SW2. */
KR_API int KR_CALL KR_FM_ExternalAuthenticate(int readerId, int keyId, int length,
                                              const unsigned char* cryptogram, unsigned char* sw);
/* INTERNAL AUTHENTICATE (no Le). */
KR_API int KR_CALL KR_FM_InternalAuthenticate(int readerId, int p1, int p2, int length,
                                              const unsigned char* data,
                                              unsigned char* responseLength,
                                              unsigned char* response, unsigned char* sw);
/* SELECT by identifier (p1 0x00) or name (p1 0x04), with Le 0x00. */
KR_API int KR_CALL KR_FM_Select(int readerId, int p1, int length, const unsigned char* data, int p2,
                                unsigned char* responseLength, unsigned char* response,
                                unsigned char* sw);
/* READ BINARY of le bytes: sfi 1-31 reads that file at the offset's low byte; sfi 0 reads the
 * current file at a 15-bit offset. */
KR_API int KR_CALL KR_FM_ReadBinary(int readerId, int sfi, int offset, int le,
                                    unsigned char* responseLength, unsigned char* response,
                                    unsigned char* sw);
/* READ RECORD: P2 = sfi << 3 | mode (0x04: the record number in record). */
KR_API int KR_CALL KR_FM_ReadRecord(int readerId, int sfi, int record, int mode, int le,
                                    unsigned char* responseLength, unsigned char* response,
                                    unsigned char* sw);
/* UPDATE BINARY of length bytes, P1 P2 as for KR_FM_ReadBinary. */
KR_API int KR_CALL KR_FM_UpdateBinary(int readerId, int sfi, int offset, int length,
                                      const unsigned char* data, unsigned char* sw);
/* UPDATE RECORD, P2 as for KR_FM_ReadRecord. */
KR_API int KR_CALL KR_FM_UpdaterRecord(int readerId, int sfi, int record, int mode, int length,
                                       const unsigned char* data, unsigned char* sw);
/* APPEND RECORD to the record file sfi (0: the current file). */
KR_API int KR_CALL KR_FM_AppendRecord(int readerId, int sfi, int length, const unsigned char* data,
                                      unsigned char* sw);
/* VERIFY the PIN of the given reference (P2); the trace shows the PIN as **. */
KR_API int KR_CALL KR_FM_VerifyPin(int readerId, int reference, int length,
                                   const unsigned char* pin, unsigned char* sw);
/* ERASE DF (80 0E 00 00 00): empties the current DF. */
KR_API int KR_CALL KR_FM_EraseDF(int readerId, unsigned char* sw);
/* WRITE KEY (80 D4 p1 p2): the key record as the card defines it; the trace shows it as **. */
KR_API int KR_CALL KR_FM_WriteKey(int readerId, int p1, int p2, int length,
                                  const unsigned char* key, unsigned char* sw);
/* CREATE FILE fileId (P1 P2, high byte first) with the file control data. */
KR_API int KR_CALL KR_FM_CreateFile(int readerId, int fileId, int length, const unsigned char* data,
                                    unsigned char* sw);
/* READ BINARY with secure messaging (CLA 04): useSfi non-zero chooses the SFI form; data is the
 * secure-messaging field (a MAC). The response length is 16-bit. */
KR_API int KR_CALL KR_FM_ReadBinaryWithProtected(int readerId, int useSfi, int sfi, int offset,
                                                 int length, const unsigned char* data,
                                                 unsigned short* responseLength,
                                                 unsigned char* response, unsigned char* sw);
/* CARD BLOCK (84 16) with its MAC. */
KR_API int KR_CALL KR_FM_CardBlock(int readerId, int length, const unsigned char* mac,
                                   unsigned char* sw);
/* APPLICATION UNBLOCK (84 18) with its MAC. */
KR_API int KR_CALL KR_FM_ApplicationUnblock(int readerId, int length, const unsigned char* mac,
                                            unsigned char* sw);
/* APPLICATION BLOCK (84 1E 00 p2) with its MAC. */
KR_API int KR_CALL KR_FM_ApplicationBlock(int readerId, int p2, int length,
                                          const unsigned char* mac, unsigned char* sw);
/* PIN UNBLOCK (84 24 p1 00): the enciphered PIN (shown as ** in the trace), then the MAC. */
KR_API int KR_CALL KR_FM_PinUnblock(int readerId, int p1, int length1, const unsigned char* pin,
                                    int length2, const unsigned char* mac, unsigned char* sw);
/* RELOAD PIN (80 5E 00 p2): the new PIN (shown as **), then the MAC. */
KR_API int KR_CALL KR_FM_ReloadPin(int readerId, int p2, int length1, const unsigned char* pin,
                                   int length2, const unsigned char* mac, unsigned char* sw);
/* CHANGE PIN (80 5E 01 p2): old PIN, 0xFF, new PIN; Lc counts the separator. Both PINs are **
 * in the trace. */
KR_API int KR_CALL KR_FM_ChangePin(int readerId, int p2, int length1, const unsigned char* oldPin,
                                   int length2, const unsigned char* newPin, unsigned char* sw);

/* ---- FM COS CPU cards: the electronic purse -------------------------------------------- */

/* As above. The amount, the terminal transaction number and the overdraw limit are written low
 * byte first, as they lie in memory; a card that reads them high byte first is given the value
 * with its bytes reversed. The initialise commands take the terminal id (terminalLength bytes)
 * and return the card's answer whole; the completing commands take date (4), time (3) and the
 * MAC (4) computed by the caller's security module. */
/* INITIALIZE FOR LOAD (80 50 00 p2, Le 0x10): the card's answer whole in response. */
KR_API int KR_CALL KR_FM_InitializeForLoad(int readerId, int p2, int keyIndex, int amount,
                                           int terminalLength, const unsigned char* terminal,
                                           unsigned char* responseLength, unsigned char* response,
                                           unsigned char* sw);
/* CREDIT FOR LOAD (80 52, Le 0x10): date (4), time (3), MAC (4). */
KR_API int KR_CALL KR_FM_CreditForLoad(int readerId, const unsigned char* date,
                                       const unsigned char* time, const unsigned char* mac,
                                       unsigned char* responseLength, unsigned char* response,
                                       unsigned char* sw);
/* INITIALIZE FOR PURCHASE (80 50 01 p2, Le 0x0F). */
KR_API int KR_CALL KR_FM_InitializeForPurchase(int readerId, int p2, int keyIndex, int amount,
                                               int terminalLength, const unsigned char* terminal,
                                               unsigned char* responseLength,
                                               unsigned char* response, unsigned char* sw);
/* DEBIT FOR PURCHASE (80 54 01 00, Le 0x08): part1 and part2 (4 bytes each) get the first and
 * second four answer bytes, length1 and length2 how many of them the card sent. */
KR_API int KR_CALL KR_FM_DebitForCappPurchase(int readerId, int transaction,
                                              const unsigned char* date, const unsigned char* time,
                                              const unsigned char* mac, unsigned char* length1,
                                              unsigned char* part1, unsigned char* length2,
                                              unsigned char* part2, unsigned char* sw);
/* INITIALIZE FOR UNLOAD (80 50 05 p2, Lc always 0x0B, Le 0x10). */
KR_API int KR_CALL KR_FM_InitializeForUnload(int readerId, int p2, int keyIndex, int amount,
                                             int terminalLength, const unsigned char* terminal,
                                             unsigned char* responseLength, unsigned char* response,
                                             unsigned char* sw);
/* CREDIT FOR UNLOAD (80 54 03 00, Le 0x04). */
KR_API int KR_CALL KR_FM_CreditForUnload(int readerId, const unsigned char* date,
                                         const unsigned char* time, const unsigned char* mac,
                                         unsigned char* responseLength, unsigned char* response,
                                         unsigned char* sw);
/* INITIALIZE FOR CASH WITHDRAW (80 50 02 p2, Lc always 0x0B, Le 0x0F). */
KR_API int KR_CALL KR_FM_InitializeForCashWithdraw(int readerId, int p2, int keyIndex, int amount,
                                                   int terminalLength,
                                                   const unsigned char* terminal,
                                                   unsigned char* responseLength,
                                                   unsigned char* response, unsigned char* sw);
/* DEBIT FOR CASH WITHDRAW: the same APDU as KR_FM_DebitForCappPurchase. */
KR_API int KR_CALL KR_FM_DebitForCashWithdraw(int readerId, int transaction,
                                              const unsigned char* date, const unsigned char* time,
                                              const unsigned char* mac, unsigned char* length1,
                                              unsigned char* part1, unsigned char* length2,
                                              unsigned char* part2, unsigned char* sw);
/* UPDATE OVERDRAW LIMIT (80 58): the limit's three low bytes, low byte first; result (4 bytes)
 * and *length get the answer's first bytes. */
KR_API int KR_CALL KR_FM_UpdateOverdrawLimit(int readerId, int limit, const unsigned char* date,
                                             const unsigned char* time, const unsigned char* mac,
                                             unsigned char* length, unsigned char* result,
                                             unsigned char* sw);
/* GET TRANSACTION PROOF (80 5A 00 p2) of a 16-bit transaction number (low byte first): the
 * pieces as for the debits. */
KR_API int KR_CALL KR_FM_GetTransactionProve(int readerId, int p2, int transaction,
                                             unsigned char* length1, unsigned char* part1,
                                             unsigned char* length2, unsigned char* part2,
                                             unsigned char* sw);
/* GET BALANCE (80 5C 00 p2): balance (4 bytes) as the card sent them. */
KR_API int KR_CALL KR_FM_GetBalance(int readerId, int p2, unsigned char* balance,
                                    unsigned char* sw);

/* ---- NDEF message ----------------------------------------------------------------------- */

/* One NDEF message is kept in memory between KR_NDEF_Initial and KR_NDEF_Free (up to 50 records;
 * a record's type and data hold at most 255 bytes). Every export below except KR_NDEF_Initial,
 * KR_NDEF_Free and the two URI look-ups at the end returns -1 and changes nothing when no message
 * container exists. */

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
KR_API int KR_CALL KR_NDEF_AddRecordEx(int tnf, int typeLength, const unsigned char* type,
                                       int uriCode, int dataLength, const unsigned char* data);
/* Append a media-type record (tnf 2): type is the media type name, data the payload (0..255
 * bytes). The new count or -1. */
KR_API int KR_CALL KR_NDEF_AddMIMERecord(int typeLength, const unsigned char* type, int dataLength,
                                         const unsigned char* data);
/* Append an external-type record (tnf 4), as KR_NDEF_AddMIMERecord. */
KR_API int KR_CALL KR_NDEF_AddExternalRecord(int typeLength, const unsigned char* type,
                                             int dataLength, const unsigned char* data);
/* Copy record index's URI code (0: Text), data length and data (up to 255 bytes). 1; 0 when index
 * is out of range (outputs untouched). */
KR_API int KR_CALL KR_NDEF_GetRecord(int index, unsigned char* uriCode, int* dataLength,
                                     unsigned char* data);
/* As KR_NDEF_GetRecord, also the tnf, the type length and the type (up to 255 bytes). After an
 * encoding a well-known record reports the type it was written with (1 byte, "T" or "U"). */
KR_API int KR_CALL KR_NDEF_GetRecordEx(int index, unsigned char* tnf, unsigned char* typeLength,
                                       unsigned char* type, unsigned char* uriCode, int* dataLength,
                                       unsigned char* data);
/* Destroy all records; key and capability container stay. 1. */
KR_API int KR_CALL KR_NDEF_ClearRecords(void);
/* Encode the message into image (capacity bytes). form 0: the NDEF Message TLV image written to
 * MIFARE Classic, Type 2 and ISO 15693 tags (03, length, short records, FE; the length takes three
 * bytes, FF and 16 bits high first, once the records exceed 254 bytes); form 1: the records in long
 * form without TLV bytes, as on Type 4 tags. Stores the encoded header and type in the records.
 * The byte count; -2 when image is too small or a record's payload would exceed 255 bytes (nothing
 * written then). At most 25655 bytes (form 0) or 25800 (form 1). */
KR_API int KR_CALL KR_NDEF_EncodeMessage(int form, unsigned char* image, int capacity);
/* Replace the records with those decoded from length bytes: form 0 looks for the NDEF Message TLV
 * of a tag image past any NULL, Lock Control, Memory Control and proprietary TLVs before it (as
 * on a Type 2 tag; a Terminator or another TLV first means no message) and decodes the records
 * of its length, form 1 reads long or short records from the first byte. Decoding ends at the
 * first record that is not a media, external, Text or URI record, that runs past the TLV's length
 * or the bytes given, or at 50 records. The record count; -1 also when form 0 finds no NDEF
 * message. */
KR_API int KR_CALL KR_NDEF_DecodeMessage(int form, const unsigned char* bytes, int length);
/* The URI identifier codes of URI records (0x01 "http://www." ... 0x23 "urn:nfc:"; 0: no prefix),
 * for writing a URI as its code and the rest, and reading it back. No container needed. */
/* Write the prefix that code stands for into text (size bytes), NUL-terminated: its length (0 for
 * code 0, at most 26: KR_NDEF_URI_PREFIX_SIZE bytes hold any); -1 for a code outside 0..0x23 or a
 * null text; -2 when size does not hold the prefix and its NUL (text untouched then). */
KR_API int KR_CALL KR_NDEF_UriPrefix(int code, char* text, int size);
/* The code of the longest prefix the NUL-terminated uri starts with (byte for byte), its length to
 * *prefixLength; 0 and length 0 when none fits. -1 when uri or prefixLength is null. */
KR_API int KR_CALL KR_NDEF_UriCode(const char* uri, int* prefixLength);

/* ---- NDEF on tags ----------------------------------------------------------------------- */

/* The tag on the reader is found by itself: an ISO 14443 Type A card first (ATQA 0x0400 or 0x0200:
 * MIFARE Classic 1K / 4K; 0x4400: Type 2 tag - Ultralight, Ultralight C, NTAG), else an ISO 15693
 * tag. Results of the tag operations: -1 no tag answered (KR_GetLastError then gives
 * KR_ERROR_NO_CARD); -2 Type A select failed; -3 authentication failed; -4 MIFARE Classic block
 * read or write failed (or the image does not fit the 15 NDEF sectors); -5 Type A card of another
 * kind; -6 Type 2 page read or write failed, the message does not fit the tag's data area, the
 * tag's capability container grants no write access (Type 2, ISO 15693; nothing is written in
 * these two cases, and KR_GetLastErrorText says which), or no NDEF TLV where the mapping expects
 * it; -10 ISO 15693 select; -11 system information; -12 memory too small (or 0), or an image
 * above 196 bytes; -13 ISO 15693 block read or write. A reader refusal in any step counts as that
 * step's failure. */

/* Write the container's message (TLV image) to the tag: MIFARE Classic with the container key,
 * then the NFC Forum key, then (on a card this mapping wrote) key B at its factory value; Type 2
 * pages from page 4 and the container's cc to page 3, with Ultralight C authentication retries
 * (fallback key, then the container key) when a page write fails; ISO 15693 from block 0 after a
 * Type 5 capability container. 1 when written; a negative tag result; -1 without a container.
 * The TLV is written first as an empty message and its real length last (Type 2 page 4, MIFARE
 * Classic block 4, the ISO 15693 blocks that hold it): a save cut short (a refused write, the tag
 * taken away) leaves the message the tag held or an empty one, never a broken one. */
KR_API int KR_CALL KR_NDEF_Save(int readerId);
/* Read the tag's message into the container, with the retries of KR_NDEF_Save (no key B). The
 * record count; 0 when the tag operation failed (records unchanged), also when no tag answered
 * (KR_GetLastError gives KR_ERROR_NO_CARD, and KR_ERROR_NONE after an empty message); -1 when
 * the bytes read hold no NDEF message or no container exists. The records are the NDEF TLV's
 * length of bytes: a record that runs past it ends the message. */
KR_API int KR_CALL KR_NDEF_Read(int readerId);
/* The UID of the tag last detected by an NDEF tag operation (up to 20 bytes; 8 for ISO 15693).
 * Its byte count, 0 before any detection; -1 when uid is null. */
KR_API int KR_CALL KR_NDEF_GetCardUID(unsigned char* uid);
/* tagType (low 8 bits) below 4: KR_NDEF_Read. 4 and above: the NDEF file of a Type 4 tag (ISO
 * 14443-4 Type A, NDEF Tag Application mapping 2.0 or 1.0), the records decoded from it (long or
 * short form). The record count, or -1 no card, -2 select, -3 activation, -4 APDU exchange, -5 a
 * status word other than 90 00 (or an unusable capability container), -6 read access denied, -7
 * NLEN 0, -8 NLEN above the file's maximum size or 4000; records unchanged then. -1 without a
 * container. */
KR_API int KR_CALL KR_NDEF_ReadEx(int readerId, int tagType);
/* tagType below 4: KR_NDEF_Save. 4 and above: writes NLEN and the message in long form to the Type
 * 4 tag's NDEF file in chunks of 250 bytes (fewer when its MLc says so). NLEN + 2 when written;
 * the negative results of KR_NDEF_ReadEx (-6 write access denied, -8 message above the file's
 * maximum size or 1000 bytes). -1 without a container. */
KR_API int KR_CALL KR_NDEF_SaveEx(int readerId, int tagType);
/* Set the 16-byte Ultralight C key that KR_NDEF_Save and KR_NDEF_Read try when the container's key
 * fails (its last ten bytes also follow the NFC Forum key of the MIFARE Classic retry). Works with
 * or without a container. 1; -1 when key16 is null. */
KR_API int KR_CALL KR_NDEF_SetFallbackKey(const unsigned char* key16);

/* ---- Card events: waiting for a card, what kind it is ----------------------------------- */

/* The waits poll the field: each poll round tries every technology asked for in turn (setting
 * the reader's search mode as the technology needs: 0x41 Type A, 0x42 Type B, 0x31 0x00 ISO 15693;
 * FeliCa needs none), then sleeps until the next round, KR_SetPollInterval's interval after the
 * round began (50 ms unless set). A sleeping wait takes no CPU and holds no lock; each exchange of
 * a round holds the reader's exchange lock for itself alone, so commands to other readers run on.
 * A wait must not run while the application talks to the same card, nor beside another wait or
 * command on the same reader: it changes the search mode and activates, wakes and selects cards.
 * The UID and the IDm come in the order the reader delivers them (an ISO 15693 UID least
 * significant byte first, 0xE0 last). */

/* Technologies (bits of KR_WaitForCard's technologies; KR_CardInfo.technology holds one). */
#define KR_TECH_TYPE_A 1   /* ISO 14443 Type A: woken with WUPA, activated and selected */
#define KR_TECH_TYPE_B 2   /* ISO 14443 Type B: woken with WUPB, activated with ATTRIB */
#define KR_TECH_ISO15693 4 /* ISO 15693: an inventory */
#define KR_TECH_FELICA 8   /* FeliCa: Polling with the wildcard system code */
#define KR_TECH_ALL 15

/* The poll interval of the waits unless KR_SetPollInterval sets another, and its bounds (ms). */
#define KR_POLL_INTERVAL_DEFAULT 50
#define KR_POLL_INTERVAL_MIN 5
#define KR_POLL_INTERVAL_MAX 10000
/* Consecutive poll rounds without an answer from the card after which KR_WaitForCardRemoval
 * counts it as gone: a card at the edge of the field that misses two polls of three stays. */
#define KR_REMOVAL_MISSES 3
/* KR_WaitForCard and KR_WaitForCardRemoval ended by KR_CancelWait. */
#define KR_WAIT_CANCELLED (-3)

/* Card kinds (KR_CardInfo.kind); KR_CardInfo.kindName holds the English name after each. */
#define KR_KIND_UNKNOWN 0                  /* "unknown" */
#define KR_KIND_MIFARE_CLASSIC_MINI 1      /* "MIFARE Classic Mini" */
#define KR_KIND_MIFARE_CLASSIC_1K 2        /* "MIFARE Classic 1K" */
#define KR_KIND_MIFARE_CLASSIC_4K 3        /* "MIFARE Classic 4K" */
#define KR_KIND_MIFARE_ULTRALIGHT_FAMILY 4 /* "MIFARE Ultralight family" (not told apart yet) */
#define KR_KIND_MIFARE_ULTRALIGHT 5        /* "MIFARE Ultralight" */
#define KR_KIND_MIFARE_ULTRALIGHT_C 6      /* "MIFARE Ultralight C" */
#define KR_KIND_MIFARE_ULTRALIGHT_EV1 7    /* "MIFARE Ultralight EV1" */
#define KR_KIND_NTAG213 8                  /* "NTAG213" */
#define KR_KIND_NTAG215 9                  /* "NTAG215" */
#define KR_KIND_NTAG216 10                 /* "NTAG216" */
#define KR_KIND_MIFARE_PLUS 11             /* "MIFARE Plus" */
#define KR_KIND_MIFARE_DESFIRE 12          /* "MIFARE DESFire" */
#define KR_KIND_ISO14443_4 13              /* "ISO 14443-4 card" (Type A) */
#define KR_KIND_TYPE_A 14                  /* "Type A card" (another Type A card) */
#define KR_KIND_ISO14443_4_B 15            /* "ISO 14443-4 Type B card" */
#define KR_KIND_TYPE_B 16                  /* "Type B card" (not ISO 14443-4) */
#define KR_KIND_ISO15693 17                /* "ISO 15693 tag" (another ISO 15693 tag) */
#define KR_KIND_ICODE_SLI 18               /* "ISO 15693 (NXP ICODE SLI)" */
#define KR_KIND_ICODE_SLIX 19              /* "ISO 15693 (NXP ICODE SLIX)" */
#define KR_KIND_ICODE_SLIX2 20             /* "ISO 15693 (NXP ICODE SLIX2)" */
#define KR_KIND_ST25DV 21                  /* "ISO 15693 (ST25DV)" */
#define KR_KIND_TAGIT 22                   /* "ISO 15693 (TI Tag-it)" */
#define KR_KIND_FELICA 23                  /* "FeliCa" */
#define KR_KIND_FELICA_LITE 24             /* "FeliCa Lite" */
#define KR_KIND_FELICA_LITE_S 25           /* "FeliCa Lite-S" */

#define KR_CARD_KIND_NAME_SIZE 40 /* bytes of kindName, its NUL included */

/* A card in the field. The caller sets size to sizeof(KR_CardInfo) before the call; the library
 * fills the whole fields that lie within size (at least 26 bytes: size, technology, kind,
 * uidLength and uid) and leaves the bytes beyond alone, so that the struct can grow at its end.
 * Fields of another technology than the card's are zero. */
typedef struct KR_CardInfo {
    int size;       /* set by the caller: sizeof(KR_CardInfo), 104 in this release */
    int technology; /* one KR_TECH_* bit */
    int kind;       /* KR_KIND_* */
    int uidLength;  /* bytes of uid: 4, 7, 10 (Type A), 4 (Type B), 8 (ISO 15693, FeliCa) */
    unsigned char uid[10];
    unsigned char atqa[2];  /* Type A: the ATQA in the order received (44 00: an Ultralight) */
    unsigned char sak;      /* Type A: the SAK of the last cascade level */
    unsigned char dsfid;    /* ISO 15693 */
    unsigned char atqb[12]; /* Type B: 0x50, PUPI, application data, protocol info */
    unsigned char pupi[4];  /* Type B */
    unsigned char idm[8];   /* FeliCa */
    unsigned char pmm[8];   /* FeliCa */
    unsigned char reserved[2];
    char kindName[KR_CARD_KIND_NAME_SIZE]; /* NUL-terminated English name of kind */
} KR_CardInfo;

/* Wait until a card of one of the technologies (KR_TECH_* bits) answers, at most timeoutMs ms
 * (0: one poll round; -1: until KR_CancelWait). 1 with *card filled (the kind as far as the
 * activation tells it: KR_IdentifyCard tells more), the card left activated (Type A: selected;
 * Type B: ATTRIB done; FeliCa: polled); 0 when the time is up; -1 on a link failure (no link, no
 * reply, a malformed reply) or a refused argument (card null, card->size below 26 or above 65536,
 * technologies 0 or with other bits, timeoutMs below -1), with nothing sent; KR_WAIT_CANCELLED
 * (-3) when cancelled. A halted Type A or Type B card counts as present (WUPA, WUPB). */
KR_API int KR_CALL KR_WaitForCard(int readerId, int technologies, int timeoutMs, KR_CardInfo* card);
/* Wait until the card (its technology and UID, as KR_WaitForCard filled them) has left the field:
 * polled with WUPA and a select of its UID, WUPB, an addressed ISO 15693 Reset to Ready, or
 * Polling, so that a halted or quiet card still counts as present; gone after KR_REMOVAL_MISSES
 * consecutive rounds without its answer. 1 once gone, 0 when the time is up (timeoutMs as
 * KR_WaitForCard), -1 on a link failure or a refused argument (card null, a size as above, a
 * technology other than one KR_TECH_* bit, a UID length the technology does not have),
 * KR_WAIT_CANCELLED when cancelled. With several Type B cards in the field only the one that
 * answers WUPB first is seen. */
KR_API int KR_CALL KR_WaitForCardRemoval(int readerId, const KR_CardInfo* card, int timeoutMs);
/* The kind of the card KR_WaitForCard last activated on this reader (card as it filled it): Type A
 * by ATQA and SAK, then GET_VERSION (NTAG21x, Ultralight EV1), the Ultralight C's memory (page 41
 * reads) or the ATS historical bytes (RATS: MIFARE Plus, DESFire); Type B by the ATQB's protocol
 * type; ISO 15693 by the UID's manufacturer code and IC type and the system information's IC
 * reference; FeliCa by the PMm's IC type. Writes card->kind and card->kindName; the card is left
 * activated as before (an ISO 14443-4 Type A card: after RATS). 1; 0 when the card no longer
 * answers (nothing written); -1 on a link failure or a refused argument (as
 * KR_WaitForCardRemoval). */
KR_API int KR_CALL KR_IdentifyCard(int readerId, KR_CardInfo* card);
/* From any thread (not a signal handler): ends every wait running on this reader within one poll
 * step; they return KR_WAIT_CANCELLED. A wait that starts later is not affected. The number of
 * waits it ended (0 when none ran); -1 for a ReaderID outside 0..65535. */
KR_API int KR_CALL KR_CancelWait(int readerId);
/* Set the poll interval of every wait, from the next round on: KR_POLL_INTERVAL_MIN to
 * KR_POLL_INTERVAL_MAX ms (default KR_POLL_INTERVAL_DEFAULT, 50). 1; -1 outside the bounds
 * (unchanged). */
KR_API int KR_CALL KR_SetPollInterval(int ms);

/* ---- DES and triple-DES ----------------------------------------------------------------- */

/* Single DES (FIPS 46-3) on one 8-byte block. mode: low 8 bits, 0 encrypts, any other value
 * decrypts. key: 8 bytes (parity bits ignored); input and output: 8 bytes, may be the same buffer.
 * Returns 1 (-1 only for a null pointer). */
KR_API int KR_CALL DES(int mode, const unsigned char* key, const unsigned char* input,
                       unsigned char* output);
/* Two-key triple-DES (encrypt-decrypt-encrypt, K1 = key bytes 0-7, K2 = bytes 8-15, K3 = K1) on
 * one 8-byte block; mode as DES. key: 16 bytes. Returns 1 (-1 only for a null pointer). */
KR_API int KR_CALL DES3(int mode, const unsigned char* key, const unsigned char* input,
                        unsigned char* output);
/* Triple-DES CBC over exactly one block: encrypt gives DES3(input XOR iv), decrypt gives
 * DES3-decrypt(input) XOR iv. iv: 8 bytes, read only (it may share the output buffer). Returns 0
 * on completion (-1 only for a null pointer). */
KR_API int KR_CALL DES3_CBC(int mode, const unsigned char* key, const unsigned char* input,
                            unsigned char* output, const unsigned char* iv);

#ifdef __cplusplus
}
#endif

#endif /* KREADER_H */
