/*
 * Shows the dialling directory as a full-screen list and runs the key loop that moves the bar,
 * tags, dials, edits and reorders entries. The loop loads the table, paints the fixed frame once
 * and then hands each key to one handler, which changes the shared view or table and redraws only
 * what is affected. The table and the view are globals, reached here through short accessors, and
 * positions count from 1 while the tag marks are indexed from 0. The frame has to be painted
 * before the list, since the row and detail drawing only fill places inside it.
 */
#include "halverin/directory_screens/directory_screen.h"

#include <algorithm>
#include <array>

#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/directory_screens/entry_editor.h"
#include "halverin/directory_screens/printout.h"
#include "halverin/messages/help.h"
#include "halverin/shell/shell.h"
#include "halverin/terminal/dialling.h"
#include "halverin/transfer/protocols.h"
#include "pc/dos/dos.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

DirectoryView directoryView;
// Keeps the redial loops going: it is set to true before dialling and passed to dialEntry, and a
// loop ends once it comes back false.
bool directoryKeepDialling = false;

namespace {

constexpr int kFrameTop = 3;
constexpr int kHeaderRow = 4;
constexpr int kColumnDivider = 5;
constexpr int kColumnsEnd = 16;
constexpr int kCommandDivider = 21;
constexpr int kCommandRow = 22;
constexpr int kFrameBottom = 23;
// These columns must agree with entryRowText, whose text starts in column 2: the tag and three
// digits fill 2 to 5, so the first line is at 6, a 30-wide name puts the next at 37, a 20-wide
// number at 58, the speed at 65 and the line format at 71.
constexpr std::array<int, 5> kColumnLines = {6, 37, 58, 65, 71};
constexpr std::size_t kRowTextWidth = 78;
constexpr std::size_t kProtocolNameWidth = 15;
constexpr char kScrollUp = 24;
constexpr char kScrollDown = 25;
// Padded to 30 characters, the width of the name column.
constexpr std::string_view kManualName = "MANUALLY DIALLED NUMBER       ";
constexpr std::uint8_t kManualDialTime = 60;

constexpr std::string_view kColumnHeader =
    "Name of Remote System          Telephone Number     Baud   Port  Script";
constexpr std::array<std::string_view, 4> kDetailLabels = {
    "System Name                                     Number Of Calls",
    "Password                      Prefix #          Dialling Time",
    "Handshaking                   Terminal          Protocol",
    "Total Time Spent On Line",
};
// The blanks are the places of the hot letters, which are drawn over this text in their own
// colour. The text starts in column 3, so its first blank is the D of "Dial"; a changed word here
// moves the columns in kHotLetters too. In "Copy" the hot letter is the second one, because C
// already means Create.
constexpr std::string_view kCommandLine =
    " ial  nsrt  reate  dit C py  anual  emove  ort  rint  ew  oad  ero  ag  ntag";
struct HotLetter {
    char letter;
    int column;
};
constexpr std::array<HotLetter, 14> kHotLetters = {{{'D', 3}, {'I', 8}, {'C', 14}, {'E', 21}, {'o', 27},
                                                    {'M', 31}, {'R', 38}, {'S', 45}, {'P', 50}, {'N', 56},
                                                    {'L', 60}, {'Z', 65}, {'T', 70}, {'U', 74}}};

const ColourScheme& colours() { return configuration.colours; }
ui::Attr frameAttr() { return ui::attr(colours().mainMenuForeground, colours().mainMenuBackground); }
ui::Attr onBackground(int foreground) { return ui::attr(foreground, colours().mainMenuBackground); }
int style() { return colours().borderStyle; }

DirectoryTable& table() { return directoryTable; }
DirectoryView& view() { return directoryView; }
int count() { return table().count; }

bool scrollable() { return count() > view().visibleRows; }

// A speed that is not in kBaudRates is shown as six blanks, so the column keeps its width whatever
// the record holds.
std::string speedText(std::uint16_t baud) {
    if (std::find(kBaudRates.begin(), kBaudRates.end(), baud) == kBaudRates.end()) return std::string(6, ' ');
    return ui::padRight(std::to_string(baud), 6);
}

// Overwrites positions 0, 2 and 4 of the dashes, giving for example 8-N-1. Data bits other than 7
// show as 8 and stop bits other than 2 show as 1; the parity character is taken as it is.
std::string lineFormatText(const DirectoryEntry& e) {
    std::string format = "-----";
    format[0] = e.dataBits == 7 ? '7' : '8';
    format[2] = e.parity;
    format[4] = e.stopBits == 2 ? '2' : '1';
    return format;
}

// A horizontal line across the frame with tees where the list columns are.
void drawDividerRow(int row, bool columnsBelow, bool columnsAbove) {
    const ui::FrameChars& f = ui::frameChars(style());
    ui::writeChar(1, row, frameAttr(), f.dividerLeft);
    ui::writeChar(2, row, frameAttr(), f.horizontal, ui::kColumns - 2);
    ui::writeChar(ui::kColumns, row, frameAttr(), f.dividerRight);
    for (int column : kColumnLines) {
        if (columnsBelow) ui::writeChar(column, row, frameAttr(), f.teeTop);
        if (columnsAbove) ui::writeChar(column, row, frameAttr(), f.teeBottom);
    }
}

std::string directoryBaseName() { return pc::dos::splitPath(table().directoryFileName).name; }

// The arrows sit on the right frame line at the first and last list rows. Where there is nothing
// more to scroll to, the frame character is written back, which also wipes an arrow left from
// before. With 10 rows and 11 entries, top entry 1 gives 1 + 10 - 1 = 10 < 11, so the down arrow
// shows; at top entry 2 it goes and the up arrow appears.
void drawScrollMarks() {
    const ui::FrameChars& f = ui::frameChars(style());
    const ui::Attr mark = onBackground(colours().mainMenuHeader);
    const int lastRow = kFirstListRow + kDirectoryListRows - 1;
    const bool up = scrollable() && view().topEntry > 1;
    const bool down = scrollable() && view().topEntry + view().visibleRows - 1 < count();
    ui::writeChar(ui::kColumns, kFirstListRow, up ? mark : frameAttr(), up ? kScrollUp : f.vertical);
    ui::writeChar(ui::kColumns, lastRow, down ? mark : frameAttr(), down ? kScrollDown : f.vertical);
}

void redrawScreenAndList() {
    ui::setTextWindowRows(1, ui::kRows);
    drawDirectoryScreen();
    drawDirectoryList();
}

// Turns the letter into a number counted from 1: 'A' is 65, so it gives 1.
void setProtocolFrom(const DirectoryEntry& e) { session.currentProtocol = static_cast<std::uint8_t>(e.protocolLetter - 64); }

void dialOne(DirectoryEntry& e, int position) {
    std::uint8_t resultCode = 0;
    usePrefixOneWhenOutOfRange(e);
    setProtocolFrom(e);
    currentEntry = e;
    // Copied after the prefix call, so that a change made there does not by itself cause a save;
    // only what happens during dialEntry does.
    const DirectoryEntry before = e;
    dialEntry(e, view().tagMarks, position, directoryKeepDialling, resultCode);
    // The call's count and time go to disk when it ends: the program may be
    // ended (a closed window) before the directory is left.
    if (e != before) saveDirectory();
}

// Looks at the first count() marks only, so a mark beyond the end of the list cannot keep the
// dialling loop in dialHighlighted running.
bool anyTagged() {
    const auto& tags = view().tagMarks;
    return std::any_of(tags.begin(), tags.begin() + count(), [](bool t) { return t; });
}

// With no tags, the highlighted entry is dialled repeatedly until directoryKeepDialling comes back
// false. With tags, the tagged entries are dialled in turn and the bar's position plays no part.
void dialHighlighted() {
    const int h = view().highlightedEntry;
    auto& tags = view().tagMarks;
    if (!anyTagged()) {
        directoryKeepDialling = true;
        while (directoryKeepDialling) {
            // Tagged alone, so that a busy line is dialled again.
            tags[static_cast<std::size_t>(h - 1)] = true;
            directoryKeepDialling = true;
            dialOne(table().at(h), h);
        }
        // The mark was only lent for the dialling; left set, it would make the next dial command
        // take the tagged branch.
        tags[static_cast<std::size_t>(h - 1)] = false;
    } else {
        // Goes round the list, with three entries 1, 2, 3, 1 and so on, so entries still tagged
        // after a call get another turn. Nothing in this loop clears a mark: it ends when the
        // marks handed to dialEntry are all gone.
        for (int p = 1; anyTagged(); p = p % count() + 1) {
            if (tags[static_cast<std::size_t>(p - 1)]) dialOne(table().at(p), p);
        }
    }
    clearScreen();
    redrawScreenAndList();
}

// Dials a typed number through a temporary entry with default settings. The entry is not part of
// the table, so its call count and time are not saved with the directory; dialEntry still gets the
// highlighted position. After Esc nothing is dialled, but the screen is redrawn all the same.
void dialManually() {
    ui::LineInput field;
    const ui::Attr promptAttr = ui::attr(colours().barErrorForeground, colours().barErrorBackground);
    clearBottomLine();
    ui::writeText(2, ui::kRows, promptAttr, kManualDialPrompt);
    field.column = 2 + static_cast<int>(kManualDialPrompt.size());
    field.row = ui::kRows;
    field.width = static_cast<int>(kEntryNumberMax);
    field.capacity = static_cast<int>(kEntryNumberMax);
    field.upperCase = true;
    field.attr = ui::attr(colours().fieldInputForeground, colours().fieldInputBackground);
    ui::showCursor(true);
    const ui::InputResult typed = ui::inputLine(field, "");
    ui::showCursor(false);
    clearBottomLine();
    if (typed.endKey != ui::key::Esc) {
        DirectoryEntry manual = makeDefaultEntry();
        setField(manual.number, typed.text);
        setField(manual.name, kManualName);
        manual.dialTime = kManualDialTime;
        directoryKeepDialling = true;
        while (directoryKeepDialling) {
            setProtocolFrom(manual);
            currentEntry = manual;
            std::uint8_t resultCode = 0;
            dialEntry(manual, view().tagMarks, view().highlightedEntry, directoryKeepDialling, resultCode);
        }
    }
    clearScreen();
    redrawScreenAndList();
}

// A list command, then what it changed drawn again.
void runCommand(Redraw redraw) {
    // The command itself has already run by now, as the argument of this call; only its verdict on
    // what to redraw arrives here.
    switch (redraw) {
        case Redraw::nothing: break;
        case Redraw::list: drawDirectoryList(); break;
        case Redraw::screen: redrawScreenAndList(); break;
    }
}

// Scrolls by the least that brings the position into view: with 10 rows and top entry 1, moving to
// 11 makes the top entry 2. The position must lie between 1 and count(), as it is not checked.
void moveTo(int position) {
    const int old = view().highlightedEntry;
    view().highlightedEntry = position;
    if (position < view().topEntry) {
        view().topEntry = position;
        drawDirectoryList();
    } else if (position > view().topEntry + view().visibleRows - 1) {
        view().topEntry = position - view().visibleRows + 1;
        drawDirectoryList();
    } else {
        // Within the window two rows are enough. The old row is drawn first, so that when both
        // positions are the same the row ends up highlighted.
        drawEntryRow(old, false);
        drawEntryRow(position, true);
    }
}

}  // namespace

// Hours are left out when zero, minutes are not: 3725 gives "1 hour(s), 2 minute(s) and 5
// seconds", and 45 gives "0 minute(s) and 45 seconds".
std::string formatDuration(std::int32_t seconds) {
    const long s = seconds;
    const long h = s / 3600;
    const long m = (s - 3600 * h) / 60;
    const long r = s - 3600 * h - 60 * m;
    std::string text;
    if (h != 0) text = std::to_string(h) + " hour(s), ";
    return text + std::to_string(m) + " minute(s) and " + std::to_string(r) + " seconds";
}

std::string entryRowText(const DirectoryEntry& e, int position, bool tagged, int borderStyle) {
    // Characters 186 and 179 are the double and single vertical lines of the PC character set,
    // chosen to match the vertical lines of the border.
    const char separator = static_cast<char>(borderStyle == 2 || borderStyle == 3 ? 186 : 179);
    std::string text;
    text += tagged ? static_cast<char>(kTagMark) : ' ';
    text += ui::padLeft(std::to_string(position), 3);
    text += separator;
    text += fieldShown(e.name);
    text += separator;
    text += fieldShown(e.number);
    text += separator;
    text += speedText(e.baudRate);
    text += separator;
    text += lineFormatText(e);
    text += separator;
    text += fieldShown(e.scriptName);
    // NULs become spaces one for one, so the columns after them do not shift.
    for (char& c : text)
        if (c == '\0') c = ' ';
    return ui::fitTo(text, kRowTextWidth);
}

// Paints the fixed parts only; entries and their details come from drawDirectoryList. The order
// matters: the area is filled before the frame goes on it, and the title and hot letters are
// written over what is already there.
void drawDirectoryScreen() {
    const ui::FrameChars& f = ui::frameChars(style());
    ui::showCursor(false);
    clearScreen();
    ui::writeCentred(1, ui::attr(colours().mainMenuHeader, 0), bannerLine());
    ui::fillArea(1, kFrameTop, ui::kColumns, kFrameBottom, ' ', frameAttr());
    ui::drawFrame(1, kFrameTop, ui::kColumns, kFrameBottom, frameAttr(), style());
    drawDividerRow(kColumnDivider, true, false);
    for (int row = kFirstListRow; row < kFirstListRow + kDirectoryListRows; ++row)
        for (int column : kColumnLines) ui::writeChar(column, row, frameAttr(), f.vertical);
    drawDividerRow(kColumnsEnd, false, true);
    drawDividerRow(kCommandDivider, false, false);
    ui::drawEdgeTitle(1, ui::kColumns, kFrameTop, frameAttr(), style(),
                      " Dialling Directory " + directoryBaseName() + " ");
    ui::writeText(7, kHeaderRow, onBackground(colours().mainMenuHeader), kColumnHeader);
    for (std::size_t i = 0; i < kDetailLabels.size(); ++i)
        ui::writeText(3, kColumnsEnd + 1 + static_cast<int>(i), onBackground(colours().fieldPromptText), kDetailLabels[i]);
    ui::writeText(3, kCommandRow, onBackground(colours().hotKeyText), kCommandLine);
    for (const HotLetter& h : kHotLetters)
        ui::writeChar(h.column, kCommandRow, onBackground(colours().hotKeyInitial), static_cast<std::uint8_t>(h.letter));
}

// Writes the values beside the labels in kDetailLabels, so the columns here depend on the spacing
// of those texts. The values are padded so that a shorter one covers what the previous entry left.
// The password appears only as one asterisk for each character.
void drawEntryDetails(int position) {
    const DirectoryEntry& e = table().at(position);
    const ui::Attr a = onBackground(colours().mainMenuEmphasised);
    static constexpr std::array<std::string_view, 3> kHandshaking = {"None   ", "XonXoff", "RTS/CTS"};
    ui::writeText(16, 17, a, fieldShown(e.name));
    ui::writeText(67, 17, a, ui::padRight(std::to_string(e.numberOfCalls), 5));
    ui::writeText(12, 18, a, ui::padRight(std::string(fieldText(e.password).size(), '*'), kEntryPasswordMax));
    ui::writeText(42, 18, a, ui::padRight(std::to_string(e.prefixNumber), 5));
    // The two trailing blanks cover the end of a longer value: "5 seconds" with them is as long as
    // "255 seconds".
    ui::writeText(65, 18, a, std::to_string(e.dialTime) + " seconds  ");
    // The table is indexed only after the range check; a value outside it shows as seven blanks,
    // the width of the names.
    ui::writeText(15, 19, a, e.handshaking < kHandshaking.size() ? kHandshaking[e.handshaking] : "       ");
    ui::writeText(42, 19, a, e.terminalType == 1 ? "ANSI    " : "Teletype");
    ui::writeText(60, 19, a, ui::fitTo(protocolNameOf(e.protocolLetter), kProtocolNameWidth));
    ui::writeText(29, 20, a, ui::padRight(formatDuration(e.timeOnLine), 50).substr(0, 50));
}

// A position outside the visible window is ignored, so callers need not test for it. Drawing a row
// highlighted also refreshes the details below the list, which keeps them in step with the bar.
void drawEntryRow(int position, bool highlighted) {
    const int row = kFirstListRow + (position - view().topEntry);
    if (row < kFirstListRow || row >= kFirstListRow + view().visibleRows) return;
    const ui::Attr a = highlighted ? ui::attr(colours().barErrorForeground, colours().barErrorBackground) : frameAttr();
    const bool tagged = view().tagMarks[static_cast<std::size_t>(position - 1)];
    ui::writeText(2, row, a, entryRowText(table().at(position), position, tagged, style()));
    if (highlighted) drawEntryDetails(position);
}

// The row count is worked out again because a command may have added or removed entries. The
// highlighted row is first drawn plain with the others and then painted over, so topEntry and
// highlightedEntry must both be valid before the call.
void drawDirectoryList() {
    view().visibleRows = visibleRowsFor(table());
    for (int p = view().topEntry; p < view().topEntry + view().visibleRows; ++p) drawEntryRow(p, false);
    drawEntryRow(view().highlightedEntry, true);
    drawScrollMarks();
}

// Wraps from the first entry to the last only for the key, and only when the whole list fits on
// the screen; the mouse stops at the ends. moveBarDown mirrors this.
void moveBarUp(bool byKey) {
    const int h = view().highlightedEntry;
    if (h > 1) {
        moveTo(h - 1);
    } else if (!scrollable() && byKey) {
        moveTo(count());
    }
}

void moveBarDown(bool byKey) {
    const int h = view().highlightedEntry;
    if (h < count()) {
        moveTo(h + 1);
    } else if (!scrollable() && byKey) {
        moveTo(1);
    }
}

void pageUp() {
    DirectoryView& v = view();
    if (!scrollable()) {
        moveTo(1);
        return;
    }
    // Bar and window move by the same amount where they can. With 10 rows, bar 15 and top 12
    // become 5 and 2; bar 12 and top 5 become 2 and 1, the top being held at 1.
    if (v.highlightedEntry > v.visibleRows) {
        v.highlightedEntry -= v.visibleRows;
        v.topEntry = v.topEntry > v.visibleRows ? v.topEntry - v.visibleRows : 1;
    } else {
        v.highlightedEntry = 1;
        v.topEntry = 1;
    }
    drawDirectoryList();
}

void pageDown() {
    DirectoryView& v = view();
    if (!scrollable()) {
        moveTo(count());
        return;
    }
    if (v.highlightedEntry + v.visibleRows > count()) {
        v.highlightedEntry = count();
        v.topEntry = count() - v.visibleRows + 1;
    } else {
        v.highlightedEntry += v.visibleRows;
        // Keeps the last window full. With 25 entries, 10 rows, bar 12 and top 8, the bar goes to
        // 22, but a top of 18 would run to 27, so the top becomes 16 and the window ends at 25.
        v.topEntry = v.topEntry + 2 * v.visibleRows - 1 > count() ? count() - v.visibleRows + 1
                                                                 : v.topEntry + v.visibleRows;
    }
    drawDirectoryList();
}

// Returns false only when the screen is to be left. Letters are expected in upper case, which
// runDirectoryScreen sees to.
bool handleDirectoryKey(int key) {
    DirectoryView& v = view();
    // Blank entries can be neither tagged nor dialled from here; the keys that would dial one open
    // the editor instead.
    const bool blank = isBlankEntry(table().at(v.highlightedEntry));
    switch (key) {
        case 'T':
        case ui::key::Space:
            if (!blank) {
                auto& tag = v.tagMarks[static_cast<std::size_t>(v.highlightedEntry - 1)];
                tag = !tag;
                drawEntryRow(v.highlightedEntry, true);
            }
            break;
        case ui::key::Enter:
        case 'D':
        case ui::key::MouseLeftButton:
            if (!blank) {
                dialHighlighted();
                break;
            }
            [[fallthrough]];
        case 'E':
            editEntry(v.highlightedEntry);
            drawDirectoryList();
            break;
        case ui::key::Esc:
        case ui::key::MouseRightButton:
            // Edits made in the list are written on the way out, whichever of the two keys ends
            // the screen.
            saveDirectory();
            clearScreen();
            return false;
        case ui::key::Up:
        case ui::key::MouseUp:
            moveBarUp(key == ui::key::Up);
            break;
        case ui::key::Down:
        case ui::key::MouseDown:
            moveBarDown(key == ui::key::Down);
            break;
        case ui::key::Home:
            if (v.highlightedEntry != 1) {
                v.highlightedEntry = 1;
                v.topEntry = 1;
                drawDirectoryList();
            }
            break;
        case ui::key::End:
            if (v.highlightedEntry != count()) {
                v.highlightedEntry = count();
                v.topEntry = count() - v.visibleRows + 1;
                drawDirectoryList();
            }
            break;
        case ui::key::PgUp: pageUp(); break;
        case ui::key::PgDn: pageDown(); break;
        case 'I':
        case ui::key::Ins: runCommand(insertCommand(v)); break;
        case 'N': runCommand(appendCommand(v)); break;
        case 'O': runCommand(duplicateCommand(v)); break;
        case 'R':
        case ui::key::Del: runCommand(removeCommand(v)); break;
        case 'S': runCommand(sortDirectory(v)); break;
        case 'Z': runCommand(zeroCommand(v)); break;
        case 'C': runCommand(createCommand()); break;
        case 'L': runCommand(loadCommand(v)); break;
        case 'U':
            v.tagMarks.fill(false);
            drawDirectoryList();
            break;
        case 'M': dialManually(); break;
        case 'P': printDirectory(protocolHotKeyOf); break;
        case ui::key::F1:
            // Keeps F1 from opening the help again while it is already showing.
            if (!helpActive) showDirectoryHelp();
            break;
        default:
            if (key == ui::key::alt('D')) {
                // The cursor's visibility and shape are noted before the shell runs and put back
                // afterwards, since other programs may change them; the whole screen is then
                // repainted.
                const ui::Cursor cursor = ui::cursor();
                shellToOs();
                ui::showCursor(cursor.visible);
                ui::setCursorShape(cursor.shape);
                redrawScreenAndList();
            }
            break;
    }
    return true;
}

// The view starts afresh on each visit, so tags and bar position do not carry over. The file is
// ensured before it is loaded, and the visible rows are set after loading because they depend on
// the table.
void runDirectoryScreen() {
    DirectoryView& v = view();
    v = DirectoryView{};
    ensureDirectoryFile();
    loadDirectory();
    v.visibleRows = visibleRowsFor(directoryTable);
    drawDirectoryScreen();
    drawDirectoryList();
    tellOfUnshownRecords();
    for (;;) {
        int key = ui::readKey();
        // Folds only 'a' to 'z', for example 'd' (100) to 'D' (68), and leaves other key codes as
        // they are.
        if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
        if (!handleDirectoryKey(key)) return;
    }
}

}  // namespace halverin
