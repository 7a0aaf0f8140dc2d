#include "halverin/terminal/dialling.h"

#include <algorithm>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/serial/serial.h"
#include "halverin/terminal/connected_session.h"
#include "halverin/terminal/terminal_mode.h"
#include "pc/core/clock.h"
#include "pc/core/wait.h"
#include "pc/line/trace.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

DialState dialState;

namespace {

constexpr int kTextColour = 7;
constexpr long kBeforeResetMs = 1000;
constexpr pc::clock::Ms kReplyWaitMs = 5000;
constexpr pc::clock::Ms kBusyReplyShownMs = 3000;
constexpr long kBurstWaitMs = 500;  // four of them let a whole modem reply arrive
constexpr int kBurstWaits = 4;
constexpr char kArrowUp = static_cast<char>(24);
constexpr char kArrowDown = static_cast<char>(25);

// The call in progress: the caller's entry and queue values.
struct Call {
    DirectoryEntry* entry = nullptr;
    TagMarks* tagMarks = nullptr;
    int entryIndex = 1;
    bool* keepDialling = nullptr;
    std::uint8_t* resultCode = nullptr;
};
// dialEntry fills this before a helper follows the pointers, which start out null. They refer to
// the caller's own objects, so a change to the tags, the queue flag or the result code is seen by
// the caller at once.
Call call;

// Set once this attempt's connect line has been read: what follows it is the
// session's and stays in the driver (and the line) until the session reads it.
bool connectLineRead = false;

// A modem byte is waiting: none once the connect line has been read.
bool modemByteWaiting() { return !connectLineRead && serialByteWaiting(); }

int port() { return configuration.portNumber; }
bool carrier() { return serialCarrier(port()); }
std::string portNumberText() { return std::to_string(port()); }

void hangUpModem() {
    if (terminalCallSites.hangUp) terminalCallSites.hangUp(port());
}

std::string converted(std::string_view text) {
    return terminalCallSites.convertModemString ? terminalCallSites.convertModemString(text) : std::string(text);
}

bool modemIsReady() {
    // An installed hook decides alone. Without one, the conditional binds looser than ||, so the
    // test reads as no checking, or data set ready; with switchNoChecking set the line is not
    // asked.
    return terminalCallSites.modemReady ? terminalCallSites.modemReady(port())
                                        : switchNoChecking || serialDataSetReady(port());
}

// Row 25 during dialling.
void showStatus(std::string_view text) {
    const ui::Attr bar = ui::attr(configuration.colours.barErrorForeground, configuration.colours.barErrorBackground);
    ui::writeText(1, ui::kRows, bar, ui::fitTo(" " + std::string(text), ui::kColumns));
}

void writeLine(std::string_view text) {
    ui::consoleWrite(text);
    ui::consoleWrite("\r\n");
}

std::string nameAndNumber() {
    return fieldShown(call.entry->name) + " " + fieldShown(call.entry->number);
}

void clearTags() { call.tagMarks->fill(false); }

// The queue is emptied: ESC, or the port or modem failed.
void emptyQueue(bool setResult) {
    clearTags();
    if (setResult && autoDiallerSession) *call.resultCode = kResultDiallingAbandoned;
    *call.keepDialling = false;
}

enum class KeyAction { none, abandon, skip };

// Reads a waiting key: ESC and the right button abandon dialling, SPACE and
// the left button skip to the next call; Up and Down change the dial time
// while it is counted down.
KeyAction checkKeys(bool countingDown) {
    if (!ui::keyPressed()) return KeyAction::none;
    int key = ui::readKey();
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == ui::key::Esc || key == ui::key::MouseRightButton) return KeyAction::abandon;
    if (key == ui::key::Space || key == ui::key::MouseLeftButton) return KeyAction::skip;
    // The new time is clamped to 0 up to kDialTimeMax: 250 goes to 255 and stays there on the next
    // Up, 5 goes to 0 and stays there on the next Down. Only dialState changes; the entry keeps
    // its stored dial time, from which the next attempt starts again.
    if (countingDown && key == ui::key::Up) dialState.dialTime = std::min(dialState.dialTime + kDialTimeStep, kDialTimeMax);
    if (countingDown && key == ui::key::Down) dialState.dialTime = std::max(dialState.dialTime - kDialTimeStep, 0);
    return KeyAction::none;
}

// Blocks until a byte or a key arrives, the next second of the clock begins
// (the countdown shows it) or untilMs, whichever comes first.
void waitForActivity(pc::clock::Ms untilMs = pc::clock::kNever) {
    if (modemByteWaiting() || ui::keyPressed()) return;
    const pc::clock::Ms nextSecond = pc::clock::nowMs() + 1000 - pc::clock::timeOfDay().hundredths * 10;
    pc::waitUntil(std::min(untilMs, nextSecond));
}

// The fixed pause that lets a modem reply arrive, keys checked after each part.
KeyAction burstWait(bool countingDown) {
    for (int i = 0; i < kBurstWaits; ++i) {
        delayMs(kBurstWaitMs);
        // Four parts of 500 ms make 2 seconds, but a key is noticed after at most one part. It
        // ends the pause early, and the bytes that came in stay unread.
        if (const KeyAction a = checkKeys(countingDown); a != KeyAction::none) return a;
    }
    return KeyAction::none;
}

void keepLast(std::string& text, std::size_t capacity) {
    // The oldest characters go first: 260 with a capacity of 255 lose their first 5, so the end of
    // a long reply can still be matched.
    if (text.size() > capacity) text.erase(0, text.size() - capacity);
}

bool contains(std::string_view text, std::string_view part) {
    // An empty part must not match: find returns 0 for it, so one unused slot of the busy table
    // would make every reply look busy.
    return !part.empty() && text.find(part) != std::string_view::npos;
}

bool holdsConnectString(std::string_view text) {
    return std::any_of(dialState.workingConnectStrings.begin(), dialState.workingConnectStrings.end(),
                       [text](const std::string& s) { return contains(text, s); });
}

// Appends every waiting byte to the modem response (its last 255 characters
// kept); with untilConnectLine, reading stops at the end of a line holding a
// connect string (its CR LF taken whole).
void collectInto(std::string& response, bool untilConnectLine) {
    std::string line;
    std::uint8_t byte = 0;
    while (!(untilConnectLine && connectLineRead) && serialReceiveByte(byte)) {
        response += static_cast<char>(byte);
        line += static_cast<char>(byte);
        if (byte != '\r' && byte != '\n') {
            keepLast(line, kModemResponseMax);
            continue;
        }
        if (untilConnectLine && holdsConnectString(line)) {
            if (byte == '\r' && serialPeekByte(byte) && byte == '\n' && serialReceiveByte(byte)) response += '\n';
            connectLineRead = true;
        }
        line.clear();
    }
    keepLast(response, kModemResponseMax);
}

// The response replaced by every waiting byte up to the connect line.
void collectResponse() {
    if (connectLineRead) return;
    dialState.modemResponse.clear();
    collectInto(dialState.modemResponse, true);
}

enum class Exchange { ok, noReply, errorReply, abandon, skip };

// Call this only with a key action other than none, which would come out as skip.
Exchange fromKey(KeyAction a) { return a == KeyAction::abandon ? Exchange::abandon : Exchange::skip; }

// Sends a modem command and reads the reply up to the OK or error reply; no
// byte within 5 seconds is no reply.
Exchange exchange(std::string_view command) {
    serialSendText(command);
    const pc::clock::Ms deadline = pc::clock::nowMs() + kReplyWaitMs;
    while (!serialByteWaiting()) {
        if (const KeyAction a = checkKeys(false); a != KeyAction::none) return fromKey(a);
        if (pc::clock::nowMs() >= deadline) return Exchange::noReply;
        waitForActivity(deadline);
    }
    const ModemStrings& m = configuration.modemStrings;
    std::string& response = dialState.modemResponse;
    response.clear();
    for (;;) {
        collectInto(response, false);
        if (contains(response, m.modemErrorReply.view())) {
            serialDiscardInput();
            return Exchange::errorReply;
        }
        if (contains(response, m.modemOkReply.view())) break;
        // A modem that never completes its reply is left with ESC or SPACE.
        if (const KeyAction a = checkKeys(false); a != KeyAction::none) return fromKey(a);
        waitForActivity();
    }
    serialDiscardInput();
    const std::size_t start = response.find_first_not_of("\r\n");
    writeLine(start == std::string::npos ? std::string() : response.substr(start));
    return Exchange::ok;
}

enum class Attempt { again, leave };

Attempt leaveOnKey(KeyAction a) {
    hangUpModem();
    // Only abandoning empties the queue. A skip leaves tags, keepDialling and result code as they
    // are, so the caller can go on with the next entry.
    if (a == KeyAction::abandon) emptyQueue(true);
    return Attempt::leave;
}

// The reset or initialisation exchange; false when the call is to end.
bool prepareModem(std::string_view stored, std::string_view what, Attempt& end) {
    const Exchange e = exchange(converted(stored));
    switch (e) {
        case Exchange::ok:
            return true;
        case Exchange::noReply:
            ErrorReporter(32, "");
            emptyQueue(true);
            break;
        case Exchange::errorReply:
            ErrorReporter(33, what);
            emptyQueue(true);
            break;
        case Exchange::abandon:
            end = leaveOnKey(KeyAction::abandon);
            return false;
        case Exchange::skip:
            end = leaveOnKey(KeyAction::skip);
            return false;
    }
    end = Attempt::leave;
    return false;
}

std::uint32_t secondsLeft() {
    const std::uint32_t passed = elapsedSeconds(dialState.dialTimerStart, secondsSinceMidnight());
    // Signed arithmetic is needed because the time passed can exceed the dial time, for instance
    // after Down: 5 allowed and 7 passed give -2, shown as 0. Unsigned subtraction would wrap to a
    // huge number.
    const long left = static_cast<long>(dialState.dialTime) - static_cast<long>(passed);
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

bool dialTimeRunOut() {
    // The limit itself is still allowed: with 60 seconds the time runs out when 61 have passed, so
    // the countdown can show 0 for a second first.
    return elapsedSeconds(dialState.dialTimerStart, secondsSinceMidnight()) >
           static_cast<std::uint32_t>(dialState.dialTime);
}

bool busyReplySeen() {
    return std::any_of(dialState.busyTable.begin(), dialState.busyTable.end(),
                       [](const std::string& busy) { return contains(dialState.modemResponse, busy); });
}

void showCountdown() {
    showStatus("Connecting To " + nameAndNumber() + " " + std::to_string(secondsLeft()) + " secs " + kArrowUp +
               kArrowDown);
}

// The countdown: until carrier, a time-out or a busy reply.
KeyAction countDown() {
    const DirectoryEntry& entry = *call.entry;
    dialState.dialTime = entry.dialTime;
    dialState.timedOut = false;
    // A busy reply may already have come with the echo (a refused TCP call is
    // answered at once).
    dialState.busy = busyReplySeen();
    if (dialState.busy) writeLine(modemReplyShown(*call.entry, dialState.modemResponse));
    while (!carrier() && !dialState.timedOut && !dialState.busy) {
        while (!modemByteWaiting() && !dialState.timedOut && !carrier()) {
            showCountdown();
            if (const KeyAction a = checkKeys(true); a != KeyAction::none) return a;
            dialState.timedOut = dialTimeRunOut();
            if (!dialState.timedOut) waitForActivity();
        }
        if (dialState.timedOut) break;
        if (!modemByteWaiting()) continue;  // carrier
        if (const KeyAction a = burstWait(true); a != KeyAction::none) return a;
        collectResponse();
        dialState.busy = busyReplySeen();
        if (dialState.busy) writeLine(modemReplyShown(*call.entry, dialState.modemResponse));
    }
    return KeyAction::none;
}

bool connectStringSeen() {
    const auto& strings = dialState.workingConnectStrings;
    // 1200 ... 57600 first, then 300 (whose bare "CONNECT" the others contain).
    for (std::size_t i = 1; i < strings.size(); ++i)
        if (contains(dialState.modemResponse, strings[i])) return true;
    return contains(dialState.modemResponse, strings[0]);
}

// With carrier present: the connect message is searched for in what the
// modem says, until carrier goes or the dial time runs out.
KeyAction searchConnectMessage(bool& found) {
    found = false;
    while (carrier() && !dialTimeRunOut()) {
        if (const KeyAction a = checkKeys(false); a != KeyAction::none) return a;
        if (connectStringSeen()) {
            found = true;
            return KeyAction::none;
        }
        while (!modemByteWaiting() && carrier() && !dialTimeRunOut()) {
            if (const KeyAction a = checkKeys(false); a != KeyAction::none) return a;
            waitForActivity();
        }
        if (!modemByteWaiting()) break;
        if (const KeyAction a = burstWait(false); a != KeyAction::none) return a;
        collectResponse();
        writeLine(modemReplyShown(*call.entry, dialState.modemResponse));
    }
    return KeyAction::none;
}

// A busy reply stays on the screen, with the countdown on the status line,
// for a while before the next attempt or the next entry.
KeyAction showBusyReply() {
    const pc::clock::Ms until = pc::clock::nowMs() + kBusyReplyShownMs;
    for (;;) {
        showCountdown();
        if (const KeyAction a = checkKeys(true); a != KeyAction::none) return a;
        const pc::clock::Ms now = pc::clock::nowMs();
        if (now >= until) return KeyAction::none;
        if (!ui::keyPressed())
            pc::waitUntil(std::min(until, now + 1000 - pc::clock::timeOfDay().hundredths * 10));
    }
}

// A failed attempt that brought carrier up hangs up before the next one, so
// that no modem command goes into a live call; the port is opened again
// (the hang-up leaves DTR down). True when it hung up.
bool hangUpCallOfAttempt(bool carrierBefore) {
    if (carrierBefore || !carrier()) return false;
    hangUpModem();
    const DirectoryEntry& e = *call.entry;
    openConfiguredPort(port(), e.baudRate, e.parity, e.dataBits, e.stopBits);
    return true;
}

Attempt dialAttempt(const std::string& dialNumber) {
    DirectoryEntry& entry = *call.entry;
    const ModemStrings& m = configuration.modemStrings;

    connectLineRead = false;
    calibrateDelay();
    delayMs(kBeforeResetMs);
    serialDiscardInput();
    // A line that has carrier by itself (a cable) has no call of this attempt to hang up.
    const bool carrierBefore = carrier();

    Attempt end = Attempt::leave;
    if (!prepareModem(m.resetString.view(), "RESET", end)) return end;
    if (!prepareModem(m.initString.view(), "INITIALISATION", end)) return end;

    if (entry.prefixNumber >= 1 && entry.prefixNumber <= kDialPrefixCount) {
        const std::string prefix = converted(m.dialPrefixes[static_cast<std::size_t>(entry.prefixNumber - 1)].view());
        serialSendText(prefix + dialNumber + "\r");
        writeLine(prefix + maskMercuryPrefix(dialNumber));
    }

    // The modem's echo of the dial command.
    showStatus("Connecting To " + nameAndNumber());
    while (!modemByteWaiting()) {
        if (const KeyAction a = checkKeys(false); a != KeyAction::none) return leaveOnKey(a);
        waitForActivity();
    }
    if (const KeyAction a = burstWait(false); a != KeyAction::none) return leaveOnKey(a);
    collectResponse();
    dialState.dialTimerStart = secondsSinceMidnight();

    if (const KeyAction a = countDown(); a != KeyAction::none) return leaveOnKey(a);

    if (dialState.timedOut) {
        writeLine("");
        writeLine(kDiallingTimedOutText);
        // Any character stops the modem dialling; a call that came up meanwhile is hung up.
        if (!hangUpCallOfAttempt(carrierBefore)) serialSendText(m.resetString.view());
        calibrateDelay();
        writeLine("");
        return Attempt::again;
    }
    if (dialState.busy) {
        if (const KeyAction a = showBusyReply(); a != KeyAction::none) return leaveOnKey(a);
        return tagCount(*call.tagMarks) && !autoDiallerSession ? Attempt::again : Attempt::leave;
    }

    bool found = false;
    if (const KeyAction a = searchConnectMessage(found); a != KeyAction::none) return leaveOnKey(a);
    if (!found) {
        hangUpCallOfAttempt(carrierBefore);
        ErrorReporter(4, "");
        return Attempt::again;
    }

    dialState.redial = false;
    ++entry.numberOfCalls;
    showStatus("CONNECTED TO " + nameAndNumber());
    runConnectedSession(dialState.modemResponse, entry, port(), *call.tagMarks, call.entryIndex, *call.keepDialling,
                        *call.resultCode);
    // A carrier that ALT-H could not drop is not hung up a second time.
    if (!session.carrierIgnored) hangUpModem();
    session.carrierIgnored = false;
    return Attempt::leave;
}

}  // namespace

// Cuts items off the front of a copy until no comma, no free slot or only one character is left,
// then stores the remainder. "NO CARRIER, BUSY" puts NO CARRIER in slot 0 and BUSY in slot 1;
// unused slots stay empty.
BusyTable splitBusyStrings(std::string_view text) {
    BusyTable table{};
    std::string rest(text);
    std::size_t filled = 0;
    // A remainder of a single character is not split, so a lone comma becomes an item itself. With
    // all eight slots filled the rest is dropped.
    while (rest.find(',') != std::string::npos && rest.size() > 1 && filled < table.size()) {
        const std::size_t comma = rest.find(',');
        table[filled++] = ui::cutTo(ui::trim(rest.substr(0, comma)), kBusyStringMax);
        rest.erase(0, comma + 1);
    }
    if (!rest.empty() && filled < table.size()) table[filled] = ui::cutTo(ui::trim(rest), kBusyStringMax);
    return table;
}

void parseBusyStrings() { dialState.busyTable = splitBusyStrings(configuration.modemStrings.busyStrings.view()); }

std::string maskMercuryPrefix(std::string_view dialText) {
    const std::string_view prefix = configuration.modemStrings.mercuryPrefix.view();
    // An empty prefix would be found at position 0 and mark an ordinary number as a Mercury call,
    // so it is treated as not found.
    const std::size_t at = prefix.empty() ? std::string_view::npos : dialText.find(prefix);
    if (at == std::string_view::npos) return std::string(dialText);
    std::string text(dialText);
    text.erase(at, prefix.size());
    return text + std::string(kMercuryShownText);
}

bool throughMercury(const DirectoryEntry& entry) { return entry.number[0] == 'M' || entry.number[0] == 'm'; }

std::string hideMercuryPrefix(std::string_view text) {
    const std::string_view prefix = configuration.modemStrings.mercuryPrefix.view();
    std::string shown(text);
    // The loop below depends on this: an empty prefix is found at every position, and erasing
    // nothing would never end it.
    if (prefix.empty()) return shown;
    for (std::size_t at = shown.find(prefix); at != std::string::npos; at = shown.find(prefix, at))
        shown.erase(at, prefix.size());
    return shown;
}

std::string modemReplyShown(const DirectoryEntry& entry, std::string_view reply) {
    return throughMercury(entry) ? hideMercuryPrefix(reply) : std::string(reply);
}

std::string dialNumberOf(const DirectoryEntry& entry) {
    std::string number = fieldText(entry.number);
    if (throughMercury(entry)) number = configuration.modemStrings.mercuryPrefix.str() + number.substr(1);
    return number;
}

bool tagCount(const TagMarks& tagMarks) {
    // The cap keeps the range within the first kDirectoryMaxEntries marks even if the table's
    // count is larger.
    const auto n = static_cast<std::ptrdiff_t>(std::min<int>(directoryTable.count, kDirectoryMaxEntries));
    return std::count(tagMarks.begin(), tagMarks.begin() + n, true) == 1;
}

void dialEntry(DirectoryEntry& entry, TagMarks& tagMarks, int entryIndex, bool& keepDialling,
               std::uint8_t& resultCode) {
    call = Call{&entry, &tagMarks, entryIndex, &keepDialling, &resultCode};

    session.speedFieldsStale = true;
    dialState.workingConnectStrings = workingConnectStrings();
    serialSetHandshaking(entry.handshaking);

    // The last row is left out of the text window, so modem replies scroll above the status row
    // that showStatus writes.
    ui::setTextWindowRows(1, ui::kRows - 1);
    clearScreen();
    ui::setTextAttr(static_cast<ui::Attr>(kTextColour));
    showStatus("Initialising serial port...");
    parseBusyStrings();
    // Keys typed before the call must go, or checkKeys would take an old SPACE or ESC as a wish to
    // skip or abandon this call.
    ui::flushTypeAhead();
    const ui::Attr header = ui::attr(configuration.colours.mainMenuHeader, 0);
    ui::writeCentred(1, header, bannerLine());
    ui::gotoXY(1, 3);

    if (!openConfiguredPort(port(), entry.baudRate, entry.parity, entry.dataBits, entry.stopBits)) {
        ErrorReporter(17, portNumberText());
        clearTags();
        if (autoDiallerSession) resultCode = 0;
        keepDialling = false;
        return;
    }
    serialDiscardInput();
    if (!modemIsReady()) {
        ErrorReporter(10, portNumberText());
        emptyQueue(false);
        return;
    }

    const std::string dialNumber = dialNumberOf(entry);
    session.currentPassword = fieldWithoutNuls(entry.password);
    pc::trace::setSecret(session.currentPassword);  // typed by a macro or a script: never traced in clear

    dialState.redial = true;
    while (dialState.redial) {
        if (dialAttempt(dialNumber) == Attempt::leave) return;
    }
}

}  // namespace halverin
