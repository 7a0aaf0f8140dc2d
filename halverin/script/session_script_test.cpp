// The interpreter and the learner plugged into a dialled session.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "halverin/script/learning.h"
#include "halverin/script/script.h"
#include "halverin/terminal/dialling.h"
#include "halverin/testing/call_fixture.h"

namespace halverin {
namespace {

using testing::FakeLine;

// Runs a whole dialled session on a simulated line with the script hooks installed. A test
// schedules line events relative to start, puts STAR.SPT in place or leaves it out, calls run()
// and then checks the log, the bytes sent and the session flags.
class ScriptedSession : public testing::CallFixture {
protected:
    void SetUp() override {
        CallFixture::SetUp();
        ASSERT_TRUE(openConfiguredPort(1, 2400, 'N', 8, 1));
        wire->modemLines.carrier = true;
        dialState.workingConnectStrings = workingConnectStrings();
        configuration.userName = "Ada Lovelace";
        configuration.scriptTimeout = 5;
        scriptCallSites = ScriptCallSites{};
        // Routes the script's hang-up to the terminal's hook, which the first test relies on when
        // it expects hangUps to be 1.
        scriptCallSites.hangUp = [] { terminalCallSites.hangUp(1); };
        installScripts();
        std::filesystem::create_directories(configuration.scriptPath.str());
        setField(entry.scriptName, "STAR");
        path = configuration.scriptPath.str() + "STAR.SPT";
    }
    void TearDown() override {
        // The hooks are global, so a lambda set by one test would otherwise still be there for the
        // next.
        scriptCallSites = ScriptCallSites{};
        CallFixture::TearDown();
    }
    void run() { runConnectedSession("\r\nCONNECT 2400\r\n", entry, 1, tags, 1, keepDialling, resultCode); }
    // Compares whole log lines, so the text must include the leading blank.
    bool logged(std::string_view text) const {
        return std::find(logLines.begin(), logLines.end(), text) != logLines.end();
    }
    std::string path;
};

TEST_F(ScriptedSession, ScriptWaitsForTheConnectMessageAnswersAndHangsUpBelowItsMinimum) {
    // The call connects at 2400, below MINIMUM 9600, so the script must stop there and the last
    // SEND must not be reached.
    std::ofstream(path) << "RECEIVE \"CONNECT 2400\"\r\nRECEIVE \"Login:\"\r\nSEND \"*FIRST#\"\r\nSOUND ON\r\n"
                           "MINIMUM 9600\r\nSEND \"never sent\"\r\n";
    wire->at(start + 1000, [](FakeLine& w) { w.queue("Welcome\r\nLogin: "); });
    wire->at(start + 60000, [](FakeLine& w) { w.modemLines.carrier = false; });
    // Drops what was sent before the session, so that sentText() below holds the session's output
    // alone.
    wire->sent.clear();
    run();
    EXPECT_EQ(wire->sentText(), "Ada\r");
    EXPECT_EQ(hangUps, 1);
    EXPECT_TRUE(session.minimumSpeedFailed);
    EXPECT_TRUE(logged(" Minimum connect speed of 9600 baud not reached.")) << ::testing::PrintToString(logLines);
    EXPECT_FALSE(logged(" WARNING : Unexpected prompt received, at script line ")) << "no guess was needed";
    EXPECT_FALSE(session.scriptRunning);
    EXPECT_FALSE(configuration.soundEnabled) << "the script's SOUND ON lasts for the session only";
    EXPECT_NE(errorFile().find("MINIMUM CONNECTION SPEED NOT REACHED"), std::string::npos);
}

TEST_F(ScriptedSession, QuietLinesCostNoTime) {
    // Comments, an empty line and an indented line between two commands: the
    // second runs in the same virtual millisecond as the first, not at the
    // next second of the clock.
    std::ofstream(path) << "CAPTURE ON FIRST\r\n;one\r\n;two\r\n\r\n indented\r\n;three\r\nCAPTURE ON SECOND\r\n";
    // Static, so the lambda below reaches it without a capture; cleared because it outlives a
    // single run of the test.
    static std::vector<std::pair<std::string, pc::clock::Ms>> opened;
    opened.clear();
    scriptCallSites.captureOn = [](std::string_view file) { opened.emplace_back(file, pc::clock::readMs()); };
    wire->at(start + 10000, [](FakeLine& w) { w.modemLines.carrier = false; });
    run();
    ASSERT_EQ(opened.size(), 2u);
    // Different names show that both CAPTURE commands ran, not one of them twice.
    EXPECT_NE(opened[0].first, opened[1].first);
    EXPECT_EQ(opened[1].second, opened[0].second);
}

// No STAR.SPT is written here, which is what makes the session learn one. The line sends nothing
// more before the carrier drops, so the learnt file holds only its heading and an empty line.
TEST_F(ScriptedSession, MissingScriptIsLearntAndClosedAtTheEnd) {
    wire->at(start + 3000, [](FakeLine& w) { w.modemLines.carrier = false; });
    run();
    EXPECT_FALSE(session.learning);
    // Binary mode keeps the carriage returns, which are part of the expected text.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ";Script file for STARLIGHT BBS\r\n\r\n");
    EXPECT_TRUE(logged(" Learning Script file : STAR.SPT"));
    EXPECT_TRUE(logged(" Script file : STAR.SPT closed by Halverin."));
}

}  // namespace
}  // namespace halverin
