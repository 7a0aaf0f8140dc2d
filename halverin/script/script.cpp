/*
 * Runs a logon script line by line against the characters a call receives. startScript opens the
 * text and fills the shared script object; each later scriptStep performs the current command and,
 * once that is done, reads and prepares the next line. RECEIVE and PAUSE can take many steps, the
 * other commands finish in one. Received bytes enter a rolling window that RECEIVE searches.
 * Results go out through session, configuration and lastTransferResult, and outside modules are
 * reached through scriptCallSites.
 */
#include "halverin/script/script.h"

#include <algorithm>
#include <optional>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/prompts.h"
#include "halverin/modem/modem.h"
#include "halverin/script/smart_answer.h"
#include "halverin/serial/serial.h"
#include "pc/core/wait.h"
#include "pc/devices/speaker.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/text.h"

namespace halverin {

ScriptInterpreter script;
ScriptCallSites scriptCallSites;

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kReturn = 13;
constexpr int kGuessMessageSeconds = 2;
constexpr int kBeepHz = 1760;
constexpr pc::clock::Ms kBeepMs = 150;
constexpr std::size_t kCaptureNameMax = 8;
constexpr std::size_t kSendInputMax = 71;

// The configuration's sound setting when the script started; SOUND changes it.
std::optional<bool> configuredSound;

struct Command {
    std::string_view prefix;
    ScriptState state;
};
constexpr Command kCommands[] = {
    {"UPLO", ScriptState::upload},     {"DOWN", ScriptState::download}, {"RECE", ScriptState::receive},
    {"SEND", ScriptState::send},       {"WAIT", ScriptState::wait},     {"DELE", ScriptState::deleteFile},
    {"CAPT", ScriptState::capture},    {"SOUN", ScriptState::sound},    {"HANG", ScriptState::hangUp},
    {"MINI", ScriptState::minimum},    {"PAUS", ScriptState::pause},    {"BEEP", ScriptState::beep},
};

void logLine(std::string_view text) {
    if (scriptCallSites.writeLogLine != nullptr) scriptCallSites.writeLogLine(text);
}

void hangUpCall() {
    if (scriptCallSites.hangUp != nullptr) {
        scriptCallSites.hangUp();
    } else {
        hangUp(serialPort.currentPort);
    }
}

std::uint32_t defaultTimeout() { return configuration.scriptTimeout; }

std::uint32_t secondsSince(std::uint32_t start) { return elapsedSeconds(start, secondsSinceMidnight()); }

// A whole unsigned number that fits 32 bits, or fallback.
std::uint32_t numberOr(std::string_view text, std::uint32_t fallback) {
    long long value = 0;
    // The range test has to come before the cast, which would otherwise wrap: -1 would become
    // 4294967295 instead of giving the fallback.
    if (!ui::textToNumber(text, value) || value < 0 || value > 0xFFFFFFFFLL) return fallback;
    return static_cast<std::uint32_t>(value);
}


// Replaces every occurrence of name, found without regard to case, by value.
std::string replaceVariable(std::string_view text, std::string_view name, std::string_view value) {
    // The search runs on an upper-cased copy while the pieces are cut from the original, so name
    // must be upper case and not empty, and both strings must have the same length. An inserted
    // value is not searched again within this call.
    const std::string upperText = ui::upperCase(text);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = upperText.find(name); at != std::string::npos; at = upperText.find(name, from)) {
        out.append(text.substr(from, at - from));
        out.append(value);
        from = at + name.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string firstWord(std::string_view text) {
    const std::string trimmed = ui::trim(text);
    return trimmed.substr(0, trimmed.find(' '));
}

std::string lastWord(std::string_view text) {
    const std::string trimmed = ui::trim(text);
    const std::size_t blank = trimmed.rfind(' ');
    return blank == std::string::npos ? trimmed : trimmed.substr(blank + 1);
}

ui::Attr advisoryAttr() {
    return ui::attr(configuration.colours.advisoryForeground, configuration.colours.advisoryBackground);
}

void showAdvisory(std::string_view text, int seconds) {
    showMessageWindow(configuration.colours.advisoryForeground, configuration.colours.advisoryBackground, text,
                      seconds);
}

// The array stays in order of arrival: the rotation brings the oldest byte to the end, where the
// new one overwrites it. Line feeds are dropped, so a line end is a lone CR in the window. A
// received # is stored as CR because processArgument turns the # of a script's text into CR too,
// and the two must compare equal.
void pushToMatchWindow(std::uint8_t byte) {
    if (byte != kBackspace && byte != kReturn && byte < 32) return;
    std::rotate(script.matchWindow.begin(), script.matchWindow.begin() + 1, script.matchWindow.end());
    script.matchWindow.back() = byte == '#' ? kReturn : byte;
}

// --- the commands ---

void runTransfer(bool upload) {
    // The outcome is not returned here; DELETE reads it later from lastTransferResult. When no
    // transfer entry is set, that value stays as it was.
    const int slot = session.currentProtocol;
    auto run = upload ? scriptCallSites.runUpload : scriptCallSites.runDownload;
    if (run != nullptr) {
        run(slot, script.argument);
    } else {
        logLine(std::string(upload ? " Script UPLOAD of " : " Script DOWNLOAD of ") + script.argument +
                " not run: no transfer protocols.");
    }
}

// True when the RECEIVE is done (matched, or the script has ended).
bool receiveStep() {
    // The limit itself still counts as in time, so with 20 s the time-out comes when 21 whole
    // seconds have been counted. An empty argument is found in any window and matches at once.
    if (secondsSince(script.activityTime) <= script.receiveTimeout) {
        if (!matchWindowHolds(script.argument)) return false;
        // Clearing the window keeps the text just matched from satisfying the next RECEIVE as
        // well, and restoring the default makes a WAIT count for one RECEIVE only.
        resetMatchWindow();
        script.receiveTimeout = defaultTimeout();
        if (session.smartGuess) {
            session.smartGuess = false;
            logLine(" WARNING : Unexpected prompt received, at script line ");
            logLine("           number " + std::to_string(script.lineNumber) + ". Smart script interpreter enabled.");
        }
        return true;
    }
    // The first time-out sends one guessed answer and waits again; smartGuess records that, so a
    // second one in a row ends the script. A match clears it, giving the next RECEIVE its own
    // guess.
    if (!session.smartGuess) {
        serialSendText(guessSmartAnswer());
        showAdvisory(" GUESSING 'SMART' CHARACTER ", kGuessMessageSeconds);
        // Read after the message has been shown, so its two seconds do not shorten the new wait.
        script.activityTime = secondsSinceMidnight();
        script.receiveTimeout = defaultTimeout();
        session.smartGuess = true;
        return false;
    }
    if (autoDiallerSession) {
        hangUpCall();
        ErrorReporter(6, "");
        // stopScript leaves argument alone, so the marker can still be read from script after the
        // end.
        script.argument = std::string(kAutoScriptTimeout);
    } else {
        ErrorReporter(2, "");
    }
    stopScript();
    return true;
}

// The typed text of SEND INPUT, processed; empty when ESC was pressed.
std::string typedInput() {
    // ESC and an empty entry differ: ESC gives no text at all, while Enter alone gives a single
    // CR. The field's 71 columns run from 5 to 75, just inside the borders at 4 and 76.
    ui::Window window = ui::openWindow(4, 12, 76, 14, advisoryAttr(), configuration.colours.borderStyle);
    drawTitledBox(4, 12, 76, 14, configuration.colours.advisoryForeground, configuration.colours.advisoryBackground,
                  configuration.colours.borderStyle, " ENTER DATA TO SEND. # = RETURN CHARACTER - ESC ABORTS ");
    ui::LineInput field;
    field.column = 5;
    field.row = 13;
    field.width = static_cast<int>(kSendInputMax);
    field.capacity = static_cast<int>(kSendInputMax);
    field.attr = ui::attr(configuration.colours.fieldInputForeground, configuration.colours.fieldInputBackground);
    field.keepsOriginal = 0;
    const ui::InputResult typed = ui::inputLine(field, "");
    ui::closeWindow(window);
    if (typed.endKey == ui::key::Esc) return {};
    std::string text = processArgument(typed.text, true);
    if (text.empty() || text.back() != '\r') text += '\r';
    return text;
}

void sendStep() {
    if (script.withoutArgument) {
        // The line is its own argument: the word itself goes out.
        logLine(" WARNING : Script line " + std::to_string(script.lineNumber) + " is " + ui::upperCase(script.argument) +
                " without an argument; the word itself was sent.");
    }
    if (ui::upperCase(script.argument) == "INPUT") {
        serialSendText(typedInput());
        return;
    }
    serialSendText(script.argument);
}

void deleteStep() {
    // Three cases are told apart: no transfer has run, which is logged; the last one failed, which
    // keeps the file without a message; it ended with 0, which allows the deletion.
    if (lastTransferResult == kNoTransferRun) {
        logLine(" " + ui::upperCase(script.argument) + " not deleted: no file transfer in this session.");
        return;
    }
    if (lastTransferResult != 0) return;
    std::string path = script.argument;
    if (path.find('\\') == std::string::npos && path.find('/') == std::string::npos) {
        path = std::string(std::string_view(configuration.uploadPath)) + "/" + path;
    }
    if (!pc::dos::ok(pc::dos::deleteFile(path))) {
        ErrorReporter(13, script.argument);
        return;
    }
    const std::string name = scriptCallSites.transferFileName != nullptr ? scriptCallSites.transferFileName()
                                                                          : pc::dos::splitPath(path).name +
                                                                                pc::dos::splitPath(path).extension;
    logLine(" " + ui::upperCase(name) + " deleted");
}

bool allowedInFileName(unsigned char c) {
    if (c <= 32 || c >= 127) return false;
    return std::string_view("\"!#$%&'*+,./:;<=>?[]|").find(static_cast<char>(c)) == std::string_view::npos;
}

// The capture file a CAPTURE ON line names: NAME.CAP in the program path,
// from the word after ON (HALVERIN.CAP when there is none).
std::string captureFileOf(std::string_view argument) {
    // The argument still begins with ON, so a second processArgument call drops that word and any
    // quotes around the name. ON C:\MAIL\NEWS.TXT becomes C:\MAIL\NEWS.TXT, then NEWS.TXT, NEWS
    // and finally NEWS.CAP.
    std::string name = argument.find(' ') == std::string_view::npos ? std::string() : processArgument(argument);
    if (name.empty()) name = "HALVERIN";
    const std::size_t separator = name.find_last_of("\\/");
    if (separator != std::string::npos) name.erase(0, separator + 1);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    std::string kept;
    for (char c : name)
        if (allowedInFileName(static_cast<unsigned char>(c))) kept += c;
    if (kept.empty()) kept = "NONAME";
    return inProgramPath(kept.substr(0, kCaptureNameMax) + ".CAP");
}

void captureStep() {
    // Any word beginning with ON switches capture on, but OF is not enough for off. ON during a
    // running capture is ignored, so the open file is kept.
    const std::string word = ui::upperCase(script.argument.substr(0, 3));
    if (word.starts_with("ON")) {
        if (session.captureState == kCaptureOff && scriptCallSites.captureOn != nullptr) {
            scriptCallSites.captureOn(captureFileOf(script.argument));
        }
    } else if (word == "OFF") {
        if (session.captureState != kCaptureOff && scriptCallSites.captureOff != nullptr) scriptCallSites.captureOff();
    }
}

void soundStep() {
    const std::string word = ui::upperCase(script.argument);
    if (word == "ON") configuration.soundEnabled = true;
    if (word == "OFF") configuration.soundEnabled = false;
}

void minimumStep() {
    // MINIMUM SPEED 9600 arrives as "SPEED 9600" and loses its first word; MINIMUM 9600 arrives as
    // "9600" and stays whole. Text that is not a number counts as 0 and passes, as does a speed
    // equal to the minimum.
    std::string rest = script.argument;
    const std::size_t blank = rest.find(' ');
    if (blank != std::string::npos) rest.erase(0, blank + 1);
    if (numberOr(rest, 0) <= session.callSpeed) return;
    session.minimumSpeedFailed = true;
    hangUpCall();
    ErrorReporter(16, "");
    logLine(" Minimum connect speed of " + rest + " baud not reached.");
}

// Reads the next line and chooses its command; stops the script at its end.
void readNextLine() {
    if (pc::dos::atEnd(script.file)) {
        stopScript();
        return;
    }
    std::string line;
    if (!pc::dos::ok(pc::dos::readLine(script.file, line, kScriptLineMax))) {
        ErrorReporter(25, "SCRIPT FILE");
        stopScript();
        return;
    }
    ++script.lineNumber;
    // The command comes from the untrimmed line, so an indented command is skipped, although
    // processArgument trims the same line for the argument.
    script.state = commandOfLine(line);
    script.argument = processArgument(line);
    script.withoutArgument = ui::trim(line).find(' ') == std::string::npos;
    script.activityTime = secondsSinceMidnight();
    if (script.state == ScriptState::pause) {
        script.pauseStart = script.activityTime;
        script.pauseLength = numberOr(script.argument, 0);
    }
}

// Performs the current command; true when it is done and the next line is due.
bool performCommand() {
    switch (script.state) {
        case ScriptState::start:
        case ScriptState::readLine:
            return true;
        case ScriptState::upload:
        case ScriptState::download:
            runTransfer(script.state == ScriptState::upload);
            return true;
        case ScriptState::receive:
            return receiveStep();
        case ScriptState::send:
            sendStep();
            return true;
        case ScriptState::wait:
            // Nothing waits here: the number only becomes the time-out of the next RECEIVE.
            script.receiveTimeout = numberOr(script.argument, kWaitNotANumberSeconds);
            return true;
        case ScriptState::deleteFile:
            deleteStep();
            return true;
        case ScriptState::capture:
            captureStep();
            return true;
        case ScriptState::sound:
            soundStep();
            return true;
        case ScriptState::hangUp:
            hangUpCall();
            return true;
        case ScriptState::minimum:
            minimumStep();
            return true;
        case ScriptState::pause:
            // Strictly greater, because the clock counts whole seconds: PAUSE 3 ends at the fourth
            // count, between 3 and 4 s after it began and not sooner.
            return secondsSince(script.pauseStart) > script.pauseLength;
        case ScriptState::beep:
            pc::speaker::tone(kBeepHz, kBeepMs);
            return true;
    }
    return true;
}

}  // namespace

ScriptState commandOfLine(std::string_view line) {
    const std::string prefix = ui::upperCase(line.substr(0, 4));
    for (const Command& c : kCommands)
        if (prefix == c.prefix) return c.state;
    return ScriptState::start;
}

std::string processArgument(std::string_view line, bool keepFirstWord) {
    std::string text = ui::trim(line);
    if (!keepFirstWord) {
        const std::size_t blank = text.find(' ');
        if (blank != std::string::npos) text = ui::trim(std::string_view(text).substr(blank + 1));
    }
    // A lone quote is both first and last character: the erase already empties the text, so the
    // check is needed before pop_back.
    if (!text.empty() && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        text.erase(0, 1);
        if (!text.empty()) text.pop_back();
    }
    const std::string name(std::string_view(configuration.userName));
    text = replaceVariable(text, "*NAME", name);
    text = replaceVariable(text, "*FIRST", firstWord(name));
    text = replaceVariable(text, "*LAST", lastWord(name));
    text = replaceVariable(text, "*PASSWORD", session.currentPassword);
    text = ui::withoutNuls(text);
    // The text of SEND " " is exactly one blank and skips the trim, which would leave nothing to
    // send. Two blanks are trimmed away.
    if (text != " ") text = ui::trim(text);
    return convertModemString(text);
}

bool startScript(std::string_view path) {
    if (script.running) stopScript();
    // The new state is built aside and moved into script only once the file is open and not empty.
    // A failed start therefore leaves the match window untouched, but a script that was running
    // has already been stopped.
    ScriptInterpreter fresh;
    if (!pc::dos::ok(pc::dos::openText(fresh.file, path))) {
        ErrorReporter(22, "");
        return false;
    }
    if (pc::dos::atEnd(fresh.file)) {
        pc::dos::close(fresh.file);
        return false;
    }
    fresh.matchWindow = script.matchWindow;  // the session has fed the connect message
    fresh.running = true;
    fresh.receiveTimeout = defaultTimeout();
    fresh.activityTime = secondsSinceMidnight();
    script = std::move(fresh);
    session.scriptRunning = true;
    session.smartGuess = false;
    lastTransferResult = kNoTransferRun;  // DELETE acts on a transfer of this session only
    configuredSound = configuration.soundEnabled;
    return true;
}

void scriptStep() {
    if (!script.running) return;
    // The start state also marks a line that is no command, so such a line costs one pass. The
    // second test of running is needed because a RECEIVE that times out twice stops the script and
    // still returns true; without it the next line would be read from a closed file.
    if (script.state == ScriptState::start) {
        script.state = ScriptState::readLine;
    } else if (performCommand() && script.running) {
        script.state = ScriptState::readLine;
    }
    if (script.running && script.state == ScriptState::readLine) readNextLine();
    // A command other than a wait is due at the next pass: the session's idle
    // wait must not sleep to the next second first. RECEIVE and PAUSE end on
    // a byte or a second of the clock, which wake it anyway.
    if (script.running && script.state != ScriptState::receive && script.state != ScriptState::pause)
        pc::wakeAt(pc::clock::nowMs());
}

void stopScript() {
    const bool wasOpen = script.file.fd >= 0;
    script.running = false;
    session.scriptRunning = false;
    if (wasOpen && !pc::dos::ok(pc::dos::close(script.file))) ErrorReporter(21, "SCRIPT FILE");
    script.file = pc::dos::TextFile{};
}

void confirmAbortScript() {
    if (!script.running) return;
    const std::string question = " ABORT SCRIPT FILE? (Y/N) ";
    const int left = 26;
    const ui::Attr attr = ui::attr(configuration.colours.barErrorForeground, configuration.colours.barErrorBackground);
    // The question has 26 characters, so the right edge is 26 + 26 + 1 = 53 and the text fills
    // columns 27 to 52 between the borders.
    ui::Window window = ui::openWindow(left, 12, left + static_cast<int>(question.size()) + 1, 14, attr,
                                       configuration.colours.borderStyle);
    ui::writeText(left + 1, 13, attr, question);
    const int key = ui::readKey();
    ui::closeWindow(window);
    if (key != 'Y' && key != 'y') return;
    stopScript();
    showAdvisory("  SCRIPT FILE ABORTED  ", 1);
}

// Ordinary prompt text does not contain the fill value, so only bytes fed afterwards can match it.
void resetMatchWindow() { script.matchWindow.fill(kMatchWindowFill); }

void feedMatchWindow(std::uint8_t byte) {
    if (script.running) pushToMatchWindow(byte);
}

void feedConnectMessage(std::string_view message) {
    // There is no test for a running script here, because the message arrives before startScript,
    // which then carries the window over.
    for (char c : message) pushToMatchWindow(static_cast<std::uint8_t>(c));
}

bool matchWindowHolds(std::string_view text) {
    // An empty text is always found; one longer than the window's 255 bytes never is.
    const std::string_view window(reinterpret_cast<const char*>(script.matchWindow.data()), script.matchWindow.size());
    return window.find(text) != std::string_view::npos;
}

void restoreConfiguredSound() {
    if (configuredSound) configuration.soundEnabled = *configuredSound;
    configuredSound.reset();
}

}  // namespace halverin
