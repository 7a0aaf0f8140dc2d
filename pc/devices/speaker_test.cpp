/*
 * Plays tones on a virtual clock with a counting sink, then checks elapsed time, bells and the
 * recorded sounds.
 */
#include "pc/devices/speaker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pc/core/clock.h"

namespace pc::speaker {
namespace {

using ::testing::ElementsAre;

int sinkBells = 0;

class Speaker : public ::testing::Test {
protected:
    void SetUp() override {
        clock::useVirtual(clock::Date{2026, 12, 22, 2}, clock::TimeOfDay{10, 0, 0, 0});
        sinkBells = 0;
        setBellSink([] { ++sinkBells; });
        // The speaker's state outlives a test, so a tone from the previous one could otherwise
        // keep the first bell quiet.
        reset();
        startRecording();
    }
    void TearDown() override {
        stopRecording();
        setBellSink(nullptr);
        clock::useReal();
    }
};

TEST_F(Speaker, ASequenceOfTonesRingsOnceAndTakesItsTime) {
    const clock::Ms start = clock::nowMs();
    tone(800, 150);  // the error beep
    tone(600, 100);
    EXPECT_EQ(clock::nowMs() - start, 250);
    tone(1760, 100);  // the snapshot chime, within the gap of the beep
    silence(100);
    tone(1760, 100);
    EXPECT_EQ(bellCount(), 1);
    EXPECT_EQ(sinkBells, 1);
    EXPECT_THAT(recorded(), ElementsAre(Sound{800, 150}, Sound{600, 100}, Sound{1760, 100}, Sound{0, 100},
                                        Sound{1760, 100}));
}

TEST_F(Speaker, TonesFarApartRingEachAndZeroHertzIsSilence) {
    tone(800, 150);
    // The first tone ends at 150 ms and the next starts 1001 ms later, one more than the gap.
    clock::advanceMs(kBellGapMs + 1);
    tone(800, 150);
    tone(0, 50);
    EXPECT_EQ(bellCount(), 2);
    EXPECT_THAT(recorded(), ElementsAre(Sound{800, 150}, Sound{800, 150}, Sound{0, 50}));
}

TEST_F(Speaker, ALongRunOfBeepsNeverFloods) {
    // The tones last 1000 ms together, but each starts as the one before ends, so the gap stays 0.
    for (int i = 0; i < 100; ++i) tone(440, 10);
    EXPECT_EQ(bellCount(), 1);
}

}  // namespace
}  // namespace pc::speaker
