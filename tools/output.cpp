// SPDX-License-Identifier: MIT
// Results and errors: the JSON writer, hex text, and error lines from the library's error channel.
#include <cstdio>

#include "kreader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Turns results into text on stdout and failures into lines on stderr. A Json tree is built with
// Set, Member and Push, then Write walks it recursively into one string, which Emit prints as a
// single line. Failed puts the command in front of the text found by Why and passes it to Error,
// whose return value serves as the exit code. In an object, keys_ and items_ run in parallel: the
// same index is one member.
const char kDigits[] = "0123456789ABCDEF";

// The length of the UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned min = 0;
    // C0 and C1 could only start overlong forms, and bytes from F5 up would exceed 0x10FFFF, so
    // neither is a lead byte.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, min = 0x10000;
    else
        return 0;
    if (i + n > s.size()) return 0;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for n = 2, 3 or 4. E2 82 AC gives
    // 0x2, then 0x82, then 0x20AC.
    unsigned v = c & (0x3F >> (n - 1));
    for (size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        v = v << 6 | (d & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80 with v = 0 below 0x800, and UTF-16 surrogates, such
    // as ED A0 80 with v = 0xD800.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return n;
}

void WriteString(const std::string& s, std::string& out) {
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Each continue belongs to the for loop, so an escaped character skips the general
        // handling below.
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0x80) {
            if (const size_t n = Utf8Length(s, i)) {
                out.append(s, i, n);
                // The loop's own ++i steps over the last byte of the sequence.
                i += n - 1;
                continue;
            }
        }
        // Control characters, DEL and bytes that are not UTF-8 (taken as Latin-1).
        out += "\\u00";
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    out += '"';
}

}  // namespace

// Unlike Hex it puts no spaces between bytes: 0A FF becomes "0AFF".
Json Json::HexBytes(const unsigned char* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return Json(std::move(s));
}

// A key already present keeps its position and only its value is replaced, so keys stay unique.
// Returning *this allows chained calls.
Json& Json::Set(const std::string& key, Json value) {
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            items_[i] = std::move(value);
            return *this;
        }
    }
    keys_.push_back(key);
    items_.push_back(std::move(value));
    return *this;
}

// A missing key is appended with a default value for the caller to fill. Do not hold the reference
// while adding further members, since growing the storage may move the items.
Json& Json::Member(const std::string& key) {
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return items_[i];
    keys_.push_back(key);
    items_.emplace_back();
    return items_.back();
}

// Adds no key, so it is for arrays only; on an object it would break the pairing that Write relies
// on.
Json& Json::Push(Json value) {
    items_.push_back(std::move(value));
    return *this;
}

void Json::Write(std::string& out) const {
    switch (kind_) {
        case Kind::Null:
            out += "null";
            return;
        case Kind::Bool:
            // Booleans share int_ with the integers.
            out += int_ ? "true" : "false";
            return;
        case Kind::Int:
            out += std::to_string(int_);
            return;
        case Kind::String:
            WriteString(string_, out);
            return;
        case Kind::Array:
        case Kind::Object:
            break;
    }
    const bool object = kind_ == Kind::Object;
    out += object ? '{' : '[';
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        if (object) {
            WriteString(keys_[i], out);
            out += ": ";
        }
        items_[i].Write(out);
    }
    out += object ? '}' : ']';
}

std::string Json::Dump() const {
    std::string s;
    Write(s);
    return s;
}

void Emit(const Json& object) { std::printf("%s\n", object.Dump().c_str()); }

int Done(const Context& c) {
    if (c.json) Emit(Json::Object().Set("ok", true));
    return kExitOk;
}

std::string Hex(const unsigned char* p, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

int Error(const std::string& message) {
    // Flushed first so that results already printed appear ahead of the error when both streams go
    // to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "kreader: %s\n", message.c_str());
    return kExitFailed;
}

std::string Why(int result) {
    char text[256] = "";
    // The error channel's text wins; the general text for the result code is used only when the
    // channel is empty.
    if (KR_GetLastErrorText(text, sizeof text) > 0) return text;
    KR_GetResultText(result, text, sizeof text);
    return text;
}

int Failed(const Context& c, const std::string& what, int result) {
    // WHAT is left out when it would only repeat the (sub)command: "version: no reply ...", not
    // "version: version: no reply ...".
    const std::string command = c.where.substr(c.where.find_last_of(' ') + 1);
    // With no space in c.where, find_last_of gives npos and adding 1 wraps to 0, so a command
    // without a subcommand is compared whole.
    return Error(c.where + ": " + (what == command ? "" : what + ": ") + Why(result));
}

}  // namespace kr::tool
