// `kreader ndef encode|decode`: build an NDEF message in the library's container and print its
// tag images, or list the records of an image.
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

const unsigned char* Bytes(const std::string& s) {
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

// Adds one record from an option; false with a message on stderr when it cannot.
bool AddRecord(const std::string& option, const std::string& value) {
    int r = -1;
    if (option == "--text") {
        r = KR_NDEF_AddRecord(0, Len(value), Bytes(value));
    } else if (option == "--uri") {
        std::string rest;
        const int code = UriCode(value, rest);
        if (code == 0) {
            Error("no URI identifier code fits " + value + " (e.g. https://, tel:, mailto:)");
            return false;
        }
        r = KR_NDEF_AddRecord(code, Len(rest), Bytes(rest));
    } else if (option == "--mime" || option == "--external") {
        const char separator = option == "--mime" ? ':' : '=';
        const size_t at = value.find(separator);
        if (at == std::string::npos || at == 0) {
            Error(option + " needs TYPE" + separator + "DATA");
            return false;
        }
        const std::string type = value.substr(0, at), data = value.substr(at + 1);
        if (type.size() > 255) {
            Error("the type name is longer than 255 bytes");
            return false;
        }
        r = option == "--mime"
                ? KR_NDEF_AddMIMERecord(Len(type), Bytes(type), Len(data), Bytes(data))
                : KR_NDEF_AddExternalRecord(Len(type), Bytes(type), Len(data), Bytes(data));
    } else {
        Error("unknown option " + option);
        return false;
    }
    if (r < 0) {
        Error("cannot add " + option + " " + value +
              " (at most 50 records; text up to 252 bytes, URI rest 254, other data 255)");
        return false;
    }
    return true;
}

void ListRecords(int count) {
    for (int i = 0; i < count; ++i) {
        unsigned char tnf = 0, typeLength = 0, uri = 0, type[256], data[256];
        int n = 0;
        if (KR_NDEF_GetRecordEx(i, &tnf, &typeLength, type, &uri, &n, data) != 1) break;
        const std::string typeText = Printable(type, typeLength);
        std::printf("   record %d: tnf %d, type %s: ", i, tnf, typeText.c_str());
        if (tnf == 2 || tnf == 4) {
            std::printf("%s %s\n", tnf == 2 ? "media" : "external", Printable(data, n).c_str());
        } else if (typeLength > 0 && type[0] == 'T') {
            std::printf("text %s\n", Printable(data, n).c_str());
        } else {
            const std::string prefix = uri < kUriPrefixCount ? kUriPrefixes[uri] : "";
            std::printf("uri (code 0x%02X) %s\n", uri,
                        prefix.empty()
                            ? Printable(data, n).c_str()
                            : Printable(reinterpret_cast<const unsigned char*>(
                                            (prefix + std::string(data, data + n)).data()),
                                        static_cast<int>(prefix.size()) + n)
                                  .c_str());
        }
    }
}

int Encode(const std::vector<std::string>& args) {
    if (args.size() < 2) return Error("ndef encode needs at least one record (see --help)");
    for (size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return Error(args[i] + " needs a value");
        if (!AddRecord(args[i], args[i + 1])) return 1;
    }
    std::vector<unsigned char> image(32768);
    const int cap = static_cast<int>(image.size());
    const int n = KR_NDEF_EncodeMessage(0, image.data(), cap);
    if (n < 0) return Error("the message cannot be encoded");
    std::printf("TLV image (%d bytes): %s\n", n, Hex(image.data(), n).c_str());
    const int m = KR_NDEF_EncodeMessage(1, image.data(), cap);
    if (m < 0) return Error("the message cannot be encoded in long form");
    std::printf("long form (%d bytes): %s\n", m, Hex(image.data(), m).c_str());
    return 0;
}

int Decode(const std::vector<std::string>& args) {
    bool longForm = false;
    std::string hex;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--long")
            longForm = true;
        else
            hex += args[i];
    }
    std::vector<unsigned char> bytes;
    if (hex.empty() || !ParseHex(hex, bytes)) return Error("ndef decode needs the bytes in hex");
    const int n =
        KR_NDEF_DecodeMessage(longForm ? 1 : 0, bytes.data(), static_cast<int>(bytes.size()));
    if (n < 0) return Error("no NDEF message found");
    std::printf("%d record(s)\n", n);
    ListRecords(n);
    return 0;
}

int Ndef(Context& c) {
    if (c.args.empty()) return Error("ndef needs encode or decode (see --help)");
    KR_NDEF_Free();
    KR_NDEF_Initial();
    const int rc = c.args[0] == "encode"   ? Encode(c.args)
                   : c.args[0] == "decode" ? Decode(c.args)
                                           : Error("ndef needs encode or decode");
    KR_NDEF_Free();
    return rc;
}

// A message built, encoded and read back in memory: no tag involved.
int DemoNdef(DemoContext&) {
    KR_NDEF_Free();
    KR_NDEF_Initial();
    const std::string text = "hello", rest = "example.org";
    KR_NDEF_AddRecord(0, Len(text), Bytes(text));
    KR_NDEF_AddRecord(0x04, Len(rest), Bytes(rest));
    unsigned char image[64];
    const int n = KR_NDEF_EncodeMessage(0, image, sizeof image);
    std::printf("   TLV image: %s\n", Hex(image, n).c_str());
    KR_NDEF_ClearRecords();
    const int count = KR_NDEF_DecodeMessage(0, image, n);
    ListRecords(count);
    KR_NDEF_Free();
    return n == 31 && count == 2 ? 0 : 1;
}

const CommandRegistrar kNdef(
    {"ndef", "ndef encode|decode ...",
     "NDEF message: encode [--text T] [--uri URI] [--mime TYPE:DATA] [--external TYPE=DATA]...; "
     "decode [--long] HEX",
     false, Ndef});
const DemoRegistrar kNdefDemo({40, "NDEF message in memory", DemoNdef});

}  // namespace
}  // namespace kr::tool
