#pragma once
// XHAL's screen: console lines, the usage screen, the transfer screen with its
// counters, and the end message.
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/core/clock.h"

namespace xhal {

namespace colour {
inline constexpr int Black = 0, Blue = 1, Red = 4, LightGrey = 7, LightGreen = 10, LightCyan = 11,
                     LightRed = 12, LightMagenta = 13, Yellow = 14, White = 15;
}

// One console line in the given colour (text, then CR LF).
void writeLine(int foreground, std::string_view text);
void endLine();
void clearScreen();

void showBanner();
void showUsage();

struct TransferScreen {
    std::string fileName;
    std::int64_t fileSizeBytes = -1;  // -1: no FILE SIZE row (receiving)
    std::string_view mode;
    bool receiving = false;
};
void drawTransferScreen(const TransferScreen& screen);

// Hundredths of a second since midnight, from the clock.
std::int64_t hundredthsNow();
// Elapsed hundredths from start to now, across midnight.
std::int64_t elapsedHundredths(std::int64_t startHundredths, std::int64_t nowHundredths);
// Whole characters per second; 0 while no time has elapsed.
std::uint32_t charsPerSecond(std::uint32_t bytes, std::int64_t elapsedHundredths);
// "M min. S sec. "
std::string formatElapsed(std::int64_t elapsedHundredths);

struct TransferCounters {
    std::uint32_t blockNumber = 0;
    std::uint32_t bytes = 0;
    std::int64_t startHundredths = 0;
    std::uint32_t blockErrors = 0;
    std::uint32_t totalErrors = 0;
};
void updateCounters(const TransferCounters& counters);
void showErrorCounts(std::uint32_t blockErrors, std::uint32_t totalErrors);
void showEndMessage(std::string_view text);
// Redraws the PROTOCOL MODE value.
void showMode(std::string_view mode);

// True when a key is waiting and it is ESC (any other waiting key is read and dropped).
bool escapePressed();

// Writes the screen's rows down to the last one that is not blank to
// standard output (with colours when it is a terminal); for after the
// terminal has been given back.
void printScreenToConsole();

// A sending file name longer than 43 characters: "..." and its last 40.
std::string shortenedName(std::string_view name);

}  // namespace xhal
