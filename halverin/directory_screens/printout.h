#pragma once
// The directory printout: a 132-column condensed table of the entries with a
// key to its headings and the totals of calls and time on line, sent to LPT1
// after the printer has been checked.
#include <cstdint>
#include <string>
#include <string_view>

#include "halverin/directory/directory.h"

namespace halverin {

// A protocol letter's hot key as the printout shows it.
using HotKeyOf = char (*)(char protocolLetter);

// The whole printout, control codes included, lines ending CR LF.
std::string directoryPrintout(const DirectoryTable& table, HotKeyOf hotKeyOf);
// One entry's table line (without its line end).
std::string printoutEntryLine(const DirectoryEntry& entry, int position, HotKeyOf hotKeyOf);

// The message for a printer status byte; empty when it is ready.
std::string_view printerProblemText(std::uint8_t status);
// Shows what is wrong until the printer is ready (false) or the user
// presses ESC (true: gave up).
bool checkPrinter();
// checkPrinter, then the printout of the current directory.
void printDirectory(HotKeyOf hotKeyOf);

inline constexpr std::string_view kPrintingText = " Please wait - printing directory.... ";

}  // namespace halverin
