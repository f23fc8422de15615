// SPDX-License-Identifier: MIT
// FeliCa cards: Polling, Request Service, Request Response and the unencrypted block read and
// write, carried by reader command 0xC1.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// The FeliCa command parameters of one request take at most this many bytes; a request that
// needs more is refused before anything is sent.
constexpr int kFelicaMaxParameters = 100;
constexpr int kFelicaBlockSize = 16;
constexpr int kFelicaIdSize = 8;

int FelicaPolling(int readerId, int systemCode, int requestCode, int timeSlot, Out idm, Out pmm,
                  Out requestData);
int FelicaRequestService(int readerId, const uint8_t* idm, int nodeCount, const uint8_t* nodeCodes,
                         Out keyVersions);
int FelicaRequestResponse(int readerId, const uint8_t* idm, uint8_t* mode);
int FelicaReadWithoutEncryption(int readerId, const uint8_t* idm, int serviceCount,
                                const uint8_t* serviceCodes, int blockCount, int blockListLength,
                                const uint8_t* blockList, uint8_t* flag1, uint8_t* flag2,
                                Out blockData);
int FelicaWriteWithoutEncryption(int readerId, const uint8_t* idm, int serviceCount,
                                 const uint8_t* serviceCodes, int blockCount, int blockListLength,
                                 const uint8_t* blockList, const uint8_t* blockData, uint8_t* flag1,
                                 uint8_t* flag2);

}  // namespace kr
