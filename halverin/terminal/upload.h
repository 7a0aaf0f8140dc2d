#pragma once
// ALT-U: a text file prepared offline sent to the remote system line by line
// as if typed, with the remote's echo shown while sending; ESC stops it after
// the current line.
#include <string>
#include <string_view>

namespace halverin {

inline constexpr std::size_t kUploadLineMax = 255;

void uploadPreparedText();
// Sends the file at path (already found); returns false when it could not
// be opened or read (the error reported). nameForLog is its name and extension.
bool sendPreparedTextFile(const std::string& path, std::string_view nameForLog);

}  // namespace halverin
