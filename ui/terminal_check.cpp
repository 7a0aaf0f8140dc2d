// Whether the controlling terminal can show the screen, asked before start().
// Kept apart from terminal.cpp: <term.h> defines macros (lines, columns, ...)
// that would collide with the names used there.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ui/terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

namespace ui::terminal {

std::string unusableReason() {
    if (headlessRequested()) return {};
    if (!::isatty(STDIN_FILENO)) return "standard input is not a terminal";
    if (!::isatty(STDOUT_FILENO)) return "standard output is not a terminal";
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') return "TERM is not set";
    const std::string name = term;
    int status = 0;
    if (setupterm(term, STDOUT_FILENO, &status) != OK) return "the terminal type \"" + name + "\" is unknown";
    const char* move = tigetstr(const_cast<char*>("cup"));
    const bool placesCursor = move != nullptr && move != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    cur_term = nullptr;
    if (!placesCursor) return "the terminal type \"" + name + "\" cannot place the cursor";
    return {};
}

}  // namespace ui::terminal
