#include "pc/core/uart.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>

#include "pc/core/cpu.h"
#include "pc/core/interrupt_lines.h"
#include "pc/line/read_ahead.h"
#include "pc/line/trace.h"

namespace pc::uart {
namespace {

constexpr std::uint8_t kIerReceived = 0x01, kIerTransmit = 0x02, kIerLineStatus = 0x04,
                       kIerModemStatus = 0x08;
constexpr std::uint8_t kIirNone = 0x01, kIirModemStatus = 0x00, kIirTransmit = 0x02, kIirReceived = 0x04,
                       kIirLineStatus = 0x06, kIirTimeout = 0x0C, kIirFifo = 0xC0;
constexpr std::uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04, kLsrFraming = 0x08,
                       kLsrBreak = 0x10, kLsrThrEmpty = 0x20, kLsrTransmitterEmpty = 0x40;
constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;
constexpr std::uint8_t kLcrBreak = 0x40, kLcrDlab = 0x80;
constexpr std::uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
constexpr std::uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRing = 0x40, kMsrCarrier = 0x80;
constexpr std::size_t kFifoSize = 16;
// How far a late service may catch up on a paced wire: the wait wakes at most
// once a millisecond (a character at 115200 bit/s takes 87 us), and for the
// receiver only when the program would see something (below).
constexpr std::int64_t kCatchUpUs = 5000;

// A 16-byte FIFO (the holding register alone when the FIFOs are off).
struct Fifo {
    std::array<std::uint8_t, kFifoSize> bytes{};
    std::uint8_t head = 0, count = 0;
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    std::uint8_t front() const { return bytes[head]; }
    std::uint8_t& back() { return bytes[(head + count - 1) % kFifoSize]; }
    void push(std::uint8_t b) { bytes[(head + count++) % kFifoSize] = b; }
    std::uint8_t pop() {
        const std::uint8_t b = bytes[head];
        head = static_cast<std::uint8_t>((head + 1) % kFifoSize);
        --count;
        return b;
    }
    void clear() { head = count = 0; }
};

std::int64_t roundUpToMs(std::int64_t us) {
    return (us + 999) / 1000 * 1000;
}

}  // namespace

struct Uart {
    int index = 0;
    std::unique_ptr<LineBackend> backend;

    std::uint16_t divisor = 0x30;  // 2400 bit/s
    std::uint8_t ier = 0, lcr = 0x03, mcr = 0, lsrErrors = 0, msr = 0, scr = 0;
    std::uint8_t fcr = 0;  // bit 0 FIFOs on, bits 7-6 trigger level
    Fifo rx;
    Fifo tx;                        // transmit holding register / FIFO
    bool paced = false;             // the model holds the line to its bit rate (backend's choice)
    bool answersAtOnce = true;      // the backend may answer a byte sent before its next service
    bool linesAtServiceOnly = false;  // its modem lines change only when it is serviced
    std::int64_t characterUs = 0;   // of the current format, kept with divisor and lcr
    bool shifting = false;          // a character is in the transmitter shift register
    std::int64_t txDoneUs = 0;      // when the character being shifted out is gone
    std::int64_t rxNextUs = 0;      // earliest completion of the next received character
    std::int64_t rxActivityUs = 0;  // last character in or read (FIFO time-out)
    // Bytes an unpaced line may still hand over before the next wait pass: one
    // FIFO load per pass, so the program's receive loop and its flow control
    // run between loads as they would between characters on a PC.
    std::size_t loadLeft = kFifoSize;
    // The line had nothing at the last try; asked again after a pass or a
    // send (the built-in modem echoes at once).
    bool rxIdle = false;
    bool rxWasEmpty = true;  // a paced receiver found the line empty since its last character
    // The received-data or time-out cause once reported; it stays until the
    // FIFO is empty, so a routine that reads one byte per pass empties it.
    std::uint8_t rxCause = 0;
    // What the identification register reports, worked out again at every
    // change of what it depends on (updateInterrupt).
    std::uint8_t cause = kIirNone;
    bool thrPending = false;  // transmitter-empty interrupt latched
    bool controlSent = false; // the modem control register has reached the backend once
    std::uint8_t lastRbr = 0;
    LineSettings applied;
    bool appliedValid = false;
    bool breakOn = false;
    bool irqLevel = false;
    irq::Wire wire;  // to kIrq[index]
    bool virtualWire = false;
};

namespace {

std::array<std::unique_ptr<Uart>, kPorts> uarts;
// The UART answering at each group of eight ports below 400h (kept by attach).
std::array<Uart*, 0x80> byPort{};
// The clock as the last wait pass read it. An unpaced line changes only at
// passes (one load each), so its UART needs no clock reading of its own: its
// only timed event, the FIFO time-out, is measured in passes' times.
std::int64_t passUs = 0;

// A paced line's model takes the time of the latest clock reading: the wait
// reads it at every pass and wakes when a character is due, and a program
// that looks at the clock moves it on, so register accesses need none of their own.
std::int64_t nowFor(const Uart& u) {
    return u.paced ? std::max(passUs, clock::lastReadUs()) : passUs;
}

bool fifoOn(const Uart& u) {
    return (u.fcr & 0x01) != 0;
}
std::size_t rxCapacity(const Uart& u) {
    return fifoOn(u) ? kFifoSize : 1;
}
std::size_t txCapacity(const Uart& u) {
    return fifoOn(u) ? kFifoSize : 1;
}
std::size_t triggerLevel(const Uart& u) {
    static constexpr std::size_t levels[4] = {1, 4, 8, 14};
    return levels[(u.fcr >> 6) & 3];
}

std::int64_t computeCharacterUs(const Uart& u) {
    const std::int64_t divisor = u.divisor ? u.divisor : 0x10000;
    const int dataBits = 5 + (u.lcr & 3);
    // Bits in half-bit units: start, data, parity, stop (1.5 for 5 data bits with two stop bits).
    int halfBits = 2 + 2 * dataBits + ((u.lcr & 0x08) ? 2 : 0);
    halfBits += (u.lcr & 0x04) ? (dataBits == 5 ? 3 : 4) : 2;
    return halfBits * divisor * 1'000'000 / (2 * 115200);
}

// The backend's side, through its plain buffers when it offers them.
[[gnu::always_inline]] inline bool lineCanTransmit(LineBackend& b) {
    return b.directOutput ? b.directOutput->size() < b.directOutputLimit : b.canTransmit();
}
[[gnu::always_inline]] inline void lineTransmit(LineBackend& b, std::uint8_t byte) {
    if (std::string* out = b.directOutput) {
        out->push_back(static_cast<char>(byte));
        if (out->size() >= b.directOutputBlock) b.flush();
    } else {
        b.transmitByte(byte);
    }
}
[[gnu::always_inline]] inline bool lineDrained(LineBackend& b) {
    return b.directOutput ? b.directOutput->empty() : b.transmitDrained();
}

// Transmitter empty: nothing in the FIFO or the shift register, and every
// byte handed to the backend has reached the kernel.
[[gnu::always_inline]] inline std::uint8_t lsrOf(Uart& u) {
    std::uint8_t lsr = u.lsrErrors;
    if (!u.rx.empty()) lsr |= kLsrDataReady;
    if (u.tx.empty()) lsr |= kLsrThrEmpty;
    if (u.tx.empty() && !u.shifting && lineDrained(*u.backend)) lsr |= kLsrTransmitterEmpty;
    return lsr;
}

[[gnu::always_inline]] inline bool timeoutPending(const Uart& u, std::int64_t nowUs) {
    return fifoOn(u) && !u.rx.empty() && nowUs - u.rxActivityUs >= 4 * u.characterUs;
}

// The cause the identification register reports, by priority.
[[gnu::always_inline]] inline std::uint8_t causeOf(const Uart& u, std::int64_t nowUs) {
    if ((u.ier & kIerLineStatus) && (u.lsrErrors & kLsrErrors)) return kIirLineStatus;
    if ((u.ier & kIerReceived) && !u.rx.empty()) {
        if (!fifoOn(u) || u.rx.size() >= triggerLevel(u)) return kIirReceived;
        if (u.rxCause != 0) return u.rxCause;
        if (timeoutPending(u, nowUs)) return kIirTimeout;
    }
    if ((u.ier & kIerTransmit) && u.thrPending) return kIirTransmit;
    if ((u.ier & kIerModemStatus) && (u.msr & 0x0F)) return kIirModemStatus;
    return kIirNone;
}

[[gnu::always_inline]] inline void updateInterrupt(Uart& u, std::int64_t nowUs) {
    // No interrupt enabled and the line low: there is no cause to look for.
    if (u.ier == 0 && !u.irqLevel) {
        u.rxCause = 0;
        u.cause = kIirNone;
        return;
    }
    const std::uint8_t cause = u.cause = causeOf(u, nowUs);
    if (u.rx.empty() || !(u.ier & kIerReceived))
        u.rxCause = 0;
    else if (cause == kIirReceived || cause == kIirTimeout)
        u.rxCause = cause;
    const bool level = cause != kIirNone && (u.mcr & kMcrOut2);
    if (level == u.irqLevel) return;
    u.irqLevel = level;
    irq::drive(u.wire, level);
}

// The line follows the registers once the divisor latch is closed again (so
// the passing 5-bit format of "LCR = 80h" never reaches it).
void applySettings(Uart& u) {
    u.characterUs = computeCharacterUs(u);
    if (u.lcr & kLcrDlab) return;
    const LineSettings s = settingsOf(u);
    if (u.appliedValid && s.bitRate == u.applied.bitRate && s.dataBits == u.applied.dataBits &&
        s.parity == u.applied.parity && s.stopBits == u.applied.stopBits)
        return;
    u.applied = s;
    u.appliedValid = true;
    u.backend->setLine(s);
    if (trace::enabled()) {
        char text[64];
        std::snprintf(text, sizeof text, "line %ld %d%c%d", s.bitRate, s.dataBits, s.parity, s.stopBits);
        trace::event(u.index + 1, text);
    }
}

// A backend's lines change only when it is serviced or handed bytes or
// control changes, so they are asked then (and when the program reads the
// modem status register), not at every access.
void updateModemStatus(Uart& u) {
    const ModemLines l = u.backend->lines();
    std::uint8_t now = 0;
    if (l.clearToSend) now |= kMsrCts;
    if (l.dataSetReady) now |= kMsrDsr;
    if (l.ring) now |= kMsrRing;
    if (l.carrier) now |= kMsrCarrier;
    const std::uint8_t before = u.msr & 0xF0;
    if (now == before) return;
    const std::uint8_t changed = now ^ before;
    std::uint8_t delta = u.msr & 0x0F;
    if (changed & kMsrCts) delta |= 0x01;
    if (changed & kMsrDsr) delta |= 0x02;
    if ((changed & kMsrRing) && !(now & kMsrRing)) delta |= 0x04;  // trailing edge of ring
    if (changed & kMsrCarrier) delta |= 0x08;
    u.msr = static_cast<std::uint8_t>(now | delta);
    noteActivity();
    if (trace::enabled()) {
        char text[64];
        std::snprintf(text, sizeof text, "status DCD=%d DSR=%d CTS=%d RI=%d", l.carrier, l.dataSetReady,
                      l.clearToSend, l.ring);
        trace::event(u.index + 1, text);
    }
}

// A change the program can only notice by reading the registers ends a wait
// in progress; one that raises an enabled interrupt does so by itself.
void noteUnannounced(const Uart& u, std::uint8_t interruptEnable) {
    if (!(u.ier & interruptEnable) || !(u.mcr & kMcrOut2)) noteActivity();
}

// True when bytes went to the backend.
[[gnu::always_inline]] inline bool runTransmitter(Uart& u, std::int64_t nowUs) {
    if (u.shifting && nowUs >= u.txDoneUs) {
        u.shifting = false;
        noteActivity();  // transmitter empty has no interrupt of its own
    }
    bool sent = false;
    while (!u.shifting && !u.tx.empty() && lineCanTransmit(*u.backend)) {
        const std::uint8_t byte = u.tx.pop();
        if (!u.breakOn) {
            lineTransmit(*u.backend, byte);
            sent = true;
            if (trace::enabled()) trace::bytes(u.index + 1, true, &byte, 1);
        }
        if (u.paced) {
            u.txDoneUs = std::max(u.txDoneUs, nowUs - kCatchUpUs) + u.characterUs;
            u.shifting = u.txDoneUs > nowUs;
        }
        if (u.tx.empty()) {
            u.thrPending = true;
            noteUnannounced(u, kIerTransmit);
        }
    }
    return sent;
}

// Takes what the line has for the receiver: on a paced wire each character
// when its time has come, on an unpaced one up to the pass's load. Backends
// hand bytes from their read-ahead, so this makes no system call. True when
// something was taken.
bool runReceiver(Uart& u, std::int64_t nowUs) {
    if (u.rxIdle) return false;
    std::uint8_t taken[kFifoSize];
    std::size_t count = 0;
    bool took = false;
    while (u.rx.size() < rxCapacity(u)) {
        if (u.paced ? nowUs < u.rxNextUs : u.loadLeft == 0) break;
        std::uint8_t byte = 0;
        ReadAhead* in = u.backend->directInput;
        if (in && !in->empty() && in->at(0) != 0xFF) {
            byte = in->at(0);
            in->drop(1);
            taken[count++] = byte;
        } else if (u.backend->breakReceived()) {
            u.lsrErrors |= kLsrBreak;
        } else if (!u.backend->receiveByte(byte)) {
            // A break is found while looking for the next byte.
            if (!u.backend->breakReceived()) {
                u.rxIdle = true;
                u.rxWasEmpty = true;
                break;
            }
            u.lsrErrors |= kLsrBreak;
            byte = 0;
        } else {
            taken[count++] = byte;
        }
        u.rx.push(byte);
        took = true;
        if (u.paced) {
            // Taken late from a busy line, a character still completed when it
            // was due; the first after the line was found empty completes now.
            const std::int64_t catchUpUs = u.rxWasEmpty ? 0
                                                        : std::max<std::int64_t>(kCatchUpUs, kFifoSize * u.characterUs);
            const std::int64_t startUs = std::max(u.rxNextUs, nowUs - catchUpUs);
            u.rxWasEmpty = false;
            u.rxActivityUs = std::min(nowUs, startUs);
            u.rxNextUs = startUs + u.characterUs;
        } else {
            u.rxActivityUs = nowUs;
            --u.loadLeft;
        }
    }
    if (count > 0) {
        noteUnannounced(u, kIerReceived);
        if (trace::enabled()) trace::bytes(u.index + 1, false, taken, count);
    }
    return took;
}

// After a send: a line that answers at once (the built-in modem's echo) may
// have input waiting and new modem lines; others bring nothing before the
// next pass.
void afterSend(Uart& u) {
    if (!u.answersAtOnce) return;
    if (u.rxIdle && u.backend->inputWaiting() > 0) u.rxIdle = false;
    updateModemStatus(u);
}

// Brings the model up to nowUs. Each part runs only when it can have work,
// and the interrupt line is worked out again only when something may have
// changed: an unpaced line changes only at accesses and passes, so most
// accesses of a busy program cost a few tests (below), and the work is out
// of their way.
[[gnu::noinline]] void advanceNow(Uart& u, std::int64_t nowUs, bool askLines) {
    bool changed = askLines || u.paced;
    if (u.shifting || !u.tx.empty()) {
        changed = true;
        if (runTransmitter(u, nowUs)) afterSend(u);
    }
    if (!u.rxIdle && u.rx.size() < rxCapacity(u) && (u.paced ? nowUs >= u.rxNextUs : u.loadLeft > 0)) {
        changed = true;
        // Taking the last byte may end a closing line's carrier.
        if (runReceiver(u, nowUs) && !u.linesAtServiceOnly) askLines = true;
    }
    if (askLines) updateModemStatus(u);
    if (changed) updateInterrupt(u, nowUs);
}

[[gnu::always_inline]] inline void advance(Uart& u, std::int64_t nowUs, bool askLines = false) {
    if (askLines || u.paced || u.shifting || !u.tx.empty() || (!u.rxIdle && u.rx.size() < rxCapacity(u) && u.loadLeft > 0))
        advanceNow(u, nowUs, askLines);
}

std::int64_t nextEventUs(const Uart& u, std::int64_t nowUs) {
    std::int64_t next = clock::kNeverUs;
    // Paced work wakes the wait at whole milliseconds; what fell due meanwhile is passed together.
    if (u.shifting) next = std::min(next, roundUpToMs(u.txDoneUs));
    // A paced receiver whose FIFO interrupts at a trigger level wakes only when
    // the program would see something: the character that reaches the level
    // is due, or the time-out after the last one the line holds. What fell due
    // before is taken then (or at any access meanwhile), as it would have
    // completed.
    const std::size_t waiting = u.backend->inputWaiting();
    const std::int64_t timeoutUs = u.rxActivityUs + 4 * u.characterUs;
    const bool timeoutArmed = fifoOn(u) && (u.ier & kIerReceived) && u.rxCause == 0;
    if (u.rx.size() < rxCapacity(u) && waiting > 0) {
        if (u.paced) {
            std::size_t want = 1;
            if (timeoutArmed && triggerLevel(u) > u.rx.size()) want = triggerLevel(u) - u.rx.size();
            const std::size_t count = std::min(want, waiting);
            std::int64_t atUs = u.rxNextUs + static_cast<std::int64_t>(count - 1) * u.characterUs;
            if (count < want) atUs += 4 * u.characterUs;  // the time-out after the last one
            next = std::min(next, std::max(nowUs, roundUpToMs(atUs)));
        } else {
            next = std::min(next, nowUs);
        }
    } else if (u.paced && u.rxNextUs > nowUs && u.rx.size() < rxCapacity(u)) {
        next = std::min(next, roundUpToMs(u.rxNextUs));
    }
    if (timeoutArmed && !u.rx.empty() && timeoutUs > nowUs && !(u.paced && waiting > 0))
        next = std::min(next, roundUpToMs(timeoutUs));
    const clock::Ms backendMs = u.backend->nextDeadlineMs();
    if (backendMs != clock::kNever) next = std::min(next, backendMs * 1000);
    return next;
}

struct UartDevice : Device {
    std::array<std::size_t, kPorts> counts{};
    void addPollFds(std::vector<pollfd>& fds) override {
        passUs = clock::readUs();
        for (int i = 0; i < kPorts; ++i) {
            const std::size_t before = fds.size();
            if (Uart* u = uarts[i].get()) {
                // A new pass: a new load may come, and what was sent since the last pass goes out.
                const std::int64_t nowUs = passUs;
                u->loadLeft = kFifoSize;
                u->rxIdle = false;
                advance(*u, nowUs, true);
                u->backend->flush();
                const bool wantInput = u->rx.size() < rxCapacity(*u) && (!u->paced || nowUs >= u->rxNextUs);
                const bool wantOutput = !u->tx.empty() && !u->shifting;
                u->backend->addPollFds(fds, wantInput, wantOutput);
            }
            counts[i] = fds.size() - before;
        }
    }
    std::int64_t nextDeadlineUs() override {
        std::int64_t next = clock::kNeverUs;
        // The wait asks right after reading the clock.
        const std::int64_t nowUs = clock::lastReadUs();
        for (auto& u : uarts)
            if (u) next = std::min(next, nextEventUs(*u, nowUs));
        return next;
    }
    clock::Ms nextDeadlineMs() override {
        const std::int64_t next = nextDeadlineUs();
        return next == clock::kNeverUs ? clock::kNever : (next + 999) / 1000;
    }
    bool awaitsPeer() override {
        for (auto& u : uarts)
            if (u && u->backend->awaitsPeer()) return true;
        return false;
    }
    void service(std::span<const pollfd> fds) override {
        std::size_t at = 0;
        // Called by the wait right after its reading of the clock.
        const std::int64_t nowUs = passUs = clock::lastReadUs();
        for (int i = 0; i < kPorts; ++i) {
            const std::size_t n = std::min(counts[i], fds.size() - std::min(at, fds.size()));
            if (Uart* u = uarts[i].get()) {
                u->backend->service(fds.subspan(std::min(at, fds.size()), n));
                u->rxIdle = false;
                advance(*u, nowUs, true);
            }
            at += counts[i];
        }
        counts.fill(0);
    }
};
UartDevice theDevice;

}  // namespace

std::int64_t characterUs(const Uart& u) {
    return u.characterUs;
}

LineSettings settingsOf(const Uart& u) {
    LineSettings s;
    const long divisor = u.divisor ? u.divisor : 0x10000;
    s.bitRate = 115200 / divisor;
    if (s.bitRate == 0) s.bitRate = 1;
    s.dataBits = 5 + (u.lcr & 3);
    s.stopBits = (u.lcr & 0x04) ? 2 : 1;
    if (!(u.lcr & 0x08))
        s.parity = 'N';
    else if (u.lcr & 0x20)
        s.parity = (u.lcr & 0x10) ? 'S' : 'M';
    else
        s.parity = (u.lcr & 0x10) ? 'E' : 'O';
    return s;
}

namespace {

[[gnu::always_inline]] inline std::uint8_t read(Uart& u, int offset) {
    const std::int64_t nowUs = nowFor(u);
    advance(u, nowUs, (offset & 7) == 6 && !u.linesAtServiceOnly);
    std::uint8_t value = 0xFF;
    // Whether the read can change the cause: taking the data, or clearing a
    // reported transmitter empty, line status error or modem status change.
    bool changing = false;
    switch (offset & 7) {
        case 0:
            if (u.lcr & kLcrDlab) {
                value = static_cast<std::uint8_t>(u.divisor & 0xFF);
            } else {
                if (!u.rx.empty()) u.lastRbr = u.rx.pop();
                u.rxActivityUs = nowUs;
                value = u.lastRbr;
                changing = true;
            }
            break;
        case 1:
            value = (u.lcr & kLcrDlab) ? static_cast<std::uint8_t>(u.divisor >> 8) : u.ier;
            break;
        case 2: {
            // As the last change (or, paced, the advance above) left it.
            const std::uint8_t cause = u.cause;
            if (cause == kIirTransmit) {
                u.thrPending = false;  // reading the cause clears it
                changing = true;
            }
            value = static_cast<std::uint8_t>(cause | (fifoOn(u) ? kIirFifo : 0));
            break;
        }
        case 3:
            value = u.lcr;
            break;
        case 4:
            value = u.mcr;
            break;
        case 5:
            value = lsrOf(u);
            changing = u.lsrErrors != 0;
            u.lsrErrors = 0;
            break;
        case 6:
            value = u.msr;
            changing = (u.msr & 0x0F) != 0;
            u.msr &= 0xF0;
            break;
        case 7:
            value = u.scr;
            break;
    }
    // An unpaced line's state is otherwise as the last access or pass left it.
    if (u.paced || changing) updateInterrupt(u, nowUs);
    return value;
}

[[gnu::always_inline]] inline void write(Uart& u, int offset, std::uint8_t value) {
    const std::int64_t nowUs = nowFor(u);
    advance(u, nowUs);
    switch (offset & 7) {
        case 0:
            if (u.lcr & kLcrDlab) {
                u.divisor = static_cast<std::uint16_t>((u.divisor & 0xFF00) | value);
                applySettings(u);
            } else {
                if (u.tx.size() >= txCapacity(u)) {
                    if (!fifoOn(u)) u.tx.back() = value;  // a full holding register is overwritten
                } else {
                    u.tx.push(value);
                }
                u.thrPending = false;
                if (runTransmitter(u, nowUs)) afterSend(u);
            }
            break;
        case 1:
            if (u.lcr & kLcrDlab) {
                u.divisor = static_cast<std::uint16_t>((u.divisor & 0x00FF) | (value << 8));
                applySettings(u);
            } else {
                const std::uint8_t before = u.ier;
                u.ier = value & 0x0F;
                if ((u.ier & kIerTransmit) && !(before & kIerTransmit) && u.tx.empty()) u.thrPending = true;
                if (!(u.ier & kIerTransmit)) u.thrPending = false;
            }
            break;
        case 2: {
            // Switching the FIFOs on or off keeps what is held (a 16550 would
            // clear it): programs reopen the port during a connection, and the
            // emulation loses no byte of its own accord. The reset bits clear.
            const bool on = value & 0x01;
            if (on && (value & 0x02)) u.rx.clear();
            if (on && (value & 0x04)) {
                u.tx.clear();
                u.thrPending = (u.ier & kIerTransmit) != 0;
            }
            u.fcr = on ? static_cast<std::uint8_t>(value & 0xC1) : 0;
            u.rxCause = 0;
            runReceiver(u, nowUs);
            break;
        }
        case 3: {
            const bool wasBreak = u.breakOn;
            u.lcr = value;
            u.breakOn = value & kLcrBreak;
            if (u.breakOn != wasBreak) {
                u.backend->setBreak(u.breakOn);
                trace::event(u.index + 1, u.breakOn ? "break on" : "break off");
            }
            applySettings(u);
            break;
        }
        case 4: {
            const std::uint8_t before = u.mcr;
            u.mcr = value & 0x1F;
            // The first write reaches the backend even when it changes nothing
            // (a tcp: line connects when the program opens the port).
            if (((before ^ u.mcr) & (kMcrDtr | kMcrRts)) || !u.controlSent) {
                u.controlSent = true;
                u.backend->setControl(u.mcr & kMcrDtr, u.mcr & kMcrRts);
                u.rxIdle = false;  // a modem answers DTR, and RTS may let it pass data again
                updateModemStatus(u);
                if (trace::enabled()) {
                    char text[32];
                    std::snprintf(text, sizeof text, "control DTR=%d RTS=%d", (u.mcr & kMcrDtr) != 0,
                                  (u.mcr & kMcrRts) != 0);
                    trace::event(u.index + 1, text);
                }
            }
            break;
        }
        case 7:
            u.scr = value;
            break;
        default:
            break;  // line and modem status are read only
    }
    updateInterrupt(u, nowUs);
}

[[gnu::always_inline]] inline Uart* uartAt(std::uint16_t port) {
    return port < 0x400 ? byPort[port >> 3] : nullptr;
}

// The registers a driver touches for every byte are each worked out in
// place, with only their own work; the others share one function.
[[gnu::noinline]] std::uint8_t readOther(Uart& u, int offset) { return read(u, offset); }
[[gnu::noinline]] void writeOther(Uart& u, int offset, std::uint8_t value) { write(u, offset, value); }

}  // namespace

void readPort(std::uint16_t port, std::uint8_t& value) {
    Uart* u = uartAt(port);
    if (!u) return;
    switch (port & 7) {
        case 0: value = read(*u, 0); break;
        case 2: value = read(*u, 2); break;
        case 5: value = read(*u, 5); break;
        case 6: value = read(*u, 6); break;
        default: value = readOther(*u, port & 7); break;
    }
}

void writePort(std::uint16_t port, std::uint8_t value) {
    Uart* u = uartAt(port);
    if (!u) return;
    switch (port & 7) {
        case 0: write(*u, 0, value); break;
        case 1: write(*u, 1, value); break;
        default: writeOther(*u, port & 7, value); break;
    }
}

void attach(int index, std::unique_ptr<LineBackend> backend) {
    if (index < 0 || index >= kPorts) return;
    if (uarts[index] && uarts[index]->irqLevel) setInterruptRequest(kIrq[index], index, false);
    uarts[index].reset();
    byPort[kBase[index] >> 3] = nullptr;
    if (!backend) return;
    auto u = std::make_unique<Uart>();
    u->index = index;
    u->wire = irq::wire(kIrq[index], index);
    u->backend = std::move(backend);
    bool dtr = false, rts = false;
    if (u->backend->controlLines(dtr, rts))
        u->mcr = static_cast<std::uint8_t>((dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
    // The registers start with the line's own speed and format, so that
    // programming only part of them (a child writing the line control first)
    // does not pass through 2400 bit/s.
    LineSettings s;
    if (u->backend->currentSettings(s) && s.bitRate > 0 && s.bitRate <= 115200) {
        u->divisor = static_cast<std::uint16_t>(115200 / s.bitRate);
        std::uint8_t lcr = static_cast<std::uint8_t>(std::clamp(s.dataBits, 5, 8) - 5);
        if (s.stopBits == 2) lcr |= 0x04;
        switch (s.parity) {
            case 'O':
                lcr |= 0x08;
                break;
            case 'E':
                lcr |= 0x18;
                break;
            case 'M':
                lcr |= 0x28;
                break;
            case 'S':
                lcr |= 0x38;
                break;
            default:
                break;
        }
        u->lcr = lcr;
        u->applied = settingsOf(*u);
        u->appliedValid = true;
    }
    u->paced = u->backend->pacedByUart();
    u->answersAtOnce = u->backend->answersAtOnce();
    u->linesAtServiceOnly = u->backend->linesChangeOnlyAtService();
    u->characterUs = computeCharacterUs(*u);
    u->rxActivityUs = passUs = clock::readUs();
    updateModemStatus(*u);
    u->msr &= 0xF0;  // no deltas at power-on
    // The line keeps its settings until the program programs the UART.
    byPort[kBase[index] >> 3] = u.get();
    uarts[index] = std::move(u);
    // The others' time-outs are measured in passUs, which moved.
    for (auto& other : uarts)
        if (other) updateInterrupt(*other, nowFor(*other));
}

LineBackend* backendOf(int index) {
    if (index < 0 || index >= kPorts || !uarts[index]) return nullptr;
    return uarts[index]->backend.get();
}

void setVirtualWire(int index, bool on) {
    if (index >= 0 && index < kPorts && uarts[index]) uarts[index]->virtualWire = on;
}

bool virtualWire(std::uint16_t base) {
    const Uart* u = uartAt(base);
    return u && u->virtualWire;
}

void detachAll() {
    for (int i = 0; i < kPorts; ++i) attach(i, nullptr);
}

Device& device() {
    return theDevice;
}

void flushTransmitter(int index) {
    if (index < 0 || index >= kPorts || !uarts[index]) return;
    Uart& u = *uarts[index];
    const bool held = !u.tx.empty();
    while (!u.tx.empty() && lineCanTransmit(*u.backend)) {
        const std::uint8_t byte = u.tx.pop();
        if (!u.breakOn) {
            lineTransmit(*u.backend, byte);
            trace::bytes(u.index + 1, true, &byte, 1);
        }
    }
    u.rxIdle = false;
    u.backend->flush();
    if (held && u.tx.empty()) {
        u.thrPending = true;
        noteActivity();
    }
    updateInterrupt(u, nowFor(u));
}

void serviceAll() {
    const std::int64_t nowUs = passUs = clock::readUs();
    for (auto& u : uarts) {
        if (!u) continue;
        u->rxIdle = false;
        advance(*u, nowUs, true);
    }
}

}  // namespace pc::uart
