#pragma once
// Message windows and bottom-line prompts in the configured colours.
#include <string_view>

#include "ui/frame.h"

namespace halverin {

// clearScreen, then the banner line centred on row 1.
void clearScreenWithTitle();

// A framed one-line message on rows 13-15 centred for text. With seconds
// non-zero it waits that long and closes (the returned window is closed);
// with 0 it stays open and the caller closes it.
ui::Window showMessageWindow(int foreground, int background, std::string_view text, int seconds);
// showMessageWindow with 0, then waits for a key (returned) or until more
// than seconds have passed (0 returned); the window is closed.
void showTimedMessage(int foreground, int background, std::string_view text, int seconds, int& key);

void showBottomLine(std::string_view text);
int askBottomLine(std::string_view text);
// 'Y', 'N' or ESC (27).
int askYesNoBottomLine(std::string_view text);

}  // namespace halverin
