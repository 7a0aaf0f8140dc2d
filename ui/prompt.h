#pragma once
// Prompts on the message line (row 25): a notice, a notice that waits for a key,
// a yes/no question, a one-line text input and a one-line word choice. Each one
// that waits puts back what the row held before.
#include <string_view>

#include "ui/input.h"

namespace ui {

inline constexpr int kMessageRow = kRows;

// Blanks the row in attr and writes text centred on it.
void showMessageLine(std::string_view text, Attr attr);
void clearMessageLine(Attr attr = 7);
// Shows text and returns the next key.
int askMessageLine(std::string_view text, Attr attr);
// Y or N in either case, Enter and the left mouse button (yes), ESC and the
// right mouse button (no); other keys are ignored.
bool askYesNoMessageLine(std::string_view text, Attr attr);
// The prompt at column 1 and a text input right after it to the end of the row
// (field's column, row and width are set here; the rest is the caller's).
InputResult inputMessageLine(std::string_view prompt, Attr promptAttr, LineInput field, std::string_view initial);
// A word choice on the row (field's column and row are set here).
ChoiceResult choiceMessageLine(ChoiceInput field, int initial);

}  // namespace ui
