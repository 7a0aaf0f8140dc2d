#include "halverin/serial/serial.h"

#include <gtest/gtest.h>

#include "halverin/testing/fake_line.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/uart.h"
#include "pc/core/wait.h"

namespace halverin {
namespace {

using testing::FakeLine;

constexpr std::uint16_t kCom1 = 0x3F8;

class SerialDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // The virtual clock comes first, so that the waits below, up to 20 seconds in one call,
        // pass in simulated time.
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
        pc::resetMachine();
        auto line = std::make_unique<FakeLine>();
        // wire only borrows the line: ownership goes to attachLine, so the pointer is good no
        // longer than the attachment.
        wire = line.get();
        pc::attachLine(1, std::move(line));
        // With zeros the thresholds follow from the ring size: 1023, 3069 and 3681 for 4096 bytes.
        // The flow control tests use these numbers literally, so another size here breaks them.
        serialInitBuffers(4096, 4096, 0, 0, 0);
        for (int port = 1; port <= 4; ++port) serialSetPortAddress(port, -1, -1, -1);
    }
    void TearDown() override {
        // Closing touches the UART's registers, so it comes before the machine is reset.
        serialClose(true);
        pc::resetMachine();
        pc::clock::useReal();
    }

    // The handshaking mode is set before the port is opened, and on every call, so a mode chosen
    // by an earlier test does not leak into the next one.
    bool open(long speed = 2400, char parity = 'N', int dataBits = 8, int stopBits = 1, int handshaking = 0) {
        serialSetHandshaking(handshaking);
        return openConfiguredPort(1, speed, parity, dataBits, stopBits);
    }
    static void runMs(long ms) { pc::waitMs(ms); }
    // Stops early when the ring runs empty, so the result can be lower than count: with 1023 bytes
    // held, readBytes(5000) returns 1023.
    static std::size_t readBytes(std::size_t count) {
        std::size_t taken = 0;
        std::uint8_t byte = 0;
        while (taken < count && serialReceiveByte(byte)) ++taken;
        return taken;
    }

    FakeLine* wire = nullptr;
};

// The expected values are integer divisions of the last index, 4095, taken before multiplying:
// 4095 / 4 = 1023, 3 * 1023 = 3069 and 9 * (4095 / 10) = 3681. Multiplying first would give 3071
// and 3685. Sizes of 0 select defaults, 4096 bytes for receiving and 1132 for sending.
TEST(SerialDriverTables, ThresholdsComeFromTheLastIndex) {
    serialInitBuffers(4096, 4096, 0, 0, 0);
    EXPECT_EQ(serialPort.receiveLast, 4095);
    EXPECT_EQ(serialPort.lowWater, 1023);
    EXPECT_EQ(serialPort.highWater, 3069);
    EXPECT_EQ(serialPort.xoffRepeatLevel, 3681);
    serialInitBuffers(0, 0, 0, 0, 0);
    EXPECT_EQ(serialPort.receiveLast, 4095);
    EXPECT_EQ(serialPort.transmitLast, 1131);
}

TEST(SerialDriverTables, BiosInitialisationByte) {
    struct Case {
        long speed;
        char parity;
        int dataBits, stopBits;
        std::uint8_t expected;
    };
    // The byte holds speed in bits 7-5, parity in 4-3, stop bits in 2 and word length in 1-0. For
    // 2400 E 7 1 that is 101 11 0 10 = BAh, and for 300 o 8 2 it is 010 01 1 11 = 4Fh.
    const Case cases[] = {
        {57600, 'N', 8, 1, 0xE3},  // above 9600: the BIOS starts at 9600
        {14400, 'N', 8, 1, 0xE3},  // not in the table
        {2400, 'E', 7, 1, 0xBA},   {300, 'o', 8, 2, 0x4F},   {110, 'N', 5, 1, 0x00},
        {1200, 'N', 9, 1, 0x83},   // word length outside 5-8 reads as 8
        {50, 'N', 8, 1, 0x03},     // clamped to 110
        {65000, 'M', 8, 1, 0xE3},  // mark and space add nothing here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(biosInitByte(c.speed, c.parity, c.dataBits, c.stopBits), c.expected)
            << c.speed << " " << c.parity << c.dataBits << c.stopBits;
    }
}

TEST_F(SerialDriver, OpenSetsTheClampedSpeedOnTheLine) {
    struct Case {
        long requested;
        long onWire;
        std::uint16_t lastSpeed;
    };
    // 14400 lies within the limits, so lastSpeed keeps it, yet the wire runs at 9600. Values
    // outside the limits are clamped in both places. The port is not closed between cases, so
    // reopening an open port has to work too.
    const Case cases[] = {{2400, 2400, 2400},     {57600, 57600, 57600}, {38400, 38400, 38400},
                          {19200, 19200, 19200},  {14400, 9600, 14400},  {50, 110, 110},
                          {65000, 57600, 57600}};
    for (const Case& c : cases) {
        ASSERT_TRUE(open(c.requested)) << c.requested;
        EXPECT_EQ(wire->settings.back().bitRate, c.onWire) << c.requested;
        EXPECT_EQ(serialPort.lastSpeed, c.lastSpeed) << c.requested;
    }
}

TEST_F(SerialDriver, FastSpeedsGoThroughTheBiosAtNineSixHundredFirst) {
    ASSERT_TRUE(open(57600));
    bool sawBiosSpeed = false;
    for (const pc::LineSettings& s : wire->settings) sawBiosSpeed |= s.bitRate == 9600;
    EXPECT_TRUE(sawBiosSpeed);
    // 83h is 8N1 with DLAB set, which turns the first two registers into the divisor: 115200 /
    // 57600 = 2, so low 2 and high 0. Writing 03h afterwards clears DLAB; until then the data
    // register would stay hidden behind the divisor.
    pc::outb(kCom1 + 3, 0x83);
    EXPECT_EQ(pc::inb(kCom1), 2);
    EXPECT_EQ(pc::inb(kCom1 + 1), 0);
    pc::outb(kCom1 + 3, 0x03);
}

TEST_F(SerialDriver, MarkAndSpaceParityLineControl) {
    struct Case {
        char parity;
        int dataBits, stopBits;
        std::uint8_t lineControl;
    };
    // Bits 3 and 5 together give a fixed parity bit, and bit 4 turns mark into space. So 8 data
    // bits (03h) with mark is 03h + 08h + 20h = 2Bh, and with space 3Bh. In 2Eh the word length is
    // 2 (7 bits) and bit 2 adds the second stop bit.
    const Case cases[] = {{'m', 8, 1, 0x2B}, {'s', 8, 1, 0x3B}, {'M', 7, 2, 0x2E}, {'S', 5, 1, 0x38}};
    for (const Case& c : cases) {
        ASSERT_TRUE(open(2400, c.parity, c.dataBits, c.stopBits));
        EXPECT_EQ(pc::inb(kCom1 + 3), c.lineControl) << c.parity;
        EXPECT_EQ(wire->settings.back().parity, std::toupper(c.parity)) << c.parity;
        EXPECT_EQ(wire->settings.back().dataBits, c.dataBits) << c.parity;
    }
}

TEST_F(SerialDriver, NoUartAtTheAddressRefusesToOpen) {
    // SetUp attaches a line to port 1 only, so nothing answers at port 2.
    EXPECT_FALSE(openConfiguredPort(2, 2400, 'N', 8, 1));
    EXPECT_FALSE(serialPort.open);
}

TEST_F(SerialDriver, CloseRestoresVectorAndMaskAndSetsDtr) {
    const std::uint8_t maskBefore = pc::inb(0x21);
    ASSERT_TRUE(open());
    // COM1 uses IRQ 4, hence vector 08h + 4 = 0Ch and bit 4 (10h) of the mask at 21h, where a
    // cleared bit enables the interrupt.
    EXPECT_NE(pc::getVector(0x0C), nullptr);
    EXPECT_EQ(pc::inb(0x21) & 0x10, 0);
    EXPECT_TRUE(wire->dtr);
    serialClose(true);
    EXPECT_EQ(pc::getVector(0x0C), nullptr);
    EXPECT_EQ(pc::inb(0x21), maskBefore);
    EXPECT_FALSE(wire->dtr);
    ASSERT_TRUE(open());
    EXPECT_TRUE(wire->dtr);
    // Closing without dropping DTR leaves the line up, so a connection outlives the close.
    serialClose(false);
    EXPECT_TRUE(wire->dtr);
}

// At exit: closed with DTR dropped, then the rings freed; bytes still held
// in them are gone and the driver reads as empty.
TEST_F(SerialDriver, ReleaseAfterCloseLeavesAnEmptyDriver) {
    ASSERT_TRUE(open());
    wire->queue("unread");
    // Six bytes of 10 bits at 2400 take about 25 ms, so 100 ms brings them all into the ring.
    runMs(100);
    ASSERT_TRUE(serialByteWaiting());
    serialClose(true);
    serialReleaseBuffers();
    EXPECT_FALSE(wire->dtr);
    EXPECT_EQ(pc::getVector(0x0C), nullptr);
    EXPECT_TRUE(serialPort.receiveRing.empty());
    EXPECT_FALSE(serialByteWaiting());
    std::uint8_t byte = 1;
    EXPECT_FALSE(serialReceiveByte(byte));
    serialSendByte('x');  // dropped, not written past the freed ring
    EXPECT_EQ(serialPort.transmitCount, 0);
}

TEST_F(SerialDriver, SendsAndReceivesThroughTheRings) {
    ASSERT_TRUE(open());
    serialSendText("ATZ\r");
    wire->queue("OK\r\n");
    runMs(200);
    EXPECT_EQ(wire->sentText(), "ATZ\r");
    std::string got;
    std::uint8_t byte = 0;
    while (serialReceiveByte(byte)) got += static_cast<char>(byte);
    EXPECT_EQ(got, "OK\r\n");
    EXPECT_FALSE(serialReceiveByte(byte));
    // The last byte read was a line feed, so 0 here shows that a failed receive clears the
    // caller's byte.
    EXPECT_EQ(byte, 0);
}

TEST_F(SerialDriver, XoffAtHighWaterRepeatedAtTheRepeatLevelXonAtLowWater) {
    ASSERT_TRUE(open());  // no handshaking: the filling ring still throttles the remote
    wire->queue(3068, 'a');
    // 3068 bytes at 240 a second need about 12.8 seconds. The count stops one short of the
    // high-water mark, so nothing may have been sent yet; the next byte triggers the XOFF.
    runMs(20000);
    EXPECT_EQ(serialPort.receiveCount, 3068);
    EXPECT_TRUE(wire->sent.empty());
    wire->queue(1, 'a');
    runMs(100);
    EXPECT_EQ(wire->sent, std::vector<std::uint8_t>{kXoff});
    wire->queue(3681 - 3069, 'a');
    runMs(5000);
    EXPECT_EQ(serialPort.receiveCount, 3681);
    EXPECT_EQ(wire->sent, (std::vector<std::uint8_t>{kXoff, kXoff}));

    // Leaves 1024 bytes, one above the low-water mark, so no XON yet. The single read that follows
    // reaches 1023 and releases it. Emptying the ring afterwards must not send a second one, since
    // no XOFF is outstanding any more.
    EXPECT_EQ(readBytes(3681 - 1024), 3681u - 1024u);
    runMs(100);
    EXPECT_EQ(wire->sent.size(), 2u);
    EXPECT_EQ(readBytes(1), 1u);
    runMs(100);
    EXPECT_EQ(wire->sent, (std::vector<std::uint8_t>{kXoff, kXoff, kXon}));
    EXPECT_EQ(readBytes(5000), 1023u);
    runMs(100);
    EXPECT_EQ(wire->sent.size(), 3u);
}

// Both sides stopped: the remote sent XOFF and our transmit ring is full. The
// XON owed when our receive ring drains must still go out, ahead of the ring.
TEST_F(SerialDriver, XonGoesOutAheadOfAFullTransmitRingWhileTheRemoteIsStopped) {
    ASSERT_TRUE(open(57600, 'N', 8, 1, 1));
    wire->queue("\x13");
    runMs(10);
    // 4095 bytes fill a ring of 4096 completely. The remote's XOFF keeps them there, so an XON
    // queued behind them would wait for an XON from the other side, and both ends would hang.
    serialSendText(std::string(4095, 'd'));
    ASSERT_EQ(serialPort.transmitCount, 4095);
    wire->queue(3069, 'a');
    runMs(2000);
    EXPECT_EQ(wire->sent, std::vector<std::uint8_t>{kXoff});
    const pc::clock::Ms before = pc::clock::nowMs();
    EXPECT_EQ(readBytes(3069 - 1023), 3069u - 1023u);
    EXPECT_EQ(pc::clock::nowMs(), before);  // no wait for room in the ring
    runMs(10);
    EXPECT_EQ(wire->sent, (std::vector<std::uint8_t>{kXoff, kXon}));
    wire->queue("\x11");
    runMs(2000);
    EXPECT_EQ(wire->sent.size(), 2u + 4095u);
}

// An XOFF that CTS holds back goes out when CTS returns, followed by the XON
// that came due meanwhile, both ahead of the data waiting in the ring; when
// the ring fills again before the XON went out, the XON is not sent.
TEST_F(SerialDriver, XoffHeldBackByCtsIsFollowedByXonWhenDue) {
    struct Case {
        const char* name;
        bool refillBeforeCts;
        std::string expected;
    };
    const Case cases[] = {
        {"drained", false, "\x13\x11hello"},
        {"filled again", true, "\x13hello"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh machine and wire, so the fixture is run again by hand. SetUp has
        // already run once for this test, which is why TearDown comes first.
        TearDown();
        SetUp();
        // CTS goes low before the port is opened, so not even the first byte can slip out.
        wire->modemLines.clearToSend = false;
        ASSERT_TRUE(open(57600, 'N', 8, 1, 2)) << c.name;
        serialSendText("hello");
        wire->queue(3069, 'a');
        runMs(2000);
        readBytes(3069 - 1023);
        if (c.refillBeforeCts) {
            wire->queue(3069 - 1023, 'a');
            runMs(2000);
        }
        runMs(100);
        EXPECT_TRUE(wire->sent.empty()) << c.name;
        // CTS rises 10 ms into the wait that follows, so the change happens while the driver is
        // running and not between two calls.
        wire->at(pc::clock::nowMs() + 10, [](FakeLine& l) { l.modemLines.clearToSend = true; });
        runMs(1000);
        EXPECT_EQ(wire->sentText(), c.expected) << c.name;
    }
}

TEST_F(SerialDriver, ReceivedXoffStopsTransmissionUntilXon) {
    ASSERT_TRUE(open(2400, 'N', 8, 1, 1));
    serialSendText("abcdefghijklmnopqrst");
    // 20 bytes take about 83 ms at 2400, so after 10 ms only a few have gone and the XOFF lands in
    // the middle of the text. The exact stopping point is left open; what counts is that it does
    // not move for two seconds.
    runMs(10);
    wire->queue("\x13");
    runMs(100);
    const std::size_t stoppedAt = wire->sent.size();
    EXPECT_LT(stoppedAt, 20u);
    runMs(2000);
    EXPECT_EQ(wire->sent.size(), stoppedAt);
    wire->queue("\x11");
    runMs(2000);
    EXPECT_EQ(wire->sentText(), "abcdefghijklmnopqrst");
    EXPECT_FALSE(serialByteWaiting());  // neither XOFF nor XON reaches the program
}

TEST_F(SerialDriver, CtsOffHoldsTransmissionAndRaisingItRestarts) {
    wire->modemLines.clearToSend = false;
    ASSERT_TRUE(open(2400, 'N', 8, 1, 2));
    serialSendText("hello");
    runMs(1000);
    EXPECT_TRUE(wire->sent.empty());
    // Nothing else happens on the line in this wait, so the rise of CTS by itself has to restart
    // the transmitter.
    wire->at(pc::clock::nowMs() + 10, [](FakeLine& l) { l.modemLines.clearToSend = true; });
    runMs(1000);
    EXPECT_EQ(wire->sentText(), "hello");
}

TEST_F(SerialDriver, RtsDropsAtHighWaterAndRisesAtLowWater) {
    ASSERT_TRUE(open(2400, 'N', 8, 1, 2));
    EXPECT_TRUE(wire->rts);
    wire->queue(3069, 'a');
    runMs(20000);
    EXPECT_FALSE(wire->rts);
    // No runMs follows, so RTS has to rise during the reads themselves, as the count reaches 1023.
    readBytes(3069 - 1023);
    EXPECT_TRUE(wire->rts);
}

// A peer flooding an unpaced wire (a telnet call, a pty at full speed). It
// stops for XOFF, or for RTS falling, as a modem does: after the bytes it had
// already put on the wire.
struct FloodingPeer : FakeLine {
    static constexpr std::size_t kInFlight = 256;
    std::string data;
    std::size_t next = 0;
    bool honourRts = false;
    bool held = false;            // XOFF seen, or RTS low
    std::size_t inFlightLeft = 0;
    int stops = 0, resumes = 0;
    std::size_t worstRingAtStop = 0, worstRingAtResume = 0;

    explicit FloodingPeer(std::size_t size) {
        paced = false;
        // The pattern varies from byte to byte, so a lost, repeated or swapped stretch shows up in
        // the comparison. It takes every value from 0 to 252, XON and XOFF included, so the flood
        // must run in a mode that does not act on received XON/XOFF.
        for (std::size_t i = 0; i < size; ++i) data += static_cast<char>((i * 131 + i / 7) % 253);
    }
    bool stopped() const { return held && inFlightLeft == 0; }
    // While held, the peer still offers data until the bytes in flight are used up; receiveByte
    // counts them down one at a time.
    std::size_t inputWaiting() override { return stopped() ? 0 : data.size() - next; }
    bool receiveByte(std::uint8_t& byte) override {
        if (inputWaiting() == 0) return false;
        if (held) --inFlightLeft;
        byte = static_cast<std::uint8_t>(data[next++]);
        return true;
    }
    void hold(bool on) {
        // A repeated XOFF, or a control write that leaves RTS alone, must not count as another
        // stop or refill the bytes in flight.
        if (on == held) return;
        held = on;
        inFlightLeft = kInFlight;
        const std::size_t ring = static_cast<std::size_t>(serialPort.receiveCount);
        if (on) {
            ++stops;
            worstRingAtStop = std::max(worstRingAtStop, ring);
        } else {
            ++resumes;
            worstRingAtResume = std::max(worstRingAtResume, ring);
        }
    }
    void transmitByte(std::uint8_t byte) override {
        FakeLine::transmitByte(byte);
        if (!honourRts && (byte == kXoff || byte == kXon)) hold(byte == kXoff);
    }
    void setControl(bool dtrOn, bool rtsOn) override {
        FakeLine::setControl(dtrOn, rtsOn);
        if (honourRts) hold(!rtsOn);
    }
    void addPollFds(std::vector<pollfd>& fds, bool, bool) override {
        if (inputWaiting() > 0) fds.push_back(pollfd{readyFd[0], POLLIN, 0});
    }
};

// 1 MB at full speed into a program that reads half as fast as it arrives:
// the ring fills to the high-water mark, flow control stops the peer there
// (within a FIFO load and what was on the wire), the program drains it to
// the low-water mark, the peer resumes; nothing is lost on the way.
TEST_F(SerialDriver, UnpacedFloodStopsAtHighWaterAndLosesNothing) {
    struct Case {
        const char* name;
        int handshaking;
        bool honourRts;
    };
    // The first case runs with handshaking 0 because the driver sends XOFF and XON in that mode as
    // well.
    for (const Case c : {Case{"XON/XOFF", 0, false}, Case{"RTS/CTS", 2, true}}) {
        auto owned = std::make_unique<FloodingPeer>(1 << 20);
        FloodingPeer& peer = *owned;
        peer.honourRts = c.honourRts;
        pc::attachLine(1, std::move(owned));
        // The fixture's line has just been replaced, so its pointer is dropped. peer refers to the
        // line now held by the machine.
        wire = nullptr;
        serialInitBuffers(4096, 4096, 0, 0, 0);
        ASSERT_TRUE(open(57600, 'N', 8, 1, c.handshaking)) << c.name;
        std::string got;
        bool overrun = false;
        // At most 8 bytes are read per pass, so 1 MB needs at least 131072 passes. The limit ends
        // the loop if a byte gets lost and the total is never reached.
        for (int pass = 0; got.size() < peer.data.size() && pass < 1'000'000; ++pass) {
            pc::serviceNow();
            overrun = overrun || (serialPort.lineErrors & kLineOverrun);
            std::uint8_t byte = 0;
            for (int i = 0; i < 8 && serialReceiveByte(byte); ++i) got += static_cast<char>(byte);
        }
        EXPECT_FALSE(overrun) << c.name;
        EXPECT_EQ(got.size(), peer.data.size()) << c.name;
        EXPECT_TRUE(got == peer.data) << c.name;
        // From resume to stop the ring gains at least 3069 - 1023 = 2046 bytes, so 1 MB allows
        // about 512 stops at most; 50 is a loose lower bound.
        EXPECT_GE(peer.stops, 50) << c.name;
        EXPECT_EQ(peer.resumes, peer.stops) << c.name;
        EXPECT_LE(peer.worstRingAtStop, serialPort.highWater + 16u) << c.name;
        EXPECT_LE(peer.worstRingAtResume, serialPort.lowWater) << c.name;
        serialClose(true);
    }
}

TEST_F(SerialDriver, FullRingDropsUntilOneByteIsRead) {
    ASSERT_TRUE(open(57600));
    // This wire ignores the driver's XOFF, so the ring overflows: 4095 bytes are kept and five are
    // lost.
    wire->queue(4100, 'x');
    runMs(5000);
    EXPECT_EQ(serialPort.receiveCount, 4095);
    EXPECT_TRUE(serialPort.lineErrors & kLineOverrun);
    wire->queue("A");
    runMs(100);
    EXPECT_EQ(serialPort.receiveCount, 4095);

    EXPECT_EQ(readBytes(1), 1u);
    wire->queue("B");
    runMs(100);
    EXPECT_EQ(serialPort.receiveCount, 4095);
    std::string rest;
    std::uint8_t byte = 0;
    while (serialReceiveByte(byte)) rest += static_cast<char>(byte);
    // One read makes room for B, while A, which came when the ring was full, is missing.
    EXPECT_EQ(rest, std::string(4094, 'x') + "B");
}

// A virtual wire holds what the program has no room for: the ring fills, the
// rest waits in the UART and the line for as long as the program takes, no
// XOFF reaches the remote (handshaking none), and a read brings it all, in
// order. With XON/XOFF handshaking the remote is still told to stop.
TEST_F(SerialDriver, VirtualWireHoldsBytesInTheLineWhileTheRingIsFull) {
    for (const int handshaking : {0, 1}) {
        auto owned = std::make_unique<FakeLine>();
        FakeLine& line = *owned;
        line.paced = false;
        pc::attachLine(1, std::move(owned));
        pc::uart::setVirtualWire(0, true);
        wire = nullptr;
        serialInitBuffers(4096, 4096, 0, 0, 0);
        ASSERT_TRUE(open(57600, 'N', 8, 1, handshaking));
        std::string sent;
        for (int i = 0; i < 100'000; ++i) {
            const int b = i % 251;
            sent += static_cast<char>(b == kXon || b == kXoff ? 'x' : b);
        }
        line.queue(sent);
        const pc::clock::Ms start = pc::clock::nowMs();
        runMs(60'000);  // a window held open for a minute, nothing read
        EXPECT_EQ(pc::clock::nowMs() - start, 60'000);
        EXPECT_EQ(serialPort.receiveCount, 4095);
        EXPECT_TRUE(serialPort.receiveHeld);
        EXPECT_FALSE(serialPort.lineErrors & kLineOverrun);
        EXPECT_EQ(line.incoming.size(), sent.size() - 4095 - 16);  // the ring and the UART's FIFO
        // XON/XOFF: at the high-water mark and again at the repeat level.
        EXPECT_EQ(line.sentText(), handshaking == 1 ? std::string(2, kXoff) : std::string()) << handshaking;

        std::string got;
        std::uint8_t byte = 0;
        for (int pass = 0; got.size() < sent.size() && pass < 100'000; ++pass) {
            while (serialReceiveByte(byte)) got += static_cast<char>(byte);
            runMs(1);
        }
        EXPECT_TRUE(got == sent) << handshaking << ": " << got.size() << " of " << sent.size();
        EXPECT_FALSE(serialPort.receiveHeld);
        serialClose(true);
    }
}

TEST_F(SerialDriver, DiscardInputEndsAfterAQuietGapAtTwentyFourHundred) {
    ASSERT_TRUE(open(2400));
    wire->queue("12345");
    runMs(200);
    ASSERT_TRUE(serialByteWaiting());
    const pc::clock::Ms start = pc::clock::nowMs();
    serialDiscardInput();
    // A 4 ms wait before each of the five bytes and one more that finds none.
    EXPECT_EQ(pc::clock::nowMs() - start, 6 * 4);
    EXPECT_FALSE(serialByteWaiting());
}

TEST_F(SerialDriver, BreakHoldsTheLineForFiveSeconds) {
    ASSERT_TRUE(open());
    const std::uint8_t lineControl = pc::inb(kCom1 + 3);
    const pc::clock::Ms start = pc::clock::nowMs();
    serialSendBreak();
    // breakLength is 500 and the break lasts ten times that. The line control register must come
    // back unchanged, or the line would stay in break.
    EXPECT_EQ(pc::clock::nowMs() - start, 5000);
    EXPECT_EQ(wire->breaks, (std::vector<bool>{true, false}));
    EXPECT_EQ(pc::inb(kCom1 + 3), lineControl);
}

TEST_F(SerialDriver, ModemStatusLinesOfThePort) {
    // The port is not opened here. DSR is the only line left off, and its status bit lies between
    // those of CTS and RI, so reading a neighbouring bit would give the wrong answer.
    wire->modemLines = {.carrier = true, .dataSetReady = false, .clearToSend = true, .ring = true};
    runMs(1);
    EXPECT_TRUE(serialCarrier(1));
    EXPECT_FALSE(serialDataSetReady(1));
    EXPECT_TRUE(serialRingIndicator(1));
}

}  // namespace
}  // namespace halverin
