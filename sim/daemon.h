// SPDX-License-Identifier: MIT
// The simulator as a program: `kreader-sim` and `kreader sim`.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kr::sim {

// Parses the options, serves the reader until SIGINT or SIGTERM; the process exit code.
// `version` is the program's version, printed by --version.
int RunSimulator(int argc, char** argv, const char* version);

// Help text within 80 columns, laid out alike by kreader-sim and kreader (which carries the
// simulator and prints its own help with these).
constexpr size_t kHelpWidth = 80;

// TEXT's words filled into lines of at most kHelpWidth columns, each ending in '\n': the first
// line starts with `first`, the others with `indent` spaces. Words are split at white space (with
// `groups`, not inside [...], so that "[--key HEX]" stays whole); a word too long for a line of
// its own is broken after a ',' or '|'. Trailing blanks are dropped.
std::string FillHelp(const std::string& first, const std::string& text, size_t indent,
                     bool groups = false);

// One row of a help table: a form or option and what it does. A form wider than the table's left
// column continues at `hang` columns.
struct HelpRow {
    std::string left, right;
    size_t hang = 6;
};
// "  LEFT  RIGHT" rows, RIGHT in one column after the widest LEFT of at most kHelpMaxLeft
// columns, wrapped in that column. A wider LEFT stands on its own line(s), its RIGHT starts on
// the next line in the column.
constexpr size_t kHelpMaxLeft = 46;
std::string HelpTable(const std::vector<HelpRow>& rows);

}  // namespace kr::sim
