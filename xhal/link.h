#pragma once
// What the sender and receiver need of the line and the keyboard. The
// program's link is the serial unit with the real keyboard (portLink); tests
// put a scripted peer in its place.
#include <cstdint>

#include "pc/core/clock.h"

namespace xhal {

struct TimedByte {
    std::uint8_t byte = 0;
    bool timedOut = false;
};

struct Link {
    bool (*carrierPresent)() = nullptr;
    void (*sendByte)(std::uint8_t byte) = nullptr;
    bool (*receiveBufferEmpty)() = nullptr;
    std::uint8_t (*receiveByte)() = nullptr;
    // A waiting byte at once; else waits `seconds` as the serial unit does
    // (a time-out comes early when the carrier goes).
    TimedByte (*receiveWithTimeout)(int seconds) = nullptr;
    // A waiting byte at once; else waits for one until deadlineMs
    // (monotonic). Gives up early (timedOut) when the carrier goes or a key
    // is waiting.
    TimedByte (*receiveUntil)(pc::clock::Ms deadlineMs) = nullptr;
    // Blocks until a byte is waiting or deadlineMs (monotonic) has passed.
    void (*waitForByteUntil)(pc::clock::Ms deadlineMs) = nullptr;
    // Blocks until everything queued has gone onto the line.
    void (*waitTransmitDrained)() = nullptr;
    // Discards what was received before the last byte sent had left: it
    // cannot be an answer to that byte.
    void (*discardReceivedBeforeSent)() = nullptr;
    // Time one character takes on the line, rounded up.
    pc::clock::Ms (*byteTimeMs)() = nullptr;
    // True when a key is waiting and it is ESC (another waiting key is dropped).
    bool (*escapePressed)() = nullptr;
};

// The serial unit and the keyboard.
Link portLink();

// One wait for a byte, as the sender's and receiver's loops need it: ESC
// and the carrier are looked at first (the keyboard at most every 20 ms
// while bytes stream in), then a byte is awaited until deadlineMs.
enum class Heard : std::uint8_t { Byte, TimedOut, Escape, NoCarrier };
struct Awaited {
    Heard heard = Heard::TimedOut;
    std::uint8_t byte = 0;
};
Awaited awaitByte(const Link& link, pc::clock::Ms deadlineMs);
// The same with the deadline waitMs from now. A byte already waiting is
// taken without reading the clock: the keyboard's interval is measured in
// the time as last read (every wait pass reads it, and bytes arrive only
// at passes), and the deadline is needed only when there is none.
Awaited awaitByteWithin(const Link& link, pc::clock::Ms waitMs);

// Discards input until nothing has arrived for quietMs (or limitMs has
// passed, or the carrier is gone); onByte, when given, sees each byte.
// Returns the number of bytes discarded.
std::uint32_t discardUntilQuiet(const Link& link, pc::clock::Ms quietMs, pc::clock::Ms limitMs,
                                void (*onByte)(std::uint8_t byte, void* context) = nullptr,
                                void* context = nullptr);

// CAN twice, then waits until it has gone out.
void sendCancel(const Link& link);

}  // namespace xhal
