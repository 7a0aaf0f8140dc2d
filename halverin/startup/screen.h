#pragma once
// Screen, file and time routines shared by every module.
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/frame.h"

namespace halverin {

inline constexpr std::string_view kProgramVersionText = "HALVERIN version 1.50";
inline constexpr std::string_view kCreditText = "for Linux";

// Blanks in white on black on rows 1-25, cursor at 1,1.
void clearScreen();
// clearScreen, then the banner line centred on row 1.
void clearScreenWithTitle();
// The banner line "HALVERIN version 1.50" followed by the credit text.
std::string bannerLine();

// A framed one-line message on rows 13-15 centred for text. With seconds
// non-zero it waits that long and closes (the returned window is closed);
// with 0 it stays open and the caller closes it.
ui::Window showMessageWindow(int foreground, int background, std::string_view text, int seconds);
// showMessageWindow with 0, then waits for a key (returned) or until more
// than seconds have passed (0 returned); the window is closed.
void showTimedMessage(int foreground, int background, std::string_view text, int seconds, int& key);

// A frame with the caption centred in the top edge between junction characters.
void drawTitledBox(int left, int top, int right, int bottom, int foreground, int background, int style,
                   std::string_view caption);
// The same with a second caption in the bottom edge.
void drawTitledBox2(int left, int top, int right, int bottom, int foreground, int background, int style,
                    std::string_view caption, std::string_view bottomCaption);

void clearBottomLine();
void showBottomLine(std::string_view text);
int askBottomLine(std::string_view text);
// 'Y', 'N' or ESC (27).
int askYesNoBottomLine(std::string_view text);

bool fileExists(std::string_view name);
bool directoryExists(std::string_view path);

std::uint32_t secondsSinceMidnight();
// HH:MM:SS, hours not limited to 24.
std::string formatHms(std::uint32_t seconds);
// end - start, plus a day when end is earlier (a span over midnight).
std::uint32_t elapsedSeconds(std::uint32_t start, std::uint32_t end);

}  // namespace halverin
