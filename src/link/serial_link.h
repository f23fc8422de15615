// Serial port link entries: opening by number or path, discovery, closing, raw pass-through.
#pragma once

namespace kr {

int ComInitial(int port, int baud);
int ComInitialByName(const char* device, int baud);
int ComFree();
int AutoGetPort();
int FreeSendData(int length, const unsigned char* data);
int FreeReadData(int* length, unsigned char* buffer, int timeout);

}  // namespace kr
