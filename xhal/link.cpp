/*
 * Ties the Link table to the serial unit and the keyboard, and holds the waits that the transfer
 * loops are built on. awaitByteWithin takes a waiting byte by a short path and otherwise hands
 * over to awaitByte, which looks at ESC and the carrier before it blocks in the link. The two
 * share nextKeyCheckMs, which spaces out the looks at the keyboard.
 */
#include "xhal/link.h"

#include "pc/core/wait.h"
#include "ui/keyboard.h"
#include "xhal/screen.h"
#include "xhal/transfer_port.h"
#include "xhal/xmodem.h"

namespace xhal {

namespace {

// The keyboard is looked at no more often than this while bytes stream in.
constexpr pc::clock::Ms kKeyCheckIntervalMs = 20;
// The time at which the keyboard is due for its next look; 0 means at once. It belongs to the file
// and not to a Link, so it carries over from one transfer to the next.
pc::clock::Ms nextKeyCheckMs = 0;

TimedByte receivePortUntil(pc::clock::Ms deadlineMs) {
    // A byte already in the ring wins even when the deadline has passed.
    if (!receiveBufferEmpty()) return {receiveByte(), false};
    for (;;) {
        // Everything that can deliver an interrupt comes before the look at
        // the ring, so a byte taken in meanwhile ends the wait.
        const bool key = ui::keyPressed();
        const bool carrier = carrierPresent();
        const pc::clock::Ms nowMs = pc::clock::nowMs();
        if (!receiveBufferEmpty()) return {receiveByte(), false};
        // timedOut stands for three causes here: a key, a lost carrier or the deadline. awaitByte
        // sorts them out afterwards.
        if (key || !carrier || nowMs >= deadlineMs) return {0, true};
        pc::waitUntil(deadlineMs);
    }
}

}  // namespace

Link portLink() {
    Link link;
    link.carrierPresent = carrierPresent;
    link.sendByte = sendByte;
    link.receiveBufferEmpty = receiveBufferEmpty;
    link.receiveByte = receiveByte;
    link.receiveWithTimeout = [](int seconds) { return receiveWithTimeout(seconds); };
    link.receiveUntil = receivePortUntil;
    link.waitForByteUntil = waitForByteUntil;
    link.waitTransmitDrained = waitTransmitDrained;
    link.discardReceivedBeforeSent = discardReceivedBeforeSent;
    link.byteTimeMs = characterTimeMs;
    link.escapePressed = escapePressed;
    return link;
}

Awaited awaitByte(const Link& link, pc::clock::Ms deadlineMs) {
    for (;;) {
        const pc::clock::Ms nowMs = pc::clock::nowMs();
        const bool waiting = !link.receiveBufferEmpty();
        // After a look at 100 ms the next is due at 120: bytes waiting at 101 to 119 ms are taken
        // here, and at 120 ESC and the carrier come first again.
        if (waiting && nowMs < nextKeyCheckMs) return {Heard::Byte, link.receiveByte()};
        nextKeyCheckMs = nowMs + kKeyCheckIntervalMs;
        if (link.escapePressed()) return {Heard::Escape};
        if (!link.carrierPresent()) return {Heard::NoCarrier};
        const TimedByte got = link.receiveUntil(deadlineMs);
        if (!got.timedOut) return {Heard::Byte, got.byte};
        if (!link.carrierPresent()) return {Heard::NoCarrier};
        if (pc::clock::nowMs() >= deadlineMs) return {Heard::TimedOut};
        // A key ended the wait: the next round looks at it.
        nextKeyCheckMs = 0;
    }
}

Awaited awaitByteWithin(const Link& link, pc::clock::Ms waitMs) {
    if (!link.receiveBufferEmpty() && pc::clock::lastReadUs() / 1000 < nextKeyCheckMs)
        return {Heard::Byte, link.receiveByte()};
    return awaitByte(link, pc::clock::nowMs() + waitMs);
}

std::uint32_t discardUntilQuiet(const Link& link, pc::clock::Ms quietMs, pc::clock::Ms limitMs,
                                void (*onByte)(std::uint8_t, void*), void* context) {
    const pc::clock::Ms startMs = pc::clock::nowMs();
    pc::clock::Ms lastByteMs = startMs;
    std::uint32_t discarded = 0;
    for (;;) {
        while (!link.receiveBufferEmpty()) {
            const std::uint8_t byte = link.receiveByte();
            if (onByte != nullptr) onByte(byte, context);
            ++discarded;
            lastByteMs = pc::clock::nowMs();
        }
        const pc::clock::Ms nowMs = pc::clock::nowMs();
        // Quiet counts from the last byte, or from the start if none came: with quietMs 250, a
        // byte at 200 ms moves the end to 450. limitMs keeps a chattering line from holding the
        // caller for good.
        if (nowMs - lastByteMs >= quietMs || nowMs - startMs >= limitMs || !link.carrierPresent()) return discarded;
        link.waitForByteUntil(lastByteMs + quietMs);
    }
}

void sendCancel(const Link& link) {
    link.sendByte(kCan);
    link.sendByte(kCan);
    // Both bytes must have left before the caller goes on to end the transfer.
    link.waitTransmitDrained();
}

}  // namespace xhal
