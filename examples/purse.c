// SPDX-License-Identifier: MIT
/* A purse purchase on an FM COS card, end to end: activation, SELECT of the purse application,
 * the balance, INITIALIZE FOR PURCHASE, the MAC of the debit computed with DES3, DEBIT FOR
 * PURCHASE with the card's TAC and MAC checked, and the new balance.
 *
 *     purse HOST:PORT KEY [AMOUNT]
 *
 * KEY is the card's 16-byte key in hex, AMOUNT in cents (default 100). Against the simulator:
 *
 *     kreader-sim --tcp 127.0.0.1:4001 --card fmcos:keys=KEY,balance=1000 &
 *     purse 127.0.0.1:4001 KEY 250
 *
 * The MACs follow the simulated card's rule (docs/fmcos.md): two-key triple-DES CBC over the
 * data padded with 80 00.., the first four bytes of the last block; the initial vector is the
 * card's random, its offline counter and the last two bytes of the terminal transaction number.
 * Exits 0 when the purchase went through; otherwise prints why on stderr and exits 1. */
#include <kreader.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const unsigned char kAid[9] = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
static const unsigned char kTerminal[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
static const unsigned char kDate[4] = {0x20, 0x26, 0x12, 0x24};
static const unsigned char kTime[3] = {0x12, 0x30, 0x00};
#define PURSE 0x02
#define KEY_INDEX 0x01
#define TYPE_PURCHASE 0x06

static int fail(const char* what, int result) {
    char text[256];
    if (KR_GetLastErrorText(text, (int)sizeof text) < 0) text[0] = '\0';
    fprintf(stderr, "purse: %s failed (%d): %s\n", what, result,
            text[0] ? text : "no reason given");
    return 1;
}

static int refused(const char* what, const unsigned char* sw) {
    fprintf(stderr, "purse: %s: the card answered %02X%02X\n", what, sw[0], sw[1]);
    return 1;
}

static int ok(const unsigned char* sw) { return sw[0] == 0x90 && sw[1] == 0x00; }

/* MAC under the card's rule, with DES3 on each block after the chaining XOR. */
static void mac(const unsigned char* key, const unsigned char* iv, const unsigned char* data, int n,
                unsigned char* out) {
    unsigned char chain[8];
    int at;
    memcpy(chain, iv, 8);
    for (at = 0; at <= n; at += 8) {
        int i;
        for (i = 0; i < 8; ++i) {
            const int k = at + i;
            chain[i] ^= (unsigned char)(k < n ? data[k] : k == n ? 0x80 : 0x00);
        }
        DES3(0, key, chain, chain);
    }
    memcpy(out, chain, 4);
}

/* The 32-bit value whose bytes, low byte first as the library sends them, read v high byte
 * first as the card reads them. */
static int card_order(unsigned long v) {
    const unsigned long r =
        (v & 0xFFu) << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | (v >> 24 & 0xFFu);
    if (r > 0x7FFFFFFFul) return -(int)(0xFFFFFFFFul - r) - 1;
    return (int)r;
}

static unsigned long be32(const unsigned char* p) {
    return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
}

static int parse_key(const char* text, unsigned char* key) {
    int i;
    if (strlen(text) != 32) return 0;
    for (i = 0; i < 16; ++i) {
        unsigned int b;
        if (sscanf(text + 2 * i, "%2x", &b) != 1) return 0;
        key[i] = (unsigned char)b;
    }
    return 1;
}

static int purchase(int reader, const unsigned char* key, unsigned long amount) {
    unsigned char buf[1024], sw[2], balance[4], len = 0;
    unsigned char iv[8], covered[32], mac1[4], expected[4];
    unsigned char l1 = 0, l2 = 0, tac[4], mac2[4];
    int n = 0, r;
    const unsigned long transaction = 1;

    if ((r = KR_SearchCardMode(reader, 0x41)) != 1) return fail("KR_SearchCardMode", r);
    if ((r = KR_TypeA_Reset(reader, 0x52, 1, &n, buf)) != 1) return fail("KR_TypeA_Reset", r);
    if ((r = KR_FM_Select(reader, 0x04, 9, kAid, 0x00, &len, buf, sw)) != 1)
        return fail("KR_FM_Select", r);
    if (!ok(sw)) return refused("select of the purse", sw);
    if ((r = KR_FM_GetBalance(reader, PURSE, balance, sw)) != 1) return fail("KR_FM_GetBalance", r);
    if (!ok(sw)) return refused("balance", sw);
    printf("balance before   %lu\n", be32(balance));

    r = KR_FM_InitializeForPurchase(reader, PURSE, KEY_INDEX, card_order(amount), 6, kTerminal,
                                    &len, buf, sw);
    if (r != 1) return fail("KR_FM_InitializeForPurchase", r);
    if (!ok(sw)) return refused("initialise for purchase", sw);
    if (len != 15) {
        fprintf(stderr, "purse: the card answered %d bytes to the initialise, not 15\n", len);
        return 1;
    }
    /* balance(4) offline counter(2) overdraw limit(3) key version(1) algorithm(1) random(4) */
    memcpy(iv, buf + 11, 4);
    memcpy(iv + 4, buf + 4, 2);
    iv[6] = (unsigned char)(transaction >> 8);
    iv[7] = (unsigned char)transaction;
    covered[0] = (unsigned char)(amount >> 24);
    covered[1] = (unsigned char)(amount >> 16);
    covered[2] = (unsigned char)(amount >> 8);
    covered[3] = (unsigned char)amount;
    covered[4] = TYPE_PURCHASE;
    memcpy(covered + 5, kTerminal, 6);
    memcpy(covered + 11, kDate, 4);
    memcpy(covered + 15, kTime, 3);
    mac(key, iv, covered, 18, mac1);

    r = KR_FM_DebitForCappPurchase(reader, card_order(transaction), kDate, kTime, mac1, &l1, tac,
                                   &l2, mac2, sw);
    if (r != 1) return fail("KR_FM_DebitForCappPurchase", r);
    if (!ok(sw)) return refused("debit", sw);
    /* The card proves the debit with its MAC over the amount. */
    mac(key, iv, covered, 4, expected);
    if (l2 != 4 || memcmp(mac2, expected, 4) != 0) {
        fprintf(stderr, "purse: the card's MAC of the debit does not check\n");
        return 1;
    }
    printf("purchase         %lu, TAC %02X%02X%02X%02X\n", amount, tac[0], tac[1], tac[2], tac[3]);
    if ((r = KR_FM_GetBalance(reader, PURSE, balance, sw)) != 1) return fail("KR_FM_GetBalance", r);
    if (!ok(sw)) return refused("balance", sw);
    printf("balance after    %lu\n", be32(balance));
    return 0;
}

int main(int argc, char** argv) {
    char host[64];
    unsigned char key[16];
    const char* colon = argc >= 3 && argc <= 4 ? strrchr(argv[1], ':') : NULL;
    char* end = NULL;
    long port;
    unsigned long amount = 100;
    int reader, status;
    if (colon == NULL || colon == argv[1] || (size_t)(colon - argv[1]) >= sizeof host ||
        !parse_key(argv[2], key)) {
        fprintf(stderr, "usage: purse HOST:PORT KEY(32 hex digits) [AMOUNT]\n");
        return 2;
    }
    memcpy(host, argv[1], (size_t)(colon - argv[1]));
    host[colon - argv[1]] = '\0';
    port = strtol(colon + 1, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) {
        fprintf(stderr, "purse: bad port '%s'\n", colon + 1);
        return 2;
    }
    if (argc == 4) {
        amount = strtoul(argv[3], &end, 10);
        if (*end != '\0' || amount == 0 || amount > 0x7FFFFFFFul) {
            fprintf(stderr, "purse: bad amount '%s'\n", argv[3]);
            return 2;
        }
    }

    reader = KR_TCPIPConnectReader(host, (int)port);
    if (reader < 0) return fail("connecting", reader);
    status = purchase(reader, key, amount);
    KR_TCPIPDisConnetAllReader();
    memset(key, 0, sizeof key);
    return status;
}
