#pragma once
// The twenty keystroke macros (ALT-F1..ALT-F10, CTRL-F1..CTRL-F10): HALVERIN.MAC,
// the editor, and expansion into the pending-keystroke buffer (the table
// itself is common/macro_table.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "halverin/common/macro_table.h"

namespace halverin {

inline constexpr std::size_t kMacroRecordSize = kMacroMax + 1;  // length byte, 200 characters
inline constexpr std::size_t kMacroFileSize = kMacroCount * kMacroRecordSize;
inline constexpr std::size_t kExpandedMacroMax = 255;

// One record: the length byte (capped at 200) and the characters, NUL padded.
std::array<std::uint8_t, kMacroRecordSize> encodeMacroRecord(std::string_view text);
// A length byte above 200 is cut to 200: nothing is read past the record.
std::string decodeMacroRecord(std::span<const std::uint8_t, kMacroRecordSize> record);

// Creates HALVERIN.MAC with 20 records of 200 NULs when it does not exist.
// False (error 14 reported) when it cannot be created.
bool ensureMacroFile();
// Empties the table and reads HALVERIN.MAC into it (errors 14, 23, 25, 21).
void loadMacros();
// Writes the whole table to HALVERIN.MAC (a new file renamed over the old
// one, so a failed write keeps the old macros). False after reporting an error.
bool saveMacros();

// The text a macro types: "^x" control characters, "^^" a caret, "#" CR,
// *NAME / *FIRST / *LAST / *PASSWORD in any case; at most 255 characters.
std::string expandMacro(std::string_view text, std::string_view fullName, std::string_view password);
// The same with one byte per typed character telling the password's
// characters (non-zero) from the rest.
struct ExpandedMacro {
    std::string text;
    std::string secret;
};
ExpandedMacro expandMacroMasked(std::string_view text, std::string_view fullName, std::string_view password);
// expandMacro with the configured name and the current entry's password.
std::string expandMacro(std::string_view text);
// Puts macro keyIndex (0-19), expanded, in the pending-keystroke buffer in
// place of what is there. The password part is typed as secret keys.
void playMacro(int keyIndex);

// The main menu's macro editor.
void editMacros();

}  // namespace halverin
