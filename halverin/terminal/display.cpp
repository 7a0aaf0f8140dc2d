#include "halverin/terminal/display.h"

#include <algorithm>

#include "halverin/serial/serial.h"
#include "halverin/terminal/session.h"
#include "pc/core/machine.h"
#include "pc/devices/printer.h"
#include "pc/core/wait.h"
#include "ui/video.h"

namespace halverin {

DisplayFeeds displayFeeds;
EscapeParser escapeParser;
SavedCursor savedCursor;

namespace {

constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kEscape = 27;
constexpr int kScrolledMarkRow = 24;

// Bytes of a control sequence after "ESC [": parameter bytes 30h-3Fh and
// intermediate bytes 20h-2Fh, then one final byte 40h-7Eh.
constexpr std::uint8_t kIntermediateFirst = 0x20;
constexpr std::uint8_t kIntermediateLast = 0x2F;
constexpr std::uint8_t kParameterLast = 0x3F;
constexpr std::uint8_t kFinalFirst = 0x40;
constexpr std::uint8_t kFinalLast = 0x7E;

constexpr ui::Attr kIntensity = 0x08;
constexpr ui::Attr kBlinkBit = 0x80;
constexpr ui::Attr kPlainAttr = 7;  // light grey on black

// PC colours of ANSI colours 0-7: black, red, green, yellow, blue, magenta, cyan, white.
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 14, 1, 5, 3, 15};

// Decimal value of an all-digit text, saturated; empty or anything else is 0.
int readNumber(std::string_view digits) {
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = std::min(value * 10 + (c - '0'), 9999);
    }
    return value;
}

// Splits a parameter text at ";": the part up to the next ";" or the end.
// Every ";" starts a further part, so "1;" is the parts "1" and "".
struct Parts {
    std::string_view rest;
    bool more = true;
    std::string_view next() {
        std::size_t end = rest.find(';');
        std::string_view part = rest.substr(0, end);
        more = end != std::string_view::npos;
        rest = more ? rest.substr(end + 1) : std::string_view{};
        return part;
    }
};

std::string_view firstTwo(std::string_view part) { return part.substr(0, 2); }

int windowWidth() {
    ui::TextWindow w = ui::textWindow();
    return w.right - w.left + 1;
}

int windowHeight() {
    ui::TextWindow w = ui::textWindow();
    return w.bottom - w.top + 1;
}

// Moves to column, row of the window; a target outside it leaves the cursor.
void moveWithinWindow(int column, int row) {
    if (column < 1 || column > windowWidth() || row < 1 || row > windowHeight()) return;
    ui::gotoXY(column, row);
}

// One part of an ESC [ ... m sequence applied to the attribute, in the way
// the DOS text colour calls do it: a foreground clears blink, a background
// keeps only its low three bits.
ui::Attr applyAttributePart(ui::Attr attr, int value, bool& bold, bool& blink) {
    auto foreground = [](ui::Attr a, int colour) { return static_cast<ui::Attr>((a & 0x70) | (colour & 0x0F)); };
    auto background = [](ui::Attr a, int colour) {
        return static_cast<ui::Attr>((a & 0x8F) | ((colour & 7) << 4));
    };
    switch (value) {
        case 0:  // everything off
            attr = kPlainAttr;
            bold = false;
            blink = false;
            break;
        case 1:  // bold: intensity bit
            bold = true;
            break;
        case 5:  // blink: bit 7
            blink = true;
            break;
        case 7: {  // reverse: background (blink bit as intensity) becomes the foreground
            int oldForeground = attr & 0x0F;
            int oldBackground = attr >> 4;
            attr = background(foreground(attr, oldBackground), oldForeground);
            break;
        }
        case 8:  // hidden: black on black
            attr = 0;
            break;
        default:
            if (value >= 30 && value <= 37) attr = foreground(attr, kAnsiColour[value - 30]);
            if (value >= 40 && value <= 47) attr = background(attr, kAnsiColour[value - 40]);
            break;
    }
    attr = bold ? (attr | kIntensity) : (attr & ~kIntensity);
    if (blink) attr |= kBlinkBit;
    return attr;
}

void setAttributes(std::string_view parameters) {
    ui::Attr attr = ui::textAttr();
    Parts parts{parameters};
    while (parts.more) {
        attr = applyAttributePart(attr, readNumber(firstTwo(parts.next())), session.bold, session.blink);
    }
    ui::setTextAttr(attr);
}

void appendToSequence(std::uint8_t byte) {
    EscapeParser& p = escapeParser;
    if (p.length < p.text.size()) p.text[p.length++] = static_cast<char>(byte);
}

// The next byte of a started sequence.
void continueSequence(std::uint8_t byte) {
    EscapeParser& p = escapeParser;
    if (p.phase == EscapePhase::afterEscape) {
        if (byte != '[') {
            // Not a sequence: both shown as characters, nothing else sees them.
            p.phase = EscapePhase::none;
            ui::consolePut(kEscape);
            ui::consolePut(byte);
            return;
        }
        p.phase = EscapePhase::inSequence;
        appendToSequence(byte);
        return;
    }
    if (isSequenceFinal(byte)) {
        p.phase = EscapePhase::none;
        p.text[std::min(p.length, p.text.size() - 1)] = static_cast<char>(byte);
        std::size_t length = std::min(p.length + 1, p.text.size());
        p.length = 0;
        performSequence(std::string_view(p.text.data(), length));
        return;
    }
    if (!isSequenceByte(byte)) {
        // Not part of a control sequence: the sequence is dropped and the byte
        // is received as it stands (ESC starts a new one, CR moves the cursor).
        p.phase = EscapePhase::none;
        p.length = 0;
        receiveByte(byte);
        return;
    }
    // Parameter bytes beyond the limit are dropped; the last slot is kept for the final.
    if (p.length < p.text.size() - 1) p.text[p.length++] = static_cast<char>(byte);
}

// The number of rows the line was last told (0: not yet in this session).
int toldRows = 0;

void tellWindowSize() {
    const int rows = session.statusBarShown ? ui::kRows - 1 : ui::kRows;
    if (rows == toldRows || !serialPort.open) return;
    pc::setWindowSize(serialPort.currentPort, ui::kColumns, rows);
    toldRows = rows;
}

void startSequence() {
    escapeParser.phase = EscapePhase::afterEscape;
    escapeParser.length = 0;
    escapeParser.lastByteMs = pc::clock::readMs();
    appendToSequence(kEscape);
}

}  // namespace

bool isSequenceFinal(std::uint8_t byte) { return byte >= kFinalFirst && byte <= kFinalLast; }

bool isSequenceByte(std::uint8_t byte) { return byte >= kIntermediateFirst && byte <= kParameterLast; }

bool sequencePending() { return escapeParser.phase != EscapePhase::none; }

void resetDisplay() {
    session.bold = false;
    session.blink = false;
    escapeParser = EscapeParser{};
    savedCursor = SavedCursor{};
    toldRows = 0;
}

void displayByte(std::uint8_t byte) {
    if (byte != kTab && byte != kFormFeed) ui::consolePut(byte);
    if (displayFeeds.matchWindow != nullptr) displayFeeds.matchWindow(byte);
    if (displayFeeds.scanReceived != nullptr) displayFeeds.scanReceived(byte);
    if (displayFeeds.captureByte != nullptr) displayFeeds.captureByte(byte);
    if (session.printerCaptureOn) pc::printer::writeByte(byte);
}

void receiveByte(std::uint8_t byte) {
    if (sequencePending()) {
        continueSequence(byte);
        return;
    }
    if (byte == kTab) ui::consoleWrite("        ");
    if (byte == kFormFeed) ui::clearWindow();
    if ((byte == kReturn || byte == kLineFeed) && ui::cursor().row == kScrolledMarkRow) session.scrolledMark = true;
    if (byte == kReturn && session.lineFeedsOn) {
        ui::consoleWrite("\r\n");
        if (displayFeeds.captureLineEnd != nullptr) displayFeeds.captureLineEnd();
        return;
    }
    if (session.displayType == DisplayType::teletype) {
        ui::setTextAttr(kPlainAttr);
        displayByte(byte);
    } else if (byte == kEscape) {
        startSequence();
    } else {
        displayByte(byte);
    }
}

void handleEscape() {
    while (sequencePending()) {
        std::uint8_t byte = 0;
        if (serialReceiveByte(byte)) {
            escapeParser.lastByteMs = pc::clock::nowMs();
            continueSequence(byte);
            continue;
        }
        if (!serialCarrier(serialPort.currentPort)) return;
        pc::clock::Ms deadlineMs = escapeParser.lastByteMs + kEscapeGapMs;
        if (pc::clock::nowMs() >= deadlineMs) return;
        pc::waitUntil(deadlineMs);
    }
}

void receiveStep() {
    tellWindowSize();
    for (;;) {
        if (sequencePending()) {
            handleEscape();
            if (sequencePending()) break;  // the rest comes in a later step
            continue;
        }
        std::uint8_t byte = 0;
        if (!serialReceiveByte(byte)) break;
        receiveByte(byte);
    }
    session.cursorColumn = static_cast<std::uint8_t>(ui::whereX());
}

void showRestAfterCarrierLoss() {
    const long gapMs = kQuietCharacterTimes * serialQuietGapMs();
    const pc::clock::Ms until = pc::clock::nowMs() + kRestAfterCarrierLossMs;
    do {
        receiveStep();
        delayMs(gapMs);
    } while (serialByteWaiting() && pc::clock::nowMs() < until);
}

void performSequence(std::string_view text) {
    if (text.size() < 3 || text[0] != kEscape || text[1] != '[') return;
    const char final = text.back();
    const std::string_view parameters = text.substr(2, text.size() - 3);
    // Intermediate bytes make it another function than the one its final names.
    for (char c : parameters) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= kIntermediateFirst && byte <= kIntermediateLast) return;
    }
    const int column = ui::whereX();
    const int row = ui::whereY();
    // Count of a cursor move: 1 when no parameter is given.
    const int count = parameters.empty() ? 1 : readNumber(parameters);
    switch (final) {
        case 'A':  // up
            if (row > 1) moveWithinWindow(column, row - count);
            break;
        case 'B':  // down
            if (row < windowHeight()) moveWithinWindow(column, row + count);
            break;
        case 'C':  // right
            if (column < windowWidth()) moveWithinWindow(column + count, row);
            break;
        case 'D':  // left
            if (column > 1) moveWithinWindow(column - count, row);
            break;
        case 'H':  // position: row;column, at most two digits each, 0 or missing is 1
        case 'f': {
            Parts parts{parameters};
            int targetRow = readNumber(firstTwo(parts.next()));
            int targetColumn = readNumber(firstTwo(parts.next()));
            moveWithinWindow(std::max(targetColumn, 1), std::max(targetRow, 1));
            break;
        }
        case 'J':  // clear the window and home, whatever the parameter
            ui::clearWindow();
            break;
        case 'K':  // clear to the end of the line, whatever the parameter
            ui::clearToEndOfLine();
            break;
        case 'm':  // attributes
            setAttributes(parameters);
            break;
        case 's':  // save the cursor position
            savedCursor = SavedCursor{column, row};
            break;
        case 'u':  // back to the saved position
            moveWithinWindow(savedCursor.column, savedCursor.row);
            break;
        default:  // I h n p, and every other final: no effect
            break;
    }
}

std::string_view ansiKeySequence(int key) {
    switch (key) {
        case 200: return "\x1b[A";  // Up
        case 208: return "\x1b[B";  // Down
        case 205: return "\x1b[C";  // Right
        case 203: return "\x1b[D";  // Left
        case 199: return "\x1b[H";  // Home
        case 207: return "\x1b[K";  // End
        case 138: return "\x1b[M";  // CTRL-Page Up
        case 211: return "\x7f";    // Delete
        case 246: return "\x1b[H\x1b[2J";  // CTRL-Page Down
        default: return {};
    }
}

bool sendAnsiKey(int key) {
    if (session.displayType != DisplayType::ansi) return false;
    std::string_view bytes = ansiKeySequence(key);
    if (bytes.empty()) return false;
    serialSendText(bytes);
    return true;
}

}  // namespace halverin
