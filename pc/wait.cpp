#include "pc/wait.h"

#include <algorithm>
#include <cerrno>

#include "pc/cpu.h"
#include "pc/trace.h"

namespace pc {
namespace {

struct Registered {
    Device* device = nullptr;
    std::size_t first = 0, count = 0;  // its slice of the poll set this pass
};

std::vector<Registered> devices;
std::vector<pollfd> pollSet;

// One pass: gather descriptors and deadlines, block in poll() until one is
// ready or the nearest deadline (or deadlineMs), service, deliver interrupts.
// Returns true when a descriptor was ready or a device deadline passed.
bool pass(clock::Ms deadlineMs, bool mayBlock) {
    pollSet.clear();
    clock::Ms nearest = deadlineMs;
    // Devices may be added or removed while servicing: work on a copy.
    std::vector<Registered> now = devices;
    for (Registered& r : now) {
        r.first = pollSet.size();
        r.device->addPollFds(pollSet);
        r.count = pollSet.size() - r.first;
        nearest = std::min(nearest, r.device->nextDeadlineMs());
    }

    int timeoutMs = 0;
    const std::int64_t nowUs = clock::readUs();
    if (mayBlock && !clock::isVirtual() && nearest != clock::kNever) {
        const std::int64_t waitUs = nearest * 1000 - nowUs;
        if (waitUs > 0) timeoutMs = static_cast<int>(std::min<std::int64_t>((waitUs + 999) / 1000, 1 << 30));
    } else if (mayBlock && nearest == clock::kNever) {
        timeoutMs = -1;  // nothing timed: only a descriptor can end this wait (also on the virtual clock)
    }
    if (timeoutMs != 0) trace::flush();
    int ready = ::poll(pollSet.data(), pollSet.size(), timeoutMs);
    if (ready < 0) {
        if (errno != EINTR) trace::error("poll", errno);
        ready = 0;
        for (pollfd& p : pollSet) p.revents = 0;
    }
    if (ready == 0 && mayBlock && clock::isVirtual() && nearest != clock::kNever) clock::advanceToMs(nearest);

    const clock::Ms after = clock::readMs();
    bool happened = ready > 0;
    for (const Registered& r : now) {
        // Skip a device removed meanwhile.
        if (std::find_if(devices.begin(), devices.end(), [&](const Registered& d) { return d.device == r.device; }) ==
            devices.end())
            continue;
        if (r.device->nextDeadlineMs() <= after) happened = true;
        r.device->service(std::span<const pollfd>(pollSet.data() + r.first, r.count));
    }
    return happened;
}

}  // namespace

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

void serviceNow() {
    pass(clock::readMs(), false);
    deliverInterrupts();
}

}  // namespace pc
