// SPDX-License-Identifier: MIT
/* An application of a toolchain in the MSVC convention, built by clang in MSVC mode against
 * kreader.h and linked by lld-link against kreader.lib, with safe exception handlers (/SAFESEH)
 * on 32-bit x86 as MSVC's linker does by default. There are no MSVC headers or runtime here: it
 * declares the few kernel32 functions it calls and starts at mainCRTStartup, the console entry
 * point, without a C runtime. It calls exports through the import library and checks on 32-bit
 * that each call leaves the stack pointer where it was (the DLL removes the arguments); with
 * KREADER_WINE_TCP_PORT set it reads the card of the simulator on 127.0.0.1 at that port. */
#include "kreader.h"

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char* name, char* value,
                                                                      unsigned long size);

static int failures = 0;

static unsigned long length(const char* s) {
    unsigned long n = 0;
    while (s[n]) ++n;
    return n;
}

static void say(const char* s) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, length(s), &written, 0);
}

static void check(int ok, const char* what) {
    if (ok) return;
    say("FAILED: ");
    say(what);
    say("\n");
    ++failures;
}

static unsigned long stack_pointer(void) {
#if defined(__i386__)
    unsigned long sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    return sp;
#else
    return 0;
#endif
}

static int same_bytes(const unsigned char* a, const unsigned char* b, int n) {
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

static void read_card(int port) {
    unsigned long before = stack_pointer();
    const int reader = KR_TCPIPConnectReader("127.0.0.1", port);
    check(reader == 1, "KR_TCPIPConnectReader returns ReaderID 1");
    check(KR_GetReaderVersion(reader) == 0x0107, "KR_GetReaderVersion == 0x0107");
    unsigned short atqa = 0xA5A5;
    check(KR_RequestCard(reader, 0x52, &atqa) == 1 && atqa == 0x0400, "KR_RequestCard: ATQA 0400");
    unsigned char uid_length = 0;
    unsigned char uid[10];
    for (int i = 0; i < 10; ++i) uid[i] = 0xA5;
    static const unsigned char expected[4] = {0x11, 0x22, 0x33, 0x44};
    check(KR_AntiCollide(reader, &uid_length, uid) == 1 && uid_length >= 4 &&
              same_bytes(uid, expected, 4),
          "KR_AntiCollide: UID 11 22 33 44");
    check(KR_TCPIPDisConnetAllReader() == 1, "KR_TCPIPDisConnetAllReader == 1");
    check(stack_pointer() == before, "the stack pointer is unchanged after the reader calls");
}

void __cdecl mainCRTStartup(void) {
    unsigned long before = stack_pointer();
    check(KR_GetDLLVersion() == 7, "KR_GetDLLVersion() == 7");
    static const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    static const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    static const unsigned char cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    unsigned char out[8];
    check(DES(0, key, plain, out) == 1 && same_bytes(out, cipher, 8), "DES known answer");
    check(stack_pointer() == before, "the stack pointer is unchanged after DES (4 slots)");

    char text[16];
    const unsigned long n = GetEnvironmentVariableA("KREADER_WINE_TCP_PORT", text, sizeof text);
    if (n > 0 && n < sizeof text) {
        int port = 0;
        for (unsigned long i = 0; i < n; ++i) port = port * 10 + (text[i] - '0');
        read_card(port);
    }
    if (failures == 0) say("linked in the MSVC convention against kreader.lib, and called\n");
    ExitProcess(failures ? 1 : 0);
}
