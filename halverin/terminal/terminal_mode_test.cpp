/*
 * Checks terminal mode in two layers. The first tests call the naming, connect speed and status
 * text functions directly with tables of inputs. The later ones run runTerminalMode from start to
 * end against a fake modem line on a virtual clock. That call blocks until ESC is read with no
 * carrier, so a test schedules its line events, screen samples and keys beforehand and checks the
 * sent bytes, log lines and session afterwards. Configuration, session and call sites are globals
 * that the fixture sets afresh; a test that changes other globals puts them back itself.
 */
#include "halverin/terminal/terminal_mode.h"

#include <gtest/gtest.h>

#include "pc/modem/modem_command.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/status_bar.h"
#include "halverin/terminal/command_keys.h"
#include "halverin/testing/fake_line.h"
#include "halverin/testing/machine.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/devices/speaker.h"
#include "pc/core/wait.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {
namespace {

using testing::FakeLine;

TEST(TerminalRules, DialledNumberOfTheLastCommand) {
    struct Case {
        std::string_view text;
        std::string_view number;
    };
    // The scan runs backwards from the last character but one and stops at the first that is not a
    // digit, blank or hyphen. For "ATDT 0123-456789" it stops at the second T, and the rest is
    // trimmed. For "ATZ" it looks at T first, so Z is left. "AUTO ANSWER MODE" is returned before
    // the scan, which would cut it down to "E".
    const Case cases[] = {
        {"ATDT 0123-456789\r", "0123-456789"},
        {"ATDT 0123 456789\r", "0123 456789"},
        {"ATDT5551234", "5551234"},
        {"ATZ", "Z"},  // the final character is never examined
        {"ATZ\r", "Z"},
        {"ATDTX", "X"},
        {"12 34", "12 34"},  // no other character: the whole text
        {"7", "7"},
        {"", ""},
        {"ATDT 127.0.0.1:6400\r", "6400"},  // the number rule alone; connections use connectionNameOf
        {"AUTO ANSWER MODE", "AUTO ANSWER MODE"},
    };
    for (const Case& c : cases) EXPECT_EQ(dialledNumberOf(c.text), c.number) << c.text;
}

TEST(TerminalRules, ConnectionIsNamedByTheHostOrNumberDialled) {
    struct Case {
        std::string_view text;
        std::string_view name;
    };
    // A host wins over the number rule. In "AT&D2 X4 DT telnet.example.net;" the D after & is
    // skipped, the next D starts the dial command, then the T and the closing semicolon are
    // dropped. "555-0100,," holds only telephone characters, so it counts as a number; the
    // backward scan then stops at the first of the two commas and leaves the second as the name.
    const Case cases[] = {
        {"ATDT localhost\r", "localhost"},
        {"ATDT 127.0.0.1:46404\r", "127.0.0.1:46404"},
        {"atdp bbs.example.org:23", "bbs.example.org:23"},
        {"ATD [::1]:2323\r", "[::1]:2323"},
        {"AT&D2 X4 DT telnet.example.net;\r", "telnet.example.net"},
        {"ATDT 0123 456789\r", "0123 456789"},  // numbers keep the rule of the number at the end
        {"ATDT 555-0100,,\r", ","},
        {"ATZ\r", "Z"},
        {"hello there", "e"},
        {"", ""},
        {"AUTO ANSWER MODE", "AUTO ANSWER MODE"},
    };
    for (const Case& c : cases) EXPECT_EQ(connectionNameOf(c.text), c.name) << c.text;
}

TEST(TerminalRules, LockedPortSpeedLastMatchWins) {
    Configuration defaults = defaultConfiguration("/tmp/");
    std::array<std::string, 11> strings;
    for (std::size_t i = 0; i < strings.size(); ++i)
        strings[i] = std::string(std::string_view(defaults.modemStrings.connectStrings[i]));
    struct Case {
        std::string_view message;
        std::uint16_t speed;
    };
    // The order of the strings decides: "CONNECT 12000" also contains the text "CONNECT 1200", and
    // the later, longer match overwrites the earlier one. Index 0 is never compared; 300 is the
    // starting value that stays when nothing matches, as for a bare "CONNECT" or "NO CARRIER".
    const Case cases[] = {{"CONNECT 12000", 12000}, {"CONNECT 1200", 1200},      {"CONNECT", 300},
                          {"CONNECT 57600/ARQ", 57600}, {"CONNECT 14400", 14400}, {"NO CARRIER", 300}};
    for (const Case& c : cases) EXPECT_EQ(connectSpeedOf(c.message, strings), c.speed) << c.message;
}

TEST(TerminalRules, ConnectMessageAndSpeedText) {
    EXPECT_EQ(connectMessagePart("xx CONNECT 2400\rjunk"), "CONNECT 2400");
    // Without "CONNECT" in it the message is kept whole, up to a CR if there is one.
    EXPECT_EQ(connectMessagePart("RING"), "RING");
    EXPECT_EQ(connectSpeedText("CONNECT 2400"), "2400 ");
    EXPECT_EQ(connectSpeedText("CONNECT 57600/V42"), "57600");
    EXPECT_EQ(connectSpeedText("CONNECT"), "     ");
}

TEST(TerminalRules, ConnectionTimeOverMidnight) {
    // The end is a smaller second of the day than the start, so the day change has to be added: 10
    // seconds up to midnight and 10 after it make 20.
    EXPECT_EQ(formatHms(elapsedSeconds(86390, 10)), "00:00:20");
    EXPECT_EQ(formatHms(elapsedSeconds(10, 70)), "00:01:00");
    EXPECT_EQ(formatHms(90061), "25:01:01");  // hours are not limited to 24
}

TEST(TerminalRules, OfflineStatusTextIsCentred) {
    const std::string text = offlineStatusText();
    ASSERT_EQ(text.size(), 80u);
    EXPECT_EQ(ui::trim(text), "HALVERIN version 1.50 Terminal       F1 for HELP - ESC exits");
    // The text is 60 characters long, which leaves 20 blanks in 80 columns, 10 on either side.
    EXPECT_EQ(text.find('H'), 10u);
}

TEST(TerminalRules, StatusBarFields) {
    configuration = defaultConfiguration("/tmp/");
    session = SessionState{};
    session.connectMessage = "CONNECT 2400";
    serialPort.lastSpeed = 2400;
    terminalEntryName = ui::fitTo("0123 456789", 30);
    markStatusBarStale();
    const std::string bar = terminalStatusBar(86390, 10);
    const std::string b(1, static_cast<char>(179));
    // The session started at second 86390 and it is now second 10, so the connected time reads 20
    // seconds while the time of day reads 00:00:10.
    EXPECT_EQ(bar, ui::fitTo("0123 456789", 30) + b + "TTY  " + b + "2400 " + b + "2400    8-N-1" + b + "00:00:20" +
                       b + "00:00:10" + b + "    ");
    // Seven fields of 30, 5, 5, 13, 8, 8 and 4 columns make 73, and six separators bring it to 79.
    // The leading blank on the screen fills the 80th column.
    EXPECT_EQ(bar.size(), 79u);
    configuration.modemStrings.portLocked = true;
    markStatusBarStale();  // the port field is recomputed only when stale outside terminal mode
    session.printerCaptureOn = true;
    session.displayType = DisplayType::ansi;
    const std::string locked = terminalStatusBar(0, 0);
    EXPECT_NE(locked.find(b + "ANSI " + b), std::string::npos);
    EXPECT_NE(locked.find(b + "L2400   8-N-1" + b), std::string::npos);
    // The last field is 4 wide and starts at index 75 of 79; printer capture shows as P in its
    // third column.
    EXPECT_EQ(locked.substr(75, 3), "  P");
}

TEST(TerminalRules, FindConnectLineSearchesUpwardsFromTheCursor) {
    ui::resetVideo();
    ui::writeText(1, 2, 7, "  CONNECT 1200  ");
    ui::writeText(1, 4, 7, "   CONNECT 2400/ARQ ");
    ui::writeText(1, 8, 7, "CONNECT 9600");
    // The search starts on row 6, so row 8 below the cursor is not looked at, and row 4 is met
    // before row 2.
    ui::setCursor(1, 6);
    EXPECT_EQ(findConnectLine(), "CONNECT 2400/ARQ");
    ui::setCursor(1, 1);
    EXPECT_EQ(findConnectLine(), "");
}

// Terminal mode on COM1 against a scripted modem on the virtual clock.
class TerminalLoop : public ::testing::Test {
protected:
    void SetUp() override {
        testing::startHeadlessScreen();
        // Fifteen seconds before midnight, so that a call lasting longer than this crosses the day
        // change and exercises the wrap of the seconds since midnight.
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{23, 59, 45, 0});
        pc::resetMachine();
        wire = testing::wireCom1();
        programDir = testing::makeTemporaryDirectory("halverin-terminal-");
        ASSERT_FALSE(programDir.empty());
        // Error reports go to HALVERIN.ERF in the program directory.
        configuration = defaultConfiguration(programDir + "/");
        configuration.soundEnabled = false;
        session = SessionState{};
        logLines.clear();
        hangUps = 0;
        // All entries go back to null first. The modem test and the string conversion stay null,
        // so terminal mode decides by data set ready and compares the connect strings as stored.
        terminalCallSites = TerminalCallSites{};
        // Must return true: on false terminal mode switches logEnabled off and writes no log
        // lines.
        terminalCallSites.openLog = [](bool) { return true; };
        terminalCallSites.closeLog = [] { return true; };
        terminalCallSites.writeLogLine = [](bool, std::string_view text) { logLines.emplace_back(text); };
        terminalCallSites.hangUp = [](int) { ++hangUps; };
        terminalCallSites.handleCommandKey = handleCommandKey;
        // Base of the offsets in the tests. It has to be read after the switch to the virtual
        // clock, or the scheduled times would belong to another clock.
        start = pc::clock::nowMs();
    }
    void TearDown() override {
        serialClose(true);
        terminalCallSites = TerminalCallSites{};
        pc::resetMachine();
        ui::resetKeyboard();
        pc::clock::useReal();
        std::filesystem::remove_all(programDir);
    }

    // A modem that answers the dial command (ending in CR) with CONNECT, then carrier.
    void answerDialWithConnect() {
        // Collects every byte sent and reacts to the first CR that comes after an "ATD". The lone
        // CR sent on entering terminal mode is therefore passed over, and the answered flag keeps
        // later CRs from connecting again. Carrier follows 400 ms after the connect line is
        // queued, inside the 1000 ms for which terminal mode holds back what follows that line.
        wire->onTransmit = [this](FakeLine& l, std::uint8_t byte) {
            dialled += static_cast<char>(byte);
            if (answered || byte != '\r' || dialled.find("ATD") == std::string::npos) return;
            answered = true;
            l.queue("\r\nCONNECT 2400\r\n");
            l.at(pc::clock::readMs() + 400, [](FakeLine& w) { w.modemLines.carrier = true; });
        };
    }
    void keysAt(pc::clock::Ms offsetMs, std::vector<int> keys) {
        // The keys are captured by value because the event runs long after this call has returned.
        wire->at(start + offsetMs, [keys](FakeLine&) { ui::scriptKeys(keys); });
    }
    static std::vector<int> keysOf(std::string_view text) { return std::vector<int>(text.begin(), text.end()); }

    // Static because the call sites are plain function pointers, which accept only lambdas without
    // captures. Both outlive a single test, so SetUp clears them.
    static inline std::vector<std::string> logLines;
    static inline int hangUps = 0;
    FakeLine* wire = nullptr;
    std::string programDir;
    std::string dialled;
    bool answered = false;
    pc::clock::Ms start = 0;
};

TEST_F(TerminalLoop, DialledConnectionIsNamedLoggedAndTimedOverMidnight) {
    answerDialWithConnect();
    ui::scriptKeys(keysOf("ATDT 0123 456789\r"));
    std::string statusDuringCall;
    wire->at(start + 5000, [&](FakeLine&) { statusDuringCall = ui::rowText(25); });
    keysAt(6000, {27, 'x'});  // online ESC goes to the remote
    // Carrier goes 25.5 s after the start, at 00:00:10 by the clock. The 23 seconds logged below
    // put the start of the session at 23:59:47, once the carrier and the one second wait after the
    // speed change have passed.
    wire->at(start + 25500, [](FakeLine& w) {
        w.modemLines.carrier = false;
        w.queue("\r\nNO CARRIER\r\n");
    });
    keysAt(28000, {27});

    runTerminalMode();

    EXPECT_FALSE(session.terminalModeActive);
    EXPECT_EQ(hangUps, 1);
    EXPECT_EQ(wire->sentText(), "\rATDT 0123 456789\r\x1bx");  // a CR first ends what the modem may hold
    EXPECT_NE(statusDuringCall.find(ui::fitTo("0123 456789", 30)), std::string::npos) << statusDuringCall;
    EXPECT_NE(statusDuringCall.find("TTY"), std::string::npos);
    // The lines are the date, how the call was connected, the speed, the log-off, the time
    // connected and an empty one.
    ASSERT_EQ(logLines.size(), 6u);
    EXPECT_EQ(logLines[1], ui::padRight(" Connected by Terminal Mode 0123 456789", 44));
    EXPECT_EQ(logLines[2], " Baud 2400");
    EXPECT_EQ(logLines[3], " Logged off.");
    EXPECT_EQ(logLines[4], " Time Connected 00:00:23");
    EXPECT_EQ(logLines[5], "");
    // The connection replaces the typed command with the name taken from it, so "ATDT" and the CR
    // are gone.
    EXPECT_EQ(session.lastCommandLine, "0123 456789");
}

TEST_F(TerminalLoop, EscTypedOnSeeingNoCarrierLeavesOffLine) {
    // The modem shows NO CARRIER and drops carrier 200 ms later; the ESC
    // typed in between is terminal mode's, not the dead call's.
    answerDialWithConnect();
    ui::scriptKeys(keysOf("ATDT 0123 456789\r"));
    wire->at(start + 10000, [](FakeLine& w) {
        w.queue("\r\nNO CARRIER\r\n");
        w.at(pc::clock::readMs() + 200, [](FakeLine& l) { l.modemLines.carrier = false; });
    });
    // NO CARRIER stands on the row above the cursor and carrier is still up for another 100 ms.
    // The connection loop leaves the key unread meanwhile, for at most 2 seconds, and the offline
    // loop then reads it as the key that ends terminal mode.
    wire->at(start + 10100, [](FakeLine&) { ui::scriptKeys({27}); });
    // With the first ESC lost, these still end the run, so the failure shows up in the time limit
    // below instead of a loop that does not return.
    keysAt(60000, {27, 27});  // only if the first ESC was lost

    runTerminalMode();

    EXPECT_EQ(wire->sentText().find('\x1b'), std::string::npos) << "nothing went to the dead line";
    EXPECT_LT(pc::clock::nowMs() - start, 30000) << "the ESC left terminal mode";
    EXPECT_EQ(logLines.size(), 6u) << "the call was logged off";
}

TEST_F(TerminalLoop, DialTypedAfterAHangUpWithoutCarrierDials) {
    // The modem's own command-line editor as the peer. A hang-up without
    // carrier left it the reset string as stored, "ATZ^M" without a CR.
    pc::modem::Settings settings;
    pc::modem::LineEditor editor;
    std::vector<std::string> lines;
    auto hear = [&](std::uint8_t byte) {
        std::string echo;
        if (pc::modem::editByte(editor, settings, byte, echo) == pc::modem::EditEvent::line) lines.push_back(editor.line);
    };
    // Leaves five characters in the editor, with ^ and M as two of them and no line ended. The CR
    // that terminal mode sends on entry closes them as a line of their own; without it the dial
    // command would be appended to them.
    for (char c : std::string_view("ATZ^M")) hear(static_cast<std::uint8_t>(c));
    wire->onTransmit = [&](FakeLine&, std::uint8_t byte) { hear(byte); };
    ui::scriptKeys(keysOf("ATDT 5550100\r"));
    keysAt(5000, {27});

    runTerminalMode();

    ASSERT_FALSE(lines.empty());
    pc::modem::Settings probe;
    // Runs the last line the editor completed and looks at what it does, which shows that the dial
    // command arrived as a separate line.
    const pc::modem::Outcome dial = pc::modem::runCommandLine(probe, lines.back());
    ASSERT_FALSE(dial.actions.empty()) << lines.back();
    EXPECT_EQ(dial.actions.back().kind, pc::modem::ActionKind::dial) << lines.back();
}

TEST_F(TerminalLoop, HostCallIsNamedAndLoggedByWhatWasDialled) {
    bool first = true;
    for (std::string_view host : {"localhost", "127.0.0.1:46404"}) {
        if (!first) {
            // Each host needs a fresh machine, clock and wire. SetUp leaves dialled and answered
            // alone, so they are reset here; with answered still true the modem would not answer
            // the second call.
            TearDown();
            SetUp();
            answered = false;
            dialled.clear();
        }
        first = false;
        answerDialWithConnect();
        ui::scriptKeys(keysOf("ATDT " + std::string(host) + "\r"));
        std::string statusDuringCall;
        wire->at(start + 5000, [&](FakeLine&) { statusDuringCall = ui::rowText(25); });
        wire->at(start + 6000, [](FakeLine& w) { w.modemLines.carrier = false; });
        keysAt(8000, {27});

        runTerminalMode();

        // The bar starts with one blank, then the name padded to 30 columns, 31 characters in all.
        EXPECT_EQ(statusDuringCall.substr(0, 31), " " + ui::fitTo(host, 30)) << host;
        ASSERT_GE(logLines.size(), 3u) << host;
        EXPECT_EQ(logLines[1], ui::padRight(" Connected by Terminal Mode " + std::string(host), 44)) << host;
        EXPECT_EQ(session.lastCommandLine, host);
    }
}

// Bytes stored in the receive ring at once, as the interrupt routine does
// when the program has been busy while they arrived.
void storeInRing(std::string_view bytes) {
    SerialPort& p = serialPort;
    for (char c : bytes) {
        p.receiveRing[static_cast<std::size_t>(p.receiveHead)] = static_cast<std::uint8_t>(c);
        // receiveLast is the highest index in use, so the head goes from there back to 0. Neither
        // head nor count is checked against the space left, so the bytes must fit into the free
        // part of the ring.
        p.receiveHead = static_cast<std::int16_t>(p.receiveHead >= p.receiveLast ? 0 : p.receiveHead + 1);
        ++p.receiveCount;
    }
}

// A remote that sends at once: what follows the connect line is shown with
// the connection's display type (ANSI here), whether the connect line was
// already on the screen or not when carrier was seen, and a call leaves no
// bold, blink or half-received sequence behind.
TEST_F(TerminalLoop, FirstScreenAfterConnectUsesTheConnectionsDisplay) {
    configuration.directoryDefaults.terminalType = 1;
    // The end is deliberately unfinished: bold and blink are left on and the last sequence stops
    // after its bracket, so a reset has to clear both the attributes and the pending sequence.
    const std::string screen = "\x1b[1;33mWELCOME\x1b[0m to the BBS\r\n\x1b[1;5mBYE\x1b[";
    struct Case {
        std::string_view name;
        std::string before;  // stored in the ring while carrier is still off
        std::string after;   // stored with carrier on
        pc::clock::Ms carrierAfterMs = 0;
    };
    // "CONNECT 2400" has 12 characters, one below the minimum of 13, so the connection takes one
    // more receive step before its display settings are in force. That step must not show anything
    // beyond the connect line. The longer messages skip it.
    const Case cases[] = {
        {"carrier before the connect line", "", "\r\nCONNECT 2400\r\n" + screen},
        {"connect line before carrier", "\r\nCONNECT 2400\r\n" + screen, ""},
        {"long connect line", "", "\r\nCONNECT 57600/ARQ\r\n" + screen},
        // The built-in modem raises carrier a few character times after the connect line.
        {"carrier a moment after the connect line and the screen", "\r\nCONNECT 57600\r\n" + screen, "", 3},
    };
    for (const Case& c : cases) {
        ui::resetVideo();
        const pc::clock::Ms now = pc::clock::nowMs();
        wire->at(now + 1500, [&c](FakeLine& w) {
            storeInRing(c.before);
            const auto raise = [&c](FakeLine& l) {
                l.modemLines.carrier = true;
                storeInRing(c.after);
            };
            if (c.carrierAfterMs == 0) {
                raise(w);
            } else {
                w.at(pc::clock::readMs() + c.carrierAfterMs, raise);
            }
        });
        std::string screenDuringCall;
        int welcomeAttr = -1;
        wire->at(now + 4000, [&](FakeLine&) {
            for (int row = 1; row <= 24; ++row) screenDuringCall += ui::rowText(row) + "\n";
            // Each row adds 80 characters and a line feed, 81 in all. Index 162, for instance,
            // gives column 162 % 81 + 1 = 1 and row 162 / 81 + 1 = 3.
            const std::size_t at = screenDuringCall.find("WELCOME");
            if (at != std::string::npos)
                welcomeAttr = ui::cellAt(static_cast<int>(at % 81) + 1, static_cast<int>(at / 81) + 1).attr;
        });
        wire->at(now + 5000, [](FakeLine& w) { w.modemLines.carrier = false; });
        // Both start as true, so the test also fails if the sample is never taken.
        bool attributesAfterCall = true;
        bool sequenceAfterCall = true;
        wire->at(now + 6000, [&](FakeLine&) {
            attributesAfterCall = session.bold || session.blink;
            sequenceAfterCall = sequencePending();
        });
        wire->at(now + 7000, [](FakeLine&) { ui::scriptKeys({27}); });

        runTerminalMode();

        EXPECT_NE(screenDuringCall.find("WELCOME to the BBS"), std::string::npos) << c.name << screenDuringCall;
        EXPECT_EQ(screenDuringCall.find('['), std::string::npos) << c.name << screenDuringCall;
        // Colour 33 is brown, number 6, and bold adds 8, which gives 14 on background 0.
        EXPECT_EQ(welcomeAttr, ui::attr(14, 0)) << c.name;
        EXPECT_FALSE(attributesAfterCall) << c.name;
        EXPECT_FALSE(sequenceAfterCall) << c.name;
    }
}

// A remote that answers and hangs up at once: its last words arrive while the
// connect tune and the speed change hold the display, and carrier is gone
// before the connection's loop runs. They are shown and captured all the same.
TEST_F(TerminalLoop, CallEndingRightAfterConnectShowsWhatArrived) {
    static std::string captured;
    captured.clear();
    displayFeeds.captureByte = [](std::uint8_t byte) { captured += static_cast<char>(byte); };
    // Carrier lasts only 300 ms. With sound on, the tune of eight notes of 150 ms takes 1200 ms;
    // without it, the speed change still waits 1000 ms. Either way the connection loop finds no
    // carrier, and the waiting bytes have to be shown by the step after the loop.
    for (const bool sound : {true, false}) {
        ui::resetVideo();
        captured.clear();
        configuration.soundEnabled = sound;
        const pc::clock::Ms now = pc::clock::nowMs();
        wire->at(now + 1500, [](FakeLine& w) { w.queue("\r\nCONNECT 2400\r\n"); });
        wire->at(now + 1600, [](FakeLine& w) {
            w.modemLines.carrier = true;
            w.queue("SORRY - ALL LINES BUSY\r\nCall back later.");
            w.at(pc::clock::readMs() + 300, [](FakeLine& l) { l.modemLines.carrier = false; });
        });
        std::string rows;
        wire->at(now + 5000, [&](FakeLine&) {
            for (int row = 1; row <= 24; ++row) rows += ui::rowText(row) + "\n";
        });
        wire->at(now + 6000, [](FakeLine&) { ui::scriptKeys({27}); });

        runTerminalMode();

        const std::size_t connect = rows.find("CONNECT 2400");
        const std::size_t sorry = rows.find("SORRY - ALL LINES BUSY");
        EXPECT_NE(sorry, std::string::npos) << sound << rows;
        // A missing connect line fails here too, since npos is the largest value.
        EXPECT_LT(connect, sorry) << sound << rows;
        EXPECT_NE(rows.find("Call back later."), std::string::npos) << sound << rows;
        EXPECT_NE(captured.find("SORRY - ALL LINES BUSY\r\nCall back later."), std::string::npos) << captured;
        ASSERT_GE(logLines.size(), 3u);
        // Counted from the end, because the log lines of both passes pile up in the same list. The
        // time and the empty line follow the log-off.
        EXPECT_EQ(logLines[logLines.size() - 3], " Logged off.");
    }
    // SetUp does not touch the display feeds, so the capture would otherwise carry on into later
    // tests.
    displayFeeds = DisplayFeeds{};
}

TEST_F(TerminalLoop, TextAfterAConnectLineWithoutCarrierIsShownOffline) {
    wire->at(start + 1500, [](FakeLine&) { storeInRing("CONNECT 2400\r\nmore text\r\n"); });
    std::string rows;
    // Sampled after the wait for carrier has run out: the connect line ends at about 1.5 s and the
    // rest is held for 1 s more.
    wire->at(start + 3000, [&](FakeLine&) { rows = ui::rowText(3) + ui::rowText(4); });
    keysAt(4000, {27});
    runTerminalMode();
    EXPECT_NE(rows.find("more text"), std::string::npos) << rows;
    EXPECT_TRUE(logLines.empty());  // no connection
}

TEST_F(TerminalLoop, RingBeforeConnectIsLoggedAsAnsweredWithTheConnectTune) {
    configuration.soundEnabled = true;
    pc::speaker::startRecording();
    wire->at(start + 100, [](FakeLine& w) { w.modemLines.ring = true; });
    wire->at(start + 1100, [](FakeLine& w) { w.modemLines.ring = false; });
    wire->at(start + 2000, [](FakeLine& w) {
        w.queue("\r\nCONNECT 2400\r\n");
        w.at(pc::clock::readMs() + 400, [](FakeLine& l) { l.modemLines.carrier = true; });
    });
    std::string statusDuringCall;
    wire->at(start + 5000, [&](FakeLine&) { statusDuringCall = ui::rowText(25); });
    wire->at(start + 8000, [](FakeLine& w) { w.modemLines.carrier = false; });
    keysAt(9000, {27});

    runTerminalMode();

    pc::speaker::stopRecording();
    std::vector<int> tones;
    for (const pc::speaker::Sound& sound : pc::speaker::recorded())
        if (sound.frequencyHz != 0) {
            tones.push_back(sound.frequencyHz);
            EXPECT_EQ(sound.durationMs, 150);
        }
    EXPECT_EQ(tones, (std::vector<int>{880, 1040, 1311, 1040, 880, 1040, 1311, 1040}));
    ASSERT_GE(logLines.size(), 3u);
    EXPECT_EQ(logLines[1], " Connected by AUTO ANSWER MODE");
    // An answered call is logged without a speed line, so the log-off follows directly.
    EXPECT_EQ(logLines[2], " Logged off.");
    EXPECT_NE(statusDuringCall.find("AUTO ANSWER MODE"), std::string::npos) << statusDuringCall;
}

TEST_F(TerminalLoop, ConnectionWithoutTypedCommandCountsAsAnswered) {
    wire->at(start + 500, [](FakeLine& w) {
        w.queue("CONNECT 2400\r\n");
        w.at(pc::clock::readMs() + 400, [](FakeLine& l) { l.modemLines.carrier = true; });
    });
    wire->at(start + 5000, [](FakeLine& w) { w.modemLines.carrier = false; });
    keysAt(6000, {27});

    runTerminalMode();

    ASSERT_GE(logLines.size(), 3u);
    // The log line is written before the empty name is found to be shorter than 4 characters and
    // replaced. The log therefore shows no name, while the status bar name becomes the auto answer
    // one.
    EXPECT_EQ(logLines[1], ui::padRight(" Connected by Terminal Mode ", 44));
    EXPECT_EQ(terminalEntryName, ui::fitTo("AUTO ANSWER MODE", 30));
}

TEST_F(TerminalLoop, AutoDiallerSessionHangsUpAfterTheNoDataTime) {
    configuration.autoDialNoDataMinutes = 1;
    autoDiallerSession = true;
    wire->modemLines.carrier = true;
    wire->at(start + 30000, [](FakeLine& w) { w.queue("still here"); });
    int hangUpsAtNinety = -1;
    wire->at(start + 89000, [&](FakeLine&) { hangUpsAtNinety = hangUps; });
    wire->at(start + 95000, [](FakeLine& w) { w.modemLines.carrier = false; });
    keysAt(96000, {27});
    runTerminalMode();
    autoDiallerSession = false;
    // Data at 30 s restarts the interval: the limit strikes about 60 s later, not at 60 s.
    EXPECT_EQ(hangUpsAtNinety, 0);
    // The hang-up here only counts and does not drop carrier, so the call goes on until the wire
    // drops it at 95 s.
    EXPECT_EQ(hangUps, 2);  // the no-data hang-up, then the one on leaving
    EXPECT_TRUE(std::filesystem::exists(programDir + "/HALVERIN.ERF"));
}

TEST_F(TerminalLoop, ConnectSpeedSetsThePortUnlessLocked) {
    struct Case {
        bool locked;
        std::string message;
        std::string_view baudLine;
        long speedDuringCall;
    };
    const Case cases[] = {{false, "CONNECT 9600\r\n", " Baud 9600", 9600},
                          {true, "CONNECT 12000\r\n", " Baud 12000", 2400}};
    // With the port locked, the speed in the message is only logged and the port stays at 2400.
    // Unlocked, the port is set to the speed in the message. Both end at 2400, because the port is
    // opened again with the configured settings after the call.
    for (const Case& c : cases) {
        configuration.modemStrings.portLocked = c.locked;
        logLines.clear();
        const pc::clock::Ms now = pc::clock::nowMs();
        wire->at(now + 1500, [message = c.message](FakeLine& w) {
            w.queue(message);
            w.at(pc::clock::readMs() + 400, [](FakeLine& l) { l.modemLines.carrier = true; });
        });
        long speedDuringCall = 0;
        wire->at(now + 4000, [&](FakeLine& w) { speedDuringCall = w.settings.back().bitRate; });
        wire->at(now + 5000, [](FakeLine& w) { w.modemLines.carrier = false; });
        wire->at(now + 6000, [](FakeLine&) { ui::scriptKeys({27}); });
        runTerminalMode();
        ASSERT_GE(logLines.size(), 3u) << c.locked;
        EXPECT_EQ(logLines[2], c.baudLine) << c.locked;
        EXPECT_EQ(speedDuringCall, c.speedDuringCall) << c.locked;
        EXPECT_EQ(wire->settings.back().bitRate, 2400) << "reopened at the configured speed";
    }
}

TEST_F(TerminalLoop, FloodWhileScrollingLosesNothing) {
    configuration.directoryDefaults.baudRate = 57600;
    configuration.modemStrings.portLocked = true;
    std::string text;
    for (int i = 0; text.size() < 64 * 1024; ++i) text += "row " + std::to_string(i) + std::string(70, '.') + "\r\n";
    static long shown = 0;
    shown = 0;
    displayFeeds.captureByte = [](std::uint8_t) { ++shown; };
    wire->at(start + 2000, [&text](FakeLine& w) {
        w.queue(text);
        w.modemLines.carrier = true;
    });
    // Carrier drops well after the last byte (57600 bit/s: 5760 bytes a second).
    const pc::clock::Ms end = start + 2000 + static_cast<pc::clock::Ms>(text.size()) * 10 * 1000 / 57600 + 1000;
    std::string lastRows;
    // Taken before carrier drops, as the end of a call writes blank lines that scroll the screen.
    // The text ends in a line feed, which leaves the cursor on row 24 and the last row of text on
    // 23.
    wire->at(end - 100, [&](FakeLine&) { lastRows = ui::rowText(22) + ui::rowText(23); });
    wire->at(end, [](FakeLine& w) { w.modemLines.carrier = false; });
    keysAt(end - start + 1000, {27});
    runTerminalMode();
    displayFeeds.captureByte = nullptr;
    EXPECT_EQ(shown, static_cast<long>(text.size()));
    // Rows count from 0, hence one less than the number of line feeds. The dot keeps a row number
    // from matching the start of a longer one.
    const std::string last = "row " + std::to_string(std::count(text.begin(), text.end(), '\n') - 1) + ".";
    EXPECT_NE(lastRows.find(last), std::string::npos) << lastRows;
}

TEST_F(TerminalLoop, CommandKeysDisabledSendBackspace) {
    // Key 137 switches between the full and the reduced set of command keys and is not sent
    // itself. Only the Backspace between the two presses goes out as a single byte and into the
    // typed line.
    ui::scriptKeys({8, 137, 8, 'A', 137, 8, 27});
    runTerminalMode();
    pc::waitMs(1000);
    // Destructive backspace with the command keys, a plain BS without them.
    EXPECT_EQ(wire->sentText(), "\r\b \b\bA\b \b");
    EXPECT_EQ(session.typedLine, "\bA");  // with the reduced set Backspace is an ordinary key
}

TEST_F(TerminalLoop, TypedLineBecomesTheCommandLine) {
    // The second Enter finds the typed line empty. It is sent, but the command line keeps "ATZ"
    // and its CR from the first.
    ui::scriptKeys({'A', 'T', 8, 'Z', 13, 13, 27});
    runTerminalMode();
    pc::waitMs(1000);  // the port stays open and the transmit ring drains
    // Backspace is a command key and does not edit the typed line.
    EXPECT_EQ(session.lastCommandLine, "ATZ\r");
    EXPECT_EQ(wire->sentText(), "\rAT\b \bZ\r\r");
}

TEST_F(TerminalLoop, PortWithoutUartReturnsAtOnce) {
    // Opening this port fails, so terminal mode returns before its first CR and before the loop.
    // No ESC is needed, and nothing is hung up.
    configuration.portNumber = 2;
    runTerminalMode();
    EXPECT_FALSE(session.terminalModeActive);
    EXPECT_TRUE(wire->sent.empty());
    EXPECT_EQ(hangUps, 0);
}

TEST_F(TerminalLoop, NoDataSetReadyReturnsAtOnce) {
    wire->modemLines.dataSetReady = false;
    runTerminalMode();
    EXPECT_FALSE(session.terminalModeActive);
    EXPECT_EQ(hangUps, 0);
    // Now the modem counts as ready without data set ready, so the loop runs, needs an ESC to end
    // and hangs up once on leaving. The switch is a global and is turned off again afterwards.
    switchNoChecking = true;
    ui::scriptKeys({27});
    runTerminalMode();
    switchNoChecking = false;
    EXPECT_EQ(hangUps, 1);
}

}  // namespace
}  // namespace halverin
