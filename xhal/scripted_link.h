#pragma once
// Tests only: a Link to a scripted peer on the virtual clock. Bytes reach the
// program at the times the script gives; every byte the program sends is
// recorded and handed to the peer's reaction, which may schedule answers.
// Waits move the virtual clock, so a 10-second time-out costs nothing.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "pc/core/clock.h"
#include "xhal/link.h"

namespace xhal::testing {

struct Arrival {
    pc::clock::Ms atMs = 0;
    std::uint8_t byte = 0;
};

struct Peer {
    std::deque<Arrival> incoming;  // toward the program, in time order
    std::vector<std::uint8_t> sent;  // from the program
    std::function<void(std::uint8_t)> onByte;  // called for every byte sent
    // From this time on the carrier is gone and nothing more arrives.
    pc::clock::Ms carrierLostAtMs = pc::clock::kNever;
    pc::clock::Ms escapeAtMs = pc::clock::kNever;
};

inline Peer& peer() {
    static Peer instance;
    return instance;
}

inline void resetPeer() {
    peer() = Peer{};
    pc::clock::useVirtual({2026, 1, 1, 4}, {12, 0, 0, 0});
}

// Bytes that reach the program delayMs from now, one millisecond apart
// (after anything already scheduled).
inline void deliver(const std::vector<std::uint8_t>& bytes, pc::clock::Ms delayMs = 0) {
    pc::clock::Ms atMs = pc::clock::readMs() + delayMs;
    if (!peer().incoming.empty()) atMs = std::max(atMs, peer().incoming.back().atMs + 1);
    for (std::uint8_t byte : bytes) peer().incoming.push_back({atMs++, byte});
}

inline bool byteReady() {
    return !peer().incoming.empty() && peer().incoming.front().atMs <= pc::clock::readMs() &&
           peer().incoming.front().atMs < peer().carrierLostAtMs;
}

inline pc::clock::Ms nextArrivalMs() {
    if (peer().incoming.empty() || peer().incoming.front().atMs >= peer().carrierLostAtMs) return pc::clock::kNever;
    return peer().incoming.front().atMs;
}

inline std::uint8_t takeByte() {
    std::uint8_t byte = peer().incoming.front().byte;
    peer().incoming.pop_front();
    return byte;
}

inline Link scriptedLink() {
    Link link;
    link.carrierPresent = [] { return pc::clock::readMs() < peer().carrierLostAtMs; };
    link.sendByte = [](std::uint8_t byte) {
        peer().sent.push_back(byte);
        if (peer().onByte) peer().onByte(byte);
    };
    link.receiveBufferEmpty = [] { return !byteReady(); };
    link.receiveByte = []() -> std::uint8_t { return byteReady() ? takeByte() : 0; };
    link.receiveWithTimeout = [](int seconds) -> TimedByte {
        if (byteReady()) return {takeByte(), false};
        // Times out when the seconds field reaches now + seconds.
        const pc::clock::Ms nowMs = pc::clock::readMs();
        const pc::clock::Ms deadlineMs = nowMs - pc::clock::timeOfDay().hundredths * 10 + seconds * 1000;
        const pc::clock::Ms arrivalMs = nextArrivalMs();
        if (arrivalMs <= deadlineMs) {
            pc::clock::advanceToMs(arrivalMs);
            return {takeByte(), false};
        }
        pc::clock::advanceToMs(std::max(nowMs, std::min(deadlineMs, peer().carrierLostAtMs)));
        return {0, true};
    };
    // Ends early at the carrier's loss and at a pending ESC, as a key does on the port.
    link.receiveUntil = [](pc::clock::Ms deadlineMs) -> TimedByte {
        if (byteReady()) return {takeByte(), false};
        const pc::clock::Ms nowMs = pc::clock::readMs();
        const pc::clock::Ms arrivalMs = nextArrivalMs();
        const pc::clock::Ms endMs = std::min({deadlineMs, peer().carrierLostAtMs, std::max(nowMs, peer().escapeAtMs)});
        if (arrivalMs <= endMs) {
            pc::clock::advanceToMs(arrivalMs);
            return {takeByte(), false};
        }
        pc::clock::advanceToMs(std::max(nowMs, endMs));
        return {0, true};
    };
    // Sending takes no time here: everything that has arrived was there before.
    link.discardReceivedBeforeSent = [] {
        while (byteReady()) takeByte();
    };
    link.byteTimeMs = []() -> pc::clock::Ms { return 1; };
    link.waitForByteUntil = [](pc::clock::Ms deadlineMs) {
        pc::clock::advanceToMs(std::min(deadlineMs, nextArrivalMs()));
    };
    link.waitTransmitDrained = [] {};
    link.escapePressed = [] {
        if (pc::clock::readMs() < peer().escapeAtMs) return false;
        peer().escapeAtMs = pc::clock::kNever;
        return true;
    };
    return link;
}

}  // namespace xhal::testing
