/*
 * Checks the bar's text by column, the rules for when its fields are recomputed, and the scroll
 * when the bar is switched on. Most tests set the global session, entry and port state directly,
 * build at a fixed time and cut the field out of the result. The columns are name 0, display type
 * 31, speed 37, port 43, time connected 57, time of day 66 and flags 75, with a vertical bar
 * before each field but the first.
 */
#include "halverin/session_tools/status_bar.h"

#include <gtest/gtest.h>

#include "halverin/common/flags.h"
#include "halverin/testing/terminal_fixture.h"
#include "ui/text.h"

namespace halverin {
namespace {

// A string rather than a char, so that it can be joined to literals with +.
const std::string kBar(1, static_cast<char>(179));

// The cases cover a suffix after the digits, nothing after the word, a speed too long for 5
// columns, no digit at the start and a message without the word.
TEST(StatusBar, SpeedFieldFromTheConnectMessage) {
    struct Case {
        std::string_view message;
        std::string_view field;
    };
    const Case cases[] = {
        {"CONNECT 14400/ARQ", "14400"}, {"CONNECT", "     "},       {"CONNECT 2400", "2400 "},
        {"CONNECT 57600/V42BIS", "57600"}, {"CONNECT 115200", "11520"}, {"CONNECT /ARQ", "     "},
        {"NO CARRIER", "     "},
    };
    for (const Case& c : cases) EXPECT_EQ(connectSpeedField(c.message), c.field) << c.message;
}

using StatusBarScreen = testing::TerminalScreenTest;

TEST_F(StatusBarScreen, FieldsAndFlags) {
    statusBarEntry = StatusBarEntry{.name = ui::fitTo("THE BOARD", 30), .baudRate = 9600, .parity = 'E',
                                    .dataBits = 7, .stopBits = 2};
    session.connectMessage = "CONNECT 14400/ARQ";
    markStatusBarStale();
    // Starting at 3600 and building 61 seconds later gives 00:01:01 connected and 01:01:01 as the
    // time of day.
    std::string bar = buildStatusBarAt(3600, 3600 + 61);
    // The port is not locked here, so its field shows the port's last speed, 2400, and not the
    // entry's 9600.
    EXPECT_EQ(bar, ui::fitTo("THE BOARD", 30) + kBar + "TTY  " + kBar + "14400" + kBar + "2400    7-E-2" + kBar +
                       "00:01:01" + kBar + "01:01:01" + kBar + "    ");  // three flags and a blank to 79
    EXPECT_EQ(transferSpeedText, "2400");

    // The speed and port fields keep their values until marked stale.
    session.connectMessage = "CONNECT";
    // The message and times differ, so the text is rebuilt, yet the speed field is the kept one.
    EXPECT_EQ(buildStatusBarAt(0, 0).substr(37, 5), "14400");
    markStatusBarStale();
    configuration.modemStrings.portLocked = true;
    bar = buildStatusBarAt(0, 0);
    EXPECT_EQ(bar.substr(37, 5), "     ");
    // Locking the port switches the field to the entry's speed behind an "L".
    EXPECT_EQ(bar.substr(43, 13), "L9600   7-E-2");
    EXPECT_EQ(transferSpeedText, "9600  ");

    struct Flags {
        std::uint8_t capture;
        bool autoDial, learning, script, printer;
        std::string_view shown;
    };
    // The third and fourth rows set several script flags at once to pin their priority:
    // auto-dialler before learning before script.
    const Flags flags[] = {
        {kCaptureOn, false, false, false, false, "C  "}, {kCaptureSuspended, false, false, false, true, "U P"},
        {kCaptureOff, true, true, true, false, " A "},   {kCaptureOff, false, true, true, false, " L "},
        {kCaptureOff, false, false, true, false, " S "},
    };
    for (const Flags& f : flags) {
        session.captureState = f.capture;
        autoDiallerSession = f.autoDial;
        session.learning = f.learning;
        session.scriptRunning = f.script;
        session.printerCaptureOn = f.printer;
        // No stale mark is needed in this loop, since the flags are read afresh whenever an input
        // has changed.
        bar = buildStatusBarAt(0, 0);
        EXPECT_EQ(bar.size(), kStatusBarLength);
        EXPECT_EQ(bar.substr(75, 3), f.shown);
    }
    autoDiallerSession = false;
}

// In terminal mode the bar is built each pass: whatever changes shows at
// once, without marking it stale.
TEST_F(StatusBarScreen, InTerminalModeEveryChangeShowsAtTheNextBuild) {
    session.terminalModeActive = true;
    statusBarEntry = StatusBarEntry{.name = ui::fitTo("BOARD", 30)};
    session.connectMessage = "CONNECT 2400";
    serialPort.lastSpeed = 2400;
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing and change
        // globals.
        void (*change)();
        std::size_t at;
        std::string_view shown;
    };
    const Case cases[] = {
        {"name", [] { statusBarEntry.name = ui::fitTo("OTHER", 30); }, 0, "OTHER "},
        {"display type", [] { session.displayType = DisplayType::ansi; }, 31, "ANSI "},
        {"connect speed", [] { session.connectMessage = "CONNECT 14400"; }, 37, "14400"},
        {"port speed", [] { serialPort.lastSpeed = 9600; }, 43, "9600 "},
        {"parity", [] { statusBarEntry.parity = 'E'; }, 51, "8-E-1"},
        {"capture", [] { session.captureState = kCaptureOn; }, 75, "C"},
        {"printer", [] { session.printerCaptureOn = true; }, 77, "P"},
        {"script", [] { session.scriptRunning = true; }, 76, "S"},
    };
    EXPECT_EQ(buildStatusBarAt(0, 0).substr(57, 17), "00:00:00" + kBar + "00:00:00");
    // With a start of 0 both times move together, so a new second alone must cause a rebuild.
    EXPECT_EQ(buildStatusBarAt(0, 1).substr(57, 17), "00:00:01" + kBar + "00:00:01") << "the clock's next second";
    for (const Case& c : cases) {
        // Changes pile up from case to case. The time stays at 1, so the rebuild is due to the
        // change and not to the clock.
        c.change();
        EXPECT_EQ(buildStatusBarAt(0, 1).substr(c.at, c.shown.size()), c.shown) << c.what;
    }
    session.terminalModeActive = false;
}

TEST_F(StatusBarScreen, ToggleOnRow25ScrollsFirst) {
    session.statusBarShown = true;
    toggleStatusBar();  // hide: the window reaches row 25
    EXPECT_EQ(ui::textWindow().bottom, 25);
    ui::writeText(1, 1, 7, "top line");
    // The cursor on row 25 is what makes the next toggle scroll; writeText below leaves it there.
    ui::setCursor(5, 25);
    ui::writeText(1, 25, 7, "last line");
    toggleStatusBar();  // show again: the text scrolls up one line first
    EXPECT_TRUE(session.statusBarShown);
    EXPECT_EQ(ui::textWindow().bottom, 24);
    EXPECT_EQ(ui::cursor().row, 24);
    EXPECT_EQ(ui::cursor().column, 5);
    EXPECT_EQ(ui::trimRight(ui::rowText(24)), "last line");
    // The line on row 1 has scrolled off, and the blank row 2 has taken its place.
    EXPECT_EQ(ui::trimRight(ui::rowText(1)), "");
}

}  // namespace
}  // namespace halverin
