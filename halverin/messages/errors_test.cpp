/*
 * Checks the error texts, the window geometry, the log line format and the complete report. The
 * first tests call the formatting functions directly with fixed values. The ErrorReporting fixture
 * runs ErrorReporter against a temporary directory, a headless screen, a virtual clock and a
 * recorded speaker. Because a report blocks until its window is gone, a small device hooked into
 * the wait looks at the screen halfway through. Error 1 ends the process, so its tests run it in a
 * child and judge the exit code, the output and the files left behind.
 */
#include "halverin/messages/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "halverin/config/config.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "pc/devices/speaker.h"
#include "pc/core/wait.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

// Covers lower-case arguments, paths that keep their case, arguments that a message ignores, and
// numbers outside the table. The doubled "!" of error 19 is right: one comes from the argument,
// one from the table.
TEST(ErrorMessages, TableTextsWithTheirArguments) {
    struct Case {
        int number;
        const char* argument;
        int transferResult;
        const char* message;
    };
    const Case cases[] = {
        {1, "configuration file corrupted! ", 0, " FATAL ERROR - CONFIGURATION FILE CORRUPTED! "},
        {2, "ignored", 0, " ERROR #2 - SCRIPT FILE TIME OUT! - SCRIPT FILE ABORTED! "},
        {5, "bbs.phn", 0, " ERROR #5 - DIRECTORY BBS.PHN IS EMPTY, CANNOT AUTO DIAL! "},
        {9, "script file directory", 0, " ERROR #9 - CANNOT CREATE SCRIPT FILE DIRECTORY! "},
        {11, "mail.rep", 3, " ERROR #11 - COULD NOT UPLOAD MAIL.REP - DOS ERROR 3 "},
        {12, "f.zip", -2, " ERROR #12 - COULD NOT DOWNLOAD F.ZIP - DOS ERROR -2 "},
        {13, "x.tmp", 0, " ERROR #13 - SCRIPT FILE ERROR - COULD NOT DELETE X.TMP "},
        {14, "anything", 0, " ERROR #14 - CANNOT CREATE - \"HALVERIN.MAC\" MACRO FILE "},
        {17, "2", 0, " ERROR #17 - CANNOT INITIALISE PORT COM2! "},
        {19, "configuration file!", 0, " ERROR #19 - CANNOT CREATE CONFIGURATION FILE!! "},
        {19, "/home/jo/Scripts/telnetd.spt", 0, " ERROR #19 - CANNOT CREATE /home/jo/Scripts/telnetd.spt! "},  // a path as it is
        {25, "/srv/bbs.files/cut.aut", 0, " ERROR #25 - CANNOT READ FROM /srv/bbs.files/cut.aut! "},
        {21, "log file", 0, " ERROR #21 - CANNOT CLOSE LOG FILE! UPDATES MAY BE LOST! "},
        {23, "", 0, " ERROR #23 - CANNOT READ FROM MACRO FILE! ASSUMING ALL MACROS ARE BLANK! "},
        {27, "x.aut", 0, " ERROR #27 - CANNOT AUTO DIAL AS CONTROL FILE X.AUT DOES NOT EXIST! "},
        {28, "", 0, " ERROR #28 - CANNOT FIND HALVERIN.EXE ON PROGRAM PATH! - PLEASE RE-ENTER! "},
        {31, "Cap", 0, " ERROR #31 - CAP NOT FOUND! "},
        {33, "init", 0, " ERROR #33 - MODEM ERROR STRING RECEIVED ON SENDING INIT STRING! "},
        {0, "", 0, " ERROR #0! "},
        {40, "what", 0, " ERROR #40 - WHAT! "},
    };
    for (const Case& c : cases) {
        // Only errors 11 and 12 show this value, but it is a global, so it is set for each case
        // and put back to 0 after the loop.
        lastTransferResult = c.transferResult;
        EXPECT_EQ(errorMessage(c.number, c.argument), c.message) << "error " << c.number;
    }
    lastTransferResult = 0;
}

TEST(ErrorMessages, EveryNumberHasItsOwnText) {
    // Starts at 2 because error 1 reads " FATAL ERROR - " and carries no number.
    for (int n = 2; n <= kErrorCount; ++n) {
        const std::string message = errorMessage(n, "a");
        // rfind with position 0 tests for a prefix. A row in the wrong place would show another
        // number than the one asked for.
        EXPECT_EQ(message.rfind(" ERROR #" + std::to_string(n) + " - ", 0), 0u) << message;
    }
}

TEST(ErrorMessages, LongArgumentsAreCutToEightyCharacters) {
    // 300 characters go through both cuts: the argument to 255, then the message to 80. Character
    // 32 is the first of the argument, already in upper case.
    const std::string message = errorMessage(7, std::string(300, 'q'));
    EXPECT_EQ(message.size(), 80u);
    EXPECT_EQ(message.substr(0, 32), " ERROR #7 - NO SCRIPT FILE FOR Q");
}

TEST(ErrorWindow, CentredWithTheMessageOneColumnIn) {
    struct Case {
        std::size_t length;
        int left, right;
        std::size_t shown;
    };
    // 40 and 41 show the rounding for even and odd lengths, 77 is the longest centred message, and
    // from 78 on the window takes the whole row.
    for (const Case& c : {Case{40, 21, 62, 40}, Case{41, 20, 62, 41}, Case{10, 36, 47, 10}, Case{77, 2, 80, 77},
                          Case{78, 1, 80, 78}, Case{80, 1, 80, 78}}) {
        const ErrorWindowColumns w = errorWindowColumns(c.length);
        EXPECT_EQ(w.left, c.left) << c.length;
        EXPECT_EQ(w.right, c.right) << c.length;
        EXPECT_EQ(w.shownLength, c.shown) << c.length;
    }
}

TEST(ErrorFile, TimeFieldIsTwelveHourRightAligned) {
    struct Case {
        int hour, minute, second;
        const char* field;
    };
    // The cases sit on the edges of the 12-hour clock: 0 stays 0, 12 is already p.m., and 13 turns
    // into 1.
    for (const Case& c : {Case{15, 4, 5, "   3:04:05 p.m."}, Case{9, 5, 7, "   9:05:07 a.m."},
                          Case{0, 0, 0, "   0:00:00 a.m."}, Case{12, 0, 1, "  12:00:01 p.m."},
                          Case{13, 30, 0, "   1:30:00 p.m."}, Case{22, 59, 59, "  10:59:59 p.m."},
                          Case{11, 59, 59, "  11:59:59 a.m."}}) {
        const std::string field = errorFileTime(pc::clock::TimeOfDay{c.hour, c.minute, c.second, 0});
        EXPECT_EQ(field, c.field) << c.hour;
        EXPECT_EQ(field.size(), 15u);
    }
}

TEST(ErrorFile, LineIsDateTimeAndMessage) {
    const pc::clock::Date date{1992, 12, 21, 1};
    EXPECT_EQ(errorFileDate(date), "December 21, 1992");
    // The day is not padded to two digits.
    EXPECT_EQ(errorFileDate(pc::clock::Date{2026, 1, 5, 1}), "January 5, 2026");
    EXPECT_EQ(errorFileLine(date, pc::clock::TimeOfDay{15, 4, 5, 0}, " ERROR #4 - NO CONNECT STRING RECEIVED! "),
              "December 21, 1992   3:04:05 p.m. ERROR #4 - NO CONNECT STRING RECEIVED! ");
    // Short texts are right-aligned in 25 characters.
    EXPECT_EQ(errorFileLine(date, pc::clock::TimeOfDay{9, 5, 7, 0}, "SHORT"),
              "December 21, 1992   9:05:07 a.m.                    SHORT");
}

// Runs an action once the clock reaches a time, inside whatever wait is going on.
struct AtTime final : pc::Device {
    // Clock time from which the action is due.
    pc::clock::Ms atMs = 0;
    std::function<void()> action;
    // Set for good after the first run, so one probe serves one report.
    bool done = false;
    // Nothing to poll: the device is driven by time alone.
    void addPollFds(std::vector<pollfd>&) override {}
    // Tells the wait when to come back here. Once the action has run it asks for nothing more; a
    // deadline in the past would otherwise stay due.
    pc::clock::Ms nextDeadlineMs() override { return done ? pc::clock::kNever : atMs; }
    void service(std::span<const pollfd>) override {
        // service can be called before the deadline, for instance on behalf of another device, so
        // the time is checked again.
        if (!done && pc::clock::readMs() >= atMs) {
            // Set before the action runs, so an action that waits itself cannot start it a second
            // time.
            done = true;
            action();
        }
    }
};

// Gives an empty string when the file does not exist.
std::string readText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixture for whole reports. The program directory is a fresh temporary one, so HALVERIN.ERF does
// not exist until a test or a report creates it.
class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halerr_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        pc::clock::useVirtual(pc::clock::Date{1992, 12, 21, 1}, pc::clock::TimeOfDay{15, 4, 5, 0});
        // Tones are collected in a list that the tests compare, including the case where it must
        // stay empty.
        pc::speaker::startRecording();
        configuration = defaultConfiguration(dir + "/");
        lastTransferResult = 0;
    }
    void TearDown() override {
        // The probe is a member of the fixture, so its pointer must leave the device list before
        // the fixture is destroyed.
        pc::removeDevice(&probe);
        pc::speaker::stopRecording();
        std::filesystem::remove_all(dir);
    }
    // Snapshot of the screen one second into the report.
    void watchScreen() {
        // One second is well inside the four that the window stays open. Call this right before
        // ErrorReporter, since the time counts from here.
        probe.atMs = pc::clock::nowMs() + 1000;
        probe.action = [this] { during = ui::screen(); };
        pc::addDevice(&probe);
    }

    std::string dir;
    AtTime probe;
    ui::Screen during{};
};

TEST_F(ErrorReporting, ShowsTheWindowFourSecondsWithTheBeepAndRestoresTheScreen) {
    // A screen full of dots shows where the window ends and whether everything beneath it comes
    // back.
    ui::fillArea(1, 1, 80, 25, '.', ui::attr(7, 1));
    const ui::Screen before = ui::screen();
    watchScreen();
    const pc::clock::Ms start = pc::clock::nowMs();
    ErrorReporter(9, "script file directory");  // 49 characters
    EXPECT_GE(pc::clock::nowMs() - start, 4000);
    // Compared before the snapshot is put on the screen further down, which overwrites it.
    EXPECT_EQ(ui::screen(), before);
    EXPECT_THAT(pc::speaker::recorded(),
                ::testing::ElementsAre(pc::speaker::Sound{800, 150}, pc::speaker::Sound{600, 100}));

    // Makes the snapshot the current screen, because textAt, attrAt and cellAt read from there.
    ui::restoreScreen(during);
    // (80 - 49) / 2 + 1 puts the left edge at column 16, so the text starts at 17, on the middle
    // row of 13 to 15.
    EXPECT_EQ(ui::textAt(17, 14, 49), " ERROR #9 - CANNOT CREATE SCRIPT FILE DIRECTORY! ");
    EXPECT_EQ(ui::attrAt(17, 14), ui::attr(15, 4));  // bar/error colours
    EXPECT_EQ(ui::cellAt(16, 13).ch, 218);            // single-line frame from column 16
    EXPECT_EQ(ui::cellAt(66, 15).ch, 217);            // to column 16 + 49 + 1
    // The columns just outside the frame, 15 and 67, still hold the dots.
    EXPECT_EQ(ui::cellAt(15, 14).ch, '.');
    EXPECT_EQ(ui::cellAt(67, 14).ch, '.');
}

TEST_F(ErrorReporting, SoundOffKeepsThePause) {
    configuration.soundEnabled = false;
    const pc::clock::Ms start = pc::clock::nowMs();
    ErrorReporter(4, "");
    // The pause does not depend on the beep, so it lasts four seconds here too.
    EXPECT_GE(pc::clock::nowMs() - start, 4000);
    EXPECT_TRUE(pc::speaker::recorded().empty());
}

TEST_F(ErrorReporting, EachReportIsAppendedToTheErrorFile) {
    // The line is written after the four seconds on screen.
    configuration.soundEnabled = false;
    // Four seconds before the expected 15:04:05. With the sound off, no tones can add to the time.
    pc::clock::useVirtual(pc::clock::Date{1992, 12, 21, 1}, pc::clock::TimeOfDay{15, 4, 1, 0});
    ErrorReporter(17, "2");
    // The second report runs on another day, which shows that its line goes behind the first with
    // a date of its own.
    pc::clock::useVirtual(pc::clock::Date{1992, 12, 22, 2}, pc::clock::TimeOfDay{9, 5, 3, 0});
    ErrorReporter(4, "");
    EXPECT_EQ(readText(dir + "/HALVERIN.ERF"),
              "December 21, 1992   3:04:05 p.m. ERROR #17 - CANNOT INITIALISE PORT COM2! \r\n"
              "December 22, 1992   9:05:07 a.m. ERROR #4 - NO CONNECT STRING RECEIVED! \r\n");
}

TEST_F(ErrorReporting, AnErrorFileThatCannotBeWrittenChangesNothingElse) {
    // The directory does not exist, so the file can be neither opened nor created. The report must
    // still run its full course and must not create the directory.
    configuration.programPath = dir + "/missing/";
    const ui::Screen before = ui::screen();
    const pc::clock::Ms start = pc::clock::nowMs();
    ErrorReporter(26, "log file");
    EXPECT_GE(pc::clock::nowMs() - start, 4000);
    EXPECT_EQ(ui::screen(), before);
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

TEST_F(ErrorReporting, AnErrorFileThatCannotBeOpenedIsNeverTruncated) {
    const std::string erf = dir + "/HALVERIN.ERF";
    const std::string earlier = "December 20, 1992   1:00:00 p.m. ERROR #4 - NO CONNECT STRING RECEIVED! \r\n";
    std::ofstream(erf, std::ios::binary) << earlier;
    // Opening fails with EIO for this one file. That is not "file not found", so the reporter must
    // not go on to create the file, which would empty it.
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string& path, std::size_t*) {
        return op == pc::dos::Op::Open && path.ends_with("HALVERIN.ERF") ? EIO : 0;
    });
    ErrorReporter(26, "log file");
    // Taken out here because this fixture's TearDown does not do it.
    pc::dos::setFaultHook({});
    EXPECT_EQ(readText(erf), earlier) << "the file only ever grows";
}

TEST_F(ErrorReporting, ErrorOneShowsWhiteOnRedDoubleFrameAndEndsWithCodeOne) {
    configuration.soundEnabled = false;
    pc::clock::useVirtual(pc::clock::Date{1992, 12, 21, 1}, pc::clock::TimeOfDay{15, 4, 1, 0});
    // EXPECT_EXIT runs the block in a child process, whose memory is lost to the parent. The probe
    // therefore prints what it sees to stderr instead of keeping a snapshot. 201 is the top left
    // corner of a double frame, and 79 is 4 * 16 + 15, white on red.
    EXPECT_EXIT(
        {
            watchScreen();
            probe.action = [] {
                // (80 - 27) div 2 + 1 = column 27
                std::fprintf(stderr, "corner %d attr %d\n", ui::cellAt(27, 13).ch, ui::attrAt(28, 14));
            };
            ErrorReporter(1, "no more room");  // " FATAL ERROR - NO MORE ROOM" is 27 characters
        },
        ::testing::ExitedWithCode(1), "corner 201 attr 79");
    // The file outlives the child. At 27 characters the message is wider than its 25-column field
    // and gets no padding.
    EXPECT_EQ(readText(dir + "/HALVERIN.ERF"), "December 21, 1992   3:04:05 p.m. FATAL ERROR - NO MORE ROOM\r\n");
}

TEST_F(ErrorReporting, ErrorOneLeavesTheFatalTextOnScreenAndOutput) {
    // The child's standard output goes to a file the parent reads afterwards.
    const std::string out = dir + "/stdout.txt";
    // Only the child's stdout is redirected, so the test's own output is not affected.
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stdout);
            ErrorReporter(1, "x");
        },
        ::testing::ExitedWithCode(1), "");
    // The lines end in "\n" here, not CR LF as on the console; the last, empty line makes the
    // second line end.
    EXPECT_EQ(readText(out),
              "A fatal error occurred within HALVERIN. Please consult HALVERIN.ERF and\n"
              "documentation for details.\n\n");
}

}  // namespace
}  // namespace halverin
