// SPDX-License-Identifier: MIT
#include "daemon.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control.h"
#include "iso14443a.h"
#include "schedule.h"
#include "transport.h"

namespace kr::sim {
namespace {

// Turns a command line into a running simulated reader. RunSimulator parses the options around one
// Reader, adding cards and faults to it as they are met, then starts the timed scripts, the
// control channel and the transports on that same Reader. From then on the main thread only polls
// gStop and drains the request log, until a signal sets the flag and everything is stopped in
// order. The help text is built apart from this: FillHelp wraps words into lines, HelpTable aligns
// rows by calling it, and Usage joins the pieces.
volatile std::sig_atomic_t gStop = 0;
// A handler may do little more than set such a flag. The serving loop in RunSimulator sees it
// after its current 50 ms sleep, so all the cleanup runs in the normal flow of the program.
void OnSignal(int) { gStop = 1; }

// A fault the command line names: what ARG is, and the number taken when it is left out.
struct FaultKind {
    const char* name;
    Fault::Kind kind;
    const char* arg;  // null: takes none
    bool optional;
    // least and most are inclusive and bind only an argument that was given, so fallback may lie
    // outside them: stale falls back to 0 although 1 is the least a user can write. The noise row
    // leaves all three at 0, because its argument is bytes and kMaxNoise limits it.
    int fallback, least, most;
    const char* help;
};
using K = Fault::Kind;
// For late this bounds the whole wait, for trickle the gap between two bytes, so a trickled reply
// can take many times as long.
constexpr int kMaxFaultMs = 60000;
// The noise sent when no bytes are given: none of them a frame marker or the escape.
const char* const kDefaultNoise = "FF00AA55";
constexpr size_t kMaxNoise = 64;
constexpr int kMaxEvery = 65535;
// ParseFault looks names up here and Usage prints the rows in this order. The bounds of a numeric
// argument need no other code; only noise has a parsing branch of its own.
const FaultKind kFaultKinds[] = {
    {"silence", K::Silence, nullptr, false, 0, 0, 0, "no reply"},
    {"bad-check", K::CorruptCheck, nullptr, false, 0, 0, 0, "the check byte is wrong"},
    {"wrong-length", K::WrongLength, nullptr, false, 0, 0, 0, "the length field is one too many"},
    {"noise", K::Garbage, "HEX", true, 0, 0, 0,
     "HEX before the reply's start marker (default FF00AA55)"},
    {"split", K::Split, "N", true, 4, 1, 65535,
     "the reply in pieces of N bytes (default 4), 5 ms apart"},
    {"trickle", K::Trickle, "MS", true, 50, 0, kMaxFaultMs,
     "the reply one byte at a time, MS ms apart (default 50)"},
    {"late", K::Delay, "MS", true, 500, 0, kMaxFaultMs, "the reply MS ms late (default 500)"},
    {"stale", K::Stale, "CMD", true, 0, 1, 255,
     "first a valid reply echoing CMD (default: command xor 0xFF)"},
    {"status", K::Status, "N", false, 0, 0, 255, "the reply's status byte is N"},
    {"hang-up", K::HangUp, nullptr, false, 0, 0, 0,
     "hang up: drop the TCP connection, close the pseudo-terminal"},
};

// Set from argv[0] before any option is read, so that usage, errors and --version show the name
// the user typed. The default remains only when argc is 0.
std::string gProgram = "kreader-sim";  // or "kreader sim"

// Help text only. An option also needs its branch in RunSimulator, its place in the synopsis in
// Usage and, if it takes a value, an entry in kValueOptions.
const HelpRow kOptionRows[] = {
    {"--pty", "serve on a new pseudo-terminal; prints its path"},
    {"--link PATH",
     "also make PATH a symlink to the pseudo-terminal (e.g. a port directory entry such as "
     "ports/com7)"},
    {"--tcp HOST:PORT", "listen on a loopback address (127.0.0.0/8; port 0: any)"},
    {"--address N", "the reader's bus address (default 0)"},
    {"--firmware-version N", "the firmware version word (default 0x0107)"},
    {"--log FILE", "append a line per request received to FILE (-: stdout)"},
    {"--json", "print where it serves as one JSON object"},
    {"--card KIND[:OPTIONS]", "put a card into the field; OPTIONS: name=value,..."},
    {"--schedule SCRIPT",
     "a card that comes and goes on a timed script, KIND[:OPTIONS]@PRESENT/PERIOD[+START][xCOUNT] "
     "(e.g. mfc1k@2s/5s: in the field 2 s of every 5 s); repeatable"},
    {"--control SOCKET",
     "take commands on a Unix socket, one a line: insert KIND[:OPTIONS], remove [KIND], list, "
     "indicators, schedule SCRIPT, unschedule"},
    {"--line-rate BPS",
     "answer on the pseudo-terminal as at the far end of a serial line of BPS bit/s (8N1); 0: at "
     "once (default)"},
    {"--write-time MS",
     "a tag takes MS ms to program each page or block a command writes, before the reply; 0: at "
     "once (default)"},
    {"--fault KIND[:ARG][@N]",
     "misbehave on every reply, or with @N on every Nth one (the Nth, the 2Nth, ...); "
     "repeatable, faults combine"},
    {"--version", "print the program's version"},
    {"--help", "this help"},
};

// The synopsis passes the width of "usage: NAME " as its indent, so continuation lines start under
// the first option, and asks for groups so that "[--link PATH]" is not split.
void Usage(FILE* out) {
    const std::string usage = "usage: " + gProgram + " ";
    std::string text = FillHelp(
        usage,
        "[--pty] [--link PATH] [--tcp HOST:PORT] [--address N] "
        "[--firmware-version N] [--card KIND[:OPTIONS]]... [--schedule SCRIPT]... [--log FILE] "
        "[--json] [--control SOCKET] [--line-rate BPS] [--write-time MS] "
        "[--fault KIND[:ARG][@N]]...",
        usage.size(), true);
    text += "       " + gProgram + " --version | --help\n";
    text += "Serves a simulated reader until interrupted.\n";
    text += HelpTable({std::begin(kOptionRows), std::end(kOptionRows)});
    text += "Fault kinds (--fault):\n";
    std::vector<HelpRow> rows;
    for (const FaultKind& k : kFaultKinds) {
        // An optional argument is shown in brackets: noise becomes "noise[:HEX]", status becomes
        // "status:N" and silence stays bare.
        const std::string form =
            std::string(k.name) +
            (k.arg ? std::string(k.optional ? "[:" : ":") + k.arg + (k.optional ? "]" : "") : "");
        rows.push_back({form, k.help});
    }
    text += HelpTable(rows);
    text += "Card kinds:\n";
    rows.clear();
    // "kind  help" lines.
    for (const std::string& k : CardKinds()) {
        // Cut at the first double blank. A line without one is a kind with no help; it is tested
        // for first because npos + 2 would wrap round to 1 and yield part of the name.
        const size_t gap = k.find("  ");
        rows.push_back({k.substr(0, gap), gap == std::string::npos ? "" : k.substr(gap + 2)});
    }
    text += HelpTable(rows);
    text += FillHelp("",
                     "Every card kind also takes edge or edge=N: the card lies at the edge of the "
                     "field and answers one poll of its technology in 3 (in N).",
                     0);
    std::fputs(text.c_str(), out);
}

// The fastest line a pseudo-terminal is paced as.
constexpr long kMaxLineRate = 4'000'000;
// The longest simulated page or block write time, in milliseconds.
constexpr long kMaxWriteTime = 1000;

// Base 0 takes decimal, 0x hex and octal after a leading 0: "0x0107" gives 263, "010" gives 8. The
// whole text must be a number, so "" and "12a" are refused, and a value too big for long is
// clamped by strtol and then fails the test against most. v changes only on success; most must fit
// an int.
bool ParseInt(const char* s, int& v, long most = 0xFFFF) {
    char* end = nullptr;
    const long x = std::strtol(s, &end, 0);
    if (!*s || *end || x < 0 || x > most) return false;
    v = static_cast<int>(x);
    return true;
}

// Reads --fault's value (KIND[:ARG][@N]) into fault; on a refusal, why names the part refused.
bool ParseFault(const std::string& text, Fault& fault, std::string& why) {
    // The '@' is cut off first, then the first ':' splits the rest. "split:8@3" gives name
    // "split", arg "8" and, further down, every "3". Without either mark, substr up to npos takes
    // the whole text.
    const size_t at = text.find('@');
    const std::string spec = text.substr(0, at);
    const size_t colon = spec.find(':');
    const std::string name = spec.substr(0, colon);
    const FaultKind* kind = nullptr;
    for (const FaultKind& k : kFaultKinds)
        if (name == k.name) kind = &k;
    if (!kind) {
        why = "unknown fault kind '" + name + "'";
        return false;
    }
    // Starts from the fallback, so leaving out an optional argument needs no further step. fault
    // is overwritten here even if a later part is refused, so the caller may use it only when the
    // result is true.
    fault = Fault(kind->kind, kind->fallback);
    const bool given = colon != std::string::npos;
    const std::string arg = given ? spec.substr(colon + 1) : "";
    // Whether a colon was there is kept apart from the argument's text, so "silence:" is refused
    // too, although nothing follows the colon.
    if (!kind->arg && given) {
        why = name + " takes no argument";
        return false;
    }
    if (kind->arg && !kind->optional && !given) {
        why = name + " needs :" + kind->arg;
        return false;
    }
    if (kind->kind == K::Garbage) {
        // The default goes through the same parser and limits as the user's text. "noise" sends
        // the default, while "noise:" has an argument with no bytes and is refused.
        const auto bytes = ParseHexText(given ? arg : kDefaultNoise);
        if (!bytes || bytes->empty() || bytes->size() > kMaxNoise) {
            why =
                "HEX needs 1 to " + std::to_string(kMaxNoise) + " bytes in hex, not '" + arg + "'";
            return false;
        }
        fault.bytes = *bytes;
    } else if (kind->arg && given) {
        // ParseInt checks 0 and the upper bound; the lower bound is tested afterwards on the
        // stored value. "split:0" therefore parses but is refused, as pieces need at least 1 byte.
        if (!ParseInt(arg.c_str(), fault.value, kind->most) || fault.value < kind->least) {
            why = std::string(kind->arg) + " needs a number from " + std::to_string(kind->least) +
                  " to " + std::to_string(kind->most) + ", not '" + arg + "'";
            return false;
        }
    }
    if (at != std::string::npos) {
        const std::string every = text.substr(at + 1);
        // Without @N, fault.every keeps what the constructor gave it. "@0" and a bare "@" are both
        // refused.
        if (!ParseInt(every.c_str(), fault.every, kMaxEvery) || fault.every < 1) {
            why = "@N needs a number from 1 to " + std::to_string(kMaxEvery) + ", not '" + every +
                  "'";
            return false;
        }
    }
    return true;
}

// The 2 is the exit code for a refused option and a failed start alike, so that callers can write
// return Fail(...).
int Fail(const std::string& msg) {
    std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), msg.c_str());
    return 2;
}

// Two upper-case digits a byte with nothing between: the bytes 0x0A and 0xFF give "0AFF". Empty
// input gives an empty string.
std::string HexText(const Bytes& b) {
    std::string s;
    char d[4];
    for (uint8_t x : b) {
        std::snprintf(d, sizeof d, "%02X", x);
        s += d;
    }
    return s;
}

// Writes the requests received since the last call, one line each, and forgets them.
void DrainLog(Reader& reader, FILE* log) {
    std::vector<LoggedRequest> requests;
    {
        // Copying and clearing under one lock keeps a request that arrives in between from being
        // lost or logged twice. The printing happens after the lock is released, so a slow log
        // does not hold up the threads that serve.
        std::lock_guard<std::recursive_mutex> g(reader.mutex());
        requests = reader.Requests();
        reader.ClearRequests();
    }
    for (const LoggedRequest& r : requests) {
        std::fprintf(log, "command 0x%02X address 0x%04X data %s\n", r.command, r.address,
                     HexText(r.payload).c_str());
    }
    // One flush for the batch lets someone following the file see the lines soon after the
    // requests, without a flush for each line.
    if (!requests.empty()) std::fflush(log);
}

// Opens the log to append to. A new file is readable by this user alone (the requests carry keys
// and passwords), and a symbolic link at the path is refused, so that the log cannot be turned on
// another file; an existing file keeps its mode.
FILE* OpenLog(const std::string& path, std::string& why) {
#ifdef _WIN32
    FILE* f = std::fopen(path.c_str(), "a");  // "e" (close on exec) is glibc's
    if (!f) why = std::strerror(errno);
    return f;
#else
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Saved at once, since the lstat below may overwrite errno. That lstat only chooses the
        // wording; open has already refused the path.
        const int err = errno;
        struct stat st {};
        why = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? "it is a symbolic link"
                                                                   : std::strerror(err);
        return nullptr;
    }
    FILE* f = fdopen(fd, "a");
    if (!f) {
        // The reason is read before close, which may change errno. When fdopen fails the
        // descriptor still belongs to this function; when it succeeds, fclose on the stream closes
        // it.
        why = std::strerror(errno);
        ::close(fd);
    }
    return f;
#endif
}

// A JSON string of text made of printable ASCII (paths and addresses).
std::string Quoted(const std::string& text) {
    std::string s = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') s += '\\';
        s += ch;
    }
    return s + "\"";
}

// Options that consume a value, as "--tcp V" or "--tcp=V". RunSimulator consults this list before
// its chain of branches, so a branch that reads v without an entry here would find it empty.
// --version is left out because it takes a value only in some cases.
const char* const kValueOptions[] = {"--tcp",   "--link",     "--address",   "--firmware-version",
                                     "--card",  "--log",      "--control",   "--line-rate",
                                     "--fault", "--schedule", "--write-time"};

}  // namespace

namespace {

// TEXT split at white space; with groups, not inside [...].
std::vector<std::string> HelpWords(const std::string& text, bool groups) {
    // With groups, "a [b c] d" gives "a", "[b c]" and "d". Brackets may nest, and depth stops at 0
    // so that a stray ']' cannot upset the words after it.
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    for (char ch : text) {
        if (groups && ch == '[') ++depth;
        if (groups && ch == ']' && depth > 0) --depth;
        if ((ch == ' ' || ch == '\n' || ch == '\t') && depth == 0) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            // Inside a group a newline or tab becomes a blank, because FillHelp counts one column
            // for each character and a line break within a word would spoil that.
            word += ch == '\n' || ch == '\t' ? ' ' : ch;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Blanks are left over from a first part or an indent that no word followed; a line of blanks
// alone becomes an empty line.
std::string WithoutTrailingBlanks(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
}

}  // namespace

// line is the line being filled, out the finished ones. Each pass of the inner loop either places
// the word and leaves, or finishes a line or shortens the word and tries again.
std::string FillHelp(const std::string& first, const std::string& text, size_t indent,
                     bool groups) {
    std::string out, line = first;
    bool bare = true;  // no word on the line yet
    for (std::string word : HelpWords(text, groups)) {
        for (;;) {
            // The blank between words counts only if a word is there already. On a line of 70
            // columns a 9-letter word just fits (71 + 9 = 80), while one of 10 moves down.
            const size_t used = line.size() + (bare ? 0 : 1);
            if (used + word.size() <= kHelpWidth) {
                line += (bare ? "" : " ") + word;
                bare = false;
                break;
            }
            if (!bare) {  // on the next line
                out += WithoutTrailingBlanks(line);
                line = std::string(indent, ' ');
                bare = true;
                continue;
            }
            // Too long for a line of its own: broken after the last ',' or '|' that fits.
            const size_t room = used < kHelpWidth ? kHelpWidth - used : 0;
            // Searching back from room - 1 keeps the separator itself within the width: with room
            // 74, positions 0 to 73 qualify. The test for 0 matters, as room - 1 would wrap round
            // and search the whole word.
            const size_t cut = room ? word.find_last_of(",|", room - 1) : std::string::npos;
            // A long first part can crowd out a word that fits on an indented line, so that part
            // is ended alone. It happens at most once: the flush makes out non-empty. Asking for
            // line.size() > indent ensures that the new line offers more room.
            if (cut == std::string::npos && out.empty() && line.size() > indent &&
                indent + word.size() <= kHelpWidth) {
                out += WithoutTrailingBlanks(line);  // it fits under the first line
                line = std::string(indent, ' ');
                continue;
            }
            if (cut == std::string::npos) {
                // The word runs past the width; losing text or breaking it at a random letter
                // would be worse.
                line += word;  // nowhere to break it
                bare = false;
                break;
            }
            // The separator stays at the end of the upper line, and blanks that followed it are
            // dropped. Each cut takes at least one character off the word, so the loop ends.
            out += WithoutTrailingBlanks(line + word.substr(0, cut + 1));
            line = std::string(indent, ' ');
            const size_t rest = word.find_first_not_of(' ', cut + 1);
            if (rest == std::string::npos) break;
            word = word.substr(rest);
        }
    }
    // A line with no word is dropped unless it is the only one. So empty text still prints first,
    // as a table row without help needs.
    if (!bare || out.empty()) out += WithoutTrailingBlanks(line);
    return out;
}

// The first pass finds the column, the second prints. Forms wider than kHelpMaxLeft are left out
// of the measuring, so one long form does not push every explanation to the right.
std::string HelpTable(const std::vector<HelpRow>& rows) {
    size_t width = 0;
    for (const HelpRow& r : rows)
        if (r.left.size() <= kHelpMaxLeft) width = std::max(width, r.left.size());
    // Two blanks before the form and two after it: a widest form of 20 puts the explanations at
    // column 24. If no form is short enough to measure, they start at 6.
    const size_t column = width ? 2 + width + 2 : 6;
    std::string out;
    for (const HelpRow& r : rows) {
        if (r.left.size() <= width) {
            // The padding makes first exactly column wide, so the first line and the wrapped ones
            // align.
            out += FillHelp("  " + r.left + std::string(width - r.left.size() + 2, ' '), r.right,
                            column, true);
            continue;
        }
        out += FillHelp("  ", r.left, r.hang, true);
        if (!r.right.empty()) out += FillHelp(std::string(column, ' '), r.right, column, true);
    }
    return out;
}

// Gives 0 after help, version or a normal stop, and 2 through Fail. Options are handled from left
// to right, so the first bad one is the one reported, and nothing is served until all have been
// read.
int RunSimulator(int argc, char** argv, const char* version) {
    if (argc > 0) {
        // The program's name without its directory (and on Windows without ".exe").
        std::string name = argv[0];
        // With no separator find_last_of gives npos, and npos + 1 is 0, which keeps the whole
        // name.
        name = name.substr(name.find_last_of("/\\") + 1);
        if (name.size() > 4 &&
            (name.substr(name.size() - 4) == ".exe" || name.substr(name.size() - 4) == ".EXE"))
            name.resize(name.size() - 4);
        gProgram = name;
    }
    bool pty = false, json = false, showVersion = false;
    int lineRate = 0;
    std::string tcp, link, logPath, control;
    std::vector<CardSchedule> schedules;
    // Declared before the scheduler, the control channel and the transports that are built on it,
    // so that on every return it is destroyed after them.
    Reader reader;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], v;
        // Only the first '=' splits, since values hold more of them: "--card=mfc1k:edge=3" gives
        // the name "--card" and the value "mfc1k:edge=3".
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        bool takesValue = false;
        for (const char* o : kValueOptions) takesValue = takesValue || name == o;
        if (name == "--version") {
            // --version prints the program's version. Followed by a number it is the old
            // spelling of --firmware-version, kept for scripts: a number cannot be mistaken for
            // anything else there.
            const bool number =
                eq != std::string::npos ||
                (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0])));
            if (!number) {
                // Only noted for now. The remaining arguments are still checked, so a later --help
                // or a bad option takes precedence over the version line.
                showVersion = true;
                continue;
            }
            takesValue = true;
        }
        if (takesValue) {
            if (eq != std::string::npos) {
                v = a.substr(eq + 1);
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, which is what lets "--log -"
                // work.
                v = argv[++i];
            } else {
                return Fail(name + " needs a value (see --help)");
            }
            // With "=value" gone, the branches below match both spellings. An option that takes no
            // value keeps it, so "--pty=1" matches none of them and ends as unknown.
            a = name;
        }
        int n = 0;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--pty") {
            pty = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--tcp") {
            tcp = v;
        } else if (a == "--link") {
            link = v;
            // A link needs a pseudo-terminal to point to, so --link alone is enough to ask for
            // one.
            pty = true;
        } else if (a == "--log") {
            logPath = v;
        } else if (a == "--control") {
            control = v;
        } else if (a == "--card") {
            // The first ':' ends the kind; everything after it, further colons included, goes to
            // MakeCard as options.
            const size_t colon = v.find(':');
            auto card =
                MakeCard(v.substr(0, colon), colon == std::string::npos ? "" : v.substr(colon + 1));
            if (!card) return Fail("--card " + v + ": " + CardError() + " (see --help)");
            reader.AddCard(std::move(card));
        } else if (a == "--schedule") {
            CardSchedule schedule;
            std::string why;
            if (!ParseSchedule(v, schedule, why))
                return Fail("--schedule " + v + ": " + why + " (see --help)");
            // Only collected here. The scripts are added to a scheduler once all options have
            // proved good.
            schedules.push_back(schedule);
        } else if (a == "--fault") {
            // The kind is a placeholder that ParseFault replaces.
            Fault fault(K::Silence);
            std::string why;
            if (!ParseFault(v, fault, why))
                return Fail("--fault " + v + ": " + why + " (see --help)");
            reader.InjectFault(fault, -1);
        } else if (a == "--line-rate") {
            if (!ParseInt(v.c_str(), lineRate, kMaxLineRate)) {
                return Fail("--line-rate needs a number of bits per second from 0 to " +
                            std::to_string(kMaxLineRate) + ", not '" + v + "'");
            }
        } else if (a == "--write-time") {
            if (!ParseInt(v.c_str(), n, kMaxWriteTime)) {
                return Fail("--write-time needs a number of milliseconds from 0 to " +
                            std::to_string(kMaxWriteTime) + ", not '" + v + "'");
            }
            reader.SetWriteTime(n);
        } else if (a == "--address" || a == "--firmware-version" || a == "--version") {
            // ParseInt's default limit of 65535 is what makes the cast to uint16_t below lossless.
            if (!ParseInt(v.c_str(), n)) {
                return Fail(
                    a + " needs a number from 0 to 65535, not '" + v + "'" +
                    (a == "--version" ? " (--version alone prints the program's version)" : ""));
            }
            (a == "--address" ? reader.identity().address : reader.identity().version) =
                static_cast<uint16_t>(n);
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail("unknown option " + name + " (see --help)");
        } else {
            return Fail("unexpected argument '" + a + "' (see --help)");
        }
    }
    if (showVersion) {
        std::printf("%s %s\n", gProgram.c_str(), version);
        return 0;
    }
    // Comes after the version check, so that --version alone needs no transport.
    if (!pty && tcp.empty()) return Fail("choose --pty and/or --tcp HOST:PORT (see --help)");
    if (lineRate > 0 && !pty) return Fail("--line-rate paces the pseudo-terminal: add --pty");

    FILE* log = nullptr;
    if (!logPath.empty()) {
        std::string why;
        log = logPath == "-" ? stdout : OpenLog(logPath, why);
        if (!log) return Fail("cannot open the log " + logPath + ": " + why);
    }

    // Installed before the link is made, so that an early interrupt still goes through the
    // shutdown below and the link is removed.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#ifdef SIGPIPE  // not on Windows, where a broken connection raises no signal
    // Without this, writing to a connection the client has closed would end the process; now the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    Scheduler scheduler(reader);
    for (const CardSchedule& schedule : schedules) {
        std::string why;
        if (!scheduler.Add(schedule, &why)) return Fail("--schedule: " + why + " (see --help)");
    }
    ControlChannel controlChannel(reader);
    if (!control.empty()) {
        std::string why;
        if (!controlChannel.Start(control, &why)) return Fail("--control: " + why);
    }
    PtyTransport ptyT(reader);
    TcpTransport tcpT(reader);
    std::string where;  // the JSON object's members
    if (pty) {
        ptyT.SetLineRate(lineRate);
        if (!ptyT.Start()) return Fail("cannot create a pseudo-terminal");
        if (!link.empty()) {
            std::error_code ec;
            // create_symlink fails if the path exists, so a link from an earlier run has to go
            // first. The result of this removal is not looked at: ec is overwritten by the next
            // call, and a path that was never there is no error.
            std::filesystem::remove(link, ec);
            std::filesystem::create_symlink(ptyT.SlavePath(), link, ec);
            if (ec) return Fail("cannot create the link " + link + ": " + ec.message());
        }
        // Printed once the link exists: a script may use either as soon as it reads this line.
        if (!json) std::printf("%s\n", ptyT.SlavePath().c_str());
        where += "\"pty\": " + Quoted(ptyT.SlavePath());
        if (!link.empty()) where += ", \"link\": " + Quoted(link);
    }
    if (!tcp.empty()) {
        const size_t colon = tcp.rfind(':');
        int port = 0;
        if (colon == std::string::npos || !ParseInt(tcp.c_str() + colon + 1, port)) {
            return Fail("--tcp needs HOST:PORT, not '" + tcp + "'");
        }
        // A TCP reader is reached through its socket, whatever address the frame names.
        reader.AnswerAnyAddress(!pty);
        if (!tcpT.Start(tcp.substr(0, colon), port)) {
            return Fail("cannot listen on " + tcp + " (loopback addresses only)");
        }
        // Taken from the transport and not from the option, since port 0 asks for any free port
        // and the user has to learn which one it became.
        const std::string at = tcpT.Host() + ":" + std::to_string(tcpT.Port());
        if (!json) std::printf("tcp %s\n", at.c_str());
        where += std::string(where.empty() ? "" : ", ") + "\"tcp\": " + Quoted(at);
    }
    if (json) std::printf("{%s}\n", where.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a script waiting for the path
    // or port could wait for ever.
    std::fflush(stdout);
    while (!gStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (log) DrainLog(reader, log);
    }
    // The transports stop first, so the last DrainLog below also picks up requests that arrived
    // after the loop's final pass.
    ptyT.Stop();
    tcpT.Stop();
    controlChannel.Stop();
    scheduler.Stop();
    if (log) {
        DrainLog(reader, log);
        // stdout was not opened here, so it is left open.
        if (log != stdout) std::fclose(log);
    }
    if (!link.empty()) {
        std::error_code ec;
        std::filesystem::remove(link, ec);
    }
    return 0;
}

}  // namespace kr::sim
