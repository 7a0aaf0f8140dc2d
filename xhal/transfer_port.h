#pragma once
// XHAL's own serial unit: one 8250-family UART driven through its registers
// and an interrupt handler, a 128-byte receive ring and a 16-byte transmit
// ring. Opening keeps DTR as found; closing restores the modem control
// register, so the connection survives the program, and puts what was
// received and not taken back on the line for whoever has it next.
#include <array>
#include <cstdint>

#include "xhal/link.h"

namespace xhal {

enum class OpenStatus : std::uint8_t { Opened = 0, BadPortNumber = 1, NoUart = 2, AlreadyOpen = 3 };

inline constexpr int kReceiveRingSize = 128;
inline constexpr int kTransmitRingSize = 16;

struct PortAddresses {
    std::uint16_t base = 0;
    int vector = 0;
    int irq = 0;
};
// COM1-COM4; base 0 for any other number.
PortAddresses portAddresses(int port);

struct TransferPort {
    bool open = false;
    int portNumber = 0;
    std::uint16_t dataRegister = 0;
    std::uint16_t interruptEnableRegister = 0;
    std::uint16_t interruptIdRegister = 0;
    std::uint16_t lineControlRegister = 0;
    std::uint16_t modemControlRegister = 0;
    std::uint16_t lineStatusRegister = 0;
    std::uint16_t modemStatusRegister = 0;
    int vector = 0;
    std::uint8_t irqMask = 0;
    std::uint8_t interruptEnable = 0;  // what the interrupt enable register holds while open
    std::uint8_t savedInterruptEnable = 0;
    std::uint8_t savedModemControl = 0;
    std::uint8_t savedControllerMask = 0;
    void (*savedVector)() = nullptr;

    std::array<std::uint8_t, kReceiveRingSize> receiveRing{};
    int receiveWrite = 0;
    int receiveRead = 0;
    std::uint16_t receiveCount = 0;
    std::array<std::uint8_t, kTransmitRingSize> transmitRing{};
    int transmitWrite = 0;
    int transmitRead = 0;
    std::uint16_t transmitCount = 0;

    // Bytes stored into and taken from the receive ring since opening, and
    // how many had been stored when the transmit ring last ran empty.
    std::uint32_t receivedTotal = 0;
    std::uint32_t takenTotal = 0;
    std::uint32_t receivedWhenSent = 0;
    unsigned bitRate = 0;  // as last set; 0 before setBitRate
};

// The one unit of the program (read-only view for tests and the screen).
const TransferPort& transferPort();

OpenStatus openPort(int port);
void closePort();
void setBitRate(unsigned rate);
// parity 0 = 8N, 1 = 7E, 2 = 7O, 3 = 7 space, 4 = 7 mark; stopBits 2 adds the second stop bit.
void setLineFormat(int parity, int stopBits);
void sendByte(std::uint8_t byte);
std::uint8_t receiveByte();
bool receiveBufferEmpty();
bool transmitBufferEmpty();
bool carrierPresent();

// Waits for a byte until the clock's seconds field reaches now + seconds
// (so between seconds - 1 and seconds), or until the carrier is gone. On a
// time-out byte is `previous`.
TimedByte receiveWithTimeout(int seconds, std::uint8_t previous = 0);

// Blocks until the transmit ring has drained (or the carrier is gone).
void waitTransmitDrained();
// One character's time on the line at the rate set (up to 11 bits), rounded
// up; 1 ms before a rate is set.
pc::clock::Ms characterTimeMs();
// Discards the received bytes that were already in the ring when the last
// byte queued left the transmit ring: none of them can answer what was sent.
void discardReceivedBeforeSent();
// Blocks until a byte is waiting or deadlineMs has passed.
void waitForByteUntil(pc::clock::Ms deadlineMs);
// Takes nothing more from the line (the received-data interrupt off): what
// the remote sends once the transfer is over stays on the line, and closing
// hands it back behind the ring's bytes, however much it is.
void stopReceiving();

// Bit rate the UART at `port` is set to now (115200 / divisor); `fallback`
// when the divisor reads 0 or there is no such port.
unsigned currentBitRate(int port, unsigned fallback);

// Registers closePort to run however the program ends. SIGTERM and SIGHUP
// only set a flag; the program ends at its next wait (exit code 128 +
// signal), so the port is never closed from inside the signal handler.
void installExitHandler();

}  // namespace xhal
