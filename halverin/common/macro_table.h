#pragma once
// The table of the twenty keystroke macros, ALT-F1..ALT-F10 and
// CTRL-F1..CTRL-F10, and their names.
#include <array>
#include <cstddef>
#include <string>

namespace halverin {

inline constexpr int kMacroCount = 20;
inline constexpr std::size_t kMacroMax = 200;

// Table order: ALT-F1..ALT-F10, then CTRL-F1..CTRL-F10. Empty: not assigned.
using MacroTable = std::array<std::string, kMacroCount>;
extern MacroTable macroTable;

// "ALT-F1".."ALT-F10", "CTRL-F1".."CTRL-F10" for index 0-19.
std::string macroLabel(int index);
// The table index of an ALT-Fn or CTRL-Fn key code, -1 for any other key.
int macroIndexOfKey(int key);

}  // namespace halverin
