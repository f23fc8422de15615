// SPDX-License-Identifier: MIT
// ISO 14443 Type A activation, MIFARE Classic, MIFARE Ultralight / Ultralight C and the
// ISO 14443-4 APDU transport.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// Largest payloads: the common 100-byte command buffer and the 1024-byte APDU buffer.
constexpr int kIso14443PayloadSize = 100;
constexpr int kApduPayloadSize = 1024;

int RequestCard(int readerId, int mode, uint16_t* atqa);
int AntiCollide(int readerId, uint8_t* uidLength, Out uid);
int AntiCollideAndSelect(int readerId, int mode, uint8_t* sak, uint8_t* uidLength, Out uid);
// As AntiCollideAndSelect, but 1 on success and the reader's refusal (never 1) or -1 otherwise:
// the export's UID-length result cannot tell a positive status from a UID length.
int AntiCollideAndSelectStatus(int readerId, int mode, uint8_t* sak, uint8_t* uidLength, Out uid);
int CardSelect(int readerId, int uidLength, const uint8_t* uid);
int CardHalt(int readerId);
int KeyDownAuthorization(int readerId, int keyType, int block, int keyIndex);
int KeyAuthorization(int readerId, int keyType, int block, const uint8_t* key);
int ReadaBlock(int readerId, int block, int length, Out data);
int WriteaBlock(int readerId, int block, int length, const uint8_t* data);
int PurseInitial(int readerId, int block, int value);
int PurseRead(int readerId, int block, int* value);
int PurseDecrease(int readerId, int block, int value);
int PurseCharge(int readerId, int block, int value);
int Restore(int readerId, int block);
int Transfer(int readerId, int block);
int ReadM1MultiBlock(int readerId, int firstBlock, int count, int* dataLength, Out data);
int WriteM1MultiBlock(int readerId, int firstBlock, int count, int dataLength, const uint8_t* data);
// The multi-block read and write for callers that need every block: 1 only when the reader
// answered and its first reply byte counts all `count` blocks (a read also brings 16 bytes for
// each), the reader's refusal or -1 otherwise (never 1, which the exports' block-count result
// cannot tell from a refusal with status 1).
int ReadM1Blocks(int readerId, int firstBlock, int count, Out data);
int WriteM1Blocks(int readerId, int firstBlock, int count, const uint8_t* data);
int DownLoadKey(int readerId, int keyIndex, const uint8_t* key);
int RequestAntiandSelect(int readerId, int mode1, int mode2, Out atqa, uint8_t* sak, int reserved,
                         Out uid);
int AntiCollideLevel(int readerId, int level, uint8_t* length, Out data);
int SelectCardLevel(int readerId, int level, uint8_t* sak);
int WriteaBlock0(int readerId, int block, int length, const uint8_t* data);

int UltraLightRead(int readerId, int page, Out data);
int UltraLightWrite(int readerId, int page, const uint8_t* data);
int UltraLightWriteMultiBlock(int readerId, int page, int length, const uint8_t* data);
int UltraLightCAuth(int readerId, const uint8_t* key);
int UltraLightCWriteKey(int readerId, const uint8_t* key);
int UltraLightCConfigAuthProtection(int readerId, int auth0, int auth1);
int TypeAReset(int readerId, int mode, int mode2, int* atsLength, Out ats);
// One command APDU to the activated card; the response keeps the card's SW1 SW2 at its end.
// Shared by the Type A and Type B exports and by the CPU-card layers above.
int TypeACos(int readerId, int apduLength, const uint8_t* apdu, int* responseLength, Out response);
// The same exchange for an APDU built in a Payload, whose secret bytes (PINs, keys) the trace
// masks.
int TypeACos(int readerId, const Payload<kApduPayloadSize>& apdu, int* responseLength,
             Out response);

}  // namespace kr
