#include "xhal/transfer_port.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"
#include "ui/terminal.h"
#include "xhal/xmodem.h"

namespace xhal {

namespace {

constexpr std::uint16_t kControllerMaskPort = 0x21;
constexpr std::uint16_t kControllerCommandPort = 0x20;
// Equal to the command port's address by coincidence: this one is the value written, the other is
// where it goes.
constexpr std::uint8_t kEndOfInterrupt = 0x20;

// Interrupt enable bits.
constexpr std::uint8_t kReceivedDataInterrupt = 0x01;
constexpr std::uint8_t kTransmitterEmptyInterrupt = 0x02;
// Line control bits.
constexpr std::uint8_t kDivisorLatch = 0x80;
constexpr std::uint8_t kBreak = 0x40;
// Modem control bits: DTR, RTS, OUT2 (OUT2 gates the UART's IRQ line).
constexpr std::uint8_t kDtr = 0x01;
// RTS is 0x02 and OUT2 is 0x08. DTR is kept apart because openPort carries it over as found
// instead of setting it.
constexpr std::uint8_t kRtsAndOut2 = 0x0A;
// Line status: transmit holding register empty. Modem status: carrier detect.
constexpr std::uint8_t kTransmitHoldingEmpty = 0x20;
constexpr std::uint8_t kCarrierDetect = 0x80;

// Rate at divisor 1; the divisor for 9600 is 115200 / 9600 = 12.
constexpr std::uint32_t kUartClock = 115200;

// Shared by uartInterrupt and the foreground code. Both change the ring counts, so the foreground
// does it with interrupts disabled; otherwise an interrupt between the read and the write of a
// count would lose an update.
TransferPort unit;

// Interrupt identification bits 1-2.
enum class Cause : std::uint8_t { ModemStatus = 0, TransmitterEmpty = 1, ReceivedData = 2, LineStatus = 3 };

// Serves causes until bit 0 of the identification register reads 1, which means nothing is
// pending, and only then acknowledges the controller. Leaving with a cause still pending could
// hold the IRQ line up, and an edge-triggered controller would then see no new request.
void uartInterrupt() {
    for (std::uint8_t id = pc::inb(unit.interruptIdRegister); (id & 0x01) == 0;
         id = pc::inb(unit.interruptIdRegister)) {
        switch (static_cast<Cause>((id >> 1) & 0x03)) {
            case Cause::ReceivedData: {
                // Read even when the ring is full, because the read is what clears this cause. The
                // byte is then dropped and not counted in receivedTotal, so the totals describe
                // ring contents and not line traffic.
                std::uint8_t byte = pc::inb(unit.dataRegister);
                if (unit.receiveCount < kReceiveRingSize) {
                    unit.receiveRing[unit.receiveWrite] = byte;
                    unit.receiveWrite = (unit.receiveWrite + 1) % kReceiveRingSize;
                    ++unit.receiveCount;
                    ++unit.receivedTotal;
                }
                break;
            }
            case Cause::TransmitterEmpty:
                // Nothing left to send: the enable bit goes off, and the copy in
                // unit.interruptEnable with it, so that the next sendByte sees the change and
                // switches it on again.
                if (unit.transmitCount == 0) {
                    unit.interruptEnable &= ~kTransmitterEmptyInterrupt;
                    pc::outb(unit.interruptEnableRegister, unit.interruptEnable);
                } else if (pc::inb(unit.lineStatusRegister) & kTransmitHoldingEmpty) {
                    pc::outb(unit.dataRegister, unit.transmitRing[unit.transmitRead]);
                    unit.transmitRead = (unit.transmitRead + 1) % kTransmitRingSize;
                    // The last queued byte has just gone to the UART. The count noted here is the
                    // boundary discardReceivedBeforeSent works with.
                    if (--unit.transmitCount == 0) unit.receivedWhenSent = unit.receivedTotal;
                }
                break;
            // Reading the status register clears the cause; the value itself is not needed. The
            // same holds for line status below.
            case Cause::ModemStatus: pc::inb(unit.modemStatusRegister); break;
            case Cause::LineStatus: pc::inb(unit.lineStatusRegister); break;
        }
    }
    pc::outb(kControllerCommandPort, kEndOfInterrupt);
}

// Set once an end signal is acted on: the exit that follows cancels the transfer.
bool endingOnSignal = false;
// How long the cancel may take to leave before the port is closed anyway.
constexpr pc::clock::Ms kCancelDrainMs = 2000;

// CAN CAN, as ESC sends: the peer stops at once instead of timing out.
void cancelTransfer() {
    if (!unit.open || !carrierPresent()) return;
    sendByte(kCan);
    sendByte(kCan);
    const pc::clock::Ms deadline = pc::clock::readMs() + kCancelDrainMs;
    while (unit.open && carrierPresent() && unit.transmitCount > 0 && pc::clock::readMs() < deadline)
        pc::waitUntil(deadline);
    // The UART's last characters leave, and the wait hands them to the line.
    pc::waitMs(2 * characterTimeMs());
}

void closePortAtExit() {
    if (endingOnSignal) cancelTransfer();
    closePort();
}

// SIGTERM and SIGHUP: the handler only notes the signal and wakes the wait
// through a pipe; the program ends in the wait, where closing is safe.
volatile sig_atomic_t pendingEndSignal = 0;
int endSignalPipe[2] = {-1, -1};

// Runs in signal context, so it keeps to a flag, a write to the pipe and, on a second signal, a
// direct exit.
void onEndSignal(int signalNumber) {
    if (pendingEndSignal != 0) {
        // Asked twice: the program is not reaching a wait. Leave the terminal usable at least.
        ui::terminal::restoreForSignal();
        // _exit skips the atexit handlers, so closePort does not run on this path. SIGTERM, 15,
        // gives exit code 143.
        _exit(128 + signalNumber);
    }
    // Set before the pipe is written, so a wait woken by the byte finds the flag already there.
    pendingEndSignal = signalNumber;
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = 0;
    ssize_t ignored = ::write(endSignalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

struct EndSignalDevice final : pc::Device {
    // Once acted on, the signal's pipe (never drained) is not polled again: the exit's own waits would spin.
    void addPollFds(std::vector<pollfd>& fds) override {
        if (!endingOnSignal) fds.push_back(pollfd{endSignalPipe[0], POLLIN, 0});
    }
    void service(std::span<const pollfd>) override {
        // The exit handlers cancel and close the port; their waits come back here and must not exit again.
        if (pendingEndSignal == 0 || endingOnSignal) return;
        endingOnSignal = true;
        std::exit(128 + pendingEndSignal);
    }
};

}  // namespace

// Ports 1 and 3 share IRQ 4, ports 2 and 4 share IRQ 3. The vector is 8 + irq, so IRQ 4 gives
// 0x0C. Callers take base 0 as the sign of a bad number.
PortAddresses portAddresses(int port) {
    switch (port) {
        case 1: return {0x3F8, 0x0C, 4};
        case 2: return {0x2F8, 0x0B, 3};
        case 3: return {0x3E8, 0x0C, 4};
        case 4: return {0x2E8, 0x0B, 3};
        default: return {};
    }
}

const TransferPort& transferPort() { return unit; }

OpenStatus openPort(int port) {
    if (unit.open) return OpenStatus::AlreadyOpen;
    PortAddresses where = portAddresses(port);
    if (where.base == 0) return OpenStatus::BadPortNumber;

    TransferPort next;
    next.portNumber = port;
    next.dataRegister = where.base;
    next.interruptEnableRegister = static_cast<std::uint16_t>(where.base + 1);
    next.interruptIdRegister = static_cast<std::uint16_t>(where.base + 2);
    next.lineControlRegister = static_cast<std::uint16_t>(where.base + 3);
    next.modemControlRegister = static_cast<std::uint16_t>(where.base + 4);
    next.lineStatusRegister = static_cast<std::uint16_t>(where.base + 5);
    next.modemStatusRegister = static_cast<std::uint16_t>(where.base + 6);
    next.vector = where.vector;
    next.irqMask = static_cast<std::uint8_t>(1u << where.irq);

    next.savedInterruptEnable = pc::inb(next.interruptEnableRegister);
    pc::outb(next.interruptEnableRegister, 0);
    if (pc::inb(next.interruptEnableRegister) != 0) return OpenStatus::NoUart;

    pc::disableInterrupts();
    next.savedControllerMask = pc::inb(kControllerMaskPort);
    pc::outb(kControllerMaskPort, next.savedControllerMask | next.irqMask);
    pc::enableInterrupts();

    next.savedVector = pc::getVector(next.vector);
    unit = next;  // both rings empty
    pc::setVector(unit.vector, uartInterrupt);
    unit.open = true;

    pc::outb(unit.lineControlRegister, 0x03);

    pc::disableInterrupts();
    unit.savedModemControl = pc::inb(unit.modemControlRegister);
    pc::outb(unit.modemControlRegister, (unit.savedModemControl & kDtr) | kRtsAndOut2);
    pc::enableInterrupts();

    unit.interruptEnable = kReceivedDataInterrupt;
    pc::outb(unit.interruptEnableRegister, unit.interruptEnable);

    pc::disableInterrupts();
    pc::outb(kControllerMaskPort, pc::inb(kControllerMaskPort) & ~unit.irqMask);
    pc::enableInterrupts();
    return OpenStatus::Opened;
}

void closePort() {
    if (!unit.open) return;
    unit.open = false;
    pc::disableInterrupts();
    // What was received and not taken goes back to the line in arrival
    // order: the ring's bytes, then (below) what the UART still holds.
    std::string left;
    for (; unit.receiveCount > 0; --unit.receiveCount) {
        left += static_cast<char>(unit.receiveRing[unit.receiveRead]);
        unit.receiveRead = (unit.receiveRead + 1) % kReceiveRingSize;
    }
    pc::outb(unit.modemControlRegister, unit.savedModemControl);
    pc::outb(unit.interruptEnableRegister, unit.savedInterruptEnable);
    std::uint8_t mask = pc::inb(kControllerMaskPort);
    mask = static_cast<std::uint8_t>((mask & ~unit.irqMask) | (unit.savedControllerMask & unit.irqMask));
    pc::outb(kControllerMaskPort, mask);
    pc::setVector(unit.vector, unit.savedVector);
    pc::enableInterrupts();
    // Last, once no register is written any more: what the UART holds.
    constexpr std::uint8_t kDataReady = 0x01;
    constexpr std::size_t kMaxHeld = 1 << 16;
    while (left.size() < kMaxHeld && (pc::inb(unit.lineStatusRegister) & kDataReady))
        left += static_cast<char>(pc::inb(unit.dataRegister));
    if (pc::LineBackend* line = pc::lineOf(unit.portNumber); line && !left.empty()) line->unread(left);
}

void setBitRate(unsigned rate) {
    if (!unit.open) return;
    // The floor of 2 avoids dividing by 0 and keeps the divisor within 16 bits: rate 2 gives
    // 57600, while rate 1 would give 115200.
    std::uint32_t divisor = kUartClock / std::max(rate, 2u);
    // The rate really obtained, not the one asked for: 50000 gives divisor 2 and so 57600.
    // characterTimeMs relies on it.
    unit.bitRate = kUartClock / divisor;
    // While the latch bit is set, the data and interrupt enable addresses reach the divisor, so
    // the handler must not run until it is cleared.
    pc::disableInterrupts();
    std::uint8_t format = pc::inb(unit.lineControlRegister);
    pc::outb(unit.lineControlRegister, format | kDivisorLatch);
    pc::outb(unit.dataRegister, static_cast<std::uint8_t>(divisor & 0xFF));
    pc::outb(unit.interruptEnableRegister, static_cast<std::uint8_t>(divisor >> 8));
    pc::outb(unit.lineControlRegister, format & ~kDivisorLatch);
    pc::enableInterrupts();
}

void setLineFormat(int parity, int stopBits) {
    if (!unit.open) return;
    // Indexed by parity; a value outside 0 to 4 falls back to 8 bits without parity. Even parity,
    // 0x1A, is 7 bits (0x02), parity on (0x08) and even (0x10).
    static constexpr std::uint8_t kFormats[] = {0x03, 0x1A, 0x0A, 0x3A, 0x2A};
    std::uint8_t format = kFormats[(parity >= 0 && parity <= 4) ? parity : 0];
    if (stopBits == 2) format |= 0x04;
    std::uint8_t current = pc::inb(unit.lineControlRegister);
    // A break being sent continues across a change of format.
    pc::outb(unit.lineControlRegister, format | (current & kBreak));
}

// Queues the byte and returns; it blocks only while the ring is full. The byte is dropped without
// notice if the port is closed or the carrier goes while waiting for room.
void sendByte(std::uint8_t byte) {
    if (!unit.open) return;
    while (unit.transmitCount >= kTransmitRingSize) {
        // A line that will never take the byte (carrier gone) must not hang the program.
        if (!carrierPresent()) return;
        // Nothing that can deliver an interrupt between this test and the wait.
        if (unit.transmitCount < kTransmitRingSize) break;
        // Wakes at least once a second to look at the carrier again, since a lost carrier may
        // bring no transmit interrupt.
        pc::waitUntil(pc::clock::readMs() + 1000);
        if (!unit.open) return;
    }
    pc::disableInterrupts();
    unit.transmitRing[unit.transmitWrite] = byte;
    unit.transmitWrite = (unit.transmitWrite + 1) % kTransmitRingSize;
    ++unit.transmitCount;
    // The register is written only when the bit changes: each access costs the emulation a line poll.
    if ((unit.interruptEnable & kTransmitterEmptyInterrupt) == 0) {
        // With the holding register empty, switching this on raises an interrupt by itself, which
        // starts sending.
        unit.interruptEnable |= kTransmitterEmptyInterrupt;
        pc::outb(unit.interruptEnableRegister, unit.interruptEnable);
    }
    pc::enableInterrupts();
}

// Returns 0 when nothing is waiting, the same as a received zero byte, so callers test
// receiveBufferEmpty first.
std::uint8_t receiveByte() {
    if (!unit.open || unit.receiveCount == 0) return 0;
    pc::disableInterrupts();
    std::uint8_t byte = unit.receiveRing[unit.receiveRead];
    unit.receiveRead = (unit.receiveRead + 1) % kReceiveRingSize;
    --unit.receiveCount;
    ++unit.takenTotal;
    pc::enableInterrupts();
    return byte;
}

bool receiveBufferEmpty() { return !unit.open || unit.receiveCount == 0; }

bool transmitBufferEmpty() { return !unit.open || unit.transmitCount == 0; }

bool carrierPresent() { return unit.open && (pc::inb(unit.modemStatusRegister) & kCarrierDetect) != 0; }

TimedByte receiveWithTimeout(int seconds, std::uint8_t previous) {
    if (!receiveBufferEmpty()) return {receiveByte(), false};
    // At second 55 with 10 seconds to wait, the target is 65 % 60 = 5.
    const int target = (pc::clock::timeOfDay().second + seconds) % 60;
    // Upper bound in case the seconds field jumps past the target (clock set, suspend).
    const pc::clock::Ms limitMs = pc::clock::nowMs() + static_cast<pc::clock::Ms>(seconds) * 1000;
    for (;;) {
        const pc::clock::TimeOfDay time = pc::clock::timeOfDay();
        const bool carrier = carrierPresent();
        const pc::clock::Ms nowMs = pc::clock::nowMs();
        // The ring is looked at after every call that can deliver an interrupt
        // and right before the wait, so a byte taken in meanwhile ends it.
        if (!receiveBufferEmpty()) return {receiveByte(), false};
        // A line without carrier brings nothing more: no point waiting it out.
        if (time.second == target || nowMs >= limitMs || !carrier) return {previous, true};
        const int wholeSecondsLeft = (target - time.second + 60) % 60 - 1;
        // The rest of the current second plus the whole seconds before the target. From 55.30 to
        // second 5, wholeSecondsLeft is 9, giving 700 + 9000 = 9700 ms.
        const pc::clock::Ms untilTargetMs = (100 - time.hundredths) * 10 + wholeSecondsLeft * 1000;
        pc::waitUntil(std::min(limitMs, nowMs + std::max<pc::clock::Ms>(untilTargetMs, 5)));
    }
}

void waitForByteUntil(pc::clock::Ms deadlineMs) {
    while (unit.open && pc::clock::nowMs() < deadlineMs && receiveBufferEmpty()) pc::waitUntil(deadlineMs);
}

void stopReceiving() {
    if (!unit.open) return;
    pc::disableInterrupts();
    unit.interruptEnable &= ~kReceivedDataInterrupt;
    pc::outb(unit.interruptEnableRegister, unit.interruptEnable);
    pc::enableInterrupts();
}

// An empty ring does not mean a silent line: the last byte may still be in the UART.
void waitTransmitDrained() {
    while (unit.open && carrierPresent() && unit.transmitCount > 0) pc::waitUntil(pc::clock::readMs() + 1000);
}

pc::clock::Ms characterTimeMs() {
    constexpr unsigned kBitsPerCharacter = 11;
    if (unit.bitRate == 0) return 1;
    // Adding bitRate - 1 rounds up: at 9600, 20599 / 9600 gives 2 ms.
    return static_cast<pc::clock::Ms>((kBitsPerCharacter * 1000 + unit.bitRate - 1) / unit.bitRate);
}

void discardReceivedBeforeSent() {
    // Counts wrap: compare the difference.
    while (!receiveBufferEmpty() && static_cast<std::int32_t>(unit.receivedWhenSent - unit.takenTotal) > 0)
        receiveByte();
}

// Works on the port's registers directly, so the port need not be opened here first.
unsigned currentBitRate(int port, unsigned fallback) {
    PortAddresses where = portAddresses(port);
    if (where.base == 0) return fallback;
    const std::uint16_t lineControl = static_cast<std::uint16_t>(where.base + 3);
    pc::disableInterrupts();
    std::uint8_t format = pc::inb(lineControl);
    pc::outb(lineControl, format | kDivisorLatch);
    unsigned divisor = pc::inb(where.base) | (pc::inb(static_cast<std::uint16_t>(where.base + 1)) << 8);
    pc::outb(lineControl, format & ~kDivisorLatch);
    pc::enableInterrupts();
    return divisor == 0 ? fallback : kUartClock / divisor;
}

void installExitHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(closePortAtExit);
    if (::pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        // Never destroyed: the exit handler above runs after static destructors and still waits.
        static EndSignalDevice* const device = new EndSignalDevice;
        pc::addDevice(device);
        struct sigaction action {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        for (int signalNumber : {SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
    }
    static std::terminate_handler previous = std::set_terminate([] {
        closePort();
        if (previous) previous();
        std::abort();
    });
}

}  // namespace xhal
