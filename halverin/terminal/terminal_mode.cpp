#include "halverin/terminal/terminal_mode.h"

#include <algorithm>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/prompts.h"
#include "halverin/modem/modem.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/status_bar.h"
#include "halverin/terminal/command_keys.h"
#include "pc/core/clock.h"
#include "pc/devices/printer.h"
#include "pc/devices/speaker.h"
#include "pc/core/wait.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

// Calls into other modules go through this table, so that they can be replaced, as the test
// fixture does with hangUp. Each call made here tests its slot first; an empty slot means the step
// is skipped or a plain fallback is used.
TerminalCallSites terminalCallSites{
    .hangUp = hangUp, .modemReady = modemReady, .convertModemString = convertModemString};
std::string terminalEntryName(kEntryNameLength, ' ');

namespace {

constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kFormFeed = 12;
constexpr int kTextColour = 7;
constexpr std::size_t kMinimumConnectLine = 13;
constexpr std::size_t kMinimumNameLength = 4;
constexpr pc::clock::Ms kSpeedSettleMs = 1000;
constexpr pc::clock::Ms kNoCarrierHoldMs = 2000;

// The line settings terminal mode opens the port with, and the settings a
// connection takes over as its entry.
const DirectoryDefaults& defaults() { return configuration.directoryDefaults; }

int configuredPort() { return configuration.portNumber; }

bool carrier() { return lineOnline(); }

// Logging for this terminal screen: off when the log module is absent or failed.
bool logOpen = false;

// Drops the text when no log is open, so callers need not ask.
void logLine(bool timeStamped, std::string_view text) {
    if (logOpen && terminalCallSites.writeLogLine) terminalCallSites.writeLogLine(timeStamped, text);
}

// The connect strings after the escape conversion, built on entering terminal mode.
std::array<std::string, 11> workingStrings;

// Until a connection has taken its display settings, a receive step shows
// bytes only up to the end of the line holding the connect message, so that
// what the remote sends at once after it is shown with the connection's
// display type.
bool holdAfterConnectLine = false;
std::string lineSoFar;          // received since the last line end, up to 255
bool connectLineEnded = false;  // the last byte shown ended a line holding "CONNECT"
pc::clock::Ms connectLineEndedMs = 0;
// How long what follows a connect line waits for the carrier that comes with it.
constexpr pc::clock::Ms kCarrierAfterConnectLineMs = 1000;

void receiveUpToConnectLineEnd() {
    if (connectLineEnded) return;
    std::uint8_t byte = 0;
    while (!sequencePending() && serialReceiveByte(byte)) {
        receiveByte(byte);
        if (byte == kReturn || byte == '\n') {
            connectLineEnded = lineSoFar.find("CONNECT") != std::string::npos;
            if (connectLineEnded) connectLineEndedMs = pc::clock::nowMs();
            lineSoFar.clear();
            if (connectLineEnded) break;
        } else if (lineSoFar.size() < kConnectMessageMax) {
            lineSoFar += static_cast<char>(byte);
        }
    }
    // A sequence started offline (ANSI chosen by a command key) is completed as usual.
    if (sequencePending()) receiveStep();
    session.cursorColumn = static_cast<std::uint8_t>(ui::whereX());
}

// The modem's NO CARRIER is on the screen while carrier is still up (it
// drops a moment later): keys typed on seeing it are for terminal mode off
// line, not for the dead call. They wait, for kNoCarrierHoldMs at most (the
// text may have come from the remote system after all).
pc::clock::Ms noCarrierSeenMs = 0;

// Row r of the screen reads text between blanks (looked at every pass: no copies).
bool rowReads(int row, std::string_view text) {
    const ui::Cell* cells = &ui::screen().cells[static_cast<std::size_t>(row - 1) * ui::kColumns];
    auto blank = [](const ui::Cell& c) { return c.ch == ' ' || c.ch == 0; };
    int first = 0, last = ui::kColumns;
    while (first < last && blank(cells[first])) ++first;
    while (last > first && blank(cells[last - 1])) --last;
    if (static_cast<std::size_t>(last - first) != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (cells[first + static_cast<int>(i)].ch != static_cast<std::uint8_t>(text[i])) return false;
    return true;
}

bool keysHeldForNoCarrier() {
    const int row = ui::cursor().row;
    bool shown = false;
    for (int r : {row, row - 1})
        if (r >= 1 && rowReads(r, "NO CARRIER")) shown = true;
    if (!shown) {
        noCarrierSeenMs = 0;
        return false;
    }
    const pc::clock::Ms now = pc::clock::nowMs();
    if (noCarrierSeenMs == 0) noCarrierSeenMs = now;
    if (now - noCarrierSeenMs >= kNoCarrierHoldMs) return false;
    pc::waitUntil(noCarrierSeenMs + kNoCarrierHoldMs);  // carrier's drop, a byte or a key ends it
    return true;
}

// After a connect line without carrier yet: true while the rest is held for
// the carrier (blocking until something happens); false once it is given up.
bool waitForCarrierAfterConnectLine() {
    const pc::clock::Ms until = connectLineEndedMs + kCarrierAfterConnectLineMs;
    if (!connectLineEnded || pc::clock::nowMs() >= until) return false;
    if (!ui::keyPressed()) {
        ui::terminal::present();
        pc::waitUntil(until);
    }
    return true;
}

void installCommandHook() { installCommandKeyHook(); }

void installEmptyHook() { ui::setKeyHook({}); }

// Codes outside 0-255 count as intercepted and never reach test(), which throws for a position
// beyond the set.
bool intercepted(int key) { return key < 0 || key > 255 || session.interceptedKeys.test(static_cast<std::size_t>(key)); }

bool openPortWithDefaults() {
    return openConfiguredPort(configuredPort(), defaults().baudRate, defaults().parity, defaults().dataBits,
                              defaults().stopBits);
}

std::string portNumberText() { return std::to_string(configuredPort()); }

void setOfflineSessionDefaults() {
    session.echoOn = false;
    session.lineFeedsOn = false;
    session.destructiveBackspaceOn = true;
    session.displayType = DisplayType::teletype;
    session.statusBarShown = true;
    ui::showCursor(true);
    ui::setTextAttr(static_cast<ui::Attr>(kTextColour));
}


void closeLogIfOpen() {
    if (!logOpen) return;
    // Cleared before the close, so a second call does nothing. A failed close also turns logging
    // off in the configuration.
    logOpen = false;
    // closeLog reports its own failure.
    if (terminalCallSites.closeLog && !terminalCallSites.closeLog()) configuration.logEnabled = false;
}

// For the exits before the loop, where no key hook is installed yet and only the log and the mode
// flag need undoing.
void leaveWithoutLoop() {
    closeLogIfOpen();
    session.terminalModeActive = false;
}

}  // namespace

// Takes the trailing run of digits, blanks and hyphens: "ATDT555-1234\r" is scanned backwards to
// the last T and gives "555-1234". The auto answer name passes through unchanged.
std::string dialledNumberOf(std::string_view text) {
    if (text == kAutoAnswerName) return std::string(text);
    std::string s;
    for (char c : text)
        if (c != '\r') s += c;
    std::size_t start = 0;
    // The final character is never examined.
    for (std::size_t i = s.size() >= 2 ? s.size() - 1 : 0; i-- > 0;) {
        const char c = s[i];
        if (c != ' ' && c != '-' && (c < '0' || c > '9')) {
            start = i + 1;
            break;
        }
    }
    return ui::trim(std::string_view(s).substr(start));
}

// Returns the host a dial command names, or an empty string for a telephone number or a line that
// isn't a dial command. "ATDTmybbs" gives "mybbs". In "AT&D2DT555" the D after & is passed over,
// the next one starts the number 555, and the result is empty.
std::string dialledHostOf(std::string_view text) {
    std::string line;
    for (char c : text)
        if (c != '\r') line += c;
    line = ui::trim(line);
    if (line.size() < 2 || ui::upperCase(line.substr(0, 2)) != "AT") return {};
    // The dial command: the first D that is not &D; the rest of the line is what it dials.
    std::size_t at = 2;
    while (at < line.size() && !((line[at] == 'D' || line[at] == 'd') && line[at - 1] != '&')) ++at;
    // No dial command was found, as in "ATZ".
    if (at >= line.size()) return {};
    std::string dialled = ui::trim(std::string_view(line).substr(at + 1));
    if (!dialled.empty() && std::string_view("TtPp").find(dialled.front()) != std::string_view::npos)
        dialled = ui::trim(std::string_view(dialled).substr(1));
    // A closing semicolon belongs to the dial command, not to the name.
    if (!dialled.empty() && dialled.back() == ';') dialled.pop_back();
    // Characters of a telephone number; anything else names a host.
    const bool number = std::all_of(dialled.begin(), dialled.end(), [](char c) {
        return (c >= '0' && c <= '9') || std::string_view(" -,*#()+Ww").find(c) != std::string_view::npos;
    });
    return number ? std::string{} : dialled;
}

// The host is tried first because the number scan would cut a name short: "ATDTmybbs" would leave
// only "s".
std::string connectionNameOf(std::string_view text) {
    std::string host = dialledHostOf(text);
    return host.empty() ? dialledNumberOf(text) : host;
}

std::string findConnectLine() {
    // Searches upwards from the cursor, so the newest connect message wins over older ones still
    // on the screen.
    for (int row = ui::cursor().row; row >= 1; --row) {
        const std::string text = ui::rowText(row);
        if (text.find("CONNECT") != std::string::npos) return ui::trim(text);
    }
    return {};
}

std::string connectMessagePart(std::string_view message) {
    const std::size_t at = message.find("CONNECT");
    // A message without the word is kept from its start; either way it ends before the first CR,
    // so "\r\nCONNECT 2400\r\n" gives "CONNECT 2400".
    std::string_view part = at == std::string_view::npos ? message : message.substr(at);
    const std::size_t cr = part.find('\r');
    if (cr != std::string_view::npos) part = part.substr(0, cr);
    return std::string(part);
}

// The match with the highest index wins. If "CONNECT 1200" comes before "CONNECT 12000" in the
// table, the message "CONNECT 12000" contains both and the later one decides. Index 0 isn't
// compared, as 300 is the result when nothing matches.
std::uint16_t connectSpeedOf(std::string_view message, const std::array<std::string, 11>& connectStrings) {
    std::uint16_t speed = 300;
    for (std::size_t i = 1; i < connectStrings.size(); ++i) {
        // An empty string would be found in every message, so unused entries are skipped.
        if (!connectStrings[i].empty() && message.find(connectStrings[i]) != std::string_view::npos) {
            speed = static_cast<std::uint16_t>(kConnectSpeeds[i]);
        }
    }
    return speed;
}

std::array<std::string, 11> workingConnectStrings() {
    std::array<std::string, 11> strings;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const std::string stored(std::string_view(configuration.modemStrings.connectStrings[i]));
        strings[i] = terminalCallSites.convertModemString ? terminalCallSites.convertModemString(stored) : stored;
        // Cut after the conversion, since the limit is meant for the converted text.
        strings[i] = ui::cutTo(strings[i], kConnectStringMax);
    }
    return strings;
}

std::uint16_t portSpeedFromConnect(std::string_view message, int port) {
    std::array<std::string, 11> configured;
    for (std::size_t i = 0; i < configured.size(); ++i)
        configured[i] = std::string(std::string_view(configuration.modemStrings.connectStrings[i]));
    const std::uint16_t speed = connectSpeedOf(message, configured);
    serialSetSpeed(port, speed);
    // A key typed meanwhile ends the wait: it is answered at once.
    const pc::clock::Ms until = pc::clock::nowMs() + kSpeedSettleMs;
    while (!ui::keyPressed() && pc::clock::nowMs() < until) pc::waitUntil(until);
    return speed;
}

std::string offlineStatusText() {
    return ui::centreIn(std::string(kProgramVersionText) + " Terminal       F1 for HELP - ESC exits",
                        ui::kColumns);
}

std::string connectSpeedText(std::string_view connectMessage) { return connectSpeedField(connectMessage); }

const std::string& terminalStatusBar(std::uint32_t sessionStart, std::uint32_t now) {
    StatusBarEntry& e = statusBarEntry;  // in place: this runs every pass of the loop
    e.name.assign(terminalEntryName);
    e.baudRate = defaults().baudRate;
    e.parity = defaults().parity;
    e.dataBits = defaults().dataBits;
    e.stopBits = defaults().stopBits;
    return buildStatusBarAt(sessionStart, now);
}

void playConnectTune() {
    // A key cuts the tune short, so that it is answered at once.
    for (int hz : {880, 1040, 1311, 1040, 880, 1040, 1311, 1040}) {
        if (ui::keyPressed()) break;
        pc::speaker::tone(hz, 150, ui::keyPressed);
    }
    pc::speaker::silence(0);
}

void showTerminalStatusLine() {
    if (session.ringSeen) {
        static const std::string autoAnswer = ui::fitTo(kAutoAnswerName, kEntryNameLength);
        if (terminalEntryName != autoAnswer) terminalEntryName = autoAnswer;
    }
    if (carrier()) {
        if (serialByteWaiting() || !session.statusBarShown) return;
        showStatusLine(terminalStatusBar(session.sessionStart, statusBarSecond()));
    } else {
        const ui::Attr bar =
            ui::attr(configuration.colours.barErrorForeground, configuration.colours.barErrorBackground);
        ui::writeText(1, ui::kRows, bar, offlineStatusText());
    }
}

void terminalReceiveStep() {
    // Tested before the bytes are read, because the receive step may empty the ring. Clearing the
    // flag makes the no-data interval start again further down.
    if (serialByteWaiting()) session.noDataStarted = false;
    if (holdAfterConnectLine) {
        receiveUpToConnectLineEnd();
    } else {
        receiveStep();
    }
    if (serialRingIndicator(configuredPort())) session.ringSeen = true;
    // The no-data limit applies only to auto dialler sessions. With 2 minutes configured, the line
    // is hung up once 120 seconds have passed without a waiting byte.
    if (!autoDiallerSession) return;
    const std::uint32_t now = secondsSinceMidnight();
    if (!session.noDataStarted) {
        session.noDataStart = now;
        session.noDataStarted = true;
    } else if (elapsedSeconds(session.noDataStart, now) >=
               static_cast<std::uint32_t>(configuration.autoDialNoDataMinutes) * 60u) {
        if (terminalCallSites.hangUp) terminalCallSites.hangUp(configuredPort());
        ErrorReporter(8, ui::trimRight(ui::withoutNuls(terminalEntryName)));
        session.noDataStarted = false;
    }
}

// Handles at most one key per call. Offline in terminal mode ESC is not sent but ends the loop;
// other keys that aren't intercepted are also recorded, as the connection is named after the typed
// line.
void terminalKeyboardStep() {
    if (!ui::keyPressed()) return;
    int key = ui::readKey();
    const bool offline = !carrier();
    if (offline && session.terminalModeActive) {
        if (key == ui::key::Esc) {
            session.leaveTerminal = true;
            return;
        }
        if (!intercepted(key)) {
            if (key == ui::key::Enter) {
                // An empty line keeps the previous command, so pressing ENTER again while the
                // modem dials doesn't lose the number. "ATDT555-1234" is stored with a CR at its
                // end.
                if (!session.typedLine.empty()) assignCut(session.lastCommandLine, session.typedLine + "\r", kCommandLineMax);
                session.typedLine.clear();
            } else if (session.typedLine.size() < kTypedLineMax) {
                session.typedLine += static_cast<char>(key);
            }
        }
    }
    sendTypedKey(key);
    session.cursorRow = static_cast<std::uint8_t>(ui::whereY());
}

void runTerminalConnection() {
    if (configuration.soundEnabled) playConnectTune();

    session.connectMessage = findConnectLine();
    if (session.connectMessage.size() < kMinimumConnectLine) {
        terminalReceiveStep();
        session.connectMessage = findConnectLine();
    }

    terminalEntryName.assign(kEntryNameLength, ' ');
    calibrateDelay();
    session.echoOn = defaults().localEcho;
    session.lineFeedsOn = defaults().addLineFeeds;
    session.destructiveBackspaceOn = defaults().destructiveBackspace;
    session.displayType = defaults().terminalType == 1 ? DisplayType::ansi : DisplayType::teletype;
    session.currentProtocol = static_cast<std::uint8_t>(defaults().protocolLetter - 64);
    session.statusBarShown = true;
    resetDisplay();  // bold and blink off, no partial sequence
    holdAfterConnectLine = false;
    connectLineEnded = false;

    assignCut(session.connectMessage, connectMessagePart(session.connectMessage), kConnectMessageMax);

    if (session.connectMessage.find("CONNECT") == std::string::npos) {
        // No connect message on the screen (a live cable, a modem that says
        // nothing): the port keeps the speed it runs at.
        session.lineSpeed = serialPort.lastSpeed;
    } else if (!configuration.modemStrings.portLocked) {
        session.lineSpeed = portSpeedFromConnect(session.connectMessage, configuredPort());
    } else {
        session.lineSpeed = connectSpeedOf(session.connectMessage, workingStrings);
    }

    session.sessionStart = secondsSinceMidnight();
    if (session.ringSeen) assignCut(session.lastCommandLine, kAutoAnswerName, kCommandLineMax);

    logLine(true, " " + ui::longDateText(pc::clock::date()));
    if (session.ringSeen) {
        logLine(false, " Connected by AUTO ANSWER MODE");
    } else {
        logLine(false, ui::padRight(" Connected by Terminal Mode " + connectionNameOf(session.lastCommandLine), 44));
        logLine(false, " Baud " + std::to_string(session.lineSpeed));
    }

    const std::string name = ui::cutTo(connectionNameOf(session.lastCommandLine), kEntryNameLength);
    assignCut(session.lastCommandLine, name, kCommandLineMax);
    terminalEntryName = ui::fitTo(name, kEntryNameLength);
    if (name.size() < kMinimumNameLength) {
        terminalEntryName = ui::fitTo(kAutoAnswerName, kEntryNameLength);
        session.ringSeen = true;
    }

    while (carrier()) {
        terminalReceiveStep();
        showTerminalStatusLine();
        if (keysHeldForNoCarrier()) continue;
        terminalKeyboardStep();
        terminalIdleWait();
    }

    const std::uint32_t end = secondsSinceMidnight();
    showRestAfterCarrierLoss();
    showTerminalStatusLine();
    const std::uint32_t duration = elapsedSeconds(session.sessionStart, end);

    logLine(true, " Logged off.");
    logLine(false, " Time Connected " + formatHms(duration));
    logLine(false, "");

    if (!openPortWithDefaults()) ErrorReporter(17, portNumberText());
    calibrateDelay();
    serialDiscardInput();

    session.ringSeen = false;
    setOfflineSessionDefaults();
    resetDisplay();
    ui::consoleWrite("\r\n\r\n");
    holdAfterConnectLine = session.terminalModeActive;
    lineSoFar.clear();
}

void runTerminalMode() {
    calibrateDelay();
    session.terminalModeActive = true;
    session.learning = false;
    session.scriptRunning = false;
    session.ringSeen = false;
    session.currentPassword.clear();

    serialSetHandshaking(defaults().handshaking);
    workingStrings = workingConnectStrings();

    logOpen = false;
    if (configuration.logEnabled && terminalCallSites.openLog) {
        logOpen = terminalCallSites.openLog(false);
        if (!logOpen) configuration.logEnabled = false;
    }

    session.lastCommandLine.clear();
    session.typedLine.clear();
    terminalEntryName.assign(kEntryNameLength, ' ');
    ui::setTextWindowRows(1, ui::kRows - 1);
    clearScreenWithTitle();
    ui::setCursor(1, 3);
    showTerminalStatusLine();

    if (!openPortWithDefaults()) {
        ErrorReporter(17, portNumberText());
        leaveWithoutLoop();
        ui::setTextWindowRows(1, ui::kRows);
        return;
    }

    // A hang-up without carrier sends the reset string as stored: its "^M"
    // is two characters, and the modem holds "ATZ^M" as an unfinished
    // command that the next typed line would be appended to (ATZ^MATDT...
    // resets instead of dialling). A CR ends it, for a modem that is there;
    // the answer is discarded.
    if (switchNoChecking || serialDataSetReady(configuredPort())) serialSendByte(kReturn);
    showMessageWindow(configuration.colours.advisoryForeground, configuration.colours.advisoryBackground,
                      fossilPresent() ? " INITIALISING SERIAL PORT OVER FOSSIL DRIVER " : " INITIALISING SERIAL PORT ",
                      1);
    serialDiscardInput();

    const bool ready = terminalCallSites.modemReady ? terminalCallSites.modemReady(configuredPort())
                                                    : switchNoChecking || serialDataSetReady(configuredPort());
    if (!ready) {
        ErrorReporter(10, portNumberText());
        leaveWithoutLoop();
        ui::setTextWindowRows(1, ui::kRows);
        return;
    }

    setOfflineSessionDefaults();
    session.interceptedKeys = fullKeySet();
    session.extendedKeysDisabled = false;
    session.leaveTerminal = false;
    installCommandHook();
    startTerminalScreen();
    resetDisplay();
    holdAfterConnectLine = true;
    lineSoFar.clear();
    connectLineEnded = false;

    while (!session.leaveTerminal) {
        if (serialRingIndicator(configuredPort())) session.ringSeen = true;
        terminalReceiveStep();
        terminalKeyboardStep();
        if (carrier()) {
            runTerminalConnection();
        } else if (waitForCarrierAfterConnectLine()) {
            continue;
        }
        connectLineEnded = false;  // no carrier after all: the rest is shown offline
        if (!session.leaveTerminal) terminalIdleWait();
    }

    holdAfterConnectLine = false;
    // A carrier that the last hang-up could not drop is not hung up again.
    if (terminalCallSites.hangUp && !session.carrierIgnored) terminalCallSites.hangUp(configuredPort());
    session.carrierIgnored = false;
    ui::setTextWindowRows(1, ui::kRows);
    ui::showCursor(false);
    clearScreen();
    // The capture file first: its closing line goes into the log.
    if (session.captureState != kCaptureOff && terminalCallSites.closeCaptureAtEnd) terminalCallSites.closeCaptureAtEnd();
    closeLogIfOpen();
    installEmptyHook();
    endTerminalScreen();

    if (session.printerCaptureOn) {
        session.printerCaptureOn = false;
        pc::printer::writeByte(kFormFeed);
    }
    session.terminalModeActive = false;
}

}  // namespace halverin
