// SPDX-License-Identifier: MIT
// Reader management: the line-speed command, identity, indicators, search mode, configuration,
// reader memory and I/O.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// Declares the calls that manage one reader, picked by the id that each takes first; each returns
// an int, and results that do not fit in it come back through an Out argument, with an int* before
// it where the length is reported too.
int ComNewBound(int readerId, int baud);

int SetReaderID(int readerId, int address);
// With no output argument, the return value is the only way back for the address.
int GetReaderID(int readerId);
int GetReaderVersion(int readerId);
int GetReaderSerial(int readerId, Out serial);
int GetReaderNo(int readerId, Out number);
// No length goes with the pointer, so the callee cannot tell how many bytes the caller holds.
int SetReaderNo(int readerId, const uint8_t* number);
int Buzzer(int readerId, int v1, int v2, int v3);
int Led(int readerId, int v1, int v2, int v3, int v4, int v5);
int LEDDisplay(int readerId, int alignment, const char* text);
int AntennaStatus(int readerId, int on);
int SearchCardMode(int readerId, int mode);
int SearchCardModeEx(int readerId, int mode, int parameter);
int HFSelectAntenna(int readerId, int antenna);

int LFCardReadID(int readerId, Out id);
int WriteReaderMemory(int readerId, int address, int length, const uint8_t* data);
int ReadReaderMemory(int readerId, int address, int length, Out data);
int SetParam(int readerId, int selector, int length, const uint8_t* data);
// The length and data pair is input; the reply's length arrives separately in outLength.
int GetParam(int readerId, int selector, int length, const uint8_t* data, int* outLength, Out out);
int Set433ModuleParam(int readerId, const uint8_t* params);
int Get433ModuleParam(int readerId, Out params);
int SendCMD(int readerId, int command, int timeout, int length, const uint8_t* data, int* outLength,
            Out out);
// The input's state can come back only as the return value.
int GetIOValue(int readerId, int input);
int GetDataFromPLC(int readerId, int* outLength, Out out);
int SetDataToPLC(int readerId, int length, const uint8_t* data);
int SetConfigActiveUSB(int readerId, int length, const uint8_t* data);
int GetConfigActiveUSB(int readerId, int* outLength, Out out);

}  // namespace kr
