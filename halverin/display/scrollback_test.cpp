/*
 * Overfills the scrollback ring through console output and checks which lines and colours remain,
 * then that switching collection off stops the count.
 */
#include "halverin/display/scrollback.h"

#include <gtest/gtest.h>

#include "halverin/display/display.h"
#include "halverin/testing/terminal_fixture.h"
#include "ui/text.h"

namespace halverin {
namespace {

using testing::Scrollback;

TEST_F(Scrollback, KeepsTheNewestLinesWithTheirColours) {
    const int lines = static_cast<int>(kScrollbackLines) + 500;
    for (int i = 1; i <= lines; ++i) {
        ui::setTextAttr(static_cast<ui::Attr>(1 + i % 15));
        ui::consoleWrite("line " + std::to_string(i) + "\r\n");
    }
    ASSERT_EQ(scrollbackSize(), kScrollbackLines);
    // 23 lines are still on the screen (the cursor stands on row 24).
    const int firstKept = lines - 23 - static_cast<int>(kScrollbackLines) + 1;
    // Of 10500 lines written, 1 to 10477 have scrolled off, so the ring holds 478 to 10477.
    EXPECT_EQ(ui::trimRight(scrollbackLineText(0)), "line " + std::to_string(firstKept));
    EXPECT_EQ(ui::trimRight(scrollbackLineText(kScrollbackLines - 1)), "line " + std::to_string(lines - 23));
    EXPECT_EQ(scrollbackLine(0)[0].attr, 1 + firstKept % 15);
    EXPECT_EQ(ui::trimRight(ui::rowText(1)), "line " + std::to_string(lines - 22));

    // Windows that scroll while collection is off add nothing.
    scrollbackCollect(false);
    ui::consoleWrite("\r\n\r\n");
    // The total stays at 10477, above the ring's 10000, because dropped lines still count.
    EXPECT_EQ(scrollbackTotal(), static_cast<std::size_t>(lines - 23));
}

}  // namespace
}  // namespace halverin
