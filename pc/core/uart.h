#pragma once
// 8250/16550 UART models at 3F8h, 2F8h, 3E8h and 2E8h (COM1-COM4), each wired
// to a LineBackend. A port without a backend answers as no UART does (FFh).
// A wire set with pace=on is paced here (one character time per byte, from
// the divisor and the line format, both directions); others run unthrottled,
// one FIFO load per wait pass. A byte is taken from the backend only when the
// receiver has room, so the emulation itself loses nothing.
#include <cstdint>
#include <memory>

#include "pc/line/line.h"
#include "pc/core/wait.h"

namespace pc::uart {

inline constexpr int kPorts = 4;
inline constexpr std::uint16_t kBase[kPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr int kIrq[kPorts] = {4, 3, 4, 3};

struct Uart;

// Port I/O's way in: a register access at port when a UART answers there
// (value is left alone when none does).
void readPort(std::uint16_t port, std::uint8_t& value);
void writePort(std::uint16_t port, std::uint8_t value);

// Wiring (index 0 = COM1). Attaching resets the UART to its power-on state,
// with DTR/RTS as the backend reports them; nullptr removes the UART.
void attach(int index, std::unique_ptr<LineBackend> backend);
LineBackend* backendOf(int index);
// A virtual wire (built-in modem, tcp:, a pty, a parent's line) holds what the
// UART does not take, as a modem's flow control would; a real port's line
// does not. Set after attach (off until then); asked by the UART's base.
void setVirtualWire(int index, bool on);
bool virtualWire(std::uint16_t base);
void detachAll();

// The device the wait services for all UARTs (registered by the machine).
Device& device();
// Runs every UART's clock-driven work now (transmitter, receiver, time-outs)
// without blocking.
void serviceAll();

// Hands what the transmitter still holds to the backend at once, unpaced,
// and the backend to the kernel (before the line goes to a child, which must
// not overtake it).
void flushTransmitter(int index);

// Character time of the current line format in microseconds.
std::int64_t characterUs(const Uart& uart);
// The line settings the registers hold now.
LineSettings settingsOf(const Uart& uart);

}  // namespace pc::uart
