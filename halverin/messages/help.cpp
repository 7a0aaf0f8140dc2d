/*
 * Builds pages of help text and shows each in a framed box over the current screen until ESC is
 * pressed. A builder turns a page id into a title and lines, taking the shell name, the masked
 * password and the macros from global state at that moment. The box is then sized from the
 * finished lines, the screen beneath is saved, the lines are drawn in the colour their first
 * character selects, and the screen is put back. The command-line switch page takes another path:
 * it clears the screen, writes plain text and ends the program.
 */
#include "halverin/messages/help.h"

#include <algorithm>
#include <initializer_list>

#include "halverin/common/flags.h"
#include "halverin/common/macro_table.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/messages/exit_handler.h"
#include "halverin/serial/serial.h"
#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

// Set by showHelpPage before it waits for keys and cleared after the screen is back, so code that
// runs from within the key reading sees it true. It guards the single save slot: a second box
// opened then would save a screen that already holds the first.
bool helpActive = false;

namespace {

constexpr std::string_view kPressEsc = " PRESS ESC KEY TO CONTINUE ";
// Every help box uses this one slot, so boxes cannot be nested.
constexpr int kHelpSaveSlot = 1;
// Markers count only as the first character of a line. A line whose visible text has to begin with
// '#' or '=' needs something in front of it, such as a blank.
constexpr char kCentredMarker = '#';
constexpr char kMenuColourMarker = '=';

// Lines beyond the 24 that the array holds are dropped without notice. A box with its frame has
// room for only 23 on a 25-row screen, so that is the limit to keep to when adding text.
HelpPage page(std::string_view title, std::initializer_list<std::string> lines) {
    HelpPage p;
    p.title = title;
    for (const std::string& line : lines) {
        if (p.lineCount >= kHelpLineCount) break;
        p.lines[p.lineCount++] = line;
    }
    return p;
}

// keyColumn brings its own padding and the words before the name, so each page can align the line
// with its neighbours. With the target "Linux", "ALT-D    Shell to " becomes "ALT-D    Shell to
// Linux temporarily".
std::string shellLine(std::string_view keyColumn) { return std::string(keyColumn) + shellTargetName + " temporarily"; }

// The empty test has to come first, since line[0] needs at least one character. Drawing removes
// exactly one character from a line that passes.
bool hasMarker(std::string_view line) {
    return !line.empty() && (line[0] == kCentredMarker || line[0] == kMenuColourMarker);
}

// The current password as the page shows it: masked, never in clear.
std::string passwordLine() {
    // Works on a copy, so the session keeps its value. Zero bytes are removed before the test and
    // the count: a field holding nothing else reads as not recorded, and padding adds no
    // asterisks. "sesame" gives six.
    std::string password = session.currentPassword;
    std::erase(password, '\0');
    if (password.empty()) return "#YOUR CURRENT PASSWORD IS NOT RECORDED";
    return "#YOUR CURRENT PASSWORD IS " + std::string(password.size(), '*');
}

// The texts of a group (ALT or CTRL) start in one column: three blanks after
// its F1 label, one fewer after F10.
std::string macroSummaryLine(int index) {
    // index runs from 0 to kMacroCount - 1, with the ALT keys at 0-9 and the CTRL keys from 10 on;
    // nothing here checks it.
    const std::string& text = macroTable[static_cast<std::size_t>(index)];
    // The group's F1 label sets the column for all ten keys. ALT-F1 has 6 characters, so ALT texts
    // start after 9; CTRL-F1 has 7, so CTRL texts start after 10. ALT-F10, with 7, is padded to 9
    // and keeps two blanks.
    const std::size_t textColumn = macroLabel(index < 10 ? 0 : 10).size() + 3;
    const std::string label = ui::padRight(macroLabel(index), textColumn);
    // The '=' is not drawn, so this text still lines up with the assigned macros while standing
    // out in the menu colour. Only a string of length zero counts as unassigned; one filled with
    // zero bytes is shown as a text.
    if (text.empty()) return "=" + label + "is not assigned.";
    // Cut to 30 characters to keep the box narrow. The label comes first, so a macro that itself
    // begins with '#' or '=' is not taken for a marked line.
    return label + text.substr(0, 30);
}

}  // namespace

// Lines are compared without their marker, but the width kept is the winner's full length. A
// marked line of 41 characters against a plain one of 39 compares as 40 to 39 and gives width 41.
// On a tie the earlier line wins, which decides whether the marker is counted. A page without
// lines gets width 0.
HelpBox helpBoxFor(const HelpPage& p) {
    std::size_t widest = 0;
    int width = 0;
    for (int i = 0; i < p.lineCount; ++i) {
        const std::string_view line = p.lines[i].view();
        const std::size_t compared = line.size() - (hasMarker(line) ? 1 : 0);
        if (i == 0 || compared > widest) {
            widest = compared;
            width = static_cast<int>(line.size());
        }
    }
    HelpBox box;
    box.width = width;
    // The box is width + 5 columns wide, frame included, and sits around the middle of the 80
    // columns. Width 41 gives left 17 and right 62. The widest line that keeps left at 1 or more
    // has 74 characters; 75 gives (76 - 75) / 2 = 0, which is off the screen.
    box.left = (76 - width) / 2;
    box.right = width + box.left + 4;
    // The frame takes one row above and one below the lines. With 23 lines top is 1 and bottom is
    // 25, the whole screen; with 24 top would be 0.
    box.top = (25 - p.lineCount) / 2;
    box.bottom = p.lineCount + box.top + 1;
    return box;
}

// Blocks until ESC. The order matters: the screen is saved before anything is drawn, and
// helpActive is set before the first key is read and cleared only once the old screen is back.
void showHelpPage(HelpPage p) {
    const ColourScheme& c = configuration.colours;
    ui::showCursor(false);
    helpActive = true;
    const HelpBox box = helpBoxFor(p);
    ui::saveScreenSlot(kHelpSaveSlot);
    // A blank is put on each side of the title here, in addition to those that most page titles
    // already carry.
    drawTitledBox2(box.left, box.top, box.right, box.bottom, c.helpForeground, c.helpBackground, c.borderStyle,
                   " " + p.title.str() + " ", kPressEsc);
    // Clears the inside only, one cell in from the frame on each side, so that the old screen does
    // not show through beside short lines.
    ui::fillArea(box.left + 1, box.top + 1, box.right - 1, box.bottom - 1, ' ',
                 ui::attr(c.helpForeground, c.helpBackground));
    for (int i = 0; i < p.lineCount; ++i) {
        const std::string_view line = p.lines[i].view();
        // The first line goes just under the top frame and the last one on bottom - 1, which
        // follows from how helpBoxFor derives bottom from the line count.
        const int row = box.top + 1 + i;
        if (!line.empty() && line[0] == kCentredMarker) {
            // Centred on the whole screen row, not within the box; no column is passed. The text
            // still falls inside the frame because the box is itself placed around the middle of
            // the screen.
            ui::writeCentred(row, ui::attr(c.mainMenuHeader, c.helpBackground), line.substr(1));
        } else if (!line.empty() && line[0] == kMenuColourMarker) {
            ui::writeText(box.left + 2, row, ui::attr(c.mainMenuForeground, c.helpBackground), line.substr(1));
        } else {
            ui::writeText(box.left + 2, row, ui::attr(c.helpForeground, c.helpBackground), line);
        }
    }
    // Every other key is read and discarded, F1 and F2 included, so nothing typed over the box
    // reaches the screen below.
    while (ui::readKey() != ui::key::Esc) {
    }
    ui::restoreScreenSlot(kHelpSaveSlot);
    helpActive = false;
    // The cursor's earlier visibility is not remembered: one that was visible before the box stays
    // hidden afterwards if there is no carrier. The carrier is asked for only when the port is
    // open.
    ui::showCursor(serialPort.open && serialCarrier(serialPort.currentPort));
}

// Pages are built afresh on each call, so they show the shell name, password and macros of that
// moment. The result is a plain value and nothing is drawn, which lets the tests examine it
// without a screen.
HelpPage buildHelpPage(HelpPageId id) {
    switch (id) {
    // At 23 lines this page is full: another key can be listed only by removing or joining a line.
    // The password line is last and depends on the session.
    case HelpPageId::online:
        return page(" SPECIAL KEYSTROKES WHEN ON LINE ",
                    {"ALT-A    Abandon current script file", "ALT-B    Send BREAK signal to remote system",
                     "ALT-C    Toggles capture file on/off/suspend", shellLine("ALT-D    Shell to "),
                     "ALT-E    Toggle local echo on/off", "ALT-F    Terminate script file learning mode",
                     "ALT-H    Hang up", "ALT-K    Kill Auto Dialler session",
                     "ALT-L    Toggle additional line feeds on/off", "ALT-M    Modify display type (ANSI/TTY)",
                     "ALT-N    Make a note in log file (if open)", "ALT-P    Toggle printer capture file on/off",
                     "ALT-R    Toggles presence of status bar", "ALT-S    Take a text 'snapshot' of current screen",
                     "ALT-T    Toggle destructive backspace on/off", "ALT-U    Upload a prepared text file",
                     "ALT-V    View the lines scrolled off the screen", "ALT-X    Send XOff character to serial port",
                     "Page Up  Upload to remote system", "Page Dn  Download from remote system",
                     "F2       Show list of stored macros", "ALT =    Disable all the above keystrokes",
                     passwordLine()});
    // The online list without ALT-A, ALT-F, ALT-K and the password line, 19 lines in all. A change
    // to a key that both pages describe has to be made in both.
    case HelpPageId::terminalOnline:
        return page(" KEYSTROKES WHEN ON LINE IN TERMINAL MODE ",
                    {"ALT-B    Send BREAK signal to remote system", "ALT-C    Toggles capture file on/off/suspend",
                     shellLine("ALT-D    Shell to "), "ALT-E    Toggle local echo on/off", "ALT-H    Hang up",
                     "ALT-L    Toggle additional line feeds on/off", "ALT-M    Modify display type (ANSI/TTY)",
                     "ALT-N    Make a note in log file (if open)", "ALT-P    Toggle printer capture file on/off",
                     "ALT-R    Toggles presence of status bar", "ALT-S    Take a 'snapshot' of current screen",
                     "ALT-T    Toggle destructive backspace on/off", "ALT-U    Upload a prepared text file",
                     "ALT-V    View the lines scrolled off the screen", "ALT-X    Send XOff character to serial port",
                     "Page Up  Upload to remote system",
                     "Page Dn  Download from remote system", "F2       Show list of stored macros",
                     "ALT =    Disable all the above keystrokes"});
    case HelpPageId::terminalOffline:
        return page(" KEYSTROKES WHEN OFF LINE IN TERMINAL MODE ",
                    {shellLine("ALT-D    Shell to "), "ALT-M    Modify display type (ANSI/TTY)",
                     "ALT-P    Toggle printer capture file on/off", "ALT-T    Toggle destructive backspace on/off",
                     "ALT-C    Toggles capture file on/off/suspend", "ALT-S    Take a 'snapshot' of current screen",
                     "ALT-V    View the lines scrolled off the screen",
                     "F2       Show list of stored macros", "F3       Resend last command entered to modem",
                     "F4       Send modem reset string", "F5       Send modem initialisation string",
                     "F6       Send your Mercury number (if defined) to modem", "F7       Clear the screen",
                     "ALT =    Disable all the above keystrokes"});
    case HelpPageId::macroSummary: {
        HelpPage p;
        p.title = "SUMMARY OF MACROS AVAILABLE";
        // Fills the array directly, without the limit that page() applies, so kMacroCount must not
        // exceed kHelpLineCount. The 20 macros leave four lines free.
        for (int i = 0; i < kMacroCount; ++i) p.lines[p.lineCount++] = macroSummaryLine(i);
        return p;
    }
    // Spacer lines hold one blank. The centred heading also takes part in the width: its 58
    // characters outdo the longest command line, so with a short shell name the width is 59,
    // marker included, and the box runs from column 8 to 71.
    case HelpPageId::directory:
        return page(" DIALLING DIRECTORY COMMANDS ",
                    {" ", "#Press the initial letter to invoke each of these functions", " ",
                     "   (D)ial    Commence dialling selected number",
                     "   (I)nsrt   Insert a blank entry to current position",
                     "   (C)reate  Create a blank directory file on disk",
                     "   (E)dit    Edit the highlighted directory entry",
                     "   C(o)py    Duplicates the current entry to the next",
                     "   (M)anual  Dial a manually entered number", "   (R)emove  Delete the highlighted entry",
                     "   (S)ort    Sort directory by name, calls or time",
                     "   (P)rint   Print out the directory on paper", "   (N)ew     Append a blank entry to directory",
                     "   (L)oad    Load a new directory from disk", "   (Z)ero    Clears times and calls from entry",
                     "   (T)ag     Toggle the current entry for queued dialling", "   (U)nTag   Clears all tags",
                     shellLine("   ALT-D     Shell to "), " "});
    // The '=' lines set the list of variables apart by colour. The blanks after the marker are
    // drawn and form the indent, and the quoted '#' further along is ordinary text, since only the
    // first character is examined.
    case HelpPageId::macroEditing:
        return page(" EDITING MACROS ",
                    {"Enter the text you wish associated with the labelled keystrokes.",
                     "Whenever the particular keystroke is entered whilst you are either",
                     "connected to a remote system or within terminal mode, the text",
                     "that you have entered against that particular keystroke will be", "sent to your modem.",
                     "When a macro is sent, the following variables will be recognised", "and interpreted;", " ",
                     "=   *NAME will be replaced by your full name.",
                     "=   *FIRST will be replaced by your first name. ",
                     "=   *LAST will be replaced by your surname.",
                     "=   *PASSWORD will be replaced by the password for the dialling",
                     "=             directory entry, if specified.",
                     "=   '#' will be replaced by a carriage return.",
                     "=   '~' will cause the macro to pause at that point for half a",
                     "=             second. This may be useful for entering multiple",
                     "=             commands from within terminal mode.",
                     "=   ^ followed by a further character can be used to represent",
                     "=     a control character. (eg ^J = Linefeed)", " ",
                     "Once you are happy with your macros, press F10 to save them to disk",
                     "or press ESC to quit without saving them."});
    // Also 23 lines, so its box covers rows 1 to 25 and leaves no row for more text.
    case HelpPageId::modemStrings:
        return page(" EDITING MODEM CONTROL STRINGS ",
                    {"The strings you enter here are summarised as follows;",
                     "=RESET will perform a software initialisation. (*)",
                     "=INITIALISATION is used to initialise the 'S' registers and",
                     "=  result codes your modem returns. (*)",
                     "=HANG UP will be sent to your mdem to hang up the line and drop",
                     "=  the signal carrier should HALVERIN's faster methods fail. (*)",
                     "=MODEM OK is returned for succesfully executed commands",
                     "=MODEM ERROR is what the modem returns on an error",
                     "=PREFIX1..5 are sent to your modem prior to dialling the selected",
                     "=  number from the dialling directory.",
                     "=BUSY STRINGS are the responses your modem returns should a",
                     "=  connection fail to be made. These should all be entered",
                     "=  on the one line, separated by commas.",
                     "=Set PORT LOCKED to 'Y' to prevent your modem renegotiating",
                     "=  then baud rate in accordance with the connect string.",
                     "=CONNECT 300..38400 are the strings your modem returns on a ",
                     "=  successful connection. (*)",
                     "=MERCURY PREFIX should contain the preceding Mercury code (131)",
                     "=  followed by your personal code number.",
                     "A '#' character will be replaced by a carriage return in the", "above string fields marked (*). ",
                     "A ^ followed by a further character can be used to represent",
                     "a control character. (eg ^J = Linefeed)"});
    // No line here has a marker, so all 16 appear in the help foreground, in a box from row 4 to
    // row 21.
    case HelpPageId::colourScheme:
        return page(" SETTING THE COLOUR SCHEMES ",
                    {"From the right hand menu, select the region", "whose colour is to be changed by pressing any",
                     "key from A through to R. Then select the", "required colour from the illustrated menu",
                     "that appears. The example illustrations on", "the left of the screen will reflect the",
                     "colours you have selected so far.", "Pressing F2 from the main menu will restore",
                     "the colours to the position they were in", "prior to any changes being made.",
                     "Pressing F3 from the main menu will set the", "colours to the colour defaults.",
                     "Pressing F4 from the main menu will set the", "the colours to the monochrome defaults.",
                     "The F10 key will allow you to save your", "selection, ESC will quit without saving."});
    }
    // Reached only for a value outside the enumeration; the empty page would show as a small box
    // with no lines. The switch has no default, so a compiler that checks enumerations can point
    // out a page id left without a case.
    return {};
}

void showOnlineHelp() { showHelpPage(buildHelpPage(HelpPageId::online)); }
void showTerminalOnlineHelp() { showHelpPage(buildHelpPage(HelpPageId::terminalOnline)); }
void showTerminalOfflineHelp() { showHelpPage(buildHelpPage(HelpPageId::terminalOffline)); }
void showMacroSummary() { showHelpPage(buildHelpPage(HelpPageId::macroSummary)); }
void showDirectoryHelp() { showHelpPage(buildHelpPage(HelpPageId::directory)); }
void showMacroEditingHelp() { showHelpPage(buildHelpPage(HelpPageId::macroEditing)); }
void showModemStringsHelp() { showHelpPage(buildHelpPage(HelpPageId::modemStrings)); }
void showColourSchemeHelp() { showHelpPage(buildHelpPage(HelpPageId::colourScheme)); }

// Needs no ESC and saves nothing, because the program ends here.
void showSwitchHelp() {
    clearScreen();
    ui::writeCentred(1, ui::attr(configuration.colours.mainMenuHeader, 0), bannerLine());
    const ui::Attr white = ui::attr(15, 0);
    ui::writeText(3, 3, white, "VALID PROGRAM SWITCHES :");
    int row = 5;
    // The seven lines take rows 5 to 11.
    for (std::string_view line : kSwitchHelpLines) ui::writeText(3, row++, white, line);
    ui::setCursor(1, 20);
    // Leaves through the exit handler, so the terminal is given back before the process ends. It
    // does not return, which the [[noreturn]] declaration depends on.
    endProgram(0);
}

}  // namespace halverin
