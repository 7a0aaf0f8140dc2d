#include "halverin/script/session_script.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "halverin/script/script_testing.h"

namespace halverin {
namespace {

using testing::ScriptCallTest;

class EntryScript : public ScriptCallTest {
protected:
    DirectoryEntry entryNamed(std::string_view scriptName) {
        DirectoryEntry entry = makeDefaultEntry();
        setField(entry.name, "THE BOARD");
        setField(entry.password, "pass");
        setField(entry.scriptName, scriptName);
        entry.protocolLetter = 'C';
        return entry;
    }
};

TEST_F(EntryScript, RunsAnExistingScriptLearnsAMissingOneAndClosesBoth) {
    configuration.scriptPath = dir + "SCRIPTS/";
    std::filesystem::create_directory(dir + "SCRIPTS");
    writeFile("SCRIPTS/KNOWN.SPT", "SEND \"*PASSWORD#\"\r\n");

    EXPECT_FALSE(startEntryScript(entryNamed(""), 2400));
    EXPECT_FALSE(script.running);
    EXPECT_FALSE(session.learning);

    EXPECT_FALSE(startEntryScript(entryNamed("KNOWN"), 9600));
    EXPECT_TRUE(script.running);
    EXPECT_EQ(script.state, ScriptState::send) << "the first step has read the first line";
    EXPECT_EQ(script.argument, "pass\r");
    EXPECT_EQ(scriptCall.protocol, 3);
    EXPECT_EQ(scriptCall.callSpeed, 9600);
    endEntryScript();
    EXPECT_FALSE(script.running);

    EXPECT_TRUE(startEntryScript(entryNamed("NEW"), 2400));
    EXPECT_TRUE(session.learning);
    endEntryScript();
    EXPECT_FALSE(session.learning);
    EXPECT_EQ(readFile(dir + "SCRIPTS/NEW.SPT"), ";Script file for THE BOARD\r\n\r\n");
    EXPECT_EQ(logLines, std::vector<std::string>{" Script file : NEW.SPT closed by Halverin."});
}

TEST_F(EntryScript, SoundSwitchedByTheScriptComesBackAtTheEnd) {
    configuration.scriptPath = dir;
    writeFile("QUIET.SPT", "SOUND OFF\r\n");
    configuration.soundEnabled = true;
    startEntryScript(entryNamed("QUIET"), 2400);
    scriptStep();
    EXPECT_FALSE(configuration.soundEnabled);
    endEntryScript();
    EXPECT_TRUE(configuration.soundEnabled);
    // A session without a script leaves the setting alone.
    configuration.soundEnabled = false;
    endEntryScript();
    EXPECT_FALSE(configuration.soundEnabled);
}

}  // namespace
}  // namespace halverin
