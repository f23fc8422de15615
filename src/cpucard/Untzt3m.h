// SPDX-License-Identifier: MIT
// The ZT3M purse scheme: the reader's firmware runs each step with the CPU card in the field and
// the SAM in its contact slot; the library names the step (a sub-code of command 0xC4), carries
// its parameters and hands back the answer. Two process-wide values keep the status of the last
// step for KR_ZT3M_GetStatus.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

constexpr uint8_t kZT3MCommand = 0xC4;
constexpr int kZT3MUserFileMax = 1024;  // the most one user-file write carries
// The failure result of every step the reader answered but did not carry out, and of a user-file
// write whose length is out of range.
constexpr int kZT3MRefused = -2;

int ZT3MSamReset(int readerId, int param, uint8_t* answerLength, Out answer);
int ZT3MSamInitial(int readerId, int a, int b, const uint8_t* block6, const uint8_t* block16,
                   int c);
int ZT3MSamGetInfo(int readerId, int param, Out id6, int* value);
int ZT3MRequest(int readerId, Out answer);
int ZT3MChangeKey(int readerId, const uint8_t* key1, int a, const uint8_t* key2, int b, Out answer);
int ZT3MReadPublicFile(int readerId, int* count, Out data);
int ZT3MWritePublicFile(int readerId, int a, const uint8_t* data);
int ZT3MReadHolderFile(int readerId, int a, int* count, Out data);
int ZT3MWriteHolderFile(int readerId, int a, const uint8_t* data);
int ZT3MReadUserFile(int readerId, int a, int offset, int length, int* count, Out data);
int ZT3MWriteUserFile(int readerId, int a, int offset, int length, const uint8_t* data);
int ZT3MBalance(int readerId, int* balance);
int ZT3MDebit(int readerId, int a, int amount, const uint8_t* block7, Out answer);
int ZT3MConsume(int readerId, int a, int amount, const uint8_t* block7, Out answer);
int ZT3MRecord(int readerId, int* count, Out data);
// The last card status word (which == 0) or the last reader status (otherwise), 0 to 65535.
int ZT3MGetStatus(int which);

}  // namespace kr
