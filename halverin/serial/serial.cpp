/*
 * Drives one open serial port by interrupt, through two rings in the global serialPort. The
 * interrupt routine moves bytes from the UART into the receive ring and from the transmit ring to
 * the UART, while the program works at the other end of each ring. Flow control ties both sides
 * together: the routine stops the remote at the high-water mark, and serialReceiveByte lets it go
 * on at the low-water mark. serialInitBuffers must come first, then optional address changes, then
 * opening. Opening saves the UART's registers, mask and vector, and closing puts them back.
 */
#include "halverin/serial/serial.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "pc/core/bios.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/uart.h"
#include "pc/core/wait.h"
#include "pc/line/trace.h"

namespace halverin {

SerialPort serialPort;
std::uint16_t delayCount = 1;

namespace {

// UART register offsets and bits.
constexpr std::uint16_t kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6;
constexpr std::uint8_t kLcrDlab = 0x80;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kIerReceived = 0x01;
constexpr std::uint8_t kIerTransmitEmpty = 0x02;
// The low four bits enable the four interrupt causes that serialInterrupt tells apart.
constexpr std::uint8_t kIerAll = 0x0F;  // received data, transmitter empty, line status, modem status
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
// DTR 0x01, RTS 0x02 and OUT2 0x08. On a PC, OUT2 gates the UART's interrupt onto the bus, so
// without it no interrupt arrives.
constexpr std::uint8_t kMcrDtrRtsOut2 = 0x0B;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRing = 0x40;
constexpr std::uint8_t kMsrCarrier = 0x80;
constexpr std::uint8_t kEndOfInterrupt = 0x20;
constexpr std::uint16_t kMasterCommand = 0x20, kMasterMask = 0x21, kSlaveCommand = 0xA0, kSlaveMask = 0xA1;
constexpr std::uint8_t kFifoOff = 0x00;
// Bit 0 turns the FIFO on; the top two bits set the receive trigger at 14 bytes.
constexpr std::uint8_t kFifoOnTrigger14 = 0xC1;
constexpr long kDivisorClock = 115200;

constexpr std::array<PortAddress, kSerialPortCount> kBuiltInPorts{{
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
}};

std::array<PortAddress, kSerialPortCount> workingPorts = kBuiltInPorts;

struct SpeedCode {
    long speed;
    std::uint8_t code;
};
// The BIOS code sits in the top three bits and ends at 9600. Faster speeds carry the 9600 code as
// a placeholder, and serialSetLine then writes their divisor itself.
constexpr std::array<SpeedCode, 11> kSpeedTable{{{110, 0x00},
                                                 {150, 0x20},
                                                 {300, 0x40},
                                                 {600, 0x60},
                                                 {1200, 0x80},
                                                 {2400, 0xA0},
                                                 {4800, 0xC0},
                                                 {9600, 0xE0},
                                                 {19200, 0xE0},
                                                 {38400, 0xE0},
                                                 {57600, 0xE0}}};

// An out-of-range port becomes the nearest valid one, so the table lookups stay within bounds.
int clampPort(int port) { return std::clamp(port, 1, kSerialPortCount); }

std::uint16_t portBase(int port) { return workingPorts[clampPort(port) - 1].base; }

// Interrupts off around a read-modify-write the interrupt routine must not split.
struct InterruptsOff {
    // Read before the constructor body disables interrupts. Restoring this state, rather than
    // simply enabling, lets a guard sit inside code that already runs with interrupts off.
    bool wasEnabled = pc::interruptsEnabled();
    InterruptsOff() { pc::disableInterrupts(); }
    ~InterruptsOff() {
        if (wasEnabled) pc::enableInterrupts();
    }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;
};

// Starts or restarts sending: with the holding register empty, setting this bit raises an
// interrupt, and transmitterEmpty then picks the next byte.
void enableTransmitEmpty() {
    const std::uint8_t ier = pc::inb(serialPort.interruptEnableRegister);
    if ((ier & kIerTransmitEmpty) == 0) pc::outb(serialPort.interruptEnableRegister, ier | kIerTransmitEmpty);
}

// Used when nothing may be sent now. Whoever changes that state has to call enableTransmitEmpty
// again, or the ring stays where it is.
void disableTransmitEmpty() {
    const std::uint8_t ier = pc::inb(serialPort.interruptEnableRegister);
    pc::outb(serialPort.interruptEnableRegister, ier & ~kIerTransmitEmpty);
}

bool clearToSend() { return (pc::inb(serialPort.modemStatusRegister) & kMsrCts) != 0; }

// Steps a ring index, where last is the highest valid index and not the size. With last 4095,
// index 4094 gives 4095 and 4095 gives 0.
std::int16_t advance(std::int16_t index, std::uint16_t last) {
    return index >= static_cast<std::int16_t>(last) ? 0 : static_cast<std::int16_t>(index + 1);
}

void sendEndOfInterrupt() {
    if (serialPort.interruptLine >= 8) pc::outb(kSlaveCommand, kEndOfInterrupt);
    pc::outb(kMasterCommand, kEndOfInterrupt);
}

// A full ring on a virtual wire: the byte stays in the UART (and the line
// behind it) until the program has read the ring down.
void holdReceiving() {
    SerialPort& p = serialPort;
    p.receiveHeld = true;
    pc::outb(p.interruptEnableRegister, pc::inb(p.interruptEnableRegister) & ~kIerReceived);
}

// One slot stays unused, because equal head and tail mean empty. A ring of 4096 slots therefore
// holds 4095 bytes.
bool ringFull() { return advance(serialPort.receiveHead, serialPort.receiveLast) == serialPort.receiveTail; }

// Takes one byte from the UART into the ring, or acts on it as XON or XOFF. Past the high-water
// mark it also asks the remote to stop, by XOFF, by dropping RTS or by both.
void receivedData() {
    SerialPort& p = serialPort;
    enableTransmitEmpty();
    // Checked before the data register is read, since that read would take the byte out of the
    // UART.
    if (p.virtualWire && ringFull()) {
        holdReceiving();
        return;
    }
    const std::uint8_t byte = pc::inb(p.dataRegister);
    // These two bytes are consumed here when honoured, so the program does not see them in its
    // input.
    if (p.honourXonXoff && (byte == kXon || byte == kXoff)) {
        if (byte == kXon) {
            p.remoteStopped = false;
            enableTransmitEmpty();
        } else {
            p.remoteStopped = true;
        }
        return;
    }
    // Once a byte is dropped, the flag makes later ones drop too, even if the ring has room again,
    // until serialReceiveByte clears it. The loss is thus one gap and not scattered holes.
    if ((p.lineErrors & kLineOverrun) || ringFull()) {
        p.lineErrors |= kLineOverrun;
        ++p.droppedBytes;
        return;
    }
    p.receiveRing[p.receiveHead] = byte;
    p.receiveHead = advance(p.receiveHead, p.receiveLast);
    ++p.receiveCount;
    if (p.receiveCount >= p.highWater) {
        // Remembered now because the XOFF branch below clears receivingAllowed, which would
        // otherwise keep RTS from being dropped as well.
        const bool wasAllowed = p.receivingAllowed;
        // A real line gets XOFF whatever handshaking is chosen; a virtual wire gets it only with
        // XON/XOFF handshaking.
        const bool sendXoff = p.sendXonXoff && (!p.virtualWire || p.honourXonXoff);
        if (sendXoff && p.xonPending) {
            // The XON has not gone out yet, so the remote is still stopped.
            p.xonPending = false;
            p.receivingAllowed = false;
        } else if (sendXoff && (!p.xoffSent || p.receiveCount == p.xoffRepeatLevel)) {
            p.xoffPending = true;
            enableTransmitEmpty();
            p.receivingAllowed = false;
        }
        if (wasAllowed && p.ctsRts) {
            pc::outb(p.modemControlRegister, pc::inb(p.modemControlRegister) & ~kMcrRts);
            p.receivingAllowed = false;
        }
    }
}

void transmitterEmpty() {
    SerialPort& p = serialPort;
    // XOFF and XON go out ahead of the ring, also while the remote has stopped
    // us; CTS holds them back like any byte, and they go when it returns.
    if (p.xoffPending || p.xonPending) {
        // Turning the interrupt off avoids an endless stream of them while CTS is low. The pending
        // flag stays set, and the modem status interrupt turns sending on again.
        if (p.ctsRts && !clearToSend()) {
            disableTransmitEmpty();
        } else if (p.xoffPending) {
            pc::outb(p.dataRegister, kXoff);
            p.xoffPending = false;
            p.xoffSent = true;
        } else {
            pc::outb(p.dataRegister, kXon);
            p.xonPending = false;
            p.xoffSent = false;
        }
        return;
    }
    // Nothing to send or not allowed to. serialSendByte, a received XON or a modem status change
    // starts it again.
    if (p.transmitHead == p.transmitTail || p.remoteStopped || (p.ctsRts && !clearToSend())) {
        disableTransmitEmpty();
        return;
    }
    pc::outb(p.dataRegister, p.transmitRing[p.transmitTail]);
    --p.transmitCount;
    p.transmitTail = advance(p.transmitTail, p.transmitLast);
}

// The UART's interrupt routine: one cause per pass until none is pending.
void serialInterrupt() {
    SerialPort& p = serialPort;
    // Lets other devices interrupt during the loop. This line itself stays blocked in the
    // interrupt controller until the end-of-interrupt command below.
    pc::enableInterrupts();
    for (;;) {
        const std::uint8_t iir = pc::inb(p.interruptIdRegister);
        // Bit 0 is set when no cause is pending.
        if (iir & 0x01) break;
        // Bits 1 and 2 name the cause. A FIFO timeout reads 0x0C, which also gives 2 here, so
        // bytes below the trigger level are fetched as received data.
        switch ((iir >> 1) & 0x03) {
            case 0x02:
                receivedData();
                break;
            case 0x01:
                transmitterEmpty();
                break;
            case 0x03:
                // Reading the register clears the cause. The mask keeps the overrun, parity,
                // framing and break bits.
                p.lineErrors = pc::inb(p.lineStatusRegister) & 0x1E;
                break;
            default:
                // The value is not needed, but the read clears the cause; without it the loop
                // would see the same interrupt again.
                pc::inb(p.modemStatusRegister);
                enableTransmitEmpty();
                break;
        }
    }
    sendEndOfInterrupt();
}

// Maps 5 to 8 data bits to 0 to 3; a value outside that range counts as 8.
std::uint8_t wordLengthBits(int dataBits) {
    const int bits = dataBits - 5;
    return static_cast<std::uint8_t>(bits < 0 || bits > 3 ? 3 : bits);
}

}  // namespace

PortAddress portAddress(int port) { return workingPorts[clampPort(port) - 1]; }

long clampSpeed(long speed) { return std::clamp(speed, kMinimumSpeed, kMaximumSpeed); }

std::uint8_t biosSpeedCode(long speed) {
    for (const SpeedCode& entry : kSpeedTable) {
        if (entry.speed == speed) return entry.code;
    }
    return 0xE0;
}

// Builds the parameter byte for the BIOS call. 2400, E, 7, 1 gives 0xA0 + 0x18 + 0x02 = 0xBA.
// Parity M and S add nothing here, as the BIOS has no code for them; serialSetLine sets them
// afterwards.
std::uint8_t biosInitByte(long speed, char parity, int dataBits, int stopBits) {
    std::uint8_t byte = biosSpeedCode(clampSpeed(speed));
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    if (letter == 'E') byte += 0x18;
    if (letter == 'O') byte += 0x08;
    byte += wordLengthBits(dataBits);
    if (stopBits == 2) byte += 0x04;
    return byte;
}

// A value of -1 selects the built-in setting for that field, not the one currently in use. An
// unknown port is ignored here, not clamped.
void serialSetPortAddress(int port, int base, int line, int vector) {
    if (port < 1 || port > kSerialPortCount) return;
    const PortAddress& builtIn = kBuiltInPorts[port - 1];
    PortAddress& entry = workingPorts[port - 1];
    entry.base = static_cast<std::uint16_t>(base == -1 ? builtIn.base : base);
    entry.line = static_cast<std::uint16_t>(line == -1 ? builtIn.line : line);
    entry.vector = static_cast<std::uint16_t>(vector == -1 ? builtIn.vector : vector);
    // The BIOS finds its ports in this table at 40:0, one word each, and serialSetLine goes
    // through the BIOS. Port 3 is at offset 4.
    pc::bios::pokeWord(0x40, static_cast<std::uint16_t>(2 * (port - 1)), entry.base);
}

// Replaces the whole driver state, saved registers included, so the port must be closed first.
// Sizes and marks of 0 or less take defaults: 4096 slots give a high mark of 1023 * 3 = 3069, a
// repeat level of 409 * 9 = 3681 and a low mark of 1023.
void serialInitBuffers(int receiveSize, int transmitSize, int high, int repeat, int low) {
    SerialPort fresh;
    fresh.sendXonXoff = true;
    fresh.transmitWaitPasses = 500;
    fresh.receiveLast = static_cast<std::uint16_t>(receiveSize <= 0 ? 4095 : receiveSize - 1);
    fresh.transmitLast = static_cast<std::uint16_t>(transmitSize <= 0 ? 1131 : transmitSize - 1);
    fresh.highWater = static_cast<std::uint16_t>(high > 0 ? high : (fresh.receiveLast / 4) * 3);
    fresh.xoffRepeatLevel = static_cast<std::uint16_t>(repeat > 0 ? repeat : (fresh.receiveLast / 10) * 9);
    fresh.lowWater = static_cast<std::uint16_t>(low > 0 ? low : fresh.receiveLast / 4);
    fresh.receiveRing.assign(fresh.receiveLast + 1u, 0);
    fresh.transmitRing.assign(fresh.transmitLast + 1u, 0);
    serialPort = std::move(fresh);
    // Addresses set with serialSetPortAddress are lost here, so they have to be set after this
    // call.
    workingPorts = kBuiltInPorts;
    calibrateDelay(serialPort.serialLoopCount);
}

bool serialOpen(int port, long speed, char parity, int dataBits, int stopBits) {
    SerialPort& p = serialPort;
    if (p.open) serialClose(false);
    port = clampPort(port);
    const PortAddress& entry = workingPorts[port - 1];
    const std::uint16_t base = entry.base;

    // Set bits here mean that no UART answers, as an empty address typically reads 0xFF. An
    // enabled FIFO sets the top bits too, which is why openConfiguredPort turns it off first.
    if (pc::inb(static_cast<std::uint16_t>(base + kIir)) & 0xF8) return false;

    p.currentPort = static_cast<std::uint16_t>(port);
    p.base = base;
    p.virtualWire = pc::uart::virtualWire(base);
    p.interruptLine = entry.line;
    p.vector = entry.vector;
    p.dataRegister = base;
    p.interruptEnableRegister = static_cast<std::uint16_t>(base + kIer);
    p.interruptIdRegister = static_cast<std::uint16_t>(base + kIir);
    p.lineControlRegister = static_cast<std::uint16_t>(base + kLcr);
    p.modemControlRegister = static_cast<std::uint16_t>(base + kMcr);
    p.lineStatusRegister = static_cast<std::uint16_t>(base + kLsr);
    p.modemStatusRegister = static_cast<std::uint16_t>(base + kMsr);

    const std::uint8_t maskBit =
        static_cast<std::uint8_t>(1u << (p.interruptLine < 8 ? p.interruptLine : p.interruptLine - 8));
    p.interruptMaskPort = p.interruptLine < 8 ? kMasterMask : kSlaveMask;
    p.savedMask = pc::inb(p.interruptMaskPort);
    // Masks the line while the vector changes hands; serialSetLine unmasks it once the UART is set
    // up.
    pc::outb(p.interruptMaskPort, p.savedMask | maskBit);

    p.savedLineControl = pc::inb(p.lineControlRegister);
    p.savedModemControl = pc::inb(p.modemControlRegister);
    // Must be read before the next line: with the divisor latch open, offsets 0 and 1 are the
    // divisor bytes and no longer data and interrupt enable.
    p.savedInterruptEnable = pc::inb(p.interruptEnableRegister);
    pc::outb(p.lineControlRegister, kLcrDlab);
    p.savedDivisorLow = pc::inb(p.dataRegister);
    p.savedDivisorHigh = pc::inb(p.interruptEnableRegister);

    p.savedVector = pc::getVector(p.vector);
    pc::setVector(p.vector, serialInterrupt);

    serialSetLine(port, speed, parity, dataBits, stopBits);
    p.open = true;
    return true;
}

// The FIFO control register is written at the same offset at which the interrupt identification is
// read.
bool openConfiguredPort(int port, long speed, char parity, int dataBits, int stopBits) {
    const std::uint16_t fifoControl = static_cast<std::uint16_t>(portBase(port) + kIir);
    pc::outb(fifoControl, kFifoOff);
    const bool opened = serialOpen(port, speed, parity, dataBits, stopBits);
    pc::outb(fifoControl, kFifoOnTrigger14);
    return opened;
}

void serialSetLine(int port, long speed, char parity, int dataBits, int stopBits) {
    SerialPort& p = serialPort;
    speed = clampSpeed(speed);
    p.lastSpeed = static_cast<std::uint16_t>(speed);

    // The BIOS sets speed, parity and length first; the steps below override what it cannot
    // express.
    pc::bios::serialInit(clampPort(port) - 1, biosInitByte(speed, parity, dataBits, stopBits));

    if (speed >= 19200) {
        pc::outb(p.lineControlRegister, pc::inb(p.lineControlRegister) | kLcrDlab);
        // From 19200 up the divisor is 6 or less, so it fits the low byte and the high byte is 0.
        pc::outb(p.dataRegister, static_cast<std::uint8_t>(kDivisorClock / speed));
        pc::outb(p.interruptEnableRegister, 0);
        pc::outb(p.lineControlRegister, pc::inb(p.lineControlRegister) & ~kLcrDlab);
    }

    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    if (letter == 'M' || letter == 'S') {
        pc::outb(p.lineControlRegister, kLcrDlab);
        const int stop = stopBits == 2 ? 2 : 1;
        // 0x28 is mark and 0x38 is space parity. M with 8 data bits and 1 stop bit gives 0x2B.
        const std::uint8_t value = static_cast<std::uint8_t>((stop - 1) * 4 + wordLengthBits(dataBits) +
                                                             (letter == 'M' ? 0x28 : 0x38));
        pc::outb(p.lineControlRegister, value);
    }

    p.receivingAllowed = true;

    pc::disableInterrupts();
    p.receiveHeld = false;
    // The latch must be closed before the interrupt enable register is written below, or that
    // value would land in the divisor.
    pc::outb(p.lineControlRegister, pc::inb(p.lineControlRegister) & ~kLcrDlab);
    // Reading clears line errors left over from before the setup.
    pc::inb(p.lineStatusRegister);
    const std::uint8_t maskBit =
        static_cast<std::uint8_t>(1u << (p.interruptLine < 8 ? p.interruptLine : p.interruptLine - 8));
    pc::outb(p.interruptMaskPort, pc::inb(p.interruptMaskPort) & ~maskBit);
    pc::outb(p.modemControlRegister, pc::inb(p.modemControlRegister) | kMcrDtrRtsOut2);
    pc::outb(p.interruptEnableRegister, kIerAll);
    sendEndOfInterrupt();
    pc::enableInterrupts();
}

// Changes the divisor alone, so the data format and the rings stay as they are. At 300 the divisor
// is 384, written as 0x80 low and 0x01 high.
void serialSetSpeed(int /*port*/, long speed) {
    SerialPort& p = serialPort;
    speed = clampSpeed(speed);
    const long divisor = kDivisorClock / speed;
    // While the latch is open the interrupt routine would read a divisor byte in place of data.
    InterruptsOff off;
    pc::outb(p.lineControlRegister, pc::inb(p.lineControlRegister) | kLcrDlab);
    pc::outb(p.dataRegister, static_cast<std::uint8_t>(divisor & 0xFF));
    pc::outb(p.interruptEnableRegister, static_cast<std::uint8_t>((divisor >> 8) & 0xFF));
    pc::outb(p.lineControlRegister, pc::inb(p.lineControlRegister) & ~kLcrDlab);
    p.lastSpeed = static_cast<std::uint16_t>(speed);
}

void serialClose(bool dropDtr) {
    SerialPort& p = serialPort;
    if (!p.open) return;
    InterruptsOff off;
    pc::outb(p.interruptMaskPort, p.savedMask);
    pc::outb(p.lineControlRegister, kLcrDlab);
    pc::outb(p.dataRegister, p.savedDivisorLow);
    pc::outb(p.interruptEnableRegister, p.savedDivisorHigh);
    // Closes the latch so that the next write reaches the interrupt enable register; the saved
    // line control goes back in full after that.
    pc::outb(p.lineControlRegister, p.savedLineControl & ~kLcrDlab);
    pc::outb(p.interruptEnableRegister, p.savedInterruptEnable);
    pc::outb(p.lineControlRegister, p.savedLineControl);
    // DTR is set here or cleared as asked, whatever its saved state was, because it decides
    // whether a modem keeps the call.
    const std::uint8_t mcr = dropDtr ? p.savedModemControl & ~kMcrDtr : p.savedModemControl | kMcrDtr;
    pc::outb(p.modemControlRegister, mcr);
    pc::setVector(p.vector, p.savedVector);
    p.open = false;
    p.receiveHeld = false;
    p.xoffSent = false;
    p.xoffPending = false;
    p.xonPending = false;
    p.receivingAllowed = false;
}

void serialReleaseBuffers() {
    SerialPort& p = serialPort;
    if (p.open) serialClose(false);
    // Without rings the driver reads as empty: nothing waiting, nothing queued.
    p.receiveRing.clear();
    p.receiveRing.shrink_to_fit();
    p.transmitRing.clear();
    p.transmitRing.shrink_to_fit();
    p.receiveHead = p.receiveTail = p.receiveCount = 0;
    p.transmitHead = p.transmitTail = p.transmitCount = 0;
}

// Queues one byte. A full ring on an open port waits for room and then gives the byte up; on a
// closed port it is given up at once.
void serialSendByte(std::uint8_t byte) {
    SerialPort& p = serialPort;
    if (p.transmitRing.empty()) return;
    auto full = [&p] { return advance(p.transmitHead, p.transmitLast) == p.transmitTail; };
    if (full() && p.open) {
        enableTransmitEmpty();
        // Up to about 500 ms for the interrupt routine to make room.
        const pc::clock::Ms deadline = pc::clock::nowMs() + p.transmitWaitPasses;
        while (full() && pc::clock::nowMs() < deadline) pc::waitUntil(deadline);
    }
    if (!full()) {
        // The byte is stored before the head moves, so the interrupt routine cannot send a slot
        // that is not yet filled.
        p.transmitRing[p.transmitHead] = byte;
        // The interrupt routine lowers the same count, and an interrupt in the middle of the
        // update would lose one of the two changes.
        InterruptsOff off;
        p.transmitHead = advance(p.transmitHead, p.transmitLast);
        ++p.transmitCount;
    }
    if (p.open) enableTransmitEmpty();
}

void serialSendText(std::string_view text) {
    for (char c : text) serialSendByte(static_cast<std::uint8_t>(c));
}

// Takes one byte if there is one and, as the ring drains, lets the remote send again. The byte is
// 0 when nothing was waiting.
bool serialReceiveByte(std::uint8_t& byte) {
    SerialPort& p = serialPort;
    bool taken = false;
    byte = 0;
    if (p.receiveHead != p.receiveTail) {
        byte = p.receiveRing[p.receiveTail];
        bool resume = false;
        {
            InterruptsOff off;
            p.receiveTail = advance(p.receiveTail, p.receiveLast);
            --p.receiveCount;
            // Resuming only at the low mark keeps the flow from switching on and off with each
            // byte: stopped at 3069, it goes on at 1023 with the default sizes.
            resume = !p.receivingAllowed && p.receiveCount <= static_cast<std::int16_t>(p.lowWater);
        }
        if (resume) {
            InterruptsOff off;
            // An XOFF sent, or still held back by CTS, is followed by an XON.
            if (p.xoffSent || p.xoffPending) {
                // If the XOFF is still pending, both flags are now set, and transmitterEmpty sends
                // the XOFF first and the XON after it.
                p.xonPending = true;
                if (p.open) enableTransmitEmpty();
            }
            if (p.ctsRts && p.open) pc::outb(p.modemControlRegister, pc::inb(p.modemControlRegister) | kMcrRts);
            p.receivingAllowed = true;
        }
        if (p.receiveHeld && p.receiveCount <= static_cast<std::int16_t>(p.lowWater)) {
            InterruptsOff off;
            p.receiveHeld = false;
            // The held byte is still in the UART, so enabling the interrupt delivers it straight
            // away.
            if (p.open) pc::outb(p.interruptEnableRegister, pc::inb(p.interruptEnableRegister) | kIerReceived);
        }
        taken = true;
    }
    std::uint32_t dropped = 0;
    {
        InterruptsOff off;
        // Cleared even when the ring was empty, so a call that returns false also ends the
        // dropping of bytes.
        p.lineErrors &= ~kLineOverrun;
        dropped = std::exchange(p.droppedBytes, 0);
    }
    if (dropped > 0 && pc::trace::enabled())
        pc::trace::event(p.currentPort, "receive ring full: " + std::to_string(dropped) + " bytes dropped");
    return taken;
}

bool serialByteWaiting() { return serialPort.receiveHead != serialPort.receiveTail; }

// Polls the UART for waiting bytes without relying on its interrupt. The loop tests for a full
// ring itself, because on a virtual wire receivedData would then leave the byte unread and the
// loop would not end.
void serialTakeFromUart() {
    SerialPort& p = serialPort;
    if (!p.open) return;
    constexpr std::uint8_t kDataReady = 0x01;
    pc::disableInterrupts();
    while (!ringFull() && (pc::inb(p.lineStatusRegister) & kDataReady)) receivedData();
    pc::enableInterrupts();
}

bool serialPeekByte(std::uint8_t& byte) {
    if (!serialByteWaiting()) return false;
    byte = serialPort.receiveRing[serialPort.receiveTail];
    return true;
}

// About the time of one character, taken as 10 bits: 10000 / 2400 gives 4 ms. Above 10000 the
// division gives 0, and 3 ms is used.
long serialQuietGapMs() {
    const long lastSpeed = serialPort.lastSpeed > 0 ? serialPort.lastSpeed : kMinimumSpeed;
    const long waitMs = 10000 / lastSpeed;
    return waitMs == 0 ? 3 : waitMs;
}

// Removes one byte per gap until a gap ends with the ring empty. Three waiting bytes at 2400 take
// four gaps, or 16 ms; a remote that keeps sending prolongs it.
void serialDiscardInput() {
    const long waitMs = serialQuietGapMs();
    std::uint8_t byte = 0;
    do {
        delayMs(waitMs);
    } while (serialReceiveByte(byte));
}

void serialSendBreak() {
    SerialPort& p = serialPort;
    const std::uint8_t lcr = pc::inb(p.lineControlRegister) & ~kLcrDlab;
    pc::outb(p.lineControlRegister, lcr | kLcrBreak);
    // The break length counts in units of 10 ms.
    delayMs(10L * p.breakLength);
    pc::outb(p.lineControlRegister, lcr);
}

// Mode 1 obeys XON and XOFF from the remote, mode 2 uses CTS and RTS, and other values use
// neither.
void serialSetHandshaking(int mode) {
    serialPort.honourXonXoff = mode == 1;
    serialPort.ctsRts = mode == 2;
    serialPort.sendXonXoff = true;
}

// Reads the modem status at the port's own address, so this works without the port being open.
bool serialCarrier(int port) {
    return (pc::inb(static_cast<std::uint16_t>(portBase(port) + kMsr)) & kMsrCarrier) != 0;
}

bool serialDataSetReady(int port) {
    return (pc::inb(static_cast<std::uint16_t>(portBase(port) + kMsr)) & kMsrDsr) != 0;
}

bool serialRingIndicator(int port) {
    return (pc::inb(static_cast<std::uint16_t>(portBase(port) + kMsr)) & kMsrRing) != 0;
}

// A FOSSIL driver marks itself with this word at offset 6 of its interrupt 14h handler.
bool fossilPresent() { return pc::bios::wordAtVector(0x14, 6) == 0x1954; }

// delayMs waits on the platform clock, so the count only records that the
// calibration ran; it is kept for the callers that recalibrate.
void calibrateDelay(std::uint16_t& count) { count = 1; }

void calibrateDelay() { calibrateDelay(delayCount); }

void delayMs(long ms) {
    if (ms <= 0) return;
    pc::waitMs(ms);
}

}  // namespace halverin
