/*
 * Carries one dialled call from the modem's connect message to the loss of carrier and the
 * bookkeeping after it. runConnectedSession takes the speeds from the message, resets the per-call
 * fields of the shared session record, opens the log and starts or learns the entry's script, then
 * loops over receiving, watchdogs, script and keyboard. The watchdogs do not leave the loop
 * themselves: they hang up, and the loop ends when its carrier test fails. endSession then closes
 * what is still open and passes its results back through entry, tagMarks and keepDialling.
 * dialState.workingConnectStrings must be filled before the call, because the call speed is looked
 * up in it.
 */
#include "halverin/terminal/connected_session.h"

#include <cctype>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/prompts.h"
#include "halverin/script/script.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/status_bar.h"
#include "halverin/terminal/command_keys.h"
#include "halverin/terminal/dialling.h"
#include "halverin/terminal/terminal_mode.h"
#include "pc/core/clock.h"
#include "pc/devices/printer.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

SessionCallSites sessionCallSites;

namespace {

constexpr std::uint8_t kFormFeed = 12;
// With ".CAP" added, the proposal fits a DOS 8.3 file name.
constexpr std::size_t kCaptureBaseNameMax = 8;
constexpr std::size_t kLoggedNameWidth = 30;

// The log of this session: off when the log is disabled or could not be opened.
bool logOpen = false;
// The script file being learnt, for the log lines.
std::string learntScriptPath;

void logLine(bool timeStamped, std::string_view text) {
    if (logOpen && terminalCallSites.writeLogLine) terminalCallSites.writeLogLine(timeStamped, text);
}

// name.extension of a path, as the log names files.
std::string fileNameOf(std::string_view path) {
    const pc::dos::PathParts parts = pc::dos::splitPath(path);
    return parts.name + parts.extension;
}

void showStatusBar() {
    const std::string text = sessionCallSites.buildStatusBar
                                 ? sessionCallSites.buildStatusBar(session.sessionStart)
                                 : terminalStatusBar(session.sessionStart, secondsSinceMidnight());
    showStatusLine(text);
}

void keyboardStep() {
    if (sessionCallSites.onlineKeyboardStep) {
        sessionCallSites.onlineKeyboardStep();
    } else {
        terminalKeyboardStep();
    }
}

// The flag is cleared first, so a session with the log disabled cannot write through a flag left
// from an earlier call.
void openSessionLog() {
    logOpen = false;
    if (!configuration.logEnabled || !terminalCallSites.openLog) return;
    logOpen = terminalCallSites.openLog(true);
}

void closeSessionLog() {
    if (!logOpen) return;
    // Cleared before the close is tried, so the log counts as closed even when closing fails and
    // error 21 is reported.
    logOpen = false;
    if (terminalCallSites.closeLog && !terminalCallSites.closeLog()) ErrorReporter(21, "LOG FILE");
}

// The entry's script runs when its file exists; otherwise it is learnt.
void startScriptOrLearning(const DirectoryEntry& entry) {
    learntScriptPath.clear();
    const std::string name = fieldWithoutNuls(entry.scriptName);
    // An entry without a script name neither runs nor learns one.
    if (name.empty()) return;
    const std::string path = configuration.scriptPath.str() + name + ".SPT";
    if (fileExists(path)) {
        if (sessionCallSites.startScript && sessionCallSites.startScript(path)) {
            session.scriptRunning = true;
            // The first step runs here, ahead of the session loop. It may already drop the
            // carrier, as a failed minimum speed does, and then the loop body is not entered.
            if (sessionCallSites.scriptStep) sessionCallSites.scriptStep();
        }
    } else if (sessionCallSites.startLearning && sessionCallSites.startLearning(entry, path)) {
        session.learning = true;
        learntScriptPath = path;
    }
}

void offerCaptureForNewSystem(const DirectoryEntry& entry) {
    // dialAttempt has already counted this call, so 1 means the first one. An auto dialler session
    // skips the question, which would wait for a key.
    if (entry.numberOfCalls != 1 || autoDiallerSession) return;
    if (askYesNoBottomLine(kNewSystemQuestion) != 'Y') return;
    if (!sessionCallSites.captureNameWindow || !sessionCallSites.openCapture) return;
    const std::string name = sessionCallSites.captureNameWindow(proposedCaptureName(entry));
    if (name.empty()) return;
    if (sessionCallSites.openCapture(name))
        logLine(false, " Capture file for new system : " + fileNameOf(name) + " Opened.");
}

void writeConnectLogLines(const DirectoryEntry& entry) {
    logLine(true, " " + ui::longDateText(pc::clock::date()));
    if (autoDiallerSession) logLine(false, " AUTO DIALLER SESSION");
    logLine(false, connectedToLogLine(entry));
    logLine(false, " Baud " + std::to_string(session.callSpeed));
    if (session.learning) logLine(false, " Learning Script file : " + fileNameOf(learntScriptPath));
}

// The auto dialler's watchdogs: no data for too long, a call too long.
void watchAutoDialler(bool bytesArrived, const DirectoryEntry& entry, int port, std::uint8_t& resultCode) {
    if (!autoDiallerSession) return;
    const std::uint32_t now = secondsSinceMidnight();
    // The quiet period starts again with each pass that finds data, and on the first pass of a
    // session, when noDataStart still holds an old time.
    if (bytesArrived || !session.noDataStarted) {
        session.noDataStart = now;
        session.noDataStarted = true;
    } else if (elapsedSeconds(session.noDataStart, now) >=
               static_cast<std::uint32_t>(configuration.autoDialNoDataMinutes) * 60u) {
        if (terminalCallSites.hangUp) terminalCallSites.hangUp(port);
        resultCode = kResultNoDataOrScriptTimeOut;
        ErrorReporter(8, fieldWithoutNuls(entry.name));
        // Should the loop go round again, the next pass starts a new quiet period instead of
        // reporting the same one twice.
        session.noDataStarted = false;
    }
    // A maximum of 0 switches this limit off. The clock is read afresh, so time spent on the
    // report above counts too; when both limits are reached in one pass, the maximum time result
    // is the one that stays.
    if (session.maximumConnectSeconds > 0 &&
        elapsedSeconds(session.sessionStart, secondsSinceMidnight()) >= session.maximumConnectSeconds) {
        resultCode = kResultMaximumTimeExceeded;
        if (terminalCallSites.hangUp) terminalCallSites.hangUp(port);
        ErrorReporter(30, "");
    }
}

void endSession(DirectoryEntry& entry, TagMarks& tagMarks, int entryIndex, bool& keepDialling,
                ui::CursorShape cursorShape) {
    ui::setKeyHook({});
    endTerminalScreen();
    // Taken before the script, capture and log are closed, so the time they need is not charged to
    // the call.
    const std::uint32_t end = secondsSinceMidnight();
    resetDisplay();
    session.bold = false;
    session.blink = false;
    restoreConfiguredSound();

    if (session.scriptRunning) {
        if (sessionCallSites.stopScript) sessionCallSites.stopScript();
        session.scriptRunning = false;
    }
    if (session.learning) {
        session.learning = false;
        if (sessionCallSites.stopLearning && sessionCallSites.stopLearning(false))
            logLine(false, " Script file : " + fileNameOf(learntScriptPath) + " closed by Halverin.");
    }
    if (session.captureState != kCaptureOff && terminalCallSites.closeCaptureAtEnd) terminalCallSites.closeCaptureAtEnd();

    const std::uint32_t connected = elapsedSeconds(session.sessionStart, end);
    // Added as unsigned numbers, because signed overflow would be undefined behaviour.
    entry.timeOnLine = static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.timeOnLine) + connected);

    // entryIndex counts from 1: index 4 clears tagMarks[3]. An index outside the directory leaves
    // the marks alone.
    if (entryIndex >= 1 && entryIndex <= kDirectoryMaxEntries) tagMarks[static_cast<std::size_t>(entryIndex - 1)] = false;
    // Dialling goes on only when the script rejected the speed under the auto dialler; every other
    // ending stops it.
    keepDialling = session.minimumSpeedFailed && autoDiallerSession;

    if (session.endedWithAltH) {
        logLine(true, " Alt H used to terminate session.");
    } else {
        logLine(true, std::string(" Logged off") + (autoDiallerSession ? " by Auto Dialler." : "."));
    }
    logLine(false, " Time Connected " + formatHms(connected));
    logLine(false, "");
    // Closed after the last log line, since logLine drops text once logOpen is false.
    closeSessionLog();

    // The form feed ejects the page that the printer capture left partly filled.
    if (session.printerCaptureOn) {
        session.printerCaptureOn = false;
        pc::printer::writeByte(kFormFeed);
    }
    ui::setCursorShape(cursorShape);
}

}  // namespace

std::string proposedCaptureName(const DirectoryEntry& entry) {
    std::string base;
    for (char c : fieldText(entry.name)) {
        // isalnum is undefined for negative values, so a character above 127 must pass through
        // unsigned char.
        if (base.size() < kCaptureBaseNameMax && std::isalnum(static_cast<unsigned char>(c))) base += c;
    }
    return base + ".CAP";
}

std::string connectedToLogLine(const DirectoryEntry& entry) {
    const std::string name = fieldText(entry.name);
    // A manually dialled call has no system name of its own, so its number is logged. Trailing
    // NULs go before the padding, which would otherwise count them as visible characters.
    std::string shown = ui::trimRight(name) == kManualEntryName ? fieldText(entry.number) : name;
    while (!shown.empty() && shown.back() == '\0') shown.pop_back();
    return " Connected To " + ui::padRight(shown, kLoggedNameWidth) +
           (throughMercury(entry) ? "(Using MERCURY)" : "(Using BRITISH TELECOM)");
}

void runConnectedSession(std::string_view connectMessage, DirectoryEntry& entry, int port, TagMarks& tagMarks,
                         int entryIndex, bool& keepDialling, std::uint8_t& resultCode) {
    // Kept for endSession, which restores the caller's cursor.
    const ui::CursorShape cursorShape = ui::cursor().shape;
    std::string message = ui::cutTo(connectMessage, kConnectMessageMax);
    session.interceptedKeys = fullKeySet();
    session.extendedKeysDisabled = false;
    ui::clearWindow();
    if (configuration.soundEnabled) playConnectTune();
    ui::consoleWrite(modemReplyShown(entry, message));

    // The window gets the message as received, line ends included, before it is reduced below and
    // before the script takes its first step.
    if (sessionCallSites.resetMatchWindow) sessionCallSites.resetMatchWindow();
    if (sessionCallSites.feedMatchWindow)
        for (char c : message) sessionCallSites.feedMatchWindow(static_cast<std::uint8_t>(c));

    message = connectMessagePart(message);
    assignCut(session.connectMessage, message, kConnectMessageMax);

    // An unlocked port follows the connect message; a locked one keeps its speed. "CONNECT
    // 2400/ARQ" on a port locked at 9600 gives a port speed of 9600 and a call speed of 2400.
    if (!configuration.modemStrings.portLocked) {
        session.portSpeed = portSpeedFromConnect(message, port);
    } else {
        session.portSpeed = serialPort.lastSpeed;
    }
    // Read after the port speed is settled, so that delay is not part of the connected time.
    session.sessionStart = secondsSinceMidnight();

    session.learning = false;
    session.smartGuess = false;
    session.printerCaptureOn = false;
    // Must be cleared before startScriptOrLearning, whose first script step may set it.
    session.minimumSpeedFailed = false;
    session.noDataStarted = false;
    session.echoOn = entry.localEcho;
    session.lineFeedsOn = entry.addLineFeeds;
    session.destructiveBackspaceOn = entry.destructiveBackspace;
    session.displayType = entry.terminalType == 1 ? DisplayType::ansi : DisplayType::teletype;
    resetDisplay();

    // Needed before the script starts, since a minimum speed test compares against it, and before
    // the connect lines log it.
    session.callSpeed = connectSpeedOf(message, dialState.workingConnectStrings);
    session.lineSpeed = session.callSpeed;

    openSessionLog();
    // Comes before the connect lines, which name the learnt file only if session.learning is
    // already set.
    startScriptOrLearning(entry);
    writeConnectLogLines(entry);

    ui::showCursor(true);
    session.statusBarShown = true;
    session.endedWithAltH = false;
    terminalEntryName = fieldShown(entry.name);
    statusBarEntry = StatusBarEntry{.name = terminalEntryName,
                                    .baudRate = entry.baudRate,
                                    .parity = entry.parity,
                                    .dataBits = entry.dataBits,
                                    .stopBits = entry.stopBits};
    markStatusBarStale();
    const ui::Attr bar = ui::attr(configuration.colours.barErrorForeground, configuration.colours.barErrorBackground);
    ui::writeText(1, ui::kRows, bar, ui::fitTo(" Connected to " + fieldShown(entry.name), ui::kColumns));
    // Asked before the command key hook is installed, so the answer does not pass through it.
    offerCaptureForNewSystem(entry);

    installCommandKeyHook();
    startTerminalScreen();
    // A call that ALT-H ended on a line that keeps carrier is over all the same.
    while (serialCarrier(port) && lineOnline()) {
        if (session.statusBarShown && !serialByteWaiting()) showStatusBar();
        // Sampled before receiveStep takes the bytes; afterwards the watchdog could mistake a busy
        // line for a silent one.
        const bool bytesArrived = serialByteWaiting();
        receiveStep();
        watchAutoDialler(bytesArrived, entry, port, resultCode);
        if (session.scriptRunning && sessionCallSites.scriptStep &&
            sessionCallSites.scriptStep() == kScriptTimeOutMarker) {
            // Records the time-out without ending the session; the loop still runs until the line
            // is gone.
            resultCode = kResultNoDataOrScriptTimeOut;
        }
        keyboardStep();
        terminalIdleWait();
    }
    // Bytes that came in together with the carrier loss are still waiting here, because the loop
    // stopped before reading them.
    showRestAfterCarrierLoss();

    endSession(entry, tagMarks, entryIndex, keepDialling, cursorShape);
}

}  // namespace halverin
