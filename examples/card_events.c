// SPDX-License-Identifier: MIT
/* Card events on a TCP reader: waits for a card of any technology, tells its kind, waits for it
 * to leave, COUNT times (default 3).
 *
 *     card_events HOST:PORT [COUNT]
 *
 * Against the simulator, with a card that comes for 1 s of every 2 s:
 *
 *     kreader-sim --tcp 127.0.0.1:4001 --schedule ntag215@1s/2s &
 *     card_events 127.0.0.1:4001 2
 *
 * Prints one line per arrival and per departure; exits 0 after COUNT cards, 1 when a wait
 * failed (the reason on stderr). */
#include <kreader.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what, int result) {
    char text[256];
    if (KR_GetLastErrorText(text, (int)sizeof text) < 0) text[0] = '\0';
    fprintf(stderr, "card_events: %s failed (%d): %s\n", what, result,
            text[0] ? text : "no reason given");
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || !strchr(argv[1], ':')) {
        fprintf(stderr, "usage: card_events HOST:PORT [COUNT]\n");
        return 2;
    }
    char host[256];
    const char* colon = strrchr(argv[1], ':');
    const size_t n = (size_t)(colon - argv[1]);
    if (n >= sizeof host) return 2;
    memcpy(host, argv[1], n);
    host[n] = '\0';
    const int count = argc == 3 ? atoi(argv[2]) : 3;
    const int rid = KR_TCPIPConnectReader(host, atoi(colon + 1));
    if (rid < 0) return fail("connecting", rid);

    for (int i = 0; i < count; ++i) {
        KR_CardInfo card;
        memset(&card, 0, sizeof card);
        card.size = (int)sizeof card;
        int r = KR_WaitForCard(rid, KR_TECH_ALL, -1, &card);
        if (r != 1) return fail("waiting for a card", r);
        r = KR_IdentifyCard(rid, &card);
        if (r < 0) return fail("identifying the card", r);
        printf("arrived: %s, UID", card.kindName);
        for (int b = 0; b < card.uidLength; ++b) printf(" %02X", card.uid[b]);
        printf("\n");
        fflush(stdout);
        r = KR_WaitForCardRemoval(rid, &card, -1);
        if (r != 1) return fail("waiting for the card to leave", r);
        printf("left: %s\n", card.kindName);
        fflush(stdout);
    }
    KR_TCPIPDisConnetAllReader();
    return 0;
}
