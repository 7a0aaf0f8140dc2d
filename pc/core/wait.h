#pragma once
// The one wait primitive. Everything that can make the program wake up is a
// Device: it names the descriptors it waits on now and its next deadline, and
// is serviced when one of them is ready or the deadline has passed. Waiting
// blocks in poll() on all of them; idle costs no CPU.
#include <poll.h>

#include <span>
#include <vector>

#include "pc/core/clock.h"

namespace pc {

struct Device {
    virtual ~Device() = default;
    // Appends the descriptors (with events) this device waits on now.
    virtual void addPollFds(std::vector<pollfd>& fds) = 0;
    // Earliest monotonic time at which it wants service, or kNever.
    virtual clock::Ms nextDeadlineMs() { return clock::kNever; }
    // The same in microseconds, for devices that need finer timing (character
    // times of a fast line); by default nextDeadlineMs.
    virtual std::int64_t nextDeadlineUs() {
        const clock::Ms ms = nextDeadlineMs();
        return ms == clock::kNever ? clock::kNeverUs : ms * 1000;
    }
    // True while one of its descriptors is expected to become ready in real
    // time (a connection being made). On the virtual clock the wait then
    // blocks for it a while before jumping to the next deadline.
    virtual bool awaitsPeer() { return false; }
    // Called after each poll with the slice it added (revents filled in), and
    // whenever its deadline has passed. Must not block.
    virtual void service(std::span<const pollfd> fds) = 0;
};

// Devices call this when something changed that a waiting program may be
// looking for without an interrupt (a byte received, the transmitter empty, a
// status line); the wait in progress, or the next one, then returns.
void noteActivity();

// A one-shot wake-up: the wait in progress, or the next, returns at atMs
// (at once when that has passed). Each alarm wakes one wait and is gone.
void wakeAt(clock::Ms atMs);

void addDevice(Device* device);
void removeDevice(Device* device);

// Blocks until something happens (a descriptor is ready, a device deadline
// passes, an interrupt is delivered) or until deadlineMs (monotonic). Services
// the devices and delivers pending interrupts before returning. Returns false
// only when it returned because deadlineMs was reached with nothing happening.
bool waitUntil(clock::Ms deadlineMs);

// Waits the whole of ms milliseconds, servicing devices and delivering
// interrupts meanwhile. ms <= 0 only services once.
void waitMs(clock::Ms ms);

// Services ready devices without blocking and delivers pending interrupts.
void serviceNow();

// True on the real clock when the descriptors were polled so recently that a
// pass now would not ask the kernel again (it would find no new input).
bool polledJustNow();

}  // namespace pc
