/*
 * Appends lines to the log file and switches logging off in the configuration once opening or
 * writing fails. A line is written only while both fileOpen and configuration.logEnabled are true,
 * so openLog has to succeed first. After a failure, openLog keeps returning false until the
 * setting is turned on again.
 */
#include "halverin/session_tools/log.h"

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "pc/dos/dos_files.h"
#include "ui/text.h"

namespace halverin {

namespace {

constexpr char kBar = static_cast<char>(179);
constexpr std::string_view kUntimedPrefix = "         ";  // as wide as "HH:MM:SS "

pc::dos::TextFile logFile;
bool fileOpen = false;

std::string logPath() { return inProgramPath(std::string_view(supportFiles.log)); }

void switchLogOff() { configuration.logEnabled = false; }

}  // namespace

std::string logPrefix(bool timeStamped, std::uint32_t secondsOfDay) {
    std::string prefix = timeStamped ? formatHms(secondsOfDay) + " " : std::string(kUntimedPrefix);
    prefix += kBar;
    return prefix;
}

std::string logLineText(bool timeStamped, std::uint32_t secondsOfDay, std::string_view text) {
    if (text.empty()) return {};
    return logPrefix(timeStamped, secondsOfDay) + std::string(text);
}

std::string logDateText(const pc::clock::Date& date) { return ui::longDateText(date); }

bool logIsOpen() { return fileOpen && configuration.logEnabled; }

bool openLog(bool announceNew) {
    // A second call leaves the open file alone and announces nothing.
    if (fileOpen) return true;
    if (!configuration.logEnabled) return false;
    const std::string path = logPath();
    const bool exists = pc::dos::fileExists(path);
    const pc::dos::Error e = exists ? pc::dos::appendText(logFile, path) : pc::dos::createText(logFile, path);
    if (!pc::dos::ok(e)) {
        ErrorReporter(exists ? 20 : 19, "LOG FILE");
        switchLogOff();
        return false;
    }
    // Set before the announcement, because writeLogLine skips its work while the flag is false.
    fileOpen = true;
    if (!exists && announceNew) {
        writeLogLine(true, " " + logDateText(pc::clock::date()));
        writeLogLine(false, " HALVERIN.LOG opened");
        writeLogLine(false, "");
    }
    // An announcement line may fail and clear the flag, so the flag is returned and not a plain
    // true.
    return fileOpen;
}

bool closeLog() {
    if (!fileOpen) return true;
    // Cleared before the close, so a file that fails to close is not closed a second time.
    fileOpen = false;
    if (!pc::dos::ok(pc::dos::close(logFile))) {
        ErrorReporter(21, "LOG FILE");
        return false;
    }
    return true;
}

void writeLogLine(bool timeStamped, std::string_view text) {
    if (!logIsOpen()) return;
    const pc::dos::Error e = pc::dos::writeLine(logFile, logLineText(timeStamped, secondsSinceMidnight(), text));
    if (pc::dos::ok(e)) return;
    ErrorReporter(26, std::string_view(supportFiles.log));
    switchLogOff();
    fileOpen = false;
    (void)pc::dos::close(logFile);
}

}  // namespace halverin
