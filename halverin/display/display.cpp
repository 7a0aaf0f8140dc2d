#include "halverin/display/display.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "halverin/common/session.h"
#include "halverin/display/scrollback.h"
#include "halverin/serial/serial.h"
#include "pc/core/machine.h"
#include "pc/devices/printer.h"
#include "pc/core/wait.h"
#include "ui/video.h"

namespace halverin {

DisplayFeeds displayFeeds;
EscapeParser escapeParser;
SavedCursor savedCursor;
AnsiState ansiState;

namespace {

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kCancel = 0x18;
constexpr std::uint8_t kSubstitute = 0x1A;
constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kDelete = 0x7F;
constexpr int kScrolledMarkRow = 24;
constexpr int kTabWidth = 8;
constexpr pc::clock::Ms kUnknownMs = -1;

// Bytes of a control sequence after "ESC [": parameter bytes 30h-3Fh and
// intermediate bytes 20h-2Fh, then one final byte 40h-7Eh.
constexpr std::uint8_t kIntermediateFirst = 0x20;
constexpr std::uint8_t kIntermediateLast = 0x2F;
constexpr std::uint8_t kParameterLast = 0x3F;
constexpr std::uint8_t kFinalFirst = 0x40;
constexpr std::uint8_t kFinalLast = 0x7E;
constexpr std::uint8_t kHighFirst = 0x80;

constexpr ui::Attr kIntensity = 0x08;
constexpr ui::Attr kBlinkBit = 0x80;
constexpr ui::Attr kPlainAttr = 7;  // light grey on black

// PC colours of ANSI colours 0-7: black, red, green, yellow, blue, magenta,
// cyan, white. Only the low three bits reach the screen; intensity comes from
// bold or a bright foreground.
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 14, 1, 5, 3, 15};

// ---- parameters ----

void clearParameters(EscapeParser& p) {
    p.parameters[0] = 0;
    p.count = 0;
    p.unreadable = false;
    p.privateMarker = 0;
    p.intermediate = false;
}

// Takes one parameter or intermediate byte into the parser. A parameter with
// a byte other than a digit counts as 0.
void takeSequenceByte(EscapeParser& p, std::uint8_t byte) {
    if (byte <= kIntermediateLast) {
        p.intermediate = true;
        return;
    }
    if (p.count == 0 && p.privateMarker == 0 && byte >= '<' && byte <= '?') {
        p.privateMarker = static_cast<char>(byte);
        return;
    }
    if (p.count == 0) p.count = 1;
    if (byte == ';') {
        if (p.count <= kSequenceParametersMax) ++p.count;
        if (p.count <= kSequenceParametersMax) p.parameters[p.count - 1] = 0;
        p.unreadable = false;
        return;
    }
    if (p.count > kSequenceParametersMax || p.unreadable) return;
    int& value = p.parameters[p.count - 1];
    if (byte >= '0' && byte <= '9') {
        value = std::min(value * 10 + (byte - '0'), kParameterValueMax);
    } else {
        value = 0;
        p.unreadable = true;
    }
}

// The parameters of a completed sequence.
struct Parameters {
    const int* values;
    int count;  // parameters given (an empty text gives none)
    // Parameter i, or fallback when it is missing or 0.
    int at(int i, int fallback) const {
        const int v = i < count ? values[i] : 0;
        return v == 0 ? fallback : v;
    }
    int raw(int i) const { return i < count ? values[i] : 0; }
};

// ---- the window and the cursor ----

struct Window {
    ui::TextWindow w;
    int width() const { return w.right - w.left + 1; }
    int height() const { return w.bottom - w.top + 1; }
};

Window window() { return Window{ui::textWindow()}; }

// The cursor relative to the window, kept inside it.
struct Position {
    int column;
    int row;
};

Position position(const Window& win) {
    const ui::Cursor c = ui::cursor();
    return Position{std::clamp(c.column, win.w.left, win.w.right) - win.w.left + 1,
                    std::clamp(c.row, win.w.top, win.w.bottom) - win.w.top + 1};
}

void place(const Window& win, int column, int row) {
    ansiState.wrapPending = false;
    ui::setCursor(win.w.left + std::clamp(column, 1, win.width()) - 1,
                  win.w.top + std::clamp(row, 1, win.height()) - 1);
}

int regionTop(const Window& win) {
    const AnsiState& a = ansiState;
    return a.regionBottom == 0 || a.regionBottom > win.height() || a.regionTop > a.regionBottom ? 1 : a.regionTop;
}

int regionBottom(const Window& win) {
    const AnsiState& a = ansiState;
    return a.regionBottom == 0 || a.regionBottom > win.height() || a.regionTop > a.regionBottom ? win.height()
                                                                                                : a.regionBottom;
}

// ---- changing the screen ----

// The screen as it is shown (read without copying it).
const ui::Screen& shownScreen = ui::screen();

// Runs a line operation of the console at window row.
template <typename Operation>
void atRow(const Window& win, int row, Operation operation) {
    const ui::Cursor c = shownScreen.cursor;
    ui::setCursor(win.w.left, win.w.top + row - 1);
    operation();
    ui::setCursor(c.column, c.row);
}

// Scrolls rows top to bottom up by count lines, blank lines entering at the
// bottom; lines leaving the window's top row go to the scrollback when keep.
// The console's line operations go down to the window's bottom: above it a
// line is taken out at one edge of the region and put in at the other.
void scrollUp(const Window& win, int top, int bottom, int count, bool keep) {
    count = std::min(count, bottom - top + 1);
    if (keep && top == 1) scrollbackKeepRows(win.w.top, win.w.top + count - 1);
    for (int i = 0; i < count; ++i) {
        atRow(win, top, ui::deleteLine);
        if (bottom < win.height()) atRow(win, bottom, ui::insertLine);
    }
}

void scrollDown(const Window& win, int top, int bottom, int count) {
    count = std::min(count, bottom - top + 1);
    for (int i = 0; i < count; ++i) {
        if (bottom < win.height()) atRow(win, bottom, ui::deleteLine);
        atRow(win, top, ui::insertLine);
    }
}

// Blanks in the current attribute from column first to last of a window row.
void blank(const Window& win, int row, int first, int last) {
    if (first > last) return;
    ui::fillArea(win.w.left + first - 1, win.w.top + row - 1, win.w.left + last - 1, win.w.top + row - 1, ' ',
                 ui::textAttr());
}

void blankRows(const Window& win, int first, int last) {
    if (first > last) return;
    ui::fillArea(win.w.left, win.w.top + first - 1, win.w.right, win.w.top + last - 1, ' ', ui::textAttr());
}

// Before the whole window is cleared: its rows up to the last that is not
// blank go to the scrollback.
void keepWindowBeforeClear(const Window& win) {
    for (int row = win.height(); row >= 1; --row) {
        for (int column = 1; column <= win.width(); ++column) {
            const std::uint8_t ch = ui::cellAt(win.w.left + column - 1, win.w.top + row - 1).ch;
            if (ch != ' ' && ch != 0) {
                scrollbackKeepRows(win.w.top, win.w.top + row - 1);
                return;
            }
        }
    }
}

// Moves cells of a window row from column from onward to column to (to the
// right or the left), blanks filling the columns left open.
void shiftCells(const Window& win, int row, int from, int to) {
    const int width = win.width();
    const int y = win.w.top + row - 1;
    const ui::Cell* line = &shownScreen.cells[(y - 1) * ui::kColumns + (win.w.left - 1)];
    static ui::SavedArea moved;
    moved.top = moved.bottom = y;
    moved.cells.clear();
    if (to > from) {
        // columns to..width get from..width-(to-from)
        moved.left = win.w.left + to - 1;
        moved.right = win.w.right;
        moved.cells.assign(line + from - 1, line + from - 1 + std::max(width - to + 1, 0));
        ui::restoreArea(moved);
        blank(win, row, from, std::min(to - 1, width));
    } else {
        moved.left = win.w.left + to - 1;
        moved.right = win.w.left + width - (from - to) - 1;
        moved.cells.assign(line + from - 1, line + std::max(width, from - 1));
        if (moved.left <= moved.right) ui::restoreArea(moved);
        blank(win, row, std::max(width - (from - to) + 1, to), width);
    }
}

// A line feed and a reverse line feed that scroll or stay (on the window's
// edge outside the region) leave a pending wrap as it was.
void lineFeed(const Window& win) {
    const Position at = position(win);
    const int bottom = regionBottom(win);
    if (at.row == bottom) scrollUp(win, regionTop(win), bottom, 1, true);
    else if (at.row < win.height()) place(win, at.column, at.row + 1);
}

void reverseIndex(const Window& win) {
    const Position at = position(win);
    const int top = regionTop(win);
    if (at.row == top) scrollDown(win, top, regionBottom(win), 1);
    else if (at.row > 1) place(win, at.column, at.row - 1);
}

// A character at the last column, after a pending wrap, in insert mode or
// with the cursor put outside the window.
[[gnu::noinline]] void writeCharacterSlowly(std::uint8_t ch, const ui::TextWindow& w, bool pending) {
    AnsiState& a = ansiState;
    const Window win{w};
    if (pending) {
        place(win, 1, position(win).row);
        lineFeed(win);
    }
    const Position at = position(win);
    if (a.insertMode && at.column < win.width()) shiftCells(win, at.row, at.column, at.column + 1);
    const int x = win.w.left + at.column - 1;
    const int y = win.w.top + at.row - 1;
    ui::writeChar(x, y, ui::textAttr(), ch);
    if (at.column < win.width()) {
        ui::setCursor(x + 1, y);
        a.wrapPending = false;
    } else {
        ui::setCursor(x, y);
        a.wrapPending = a.autowrap;
        a.wrapColumn = x;
        a.wrapRow = y;
    }
}

// Writes a character at the cursor with the pending-wrap rule and insert mode.
inline void writeCharacter(std::uint8_t ch) {
    AnsiState& a = ansiState;
    a.lastCharacter = ch;
    a.hasLastCharacter = true;
    const ui::Cursor& c = shownScreen.cursor;
    const ui::TextWindow w = ui::textWindow();
    const bool pending = a.wrapPending && c.column == a.wrapColumn && c.row == a.wrapRow;
    if (!pending && !a.insertMode && c.column >= w.left && c.column < w.right && c.row >= w.top && c.row <= w.bottom) {
        // before the last column: the console writes it and moves on
        ui::consolePut(ch);
        a.wrapPending = false;
        return;
    }
    writeCharacterSlowly(ch, w, pending);
}

void tabForward(const Window& win, int count) {
    Position at = position(win);
    if (at.column == win.width()) return;  // a pending wrap stays
    while (count-- > 0 && at.column < win.width()) {
        ++at.column;
        while (at.column < win.width() && !ansiState.tabStops[at.column]) ++at.column;
    }
    place(win, at.column, at.row);
}

void tabBack(const Window& win, int count) {
    Position at = position(win);
    while (count-- > 0 && at.column > 1) {
        --at.column;
        while (at.column > 1 && !ansiState.tabStops[at.column]) --at.column;
    }
    place(win, at.column, at.row);
}

// A byte written to the screen in ANSI mode: BEL, BS, LF and CR act; every
// other code is shown as its glyph; TAB and form feed were handled before.
void ansiPut(std::uint8_t byte) {
    switch (byte) {
        case kBell: ui::consolePut(kBell); return;
        case kTab:
        case kFormFeed: return;
        case kBackspace: {
            const Window win = window();
            const Position at = position(win);
            place(win, at.column - 1, at.row);
            return;
        }
        case kLineFeed: lineFeed(window()); return;
        case kReturn: {
            const Window win = window();
            place(win, 1, position(win).row);
            return;
        }
        default: writeCharacter(byte); return;
    }
}

// A displayed byte to the script match window, the capture file and the printer.
inline void feedDisplayed(std::uint8_t byte) {
    if (displayFeeds.matchWindow != nullptr) displayFeeds.matchWindow(byte);
    if (displayFeeds.captureByte != nullptr) displayFeeds.captureByte(byte);
    if (session.printerCaptureOn) pc::printer::writeByte(byte);
}

// ---- attributes ----

ui::Attr penAttr(const Pen& pen, bool bold, bool blink) {
    int foreground = kAnsiColour[pen.foreground & 7] & 7;
    int background = kAnsiColour[pen.background & 7] & 7;
    if (pen.reverse) std::swap(foreground, background);
    if (pen.hidden) foreground = background = 0;
    ui::Attr attr = ui::attr(foreground, background);
    if (bold || pen.bright) attr |= kIntensity;
    if (blink) attr |= kBlinkBit;
    return attr;
}

void applyPen() { ui::setTextAttr(penAttr(ansiState.pen, session.bold, session.blink)); }

// A colour of 256: the first sixteen are the ANSI colours, normal and bright.
void setIndexedColour(int index, bool foreground) {
    if (index > 15) return;
    Pen& pen = ansiState.pen;
    if (foreground) {
        pen.foreground = static_cast<std::uint8_t>(index & 7);
        pen.bright = index > 7;
    } else {
        pen.background = static_cast<std::uint8_t>(index & 7);
    }
}

void setAttributes(const Parameters& parameters) {
    Pen& pen = ansiState.pen;
    const int count = std::max(parameters.count, 1);
    for (int i = 0; i < count; ++i) {
        const int value = parameters.raw(i);
        switch (value) {
            case 0:
                pen = Pen{};
                session.bold = false;
                session.blink = false;
                break;
            case 1: session.bold = true; break;
            case 5: session.blink = true; break;
            case 7: pen.reverse = true; break;
            case 8: pen.hidden = true; break;
            case 22: session.bold = false; break;
            case 25: session.blink = false; break;
            case 27: pen.reverse = false; break;
            case 28: pen.hidden = false; break;
            case 39:
                pen.foreground = 7;
                pen.bright = false;
                break;
            case 49: pen.background = 0; break;
            case 38:
            case 48:
                // 38;5;n and 48;5;n: colour n of 256; 38;2;r;g;b: a colour not kept
                if (parameters.raw(i + 1) == 5) {
                    setIndexedColour(parameters.raw(i + 2), value == 38);
                    i += 2;
                } else if (parameters.raw(i + 1) == 2) {
                    i += 4;
                }
                break;
            default:
                if (value >= 30 && value <= 37) {
                    pen.foreground = static_cast<std::uint8_t>(value - 30);
                    pen.bright = false;
                } else if (value >= 90 && value <= 97) {
                    pen.foreground = static_cast<std::uint8_t>(value - 90);
                    pen.bright = true;
                } else if (value >= 40 && value <= 47) {
                    pen.background = static_cast<std::uint8_t>(value - 40);
                } else if (value >= 100 && value <= 107) {
                    pen.background = static_cast<std::uint8_t>(value - 100);
                }
                break;
        }
    }
    applyPen();
}

// ---- modes ----

void setMode(const Parameters& parameters, char privateMarker, bool on) {
    const Window win = window();
    for (int i = 0; i < parameters.count; ++i) {
        const int mode = parameters.raw(i);
        if (privateMarker == 0) {
            if (mode == 4) ansiState.insertMode = on;
            continue;
        }
        if (privateMarker != '?') continue;
        switch (mode) {
            case 6:
                ansiState.originMode = on;
                place(win, 1, on ? regionTop(win) : 1);
                break;
            case 7: ansiState.autowrap = on; break;
            case 25:
                ansiState.cursorHidden = !on;
                ui::showCursor(on);
                break;
            default: break;
        }
    }
}

// A row of a cursor position: relative to the scroll region in origin mode.
int targetRow(const Window& win, int row) {
    if (!ansiState.originMode) return std::clamp(row, 1, win.height());
    return std::clamp(regionTop(win) + row - 1, regionTop(win), regionBottom(win));
}

void saveState(const Window& win) {
    const Position at = position(win);
    ansiState.saved =
        SavedState{at.column, at.row, ansiState.pen, session.bold, session.blink, ansiState.originMode};
}

void restoreState(const Window& win) {
    const SavedState& s = ansiState.saved;
    ansiState.pen = s.pen;
    session.bold = s.bold;
    session.blink = s.blink;
    ansiState.originMode = s.originMode;
    applyPen();
    place(win, s.column, s.row);
}

void setDefaultTabStops() {
    ansiState.tabStops.fill(false);
    for (int column = 1 + kTabWidth; column <= ui::kColumns; column += kTabWidth) ansiState.tabStops[column] = true;
}

// ---- the sequence performed ----

void performControlSequence(const EscapeParser& p, char final) {
    if (p.intermediate) return;  // another function than the one the final names
    const Parameters parameters{p.parameters.data(), static_cast<int>(std::min(p.count, kSequenceParametersMax))};
    const Window win = window();
    const Position at = position(win);
    const int n = parameters.at(0, 1);  // a count: 1 when missing or 0
    if (p.privateMarker != 0) {
        if (final == 'h' || final == 'l') setMode(parameters, p.privateMarker, final == 'h');
        return;
    }
    const int top = regionTop(win);
    const int bottom = regionBottom(win);
    const bool inRegion = at.row >= top && at.row <= bottom;
    switch (final) {
        // up and down stop at the scroll region's edges from inside it
        case 'A': place(win, at.column, std::max(at.row - n, inRegion ? top : 1)); break;
        case 'B': place(win, at.column, std::min(at.row + n, inRegion ? bottom : win.height())); break;
        case 'C': place(win, at.column + n, at.row); break;
        case 'D': place(win, at.column - n, at.row); break;
        case 'G':
        case '`': place(win, n, at.row); break;
        case 'd': place(win, at.column, targetRow(win, n)); break;
        case 'H':
        case 'f': place(win, parameters.at(1, 1), targetRow(win, n)); break;
        case 'I': tabForward(win, n); break;
        case 'Z': tabBack(win, n); break;
        case 'J': {
            // The screen is cleared (and the cursor homed, as boards expect);
            // 0 clears from the cursor, 1 up to it.
            const int mode = parameters.raw(0);
            if (mode == 2 || (mode == 0 && at.column == 1 && at.row == 1)) keepWindowBeforeClear(win);
            if (mode == 0) {
                blank(win, at.row, at.column, win.width());
                blankRows(win, at.row + 1, win.height());
            } else if (mode == 1) {
                blankRows(win, 1, at.row - 1);
                blank(win, at.row, 1, at.column);
            } else if (mode == 2) {
                blankRows(win, 1, win.height());
                place(win, 1, targetRow(win, 1));
            }
            break;
        }
        case 'K': {
            const int mode = parameters.raw(0);
            if (mode == 0) blank(win, at.row, at.column, win.width());
            if (mode == 1) blank(win, at.row, 1, at.column);
            if (mode == 2) blank(win, at.row, 1, win.width());
            break;
        }
        case '@': shiftCells(win, at.row, at.column, std::min(at.column + n, win.width() + 1)); break;
        case 'P': shiftCells(win, at.row, std::min(at.column + n, win.width() + 1), at.column); break;
        case 'X': blank(win, at.row, at.column, std::min(at.column + n - 1, win.width())); break;
        case 'L':
            if (inRegion) scrollDown(win, at.row, bottom, n);
            break;
        case 'M':
            if (inRegion) scrollUp(win, at.row, bottom, n, false);
            break;
        case 'S': scrollUp(win, top, bottom, n, true); break;
        case 'T':
            if (parameters.count <= 1) scrollDown(win, top, bottom, n);
            break;
        case 'b':
            // the last character again, up to the end of the line
            // (written over what is there, also in insert mode)
            if (ansiState.hasLastCharacter) {
                const bool insertMode = ansiState.insertMode;
                ansiState.insertMode = false;
                ansiState.wrapPending = false;
                for (int i = std::min(n, win.width() - at.column + 1); i > 0; --i) writeCharacter(ansiState.lastCharacter);
                ansiState.insertMode = insertMode;
            }
            break;
        case 'c':
            if (parameters.raw(0) == 0) serialSendText("\x1b[?1;2c");
            break;
        case 'n':
            if (parameters.raw(0) == 5) serialSendText("\x1b[0n");
            if (parameters.raw(0) == 6)
                serialSendText("\x1b[" + std::to_string(at.row) + ";" + std::to_string(at.column) + "R");
            break;
        case 'g':
            if (parameters.raw(0) == 0) ansiState.tabStops[at.column] = false;
            if (parameters.raw(0) == 3) ansiState.tabStops.fill(false);
            break;
        case 'h':
        case 'l': setMode(parameters, 0, final == 'h'); break;
        case 'm': setAttributes(parameters); break;
        case 'r': {
            const int newTop = parameters.at(0, 1);
            const int newBottom = std::min(parameters.at(1, win.height()), win.height());
            // top below bottom: the whole window
            ansiState.regionTop = newTop <= newBottom ? newTop : 1;
            ansiState.regionBottom = newTop <= newBottom ? newBottom : 0;
            place(win, 1, targetRow(win, 1));
            break;
        }
        case 's': savedCursor = SavedCursor{at.column, at.row}; break;
        case 'u': place(win, savedCursor.column, savedCursor.row); break;
        default: break;  // every other final: no effect
    }
}

// ESC and one byte other than "[".
bool performEscapePair(std::uint8_t byte) {
    const Window win = window();
    switch (byte) {
        case '7': saveState(win); return true;
        case '8': restoreState(win); return true;
        case 'D': lineFeed(win); return true;
        case 'E':
            place(win, 1, position(win).row);
            lineFeed(win);
            return true;
        case 'M': reverseIndex(win); return true;
        case 'H': ansiState.tabStops[position(win).column] = true; return true;
        default: return false;
    }
}

// A control byte inside a sequence that is carried out there.
bool actsInSequence(std::uint8_t byte) {
    return byte == kBell || byte == kBackspace || byte == kTab || byte == kLineFeed || byte == kFormFeed ||
           byte == kReturn;
}

void receiveOutsideSequence(std::uint8_t byte);

// The next byte of a started sequence.
void continueSequence(std::uint8_t byte) {
    EscapeParser& p = escapeParser;
    if (byte < kIntermediateFirst || byte == kDelete) {
        if (byte == kEscape) {
            p.phase = EscapePhase::afterEscape;
            clearParameters(p);
        } else if (byte == kCancel || byte == kSubstitute) {
            p.phase = EscapePhase::none;
        } else if (actsInSequence(byte)) {
            receiveOutsideSequence(byte);
        }
        return;
    }
    if (p.phase == EscapePhase::designating) {
        p.phase = EscapePhase::none;
        return;
    }
    if (p.phase == EscapePhase::afterEscape) {
        if (byte == '[') {
            p.phase = EscapePhase::inSequence;
            clearParameters(p);
            return;
        }
        if (byte == '(' || byte == ')' || byte == '*' || byte == '+') {
            p.phase = EscapePhase::designating;
            return;
        }
        p.phase = EscapePhase::none;
        if (performEscapePair(byte)) return;
        // Not a sequence: both shown as characters, nothing else sees them.
        ansiPut(kEscape);
        ansiPut(byte);
        return;
    }
    if (isSequenceFinal(byte)) {
        p.phase = EscapePhase::none;
        performControlSequence(p, static_cast<char>(byte));
        return;
    }
    if (byte >= kHighFirst) {
        // Not part of a control sequence: the sequence is dropped and the byte
        // is received as it stands.
        p.phase = EscapePhase::none;
        receiveByte(byte);
        return;
    }
    takeSequenceByte(p, byte);
}

// The number of rows the line was last told (0: not yet in this session).
int toldRows = 0;

void tellWindowSize() {
    const int rows = session.statusBarShown ? ui::kRows - 1 : ui::kRows;
    if (rows == toldRows || !serialPort.open) return;
    pc::setWindowSize(serialPort.currentPort, ui::kColumns, rows);
    toldRows = rows;
}

// The time of its start is taken when the display first waits for its rest.
void startSequence() {
    escapeParser.phase = EscapePhase::afterEscape;
    clearParameters(escapeParser);
    escapeParser.lastByteMs = kUnknownMs;
}

void receiveOutsideSequence(std::uint8_t byte) {
    const bool ansi = session.displayType == DisplayType::ansi;
    if (byte == kTab) {
        if (ansi) tabForward(window(), 1);
        else ui::consoleWrite("        ");
    }
    if (byte == kFormFeed) {
        const Window win = window();
        keepWindowBeforeClear(win);
        ui::clearWindow();
        ansiState.wrapPending = false;
    }
    if ((byte == kReturn || byte == kLineFeed) && ui::cursor().row == kScrolledMarkRow) session.scrolledMark = true;
    if (byte == kReturn && session.lineFeedsOn) {
        if (ansi) {
            ansiPut(kReturn);
            ansiPut(kLineFeed);
        } else {
            ui::consoleWrite("\r\n");
        }
        if (displayFeeds.captureLineEnd != nullptr) displayFeeds.captureLineEnd();
        return;
    }
    if (!ansi) {
        ui::setTextAttr(kPlainAttr);
        displayByte(byte);
    } else if (byte == kEscape) {
        startSequence();
    } else {
        displayByte(byte);
    }
}

}  // namespace

bool isSequenceFinal(std::uint8_t byte) { return byte >= kFinalFirst && byte <= kFinalLast; }

bool isSequenceByte(std::uint8_t byte) { return byte >= kIntermediateFirst && byte <= kParameterLast; }

bool sequencePending() { return escapeParser.phase != EscapePhase::none; }

void resetDisplay() {
    session.bold = false;
    session.blink = false;
    escapeParser = EscapeParser{};
    savedCursor = SavedCursor{};
    if (ansiState.cursorHidden) ui::showCursor(true);
    ansiState = AnsiState{};
    setDefaultTabStops();
    toldRows = 0;
}

void displayByte(std::uint8_t byte) {
    if (session.displayType == DisplayType::ansi) ansiPut(byte);
    else if (byte != kTab && byte != kFormFeed) ui::consolePut(byte);
    feedDisplayed(byte);
}

namespace {

// Bytes shown for now: what each one's cell held and where the cursor stood
// before it, so that they can be taken off the screen again.
struct ShownForNow {
    ui::Cursor cursor;
    ui::Cell cell;
    bool wrapPending;
    int wrapColumn, wrapRow;
};
constexpr std::size_t kShownForNowMax = 8;
std::array<ShownForNow, kShownForNowMax> shownForNow{};
std::size_t shownForNowCount = 0;

// The byte about to be shown is the last of `together`: the records of the
// ones before it that are no longer among them go.
void rememberBeforeShowing(int together) {
    const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(together - 1), kShownForNowMax - 1);
    if (keep < shownForNowCount) {
        std::copy(shownForNow.begin() + static_cast<std::ptrdiff_t>(shownForNowCount - keep),
                  shownForNow.begin() + static_cast<std::ptrdiff_t>(shownForNowCount), shownForNow.begin());
        shownForNowCount = keep;
    }
    const ui::Cursor c = ui::cursor();
    shownForNow[shownForNowCount++] = {c, ui::cellAt(c.column, c.row), ansiState.wrapPending, ansiState.wrapColumn,
                                       ansiState.wrapRow};
}

// Puts back what the bytes shown for now replaced, when they were single
// glyphs in a row (no line end or scroll among them, nothing shifted by
// insert mode); else they stay.
void takeBackShown() {
    const std::size_t count = std::exchange(shownForNowCount, 0);
    if (count == 0 || (ansiState.insertMode && session.displayType == DisplayType::ansi)) return;
    const ShownForNow& first = shownForNow[0];
    const ui::Cursor now = ui::cursor();
    for (std::size_t i = 0; i < count; ++i)
        if (shownForNow[i].cursor.row != first.cursor.row ||
            shownForNow[i].cursor.column != first.cursor.column + static_cast<int>(i))
            return;
    const bool inRow = now.row == first.cursor.row &&
                       (now.column == first.cursor.column + static_cast<int>(count) || ansiState.wrapPending);
    if (!inRow) return;
    for (std::size_t i = count; i-- > 0;) {
        const ShownForNow& s = shownForNow[i];
        ui::writeChar(s.cursor.column, s.cursor.row, s.cell.attr, s.cell.ch);
    }
    ui::setCursor(first.cursor.column, first.cursor.row);
    ansiState.wrapPending = first.wrapPending;
    ansiState.wrapColumn = first.wrapColumn;
    ansiState.wrapRow = first.wrapRow;
}

}  // namespace

void receiveByte(std::uint8_t byte) {
    if (sequencePending()) {
        continueSequence(byte);
        return;
    }
    if (displayFeeds.scanReceived != nullptr) {
        const int use = displayFeeds.scanReceived(byte);
        if (use == kReceivedNotShown) return;
        if (use == kReceivedTakesBack) return takeBackShown();
        if (use > 0) rememberBeforeShowing(use);
        else shownForNowCount = 0;
    }
    // The common case first: a character for the ANSI screen.
    if (byte >= kIntermediateFirst && session.displayType == DisplayType::ansi) {
        writeCharacter(byte);
        feedDisplayed(byte);
        return;
    }
    receiveOutsideSequence(byte);
}

// A sequence that keeps coming is taken this much at a time, so keys are
// answered between the pieces.
constexpr int kSequenceBytesPerStep = 4096;

void handleEscape() {
    int taken = 0;
    while (sequencePending()) {
        std::uint8_t byte = 0;
        // The time of the last byte is read once the bytes stop (at once:
        // nothing waits in between), not for every byte.
        if (taken < kSequenceBytesPerStep && serialReceiveByte(byte)) {
            escapeParser.lastByteMs = kUnknownMs;
            continueSequence(byte);
            ++taken;
            continue;
        }
        if (escapeParser.lastByteMs == kUnknownMs) escapeParser.lastByteMs = pc::clock::nowMs();
        if (taken >= kSequenceBytesPerStep) return;
        if (!serialCarrier(serialPort.currentPort)) return;
        pc::clock::Ms deadlineMs = escapeParser.lastByteMs + kEscapeGapMs;
        if (pc::clock::nowMs() >= deadlineMs) return;
        pc::waitUntil(deadlineMs);
    }
}

void receiveStep() {
    tellWindowSize();
    for (;;) {
        if (sequencePending()) {
            handleEscape();
            if (sequencePending()) break;  // the rest comes in a later step
            continue;
        }
        std::uint8_t byte = 0;
        if (!serialReceiveByte(byte)) break;
        receiveByte(byte);
    }
    // The remote's hidden cursor stays hidden after a key has shown it.
    if (ansiState.cursorHidden && session.displayType == DisplayType::ansi && ui::cursor().visible)
        ui::showCursor(false);
    session.cursorColumn = static_cast<std::uint8_t>(ui::whereX());
}

void showRestAfterCarrierLoss() {
    const long gapMs = kQuietCharacterTimes * serialQuietGapMs();
    const pc::clock::Ms until = pc::clock::nowMs() + kRestAfterCarrierLossMs;
    do {
        receiveStep();
        delayMs(gapMs);
    } while (serialByteWaiting() && pc::clock::nowMs() < until);
}

void performSequence(std::string_view text) {
    if (text.size() < 3 || text[0] != kEscape || text[1] != '[') return;
    const auto final = static_cast<std::uint8_t>(text.back());
    if (!isSequenceFinal(final)) return;
    EscapeParser p;
    for (char c : text.substr(2, text.size() - 3)) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (!isSequenceByte(byte)) return;
        takeSequenceByte(p, byte);
    }
    performControlSequence(p, static_cast<char>(final));
}

std::string_view ansiKeySequence(int key) {
    switch (key) {
        case 200: return "\x1b[A";  // Up
        case 208: return "\x1b[B";  // Down
        case 205: return "\x1b[C";  // Right
        case 203: return "\x1b[D";  // Left
        case 199: return "\x1b[H";  // Home
        case 210: return "\x1b[L";  // Insert
        case 207: return "\x1b[K";  // End
        case 138: return "\x1b[M";  // CTRL-Page Up
        case 211: return "\x7f";    // Delete
        case 246: return "\x1b[H\x1b[2J";  // CTRL-Page Down
        default: return {};
    }
}

bool sendAnsiKey(int key) {
    if (session.displayType != DisplayType::ansi) return false;
    std::string_view bytes = ansiKeySequence(key);
    if (bytes.empty()) return false;
    serialSendText(bytes);
    return true;
}

}  // namespace halverin
