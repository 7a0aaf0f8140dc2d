#include "pc/core/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define PC_CLOCK_HAS_TSC 1
#endif

#include "pc/core/cpu.h"

namespace pc::clock {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 for a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(int y, int m, int d) {
    // January and February count as months of the year before, which puts the leap day at the end
    // of the year. For 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days before dividing. On the last day of an era, 146096
    // becomes 145999, which gives year 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Date out;
    out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    out.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (out.month <= 2));
    out.dayOfWeek = static_cast<int>(((z - 719468) % 7 + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    return out;
}

struct State {
    bool isVirtual = false;
    // Negative until the first reading, which then becomes time zero.
    std::int64_t realStartUs = -1;  // steady clock at the first reading
    std::int64_t realOffsetUs = 0;  // keeps the monotonic value from going back after useReal
    Ms virtualMs = 0;               // monotonic value of the virtual clock
    std::int64_t virtualDay = 0;    // days since 1970 at virtualBaseMs
    Ms virtualOfDayAtBase = 0;      // milliseconds since midnight at virtualBaseMs
    Ms virtualBaseMs = 0;
    Ms realShiftMs = 0;  // added to the real time of day (startRealAt)
};
State state;

std::int64_t systemSteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#ifdef PC_CLOCK_HAS_TSC
// The programs read the clock for every byte they wait for. The steady clock
// costs a vDSO call (about 30 ns on a virtual machine); when the kernel keeps
// time by the processor's time-stamp counter, the counter gives the same
// reading for a third of that. The counter's rate is measured against the
// steady clock over the first kTieUs, and the two are tied together again
// every kTieUs after that, so a reading is never more than a few ppm of
// kTieUs away from the steady clock's.
constexpr std::int64_t kTieUs = 20'000;

struct Counter {
    enum class Use { Unknown, No, Yes } use = Use::Unknown;
    std::uint64_t tiedTicks = 0;
    std::int64_t tiedUs = 0;
    double usPerTick = 0;        // 0 while the rate is being measured
    std::uint64_t tieTicks = 0;  // ticks until the next tie
    std::int64_t lastUs = 0;     // readings never go back
};
Counter counter;

bool kernelKeepsTimeByCounter() {
    std::ifstream in("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string source;
    return static_cast<bool>(in >> source) && source == "tsc";
}

std::int64_t steadyUs() {
    if (counter.use == Counter::Use::No) return systemSteadyUs();
    const std::uint64_t ticks = __rdtsc();
    if (counter.use == Counter::Use::Yes && counter.usPerTick > 0 && ticks - counter.tiedTicks < counter.tieTicks) {
        const auto us = counter.tiedUs + static_cast<std::int64_t>(static_cast<double>(ticks - counter.tiedTicks) *
                                                                    counter.usPerTick);
        return counter.lastUs = std::max(counter.lastUs, us);
    }
    const std::int64_t us = systemSteadyUs();
    if (counter.use == Counter::Use::Unknown) {
        counter.use = kernelKeepsTimeByCounter() ? Counter::Use::Yes : Counter::Use::No;
        counter.tiedTicks = ticks;
        counter.tiedUs = us;
    } else if (counter.usPerTick == 0) {
        // Measuring the rate: the first tie is kept until kTieUs have passed.
        if (us - counter.tiedUs >= kTieUs && ticks > counter.tiedTicks) {
            counter.usPerTick = static_cast<double>(us - counter.tiedUs) / static_cast<double>(ticks - counter.tiedTicks);
            counter.tieTicks = static_cast<std::uint64_t>(static_cast<double>(kTieUs) / counter.usPerTick);
            counter.tiedTicks = ticks;
            counter.tiedUs = us;
        }
    } else {
        counter.tiedTicks = ticks;
        counter.tiedUs = us;
    }
    return counter.lastUs = std::max(counter.lastUs, us);
}
#else
std::int64_t steadyUs() {
    return systemSteadyUs();
}
#endif

std::int64_t lastRealUs = 0;  // the latest reading of the real clock

std::int64_t realUs() {
    const std::int64_t now = steadyUs();
    if (state.realStartUs < 0) state.realStartUs = now;
    return lastRealUs = now - state.realStartUs + state.realOffsetUs;
}

// Local days since 1970 and milliseconds since local midnight, now.
void localNow(std::int64_t& day, Ms& ofDay) {
    if (state.isVirtual) {
        // The total may pass midnight: 23:59:59 plus 2000 ms carries one day and leaves 1000 ms.
        const Ms total = state.virtualOfDayAtBase + (state.virtualMs - state.virtualBaseMs);
        day = state.virtualDay + total / kMsPerDay;
        ofDay = total % kMsPerDay;
        return;
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    day = daysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    ofDay = (static_cast<Ms>(tm.tm_hour) * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000 + (ms < 0 ? 0 : ms);
    if (state.realShiftMs != 0) {
        const Ms shifted = ofDay + state.realShiftMs;
        // Division truncates towards zero, so a negative time needs rounding down by hand. 01:00
        // shifted by -2 hours is -3600000 ms, giving day -1 and 23:00.
        const Ms days = shifted >= 0 ? shifted / kMsPerDay : (shifted - kMsPerDay + 1) / kMsPerDay;
        day += days;
        ofDay = shifted - days * kMsPerDay;
    }
}

}  // namespace

std::int64_t readUs() { return state.isVirtual ? state.virtualMs * 1000 : realUs(); }
Ms readMs() { return state.isVirtual ? state.virtualMs : realUs() / 1000; }
std::int64_t lastReadUs() { return state.isVirtual ? state.virtualMs * 1000 : lastRealUs; }

Ms nowMs() {
    deliverInterrupts();
    return readMs();
}

TimeOfDay timeOfDay() {
    deliverInterrupts();
    std::int64_t day = 0;
    Ms ofDay = 0;
    localNow(day, ofDay);
    TimeOfDay out;
    out.hour = static_cast<int>(ofDay / 3'600'000);
    out.minute = static_cast<int>(ofDay / 60'000 % 60);
    out.second = static_cast<int>(ofDay / 1000 % 60);
    out.hundredths = static_cast<int>(ofDay / 10 % 100);
    return out;
}

Date date() {
    std::int64_t day = 0;
    Ms ofDay = 0;
    localNow(day, ofDay);
    return civilFromDays(day);
}

std::uint32_t biosTicks() {
    deliverInterrupts();
    std::int64_t day = 0;
    Ms ofDay = 0;
    localNow(day, ofDay);
    // Multiplying first keeps the precision and fits in 64 bits. Noon is half of 1573040, so
    // 786520 ticks.
    return static_cast<std::uint32_t>(ofDay * 0x1800B0 / kMsPerDay);
}

void startRealAt(const TimeOfDay& t) {
    const bool wasVirtual = state.isVirtual;
    // The virtual mode and any earlier shift are switched off for the reading, so the new shift is
    // measured from the unshifted system time and repeated calls do not add up.
    state.isVirtual = false;
    state.realShiftMs = 0;
    std::int64_t day = 0;
    Ms ofDay = 0;
    localNow(day, ofDay);
    state.isVirtual = wasVirtual;
    const Ms wanted = ((static_cast<Ms>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000;
    state.realShiftMs = wanted - ofDay;
}

bool applyClockSetting(const char* value) {
    // An unset or empty value is accepted and changes nothing.
    if (!value || !*value) return true;
    int h = 0, m = 0, sec = 0;
    char extra = 0;
    // The %c catches text after the seconds: 12:30:15x makes n 4, which is refused.
    const int n = std::sscanf(value, "%d:%d:%d%c", &h, &m, &sec, &extra);
    if ((n != 2 && n != 3) || h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
    startRealAt(TimeOfDay{h, m, n == 3 ? sec : 0, 0});
    return true;
}

void useVirtual(const Date& d, const TimeOfDay& t) {
    // Read before the mode changes, so the virtual count goes on from the current value. The
    // weekday in d is not used.
    const Ms now = readMs();
    state.isVirtual = true;
    state.virtualMs = now;
    state.virtualBaseMs = now;
    state.virtualDay = daysFromCivil(d.year, d.month, d.day);
    state.virtualOfDayAtBase =
        ((static_cast<Ms>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + static_cast<Ms>(t.hundredths) * 10;
}

void useReal() {
    if (!state.isVirtual) return;
    const std::int64_t virtualUs = state.virtualMs * 1000;
    state.isVirtual = false;
    const std::int64_t real = realUs();
    // With the virtual count at 50000 ms and the real one at 2000 ms, 48000 ms are added to the
    // offset. If the real count is already ahead, nothing changes.
    if (real < virtualUs) state.realOffsetUs += virtualUs - real;
}

bool isVirtual() { return state.isVirtual; }

void advanceMs(Ms ms) {
    // Zero and negative steps are ignored, which keeps the count from going back.
    if (state.isVirtual && ms > 0) state.virtualMs += ms;
}

void advanceToMs(Ms atMs) {
    if (state.isVirtual && atMs > state.virtualMs) state.virtualMs = atMs;
}

}  // namespace pc::clock
