// `kreader ndef encode|decode`: build an NDEF message in the library's container and print its
// tag images, or list the records of an image. Nothing here talks to a reader.
#include <cstdio>
#include <string>
#include <vector>

#include "kreader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// URI identifier codes of the NFC Forum URI record type; the longest matching prefix is used.
const char* const kUriPrefixes[] = {"",
                                    "http://www.",
                                    "https://www.",
                                    "http://",
                                    "https://",
                                    "tel:",
                                    "mailto:",
                                    "ftp://anonymous:anonymous@",
                                    "ftp://ftp.",
                                    "ftps://",
                                    "sftp://",
                                    "smb://",
                                    "nfs://",
                                    "ftp://",
                                    "dav://",
                                    "news:",
                                    "telnet://",
                                    "imap:",
                                    "rtsp://",
                                    "urn:",
                                    "pop:",
                                    "sip:",
                                    "sips:",
                                    "tftp:",
                                    "btspp://",
                                    "btl2cap://",
                                    "btgoep://",
                                    "tcpobex://",
                                    "irdaobex://",
                                    "file://",
                                    "urn:epc:id:",
                                    "urn:epc:tag:",
                                    "urn:epc:pat:",
                                    "urn:epc:raw:",
                                    "urn:epc:",
                                    "urn:nfc:"};
constexpr int kUriPrefixCount = static_cast<int>(sizeof kUriPrefixes / sizeof kUriPrefixes[0]);

const unsigned char* U8(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
int Len(const std::string& s) { return static_cast<int>(s.size()); }

// Code 0 stands for a Text record in the message model, so a URI needs a known prefix.
int UriCode(const std::string& uri, std::string& rest) {
    int best = 0;
    size_t bestLength = 0;
    for (int i = 1; i < kUriPrefixCount; ++i) {
        const std::string p = kUriPrefixes[i];
        if (uri.compare(0, p.size(), p) == 0 && p.size() > bestLength) {
            best = i;
            bestLength = p.size();
        }
    }
    rest = uri.substr(bestLength);
    return best;
}

std::string Printable(const unsigned char* p, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (p[i] < 0x20 || p[i] == 0x7F) return Hex(p, n);
        s += static_cast<char>(p[i]);
    }
    return "\"" + s + "\"";
}

struct Record {
    std::string option, value;
    int uriCode = 0;
    std::string type, data;  // type: the media or external type; data: text, URI rest or payload
};

// Checks one record option before anything is added: false with the reason.
bool ParseRecord(const std::string& option, const std::string& value, Record& r, std::string& why) {
    r.option = option;
    r.value = value;
    if (option == "--text") {
        r.data = value;
        why = "a text record holds at most 252 bytes";
        return value.size() <= 252;
    }
    if (option == "--uri") {
        r.uriCode = UriCode(value, r.data);
        if (r.uriCode == 0) {
            why = "no URI identifier code fits '" + value + "' (e.g. https://, tel:, mailto:)";
            return false;
        }
        why = "the URI after its prefix holds at most 254 bytes";
        return r.data.size() <= 254;
    }
    const char separator = option == "--mime" ? ':' : '=';
    const size_t at = value.find(separator);
    if (at == std::string::npos || at == 0) {
        why = option + " needs TYPE" + separator + "DATA, not '" + value + "'";
        return false;
    }
    r.type = value.substr(0, at);
    r.data = value.substr(at + 1);
    why = "a type or its data holds at most 255 bytes";
    return r.type.size() <= 255 && r.data.size() <= 255;
}

int Add(const Record& r) {
    if (r.option == "--text") return KR_NDEF_AddRecord(0, Len(r.data), U8(r.data));
    if (r.option == "--uri") return KR_NDEF_AddRecord(r.uriCode, Len(r.data), U8(r.data));
    if (r.option == "--mime") {
        return KR_NDEF_AddMIMERecord(Len(r.type), U8(r.type), Len(r.data), U8(r.data));
    }
    return KR_NDEF_AddExternalRecord(Len(r.type), U8(r.type), Len(r.data), U8(r.data));
}

// The records of the message container: printed, or returned as JSON objects.
Json ListRecords(int count, bool json) {
    Json list = Json::Array();
    for (int i = 0; i < count; ++i) {
        unsigned char tnf = 0, typeLength = 0, uri = 0, type[256], data[256];
        int n = 0;
        if (KR_NDEF_GetRecordEx(i, &tnf, &typeLength, type, &uri, &n, data) != 1) break;
        const std::string typeText(type, type + typeLength), dataText(data, data + n);
        Json r = Json::Object().Set("tnf", tnf).Set("type", typeText);
        std::string shown;
        if (tnf == 2 || tnf == 4) {
            r.Set("kind", tnf == 2 ? "media" : "external")
                .Set("data", Json::HexBytes(data, static_cast<size_t>(n)));
            shown = std::string(tnf == 2 ? "media " : "external ") + Printable(data, n);
        } else if (typeLength > 0 && type[0] == 'T') {
            r.Set("kind", "text").Set("text", dataText);
            shown = "text " + Printable(data, n);
        } else {
            const std::string full = (uri < kUriPrefixCount ? kUriPrefixes[uri] : "") + dataText;
            r.Set("kind", "uri").Set("uri_code", uri).Set("uri", full);
            char code[24];
            std::snprintf(code, sizeof code, "uri (code 0x%02X) ", uri);
            shown =
                code + Printable(reinterpret_cast<const unsigned char*>(full.data()), Len(full));
        }
        list.Push(r);
        if (!json) {
            std::printf("   record %d: tnf %d, type %s: %s\n", i, tnf,
                        Printable(type, typeLength).c_str(), shown.c_str());
        }
    }
    return list;
}

// The library's message container for the length of one command.
struct Container {
    Container() {
        KR_NDEF_Free();
        KR_NDEF_Initial();
    }
    ~Container() { KR_NDEF_Free(); }
};

int Encode(Context& c) {
    Args a(c);
    std::vector<Record> records;
    for (const auto& [option, value] : a.Repeated({"--text", "--uri", "--mime", "--external"})) {
        Record r;
        std::string why;
        const bool ok = ParseRecord(option, value, r, why);
        a.Check(ok, option + " " + value + ": " + why);
        records.push_back(r);
    }
    a.Check(!records.empty(), "missing a record (--text, --uri, --mime or --external)");
    a.Check(records.size() <= 50, "a message holds at most 50 records");
    if (!a.Done()) return a.Refuse();
    Container container;
    for (const Record& r : records) {
        if (Add(r) < 0) return Error(c.where + ": cannot add " + r.option + " " + r.value);
    }
    std::vector<unsigned char> tlv(32768), longForm(32768);
    const int n = KR_NDEF_EncodeMessage(0, tlv.data(), static_cast<int>(tlv.size()));
    if (n < 0) return Failed(c, "encoding", n);
    const int m = KR_NDEF_EncodeMessage(1, longForm.data(), static_cast<int>(longForm.size()));
    if (m < 0) return Failed(c, "encoding in long form", m);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("tlv", Json::HexBytes(tlv.data(), static_cast<size_t>(n)))
                 .Set("long_form", Json::HexBytes(longForm.data(), static_cast<size_t>(m))));
        return kExitOk;
    }
    std::printf("TLV image (%d bytes): %s\n", n, Hex(tlv.data(), n).c_str());
    std::printf("long form (%d bytes): %s\n", m, Hex(longForm.data(), m).c_str());
    return kExitOk;
}

int Decode(Context& c) {
    Args a(c);
    const bool longForm = a.Flag("--long");
    std::string hex;
    for (const std::string& s : a.Rest("HEX")) hex += s;
    std::vector<unsigned char> bytes;
    a.Check(ParseHex(hex, bytes), "HEX must be bytes in hex, not '" + hex + "'");
    if (!a.Done()) return a.Refuse();
    Container container;
    const int n =
        KR_NDEF_DecodeMessage(longForm ? 1 : 0, bytes.data(), static_cast<int>(bytes.size()));
    if (n < 0) return Error(c.where + ": no NDEF message found");
    if (!c.json) std::printf("%d record(s)\n", n);
    const Json records = ListRecords(n, c.json);
    if (c.json) Emit(Json::Object().Set("ok", true).Set("records", records));
    return kExitOk;
}

// A message built, encoded and read back in memory: no tag involved.
int DemoNdef(DemoContext& d) {
    Container container;
    const std::string text = "hello", rest = "example.org";
    d.Call("KR_NDEF_AddRecord(text \"hello\")", KR_NDEF_AddRecord(0, Len(text), U8(text)), "", 1);
    d.Call("KR_NDEF_AddRecord(URI https://example.org)",
           KR_NDEF_AddRecord(0x04, Len(rest), U8(rest)), "", 2);
    unsigned char image[64];
    const int n = KR_NDEF_EncodeMessage(0, image, sizeof image);
    d.Call("KR_NDEF_EncodeMessage(TLV)", n, n > 0 ? Hex(image, n) : "", 31);
    d.Call("KR_NDEF_ClearRecords", KR_NDEF_ClearRecords());
    d.Call("KR_NDEF_DecodeMessage", KR_NDEF_DecodeMessage(0, image, n), "2 records back", 2);
    unsigned char uri = 0, data[256];
    int length = 0;
    const int g = KR_NDEF_GetRecord(1, &uri, &length, data);
    d.Call("KR_NDEF_GetRecord(1)", g,
           g == 1 ? "URI code 4, \"" + std::string(data, data + length) + "\"" : "");
    return 0;
}

const CommandRegistrar kNdef(
    {"ndef",
     "",
     "build an NDEF message and print its tag images, or list a message's records",
     false,
     nullptr,
     {{"encode", "[--text T] [--uri URI] [--mime TYPE:DATA] [--external TYPE=DATA]...",
       "the message of these records, in order, as a TLV image and in long form", Encode},
      {"decode", "[--long] HEX...", "the records of a TLV image (--long: of long-form records)",
       Decode}}});
const DemoRegistrar kNdefDemo({40, "NDEF message in memory", DemoNdef});

}  // namespace
}  // namespace kr::tool
