/*
 * Checks the message windows and bottom-row prompts by reading characters and attributes back from
 * the headless screen. Keys are scripted before the call that reads them, because those calls
 * block, and elapsed time is measured on the emulated clock.
 */
#include "halverin/messages/prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/testing/screen_fixture.h"
#include "pc/core/clock.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {
namespace {

using Prompts = testing::HeadlessScreenTest;

TEST_F(Prompts, MessageWindowIsCentredOnRowFourteen) {
    const ui::Screen before = ui::saveScreen();
    ui::Window window = showMessageWindow(1, 3, "HELLO", 0);
    EXPECT_EQ(ui::textAt(39, 14, 5), "HELLO");
    EXPECT_EQ(ui::attrAt(39, 14), ui::attr(1, 3));
    EXPECT_NE(ui::cellAt(38, 13).ch, ' ');  // the frame from column 38 to 44
    EXPECT_NE(ui::cellAt(44, 15).ch, ' ');
    EXPECT_EQ(ui::cellAt(45, 14).ch, ' ');
    ui::closeWindow(window);
    // Closing has to bring back each cell the window covered, so the whole screen is compared with
    // the copy saved before.
    EXPECT_EQ(ui::saveScreen().cells, before.cells);

    const pc::clock::Ms start = pc::clock::nowMs();
    showMessageWindow(15, 4, "GONE", 2);
    // Equality to the millisecond holds only if the clock moves by the delay alone.
    EXPECT_EQ(pc::clock::nowMs() - start, 2000);
    EXPECT_EQ(ui::saveScreen().cells, before.cells);
}

TEST_F(Prompts, TimedMessageEndsWithAKeyOrTheTime) {
    // -1 is neither a key used here nor the 0 of a timeout, so the check shows that key was
    // written.
    int key = -1;
    const pc::clock::Ms start = pc::clock::nowMs();
    showTimedMessage(15, 4, "WAIT", 3, key);
    EXPECT_EQ(key, 0);
    EXPECT_GT(pc::clock::nowMs() - start, 3000);
    ui::scriptKeys({'q'});
    showTimedMessage(15, 4, "WAIT", 3, key);
    EXPECT_EQ(key, 'q');
    EXPECT_EQ(ui::rowText(14), std::string(80, ' '));
}

TEST_F(Prompts, YesNoOnTheBottomLine) {
    struct Case {
        std::vector<int> keys;
        int answer;
    };
    // In the first row 'x' is read past and 'y' is folded to 'Y'. 133 and 132 are the left and
    // right mouse buttons.
    const Case cases[] = {{{'x', 'y'}, 'Y'}, {{13}, 'Y'},  {{133}, 'Y'}, {{'a', 'N'}, 'N'},
                          {{132}, 'N'},      {{27}, 27}};
    for (const Case& c : cases) {
        ui::scriptKeys(c.keys);
        EXPECT_EQ(askYesNoBottomLine(" Sure? "), c.answer) << c.keys.front();
        EXPECT_EQ(ui::rowText(25), std::string(80, ' '));
    }
    ui::scriptKeys({'k'});
    EXPECT_EQ(askBottomLine(" Press any key "), 'k');
}

TEST_F(Prompts, BottomLineIsCentredInBarColours) {
    showBottomLine("ABCD");
    EXPECT_EQ(ui::textAt(39, 25, 4), "ABCD");
    EXPECT_EQ(ui::attrAt(39, 25), ui::attr(configuration.colours.barErrorForeground,
                                           configuration.colours.barErrorBackground));
}

TEST_F(Prompts, ClearScreenWithTitle) {
    ui::writeText(5, 5, 0x1E, "junk");
    clearScreenWithTitle();
    EXPECT_EQ(ui::trim(ui::rowText(1)), bannerLine());
    EXPECT_EQ(ui::rowText(5), std::string(80, ' '));
    // The junk covered this cell, so clearing must set the attribute as well as the character.
    EXPECT_EQ(ui::attrAt(5, 5), ui::attr(15, 0));
    EXPECT_EQ(ui::cursor().row, 1);
}

}  // namespace
}  // namespace halverin
