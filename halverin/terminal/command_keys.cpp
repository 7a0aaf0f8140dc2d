/*
 * Performs the command keys of the terminal screens and sends the remaining keys down the serial
 * line. Reading a key runs the hook, which goes through handleCommandKey to performCommand; the
 * same key is then delivered to onlineKeyboardStep, whose sendTypedKey sends it unless the
 * intercepted set holds it. The global session carries the toggles and the running states between
 * these steps. installTerminalCommands has to fill the call sites first, because a command whose
 * entry is null does nothing.
 */
#include "halverin/terminal/command_keys.h"

#include "halverin/common/flags.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/display/scrollback.h"
#include "halverin/macro/macro.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/help.h"
#include "halverin/messages/prompts.h"
#include "halverin/modem/modem.h"
#include "halverin/script/learning.h"
#include "halverin/script/script.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/capture.h"
#include "halverin/session_tools/log.h"
#include "halverin/session_tools/questions.h"
#include "halverin/session_tools/scrollback_view.h"
#include "halverin/session_tools/status_bar.h"
#include "halverin/shell/shell.h"
#include "halverin/terminal/connected_session.h"
#include "halverin/terminal/terminal_mode.h"
#include "halverin/terminal/upload.h"
#include "halverin/transfer/protocols.h"
#include "halverin/transfer/transfer.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "pc/core/machine.h"
#include "pc/line/line.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

CommandKeyCallSites commandKeyCallSites;

namespace {

constexpr std::uint8_t kXoffCode = 19;
constexpr std::uint8_t kReturn = 13;

// Set while a command runs: keys its windows read are not commands.
bool commandRunning = false;

int currentPort() { return serialPort.currentPort; }

// The flag is flipped before the text is chosen, so the message tells the new state.
void toggleMessage(bool& flag, std::string_view enabled, std::string_view disabled) {
    flag = !flag;
    commandMessage(flag ? enabled : disabled, 1);
}

// Shows a byte on the local screen as if the other side had returned it. With line feeds on, a
// carriage return also moves down a line; nothing extra is sent.
void echo(std::uint8_t byte) {
    ui::consolePut(byte);
    if (byte == kReturn && session.lineFeedsOn) ui::consolePut('\n');
}

// Backspace is in the full intercepted set, so the keyboard step does not send it and this command
// does. In destructive mode it sends 8, 32, 8: back, blank over the character, back again. That
// form is dropped when the line is offline outside terminal mode.
void sendBackspace(bool online) {
    if (!session.destructiveBackspaceOn) {
        serialSendByte(kKeyBackspace);
        if (session.echoOn) echo(kKeyBackspace);
        return;
    }
    if (!online && !session.terminalModeActive) return;
    for (std::uint8_t byte : {std::uint8_t{8}, std::uint8_t{32}, std::uint8_t{8}}) {
        serialSendByte(byte);
        if (session.echoOn) echo(byte);
    }
}

// A line that is a device of its own holds a break for its length; any other
// (a telnet call, where the break is IAC BRK) takes it at once.
bool lineHoldsBreak(int port) {
    pc::LineBackend* line = pc::lineOf(port);
    pc::LineSettings settings;
    return line != nullptr && line->currentSettings(settings);
}

// The window is presented before the break because serialSendBreak may hold the line for the whole
// break length, and the screen would otherwise not show it in time.
void sendBreak() {
    const ColourScheme& c = configuration.colours;
    ui::Window sending = showMessageWindow(c.advisoryForeground, c.advisoryBackground, " SENDING BREAK ", 0);
    ui::terminal::present();
    const std::uint16_t length = serialPort.breakLength;
    // serialSendBreak takes its length from the global port settings, so a line that does not hold
    // a break gets length 0 for this one call. The configured length is put back straight after,
    // or the next break on a device line would be cut to nothing.
    if (!lineHoldsBreak(currentPort())) serialPort.breakLength = 0;
    serialSendBreak();
    serialPort.breakLength = length;
    ui::closeWindow(sending);
    commandMessage(" BREAK SIGNAL SENT ", 1);
}

// Asks for one line of text and writes it to the log. The log is checked first, so the user does
// not type a note that has nowhere to go.
void makeNote() {
    if (!logIsOpen()) {
        commandMessage(" LOG FILE NOT ENABLED! ", 1, true);
        return;
    }
    const ColourScheme& c = configuration.colours;
    const ui::Attr attr = ui::attr(c.advisoryForeground, c.advisoryBackground);
    ui::Window window =
        ui::openWindow(9, 12, 70, 14, attr, c.borderStyle, " MAKE A NOTE IN LOG FILE - ESC ABORTS, RETURN SAVES ");
    ui::LineInput field;
    field.column = 10;
    field.row = 13;
    // The field starts at column 10 and is 60 wide, so it ends at column 69, just inside the
    // window's right border at column 70. A larger kNoteMax needs a wider window.
    field.width = static_cast<int>(kNoteMax);
    field.capacity = static_cast<int>(kNoteMax);
    field.attr = ui::attr(c.fieldInputForeground, c.fieldInputBackground);
    field.endKeys = ui::kEndEnter | ui::kEndEsc | ui::kEndF10;
    const ui::InputResult r = ui::inputLine(field, "");
    ui::closeWindow(window);
    // Enter and F10 both save. Esc drops the note whatever was typed, and an empty note leaves no
    // line in the log.
    if (r.endKey != ui::key::Esc && !r.text.empty()) writeLogLine(false, " NOTE: " + r.text);
}

// The question names the type that is not in use now, so a yes is a plain flip. Any other answer
// leaves the type alone.
void switchDisplayType() {
    const std::string_view question = session.displayType == DisplayType::teletype
                                          ? " MODIFY DISPLAY TYPE TO ANSI (Y/N)? "
                                          : " MODIFY DISPLAY TYPE TO TELETYPE (Y/N)? ";
    if (!askQuestion(question, centredColumn(question))) return;
    session.displayType = session.displayType == DisplayType::teletype ? DisplayType::ansi : DisplayType::teletype;
}

// With converted set, the text passes through convertModemString, which turns "^M" into a carriage
// return: "ATZ^M" goes out as "ATZ\r". Without it the characters are sent as configured. An empty
// string sends nothing.
void sendConfiguredString(std::string_view text, bool converted) {
    if (text.empty()) return;
    serialSendText(converted ? convertModemString(text) : std::string(text));
}

// The text window is read before the clear and put back after it, so the session goes on in the
// same area. The cursor is placed last, on row 3 below the title.
void clearWithBanner() {
    const ui::TextWindow window = ui::textWindow();
    clearScreenWithTitle();
    ui::setTextWindow(window.left, window.top, window.right, window.bottom);
    ui::setCursor(1, 3);
}

// The close fills in fileName, so the message and the log line can be built only after it has
// succeeded. A failed close reports an error and logs nothing.
void stopLearning() {
    if (!commandKeyCallSites.stopLearning) return;
    std::string fileName;
    if (!commandKeyCallSites.stopLearning(fileName)) {
        ErrorReporter(21, "SCRIPT FILE");
        return;
    }
    commandMessage(" " + ui::upperCase(fileName) + " CLOSED ", 1);
    writeLogLine(false, " Script file : " + fileName + " closed.");
}

// The two log lines stand around the call, which returns when the shell has ended. With no shell
// plugged in, neither line is written.
void shell() {
    if (!commandKeyCallSites.shellToOperatingSystem) return;
    writeLogLine(false, " Shelled to " + shellTargetName + ".");
    commandKeyCallSites.shellToOperatingSystem();
    writeLogLine(false, " Returned from " + shellTargetName + ".");
}

void help(HelpScreen page) {
    if (commandKeyCallSites.showHelpPage) commandKeyCallSites.showHelpPage(page);
}

// Page Up / Page Down: false when the key's condition does not hold.
bool transfer(bool upload, bool online) {
    // False tells handleCommandKey to leave the cursor alone. A transfer that already runs gives
    // true, because the key's condition held even though nothing is started.
    if (!online || session.preparedUploadRunning) return false;
    if (session.transferRunning || !commandKeyCallSites.showProtocolList) return true;
    // Set around the whole list, so a Page Up or Page Down performed meanwhile does not open a
    // second one.
    session.transferRunning = true;
    commandKeyCallSites.showProtocolList(upload);
    session.transferRunning = false;
    return true;
}

void playMacroOf(int key) {
    if (commandKeyCallSites.playMacro) commandKeyCallSites.playMacro(key);
}

// Performs key's command; false when the cursor is to be left as it is.
bool performCommand(int key) {
    // The line state is taken once, so one command works with one answer throughout. The call is
    // not a pure question: lineOnline clears carrierIgnored when carrier has gone.
    const bool online = lineOnline();
    const bool terminal = session.terminalModeActive;
    const bool offlineTerminal = terminal && !online;
    // Keys whose condition fails do nothing, but they still count as commands and return true; the
    // keyboard step does not send them while they are intercepted. ALT-T, ALT-P, ALT-C, ALT-V,
    // ALT-D and ALT-M have no online condition here.
    switch (key) {
        case kKeyBackspace: sendBackspace(online); break;
        case kKeyAltE:
            if (online) toggleMessage(session.echoOn, "  LOCAL ECHO ENABLED  ", "  LOCAL ECHO DISABLED  ");
            break;
        case kKeyAltR:
            if (online) toggleStatusBar();
            break;
        case kKeyAltT:
            toggleMessage(session.destructiveBackspaceOn, "  DESTRUCTIVE BACKSPACE ENABLED  ",
                          "  DESTRUCTIVE BACKSPACE DISABLED  ");
            break;
        case kKeyAltU:
            if (online) uploadPreparedText();
            break;
        case kKeyAltP:
            toggleMessage(session.printerCaptureOn, "  PRINTER CAPTURE ENABLED  ", "  PRINTER CAPTURE DISABLED  ");
            break;
        case kKeyAltA:
            if (session.scriptRunning && commandKeyCallSites.abortScript) commandKeyCallSites.abortScript();
            break;
        case kKeyAltS:
            if (online || terminal) takeSnapshot();
            break;
        case kKeyAltD: shell(); break;
        case kKeyAltF:
            if (session.learning) stopLearning();
            break;
        case kKeyAltH:
            if (online) confirmHangUp();
            break;
        case kKeyAltK:
            if (autoDiallerSession && askQuestion(" KILL AUTO DIALLER SESSION - ARE YOU SURE? (Y/N) ", 15))
                autoDiallerSession = false;
            break;
        case kKeyAltL:
            if (online) toggleMessage(session.lineFeedsOn, "  LINE FEEDS ENABLED  ", "  LINE FEEDS DISABLED  ");
            break;
        case kKeyAltX:
            if (online) {
                serialSendByte(kXoffCode);
                commandMessage(" XOFF CHARACTER SENT ", 1);
            }
            break;
        case kKeyAltC: toggleCapture(); break;
        case kKeyAltV: showScrollback(); break;
        case kKeyAltB:
            if (online) sendBreak();
            break;
        case kKeyAltN:
            if (online) makeNote();
            break;
        case kKeyAltM: switchDisplayType(); break;
        // Three pages share F1: the session keys outside terminal mode, and inside it one page for
        // a line that is online and another for one that is not. While a page is showing, neither
        // F1 nor F2 opens another.
        case ui::key::F1:
            if (!session.helpShowing)
                help(!terminal ? HelpScreen::sessionKeys : online ? HelpScreen::keysOnLine : HelpScreen::keysOffLine);
            break;
        case ui::key::F2:
            if (!session.helpShowing) help(HelpScreen::macroSummary);
            break;
        // F3 to F6 talk to the modem itself, so they need terminal mode with no call up. During a
        // call the same text would reach the other side.
        case ui::key::f(3):
            if (offlineTerminal) serialSendText(session.lastCommandLine);
            break;
        case ui::key::f(4):
            if (offlineTerminal) sendConfiguredString(configuration.modemStrings.resetString.view(), true);
            break;
        case ui::key::f(5):
            if (offlineTerminal) sendConfiguredString(configuration.modemStrings.initString.view(), true);
            break;
        case ui::key::f(6):
            if (offlineTerminal) sendConfiguredString(configuration.modemStrings.mercuryPrefix.view(), false);
            break;
        case ui::key::f(7): clearWithBanner(); break;
        case ui::key::PgUp: return transfer(true, online);
        case ui::key::PgDn: return transfer(false, online);
        default:
            if ((key >= ui::key::AltF1 && key <= ui::key::altF(10)) ||
                (key >= ui::key::CtrlF1 && key <= ui::key::ctrlF(10)))
                playMacroOf(key);
            break;
    }
    return true;
}

// A key outside 0 to 255 counts as intercepted, since it would lose its meaning when cut to a
// byte. The range is tested first, so the set is not asked for an index it does not have.
bool intercepted(int key) {
    return key < 0 || key > 255 || session.interceptedKeys.test(static_cast<std::size_t>(key));
}

bool isMouseKey(int key) { return key >= ui::key::MouseUp && key <= ui::key::MouseLeftButton; }

}  // namespace

// carrierIgnored is set by confirmHangUp when carrier outlives the hang-up. It is cleared here
// once carrier is seen to be down, so the next rise counts as a new call.
bool lineOnline() {
    if (!serialCarrier(currentPort())) {
        session.carrierIgnored = false;
        return false;
    }
    return !session.carrierIgnored;
}

void handleCommandKey(int key) {
    if (commandRunning) return;
    // Clears the flag in its destructor, so every way out of the block frees the next command.
    // Copying is deleted because the end of a copy would clear the flag too early.
    struct Running {
        Running() { commandRunning = true; }
        ~Running() { commandRunning = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    };
    bool cursorOn = true;
    {
        Running running;
        cursorOn = performCommand(key);
    }
    // A help page that is still showing looks after the cursor itself, as do the cases where
    // performCommand returned false.
    if (cursorOn && !session.helpShowing) ui::showCursor(true);
}

void emptyKeyHook(int) {}

// Deliver passes the key on to whoever is reading, so a command key still arrives at the keyboard
// step after its command has run. sendTypedKey relies on the intercepted set to hold it back.
void installCommandKeyHook() {
    // Through the call site, so that a test can put a command of its own there.
    ui::setKeyHook([](int& key) {
        if (terminalCallSites.handleCommandKey) terminalCallSites.handleCommandKey(key);
        return ui::HookResult::Deliver;
    });
}

void installEmptyKeyHook() { ui::setKeyHook({}); }

// The set and the hook change together. With the reduced set and the old hook, ALT-H would be sent
// and would also ask to hang up. Any set other than the full one leads back to the full one.
void switchExtendedKeys() {
    if (session.interceptedKeys == fullKeySet()) {
        session.interceptedKeys = reducedKeySet();
        session.extendedKeysDisabled = true;
        installEmptyKeyHook();
        commandMessage(" EXTENDED KEYSTROKES DISABLED! ", 2);
        writeLogLine(false, " Extended keystrokes disabled.");
    } else {
        session.interceptedKeys = fullKeySet();
        session.extendedKeysDisabled = false;
        installCommandKeyHook();
        commandMessage(" EXTENDED KEYSTROKES RE-ENABLED! ", 2);
        writeLogLine(false, " Extended keystrokes re-enabled.");
    }
}

void sendTypedKey(int key) {
    // Handled here and not in performCommand, because the command hook is absent while the
    // extended keys are disabled and the way back would be lost. The key then goes on to the tests
    // below, against the new set, and is held back by them.
    if (key == kKeyAltEquals) switchExtendedKeys();
    // sendAnsiKey comes first because a cursor key it takes has already gone out as a sequence;
    // sending its code as well would double it.
    if (sendAnsiKey(key) || intercepted(key) || isMouseKey(key)) return;
    serialSendByte(static_cast<std::uint8_t>(key));
    // A password a macro types is echoed masked.
    if (session.echoOn) echo(ui::lastKeyWasSecret() ? static_cast<std::uint8_t>('*') : static_cast<std::uint8_t>(key));
}

// The recorder is called before the check for a waiting key, so it also sees the passes in which
// nothing was typed. Learning is tested again before each call because reading the key runs the
// hook, and ALT-F there can stop it.
void onlineKeyboardStep() {
    const bool waiting = ui::keyPressed();
    if (session.learning && commandKeyCallSites.recordBeforeKeyRead) commandKeyCallSites.recordBeforeKeyRead(waiting);
    if (!waiting) return;
    const int key = ui::readKey();
    if (session.learning && commandKeyCallSites.recordKey) commandKeyCallSites.recordKey(key);
    sendTypedKey(key);
    if (session.learning && commandKeyCallSites.recordAfterKeySent) commandKeyCallSites.recordAfterKeySent();
    session.cursorRow = static_cast<std::uint8_t>(ui::whereY());
}

// Returns true once the user has agreed, even if carrier stays up. Carrier has to be read after
// the hang-up, since that is what shows whether the line dropped it.
bool confirmHangUp() {
    if (!askQuestion(" HANG UP - ARE YOU SURE? (Y/N) ", 25)) return false;
    if (terminalCallSites.hangUp) terminalCallSites.hangUp(currentPort());
    if (serialCarrier(currentPort())) {
        // The line forces carrier on (a cable without the line, a modem set
        // to keep it): the call ends all the same.
        session.carrierIgnored = true;
    }
    session.endedWithAltH = true;
    return true;
}

bool answerKeyDuringUpload(int key) {
    if (session.extendedKeysDisabled || session.helpShowing) return false;
    if (key != ui::key::F1 && key != ui::key::F2 && key != kKeyAltH) return false;
    // The upload itself runs inside the ALT-U command, so commandRunning is set and
    // handleCommandKey would turn the key away. Calling performCommand directly gets past that.
    performCommand(key);
    return true;
}

// endTerminalScreen undoes both settings, so the two calls belong in pairs.
void startTerminalScreen() {
    scrollbackCollect(true);
    leaveMouseToTerminal(true);
}

void endTerminalScreen() {
    scrollbackCollect(false);
    leaveMouseToTerminal(false);
}

// Joins the modules through plain function pointers, which is why the lambdas below capture
// nothing and reach their state through globals. Until this has run, the entries it fills cannot
// lead to these functions.
void installTerminalCommands() {
    terminalCallSites.handleCommandKey = handleCommandKey;
    terminalCallSites.openLog = openLog;
    terminalCallSites.closeLog = closeLog;
    terminalCallSites.writeLogLine = writeLogLine;
    transferCallSites.writeLogLine = writeLogLine;
    terminalCallSites.closeCaptureAtEnd = closeCaptureAtEnd;
    displayFeeds.captureByte = captureByte;
    displayFeeds.captureLineEnd = captureLineEnd;

    sessionCallSites.onlineKeyboardStep = onlineKeyboardStep;
    sessionCallSites.buildStatusBar = buildStatusBar;
    // A cancelled name window gives no value and becomes an empty name, as the call site has no
    // other way to say so.
    sessionCallSites.captureNameWindow = [](std::string_view proposed) {
        return askCaptureName(proposed).value_or(std::string());
    };
    sessionCallSites.openCapture = [](std::string_view name) { return openCapture(name).has_value(); };
    scriptCallSites.captureOn = scriptCaptureOn;
    scriptCallSites.captureOff = scriptCaptureOff;
    captureCallSites.learningScriptLine = [](std::string_view line) { writeLearntLine(line); };

    commandKeyCallSites.showHelpPage = [](HelpScreen page) {
        // Set for as long as the page is up, so performCommand refuses another page and
        // handleCommandKey leaves the cursor hidden or shown as the page wants it.
        session.helpShowing = true;
        switch (page) {
            case HelpScreen::sessionKeys: showOnlineHelp(); break;
            case HelpScreen::keysOnLine: showTerminalOnlineHelp(); break;
            case HelpScreen::keysOffLine: showTerminalOfflineHelp(); break;
            case HelpScreen::macroSummary: showMacroSummary(); break;
        }
        session.helpShowing = false;
    };
    commandKeyCallSites.showProtocolList = [](bool upload) {
        showProtocolList(upload ? ProtocolListMode::upload : ProtocolListMode::download, session.currentProtocol);
    };
    commandKeyCallSites.shellToOperatingSystem = shellToOs;
    commandKeyCallSites.playMacro = [](int key) { playMacro(macroIndexOfKey(key)); };
    commandKeyCallSites.abortScript = confirmAbortScript;
    commandKeyCallSites.stopLearning = closeLearning;
    commandKeyCallSites.recordBeforeKeyRead = recordBeforeKeyRead;
    commandKeyCallSites.recordKey = recordKey;
    commandKeyCallSites.recordAfterKeySent = recordAfterKeySent;
}

}  // namespace halverin
