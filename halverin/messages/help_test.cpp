/*
 * Checks the help pages at two levels: the text and box geometry as plain values, and the drawn
 * result on a headless screen with scripted keys. The fixture puts the global settings that the
 * pages read into a known state before each test. To look at a box that is gone once its call
 * returns, a key hook copies the screen at the first key read, and the tests put that copy back to
 * examine it by row and column.
 */
#include "halverin/messages/help.h"

#include <gtest/gtest.h>

#include <vector>

#include "halverin/common/flags.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/macro/macro.h"
#include "pc/core/clock.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

// The pages depend on globals, so each test starts from default colours, an empty session, no
// macros and the shell name "Linux"; a test changes only what it is about.
class HelpBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        // The virtual clock applies beyond this fixture, so TearDown switches back to the real
        // one.
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        configuration = defaultConfiguration("/tmp/");
        session = SessionState{};
        // Empty strings, so each macro reads "is not assigned." until a test fills it.
        macroTable.fill({});
        shellTargetName = "Linux";
        helpActive = false;
    }
    void TearDown() override {
        ui::resetKeyboard();
        pc::clock::useReal();
    }
    // Shows page; the screen as it stood while the box was open (at the first key read).
    ui::Screen shownWhileOpen(const HelpPage& page, std::vector<int> keys) {
        // keys must contain ESC, as showHelpPage returns on nothing else.
        ui::Screen seen{};
        bool taken = false;
        bool activeSeen = false;
        ui::setKeyHook([&](int&) {
            // The hook runs for each key, but only the first run counts: by then the box is
            // complete and no key has acted on it. Deliver then lets the key through to the
            // waiting loop.
            if (!taken) {
                seen = ui::screen();
                activeSeen = helpActive;
                taken = true;
            }
            return ui::HookResult::Deliver;
        });
        ui::scriptKeys(keys);
        showHelpPage(page);
        // The hook refers to locals of this function, so it has to be removed before they go out
        // of scope.
        ui::setKeyHook({});
        // Fails also when the hook never ran, that is, when no key was read while the box was
        // open.
        EXPECT_TRUE(activeSeen);
        return seen;
    }
};

TEST_F(HelpBoxes, PageSizesFollowTheLongestLine) {
    const HelpBox longest = helpBoxFor(buildHelpPage(HelpPageId::modemStrings));  // 23 lines
    EXPECT_EQ(longest.top, 1);
    EXPECT_EQ(longest.bottom, 25);

    HelpPage centred;
    centred.lineCount = 2;
    // Compared as 40 against 39, this line wins, and its full 41 characters become the width: left
    // is 17 and right 62. Two lines give top (25 - 2) / 2 = 11 and bottom 14.
    centred.lines[0] = "#" + std::string(40, 'c');  // 40 without the marker, 41 with it
    centred.lines[1] = std::string(39, 'p');
    const HelpBox box = helpBoxFor(centred);
    EXPECT_EQ(box.width, 41);
    EXPECT_EQ(box.left, (76 - 41) / 2);
    EXPECT_EQ(box.right, 41 + box.left + 4);
    EXPECT_EQ(box.top, 11);
    EXPECT_EQ(box.bottom, 14);

    // A page without lines must still give usable numbers: width 0 and top 25 / 2 = 12.
    const HelpBox empty = helpBoxFor(HelpPage{});
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.top, 12);
}

TEST_F(HelpBoxes, TheLongestPageFillsRowsOneToTwentyFive) {
    ui::fillArea(1, 1, 80, 25, '.', ui::attr(7, 1));
    const ui::Screen before = ui::screen();
    const HelpPage page = buildHelpPage(HelpPageId::modemStrings);
    ASSERT_EQ(page.lineCount, 23);
    // Puts the captured picture on the screen, because rowText, textAt and attrAt read the current
    // one. F1 and 'x' come before ESC to show that the box ignores them.
    ui::restoreScreen(shownWhileOpen(page, {ui::key::F1, 'x', ui::key::Esc}));
    const HelpBox box = helpBoxFor(page);
    EXPECT_NE(ui::rowText(1).find(" EDITING MODEM CONTROL STRINGS "), std::string::npos);
    EXPECT_NE(ui::rowText(25).find(" PRESS ESC KEY TO CONTINUE "), std::string::npos);
    EXPECT_EQ(ui::textAt(box.left + 2, 2, 53), "The strings you enter here are summarised as follows;");
    EXPECT_EQ(ui::textAt(box.left + 2, 3, 5), "RESET");  // '=' is not drawn
    EXPECT_EQ(ui::attrAt(box.left + 2, 3),
              ui::attr(configuration.colours.mainMenuForeground, configuration.colours.helpBackground));
    EXPECT_EQ(ui::attrAt(box.left + 2, 2),
              ui::attr(configuration.colours.helpForeground, configuration.colours.helpBackground));
    // The 23rd and last line: row 1 + 1 + 22 = 24, directly above the bottom frame.
    EXPECT_EQ(ui::textAt(box.left + 2, 24, 10), "a control ");
    // F1 and other keys did not close it; ESC did and restored the screen.
    ui::resetVideo();
    ui::restoreScreen(before);
    EXPECT_FALSE(helpActive);
}

TEST_F(HelpBoxes, ScreenIsRestoredAndTheCursorStaysHiddenOffline) {
    ui::fillArea(1, 1, 80, 25, '.', ui::attr(7, 1));
    ui::showCursor(true);
    const ui::Screen before = ui::screen();
    // The key is queued first, since the next call does not return without it.
    ui::scriptKeys({ui::key::Esc});
    showTerminalOfflineHelp();
    // Only the cells are compared. The cursor differs on purpose: it was visible before the box
    // and stays hidden without carrier.
    EXPECT_EQ(ui::screen().cells, before.cells);
    EXPECT_FALSE(ui::cursor().visible);
}

TEST_F(HelpBoxes, CentredLinesUseTheWholeRowInTheHeaderColour) {
    session.currentPassword = "";
    const HelpPage page = buildHelpPage(HelpPageId::online);
    ASSERT_EQ(page.lineCount, 23);
    EXPECT_EQ(page.lines[22].view(), "#YOUR CURRENT PASSWORD IS NOT RECORDED");
    EXPECT_EQ(page.lines[3].view(), "ALT-D    Shell to Linux temporarily");
    ui::restoreScreen(shownWhileOpen(page, {ui::key::Esc}));
    const HelpBox box = helpBoxFor(page);
    const std::string text = "YOUR CURRENT PASSWORD IS NOT RECORDED";
    const int column = (80 - static_cast<int>(text.size())) / 2 + 1;
    EXPECT_EQ(ui::textAt(column, box.top + 23, static_cast<int>(text.size())), text);
    EXPECT_EQ(ui::attrAt(column, box.top + 23),
              ui::attr(configuration.colours.mainMenuHeader, configuration.colours.helpBackground));
}

TEST_F(HelpBoxes, ThePasswordIsNeverShownInClear) {
    session.currentPassword = "sesame";
    const HelpPage page = buildHelpPage(HelpPageId::online);
    // One asterisk for each of the six letters, after the '#' that centres the line.
    EXPECT_EQ(page.lines[22].view(), "#YOUR CURRENT PASSWORD IS ******");
}

TEST_F(HelpBoxes, MacroSummaryTellsAssignedFromEmpty) {
    macroTable[0] = "ATDT 555 0100 and more text than thirty characters";
    macroTable[1] = std::string(200, '\0');  // a fresh record counts as assigned
    const HelpPage page = buildHelpPage(HelpPageId::macroSummary);
    ASSERT_EQ(page.lineCount, 20);
    EXPECT_EQ(page.title.view(), "SUMMARY OF MACROS AVAILABLE");
    // Six characters of label, three blanks, then the first 30 characters of the macro, which end
    // within "than".
    EXPECT_EQ(page.lines[0].view(), "ALT-F1   ATDT 555 0100 and more text th");
    EXPECT_EQ(page.lines[1].view(), "ALT-F2   " + std::string(30, '\0'));
    EXPECT_EQ(page.lines[2].view(), "=ALT-F3   is not assigned.");
    // The label is one character longer than ALT-F1, so two blanks follow it instead of three.
    EXPECT_EQ(page.lines[9].view(), "=ALT-F10  is not assigned.") << "in the column of the others";
    EXPECT_EQ(page.lines[10].view(), "=CTRL-F1   is not assigned.");
    EXPECT_EQ(page.lines[19].view(), "=CTRL-F10  is not assigned.");
}

// Looks for each key at the start of a line, so a mention inside a description does not count. The
// offline page is asked only for scrollback.
TEST_F(HelpBoxes, TerminalPagesNameScrollbackAndTransferKeys) {
    struct Case {
        HelpPageId id;
        std::vector<std::string_view> keys;
    };
    const Case cases[] = {
        {HelpPageId::online, {"ALT-V", "Page Up", "Page Dn"}},
        {HelpPageId::terminalOnline, {"ALT-V", "Page Up", "Page Dn"}},
        {HelpPageId::terminalOffline, {"ALT-V"}},
    };
    for (const Case& c : cases) {
        const HelpPage page = buildHelpPage(c.id);
        for (std::string_view key : c.keys) {
            bool found = false;
            for (int i = 0; i < page.lineCount; ++i) found = found || page.lines[i].view().starts_with(key);
            EXPECT_TRUE(found) << key << " on" << page.title.view();
        }
    }
}

// The limit is 23 lines, not the array's 24, because the frame needs two of the 25 rows. The
// widths hold for the fixture's values: a longer shell name would widen the pages that contain it.
TEST_F(HelpBoxes, EveryPageFitsTheScreen) {
    for (HelpPageId id : {HelpPageId::online, HelpPageId::terminalOnline, HelpPageId::terminalOffline,
                          HelpPageId::macroSummary, HelpPageId::directory, HelpPageId::macroEditing,
                          HelpPageId::modemStrings, HelpPageId::colourScheme}) {
        const HelpPage page = buildHelpPage(id);
        const HelpBox box = helpBoxFor(page);
        EXPECT_GT(page.lineCount, 0);
        EXPECT_LE(page.lineCount, 23);
        EXPECT_GE(box.left, 1) << page.title.view();
        EXPECT_LE(box.right, 80) << page.title.view();
        EXPECT_GE(box.top, 1) << page.title.view();
        EXPECT_LE(box.bottom, 25) << page.title.view();
    }
}

TEST_F(HelpBoxes, SwitchPageEndsTheProgramWithCodeZero) {
    // The call ends its process, so the test library runs it in a separate one and checks the exit
    // code there. This fixture does not install the exit handler; endProgram then runs it
    // directly.
    EXPECT_EXIT(showSwitchHelp(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halverin
