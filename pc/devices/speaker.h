#pragma once
// The PC speaker. Tones and silences take their time through pc::waitMs (so
// devices are serviced meanwhile and a virtual clock costs no test time).
// Sounded as the terminal bell: one bell per tone sequence, never a flood -
// a tone rings only when more than kBellGapMs have passed since the last
// tone ended.
#include <string>
#include <vector>

#include "pc/core/clock.h"

namespace pc::speaker {

inline constexpr clock::Ms kBellGapMs = 1000;

void tone(int frequencyHz, clock::Ms durationMs);
// The same, cut short once stop() is true (asked whenever the wait wakes).
void tone(int frequencyHz, clock::Ms durationMs, bool (*stop)());
void silence(clock::Ms durationMs);

// Where a bell goes. Default: "\a" written to standard output when it is a
// terminal. The toolkit installs its own (e.g. the curses beep). Null: the
// default.
void setBellSink(void (*sink)());

struct Sound {
    int frequencyHz = 0;  // 0: silence
    clock::Ms durationMs = 0;
    bool operator==(const Sound&) const = default;
};

// Recorder for tests: while on, every tone and silence is kept (bells are
// still counted and sent to the sink).
void startRecording();
void stopRecording();
std::vector<Sound> recorded();
int bellCount();  // bells since startRecording
// Forgets the last tone (the next tone rings).
void reset();

}  // namespace pc::speaker
