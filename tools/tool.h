// SPDX-License-Identifier: MIT
// The kreader command-line tool: commands, their subcommands and the demo steps register
// themselves; the helpers below give every command the same conventions. tools/README.md writes
// the conventions down (exit codes, argument checks, error lines, --json, --trace); a new
// command family follows them by using Args, Emit and Failed instead of its own parsing and
// printing.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kreader.h"

namespace kr::sim {
class Reader;
class Card;
}  // namespace kr::sim

namespace kr::tool {

using Bytes = std::vector<unsigned char>;

// Exit codes.
constexpr int kExitOk = 0;      // everything asked for succeeded
constexpr int kExitFailed = 1;  // an operation failed (the reader refused, the link failed, ...)
constexpr int kExitUsage = 2;   // the arguments were refused; nothing was sent

// How to reach the reader; filled from the link options before the command.
struct LinkOptions {
    std::string device;  // --device PATH
    int port = 0;        // --port N
    int baud = 19200;    // --baud B
    int readerId = 0;    // --reader N
    bool readerGiven = false;
    bool hid = false;        // --hid
    int product = -1;        // --product P (USB HID), -1: the default product
    std::string tcpHost;     // --tcp HOST:PORT, the host as given
    std::string tcpAddress;  // its IPv4 address (the tool resolves a name; the library does not)
    int tcpPort = 0;
    bool given() const { return !device.empty() || port > 0 || hid || !tcpHost.empty(); }
    // Commands that watch several readers (Command::manyReaders) take --tcp more than once and
    // --hid all; each further --tcp is kept here, as given and then resolved.
    struct Tcp {
        std::string host, address;
        int port = 0;
    };
    std::vector<Tcp> moreTcp;
    bool hidAll = false;  // --hid all: every USB HID reader listed
    // Filled when the link opens: every reader the command reaches, its name for messages
    // ("127.0.0.2:4001", "USB HID reader 3", the device) and its ReaderID.
    struct Reader {
        std::string name;
        int readerId = 0;
    };
    std::vector<Reader> readers;
};

struct Context {
    LinkOptions link;
    bool json = false;              // --json: results as JSON objects on stdout
    std::string where;              // "mfc read": the command (and subcommand) for messages
    std::vector<std::string> args;  // the arguments after the (sub)command name
    bool needsLink = false;         // the command talks to a reader
    bool linkOpen = false;
    int rid() const { return link.readerId; }
};

// Opens the link of a command that needs one (once): kExitOk, or the exit code with the reason
// printed (no link given, or it cannot be opened). Args::Done calls it: nothing goes to a reader
// before the arguments passed.
int OpenLink(Context& c);

struct Subcommand {
    const char* name;
    const char* args;     // "BLOCK [--count N]"
    const char* summary;  // one short line
    int (*run)(Context&);
};

// A command either runs itself (run) or dispatches to its subcommands (subs, run null).
struct Command {
    const char* name;
    const char* args;     // the arguments; for a command with subcommands, options they share
    const char* summary;  // one short line for `kreader --help`
    bool needsLink;       // Args::Done opens the link; it is closed after run
    int (*run)(Context&);
    std::vector<Subcommand> subs = {};
    const char* details = nullptr;  // more lines for `kreader NAME --help`
    bool manyReaders = false;       // takes --tcp more than once and --hid all
};

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& c);
};
const std::vector<Command>& Commands();

// Arguments: a command declares its options first, then reads its positional arguments in
// order, then calls Done(), which is false when anything was refused: a bad or missing value, an
// unknown option, an extra argument. The first problem is kept; Refuse() prints it and returns
// kExitUsage. Once the arguments pass, Done() opens the command's link (false when that fails;
// Refuse() then returns the exit code of the failure, printed already). Options are
// "--name VALUE" or "--name=VALUE"; "--" ends the options; "-5" is a number, not an option.

struct HexSize {
    size_t min = 0, max = 0, multiple = 1;
    static HexSize Exactly(size_t n) { return {n, n, 1}; }
    static HexSize Between(size_t lo, size_t hi, size_t multiple = 1) { return {lo, hi, multiple}; }
};

class Args {
  public:
    explicit Args(Context& c);
    Args(std::vector<std::string> args, std::string where);  // no link

    bool Flag(const std::string& name);
    std::optional<long long> IntOption(const std::string& name, long long min, long long max);
    std::optional<Bytes> HexOption(const std::string& name, HexSize size, bool required = false);
    // An option of exactly `size` bytes in hex that are a secret (a password, a PACK): a refusal
    // names the option and its size, never its value.
    std::optional<Bytes> SecretHexOption(const std::string& name, size_t size);
    std::optional<std::string> StringOption(const std::string& name);
    std::optional<std::string> ChoiceOption(const std::string& name,
                                            const std::vector<std::string>& choices);
    // A repeatable option of several names, in the order given: (name, value) pairs.
    std::vector<std::pair<std::string, std::string>> Repeated(
        const std::vector<std::string>& names);

    // Positional arguments; a missing one is refused (0 / empty is returned then).
    bool More();  // a positional argument is left
    long long Int(const std::string& name, long long min, long long max);
    Bytes Hex(const std::string& name, HexSize size);
    std::string Word(const std::string& name, const std::vector<std::string>& choices);
    std::string String(const std::string& name);
    std::vector<std::string> Rest(const std::string& name);  // all that are left, at least one

    // Refuses the arguments with this message unless ok (checks across arguments).
    void Check(bool ok, const std::string& message);

    bool Done();
    const std::string& error() const { return error_; }
    int Refuse() const;  // prints "kreader: WHERE: ERROR" and returns kExitUsage (see Done)

  private:
    struct Token {
        std::string text;
        bool literal = false;  // after "--"
        bool used = false;
    };
    bool IsOption(const Token& t) const;
    std::optional<std::string> TakeOption(const std::string& name, bool hasValue);
    Token* NextPositional();
    void Fail(const std::string& message);

    std::vector<Token> tokens_;
    std::string where_;
    std::string error_;
    Context* context_ = nullptr;
    int linkExit_ = kExitOk;
    bool positionalsStarted_ = false;
};

// Decimal or 0x hex in [min, max]; false for anything else (no wrapping, no octal).
bool ParseInt(const std::string& text, long long min, long long max, long long& out);
// Hex digits with optional ' ', ':' or '-' between bytes.
bool ParseHex(const std::string& text, Bytes& out);

// A JSON value with a writer of its own: objects keep their keys in insertion order, strings are
// escaped (bytes that are not UTF-8 are written as \u00XX).
class Json {
  public:
    enum class Kind { Null, Bool, Int, String, Array, Object };
    Json() = default;
    Json(bool b) : kind_(Kind::Bool), int_(b) {}
    Json(int n) : kind_(Kind::Int), int_(n) {}
    Json(long n) : kind_(Kind::Int), int_(n) {}
    Json(long long n) : kind_(Kind::Int), int_(n) {}
    Json(unsigned n) : kind_(Kind::Int), int_(n) {}
    Json(unsigned long n) : kind_(Kind::Int), int_(static_cast<long long>(n)) {}
    Json(const char* s) : kind_(Kind::String), string_(s) {}
    Json(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
    static Json Object() { return Json(Kind::Object); }
    static Json Array() { return Json(Kind::Array); }
    static Json HexBytes(const unsigned char* p, size_t n);  // "3A5C7E91"

    Json& Set(const std::string& key, Json value);  // objects; a key set again keeps its place
    Json& Member(const std::string& key);           // objects; null is added when missing
    Json& Push(Json value);                         // arrays
    std::string Dump() const;                       // one line
    Kind kind() const { return kind_; }

  private:
    explicit Json(Kind k) : kind_(k) {}
    void Write(std::string& out) const;
    Kind kind_ = Kind::Null;
    long long int_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<std::string> keys_;
};

// Writes one JSON object as a line on stdout.
void Emit(const Json& object);
// In JSON mode emits {"ok": true}, the result of a command that reports nothing else.
int Done(const Context& c);

// "3A 5C 7E 91"
std::string Hex(const unsigned char* p, int n);
inline std::string Hex(const Bytes& b) { return Hex(b.data(), static_cast<int>(b.size())); }
// The text between quote marks (built by appending: GCC 12 warns falsely on "x" + string + "x").
inline std::string Quoted(const std::string& text, char quote = '"') {
    std::string s(1, quote);
    s += text;
    s += quote;
    return s;
}

// Prints "kreader: MESSAGE" to stderr; returns kExitFailed.
int Error(const std::string& message);
// Why the export that just returned `result` failed: the error channel's line, or the meaning of
// the result when the channel has none. Call it before any other export.
std::string Why(int result);
// Prints "kreader: WHERE: WHAT: WHY" (without WHAT when it is the (sub)command's own name:
// "kreader: antenna: WHY") and returns kExitFailed.
int Failed(const Context& c, const std::string& what, int result);

// Command APDUs to exchange, from the command line or a script.
struct ApduScript {
    std::vector<Bytes> apdus;
    std::vector<int> lines;  // with --file: the line of each APDU in the script
    bool keepGoing = false;  // --keep-going: the exchanges go on after one failed
};
// Declares --file FILE and --keep-going, then takes the command APDUs: the positional arguments
// left, or with --file the lines of FILE ("-": standard input), one APDU a line in hex, blank
// lines and '#' comments skipped. Each holds 4 to `most` bytes in hex; one that does not refuses
// the arguments ("WHAT needs 4 to MOST bytes in hex, not 'ARG'"; "line N of FILE is not hex").
ApduScript ApduArguments(Args& a, size_t most, const std::string& what);
// Sends each APDU through `send` (the answer into buf, its length into n; 1 on success), printing
// ">" and "<" lines, or listing them in result's "exchanges" (a failed one with its "error") and
// emitting result in JSON mode. A failed exchange prints its error line and ends the exchanges,
// unless the script keeps going. Returns kExitOk when every APDU got a response, else
// kExitFailed.
int ExchangeApdus(const Context& c, const ApduScript& script, Json& result,
                  const std::function<int(const Bytes& apdu, int& n, unsigned char* buf)>& send);

// One step of `kreader demo`: runs against the embedded simulator, already open on the link. A
// step makes its export calls through Call, which prints "KR_Name -> result" (or records it in
// JSON mode) and counts a result other than the one expected as a failure of the step.
// Simulated cards in the demo reader's field for the length of one demo step: the embedded
// reader serves every step, so each takes out what it put in. With a search mode (>= 0) the
// antenna is switched on and the reader searches for that technology.
class DemoCards {
  public:
    DemoCards(sim::Reader& reader, const char* kind, const char* options = "",
              int searchMode = KR_SEARCH_TYPE_A);
    ~DemoCards();
    DemoCards(const DemoCards&) = delete;
    DemoCards& operator=(const DemoCards&) = delete;
    // One more card; null when the kind or its options are refused.
    sim::Card* Add(const char* kind, const char* options = "");
    bool ok() const { return ok_; }
    sim::Card* first() const { return cards_.empty() ? nullptr : cards_.front(); }

  private:
    sim::Reader& reader_;
    std::vector<sim::Card*> cards_;
    bool ok_ = true;
};

class DemoContext {
  public:
    DemoContext(sim::Reader& reader, int readerId, bool json)
        : reader(reader), readerId(readerId), json_(json) {}
    sim::Reader& reader;
    const int readerId;

    static constexpr int kAny = -0x7FFFFFFF;  // expect: any result is fine
    int Call(const std::string& call, int result, const std::string& detail = "", int expect = 1);
    // As Call, the result shown as a hexadecimal value of `digits` digits ("0x0107").
    int Value(const std::string& call, int result, int digits, int expect = kAny);
    void Note(const std::string& text);  // a line on what the simulator saw

    void Begin(const char* title);
    bool End(bool stepOk);  // closes the step; false when it or one of its calls failed
    Json& steps() { return steps_; }

  private:
    void Record(const std::string& call, int result, const std::string& shown,
                const std::string& detail, bool ok);
    bool json_;
    bool failed_ = false;
    Json step_;
    Json steps_ = Json::Array();
};

struct DemoStep {
    int order;  // steps run by ascending order
    const char* title;
    int (*run)(DemoContext&);  // 0 on success
};
struct DemoRegistrar {
    explicit DemoRegistrar(const DemoStep& s);
};
const std::vector<DemoStep>& DemoSteps();

}  // namespace kr::tool
