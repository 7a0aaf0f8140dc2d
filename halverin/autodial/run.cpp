/*
 * Works through a control file's records in order: waits for a record's start time, dials until a
 * call connects or the finish time comes, then books the calls in the dialling directory and
 * reports. runAutoDialler drives this and shares controlFile, directoryTable, currentEntry and
 * session with the rest of the program. It keeps the directory entries as first read, because
 * matchRunToDirectory later adds only the difference the calls made. Outcomes gather in
 * autoDialOutcomes, which the screen report, the log and the exit text turn into words through
 * autoDialResultLine. Records and directory entries count from 1, the outcome array from 0.
 */
#include "halverin/autodial/run.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/directory_screens/list_commands.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/exit_handler.h"
#include "halverin/messages/prompts.h"
#include "halverin/modem/modem.h"
#include "halverin/session_tools/log.h"
#include "halverin/terminal/dialling.h"
#include "pc/core/clock.h"
#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/prompt.h"
#include "ui/video.h"

namespace halverin {

AutoDialOutcomes autoDialOutcomes{};

namespace {

constexpr std::uint32_t kStartWindowSeconds = 20;
constexpr std::uint32_t kFinishMarginSeconds = 59;
// Distances from the top left corner to the bottom right one. waitForStartTime picks corners up to
// column 21 and row 17, so the far corner is at most 79, 24 and stays on an 80 by 25 screen. A
// larger box needs smaller random ranges there.
constexpr int kBoxWidth = 58, kBoxHeight = 7;
constexpr std::string_view kNoControlFileText = " CANNOT AUTO DIAL AS CONTROL FILE DOES NOT EXIST! ";
constexpr std::string_view kNoDirectoryQuestion = " SPECIFIED DIRECTORY NOT FOUND - CONTINUE WITH AUTO DIALLER? (Y/N) ";
constexpr std::string_view kNoDirectoryText = " AUTO DIALLING TERMINATED - DIRECTORY NOT FOUND! ";
constexpr std::string_view kBlankEntryText = "(Blank entry)";
constexpr std::string_view kPressAnyKey = " Press any key to continue ";

std::string nameOf(const DirectoryEntry& e) { return fieldWithoutNuls(e.name); }

// Milliseconds until the clock's minute changes.
pc::clock::Ms msToNextMinute() {
    const pc::clock::TimeOfDay t = pc::clock::timeOfDay();
    // At 59 seconds and 50 hundredths this gives 1 * 1000 - 500 = 500 ms.
    return (60 - t.second) * 1000 - t.hundredths * 10;
}

void drawWaitingBox(const AutoDialEntry& record, int left, int top) {
    const ColourScheme& c = configuration.colours;
    const ui::Attr bar = ui::attr(c.barErrorForeground, c.barErrorBackground);
    clearScreen();
    const int right = left + kBoxWidth, bottom = top + kBoxHeight;
    ui::drawBox(left, top, right, bottom, bar, c.borderStyle);
    const pc::clock::TimeOfDay now = pc::clock::timeOfDay();
    const std::string lines[] = {std::string(kNotIdleText),
                                 std::string(kAutoDialModeText),
                                 nameOf(record.directoryEntry),
                                 "AT " + formatHoursMinutes(record.startHour, record.startMinute),
                                 "The current time is " + formatHoursMinutes(now.hour, now.minute),
                                 std::string(kHaltOrSkipText)};
    // The six lines take rows top + 1 to top + 6, just inside the frame, whose bottom row is top +
    // 7. The first line also gets attribute bit 128, the blink bit of PC text mode.
    for (int i = 0; i < 6; ++i)
        ui::writeCentred(top + 1 + i, i == 0 ? static_cast<ui::Attr>(bar | 128) : bar, lines[i], left, right);
}

// Fields compare as text: what follows the terminating NUL does not count.
bool sameScriptAndNumber(const DirectoryEntry& a, const DirectoryEntry& b) {
    return fieldText(a.scriptName) == fieldText(b.scriptName) && fieldText(a.number) == fieldText(b.number);
}

// The record position whose entry in table matches the record, 0 when none.
int findEntry(const AutoDialEntry& r, const DirectoryTable& table) {
    const DirectoryEntry& want = r.directoryEntry;
    const int p = r.directoryPosition;
    // The remembered position is tried first and must match on the name too, since another entry
    // may sit there after the directory was edited. The range test keeps out 0 and positions
    // beyond a directory that has shrunk.
    if (p >= 1 && p <= table.count) {
        const DirectoryEntry& at = table.at(p);
        if (sameScriptAndNumber(at, want) && fieldText(at.name) == fieldText(want.name)) return p;
    }
    // The name is left out of this search, so a renamed entry is still found. Of several entries
    // with the same script and number, the one nearest the end wins.
    for (int q = table.count; q >= 1; --q)
        if (sameScriptAndNumber(table.at(q), want)) return q;
    return 0;
}

// For these outcomes runAutoDialler has stored the dialled entry back into the record, so its
// counters can differ from the copy taken before the run. kConnectedNotUpdated is not among them
// because it is set only while the calls are being booked, after this test.
bool connected(std::uint8_t outcome) {
    return outcome == kConnectedUpdated || outcome == kConnectedScriptTimedOut || outcome == kConnectedMaxTimeExceeded;
}

// Ends the run: the program ends on a run of the AUTO switch, else the run returns.
void endOfRun(bool unattended) {
    if (unattended) endProgram(0);
}

// A control file the run cannot use: under the AUTO switch the program ends
// with 1, so that cron sees the failure.
void refuseControlFile(bool unattended) {
    if (unattended) endProgram(kFatalExitCode);
}

// The missing-directory question: Y or N. Unattended, nobody may be there to
// answer: after a minute it is taken as Y.
int askContinueWithoutDirectory(bool unattended) {
    const ColourScheme& c = configuration.colours;
    ui::Window box = showMessageWindow(c.barErrorForeground, c.barErrorBackground, kNoDirectoryQuestion, 0);
    int key = 'Y';
    if (unattended) {
        key = ui::readKeyUntil(pc::clock::nowMs() + kNoDirectoryAnswerSeconds * 1000).value_or('Y');
    } else {
        key = ui::readKey();
    }
    ui::closeWindow(box);
    // Only N counts as a refusal; Esc, Enter and other keys are taken as Y.
    return key == 'N' || key == 'n' ? 'N' : 'Y';
}

}  // namespace

std::string_view outcomeText(std::uint8_t outcome) {
    switch (outcome) {
    case kConnectedUpdated: return " - Connected OK, directory updated";
    case kConnectedNotUpdated: return " - Connected OK, directory not updated";
    case kConnectedScriptTimedOut: return " - Connected OK but script timed out";
    case kDidNotConnect: return " - Did not connect";
    case kNoScriptFile: return " - Did not connect, no script file";
    case kConnectedMaxTimeExceeded: return " - Connected OK but max. time exceeded";
    case kPortNotOpened: return " - Port could not be opened";
    default: return " - No attempt made to connect";
    }
}

// The window is half open: a start at 10:00:00, second 36000, is due from 36000 to 36019 and no
// longer at 36020. After that waitForStartTime counts towards the same time on the next day.
bool startTimeCome(std::uint32_t now, std::uint32_t start) { return now >= start && now < start + kStartWindowSeconds; }

bool finishTimeCome(std::uint32_t now, std::uint32_t finish) {
    // The sums are signed because the margin can reach below zero: a finish at 00:00 gives a lower
    // bound of -59, which would become a huge number in 32 unsigned bits. A finish at 18:00,
    // 64800, holds from 64741 to 64859.
    const std::int64_t n = now, f = finish;
    return n >= f - kFinishMarginSeconds && n <= f + kFinishMarginSeconds;
}

WaitResult waitForStartTime(const AutoDialEntry& record) {
    std::minstd_rand random(static_cast<std::uint32_t>(pc::clock::nowMs() ^ secondsSinceMidnight()));
    autoDiallerSession = true;
    // A Space or Esc typed earlier would otherwise skip the record or halt the run at once.
    ui::flushTypeAhead();
    auto place = [&random](int& left, int& top) {
        left = 1 + static_cast<int>(random() % 21);
        top = 1 + static_cast<int>(random() % 17);
    };
    int left = 1, top = 1;
    place(left, top);
    // No real minute is -1, so the first pass of the loop draws the box.
    int drawnMinute = -1;
    const std::uint32_t start = startSeconds(record);
    for (;;) {
        const pc::clock::TimeOfDay t = pc::clock::timeOfDay();
        if (t.minute != drawnMinute) {
            drawWaitingBox(record, left, top);
            drawnMinute = t.minute;
            place(left, top);  // the box moves once a minute
        }
        const std::uint32_t now = secondsSinceMidnight();
        if (startTimeCome(now, start)) return WaitResult::start;
        // Sleep until a key, the next minute or the start time, whichever is first.
        const pc::clock::Ms toStart = static_cast<pc::clock::Ms>((start + 86400 - now) % 86400) * 1000;
        // toStart counts round midnight: at 23:00, second 82800, a start at 08:00, second 28800,
        // gives (28800 + 86400 - 82800) % 86400 = 32400 seconds. Adding the day first keeps the
        // unsigned subtraction from going below zero. The sleep also ends with the minute, so that
        // the time shown in the box stays right.
        const pc::clock::Ms wait = std::max<pc::clock::Ms>(1, std::min(msToNextMinute(), toStart == 0 ? 1000 : toStart));
        const std::optional<int> key = ui::readKeyUntil(pc::clock::nowMs() + wait);
        if (!key) continue;
        if (*key == ui::key::Space) {
            // No call follows a skip, so the flag raised on entry is lowered again; the next
            // record's wait raises it anew.
            autoDiallerSession = false;
            return WaitResult::skip;
        }
        // Other keys just lead to another pass, which works out the remaining wait afresh.
        if (*key == ui::key::Esc) return WaitResult::halt;
    }
}

bool matchRunToDirectory(ControlFile& file, DirectoryTable& table,
                         const std::array<DirectoryEntry, kControlRecords>& before, AutoDialOutcomes& outcomes) {
    bool moved = false;
    for (int j = 1; j <= kControlRecords; ++j) {
        AutoDialEntry& r = file.at(j);
        if (isBlankByPosition(r)) continue;
        const int p = findEntry(r, table);
        // Positions are corrected for undialled records as well, which is why this stands before
        // the test for a connection.
        if (p != 0 && p != r.directoryPosition) {
            r.directoryPosition = static_cast<std::uint8_t>(p);
            moved = true;
        }
        std::uint8_t& outcome = outcomes[static_cast<std::size_t>(j - 1)];
        if (!connected(outcome)) continue;
        if (p == 0) {
            // The call was made but its entry is no longer in the directory. The time-out outcomes
            // keep their text, which says nothing of an update.
            if (outcome == kConnectedUpdated) outcome = kConnectedNotUpdated;
            continue;
        }
        const DirectoryEntry& old = before[static_cast<std::size_t>(j - 1)];
        DirectoryEntry& e = table.at(p);
        // Adding the difference keeps whatever the directory has counted on its own: a copy read
        // with 4 calls and now at 5 turns a directory count of 9 into 10. Storing the record's
        // count instead would lose the other calls.
        e.numberOfCalls = static_cast<std::uint16_t>(e.numberOfCalls + (r.directoryEntry.numberOfCalls - old.numberOfCalls));
        e.timeOnLine += r.directoryEntry.timeOnLine - old.timeOnLine;
    }
    return moved;
}

std::string autoDialResultLine(const ControlFile& file, const AutoDialOutcomes& outcomes, int k) {
    const AutoDialEntry& r = file.at(k);
    if (isBlankByName(r)) return std::string(kBlankEntryText);
    return nameOf(r.directoryEntry) + std::string(outcomeText(outcomes[static_cast<std::size_t>(k - 1)]));
}

void drawAutoDialResults(const ControlFile& file, const AutoDialOutcomes& outcomes) {
    const ColourScheme& c = configuration.colours;
    clearScreen();
    const ui::Attr advisory = ui::attr(c.advisoryForeground, c.advisoryBackground);
    ui::drawBox(5, 9, 75, 15, advisory, c.borderStyle);
    drawTitledBox(5, 9, 75, 15, c.advisoryForeground, c.advisoryBackground, c.borderStyle, kResultsTitle);
    // Record k stands on row 9 + k; the frame from row 9 to 15 leaves rows 10 to 14, room for five
    // records.
    for (int k = 1; k <= kControlRecords; ++k) ui::writeText(9, 9 + k, advisory, autoDialResultLine(file, outcomes, k));
    ui::setCursor(1, 1);
}

void logAutoDialResults(const ControlFile& file, const AutoDialOutcomes& outcomes) {
    if (!openLog(true)) return;
    writeLogLine(true, std::string(kResultsTitle) + logDateText(pc::clock::date()));
    for (int k = 1; k <= kControlRecords; ++k) writeLogLine(false, " " + autoDialResultLine(file, outcomes, k));
    writeLogLine(false, "");
    closeLog();
}

void runAutoDialler(bool fromMenu) {
    // The AUTO switch's rules (errors that end the program, ending after the
    // run) hold for the run it started, not for a later one from the menu.
    const bool unattended = switchAuto && !fromMenu;
    // The array outlives a run, so results of an earlier run from the menu must be wiped first.
    autoDialOutcomes.fill(kNoAttempt);
    if (!modemReady(configuration.portNumber)) {
        ErrorReporter(10, std::to_string(configuration.portNumber));
        return;
    }
    const std::string name = supportFiles.autoDial.str();
    if (!fileExists(name)) {
        ErrorReporter(unattended ? 1 : 27, unattended ? kNoControlFileText : std::string_view(name));
        return;
    }
    switch (readControlFile(controlFile, name)) {
    case ControlReadResult::cannotOpen:
        ErrorReporter(18, name);
        refuseControlFile(unattended);
        return;
    case ControlReadResult::cannotRead:
        // A cut control file is refused rather than run in part.
        ErrorReporter(25, name);
        refuseControlFile(unattended);
        return;
    // The records have been read by now, so the run goes on after the message.
    case ControlReadResult::cannotClose: ErrorReporter(21, name); break;
    case ControlReadResult::ok: break;
    }

    const std::string remembered = directoryTable.directoryFileName;
    setDirectoryFileName(directoryFileNameFor(name));
    bool directoryThere = fileExists(directoryTable.directoryFileName);
    if (!directoryThere && askContinueWithoutDirectory(unattended) == 'N') ErrorReporter(1, kNoDirectoryText);

    std::array<DirectoryEntry, kControlRecords> before{};
    // Taken before dialling, because a connected call overwrites the record's entry and
    // matchRunToDirectory needs the old counters to find what was added.
    for (int j = 1; j <= kControlRecords; ++j) before[static_cast<std::size_t>(j - 1)] = controlFile.at(j).directoryEntry;
    bool lastWaitStarted = false;
    for (int j = 1; j <= kControlRecords; ++j) {
        AutoDialEntry& record = controlFile.at(j);
        if (isBlankByPosition(record)) continue;
        std::uint8_t& outcome = autoDialOutcomes[static_cast<std::size_t>(j - 1)];
        // dialEntry is not handed the limit, so the record's own maximum goes through the session.
        // It is set to 0 again when the run is halted or the records are done, so that it does not
        // outlast the run.
        session.maximumConnectSeconds = maxLengthSeconds(record);
        currentEntry = record.directoryEntry;
        // Tested before the wait, so a record that cannot be dialled does not hold up the queue
        // until its start time.
        if (currentEntry.scriptName[0] == '\0') {
            ErrorReporter(7, nameOf(currentEntry));
            outcome = kNoScriptFile;
            continue;
        }
        const WaitResult waited = waitForStartTime(record);
        if (waited == WaitResult::halt) {
            setDirectoryFileName(remembered);
            session.maximumConnectSeconds = 0;
            endOfRun(unattended);
            return;
        }
        lastWaitStarted = waited == WaitResult::start;
        if (!lastWaitStarted) continue;

        usePrefixOneWhenOutOfRange(currentEntry);
        ui::flushTypeAhead();
        TagMarks tags{};
        // Letters count from 'A', code 65, so 'A' gives protocol 1 and 'B' gives 2.
        session.currentProtocol = static_cast<std::uint8_t>(currentEntry.protocolLetter - 64);
        std::uint8_t resultCode = 0;
        bool keepDialling = true;
        bool finishCome = false;
        bool callMade = false;  // a connection counts a call
        // The entry is dialled at least once, even if the finish time is already here. The clock
        // is looked at only after dialEntry returns, and dialEntry answers through keepDialling,
        // which is raised again before each try.
        do {
            keepDialling = true;
            const std::uint16_t callsBefore = currentEntry.numberOfCalls;
            dialEntry(currentEntry, tags, j, keepDialling, resultCode);
            callMade = currentEntry.numberOfCalls != callsBefore;
            finishCome = finishTimeCome(secondsSinceMidnight(), finishSeconds(record));
        } while (keepDialling && !finishCome);

        // This case must come first: with dialling over and no abandonment, the last branch would
        // otherwise report the failed port as a connection.
        if (!keepDialling && !callMade && resultCode != kResultDiallingAbandoned) {
            // The port or its modem failed (error 17 or 10): nothing to put in the directory.
            outcome = kPortNotOpened;
        } else if (finishCome && keepDialling) {
            outcome = kDidNotConnect;
        } else if (!keepDialling && resultCode != kResultDiallingAbandoned) {
            // A finish time that comes during the successful try changes nothing, as keepDialling
            // is false by then. An abandoned dial fits none of the branches and keeps kNoAttempt.
            record.directoryEntry = currentEntry;
            outcome = resultCode == kResultNoDataOrScriptTimeOut ? kConnectedScriptTimedOut
                      : resultCode == kResultMaximumTimeExceeded ? kConnectedMaxTimeExceeded
                                                                  : kConnectedUpdated;
        }
    }
    session.maximumConnectSeconds = 0;

    // The calls go into the directory; a directory that is not there cannot take them.
    directoryThere = fileExists(directoryTable.directoryFileName);
    // Looked for again, since the file may have come or gone during a long run. The directory is
    // loaded afresh, matched and then saved, in that order, so the counters are added to its
    // present contents.
    if (directoryThere) {
        loadDirectory();
        const bool moved = matchRunToDirectory(controlFile, directoryTable, before, autoDialOutcomes);
        saveDirectory();
        if (moved) writeControlRecords(controlFile, name);
    } else {
        for (std::uint8_t& o : autoDialOutcomes)
            if (o == kConnectedUpdated) o = kConnectedNotUpdated;
    }

    if (lastWaitStarted) {
        if (!autoDiallerSession) return;  // ALT-K during the last call: no report
        logAutoDialResults(controlFile, autoDialOutcomes);
        drawAutoDialResults(controlFile, autoDialOutcomes);
        if (unattended) {
            // The terminal is given back at the end: the report stays on it as text.
            std::string report = std::string(kResultsTitle) + "\n";
            for (int k = 1; k <= kControlRecords; ++k) report += autoDialResultLine(controlFile, autoDialOutcomes, k) + "\n";
            // Must be set before endOfRun, which ends the program on an unattended run.
            setExitText(report);
        }
        endOfRun(unattended);
        askBottomLine(kPressAnyKey);
        return;
    }
    setDirectoryFileName(remembered);
    endOfRun(unattended);
}

}  // namespace halverin
