#pragma once
// HALVERIN.LOG: a text diary of connections in the program directory, open
// for appending for the length of one terminal screen. Lines are time-stamped
// ("HH:MM:SS " + bar + text), untimed (nine blanks + bar + text) or empty.
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/core/clock.h"

namespace halverin {

// "HH:MM:SS " + bar, and the same width of blanks + bar.
std::string logPrefix(bool timeStamped, std::uint32_t secondsOfDay);
// One line as written, without its line end: the prefix and text, or nothing for an empty text.
std::string logLineText(bool timeStamped, std::uint32_t secondsOfDay, std::string_view text);
// The date of the date lines: "Thursday December 24, 2026".
std::string logDateText(const pc::clock::Date& date);

// True while the file is open and the configuration's log setting is on.
bool logIsOpen();

// Opens HALVERIN.LOG in the program directory for appending, creating it when
// it is not there (then, with announceNew, the date line, " HALVERIN.LOG
// opened" and an empty line come first). A failure reports error 20 (append)
// or 19 (create) with "LOG FILE", switches logging off and returns false.
// With logging switched off it opens nothing and returns false.
bool openLog(bool announceNew);
// Closes the file; false (after error 21 "LOG FILE") when that fails.
bool closeLog();
// Writes one line when the log is open; a failure reports error 26 with
// "HALVERIN.LOG" and switches logging off for the rest of the run.
void writeLogLine(bool timeStamped, std::string_view text);

}  // namespace halverin
