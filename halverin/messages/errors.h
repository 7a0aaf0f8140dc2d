#pragma once
// The numbered error messages: shown in a window for four seconds with the
// error beep, appended to HALVERIN.ERF; error 1 ends the program.
#include <string>
#include <string_view>

#include "pc/core/clock.h"

namespace halverin {

inline constexpr int kErrorCount = 33;
inline constexpr std::size_t kErrorMessageMax = 80;
inline constexpr std::size_t kErrorArgumentMax = 255;
inline constexpr int kErrorShowMs = 4000;
inline constexpr int kFatalExitCode = 1;

// Result of the last external transfer program, the N of errors 11 and 12
// (set by the transfer runner).
extern int lastTransferResult;

// The message of error `number` with `argument` (cut to 255) upper-cased
// unless it holds a "/" (a path keeps its spelling), cut to 80. Numbers outside 1-33 give " ERROR #n - ARG! " (" ERROR #n! "
// without an argument).
std::string errorMessage(int number, std::string_view argument);

// Columns of the message window for a message of `length` characters: the
// window is centred, the message starts one column right of its left edge.
// Messages too long for that get the whole row and are shown cut to 78.
struct ErrorWindowColumns {
    int left = 1;
    int right = 1;
    std::size_t shownLength = 0;
};
ErrorWindowColumns errorWindowColumns(std::size_t length);

// The time field of an HALVERIN.ERF line: 12-hour time with " a.m."/" p.m.",
// right-aligned in 15 characters.
std::string errorFileTime(const pc::clock::TimeOfDay& time);
// "December 21, 1992" from a date.
std::string errorFileDate(const pc::clock::Date& date);
// One HALVERIN.ERF line without its line end: date, time field, message.
std::string errorFileLine(const pc::clock::Date& date, const pc::clock::TimeOfDay& time,
                          std::string_view message);

// Reports error `number` with `argument` (up to 255 characters, may be
// empty). Returns for every number but 1, which ends the program with exit
// code 1 through the exit handler.
void ErrorReporter(int number, std::string_view argument);

// The lines error 1 leaves on the screen (and on standard output once the
// terminal has been given back), the last one empty.
inline constexpr std::string_view kFatalErrorLines[] = {
    "A fatal error occurred within HALVERIN. Please consult HALVERIN.ERF and",
    "documentation for details.", ""};

}  // namespace halverin
