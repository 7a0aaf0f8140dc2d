#include "pc/core/wait.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "pc/core/bios.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"

namespace {

using namespace pc;

TEST(VirtualClock, AdvancesCrossesMidnightAndDrivesTheTicks) {
    clock::useVirtual({2026, 12, 31, 4}, {23, 59, 59, 50});
    const clock::Ms start = clock::nowMs();
    EXPECT_EQ(bios::peekDword(0x40, 0x6C), 0x1800B0u - 10);  // half a second before midnight
    clock::advanceMs(400);
    EXPECT_EQ(clock::timeOfDay().hundredths, 90);
    EXPECT_EQ(clock::date().day, 31);
    clock::advanceMs(600);
    const clock::TimeOfDay t = clock::timeOfDay();
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 0);
    EXPECT_EQ(t.hundredths, 50);
    const clock::Date d = clock::date();
    EXPECT_EQ(d.year, 2027);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.dayOfWeek, 5);
    EXPECT_EQ(bios::peekDword(0x40, 0x6C), 9u);  // 0.5 s at 18.2 Hz
    EXPECT_EQ(bios::peekWord(0x40, 0x6C), 9u);
    EXPECT_EQ(clock::nowMs() - start, 1000);  // monotonic across midnight

    clock::useVirtual({2026, 6, 1, 1}, {12, 0, 0, 0});
    EXPECT_EQ(bios::peekDword(0x40, 0x6C), 0x1800B0u / 2);
    clock::useReal();
    EXPECT_GE(clock::nowMs(), start + 1000);  // never goes back
}

// A device with a deadline list and an optional descriptor, recording services.
struct Timer : Device {
    std::vector<clock::Ms> due;
    std::vector<clock::Ms> servicedAt;
    int fd = -1;
    int readyServices = 0;
    void addPollFds(std::vector<pollfd>& fds) override {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    clock::Ms nextDeadlineMs() override { return due.empty() ? clock::kNever : due.front(); }
    void service(std::span<const pollfd> fds) override {
        if (!fds.empty() && (fds[0].revents & POLLIN)) {
            char c = 0;
            if (::read(fd, &c, 1) == 1) ++readyServices;
        }
        while (!due.empty() && due.front() <= clock::readMs()) {
            servicedAt.push_back(clock::readMs());
            due.erase(due.begin());
        }
    }
};

struct WaitTest : ::testing::Test {
    void SetUp() override {
        resetCpu();
        clock::useVirtual({2026, 1, 1, 4}, {10, 0, 0, 0});
    }
    void TearDown() override { clock::useReal(); }
};

TEST_F(WaitTest, VirtualWaitsJumpToEachDeadlineInTurn) {
    Timer timer;
    const clock::Ms t0 = clock::nowMs();
    timer.due = {t0 + 30, t0 + 70, t0 + 5000};
    addDevice(&timer);
    waitMs(100);
    EXPECT_EQ(clock::nowMs(), t0 + 100);
    EXPECT_EQ(timer.servicedAt, (std::vector<clock::Ms>{t0 + 30, t0 + 70}));

    // waitUntil returns at the first thing that happens, or false at its deadline.
    EXPECT_TRUE(waitUntil(t0 + 10000));
    EXPECT_EQ(clock::nowMs(), t0 + 5000);
    EXPECT_FALSE(waitUntil(t0 + 6000));
    EXPECT_EQ(clock::nowMs(), t0 + 6000);
    removeDevice(&timer);
    EXPECT_FALSE(waitUntil(t0 + 7000));
}

TEST_F(WaitTest, AlarmWakesOneWaitAtItsTime) {
    const clock::Ms t0 = clock::nowMs();
    wakeAt(t0 + 500);
    serviceNow();  // a look that does not wait leaves the alarm
    EXPECT_TRUE(waitUntil(t0 + 1000));
    EXPECT_EQ(clock::nowMs(), t0 + 500);
    EXPECT_FALSE(waitUntil(t0 + 1000));  // gone once it has woken a wait
    EXPECT_EQ(clock::nowMs(), t0 + 1000);

    // One that has passed wakes the next wait at once; armed twice, still once.
    wakeAt(clock::nowMs());
    wakeAt(clock::nowMs());
    EXPECT_TRUE(waitUntil(t0 + 2000));
    EXPECT_EQ(clock::nowMs(), t0 + 1000);
    EXPECT_FALSE(waitUntil(t0 + 2000));
}

TEST_F(WaitTest, ReadyDescriptorEndsTheWaitAndIsServiced) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Timer input;
    input.fd = p[0];
    addDevice(&input);
    ASSERT_EQ(::write(p[1], "k", 1), 1);
    const clock::Ms t0 = clock::nowMs();
    EXPECT_TRUE(waitUntil(t0 + 1000));
    EXPECT_EQ(clock::nowMs(), t0);  // no time passes when something is there
    EXPECT_EQ(input.readyServices, 1);

    // On the real clock the wait blocks until the byte comes (here from a child process).
    clock::useReal();
    const pid_t child = ::fork();
    if (child == 0) {
        ::usleep(50'000);
        (void)!::write(p[1], "x", 1);
        ::_exit(0);
    }
    EXPECT_TRUE(waitUntil(clock::nowMs() + 10'000));
    EXPECT_EQ(input.readyServices, 2);
    ::waitpid(child, nullptr, 0);
    removeDevice(&input);
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(WaitTest, InterruptsAreDeliveredByWaitsAndDeferredByCli) {
    static int calls = 0;
    calls = 0;
    setVector(0x0C, [] {
        ++calls;
        setInterruptRequest(4, 7, false);
        outb(0x20, 0x20);
    });
    outb(0x21, static_cast<std::uint8_t>(inb(0x21) & ~0x10));

    struct Raiser : Timer {
        void service(std::span<const pollfd> fds) override {
            const bool fire = !due.empty() && due.front() <= clock::readMs();
            Timer::service(fds);
            if (fire) setInterruptRequest(4, 7, true);
        }
    } raiser;
    raiser.due = {clock::nowMs() + 20};
    addDevice(&raiser);
    disableInterrupts();
    waitMs(50);
    EXPECT_EQ(calls, 0);  // held while the flag is clear
    enableInterrupts();
    EXPECT_EQ(calls, 1);

    raiser.due = {clock::nowMs() + 20};
    const clock::Ms t0 = clock::nowMs();
    EXPECT_TRUE(waitUntil(t0 + 1000));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(clock::nowMs(), t0 + 20);
    removeDevice(&raiser);
}

// A handler that re-enables interrupts at once (as a serial driver's does): its
// own line is held until its end of interrupt, a higher-priority line nests.
TEST_F(WaitTest, InServiceLineWaitsForEndOfInterruptHigherLineNests) {
    static int depth = 0, maxDepth = 0;
    static std::vector<int> order;
    depth = maxDepth = 0;
    order.clear();
    setVector(0x0C, [] {  // IRQ 4
        maxDepth = std::max(maxDepth, ++depth);
        order.push_back(4);
        enableInterrupts();
        if (order.size() == 1) {
            // A new edge on the same line and one on IRQ 3 while this one is in service.
            setInterruptRequest(4, 0, false);
            setInterruptRequest(4, 0, true);
            setInterruptRequest(3, 1, true);
            inb(0x21);  // a platform call: IRQ 3 is taken here, IRQ 4 is not
            order.push_back(-4);
        } else {
            setInterruptRequest(4, 0, false);
        }
        --depth;
        outb(0x20, 0x20);  // the IRQ 4 latched meanwhile comes now
    });
    setVector(0x0B, [] {  // IRQ 3
        order.push_back(3);
        EXPECT_FALSE(interruptsEnabled());  // entered with the flag cleared
        setInterruptRequest(3, 1, false);
        outb(0x20, 0x20);  // ends IRQ 3 (the highest in service), not IRQ 4
    });
    outb(0x21, static_cast<std::uint8_t>(inb(0x21) & ~0x18));
    setInterruptRequest(4, 0, true);
    inb(0x21);
    EXPECT_EQ(order, (std::vector<int>{4, 3, -4, 4}));
    EXPECT_EQ(maxDepth, 1);
    outb(0x20, 0x0B);  // OCW3: read the in-service register
    EXPECT_EQ(inb(0x20), 0);
    outb(0x20, 0x0A);
}

TEST_F(WaitTest, DeviceMayRemoveItselfWhileServiced) {
    struct OneShot : Timer {
        void service(std::span<const pollfd> fds) override {
            Timer::service(fds);
            if (due.empty()) removeDevice(this);
        }
    } once;
    Timer other;
    once.due = {clock::nowMs() + 5};
    other.due = {clock::nowMs() + 5, clock::nowMs() + 15};
    addDevice(&once);
    addDevice(&other);
    waitMs(20);
    EXPECT_EQ(once.servicedAt.size(), 1u);
    EXPECT_EQ(other.servicedAt.size(), 2u);
    removeDevice(&other);
}

}  // namespace
