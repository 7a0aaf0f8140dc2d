#include "xhal/screen.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "ui/cp437.h"

#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/video.h"

namespace xhal {

namespace {

constexpr int kLabelColumn = 6;
constexpr int kValueColumn = 28;
constexpr int kValueWidth = 73 - kValueColumn + 1;  // up to the cleared area's right edge
constexpr std::int64_t kHundredthsPerDay = 86400LL * 100;

void writeValue(int row, int foreground, std::string_view text) {
    ui::writeChar(kValueColumn, row, ui::attr(colour::Black, colour::Black), ' ', kValueWidth);
    ui::writeText(kValueColumn, row, ui::attr(foreground, colour::Black), text.substr(0, kValueWidth));
}

}  // namespace

void writeLine(int foreground, std::string_view text) {
    ui::setTextColour(foreground);
    ui::consoleWrite(text);
    endLine();
}

void endLine() { ui::consoleWrite("\r\n"); }

void clearScreen() {
    ui::setTextAttr(ui::attr(colour::LightGrey, colour::Black));
    ui::clearWindow();
}

void showBanner() {
    clearScreen();
    writeLine(colour::Yellow, "XHAL Xmodem version 1.3");
    writeLine(colour::Yellow, "Written for HALVERIN COMMUNICATIONS SOFTWARE");
    endLine();
}

void showUsage() {
    static constexpr std::string_view kTerms[] = {
        "PortNumber = The COM port to use, between 1 and 4. (Default is COM1)",
        "BaudRate   = The speed of the transfer, being one of 300, 1200, 2400, 4800,",
        "             9600 or 19200 baud. If the parameter is omitted then the baud",
        "             rate at which the serial port is currently set is used.",
        "Command    = SX to send data to the remote system",
        "             RX to receive data from the remote system",
        "Options    = -C for CRC mode transfers",
        "             -K for Xmodem 1K transfers",
        "             or Xmodem Checksum if omitted",
        "Path/File  = The name of the file to be sent or the destination of those being",
        "             received. Wildcards are not permitted.",
    };
    writeLine(colour::LightCyan, "Usage : XHAL COMport [PortNumber] BAUD [BaudRate] Command [Options] Path/File");
    endLine();
    writeLine(colour::White, "Where");
    endLine();
    ui::setTextColour(colour::White);
    int firstTermRow = ui::cursor().row;
    int lastTermRow = firstTermRow;
    for (std::string_view line : kTerms) {
        if (line.starts_with("Path/File")) lastTermRow = ui::cursor().row;
        ui::consoleWrite(line);
        endLine();
    }
    ui::setAreaAttr(1, firstTermRow, 12, lastTermRow, ui::attr(colour::LightGreen, colour::Black));
    ui::setTextColour(colour::LightGrey);
}

void printScreenToConsole() {
    int lastRow = 0;
    for (int row = 1; row <= ui::kRows; ++row) {
        if (ui::rowText(row).find_first_not_of(' ') != std::string::npos) lastRow = row;
    }
    const bool colours = isatty(STDOUT_FILENO) == 1;
    // PC colour number to the ANSI colour of the same hue.
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::string out;
    for (int row = 1; row <= lastRow; ++row) {
        std::string text = ui::rowText(row);
        int length = static_cast<int>(text.find_last_not_of(' ') + 1);
        int shownAttr = -1;
        for (int column = 1; column <= length; ++column) {
            ui::Cell cell = ui::cellAt(column, row);
            if (colours && cell.attr != shownAttr) {
                shownAttr = cell.attr;
                int foreground = ui::foregroundOf(cell.attr);
                out += "[0;" + std::to_string((foreground & 8) ? 90 + kAnsi[foreground & 7] : 30 + kAnsi[foreground]) +
                       ";" + std::to_string(40 + kAnsi[ui::backgroundOf(cell.attr)]) + "m";
            }
            ui::appendUtf8(out, ui::cp437ToUnicode(cell.ch));
        }
        if (colours && shownAttr >= 0) out += "[0m";
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

bool escapePressed() { return ui::keyPressed() && ui::readKey() == ui::key::Esc; }

std::string shortenedName(std::string_view name) {
    if (name.size() <= 43) return std::string(name);
    return "..." + std::string(name.substr(name.size() - 40));
}

void drawTransferScreen(const TransferScreen& screen) {
    const ui::Attr frame = ui::attr(colour::White, colour::Blue);
    ui::drawBox(2, 10, 75, 22, frame, 2);
    ui::fillArea(25, 11, 73, 21, ' ', ui::attr(colour::LightGrey, colour::Black));
    ui::writeText(50, 1, static_cast<ui::Attr>(ui::attr(colour::LightRed, colour::Black) | 0x80),
                  "PRESS ESC TO ABORT TRANSFER");

    ui::writeText(kLabelColumn, 12, frame, "FILE NAME");
    writeValue(12, colour::LightCyan, screen.receiving ? screen.fileName : shortenedName(screen.fileName));
    if (screen.fileSizeBytes >= 0) {
        ui::writeText(kLabelColumn, 13, frame, "FILE SIZE");
        writeValue(13, colour::LightCyan, std::to_string(screen.fileSizeBytes));
    }
    ui::writeText(kLabelColumn, 14, frame, "PROTOCOL MODE");
    showMode(screen.mode);
    ui::writeText(kLabelColumn, 15, frame, "BLOCK NUMBER");
    ui::writeText(kLabelColumn, 16, frame, screen.receiving ? "BYTES RECEIVED" : "BYTES SENT");
    ui::writeText(kLabelColumn, 17, frame, "CHARS PER SECOND");
    ui::writeText(kLabelColumn, 18, frame, "ELAPSED TIME");
    ui::writeText(kLabelColumn, 19, frame, "BLOCK ERRORS");
    ui::writeText(kLabelColumn, 20, frame, "TOTAL ERRORS");
    for (int row : {15, 16, 17, 19, 20}) writeValue(row, colour::White, "0");
    writeValue(18, colour::White, "0 min. 0 sec.");
}

std::int64_t hundredthsNow() {
    pc::clock::TimeOfDay t = pc::clock::timeOfDay();
    return ((t.hour * 60LL + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

std::int64_t elapsedHundredths(std::int64_t startHundredths, std::int64_t nowHundredths) {
    std::int64_t elapsed = nowHundredths - startHundredths;
    if (elapsed < 0) elapsed += kHundredthsPerDay;
    return elapsed;
}

std::uint32_t charsPerSecond(std::uint32_t bytes, std::int64_t elapsedHundredths) {
    if (elapsedHundredths <= 0) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(bytes) * 100 / elapsedHundredths);
}

std::string formatElapsed(std::int64_t elapsedHundredths) {
    std::int64_t seconds = elapsedHundredths / 100;
    return std::to_string(seconds / 60) + " min. " + std::to_string(seconds % 60) + " sec. ";
}

void updateCounters(const TransferCounters& counters) {
    std::int64_t elapsed = elapsedHundredths(counters.startHundredths, hundredthsNow());
    writeValue(15, colour::White, std::to_string(counters.blockNumber));
    writeValue(16, colour::White, std::to_string(counters.bytes));
    writeValue(17, colour::White, std::to_string(charsPerSecond(counters.bytes, elapsed)));
    writeValue(18, colour::White, formatElapsed(elapsed));
    showErrorCounts(counters.blockErrors, counters.totalErrors);
}

void showErrorCounts(std::uint32_t blockErrors, std::uint32_t totalErrors) {
    writeValue(19, colour::White, std::to_string(blockErrors));
    writeValue(20, colour::White, std::to_string(totalErrors));
}

void showMode(std::string_view mode) { writeValue(14, colour::LightGreen, mode); }

void showEndMessage(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    writeValue(21, colour::LightMagenta, upper);
}

}  // namespace xhal
