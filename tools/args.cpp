// SPDX-License-Identifier: MIT
// The argument checks every command shares: numbers in ranges, hex bytes of given lengths,
// unknown options and extra arguments refused before anything is sent.
#include <cassert>
#include <cstdio>

#include "tool.h"

namespace kr::tool {
namespace {

// The start value 99 is beyond either base, so a character that is no digit gives -1. A letter
// depends on the base: 'a' is 10 in base 16 and -1 in base 10.
int Digit(char ch, int base) {
    int v = 99;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    return v < base ? v : -1;
}

// The last word is joined with "or": A, B gives "A or B", and read, init, inc, dec gives "read,
// init, inc or dec".
std::string Join(const std::vector<std::string>& words) {
    std::string s;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) s += i + 1 == words.size() ? " or " : ", ";
        s += words[i];
    }
    return s;
}

// Hex is used when max is all one bits, which holds when max + 1 shares no bit with it: 0xFFFF and
// 0x10000 do not overlap. A max of 100000 fails that test and 255 is below the limit, so both are
// shown in decimal.
std::string RangeText(long long min, long long max) {
    // Address-like bounds read better in hex (0 to 0xFFFF, 0 to 0xFFFFFFFF).
    if (min == 0 && max >= 0xFFFF && ((max + 1) & max) == 0) {
        char b[32];
        std::snprintf(b, sizeof b, "0x%llX", max);
        return "a number from 0 to " + std::string(b);
    }
    return "a number from " + std::to_string(min) + " to " + std::to_string(max);
}

// For example 4 to 96 with multiple 4 gives "4 to 96 bytes (a multiple of 4) in hex".
std::string SizeText(HexSize s) {
    std::string n = s.min == s.max ? std::to_string(s.min)
                                   : std::to_string(s.min) + " to " + std::to_string(s.max);
    n += s.max == 1 ? " byte" : " bytes";
    if (s.multiple > 1) n += " (a multiple of " + std::to_string(s.multiple) + ")";
    return n + " in hex";
}

// A multiple of 0 or 1 sets no condition; testing it first also keeps the remainder from dividing
// by zero.
bool SizeFits(HexSize s, size_t n) {
    return n >= s.min && n <= s.max && (s.multiple <= 1 || n % s.multiple == 0);
}

}  // namespace

// Takes decimal or 0x hex with an optional minus sign, so "-0x10" is -16. A leading zero does not
// mean octal: "010" is 10. A bare "0x" or "-" has no digits left and is refused. out is written on
// success only.
bool ParseInt(const std::string& text, long long min, long long max, long long& out) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    int base = 10;
    if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    // Accumulated as a magnitude so that nothing wraps; anything beyond 2^62 is out of range.
    unsigned long long v = 0;
    for (; i < text.size(); ++i) {
        const int d = Digit(text[i], base);
        if (d < 0) return false;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > (1ULL << 62)) return false;
    }
    const long long value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    if (value < min || value > max) return false;
    out = value;
    return true;
}

// Blanks, colons and dashes are skipped wherever they stand, so "00 A4:04-00" gives four bytes.
// Empty text succeeds with no bytes, which leaves the length check to the caller. After a failure
// out may hold the bytes that came before the bad character.
bool ParseHex(const std::string& text, Bytes& out) {
    out.clear();
    // The first digit of a byte waits here for its second; -1 means none is waiting.
    int hi = -1;
    for (char ch : text) {
        if (ch == ' ' || ch == ':' || ch == '-') continue;
        const int v = Digit(ch, 16);
        if (v < 0) return false;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi << 4 | v));
            hi = -1;
        }
    }
    // A digit still waiting means an odd number of digits, which is refused rather than padded.
    return hi < 0;
}

// Setting context_ is what makes Done() open the link; it is set after the other constructor has
// sorted the words into tokens.
Args::Args(Context& c) : Args(c.args, c.where) { context_ = &c; }

// The first "--" is dropped and marks all later words as literal, so that a word such as "-x" can
// be a positional argument. A second "--" is then an ordinary literal word.
Args::Args(std::vector<std::string> args, std::string where) : where_(std::move(where)) {
    bool literal = false;
    for (std::string& a : args) {
        if (!literal && a == "--") {
            literal = true;
            continue;
        }
        tokens_.push_back({std::move(a), literal});
    }
}

// A dash followed by a digit is a negative number, so "-5" can be a positional argument while "-x"
// and "--5" are options. A lone "-" is no option either.
bool Args::IsOption(const Token& t) const {
    if (t.literal || t.text.size() < 2 || t.text[0] != '-') return false;
    return t.text[1] == '-' || Digit(t.text[1], 10) < 0;
}

// The first error is the one reported. Reading goes on after it with placeholder values, so a
// command can read all its arguments and ask Done() once.
void Args::Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
}

void Args::Check(bool ok, const std::string& message) {
    if (!ok) Fail(message);
}

// Looks through all tokens rather than stopping at the first match, so the option may stand
// anywhere and a repeat is noticed. The result is empty only when the option is absent; errors go
// through Fail and still return a value.
std::optional<std::string> Args::TakeOption(const std::string& name, bool hasValue) {
    // Every option is declared before the positional arguments are read; otherwise the value of
    // an option not declared yet would be taken for a positional argument.
    assert(!positionalsStarted_);
    std::optional<std::string> value;
    for (size_t i = 0; i < tokens_.size(); ++i) {
        Token& t = tokens_[i];
        if (t.used || !IsOption(t)) continue;
        // The '=' must follow the name directly, so "--key-type=A" is not mistaken for "--key".
        const bool withEquals = t.text.size() > name.size() &&
                                t.text.compare(0, name.size(), name) == 0 &&
                                t.text[name.size()] == '=';
        if (t.text != name && !withEquals) continue;
        t.used = true;
        if (value) Fail(name + " is given twice");
        if (!hasValue) {
            if (withEquals) Fail(name + " takes no value");
            value = "";
        } else if (withEquals) {
            value = t.text.substr(name.size() + 1);
        } else if (i + 1 < tokens_.size() && !tokens_[i + 1].used) {
            // The next word is the value whatever it looks like, so "--count -5" reaches the range
            // check. It is marked used so that it is not read again as an option or a positional
            // argument.
            tokens_[i + 1].used = true;
            value = tokens_[++i].text;
        } else {
            Fail(name + " needs a value");
            value = "";
        }
    }
    return value;
}

bool Args::Flag(const std::string& name) { return TakeOption(name, false).has_value(); }

// Absent and invalid both return nothing, so a caller's value_or default covers both; the recorded
// error is what makes Done() refuse the invalid one.
std::optional<long long> Args::IntOption(const std::string& name, long long min, long long max) {
    const auto v = TakeOption(name, true);
    if (!v) return std::nullopt;
    long long n = 0;
    if (!ParseInt(*v, min, max, n)) {
        Fail(name + " needs " + RangeText(min, max) + ", not '" + *v + "'");
        return std::nullopt;
    }
    return n;
}

// An absent option is an error only when required is set. As in IntOption, the caller cannot tell
// absent from invalid by the result alone.
std::optional<Bytes> Args::HexOption(const std::string& name, HexSize size, bool required) {
    const auto v = TakeOption(name, true);
    if (!v) {
        if (required) Fail("missing " + name + " (" + SizeText(size) + ")");
        return std::nullopt;
    }
    Bytes b;
    // The value is not quoted back: hex arguments are often keys or passwords.
    if (!ParseHex(*v, b)) {
        Fail(name + " needs " + SizeText(size) + ", and what was given is not hex");
        return std::nullopt;
    }
    if (!SizeFits(size, b.size())) {
        Fail(name + " needs " + SizeText(size) + ", not " + std::to_string(b.size()) +
             (b.size() == 1 ? " byte" : " bytes"));
        return std::nullopt;
    }
    return b;
}

std::optional<Bytes> Args::SecretHexOption(const std::string& name, size_t size) {
    const auto text = TakeOption(name, true);
    if (!text) return std::nullopt;
    Bytes b;
    const bool ok = ParseHex(*text, b) && b.size() == size;
    Check(ok, name + " needs " + std::to_string(size) + " bytes in hex");
    if (!ok) return std::nullopt;
    return b;
}

std::optional<std::string> Args::StringOption(const std::string& name) {
    return TakeOption(name, true);
}

std::optional<std::string> Args::ChoiceOption(const std::string& name,
                                              const std::vector<std::string>& choices) {
    const auto v = TakeOption(name, true);
    if (!v) return std::nullopt;
    for (const std::string& c : choices)
        if (*v == c) return v;
    Fail(name + " needs " + Join(choices) + ", not '" + *v + "'");
    return std::nullopt;
}

// Collects several option names in one pass, so the pairs keep their order on the command line
// across names, which one TakeOption call per name would lose. Repeats are allowed here.
std::vector<std::pair<std::string, std::string>> Args::Repeated(
    const std::vector<std::string>& names) {
    assert(!positionalsStarted_);
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < tokens_.size(); ++i) {
        Token& t = tokens_[i];
        if (t.used || !IsOption(t)) continue;
        for (const std::string& name : names) {
            const bool withEquals = t.text.compare(0, name.size() + 1, name + "=") == 0;
            if (t.text != name && !withEquals) continue;
            t.used = true;
            if (withEquals) {
                out.emplace_back(name, t.text.substr(name.size() + 1));
            } else if (i + 1 < tokens_.size()) {
                tokens_[i + 1].used = true;
                out.emplace_back(name, tokens_[++i].text);
            } else {
                Fail(name + " needs a value");
            }
            break;
        }
    }
    return out;
}

// Returns the token without marking it used; each reader does that itself. It also ends the time
// for options, even when called through More(), so options have to be read before the first call.
Args::Token* Args::NextPositional() {
    positionalsStarted_ = true;
    for (Token& t : tokens_)
        if (!t.used && !IsOption(t)) return &t;
    return nullptr;
}

bool Args::More() { return NextPositional() != nullptr; }

// The 0 returned for a missing or invalid number is a placeholder; the caller may use it in
// further checks but must not act on it before Done() succeeds.
long long Args::Int(const std::string& name, long long min, long long max) {
    Token* t = NextPositional();
    if (!t) {
        Fail("missing " + name + " (" + RangeText(min, max) + ")");
        return 0;
    }
    t->used = true;
    long long n = 0;
    if (!ParseInt(t->text, min, max, n)) {
        Fail(name + " must be " + RangeText(min, max) + ", not '" + t->text + "'");
        return 0;
    }
    return n;
}

// Empty bytes stand for a failure. As in HexOption, the messages give the length or say that it is
// not hex, but never show the text.
Bytes Args::Hex(const std::string& name, HexSize size) {
    Token* t = NextPositional();
    if (!t) {
        Fail("missing " + name + " (" + SizeText(size) + ")");
        return {};
    }
    t->used = true;
    Bytes b;
    if (!ParseHex(t->text, b)) {
        Fail(name + " must be " + SizeText(size) + ", and what was given is not hex");
        return {};
    }
    if (!SizeFits(size, b.size())) {
        Fail(name + " must be " + SizeText(size) + ", not " + std::to_string(b.size()) +
             (b.size() == 1 ? " byte" : " bytes"));
        return {};
    }
    return b;
}

// The match is exact, including case. The empty string after a failure equals no choice, so
// comparisons in the caller fall through until Done() refuses.
std::string Args::Word(const std::string& name, const std::vector<std::string>& choices) {
    Token* t = NextPositional();
    if (!t) {
        Fail("missing " + name + " (" + Join(choices) + ")");
        return "";
    }
    t->used = true;
    for (const std::string& c : choices)
        if (t->text == c) return c;
    Fail(name + " must be " + Join(choices) + ", not '" + t->text + "'");
    return "";
}

std::string Args::String(const std::string& name) {
    Token* t = NextPositional();
    if (!t) {
        Fail("missing " + name);
        return "";
    }
    t->used = true;
    return t->text;
}

// Takes all positional arguments that are left, so it has to be the last reader; at least one is
// required.
std::vector<std::string> Args::Rest(const std::string& name) {
    std::vector<std::string> out;
    while (Token* t = NextPositional()) {
        t->used = true;
        out.push_back(t->text);
    }
    if (out.empty()) Fail("missing " + name);
    return out;
}

// Any token that no reader took is an error, which is why this comes after all the reads. The link
// is opened only once the arguments have passed, so a typing error does not reach the reader.
bool Args::Done() {
    for (const Token& t : tokens_) {
        if (t.used) continue;
        if (IsOption(t)) {
            // The text is cut at '=' so that a value given to a misspelled option is not shown;
            // without '=' the whole word is kept.
            Fail("unknown option " + t.text.substr(0, t.text.find('=')) + " (see kreader " +
                 where_ + " --help)");
        } else {
            Fail("unexpected argument '" + t.text + "' (see kreader " + where_ + " --help)");
        }
    }
    if (!error_.empty()) return false;
    if (context_) linkExit_ = OpenLink(*context_);
    return linkExit_ == kExitOk;
}

// Meant for use after Done() has returned false. A failed link has its own exit code, and a bad
// argument gives the usage code with the first message recorded.
int Args::Refuse() const {
    if (linkExit_ != kExitOk) return linkExit_;  // the reason is printed already
    std::fprintf(stderr, "kreader: %s: %s\n", where_.c_str(), error_.c_str());
    return kExitUsage;
}

}  // namespace kr::tool
