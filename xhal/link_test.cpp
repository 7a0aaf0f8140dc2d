#include "xhal/link.h"

#include <gtest/gtest.h>

#include "xhal/scripted_link.h"

namespace xhal {
namespace {

using testing::peer;

// Bytes already waiting are taken without a look at the keyboard until its
// interval has passed on the clock; then a pending ESC is seen. With nothing
// waiting, the wait ends at its deadline.
TEST(AwaitByteWithin, TakesWaitingBytesLooksAtTheKeyboardEveryIntervalAndTimesOut) {
    testing::resetPeer();
    const Link link = testing::scriptedLink();
    const pc::clock::Ms startMs = pc::clock::readMs();
    EXPECT_EQ(awaitByteWithin(link, 5).heard, Heard::TimedOut);
    EXPECT_EQ(pc::clock::readMs(), startMs + 5);

    const pc::clock::Ms nowMs = pc::clock::readMs();
    for (int i = 0; i < 10; ++i) peer().incoming.push_back({nowMs, static_cast<std::uint8_t>('a' + i)});
    for (int i = 0; i < 3; ++i) {
        const Awaited got = awaitByteWithin(link, 1000);
        EXPECT_EQ(got.heard, Heard::Byte);
        EXPECT_EQ(got.byte, 'a' + i);
    }
    peer().escapeAtMs = nowMs;
    EXPECT_EQ(awaitByteWithin(link, 1000).heard, Heard::Byte);  // looked at 5 ms ago
    pc::clock::advanceMs(20);
    EXPECT_EQ(awaitByteWithin(link, 1000).heard, Heard::Escape);
    EXPECT_EQ(awaitByteWithin(link, 1000).byte, 'e');
    pc::clock::useReal();
}

}  // namespace
}  // namespace xhal
