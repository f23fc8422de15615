// SPDX-License-Identifier: MIT
/* A PC/SC client on libpcsclite for the end-to-end test: lists the readers, waits for the cards,
 * reads and writes a MIFARE Classic block through the storage-card pseudo-APDUs, exchanges APDUs
 * with an ISO 14443-4 card and a SAM, and sees the removal of the ISO 14443-4 card and of the
 * MIFARE card, which it asks of the simulators' control channels.
 *
 * usage: client CONTROL ISO4-CONTROL   (the control channels of the simulators with the MIFARE
 *        card and with the ISO 14443-4 card) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <winscard.h>

/* The one context of the process: main establishes it before any helper runs, WaitFor and Connect
   read it from here, and main releases it last, after the card handles and the reader list. */
static SCARDCONTEXT context;

/* Ends the process, so callers go on after their check as if the call had succeeded. Nothing is
   disconnected or released first. */
static void Fail(const char* what, LONG rv) {
    fprintf(stderr, "client: %s: %s (0x%08lX)\n", what, pcsc_stringify_error(rv),
            (unsigned long)rv);
    exit(1);
}

static void Hex(const char* label, const BYTE* b, DWORD n) {
    printf("%s", label);
    for (DWORD i = 0; i < n; ++i) printf(" %02X", b[i]);
    printf("\n");
}

/* The first reader whose name starts with prefix. */
static const char* FindReader(const char* list, const char* prefix) {
    /* The list is a run of NUL-terminated names closed by an empty one, so stepping by strlen + 1
       reaches the next name and a zero first byte ends the loop. The result points into the list,
       which must outlive it. */
    for (const char* r = list; *r; r += strlen(r) + 1)
        if (strncmp(r, prefix, strlen(prefix)) == 0) return r;
    fprintf(stderr, "client: no reader named %s...\n", prefix);
    exit(1);
}

/* Waits until the reader's state has `want` set (SCARD_STATE_PRESENT or _EMPTY). */
static void WaitFor(const char* reader, DWORD want, const char* what) {
    SCARD_READERSTATE s;
    memset(&s, 0, sizeof s);
    s.szReader = reader;
    /* With UNAWARE the first call returns the current state at once, so a card that was there
       before the wait counts too. */
    s.dwCurrentState = SCARD_STATE_UNAWARE;
    /* At most 20 rounds of up to 1000 ms each; a round that ends early on some other event is used
       up as well. */
    for (int round = 0; round < 20; ++round) {
        LONG rv = SCardGetStatusChange(context, 1000, &s, 1);
        if (rv != SCARD_S_SUCCESS && rv != (LONG)SCARD_E_TIMEOUT) Fail("SCardGetStatusChange", rv);
        if (s.dwEventState & want) {
            printf("%s: %s\n", reader, what);
            return;
        }
        /* Handing back the state just seen makes the next call block until something differs.
           CHANGED only reports a difference and is no part of the state, so it is masked out. */
        s.dwCurrentState = s.dwEventState & ~SCARD_STATE_CHANGED;
    }
    fprintf(stderr, "client: %s: no \"%s\" event within 20 s\n", reader, what);
    exit(1);
}

static SCARDHANDLE Connect(const char* reader) {
    SCARDHANDLE card;
    DWORD protocol;
    /* Every ATR of these readers offers T=1. */
    LONG rv =
        SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv != SCARD_S_SUCCESS) Fail("SCardConnect", rv);
    BYTE atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr, state, nameLength = 0;
    rv = SCardStatus(card, NULL, &nameLength, &state, &protocol, atr, &atrLength);
    if (rv != SCARD_S_SUCCESS) Fail("SCardStatus", rv);
    Hex("  ATR", atr, atrLength);
    return card;
}

/* Sends the APDU; fails unless the response ends in the expected status word. */
static DWORD Transmit(SCARDHANDLE card, const char* label, const BYTE* apdu, DWORD n, BYTE* rx,
                      unsigned sw) {
    /* Room for 256 data bytes and SW1 SW2. The pointer carries no size, so each caller's rx must
       hold at least 258 bytes. */
    DWORD rxLength = 258;
    LONG rv = SCardTransmit(card, SCARD_PCI_T1, apdu, n, NULL, rx, &rxLength);
    if (rv != SCARD_S_SUCCESS) Fail(label, rv);
    Hex(label, rx, rxLength);
    /* The length is tested first because DWORD is unsigned and rxLength - 2 would wrap on a
       shorter reply. Final bytes 69 82 combine to 0x6982. */
    if (rxLength < 2 || (unsigned)(rx[rxLength - 2] << 8 | rx[rxLength - 1]) != sw) {
        fprintf(stderr, "client: %s: expected status %04X\n", label, sw);
        exit(1);
    }
    /* The data length without the status word: an 18-byte reply to a block read gives 16. */
    return rxLength - 2;
}

static void Control(const char* path, const char* command) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        perror("client: control channel");
        exit(1);
    }
    /* Zeroed, and read one byte short of its size, so the answer stays a terminated string for the
       comparison and the message. */
    char answer[256] = {0};
    if (write(fd, command, strlen(command)) < 0 || read(fd, answer, sizeof answer - 1) <= 0 ||
        strncmp(answer, "ok", 2) != 0) {
        fprintf(stderr, "client: control: %s -> %s\n", command, answer);
        exit(1);
    }
    close(fd);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: client CONTROL-SOCKET ISO4-CONTROL-SOCKET\n");
        return 2;
    }
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context);
    if (rv != SCARD_S_SUCCESS) Fail("SCardEstablishContext", rv);
    char* list = NULL;
    DWORD length = SCARD_AUTOALLOCATE;
    rv = SCardListReaders(context, NULL, (LPSTR)&list, &length);
    if (rv != SCARD_S_SUCCESS) Fail("SCardListReaders", rv);
    for (const char* r = list; *r; r += strlen(r) + 1) printf("reader: %s\n", r);
    const char* mifare = FindReader(list, "kreader tcp 00 00");
    const char* sam = FindReader(list, "kreader tcp 00 01");
    const char* iso4 = FindReader(list, "kreader pty");

    BYTE rx[258];
    WaitFor(mifare, SCARD_STATE_PRESENT, "card present");
    SCARDHANDLE card = Connect(mifare);
    static const BYTE uid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    Transmit(card, "  UID", uid, sizeof uid, rx, 0x9000);
    /* The status words of the storage-card commands, through pcscd. */
    static const struct {
        const char* label;
        BYTE apdu[11];
        DWORD n;
        unsigned sw;
    } words[] = {
        {"  UID with a longer Le", {0xFF, 0xCA, 0x00, 0x00, 0x0A}, 5, 0x6282},
        {"  three bytes", {0xFF, 0xCA, 0x00}, 3, 0x6700},
        {"  load key into slot 0x20", {0xFF, 0x82, 0x00, 0x20, 0x06, 1, 2, 3, 4, 5, 6}, 11, 0x6988},
        {"  load key, non-volatile", {0xFF, 0x82, 0x20, 0x00, 0x06, 1, 2, 3, 4, 5, 6}, 11, 0x6987},
        {"  load a key of 5 bytes", {0xFF, 0x82, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5}, 10, 0x6989},
        {"  authenticate from an empty slot",
         {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x1E},
         10,
         0x6984},
    };
    for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i)
        Transmit(card, words[i].label, words[i].apdu, words[i].n, rx, words[i].sw);
    static const BYTE load[] = {0xFF, 0x82, 0x00, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Transmit(card, "  load key", load, sizeof load, rx, 0x9000);
    static const BYTE early[] = {0xFF, 0xB0, 0x00, 0x04, 0x10};
    Transmit(card, "  read before authentication", early, sizeof early, rx, 0x6982);
    static const BYTE auth[] = {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x00};
    Transmit(card, "  authenticate block 4", auth, sizeof auth, rx, 0x9000);
    BYTE write[21] = {0xFF, 0xD6, 0x00, 0x04, 0x10};
    for (int i = 0; i < 16; ++i) write[5 + i] = (BYTE)(0xA0 + i);
    Transmit(card, "  write block 4", write, sizeof write, rx, 0x9000);
    static const BYTE read[] = {0xFF, 0xB0, 0x00, 0x04, 0x10};
    if (Transmit(card, "  read block 4", read, sizeof read, rx, 0x9000) != 16 ||
        memcmp(rx, write + 5, 16) != 0) {
        fprintf(stderr, "client: block 4 does not read back what was written\n");
        return 1;
    }

    WaitFor(iso4, SCARD_STATE_PRESENT, "card present");
    SCARDHANDLE cpu = Connect(iso4);
    static const BYTE challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    if (Transmit(cpu, "  GET CHALLENGE", challenge, sizeof challenge, rx, 0x9000) != 8) return 1;
    /* Taken out while held: the reader cannot tell without breaking the card's session, so the
     * handler learns it from the next APDU, which fails (SCARD_E_NOT_TRANSACTED), and pcscd's
     * next presence poll reports the removal: from then on the handle gets
     * SCARD_W_REMOVED_CARD. */
    Control(argv[2], "remove\n");
    DWORD n = sizeof rx;
    rv = SCardTransmit(cpu, SCARD_PCI_T1, challenge, sizeof challenge, NULL, rx, &n);
    printf("  APDU after removal: %s\n", pcsc_stringify_error(rv));
    if (rv != (LONG)SCARD_E_NOT_TRANSACTED && rv != (LONG)SCARD_W_REMOVED_CARD) Fail("APDU", rv);
    WaitFor(iso4, SCARD_STATE_EMPTY, "card removed");
    n = sizeof rx;
    rv = SCardTransmit(cpu, SCARD_PCI_T1, challenge, sizeof challenge, NULL, rx, &n);
    printf("  the next APDU: %s\n", pcsc_stringify_error(rv));
    if (rv != (LONG)SCARD_W_REMOVED_CARD) Fail("the next APDU after removal", rv);
    SCardDisconnect(cpu, SCARD_LEAVE_CARD);
    Control(argv[2], "insert iso14443-4\n");
    WaitFor(iso4, SCARD_STATE_PRESENT, "card present again");

    WaitFor(sam, SCARD_STATE_PRESENT, "SAM present");
    SCARDHANDLE samCard = Connect(sam);
    if (Transmit(samCard, "  SAM GET CHALLENGE", challenge, sizeof challenge, rx, 0x9000) != 8) {
        return 1;
    }
    SCardDisconnect(samCard, SCARD_LEAVE_CARD);

    Control(argv[1], "remove\n");
    WaitFor(mifare, SCARD_STATE_EMPTY, "card removed");
    DWORD rxLength = sizeof rx;
    rv = SCardTransmit(card, SCARD_PCI_T1, uid, sizeof uid, NULL, rx, &rxLength);
    printf("  transmit after removal: %s\n", pcsc_stringify_error(rv));
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardFreeMemory(context, list);
    SCardReleaseContext(context);
    printf("client: all done\n");
    return 0;
}
