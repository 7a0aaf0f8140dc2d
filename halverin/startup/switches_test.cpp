/*
 * Checks how single words are classified, how the file names are built from them, and what a whole
 * command line does to the global state. The first two tests call functions that return their
 * result and need no preparation. The others run on SwitchState, which resets the shared globals
 * around each test because parseCommandLine writes to them directly.
 */
#include "halverin/startup/switches.h"

#include <gtest/gtest.h>

#include "halverin/common/flags.h"
#include "halverin/config/config.h"
#include "halverin/directory/directory.h"

namespace halverin {
namespace {

TEST(Switches, EachParameterIsReadOnItsOwn) {
    struct Case {
        const char* parameter;
        Switch which;
        const char* value;
    };
    // The value column is empty both for a word without "=" and for one with nothing after it;
    // hasValue, which tells the two apart, is covered by the file name test.
    const Case cases[] = {
        {"/nocheck", Switch::noChecking, ""},    // leading "/", four letters decide
        {"NOCHECKING", Switch::noChecking, ""},
        {"-/fast", Switch::fast, ""},            // "-" first, then "/"
        {"/-fast", Switch::none, ""},            // "/" then "-" is not removed
        {"FIRST", Switch::first, ""},
        {"firs", Switch::first, ""},
        {"fir", Switch::none, ""},
        {"AUTO=MONDAY", Switch::autoDial, "MONDAY"},
        {"autopilot", Switch::autoDial, ""},
        {"DIR=SYSTEMS", Switch::directory, "SYSTEMS"},
        {"DIR", Switch::none, ""},
        {"?", Switch::help, ""},
        {"--help", Switch::help, ""},
        {"HELPME", Switch::help, ""},
        {"--verbose", Switch::none, ""},
    };
    for (const Case& c : cases) {
        const SwitchWord word = classifySwitch(c.parameter);
        EXPECT_EQ(word.which, c.which) << c.parameter;
        EXPECT_EQ(word.value, c.value) << c.parameter;
    }
}

TEST(Switches, ControlAndDirectoryFileNames) {
    EXPECT_EQ(autoControlFileName("/p/", classifySwitch("AUTO=MONDAY"), "HALVERIN.AUT"), "/p/MONDAY.AUT");
    EXPECT_EQ(autoControlFileName("/p/", classifySwitch("AUTO=C:\\X.CTL"), "HALVERIN.AUT"), "/p/C:\\X.CTL");
    EXPECT_EQ(autoControlFileName("/p/", classifySwitch("AUTO"), "HALVERIN.AUT"), "/p/HALVERIN.AUT");
    // "AUTO=" and "AUTO" differ here: the first supplies an empty name, the second falls back on
    // the current one.
    EXPECT_EQ(autoControlFileName("/p/", classifySwitch("AUTO="), "HALVERIN.AUT"), "/p/.AUT");
    EXPECT_EQ(directoryFileName("SYSTEMS"), "SYSTEMS.PHN");
    EXPECT_EQ(directoryFileName("old.dir"), "old.dir");
    // A dot in a directory of the path is no extension.
    EXPECT_EQ(autoControlFileName("/home/j.smith/halverin/", classifySwitch("AUTO=FRIENDS"), "HALVERIN.AUT"),
              "/home/j.smith/halverin/FRIENDS.AUT");
    EXPECT_EQ(autoControlFileName("/bbs.files/", classifySwitch("AUTO"), "X"), "/bbs.files/X.AUT");
    EXPECT_EQ(directoryFileName("../my.bbs/SYSTEMS"), "../my.bbs/SYSTEMS.PHN");
}

// Fixture for the tests that change global flags. Without the reset, a flag set by one test would
// let a later one pass for the wrong reason.
class SwitchState : public ::testing::Test {
protected:
    void SetUp() override {
        configuration = defaultConfiguration("/prog/");
        // Cleared by hand so that the "first" switch is what turns it on, whatever the default is.
        configuration.showReadMeFlag = false;
        supportFiles = SupportFileNames{};
        switchFast = switchNoChecking = switchAuto = autoDiallerSession = false;
    }
    void TearDown() override {
        supportFiles = SupportFileNames{};
        switchFast = switchNoChecking = switchAuto = autoDiallerSession = false;
        // The directory module keeps its own copy of the name, so resetting supportFiles alone
        // would leave SYSTEMS.PHN behind.
        setDirectoryFileName(kDefaultDirectoryFileName);
    }
};

TEST_F(SwitchState, SwitchesSetTheirFlagsAndUnknownOnesAreIgnored) {
    // HELP stands among other words and must be ignored; if it were obeyed, the process would end
    // before the checks below. The words also mix case and prefixes, and "bogus" must not stop the
    // ones after it.
    parseCommandLine({"/fast", "bogus", "NOCH", "first", "AUTO=MONDAY", "dir=SYSTEMS", "HELP"});
    EXPECT_TRUE(switchFast);
    EXPECT_TRUE(switchNoChecking);
    EXPECT_TRUE(configuration.showReadMeFlag);
    EXPECT_TRUE(switchAuto);
    EXPECT_TRUE(autoDiallerSession);
    EXPECT_EQ(supportFiles.autoDial, "/prog/MONDAY.AUT");
    EXPECT_EQ(supportFiles.directory, "SYSTEMS.PHN");  // no path added
    EXPECT_EQ(directoryTable.directoryFileName, "SYSTEMS.PHN");  // the file the screens open
}

TEST_F(SwitchState, HelpAloneShowsThePageAndEnds) {
    // EXPECT_EXIT runs its statement in a child process, so the exit is observed without ending
    // the test run. The "-h" case also shows that an option is found behind another word.
    EXPECT_EXIT(parseCommandLine({"?"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(handleLinuxOptions({"FAST", "-h"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(handleLinuxOptions({"--version"}), ::testing::ExitedWithCode(0), "");
    handleLinuxOptions({"FAST", "HELP"});  // DOS spellings are left to the switch parser
}

}  // namespace
}  // namespace halverin
