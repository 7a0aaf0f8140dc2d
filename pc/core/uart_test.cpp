#include "pc/core/uart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "pc/core/bios.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/line/read_ahead.h"
#include "pc/line/tty_line.h"
#include "pc/core/wait.h"

namespace {

using namespace pc;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kRbr = kCom1, kIer = kCom1 + 1, kIir = kCom1 + 2, kLcr = kCom1 + 3, kMcr = kCom1 + 4,
                        kLsr = kCom1 + 5, kMsr = kCom1 + 6, kScr = kCom1 + 7;

struct FakeLine : LineBackend {
    std::deque<std::uint8_t> incoming;
    std::string sent;
    ModemLines status{true, true, true, false};
    LineSettings settings;
    int setLineCalls = 0;
    bool dtr = false, rts = false, breakOn = false;
    int breaksToDeliver = 0;
    bool receiveByte(std::uint8_t& byte) override {
        if (incoming.empty()) return false;
        byte = incoming.front();
        incoming.pop_front();
        return true;
    }
    std::size_t inputWaiting() override { return incoming.size(); }
    // Paced by the model unless a test says otherwise (read when attached).
    bool paced = true;
    bool pacedByUart() override { return paced; }
    bool breakReceived() override { return breaksToDeliver > 0 && breaksToDeliver-- > 0; }
    void transmitByte(std::uint8_t byte) override { sent.push_back(static_cast<char>(byte)); }
    void setLine(const LineSettings& s) override {
        settings = s;
        ++setLineCalls;
    }
    void setControl(bool d, bool r) override {
        dtr = d;
        rts = r;
    }
    void setBreak(bool on) override { breakOn = on; }
    ModemLines lines() override { return status; }
    void addPollFds(std::vector<pollfd>&, bool, bool) override {}
    std::string handOver(std::vector<int>&) override { return "none"; }
    void give(std::string_view bytes) {
        for (char c : bytes) incoming.push_back(static_cast<std::uint8_t>(c));
    }
};

void program(std::uint16_t divisor, std::uint8_t lcr) {
    outb(kLcr, 0x80);
    outb(kRbr, static_cast<std::uint8_t>(divisor));
    outb(kIer, static_cast<std::uint8_t>(divisor >> 8));
    outb(kLcr, lcr);
}

struct UartTest : ::testing::Test {
    FakeLine* line = nullptr;
    void SetUp() override {
        clock::useVirtual({2026, 1, 1, 4}, {12, 0, 0, 0});
        resetMachine();
        auto backend = std::make_unique<FakeLine>();
        line = backend.get();
        attachLine(1, std::move(backend));
    }
    void TearDown() override {
        resetMachine();
        clock::useReal();
    }
};

TEST(UartNone, PortWithoutLineAnswersAllOnesAndIsNotInComTable) {
    clock::useVirtual({}, {});
    resetMachine();
    for (std::uint16_t port = kCom1; port < kCom1 + 8; ++port) {
        outb(port, 0);  // ignored
        EXPECT_EQ(inb(port), 0xFF) << std::hex << port;
    }
    EXPECT_EQ(bios::peekWord(0x40, 0), 0);
    EXPECT_EQ(bios::serialInit(0, 0xE3), 0x8000);  // time-out: nothing there

    attachLine(2, std::make_unique<FakeLine>());
    EXPECT_EQ(bios::peekWord(0x40, 0), 0);
    EXPECT_EQ(bios::peekWord(0x40, 2), 0x2F8);
    EXPECT_EQ(inb(0x2F8 + 2) & 0xF8, 0);  // the presence test of the drivers passes
    outb(0x2F9, 0);
    EXPECT_EQ(inb(0x2F9), 0);
    EXPECT_EQ(inb(0x3F9), 0xFF);
    resetMachine();
    clock::useReal();
}

TEST_F(UartTest, DivisorAndLineControlSetTheLine) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        long bitRate;
        int dataBits;
        char parity;
        int stopBits;
    };
    const Case cases[] = {
        {12, 0x03, 9600, 8, 'N', 1}, {2, 0x2B, 57600, 8, 'M', 1}, {2, 0x3B, 57600, 8, 'S', 1},
        {384, 0x1A, 300, 7, 'E', 1}, {6, 0x0A, 19200, 7, 'O', 1}, {1047, 0x07, 110, 8, 'N', 2},
        {48, 0x3A, 2400, 7, 'S', 1}, {48, 0x2A, 2400, 7, 'M', 1}, {3, 0x00, 38400, 5, 'N', 1},
    };
    for (const Case& c : cases) {
        program(c.divisor, c.lcr);
        const LineSettings& s = line->settings;
        EXPECT_EQ(s.bitRate, c.bitRate) << int{c.lcr};
        EXPECT_EQ(s.dataBits, c.dataBits) << int{c.lcr};
        EXPECT_EQ(s.parity, c.parity) << int{c.lcr};
        EXPECT_EQ(s.stopBits, c.stopBits) << int{c.lcr};
        // The divisor latch reads back while DLAB is set.
        outb(kLcr, static_cast<std::uint8_t>(c.lcr | 0x80));
        EXPECT_EQ(inb(kRbr) | (inb(kIer) << 8), c.divisor);
        outb(kLcr, c.lcr);
        EXPECT_EQ(inb(kLcr), c.lcr);
    }
    // Rewriting the same settings does not touch the line again.
    const int calls = line->setLineCalls;
    program(3, 0x00);
    EXPECT_EQ(line->setLineCalls, calls);
}

TEST_F(UartTest, SerialBiosInitProgramsFromTheInitialisationByte) {
    struct Case {
        std::uint8_t init;
        long bitRate;
        int dataBits;
        char parity;
        int stopBits;
    };
    const Case cases[] = {{0xE3, 9600, 8, 'N', 1}, {0xA3, 2400, 8, 'N', 1}, {0x9A, 1200, 7, 'E', 1},
                          {0x0A, 110, 7, 'O', 1},  {0x27, 150, 8, 'N', 2},  {0x43, 300, 8, 'N', 1},
                          {0x63, 600, 8, 'N', 1},  {0xC3, 4800, 8, 'N', 1}};
    for (const Case& c : cases) {
        const std::uint16_t status = bios::serialInit(0, c.init);
        EXPECT_EQ(line->settings.bitRate, c.bitRate) << int{c.init};
        EXPECT_EQ(line->settings.dataBits, c.dataBits) << int{c.init};
        EXPECT_EQ(line->settings.parity, c.parity) << int{c.init};
        EXPECT_EQ(line->settings.stopBits, c.stopBits) << int{c.init};
        EXPECT_EQ(status >> 8, 0x60);    // line status: transmitter empty
        EXPECT_EQ(status & 0xF0, 0xB0);  // modem status: DCD, DSR, CTS
    }
    EXPECT_EQ(bios::wordAtVector(0x14, 6), 0);  // no FOSSIL
}

TEST_F(UartTest, InterruptCausesInPriorityOrder) {
    disableInterrupts();
    program(12, 0x03);
    line->breaksToDeliver = 1;
    line->give("A");
    line->status.carrier = false;  // a modem status change
    outb(kIer, 0x0F);
    serviceNow();  // what the line brings is seen at the next wait pass
    // Line status (break) first, then received data, transmitter empty, modem status.
    EXPECT_EQ(inb(kIir), 0x06);
    EXPECT_EQ(inb(kLsr) & 0x11, 0x11);  // break with its zero character waiting
    EXPECT_EQ(inb(kIir), 0x04);
    EXPECT_EQ(inb(kRbr), 0);
    clock::advanceMs(2);  // one character time at 9600
    EXPECT_EQ(inb(kIir), 0x04);
    EXPECT_EQ(inb(kRbr), 'A');
    EXPECT_EQ(inb(kIir), 0x02);  // reading the cause clears transmitter empty
    EXPECT_EQ(inb(kIir), 0x00);
    EXPECT_EQ(inb(kMsr), 0x38);  // DSR, CTS; carrier changed
    EXPECT_EQ(inb(kIir), 0x01);
    EXPECT_EQ(inb(kMsr), 0x30);  // deltas are cleared by reading
    // Enabling the transmitter interrupt while the holding register is empty raises it.
    outb(kIer, 0x00);
    outb(kIer, 0x02);
    EXPECT_EQ(inb(kIir), 0x02);
    enableInterrupts();
}

TEST_F(UartTest, ModemStatusDeltaBits) {
    struct Step {
        ModemLines lines;
        std::uint8_t msr;
    };
    // carrier, DSR, CTS, ring
    const Step steps[] = {
        {{true, true, true, false}, 0xB0},   {{false, true, true, false}, 0x38},
        {{false, false, false, true}, 0x43}, {{false, false, false, false}, 0x04},  // ring's trailing edge
        {{true, true, false, false}, 0xAA},  {{true, true, false, false}, 0xA0},
    };
    for (const Step& s : steps) {
        line->status = s.lines;
        EXPECT_EQ(inb(kMsr), s.msr);
    }
}

TEST_F(UartTest, ModemControlBreakAndScratch) {
    outb(kMcr, 0x0B);
    EXPECT_TRUE(line->dtr);
    EXPECT_TRUE(line->rts);
    EXPECT_EQ(inb(kMcr), 0x0B);
    outb(kMcr, 0x0A);
    EXPECT_FALSE(line->dtr);
    EXPECT_TRUE(line->rts);

    outb(kLcr, 0x43);
    EXPECT_TRUE(line->breakOn);
    outb(kRbr, 'x');  // nothing goes out during a break
    clock::advanceMs(10);
    outb(kLcr, 0x03);
    EXPECT_FALSE(line->breakOn);
    EXPECT_EQ(line->sent, "");

    outb(kScr, 0x5A);
    EXPECT_EQ(inb(kScr), 0x5A);
}

TEST_F(UartTest, InterruptReachesItsVectorOnlyWithOut2AndUnmasked) {
    static int calls = 0;
    static std::uint16_t base = 0;
    calls = 0;
    auto handler = [] {
        ++calls;
        while (!(inb(base + 2) & 1)) inb(base);
        outb(0x20, 0x20);
    };
    for (int port : {1, 2}) {
        base = uart::kBase[port - 1];
        const int vector = port == 1 ? 0x0C : 0x0B;
        const std::uint8_t irqBit = port == 1 ? 0x10 : 0x08;
        auto backend = std::make_unique<FakeLine>();
        FakeLine* l = backend.get();
        attachLine(port, std::move(backend));
        setVector(vector, handler);
        outb(0x21, static_cast<std::uint8_t>(inb(0x21) & ~irqBit));
        outb(base + 1, 0x01);
        calls = 0;
        l->give("a");
        waitMs(10);
        EXPECT_EQ(calls, 0) << "no OUT2, port " << port;
        outb(base + 4, 0x08);
        EXPECT_EQ(calls, 1) << port;
        l->give("b");
        outb(0x21, static_cast<std::uint8_t>(inb(0x21) | irqBit));
        waitMs(10);
        EXPECT_EQ(calls, 1) << "masked, port " << port;
        outb(0x21, static_cast<std::uint8_t>(inb(0x21) & ~irqBit));
        EXPECT_EQ(calls, 2) << port;
    }
}

// A line that keeps what it is sent until the wait's flush and reads ahead
// what it is given, offering both as plain buffers to the UART or not.
struct BufferedLine : FakeLine {
    std::string pending;
    ReadAhead readAhead;
    explicit BufferedLine(bool direct) {
        paced = false;
        if (!direct) return;
        directOutput = &pending;
        directOutputLimit = 4;
        directOutputBlock = 3;
        directInput = &readAhead;
    }
    bool receiveByte(std::uint8_t& byte) override {
        if (readAhead.empty()) return false;
        byte = readAhead.at(0);
        readAhead.drop(1);
        return true;
    }
    std::size_t inputWaiting() override { return readAhead.size(); }
    bool canTransmit() override { return pending.size() < 4; }
    void transmitByte(std::uint8_t byte) override {
        pending.push_back(static_cast<char>(byte));
        if (pending.size() >= 3) flush();
    }
    void flush() override {
        sent += pending;
        pending.clear();
    }
    bool transmitDrained() override { return pending.empty(); }
    void giveAhead(std::string_view bytes) { readAhead.append(bytes); }
};

// The identification and line status registers and the request line, step
// by step, on an unpaced line reached through plain buffers and through the
// calls: the cause kept between accesses must be the one the registers hold.
TEST(UartRegisters, CauseStatusAndRequestLineFollowEachAccess) {
    enum class Op { Out, In, Give, Break, CarrierOff, Pass, Request };
    struct Step {
        Op op;
        std::uint16_t port = 0;
        int value = 0;  // written, expected, or the request bit expected
        const char* text = "";
    };
    const Step steps[] = {
        {Op::Out, kMcr, 0x0B},
        {Op::Request, 0, 0},
        {Op::Out, kIer, 0x02},  // transmitter empty at once
        {Op::Request, 0, 1},
        {Op::In, kIir, 0x02},
        {Op::Request, 0, 0},
        {Op::In, kIir, 0x01},
        {Op::Out, kRbr, 'x'},  // sent on at once, held by the line until the pass
        {Op::Request, 0, 1},
        {Op::In, kLsr, 0x20},
        {Op::Pass},
        {Op::In, kLsr, 0x60},
        {Op::Out, kIer, 0x03},
        {Op::Give, 0, 0, "ab"},
        {Op::Pass},
        {Op::In, kLsr, 0x61},
        {Op::In, kIir, 0x04},  // received data before transmitter empty
        {Op::In, kRbr, 'a'},
        {Op::In, kIir, 0x04},  // the next byte comes in at the access
        {Op::In, kRbr, 'b'},
        {Op::Request, 0, 1},
        {Op::In, kIir, 0x02},
        {Op::Request, 0, 0},
        {Op::In, kIir, 0x01},
        {Op::Out, kRbr, 'y'},
        {Op::Out, kRbr, 'z'},
        {Op::Out, kRbr, 'w'},  // the third reaches the line's block: flushed at once
        {Op::In, kLsr, 0x60},
        {Op::Out, kIer, 0x05},  // transmitter empty no longer enabled
        {Op::In, kIir, 0x01},
        {Op::Request, 0, 0},
        {Op::Break},
        {Op::Pass},
        {Op::Request, 0, 1},
        {Op::In, kIir, 0x06},
        {Op::In, kLsr, 0x71},  // the break with its NUL
        {Op::In, kIir, 0x04},
        {Op::In, kRbr, 0},
        {Op::In, kIir, 0x01},
        {Op::Request, 0, 0},
        {Op::Out, kIer, 0x08},
        {Op::CarrierOff},
        {Op::Pass},
        {Op::In, kIir, 0x00},
        {Op::In, kMsr, 0x38},
        {Op::In, kIir, 0x01},
        {Op::Out, kIer, 0x02},
        {Op::Request, 0, 1},
        {Op::Out, kMcr, 0x03},  // OUT2 off: the line drops, the cause stays
        {Op::Request, 0, 0},
        {Op::Out, kIer, 0x00},
        {Op::In, kIir, 0x01},
        {Op::Out, kIer, 0x02},
        {Op::In, kIir, 0x02},
        {Op::In, kIir, 0x01},
    };
    for (bool direct : {true, false}) {
        clock::useVirtual({2026, 1, 1, 4}, {12, 0, 0, 0});
        resetMachine();
        auto backend = std::make_unique<BufferedLine>(direct);
        BufferedLine* line = backend.get();
        attachLine(1, std::move(backend));
        program(1, 0x03);
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const Step& step = steps[i];
            switch (step.op) {
                case Op::Out: outb(step.port, static_cast<std::uint8_t>(step.value)); break;
                case Op::In: EXPECT_EQ(inb(step.port), step.value) << "step " << i << (direct ? " direct" : " calls"); break;
                case Op::Give: line->giveAhead(step.text); break;
                case Op::Break: line->breaksToDeliver = 1; break;
                case Op::CarrierOff: line->status.carrier = false; break;
                case Op::Pass: serviceNow(); break;
                case Op::Request:
                    EXPECT_EQ((inb(0x20) >> 4) & 1, step.value) << "step " << i << (direct ? " direct" : " calls");
                    break;
            }
        }
        EXPECT_EQ(line->sent, "xyzw");
        resetMachine();
        clock::useReal();
    }
}

TEST_F(UartTest, FifoTriggerLevelAndTimeout) {
    program(12, 0x03);  // about 1 ms per character
    outb(kIir, 0xC1);   // FIFOs on, trigger 14
    outb(kIer, 0x01);
    EXPECT_EQ(inb(kIir), 0xC1);
    line->give("abc");
    waitMs(3);
    // Three characters, below the trigger: only the time-out (four character times) reports them.
    EXPECT_EQ(inb(kLsr) & 1, 1);
    EXPECT_EQ(inb(kIir), 0xC1);
    waitMs(10);
    EXPECT_EQ(inb(kIir), 0xCC);
    EXPECT_EQ(inb(kRbr), 'a');
    EXPECT_EQ(inb(kIir), 0xCC);  // once fired, reported until the FIFO is empty
    EXPECT_EQ(inb(kRbr), 'b');
    EXPECT_EQ(inb(kRbr), 'c');
    EXPECT_EQ(inb(kIir), 0xC1);
    line->give("d");
    waitMs(3);
    EXPECT_EQ(inb(kIir), 0xC1);  // a new byte waits for a new time-out
    waitMs(10);
    EXPECT_EQ(inb(kIir), 0xCC);
    EXPECT_EQ(inb(kRbr), 'd');
    line->give(std::string(20, 'z'));
    waitMs(40);
    EXPECT_EQ(inb(kIir), 0xC4);
    EXPECT_EQ(line->incoming.size(), 4u);  // the FIFO is full; the rest waits in the line
    std::string got;
    for (int i = 0; i < 100 && got.size() < 22; ++i) {
        while (inb(kLsr) & 1) got.push_back(static_cast<char>(inb(kRbr)));
        waitMs(1);
    }
    EXPECT_EQ(got, std::string(20, 'z'));
    EXPECT_EQ(inb(kLsr) & 0x02, 0);  // no overrun

    // Reopening (FIFOs off, then on) keeps what was received; the reset bit clears.
    line->give("xyz");
    waitMs(10);
    outb(kIir, 0x00);
    outb(kIir, 0xC1);
    got.clear();
    for (int i = 0; i < 20 && got.size() < 3; ++i) {
        while (inb(kLsr) & 1) got.push_back(static_cast<char>(inb(kRbr)));
        waitMs(1);
    }
    EXPECT_EQ(got, "xyz");
    line->give("lost");
    waitMs(10);
    outb(kIir, 0xC3);
    EXPECT_EQ(inb(kLsr) & 1, 0);
    outb(kIir, 0x00);
    EXPECT_EQ(inb(kIir) & 0xF8, 0);  // a plain UART again
}

// A routine that reads one byte per pass and loops while a cause is pending
// takes a whole burst, its tail below the trigger level included, in one
// interrupt at the trigger level and one at the time-out.
TEST_F(UartTest, OneBytePerPassRoutineEmptiesTheFifo) {
    static std::string received;
    static int interrupts = 0;
    auto routine = [] {
        ++interrupts;
        for (std::uint8_t iir = inb(kIir); !(iir & 1); iir = inb(kIir))
            if ((iir & 0x06) == 0x04) received.push_back(static_cast<char>(inb(kRbr)));
        outb(0x20, 0x20);
    };
    struct Case {
        std::uint16_t divisor;
        std::size_t burst;
        int interrupts;
    };
    const Case cases[] = {{48, 3, 1}, {48, 20, 2}, {384, 20, 2}, {48, 14, 1}, {48, 30, 3}};
    setVector(0x0C, routine);
    outb(0x21, static_cast<std::uint8_t>(inb(0x21) & ~0x10));
    for (const Case& c : cases) {
        outb(kIer, 0x00);
        outb(kIir, 0xC7);  // FIFOs on and cleared, trigger 14
        program(c.divisor, 0x03);
        outb(kIer, 0x01);
        outb(kMcr, 0x0B);
        received.clear();
        interrupts = 0;
        std::string burst(c.burst, '.');
        for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>('a' + i % 26);
        line->give(burst);
        // The burst, the four character times of the time-out and a little more.
        const std::int64_t characterMs = c.divisor * 10 * 1000 / 115200 + 1;
        waitMs(static_cast<clock::Ms>((c.burst + 6) * characterMs));
        EXPECT_EQ(received, burst) << c.divisor << " " << c.burst;
        EXPECT_EQ(interrupts, c.interrupts) << c.divisor << " " << c.burst;
        EXPECT_EQ(inb(kIir), 0xC1);
    }
}

TEST_F(UartTest, BothDirectionsPacedAtTheCharacterTime) {
    program(48, 0x03);  // 2400 8N1: 4.17 ms a character
    const clock::Ms start = clock::nowMs();
    std::string received;
    std::string text(60, '.');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('0' + i % 40);
    line->give(text);
    std::size_t next = 0;
    clock::Ms halfway = 0;
    for (;;) {
        if (next < text.size() && (inb(kLsr) & 0x20)) outb(kRbr, static_cast<std::uint8_t>(text[next++]));
        if (inb(kLsr) & 0x01) received.push_back(static_cast<char>(inb(kRbr)));
        if (received.size() == 30 && !halfway) halfway = clock::nowMs() - start;
        if (received.size() == text.size() && line->sent.size() == text.size()) break;
        waitUntil(clock::nowMs() + 100);
    }
    const clock::Ms elapsed = clock::nowMs() - start;
    EXPECT_EQ(received, text);
    EXPECT_EQ(line->sent, text);
    // 60 characters of 4.17 ms; the first ones may catch up on a late wake-up by up to 3 ms.
    EXPECT_GE(elapsed, 238);
    EXPECT_LE(elapsed, 252);
    EXPECT_GE(halfway, 113);
    EXPECT_LE(halfway, 127);
    waitMs(5);
    EXPECT_EQ(inb(kLsr) & 0x42, 0x40);
}

// ---- against a real pty pair ----

struct PtyTest : ::testing::Test {
    int master = -1, slave = -1;
    std::string path;
    void SetUp() override {
        char name[128];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        resetMachine();  // on the real clock: the pty delivers in the kernel's own time
    }
    void TearDown() override {
        resetMachine();
        if (master >= 0) ::close(master);
        ::close(slave);
    }
    void attach(const std::string& options = "") {
        std::string error;
        auto backend = openLineBackend(path + options, 1, error);
        ASSERT_TRUE(backend) << error;
        attachLine(1, std::move(backend));
    }
    std::string readMaster(std::size_t want) {
        std::string out;
        char buffer[256];
        for (int i = 0; i < 40 && out.size() < want; ++i) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
};

TEST(TtyFormat, SettingsBecomeTermiosBits) {
    struct Case {
        LineSettings settings;
        speed_t speed;
        tcflag_t set, clear;
    };
    const Case cases[] = {
        {{9600, 8, 'N', 1}, B9600, CS8, PARENB | CSTOPB},
        {{19200, 7, 'E', 1}, B19200, CS7 | PARENB, PARODD | CMSPAR | CSTOPB},
        {{57600, 8, 'M', 1}, B57600, CS8 | PARENB | CMSPAR | PARODD, CSTOPB},
        {{57600, 8, 'S', 1}, B57600, CS8 | PARENB | CMSPAR, PARODD | CSTOPB},
        {{300, 8, 'O', 2}, B300, CS8 | PARENB | PARODD | CSTOPB, CMSPAR},
        {{110, 5, 'N', 1}, B110, CS5, PARENB},
        {{7200, 8, 'N', 1}, B9600, CS8, PARENB},  // no such rate: the nearest, a tie goes up
        {{14400, 8, 'N', 1}, B19200, CS8, PARENB},
    };
    for (const Case& c : cases) {
        termios t{};
        t.c_cflag = CS6 | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL;
        setTermiosFormat(t, c.settings);
        EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.settings.bitRate;
        EXPECT_EQ(::cfgetispeed(&t), c.speed) << c.settings.bitRate;
        EXPECT_EQ(t.c_cflag & (CSIZE | c.set), c.set) << c.settings.bitRate << c.settings.parity;
        EXPECT_EQ(t.c_cflag & c.clear, 0u) << c.settings.bitRate << c.settings.parity;
        EXPECT_TRUE(t.c_cflag & CLOCAL);
    }
}

TEST_F(PtyTest, RegistersSetTheDeviceSpeedAndRawMode) {
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    attach();
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), ::cfgetospeed(&before));  // opening leaves the speed alone
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_iflag & (IXON | ICRNL));
    EXPECT_FALSE(t.c_oflag & OPOST);
    // (A pty keeps 8 data bits without parity whatever it is told; the format bits are checked above.)
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        speed_t speed;
    };
    for (const Case& c :
         {Case{12, 0x03, B9600}, Case{2, 0x2B, B57600}, Case{384, 0x07, B300}, Case{48, 0x1A, B2400}}) {
        program(c.divisor, c.lcr);
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.divisor;
    }
}

TEST_F(PtyTest, UartStartsWithTheDeviceSettings) {
    // As a child finds the line its parent set up: writing the line control
    // alone must not move the device to another speed.
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    ::cfsetospeed(&t, B9600);
    ::cfsetispeed(&t, B9600);
    t.c_cflag |= CSTOPB;  // (a pty keeps 8 bits without parity)
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    attach();
    EXPECT_EQ(inb(kLcr), 0x07);  // 8N2
    outb(kLcr, 0x83);
    EXPECT_EQ(inb(kRbr) | (inb(kIer) << 8), 12);
    outb(kLcr, 0x07);
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B9600);
}

TEST_F(PtyTest, ClosingPutsTheDeviceSettingsBackWithoutHangingUp) {
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    before.c_cflag |= HUPCL;  // as a serial port may have it
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
    attach();
    program(384, 0x03);
    resetMachine();  // closes the device
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
}

TEST_F(PtyTest, DataBothWaysIncludingFfAndNul) {
    attach();
    program(2, 0x03);
    const std::string toProgram("hello\xFF\x00\xFFworld\r\n", 15);
    ASSERT_EQ(::write(master, toProgram.data(), toProgram.size()), static_cast<ssize_t>(toProgram.size()));
    std::string got;
    const clock::Ms deadline = clock::nowMs() + 2000;
    while (got.size() < toProgram.size() && clock::nowMs() < deadline) {
        while (inb(kLsr) & 1) got.push_back(static_cast<char>(inb(kRbr)));
        waitUntil(clock::nowMs() + 10);
    }
    EXPECT_EQ(got, toProgram);
    EXPECT_EQ(inb(kLsr) & 0x1E, 0);  // no errors, no break

    const std::string fromProgram("ATDT\xFF\x00\r", 7);
    for (char c : fromProgram) {
        while (!(inb(kLsr) & 0x20)) waitUntil(clock::nowMs() + 10);
        outb(kRbr, static_cast<std::uint8_t>(c));
    }
    while (!(inb(kLsr) & 0x40)) waitUntil(clock::nowMs() + 10);
    EXPECT_EQ(readMaster(fromProgram.size()), fromProgram);
}

TEST_F(PtyTest, PtyIsALiveCableUnlessCarrierForcedOff) {
    attach();
    EXPECT_EQ(inb(kMsr), 0xB0);
    // DTR, RTS and break have no pins on a pty: accepted, nothing breaks.
    outb(kMcr, 0x0B);
    outb(kLcr, 0x43);
    outb(kLcr, 0x03);
    outb(kMcr, 0x00);
    EXPECT_EQ(inb(kMsr), 0xB0);

    attach(",carrier=off");
    EXPECT_EQ(inb(kMsr), 0x30);
    attach(",carrier=on");
    EXPECT_EQ(inb(kMsr), 0xB0);

    // The far end goes away: the cable is dead.
    attach();
    ::close(master);
    master = -1;
    waitMs(5);
    EXPECT_EQ(inb(kMsr) & 0xB0, 0);
}

// What the line read ahead and the program has not taken yet goes with the
// line to a child (who reopens the device), marks of PARMRK and all.
TEST_F(PtyTest, ReadAheadGoesToTheChildWithTheLine) {
    attach(",pace=on");
    const std::string sent = std::string("for the child \xFF\x00 end", 20);
    ASSERT_EQ(::write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // Waits without reading the UART: the bytes move into the read-ahead (the
    // FIFO holds the first one; it is the program's, not the child's).
    for (int i = 0; i < 100 && lineOf(1)->inputWaiting() < sent.size() - 1; ++i) waitMs(5);
    std::vector<std::string> env;
    std::vector<int> fds;
    handLinesToChild(env, fds);
    ASSERT_FALSE(env.empty());
    const std::string value = env[0].substr(env[0].find('=') + 1);
    EXPECT_NE(value.find(",pace=on"), std::string::npos) << value;
    EXPECT_NE(value.find(",pending="), std::string::npos) << value;
    std::string error;
    std::unique_ptr<LineBackend> child = openLineBackend(value, 1, error);
    ASSERT_TRUE(child) << error;
    EXPECT_TRUE(child->pacedByUart());
    std::string got;
    for (std::uint8_t b = 0; child->receiveByte(b);) got.push_back(static_cast<char>(b));
    EXPECT_EQ(std::string(1, sent[0]) + got, sent);
    // The child's own setting for a grandchild carries the options, not these bytes.
    std::vector<int> none;
    EXPECT_EQ(child->handOver(none).find(",pending="), std::string::npos);
}

TEST_F(PtyTest, BadValuesAreReportedWithTheReason) {
    struct Case {
        std::string value;
        std::string message;
    };
    const Case cases[] = {
        {"/nonexistent/ttyS9", "/nonexistent/ttyS9: No such file or directory"},
        {"/dev/null", "/dev/null is not a terminal device"},
        {path + ",carrier=maybe", "unknown option carrier=maybe"},
        {"tcp:localhost", "expected tcp:HOST:PORT"},
        {"tcp:localhost:99999", "expected tcp:HOST:PORT"},
        {"com1", "unknown line"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(openLineBackend(c.value, 1, error)) << c.value;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.value << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(openLineBackend("none", 1, error));
    EXPECT_EQ(error, "");
}

}  // namespace
