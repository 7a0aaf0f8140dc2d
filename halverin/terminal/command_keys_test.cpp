/*
 * Drives the command keys through the same keyboard step that the connected session uses, and
 * checks what reaches a fake line, the screen, the log and the global session. Keys are scripted
 * as numbers and read one per step, so the hook, the intercepted set and the sending all take
 * part. Questions and windows opened by a command take their answers from the same list of keys.
 * Waiting times are measured on the program's own clock.
 */
#include "halverin/terminal/command_keys.h"

#include <gtest/gtest.h>

#include "halverin/common/screen.h"
#include "halverin/display/display.h"
#include "halverin/testing/terminal_fixture.h"
#include "pc/core/machine.h"
#include "ui/text.h"

namespace halverin {
namespace {

class CommandKeys : public testing::TerminalScreenTest {
protected:
    void SetUp() override {
        TerminalScreenTest::SetUp();
        // The base fixture goes first; the hook is then set again so that each test starts with
        // the command keys enabled, even after one that disabled them.
        installCommandKeyHook();
    }
    // Keys through the connected session's keyboard step, one step each.
    void type(const std::vector<int>& keys) {
        // Keys that a command reads for itself are used up inside the step, so there can be fewer
        // steps than keys.
        ui::scriptKeys(keys);
        while (ui::keyPressed()) onlineKeyboardStep();
    }
    // The log is closed before it is read, so that the file holds all lines. A test that needs
    // more log lines afterwards has to open it again.
    std::string logText() {
        closeLog();
        return readFile("HALVERIN.LOG");
    }
};

TEST_F(CommandKeys, WhatReachesTheLine) {
    struct Case {
        std::string_view what;
        std::vector<int> keys;
        std::string sent;
        DisplayType display = DisplayType::teletype;
        bool destructive = true;
    };
    // In the last case the first 137 disables the commands, so 163 and 8 go out as bytes. The next
    // two 137 enable and disable again, and the final 163 is sent too: three bytes in all.
    const Case cases[] = {
        {"plain keys", {'a', 'B', 13, 27}, "aB\r\x1b"},
        {"destructive backspace", {8}, "\b \b"},
        {"plain backspace", {8}, "\b", DisplayType::teletype, false},
        {"command keys are not sent", {146, 146, 147, 147, 187, 201, 209, 175, 27, 27}, "\x1b"},  // ESC closes ALT-V's view
        {"ALT-X sends XOFF", {173}, "\x13"},
        {"teletype cursor keys as codes", {200, 208}, "\xc8\xd0"},
        {"ANSI cursor keys as sequences", {200, 208, 205, 203, 199, 207, 138, 211, 246},
         "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[K\x1b[M\x7f\x1b[H\x1b[2J", DisplayType::ansi},
        {"mouse keys never", {128, 129, 130, 131, 132, 133, 'z'}, "z"},
        {"reduced set: ALT-H and Backspace go out, ALT-= stays", {137, 163, 8, 137, 137, 163}, "\xa3\b\xa3"},
    };
    for (const Case& c : cases) {
        wire->sent.clear();
        // The whole session is replaced, so the full set and the hook must be put back by hand;
        // otherwise a case that ends with the reduced set would change the next one.
        session = SessionState{};
        session.interceptedKeys = fullKeySet();
        installCommandKeyHook();
        session.displayType = c.display;
        session.destructiveBackspaceOn = c.destructive;
        type(c.keys);
        EXPECT_EQ(sent(), c.sent) << c.what;
    }
    EXPECT_EQ(hangUps, 0);  // ALT-H with the command keys disabled hangs nothing up
    // The last case toggles three times, an odd number, so it must end with the reduced set.
    EXPECT_EQ(session.interceptedKeys, reducedKeySet());
}

TEST_F(CommandKeys, APasswordTypedForTheUserGoesOutWholeAndEchoesMasked) {
    session.echoOn = true;
    // The second string marks each key as secret or not: the two letters are, the return is not.
    // Its length is given because the closing zero byte would otherwise end the string early.
    ui::setPendingKeys("ab\r", std::string("\1\1\0", 3));
    while (!ui::pendingKeys().empty()) onlineKeyboardStep();
    EXPECT_EQ(sent(), "ab\r");
    EXPECT_EQ(ui::trimRight(ui::rowText(1)), "**");
}

TEST_F(CommandKeys, TogglesAndTheirOnlineCondition) {
    // Opened at the start because the lines about extended keystrokes, checked at the end, are
    // written to it.
    ASSERT_TRUE(openLog(false));
    type({146, 166, 148, 153});  // ALT-E, ALT-L, ALT-T, ALT-P
    EXPECT_TRUE(session.echoOn);
    EXPECT_TRUE(session.lineFeedsOn);
    EXPECT_FALSE(session.destructiveBackspaceOn);
    EXPECT_TRUE(session.printerCaptureOn);
    type({'q', 13});
    EXPECT_EQ(ui::trimRight(ui::rowText(1)), "q");  // local echo, CR as a line end
    // Echo and line feeds are both on, so the return goes back to column one and down to row 2,
    // although one byte was sent for it.
    EXPECT_EQ(ui::cursor().row, 2);
    const pc::clock::Ms beforeBreak = pc::clock::nowMs();
    type({176});  // ALT-B
    EXPECT_EQ(wire->breaks, (std::vector<bool>{true, false}));
    EXPECT_EQ(pc::clock::nowMs() - beforeBreak, 1000) << "a network line's break is not held: only the message waits";

    wire->modemLines.carrier = false;  // offline, outside terminal mode
    // The same keys as before with no carrier: ALT-T alone takes effect, which turns destructive
    // backspace on again. The counts of breaks and sent bytes stay as they were.
    type({146, 166, 148, 176, 173});
    EXPECT_TRUE(session.echoOn);
    EXPECT_TRUE(session.lineFeedsOn);
    EXPECT_TRUE(session.destructiveBackspaceOn);  // ALT-T works always
    EXPECT_EQ(wire->breaks.size(), 2u);
    EXPECT_EQ(sent(), "q\r");

    type({137, 137});
    const std::string u = "         " + std::string(1, static_cast<char>(179));
    EXPECT_EQ(logText(), u + " Extended keystrokes disabled.\r\n" + u + " Extended keystrokes re-enabled.\r\n");
}

// The fake line reports settings of its own, which makes lineHoldsBreak true and leaves the
// configured break length in force. Row 14 is copied at the moment the break starts, to prove that
// the window was already on the screen.
TEST_F(CommandKeys, BreakOnADeviceLineIsHeldWithItsMessageShown) {
    // A line with settings of its own, as a serial device has.
    struct DeviceLine : testing::FakeLine {
        bool currentSettings(pc::LineSettings& out) override {
            out = pc::LineSettings{};
            return true;
        }
        void setBreak(bool on) override {
            FakeLine::setBreak(on);
            if (on) shownAtBreak = ui::rowText(14);
        }
        std::string shownAtBreak;
    };
    auto line = std::make_unique<DeviceLine>();
    // Ownership of the line passes to attachLine below, so a plain pointer is kept for the checks.
    DeviceLine* device = line.get();
    device->modemLines.carrier = true;
    serialClose(true);
    pc::attachLine(1, std::move(line));
    ASSERT_TRUE(openConfiguredPort(1, 2400, 'N', 8, 1));
    const pc::clock::Ms before = pc::clock::nowMs();
    type({176});
    EXPECT_EQ(device->breaks, (std::vector<bool>{true, false}));
    EXPECT_NE(device->shownAtBreak.find(" SENDING BREAK "), std::string::npos) << device->shownAtBreak;
    // The length counts hundredths of a second, hence the factor 10 to milliseconds. The other
    // 1000 is the one-second message that follows the break.
    EXPECT_EQ(pc::clock::nowMs() - before, 10L * serialPort.breakLength + 1000);
}

// Each answer is read by the question inside the command. Upper and lower case Y agree; any other
// key used here keeps the type.
TEST_F(CommandKeys, DisplayTypeQuestion) {
    type({178, 'n'});
    EXPECT_EQ(session.displayType, DisplayType::teletype);
    type({178, 'Y'});
    EXPECT_EQ(session.displayType, DisplayType::ansi);
    type({178, 13});  // ENTER is not "Y"
    EXPECT_EQ(session.displayType, DisplayType::ansi);
    type({178, 'y'});
    EXPECT_EQ(session.displayType, DisplayType::teletype);
}

TEST_F(CommandKeys, NotesInTheLog) {
    ASSERT_TRUE(openLog(false));
    std::vector<int> note{177};
    // Five characters more than the field holds: 65 are typed, 60 are kept and logged, and the
    // surplus is not sent to the line either.
    const std::string text(kNoteMax + 5, 'n');
    note.insert(note.end(), text.begin(), text.end());
    note.push_back(13);
    type(note);
    type({177, 13});        // empty: nothing
    type({177, 'x', 27});   // ESC: nothing
    type({177, 'f', 196});  // F10 saves
    const std::string u = "         " + std::string(1, static_cast<char>(179));
    EXPECT_EQ(logText(), u + " NOTE: " + std::string(kNoteMax, 'n') + "\r\n" + u + " NOTE: f\r\n");
    EXPECT_EQ(sent(), "");

    // The log not enabled: the message only.
    configuration.logEnabled = false;
    std::string shown;
    // The message stays for one second and type does not return before that, so the look at row 14
    // is scheduled beforehand for the middle of it.
    wire->at(pc::clock::nowMs() + 500, [&](testing::FakeLine&) { shown = ui::rowText(14); });
    type({177});
    EXPECT_NE(shown.find(" LOG FILE NOT ENABLED! "), std::string::npos) << shown;
}

// The fake line keeps carrier after the hang-up, as a cable that forces it would, so the end of
// the call must come from carrierIgnored.
TEST_F(CommandKeys, HangUpOnALineThatKeepsCarrier) {
    type({163, 'n'});
    EXPECT_EQ(hangUps, 0);
    EXPECT_TRUE(lineOnline());
    type({163, 'y'});
    EXPECT_EQ(hangUps, 1);
    EXPECT_TRUE(session.endedWithAltH);
    EXPECT_FALSE(lineOnline());  // carrier is still there but the call is over
    type({163, 'y'});
    EXPECT_EQ(hangUps, 1);       // offline now: ALT-H does nothing
    wire->modemLines.carrier = false;
    pc::waitMs(10);
    // This check also prepares the last one: asking lineOnline while carrier is down is what
    // clears carrierIgnored.
    EXPECT_FALSE(lineOnline());
    wire->modemLines.carrier = true;  // carrier rises again: a new call
    pc::waitMs(10);
    EXPECT_TRUE(lineOnline());
}

TEST_F(CommandKeys, TerminalModeOfflineKeys) {
    session.terminalModeActive = true;
    wire->modemLines.carrier = false;
    pc::waitMs(10);
    configuration.modemStrings.resetString.assign("ATZ^M");
    // An empty string makes F5 send nothing, so the expected text goes straight from the reset
    // string to the prefix. The prefix keeps its "^M" as two characters because it is sent
    // unconverted.
    configuration.modemStrings.initString.assign("");
    configuration.modemStrings.mercuryPrefix.assign("^M13");
    session.lastCommandLine = "ATDT123\r";
    type({190, 191, 192, 193});  // F4 F5 F6 and F3 follow below
    type({189});
    // Backspace works offline here because terminal mode is active; outside it the destructive
    // form would send nothing.
    type({8});
    EXPECT_EQ(sent(), std::string("ATZ\r") + "^M13" + "ATDT123\r" + "\b \b");
    ui::writeText(1, 10, 7, "junk");
    type({ui::key::f(7)});
    EXPECT_EQ(ui::trim(ui::rowText(1)), bannerLine());
    EXPECT_EQ(ui::trim(ui::rowText(10)), "");
    EXPECT_EQ(ui::cursor().row, 3);

    // Online the same keys do nothing.
    wire->sent.clear();
    wire->modemLines.carrier = true;
    pc::waitMs(10);
    type({189, 190, 191, 192});
    EXPECT_EQ(sent(), "");
}

TEST_F(CommandKeys, PlugPointsAreCalledWhenThere) {
    // Static, because the call sites are plain function pointers and a lambda that captures cannot
    // be stored in one.
    static std::vector<std::string> calls;
    calls.clear();
    commandKeyCallSites.showHelpPage = [](HelpScreen p) { calls.push_back("help" + std::to_string(int(p))); };
    commandKeyCallSites.showProtocolList = [](bool up) {
        calls.push_back(up ? "upload" : "download");
        // Checked from inside the call, since the flag is already false again by the time type
        // returns.
        EXPECT_TRUE(session.transferRunning);
    };
    commandKeyCallSites.playMacro = [](int key) { ui::setPendingKeys("M" + std::to_string(key)); };
    type({187, 188, 201, 209});
    session.terminalModeActive = true;
    type({187});
    wire->modemLines.carrier = false;
    pc::waitMs(10);
    type({187, 201});
    // The help numbers follow the order of HelpScreen: F1 gives 0 outside terminal mode, 1 online
    // and 2 offline, and F2 gives 3. The offline Page Up adds no entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"help0", "help3", "upload", "download", "help1", "help2"}));
    EXPECT_FALSE(session.transferRunning);
    wire->modemLines.carrier = true;
    pc::waitMs(10);
    session.terminalModeActive = false;
    type({232});  // ALT-F1: the macro's keys come next
    // No new keys are scripted; the loop in type runs on for any macro keys still pending. The
    // macro key itself is intercepted, so the line gets "M232" and nothing before it.
    type({});
    EXPECT_EQ(sent(), "M232");
    // The table is global, so the test's own functions are taken out before another test can call
    // them.
    commandKeyCallSites = CommandKeyCallSites{};
}

}  // namespace
}  // namespace halverin
