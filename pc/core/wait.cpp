#include "pc/core/wait.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "pc/core/cpu.h"
#include "pc/line/trace.h"

namespace pc {
namespace {

// Virtual clock: how long (real time) a pass waits for a device that awaits a
// peer before it jumps to the next deadline anyway.
constexpr long kPeerGraceMs = 3000;
// A pass that must not block (a device has work now, such as the next FIFO
// load of a flooding line) asks the kernel again only after this long or
// this many passes: the descriptors are still looked at every millisecond,
// but a flood costs no system call per load.
constexpr std::int64_t kPollEveryUs = 1000;
constexpr int kPollEveryPasses = 64;

struct Registered {
    Device* device = nullptr;
    std::size_t first = 0, count = 0;  // its slice of the poll set this pass
};

std::vector<Registered> devices;
std::vector<clock::Ms> alarms;  // wakeAt, earliest first
unsigned long activity = 0;
std::vector<pollfd> pollSet;
std::int64_t lastPollUs = 0;
int passesWithoutPoll = 0;

// True when this pass, which is not going to wait, may skip asking the kernel.
bool skipPoll(bool wouldWait, std::int64_t nowUs) {
    if (wouldWait || passesWithoutPoll >= kPollEveryPasses) return false;
    if (!clock::isVirtual() && nowUs - lastPollUs >= kPollEveryUs) return false;
    ++passesWithoutPoll;
    return true;
}

// One pass: gather descriptors and deadlines, block in poll() until one is
// ready or the nearest deadline (or deadlineMs), service, deliver interrupts.
// Returns true when a descriptor was ready or a device deadline passed.
bool pass(clock::Ms deadlineMs, bool mayBlock) {
    const unsigned long activityBefore = activity;
    const bool waiting = mayBlock;  // only a wait takes an alarm
    pollSet.clear();
    std::int64_t nearestUs = deadlineMs == clock::kNever ? clock::kNeverUs : deadlineMs * 1000;
    if (waiting && !alarms.empty()) nearestUs = std::min(nearestUs, alarms.front() * 1000);
    // Devices may be added or removed while servicing: work on a copy (kept
    // between passes; a pass nested in a device's service has its own).
    static std::vector<Registered> outerCopy;
    static int depth = 0;
    std::vector<Registered> nestedCopy;
    std::vector<Registered>& now = depth == 0 ? outerCopy : nestedCopy;
    now = devices;
    struct Nesting {
        Nesting() { ++depth; }
        ~Nesting() { --depth; }
    } nesting;
    for (Registered& r : now) {
        r.first = pollSet.size();
        r.device->addPollFds(pollSet);
        r.count = pollSet.size() - r.first;
        nearestUs = std::min(nearestUs, r.device->nextDeadlineUs());
    }
    // Gathering may have raised an interrupt (a device caught up): deliver it
    // and do not block on a poll set it may have made stale.
    const unsigned long deliveredBefore = interruptsDelivered();
    deliverInterrupts();
    const bool interrupted = interruptsDelivered() != deliveredBefore;
    if (interrupted || activity != activityBefore) mayBlock = false;

    const std::int64_t beforePollUs = clock::readUs();
    timespec timeout{0, 0};
    timespec* timeoutPointer = &timeout;
    if (mayBlock && nearestUs == clock::kNeverUs) {
        timeoutPointer =
            nullptr;  // nothing timed: only a descriptor can end this wait (also on the virtual clock)
    } else if (mayBlock && !clock::isVirtual()) {
        const std::int64_t waitUs = nearestUs - beforePollUs;
        if (waitUs > 0) {
            timeout.tv_sec = static_cast<time_t>(waitUs / 1'000'000);
            timeout.tv_nsec = static_cast<long>(waitUs % 1'000'000) * 1000;
        }
    }
    if (timeoutPointer == nullptr || timeout.tv_sec != 0 || timeout.tv_nsec != 0) trace::flush();
    int ready = 0;
    const bool wouldWait = mayBlock && (nearestUs == clock::kNeverUs || nearestUs > beforePollUs);
    const bool skipped = skipPoll(wouldWait, beforePollUs);
    if (skipped) {
        for (pollfd& p : pollSet) p.revents = 0;
    } else {
        ready = ::ppoll(pollSet.data(), pollSet.size(), timeoutPointer, nullptr);
        passesWithoutPoll = 0;
    }
    bool interruptedBySignal = false;
    if (ready < 0) {
        interruptedBySignal = errno == EINTR;
        if (!interruptedBySignal) trace::error("poll", errno);
        ready = 0;
        for (pollfd& p : pollSet) p.revents = 0;
    }
    // The virtual clock must not outrun the network: while a device awaits a
    // peer, give it real time before jumping.
    if (ready == 0 && !interruptedBySignal && mayBlock && clock::isVirtual() &&
        nearestUs != clock::kNeverUs &&
        std::any_of(now.begin(), now.end(), [](const Registered& r) { return r.device->awaitsPeer(); })) {
        const timespec grace{kPeerGraceMs / 1000, (kPeerGraceMs % 1000) * 1'000'000L};
        ready = ::ppoll(pollSet.data(), pollSet.size(), &grace, nullptr);
        if (ready < 0) {
            interruptedBySignal = errno == EINTR;
            ready = 0;
            for (pollfd& p : pollSet) p.revents = 0;
        }
    }
    // A signal ends the poll early: the virtual clock must not jump for it.
    if (ready == 0 && !interruptedBySignal && mayBlock && clock::isVirtual() && nearestUs != clock::kNeverUs)
        clock::advanceToMs((nearestUs + 999) / 1000);

    // A pass that asked no one took no time worth another reading.
    const std::int64_t afterUs = skipped && !clock::isVirtual() ? beforePollUs : clock::readUs();
    if (!skipped) lastPollUs = afterUs;
    bool happened = ready > 0 || interrupted;
    while (waiting && !alarms.empty() && alarms.front() * 1000 <= afterUs) {
        alarms.erase(alarms.begin());
        happened = true;
    }
    for (const Registered& r : now) {
        // Skip a device removed meanwhile.
        if (std::find_if(devices.begin(), devices.end(),
                         [&](const Registered& d) { return d.device == r.device; }) == devices.end())
            continue;
        if (r.device->nextDeadlineUs() <= afterUs) happened = true;
        r.device->service(std::span<const pollfd>(pollSet.data() + r.first, r.count));
    }
    return happened || activity != activityBefore;
}

}  // namespace

void noteActivity() {
    ++activity;
}

void wakeAt(clock::Ms atMs) {
    const auto at = std::lower_bound(alarms.begin(), alarms.end(), atMs);
    if (at != alarms.end() && *at == atMs) return;
    // One alarm that has passed is enough.
    if (at != alarms.begin() && atMs <= clock::readMs()) return;
    alarms.insert(at, atMs);
}

void addDevice(Device* device) {
    if (!device) return;
    for (const Registered& r : devices)
        if (r.device == device) return;
    devices.push_back({device});
}

void removeDevice(Device* device) {
    std::erase_if(devices, [&](const Registered& r) { return r.device == device; });
}

bool waitUntil(clock::Ms deadlineMs) {
    const unsigned long deliveredBefore = interruptsDelivered();
    deliverInterrupts();
    if (interruptsDelivered() != deliveredBefore) {
        pass(deadlineMs, false);
        deliverInterrupts();
        return true;
    }
    for (;;) {
        const bool happened = pass(deadlineMs, true);
        deliverInterrupts();
        if (happened || interruptsDelivered() != deliveredBefore) return true;
        if (clock::readMs() >= deadlineMs) return false;
    }
}

void waitMs(clock::Ms ms) {
    if (ms <= 0) {
        serviceNow();
        return;
    }
    const clock::Ms deadline = clock::readMs() + ms;
    while (clock::readMs() < deadline) waitUntil(deadline);
}

bool polledJustNow() {
    return !clock::isVirtual() && passesWithoutPoll < kPollEveryPasses && clock::readUs() - lastPollUs < kPollEveryUs;
}

void serviceNow() {
    pass(clock::readMs(), false);
    deliverInterrupts();
}

}  // namespace pc
