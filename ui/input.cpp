/*
 * Edits a line of text, a number or a choice from a list on the screen, each until one of the
 * caller's end keys is pressed. inputLine() holds the text editing loop, and inputNumber() calls
 * it again and again until the text is a number within its limits. inputChoice() has a loop of its
 * own that moves a bar over the words. Keys are matched against the caller's masks through
 * endKeyBit(), and isCharacterKey() tells typed characters from key codes that share their range.
 */
#include "ui/input.h"

#include <algorithm>
#include <optional>

#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/text.h"

namespace ui {
namespace {

bool pictureAccepts(char p, int ch) {
    switch (p) {
        case '#': return ch >= '0' && ch <= '9';
        case '9': return (ch >= '0' && ch <= '9') || ch == '-';
        case 'A': return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        default: return true;  // '!' and 'X'
    }
}

// Only a to z change; codes above 127 come back as they are.
int upper(int ch) { return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch; }

// Restores the cursor as it was before an input showed it.
struct CursorKeeper {
    // The cursor is read when the object is created, so it must be declared before the input moves
    // or shows the cursor. The destructor then covers every return.
    Cursor saved = cursor();
    ~CursorKeeper() {
        setCursor(saved.column, saved.row);
        setCursorShape(saved.shape);
        showCursor(saved.visible);
    }
};

// The key as the input treats it: the mouse buttons become ESC and Enter when asked.
int mapMouse(int k, unsigned endKeys) {
    if (!(endKeys & kEndMouse)) return k;
    if (k == key::MouseRightButton) return key::Esc;
    if (k == key::MouseLeftButton) return key::Enter;
    return k;
}

}  // namespace

// From 128 up, characters and key codes share the numbers. Codes up to key::MouseLeftButton and
// those that extendedKeyCode() yields for scans 15 to 140 are taken out; a new key code that
// neither test catches would be typed as text.
bool isCharacterKey(int k) {
    if (k >= 32 && k < 127) return true;
    if (k < 128 || k > 255) return false;
    if (k <= key::MouseLeftButton) return false;
    for (int scan = 15; scan <= 140; ++scan)
        if (extendedKeyCode(scan) == k) return false;
    return true;
}

// Keys that belong together share a bit, so a caller cannot ask for Tab without Shift-Tab. 0 means
// that no mask can select the key.
unsigned endKeyBit(int k) {
    switch (k) {
        case key::Enter: return kEndEnter;
        case key::Esc: return kEndEsc;
        case key::Up: return kEndUp;
        case key::Down: return kEndDown;
        case key::F10: return kEndF10;
        case key::Tab:
        case key::ShiftTab: return kEndTab;
        case key::PgUp:
        case key::PgDn: return kEndPage;
        case key::MouseLeftButton:
        case key::MouseRightButton: return kEndMouse;
        default: return 0;
    }
}

InputResult inputLine(const LineInput& f, std::string_view initial) {
    CursorKeeper keeper;
    const bool pictured = !f.picture.empty();
    // A picture overrides both capacity and width, one cell for each of its characters. The lower
    // bounds cope with zero or negative settings: a capacity of 0 shows a field that takes no
    // text.
    const int capacity = std::max(0, pictured ? static_cast<int>(f.picture.size()) : f.capacity);
    const int width = std::max(1, pictured ? static_cast<int>(f.picture.size()) : f.width);
    // The key is tested as typed, before fold(). With upperCase set, a lower-case letter must
    // therefore itself be in the allowed list and pass the filter.
    auto accepts = [&](int ch, int position) {
        if (!isCharacterKey(ch)) return false;
        if (pictured && (position >= capacity || !pictureAccepts(f.picture[static_cast<std::size_t>(position)], ch)))
            return false;
        if (!f.allowed.empty() && f.allowed.find(static_cast<char>(ch)) == std::string::npos) return false;
        if (f.filter && !f.filter(ch)) return false;
        return true;
    };
    // Called only after accepts() has agreed to the position, which keeps the index into the
    // picture within bounds.
    auto fold = [&](int ch, int position) {
        if (f.upperCase) return upper(ch);
        if (pictured && f.picture[static_cast<std::size_t>(position)] == '!') return upper(ch);
        return ch;
    };

    // The text as it stood at the start, already cut to the capacity and folded. This is what a
    // key in keepsOriginal gives back, not the caller's longer or unfolded text.
    std::string start(initial.substr(0, static_cast<std::size_t>(capacity)));
    if (f.upperCase) start = upperCase(start);
    std::string text = start;
    int position = static_cast<int>(text.size());
    int offset = 0;  // first character shown
    bool insert = true;
    bool first = true;
    showCursor(true);
    for (;;) {
        // A full field keeps the cursor on its last character, so a field as
        // wide as its capacity never scrolls its first character out.
        const int cursorAt = std::min(position, std::max(0, capacity - 1));
        if (cursorAt < offset) offset = cursorAt;
        // Scrolls just far enough to bring the cursor into the last cell. With width 5 and the
        // cursor at character 7, offset becomes 7 - 5 + 1 = 3 and the cursor stands in the fifth
        // cell.
        if (cursorAt >= offset + width) offset = cursorAt - width + 1;
        std::string shown = text.substr(static_cast<std::size_t>(std::min<int>(offset, static_cast<int>(text.size()))));
        if (f.password) shown.assign(shown.size(), '*');
        writeText(f.column, f.row, f.attr, fitTo(shown, static_cast<std::size_t>(width)));
        setCursor(f.column + cursorAt - offset, f.row);
        setCursorShape(insert ? CursorShape::Underline : CursorShape::Block);

        const int k = mapMouse(readKey(), f.endKeys);
        // Handled before first is cleared, so after the hook the next character still counts as
        // the first one typed.
        if (k == key::F1 && f.f1Hook) {
            f.f1Hook();
            continue;
        }
        const bool wasFirst = first;
        // Any key clears this, not only characters: after Left or Home a typed digit is added to
        // the old text instead of replacing it.
        first = false;
        const unsigned bit = endKeyBit(k);
        // The mouse buttons are left out because mapMouse() has already turned them into Enter and
        // ESC if kEndMouse was asked for. They then end the input only if those keys do. alsoEndOn
        // works without the mask.
        const bool ends = (bit != 0 && (f.endKeys & bit) && k != key::MouseLeftButton && k != key::MouseRightButton) ||
                          std::find(f.alsoEndOn.begin(), f.alsoEndOn.end(), k) != f.alsoEndOn.end();
        if (ends) {
            // Redrawn from the first character, so a scrolled field does not stay scrolled after
            // the input ends.
            InputResult r{(bit & f.keepsOriginal) ? start : text, k};
            writeText(f.column, f.row, f.attr,
                      fitTo(f.password ? std::string(std::min<std::size_t>(r.text.size(), width), '*') : r.text,
                            static_cast<std::size_t>(width)));
            return r;
        }
        switch (k) {
            case key::Left: position = std::max(0, position - 1); break;
            case key::Right: position = std::min<int>(static_cast<int>(text.size()), position + 1); break;
            case key::Home: position = 0; break;
            case key::End: position = static_cast<int>(text.size()); break;
            case key::Ins: insert = !insert; break;
            case key::Backspace:
                if (position > 0) text.erase(static_cast<std::size_t>(--position), 1);
                break;
            case key::Del:
                if (position < static_cast<int>(text.size())) text.erase(static_cast<std::size_t>(position), 1);
                break;
            case 25:  // CTRL-Y: clear the field
                text.clear();
                position = 0;
                break;
            default: {
                if (!isCharacterKey(k)) break;
                // The key is tested for position 0, where it would land after the clearing.
                // Testing first means that a refused key does not cost the user the old text.
                if (((wasFirst && f.firstKeyReplaces) || f.everyKeyReplaces) && accepts(k, 0)) {  // a refused key leaves the text
                    text.clear();
                    position = 0;
                }
                if (!accepts(k, position)) {
                    terminal::bell();
                    first = wasFirst;  // a refused key does not count as the first one typed
                    break;
                }
                const char ch = static_cast<char>(fold(k, position));
                // Overwriting inside the text keeps its length and works even in a full field. At
                // the end of the text there is nothing to overwrite, so the character is appended
                // and the capacity applies.
                if (insert || position >= static_cast<int>(text.size())) {
                    if (static_cast<int>(text.size()) >= capacity) {
                        terminal::bell();
                        break;
                    }
                    text.insert(static_cast<std::size_t>(position), 1, ch);
                } else {
                    text[static_cast<std::size_t>(position)] = ch;
                }
                ++position;
                break;
            }
        }
    }
}

std::string rangeText(long long min, long long max) {
    return " Enter a value from " + numberToText(min) + " to " + numberToText(max) + " ";
}

NumberResult inputNumber(const NumberInput& f, long long initial) {
    LineInput line;
    line.column = f.column;
    line.row = f.row;
    line.width = std::max(1, f.width);
    line.capacity = line.width;
    line.attr = f.attr;
    line.allowed = f.min < 0 ? "-0123456789" : "0123456789";
    line.endKeys = f.endKeys;
    line.keepsOriginal = f.keepsOriginal;
    line.firstKeyReplaces = f.firstKeyReplaces;
    std::string text = numberToText(initial);
    std::optional<SavedArea> underHint;
    // Both exits go through here, so the row under the hint is put back if the hint was ever
    // drawn.
    auto done = [&](NumberResult r) {
        if (underHint) restoreArea(*underHint);
        return r;
    };
    for (;;) {
        InputResult r = inputLine(line, text);
        // Tested before the number is parsed: such a key leaves at once with the initial value,
        // even if that lies outside the limits.
        if (endKeyBit(r.endKey) & f.keepsOriginal) return done(NumberResult{initial, r.endKey});
        long long value = 0;
        if (textToNumber(r.text, value) && value >= f.min && value <= f.max) return done(NumberResult{value, r.endKey});
        terminal::bell();
        if (f.hintRow >= 1 && f.hintRow <= kRows) {
            // Saved only the first time; a second save would keep the hint itself as the
            // background.
            if (!underHint) underHint = saveArea(1, f.hintRow, kColumns, f.hintRow);
            fillArea(1, f.hintRow, kColumns, f.hintRow, ' ', f.attr);
            writeCentred(f.hintRow, f.attr, rangeText(f.min, f.max));
        }
        // The refused value stays shown; typing replaces it as it would the first one.
        text = r.text;
    }
}

// Spaces separate the choices and an underscore stands for a space inside one: "_Yes_ _No_" gives
// " Yes " and " No ". Several spaces in a row do not make empty choices.
std::vector<std::string> splitChoices(std::string_view list) {
    std::vector<std::string> out;
    std::string word;
    for (char c : list) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c == '_' ? ' ' : c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

ChoiceResult inputChoice(const ChoiceInput& f, int initial) {
    CursorKeeper keeper;
    const std::vector<std::string> choices = splitChoices(f.choices);
    const int n = static_cast<int>(choices.size());
    // Choices count from 1. With an empty list current is 1 and only the end keys have an effect.
    int current = n == 0 ? 1 : std::clamp(initial, 1, n);
    showCursor(false);
    writeText(f.column, f.row, f.promptAttr, f.prompt);
    // The choices follow the prompt and each other without a gap, so spacing has to come from the
    // prompt and from underscores in the list.
    const int first = f.column + static_cast<int>(f.prompt.size());
    for (;;) {
        int column = first;
        for (int i = 1; i <= n; ++i) {
            const std::string& c = choices[static_cast<std::size_t>(i - 1)];
            writeText(column, f.row, i == current ? f.barAttr : f.choiceAttr, c);
            column += static_cast<int>(c.size());
        }
        int k = readKey();
        if ((f.endKeys & kEndMouse) && k == key::MouseLeftButton) k = key::Enter;
        if ((f.endKeys & kEndMouse) && k == key::MouseRightButton) k = key::Esc;
        const unsigned bit = endKeyBit(k);
        // Tab is left out even when the caller's mask names it, because here it moves the bar.
        if (bit != 0 && bit != kEndTab && (f.endKeys & bit)) return ChoiceResult{current, k};
        if (n == 0) continue;
        if (k == key::Tab || k == key::Space || k == key::Right || k == key::MouseRight) {
            current = current % n + 1;
        } else if (k == key::Left || k == key::ShiftTab || k == key::MouseLeft) {
            // Goes round at the left end: with three choices, 1 becomes (1 + 3 - 2) % 3 + 1 = 3.
            current = (current + n - 2) % n + 1;
        } else if (isCharacterKey(k)) {
            // The search starts behind the current choice and tries that one last, so pressing a
            // letter again walks through all choices that begin with it. With Save, Send, Quit and
            // the bar on Save, S goes to Send and then past Quit back to Save.
            for (int step = 1; step <= n; ++step) {
                const int i = (current - 1 + step) % n + 1;
                std::string t = trim(choices[static_cast<std::size_t>(i - 1)]);
                // The cast keeps a first character above 127 positive, so that it can equal the
                // key code k.
                if (!t.empty() && upper(static_cast<unsigned char>(t[0])) == upper(k)) {
                    current = i;
                    break;
                }
            }
        }
    }
}

}  // namespace ui
