#pragma once
// The one clock of the emulated PC: time of day, date, BIOS ticks and the
// monotonic milliseconds every wait is measured in. Real by default; tests
// switch to a virtual clock that only moves when advanced or when a wait
// passes (waits then cost no test time).
#include <cstdint>
#include <limits>

namespace pc::clock {

using Ms = std::int64_t;
inline constexpr Ms kNever = std::numeric_limits<Ms>::max();
inline constexpr std::int64_t kNeverUs = std::numeric_limits<std::int64_t>::max();

struct TimeOfDay {
    int hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct Date {
    int year = 1980, month = 1, day = 1;
    int dayOfWeek = 2;  // 0 = Sunday
};

// Monotonic milliseconds since the clock started (never goes back, also across midnight).
Ms nowMs();
TimeOfDay timeOfDay();
Date date();
// Ticks since midnight at 18.2 Hz (0x1800B0 per day), as at 40:6C.
std::uint32_t biosTicks();

// The real clock's time of day moved so that it reads `time` now and runs on
// from there (the date follows across midnight). A testing aid for runs that
// wait for a time of day: HALVERIN_CLOCK=HH:MM[:SS].
void startRealAt(const TimeOfDay& time);
// Applies HALVERIN_CLOCK when it is set; false when it is set but not a time.
bool applyClockSetting(const char* value);

// Virtual clock for tests.
void useVirtual(const Date& date, const TimeOfDay& time);
void useReal();
bool isVirtual();
// Moves the virtual clock forward (no effect on the real clock).
void advanceMs(Ms ms);

// For the device models and the wait: the same clock without delivering
// interrupts; microseconds (virtual: the millisecond value times 1000).
Ms readMs();
std::int64_t readUs();
// The time of the latest reading by anyone (a wait pass, the program, a
// device), without reading the clock: for work that only needs the time as
// the program last saw it.
std::int64_t lastReadUs();
// Virtual clock only: moves it forward to atMs (never back).
void advanceToMs(Ms atMs);

}  // namespace pc::clock
