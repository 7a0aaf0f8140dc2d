#include "pc/line/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/uart.h"
#include "pc/core/wait.h"

namespace {

using namespace pc;

constexpr std::uint16_t kCom1 = 0x3F8;

// A TCP listener on a free local port, standing for the far end of the cable.
struct Peer {
    int listener = -1;
    int fd = -1;
    int port = 0;
    Peer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Peer() {
        hangUp();
        ::close(listener);
    }
    std::string setting() const { return "tcp:127.0.0.1:" + std::to_string(port); }
    bool accept(int timeoutMs = 2000) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return fd >= 0;
    }
    void hangUp() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Everything the program sent, waiting up to timeoutMs for want bytes.
    std::string read(std::size_t want, int timeoutMs = 2000) {
        std::string out;
        char buffer[4096];
        for (int waited = 0; out.size() < want && waited < timeoutMs; waited += 20) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // True when the program's side has closed the connection.
    bool closedByProgram(int timeoutMs = 2000) {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        return ::poll(&p, 1, timeoutMs) > 0 && ::recv(fd, &c, 1, 0) == 0;
    }
};

std::unique_ptr<LineBackend> open(const std::string& setting) {
    std::string error;
    auto line = openLineBackend(setting, 1, error);
    EXPECT_TRUE(line) << error;
    return line;
}

void waitFor(const std::function<bool()>& done, clock::Ms forMs = 2000) {
    const clock::Ms deadline = clock::nowMs() + forMs;
    while (!done() && clock::nowMs() < deadline) waitUntil(std::min(deadline, clock::nowMs() + 20));
}

struct TcpLineTest : ::testing::Test {
    void SetUp() override { resetMachine(); }
    void TearDown() override { resetMachine(); }
    // Attaches the line and opens the port as a driver does (DTR, RTS, OUT2).
    void attachOpen(const std::string& setting) {
        attachLine(1, open(setting));
        outb(kCom1 + 4, 0x0B);
    }
    // The same, with the peer's end accepted and the carrier seen.
    void attachConnected(Peer& peer, const std::string& options = "") {
        attachOpen(peer.setting() + options);
        ASSERT_TRUE(peer.accept());
        waitFor([] { return (inb(kCom1 + 6) & 0x80) != 0; });
        ASSERT_EQ(inb(kCom1 + 6) & 0x80, 0x80);
    }
};

// The connection is made when the program opens the port, not when the line
// is attached at start-up, so a peer's greeting reaches a program that is
// listening for it.
TEST_F(TcpLineTest, ConnectsWhenTheProgramOpensThePort) {
    Peer peer;
    attachLine(1, open(peer.setting()));
    waitMs(100);
    EXPECT_FALSE(peer.accept(0)) << "connected before the port was opened";
    EXPECT_EQ(inb(kCom1 + 6) & 0x80, 0);
    EXPECT_EQ(inb(kCom1 + 4) & 0x03, 0x03);  // DTR on as found: a program keeping it opens the line too

    outb(kCom1 + 4, 0x0B);
    ASSERT_TRUE(peer.accept());
    ASSERT_EQ(::send(peer.fd, "Welcome\r\n", 9, 0), 9);
    std::string got;
    waitFor([&] {
        while (inb(kCom1 + 5) & 1) got.push_back(static_cast<char>(inb(kCom1)));
        return got.size() >= 9;
    });
    EXPECT_EQ(got, "Welcome\r\n");
    EXPECT_EQ(inb(kCom1 + 6) & 0x80, 0x80);

    // Rewriting the register while connected, or after the peer left, does not dial again.
    peer.hangUp();
    waitFor([] { return (inb(kCom1 + 6) & 0x80) == 0; });
    outb(kCom1 + 4, 0x09);
    outb(kCom1 + 4, 0x0B);
    EXPECT_FALSE(peer.accept(200));
}

TEST_F(TcpLineTest, CarrierWhileConnectedDtrLowClosesDtrHighReconnects) {
    Peer peer;
    attachOpen(peer.setting());
    ASSERT_TRUE(peer.accept());
    std::uint8_t status = 0;
    waitFor([&] { return ((status |= inb(kCom1 + 6)) & 0x80) != 0; });
    EXPECT_EQ(status & 0xB0, 0xB0);

    // Data both ways, 8-bit clean.
    const std::string down("\x00\xFF\x11\x13 login:", 10);
    ASSERT_EQ(::send(peer.fd, down.data(), down.size(), 0), 10);
    std::string got;
    waitFor([&] {
        while (inb(kCom1 + 5) & 1) got.push_back(static_cast<char>(inb(kCom1)));
        return got.size() >= down.size();
    });
    EXPECT_EQ(got, down);
    outb(kCom1, 0xFF);
    outb(kCom1, 0x00);
    waitFor([] { return (inb(kCom1 + 5) & 0x40) != 0; });
    EXPECT_EQ(peer.read(2), std::string("\xFF\x00", 2));

    outb(kCom1 + 4, 0x00);  // DTR low: hang up
    EXPECT_TRUE(peer.closedByProgram());
    EXPECT_EQ(inb(kCom1 + 6) & 0xB0, 0x30);  // no carrier; DSR and CTS: raising DTR connects again
    peer.hangUp();

    outb(kCom1 + 4, 0x03);  // DTR high: connect again
    ASSERT_TRUE(peer.accept());
    std::uint8_t msr = 0;
    waitFor([&] { return ((msr |= inb(kCom1 + 6)) & 0x80) != 0; });
    EXPECT_EQ(msr & 0xB8, 0xB8);  // carrier on again, with its delta

    // The peer hangs up: bytes it sent first still arrive, then the carrier drops.
    ASSERT_EQ(::send(peer.fd, "bye", 3, 0), 3);
    peer.hangUp();
    got.clear();
    waitFor([&] {
        while (inb(kCom1 + 5) & 1) got.push_back(static_cast<char>(inb(kCom1)));
        return (inb(kCom1 + 6) & 0x80) == 0;
    });
    EXPECT_EQ(got, "bye");
    EXPECT_EQ(inb(kCom1 + 6) & 0x80, 0);
}

TEST_F(TcpLineTest, NoPeerMeansNoCarrierUntilDtrRises) {
    int port = 0;
    {
        Peer gone;
        port = gone.port;
    }
    attachOpen("tcp:127.0.0.1:" + std::to_string(port));
    waitMs(50);
    EXPECT_EQ(inb(kCom1 + 6) & 0xB0, 0);
    outb(kCom1, 'x');  // into a cable with nobody at the far end
    waitMs(20);
    EXPECT_EQ(inb(kCom1 + 5) & 0x60, 0x60);
}

TEST_F(TcpLineTest, HandOverPassesTheSocketAndStopsReading) {
    Peer peer;
    attachConnected(peer);
    // What the program wrote before the child starts goes out first, not after the child.
    outb(kCom1 + 3, 0x80);
    outb(kCom1, 48);  // 2400 bit/s: the FIFO holds 60 ms of characters
    outb(kCom1 + 1, 0);
    outb(kCom1 + 3, 0x03);
    outb(kCom1 + 2, 0x07);
    const std::string last = "sz file.zip\r";
    for (char c : last) outb(kCom1, static_cast<std::uint8_t>(c));
    // What arrived and was read ahead beyond the FIFO goes to the child with the socket.
    const std::string early(40, 'e');
    ASSERT_EQ(::send(peer.fd, early.data(), early.size(), 0), 40);
    waitFor([] { return lineOf(1)->inputWaiting() == 24; });
    std::vector<std::string> env{"HOME=/tmp", "HALVERIN_COM1=stale", "HALVERIN_COM3=modem"};
    std::vector<int> fds;
    handLinesToChild(env, fds);
    EXPECT_EQ(peer.read(last.size(), 500), last);
    ASSERT_EQ(fds.size(), 1u);
    std::string hex;
    for (int i = 0; i < 24; ++i) hex += "65";
    EXPECT_NE(std::find(env.begin(), env.end(), "HALVERIN_COM1=fd:" + std::to_string(fds[0]) + ",pending=" + hex),
              env.end());
    std::string kept;  // the FIFO's load was the program's already
    while (inb(kCom1 + 5) & 1) kept.push_back(static_cast<char>(inb(kCom1)));
    EXPECT_EQ(kept, std::string(16, 'e'));
    // Ports the parent has no line on are none for the child, whatever its defaults.
    for (const char* entry : {"HALVERIN_COM2=none", "HALVERIN_COM3=none", "HALVERIN_COM4=none", "HOME=/tmp"})
        EXPECT_NE(std::find(env.begin(), env.end(), entry), env.end()) << entry;
    EXPECT_EQ(env.size(), 5u);

    // While the child has it, what arrives stays in the socket for the child.
    ASSERT_EQ(::send(peer.fd, "for the child", 13, 0), 13);
    waitMs(50);
    EXPECT_EQ(inb(kCom1 + 5) & 1, 0);
    char buffer[32] = {};
    EXPECT_EQ(::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT), 13);  // the child's read
    // The child may leave the shared socket blocking; the parent must not block on it.
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) & ~O_NONBLOCK), 0);
    ASSERT_EQ(::send(peer.fd, "back", 4, 0), 4);
    takeLinesBack();
    ::alarm(20);  // a blocking read would hang here: end the test program instead
    std::string got;
    waitFor([&] {
        while (inb(kCom1 + 5) & 1) got.push_back(static_cast<char>(inb(kCom1)));
        return got.size() >= 4;
    });
    waitMs(50);
    ::alarm(0);
    EXPECT_EQ(got, "back");
}

TEST_F(TcpLineTest, VirtualClockGivesAConnectionBeingMadeRealTime) {
    struct RealClockAfter {
        ~RealClockAfter() { clock::useReal(); }
    } restore;
    Peer peer;
    ::listen(peer.listener, 0);  // room for one connection waiting to be accepted
    attachOpen(peer.setting());
    ASSERT_TRUE(peer.accept());
    outb(kCom1 + 4, 0x00);
    ASSERT_TRUE(peer.closedByProgram());
    peer.hangUp();
    // A second client fills the queue, so the listener drops the line's next SYN:
    // its connection stays in progress until the SYN is sent again a second later.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(peer.port));
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    clock::useVirtual({2026, 1, 1, 4}, {12, 0, 0, 0});
    outb(kCom1 + 4, 0x03);       // DTR high: connect again
    ASSERT_TRUE(peer.accept());  // takes the filler: there is room now
    const clock::Ms t0 = clock::nowMs();
    // A 50 s time-out (as a modem's S7) must not win over the connection.
    while (!(inb(kCom1 + 6) & 0x80) && clock::nowMs() < t0 + 50'000) waitUntil(t0 + 50'000);
    EXPECT_EQ(inb(kCom1 + 6) & 0x80, 0x80);
    EXPECT_LT(clock::nowMs() - t0, 50'000);
    ::close(filler);
}

// ---- pacing: a driver's interrupt routine on a paced wire, on the real clock ----

struct PacingRun {
    std::string toPeer, toProgram;
    std::size_t sent = 0;
    std::string received;
    clock::Ms firstInUs = -1, lastInUs = -1;
};
PacingRun* run = nullptr;

void pacingHandler() {
    for (;;) {
        const std::uint8_t iir = inb(kCom1 + 2);
        if (iir & 1) break;
        switch (iir & 0x0E) {
            case 0x04:
            case 0x0C:
                while (inb(kCom1 + 5) & 1) {
                    run->received.push_back(static_cast<char>(inb(kCom1)));
                    run->lastInUs = clock::readUs();
                    if (run->firstInUs < 0) run->firstInUs = run->lastInUs;
                }
                break;
            case 0x02:
                for (int i = 0; i < 16 && run->sent < run->toPeer.size(); ++i)
                    outb(kCom1, static_cast<std::uint8_t>(run->toPeer[run->sent++]));
                if (run->sent == run->toPeer.size()) outb(kCom1 + 1, 0x01);
                break;
            default:
                inb(kCom1 + 5), inb(kCom1 + 6);
                break;
        }
    }
    outb(0x20, 0x20);
}

// The far end: writes everything at once, timestamps what it reads.
struct PeerDevice : Device {
    int fd = -1;
    std::string out;
    std::size_t written = 0;
    std::string in;
    std::int64_t firstUs = -1, lastUs = -1;
    void addPollFds(std::vector<pollfd>& fds) override {
        fds.push_back({fd, static_cast<short>(POLLIN | (written < out.size() ? POLLOUT : 0)), 0});
    }
    void service(std::span<const pollfd> fds) override {
        if (fds.empty()) return;
        if (fds[0].revents & POLLOUT) {
            const ssize_t n = ::send(fd, out.data() + written, out.size() - written, MSG_DONTWAIT);
            if (n > 0) written += static_cast<std::size_t>(n);
        }
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            lastUs = clock::readUs();
            if (firstUs < 0) firstUs = lastUs;
            in.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

TEST_F(TcpLineTest, WireIsPacedAtTheBitRateBothWays) {
    struct Case {
        long bitRate;
        std::uint16_t divisor;
    };
    for (const Case c : {Case{2400, 48}, Case{57600, 2}}) {
        resetMachine();
        Peer peer;
        attachConnected(peer, ",pace=on");
        // Two seconds of 8N1 characters each way.
        const std::size_t count = static_cast<std::size_t>(c.bitRate / 10 * 2);
        PacingRun pacing;
        for (std::size_t i = 0; i < count; ++i) {
            pacing.toPeer.push_back(static_cast<char>(i * 7));
            pacing.toProgram.push_back(static_cast<char>(i * 13));
        }
        run = &pacing;
        PeerDevice far;
        far.fd = peer.fd;
        far.out = pacing.toProgram;
        addDevice(&far);

        setVector(0x0C, pacingHandler);
        outb(kCom1 + 3, 0x80);
        outb(kCom1, static_cast<std::uint8_t>(c.divisor));
        outb(kCom1 + 1, 0);
        outb(kCom1 + 3, 0x03);
        outb(kCom1 + 2, 0x07);  // FIFOs on, trigger level 1: each byte is seen as it completes
        outb(kCom1 + 4, 0x0B);
        outb(0x21, static_cast<std::uint8_t>(inb(0x21) & ~0x10));
        outb(kCom1 + 1, 0x03);

        const clock::Ms deadline = clock::nowMs() + 6000;
        while ((pacing.received.size() < count || far.in.size() < count) && clock::nowMs() < deadline)
            waitUntil(deadline);
        removeDevice(&far);
        run = nullptr;

        EXPECT_EQ(pacing.received, pacing.toProgram) << c.bitRate;
        EXPECT_EQ(far.in, pacing.toPeer) << c.bitRate;
        const double expectedUs = static_cast<double>(count - 1) * 10 * 1e6 / static_cast<double>(c.bitRate);
        const double inRatio = static_cast<double>(pacing.lastInUs - pacing.firstInUs) / expectedUs;
        const double outRatio = static_cast<double>(far.lastUs - far.firstUs) / expectedUs;
        std::printf("%ld bit/s: receive took %.3f, transmit %.3f of the nominal time\n", c.bitRate, inRatio,
                    outRatio);
        // Never faster than the line; slower only by what a loaded machine's late wake-ups cost.
        EXPECT_GT(inRatio, 0.97) << c.bitRate;
        EXPECT_LT(inRatio, 1.10) << c.bitRate;
        EXPECT_GT(outRatio, 0.97) << c.bitRate;
        EXPECT_LT(outRatio, 1.10) << c.bitRate;
    }
}

}  // namespace
