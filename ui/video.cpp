/*
 * Keeps one in-memory screen that the drawing calls, the cursor calls and the console emulation
 * all edit, so nothing here sends the picture to a terminal. Public functions clip or clamp their
 * coordinates, reach the cells through one unchecked accessor and raise a changed flag. A
 * presenter can poll that flag, collect the pending scroll with takeScrolled, read the cells
 * through screen() and then clear the flag. The scroll must be collected before the flag is
 * cleared, because clearing discards it.
 */
#include "ui/video.h"

#include <algorithm>

#include "ui/terminal.h"

namespace ui {
namespace {

struct VideoState {
    Screen screen{};
    std::array<Screen, kSaveSlots> slots{};
    std::array<bool, kSaveSlots> slotUsed{};
    TextWindow window{};
    Attr textAttr = 7;
    BellSink bellSink = nullptr;
    ScrollSink scrollSink = nullptr;
    // Starts true, so the first poll after start or resetVideo reports a change.
    bool changed = true;
    Scrolled scrolled{};
    // Once set, it stays set until takeScrolled, so later uniform scrolls cannot hide an earlier
    // one that did not fit.
    bool scrollsMixed = false;
};

VideoState& state() {
    static VideoState s;
    return s;
}

bool onScreen(int column, int row) { return column >= 1 && column <= kColumns && row >= 1 && row <= kRows; }

// Does no bounds check; callers clip first. Cells lie row by row, so column 1 of row 2 is index
// 80.
Cell& at(int column, int row) { return state().screen.cells[(row - 1) * kColumns + (column - 1)]; }

// An area wholly off the screen comes out reversed (columns 90-100 become 90-80), which makes the
// callers' loops run zero times.
void clampArea(int& left, int& top, int& right, int& bottom) {
    left = std::max(left, 1);
    top = std::max(top, 1);
    right = std::min(right, kColumns);
    bottom = std::min(bottom, kRows);
}

void touch() { state().changed = true; }

// Notes a scroll of rows top..bottom by lines (up; negative: down) for the presenter.
void noteScroll(int left, int top, int right, int bottom, int lines) {
    auto& s = state();
    Scrolled& sc = s.scrolled;
    if (s.scrollsMixed) return;
    if (left == 1 && right == kColumns && lines > 0 && (sc.lines == 0 || (sc.top == top && sc.bottom == bottom))) {
        sc = Scrolled{top, bottom, std::min(sc.lines + lines, kRows)};  // a whole region or more: all rows anew
    } else {
        s.scrollsMixed = true;
        sc = Scrolled{};
    }
}

// Scrolls rows top..bottom of columns left..right up by one, blank line in attr at the bottom.
void scrollUp(int left, int top, int right, int bottom, Attr a) {
    noteScroll(left, top, right, bottom, 1);
    // Goes from the top down, so each row is read before it is overwritten.
    for (int r = top; r < bottom; ++r)
        std::copy_n(&at(left, r + 1), right - left + 1, &at(left, r));
    std::fill_n(&at(left, bottom), right - left + 1, Cell{' ', a});
    touch();
}

void scrollDown(int left, int top, int right, int bottom, Attr a) {
    noteScroll(left, top, right, bottom, -1);
    // Goes from the bottom up, the reverse of scrollUp; the other direction would copy the top row
    // into every row below.
    for (int r = bottom; r > top; --r)
        std::copy_n(&at(left, r - 1), right - left + 1, &at(left, r));
    std::fill_n(&at(left, top), right - left + 1, Cell{' ', a});
    touch();
}

}  // namespace

// Rewriting what is there already (a status line each pass) changes nothing.
void writeText(int column, int row, Attr a, std::string_view text) {
    if (row < 1 || row > kRows) return;
    bool changed = false;
    for (char ch : text) {
        if (column > kColumns) break;
        if (column >= 1) {
            const Cell cell{static_cast<std::uint8_t>(ch), a};
            Cell& was = at(column, row);
            // Gathers differences over the whole text; one differing cell is enough to raise the
            // flag.
            changed |= !(was == cell);
            was = cell;
        }
        // Advances left of the screen too: text starting at column -1 loses two characters and its
        // third lands in column 1.
        ++column;
    }
    if (changed) touch();
}

void writeChar(int column, int row, Attr a, std::uint8_t ch, int count) {
    if (row < 1 || row > kRows) return;
    for (int i = 0; i < count && column <= kColumns; ++i, ++column)
        if (column >= 1) at(column, row) = Cell{ch, a};
    touch();
}

// An 11-character text in columns 1-80 starts at 1 + 69 / 2 = 35, the odd blank falling on the
// right. Text wider than the span starts at left.
void writeCentred(int row, Attr a, std::string_view text, int left, int right) {
    int width = right - left + 1;
    int size = static_cast<int>(text.size());
    writeText(left + std::max(0, (width - size) / 2), row, a, text);
}

void writeTextKeepAttr(int column, int row, std::string_view text) {
    if (row < 1 || row > kRows) return;
    for (char ch : text) {
        if (column > kColumns) break;
        if (column >= 1) at(column, row).ch = static_cast<std::uint8_t>(ch);
        ++column;
    }
    touch();
}

void fillArea(int left, int top, int right, int bottom, std::uint8_t ch, Attr a) {
    clampArea(left, top, right, bottom);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) at(c, r) = Cell{ch, a};
    touch();
}

void setAreaAttr(int left, int top, int right, int bottom, Attr a) {
    clampArea(left, top, right, bottom);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) at(c, r).attr = a;
    touch();
}

Cell cellAt(int column, int row) { return onScreen(column, row) ? at(column, row) : Cell{}; }

// Positions off the screen read as blanks, so the result has length characters wherever it starts.
std::string textAt(int column, int row, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>(cellAt(column + i, row).ch);
    return s;
}

std::string rowText(int row) { return textAt(1, row, kColumns); }

Attr attrAt(int column, int row) { return cellAt(column, row).attr; }

const Screen& screen() { return state().screen; }

void setCursor(int column, int row) {
    auto& c = state().screen.cursor;
    c.column = std::clamp(column, 1, kColumns);
    c.row = std::clamp(row, 1, kRows);
    touch();
}

Cursor cursor() { return state().screen.cursor; }

void setCursorShape(CursorShape shape) {
    state().screen.cursor.shape = shape;
    touch();
}

void showCursor(bool visible) {
    state().screen.cursor.visible = visible;
    touch();
}

// The copy includes the cursor, but not the text window or the text attribute; restoring leaves
// those two as they are.
Screen saveScreen() { return state().screen; }

void restoreScreen(const Screen& saved) {
    state().screen = saved;
    touch();
}

void saveScreenSlot(int slot) {
    if (slot < 0 || slot >= kSaveSlots) return;
    state().slots[slot] = state().screen;
    state().slotUsed[slot] = true;
}

void restoreScreenSlot(int slot) {
    if (slot < 0 || slot >= kSaveSlots || !state().slotUsed[slot]) return;
    restoreScreen(state().slots[slot]);
}

// Stores the clamped corners, not those asked for, so restoreArea walks the same cells in the same
// order.
SavedArea saveArea(int left, int top, int right, int bottom) {
    clampArea(left, top, right, bottom);
    SavedArea area{left, top, right, bottom, {}};
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) area.cells.push_back(at(c, r));
    return area;
}

void restoreArea(const SavedArea& area) {
    std::size_t i = 0;
    for (int r = area.top; r <= area.bottom; ++r)
        for (int c = area.left; c <= area.right && i < area.cells.size(); ++c) at(c, r) = area.cells[i++];
    touch();
}

// The stored window is non-empty and on the screen, which the console code relies on when it
// clamps to it and indexes cells.
void setTextWindow(int left, int top, int right, int bottom) {
    clampArea(left, top, right, bottom);
    if (left > right || top > bottom) return;
    state().window = TextWindow{left, top, right, bottom};
    setCursor(left, top);
}

TextWindow textWindow() { return state().window; }

void setTextAttr(Attr a) { state().textAttr = a; }
Attr textAttr() { return state().textAttr; }

void setTextColour(int foreground) {
    auto& a = state().textAttr;
    // Keeps the background and sets blink anew: attribute 0x17 with foreground 20 gives 0x10 + 4 +
    // 128 = 0x94, while a foreground of 0-15 clears blink.
    a = static_cast<Attr>((a & 0x70) | (foreground & 15) | (foreground > 15 ? 128 : 0));
}

void setTextBackground(int background) {
    auto& a = state().textAttr;
    // Masking with 7 keeps a large background value out of the blink bit.
    a = static_cast<Attr>((a & 0x8F) | ((background & 7) << 4));
}

void clearWindow() {
    const auto& w = state().window;
    fillArea(w.left, w.top, w.right, w.bottom, ' ', state().textAttr);
    setCursor(w.left, w.top);
}

void clearToEndOfLine() {
    const auto& w = state().window;
    const auto& c = state().screen.cursor;
    fillArea(c.column, c.row, w.right, c.row, ' ', state().textAttr);
}

void gotoXY(int x, int y) {
    const auto& w = state().window;
    int column = w.left + x - 1, row = w.top + y - 1;
    if (x < 1 || y < 1 || column > w.right || row > w.bottom) return;
    setCursor(column, row);
}

// Falls below 1 or beyond the window's width when setCursor has put the cursor outside the window.
int whereX() { return state().screen.cursor.column - state().window.left + 1; }
int whereY() { return state().screen.cursor.row - state().window.top + 1; }

void insertLine() {
    const auto& w = state().window;
    scrollDown(w.left, state().screen.cursor.row, w.right, w.bottom, state().textAttr);
}

void deleteLine() {
    const auto& w = state().window;
    scrollUp(w.left, state().screen.cursor.row, w.right, w.bottom, state().textAttr);
}

void scrollWindowUp(int lines) {
    const auto& w = state().window;
    // Scrolling by the window's height already blanks it, so larger counts stop there. The scroll
    // sink is not called on this path.
    for (int i = 0; i < std::min(lines, w.bottom - w.top + 1); ++i)
        scrollUp(w.left, w.top, w.right, w.bottom, state().textAttr);
}

namespace {
void scrollConsole() {
    auto& s = state();
    const auto& w = s.window;
    // Must run before scrollUp, which overwrites the top row; the pointer leads into the live
    // screen, not to a copy.
    if (s.scrollSink) s.scrollSink(&at(w.left, w.top), w.right - w.left + 1);
    scrollUp(w.left, w.top, w.right, w.bottom, s.textAttr);
}
}  // namespace

void consolePut(std::uint8_t ch) {
    auto& s = state();
    const auto& w = s.window;
    auto& c = s.screen.cursor;
    // The cursor may have been put outside the window by direct positioning.
    int column = std::clamp(c.column, w.left, w.right);
    int row = std::clamp(c.row, w.top, w.bottom);
    switch (ch) {
        case 7:
            if (s.bellSink) s.bellSink();
            else terminal::bell();
            // Leaves before the write-back below, so the bell neither moves the cursor nor marks a
            // change.
            return;
        case 8:
            // Moves without erasing; the character stays until something overwrites it.
            if (column > w.left) --column;
            break;
        case 10:
            if (row < w.bottom) ++row;
            else scrollConsole();
            break;
        case 13:
            column = w.left;
            break;
        default:
            at(column, row) = Cell{ch, s.textAttr};
            // Wraps as soon as the last column is filled, so a character in the window's
            // bottom-right cell scrolls at once.
            if (++column > w.right) {
                column = w.left;
                if (row < w.bottom) ++row;
                else scrollConsole();
            }
            break;
    }
    c.column = column;
    c.row = row;
    s.changed = true;
}

void consoleWrite(std::string_view text) {
    for (char ch : text) consolePut(static_cast<std::uint8_t>(ch));
}

void setBellSink(BellSink sink) { state().bellSink = sink; }
void setScrollSink(ScrollSink sink) { state().scrollSink = sink; }

void resetVideo() {
    // The sinks are carried over the reset, so installed handlers stay in place.
    BellSink sink = state().bellSink;
    ScrollSink scrollSink = state().scrollSink;
    state() = VideoState{};
    state().bellSink = sink;
    state().scrollSink = scrollSink;
}

bool videoChanged() { return state().changed; }
void clearVideoChanged() {
    state().changed = false;
    // Drops the noted scroll too, so it cannot be applied to a picture already brought up to date.
    takeScrolled();
}

Scrolled takeScrolled() {
    auto& s = state();
    const Scrolled taken = s.scrollsMixed ? Scrolled{} : s.scrolled;
    s.scrolled = Scrolled{};
    s.scrollsMixed = false;
    return taken;
}

}  // namespace ui
