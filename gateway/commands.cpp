// SPDX-License-Identifier: MIT
// The commands a reader takes on kreader/<site>/<reader>/cmd: a fixed set, each checked before
// anything is sent, run by the reader's worker between two polls. Their arguments are never
// logged: some carry keys.
#include <algorithm>
#include <cstring>

#include "gateway.h"
#include "log.h"

namespace gw {

namespace {

// Turns JSON command messages into reader calls and JSON answers. Gateway::HandleCommand parses a
// payload, vets its reply topic, deadline, target reader and connection, then submits a shared
// Command to that reader's worker and keeps it in a pending list. ReaderWorker::Execute runs a
// command, and ExpireCommands answers those whose deadline passes first. The argument helpers
// throw this type with a text for the sender, which Execute turns into a bad_argument answer, so
// they belong inside its try block. Both gateway methods touch the pending list only under
// pendingMu_.
struct BadArgument {
    std::string why;
};

// Each refusal and failure here takes this shape: ok false, a fixed code a program can branch on,
// and a text for people.
json Error(const std::string& code, const std::string& why) {
    return {{"ok", false}, {"code", code}, {"error", why}};
}

// Prefers the library's last error text and falls back to the text for result code r when there is
// none. The buffer starts zeroed, so a call that writes nothing gives an empty string.
std::string ResultText(int r) {
    char text[256] = {0};
    if (KR_GetLastErrorText(text, sizeof text) > 0) return text;
    KR_GetResultText(r, text, sizeof text);
    return text;
}

// The step's name goes in front of the library's text, so a failed buzzer call reads "beep: " and
// then the reason.
json Failed(const char* what, int r) {
    return Error("reader_error", std::string(what) + ": " + ResultText(r));
}

// Bytes from a hex text of exactly `length` bytes (any length when 0, at most `max`).
std::vector<unsigned char> HexArg(const json& req, const char* key, size_t length,
                                  size_t max = 1024) {
    if (!req.contains(key) || !req[key].is_string())
        throw BadArgument{std::string(key) + " needs a hex string"};
    const std::string s = req[key];
    // Has to come before the loop, which reads s[i + 1] for each even i.
    if (s.size() % 2) throw BadArgument{std::string(key) + " needs an even number of hex digits"};
    std::vector<unsigned char> out;
    for (size_t i = 0; i < s.size(); i += 2) {
        // Gives 0 to 15 for either letter case, or throws out of the whole helper. "4F" gives 4
        // and 15, and 4 << 4 | 15 is 0x4F.
        auto digit = [&](char ch) -> int {
            if (ch >= '0' && ch <= '9') return ch - '0';
            if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
            if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
            throw BadArgument{std::string(key) + " holds a character that is not a hex digit"};
        };
        out.push_back(static_cast<unsigned char>(digit(s[i]) << 4 | digit(s[i + 1])));
    }
    // With length 6 only 12 digits pass. With length 0 this test is skipped and the next one alone
    // bounds the size; an empty string counts as even above and is refused there.
    if (length && out.size() != length)
        throw BadArgument{std::string(key) + " needs " + std::to_string(length) + " bytes"};
    if (out.empty() || out.size() > max)
        throw BadArgument{std::string(key) + " needs 1 to " + std::to_string(max) + " bytes"};
    return out;
}

// A fallback makes the key optional, but a key that is present and wrong is refused all the same.
int IntArg(const json& req, const char* key, int lo, int hi, std::optional<int> fallback = {}) {
    if (!req.contains(key)) {
        if (fallback) return *fallback;
        throw BadArgument{std::string(key) + " is missing"};
    }
    if (!req[key].is_number_integer()) throw BadArgument{std::string(key) + " needs an integer"};
    // Held as a long long until the range is checked, so 4294967296 is refused rather than cut
    // down to 0 by the cast.
    const long long v = req[key];
    if (v < lo || v > hi)
        throw BadArgument{std::string(key) + " needs " + std::to_string(lo) + " to " +
                          std::to_string(hi)};
    return static_cast<int>(v);
}

// The fallback goes back as given, without a check against n. The led command relies on this: it
// passes an empty list to notice that the key is missing.
std::vector<int> ByteList(const json& req, const char* key, size_t n, std::vector<int> fallback) {
    if (!req.contains(key)) return fallback;
    if (!req[key].is_array() || req[key].size() != n)
        throw BadArgument{std::string(key) + " needs a list of " + std::to_string(n) +
                          " numbers from 0 to 255"};
    std::vector<int> out;
    for (const json& v : req[key]) {
        if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255)
            throw BadArgument{std::string(key) + " needs numbers from 0 to 255"};
        out.push_back(v.get<int>());
    }
    return out;
}

// A missing key_type means key A. One that is not a string becomes "?", which matches neither
// letter and so ends in the same refusal as a wrong letter.
int KeyType(const json& req) {
    const std::string t = req.contains("key_type") && req["key_type"].is_string()
                              ? req["key_type"].get<std::string>()
                              : (req.contains("key_type") ? "?" : "A");
    if (t == "A" || t == "a") return KR_KEY_A;
    if (t == "B" || t == "b") return KR_KEY_B;
    throw BadArgument{"key_type needs \"A\" or \"B\""};
}

// A negative length counts as 0, since the cast to size_t would turn -1 into a huge one.
std::string TextOf(const unsigned char* p, int n) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(std::max(n, 0)));
}

}  // namespace

// The commands that carry a key or a PIN: refused on a connection without TLS unless the
// configuration allows them. An APDU counts when its instruction is one that carries a PIN or
// key (VERIFY, CHANGE / RESET REFERENCE DATA, EXTERNAL AUTHENTICATE, and the key loading
// instructions of the common schemes).
bool CarriesSecret(const std::string& name, const json& req) {
    // Execute demands a key for both MIFARE commands, so they count whatever the request holds;
    // for the NDEF commands the key is optional and its presence decides.
    if (name == "mifare_read" || name == "mifare_write") return true;
    if (name == "ndef_read" || name == "ndef_write") return req.contains("key");
    if (name == "apdu" && req.contains("apdu") && req["apdu"].is_string()) {
        const std::string a = req["apdu"];
        if (a.size() < 4) return false;
        // The instruction is the second byte of an APDU, digits 2 and 3 of the text: "00A40400"
        // gives 0xA4, which is not listed, and "00200001" gives 0x20, which is.
        const int ins = std::stoi(a.substr(2, 2), nullptr, 16);
        static const int kSecret[] = {0x20, 0x21, 0x24, 0x2C, 0x82, 0xD4, 0xD8, 0xDA, 0x5E};
        return std::find(std::begin(kSecret), std::end(kSecret), ins) != std::end(kSecret);
    }
    return false;
}

// HandleCommand refuses names outside this table before they reach a worker, so a new command
// needs an entry here besides its branch in Execute, and a case in CarriesSecret if it carries a
// key.
const char* const kCommandNames[] = {"info",         "beep",      "led",        "display",
                                     "antenna",      "ndef_read", "ndef_write", "mifare_read",
                                     "mifare_write", "apdu"};

bool KnownCommand(const std::string& name) {
    return std::find(std::begin(kCommandNames), std::end(kCommandNames), name) !=
           std::end(kCommandNames);
}

// Runs one command on this worker's reader and returns the answer. The branches down to antenna
// work without a card; those after the present_ test use card_ to choose the protocol or to refuse
// the card.
json ReaderWorker::Execute(Command& cmd) {
    const json& q = cmd.request;
    const int id = c_.readerId;
    try {
        if (cmd.name == "info") {
            const int firmware = KR_GetReaderVersion(id);
            if (firmware < 0) return Failed("version", firmware);
            unsigned char serial[1024];
            const int n = KR_GetReaderSerial(id, serial);
            char version[16];
            // Pads to four hex digits: a firmware value of 258 becomes "0x0102".
            std::snprintf(version, sizeof version, "0x%04X", firmware);
            json r = {{"ok", true},
                      {"reader", c_.name},
                      {"firmware", version},
                      {"technologies", c_.technologies},
                      {"poll_ms", c_.pollMs}};
            // The serial is optional: when it cannot be read the member is left out and info still
            // succeeds. The cap keeps Hex inside the buffer.
            if (n > 0) r["serial"] = Hex(serial, static_cast<size_t>(std::min(n, 1023)));
            // The card member is there in both cases, and null means that no card is present.
            if (present_)
                r["card"] = {{"uid", Hex(card_.uid, static_cast<size_t>(card_.uidLength))},
                             {"kind", std::string(card_.kindName)}};
            else
                r["card"] = nullptr;
            return r;
        }
        if (cmd.name == "beep") {
            const auto v = ByteList(q, "values", 3, {10, 1, 1});
            const int r = KR_Buzzer(id, v[0], v[1], v[2]);
            return r == KR_OK ? json{{"ok", true}} : Failed("beep", r);
        }
        if (cmd.name == "led") {
            const auto v = ByteList(q, "values", 5, {});
            // ByteList gives either exactly five numbers or the empty fallback, so empty means the
            // key was missing, and v[0] to v[4] exist after this line.
            if (v.empty()) throw BadArgument{"values is missing (five numbers from 0 to 255)"};
            const int r = KR_Led(id, v[0], v[1], v[2], v[3], v[4]);
            return r == KR_OK ? json{{"ok", true}} : Failed("led", r);
        }
        if (cmd.name == "display") {
            if (!q.contains("text") || !q["text"].is_string())
                throw BadArgument{"text needs a string"};
            const std::string text = q["text"];
            // This counts bytes. The next check admits only one-byte characters, so for a text
            // that passes both, bytes and characters are the same. An empty text passes.
            if (text.size() > 16) throw BadArgument{"text needs at most 16 characters"};
            for (unsigned char ch : text)
                if (ch < 0x20 || ch > 0x7E) throw BadArgument{"text needs printable ASCII"};
            int align = KR_ALIGN_LEFT;
            if (q.contains("align")) {
                // An align that is not a string becomes empty, matches none of the names and is
                // refused below.
                const std::string a = q["align"].is_string() ? q["align"].get<std::string>() : "";
                if (a == "left")
                    align = KR_ALIGN_LEFT;
                else if (a == "centre" || a == "center")
                    align = KR_ALIGN_CENTRE;
                else if (a == "right")
                    align = KR_ALIGN_RIGHT;
                else
                    throw BadArgument{"align needs left, centre or right"};
            }
            const int r = KR_LEDDisplay(id, align, text.c_str());
            return r == KR_OK ? json{{"ok", true}} : Failed("display", r);
        }
        if (cmd.name == "antenna") {
            // There is no default, and 1 or "true" does not count as a boolean.
            if (!q.contains("on") || !q["on"].is_boolean())
                throw BadArgument{"on needs true or false"};
            const int r = KR_AntennaStatus(id, q["on"].get<bool>() ? 1 : 0);
            return r == KR_OK ? json{{"ok", true}} : Failed("antenna", r);
        }
        // The card commands: on the card in the field now.
        if (!present_) return Error("no_card", "no card in the field of " + c_.name);
        if (cmd.name == "mifare_read" || cmd.name == "mifare_write") {
            // The arguments are checked ahead of the card's technology, so a bad block or key is
            // reported as bad_argument even when the card is the wrong one.
            const int block = IntArg(q, "block", 0, 255);
            const int keyType = KeyType(q);
            const auto key = HexArg(q, "key", 6);
            std::vector<unsigned char> data;
            if (cmd.name == "mifare_write") data = HexArg(q, "data", 16);
            // Only the technology is tested, not the kind: any Type A card goes on to the
            // authentication, whose result then decides.
            if (card_.technology != KR_TECH_TYPE_A)
                return Error("wrong_card", "the card is not a MIFARE Classic card");
            // MIFARE Classic opens a block only after its sector has been authenticated, so each
            // read or write does this first and relies on no earlier command.
            int r = KR_KeyAuthorization(id, keyType, block, key.data());
            if (r != KR_OK)
                return Error("auth_failed",
                             "authentication of block " + std::to_string(block) + " failed");
            if (cmd.name == "mifare_read") {
                unsigned char out[16];
                r = KR_ReadaBlock(id, block, 16, out);
                if (r != KR_OK) return Failed("read", r);
                return {{"ok", true}, {"block", block}, {"data", Hex(out, 16)}};
            }
            r = KR_WriteaBlock(id, block, 16, data.data());
            return r == KR_OK ? json{{"ok", true}, {"block", block}} : Failed("write", r);
        }
        if (cmd.name == "apdu") {
            const auto apdu = HexArg(q, "apdu", 0, 1024);
            // HexArg has no lower bound beyond one byte, so the four header bytes of an APDU
            // (class, instruction and two parameters) are asked for here.
            if (apdu.size() < 4) throw BadArgument{"apdu needs at least 4 bytes"};
            unsigned char response[1024];
            int length = 0;
            int r;
            if (card_.technology == KR_TECH_TYPE_A) {
                // The named kinds pass at once; for others bit 0x20 of the SAK decides, by which
                // ISO 14443-3 marks a card that speaks ISO 14443-4. SAK 0x28 passes and 0x08 is
                // refused.
                if (card_.kind != KR_KIND_ISO14443_4 && card_.kind != KR_KIND_MIFARE_DESFIRE &&
                    card_.kind != KR_KIND_MIFARE_PLUS && !(card_.sak & 0x20))
                    return Error("wrong_card", "the card is not an ISO 14443-4 card");
                unsigned char ats[1024];
                int atsLength = 0;
                // A Type A card goes through this step before each APDU; the ATS it gives is not
                // passed on. The Type B branch sends its APDU without such a step.
                r = KR_TypeA_Reset(id, KR_WUPA, 0x01, &atsLength, ats);
                if (r != KR_OK) return Failed("activation", r);
                r = KR_TypeA_COS(id, static_cast<int>(apdu.size()), apdu.data(), &length, response);
            } else if (card_.technology == KR_TECH_TYPE_B) {
                r = KR_TypeB_COS(id, static_cast<int>(apdu.size()), apdu.data(), &length, response);
            } else {
                return Error("wrong_card", "the card is not an ISO 14443-4 card");
            }
            if (r != KR_OK) return Failed("apdu", r);
            // Hex reads this many bytes from response, so the length must stay within the 1024 of
            // the buffer.
            length = std::clamp(length, 0, 1024);
            json out = {{"ok", true}, {"response", Hex(response, static_cast<size_t>(length))}};
            // The status word is the last two bytes: for 6F 00 90 00 the length is 4, the offset
            // 2, and sw is 90 00. The same bytes also stay in response.
            if (length >= 2) out["sw"] = Hex(response + length - 2, 2);
            return out;
        }
        if (cmd.name == "ndef_read" || cmd.name == "ndef_write") {
            std::vector<unsigned char> key;
            if (q.contains("key")) key = HexArg(q, "key", 0, 16);
            json records = json::array();
            if (cmd.name == "ndef_write") {
                if (!q.contains("records") || !q["records"].is_array() || q["records"].empty() ||
                    q["records"].size() > 50)
                    throw BadArgument{"records needs a list of 1 to 50 records"};
                // Only the shape of the list is checked so far; the members of each record are
                // checked as the record is added.
                records = q["records"];
            }
            // Cards that speak ISO 14443-4, by kind or by SAK bit 0x20, use the Ex calls with the
            // Type 4 tag type. For others the plain calls name no type.
            const bool type4 = card_.technology == KR_TECH_TYPE_A &&
                               (card_.kind == KR_KIND_ISO14443_4 || (card_.sak & 0x20));
            // The calls that fill and list the NDEF container take no reader id, so the workers
            // have to take turns. The lock is held from the reset to the last getter; without it,
            // records of two readers could mix.
            std::lock_guard<std::mutex> l(g_.ndefMutex);
            KR_NDEF_Initial();
            // Starts from an empty list, so that a write sends this request's records and no
            // others.
            KR_NDEF_ClearRecords();
            if (!key.empty()) KR_NDEF_SetKey(key.data(), static_cast<int>(key.size()));
            if (cmd.name == "ndef_write") {
                for (const json& rec : records) {
                    int n = -1;
                    // The first member that holds a string decides: a record with both uri and
                    // text is written as a URI, and a uri that is a number is passed over.
                    if (rec.contains("uri") && rec["uri"].is_string()) {
                        const std::string uri = rec["uri"];
                        int prefix = 0;
                        const int code = KR_NDEF_UriCode(uri.c_str(), &prefix);
                        const std::string rest = uri.substr(static_cast<size_t>(prefix));
                        // Code 0 would make a Text record: a URI without a known prefix is
                        // written as code 0x00 through the record form that names its type.
                        if (code > 0)
                            n = KR_NDEF_AddRecord(
                                code, static_cast<int>(rest.size()),
                                reinterpret_cast<const unsigned char*>(rest.data()));
                        else
                            n = KR_NDEF_AddRecordEx(
                                KR_NDEF_TNF_WELL_KNOWN, 1,
                                reinterpret_cast<const unsigned char*>("U"), 0,
                                static_cast<int>(uri.size()),
                                reinterpret_cast<const unsigned char*>(uri.data()));
                    } else if (rec.contains("text") && rec["text"].is_string()) {
                        const std::string text = rec["text"];
                        n = KR_NDEF_AddRecord(0, static_cast<int>(text.size()),
                                              reinterpret_cast<const unsigned char*>(text.data()));
                    } else if (rec.contains("mime") && rec["mime"].is_string()) {
                        const std::string type = rec["mime"];
                        // The data is required here: HexArg refuses a missing or empty one, and
                        // more than 255 bytes.
                        const auto data = HexArg(rec, "data", 0, 255);
                        n = KR_NDEF_AddMIMERecord(
                            static_cast<int>(type.size()),
                            reinterpret_cast<const unsigned char*>(type.data()),
                            static_cast<int>(data.size()), data.data());
                    } else {
                        throw BadArgument{"each record needs uri, text, or mime with data"};
                    }
                    // Checked after each record and before the save, so a list with one bad record
                    // puts nothing on the tag.
                    if (n < 0) throw BadArgument{"a record is too long"};
                }
                const int r = type4 ? KR_NDEF_SaveEx(id, KR_NDEF_TAG_TYPE4) : KR_NDEF_Save(id);
                KR_NDEF_Free();
                // Unlike the calls compared with KR_OK, a save counts as done when it returns 1 or
                // more.
                if (r < 1) return Failed("ndef write", r);
                return {{"ok", true}, {"records", records.size()}};
            }
            const int n = type4 ? KR_NDEF_ReadEx(id, KR_NDEF_TAG_TYPE4) : KR_NDEF_Read(id);
            // Zero has two meanings. With no error set the read went through and the answer is an
            // empty list; with an error set the read failed.
            if (n < 0 || (n == 0 && KR_GetLastError() != KR_ERROR_NONE)) {
                // The answer is built ahead of KR_NDEF_Free because its text comes from the
                // library's last error, which a further call might replace.
                const json e = Failed("ndef read", n);
                KR_NDEF_Free();
                return e;
            }
            json out = json::array();
            for (int i = 0; i < n; ++i) {
                unsigned char tnf = 0, typeLength = 0, uriCode = 0, type[256], data[256];
                int dataLength = 0;
                // Any result but 1 ends the list, and the records gathered so far are still
                // returned.
                if (KR_NDEF_GetRecordEx(i, &tnf, &typeLength, type, &uriCode, &dataLength, data) !=
                    1)
                    break;
                json rec = {{"tnf", tnf}, {"type", TextOf(type, typeLength)}};
                // Type "U" has to be tested before the uriCode == 0 case below: a URI stored with
                // code 0 would otherwise be listed as text.
                if (tnf == KR_NDEF_TNF_WELL_KNOWN && TextOf(type, typeLength) == "U") {
                    char prefix[KR_NDEF_URI_PREFIX_SIZE] = {0};
                    KR_NDEF_UriPrefix(uriCode, prefix, sizeof prefix);
                    // Undoes the split made on writing: the characters the code stands for go back
                    // in front of the rest.
                    rec["uri"] = std::string(prefix) + TextOf(data, dataLength);
                } else if (tnf == KR_NDEF_TNF_WELL_KNOWN && uriCode == 0) {
                    rec["text"] = TextOf(data, dataLength);
                } else {
                    rec["data"] = Hex(data, static_cast<size_t>(std::clamp(dataLength, 0, 255)));
                }
                out.push_back(rec);
            }
            KR_NDEF_Free();
            return {{"ok", true}, {"records", out}};
        }
    } catch (const BadArgument& b) {
        return Error("bad_argument", b.why);
    } catch (const json::exception&) {
        // Covers conversions that the branches do not test for themselves, so a json type error
        // becomes an answer and does not leave the worker's call.
        return Error("bad_argument", "an argument has the wrong type");
    }
    // HandleCommand already refuses unknown names, so this is reached only if a name is in
    // kCommandNames without a branch above.
    return Error("unknown_command", "unknown command '" + cmd.name + "'");
}

// The reply topic, id and name are taken from the payload first, so that the refusals further down
// can be answered to the right place. After that each check returns at the first failure, and only
// a command that passes them all reaches a worker.
void Gateway::HandleCommand(const std::string& topic, const std::string& payload,
                            const std::string& responseTopic, const std::string& correlation) {
    ++commands_;
    auto cmd = std::make_shared<Command>();
    cmd->replyTopic = responseTopic;
    cmd->correlation = correlation;
    // Counted from arrival, so time spent waiting for the worker is included. A valid timeout_ms
    // replaces it below.
    cmd->deadline = SteadyClock::now() + std::chrono::milliseconds(c_.commandTimeoutMs);
    // With exceptions switched off, a malformed payload gives a discarded value. That is not an
    // object, so it ends as bad_request below.
    json req = json::parse(payload, nullptr, false);
    if (req.is_object()) {
        // The response topic that came with the message wins; reply_to is read only when there is
        // none.
        if (cmd->replyTopic.empty() && req.contains("reply_to") && req["reply_to"].is_string())
            cmd->replyTopic = req["reply_to"];
        if (req.contains("id")) cmd->id = req["id"];
        if (req.contains("command") && req["command"].is_string()) cmd->name = req["command"];
    }
    // A reply topic is one an application listens on: not a wildcard, not a system topic, and
    // not one of the topics the gateways publish their events and states on.
    const std::string& rt = cmd->replyTopic;
    auto endsWith = [&](const char* s) {
        // The size test below has to come first: rt.size() - n would wrap for an ending longer
        // than the topic.
        const size_t n = std::strlen(s);
        return rt.size() >= n && rt.compare(rt.size() - n, n, s) == 0;
    };
    if (!rt.empty() && (rt.find_first_of("+#") != std::string::npos || rt[0] == '$' ||
                        endsWith("/card") || endsWith("/status") || endsWith("/cmd") ||
                        endsWith("/tag") || rt.rfind("homeassistant/", 0) == 0)) {
        // Logged and counted but not answered, since the answer would go to the very topic being
        // refused.
        Log("command on %s: reply topic refused", topic.c_str());
        ++commandErrors_;
        return;
    }
    auto refuse = [&](const std::string& code, const std::string& why) {
        Answer(*cmd, Error(code, why));
    };
    if (!req.is_object()) return refuse("bad_request", "the payload is not a JSON object");
    if (cmd->name.empty()) return refuse("bad_request", "command needs a string");
    if (!KnownCommand(cmd->name))
        return refuse("unknown_command", "unknown command '" + cmd->name + "'");
    if (req.contains("timeout_ms")) {
        // The range is tested as a long long, so get<int> below sees only values that fit.
        if (!req["timeout_ms"].is_number_integer() || req["timeout_ms"].get<long long>() < 1 ||
            req["timeout_ms"].get<long long>() > 600000)
            return refuse("bad_argument", "timeout_ms needs 1 to 600000");
        cmd->deadline =
            SteadyClock::now() + std::chrono::milliseconds(req["timeout_ms"].get<int>());
    }
    // The reader: the topic's level, or the "reader" member on the gateway's own topic.
    std::string reader;
    const std::string prefix = "kreader/" + c_.site + "/";
    if (topic == GatewayTopic("cmd")) {
        if (!req.contains("reader") || !req["reader"].is_string())
            return refuse("bad_request", "reader needs the name of one of this gateway's readers");
        reader = req["reader"];
    } else if (topic.rfind(prefix, 0) == 0 && topic.size() > prefix.size() + 4 &&
               topic.compare(topic.size() - 4, 4, "/cmd") == 0) {
        // For site "s1" the prefix "kreader/s1/" has 11 characters, so "kreader/s1/door/cmd" with
        // 19 gives 19 - 11 - 4 = 4, the name "door". The size test above makes sure that at least
        // one character is left.
        reader = topic.substr(prefix.size(), topic.size() - prefix.size() - 4);
    }
    // A topic that fits neither form leaves the name empty, which the configuration does not allow
    // for a reader, so it ends as unknown_reader.
    const auto it = byName_.find(reader);
    if (it == byName_.end())
        return refuse("unknown_reader", "reader '" + reader + "' is not on gateway " + c_.name);
    if (!serving_)
        return refuse("not_served", "gateway " + c_.name + " is standing by for " + c_.active);
    cmd->name = req["command"];
    // req is moved from here on; later code has to read cmd->request.
    cmd->request = std::move(req);
    if (CarriesSecret(cmd->name, cmd->request) && !c_.broker.tls && !c_.allowKeysWithoutTls)
        return refuse("needs_tls",
                      "the command carries a key or PIN: refused on a connection without TLS");
    Log("command %s for reader %s", cmd->name.c_str(), reader.c_str());
    it->second->Submit(cmd);
    std::lock_guard<std::mutex> l(pendingMu_);
    // The worker shares this Command and may have answered it before it is listed. That does no
    // harm: ExpireCommands drops entries marked as answered.
    pending_.push_back(cmd);
}

void Gateway::ExpireCommands() {
    std::vector<std::shared_ptr<Command>> expired;
    {
        std::lock_guard<std::mutex> l(pendingMu_);
        const auto now = SteadyClock::now();
        // Compacts the list in place; keep marks the end of what stays. From answered, waiting,
        // late, the waiting one moves to slot 0, the late one goes to expired, and the erase
        // leaves one entry.
        auto keep = pending_.begin();
        for (auto& c : pending_) {
            if (c->answered) continue;
            if (now >= c->deadline)
                expired.push_back(c);
            else
                *keep++ = c;
        }
        pending_.erase(keep, pending_.end());
    }
    // Answered after the lock is released, so that sending does not hold up HandleCommand.
    for (auto& c : expired)
        Answer(*c, Error("timeout",
                         "the command timed out: the reader did not get to it or did "
                         "not finish it in time"));
}

}  // namespace gw
