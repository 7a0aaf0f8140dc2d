#pragma once
// The lines that scrolled off the terminal screen's text window, with their
// colours, kept in a ring of fixed size.
#include <cstddef>
#include <string>

#include "ui/video.h"

namespace halverin {

inline constexpr std::size_t kScrollbackLines = 10000;

// Collect the lines console output and the ANSI display scroll off (on) or
// not (off).
void scrollbackCollect(bool on);
// While collecting, keeps screen rows first to last (the text window's
// columns of each): lines the ANSI display scrolls off or clears.
void scrollbackKeepRows(int first, int last);
void scrollbackClear();
// Lines kept (at most kScrollbackLines).
std::size_t scrollbackSize();
// Line index from the oldest kept; the 80 cells.
const ui::Cell* scrollbackLine(std::size_t index);
std::string scrollbackLineText(std::size_t index);
// Lines collected since the start (also those the ring has dropped).
std::size_t scrollbackTotal();

}  // namespace halverin
