// SPDX-License-Identifier: MIT
/* An application that binds to kreader.dll at run time by the plain export names, the way
 * existing callers do, and calls through pointers of the header's calling form (KR_CALL). On
 * 32-bit x86 it also checks that each call leaves the stack pointer where it was: the DLL
 * removes the arguments. With KREADER_WINE_TCP_PORT set it runs a reader command that way. It
 * also reads the DLL's version resource as Windows shows it (the project's version). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "kreader.h"

// The pointer types must match the exports in convention and argument count. On 32-bit x86 the
// callee removes as many bytes as it was built for, so a mismatch shifts the caller's stack
// without an error message.
typedef int(KR_CALL* Fn0)(void);
typedef int(KR_CALL* Fn1)(int);
typedef int(KR_CALL* Fn2s)(const char*, int);
typedef int(KR_CALL* FnDes)(int, const unsigned char*, const unsigned char*, unsigned char*);

// Failed checks are counted and the run goes on; main looks at the count where going on makes no
// sense.
static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

// On targets other than 32-bit x86 this returns 0, so the comparisons in main hold there without
// testing anything.
static uintptr_t stack_pointer(void) {
#if defined(__i386__)
    uintptr_t sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    return sp;
#else
    return 0;
#endif
}

/* The fixed part and the FileVersion and ProductVersion strings of the version resource. */
static void check_version_resource(HMODULE dll) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(dll, path, sizeof path);
    // For a path that does not fit, the function returns the buffer size, so n must be below it.
    check(n > 0 && n < sizeof path, "GetModuleFileNameA(kreader.dll)");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    check(size > 0, "kreader.dll has a version resource");
    if (size == 0) return;
    void* info = malloc(size);
    check(info && GetFileVersionInfoA(path, 0, size, info), "GetFileVersionInfoA(kreader.dll)");
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    // The query returns a pointer into info, not a copy, so info is freed after the last use of
    // fixed and text.
    check(VerQueryValueA(info, "\\", (void**)&fixed, &length) && length >= sizeof *fixed,
          "the fixed version information");
    if (fixed) {
        check(fixed->dwSignature == 0xFEEF04BD, "its signature");
        // The version is packed into 16-bit halves: 1.2.3 gives 0x00010002 in the high word pair
        // and 0x00030000 in the low one.
        check(fixed->dwFileVersionMS ==
                      (DWORD)(KREADER_VERSION_MAJOR << 16 | KREADER_VERSION_MINOR) &&
                  fixed->dwFileVersionLS == (DWORD)(KREADER_VERSION_PATCH << 16),
              "FILEVERSION is the project's version");
        check(fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
                  fixed->dwProductVersionLS == fixed->dwFileVersionLS,
              "PRODUCTVERSION is the project's version");
        check(fixed->dwFileType == VFT_DLL, "the file type is a DLL");
    }
    static const char* const names[] = {"\\StringFileInfo\\040904B0\\FileVersion",
                                        "\\StringFileInfo\\040904B0\\ProductVersion"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        char* text = NULL;
        // Cleared in both rounds, so that a failed query cannot pass on the string found before
        // it.
        length = 0;
        check(VerQueryValueA(info, names[i], (void**)&text, &length) && text &&
                  strcmp(text, KREADER_VERSION) == 0,
              names[i]);
    }
    free(info);
}

// Records a missing name and returns NULL, so that main can list the missing exports in one run
// before it stops.
static FARPROC bind_export(HMODULE dll, const char* name) {
    FARPROC f = GetProcAddress(dll, name);
    if (!f) fprintf(stderr, "no export named %s\n", name);
    check(f != NULL, name);
    return f;
}

int main(void) {
    HMODULE dll = LoadLibraryA("kreader.dll");
    if (!dll) {
        fprintf(stderr, "cannot load kreader.dll (error %lu)\n", GetLastError());
        return 1;
    }
    check_version_resource(dll);
    /* Only the plain names are there. */
    check(GetProcAddress(dll, "KR_ComInitial@8") == NULL, "no decorated KR_ComInitial@8");
    check(GetProcAddress(dll, "_KR_ComInitial@8") == NULL, "no decorated _KR_ComInitial@8");

    // The step through void (*)(void) avoids the compiler's warning about casts between unlike
    // function types.
    Fn0 version = (Fn0)(void (*)(void))bind_export(dll, "KR_GetDLLVersion");
    Fn1 encrypt = (Fn1)(void (*)(void))bind_export(dll, "KR_SetComEncryptMode");
    FnDes des = (FnDes)(void (*)(void))bind_export(dll, "DES");
    Fn2s connect = (Fn2s)(void (*)(void))bind_export(dll, "KR_TCPIPConnectReader");
    Fn1 readerVersion = (Fn1)(void (*)(void))bind_export(dll, "KR_GetReaderVersion");
    Fn0 disconnectAll = (Fn0)(void (*)(void))bind_export(dll, "KR_TCPIPDisConnetAllReader");
    // Must come before the first call: a name that was not found left a null pointer.
    if (failures) return 1;

    uintptr_t before = stack_pointer();
    // Two calls a round make 2000. Four bytes left behind by each call of encrypt would add up to
    // 4000.
    for (int i = 0; i < 1000; ++i) {
        check(version() == 7, "KR_GetDLLVersion() == 7");
        check(encrypt(i) == 1, "KR_SetComEncryptMode(i) == 1");
        // Stops at the first bad round, which would otherwise be reported up to 1000 times.
        if (failures) break;
    }
    check(stack_pointer() == before, "the stack pointer is unchanged after 2000 calls");

    static const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    static const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    static const unsigned char cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    unsigned char out[8];
    // Taken again, so that this check covers the four-argument call alone.
    before = stack_pointer();
    check(des(0, key, plain, out) == 1 && memcmp(out, cipher, 8) == 0, "DES by name");
    check(stack_pointer() == before, "the stack pointer is unchanged after DES (4 slots)");

    const char* port = getenv("KREADER_WINE_TCP_PORT");
    if (port && *port) {
        before = stack_pointer();
        const int reader = connect("127.0.0.1", atoi(port));
        // The ID comes from the last two numbers of the address: 0 x 256 + 1 = 1.
        check(reader == 1, "KR_TCPIPConnectReader by name returns ReaderID 1");
        check(readerVersion(reader) == 0x0107, "KR_GetReaderVersion by name");
        check(disconnectAll() == 1, "KR_TCPIPDisConnetAllReader by name");
        check(stack_pointer() == before, "the stack pointer is unchanged after the reader calls");
    }
    // The bound pointers are invalid from here on.
    FreeLibrary(dll);
    if (failures) return 1;
    printf("bound by name and called %s\n", sizeof(void*) == 4 ? "(callee pops)" : "");
    return 0;
}
