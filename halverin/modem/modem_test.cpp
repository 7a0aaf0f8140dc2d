/*
 * Exercises the string conversion as a table and the modem control on a virtual clock, against
 * either a scripted FakeLine or the built-in modem with a real loopback TCP peer. The control
 * tests attach a line before the port is opened. hangUp and runTerminalMode block, so whatever
 * must happen or be seen meanwhile is scheduled with at() beforehand; the results are read
 * afterwards from the bytes sent, the screen, the recorded tones and the elapsed virtual time. The
 * last test plugs the same routines into terminal mode.
 */
#include "halverin/modem/modem.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "halverin/common/flags.h"
#include "halverin/config/config.h"
#include "halverin/serial/serial.h"
#include "halverin/terminal/terminal_mode.h"
#include "halverin/testing/fake_line.h"
#include "ui/keyboard.h"
#include "pc/core/clock.h"
#include "pc/line/line.h"
#include "pc/core/machine.h"
#include "pc/devices/speaker.h"
#include "pc/core/wait.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

using testing::FakeLine;

TEST(ConvertModemString, EscapesTable) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The last row gives its length because a plain literal would end at the NUL; that byte comes
    // out as "^" since the conversion uses NUL as its mark for a literal caret. In "^^^M" the
    // first two carets pair up and leave "^M" as an escape.
    const Case cases[] = {
        {"ATZ^M", "ATZ\r"},
        {"atz^m", "atz\r"},  // the letter after a caret is upper-cased
        {"AT&F#", "AT&F\r"},
        {"#AT#", "\rAT\r"},
        {"^^A", "^A"},  // two carets are a literal caret
        {"^@", "^"},    // so is a caret and the at sign
        {"^[[0m", "\x1B[0m"},
        {"^J^j", "\n\n"},
        {"AT^", "AT"},  // a final caret is dropped
        {"^", ""},
        {"^^", "^"},
        {"^^^", "^"},
        {"^^^^", "^^"},
        {"^^^M", "^\r"},
        {"", ""},
        {"~~~+++~~~AT H0^M", "~~~+++~~~AT H0\r"},  // "~" stays for sendWithPauses
        {"^1", "\xF1"},                           // below 64 wraps round modulo 256
        {"^#", "\xE3"},                           // the "#" after a caret is the escape's character
        {"^?", "\xFF"},
        {std::string("A\0B", 3), "A^B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertModemString(c.text), c.expected) << ::testing::PrintToString(c.text);
    }
    EXPECT_EQ(convertModemString(std::string(255, 'A')), std::string(255, 'A'));
    EXPECT_EQ(convertModemString(std::string(300, '#')), std::string(255, '\r'));
    // 256 characters before conversion, 255 after: the limit is applied to the result, so the CR
    // survives.
    EXPECT_EQ(convertModemString(std::string(254, 'A') + "^M"), std::string(254, 'A') + "\r");
}

// The open COM1 on the virtual clock with the default modem strings.
class ModemControl : public ::testing::Test {
protected:
    void SetUp() override {
        ui::terminal::startHeadless();
        ui::resetVideo();
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
        pc::resetMachine();
        serialInitBuffers(4096, 4096, 0, 0, 0);
        for (int port = 1; port <= 4; ++port) serialSetPortAddress(port, -1, -1, -1);
        // configuration and switchNoChecking are globals that tests change, so they are set afresh
        // for each test.
        configuration = defaultConfiguration("/tmp/");
        switchNoChecking = false;
        pc::speaker::reset();
        pc::speaker::startRecording();
    }
    void TearDown() override {
        pc::speaker::stopRecording();
        serialClose(true);
        pc::resetMachine();
        // Both sockets start at -1, so only those a test opened are closed.
        if (peerListen >= 0) ::close(peerListen);
        if (peer >= 0) ::close(peer);
        pc::clock::useReal();
    }

    // Ownership of the line passes to attachLine; the returned pointer is borrowed and must not be
    // used once the line is gone.
    FakeLine* attachFake() {
        auto line = std::make_unique<FakeLine>();
        FakeLine* wire = line.get();
        pc::attachLine(1, std::move(line));
        return wire;
    }
    void open() { ASSERT_TRUE(openConfiguredPort(1, 2400, 'N', 8, 1)); }
    std::string received() {
        std::string text;
        std::uint8_t byte = 0;
        while (serialReceiveByte(byte)) text += static_cast<char>(byte);
        return text;
    }
    // Waits (virtual time) until the modem's replies hold text.
    std::string waitFor(std::string_view text, pc::clock::Ms limitMs = 60000) {
        std::string got;
        const pc::clock::Ms end = pc::clock::nowMs() + limitMs;
        // Replies may come in pieces and received() removes what it reads, so the pieces are
        // collected until text appears anywhere in them. At the time limit the loop ends with
        // whatever came, so callers must look for text themselves.
        while (got.find(text) == std::string::npos && pc::clock::nowMs() < end) {
            pc::waitMs(10);
            got += received();
        }
        return got;
    }

    // The built-in modem on COM1, connected to a loopback TCP peer.
    void connectBuiltInModem(std::string_view setup) {
        std::string error;
        auto modem = pc::openModemBackend("modem", 1, error);
        ASSERT_NE(modem, nullptr) << error;
        pc::attachLine(1, std::move(modem));
        peerListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(peerListen, 0);
        // The zeroed address has port 0, so bind lets the system choose a free port; getsockname
        // below then reads back the number to dial.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(peerListen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Listening starts before the modem dials, so the kernel can complete the connection while
        // the test is still waiting for CONNECT; accept comes only after that.
        ASSERT_EQ(::listen(peerListen, 1), 0);
        socklen_t len = sizeof a;
        ASSERT_EQ(::getsockname(peerListen, reinterpret_cast<sockaddr*>(&a), &len), 0);
        open();
        serialSendText(std::string(setup) + "\r");
        const std::string ok = waitFor("OK");
        ASSERT_NE(ok.find("OK"), std::string::npos) << "no OK to " << setup << ": " << ok;
        serialSendText("ATDT 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\r");
        const std::string reply = waitFor("CONNECT");
        ASSERT_NE(reply.find("CONNECT"), std::string::npos) << reply;
        // Carrier follows the whole CONNECT line.
        for (int i = 0; i < 100 && !serialCarrier(1); ++i) pc::waitMs(10);
        ASSERT_TRUE(serialCarrier(1));
        peer = ::accept(peerListen, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }

    // What the peer received until its side of the call ended; ended tells
    // whether it did (within 2 s).
    std::string peerDataUntilHangUp(bool& ended) {
        // The peer is a real socket, so this timeout runs in real time, not on the virtual clock.
        timeval limit{2, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string data;
        char buf[256];
        for (;;) {
            ssize_t n = ::recv(peer, buf, sizeof buf, 0);
            // recv gives 0 when the other side has closed and -1 on a timeout or error, so only a
            // true end of the call sets ended.
            ended = n == 0;
            if (n <= 0) return data;
            data.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The row of the one-line message windows.
    static std::string screenRow14() { return ui::rowText(14); }

    int peerListen = -1;
    int peer = -1;
};

TEST_F(ModemControl, SendWithPausesWaitsHalfASecondPerTilde) {
    FakeLine* wire = attachFake();
    open();
    const pc::clock::Ms start = pc::clock::nowMs();
    EXPECT_TRUE(sendWithPauses(convertModemString(configuration.modemStrings.hangUpString.view())));
    // Six pauses of 500 ms make 3000 ms; sending the other characters must add nothing to the
    // clock.
    EXPECT_EQ(pc::clock::nowMs() - start, 6 * kModemPauseMs);
    // Sending returns before the line has carried the bytes: nine characters of 10 bits at 2400
    // baud take 37.5 ms.
    pc::waitMs(100);
    EXPECT_EQ(wire->sentText(), "+++AT H0\r");
    wire->modemLines.carrier = true;
    EXPECT_FALSE(sendWithPauses("AT"));
}

TEST_F(ModemControl, ReadyFollowsDataSetReadyUnlessNoChecking) {
    FakeLine* wire = attachFake();
    open();
    EXPECT_TRUE(modemReady(1));
    wire->modemLines.dataSetReady = false;
    EXPECT_FALSE(modemReady(1));
    switchNoChecking = true;
    EXPECT_TRUE(modemReady(1));
    switchNoChecking = false;
}

TEST_F(ModemControl, CarrierAlreadyAbsentSendsTheResetStringAsStored) {
    FakeLine* wire = attachFake();
    open();
    const pc::clock::Ms start = pc::clock::nowMs();
    hangUp(1);
    // The bound is below the 250 ms settle time, so a call that dropped DTR first would fail here.
    EXPECT_LT(pc::clock::nowMs() - start, 100);
    pc::waitMs(100);
    EXPECT_EQ(wire->sentText(), "ATZ^M");
    EXPECT_TRUE(wire->dtr) << "DTR untouched";
}

TEST_F(ModemControl, BuiltInModemWithoutACallReceivesTheResetStringAsStored) {
    std::string error;
    auto modem = pc::openModemBackend("modem", 1, error);
    ASSERT_NE(modem, nullptr) << error;
    pc::attachLine(1, std::move(modem));
    open();
    hangUp(1);
    // The modem echoes what it gets: the five characters, no CR, so no command runs.
    const std::string echo = waitFor("ATZ^M", 2000);
    // This allows time for an answer such as OK, which would make the comparison below fail.
    pc::waitMs(500);
    EXPECT_EQ(echo + received(), "ATZ^M");
}

TEST_F(ModemControl, ModemThatNeverHangsUpGetsNineAttemptsAndTheWarning) {
    FakeLine* wire = attachFake();
    wire->modemLines.carrier = true;
    open();
    const pc::clock::Ms start = pc::clock::nowMs();
    std::string during, warning;
    // The first window opens at about 250 + 3000 = 3250 ms and stays through the 1000 ms retry
    // wait, so it is on screen at 4000.
    wire->at(start + 4000, [&](FakeLine&) { during = screenRow14(); });
    // The warning shows for 2 s after the last attempt (about 9 x 4.5 s).
    std::vector<std::string> rows;
    // A round takes 250 + 3000 + 1000 + 250 = 4500 ms, and the ninth leaves out the last 250, so
    // the attempts end at about 40250 ms. Sampling from 38000 to 45750 leaves room on both sides.
    for (int t = 38000; t < 46000; t += 250) wire->at(start + t, [&](FakeLine&) { rows.push_back(screenRow14()); });
    hangUp(1);
    pc::waitMs(100);
    const std::string sent = wire->sentText();
    std::size_t attempts = 0;
    for (std::size_t at = sent.find("+++AT H0\r"); at != std::string::npos; at = sent.find("+++AT H0\r", at + 1)) ++attempts;
    EXPECT_EQ(attempts, 9u);
    EXPECT_TRUE(sent.ends_with("ATZ\r")) << ::testing::PrintToString(sent);
    EXPECT_FALSE(wire->dtr);
    EXPECT_NE(during.find(kHangingUpText), std::string::npos) << during;
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [](const std::string& r) { return r.find(kHangUpFailedText) != std::string::npos; }));
    EXPECT_EQ(screenRow14().find(kHangingUpText), std::string::npos) << "the window is closed";
    EXPECT_EQ(pc::speaker::recorded(), (std::vector<pc::speaker::Sound>{{800, 150}, {600, 100}, {800, 150}, {600, 100}}));
}

TEST_F(ModemControl, EscapeEndsTheAttemptsOnALineThatKeepsCarrier) {
    FakeLine* wire = attachFake();
    wire->modemLines.carrier = true;  // a cable: carrier never drops
    open();
    const pc::clock::Ms start = pc::clock::nowMs();
    std::vector<std::string> rows;
    // The first round ends at about 4500 ms and the pauses of the second start at 4750, so the
    // keys arrive in its third pause, before its "+++" is sent. 'x' is dropped and ESC ends the
    // pause.
    wire->at(start + 6000, [](FakeLine&) { ui::scriptKeys({'x', ui::key::Esc}); });
    for (int t = 6000; t < 9000; t += 250) wire->at(start + t, [&](FakeLine&) { rows.push_back(screenRow14()); });
    hangUp(1);
    const pc::clock::Ms took = pc::clock::nowMs() - start;
    EXPECT_LE(took, 6000 + 2000 + 1000) << "the warning's 2 s after the key, not nine attempts (about 40 s)";
    pc::waitMs(100);
    const std::string sent = wire->sentText();
    std::size_t attempts = 0;
    for (std::size_t at = sent.find("+++"); at != std::string::npos; at = sent.find("+++", at + 1)) ++attempts;
    EXPECT_LE(attempts, 2u);
    EXPECT_TRUE(sent.ends_with("ATZ\r")) << "the reset string still goes";
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [](const std::string& r) { return r.find(kHangUpFailedText) != std::string::npos; }));
}

TEST_F(ModemControl, BuiltInModemDropsCarrierOnDtr) {
    connectBuiltInModem("AT&D2");
    const pc::clock::Ms start = pc::clock::nowMs();
    hangUp(1);
    // DTR is dropped and carrier tested twice, at the start and at the end of the round, which
    // takes 2 x 250 = 500 ms; the pauses of the hang-up string alone would take 3000.
    EXPECT_LT(pc::clock::nowMs() - start, 1000) << "no hang-up string, no window";
    EXPECT_FALSE(serialCarrier(1));
    EXPECT_TRUE(pc::speaker::recorded().empty());
    bool ended = false;
    EXPECT_EQ(peerDataUntilHangUp(ended).find("+++"), std::string::npos);
    EXPECT_TRUE(ended);
    const std::string replies = waitFor("ATZ\r", 2000);
    // The modem echoes the commands it gets, so a hang-up string sent to it would show up here.
    EXPECT_EQ(replies.find("AT H0"), std::string::npos) << ::testing::PrintToString(replies);
    EXPECT_NE(replies.find("ATZ\r"), std::string::npos) << "the converted reset string is still sent";
}

TEST_F(ModemControl, BuiltInModemIgnoringDtrHangsUpOnTheHangUpString) {
    // With &D0 the modem ignores DTR, which leaves the hang-up string to end the call.
    connectBuiltInModem("AT&D0");
    const pc::clock::Ms start = pc::clock::nowMs();
    hangUp(1);
    const pc::clock::Ms tookMs = pc::clock::nowMs() - start;
    EXPECT_FALSE(serialCarrier(1));
    // DTR 250 ms, six pauses 3 s, one retry wait 1 s and the checks.
    EXPECT_GE(tookMs, 3000);
    // Carrier is tested right after the string is handed over, too early for the modem to have
    // acted, so one retry wait follows. Sending the string a second time would bring the total to
    // at least 4500 + 3250 = 7750 ms, which this limit rules out.
    EXPECT_LT(tookMs, 6000);
    bool ended = false;
    EXPECT_EQ(peerDataUntilHangUp(ended), "+++") << "a Hayes modem passes the escape on";
    EXPECT_TRUE(ended);
    // The modem's answers: the escape, the hang-up command, the converted reset string.
    const std::string replies = waitFor("ATZ\r\r\nOK", 2000);
    EXPECT_NE(replies.find("\r\nOK\r\nAT H0\r\r\nOK\r\nATZ\r\r\nOK"), std::string::npos)
        << ::testing::PrintToString(replies);
}

// Terminal mode with these modem routines in its call sites, as the program has them.
TEST_F(ModemControl, TerminalModeNeedsAModemUnlessNoChecking) {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a string
    // literal.
    char dir[] = "/tmp/halverin-modem-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    configuration = defaultConfiguration(std::string(dir) + "/");
    configuration.soundEnabled = false;
    // The call sites are global: they are saved here and put back at the end, and reset in between
    // so that the test sets just the three modem routines.
    const TerminalCallSites saved = terminalCallSites;
    terminalCallSites = TerminalCallSites{};
    terminalCallSites.hangUp = hangUp;
    terminalCallSites.modemReady = modemReady;
    terminalCallSites.convertModemString = convertModemString;
    ui::resetKeyboard();
    FakeLine* wire = attachFake();
    wire->modemLines.dataSetReady = false;  // a modem that is switched off

    auto screenHolds = [](std::string_view text) {
        for (int row = 1; row <= ui::kRows; ++row)
            if (ui::rowText(row).find(text) != std::string::npos) return true;
        return false;
    };
    bool errorShown = false;
    wire->at(pc::clock::nowMs() + 2000, [&](FakeLine&) { errorShown = screenHolds("NO MODEM DETECTED ON COM PORT"); });
    runTerminalMode();
    EXPECT_TRUE(errorShown);
    EXPECT_EQ(wire->sentText(), "") << "no hang-up for a terminal that never started";

    switchNoChecking = true;
    bool entered = false;
    wire->at(pc::clock::nowMs() + 3000, [&](FakeLine&) {
        // The screen is checked before ESC is scripted, because that key makes terminal mode end
        // and lets the blocked call return.
        entered = !screenHolds("NO MODEM");
        ui::scriptKeys({27});
    });
    runTerminalMode();
    switchNoChecking = false;
    pc::waitMs(100);
    EXPECT_TRUE(entered);
    // A CR on entering ends whatever command line the modem holds.
    EXPECT_EQ(wire->sentText(), "\rATZ^M") << "leaving hangs up: carrier absent, the reset string as stored";

    terminalCallSites = saved;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace halverin
