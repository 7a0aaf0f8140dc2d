/*
 * Checks the text of log lines on their own, then the life of the log file: creation, appending,
 * logging disabled, and failures to open or write. The file tests use the terminal screen fixture
 * and read the file back from disk, and they depend on a clock that stands at 09:05:07 on December
 * 24, 2026. Failures are injected with a fault hook that is removed before the results are
 * checked.
 */
#include "halverin/session_tools/log.h"

#include <gtest/gtest.h>

#include "halverin/testing/terminal_fixture.h"

namespace halverin {
namespace {

const std::string kBar(1, static_cast<char>(179));

TEST(LogLines, PrefixesByteForByte) {
    struct Case {
        bool timeStamped;
        std::uint32_t seconds;
        std::string_view text;
        std::string line;
    };
    // The seconds count from midnight: 9 * 3600 + 5 * 60 + 7 = 32707 gives 09:05:07, and 86399 is
    // the last second of a day. Untimed lines ignore the value.
    const Case cases[] = {
        {true, 9 * 3600 + 5 * 60 + 7, " Logged off.", "09:05:07 " + kBar + " Logged off."},
        {true, 0, " x", "00:00:00 " + kBar + " x"},
        {true, 86399, " x", "23:59:59 " + kBar + " x"},
        {false, 12345, " Baud 2400", "         " + kBar + " Baud 2400"},
        {true, 12345, "", ""},  // an empty text: an empty line, no prefix
        {false, 12345, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(logLineText(c.timeStamped, c.seconds, c.text), c.line) << c.text;
    EXPECT_EQ(logDateText(pc::clock::Date{1992, 12, 21, 1}), "Monday December 21, 1992");
    EXPECT_EQ(logDateText(pc::clock::Date{2026, 1, 4, 0}), "Sunday January 4, 2026");
}

using LogFile = testing::TerminalScreenTest;

TEST_F(LogFile, FirstSessionCreatesTheFileLaterSessionsAppend) {
    ASSERT_TRUE(openLog(true));
    writeLogLine(false, " Connected To X");
    ASSERT_TRUE(closeLog());
    ASSERT_TRUE(openLog(true));  // exists now: no announcement
    writeLogLine(true, " Logged off.");
    writeLogLine(false, "");
    ASSERT_TRUE(closeLog());
    // The date line and the "opened" line appear once, from the session that created the file; the
    // second session adds only its own two lines.
    EXPECT_EQ(readFile("HALVERIN.LOG"), "09:05:07 " + kBar + " Thursday December 24, 2026\r\n" +
                                            "         " + kBar + " HALVERIN.LOG opened\r\n" + "\r\n" +
                                            "         " + kBar + " Connected To X\r\n" + "09:05:07 " + kBar +
                                            " Logged off.\r\n" + "\r\n");
}

TEST_F(LogFile, TerminalModeCreatesWithoutAnnouncement) {
    ASSERT_TRUE(openLog(false));
    writeLogLine(false, " NOTE: hi");
    closeLog();
    EXPECT_EQ(readFile("HALVERIN.LOG"), "         " + kBar + " NOTE: hi\r\n");
}

TEST_F(LogFile, DisabledLogCreatesNothing) {
    configuration.logEnabled = false;
    EXPECT_FALSE(openLog(true));
    writeLogLine(true, " x");
    // With no file open this has nothing to close and must not create one either.
    closeLog();
    EXPECT_FALSE(std::filesystem::exists(path("HALVERIN.LOG")));
}

TEST_F(LogFile, FailuresReportAndSwitchLoggingOff) {
    // Cannot create: error 19; cannot append: error 20.
    for (bool exists : {false, true}) {
        // An empty file is enough to make openLog append instead of create.
        if (exists) writeFile("HALVERIN.LOG", "");
        // The first pass ended with logging switched off; without this the second would return
        // early and report no error.
        configuration.logEnabled = true;
        pc::dos::setFaultHook([](pc::dos::Op op, const std::string& p, std::size_t*) {
            const bool log = p.find("HALVERIN.LOG") != std::string::npos;
            return log && (op == pc::dos::Op::Open || op == pc::dos::Op::Create) ? EACCES : 0;
        });
        const bool opened = openLog(true);
        pc::dos::setFaultHook({});
        EXPECT_FALSE(opened);
        EXPECT_FALSE(configuration.logEnabled);
        EXPECT_NE(readFile("HALVERIN.ERF").find(exists ? "#20 - CANNOT APPEND DATA TO LOG FILE!" : "#19 - CANNOT CREATE LOG FILE!"), std::string::npos) << readFile("HALVERIN.ERF");
    }
    // Starts from no file, so the final comparison sees only the line written below.
    std::filesystem::remove(path("HALVERIN.LOG"));

    // A write that fails (the disk full): error 26 once, nothing more written.
    configuration.logEnabled = true;
    ASSERT_TRUE(openLog(false));
    writeLogLine(false, " first");
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string& p, std::size_t*) {
        return op == pc::dos::Op::Write && p.find("HALVERIN.LOG") != std::string::npos ? ENOSPC : 0;
    });
    writeLogLine(false, " second");
    pc::dos::setFaultHook({});
    // The hook is gone and the disk would accept this line; only the switched-off log keeps it
    // out.
    writeLogLine(false, " third");
    EXPECT_FALSE(configuration.logEnabled);
    EXPECT_FALSE(logIsOpen());
    EXPECT_EQ(readFile("HALVERIN.LOG"), "         " + kBar + " first\r\n");
    EXPECT_NE(readFile("HALVERIN.ERF").find("#26 - CANNOT WRITE TO HALVERIN.LOG!"), std::string::npos);
}

}  // namespace
}  // namespace halverin
