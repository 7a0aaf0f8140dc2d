/*
 * Runs an interactive editor over a working copy of the global colour scheme. Each round of the
 * loop in editColours redraws the mock-up from that copy, lets the user pick an item and then
 * changes the copy, so a change becomes visible on the next round. Items travel between the
 * functions as indexes 0-18, and colourItemByte turns an index into the position of its byte in
 * ColourScheme. The item list and the key line use the live colours, while the mock-up and the
 * border samples use the working copy. Both ways of accepting go through acceptedScheme before
 * configuration.colours is written.
 */
#include "halverin/screens/colour_editor.h"

#include <algorithm>
#include <array>

#include "halverin/common/pick_list.h"
#include "halverin/common/screen.h"
#include "halverin/messages/help.h"
#include "halverin/messages/prompts.h"
#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

// The position in this table is the item index, so the order must stay A to S. Each text must
// begin with its letter and " - ", because colourItemName cuts off exactly four characters.
constexpr std::array<std::string_view, kColourItems> kItemTexts = {
    "A - Main Menu Foreground",         "B - Main Menu Background",        "C - Main Menu Border",
    "D - Main Menu Emphasised",         "E - Hot Key Menu Initial",        "F - Hot Key Menu Text",
    "G - Field Prompt Text",            "H - Field Input Foreground",      "I - Field Input Background",
    "J - Main Menu Header Message",     "K - Bar/Error Message Foreground", "L - Bar/Error Message Background",
    "M - Advisory Message Foreground",  "N - Advisory Message Background", "O - Help Screen Foreground",
    "P - Help Screen Background",       "Q - Directory Border Foreground", "R - Directory Border Background",
    "S - Style of Menu Borders"};

// Values of items A-S in the two ready-made sets (-1: unchanged).
constexpr std::array<int, kColourItems> kColourSetValues = {7, 1, 11, 15, 12, 10, 11, 0, 7, 14,
                                                            15, 4, 1, 3, 15, 0, 0, 7, 1};
// Only S is -1 here, so F4 changes the 18 colours and leaves the border style of the scheme it is
// applied to.
constexpr std::array<int, kColourItems> kMonochromeSetValues = {7, 0, 15, 15, 15, 7, 15, 0, 7, 15,
                                                                15, 7, 0, 7, 15, 0, 0, 7, -1};

// The position is the colour number that is stored in the scheme, and the letter is what
// chooseColour reads: E is the fifth entry, so it stores 4.
constexpr std::array<std::string_view, 16> kColourNames = {
    "(A) - <Black>",   "(B) - Blue",          "(C) - Green",       "(D) - Cyan",
    "(E) - Red",       "(F) - Magenta",       "(G) - Brown",       "(H) - Light Grey",
    "(I) - Dark Grey", "(J) - Bright Blue",   "(K) - Bright Green", "(L) - Bright Cyan",
    "(M) - Bright Red", "(N) - Bright Magenta", "(O) - Yellow",      "(P) - White"};

// Index of S in kItemTexts ('S' - 'A' = 18). This item holds a border style instead of a colour,
// so editColours sends it to the other chooser.
constexpr int kStyleItem = 18;        // S
constexpr int kFieldPromptItem = 6;   // G
constexpr int kHeaderItem = 9;        // J
constexpr std::uint8_t kBlack = 0;
constexpr std::uint8_t kMiddleDot = 250;

constexpr ui::Attr kWhiteOnBlack = ui::attr(15, 0);
constexpr ui::Attr kWhiteOnBlue = ui::attr(15, 1);
// The mock-up ends at column 41 and the list begins to the right of it, so both stay visible while
// an item is picked.
constexpr int kMockLeft = 3, kMockRight = 41;
constexpr int kListLeft = 46, kListTop = 3, kListWidth = 32;
constexpr std::string_view kKeysLine = "ESC Abort : F1 Help : F2 Restore : F3 Colour : F4 Mono : F10 Accept";

// Goes through colourItemByte, so the bytes in ColourScheme need not be in the order of the list.
std::uint8_t value(const ColourScheme& s, int item) { return colourByte(s, colourItemByte(item)); }
// Takes item indexes and not colours: pair(s, at('C'), at('B')) is the border colour on the main
// menu background.
ui::Attr pair(const ColourScheme& s, int foregroundItem, int backgroundItem) {
    return ui::attr(value(s, foregroundItem), value(s, backgroundItem));
}
// Items by letter.
int at(char letter) { return letter - 'A'; }

// Works on its own copy of s, so the caller's scheme is untouched. A negative entry leaves the
// byte that s came with, which makes the starting scheme matter for the monochrome set.
ColourScheme withValues(ColourScheme s, const std::array<int, kColourItems>& values) {
    for (int item = 0; item < kColourItems; ++item)
        if (values[static_cast<std::size_t>(item)] >= 0)
            colourByte(s, colourItemByte(item)) = static_cast<std::uint8_t>(values[static_cast<std::size_t>(item)]);
    return s;
}

// Centres within the mock-up's 39 columns and not the whole screen: a text of 33 characters leaves
// 6 columns, 3 on each side, and starts at column 6.
void centred(int row, ui::Attr a, std::string_view text) { ui::writeCentred(row, a, text, kMockLeft, kMockRight); }

// --- The item list ---

struct Picked {
    // The key that ended the list, which editColours uses to choose the action.
    int key = 0;
    // Counted from 0, unlike the result of the pick list.
    int item = 0;
};

// The list of the 19 items in the live scheme's menu colours, the bar
// starting on `start`; a letter moves the bar to the item of that letter.
Picked pickItem(int start) {
    // The list keeps the live colours whatever the working copy holds, so a trial of black on
    // black cannot hide the list needed to undo it.
    const ColourScheme& live = configuration.colours;
    PickList list;
    list.items.assign(kItemTexts.begin(), kItemTexts.end());
    list.width = kListWidth;
    list.left = kListLeft - 1;
    list.top = kListTop - 1;
    list.visibleRows = kColourItems;
    list.style = live.borderStyle;
    list.frameAttr = list.itemAttr = ui::attr(live.mainMenuForeground, live.mainMenuBackground);
    list.barAttr = ui::attr(live.barErrorForeground, live.barErrorBackground);
    // ESC is not among these keys; editColours handles it in its default case, together with
    // whatever else ends the list.
    list.endKeys = {ui::key::Enter, ui::key::f(1), ui::key::f(2), ui::key::f(3), ui::key::f(4), ui::key::F10};
    // The pick list counts from 1 and the editor from 0: index 18 goes in as 19, and a result of
    // 19 comes back as 18 below. The clamps keep both directions inside the 19 items.
    list.start = std::clamp(start, 0, kColourItems - 1) + 1;
    const PickResult r = runPickList(list);
    return Picked{r.key, std::clamp(r.item, 1, kColourItems) - 1};
}

// --- Choosers ---

// A colour for the item, or -1 for ESC.
int chooseColour(const ColourScheme& working, int item) {
    // The chooser covers part of the screen, so the picture is saved here and put back on both
    // ways out, a letter or ESC. The scheme itself is left to the caller.
    const ui::Screen saved = ui::saveScreen();
    ui::drawBox(50, 3, 73, 22, kWhiteOnBlack, working.borderStyle);
    ui::writeCentred(4, kWhiteOnBlack, "SELECT NEW COLOUR", 50, 73);
    showBottomLine(" Select which colour you want for " + colourItemName(item) + " ");
    // Colours 0-15 fill rows 6-21, inside the box that ends at row 22. Each name is written in its
    // own colour on black, except black itself, which would be invisible and is written in 15.
    for (int colour = 0; colour < 16; ++colour)
        ui::writeText(52, 6 + colour, ui::attr(colour == 0 ? 15 : colour, 0),
                      kColourNames[static_cast<std::size_t>(colour)]);
    int chosen = -1;
    for (;;) {
        const int key = ui::readKey();
        // Folds small letters to capitals so that 'e' and 'E' choose the same colour; key codes
        // outside a-z pass unchanged.
        const int letter = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
        // P is the sixteenth letter and gives 15, the highest colour. Keys other than A-P and ESC
        // are ignored and the loop reads on.
        if (letter >= 'A' && letter <= 'P') {
            chosen = letter - 'A';
            break;
        }
        if (key == ui::key::Esc) break;
    }
    clearBottomLine();
    ui::restoreScreen(saved);
    return chosen;
}

// A border style 1-4, or -1 for ESC.
int chooseBorderStyle(const ColourScheme& working) {
    const ui::Screen saved = ui::saveScreen();
    ui::drawBox(28, 4, 52, 21, kWhiteOnBlack, working.borderStyle);
    drawTitledBox2(28, 4, 52, 21, 15, 0, working.borderStyle, " CHOOSE BOX TYPE ", " ESC ABORTS ");
    // The samples use the working copy's border colour on its menu background, so a colour changed
    // earlier in the same session already shows here.
    const ui::Attr sample = pair(working, at('C'), at('B'));
    struct Sample {
        int left, top, letterColumn, letterRow;
    };
    // Two rows of two boxes, in the order of the styles: 1 and 2 above, 3 and 4 below. The letter
    // stands four columns from the left edge, the middle of a box nine columns wide.
    constexpr std::array<Sample, 4> kSamples = {{{30, 6, 34, 9}, {42, 6, 46, 9}, {30, 14, 34, 16}, {42, 14, 46, 16}}};
    for (int style = 1; style <= 4; ++style) {
        const Sample& s = kSamples[static_cast<std::size_t>(style - 1)];
        ui::drawBox(s.left, s.top, s.left + 8, s.top + 5, sample, style);
        ui::writeChar(s.letterColumn, s.letterRow, sample, static_cast<std::uint8_t>('A' + style - 1));
    }
    int chosen = -1;
    for (;;) {
        const int key = ui::readKey();
        const int letter = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
        if (letter >= 'A' && letter <= 'D') {
            // Styles count from 1, so D gives 4. This is why the caller tests for more than 0
            // here, but for 0 or more after chooseColour, where 0 is black.
            chosen = letter - 'A' + 1;
            break;
        }
        if (key == ui::key::Esc) break;
    }
    ui::restoreScreen(saved);
    return chosen;
}

// Called on every round, because the choosers, the help and the ESC question can leave something
// else on the bottom line.
void drawEditorFrame() {
    const ColourScheme& live = configuration.colours;
    clearBottomLine();
    ui::writeCentred(ui::kRows, ui::attr(live.barErrorForeground, live.barErrorBackground), kKeysLine, 1, 79);
    ui::writeText(43, 1, kWhiteOnBlue, "         SELECT ITEM TO ALTER         ");
}

}  // namespace

// An index out of range is clamped to the first or last item, so the table is never read outside
// its bounds.
std::string_view colourItemText(int item) { return kItemTexts[static_cast<std::size_t>(std::clamp(item, 0, 18))]; }

// Searches the scheme for the byte that carries the item's letter. The letter is the only link
// between the list and the scheme's layout; if no byte carries it, the result is 0, the same as
// for the first byte.
int colourItemByte(int item) {
    const char letter = static_cast<char>('A' + std::clamp(item, 0, kColourItems - 1));
    for (int byte = 0; byte < kColourSchemeSize; ++byte)
        if (colourLetter(byte) == letter) return byte;
    return 0;
}

std::string colourItemName(int item) { return std::string(colourItemText(item).substr(4)); }

// The set has a value for each of the 19 items, so nothing of the scheme in use is needed, and F3
// replaces the border style too.
ColourScheme colourSet() { return withValues(ColourScheme{}, kColourSetValues); }
ColourScheme monochromeSet(const ColourScheme& current) { return withValues(current, kMonochromeSetValues); }

// Only these two fields are guarded. With a live header of 14, a working header of 0 gives 14 and
// one of 9 gives 9; black in another field is taken as it is.
ColourScheme acceptedScheme(const ColourScheme& live, const ColourScheme& working) {
    ColourScheme s = working;
    if (s.fieldPromptText == kBlack) s.fieldPromptText = live.fieldPromptText;
    if (s.mainMenuHeader == kBlack) s.mainMenuHeader = live.mainMenuHeader;
    return s;
}

// Draws from s alone, so it can show a scheme that has not been accepted. Rows 1-10 are the menu,
// 11-15 the help screen, 16-21 the directory and 22-23 the two messages.
void drawColourMockUp(const ColourScheme& s) {
    const int style = s.borderStyle;
    const ui::Attr menu = pair(s, at('C'), at('B'));
    // The order is unselected choice, header, emphasised text; the calls below pick them by these
    // positions 0, 1 and 2.
    const ui::Attr onMenu[] = {pair(s, at('A'), at('B')), pair(s, at('J'), at('B')), pair(s, at('D'), at('B'))};
    const ui::Attr bar = pair(s, at('K'), at('L'));
    ui::drawBox(kMockLeft, 1, kMockRight, 10, menu, style);
    ui::writeText(5, 1, menu, "This is a menu");
    centred(2, onMenu[1], "This is the header colour");
    centred(3, onMenu[0], "F1   This is an unselected choice");
    centred(4, bar, "F2   This is a selected choice   ");
    centred(5, onMenu[0], "F3   This is an unselected choice");
    centred(6, onMenu[0], "F4   This is an unselected choice");
    centred(7, onMenu[2], "This is emphasised text");
    const ui::Attr initial = pair(s, at('E'), at('B'));
    // The blanks at columns 16, 20 and 25 are filled with H, K and M by the next three calls,
    // because one writeText can use only one attribute.
    ui::writeText(16, 8, pair(s, at('F'), at('B')), " ot  eys  enu");
    ui::writeChar(16, 8, initial, 'H');
    ui::writeChar(20, 8, initial, 'K');
    ui::writeChar(25, 8, initial, 'M');
    ui::writeText(6, 9, pair(s, at('G'), at('B')), "Field Prompt");
    // Eleven letters and nine dots make a field of 20 cells, columns 19-38, so the input
    // background shows beyond the text.
    ui::writeText(19, 9, pair(s, at('H'), at('I')), "Field Input" + std::string(9, static_cast<char>(kMiddleDot)));

    const ui::Attr help = pair(s, at('O'), at('P'));
    ui::drawBox(kMockLeft, 11, kMockRight, 15, help, style);
    ui::writeText(5, 11, help, "This is a help screen");
    centred(12, help, "This is the help screen text");
    // Help messages and instructions have no items of their own: they take the field prompt and
    // header colours on the help background, so changing G or J alters the help screen too.
    centred(13, pair(s, at('G'), at('P')), "This is a help screen message");
    centred(14, pair(s, at('J'), at('P')), "This is a help screen instruction");

    const ui::Attr directory = pair(s, at('Q'), at('R'));
    ui::drawBox(kMockLeft, 16, kMockRight, 21, directory, style);
    ui::writeText(5, 16, directory, "This is a directory");
    // The unselected directory lines lie on fixed black and not on the directory background R,
    // which shows only in the frame and its title.
    const ui::Attr onBlack = ui::attr(value(s, at('K')), 0);
    centred(17, ui::attr(value(s, at('J')), 0), "SCRIPTS      <DIR> 20:8:91 12:48p");
    centred(18, bar, "  HALVERIN.EXE 73546 20:9:91  5:23a  ");
    centred(19, onBlack, "HALVERIN.CFG  1358 23:9:91  9:14p");
    centred(20, onBlack, "HALVERIN.SNP 13776 24:9:91  2:34a");

    // Clears the full width of both rows first, since the centred messages do not cover it.
    ui::fillArea(kMockLeft, 22, kMockRight, 23, ' ', kWhiteOnBlack);
    centred(22, pair(s, at('M'), at('N')), " This is an advisory message ");
    centred(23, bar, " This is an error message ");
}

void editColours() {
    clearScreen();
    ui::showCursor(false);
    ColourScheme working = configuration.colours;
    // Kept outside the loop so that the bar returns to the item just edited.
    int item = 0;
    for (;;) {
        drawColourMockUp(working);
        drawEditorFrame();
        const Picked picked = pickItem(item);
        item = picked.item;
        switch (picked.key) {
            case ui::key::Enter:
                if (item == kStyleItem) {
                    const int style = chooseBorderStyle(working);
                    if (style > 0) working.borderStyle = static_cast<std::uint8_t>(style);
                } else {
                    const int colour = chooseColour(working, item);
                    if (colour >= 0) colourByte(working, colourItemByte(item)) = static_cast<std::uint8_t>(colour);
                }
                break;
            case ui::key::f(1):
                // Help is not opened a second time while it is already active.
                if (!helpActive) showColourSchemeHelp();
                break;
            case ui::key::f(2): working = configuration.colours; break;
            case ui::key::f(3): working = colourSet(); break;
            // Built from the working copy and not from the live scheme, so a border style chosen
            // in this session survives F4. F2, by contrast, takes everything back from the live
            // scheme.
            case ui::key::f(4): working = monochromeSet(working); break;
            case ui::key::F10: configuration.colours = acceptedScheme(configuration.colours, working); return;
            // ESC arrives here. Y or ENTER accepts and N leaves the live scheme as it was; a
            // different answer falls through to the next round with the working copy intact.
            default: {
                const int key = askBottomLine(" Accept this colour configuration? (Y/N) ");
                if (key == 'Y' || key == 'y' || key == ui::key::Enter) {
                    configuration.colours = acceptedScheme(configuration.colours, working);
                    return;
                }
                if (key == 'N' || key == 'n') return;
                break;
            }
        }
    }
}

}  // namespace halverin
