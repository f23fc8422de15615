// SPDX-License-Identifier: MIT
// Card events: waits that poll the field for a card of some technologies or for a card's leaving,
// the kind of a card from its activation data and a few probes, and the cancellation of waits.
// Built on the families' own commands (Type A, Type B, ISO 15693, FeliCa, NTAG).
#pragma once
#include <cstddef>
#include <cstdint>

#include "kreader.h"

namespace kr {

// The part of KR_CardInfo a caller must give (size, technology, kind, uidLength, uid), and the
// largest size taken as meant (beyond it a size field is garbage).
constexpr int kCardInfoMinSize = static_cast<int>(offsetof(KR_CardInfo, atqa));
constexpr int kCardInfoMaxSize = 65536;

int WaitForCard(int readerId, int technologies, int timeoutMs, KR_CardInfo* card);
int WaitForCardRemoval(int readerId, const KR_CardInfo* card, int timeoutMs);
int IdentifyCard(int readerId, KR_CardInfo* card);
int CancelWait(int readerId);
int SetPollInterval(int ms);

// The kinds as far as data already in hand tell them (no exchange): pure, for the waits, the
// identification and its tests.
//   atqa: the two ATQA bytes in the order received; sak: the SAK.
int TypeAKind(const uint8_t atqa[2], uint8_t sak);
//   A GET_VERSION answer of an Ultralight-family tag; KR_KIND_UNKNOWN when it names none known.
int VersionKind(const uint8_t* version, size_t length);
//   The ATS of an ISO 14443-4 Type A card, with its ATQA: MIFARE Plus, DESFire or ISO 14443-4.
int AtsKind(const uint8_t* ats, size_t length, const uint8_t atqa[2]);
//   The ATQB (12 bytes: 0x50, PUPI, application data, protocol info).
int AtqbKind(const uint8_t atqb[12]);
//   An ISO 15693 UID as delivered (least significant byte first) and the IC reference of its
//   system information (-1 when unknown).
int Iso15693Kind(const uint8_t uid[8], int icReference);
//   A FeliCa PMm.
int FelicaKind(const uint8_t pmm[8]);
// The English name of a kind ("unknown" for a value that is none).
const char* KindName(int kind);

}  // namespace kr
