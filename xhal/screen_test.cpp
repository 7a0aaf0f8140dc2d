/*
 * Checks the arithmetic, the layout and the final result messages of a file transfer display. The
 * counter test calls the pure helpers directly, while the screen tests draw into the shared ui
 * video state and read characters and attributes back by column and row, both counted from 1.
 * Those tests call resetVideo before drawing so that text from an earlier test cannot satisfy or
 * spoil a check. Where elapsed time matters, a virtual clock is set first and advanced by the test
 * or by the code under test, and useReal restores the real one at the end.
 */
#include "xhal/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pc/devices/speaker.h"
#include "ui/keyboard.h"
#include "ui/video.h"
#include "xhal/driver.h"

namespace xhal {
namespace {

// Drops trailing spaces only. For a blank string find_last_not_of gives npos, and npos + 1 wraps
// to 0, so the result is empty.
std::string trimmed(std::string text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

TEST(TransferCounters, ElapsedTimeAndRate) {
    EXPECT_EQ(elapsedHundredths(100, 350), 250);
    // The raw difference is 150 - 8639950 = -8639800; adding one day, 8640000 hundredths, gives
    // 200.
    EXPECT_EQ(elapsedHundredths(86400LL * 100 - 50, 150), 200);  // across midnight
    EXPECT_EQ(charsPerSecond(1000, 0), 0u);                     // no time yet: no division
    // 1000 * 100 / 300 is 333.33, and integer division drops the fraction.
    EXPECT_EQ(charsPerSecond(1000, 300), 333u);
    EXPECT_EQ(charsPerSecond(128, 1), 12800u);
    EXPECT_EQ(formatElapsed(0), "0 min. 0 sec. ");
    // 12599 hundredths are 125 whole seconds, so 2 min. 5 sec.; the last 99 hundredths are
    // dropped, not rounded up.
    EXPECT_EQ(formatElapsed(12599), "2 min. 5 sec. ");
}

TEST(TransferScreen, LayoutLabelsValuesAndColours) {
    ui::resetVideo();
    // Two seconds before midnight, so the 4000 ms advance below makes the time of day wrap.
    pc::clock::useVirtual({2026, 1, 1, 4}, {23, 59, 58, 0});
    drawTransferScreen({"C:/DL/FILE.ZIP", 4096, "Xmodem CRC", false});
    EXPECT_EQ(ui::cellAt(2, 10).ch, 0xC9);  // double-line corners
    EXPECT_EQ(ui::cellAt(75, 22).ch, 0xBC);
    EXPECT_EQ(ui::attrAt(3, 10), ui::attr(colour::White, colour::Blue));
    EXPECT_EQ(ui::attrAt(25, 11), ui::attr(colour::LightGrey, colour::Black));
    EXPECT_EQ(ui::textAt(50, 1, 27), "PRESS ESC TO ABORT TRANSFER");
    EXPECT_TRUE(ui::blinks(ui::attrAt(50, 1)));
    EXPECT_EQ(ui::foregroundOf(ui::attrAt(50, 1)), colour::LightRed);
    const std::pair<int, const char*> labels[] = {{12, "FILE NAME"},    {13, "FILE SIZE"},       {14, "PROTOCOL MODE"},
                                                  {15, "BLOCK NUMBER"}, {16, "BYTES SENT"},      {17, "CHARS PER SECOND"},
                                                  {18, "ELAPSED TIME"}, {19, "BLOCK ERRORS"},    {20, "TOTAL ERRORS"}};
    for (auto [row, label] : labels) {
        // Columns 6 to 24 are read, stopping just before the black value area that starts at
        // column 25.
        EXPECT_EQ(trimmed(ui::textAt(6, row, 19)), label) << row;
        EXPECT_EQ(ui::attrAt(6, row), ui::attr(colour::White, colour::Blue)) << row;
    }
    EXPECT_EQ(trimmed(ui::textAt(28, 12, 40)), "C:/DL/FILE.ZIP");
    EXPECT_EQ(ui::attrAt(28, 12), ui::attr(colour::LightCyan, colour::Black));
    EXPECT_EQ(trimmed(ui::textAt(28, 13, 40)), "4096");
    EXPECT_EQ(ui::attrAt(28, 14), ui::attr(colour::LightGreen, colour::Black));
    EXPECT_EQ(trimmed(ui::textAt(28, 18, 40)), "0 min. 0 sec.");

    TransferCounters counters;
    counters.startHundredths = hundredthsNow();
    pc::clock::advanceMs(4000);  // past midnight
    counters.blockNumber = 3;
    counters.bytes = 384;
    counters.totalErrors = 2;
    updateCounters(counters);
    EXPECT_EQ(trimmed(ui::textAt(28, 15, 40)), "3");
    EXPECT_EQ(trimmed(ui::textAt(28, 16, 40)), "384");
    // Start is 8639800 and now is 200, which wraps to 400 hundredths elapsed; 384 * 100 / 400 =
    // 96.
    EXPECT_EQ(trimmed(ui::textAt(28, 17, 40)), "96");
    EXPECT_EQ(trimmed(ui::textAt(28, 18, 40)), "0 min. 4 sec.");
    EXPECT_EQ(trimmed(ui::textAt(28, 20, 40)), "2");
    EXPECT_EQ(ui::attrAt(28, 16), ui::attr(colour::White, colour::Black));

    showEndMessage("End of Transmission");
    EXPECT_EQ(trimmed(ui::textAt(28, 21, 40)), "END OF TRANSMISSION");
    EXPECT_EQ(ui::attrAt(28, 21), ui::attr(colour::LightMagenta, colour::Black));
    pc::clock::useReal();
}

TEST(TransferScreen, ReceivingHasNoSizeRowAndItsOwnByteLabel) {
    ui::resetVideo();
    // The size of -1 suppresses row 13, and the 60-character name is long enough to tell cutting
    // from shortening.
    drawTransferScreen({std::string(60, 'N'), -1, "Xmodem Checksum", true});
    EXPECT_EQ(trimmed(ui::textAt(6, 13, 19)), "");
    EXPECT_EQ(trimmed(ui::textAt(6, 16, 19)), "BYTES RECEIVED");
    // Receiving passes the full name to writeValue, which keeps columns 28 to 73, 46 characters. A
    // sending name would show as "..." plus its last 40.
    EXPECT_EQ(trimmed(ui::textAt(28, 12, 46)), std::string(46, 'N'));  // cut at the box, not shortened
}

TEST(UsageScreen, TermNamesRecolouredAndTextBackToLightGrey) {
    ui::resetVideo();
    showBanner();
    showUsage();
    EXPECT_EQ(trimmed(ui::rowText(1)), "XHAL Xmodem version 1.3");
    EXPECT_EQ(ui::attrAt(1, 1), ui::attr(colour::Yellow, colour::Black));
    EXPECT_EQ(trimmed(ui::rowText(4)), "Usage : XHAL COMport [PortNumber] BAUD [BaudRate] Command [Options] Path/File");
    EXPECT_EQ(ui::attrAt(1, 4), ui::attr(colour::LightCyan, colour::Black));
    EXPECT_EQ(trimmed(ui::rowText(6)), "Where");
    EXPECT_EQ(trimmed(ui::rowText(8)), "PortNumber = The COM port to use, between 1 and 4. (Default is COM1)");
    EXPECT_EQ(trimmed(ui::rowText(18)), "             received. Wildcards are not permitted.");
    // The eleven term lines fill rows 8 to 18. Recolouring covers columns 1 to 12 and ends at the
    // "Path/File" row, 17, so the continuation line on row 18 stays white.
    for (int row = 8; row <= 17; ++row) {
        EXPECT_EQ(ui::attrAt(12, row), ui::attr(colour::LightGreen, colour::Black)) << row;
        EXPECT_EQ(ui::attrAt(13, row), ui::attr(colour::White, colour::Black)) << row;
    }
    EXPECT_EQ(ui::attrAt(1, 18), ui::attr(colour::White, colour::Black));
    EXPECT_EQ(ui::foregroundOf(ui::textAttr()), colour::LightGrey);
}

TEST(FinalMessage, SuccessAndFailureLookAndSound) {
    pc::clock::useVirtual({2026, 1, 1, 4}, {10, 0, 0, 0});
    ::setenv(kUnattendedName, "1", 1);
    pc::speaker::startRecording();
    ui::resetVideo();
    pc::clock::Ms startMs = pc::clock::readMs();
    showFinalMessage(TransferResult::Completed);
    EXPECT_EQ(ui::textAt(2, 24, 32), "TRANSFER COMPLETED WITHOUT ERROR");
    EXPECT_EQ(ui::attrAt(2, 24), ui::attr(colour::LightRed, colour::Black));
    EXPECT_TRUE(pc::speaker::recorded().empty());
    EXPECT_EQ(pc::clock::readMs() - startMs, 1000);

    ui::resetVideo();
    startMs = pc::clock::readMs();
    showFinalMessage(TransferResult::NoCarrier);
    const std::string shown = " NO CARRIER ON PORT! ";
    // The 21 characters include the blanks at both ends, so column is 1 + 59 / 2 = 30. The
    // attribute check below therefore lands on the leading blank, which must carry the red
    // background too.
    const int column = 1 + (80 - static_cast<int>(shown.size())) / 2;
    EXPECT_EQ(trimmed(ui::rowText(24)), std::string(column - 1, ' ') + trimmed(shown));
    EXPECT_EQ(ui::attrAt(column, 24), ui::attr(colour::White, colour::Red));
    const std::vector<pc::speaker::Sound> beep = {{800, 150}, {600, 100}};
    EXPECT_EQ(pc::speaker::recorded(), beep);
    // The two tones take 250 ms of virtual time, and a further 2000 ms pass before the call
    // returns.
    EXPECT_EQ(pc::clock::readMs() - startMs, 150 + 100 + 2000);
    pc::speaker::stopRecording();
    ::unsetenv(kUnattendedName);
    pc::clock::useReal();
}

TEST(FinalMessage, WatchedTheResultStaysUntilAKeyOrThreeSeconds) {
    pc::clock::useVirtual({2026, 1, 1, 4}, {10, 0, 0, 0});
    ::unsetenv(kUnattendedName);
    for (TransferResult code : {TransferResult::Completed, TransferResult::NoCarrier}) {
        pc::clock::Ms startMs = pc::clock::readMs();
        showFinalMessage(code);
        EXPECT_GE(pc::clock::readMs() - startMs, kResultShownMs);
        // The key is queued before the call, so the wait finds it already there.
        ui::scriptKeys({'x'});
        startMs = pc::clock::readMs();
        showFinalMessage(code);
        EXPECT_LT(pc::clock::readMs() - startMs, 1000) << "a key ends the wait";
    }
    pc::clock::useReal();
}

}  // namespace
}  // namespace xhal
