/*
 * Runs the serial port code against an emulated PC whose COM1 line ends in a test double, then
 * checks both sides: the UART and interrupt controller registers, and the bytes and control
 * signals that reached the line. The fixture puts the machine on a virtual clock, so time-outs
 * have exact lengths. Tests usually queue bytes on the line, let a wait carry them into the
 * receive ring, and only then look at the result. The port has to be closed before the machine is
 * reset, because closing writes registers and hands unread bytes back to the line.
 */
#include "xhal/transfer_port.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"

namespace xhal {
namespace {

// A virtual wire whose far end is the test.
struct ScriptedLine : pc::LineBackend {
    // Bytes queued here travel towards the UART, and fromUart collects what the UART has
    // transmitted. Tests fill the first and compare the second.
    std::deque<std::uint8_t> toUart;
    std::vector<std::uint8_t> fromUart;
    pc::ModemLines modemLines{true, true, true, false};
    bool dtr = false, rts = false;
    // Counts calls, not changes of level, so zero proves that nobody touched DTR or RTS at all.
    int controlChanges = 0;
    pc::LineSettings settings{};

    // An empty queue returns false and leaves the caller's byte untouched.
    bool receiveByte(std::uint8_t& byte) override {
        if (toUart.empty()) return false;
        byte = toUart.front();
        toUart.pop_front();
        return true;
    }
    std::size_t inputWaiting() override { return toUart.size(); }
    void transmitByte(std::uint8_t byte) override { fromUart.push_back(byte); }
    void setLine(const pc::LineSettings& s) override { settings = s; }
    void setControl(bool newDtr, bool newRts) override {
        dtr = newDtr;
        rts = newRts;
        ++controlChanges;
    }
    bool controlLines(bool& d, bool& r) override {
        d = dtr;
        r = rts;
        return true;
    }
    pc::ModemLines lines() override { return modemLines; }
    // Without a descriptor to poll, a pending byte asks for service a millisecond on.
    pc::clock::Ms nextDeadlineMs() override {
        // A deadline of now would ask for service without time moving on. One millisecond ahead
        // lets the virtual clock advance, and kNever leaves an idle line out of the reckoning.
        return toUart.empty() ? pc::clock::kNever : pc::clock::readMs() + 1;
    }
    void addPollFds(std::vector<pollfd>&, bool, bool) override {}
    std::string handOver(std::vector<int>&) override { return "none"; }
    std::string handedBack;  // what closing gave back, in front of toUart
    void unread(std::string_view bytes) override { handedBack += bytes; }
};

constexpr std::uint16_t kCom1 = 0x3F8;

class TransferPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock starts at 12:00:55.30, close to the end of a minute, so a ten-second wait has
        // to carry the seconds field past 59.
        pc::clock::useVirtual({2026, 1, 1, 4}, {12, 0, 55, 30});
        pc::resetMachine();
        auto owned = std::make_unique<ScriptedLine>();
        // Ownership moves to attachLine on the next line, so this plain pointer is taken first and
        // is the tests' only way to reach the double. It must never be deleted here.
        line = owned.get();
        pc::attachLine(1, std::move(owned));
    }
    void TearDown() override {
        // Harmless for tests that never opened the port or already closed it, since closing a
        // closed port does nothing.
        closePort();
        pc::resetMachine();
        pc::clock::useReal();
    }
    // Reads the divisor the UART really holds. Bit 7 of the line control register swaps the two
    // lowest registers for the divisor latch, so it is set for the reads and the old value put
    // back afterwards. Left set, later reads of those addresses would return the divisor instead
    // of data and interrupt enables.
    unsigned divisor() {
        const std::uint8_t lcr = pc::inb(kCom1 + 3);
        pc::outb(kCom1 + 3, lcr | 0x80);
        const unsigned value = pc::inb(kCom1) | (pc::inb(kCom1 + 1) << 8);
        pc::outb(kCom1 + 3, lcr);
        return value;
    }
    ScriptedLine* line = nullptr;
};

TEST_F(TransferPortTest, OpenStatuses) {
    // Port 21h is the interrupt controller's mask. Numbers outside 1 to 4 must be refused before
    // either the mask or the control lines are touched.
    const std::uint8_t maskBefore = pc::inb(0x21);
    EXPECT_EQ(openPort(0), OpenStatus::BadPortNumber);
    EXPECT_EQ(openPort(5), OpenStatus::BadPortNumber);
    EXPECT_EQ(pc::inb(0x21), maskBefore);
    EXPECT_EQ(line->controlChanges, 0);
    EXPECT_EQ(openPort(2), OpenStatus::NoUart);  // nothing attached at 2F8h
    EXPECT_FALSE(transferPort().open);
    EXPECT_EQ(openPort(1), OpenStatus::Opened);
    EXPECT_EQ(openPort(1), OpenStatus::AlreadyOpen);
    // Nothing is attached as port 3 either, yet the answer is AlreadyOpen and not NoUart: the open
    // state is checked before the hardware.
    EXPECT_EQ(openPort(3), OpenStatus::AlreadyOpen);
    closePort();
    closePort();  // closing a closed port does nothing
    EXPECT_EQ(openPort(1), OpenStatus::Opened);
}

TEST_F(TransferPortTest, OpenKeepsDtrAndCloseRestoresWhatWasFound) {
    struct Case {
        std::uint8_t modemControl;
        bool irqMasked;
    };
    // The four cases cover DTR on and off, RTS on and off, and the IRQ 4 mask bit set and clear
    // before opening.
    for (Case c : {Case{0x01, true}, Case{0x00, false}, Case{0x0B, true}, Case{0x02, false}}) {
        // Every case gets a fresh machine and a new line, so nothing leaks from the case before.
        // The matching TearDown ends the loop body, and the framework's own final TearDown then
        // finds the port closed.
        SetUp();
        pc::outb(kCom1 + 4, c.modemControl);
        pc::outb(kCom1 + 1, 0x00);
        // Bit 4 of the mask is IRQ 4, the line COM1 uses, which arrives at vector 0Ch. A set bit
        // means blocked.
        pc::outb(0x21, c.irqMasked ? (pc::inb(0x21) | 0x10) : (pc::inb(0x21) & ~0x10));
        const pc::InterruptHandler oldVector = pc::getVector(0x0C);
        ASSERT_EQ(openPort(1), OpenStatus::Opened);
        // Opening keeps only the DTR bit that was found and adds RTS (02h) and OUT2 (08h), which
        // gates the interrupt on a PC. A port found at 01h therefore reads 0Bh, and one found at
        // 00h or 02h reads 0Ah.
        EXPECT_EQ(pc::inb(kCom1 + 4), (c.modemControl & 0x01) | 0x0A) << int(c.modemControl);
        EXPECT_EQ(line->dtr, (c.modemControl & 0x01) != 0);
        EXPECT_TRUE(line->rts);
        EXPECT_EQ(pc::inb(kCom1 + 1) & 0x0F, 0x01);  // received-data interrupt only
        EXPECT_EQ(pc::inb(0x21) & 0x10, 0);
        EXPECT_EQ(pc::inb(kCom1 + 3), 0x03);

        pc::outb(0x21, pc::inb(0x21) | 0x01);  // another bit changed meanwhile stays as it is
        closePort();
        EXPECT_EQ(pc::inb(kCom1 + 4), c.modemControl);
        EXPECT_EQ(line->dtr, (c.modemControl & 0x01) != 0);
        EXPECT_EQ(line->rts, (c.modemControl & 0x02) != 0);
        EXPECT_EQ(pc::inb(kCom1 + 1), 0x00);
        EXPECT_EQ((pc::inb(0x21) & 0x10) != 0, c.irqMasked);
        // Closing may restore only its own IRQ 4 bit. Writing back the whole saved mask would undo
        // the change made to bit 0 while the port was open.
        EXPECT_EQ(pc::inb(0x21) & 0x01, 0x01);
        EXPECT_EQ(pc::getVector(0x0C), oldVector);
        TearDown();
    }
}

TEST_F(TransferPortTest, BitRateDivisorAndLineFormat) {
    ASSERT_EQ(openPort(1), OpenStatus::Opened);
    setBitRate(19200);
    // The divisor is 115200 over the rate: 115200 / 19200 = 6, and 115200 / 300 = 384, which needs
    // both latch bytes.
    EXPECT_EQ(divisor(), 6u);
    EXPECT_EQ(line->settings.bitRate, 19200);
    EXPECT_EQ(currentBitRate(1, 0), 19200u);
    setBitRate(300);
    EXPECT_EQ(divisor(), 384u);
    setBitRate(0);
    EXPECT_EQ(divisor(), 57600u);  // taken as 2

    struct Case {
        int parity, stopBits;
        std::uint8_t lineControl;
    };
    // No parity goes with eight data bits (03h), every other parity with seven (02h). Bit 3 turns
    // parity on, bit 4 makes it even and bit 5 makes it fixed, so 1 to 4 are even, odd, space and
    // mark. A second stop bit adds 04h, which turns 1Ah into 1Eh.
    for (Case c : {Case{0, 1, 0x03}, Case{1, 1, 0x1A}, Case{2, 1, 0x0A}, Case{3, 1, 0x3A}, Case{4, 1, 0x2A},
                   Case{0, 2, 0x07}, Case{1, 2, 0x1E}}) {
        setLineFormat(c.parity, c.stopBits);
        EXPECT_EQ(pc::inb(kCom1 + 3), c.lineControl) << c.parity << "/" << c.stopBits;
    }
    // Bit 6 holds the line in break. A change of format must carry it over, so 43h stays 43h and
    // does not become 03h.
    pc::outb(kCom1 + 3, 0x43);  // break on
    setLineFormat(0, 1);
    EXPECT_EQ(pc::inb(kCom1 + 3), 0x43);
}

// The port stays closed here, so reading the rate must work without opening it. A zero divisor
// cannot be divided by, and the second argument is returned instead.
TEST_F(TransferPortTest, CurrentRateFallsBackWhenTheDivisorIsZero) {
    pc::outb(kCom1 + 3, 0x83);
    pc::outb(kCom1, 0);
    pc::outb(kCom1 + 1, 0);
    pc::outb(kCom1 + 3, 0x03);
    EXPECT_EQ(currentBitRate(1, 2400), 2400u);
    pc::outb(kCom1 + 3, 0x83);
    // Only the low latch byte is written, as the high one is still zero from above: 115200 / 12 =
    // 9600.
    pc::outb(kCom1, 12);
    pc::outb(kCom1 + 3, 0x03);
    EXPECT_EQ(currentBitRate(1, 2400), 9600u);
    EXPECT_EQ(pc::inb(kCom1 + 3), 0x03);  // latch bit cleared again
}

TEST_F(TransferPortTest, ReceiveRingKeeps128AndDropsTheRest) {
    ASSERT_EQ(openPort(1), OpenStatus::Opened);
    setBitRate(38400);
    // One byte more than the ring holds. Values 0 to 127 must survive and the last, 128, is the
    // one dropped: a full ring keeps its old bytes and loses the new one.
    for (int i = 0; i < 129; ++i) line->toUart.push_back(static_cast<std::uint8_t>(i));
    pc::waitMs(1000);
    EXPECT_TRUE(line->toUart.empty());
    for (int i = 0; i < 128; ++i) {
        ASSERT_FALSE(receiveBufferEmpty()) << i;
        ASSERT_EQ(receiveByte(), i);
    }
    EXPECT_TRUE(receiveBufferEmpty());
    EXPECT_EQ(receiveByte(), 0);
}

// Once receiving stops, however much the remote sends stays on the line, and
// closing hands back the ring's bytes first: nothing lost, nothing reordered.
TEST_F(TransferPortTest, WhatArrivesAfterReceivingStopsStaysOnTheLineInOrder) {
    ASSERT_EQ(openPort(1), OpenStatus::Opened);
    setBitRate(38400);
    std::string sent;
    for (int i = 0; i < 10; ++i) sent += static_cast<char>('a' + i);
    line->toUart.assign(sent.begin(), sent.end());
    pc::waitMs(100);
    ASSERT_EQ(transferPort().receiveCount, 10);
    stopReceiving();
    for (int i = 0; i < 300; ++i) sent += static_cast<char>(i % 251);
    // The first ten bytes have already moved into the ring, so only the 300 after them are queued.
    line->toUart.insert(line->toUart.end(), sent.begin() + 10, sent.end());
    pc::waitMs(1000);
    EXPECT_EQ(transferPort().receiveCount, 10);
    closePort();
    // Bytes handed back belong in front of those still queued, so joining the two must give the
    // original stream.
    EXPECT_EQ(line->handedBack + std::string(line->toUart.begin(), line->toUart.end()), sent);
}

// 1 MB arriving on an unpaced wire as fast as the program waits for it: the
// 128-byte ring never overflows, because the line hands over one FIFO load
// per wait and the program empties the ring before it waits again.
TEST_F(TransferPortTest, UnpacedFloodReachesTheRingWhole) {
    ASSERT_EQ(openPort(1), OpenStatus::Opened);
    setBitRate(38400);
    std::vector<std::uint8_t> flood(1 << 20);
    // The i / 7 term stretches the pattern's period from 253 to 1771 bytes, so a lost or repeated
    // run is less likely to line up with the pattern again and pass unseen.
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>((i * 131 + i / 7) % 253);
    line->toUart.assign(flood.begin(), flood.end());
    std::vector<std::uint8_t> got;
    got.reserve(flood.size());
    int worstRing = 0;
    while (got.size() < flood.size()) {
        worstRing = std::max<int>(worstRing, transferPort().receiveCount);
        const TimedByte b = receiveWithTimeout(10);
        // A missing byte ends the loop through the time-out, and the size check below then reports
        // it.
        if (b.timedOut) break;
        got.push_back(b.byte);
    }
    EXPECT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood);
    // Sixteen bytes is the depth of the UART's FIFO, the most that one wait may add to an emptied
    // ring.
    EXPECT_LE(worstRing, 16);
}

TEST_F(TransferPortTest, BytesSentGoOutInOrderThroughTheSmallRing) {
    ASSERT_EQ(openPort(1), OpenStatus::Opened);
    setBitRate(38400);
    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back(static_cast<std::uint8_t>(i * 3));
        sendByte(sent.back());
        EXPECT_LE(transferPort().transmitCount, kTransmitRingSize);
    }
    waitTransmitDrained();
    EXPECT_TRUE(transmitBufferEmpty());
    // At 38400 bits per second and ten bits a character, 10 ms is time for about 38 characters,
    // enough for a full FIFO to leave the UART after the ring has drained.
    pc::waitMs(10);
    EXPECT_EQ(line->fromUart, sent);
    EXPECT_EQ(pc::inb(kCom1 + 1) & 0x02, 0);  // transmitter interrupt off once the ring is empty
}

TEST_F(TransferPortTest, ClosedPortDoesNothing) {
    sendByte(1);
    EXPECT_TRUE(line->fromUart.empty());
    EXPECT_TRUE(receiveBufferEmpty());
    EXPECT_TRUE(transmitBufferEmpty());
    EXPECT_FALSE(carrierPresent());
}

TEST_F(TransferPortTest, WaitEndsWhenTheSecondsFieldReachesTheTarget) {
    ASSERT_EQ(openPort(1), OpenStatus::Opened);
    const pc::clock::Ms startMs = pc::clock::readMs();  // 12:00:55.30
    TimedByte got = receiveWithTimeout(10, 0x42);
    EXPECT_TRUE(got.timedOut);
    // The second argument comes back as the byte when the wait times out.
    EXPECT_EQ(got.byte, 0x42);
    EXPECT_EQ(pc::clock::timeOfDay().second, 5);
    // The target is (55 + 10) mod 60 = 5, reached at 12:01:05.00. The wait is thus 9.7 seconds and
    // not ten, because it began 0.3 seconds into its first second.
    EXPECT_EQ(pc::clock::readMs() - startMs, 9700);
}

TEST_F(TransferPortTest, WaitReturnsAByteAsSoonAsItArrives) {
    ASSERT_EQ(openPort(1), OpenStatus::Opened);
    setBitRate(9600);
    line->toUart.push_back(0x99);
    TimedByte got = receiveWithTimeout(3);
    EXPECT_FALSE(got.timedOut);
    EXPECT_EQ(got.byte, 0x99);
    EXPECT_LT(pc::clock::timeOfDay().second, 57);
}

TEST_F(TransferPortTest, CarrierFollowsTheLineAndEndsAWaitEarly) {
    ASSERT_EQ(openPort(1), OpenStatus::Opened);
    EXPECT_TRUE(carrierPresent());
    line->modemLines.carrier = false;
    EXPECT_FALSE(carrierPresent());
    const pc::clock::Ms startMs = pc::clock::readMs();
    EXPECT_TRUE(receiveWithTimeout(10).timedOut);
    // Without carrier the wait must give up almost at once, not after the 9.7 seconds the clock
    // would otherwise allow.
    EXPECT_LT(pc::clock::readMs() - startMs, 100);
}

// What arrives while a block is still going out cannot answer it; what
// arrives after its last byte has left may.
TEST_F(TransferPortTest, OnlyBytesAfterTheLastSentOneAreKeptAsAnswers) {
    ASSERT_EQ(openPort(1), OpenStatus::Opened);
    setBitRate(38400);
    // Both bytes come in while the forty below are still going out, so they must be discarded
    // later.
    line->toUart = {'a', 'b'};
    for (int i = 0; i < 40; ++i) sendByte(static_cast<std::uint8_t>(i));
    waitTransmitDrained();
    line->toUart.push_back('z');
    pc::waitMs(5);
    discardReceivedBeforeSent();
    ASSERT_FALSE(receiveBufferEmpty());
    EXPECT_EQ(receiveByte(), 'z');
    EXPECT_TRUE(receiveBufferEmpty());
    discardReceivedBeforeSent();  // nothing sent since: nothing more to discard
    // This byte arrives with no send since the last discard, so a further discard must leave it
    // alone.
    line->toUart.push_back('y');
    pc::waitMs(5);
    discardReceivedBeforeSent();
    EXPECT_EQ(receiveByte(), 'y');
}

using TransferPortDeathTest = TransferPortTest;

// SIGTERM only sets a flag: the port is still open when the handler returns,
// and the program ends at its next wait with the port put back as found.
TEST_F(TransferPortDeathTest, EndSignalEndsTheProgramAtTheNextWait) {
    // Static, because the function given to atexit cannot capture anything and runs after the test
    // body's locals are out of reach.
    static ScriptedLine* watched = nullptr;
    watched = line;
    // The statement runs in a child process, and its stderr must match the pattern in that order.
    // Exit functions run last registered first, so the RTS report, registered before
    // installExitHandler, comes after any clean-up registered there. If the wait did not end
    // early, the child would exit with 0 and fail the expected 128 + SIGTERM.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fprintf(stderr, watched->rts ? "RTS left on\n" : "RTS put back\n"); });
            installExitHandler();
            if (openPort(1) != OpenStatus::Opened) std::exit(1);
            std::raise(SIGTERM);
            std::fprintf(stderr, transferPort().open ? "open after the handler\n" : "closed in the handler\n");
            pc::waitMs(60000);
            std::fprintf(stderr, "the wait went on\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "open after the handler.*RTS put back");
}

}  // namespace
}  // namespace xhal
