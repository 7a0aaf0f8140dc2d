#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <fstream>
#include <memory>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos_env.h"
#include "pc/dos/dos_exec.h"
#include "pc/line/line.h"
#include "pc/core/machine.h"
#include "pc/modem/exec_line.h"
#include "pc/modem/modem_command.h"
#include "pc/modem/modem_dial.h"
#include "pc/modem/modem_link.h"
#include "pc/modem/telnet.h"
#include "pc/line/trace.h"
#include "pc/core/wait.h"

namespace pc {
namespace {

using namespace modem;
using namespace std::chrono_literals;

// Built from ints so that zeros and values above 127, such as kIac, can be listed freely; a plain
// literal would end at its first zero when turned into a string.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// ---- Command mode as pure functions ----------------------------------------

std::string describe(const Settings& s) {
    std::string out = "E" + std::to_string(s.echo) + " V" + std::to_string(s.verbose) + " Q" +
                      std::to_string(s.quiet) + " X" + std::to_string(s.resultLevel) + " &C" +
                      std::to_string(s.carrierMode) + " &D" + std::to_string(s.dtrMode) + " &K" +
                      std::to_string(s.flowMode);
    // Four registers stand for the rest: a change to S3, say, does not show in this text.
    for (int r : {0, 2, 7, 12}) out += " S" + std::to_string(r) + "=" + std::to_string(s.registers[r]);
    return out;
}

std::string describe(const Outcome& outcome) {
    if (!outcome.ok) return "ERROR";
    // Indexed by the value of Action's kind, so the order here has to follow that enumeration.
    static const char* const names[] = {"hangUp", "reset", "info", "online", "answer", "dial"};
    std::string out;
    for (const Action& a : outcome.actions) {
        if (!out.empty()) out += ";";
        out += names[static_cast<int>(a.kind)];
        if (!a.text.empty()) out += ":" + a.text;
    }
    return out;
}

// Taken from a default Settings rather than written out, so the reset cases follow a change of the
// defaults.
const std::string kFactory = describe(Settings{});

struct LineCase {
    const char* line;
    std::string settings;  // after the line ("" = factory)
    std::string actions;
};

TEST(ModemCommand, LinesChangeSettingsAllOrNothing) {
    // Each line runs on settings that start as E0 S0=3 so "unchanged" is visible.
    const std::string start = "E0 V1 Q0 X4 &C1 &D2 &K3 S0=3 S2=43 S7=50 S12=50";
    // The table also fixes how commands share a line. A query answers with three digits and the
    // value of that moment: "S12?=9" reports 050 and then stores 9. "&D3D5551234" shows that &D
    // takes one digit, so the second D starts a dial, and D takes the rest of the line with its T.
    // H1, L2 and M0 are accepted without any action. Blanks and lower case are allowed in register
    // assignments.
    const LineCase cases[] = {
        {"", start, ""},
        {"E1V0Q1", "E1 V0 Q1 X4 &C1 &D2 &K3 S0=3 S2=43 S7=50 S12=50", ""},
        {" S0 = 2 s7=30", "E0 V1 Q0 X4 &C1 &D2 &K3 S0=2 S2=43 S7=30 S12=50", ""},
        {"S7=20S7?", "E0 V1 Q0 X4 &C1 &D2 &K3 S0=3 S2=43 S7=20 S12=50", "info:020"},
        {"S12?=9", "E0 V1 Q0 X4 &C1 &D2 &K3 S0=3 S2=43 S7=50 S12=9", "info:050"},
        {"&C0&D0&K0X0", "E0 V1 Q0 X0 &C0 &D0 &K0 S0=3 S2=43 S7=50 S12=50", ""},
        {"&F", kFactory, ""},
        {"E1Z", kFactory, "reset"},
        {"ZE0S0=9", kFactory, "reset"},  // the rest of a Z line is not run
        {"H0I0", start, "hangUp;info:TCP MODEM"},
        {"H1L2M0", start, ""},
        {"E1DT bbs.example.org:2323", "E1 V1 Q0 X4 &C1 &D2 &K3 S0=3 S2=43 S7=50 S12=50", "dial:T bbs.example.org:2323"},
        {"&D3D5551234", "E0 V1 Q0 X4 &C1 &D3 &K3 S0=3 S2=43 S7=50 S12=50", "dial:5551234"},
        {"A", start, "answer"},
        {"O", start, "online"},
        {"E1H0O1E1", "E1 V1 Q0 X4 &C1 &D2 &K3 S0=3 S2=43 S7=50 S12=50", "hangUp;online"},
        // Errors leave everything as it was, also what came before the fault.
        {"E1E2", start, "ERROR"},
        {"E1S0=256", start, "ERROR"},
        {"E1S38=1", start, "ERROR"},
        {"S", start, "ERROR"},
        {"E1&K1", start, "ERROR"},
        {"&", start, "ERROR"},
        {"&X", start, "ERROR"},
        {"E1Y", start, "ERROR"},
        {"X5", start, "ERROR"},
        {"E1 ^M", start, "ERROR"},
    };
    for (const LineCase& c : cases) {
        Settings settings;
        settings.echo = false;
        settings.registers[kAutoAnswerRings] = 3;
        // Guards the table itself: if the defaults move, this stops the test instead of letting
        // the "unchanged" cases compare with a stale string.
        ASSERT_EQ(describe(settings), start);
        // The outcome and the altered settings are checked separately, since a refused line must
        // yield ERROR and also leave the settings as they were.
        const Outcome outcome = runCommandLine(settings, c.line);
        EXPECT_EQ(describe(outcome), c.actions) << c.line;
        EXPECT_EQ(describe(settings), c.settings) << c.line;
    }
}

TEST(ModemCommand, ResultTexts) {
    struct Case {
        const char* setup;
        Result result;
        long bitRate;
        std::string text;
    };
    // Setup lines are given without their AT. The rate shows in both forms, as "CONNECT 2400" or
    // as code 10, while 300 gives a bare CONNECT and 600 the plain code 1. X0 drops the rate and
    // reports busy as NO CARRIER; X3 still tells busy apart. S3=10S4=13 swaps the two line end
    // characters, so the frame around RING becomes LF CR.
    const Case cases[] = {
        {"", Result::ok, 0, "\r\nOK\r\n"},
        {"", Result::connect, 2400, "\r\nCONNECT 2400\r\n"},
        {"", Result::connect, 300, "\r\nCONNECT\r\n"},
        {"", Result::connect, 57600, "\r\nCONNECT 57600\r\n"},
        {"", Result::busy, 0, "\r\nBUSY\r\n"},
        {"", Result::noAnswer, 0, "\r\nNO ANSWER\r\n"},
        {"V0", Result::ok, 0, "0\r"},
        {"V0", Result::noCarrier, 0, "3\r"},
        {"V0", Result::connect, 2400, "10\r"},
        {"V0", Result::connect, 9600, "12\r"},
        {"V0", Result::connect, 600, "1\r"},
        {"Q1", Result::connect, 2400, ""},
        {"X0", Result::connect, 2400, "\r\nCONNECT\r\n"},
        {"X0", Result::busy, 0, "\r\nNO CARRIER\r\n"},
        {"X1", Result::noAnswer, 0, "\r\nNO CARRIER\r\n"},
        {"X3", Result::busy, 0, "\r\nBUSY\r\n"},
        {"S3=10S4=13", Result::ring, 0, "\n\rRING\n\r"},
    };
    for (const Case& c : cases) {
        Settings settings;
        ASSERT_TRUE(runCommandLine(settings, c.setup).ok) << c.setup;
        EXPECT_EQ(resultText(settings, c.result, c.bitRate), c.text) << c.setup << " " << static_cast<int>(c.result);
    }
}

TEST(ModemCommand, EditorAssemblesLines) {
    struct Case {
        std::string input;
        std::string events;  // L<line> for a line, R for A/, ! for an overflowing line
        std::string echo;
    };
    // "AT" and 253 digits make 255 characters, the longest line accepted; the next case adds one
    // more and must overflow.
    const std::string longLine = "AT" + std::string(253, '1');  // exactly 255 characters
    // What the editor has to sort out: text before AT is skipped, and in "AaT&F" the second A
    // starts the prefix afresh. A backspace removes the X from "ATX". NULs vanish from line and
    // echo alike, whereas a line feed and a tab are echoed but kept out of the line. "A/" acts at
    // once, with no CR. The blank in "at s0=1" stays in the line, which is why the expected event
    // is "L s0=1".
    const Case cases[] = {
        {"ATZ\r", "LZ", "ATZ\r"},
        {"noise ATZ\r", "LZ", "noise ATZ\r"},
        {"at s0=1\r", "L s0=1", "at s0=1\r"},
        {"AaT&F\r", "L&F", "AaT&F\r"},
        {"ATX\bZ\r", "LZ", "ATX\bZ\r"},
        {bytes({'A', 'T', 'D', 'T', '1', 0, 0, 0, '\r'}), "LDT1", "ATDT1\r"},
        {"ATE1\rA/", "LE1R", "ATE1\rA/"},
        {"AT\n\tH\r", "LH", "AT\n\tH\r"},
        {"ATZ^M", "", "ATZ^M"},  // no line end yet
        {longLine + "\r", "L" + std::string(253, '1'), longLine + "\r"},
        {longLine + "2\r", "!", longLine + "2\r"},
    };
    for (const Case& c : cases) {
        LineEditor editor;
        const Settings settings;
        std::string events;
        std::string echo;
        for (char ch : c.input) {
            switch (editByte(editor, settings, static_cast<std::uint8_t>(ch), echo)) {
                case EditEvent::line:
                    // An overflowing line is still reported as a line, at its CR; the flag tells
                    // it apart.
                    events += editor.overflow ? "!" : "L" + editor.line;
                    break;
                case EditEvent::repeat:
                    events += "R";
                    break;
                case EditEvent::none:
                    break;
            }
        }
        EXPECT_EQ(events, c.events) << c.input;
        EXPECT_EQ(echo, c.echo) << c.input;
    }
}

TEST(ModemCommand, EditorEchoFollowsE) {
    LineEditor editor;
    Settings settings;
    settings.echo = false;
    std::string echo;
    for (char c : std::string("ATH\r")) editByte(editor, settings, static_cast<std::uint8_t>(c), echo);
    EXPECT_EQ(echo, "");
    // The line is remembered without its AT and regardless of echo.
    EXPECT_EQ(editor.lastLine, "H");
}

TEST(ModemDial, PlansFromHostsAndThePhoneBook) {
    const std::vector<PhoneBookEntry> book = parsePhoneBook(
        "; my boards\n"
        "555-1234 = bbs.example.org:2323\n"
        "\n"
        "  0123 456789=raw:10.0.0.1\r\n"
        "777 = telnet:[::1]:23\n"
        "no equals sign here\n"
        "888 = not a host!\n");
    // Seven lines give four entries: the comment, the blank line and the one without "=" drop out.
    // The 888 entry counts although its target is no host, because targets are parsed when
    // dialled.
    ASSERT_EQ(book.size(), 4u);
    struct Case {
        const char* dial;
        std::string plan;  // host port mode, or the failure
    };
    auto show = [](const DialPlan& p) -> std::string {
        if (!p.ok) return "fail";
        // Indexed by telnet::Mode, so the order has to match that enumeration.
        static const char* const modes[] = {"detect", "telnet", "raw"};
        return (p.target.host + " " + p.target.port + " " + modes[static_cast<int>(p.target.mode)]);
    };
    const Case cases[] = {
        {"T bbs.example.org", "bbs.example.org 23 detect"},
        {"Tbbs.example.org:6400", "bbs.example.org 6400 detect"},
        {"P127.0.0.1:23;", "127.0.0.1 23 detect"},
        {"T,,my-bbs.net:2000", "my-bbs.net 2000 detect"},
        {"T[::1]:2323", "::1 2323 detect"},
        {"T 555 1234", "bbs.example.org 2323 detect"},
        {"T5551234", "bbs.example.org 2323 detect"},
        {"T0123-456789", "10.0.0.1 23 raw"},
        {"777", "::1 23 telnet"},
        {"T raw:bbs.example.org:99", "bbs.example.org 99 raw"},
        {"T999", "fail"},     // a number that is not in the book
        {"T888", "fail"},     // a bad entry
        {"T", "fail"},
        {"Thost:0", "fail"},
        {"Thost:70000", "fail"},
        {"Thost:23x", "fail"},
        {"Tbad/host", "fail"},
        {"T[::1", "fail"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(planDial(c.dial, book)), c.plan) << c.dial;
}

// ---- The backend against real TCP peers ------------------------------------

int listenOn(int backlog = 4) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one and tests do not compete for a fixed number;
    // portOf reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) return -1;
    return fd;
}

int portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The listener is closed again, so the port is one where nobody answers. Tests use it both to be
// refused and as a place for the modem to listen.
int freePort() {
    const int fd = listenOn();
    const int port = portOf(fd);
    close(fd);
    return port;
}

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // The kernel completes the connection from the listen queue, so this succeeds before the other
    // side has called accept.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int acceptFrom(int listenFd) {
    pollfd p{listenFd, POLLIN, 0};
    // A missing connection gives -1 after five seconds instead of blocking the run.
    if (poll(&p, 1, 5000) != 1) return -1;
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// What the peer has received so far (waits up to a moment for the first byte).
std::string peerRead(int fd, int waitMs = 200) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    // The long wait applies to the first byte; after that 20 ms of silence count as the end. To
    // check that nothing arrives, callers pass a short waitMs and expect an empty string.
    while (poll(&p, 1, out.empty() ? waitMs : 20) == 1) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Reads until the peer has exactly `size` bytes or end of stream.
std::string peerReadCount(int fd, std::size_t size) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    while (out.size() < size && poll(&p, 1, 5000) == 1) {
        char buffer[4096];
        // Asks for no more than is missing, so bytes beyond size stay in the socket for the next
        // check.
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool peerSeesEnd(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        if (poll(&p, 1, 5000) != 1) return false;
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Both an orderly end and a reset count as the end; data still on its way is skipped.
        if (n <= 0) return true;
    }
}

void peerWrite(int fd, std::string_view data) {
    // A failed ASSERT leaves this helper, not the test that called it, so later checks still run.
    ASSERT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// The DTE side: the program's bytes in, the modem's bytes out.
struct Dte {
    std::unique_ptr<LineBackend> line;
    std::string got;

    explicit Dte(std::nullptr_t) {}  // no line yet
    explicit Dte(const std::string& options = "modem") {
        std::string error;
        line = openModemBackend(options, 1, error);
        EXPECT_TRUE(line) << error;
        if (line) line->setControl(true, true);
    }

    int idlePasses = 0;

    // A wait pass: what was sent goes out, ready descriptors are serviced.
    void service(int pollMs) {
        line->flush();
        std::vector<pollfd> fds;
        line->addPollFds(fds, true, true);
        if (!fds.empty()) poll(fds.data(), fds.size(), pollMs);
        line->service(fds);
    }
    void pump(int pollMs) {
        service(pollMs);
        std::uint8_t b = 0;
        while (line->receiveByte(b)) got += static_cast<char>(b);
    }
    // Bounded so a fault fails the test instead of hanging it.
    bool waitFor(std::string_view text) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        for (pump(0); got.find(text) == std::string::npos; pump(10))
            if (std::chrono::steady_clock::now() > until) return false;
        return true;
    }
    void type(std::string_view text) {
        for (char c : text) {
            line->transmitByte(static_cast<std::uint8_t>(c));
            pump(0);
        }
    }
    std::string take() {
        pump(0);
        std::string out;
        out.swap(got);
        return out;
    }
    void advance(clock::Ms ms) {
        clock::advanceMs(ms);
        pump(0);
    }
    bool carrier() { return line->lines().carrier; }
};

class ModemLine : public testing::Test {
protected:
    // A fixed start makes the times repeatable; TearDown returns to the real clock so that other
    // tests are not affected.
    void SetUp() override { clock::useVirtual({2026, 1, 1, 4}, {12, 0, 0, 0}); }
    void TearDown() override { clock::useReal(); }

    // Dials a fresh loopback server and returns the accepted peer socket.
    int dialServer(Dte& dte, int& server, const std::string& extra = "") {
        server = listenOn();
        // The call connects from the listen queue, so CONNECT can be awaited before the server
        // accepts. extra goes before the CR and is thus part of the dial string. Both the listener
        // in server and the returned socket are the test's to close.
        dte.type("ATDT127.0.0.1:" + std::to_string(portOf(server)) + extra + "\r");
        EXPECT_TRUE(dte.waitFor("CONNECT")) << dte.got;
        return acceptFrom(server);
    }
};

// A call is up: a DTE dialled to a fresh loopback server, the peer accepted
// and what the modem said so far taken.
class ModemCall : public ModemLine {
protected:
    Dte dte{nullptr};
    int server = -1;
    int peer = -1;

    void SetUp() override {
        ModemLine::SetUp();
        dte = Dte();
        peer = dialServer(dte, server);
        ASSERT_GE(peer, 0);
        dte.take();
        dte.advance(50);  // until carrier follows the CONNECT line
    }
    void TearDown() override {
        hangUpPeer();
        if (server >= 0) close(server);
        ModemLine::TearDown();
    }
    void hangUpPeer() {
        if (peer >= 0) close(peer);
        peer = -1;
    }
};

TEST_F(ModemLine, CommandModeEchoesAndAnswers) {
    Dte dte;
    dte.type("AT\r");
    EXPECT_EQ(dte.take(), "AT\r\r\nOK\r\n");
    dte.type("ATS7?\r");
    EXPECT_EQ(dte.take(), "ATS7?\r\r\n050\r\n\r\nOK\r\n");
    // The line is echoed because echo was still on while it was typed, but its own result already
    // has the numeric form.
    dte.type("ATE0V0\r");
    EXPECT_EQ(dte.take(), "ATE0V0\r0\r");
    dte.type("ATX9\r");
    EXPECT_EQ(dte.take(), "4\r");
    // Repeats the refused ATX9 without a CR, so the error code 4 appears again. The next line, 300
    // letters long, gives the same code by overflowing.
    dte.type("A/");
    EXPECT_EQ(dte.take(), "4\r");
    dte.type("AT" + std::string(300, 'E') + "\r");
    EXPECT_EQ(dte.take(), "4\r");
    // Typed with echo off, hence no echo, but the reset is in force before the result is sent, so
    // OK is in words again.
    dte.type("ATZ\r");
    EXPECT_EQ(dte.take(), "\r\nOK\r\n");
    // The program's hang-up without carrier sends "ATZ^M" as stored, later its reset.
    dte.type("ATZ^M");
    EXPECT_EQ(dte.take(), "ATZ^M");
    // "^M" is two ordinary characters, so the line above had no end and no result. This command
    // must give a single OK in spite of what was left there.
    dte.type("ATZ\r");
    EXPECT_EQ(dte.take(), "ATZ\r\r\nOK\r\n");
    dte.type("AT S0=0\r");
    EXPECT_EQ(dte.take(), "AT S0=0\r\r\nOK\r\n");
    ModemLines lines = dte.line->lines();
    EXPECT_TRUE(lines.dataSetReady);
    EXPECT_TRUE(lines.clearToSend);
    EXPECT_FALSE(lines.carrier);
    EXPECT_FALSE(lines.ring);
    dte.type("ATO\r");
    EXPECT_EQ(dte.take(), "ATO\r\r\nNO CARRIER\r\n");
    // With &C0 the carrier signal is on without a call.
    dte.type("AT&C0\r");
    EXPECT_TRUE(dte.carrier());
}

// A raw server: bytes pass unchanged both ways and no telnet bytes are sent.
TEST_F(ModemLine, RawRemoteIsAnEightBitCleanPipe) {
    Dte dte;
    LineSettings s;
    s.bitRate = 9600;
    dte.line->setLine(s);
    int server = -1;
    // The number padded with NULs, as a directory entry sends it.
    const int peer = dialServer(dte, server, std::string("\0\0\0", 3));
    ASSERT_GE(peer, 0);
    EXPECT_NE(dte.take().find("\r\nCONNECT 9600\r\n"), std::string::npos);
    dte.advance(50);  // carrier rises a few character times after the CONNECT line
    EXPECT_TRUE(dte.carrier());
    s.bitRate = 19200;
    dte.line->setLine(s);  // the DTE rate of the dial counts, not a later one

    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    all += "!";
    peerWrite(peer, all);
    ASSERT_TRUE(dte.waitFor("!"));
    EXPECT_EQ(dte.take(), all);
    dte.type(all);
    EXPECT_EQ(peerReadCount(peer, all.size()), all);
    EXPECT_EQ(peerRead(peer, 50), "");  // nothing more: no negotiation

    close(peer);
    ASSERT_TRUE(dte.waitFor("NO CARRIER"));
    EXPECT_EQ(dte.take(), "\r\nNO CARRIER\r\n");
    // The result is out while carrier still holds; it drops when the modem is on hook.
    EXPECT_TRUE(dte.carrier());
    dte.advance(250);
    EXPECT_FALSE(dte.carrier());
    dte.type("ATO\r");
    EXPECT_NE(dte.take().find("NO CARRIER"), std::string::npos);
    close(server);
}

TEST_F(ModemCall, TelnetRemoteNegotiatedAcrossSplitReads) {
    using namespace telnet;
    // The first command arrives in two pieces.
    peerWrite(peer, bytes({kIac}));
    dte.pump(20);
    peerWrite(peer, bytes({kWill, kEcho}));
    dte.pump(20);
    const std::string opening = bytes({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kSuppressGoAhead, kIac,
                                       kWill, kSuppressGoAhead, kIac, kDo, kEcho});
    EXPECT_EQ(peerReadCount(peer, opening.size()), opening);
    // Terminal type, split inside the subnegotiation.
    peerWrite(peer, bytes({kIac, kDo, kTerminalType, kIac, kSb, kTerminalType}));
    dte.pump(20);
    peerWrite(peer, bytes({kTerminalTypeSend, kIac}));
    dte.pump(20);
    peerWrite(peer, bytes({kSe, 'o', 'k', kIac, kIac, '!'}));
    ASSERT_TRUE(dte.waitFor("!"));
    EXPECT_EQ(dte.take(), bytes({'o', 'k', kIac, '!'}));
    const std::string terminalType = bytes(
        {kIac, kWill, kTerminalType, kIac, kSb, kTerminalType, kTerminalTypeIs, 'A', 'N', 'S', 'I', kIac, kSe});
    EXPECT_EQ(peerReadCount(peer, terminalType.size()), terminalType);
    // Binary agreed both ways: IAC doubled, CR alone.
    peerWrite(peer, bytes({kIac, kDo, kBinary, kIac, kWill, kBinary, '.'}));
    ASSERT_TRUE(dte.waitFor("."));
    dte.type(bytes({kIac, '\r', 'x'}));
    EXPECT_EQ(peerReadCount(peer, 4), bytes({kIac, kIac, '\r', 'x'}));
}

// A telnet remote that asks for the window size (DO NAWS) gets the size the
// program told the line before the call, and every change during it.
TEST_F(ModemLine, TelnetRemoteLearnsTheWindowSizeAndItsChanges) {
    Dte dte;
    dte.line->setWindowSize(80, 25);
    int server = -1;
    const int peer = dialServer(dte, server);
    ASSERT_GE(peer, 0);
    dte.take();
    using namespace telnet;
    peerWrite(peer, bytes({kIac, kDo, kNaws, 'x'}));
    ASSERT_TRUE(dte.waitFor("x"));
    const std::string opening = bytes({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kSuppressGoAhead, kIac,
                                       kWill, kSuppressGoAhead, kIac, kDo, kEcho});
    // WILL NAWS is 3 bytes and the size report 9. Width and height take two bytes each, high byte
    // first, so 80 by 25 is 0, 80, 0, 25.
    const std::string report = bytes({kIac, kWill, kNaws, kIac, kSb, kNaws, 0, 80, 0, 25, kIac, kSe});
    EXPECT_EQ(peerReadCount(peer, opening.size() + report.size()), opening + report);
    // A change repeats the 9 byte report but not the WILL, and goes out without a pump.
    dte.line->setWindowSize(80, 24);
    EXPECT_EQ(peerReadCount(peer, 9), bytes({kIac, kSb, kNaws, 0, 80, 0, 24, kIac, kSe}));
    close(peer);
    close(server);
}

TEST_F(ModemLine, PhoneBookForcesTelnet) {
    const int server = listenOn();
    // The process number keeps test runs side by side from sharing a file.
    const std::string book = testing::TempDir() + "modem_test_book_" + std::to_string(getpid()) + ".phb";
    {
        // The braces close the stream, so the entry is on disk before the modem looks for it.
        std::ofstream out(book);
        out << "555-0100 = telnet:127.0.0.1:" << portOf(server) << "\n";
    }
    Dte dte("modem,phonebook=" + book);
    dte.type("ATDT 555 0100\r");
    ASSERT_TRUE(dte.waitFor("CONNECT 2400"));
    const int peer = acceptFrom(server);
    using namespace telnet;
    // Negotiation starts at once, before the remote says anything.
    const std::string opening = bytes({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kSuppressGoAhead, kIac,
                                       kWill, kSuppressGoAhead, kIac, kDo, kEcho});
    EXPECT_EQ(peerReadCount(peer, opening.size()), opening);
    // The first two bytes expected below are this data byte doubled, the next two the break; the
    // order shows that both take the same queue.
    dte.type(bytes({kIac}));
    dte.line->setBreak(true);
    dte.line->setBreak(false);
    EXPECT_EQ(peerReadCount(peer, 4), bytes({kIac, kIac, kIac, kBreak}));
    close(peer);
    close(server);
    std::remove(book.c_str());
}

TEST_F(ModemLine, UnknownNumberAndUnreadablePhoneBook) {
    const std::string tracePath = testing::TempDir() + "modem_test_trace_" + std::to_string(getpid());
    trace::open(tracePath.c_str());
    const int server = listenOn();
    Dte dte("modem,phonebook=/nonexistent/MODEM.PHB");
    dte.type("ATDT 555 0100\r");
    EXPECT_TRUE(dte.waitFor("NO CARRIER"));
    dte.take();
    dte.type("ATDT 555 0100\r");
    EXPECT_TRUE(dte.waitFor("NO CARRIER"));
    // A host needs no entry, so an unreadable book must not stop this call.
    dte.type("ATDT127.0.0.1:" + std::to_string(portOf(server)) + "\r");
    EXPECT_TRUE(dte.waitFor("CONNECT"));
    close(server);
    // Closed before it is read back, so the file is complete. The loop then adds 1 for each line
    // that names the missing book.
    trace::close();
    std::ifstream in(tracePath);
    std::string line;
    int reports = 0;
    while (std::getline(in, line)) reports += line.find("/nonexistent/MODEM.PHB") != std::string::npos;
    EXPECT_EQ(reports, 1);  // once, not at every dial
    std::remove(tracePath.c_str());
}

// A name goes through the look-up worker; the dial goes on when it reports.
TEST_F(ModemLine, HostNamesAreLookedUp) {
    // This listens on the IPv4 loopback alone, so where localhost also has an IPv6 address the
    // dial still has to arrive at the IPv4 one.
    const int server = listenOn();
    Dte dte;
    dte.type("ATDTlocalhost:" + std::to_string(portOf(server)) + "\r");
    ASSERT_TRUE(dte.waitFor("CONNECT"));
    const int peer = acceptFrom(server);
    EXPECT_GE(peer, 0);
    close(peer);
    close(server);
}

TEST_F(ModemLine, RefusedIsBusy) {
    Dte dte;
    // Nobody listens on a port from freePort, so the connection is refused at once.
    dte.type("ATDT127.0.0.1:" + std::to_string(freePort()) + "\r");
    ASSERT_TRUE(dte.waitFor("BUSY"));
    EXPECT_NE(dte.take().find("\r\nBUSY\r\n"), std::string::npos);
    EXPECT_FALSE(dte.carrier());
}

// A server whose accept queue is full never completes the handshake.
TEST_F(ModemLine, NoAnswerAfterS7AndKeyAbortsDial) {
    const int server = listenOn(0);
    const int port = portOf(server);
    std::vector<int> fillers;
    // These connections are not accepted and fill the queue, so the modem's own attempt gets no
    // reply. They are non-blocking, as the later ones would hang the test here.
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    // Real time, for the kernel to settle the fillers before the modem dials.
    std::this_thread::sleep_for(50ms);
    Dte dte;
    dte.type("ATS7=10DT127.0.0.1:" + std::to_string(port) + "\r");
    dte.pump(100);
    EXPECT_EQ(dte.take().find("CONNECT"), std::string::npos);
    // S7=10 allows ten seconds: nothing may appear after nine, and the tenth brings the result.
    dte.advance(9000);
    EXPECT_EQ(dte.take(), "");
    dte.advance(1000);
    EXPECT_EQ(dte.take(), "\r\nNO ANSWER\r\n");

    dte.type("ATDT127.0.0.1:" + std::to_string(port) + "\r\n");
    dte.pump(50);
    EXPECT_EQ(dte.take().find("NO CARRIER"), std::string::npos);  // the line feed is no key
    // Any real key aborts. It is not echoed either, since take returns the result alone.
    dte.type("x");
    EXPECT_EQ(dte.take(), "\r\nNO CARRIER\r\n");
    dte.type("AT\r");  // the aborting key started no command
    EXPECT_EQ(dte.take(), "AT\r\r\nOK\r\n");
    for (int fd : fillers) close(fd);
    close(server);
}

TEST_F(ModemCall, EscapeNeedsGuardTimeAndOnlineReturns) {
    // Too soon after data: "+++" is only data.
    dte.type("x+++");
    dte.advance(2000);
    EXPECT_EQ(dte.take(), "");
    EXPECT_EQ(peerReadCount(peer, 4), "x+++");
    // A fourth "+" within the guard time cancels it as well.
    dte.advance(1100);
    dte.type("++++");
    dte.advance(2000);
    EXPECT_EQ(dte.take(), "");
    EXPECT_EQ(peerReadCount(peer, 4), "++++");
    // With the guard time either side: command mode, call still up.
    dte.advance(1100);
    dte.type("+++");
    dte.advance(900);
    EXPECT_EQ(dte.take(), "");
    dte.advance(200);
    EXPECT_EQ(dte.take(), "\r\nOK\r\n");
    EXPECT_TRUE(dte.carrier());
    EXPECT_EQ(peerReadCount(peer, 3), "+++");
    // Remote data waits while in command mode.
    peerWrite(peer, "later");
    dte.type("AT\r");
    dte.pump(20);
    EXPECT_EQ(dte.take(), "AT\r\r\nOK\r\n");
    dte.type("ATDT127.0.0.1:1\r");  // the line is busy with this call
    EXPECT_EQ(dte.take(), "ATDT127.0.0.1:1\r\r\nERROR\r\n");
    dte.type("ATO\r");
    ASSERT_TRUE(dte.waitFor("later"));
    EXPECT_EQ(dte.take(), "ATO\r\r\nCONNECT 2400\r\nlater");
    dte.type("back");
    EXPECT_EQ(peerReadCount(peer, 4), "back");
    // The program's hang-up string: silence, +++, silence, AT H0.
    dte.advance(1500);
    dte.type("+++");
    dte.advance(1500);
    dte.type("AT H0\r");
    // The call ends at once; carrier and the result follow after the on-hook time.
    EXPECT_EQ(dte.take(), "\r\nOK\r\nAT H0\r");
    EXPECT_TRUE(peerSeesEnd(peer));
    dte.advance(150);
    EXPECT_TRUE(dte.carrier());
    EXPECT_EQ(dte.take(), "");
    dte.advance(50);
    EXPECT_FALSE(dte.carrier());
    EXPECT_EQ(dte.take(), "\r\nOK\r\n");
}

TEST_F(ModemLine, DtrDropHangsUpWithD2Only) {
    Dte dte;
    int server = -1;
    int peer = dialServer(dte, server);
    ASSERT_GE(peer, 0);
    dte.take();
    dte.line->setControl(false, true);
    EXPECT_FALSE(dte.carrier());
    EXPECT_EQ(dte.take(), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(peerSeesEnd(peer));
    close(peer);
    // Commands still work with DTR low (the program sends its reset then).
    dte.type("ATZ\r");
    EXPECT_EQ(dte.take(), "ATZ\r\r\nOK\r\n");

    dte.line->setControl(true, true);
    dte.type("AT&D0\r");
    peer = dialServer(dte, server);
    dte.take();
    dte.line->setControl(false, true);
    dte.advance(50);
    EXPECT_TRUE(dte.carrier());
    peerWrite(peer, "still");
    EXPECT_TRUE(dte.waitFor("still"));
    close(peer);
    close(server);
}

TEST_F(ModemLine, RingsAndAutoAnswersAfterS0Rings) {
    const int port = freePort();
    Dte dte("modem,listen=127.0.0.1:" + std::to_string(port));
    dte.type("ATS0=2\r");
    dte.take();
    const int caller = connectTo(port);
    ASSERT_GE(caller, 0);
    ASSERT_TRUE(dte.waitFor("RING"));
    EXPECT_EQ(dte.take(), "\r\nRING\r\n");
    EXPECT_TRUE(dte.line->lines().ring);
    EXPECT_FALSE(dte.carrier());
    dte.advance(2000);
    EXPECT_FALSE(dte.line->lines().ring);
    dte.advance(4000);
    EXPECT_EQ(dte.take(), "\r\nRING\r\n");
    EXPECT_TRUE(dte.line->lines().ring);
    dte.advance(1999);
    EXPECT_FALSE(dte.carrier());
    dte.advance(1);
    EXPECT_EQ(dte.take(), "\r\nCONNECT 2400\r\n");
    dte.advance(50);
    EXPECT_TRUE(dte.carrier());
    EXPECT_FALSE(dte.line->lines().ring);
    // One line: a second caller is turned away.
    const int second = connectTo(port);
    dte.pump(20);
    EXPECT_TRUE(peerSeesEnd(second));
    close(second);
    peerWrite(caller, "hi");
    ASSERT_TRUE(dte.waitFor("hi"));
    dte.type("yo");
    EXPECT_EQ(peerReadCount(caller, 2), "yo");
    close(caller);
    EXPECT_TRUE(dte.waitFor("NO CARRIER"));
}

TEST_F(ModemLine, AnswersWithAtaAndStopsRingingWhenCallerLeaves) {
    const int port = freePort();
    Dte dte("modem,listen=127.0.0.1:" + std::to_string(port));
    int caller = connectTo(port);
    ASSERT_TRUE(dte.waitFor("RING"));
    close(caller);
    dte.pump(20);
    dte.take();
    dte.advance(12000);
    EXPECT_EQ(dte.take(), "");
    EXPECT_FALSE(dte.line->lines().ring);

    caller = connectTo(port);
    ASSERT_TRUE(dte.waitFor("RING"));
    dte.take();
    dte.type("ATA\r");
    EXPECT_EQ(dte.take(), "ATA\r\r\nCONNECT 2400\r\n");
    dte.advance(50);
    EXPECT_TRUE(dte.carrier());
    dte.type("ATA");  // data now, not a command
    EXPECT_EQ(peerReadCount(caller, 3), "ATA");
    close(caller);
}

TEST_F(ModemLine, AutoAnswerWaitsForDtr) {
    const int port = freePort();
    Dte dte("modem,listen=127.0.0.1:" + std::to_string(port));
    dte.type("ATS0=1\r");
    dte.line->setControl(false, false);
    const int caller = connectTo(port);
    ASSERT_TRUE(dte.waitFor("RING"));
    dte.advance(3000);
    EXPECT_FALSE(dte.carrier());
    dte.line->setControl(true, true);
    dte.advance(6000);
    dte.advance(2000);
    dte.advance(50);
    EXPECT_TRUE(dte.carrier());
    close(caller);
}

TEST_F(ModemCall, FloodingPeerLosesNothing) {
    fcntl(peer, F_SETFL, O_NONBLOCK);
    std::string pattern;
    for (int i = 0; i < 300000; ++i) pattern += static_cast<char>(i * 7 % 251);
    std::size_t sent = 0;
    auto send = [&] {
        const ssize_t n = ::send(peer, pattern.data() + sent, pattern.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        return n > 0;
    };
    while (sent < pattern.size() && send()) {
    }
    // While the DTE takes nothing the modem reads ahead what it may hold and
    // leaves the rest in the kernel; then the DTE takes bytes one at a time.
    for (int i = 0; i < 50; ++i) dte.service(0);
    std::uint8_t b = 0;
    std::string got;
    for (int i = 0; i < 100 && dte.line->receiveByte(b); ++i) got += static_cast<char>(b);
    EXPECT_EQ(got.size(), 100u);
    while (got.size() < pattern.size()) {
        if (sent < pattern.size()) {
            pollfd p{peer, POLLOUT, 0};
            poll(&p, 1, 0);
            send();
        }
        dte.service(sent < pattern.size() ? 0 : 10);
        while (dte.line->receiveByte(b)) got += static_cast<char>(b);
        if (sent == pattern.size() && dte.line->inputWaiting() == 0 && got.size() < pattern.size() &&
            dte.idlePasses++ > 200)
            break;
    }
    EXPECT_TRUE(got == pattern) << got.size();
}

// A remote that closes with our bytes unread resets the connection; what it
// sent before (a goodbye screen) must still reach the DTE, then NO CARRIER.
TEST_F(ModemCall, ResetByRemoteKeepsItsLastWords) {
    dte.type("typed ahead");
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);  // arrived, and left unread
    peerWrite(peer, "GOODBYE");
    hangUpPeer();  // unread data: the kernel sends a reset
    ASSERT_TRUE(dte.waitFor("NO CARRIER")) << dte.got;
    EXPECT_EQ(dte.take(), "GOODBYE\r\nNO CARRIER\r\n");
    dte.advance(250);
    EXPECT_FALSE(dte.carrier());
}

TEST_F(ModemCall, HandedOverLineWorksInTheChildAndComesBack) {
    using namespace telnet;
    peerWrite(peer, bytes({kIac, kWill, kEcho}));
    dte.pump(20);
    EXPECT_EQ(peerReadCount(peer, 15).size(), 15u);  // our opening requests

    std::vector<int> inherit;
    std::string setting = dte.line->handOver(inherit);
    ASSERT_EQ(inherit.size(), 2u);  // the line and its return file
    ASSERT_EQ(setting.rfind("fd:" + std::to_string(inherit[0]) + ",telnet=", 0), 0u) << setting;
    // While handed over the parent reads nothing.
    peerWrite(peer, "child");
    dte.pump(20);
    EXPECT_EQ(dte.take(), "");

    // The child runs in this process here, so it gets its own descriptor.
    const int childFd = dup(inherit[0]);
    setting = "fd:" + std::to_string(childFd) + setting.substr(setting.find(','));
    std::string error;
    {
        std::unique_ptr<LineBackend> child = openInheritedBackend(setting, 1, error);
        ASSERT_TRUE(child) << error;
        EXPECT_TRUE(child->lines().carrier);
        std::string got;
        std::uint8_t b = 0;
        for (int i = 0; i < 100 && got.size() < 5; ++i) {
            std::vector<pollfd> fds;
            child->addPollFds(fds, true, false);
            poll(fds.data(), fds.size(), 20);
            child->service(fds);
            while (child->receiveByte(b)) got += static_cast<char>(b);
        }
        EXPECT_EQ(got, "child");
        child->transmitByte(kIac);  // still a telnet line in the child
        child->flush();
        EXPECT_EQ(peerReadCount(peer, 2), bytes({kIac, kIac}));
        child->setControl(false, false);  // closing the port in the child keeps the call
    }
    dte.line->takeBack();
    EXPECT_TRUE(dte.carrier());
    peerWrite(peer, "parent");
    EXPECT_TRUE(dte.waitFor("parent"));
    dte.type("z");
    EXPECT_EQ(peerReadCount(peer, 1), "z");
}

// A child that read more than it used gives the rest back, with the telnet
// state it left (here in the middle of a command): the parent goes on from there.
TEST_F(ModemCall, ChildLeavesItsUnreadBytesAndTelnetStateToTheParent) {
    using namespace telnet;
    peerWrite(peer, bytes({kIac, kWill, kEcho}));
    dte.pump(20);
    EXPECT_EQ(peerReadCount(peer, 15).size(), 15u);
    std::vector<int> inherit;
    std::string setting = dte.line->handOver(inherit);
    ASSERT_EQ(inherit.size(), 2u) << setting;
    ASSERT_NE(setting.find(",return="), std::string::npos) << setting;
    // A child process has copies of both descriptors.
    const int childFd = dup(inherit[0]);
    const std::string returnItem = ",return=" + std::to_string(inherit[1]);
    setting = "fd:" + std::to_string(childFd) + setting.substr(setting.find(','));
    setting.replace(setting.find(returnItem), returnItem.size(), ",return=" + std::to_string(dup(inherit[1])));
    peerWrite(peer, "usedLEFT" + bytes({kIac}));
    std::string error;
    {
        std::unique_ptr<LineBackend> child = openInheritedBackend(setting, 1, error);
        ASSERT_TRUE(child) << error;
        std::string got;
        std::uint8_t b = 0;
        for (int i = 0; i < 100 && child->inputWaiting() < 8; ++i) {
            std::vector<pollfd> fds;
            child->addPollFds(fds, true, false);
            poll(fds.data(), fds.size(), 20);
            child->service(fds);
        }
        for (int i = 0; i < 4 && child->receiveByte(b); ++i) got += static_cast<char>(b);
        EXPECT_EQ(got, "used");
        child->unread("ring");  // what the program had taken and not used
    }
    dte.line->takeBack();
    peerWrite(peer, bytes({kIac}) + "after");  // IAC IAC: one data byte
    ASSERT_TRUE(dte.waitFor("after"));
    EXPECT_EQ(dte.take(), "ringLEFT" + bytes({kIac}) + "after");
}

// telnetd sends IAC DM as urgent data when it flushes: it is read in order
// and decoded, never shown; on a raw line the urgent byte is plain data.
TEST_F(ModemCall, UrgentDataIsReadInline) {
    using namespace telnet;
    peerWrite(peer, bytes({kIac, kWill, kEcho}));
    dte.pump(20);
    EXPECT_EQ(peerReadCount(peer, 15).size(), 15u);
    const char iacDm[] = {static_cast<char>(kIac), static_cast<char>(242)};
    peerWrite(peer, "before");
    ASSERT_EQ(::send(peer, iacDm, 1, 0), 1);
    ASSERT_EQ(::send(peer, iacDm + 1, 1, MSG_OOB), 1);
    ASSERT_EQ(::send(peer, iacDm, 2, MSG_OOB), 2);
    peerWrite(peer, "after");
    ASSERT_TRUE(dte.waitFor("after")) << dte.got;
    EXPECT_EQ(dte.take(), "beforeafter");
}

TEST_F(ModemLine, UrgentByteOnARawLineIsData) {
    Dte dte;
    int server = -1;
    const int peer = dialServer(dte, server);
    ASSERT_GE(peer, 0);
    dte.take();
    ASSERT_EQ(send(peer, "ab", 2, MSG_OOB), 2);  // "b" is the urgent byte
    peerWrite(peer, "c");
    ASSERT_TRUE(dte.waitFor("abc")) << dte.got;
    close(peer);
    close(server);
}

// The DTE taking bytes while the remote keeps sending: the read-ahead stays
// within its bound (it used to be emptied only once all of it was taken).
TEST(ModemLink, ReadAheadStaysBoundedUnderSteadyInput) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Link link;
    linkOpen(link, pair[1], telnet::Mode::off, false);
    const std::string block(kMaxToTerminal / 4, 'x');
    std::size_t largest = 0, received = 0;
    std::uint8_t b = 0;
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(send(pair[0], block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
        linkFill(link);
        for (std::size_t i = 0; i < block.size() - 1 && linkReceive(link, b); ++i) ++received;
        largest = std::max(largest, link.toTerminal.size());
    }
    EXPECT_LE(largest, kMaxToTerminal);
    while (linkWaiting(link) > 0 || linkPollEvents(link, true) != 0) {
        pollfd p{link.fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) break;
        linkFill(link);
        while (linkReceive(link, b)) ++received;
    }
    while (linkReceive(link, b)) ++received;
    EXPECT_EQ(received, 200 * block.size());
    linkClose(link);
    close(pair[0]);
}

TEST_F(ModemLine, OfflineHandOverGivesTheChildAModem) {
    Dte dte("modem,phonebook=BOOK.PHB");
    std::vector<int> inherit;
    // Without a call there is no descriptor to pass on, so the child gets the option string as it
    // was given and opens a modem of its own.
    EXPECT_EQ(dte.line->handOver(inherit), "modem,phonebook=BOOK.PHB");
    EXPECT_TRUE(inherit.empty());
    dte.line->takeBack();
    dte.type("AT\r");
    EXPECT_EQ(dte.take(), "AT\r\r\nOK\r\n");
}

TEST(ModemOptions, BadValuesAreErrors) {
    // One fault each: an unknown option, an address without a port, a port out of range, an empty
    // file name and a wrong separator.
    for (const char* value : {"modem,speed=9600", "modem,listen=nowhere", "modem,listen=127.0.0.1:99999",
                              "modem,phonebook=", "modem;listen=1"}) {
        std::string error;
        EXPECT_EQ(openModemBackend(value, 1, error), nullptr) << value;
        EXPECT_FALSE(error.empty()) << value;
    }
    // Descriptor 0 is normally open, so the last two have to be refused for their option text; the
    // first three fail on the number itself.
    for (const char* value : {"fd:x", "fd:-1", "fd:999999", "fd:0,telnet=zz", "fd:0,colour=red"}) {
        std::string error;
        EXPECT_EQ(openInheritedBackend(value, 1, error), nullptr) << value;
        EXPECT_FALSE(error.empty()) << value;
    }
}

// ---- Through the UART model, as the program drives it ----------------------

constexpr std::uint16_t kCom1 = 0x3F8;
// Bits of the UART's modem status register at base + 6. The trailing ring bit is latched when the
// ring signal ends and cleared by reading the register.
constexpr std::uint8_t kMsrRing = 0x40, kMsrCarrier = 0x80, kMsrTrailingRing = 0x04;

class ModemUart : public ModemLine {
protected:
    std::string got;

    void SetUp() override {
        ModemLine::SetUp();
        resetMachine();
    }
    void TearDown() override {
        resetMachine();
        ModemLine::TearDown();
    }
    void open(const std::string& options) {
        std::string error;
        std::unique_ptr<LineBackend> modem = openModemBackend(options, 1, error);
        ASSERT_TRUE(modem) << error;
        attachLine(1, std::move(modem));
        outb(kCom1 + 3, 0x80);  // divisor 12: 9600 bit/s
        outb(kCom1, 12);
        outb(kCom1 + 1, 0);
        outb(kCom1 + 3, 0x03);  // 8N1
        dtr(true);
    }
    void dtr(bool on) { outb(kCom1 + 4, on ? 0x0B : 0x0A); }  // with RTS and OUT2
    void send(std::string_view text) {
        for (char c : text) {
            while (!(inb(kCom1 + 5) & 0x20)) waitMs(1);
            outb(kCom1, static_cast<std::uint8_t>(c));
        }
        while (!(inb(kCom1 + 5) & 0x40)) waitMs(1);  // until the last one is on the line
    }
    // Bounded so a fault fails the test instead of hanging it.
    bool receiveUntil(std::string_view text) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            while (inb(kCom1 + 5) & 0x01) got += static_cast<char>(inb(kCom1));
            waitMs(1);
        }
        return got.find(text) != std::string::npos;
    }
    std::uint8_t modemStatus() { return inb(kCom1 + 6); }
    bool carrier() { return (modemStatus() & kMsrCarrier) != 0; }
    // Carrier follows a CONNECT line by a few character times.
    bool carrierWithin(clock::Ms ms) {
        for (clock::Ms waited = 0; !carrier() && waited < ms; ++waited) waitMs(1);
        return carrier();
    }
};

// BUSY, NO ANSWER and a call with IAC in its data both ways, +++ and ATO,
// ATH, DTR drop and the remote hanging up, all through the UART.
TEST_F(ModemUart, DialledCallsThroughTheUart) {
    open("modem");
    send("ATDT127.0.0.1:" + std::to_string(freePort()) + "\r");
    ASSERT_TRUE(receiveUntil("BUSY\r\n")) << got;

    const int full = listenOn(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(portOf(full)));
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);
    send("ATS7=3DT127.0.0.1:" + std::to_string(portOf(full)) + "\r");
    waitMs(3100);  // virtual: costs no test time
    ASSERT_TRUE(receiveUntil("NO ANSWER\r\n")) << got;
    for (int fd : fillers) close(fd);
    close(full);

    const int server = listenOn();
    const std::string dial = "ATDT127.0.0.1:" + std::to_string(portOf(server)) + "\r";
    send(dial);
    ASSERT_TRUE(receiveUntil("CONNECT 9600\r\n")) << got;
    int peer = acceptFrom(server);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(carrierWithin(100));
    using namespace telnet;
    peerWrite(peer, bytes({kIac, kWill, kEcho, 'a', kIac, kIac, 'b'}));
    got.clear();
    ASSERT_TRUE(receiveUntil("b"));
    EXPECT_EQ(got, bytes({'a', kIac, 'b'}));
    EXPECT_EQ(peerReadCount(peer, 15).size(), 15u);  // our opening requests
    send(bytes({'c', kIac, 'd'}));
    EXPECT_EQ(peerReadCount(peer, 4), bytes({'c', kIac, kIac, 'd'}));

    waitMs(1100);
    send("+++");
    waitMs(1100);
    got.clear();
    ASSERT_TRUE(receiveUntil("OK\r\n"));
    EXPECT_TRUE(carrier());
    send("ATO\r");
    ASSERT_TRUE(receiveUntil("CONNECT 9600\r\n"));
    EXPECT_EQ(peerReadCount(peer, 3), "+++");
    waitMs(1100);
    send("+++");
    waitMs(1100);
    send("ATH\r");
    ASSERT_TRUE(receiveUntil("ATH\r\r\nOK\r\n")) << got;
    EXPECT_FALSE(carrier());
    EXPECT_TRUE(peerSeesEnd(peer));
    close(peer);

    send(dial);
    got.clear();
    ASSERT_TRUE(receiveUntil("CONNECT 9600\r\n"));
    peer = acceptFrom(server);
    dtr(false);
    waitMs(250);
    EXPECT_FALSE(carrier());
    ASSERT_TRUE(receiveUntil("NO CARRIER\r\n"));
    EXPECT_TRUE(peerSeesEnd(peer));
    close(peer);
    dtr(true);

    send(dial);
    got.clear();
    ASSERT_TRUE(receiveUntil("CONNECT 9600\r\n"));
    peer = acceptFrom(server);
    close(peer);
    ASSERT_TRUE(receiveUntil("NO CARRIER\r\n"));
    waitMs(250);
    EXPECT_FALSE(carrier());
    close(server);
}

// The program's way: FIFO at trigger level 14, a routine that reads one byte
// per pass, and the call's end seen by carrier. The echo of ATH must be in
// the program's hands before the carrier goes.
TEST_F(ModemUart, EchoOfHangUpCommandArrivesBeforeCarrierDrops) {
    static std::string fromRoutine;
    fromRoutine.clear();
    setVector(0x0C, [] {
        for (std::uint8_t iir = inb(kCom1 + 2); !(iir & 1); iir = inb(kCom1 + 2))
            if ((iir & 0x06) == 0x04) fromRoutine.push_back(static_cast<char>(inb(kCom1)));
        outb(0x20, 0x20);
    });
    open("modem");
    outb(kCom1 + 2, 0xC7);
    outb(kCom1 + 1, 0x01);
    outb(0x21, static_cast<std::uint8_t>(inb(0x21) & ~0x10));
    const int server = listenOn();
    send("ATDT127.0.0.1:" + std::to_string(portOf(server)) + "\r");
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (fromRoutine.find("CONNECT") == std::string::npos && std::chrono::steady_clock::now() < until)
        waitMs(1);
    const int peer = acceptFrom(server);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(carrierWithin(100));
    waitMs(1100);
    send("+++");
    waitMs(1100);
    fromRoutine.clear();
    send("ATH\r");
    for (int i = 0; i < 2000 && carrier(); ++i) waitMs(1);
    EXPECT_FALSE(carrier());
    EXPECT_EQ(fromRoutine.substr(0, 4), "ATH\r") << fromRoutine;
    close(peer);
    close(server);
}

// A program sets its speed from the connect message when it sees carrier,
// and discards its input when carrier goes: the CONNECT line is whole in its
// hands when carrier rises, and NO CARRIER when it drops, paced or not.
TEST_F(ModemUart, ResultLinesAreInTheProgramsHandsWhenCarrierChanges) {
    static std::string fromRoutine, atRise, atDrop;
    for (const char* options : {"modem", "modem,pace=on"}) {
        fromRoutine.clear();
        atRise.clear();
        atDrop.clear();
        setVector(0x0C, [] {
            for (std::uint8_t iir = inb(kCom1 + 2); !(iir & 1); iir = inb(kCom1 + 2)) {
                if ((iir & 0x06) == 0x04) fromRoutine.push_back(static_cast<char>(inb(kCom1)));
                if ((iir & 0x06) == 0x00) {
                    const std::uint8_t msr = inb(kCom1 + 6);
                    if (msr & 0x08) ((msr & kMsrCarrier) ? atRise : atDrop) = fromRoutine;
                }
            }
            outb(0x20, 0x20);
        });
        open(options);
        outb(kCom1 + 3, 0x80);  // 57600 bit/s
        outb(kCom1, 2);
        outb(kCom1 + 3, 0x03);
        outb(kCom1 + 2, 0xC7);  // FIFOs on, trigger 14
        outb(kCom1 + 1, 0x09);  // received data and modem status
        outb(0x21, static_cast<std::uint8_t>(inb(0x21) & ~0x10));
        const int server = listenOn();
        send("ATDT127.0.0.1:" + std::to_string(portOf(server)) + "\r");
        const int peer = acceptFrom(server);
        ASSERT_GE(peer, 0);
        for (int i = 0; i < 5000 && atRise.empty(); ++i) waitMs(1);
        EXPECT_NE(atRise.find("\r\nCONNECT 57600\r\n"), std::string::npos) << options << ": " << atRise;
        close(peer);
        for (int i = 0; i < 5000 && atDrop.empty(); ++i) waitMs(1);
        EXPECT_NE(atDrop.find("\r\nNO CARRIER\r\n"), std::string::npos) << options << ": " << atDrop;
        close(server);
        resetMachine();
    }
}

TEST_F(ModemUart, AutoAnswerThroughTheUart) {
    const int port = freePort();
    open("modem,listen=127.0.0.1:" + std::to_string(port));
    send("ATS0=2\r");
    ASSERT_TRUE(receiveUntil("OK\r\n"));
    const int caller = connectTo(port);
    ASSERT_GE(caller, 0);
    got.clear();
    ASSERT_TRUE(receiveUntil("RING\r\n"));
    EXPECT_TRUE(modemStatus() & kMsrRing);
    waitMs(2100);
    EXPECT_TRUE(modemStatus() & kMsrTrailingRing);
    EXPECT_FALSE(modemStatus() & kMsrRing);
    EXPECT_FALSE(carrier());
    waitMs(3900);
    got.clear();
    ASSERT_TRUE(receiveUntil("RING\r\n"));
    ASSERT_TRUE(receiveUntil("CONNECT 9600\r\n"));
    EXPECT_TRUE(carrierWithin(100));
    send("welcome");
    EXPECT_EQ(peerReadCount(caller, 7), "welcome");
    close(caller);
}

// A real child process (run as the transfer programs are) finds the call
// through HALVERIN_COM1, uses it, and leaves it up for the parent.
TEST_F(ModemUart, ChildProcessGetsTheConnectedLine) {
    open("modem");
    const int server = listenOn();
    send("ATDT127.0.0.1:" + std::to_string(portOf(server)) + "\r");
    ASSERT_TRUE(receiveUntil("CONNECT 9600\r\n")) << got;
    const int peer = acceptFrom(server);
    ASSERT_GE(peer, 0);
    const dos::EnvironmentBlock env = dos::makeEnvironmentBlock({"PATH=/usr/bin:/bin"}, 4096);
    const std::string script =
        "v=$HALVERIN_COM1; case $v in fd:*) ;; *) exit 2;; esac; n=${v#fd:}; n=${n%%,*}; "
        "eval \"printf child >&$n\"";
    EXPECT_EQ(dos::runProgram("/bin/sh", {"-c", script}, env), 0);
    EXPECT_EQ(peerReadCount(peer, 5), "child");
    EXPECT_TRUE(carrierWithin(100));
    send("parent");
    EXPECT_EQ(peerReadCount(peer, 6), "parent");
    close(peer);
    close(server);
}

// A real peer: socat echoing what it gets.
TEST_F(ModemUart, SocatEchoPeer) {
    if (system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat not installed";
    const int port = freePort();
    const pid_t socat = fork();
    if (socat == 0) {
        const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
        execlp("socat", "socat", listen.c_str(), "EXEC:cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Until socat listens.
    for (int i = 0; i < 500; ++i) {
        const int probe = connectTo(port);
        if (probe >= 0) {
            close(probe);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    open("modem");
    send("ATDT127.0.0.1:" + std::to_string(port) + "\r");
    ASSERT_TRUE(receiveUntil("CONNECT 9600\r\n")) << got;
    EXPECT_TRUE(carrierWithin(100));
    got.clear();
    // A raw remote echoing our IAC WILL must not start telnet.
    const std::string data = bytes({'e', 'c', 'h', 'o', 0xFF, 0xFB, 0x01, 0xFF, 0xFF, 0x00, '.'});
    send(data);
    ASSERT_TRUE(receiveUntil(".")) << got;
    EXPECT_EQ(got, data);
    dtr(false);
    waitMs(10);
    EXPECT_FALSE(carrier());
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
}

// ---- exec: a local program on a pty as the remote -------------------------

class ModemExec : public ModemLine {
protected:
    std::string bookPath;
    void SetUp() override {
        ModemLine::SetUp();
        bookPath = testing::TempDir() + "modem_exec_book_" + std::to_string(getpid());
    }
    void TearDown() override {
        std::remove(bookPath.c_str());
        ModemLine::TearDown();
    }
    Dte withBook(const std::string& lines) {
        std::ofstream(bookPath) << lines;
        return Dte("modem,phonebook=" + bookPath);
    }
    // The pid the program printed as "pid=N".
    static pid_t pidIn(const std::string& text) {
        const std::size_t at = text.find("pid=");
        return at == std::string::npos ? -1 : static_cast<pid_t>(std::atoi(text.c_str() + at + 4));
    }
    // Until pid is gone and reaped (kill fails), or 5 s.
    static bool gone(Dte& dte, pid_t pid) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (kill(pid, 0) == 0 || errno != ESRCH) {
            if (std::chrono::steady_clock::now() > until) return false;
            dte.pump(10);
        }
        return true;
    }
};

// Output shows, typed bytes reach it, the pty has the DTE's size and TERM=ansi,
// a new size reaches it, and its exit drops carrier.
TEST_F(ModemExec, ProgramIsTheRemoteUntilItExits) {
    Dte dte = withBook("555-0300 = exec:/bin/sh -c 'echo \"size $(stty size) $TERM\"; read l; stty size; echo \"got $l\"'\n");
    dte.line->setWindowSize(80, 24);
    dte.type("ATDT555-0300\r");
    ASSERT_TRUE(dte.waitFor("CONNECT")) << dte.got;
    ASSERT_TRUE(dte.waitFor("size 24 80 ansi")) << dte.got;
    dte.advance(50);
    EXPECT_TRUE(dte.carrier());
    dte.line->setWindowSize(80, 25);
    dte.type("hello\r");
    ASSERT_TRUE(dte.waitFor("got hello")) << dte.got;
    EXPECT_NE(dte.got.find("25 80"), std::string::npos) << dte.got;
    ASSERT_TRUE(dte.waitFor("NO CARRIER")) << dte.got;
    dte.advance(250);  // past the on-hook time
    EXPECT_FALSE(dte.carrier());
}

// DTR low, ATH and +++ATH end the program and reap it; one that ignores
// SIGHUP gets SIGKILL after the grace time.
TEST_F(ModemExec, HangUpEndsAndReapsTheProgram) {
    Dte dte = withBook("1 = exec:/bin/sh -c 'echo pid=$$; exec sleep 1000'\n"
                       "2 = exec:/bin/sh -c 'trap \"\" HUP; echo pid=$$; while :; do sleep 1; done'\n");
    struct Case {
        const char* number;
        const char* hangUp;  // "dtr", or what is typed
        bool ignoresHup;
    };
    const Case cases[] = {{"1", "dtr", false}, {"1", "+++ATH\r", false}, {"2", "+++ATH\r", true}};
    for (const Case& c : cases) {
        dte.line->setControl(true, true);
        dte.take();
        dte.type(std::string("ATDT") + c.number + "\r");
        ASSERT_TRUE(dte.waitFor("pid=")) << c.hangUp << dte.got;
        ASSERT_TRUE(dte.waitFor("\n")) << dte.got;
        const pid_t pid = pidIn(dte.got);
        ASSERT_GT(pid, 0) << dte.got;
        dte.advance(50);
        if (std::string(c.hangUp) == "dtr") {
            dte.line->setControl(false, true);
        } else {
            dte.advance(1100);
            dte.type("+++");
            dte.advance(1100);
            ASSERT_TRUE(dte.waitFor("OK")) << dte.got;
            dte.take();
            dte.type("ATH\r");
            dte.advance(250);  // past the on-hook time
        }
        ASSERT_TRUE(dte.waitFor(std::string(c.hangUp) == "dtr" ? "NO CARRIER" : "OK")) << c.hangUp << dte.got;
        if (c.ignoresHup) {
            dte.pump(50);
            EXPECT_EQ(kill(pid, 0), 0) << "ended before the grace time";
            dte.advance(kExecEndGraceMs);
        }
        EXPECT_TRUE(gone(dte, pid)) << c.hangUp;
        dte.advance(250);  // past the on-hook time
        EXPECT_FALSE(dte.carrier());
    }
}

TEST_F(ModemExec, ProgramThatCannotRunIsNoCarrier) {
    Dte dte = withBook("9 = exec:/nonexistent/program\n8 = exec:'open quote\n");
    for (const char* dial : {"ATDT9\r", "ATDT8\r"}) {
        dte.type(dial);
        ASSERT_TRUE(dte.waitFor("NO CARRIER")) << dial << dte.got;
        EXPECT_EQ(dte.got.find("CONNECT"), std::string::npos) << dte.got;
        dte.take();
    }
}

TEST(ModemDial, ExecLinesAndTheDemoNumber) {
    const std::vector<PhoneBookEntry> book = parsePhoneBook(
        "555-0300 = exec:ssh -t me@host\n"
        "0 = EXEC: /bin/bash -l\n");
    DialPlan plan = planDial("T555-0300", book, "/opt/hal/demoboard");
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.target.command, (std::vector<std::string>{"ssh", "-t", "me@host"}));
    plan = planDial("0", book, "/opt/hal/demoboard");
    EXPECT_EQ(plan.target.command, (std::vector<std::string>{"/bin/bash", "-l"}));
    // DEMO needs no phone book, in any case and with blanks.
    for (const char* dial : {"T DEMO", "demo", "TDe Mo"}) {
        plan = planDial(dial, {}, "/opt/my\\ hal/demoboard");
        EXPECT_EQ(plan.target.command, (std::vector<std::string>{"/opt/my hal/demoboard"})) << dial;
    }
    // A phone book line overrides it.
    plan = planDial("TDEMO", parsePhoneBook("DEMO = bbs.example.org\n"), "/opt/hal/demoboard");
    EXPECT_TRUE(plan.ok);
    EXPECT_TRUE(plan.target.command.empty());
    EXPECT_EQ(plan.target.host, "bbs.example.org");
}

}  // namespace
}  // namespace pc
