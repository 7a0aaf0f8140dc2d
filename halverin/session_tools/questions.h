#pragma once
// The windows the terminal commands use: timed one-line messages and
// one-key questions on row 13. While a question waits, the mouse answers it
// (left button yes, right button no); otherwise the terminal screen leaves
// the mouse to the user's terminal.
#include <optional>
#include <string>
#include <string_view>

namespace halverin {

// A message centred on row 13 in the advisory colours (alert: the bar/error
// colours) that closes after seconds.
void commandMessage(std::string_view text, int seconds, bool alert = false);
// Asks text in a one-line window from column on row 13 and returns the key read.
int askQuestionKey(std::string_view text, int column);
// The same; true when the key is "Y" or "y" (or the left mouse button).
bool askQuestion(std::string_view text, int column);
// The file name window: a box from column left, row 10 to column 75, row 14
// (title in its top edge, or edgeText written on it from left + 1), "ESC to
// Abort" at column 7, row 14, and a 67-character field at column 7, row 12
// that upper-cases what is typed. The trimmed name; nullopt for ESC.
std::optional<std::string> askFileNameWindow(int left, std::string_view title, std::string_view edgeText,
                                             std::string_view initial);
// Column at which text stands centred on the screen.
int centredColumn(std::string_view text);

// The terminal screen's mouse: off (left to the terminal) while the screen
// runs, back on when it ends. Nested: the outermost call decides.
void leaveMouseToTerminal(bool leave);

}  // namespace halverin
