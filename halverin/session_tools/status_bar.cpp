/*
 * Builds the text of the status bar, puts it or a notice on row 25, and times the idle wait of the
 * terminal loops. A build first gathers its inputs and hands back the previous text when they are
 * unchanged. The speed and port fields are kept apart from the rest, because outside terminal mode
 * they change only after markStatusBarStale. Drawing is a separate step: showStatusLine takes
 * finished text and drops it while a notice holds the row. The clock functions share the time of
 * the next second, which is also when the idle wait ends.
 */
#include "halverin/session_tools/status_bar.h"

#include <algorithm>
#include <array>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/questions.h"
#include "pc/core/clock.h"
#include "pc/core/wait.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

StatusBarEntry statusBarEntry;
std::string transferSpeedText;

namespace {

constexpr char kBar = static_cast<char>(179);
constexpr std::size_t kSpeedFieldLength = 5;
// The speed takes 7 columns (an "L" and 6, or 7 without the lock), then a blank and 5 for the line
// format, as in "L9600   7-E-2".
constexpr std::size_t kPortFieldLength = 13;
constexpr std::string_view kConnect = "CONNECT";

constexpr std::array<long, 11> kEntrySpeeds = {300, 1200, 2400, 4800, 7200, 9600, 12000, 14400, 19200, 38400, 57600};
// Runs parallel to kEntrySpeeds: the same index must mean the same speed in both. Each text is
// padded to 6 characters, which keeps the port field aligned.
constexpr std::array<std::string_view, 11> kLockedSpeedTexts = {
    "300   ", "1200  ", "2400  ", "4800  ", "7200  ", "9600  ", "12000 ", "14400 ", "19200 ", "38400 ", "57600 "};

// True at the start, so the first build computes both fields.
bool stale = true;
std::string speedField = std::string(kSpeedFieldLength, ' ');
std::string portField = std::string(kPortFieldLength, ' ');

// A speed that is not in the table gets the first text, "300   ".
std::string lockedSpeedText(long speed) {
    for (std::size_t i = 0; i < kEntrySpeeds.size(); ++i)
        if (kEntrySpeeds[i] == speed) return std::string(kLockedSpeedTexts[i]);
    return std::string(kLockedSpeedTexts[0]);
}

// Besides returning the field it sets transferSpeedText, so that text is as old as the last
// recomputed port field. A locked port shows the entry's speed and leaves the text padded ("9600
// "); otherwise the port's last speed is used, unpadded ("2400").
std::string portFieldText() {
    const StatusBarEntry& e = statusBarEntry;
    std::string text;
    if (configuration.modemStrings.portLocked) {
        transferSpeedText = ui::cutTo(lockedSpeedText(e.baudRate), 6);
        text = "L" + transferSpeedText;
    } else {
        transferSpeedText = ui::cutTo(std::to_string(serialPort.lastSpeed), 6);
        text = ui::fitTo(std::to_string(serialPort.lastSpeed), 7);
    }
    text += ' ';
    text += e.dataBits == 7 ? '7' : '8';
    text += '-';
    text += e.parity;
    text += '-';
    text += e.stopBits == 2 ? '2' : '1';
    return ui::fitTo(text, kPortFieldLength);
}

char captureFlag() {
    if (session.captureState == kCaptureOn) return 'C';
    if (session.captureState == kCaptureSuspended) return 'U';
    return ' ';
}

// The order is the priority: an auto-dialler session hides learning, and learning hides a running
// script.
char scriptFlag() {
    if (autoDiallerSession) return 'A';
    if (session.learning) return 'L';
    if (session.scriptRunning) return 'S';
    return ' ';
}

}  // namespace

void markStatusBarStale() { stale = true; }

std::string connectSpeedField(std::string_view connectMessage) {
    std::string rest;
    const std::size_t at = connectMessage.find(kConnect);
    if (at != std::string_view::npos) {
        // Skips the one character after the word. For a bare "CONNECT" this is 8, past the length
        // of 7, so the test below keeps substr from being called out of range.
        const std::size_t from = at + kConnect.size() + 1;
        if (from < connectMessage.size()) rest = std::string(connectMessage.substr(from));
    }
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // Fits to 5 columns, so "115200" becomes "11520", and a message without digits gives 5 blanks.
    return ui::fitTo(rest.substr(0, digits), kSpeedFieldLength);
}

namespace {

// Everything the bar shows is made of: the bar is built again only when one
// of these changes (in terminal mode, once a second for the clock).
struct BarInputs {
    std::string name, connectMessage;
    std::uint16_t baudRate = 0, dataBits = 0, stopBits = 0, lastSpeed = 0;
    char parity = 0;
    bool portLocked = false, terminalMode = false, ansi = false, autoDialler = false, learning = false,
         scriptRunning = false, printer = false;
    std::uint8_t capture = 0;
    std::uint32_t sessionStart = 0, now = 0;
    // A member added here is compared without further work, but readInputs must also fill it, or
    // its changes go unnoticed.
    bool operator==(const BarInputs&) const = default;
};

void readInputs(BarInputs& in, std::uint32_t sessionStart, std::uint32_t now) {
    const StatusBarEntry& e = statusBarEntry;
    // Assigning into the existing strings lets them reuse their storage from build to build.
    in.name.assign(e.name);
    in.connectMessage.assign(session.connectMessage);
    in.baudRate = e.baudRate;
    in.dataBits = e.dataBits;
    in.stopBits = e.stopBits;
    in.parity = e.parity;
    in.lastSpeed = serialPort.lastSpeed;
    in.portLocked = configuration.modemStrings.portLocked;
    in.terminalMode = session.terminalModeActive;
    in.ansi = session.displayType == DisplayType::ansi;
    in.autoDialler = autoDiallerSession;
    in.learning = session.learning;
    in.scriptRunning = session.scriptRunning;
    in.printer = session.printerCaptureOn;
    in.capture = session.captureState;
    in.sessionStart = sessionStart;
    in.now = now;
}

BarInputs builtFrom, current;
std::string built;

}  // namespace

const std::string& buildStatusBarAt(std::uint32_t sessionStart, std::uint32_t now) {
    readInputs(current, sessionStart, now);
    if (!stale && !built.empty() && current == builtFrom) return built;
    // The new inputs become the ones the text is built from; the old ones left in current are
    // overwritten by the next readInputs.
    std::swap(builtFrom, current);
    // Outside terminal mode a changed speed or connect message does cause a rebuild, but with the
    // old two fields until they are marked stale.
    if (stale || session.terminalModeActive) {
        speedField = connectSpeedField(session.connectMessage);
        portField = portFieldText();
        stale = false;
    }
    std::string bar = ui::fitTo(statusBarEntry.name, kStatusNameLength);
    bar += kBar;
    bar += session.displayType == DisplayType::ansi ? "ANSI " : "TTY  ";
    bar += kBar;
    bar += speedField;
    bar += kBar;
    bar += portField;
    bar += kBar;
    bar += formatHms(elapsedSeconds(sessionStart, now));
    bar += kBar;
    bar += formatHms(now);
    bar += kBar;
    bar += captureFlag();
    bar += scriptFlag();
    bar += session.printerCaptureOn ? 'P' : ' ';
    // The pieces add up to 78 characters, so one blank is added. The text is shared, and a caller
    // holding the reference sees it change at the next build.
    built = ui::fitTo(bar, kStatusBarLength);
    return built;
}

std::string buildStatusBar(std::uint32_t sessionStart) { return buildStatusBarAt(sessionStart, secondsSinceMidnight()); }

namespace {
pc::clock::Ms noticeUntilMs = 0;  // row 25 holds a notice until then
}  // namespace

void showStatusLine(std::string_view text) {
    if (pc::clock::nowMs() < noticeUntilMs) return;
    const ui::Attr attr = ui::attr(configuration.colours.barErrorForeground, configuration.colours.barErrorBackground);
    static std::string line;  // shown every pass in terminal mode: built without allocating
    line.assign(1, ' ');
    line.append(text.substr(0, std::min(text.size(), static_cast<std::size_t>(ui::kColumns - 1))));
    line.resize(ui::kColumns, ' ');
    ui::writeText(1, ui::kRows, attr, line);
}

void showStatusNotice(std::string_view text, int seconds) {
    if (!session.statusBarShown) {
        commandMessage(text, seconds);
        return;
    }
    // Lifts an earlier notice, which would otherwise make showStatusLine return without drawing.
    // The new deadline is set after the drawing for the same reason.
    noticeUntilMs = 0;
    showStatusLine(text);
    noticeUntilMs = pc::clock::nowMs() + static_cast<pc::clock::Ms>(seconds) * 1000;
}

void toggleStatusBar() {
    const ui::Cursor at = ui::cursor();
    int row = at.row;
    if (session.statusBarShown) {
        // Blanks the row while it is still outside the text window, so the bar is not left behind
        // as text.
        ui::fillArea(1, ui::kRows, ui::kColumns, ui::kRows, ' ', ui::textAttr());
        ui::setTextWindowRows(1, ui::kRows);
        session.statusBarShown = false;
    } else {
        if (row == ui::kRows) {
            // Must come before the window shrinks: the scroll moves the text on row 25 up to row
            // 24, and the cursor row follows it.
            ui::consolePut('\n');  // the window still reaches row 25: it scrolls
            row = ui::kRows - 1;
        }
        ui::setTextWindowRows(1, ui::kRows - 1);
        session.statusBarShown = true;
    }
    ui::setCursor(at.column, row);
}

namespace {

// The time of day to the second, read from the calendar clock only when the
// next second is due (the loops ask on every pass), and when that is.
pc::clock::Ms nextSecondMs = 0;
std::uint32_t currentSecond = 0;

}  // namespace

std::uint32_t statusBarSecond() {
    const pc::clock::Ms now = pc::clock::nowMs();
    // The second test catches a clock that was set back. A deadline is at most 1000 ms ahead when
    // it is made, so a larger gap means that now has moved backwards.
    if (now >= nextSecondMs || nextSecondMs - now > 1000) {
        const pc::clock::TimeOfDay t = pc::clock::timeOfDay();
        currentSecond = static_cast<std::uint32_t>(t.hour * 3600 + t.minute * 60 + t.second);
        // Aims at the turn of the second: at 37 hundredths the next one is due in 630 ms.
        nextSecondMs = now + 1000 - t.hundredths * 10;
    }
    return currentSecond;
}

void terminalIdleWait() {
    if (serialByteWaiting() || ui::keyPressed()) return;
    // The terminal presents what changed before the wait blocks, coalescing
    // updates to its own pace. Wake when the status bar clock shows the next second.
    statusBarSecond();
    pc::waitUntil(nextSecondMs);
}

}  // namespace halverin
