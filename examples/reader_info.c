// SPDX-License-Identifier: MIT
/* Connects to a TCP/IP reader and prints its firmware version and bus address.
 *
 *     reader_info HOST:PORT        e.g. reader_info 127.0.0.1:4001
 *
 * Exits 0 when both were read; otherwise prints why on stderr and exits 1. */
#include <kreader.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
    char text[256];
    if (KR_GetLastErrorText(text, (int)sizeof text) < 0) text[0] = '\0';
    fprintf(stderr, "reader_info: %s failed: %s\n", what, text[0] ? text : "no reason given");
    return 1;
}

int main(int argc, char** argv) {
    char host[64];
    const char* colon = argc == 2 ? strrchr(argv[1], ':') : NULL;
    if (colon == NULL || colon == argv[1] || (size_t)(colon - argv[1]) >= sizeof host) {
        fprintf(stderr, "usage: reader_info HOST:PORT\n");
        return 2;
    }
    memcpy(host, argv[1], (size_t)(colon - argv[1]));
    host[colon - argv[1]] = '\0';
    char* end = NULL;
    const long port = strtol(colon + 1, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) {
        fprintf(stderr, "reader_info: bad port '%s'\n", colon + 1);
        return 2;
    }

    /* On TCP/IP the reader is addressed by the ReaderID that connecting returns. */
    const int reader = KR_TCPIPConnectReader(host, (int)port);
    if (reader < 0) return fail("connecting");

    /* Both getters return 0 when the reader refuses; the error channel tells a refusal from an
     * address or version that is 0. */
    int status = 0;
    const int version = KR_GetReaderVersion(reader);
    if (version < 0 || (version == 0 && KR_GetLastError() != KR_ERROR_NONE)) {
        status = fail("KR_GetReaderVersion");
    } else {
        const int id = KR_GetReaderID(reader);
        if (id < 0 || (id == 0 && KR_GetLastError() != KR_ERROR_NONE)) {
            status = fail("KR_GetReaderID");
        } else {
            printf("reader %d at %s: firmware version 0x%04X, bus address %d\n", reader, argv[1],
                   version, id);
        }
    }
    KR_TCPIPDisConnetAllReader();
    return status;
}
