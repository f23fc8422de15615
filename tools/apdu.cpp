// Command APDUs given on the command line and their exchange, for the subcommands that talk to a
// card or SAM application (apdu, typeb apdu, sam apdu).
#include <cstdio>

#include "tool.h"

namespace kr::tool {

// Errors go into a through Check and do not end the loop, so a string that failed is pushed too.
// The caller must get true from Done() before it uses the list.
std::vector<Bytes> ApduArguments(Args& a, size_t most, const std::string& what) {
    std::vector<Bytes> apdus;
    for (const std::string& s : a.Rest("HEX (a command APDU)")) {
        Bytes b;
        a.Check(ParseHex(s, b) && b.size() >= 4 && b.size() <= most,
                what + " needs 4 to " + std::to_string(most) + " bytes in hex, not '" + s + "'");
        apdus.push_back(b);
    }
    return apdus;
}

int ExchangeApdus(const Context& c, const std::vector<Bytes>& apdus, Json& result,
                  const std::function<int(const Bytes& apdu, int& n, unsigned char* buf)>& send) {
    Json& exchanges = result.Member("exchanges");
    // Set before the loop, so a failure on the first APDU still reports an empty array.
    exchanges = Json::Array();
    std::vector<unsigned char> buf(1024);
    std::string failure;
    for (const Bytes& apdu : apdus) {
        if (!c.json) std::printf(">    %s\n", Hex(apdu).c_str());
        int n = 0;
        const int r = send(apdu, n, buf.data());
        if (r != 1) {
            failure = "exchange of " + Hex(apdu) + ": " + Why(r);
            break;
        }
        // The last two bytes are the status word: 18 bytes received give 16 of data, and sw comes
        // from buf[16] and buf[17]. With 0 or 1 byte there is no status word, and what came counts
        // as data.
        const int data = n >= 2 ? n - 2 : n;
        char sw[8] = "";
        if (n >= 2) std::snprintf(sw, sizeof sw, "%02X%02X", buf[n - 2], buf[n - 1]);
        Json e = Json::Object()
                     .Set("command", Json::HexBytes(apdu.data(), apdu.size()))
                     .Set("response", Json::HexBytes(buf.data(), static_cast<size_t>(data)));
        if (n >= 2) e.Set("sw", sw);
        exchanges.Push(e);
        if (c.json) continue;
        if (n < 2) {
            std::printf("<    %s (no status word)\n", Hex(buf.data(), n).c_str());
        } else {
            std::printf("<    %s%sSW %s\n", Hex(buf.data(), data).c_str(), data ? "  " : "", sw);
        }
    }
    // JSON is emitted after a failure too, so the exchanges before it are kept.
    if (c.json) Emit(result.Set("ok", failure.empty()));
    return failure.empty() ? kExitOk : Error(c.where + ": " + failure);
}

}  // namespace kr::tool
