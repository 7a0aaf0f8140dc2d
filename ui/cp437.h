#pragma once
// Code page 437 and Unicode.
#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

// The glyph of a code-page-437 code (0 and 255 as blanks, 1-31 and 127 as their pictures).
char32_t cp437ToUnicode(std::uint8_t code);
// The code-page-437 code of a character, or -1 when it has none.
int unicodeToCp437(char32_t c);
// UTF-8 of a code-page-437 text, and back (characters without a code become '?').
std::string cp437ToUtf8(std::string_view text);
std::string utf8ToCp437(std::string_view text);
void appendUtf8(std::string& out, char32_t c);

}  // namespace ui
