/*
 * Waits out tones and silences and rings a bell where a run of tones begins; one shared State
 * keeps the sink, the recording and the last tone's end.
 */
#include "pc/devices/speaker.h"

#include <unistd.h>

#include "pc/core/wait.h"

namespace pc::speaker {

namespace {

void defaultBell() {
    if (::isatty(STDOUT_FILENO)) {
        ssize_t ignored = ::write(STDOUT_FILENO, "\a", 1);
        (void)ignored;
    }
}

struct State {
    void (*sink)() = nullptr;
    bool haveTone = false;
    clock::Ms lastToneEndMs = 0;
    bool recording = false;
    std::vector<Sound> sounds;
    int bells = 0;
};
State state;

void ring() {
    ++state.bells;
    (state.sink ? state.sink : defaultBell)();
}

}  // namespace

void tone(int frequencyHz, clock::Ms durationMs) { tone(frequencyHz, durationMs, nullptr); }

void tone(int frequencyHz, clock::Ms durationMs, bool (*stop)()) {
    if (durationMs < 0) durationMs = 0;
    // A stop callback is not consulted on this path: the silence runs its full length.
    if (frequencyHz <= 0) {
        silence(durationMs);
        return;
    }
    const clock::Ms start = clock::nowMs();
    // Measured from the last tone's end: after one ending at 5000, a start at 6000 stays quiet and
    // 6001 rings.
    if (!state.haveTone || start - state.lastToneEndMs > kBellGapMs) ring();
    // Stored before the wait, so a tone cut short by stop() keeps its requested length.
    if (state.recording) state.sounds.push_back(Sound{frequencyHz, durationMs});
    if (stop == nullptr) {
        waitMs(durationMs);
    } else {
        while (!stop() && clock::nowMs() < start + durationMs) waitUntil(start + durationMs);
    }
    state.haveTone = true;
    // silence() leaves this unchanged, so a long pause lets the next tone ring.
    state.lastToneEndMs = clock::nowMs();
}

void silence(clock::Ms durationMs) {
    if (durationMs < 0) durationMs = 0;
    if (state.recording) state.sounds.push_back(Sound{0, durationMs});
    waitMs(durationMs);
}

void setBellSink(void (*sink)()) { state.sink = sink; }

void startRecording() {
    state.recording = true;
    state.sounds.clear();
    state.bells = 0;
}

void stopRecording() { state.recording = false; }

std::vector<Sound> recorded() { return state.sounds; }

int bellCount() { return state.bells; }

// The sink, recording and bell count are kept.
void reset() { state.haveTone = false; }

}  // namespace pc::speaker
