#pragma once
// Interrupt-driven driver for one 8250/16450/16550 UART on COM1-COM4: a
// receive and a transmit ring fed by the interrupt routine, XON/XOFF and
// RTS/CTS flow control, and the millisecond delay every module uses.
#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/core/cpu.h"

namespace halverin {

inline constexpr int kSerialPortCount = 4;
inline constexpr long kMinimumSpeed = 110;
inline constexpr long kMaximumSpeed = 57600;

inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint8_t kXoff = 0x13;

// Line error bits kept in SerialPort::lineErrors.
inline constexpr std::uint8_t kLineOverrun = 0x02;  // also set when the receive ring overflows
inline constexpr std::uint8_t kLineParity = 0x04;
inline constexpr std::uint8_t kLineFraming = 0x08;
inline constexpr std::uint8_t kLineBreak = 0x10;

struct PortAddress {
    std::uint16_t base = 0;
    std::uint16_t line = 0;    // interrupt line (IRQ)
    std::uint16_t vector = 0;  // interrupt vector
};

// The one open UART, shared with its interrupt routine.
struct SerialPort {
    bool open = false;
    std::uint16_t currentPort = 0;  // 1-4
    std::uint16_t base = 0;
    std::uint16_t interruptLine = 0;
    std::uint16_t vector = 0;

    std::uint16_t dataRegister = 0;             // base (divisor low with DLAB)
    std::uint16_t interruptEnableRegister = 0;  // base + 1 (divisor high with DLAB)
    std::uint16_t interruptIdRegister = 0;      // base + 2 (FIFO control on write)
    std::uint16_t lineControlRegister = 0;      // base + 3
    std::uint16_t modemControlRegister = 0;     // base + 4
    std::uint16_t lineStatusRegister = 0;       // base + 5
    std::uint16_t modemStatusRegister = 0;      // base + 6
    std::uint16_t interruptMaskPort = 0;        // 21h or A1h

    std::uint8_t savedMask = 0;
    std::uint8_t savedLineControl = 0;
    std::uint8_t savedModemControl = 0;
    std::uint8_t savedInterruptEnable = 0;
    std::uint8_t savedDivisorLow = 0;
    std::uint8_t savedDivisorHigh = 0;
    pc::InterruptHandler savedVector = nullptr;

    // Receive ring: head written by the interrupt routine, tail by the program.
    std::vector<std::uint8_t> receiveRing;
    std::int16_t receiveHead = 0;
    std::int16_t receiveTail = 0;
    std::int16_t receiveCount = 0;
    std::uint16_t receiveLast = 0;  // size - 1

    // Transmit ring: head written by the program, tail by the interrupt routine.
    std::vector<std::uint8_t> transmitRing;
    std::int16_t transmitHead = 0;
    std::int16_t transmitTail = 0;
    std::int16_t transmitCount = 0;
    std::uint16_t transmitLast = 0;

    std::uint16_t highWater = 0;
    std::uint16_t lowWater = 0;
    std::uint16_t xoffRepeatLevel = 0;

    bool receivingAllowed = false;  // false while the remote has been told to stop
    bool xoffSent = false;          // an XON is owed
    bool xoffPending = false;       // send XOFF at the next transmitter-empty interrupt
    bool xonPending = false;        // send XON (after a pending XOFF) ahead of the ring
    bool remoteStopped = false;     // an XOFF was received

    bool honourXonXoff = false;  // act on received XON/XOFF
    bool ctsRts = false;         // transmit only while CTS, throttle the remote with RTS
    bool sendXonXoff = true;     // XOFF/XON when the receive ring fills and drains

    // A virtual wire holds what the UART does not take, so a full ring turns
    // the received-data interrupt off instead of dropping bytes, and no XOFF
    // goes out unless XON/XOFF handshaking is on.
    bool virtualWire = false;
    bool receiveHeld = false;       // the received-data interrupt is off until the ring drains
    std::uint32_t droppedBytes = 0; // since the program last read (a real port's full ring)

    std::uint8_t lineErrors = 0;
    std::uint16_t lastSpeed = 0;
    std::uint16_t breakLength = 500;  // the break lasts ten times this, in ms
    std::uint16_t transmitWaitPasses = 500;
    std::uint16_t serialLoopCount = 0;
};

extern SerialPort serialPort;
// Iterations per millisecond, written by calibrateDelay.
extern std::uint16_t delayCount;

// Working port table (copied from the built-in one by serialInitBuffers).
PortAddress portAddress(int port);

void serialSetPortAddress(int port, int base, int line, int vector);
void serialInitBuffers(int receiveSize, int transmitSize, int high, int repeat, int low);

// parity: N E O M S in either case.
bool serialOpen(int port, long speed, char parity, int dataBits, int stopBits);
bool openConfiguredPort(int port, long speed, char parity, int dataBits, int stopBits);
void serialSetLine(int port, long speed, char parity, int dataBits, int stopBits);
void serialSetSpeed(int port, long speed);
void serialClose(bool dropDtr);
void serialReleaseBuffers();

void serialSendByte(std::uint8_t byte);
void serialSendText(std::string_view text);
bool serialReceiveByte(std::uint8_t& byte);
bool serialByteWaiting();
// Moves what the UART holds into the ring now, as its interrupt would once
// the FIFO's time-out came (for a program about to take the line).
void serialTakeFromUart();
// The byte serialReceiveByte would take next, left in the ring; false when none.
bool serialPeekByte(std::uint8_t& byte);
void serialDiscardInput();
// The gap without a byte after which serialDiscardInput ends: 10000 / the
// last speed in ms, 3 when that is 0.
long serialQuietGapMs();
void serialSendBreak();
// 0 none, 1 XON/XOFF, 2 RTS/CTS.
void serialSetHandshaking(int mode);

// Modem status lines of a port's UART (open or not).
bool serialCarrier(int port);
bool serialDataSetReady(int port);
bool serialRingIndicator(int port);
bool fossilPresent();

void calibrateDelay(std::uint16_t& count);
void calibrateDelay();  // into delayCount
void delayMs(long ms);

// Serial BIOS speed code (bits 7-5 of the initialisation byte) for a speed.
std::uint8_t biosSpeedCode(long speed);
// The initialisation byte serialSetLine hands to the serial BIOS.
std::uint8_t biosInitByte(long speed, char parity, int dataBits, int stopBits);
long clampSpeed(long speed);

}  // namespace halverin
