/*
 * Turns an error number and an argument into a message, shows it in a window, logs it and, for
 * error 1, ends the program. ErrorReporter drives the sequence: the text is built once by
 * errorMessage, showError holds it on the screen for the whole pause, and only then is the dated
 * line appended to the error file. Colours, border and sound come from the global configuration at
 * the moment of showing, and errors 11 and 12 also read lastTransferResult, which therefore has to
 * be set before they are reported.
 */
#include "halverin/messages/errors.h"

#include <algorithm>
#include <array>

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/messages/exit_handler.h"
#include "halverin/serial/serial.h"
#include "pc/dos/dos_files.h"
#include "pc/devices/speaker.h"
#include "ui/frame.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

int lastTransferResult = 0;

namespace {

// A message is before + ARG + after; without takesArgument only before.
// Errors 11 and 12 put " - DOS ERROR N " after the argument.
struct ErrorText {
    // The views point at string literals, which live as long as the program.
    std::string_view before;
    std::string_view after;
    bool takesArgument = false;
};

// Row number - 1 belongs to error number, so the order of the rows is the numbering. A row too
// many does not compile, but a missing one would leave an empty text at the end.
constexpr std::array<ErrorText, kErrorCount> kErrors = {{
    {" FATAL ERROR - ", "", true},
    {" ERROR #2 - SCRIPT FILE TIME OUT! - SCRIPT FILE ABORTED! ", "", false},
    {" ERROR #3 - CANNOT WRITE TO HALVERIN PHONE DIRECTORY! ", "", false},
    {" ERROR #4 - NO CONNECT STRING RECEIVED! ", "", false},
    {" ERROR #5 - DIRECTORY ", " IS EMPTY, CANNOT AUTO DIAL! ", true},
    {" ERROR #6 - SCRIPT FILE TIMED OUT ON AUTO DIALLER! ", "", false},
    {" ERROR #7 - NO SCRIPT FILE FOR ", "! ", true},
    {" ERROR #8 - AUTO DIAL HALTED - NO DATA RECEIVED FROM ", "! ", true},
    {" ERROR #9 - CANNOT CREATE ", "! ", true},
    {" ERROR #10 - NO MODEM DETECTED ON COM PORT ", "! ", true},
    {" ERROR #11 - COULD NOT UPLOAD ", " - DOS ERROR ", true},
    {" ERROR #12 - COULD NOT DOWNLOAD ", " - DOS ERROR ", true},
    {" ERROR #13 - SCRIPT FILE ERROR - COULD NOT DELETE ", " ", true},
    {" ERROR #14 - CANNOT CREATE - \"HALVERIN.MAC\" MACRO FILE ", "", false},
    {" ERROR #15 - TEXT FILE ", " DOES NOT EXIST! ", true},
    {" ERROR #16 - MINIMUM CONNECTION SPEED NOT REACHED! ", "", false},
    {" ERROR #17 - CANNOT INITIALISE PORT COM", "! ", true},
    {" ERROR #18 - CANNOT FIND READ FROM ", "! ", true},
    {" ERROR #19 - CANNOT CREATE ", "! ", true},
    {" ERROR #20 - CANNOT APPEND DATA TO ", "! ", true},
    {" ERROR #21 - CANNOT CLOSE ", "! UPDATES MAY BE LOST! ", true},
    {" ERROR #22 - CURRENT SCRIPT FILE LOST ON PATH! ABORTING SCRIPT! ", "", false},
    {" ERROR #23 - CANNOT READ FROM MACRO FILE! ASSUMING ALL MACROS ARE BLANK! ", "", false},
    {" ERROR #24 - CANNOT DELETE ", "! ", true},
    {" ERROR #25 - CANNOT READ FROM ", "! ", true},
    {" ERROR #26 - CANNOT WRITE TO ", "! ", true},
    {" ERROR #27 - CANNOT AUTO DIAL AS CONTROL FILE ", " DOES NOT EXIST! ", true},
    {" ERROR #28 - CANNOT FIND HALVERIN.EXE ON PROGRAM PATH! - PLEASE RE-ENTER! ", "", false},
    {" ERROR #29 - FILE OR PATHNAME DOES NOT EXIST! - SELECT FROM MENU ", "", false},
    {" ERROR #30 - MAXIMUM AUTO DIALLER CONNECTION TIME EXCEEDED! ", "", false},
    {" ERROR #31 - ", " NOT FOUND! ", true},
    {" ERROR #32 - NO REPLY RECEIVED FROM MODEM! ", "", false},
    {" ERROR #33 - MODEM ERROR STRING RECEIVED ON SENDING ", " STRING! ", true},
}};

// The window takes rows 13 to 15, with the message on row 14.
constexpr int kErrorRowTop = 13;
constexpr int kFatalBorderStyle = 2;
// Both widths are minimums: a longer message goes into the line whole.
constexpr std::size_t kTimeFieldWidth = 15;
constexpr std::size_t kMessageFieldWidth = 25;

void errorBeep() {
    pc::speaker::tone(800, 150);
    pc::speaker::tone(600, 100);
}

// Blocks the caller until the window has been taken down again.
void showError(std::string_view message) {
    const ColourScheme& colours = configuration.colours;
    const ui::Attr attr = ui::attr(colours.barErrorForeground, colours.barErrorBackground);
    const ErrorWindowColumns columns = errorWindowColumns(message.size());
    ui::Window window =
        ui::openWindow(columns.left, kErrorRowTop, columns.right, kErrorRowTop + 2, attr, colours.borderStyle);
    // shownLength keeps an 80-character message off the right frame: 78 characters fill columns 2
    // to 79.
    ui::writeText(columns.left + 1, kErrorRowTop + 1, attr, message.substr(0, columns.shownLength));
    // The setting silences only the beep; the pause below stays the same.
    if (configuration.soundEnabled) errorBeep();
    delayMs(kErrorShowMs);
    ui::closeWindow(window);
}

// Appends the line; failures change nothing. The file is created only when
// it does not exist: one that cannot be opened is never truncated.
void appendToErrorFile(std::string_view line) {
    const std::string name = errorFileName();
    pc::dos::TextFile file;
    const pc::dos::Error opened = pc::dos::appendText(file, name);
    if (opened == pc::dos::Error::FileNotFound) {
        // Gives up silently, for instance when the directory is missing. Calling ErrorReporter
        // here would lead straight back to this file.
        if (!pc::dos::ok(pc::dos::createText(file, name))) return;
    } else if (!pc::dos::ok(opened)) {
        return;
    }
    pc::dos::writeLine(file, line);
    pc::dos::close(file);
}

// Writes the closing lines twice: to the console now, and into the exit text for standard output
// later. The exit text must be set before endProgram, which does not come back.
[[noreturn]] void endWithFatalText() {
    clearScreen();
    std::string text;
    for (std::string_view line : kFatalErrorLines) {
        ui::consoleWrite(line);
        ui::consoleWrite("\r\n");
        text += line;
        text += '\n';
    }
    setExitText(text);
    endProgram(kFatalExitCode);
}

}  // namespace

std::string errorMessage(int number, std::string_view argument) {
    // A path is shown as it is: on Linux its upper-cased spelling names another file.
    const std::string_view cut = argument.substr(0, kErrorArgumentMax);
    // The argument is cut before the test, so a "/" beyond character 255 does not count. "bbs.phn"
    // becomes "BBS.PHN", while "/srv/bbs.files/cut.aut" stays as it is.
    const std::string arg = cut.find('/') != std::string_view::npos ? std::string(cut) : ui::upperCase(cut);
    std::string message;
    // Guards the table index below; 40 with "what" gives " ERROR #40 - WHAT! ".
    if (number < 1 || number > kErrorCount) {
        message = " ERROR #" + std::to_string(number) + (arg.empty() ? "! " : " - " + arg + "! ");
    } else {
        const ErrorText& e = kErrors[static_cast<std::size_t>(number - 1)];
        message = e.before;
        if (e.takesArgument) {
            message += arg;
            message += e.after;
            // The text after the argument already ends in a blank, so "mail.rep" with result 3
            // ends in "MAIL.REP - DOS ERROR 3 ".
            if (number == 11 || number == 12) message += std::to_string(lastTransferResult) + " ";
        }
    }
    // Cut last, so a long argument pushes out the text that follows it: error 7 has 31 characters
    // before its argument, which leaves room for 49.
    return ui::cutTo(message, kErrorMessageMax);
}

ErrorWindowColumns errorWindowColumns(std::size_t length) {
    constexpr int kWidest = ui::kColumns - 2;
    const int n = static_cast<int>(std::min<std::size_t>(length, kErrorMessageMax));
    // 77 characters still fit centred, in columns 2 to 80; with 78 the right edge would land on
    // column 81.
    if (n > kWidest - 1) return ErrorWindowColumns{1, ui::kColumns, static_cast<std::size_t>(kWidest)};
    // 40 characters give left 21 and right 62. With an odd length the division rounds down, so 41
    // starts at 20 and the spare column is on the left.
    const int left = (ui::kColumns - n) / 2 + 1;
    return ErrorWindowColumns{left, left + n + 1, static_cast<std::size_t>(n)};
}

std::string errorFileTime(const pc::clock::TimeOfDay& time) {
    const int hour = std::clamp(time.hour, 0, 23);
    std::string hours;
    // Midnight stays "0", and noon stays "12" but counts as p.m. below.
    if (hour <= 12) hours = std::to_string(hour);
    else hours = ui::numberToText(hour - 12, 2);  // a blank before one digit
    const std::string text = hours + ":" + ui::numberToText(time.minute, 2, '0') + ":" +
                             ui::numberToText(time.second, 2, '0') + (hour >= 12 ? " p.m." : " a.m.");
    // 15:04:05 becomes " 3:04:05 p.m.", 13 characters, and gets two more blanks in front.
    return ui::padLeft(text, kTimeFieldWidth);
}

std::string errorFileDate(const pc::clock::Date& date) {
    const std::string full = ui::longDateText(date);
    // The long date starts with a word that the log leaves out; a text without a blank is returned
    // whole.
    const std::size_t blank = full.find(' ');
    return blank == std::string::npos ? full : full.substr(blank + 1);
}

std::string errorFileLine(const pc::clock::Date& date, const pc::clock::TimeOfDay& time,
                          std::string_view message) {
    // No separators are needed: the time takes at most 13 of its 15 columns, and the table's
    // messages start with a blank.
    return errorFileDate(date) + errorFileTime(time) + ui::padLeft(message, kMessageFieldWidth);
}

void ErrorReporter(int number, std::string_view argument) {
    const std::string message = errorMessage(number, argument);
    if (number == 1) {
        beginFatalError();
        // Bright white on red. This has to come before showError, which reads the configuration;
        // the old colours are not put back, as error 1 does not return.
        configuration.colours.barErrorForeground = 15;
        configuration.colours.barErrorBackground = 4;
        configuration.colours.borderStyle = kFatalBorderStyle;
    }
    showError(message);
    // The clock is read after the window has closed, so the logged time is that of the end of the
    // pause.
    appendToErrorFile(errorFileLine(pc::clock::date(), pc::clock::timeOfDay(), message));
    if (number == 1) endWithFatalText();
}

}  // namespace halverin
