#pragma once
// Screen, file and time routines shared by every module (nothing here reads
// the configuration: the prompts in its colours are messages/prompts.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/frame.h"

namespace halverin {

inline constexpr std::string_view kProgramVersionText = "HALVERIN version 1.50";
inline constexpr std::string_view kCreditText = "for Linux";

// Blanks in white on black on rows 1-25, cursor at 1,1.
void clearScreen();
// The banner line "HALVERIN version 1.50" followed by the credit text.
std::string bannerLine();

// A frame with the caption centred in the top edge between junction characters.
void drawTitledBox(int left, int top, int right, int bottom, int foreground, int background, int style,
                   std::string_view caption);
// The same with a second caption in the bottom edge.
void drawTitledBox2(int left, int top, int right, int bottom, int foreground, int background, int style,
                    std::string_view caption, std::string_view bottomCaption);

void clearBottomLine();

bool fileExists(std::string_view name);
bool directoryExists(std::string_view path);

std::uint32_t secondsSinceMidnight();
// HH:MM:SS, hours not limited to 24.
std::string formatHms(std::uint32_t seconds);
// end - start, plus a day when end is earlier (a span over midnight).
std::uint32_t elapsedSeconds(std::uint32_t start, std::uint32_t end);

}  // namespace halverin
