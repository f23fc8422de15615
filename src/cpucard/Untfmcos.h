// SPDX-License-Identifier: MIT
// FM COS CPU cards: command APDUs for files, security and the PBOC electronic purse, carried by
// the ISO 14443-4 APDU exchange. The library keeps no card state and computes no cryptogram:
// every MAC, cryptogram and key value is the caller's.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// Files and security.
int FmGetChallenge(int readerId, int length, Out random, Out sw);
int FmExternalAuthenticate(int readerId, int keyId, int length, const uint8_t* cryptogram, Out sw);
int FmInternalAuthenticate(int readerId, int p1, int p2, int length, const uint8_t* data,
                           uint8_t* responseLength, Out response, Out sw);
int FmSelect(int readerId, int p1, int length, const uint8_t* data, int p2, uint8_t* responseLength,
             Out response, Out sw);
int FmReadBinary(int readerId, int sfi, int offset, int le, uint8_t* responseLength, Out response,
                 Out sw);
int FmReadRecord(int readerId, int sfi, int record, int mode, int le, uint8_t* responseLength,
                 Out response, Out sw);
int FmUpdateBinary(int readerId, int sfi, int offset, int length, const uint8_t* data, Out sw);
int FmUpdateRecord(int readerId, int sfi, int record, int mode, int length, const uint8_t* data,
                   Out sw);
int FmAppendRecord(int readerId, int sfi, int length, const uint8_t* data, Out sw);
int FmVerifyPin(int readerId, int reference, int length, const uint8_t* pin, Out sw);
int FmEraseDF(int readerId, Out sw);
int FmWriteKey(int readerId, int p1, int p2, int length, const uint8_t* key, Out sw);
int FmCreateFile(int readerId, int fileId, int length, const uint8_t* data, Out sw);
int FmReadBinaryWithProtected(int readerId, int useSfi, int sfi, int offset, int length,
                              const uint8_t* data, uint16_t* responseLength, Out response, Out sw);
int FmCardBlock(int readerId, int length, const uint8_t* mac, Out sw);
int FmApplicationUnblock(int readerId, int length, const uint8_t* mac, Out sw);
int FmApplicationBlock(int readerId, int p2, int length, const uint8_t* mac, Out sw);
int FmPinUnblock(int readerId, int p1, int length1, const uint8_t* pin, int length2,
                 const uint8_t* mac, Out sw);
int FmReloadPin(int readerId, int p2, int length1, const uint8_t* pin, int length2,
                const uint8_t* mac, Out sw);
int FmChangePin(int readerId, int p2, int length1, const uint8_t* oldPin, int length2,
                const uint8_t* newPin, Out sw);

// The electronic purse. Amounts, the terminal transaction number and the overdraw limit go into
// the APDU least significant byte first.
int FmInitializeForLoad(int readerId, int p2, int keyIndex, int amount, int terminalLength,
                        const uint8_t* terminal, uint8_t* responseLength, Out response, Out sw);
int FmCreditForLoad(int readerId, const uint8_t* date, const uint8_t* time, const uint8_t* mac,
                    uint8_t* responseLength, Out response, Out sw);
int FmInitializeForPurchase(int readerId, int p2, int keyIndex, int amount, int terminalLength,
                            const uint8_t* terminal, uint8_t* responseLength, Out response, Out sw);
int FmDebitForPurchase(int readerId, int transaction, const uint8_t* date, const uint8_t* time,
                       const uint8_t* mac, uint8_t* length1, Out part1, uint8_t* length2, Out part2,
                       Out sw);
// The two exports spelled otherwise than the operations they carry out.
inline int FmUpdaterRecord(int readerId, int sfi, int record, int mode, int length,
                           const uint8_t* data, Out sw) {
    return FmUpdateRecord(readerId, sfi, record, mode, length, data, sw);
}
inline int FmDebitForCappPurchase(int readerId, int transaction, const uint8_t* date,
                                  const uint8_t* time, const uint8_t* mac, uint8_t* length1,
                                  Out part1, uint8_t* length2, Out part2, Out sw) {
    return FmDebitForPurchase(readerId, transaction, date, time, mac, length1, part1, length2,
                              part2, sw);
}
int FmInitializeForUnload(int readerId, int p2, int keyIndex, int amount, int terminalLength,
                          const uint8_t* terminal, uint8_t* responseLength, Out response, Out sw);
int FmCreditForUnload(int readerId, const uint8_t* date, const uint8_t* time, const uint8_t* mac,
                      uint8_t* responseLength, Out response, Out sw);
int FmInitializeForCashWithdraw(int readerId, int p2, int keyIndex, int amount, int terminalLength,
                                const uint8_t* terminal, uint8_t* responseLength, Out response,
                                Out sw);
int FmDebitForCashWithdraw(int readerId, int transaction, const uint8_t* date, const uint8_t* time,
                           const uint8_t* mac, uint8_t* length1, Out part1, uint8_t* length2,
                           Out part2, Out sw);
int FmUpdateOverdrawLimit(int readerId, int limit, const uint8_t* date, const uint8_t* time,
                          const uint8_t* mac, uint8_t* length, Out result, Out sw);
int FmGetTransactionProve(int readerId, int p2, int transaction, uint8_t* length1, Out part1,
                          uint8_t* length2, Out part2, Out sw);
int FmGetBalance(int readerId, int p2, Out balance, Out sw);

}  // namespace kr
