/*
 * Checks the time format, the clock's return to zero at midnight and the caption junctions of
 * frame styles 1 to 4. The clock and box tests run on the headless fixture, and the clock test
 * relies on it starting at noon.
 */
#include "halverin/common/screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "halverin/testing/screen_fixture.h"
#include "pc/core/clock.h"
#include "ui/video.h"

namespace halverin {
namespace {

using Screen = testing::HeadlessScreenTest;

TEST(ScreenRules, FormatHms) {
    EXPECT_EQ(formatHms(0), "00:00:00");
    EXPECT_EQ(formatHms(59), "00:00:59");
    EXPECT_EQ(formatHms(3661), "01:01:01");
    EXPECT_EQ(formatHms(86399), "23:59:59");
    EXPECT_EQ(formatHms(360000), "100:00:00");
}

TEST_F(Screen, SecondsSinceMidnightFollowsTheClock) {
    EXPECT_EQ(secondsSinceMidnight(), 12u * 3600u);
    // One second short of twelve hours takes noon to 23:59:59, and two more seconds pass midnight
    // and land on 1.
    pc::clock::advanceMs(12 * 3600 * 1000 - 1000);
    EXPECT_EQ(secondsSinceMidnight(), 86399u);
    pc::clock::advanceMs(2000);
    EXPECT_EQ(secondsSinceMidnight(), 1u);
}

TEST_F(Screen, TitledBoxCaptionBetweenJunctions) {
    struct Case {
        int style;
        std::uint8_t before, after;
    };
    for (const Case& c : {Case{1, 180, 195}, Case{3, 180, 195}, Case{2, 185, 204}, Case{4, 185, 204}}) {
        ui::resetVideo();
        drawTitledBox2(11, 5, 30, 10, 15, 1, c.style, "TOP", "END");
        const std::string top = ui::textAt(11, 5, 20);
        const std::size_t at = top.find("TOP");
        ASSERT_NE(at, std::string::npos) << c.style;
        // The cast matters where char is signed: 180 would otherwise compare as a negative number.
        EXPECT_EQ(static_cast<std::uint8_t>(top[at - 1]), c.before) << c.style;
        EXPECT_EQ(static_cast<std::uint8_t>(top[at + 3]), c.after) << c.style;
        EXPECT_NE(ui::textAt(11, 10, 20).find("END"), std::string::npos) << c.style;
    }
}

}  // namespace
}  // namespace halverin
