#include "pc/core/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace pc;

std::int64_t steadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The real clock may be read from the processor's counter between ties to the
// steady clock: each steady reading must fall between the clock's readings
// taken just before and after it, over long enough for the rate to be
// measured and several ties, and no reading may go back.
TEST(RealClock, KeepsToTheSteadyClockAndNeverGoesBack) {
    clock::useReal();
    const std::int64_t firstBefore = clock::readUs();
    const std::int64_t firstSteady = steadyUs();
    const std::int64_t firstAfter = clock::readUs();
    // Both sides are whole microseconds, and the rate is measured to a few ppm.
    const std::int64_t slackUs = 50 + (firstAfter - firstBefore);
    std::int64_t previous = firstAfter;
    int samples = 0;
    while (steadyUs() - firstSteady < 150'000) {
        for (int i = 0; i < 1000; ++i) {
            const std::int64_t before = clock::readUs();
            const std::int64_t steady = steadyUs() - firstSteady;
            const std::int64_t after = clock::readUs();
            ASSERT_GE(before, previous);
            ASSERT_GE(after, before);
            ASSERT_GE(steady, before - firstAfter - slackUs) << "sample " << samples;
            ASSERT_LE(steady, after - firstBefore + slackUs) << "sample " << samples;
            previous = after;
            ++samples;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(samples, 1000);
}

}  // namespace
