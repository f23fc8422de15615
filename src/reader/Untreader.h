// Reader management: the line-speed command, identity, indicators, search mode.
#pragma once

namespace kr {

int ComNewBound(int readerId, int baud);
int GetReaderID(int readerId);
int GetReaderVersion(int readerId);

}  // namespace kr
