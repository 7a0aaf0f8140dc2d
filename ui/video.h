#pragma once
// The 80 x 25 text screen: code-page-437 characters with attribute bytes, the
// cursor, whole-screen save slots, saved areas, and the text window in which
// console output behaves as a DOS console does. Columns and rows count from 1.
// An attribute is foreground (0-15) + 16 x background (0-7), + 128 for blink.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kSaveSlots = 16;  // whole-screen slots 0-15

using Attr = std::uint8_t;

constexpr Attr attr(int foreground, int background) {
    return static_cast<Attr>((foreground & 15) + 16 * (background & 15));
}
constexpr int foregroundOf(Attr a) { return a & 15; }
constexpr int backgroundOf(Attr a) { return (a >> 4) & 7; }
constexpr bool blinks(Attr a) { return (a & 128) != 0; }

struct Cell {
    std::uint8_t ch = ' ';
    Attr attr = 7;
    bool operator==(const Cell&) const = default;
};

enum class CursorShape { Underline, Half, Block };

struct Cursor {
    int column = 1;
    int row = 1;
    CursorShape shape = CursorShape::Underline;
    bool visible = true;
    bool operator==(const Cursor&) const = default;
};

// A whole screen: cells row by row, and the cursor.
struct Screen {
    std::array<Cell, kColumns * kRows> cells{};
    Cursor cursor{};
    bool operator==(const Screen&) const = default;
};

// A rectangle of cells kept to be put back later.
struct SavedArea {
    int left = 1, top = 1, right = 0, bottom = 0;
    std::vector<Cell> cells{};
};

// ---- direct writing (clipped to the screen; no cursor movement) ----
void writeText(int column, int row, Attr attr, std::string_view text);
void writeChar(int column, int row, Attr attr, std::uint8_t ch, int count = 1);
// Writes text centred on row between columns left and right (default: the whole row).
void writeCentred(int row, Attr attr, std::string_view text, int left = 1, int right = kColumns);
// Writes text keeping the attributes already on the screen.
void writeTextKeepAttr(int column, int row, std::string_view text);
void fillArea(int left, int top, int right, int bottom, std::uint8_t ch, Attr attr);
void setAreaAttr(int left, int top, int right, int bottom, Attr attr);

// ---- reading back ----
Cell cellAt(int column, int row);  // outside the screen: a blank in attribute 7
std::string textAt(int column, int row, int length);
std::string rowText(int row);  // all 80 characters of a row
Attr attrAt(int column, int row);
const Screen& screen();

// ---- cursor ----
void setCursor(int column, int row);  // absolute screen position
Cursor cursor();
void setCursorShape(CursorShape shape);
void showCursor(bool visible);

// ---- saving ----
Screen saveScreen();
void restoreScreen(const Screen& saved);
void saveScreenSlot(int slot);     // slots 0..kSaveSlots-1; others are ignored
void restoreScreenSlot(int slot);  // an unused slot restores nothing
SavedArea saveArea(int left, int top, int right, int bottom);
void restoreArea(const SavedArea& area);

// ---- the text window and console output ----
// The window console output, clearing and gotoXY work in (default: the whole
// screen). Setting it puts the cursor on its top-left cell; an empty or
// off-screen window is ignored.
void setTextWindow(int left, int top, int right, int bottom);
inline void setTextWindowRows(int top, int bottom) { setTextWindow(1, top, kColumns, bottom); }
struct TextWindow {
    int left = 1, top = 1, right = kColumns, bottom = kRows;
};
TextWindow textWindow();

void setTextAttr(Attr attr);
Attr textAttr();
void setTextColour(int foreground);    // 0-15; above 15 (+16 or +128) it blinks, as DOS does
void setTextBackground(int background);  // 0-7

void clearWindow();      // blanks in the text attribute, cursor to 1,1 of the window
void clearToEndOfLine();  // from the cursor to the window's right edge
void gotoXY(int x, int y);  // relative to the window; outside it: ignored
int whereX();               // cursor relative to the window
int whereY();
void insertLine();  // at the cursor's row, lines below move down
void deleteLine();  // at the cursor's row, lines below move up
void scrollWindowUp(int lines = 1);

// Console output: BEL sounds, BS moves left (not past the window's edge), CR
// to the left edge, LF down a line (scrolling at the window's bottom), every
// other code shown as its glyph; wraps after the window's last column.
void consolePut(std::uint8_t ch);
void consoleWrite(std::string_view text);

// What BEL does; the default rings the terminal's bell.
using BellSink = void (*)();
void setBellSink(BellSink sink);

// Called with the top row of the text window (its cells from the window's
// left to right edge) just before console output scrolls it off.
using ScrollSink = void (*)(const Cell* cells, int count);
void setScrollSink(ScrollSink sink);

// Resets screen, cursor, slots and window to their power-on state (tests).
void resetVideo();

// Set by every change; the presenter clears it.
bool videoChanged();
void clearVideoChanged();

// Whole-width scrolls up since the presenter last took them (or cleared the
// changed flag), when they were all of the same rows (lines 0 otherwise: none,
// or mixed with other scrolls): the presenter may move what the terminal
// shows instead of redrawing it.
struct Scrolled {
    int top = 0, bottom = 0;  // rows
    int lines = 0;
};
Scrolled takeScrolled();

}  // namespace ui
