/*
 * Runs notices, questions and inputs on the screen's message row. The functions that wait hold a
 * RowKeeper, which saves the row before they draw and restores it once the answer is known; the
 * two plain ones leave their text standing.
 */
#include "ui/prompt.h"

#include <algorithm>

#include "ui/keyboard.h"
#include "ui/text.h"

namespace ui {
namespace {

// Puts the message line back as it was when it goes out of scope.
struct RowKeeper {
    // Saved on construction, so a RowKeeper has to be declared before the row is first drawn on.
    SavedArea saved = saveArea(1, kMessageRow, kColumns, kMessageRow);
    ~RowKeeper() { restoreArea(saved); }
};

}  // namespace

void showMessageLine(std::string_view text, Attr a) {
    fillArea(1, kMessageRow, kColumns, kMessageRow, ' ', a);
    writeCentred(kMessageRow, a, cutTo(text, kColumns));
}

void clearMessageLine(Attr a) { fillArea(1, kMessageRow, kColumns, kMessageRow, ' ', a); }

int askMessageLine(std::string_view text, Attr a) {
    RowKeeper keep;
    showMessageLine(text, a);
    return readKey();
}

bool askYesNoMessageLine(std::string_view text, Attr a) {
    RowKeeper keep;
    showMessageLine(text, a);
    for (;;) {
        const int k = readKey();
        if (k == 'Y' || k == 'y' || k == key::Enter || k == key::MouseLeftButton) return true;
        if (k == 'N' || k == 'n' || k == key::Esc || k == key::MouseRightButton) return false;
    }
}

InputResult inputMessageLine(std::string_view prompt, Attr promptAttr, LineInput field, std::string_view initial) {
    RowKeeper keep;
    fillArea(1, kMessageRow, kColumns, kMessageRow, ' ', promptAttr);
    // Cut one short of the row, so at least one column is left for the field.
    const std::string shown = cutTo(prompt, kColumns - 1);
    writeText(1, kMessageRow, promptAttr, shown);
    field.column = static_cast<int>(shown.size()) + 1;
    field.row = kMessageRow;
    // A 20-character prompt puts the field at column 21 and limits it to 60 columns.
    field.width = std::min(field.width, kColumns - field.column + 1);
    if (field.width < 1) field.width = 1;
    return inputLine(field, initial);
}

ChoiceResult choiceMessageLine(ChoiceInput field, int initial) {
    RowKeeper keep;
    fillArea(1, kMessageRow, kColumns, kMessageRow, ' ', field.promptAttr);
    // The field's own position is overwritten, since the restored area covers this row alone.
    field.column = 1;
    field.row = kMessageRow;
    return inputChoice(field, initial);
}

}  // namespace ui
