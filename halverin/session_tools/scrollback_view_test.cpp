/*
 * Runs the scrollback view against a scripted line: each callback given to wire->at runs at its
 * time while showScrollback blocks, and either scripts a key, queues received data or copies what
 * the screen shows. The expectations therefore come after showScrollback returns, which takes a
 * scripted Esc.
 */
#include "halverin/session_tools/scrollback_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halverin/display/scrollback.h"
#include "halverin/session_tools/capture.h"
#include "halverin/testing/terminal_fixture.h"
#include "ui/keyboard.h"
#include "ui/text.h"

namespace halverin {
namespace {

using testing::Scrollback;

// The 100 written lines leave 78 to 100 on rows 1-23 with the cursor on row 24, so 77 lines are
// history when the view opens.
TEST_F(Scrollback, ViewPagesWhileDataGoesOnArriving) {
    ASSERT_TRUE(openCapture("FLOOD.CAP"));
    ui::consoleWrite(numbered(1, 100));
    ui::writeText(1, 25, 7, "status bar");
    const pc::clock::Ms t = pc::clock::nowMs();
    std::string paged, home, afterMore;
    // Keys come at their times; the flood arrives while the view is open.
    wire->at(t + 100, [](testing::FakeLine&) { ui::scriptKeys({ui::key::PgUp}); });
    // Copies the page before queueing the flood, so the copy shows the view as PgUp left it.
    wire->at(t + 200, [&](testing::FakeLine& w) {
        paged = screenText();
        w.queue(numbered(101, 400));
    });
    wire->at(t + 300, [](testing::FakeLine&) { ui::scriptKeys({ui::key::Home}); });
    wire->at(t + 400, [&](testing::FakeLine&) { home = screenText(); });
    wire->at(t + 60000, [&](testing::FakeLine&) {
        afterMore = ui::rowText(1);
        ui::scriptKeys({ui::key::Esc});
    });
    showScrollback();

    // A page up: the 23 lines before the screen and the screen's first line (78).
    EXPECT_EQ(ui::trimRight(paged.substr(0, 80)), "line 55") << paged;
    EXPECT_NE(paged.find("line 78 "), std::string::npos);
    EXPECT_EQ(paged.find("line 79 "), std::string::npos);
    EXPECT_EQ(ui::trimRight(home.substr(0, 80)), "line 1") << home;
    EXPECT_EQ(ui::trimRight(afterMore), "line 1");  // the view stays where it is while lines arrive

    // Back on the live screen: every line arrived, shown and captured.
    EXPECT_EQ(ui::trimRight(ui::rowText(23)), "line 400");
    EXPECT_EQ(ui::trimRight(ui::rowText(25)), "status bar");
    // With 378 to 400 on the live screen, the newest history line is 377.
    EXPECT_EQ(ui::trimRight(scrollbackLineText(scrollbackSize() - 1)), "line 377");
    closeCaptureAtEnd();
    EXPECT_EQ(readFile("FLOOD.CAP").substr(0, numbered(101, 400).size()), numbered(101, 400));
}

TEST_F(Scrollback, ViewMovesWithinItsEnds) {
    ui::consoleWrite(numbered(1, 30));  // 7 lines scrolled off
    std::vector<std::string> tops;
    auto top = [&] { tops.push_back(ui::trimRight(ui::rowText(1))); };
    const pc::clock::Ms t = pc::clock::nowMs();
    const int keys[] = {ui::key::Up, ui::key::PgUp, ui::key::PgUp, ui::key::Down, ui::key::End, ui::key::PgDn};
    for (int i = 0; i < 6; ++i) {
        // The key is captured by value, since i has moved on by the time the callback runs; the
        // top row is read 50 ms later.
        wire->at(t + 100 * (i + 1), [k = keys[i]](testing::FakeLine&) { ui::scriptKeys({k}); });
        wire->at(t + 100 * (i + 1) + 50, [&](testing::FakeLine&) { top(); });
    }
    wire->at(t + 1000, [](testing::FakeLine&) { ui::scriptKeys({ui::key::Esc}); });
    showScrollback();
    EXPECT_EQ(tops, (std::vector<std::string>{"line 7", "line 1", "line 1", "line 2", "line 8", "line 8"}));
    EXPECT_EQ(ui::trimRight(ui::rowText(1)), "line 8");
}

}  // namespace
}  // namespace halverin
