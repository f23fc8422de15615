// SPDX-License-Identifier: MIT
// Command APDUs given on the command line or in a script, and their exchange, for the subcommands
// that talk to a card or SAM application (apdu, typeb apdu, sam apdu).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "tool.h"

namespace kr::tool {
namespace {

bool IsHexDigit(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// The APDUs of a script, one a line; false with the reason in `why` for the first line refused.
bool ReadScript(std::istream& in, const std::string& source, size_t most, const std::string& what,
                ApduScript& script, std::string& why) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string text = line.substr(0, line.find('#'));
        size_t digits = 0;
        bool hex = true;
        for (char& ch : text) {
            if (ch == '\t' || ch == '\r') ch = ' ';
            if (ch == ' ' || ch == ':' || ch == '-') continue;
            if (IsHexDigit(ch))
                ++digits;
            else
                hex = false;
        }
        if (hex && digits == 0 && text.find_first_not_of(' ') == std::string::npos) continue;
        const std::string at = "line " + std::to_string(number) + " of " + source;
        // The line is not quoted back: an APDU may carry a PIN or a key.
        if (!hex || digits == 0) {
            why = at + " is not hex (one APDU a line; '#' starts a comment)";
            return false;
        }
        if (digits % 2) {
            why = at + " has an odd number of hex digits";
            return false;
        }
        Bytes b;
        ParseHex(text, b);
        if (b.size() < 4 || b.size() > most) {
            why = at + " has " + std::to_string(b.size()) + (b.size() == 1 ? " byte" : " bytes") +
                  "; " + what + " needs 4 to " + std::to_string(most);
            return false;
        }
        script.apdus.push_back(std::move(b));
        script.lines.push_back(number);
    }
    if (in.bad()) {
        why = "cannot read " + source + ": " + std::strerror(errno);
        return false;
    }
    if (script.apdus.empty()) {
        why = source + " holds no APDU (one a line in hex; '#' starts a comment)";
        return false;
    }
    return true;
}

}  // namespace

ApduScript ApduArguments(Args& a, size_t most, const std::string& what) {
    ApduScript script;
    const auto file = a.StringOption("--file");
    script.keepGoing = a.Flag("--keep-going");
    if (!file) {
        for (const std::string& s : a.Rest("HEX (a command APDU), or --file FILE")) {
            Bytes b;
            a.Check(
                ParseHex(s, b) && b.size() >= 4 && b.size() <= most,
                what + " needs 4 to " + std::to_string(most) + " bytes in hex, not '" + s + "'");
            script.apdus.push_back(b);
        }
        return script;
    }
    a.Check(!a.More(), "give the APDUs as HEX arguments or with --file, not both");
    std::string why;
    if (*file == "-") {
        a.Check(ReadScript(std::cin, "standard input", most, what, script, why), why);
        return script;
    }
    std::ifstream in(*file);
    if (!in) {
        a.Check(false, "--file " + *file + ": " + std::strerror(errno));
        return script;
    }
    a.Check(ReadScript(in, *file, most, what, script, why), why);
    return script;
}

int ExchangeApdus(const Context& c, const ApduScript& script, Json& result,
                  const std::function<int(const Bytes& apdu, int& n, unsigned char* buf)>& send) {
    Json& exchanges = result.Member("exchanges");
    exchanges = Json::Array();
    std::vector<unsigned char> buf(1024);
    int failures = 0;
    for (size_t k = 0; k < script.apdus.size(); ++k) {
        const Bytes& apdu = script.apdus[k];
        if (!c.json) std::printf(">    %s\n", Hex(apdu).c_str());
        int n = 0;
        const int r = send(apdu, n, buf.data());
        if (r != 1) {
            const std::string why = Why(r);
            exchanges.Push(Json::Object()
                               .Set("command", Json::HexBytes(apdu.data(), apdu.size()))
                               .Set("error", why));
            ++failures;
            const std::string line =
                k < script.lines.size() ? " (line " + std::to_string(script.lines[k]) + ")" : "";
            Error(c.where + ": exchange of " + Hex(apdu) + line + ": " + why);
            if (!script.keepGoing) break;
            continue;
        }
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
    if (c.json) Emit(result.Set("ok", failures == 0));
    return failures ? kExitFailed : kExitOk;
}

}  // namespace kr::tool
