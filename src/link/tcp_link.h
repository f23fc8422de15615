// TCP/IP reader list.
#pragma once

namespace kr {

struct TcpLinkState {};

}  // namespace kr
