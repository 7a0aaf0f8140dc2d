/*
 * Draws a form and edits its fields one at a time until a key named in the form's endKeys is
 * pressed. For the current field runForm() fills a LineInput, lets inputLine() do the editing, and
 * then decides by the returned key whether to store the text, refuse it, finish or move on.
 * form.current counts from 1 and ties drawing, help and editing together, so runForm() clamps it
 * before using it as an index.
 */
#include "ui/form.h"

#include <algorithm>

#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/text.h"

namespace ui {
namespace {

int fieldWidth(const FormField& f) { return f.picture.empty() ? f.width : static_cast<int>(f.picture.size()); }

void drawField(const FormField& f, Attr a) {
    std::string shown = f.password ? std::string(f.value.size(), '*') : f.value;
    writeText(f.column, f.row, a, fitTo(shown, static_cast<std::size_t>(std::max(1, fieldWidth(f)))));
}

// The row is cleared before the text is written, so a short help text leaves nothing of a longer
// one. With current outside the fields the row just stays blank.
void drawHelp(const Form& form) {
    if (form.helpRow == 0) return;
    fillArea(form.helpLeft, form.helpRow, form.helpRight, form.helpRow, ' ', form.helpAttr);
    if (form.current >= 1 && form.current <= static_cast<int>(form.fields.size())) {
        const std::string& help = form.fields[static_cast<std::size_t>(form.current - 1)].help;
        writeCentred(form.helpRow, form.helpAttr,
                     cutTo(help, static_cast<std::size_t>(form.helpRight - form.helpLeft + 1)), form.helpLeft,
                     form.helpRight);
    }
}

// A Number must parse even when min > max switches the range off; with min 1 and max 0 any number
// passes, but empty text does not unless textToNumber() takes it.
bool inRange(const FormField& f, const std::string& text) {
    if (f.kind != FieldKind::Number) return true;
    long long v = 0;
    if (!textToNumber(text, v)) return false;
    return f.min > f.max || (v >= f.min && v <= f.max);
}

// A neighbour named in the field wins if it lies in 1..n; otherwise the ring is used. With three
// fields, down from 3 gives 3 % 3 + 1 = 1 and up from 1 gives (1 + 3 - 2) % 3 + 1 = 3. Adding n
// keeps the left side of % from going negative.
int neighbour(const Form& form, int index, bool down) {
    const int n = static_cast<int>(form.fields.size());
    const FormField& f = form.fields[static_cast<std::size_t>(index - 1)];
    const int named = down ? f.down : f.up;
    if (named >= 1 && named <= n) return named;
    return down ? index % n + 1 : (index + n - 2) % n + 1;
}

}  // namespace

void drawForm(const Form& form) {
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const FormField& f = form.fields[i];
        if (f.labelColumn > 0 && !f.label.empty())
            writeText(f.labelColumn, f.labelRow > 0 ? f.labelRow : f.row, form.labelAttr, f.label);
        drawField(f, static_cast<int>(i) + 1 == form.current ? form.activeAttr : form.inactiveAttr);
    }
    drawHelp(form);
}

int runForm(Form& form) {
    const int n = static_cast<int>(form.fields.size());
    if (n == 0) return 0;
    form.current = std::clamp(form.current, 1, n);
    drawForm(form);
    bool refused = false;
    for (;;) {
        FormField& f = form.fields[static_cast<std::size_t>(form.current - 1)];
        drawHelp(form);
        // A refusal does not move form.current, so f is still the refused field and the limits
        // shown are its own.
        if (refused && form.helpRow != 0) {
            fillArea(form.helpLeft, form.helpRow, form.helpRight, form.helpRow, ' ', form.helpAttr);
            writeCentred(form.helpRow, form.helpAttr, rangeText(f.min, f.max), form.helpLeft, form.helpRight);
        }
        refused = false;
        LineInput line;
        line.column = f.column;
        line.row = f.row;
        line.width = std::max(1, f.width);
        line.capacity = std::max(0, f.capacity);
        line.attr = form.activeAttr;
        line.upperCase = f.upperCase;
        line.password = f.password;
        line.picture = f.picture;
        line.allowed = f.allowed;
        // This replaces the field's own allowed list. A Number with a picture keeps that list,
        // since the picture already restricts each position.
        if (f.kind == FieldKind::Number && f.picture.empty()) line.allowed = f.min < 0 ? "-0123456789" : "0123456789";
        line.everyKeyReplaces = f.everyKeyReplaces;
        // inputLine() has to return on the movement keys even when they do not end the form,
        // because moving between fields happens here. The page keys are passed on only when the
        // form asks for them.
        line.endKeys = kEndEnter | kEndEsc | kEndUp | kEndDown | kEndTab | kEndF10 | (form.endKeys & kEndPage);
        line.keepsOriginal = form.escKeepsEdit ? 0u : unsigned{kEndEsc};
        line.firstKeyReplaces = f.kind == FieldKind::Number;
        line.alsoEndOn = {key::F1};
        InputResult r = inputLine(line, f.value);
        const int k = r.endKey;
        if (k == key::F1) {
            // The edit is stored before the hook runs, so both the hook and the redraw see it.
            // Editing then starts afresh with the cursor behind the text.
            f.value = r.text;
            if (form.f1Hook) form.f1Hook(form.current);
            drawForm(form);
            continue;
        }
        const unsigned bit = endKeyBit(k);
        const bool endsForm = (bit & form.endKeys) != 0;
        // ESC is handled before the range check, so a field can be left with ESC whatever has been
        // typed into it.
        if (k == key::Esc) {
            if (form.escKeepsEdit) f.value = r.text;
            drawField(f, form.inactiveAttr);
            if (endsForm) return k;
            continue;
        }
        if (!inRange(f, r.text)) {
            terminal::bell();
            f.value = r.text;
            refused = true;  // the help row shows the range until the field is left
            continue;  // the cursor stays in the field
        }
        f.value = r.text;
        if (endsForm) {
            drawField(f, form.inactiveAttr);
            return k;
        }
        drawField(f, form.inactiveAttr);
        // F10 reaches this point when the form does not end on it; it matches neither branch, and
        // the same field is edited again.
        if (k == key::Up || k == key::ShiftTab) form.current = neighbour(form, form.current, false);
        else if (k == key::Enter || k == key::Down || k == key::Tab) form.current = neighbour(form, form.current, true);
        drawField(form.fields[static_cast<std::size_t>(form.current - 1)], form.activeAttr);
    }
}

}  // namespace ui
