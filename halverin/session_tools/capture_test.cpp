/*
 * Drives capture and snapshots with scripted keys and received bytes, then compares the resulting
 * files byte for byte. Bytes go through receiveByte, so the display decides what reaches the
 * capture file. Keys have to be queued before the call that reads them, and a capture file is read
 * only after capture has ended, because its text waits in memory until then. Disk errors are
 * injected with a fault hook that is taken out again right after the call under test.
 */
#include "halverin/session_tools/capture.h"

#include <gtest/gtest.h>

#include "halverin/display/display.h"
#include "halverin/testing/terminal_fixture.h"
#include "ui/text.h"

namespace halverin {
namespace {

const std::string kBar(1, static_cast<char>(179));
const std::string kDashes(80, '-');

class Capture : public testing::TerminalScreenTest {
protected:
    void SetUp() override {
        TerminalScreenTest::SetUp();
        // Opened without the announcement, so the log holds only the lines a test causes.
        ASSERT_TRUE(openLog(false));
    }
    // Received bytes through the display (screen and capture).
    static void show(std::string_view bytes) {
        for (char c : bytes) receiveByte(static_cast<std::uint8_t>(c));
    }
    // Closes the log to read it and opens it again for appending, so a test can go on logging
    // afterwards.
    std::string log() {
        closeLog();
        std::string text = readFile("HALVERIN.LOG");
        openLog(false);
        return text;
    }
};

TEST_F(Capture, SuspendAndReactivateLeaveOneMarkerLine) {
    ui::scriptKeys({'y'});
    // The - 1 leaves out the literal's terminating zero, which would otherwise be queued as a key.
    ui::scriptKeys(std::vector<int>(std::begin("MY.CAP"), std::end("MY.CAP") - 1));
    ui::scriptKeys({13});
    toggleCapture();  // off -> on, the name typed over the proposal
    ASSERT_EQ(session.captureState, kCaptureOn);
    EXPECT_EQ(captureFileName(), path("MY.CAP"));
    // "two" has no line end, so the one that suspend writes first completes it and the marker
    // starts on a line of its own.
    show("one\r\ntwo");
    ui::scriptKeys({'s'});
    toggleCapture();
    EXPECT_EQ(session.captureState, kCaptureSuspended);
    // Dropped together with its line end, so "three" follows the marker line directly.
    show(" not kept\r\n");
    ui::scriptKeys({'y'});
    toggleCapture();
    EXPECT_EQ(session.captureState, kCaptureOn);
    show("three\r\n");
    ui::scriptKeys({'O'});
    toggleCapture();
    EXPECT_EQ(session.captureState, kCaptureOff);
    // "three" already ended its line, so the line end written at the close shows up as an empty
    // line before the dashes.
    EXPECT_EQ(readFile("MY.CAP"), "one\r\ntwo\r\n" + std::string(kCaptureSuspendedLine) + "\r\nthree\r\n\r\n" +
                                      kDashes + "\r\n");
    const std::string u = "         " + kBar;
    EXPECT_EQ(log(), u + " Capture file : MY.CAP Opened.\r\n" + u + " Capture file suspended.\r\n" + u +
                         " Capture file reactivated.\r\n" + u + " Capture file Closed.\r\n");
}

TEST_F(Capture, NameWithoutExtensionAndTheCloseAtTheEndOfTerminalMode) {
    ui::scriptKeys({'y'});
    ui::scriptKeys(std::vector<int>(std::begin("FULL"), std::end("FULL") - 1));
    ui::scriptKeys({13});
    toggleCapture();
    ASSERT_EQ(session.captureState, kCaptureOn);
    // Terminal mode ends after a call whose log-off lines end in the empty line.
    session.terminalModeActive = true;
    writeLogLine(false, "");
    closeCaptureAtEnd();
    const std::string u = "         " + kBar;
    // The first empty line is the one written by the test; the last comes from closeCaptureAtEnd,
    // which adds it only while terminalModeActive is set.
    EXPECT_EQ(log(), u + " Capture file : FULL. Opened.\r\n\r\n" + u + " Capture file Closed by Halverin.\r\n\r\n");
}

TEST_F(Capture, QuestionsAnsweredNoChangeNothing) {
    ui::scriptKeys({'n'});
    toggleCapture();
    EXPECT_EQ(session.captureState, kCaptureOff);
    ui::scriptKeys({'y', 27});  // the name window left with ESC
    toggleCapture();
    EXPECT_EQ(session.captureState, kCaptureOff);
    ASSERT_TRUE(openCapture("A.CAP"));
    ui::scriptKeys({'x'});  // neither O nor S
    toggleCapture();
    EXPECT_EQ(session.captureState, kCaptureOn);
    ui::scriptKeys({'s'});
    toggleCapture();
    ui::scriptKeys({'n'});
    toggleCapture();
    EXPECT_EQ(session.captureState, kCaptureSuspended);
    // A suspended file is closed and logged like an active one.
    closeCaptureAtEnd();
    EXPECT_EQ(session.captureState, kCaptureOff);
    EXPECT_NE(log().find(" Capture file Closed by Halverin."), std::string::npos);
}

TEST_F(Capture, DisplayedBytesAsTheyCame) {
    ASSERT_TRUE(openCapture("RAW.CAP"));
    show("a\tb");
    EXPECT_NE(ui::rowText(1).find("a        b"), std::string::npos);  // TAB shown as eight blanks
    // The literal is split because "\x0cc" would read the letter c as a further hex digit.
    show("\x0c" "c\x07\r\n");
    session.lineFeedsOn = true;
    show("d\r\ne");  // a received CR becomes a line end, the LF stays
    session.displayType = DisplayType::ansi;
    show("\x1b[1;31mred\x1b[0m\r");
    closeCaptureAtEnd();
    // With line feeds on, CR gives "\r\n" and the LF after it is kept, so "d\r\ne" is stored as
    // "d\r\n\ne". The colour sequences leave nothing in the file, and the CR after "red" becomes a
    // line end, followed by the empty line of the close.
    EXPECT_EQ(readFile("RAW.CAP"), "a\tb\x0c" "c\x07\r\nd\r\n\ne" "red\r\n\r\n" + kDashes + "\r\n");
}

TEST_F(Capture, OpenFailuresLeaveCaptureOffAndTheSessionGoesOn) {
    struct Case {
        std::string_view what;
        std::string name;
        std::string error;
    };
    ::mkdir(path("ro").c_str(), 0555);
    // The first two names do not exist, so the file would be created and error 19 is due; RO.CAP
    // exists, so appending is tried and gives error 20.
    const Case cases[] = {
        {"directory missing", "NOWHERE/X.CAP", "#19 - CANNOT CREATE CAPTURE FILE!"},
        {"longest name in a missing directory", std::string(67, 'D') + "/X.CAP", "#19 - CANNOT CREATE CAPTURE FILE!"},
        {"read-only file", "RO.CAP", "#20 - CANNOT APPEND DATA TO CAPTURE FILE!"},
    };
    writeFile("RO.CAP", "old");
    ::chmod(path("RO.CAP").c_str(), 0444);
    for (const Case& c : cases) {
        // Starts each case without an error file, so a message found later comes from that case.
        std::filesystem::remove(path("HALVERIN.ERF"));
        if (::geteuid() == 0) {
            // root writes anywhere: the refusal comes from the file system layer instead
            pc::dos::setFaultHook([](pc::dos::Op op, const std::string& p, std::size_t*) {
                return p.find(".CAP") != std::string::npos && (op == pc::dos::Op::Open || op == pc::dos::Op::Create)
                           ? EACCES
                           : 0;
            });
        }
        EXPECT_FALSE(openCapture(c.name)) << c.what;
        pc::dos::setFaultHook({});
        EXPECT_EQ(session.captureState, kCaptureOff) << c.what;
        EXPECT_NE(readFile("HALVERIN.ERF").find(c.error), std::string::npos) << c.what << readFile("HALVERIN.ERF");
    }
    EXPECT_EQ(readFile("RO.CAP"), "old");
    show("still shown");
    EXPECT_NE(ui::rowText(1).find("still shown"), std::string::npos);
}

TEST_F(Capture, FullDiskSwitchesCaptureOffAndKeepsTheRest) {
    // On Linux this device can be opened, but each write to it fails for lack of space.
    ASSERT_TRUE(openCapture("/dev/full"));
    // Byte 2048 triggers the write that fails; the remaining 10 of the 2058 bytes find capture off
    // and are only displayed.
    show(std::string(kCaptureBufferBytes + 10, 'x'));  // the buffer fills and is written
    EXPECT_EQ(session.captureState, kCaptureOff);
    EXPECT_NE(readFile("HALVERIN.ERF").find("#26 - CANNOT WRITE TO /dev/full!"), std::string::npos);
    show("\r\nafter");
    EXPECT_NE(ui::rowText(ui::cursor().row).find("after"), std::string::npos);
    closeCaptureAtEnd();  // nothing left to close
    EXPECT_EQ(log().find("Closed by Halverin"), std::string::npos);

    // A disk that fills while the last bytes go in at the end of the screen.
    ASSERT_TRUE(openCapture("END.CAP"));
    // Four bytes stay below the buffer size, so their first write is the one during the close,
    // where the hook makes it fail.
    show("kept");
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string& p, std::size_t*) {
        return op == pc::dos::Op::Write && p.find("END.CAP") != std::string::npos ? ENOSPC : 0;
    });
    closeCaptureAtEnd();
    pc::dos::setFaultHook({});
    EXPECT_EQ(session.captureState, kCaptureOff);
    EXPECT_NE(readFile("HALVERIN.ERF").find("END.CAP!"), std::string::npos);
}

TEST_F(Capture, ScriptSwitchesWriteNoDashLine) {
    scriptCaptureOn(path("S.CAP"));
    EXPECT_EQ(session.captureState, kCaptureOn);
    show("abc");
    scriptCaptureOn(path("OTHER.CAP"));  // already on: nothing
    EXPECT_EQ(captureFileName(), path("S.CAP"));
    scriptCaptureOff();
    EXPECT_EQ(session.captureState, kCaptureOff);
    // The script switch adds nothing at all, not even a line end after the unfinished line.
    EXPECT_EQ(readFile("S.CAP"), "abc");
    EXPECT_FALSE(std::filesystem::exists(path("OTHER.CAP")));
}

TEST_F(Capture, SnapshotsAppendSeparatedByDashLines) {
    ui::clearWindow();
    takeSnapshot();
    // Column 3 leaves two blanks in front, which are kept, while the three after the word are
    // trimmed.
    ui::writeText(3, 2, 7, "hello   ");
    ui::writeText(1, 24, 7, "last");
    ui::writeText(1, 25, 7, "status bar is not saved");
    takeSnapshot();
    std::string blank;
    for (int i = 0; i < 24; ++i) blank += "\r\n";
    // Row 1 is empty and row 2 has the word; 21 empty rows, 3 to 23, lead to row 24, which makes 1
    // + 1 + 21 + 1 = 24 lines.
    std::string second = "\r\n  hello\r\n";
    for (int i = 0; i < 21; ++i) second += "\r\n";
    second += "last\r\n";
    EXPECT_EQ(readFile("HALVERIN.SNP"), blank + kDashes + "\r\n" + second + kDashes + "\r\n");
}

}  // namespace
}  // namespace halverin
