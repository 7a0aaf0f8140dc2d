#pragma once
// A harmless answer to a question a script did not expect: read from the
// screen at the cursor, at most two characters (Enter, Y or N with Enter,
// ESC twice, or the first of the menu letters N, Q, G, S offered in brackets).
#include <string>
#include <string_view>

namespace halverin {

// The answer to the question line on the screen: the nearest non-blank row
// from the cursor's row upwards.
std::string guessSmartAnswer();
// The answer to one question line (trimmed and upper-cased here).
std::string smartAnswerFor(std::string_view questionLine);

}  // namespace halverin
