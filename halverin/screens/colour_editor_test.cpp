/*
 * Tests the ready-made sets and the acceptance rule as plain functions, then drives the whole
 * editor with scripted keys on a headless screen. The fixture starts each test from the default
 * configuration and can keep a copy of the screen at the moment a chosen key arrives. Results are
 * checked in two places: in configuration.colours after the editor returns, and in the characters
 * and attributes of the captured screen.
 */
#include "halverin/screens/colour_editor.h"

#include <gtest/gtest.h>

#include "halverin/config/config.h"
#include "pc/core/clock.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

// Items by letter, and their value in a scheme.
int item(char letter) { return letter - 'A'; }
// Uses the same letter-to-byte mapping as the editor, so the tests need not know the layout of the
// scheme.
int valueOf(const ColourScheme& s, char letter) { return colourByte(s, colourItemByte(item(letter))); }

// Checks each item by its letter, so a value placed one position off in either table fails under
// the letter concerned.
TEST(ColourSets, ReadyMadeSetsHoldTheirValues) {
    // Letter, colour set, monochrome set (-1: the style in use is kept).
    struct Row {
        char letter;
        int colour;
        int mono;
    };
    const Row rows[] = {{'A', 7, 7},   {'B', 1, 0},  {'C', 11, 15}, {'D', 15, 15}, {'E', 12, 15}, {'F', 10, 7},
                        {'G', 11, 15}, {'H', 0, 0},  {'I', 7, 7},   {'J', 14, 15}, {'K', 15, 15}, {'L', 4, 7},
                        {'M', 1, 0},   {'N', 3, 7},  {'O', 15, 15}, {'P', 0, 0},   {'Q', 0, 0},   {'R', 7, 7},
                        {'S', 1, -1}};
    ColourScheme current;
    // A byte that the monochrome set failed to write would still read 5 and differ from its row.
    for (int byte = 0; byte < kColourSchemeSize; ++byte) colourByte(current, byte) = 5;  // none of the set values
    current.borderStyle = 3;
    const ColourScheme colour = colourSet();
    const ColourScheme mono = monochromeSet(current);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.letter);
        EXPECT_EQ(colourItemText(item(r.letter))[0], r.letter);
        EXPECT_EQ(valueOf(colour, r.letter), r.colour);
        // The -1 of row S stands for the style 3 put into the current scheme above.
        EXPECT_EQ(valueOf(mono, r.letter), r.mono < 0 ? 3 : r.mono);
    }
    EXPECT_EQ(colourItemName(item('K')), "Bar/Error Message Foreground");
    EXPECT_EQ(colourSet().mainMenuBackground, ColourScheme{}.mainMenuBackground) << "the colour set is the default";
}

TEST(ColourSets, BlackPromptOrHeaderKeepsTheLiveColour) {
    const ColourScheme live;
    ColourScheme working;
    working.fieldPromptText = 0;
    working.mainMenuHeader = 0;
    working.mainMenuForeground = 0;  // black elsewhere is taken
    const ColourScheme accepted = acceptedScheme(live, working);
    EXPECT_EQ(accepted.fieldPromptText, live.fieldPromptText);
    EXPECT_EQ(accepted.mainMenuHeader, live.mainMenuHeader);
    EXPECT_EQ(accepted.mainMenuForeground, 0);
    working.mainMenuHeader = 9;
    EXPECT_EQ(acceptedScheme(live, working).mainMenuHeader, 9);
}

// Each test gets a headless terminal, an empty keyboard, a fixed clock and the default scheme as
// the live one, so keys and colours do not depend on the test before.
class ColourEditor : public ::testing::Test {
protected:
    void SetUp() override {
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        configuration = defaultConfiguration("/tmp/");
    }
    void TearDown() override {
        ui::resetKeyboard();
        pc::clock::useReal();
    }
    // The script has to match the editor's reads exactly: keys left over mean that it returned
    // earlier than the test intended.
    void edit(const std::vector<int>& keys) {
        ui::scriptKeys(keys);
        editColours();
        EXPECT_FALSE(ui::keyPressed()) << "keys left over";
    }
    // The screen when the key hook sees `key` the nth time.
    void captureAt(int key, int nth = 1) {
        // Restarts the count, so a second captureAt in the same test does not go on from the
        // first.
        seen = 0;
        // The hook sees a key before the editor acts on it, so the copy shows the screen the key
        // was typed at. Deliver then lets the key through unchanged.
        ui::setKeyHook([this, key, nth](int& k) {
            if (k == key && ++seen == nth) captured = ui::saveScreen();
            return ui::HookResult::Deliver;
        });
    }
    ui::Attr capturedAttr(int column, int row) const {
        // Columns and rows count from 1 and the cells from 0, row after row: on 80 columns, column
        // 10 of row 3 is cell 2 * 80 + 9 = 169.
        return captured.cells[static_cast<std::size_t>((row - 1) * ui::kColumns + column - 1)].attr;
    }
    std::uint8_t capturedChar(int column, int row) const {
        return captured.cells[static_cast<std::size_t>((row - 1) * ui::kColumns + column - 1)].ch;
    }
    ui::Screen captured{};
    int seen = 0;
};

// The style 2 set beforehand differs from the default, so the test would notice if F4 or the
// acceptance replaced it.
TEST_F(ColourEditor, MonochromeThenAcceptKeepsTheBorderStyle) {
    configuration.colours.borderStyle = 2;
    edit({ui::key::f(4), ui::key::F10});
    ColourScheme expected = monochromeSet(ColourScheme{});
    expected.borderStyle = 2;
    for (int byte = 0; byte < kColourSchemeSize; ++byte)
        EXPECT_EQ(colourByte(configuration.colours, byte), colourByte(expected, byte)) << byte;
}

// In these scripts a letter first moves the bar, ENTER opens the chooser, and the next key is read
// by the chooser. The same letter can therefore mean an item or a colour, depending on its place.
TEST_F(ColourEditor, ChoosersSetAColourOrAStyleAndEscKeepsIt) {
    // B (background) becomes green with C; ESC in the chooser for A keeps it;
    // S with D gives style 4; J black is not taken.
    edit({'b', ui::key::Enter, 'c', 'a', ui::key::Enter, ui::key::Esc, 's', ui::key::Enter, 'd', 'j',
          ui::key::Enter, 'A', ui::key::F10});
    EXPECT_EQ(configuration.colours.mainMenuBackground, 2);
    EXPECT_EQ(configuration.colours.mainMenuForeground, 7);
    EXPECT_EQ(configuration.colours.borderStyle, 4);
    EXPECT_EQ(configuration.colours.mainMenuHeader, 14) << "black header: kept";
}

// The default menu background is 1 and the monochrome one is 0, so after F4 a 0 shows that the set
// was accepted and a 1 that it was dropped. In the last case F3 changes the copy again after the
// return to the list.
TEST_F(ColourEditor, EscQuestionDropsAcceptsOrGoesBack) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        int background;
    };
    const Case cases[] = {
        {"N drops", {ui::key::f(4), ui::key::Esc, 'n'}, 1},
        {"Y accepts", {ui::key::f(4), ui::key::Esc, 'Y'}, 0},
        {"ENTER accepts", {ui::key::f(4), ui::key::Esc, ui::key::Enter}, 0},
        {"another key goes back to the list", {ui::key::f(4), ui::key::Esc, 'x', ui::key::f(3), ui::key::Esc, 'y'}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // An accepted case changes the live scheme, so it is put back before each script.
        configuration.colours = ColourScheme{};
        edit(k.keys);
        EXPECT_EQ(configuration.colours.mainMenuBackground, k.background);
    }
}

TEST_F(ColourEditor, MockUpFollowsTheWorkingCopyAndRestoreGoesBack) {
    // Main menu background red, then the screen as it is before F2 and after.
    captureAt(ui::key::f(2));
    // The letter e chooses 4, red. The capture is made as F2 arrives, before it acts, so the
    // mock-up still has the red background.
    edit({'b', ui::key::Enter, 'e', ui::key::f(2), ui::key::Esc, 'n'});
    EXPECT_EQ(capturedAttr(10, 3), ui::attr(7, 4)) << "unselected choice: A on B";
    EXPECT_EQ(capturedAttr(3, 1), ui::attr(11, 4)) << "menu frame: C on B";
    const ColourScheme& s = configuration.colours;
    // By the time ESC arrives the loop has gone round once more after F2, so this second run
    // captures the restored mock-up.
    captureAt(ui::key::Esc);
    edit({'b', ui::key::Enter, 'e', ui::key::f(2), ui::key::Esc, 'n'});
    EXPECT_EQ(capturedAttr(10, 3), ui::attr(s.mainMenuForeground, s.mainMenuBackground));
    EXPECT_EQ(configuration.colours.mainMenuBackground, 1);
}

TEST_F(ColourEditor, MockUpPlacesEachItem) {
    ColourScheme s;
    // Items A-R get their index modulo 16. S is left out because it is a border style and not a
    // colour.
    for (int i = 0; i < kColourItems - 1; ++i) colourByte(s, colourItemByte(i)) = static_cast<std::uint8_t>(i % 16);
    // Backgrounds 0-7 only: B, I, L, N, P, R get small values of their own.
    s.mainMenuBackground = 1;
    // The six backgrounds get the different values 1-6, so an area drawn on the wrong background
    // does not match.
    s.fieldInputBackground = 2;
    s.barErrorBackground = 3;
    s.advisoryBackground = 4;
    s.helpBackground = 5;
    s.directoryBorderBackground = 6;
    ui::resetVideo();
    drawColourMockUp(s);
    captured = ui::saveScreen();
    auto v = [&](char letter) { return valueOf(s, letter); };
    EXPECT_EQ(ui::textAt(5, 1, 14), "This is a menu");
    EXPECT_EQ(capturedAttr(5, 1), ui::attr(v('C'), v('B')));
    EXPECT_EQ(capturedAttr(10, 2), ui::attr(v('J'), v('B')));
    EXPECT_EQ(capturedAttr(10, 4), ui::attr(v('K'), v('L')));
    EXPECT_EQ(capturedAttr(15, 7), ui::attr(v('D'), v('B')));
    EXPECT_EQ(ui::textAt(16, 8, 13), "Hot Keys Menu");
    for (int column : {16, 20, 25}) EXPECT_EQ(capturedAttr(column, 8), ui::attr(v('E'), v('B'))) << column;
    EXPECT_EQ(capturedAttr(17, 8), ui::attr(v('F'), v('B')));
    EXPECT_EQ(ui::textAt(6, 9, 12), "Field Prompt");
    EXPECT_EQ(capturedAttr(6, 9), ui::attr(v('G'), v('B')));
    EXPECT_EQ(ui::textAt(19, 9, 11), "Field Input");
    // The text fills columns 19-29, so column 30 holds the first dot; column 38, checked next, is
    // the last cell of the field.
    EXPECT_EQ(capturedChar(30, 9), 250);
    EXPECT_EQ(capturedAttr(38, 9), ui::attr(v('H'), v('I')));
    EXPECT_EQ(ui::textAt(5, 11, 21), "This is a help screen");
    EXPECT_EQ(capturedAttr(3, 11), ui::attr(v('O'), v('P')));
    EXPECT_NE(ui::rowText(13).find("This is a help screen message"), std::string::npos);
    EXPECT_EQ(capturedAttr(10, 13), ui::attr(v('G'), v('P')));
    EXPECT_EQ(capturedAttr(10, 14), ui::attr(v('J'), v('P')));
    EXPECT_EQ(capturedAttr(3, 16), ui::attr(v('Q'), v('R')));
    EXPECT_EQ(capturedAttr(10, 17), ui::attr(v('J'), 0));
    EXPECT_EQ(capturedAttr(10, 18), ui::attr(v('K'), v('L')));
    EXPECT_EQ(capturedAttr(10, 19), ui::attr(v('K'), 0));
    EXPECT_NE(ui::rowText(22).find(" This is an advisory message "), std::string::npos);
    EXPECT_EQ(capturedAttr(22, 22), ui::attr(v('M'), v('N')));
    EXPECT_EQ(capturedAttr(22, 23), ui::attr(v('K'), v('L')));
    EXPECT_EQ(ui::rowText(4).find("F2   This is a selected choice   "), 5u) << "centred in columns 3-41: from column 6";
}

TEST_F(ColourEditor, ColourChooserShowsTheListInItsColours) {
    // The copy is taken while the chooser is still open, as p is about to choose white; the script
    // then drops the change with ESC and n.
    captureAt('p');
    edit({'k', ui::key::Enter, 'p', ui::key::Esc, 'n'});
    std::string row6;
    // Columns 52-64 are 13 cells, the length of "(A) - <Black>".
    for (int c = 52; c < 65; ++c) row6 += static_cast<char>(capturedChar(c, 6));
    EXPECT_EQ(row6, "(A) - <Black>");
    std::string row25;
    for (int c = 1; c <= 80; ++c) row25 += static_cast<char>(capturedChar(c, 25));
    EXPECT_NE(row25.find(" Select which colour you want for Bar/Error Message Foreground "), std::string::npos);
    EXPECT_EQ(capturedAttr(52, 6), ui::attr(15, 0)) << "(A) - <Black> in white";
    EXPECT_EQ(capturedAttr(52, 7), ui::attr(1, 0));
    // Colour 15 stands at row 6 + 15 = 21, the last line of the list.
    EXPECT_EQ(capturedAttr(52, 21), ui::attr(15, 0));
    EXPECT_EQ(capturedChar(52, 21), '(');
}

}  // namespace
}  // namespace halverin
