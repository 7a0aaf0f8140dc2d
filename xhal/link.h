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
    // Blocks until a byte is waiting or deadlineMs (monotonic) has passed.
    void (*waitForByteUntil)(pc::clock::Ms deadlineMs) = nullptr;
    // Blocks until everything queued has gone onto the line.
    void (*waitTransmitDrained)() = nullptr;
    // True when a key is waiting and it is ESC (another waiting key is dropped).
    bool (*escapePressed)() = nullptr;
};

// The serial unit and the keyboard.
Link portLink();

}  // namespace xhal
