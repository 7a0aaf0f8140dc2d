/*
 * Converts stored modem strings to the bytes to send, paces them out over the serial port and
 * drives a hang-up to its end. hangUp drops DTR and, if carrier stays, sends the converted hang-up
 * string, then waits and tests again; a failed round shows a window and counts towards the limit.
 * The pauses in that string and the wait between rounds also watch for ESC. Sending and DTR act on
 * the currently open port, so the port passed to hangUp must be that one.
 */
#include "halverin/modem/modem.h"

#include <cstdint>
#include <optional>

#include "halverin/common/flags.h"
#include "halverin/config/config.h"
#include "halverin/messages/prompts.h"
#include "halverin/serial/serial.h"
#include "pc/core/cpu.h"
#include "pc/devices/speaker.h"
#include "ui/frame.h"
#include "ui/keyboard.h"

namespace halverin {

namespace {

constexpr char kLiteralCaret = '\0';  // stands for a "^" until the conversion ends
constexpr std::uint8_t kDtrBit = 0x01;  // modem control register bit 0

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool carrierPresent(int port) { return serialCarrier(port); }

int openPort() { return serialPort.currentPort; }

void hangUpFailedBeeps() {
    for (int beep = 0; beep < 2; ++beep) {
        pc::speaker::tone(800, 150);
        pc::speaker::tone(600, 100);
    }
}

}  // namespace

std::string convertModemString(std::string_view text) {
    std::string s(text);
    // Each pass shortens s by one character. A literal caret is parked as NUL so that the next
    // search does not take it for an escape: "^^^M" becomes NUL and "^M", then NUL and CR, and
    // ends as a caret and CR.
    for (std::size_t p = s.find('^'); p != std::string::npos; p = s.find('^')) {
        if (p + 1 == s.size()) {
            s.erase(p, 1);
        } else if (s[p + 1] == '^') {
            s.erase(p, 1);
            s[p] = kLiteralCaret;
        } else {
            // The result wraps modulo 256: "^M" gives 77 - 64 = 13, and "^1" gives 49 - 64 = -15,
            // stored as 241.
            const auto code = static_cast<std::uint8_t>(static_cast<std::uint8_t>(upperAscii(s[p + 1])) - 64);
            s.replace(p, 2, 1, static_cast<char>(code));
        }
    }
    // This runs after the escapes, so the "#" in "^#" has already been used up as an escape's
    // character.
    for (char& c : s) {
        if (c == kLiteralCaret) {
            c = '^';
        } else if (c == '#') {
            c = '\r';
        }
    }
    if (s.size() > kModemTextMax) s.resize(kModemTextMax);
    return s;
}

namespace {

// Waits ms; true when ESC is pressed meanwhile. Other keys are dropped:
// nothing else reads the keyboard while the modem is hung up.
bool escapeWithin(long ms) {
    // One deadline covers the whole wait, so dropped keys do not lengthen it.
    const pc::clock::Ms end = pc::clock::nowMs() + ms;
    for (;;) {
        const std::optional<int> key = ui::readKeyUntil(end);
        if (!key) return false;
        if (*key == ui::key::Esc) return true;
    }
}

// sendWithPauses; with escaped set, each pause ends early on ESC, which
// also ends the sending (escaped then true).
bool sendPausing(std::string_view text, bool* escaped) {
    for (char c : text) {
        if (c != '~') {
            serialSendByte(static_cast<std::uint8_t>(c));
        } else if (escaped == nullptr) {
            delayMs(kModemPauseMs);
        } else if (escapeWithin(kModemPauseMs)) {
            *escaped = true;
            return false;
        }
    }
    return !carrierPresent(openPort());
}

}  // namespace

bool sendWithPauses(std::string_view text) { return sendPausing(text, nullptr); }

bool modemReady(int port) { return switchNoChecking || serialDataSetReady(port); }

bool dropDtrAndCheck() {
    const std::uint16_t mcr = serialPort.modemControlRegister;
    if (mcr != 0) {
        const std::uint8_t value = pc::inb(mcr);
        // Only the DTR bit changes; the other bits are written back as read.
        if ((value & kDtrBit) != 0) pc::outb(mcr, static_cast<std::uint8_t>(value & ~kDtrBit));
    }
    delayMs(kDtrDropSettleMs);
    return !carrierPresent(openPort());
}

void hangUp(int port) {
    const ModemStrings& strings = configuration.modemStrings;
    if (!carrierPresent(port)) {
        serialSendText(strings.resetString.view());
        return;
    }
    const ColourScheme& colours = configuration.colours;
    int attempts = 1;
    ui::Window window{};
    bool windowOpen = false;
    // ESC gives up at once, as the last attempt would: a line whose carrier
    // never drops (a cable) would otherwise take about 40 s.
    bool escaped = false;
    for (;;) {
        if (!dropDtrAndCheck()) {
            const bool gone = sendPausing(convertModemString(strings.hangUpString.view()), &escaped);
            if (escaped) break;
            if (!gone) {
                // The count starts at 1, so the ninth failure makes it 10 and reaches the limit.
                ++attempts;
                // The old window is closed before the next opens, so at most one is open.
                if (attempts > 2 && windowOpen) ui::closeWindow(window);
                window = showMessageWindow(colours.advisoryForeground, colours.advisoryBackground, kHangingUpText, 0);
                windowOpen = true;
                escaped = escapeWithin(kHangUpRetryWaitMs);
                if (escaped) break;
            }
        }
        if (attempts >= kHangUpAttemptLimit || dropDtrAndCheck()) break;
    }
    if (windowOpen) ui::closeWindow(window);
    // Carrier is read once more, since it may have dropped after the last test; then no warning is
    // given.
    if ((escaped || attempts >= kHangUpAttemptLimit) && carrierPresent(port)) {
        hangUpFailedBeeps();
        showMessageWindow(colours.barErrorForeground, colours.barErrorBackground, kHangUpFailedText, 2);
    }
    serialSendText(convertModemString(strings.resetString.view()));
}

}  // namespace halverin
