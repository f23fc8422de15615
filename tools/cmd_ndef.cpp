// SPDX-License-Identifier: MIT
// `kreader ndef encode|decode`: build an NDEF message in the library's container and print its
// tag images, or list the records of an image (no reader involved). `kreader ndef read|write`:
// the message of the tag on the reader, which the library detects by itself (--type4: the NDEF
// file of an ISO 14443-4 Type 4 tag).
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kreader.h"
#include "reader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Runs the `ndef` subcommands and a set of demos around one message container that lives inside
// the library, so the functions here share it without passing it along. Encode and TagWrite turn
// options into checked Record values, add them to the container in option order, and only then
// encode or save. Decode and TagRead go the other way: the library fills the container, and
// ListRecords reads it back by index. Each command finishes its argument checks before it touches
// the container, then keeps a Container guard alive until its last library call. Tag keys and the
// capability container are set after the guard exists and before the tag is accessed.
const unsigned char* U8(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
// The library takes lengths as int. Values that reach Add were held to 255 bytes by ParseRecord,
// so the narrowing loses nothing there.
int Len(const std::string& s) { return static_cast<int>(s.size()); }

// The URI identifier code of the longest prefix of uri (the library's table), rest the URI after
// it. Code 0 stands for a Text record in the message model, so a URI needs a known prefix.
int UriCode(const std::string& uri, std::string& rest) {
    int length = 0;
    const int code = KR_NDEF_UriCode(uri.c_str(), &length);
    rest = uri.substr(static_cast<size_t>(length));
    return code;
}

// The prefix a URI identifier code stands for; empty for code 0 and codes without one.
std::string UriPrefix(int code) {
    char prefix[KR_NDEF_URI_PREFIX_SIZE];
    // The buffer is uninitialised, so it is read only when the call reports a positive length; any
    // other result yields the empty string.
    return KR_NDEF_UriPrefix(code, prefix, static_cast<int>(sizeof prefix)) > 0 ? prefix : "";
}

// Quotes the bytes as text, or gives up on text and returns all of them in hex as soon as one
// control byte turns up: 68 69 becomes "hi" in quotes, while 68 0A is shown in hex as a whole.
// Bytes from 0x80 up pass, which keeps UTF-8 text readable. With n 0 the result is a pair of
// quotes.
std::string Printable(const unsigned char* p, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (p[i] < 0x20 || p[i] == 0x7F) return Hex(p, n);
        s += static_cast<char>(p[i]);
    }
    return "\"" + s + "\"";
}

// One record option after parsing. option later selects the library call in Add, value is kept as
// typed for error messages, and uriCode is set for --uri alone.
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
        // why is filled in before the size is tested, here and in the branches below, so its text
        // means something only when the function returns false.
        why = "a text record holds at most 252 bytes";
        // A text payload starts with a status byte and a language code. With a two-letter code
        // that is 3 bytes, and 252 + 3 = 255 is the most a short record's one-byte payload length
        // can express.
        return value.size() <= 252;
    }
    if (option == "--uri") {
        r.uriCode = UriCode(value, r.data);
        // Code 0 must not get through: Add hands the code to KR_NDEF_AddRecord, where 0 selects a
        // Text record, so the URI would be stored as text.
        if (r.uriCode == 0) {
            why = "no URI identifier code fits '" + value + "' (e.g. https://, tel:, mailto:)";
            return false;
        }
        why = "the URI after its prefix holds at most 254 bytes";
        // The identifier code takes one payload byte, so 254 + 1 again reaches the 255 bytes of a
        // short record.
        return r.data.size() <= 254;
    }
    // Only --mime and --external get this far. An external type has a colon of its own, hence the
    // equals sign there: "example.com:t=5" splits into type "example.com:t" and data "5".
    const char separator = option == "--mime" ? ':' : '=';
    const size_t at = value.find(separator);
    // The first separator splits, so later ones stay in the data: "text/plain:a:b" gives data
    // "a:b". Position 0 would mean an empty type and is refused, while empty data, as in
    // "text/plain:", is accepted.
    if (at == std::string::npos || at == 0) {
        why = option + " needs TYPE" + separator + "DATA, not '" + value + "'";
        return false;
    }
    r.type = value.substr(0, at);
    r.data = value.substr(at + 1);
    why = "a type or its data holds at most 255 bytes";
    return r.type.size() <= 255 && r.data.size() <= 255;
}

// Expects a Record that passed ParseRecord, since lengths are not checked again here. An option
// that matches none of the tests is taken as --external, the one remaining name RecordOptions asks
// for. Callers treat a negative result as a refusal by the library.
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
        // typeLength is a single byte, so at most 255 bytes of type are used and the 256-byte
        // buffer covers them.
        unsigned char tnf = 0, typeLength = 0, uri = 0, type[256], data[256];
        int n = 0;
        // A record that cannot be fetched ends the listing, so the array may hold fewer than count
        // entries. A count of 0 gives an empty array.
        if (KR_NDEF_GetRecordEx(i, &tnf, &typeLength, type, &uri, &n, data) != 1) break;
        const std::string typeText(type, type + typeLength), dataText(data, data + n);
        Json r = Json::Object().Set("tnf", tnf).Set("type", typeText);
        std::string shown;
        // The TNF is tested before the type letter, because a media type may itself begin with 'T'
        // and would otherwise be listed as text.
        if (tnf == KR_NDEF_TNF_MEDIA || tnf == KR_NDEF_TNF_EXTERNAL) {
            r.Set("kind", tnf == KR_NDEF_TNF_MEDIA ? "media" : "external")
                .Set("data", Json::HexBytes(data, static_cast<size_t>(n)));
            shown =
                std::string(tnf == KR_NDEF_TNF_MEDIA ? "media " : "external ") + Printable(data, n);
        } else if (typeLength > 0 && type[0] == 'T') {
            r.Set("kind", "text").Set("text", dataText);
            shown = "text " + Printable(data, n);
        } else {
            const std::string full = UriPrefix(uri) + dataText;
            r.Set("kind", "uri").Set("uri_code", uri).Set("uri", full);
            // The label "uri (code 0x04) " is 16 characters plus the terminator, and a one-byte
            // code never needs more than two hex digits.
            char code[24];
            std::snprintf(code, sizeof code, "uri (code 0x%02X) ", uri);
            shown =
                code + Printable(reinterpret_cast<const unsigned char*>(full.data()), Len(full));
        }
        list.Push(r);
        // Text output goes out record by record, while the JSON list is built in both modes and
        // left to the caller, which wraps it in its own object.
        if (!json) {
            std::printf("   record %d: tnf %d, type %s: %s\n", i, tnf,
                        Printable(type, typeLength).c_str(), shown.c_str());
        }
    }
    return list;
}

// The library's message container for the length of one command.
struct Container {
    // Freeing first drops records that earlier use of the library may have left behind. The
    // container is shared by the whole process, so two guards must not overlap: the end of the
    // inner one would free the records of the outer one.
    Container() {
        KR_NDEF_Free();
        KR_NDEF_Initial();
    }
    // Runs on every way out of a command, including the early returns after a failed add, encode
    // or save.
    ~Container() { KR_NDEF_Free(); }
};

// The records of a message, from its --text, --uri, --mime and --external options in order: one
// at least, 50 at most.
std::vector<Record> RecordOptions(Args& a) {
    std::vector<Record> records;
    for (const auto& [option, value] : a.Repeated({"--text", "--uri", "--mime", "--external"})) {
        Record r;
        std::string why;
        const bool ok = ParseRecord(option, value, r, why);
        a.Check(ok, option + " " + value + ": " + why);
        // A record that failed its check is pushed as well, so the list is not empty and the
        // missing-record check below does not add a second, misleading complaint. Callers must
        // therefore consult a.Done() before they use the list.
        records.push_back(r);
    }
    a.Check(!records.empty(), "missing a record (--text, --uri, --mime or --external)");
    a.Check(records.size() <= 50, "a message holds at most 50 records");
    return records;
}

int Encode(Context& c) {
    Args a(c);
    const std::vector<Record> records = RecordOptions(a);
    if (!a.Done()) return a.Refuse();
    Container container;
    for (const Record& r : records) {
        if (Add(r) < 0) return Error(c.where + ": cannot add " + r.option + " " + r.value);
    }
    // Even the largest message fits: a long-form record needs at most 6 header bytes plus 255 of
    // type and 255 of data, and 50 × 516 = 25800 bytes.
    std::vector<unsigned char> tlv(32768), longForm(32768);
    const int n = KR_NDEF_EncodeMessage(KR_NDEF_FORM_TLV, tlv.data(), static_cast<int>(tlv.size()));
    if (n < 0) return Failed(c, "encoding", n);
    // Both images come from the same container contents; encoding does not use the records up.
    const int m = KR_NDEF_EncodeMessage(KR_NDEF_FORM_RECORDS, longForm.data(),
                                        static_cast<int>(longForm.size()));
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
    // The arguments are joined without a separator, so `03 1C` and `031C` reach ParseHex as the
    // same string.
    for (const std::string& s : a.Rest("HEX")) hex += s;
    std::vector<unsigned char> bytes;
    a.Check(ParseHex(hex, bytes), "HEX must be bytes in hex, not '" + hex + "'");
    if (!a.Done()) return a.Refuse();
    Container container;
    // The form is not detected from the bytes; --long alone decides how they are read. A result of
    // 0 is not an error here and leads to an empty list.
    const int n = KR_NDEF_DecodeMessage(longForm ? KR_NDEF_FORM_RECORDS : KR_NDEF_FORM_TLV,
                                        bytes.data(), static_cast<int>(bytes.size()));
    if (n < 0) return Error(c.where + ": no NDEF message found");
    if (!c.json) std::printf("%d record(s)\n", n);
    const Json records = ListRecords(n, c.json);
    if (c.json) Emit(Json::Object().Set("ok", true).Set("records", records));
    return kExitOk;
}

// ---- Messages on tags ----

// What a negative result of the tag operations means (tag detected by the library, or Type 4).
std::string TagResult(int r, bool type4) {
    // The same number means different things in the two tables: -6 is a denied access for Type 4
    // but a Type 2 page or TLV problem otherwise. type4 must therefore match the call that
    // produced r. A code without an entry leaves why null and is reported as the bare number, for
    // example "result -9".
    const char* why = nullptr;
    if (type4) {
        switch (r) {
            case -1:
                why = "no Type A card answered";
                break;
            case -2:
                why = "anticollision and select failed";
                break;
            case -3:
                why = "the card did not activate ISO 14443-4";
                break;
            case -4:
                why = "an APDU exchange failed";
                break;
            case -5:
                why = "the card refused an APDU (no NDEF Tag Application or file)";
                break;
            case -6:
                why = "the capability container denies access";
                break;
            case -7:
                why = "the NDEF file is empty (NLEN 0)";
                break;
            case -8:
                why = "the message is longer than the NDEF file allows";
                break;
            default:
                break;
        }
    } else {
        switch (r) {
            case -1:
                why = "no tag answered";
                break;
            case -2:
                why = "anticollision and select failed";
                break;
            case -3:
                why = "authentication failed";
                break;
            case -4:
                why =
                    "a MIFARE Classic block could not be written or read, or the message does not "
                    "fit";
                break;
            case -5:
                why = "the Type A card is of a kind without this mapping";
                break;
            case -6:
                why =
                    "a Type 2 page could not be written or read, or no NDEF TLV is where the "
                    "mapping expects it";
                break;
            case -10:
                why = "the ISO 15693 tag could not be selected";
                break;
            case -11:
                why = "the ISO 15693 tag gave no system information";
                break;
            case -12:
                why = "the ISO 15693 tag's memory does not hold the message";
                break;
            case -13:
                why = "an ISO 15693 block could not be written or read";
                break;
            default:
                break;
        }
    }
    if (why) return std::string(why) + " (result " + std::to_string(r) + ")";
    return "result " + std::to_string(r);
}

// The options that read and write share: the tag key and the Ultralight C fallback key. Key
// bytes are never shown.
struct TagOptions {
    bool type4 = false;
    // An empty optional means the option was not given, which ApplyTagOptions has to tell apart
    // from a key that was.
    std::optional<Bytes> key, fallback;
};

TagOptions ReadTagOptions(Args& a) {
    TagOptions t;
    t.type4 = a.Flag("--type4");
    t.key = a.HexOption("--key", HexSize::Between(6, 16));
    t.fallback = a.HexOption("--fallback-key", HexSize::Exactly(16));
    return t;
}

// Makes no call for an option that was not given, which leaves the library's own setting in place.
// It has to run before the read or save that uses the keys.
void ApplyTagOptions(const TagOptions& t) {
    if (t.key) KR_NDEF_SetKey(t.key->data(), static_cast<int>(t.key->size()));
    if (t.fallback) KR_NDEF_SetFallbackKey(t.fallback->data());
}

Json UidJson() {
    unsigned char uid[20];
    const int n = KR_NDEF_GetCardUID(uid);
    // A negative count would turn into a huge size_t, so it is raised to 0 and the JSON value
    // holds no bytes.
    return Json::HexBytes(uid, static_cast<size_t>(std::max(n, 0)));
}

std::string UidText() {
    unsigned char uid[20];
    const int n = KR_NDEF_GetCardUID(uid);
    // Shares the call with UidJson but prints a word when there is no UID, so the text line never
    // has a gap.
    return n > 0 ? Hex(uid, n) : "none";
}

int TagRead(Context& c) {
    c.needsLink = true;
    Args a(c);
    const TagOptions t = ReadTagOptions(a);
    if (!a.Done()) return a.Refuse();
    Container container;
    ApplyTagOptions(t);
    // From 0 up, r is the record count that ListRecords later walks. Negative codes are explained
    // through TagResult on the Type 4 path only; the other path gives one message for all of them.
    const int r = t.type4 ? KR_NDEF_ReadEx(c.rid(), KR_NDEF_TAG_TYPE4) : KR_NDEF_Read(c.rid());
    if (r < 0 && t.type4) return Error(c.where + ": read of the NDEF file: " + TagResult(r, true));
    if (r < 0) return Error(c.where + ": read of the tag: no NDEF message in the bytes read");
    // 0 is a failed read or an empty message alike; the error channel tells them apart.
    if (r == 0 && KR_GetLastError() != KR_ERROR_NONE) return Failed(c, "read of the tag", r);
    if (!c.json && r == 0)
        std::printf("tag %s: no records (an empty message)\n", UidText().c_str());
    if (!c.json && r > 0) std::printf("tag %s: %d record(s)\n", UidText().c_str(), r);
    const Json records = ListRecords(r, c.json);
    if (c.json) Emit(Json::Object().Set("ok", true).Set("uid", UidJson()).Set("records", records));
    return kExitOk;
}

int TagWrite(Context& c) {
    c.needsLink = true;
    Args a(c);
    const TagOptions t = ReadTagOptions(a);
    const auto cc = a.HexOption("--cc", HexSize::Exactly(4));
    const std::vector<Record> records = RecordOptions(a);
    // Both options are known only now, so the conflict is checked here, before Done() decides
    // whether the tag is touched at all.
    a.Check(!(cc && t.type4), "--cc is for Type 2 tags, not with --type4");
    if (!a.Done()) return a.Refuse();
    Container container;
    ApplyTagOptions(t);
    if (cc) KR_NDEF_SetCC(cc->data());
    for (const Record& r : records) {
        // Returning here leaves the tag unwritten, because the save comes only after all records
        // are in the container.
        if (Add(r) < 0) return Error(c.where + ": cannot add " + r.option + " " + r.value);
    }
    const int r = t.type4 ? KR_NDEF_SaveEx(c.rid(), KR_NDEF_TAG_TYPE4) : KR_NDEF_Save(c.rid());
    // The two saves report success differently. The Type 4 save returns the bytes written,
    // including the 2-byte NLEN field, so a 28-byte message gives 30; the other returns exactly 1.
    // A result of 0 is a failure in both cases.
    if (t.type4 ? r <= 0 : r != 1) {
        return Error(c.where + (t.type4 ? ": write of the NDEF file: " : ": save to the tag: ") +
                     TagResult(r, t.type4));
    }
    if (c.json) {
        Json out = Json::Object()
                       .Set("ok", true)
                       .Set("uid", UidJson())
                       .Set("records", static_cast<int>(records.size()));
        if (t.type4) out.Set("bytes", r);
        Emit(out);
        return kExitOk;
    }
    std::printf("tag %s: %d record(s) written", UidText().c_str(),
                static_cast<int>(records.size()));
    if (t.type4) std::printf(" (%d bytes with NLEN)", r);
    std::printf("\n");
    return kExitOk;
}

// A message built, encoded and read back in memory: no tag involved.
int DemoNdef(DemoContext& d) {
    Container container;
    const std::string text = "hello", uri = "https://example.org";
    // The last number in a Call is the result to expect; for the adds it is the running record
    // count, 1 and then 2.
    d.Call("KR_NDEF_AddRecord(text \"hello\")", KR_NDEF_AddRecord(0, Len(text), U8(text)), "", 1);
    int prefix = 0;
    const int code = KR_NDEF_UriCode(uri.c_str(), &prefix);
    d.Call("KR_NDEF_UriCode(\"https://example.org\")", code,
           "prefix of " + std::to_string(prefix) + " bytes", 0x04);
    const std::string rest = uri.substr(static_cast<size_t>(prefix));
    d.Call("KR_NDEF_AddRecord(URI https://example.org)",
           KR_NDEF_AddRecord(code, Len(rest), U8(rest)), "", 2);
    unsigned char image[64];
    const int n = KR_NDEF_EncodeMessage(KR_NDEF_FORM_TLV, image, sizeof image);
    // The 31 bytes add up as follows. The text record has 3 header bytes, 1 type byte, 3 for
    // status and language and 5 of text, making 12. The URI record has 3 + 1 + 1 + 11 = 16. The
    // TLV tag, its length byte and the terminator add 3 to these 28.
    d.Call("KR_NDEF_EncodeMessage(TLV)", n, n > 0 ? Hex(image, n) : "", 31);
    // With the container emptied first, the records read below come from the image and not from
    // the adds above.
    d.Call("KR_NDEF_ClearRecords", KR_NDEF_ClearRecords());
    d.Call("KR_NDEF_DecodeMessage", KR_NDEF_DecodeMessage(KR_NDEF_FORM_TLV, image, n),
           "2 records back", 2);
    unsigned char back = 0, data[256];
    int length = 0;
    // Indexes start at 0, so 1 is the URI record. Its data lacks the prefix, which is put back
    // from the returned code; the outputs are used only if the result is 1.
    const int g = KR_NDEF_GetRecord(1, &back, &length, data);
    d.Call("KR_NDEF_GetRecord(1)", g,
           g == 1 ? "URI code " + std::to_string(back) + ", \"" + UriPrefix(back) +
                        std::string(data, data + length) + "\""
                  : "");
    return 0;
}

// Writes a Text and a URI record to the tag, then reads them back into an empty container.
int WriteAndRead(DemoContext& d, const char* kind, const std::string& options, bool type4) {
    // The save and read choose the search mode themselves; the antenna is switched on here.
    DemoCards tag(d.reader, kind, options.c_str());
    Container container;
    const std::string text = std::string("on ") + kind, rest = "example.org/ndef";
    d.Call("KR_NDEF_AddRecord(text)", KR_NDEF_AddRecord(0, Len(text), U8(text)), text, 1);
    d.Call("KR_NDEF_AddRecord(URI https://)", KR_NDEF_AddRecord(0x04, Len(rest), U8(rest)), "", 2);
    if (type4) {
        unsigned char message[256];
        // This encoding only measures the message. The file on the tag holds the same bytes after
        // a 2-byte NLEN, so the save should return m + 2; the records stay in the container for
        // it.
        const int m = KR_NDEF_EncodeMessage(KR_NDEF_FORM_RECORDS, message, sizeof message);
        const int w = KR_NDEF_SaveEx(d.readerId, KR_NDEF_TAG_TYPE4);
        d.Call("KR_NDEF_SaveEx(4)", w, w > 0 ? "NLEN " + std::to_string(w - 2) : TagResult(w, true),
               m + 2);
    } else {
        const int w = KR_NDEF_Save(d.readerId);
        d.Call("KR_NDEF_Save", w, w == 1 ? "UID " + UidText() : TagResult(w, false));
    }
    // Without this step the count of 2 after the read would prove little, as the records just
    // saved would still be in the container.
    d.Call("KR_NDEF_ClearRecords", KR_NDEF_ClearRecords());
    const int r = type4 ? KR_NDEF_ReadEx(d.readerId, KR_NDEF_TAG_TYPE4) : KR_NDEF_Read(d.readerId);
    d.Call(type4 ? "KR_NDEF_ReadEx(4)" : "KR_NDEF_Read", r, "2 records back", 2);
    unsigned char uri = 0, data[256];
    int length = 0;
    // Record 0 is the text, so its data is complete without a prefix; uri is fetched only because
    // the call has an output for it.
    const int g = KR_NDEF_GetRecord(0, &uri, &length, data);
    d.Call("KR_NDEF_GetRecord(0)", g, g == 1 ? "\"" + std::string(data, data + length) + "\"" : "");
    return 0;
}

// These wrappers give each card kind the plain function signature a demo registration takes. Only
// the Type 4 one passes card options and true, which selects the Ex calls with their byte-count
// result.
int DemoClassic(DemoContext& d) { return WriteAndRead(d, "mfc1k", "", false); }
int DemoNtag(DemoContext& d) { return WriteAndRead(d, "ntag215", "", false); }
int DemoUltralight(DemoContext& d) { return WriteAndRead(d, "ul", "", false); }
int DemoVicinity(DemoContext& d) { return WriteAndRead(d, "iso15693", "", false); }
int DemoType4(DemoContext& d) { return WriteAndRead(d, "iso14443-4", "type4=2", true); }

// Constructing this namespace-scope object registers the command, and the same holds for the demos
// below. The handlers are reached through these tables, so a new subcommand needs an entry here,
// and its usage text must be kept in step with the options its handler reads.
const CommandRegistrar kNdef(
    {"ndef",
     "",
     "NDEF messages: build and list them in memory, or read and write the tag on the reader",
     false,
     nullptr,
     {{"encode", "[--text T] [--uri URI] [--mime TYPE:DATA] [--external TYPE=DATA]...",
       "the message of these records, in order, as a TLV image and in long form", Encode},
      {"decode", "[--long] HEX...", "the records of a TLV image (--long: of long-form records)",
       Decode},
      {"read", "[--type4] [--key HEX] [--fallback-key HEX]",
       "the records of the tag on the reader (MIFARE Classic, Type 2, ISO 15693; --type4: Type 4)",
       TagRead},
      {"write",
       "[--text T] [--uri URI] [--mime TYPE:DATA] [--external TYPE=DATA]... [--type4] [--key HEX] "
       "[--fallback-key HEX] [--cc HEX]",
       "write these records to the tag on the reader (--key: 6-byte MIFARE or 16-byte Ultralight "
       "C key; --cc: the Type 2 capability container)",
       TagWrite}}});
const DemoRegistrar kNdefDemo({40, "NDEF message in memory", DemoNdef});
const DemoRegistrar kNdefClassic({60, "NDEF on a MIFARE Classic 1K: save and read", DemoClassic});
const DemoRegistrar kNdefNtag({61, "NDEF on an NTAG215: save and read", DemoNtag});
const DemoRegistrar kNdefUl({62, "NDEF on a MIFARE Ultralight: save and read", DemoUltralight});
const DemoRegistrar kNdefVicinity({63, "NDEF on an ISO 15693 tag: save and read", DemoVicinity});
const DemoRegistrar kNdefType4({64, "NDEF on a Type 4 tag: save and read the NDEF file",
                                DemoType4});

}  // namespace
}  // namespace kr::tool
