#pragma once
// Input forms: labelled fields with pictures, ranges, neighbours (a ring by
// default), help text per field and an F1 hook.
#include <functional>
#include <string>
#include <vector>

#include "ui/input.h"

namespace ui {

enum class FieldKind { Text, Number };

struct FormField {
    std::string label{};
    int labelColumn = 0;  // 0: no label
    int labelRow = 0;     // 0: the field's row
    int column = 1;
    int row = 1;
    // Picture: '#' a digit, '9' a digit or minus, 'A' a letter, '!' any character
    // upper-cased, 'X' any character. When not empty it sets width and capacity.
    std::string picture{};
    int width = 10;
    int capacity = 10;
    bool upperCase = false;
    bool password = false;
    std::string allowed{};       // when not empty: only these characters
    bool everyKeyReplaces = false;  // a typed character replaces the whole text (one-letter answers)
    FieldKind kind = FieldKind::Text;
    long long min = 0, max = 0;  // Number: the range (checked when min <= max)
    std::string help{};          // shown on the form's help row while the field is active
    int up = 0, down = 0;        // neighbours (1-based); 0: the previous/next in the ring
    std::string value{};         // edited in place
};

struct Form {
    std::vector<FormField> fields{};
    Attr labelAttr = attr(14, 1);
    Attr activeAttr = attr(15, 4);
    Attr inactiveAttr = attr(7, 1);
    Attr helpAttr = attr(15, 1);
    int helpRow = 0;  // 0: no help line
    int helpLeft = 1, helpRight = kColumns;
    unsigned endKeys = kEndF10 | kEndEsc;  // keys that end the form (Enter moves on unless named)
    std::function<void(int field)> f1Hook{};
    bool escKeepsEdit = false;  // ESC ends with the active field's edit kept (else it is undone)
    int current = 1;  // active field, kept between calls
};

// Draws all fields, then edits them: Enter, Down and Tab move to the next field
// (Up/Shift-Tab the previous one); a Number field outside its range keeps the
// cursor. Returns the key that ended the form. Values are in the fields.
int runForm(Form& form);
void drawForm(const Form& form);

}  // namespace ui
