#include "ui/keyboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "pc/core/wait.h"
#include "ui/keydecode.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace ui {
namespace {

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
        resetKeyboard();
    }
    // Hooks set by the tests capture local variables by reference, so none may outlive its test.
    void TearDown() override { resetKeyboard(); }
};

// A loop that asks for a key after every step of its own does not make a
// device pass each time: the descriptors were polled by the wait it just left.
TEST_F(KeyboardTest, AskingRightAfterAWaitMakesNoFurtherPass) {
    struct Counter : pc::Device {
        int passes = 0;
        void addPollFds(std::vector<pollfd>&) override { ++passes; }
        void service(std::span<const pollfd>) override {}
    } counter;
    pc::clock::useReal();
    pc::addDevice(&counter);
    pc::waitUntil(pc::clock::nowMs() + 2);
    counter.passes = 0;
    const std::int64_t startUs = pc::clock::readUs();
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(keyPressed());
    const std::int64_t elapsedUs = pc::clock::readUs() - startUs;
    // At most one pass per millisecond that went by (a busy machine may take several).
    EXPECT_LE(counter.passes, elapsedUs / 1000 + 1);
    // On the virtual clock (no real polls) every call is a pass, as before.
    pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
    counter.passes = 0;
    for (int i = 0; i < 5; ++i) keyPressed();
    EXPECT_EQ(counter.passes, 5);
    pc::removeDevice(&counter);
}

TEST_F(KeyboardTest, PendingBufferPausesAndPairsNuls) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs; a plain literal would end at the first one.
    setPendingKeys("ab~c\0\x3b\0\0d\0"s);
    scriptKeys({'z'});
    const pc::clock::Ms start = pc::clock::nowMs();
    EXPECT_EQ(readKey(), 'a');
    EXPECT_EQ(readKey(), 'b');
    EXPECT_EQ(pc::clock::nowMs(), start);
    EXPECT_FALSE(keyPressed());  // the pause holds back even the typed key
    EXPECT_EQ(readKey(), 'c');
    EXPECT_GE(pc::clock::nowMs() - start, kPendingPauseMs);
    EXPECT_LT(pc::clock::nowMs() - start, kPendingPauseMs + 50);
    EXPECT_EQ(readKey(), key::F1);  // NUL + scan code 59
    EXPECT_EQ(readKey(), 'd');      // NUL NUL gave nothing
    EXPECT_EQ(readKey(), 'z');      // a lone NUL at the end gave nothing either
    EXPECT_EQ(pendingKeys(), "");
    EXPECT_THROW(readKey(), NoMoreKeys);
}

TEST_F(KeyboardTest, PauseEndsTheWaitOfALoopThatPolls) {
    // A loop that looks for keys and otherwise sleeps to the next second
    // gets the key after the "~" when the pause is over.
    setPendingKeys("a~b");
    EXPECT_EQ(readKey(), 'a');
    const pc::clock::Ms start = pc::clock::nowMs();
    EXPECT_FALSE(keyPressed());
    EXPECT_TRUE(pc::waitUntil(start + 1000));
    EXPECT_EQ(pc::clock::nowMs() - start, kPendingPauseMs);
    EXPECT_TRUE(keyPressed());
    EXPECT_EQ(readKey(), 'b');
}

TEST_F(KeyboardTest, UnreadKeysComeBackBeforeLaterOnes) {
    scriptKeys({'a', 'b', 'c'});
    const int first = readKey();
    const int second = readKey();
    unreadKeys({first, second});
    EXPECT_EQ(readKey(), 'a');
    EXPECT_EQ(readKey(), 'b');
    EXPECT_EQ(readKey(), 'c');
}

TEST_F(KeyboardTest, KeyHookSeesEveryKeyAndMayChangeOrSwallowIt) {
    std::vector<int> seen;
    setKeyHook([&](int& k) {
        seen.push_back(k);
        if (k == 'x') return HookResult::Consumed;
        if (k == 'y') k = key::Esc;
        return HookResult::Deliver;
    });
    setPendingKeys("px");
    scriptKeys({'y', 'q'});
    EXPECT_EQ(readKey(), 'p');
    // 'x' is swallowed within this read, which goes on from the pending buffer to the typed 'y'.
    EXPECT_EQ(readKey(), key::Esc);
    EXPECT_EQ(readKey(), 'q');
    EXPECT_EQ(seen, (std::vector<int>{'p', 'x', 'y', 'q'}));
    setKeyHook({});
    scriptKeys({'x'});
    EXPECT_EQ(readKey(), 'x');
}

TEST_F(KeyboardTest, IdleHookRunsWhileWaitingAndTimeoutsUseTheClock) {
    int idleRuns = 0;
    setIdleHook([&] {
        if (++idleRuns == 3) scriptKeys({'k'});
    }, 100);
    const pc::clock::Ms start = pc::clock::nowMs();
    EXPECT_EQ(readKey(), 'k');
    EXPECT_EQ(idleRuns, 3);
    // The hook runs at 0, 100 and 200 ms; the key from the third run is taken without another
    // wait.
    EXPECT_EQ(pc::clock::nowMs() - start, 200);
    setIdleHook({});
    EXPECT_EQ(readKeyUntil(start + 1000), std::nullopt);
    EXPECT_EQ(pc::clock::nowMs(), start + 1000);
}

TEST_F(KeyboardTest, LoneEscIsToldFromASequenceByTheTimeout) {
    const pc::clock::Ms start = pc::clock::nowMs();
    scriptInput("\x1b");
    EXPECT_FALSE(keyPressed());
    EXPECT_EQ(readKey(), key::Esc);
    EXPECT_EQ(pc::clock::nowMs() - start, kEscTimeoutMs);
    // Modifier 5 means bits 5 - 1 = 4, CTRL, and P is F1. Both sequences are complete, so neither
    // waits for the timeout.
    scriptInput("\x1b[1;5P\x1bx");
    EXPECT_EQ(readKey(), key::ctrlF(1));
    EXPECT_EQ(readKey(), key::alt('x'));
}

TEST_F(KeyboardTest, FlushDropsTypeAheadButKeepsThePendingBuffer) {
    scriptKeys({'1', '2'});
    // An unfinished sequence: left in the decoder, it would time out into keys and the last read
    // would not throw.
    scriptInput("\x1b[");
    setPendingKeys("m");
    flushTypeAhead();
    EXPECT_EQ(readKey(), 'm');
    EXPECT_FALSE(keyPressed());
    EXPECT_THROW(readKey(), NoMoreKeys);
}

// The child reports through its exit code: 0 only if nothing was presented and the written text
// still counts as a change.
TEST_F(KeyboardTest, FlushShowsNothingSoAKeyTypedOnSeeingTheScreenIsKept) {
    // In a child: the presenting device stays registered for the process.
    EXPECT_EXIT(
        {
            terminal::startHeadless();
            writeText(1, 1, 7, "PRESS ANY KEY");
            const long before = terminal::presentCount();
            flushTypeAhead();
            std::_Exit(terminal::presentCount() == before && videoChanged() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ui
