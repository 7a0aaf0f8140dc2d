#pragma once
// The status bar on row 25 of a terminal screen: the connection's name,
// display type, connect speed, port settings, time connected, time of day and
// the capture, script and printer flags, joined by vertical bars; and the
// idle pause of the terminal loops, which wakes for the bar's next second.
#include <cstdint>
#include <string>
#include <string_view>

namespace halverin {

inline constexpr std::size_t kStatusBarLength = 79;
inline constexpr std::size_t kStatusNameLength = 30;

// What the bar shows of the entry being called (terminal mode: a default
// entry named after the connection).
struct StatusBarEntry {
    std::string name = std::string(kStatusNameLength, ' ');  // 30 characters as stored
    std::uint16_t baudRate = 2400;
    char parity = 'N';
    std::uint16_t dataBits = 8;
    std::uint16_t stopBits = 1;
};
extern StatusBarEntry statusBarEntry;

// The speed part of the port field (without "L", up to 6 characters), kept
// for the transfer programs' command lines.
extern std::string transferSpeedText;

// The speed and port fields are recomputed at the next build (every build
// while terminal mode is active).
void markStatusBarStale();

// The 79 characters of the bar at time now (seconds since midnight); valid
// until the next build.
const std::string& buildStatusBarAt(std::uint32_t sessionStart, std::uint32_t now);
std::string buildStatusBar(std::uint32_t sessionStart);
// A blank and text, padded to 80 columns, on row 25 in the status colours;
// not while a notice holds the row.
void showStatusLine(std::string_view text);
// A notice on row 25 in place of the bar, for seconds (the bar then comes
// back at its next refresh); with the bar hidden, a message window.
void showStatusNotice(std::string_view text, int seconds);
// Shows or hides the bar; the text window grows to row 25 or shrinks to row
// 24 (scrolling one line when the cursor is on row 25).
void toggleStatusBar();

// The time of day in seconds since midnight, read from the calendar clock
// only when the next second is due.
std::uint32_t statusBarSecond();
// One idle pause of the terminal loops: returns at once when a byte or a key
// is waiting, otherwise presents the screen and blocks until something
// happens or the next second of the status bar clock.
void terminalIdleWait();

// The speed field: the connect message after "CONNECT" and the character
// after it, up to the first character that is not a digit, in 5 columns.
std::string connectSpeedField(std::string_view connectMessage);

}  // namespace halverin
