/*
 * Runs whole sessions against a fake line, with stubs plugged into the call sites, and checks the
 * log lines, the session record, the port settings and the values handed back. Line events are
 * scheduled before run(), which returns only when the session is over, so each case needs
 * something that drops the carrier. Tests that loop over cases call SetUp and TearDown themselves
 * for a fresh state per case; gtest calls both once more around the test, so they must bear
 * repetition.
 */
#include "halverin/terminal/connected_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halverin/terminal/dialling.h"
#include "halverin/testing/call_fixture.h"

namespace halverin {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::FakeLine;

// The capture name takes T, h, e, 4, 2, n, d and S, skipping the space, and stops at eight. In the
// log line the 17 characters of the name are padded with 13 spaces to 30, and the leading m of the
// number selects MERCURY.
TEST(SessionRules, CaptureNameAndConnectedLineFromTheEntry) {
    DirectoryEntry e;
    setField(e.name, "The 42nd St. BBS!");
    EXPECT_EQ(proposedCaptureName(e), "The42ndS.CAP");
    setField(e.number, "m555");
    EXPECT_EQ(connectedToLogLine(e), " Connected To The 42nd St. BBS!             (Using MERCURY)");
    // The trailing spaces check that the name is trimmed before it is compared with the manual
    // entry name.
    setField(e.name, "MANUALLY DIALLED NUMBER       ");
    setField(e.number, "0123 456");
    EXPECT_EQ(connectedToLogLine(e), " Connected To 0123 456                      (Using BRITISH TELECOM)");
}

// A session entered with carrier on, as dialEntry enters it.
class ConnectedSession : public testing::CallFixture {
protected:
    void SetUp() override {
        CallFixture::SetUp();
        // Opened at 9600, so that any other bit rate found later must come from the connect
        // message.
        ASSERT_TRUE(openConfiguredPort(1, 9600, 'N', 8, 1));
        wire->modemLines.carrier = true;
        // dialEntry normally fills this table; these tests enter the session directly.
        dialState.workingConnectStrings = workingConnectStrings();
        // The list is static and would otherwise carry over from the test before.
        calls.clear();
    }
    // The offset counts from start, not from the call of run(), so a second session in one test
    // must set start again.
    void carrierOffAt(pc::clock::Ms offsetMs) {
        wire->at(start + offsetMs, [](FakeLine& w) { w.modemLines.carrier = false; });
    }
    void run(std::string_view message = "\r\nCONNECT 2400\r\n", int index = 1) {
        runConnectedSession(message, entry, 1, tags, index, keepDialling, resultCode);
    }
    // Matches a whole log line, not a part of one.
    bool logged(std::string_view text) const {
        return std::find(logLines.begin(), logLines.end(), text) != logLines.end();
    }
    // Static because the call sites are plain function pointers: the stubs cannot capture the
    // fixture.
    static inline std::vector<std::string> calls;  // what the plugged-in modules were asked
};

TEST_F(ConnectedSession, ConnectMessageSetsTheUnlockedPortAndTheCallSpeed) {
    struct Case {
        bool locked;
        std::string_view message;
        long uartSpeed;
        std::uint16_t callSpeed;
    };
    // The locked row keeps the 9600 of SetUp. For 12000 the exact divisor would be 9.6; cut to 9
    // it gives 115200 / 9 = 12800 on the port, while the call speed stays as the modem reported
    // it. A bare CONNECT means 300.
    const Case cases[] = {
        {false, "\r\nCONNECT 2400/ARQ\r\n", 2400, 2400},
        {true, "\r\nCONNECT 2400/ARQ\r\n", 9600, 2400},
        {false, "ATDT555\r\r\nCONNECT 12000\r\n", 12800, 12000},  // divisor 115200 / 12000 = 9
        {false, "\r\nCONNECT\r\n", 300, 300},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        SetUp();
        configuration.modemStrings.portLocked = k.locked;
        carrierOffAt(5000);
        run(k.message);
        EXPECT_EQ(wire->settings.back().bitRate, k.uartSpeed);
        EXPECT_EQ(session.callSpeed, k.callSpeed);
        EXPECT_TRUE(logged(" Baud " + std::to_string(k.callSpeed)));
        EXPECT_EQ(session.connectMessage.find('\r'), std::string::npos);
        TearDown();
    }
}

TEST_F(ConnectedSession, TimeOverMidnightIsAddedToTheEntryAndLogged) {
    // The session starts at 23:59:30 after the second of settling and ends at 00:00:30, so a plain
    // subtraction of the two times would go negative. The clock must be set before start is read
    // from it.
    pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{23, 59, 29, 0});
    start = pc::clock::nowMs();
    entry.timeOnLine = 100;
    // Two tags are set so that the test can tell clearing entry 4 from clearing them all.
    tags[0] = tags[3] = true;
    carrierOffAt(61000);  // a second of settling after the connect message, then 60 s
    run("\r\nCONNECT 2400\r\n", 4);
    EXPECT_EQ(entry.timeOnLine, 160);
    EXPECT_TRUE(logged(" Time Connected 00:01:00"));
    EXPECT_TRUE(tags[0]);
    EXPECT_FALSE(tags[3]);
    EXPECT_FALSE(keepDialling);
}

TEST_F(ConnectedSession, FirstCallOutsideTheAutoDiallerOffersACaptureFile) {
    struct Case {
        const char* what;
        std::uint16_t calls;
        bool autoDialler;
        bool asked;
    };
    for (const Case& k : {Case{"first call", 1, false, true}, Case{"second call", 2, false, false},
                          Case{"auto dialler", 1, true, false}}) {
        SCOPED_TRACE(k.what);
        SetUp();
        // Set directly, because the increment in dialAttempt is bypassed here.
        entry.numberOfCalls = k.calls;
        autoDiallerSession = k.autoDialler;
        sessionCallSites.captureNameWindow = [](std::string_view proposed) {
            calls.push_back("name " + std::string(proposed));
            return std::string("NEWSYS.CAP");
        };
        sessionCallSites.openCapture = [](std::string_view name) {
            calls.push_back("open " + std::string(name));
            return true;
        };
        std::string question;
        // Row 25 is read while the key is being delivered, since later status lines overwrite the
        // question. The hook refers to a local variable, which is fine because the session
        // replaces the hook and finally removes it before run() returns.
        ui::setKeyHook([&question](int&) {
            question = ui::rowText(25);
            return ui::HookResult::Deliver;
        });
        ui::scriptKeys({'y'});
        carrierOffAt(5000);
        run();
        if (k.asked) {
            EXPECT_THAT(question, HasSubstr(std::string(kNewSystemQuestion)));
            // STARLIGHT BBS is cut to eight letters for the proposal, but the name the window
            // returns is the one opened.
            EXPECT_EQ(calls, (std::vector<std::string>{"name STARLIGH.CAP", "open NEWSYS.CAP"}));
            EXPECT_TRUE(logged(" Capture file for new system : NEWSYS.CAP Opened."));
        } else {
            EXPECT_TRUE(calls.empty());
        }
        TearDown();
    }
}

TEST_F(ConnectedSession, ExistingScriptRunsAndAMissingOneIsLearnt) {
    const auto installModules = [] {
    sessionCallSites.startScript = [](std::string_view path) {
        calls.push_back("run " + std::string(path));
        return true;
    };
    sessionCallSites.scriptStep = [] {
        calls.push_back("step");
        // The list holds "run" and the starting step first, so its third item is the first step
        // made inside the loop, where the result is compared with the marker.
        return std::string(calls.size() == 3 ? kScriptTimeOutMarker : "");
    };
    sessionCallSites.stopScript = [] { calls.push_back("stop"); };
    sessionCallSites.startLearning = [](const DirectoryEntry& e, std::string_view path) {
        calls.push_back("learn " + fieldText(e.name) + " " + std::string(path));
        return true;
    };
    sessionCallSites.stopLearning = [](bool byUser) {
        calls.push_back(byUser ? "stop learning by user" : "stop learning");
        return true;
    };
    };
    installModules();
    // The folder exists but STAR.SPT does not, which leads to learning.
    std::filesystem::create_directories(configuration.scriptPath.str());
    setField(entry.scriptName, "STAR");
    const std::string path = configuration.scriptPath.str() + "STAR.SPT";

    carrierOffAt(5000);
    run();
    EXPECT_EQ(calls, (std::vector<std::string>{"learn STARLIGHT BBS " + path, "stop learning"}));
    EXPECT_TRUE(logged(" Learning Script file : STAR.SPT"));
    EXPECT_TRUE(logged(" Script file : STAR.SPT closed by Halverin."));
    EXPECT_FALSE(session.learning);

    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next session looks for it.
    std::ofstream(path) << "SEND \"HELLO\"\r\n";  // the next call runs it
    calls.clear();
    wire->modemLines.carrier = true;
    start = pc::clock::nowMs();
    carrierOffAt(5000);
    run();
    // An assertion, because the indexing below needs these elements.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "run " + path);
    EXPECT_EQ(calls[1], "step") << "the first step reads the first line";
    EXPECT_EQ(calls.back(), "stop");
    EXPECT_EQ(resultCode, kResultNoDataOrScriptTimeOut) << "the script reported its time-out";
    EXPECT_FALSE(session.scriptRunning);
}

// A remote that says goodbye and hangs up at once: its last line still reaches the screen.
TEST_F(ConnectedSession, WhatArrivesWithTheCarrierLossIsShown) {
    // Text and carrier loss come in one event, so the loop sees the carrier gone before it can
    // read the text.
    wire->at(start + 2000, [](FakeLine& w) {
        w.queue("\r\nGoodbye, see you soon!\r\n");
        w.modemLines.carrier = false;
    });
    run();
    EXPECT_NE(screenText().find("Goodbye, see you soon!"), std::string::npos) << screenText();
}

TEST_F(ConnectedSession, LogOffLinesNameHowTheSessionEnded) {
    struct Case {
        bool altH;
        bool autoDialler;
        std::string_view line;
    };
    for (const Case& k : {Case{true, false, " Alt H used to terminate session."}, Case{false, false, " Logged off."},
                          Case{false, true, " Logged off by Auto Dialler."}}) {
        SCOPED_TRACE(k.line);
        SetUp();
        autoDiallerSession = k.autoDialler;
        if (k.altH) {
            // Stands in for the real command key handler: it drops the carrier and leaves the mark
            // that selects the log-off line.
            terminalCallSites.handleCommandKey = [](int key) {
                if (key != 163) return;
                modemLine->modemLines.carrier = false;
                session.endedWithAltH = true;
            };
            keysAt(3000, {163});
        }
        // Ends the cases without a key; the key case is over at about 3 seconds.
        carrierOffAt(20000);
        run();
        EXPECT_TRUE(logged(k.line));
        EXPECT_EQ(logged(" AUTO DIALLER SESSION"), k.autoDialler);
        if (k.altH) {
            // 0xA3 is 163, the key's own code as a byte.
            EXPECT_EQ(wire->sentText().find('\xa3'), std::string::npos) << "a command key, never sent";
        }
        TearDown();
    }
}

TEST_F(ConnectedSession, AutoDiallerWatchdogsHangUp) {
    struct Case {
        const char* what;
        std::uint32_t maximumSeconds;
        bool remoteTalks;  // a byte every 10 s
        std::uint8_t result;
        std::string error;
        // Milliseconds from start to the hang-up, with one second of settling included: 1 + 30 and
        // 1 + 120 seconds. The check adds 4000 for what follows and allows 1500 either way.
        double endsAfterMs;
    };
    const Case cases[] = {
        {"maximum time", 30, true, kResultMaximumTimeExceeded,
         " ERROR #30 - MAXIMUM AUTO DIALLER CONNECTION TIME EXCEEDED! ", 31000},
        {"no data", 0, false, kResultNoDataOrScriptTimeOut,
         " ERROR #8 - AUTO DIAL HALTED - NO DATA RECEIVED FROM STARLIGHT BBS! ", 121000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        autoDiallerSession = true;
        session.maximumConnectSeconds = k.maximumSeconds;
        // A byte every 10 seconds keeps restarting the quiet period, so only the maximum time can
        // end this case.
        if (k.remoteTalks)
            for (int s = 10; s < 600; s += 10) wire->at(start + s * 1000, [](FakeLine& w) { w.queue("."); });
        // Far beyond both limits: if a watchdog failed to act, the session would end here and miss
        // the expected time.
        carrierOffAt(600000);
        run();
        EXPECT_EQ(resultCode, k.result);
        EXPECT_THAT(errorFile(), HasSubstr(k.error));
        EXPECT_EQ(hangUps, 1);
        // The hang-up comes when the limit is reached (the error window follows it).
        EXPECT_NEAR(static_cast<double>(pc::clock::nowMs() - start), k.endsAfterMs + 4000, 1500);
        TearDown();
    }
}

TEST_F(ConnectedSession, MinimumSpeedFailureUnderTheAutoDiallerDialsAgain) {
    for (bool autoDialler : {true, false}) {
        SetUp();
        autoDiallerSession = autoDialler;
        std::filesystem::create_directories(configuration.scriptPath.str());
        // The stubs do not read the file; it has to exist so that the script is started rather
        // than learnt.
        std::ofstream(configuration.scriptPath.str() + "FAST.SPT") << "MINIMUM 9600\r\n";
        setField(entry.scriptName, "FAST");
        sessionCallSites.startScript = [](std::string_view) { return true; };
        // Called first from the script start, before the loop, so the carrier is already gone when
        // the loop tests it. No timed carrier loss is needed.
        sessionCallSites.scriptStep = [] {
            // MINIMUM 9600 on a 2400 call: the script hangs up.
            if (session.callSpeed < 9600) {
                session.minimumSpeedFailed = true;
                modemLine->modemLines.carrier = false;
            }
            return std::string();
        };
        tags[0] = true;
        run();
        // The tag is cleared in both cases, but dialling continues only under the auto dialler.
        EXPECT_EQ(keepDialling, autoDialler);
        EXPECT_FALSE(tags[0]);
        TearDown();
    }
}

}  // namespace
}  // namespace halverin
