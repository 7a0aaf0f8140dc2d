#pragma once
// One-line inputs: text, number with a range, and a word choice.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/video.h"

namespace ui {

// Keys that may end an input (bit set).
enum EndKey : unsigned {
    kEndEnter = 1,
    kEndEsc = 2,
    kEndUp = 4,
    kEndDown = 8,
    kEndF10 = 16,
    kEndTab = 32,       // Tab and Shift-Tab
    kEndPage = 64,      // PgUp and PgDn
    kEndMouse = 128,    // the right mouse button as ESC, the left one as Enter
};

// Maps an ending key to its EndKey bit, 0 when it is none.
unsigned endKeyBit(int key);

struct LineInput {
    int column = 1;
    int row = 1;
    int width = 10;      // visible columns; longer texts scroll
    int capacity = 10;   // characters kept
    Attr attr = ui::attr(15, 1);
    bool upperCase = false;
    bool password = false;             // echo '*'
    std::string allowed{};             // when not empty: only these characters
    std::function<bool(int ch)> filter{};  // when set: only characters it accepts
    unsigned endKeys = kEndEnter | kEndEsc;
    unsigned keepsOriginal = kEndEsc;  // ending with these gives back the starting text
    bool firstKeyReplaces = false;     // a character typed first replaces the text (a refused one does not count)
    bool everyKeyReplaces = false;     // every accepted character replaces the text
    // When not empty: one picture character per position ('#' a digit, '9' a digit
    // or minus, 'A' a letter, '!' any character upper-cased, 'X' any character);
    // it sets width and capacity.
    std::string picture{};
    std::vector<int> alsoEndOn{};  // further keys that end the input (text kept)
    std::function<void()> f1Hook{};  // when set, F1 calls it and the input goes on
};

// A typed character (32-126, or a code-page-437 code that is no extended key or mouse key).
bool isCharacterKey(int key);

struct InputResult {
    std::string text{};
    int endKey = 0;
};

// Left/Right/Home/End move, Backspace and Del delete, Ins toggles insert mode
// (insert at first); the text is shown padded with blanks to the width.
InputResult inputLine(const LineInput& field, std::string_view initial);

struct NumberInput {
    int column = 1;
    int row = 1;
    int width = 5;
    long long min = 0;
    long long max = 99999;
    Attr attr = ui::attr(15, 1);
    unsigned endKeys = kEndEnter | kEndEsc;
    unsigned keepsOriginal = kEndEsc;
    bool firstKeyReplaces = true;
    int hintRow = 24;  // a refused value shows the range here (0: nowhere); put back when the input ends
};

// " Enter a value from 0 to 23 ".
std::string rangeText(long long min, long long max);

struct NumberResult {
    long long value = 0;
    int endKey = 0;
};

// Digits (and a leading minus when min < 0). A value outside the range, or an
// empty field, sounds the bell, shows rangeText on hintRow and keeps the field
// open (the first key typed then replaces the value), except for the keys in
// keepsOriginal, which give back the starting value.
NumberResult inputNumber(const NumberInput& field, long long initial);

// "_Space_ _Odd_" -> " Space ", " Odd ": words are separated by blanks, an
// underscore stands for a blank.
std::vector<std::string> splitChoices(std::string_view list);

struct ChoiceInput {
    int column = 1;
    int row = 1;
    std::string prompt{};
    std::string choices{};
    Attr promptAttr = attr(15, 1);
    Attr choiceAttr = attr(7, 1);
    Attr barAttr = attr(15, 4);
    unsigned endKeys = kEndEnter | kEndEsc | kEndUp | kEndDown;
};

struct ChoiceResult {
    int choice = 1;  // 1-based: the one highlighted when the input ended, whatever key ended it
    int endKey = 0;
};

// Tab, Space and Right move to the next choice, Left (and Shift-Tab) to the
// previous one, both round the ends; the first letter of a choice jumps to it.
ChoiceResult inputChoice(const ChoiceInput& field, int initial);

}  // namespace ui
