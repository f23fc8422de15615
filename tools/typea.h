// SPDX-License-Identifier: MIT
// What the Type A commands of the tool share: activation, the kind an ATQA and SAK suggest, the
// MIFARE Classic memory layout, and the card-image subcommands (mfc dump and restore, ul dump and
// restore) that cmd_card.cpp registers.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tool.h"

namespace kr::tool {

struct Activation {
    unsigned short atqa = 0;
    unsigned char sak = 0;
    unsigned char uid[10] = {};
    int uidLength = 0;
    std::string why;  // set when the activation failed
};

// Request (wake-up, so that a halted card answers too), anticollision and select.
bool Activate(int rid, Activation& a);
const char* SuggestKind(unsigned short atqa, unsigned char sak);

inline bool IsTrailer(int block) { return block < 128 ? block % 4 == 3 : (block - 128) % 16 == 15; }
inline int SectorOf(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }
inline int FirstBlock(int sector) { return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16; }
inline int BlocksIn(int sector) { return sector < 32 ? 4 : 16; }
inline int SectorsOf(unsigned char sak) {
    if (sak == 0x18 || sak == 0x38) return 40;
    return sak == 0x09 ? 5 : 16;
}

// n right-aligned in `width` columns ("%*d").
std::string Padded(int n, int width);

// Progress on stderr when it is a terminal: drawn once, updated in place and cleared at the end,
// so that it stays on the screen for the whole of the work. Lines for stdout go through Print,
// which puts them above the bar when stdout shares its terminal (the bar is cleared, the lines
// written and the bar drawn again at once, with no reader command in between) and moves the bar
// on to `done`.
class ProgressBar {
  public:
    ProgressBar(int total, bool on)
        : total_(total), on_(on && ::isatty(2)), shared_(on_ && ::isatty(1)) {}
    ~ProgressBar() { End(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Show(int done) {
        done_ = done;
        if (on_) Draw();
    }
    void Print(const std::string& lines, int done) {
        done_ = done;
        if (shared_ && drawn_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
        std::fputs(lines.c_str(), stdout);
        if (on_) Draw();
    }
    void End() {
        if (!drawn_) return;
        std::fflush(stdout);
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

  private:
    void Draw() {
        std::fflush(stdout);
        const int width = 30, filled = done_ * width / total_;
        std::fprintf(stderr, "\r[%s%s] %d/%d sectors", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), done_, total_);
        std::fflush(stderr);
        drawn_ = true;
    }
    int total_;
    bool on_, shared_;
    bool drawn_ = false;
    int done_ = 0;
};

// mfc dump with --output FILE or --keys FILE (cmd_image.cpp); the plain dump stays in cmd_card.
int MfcImageDump(Context& c);
int MfcRestore(Context& c);
int UlDump(Context& c);
int UlRestore(Context& c);
// scan --all, scan --wait (cmd_watch.cpp).
int ScanEvents(Context& c);

}  // namespace kr::tool
