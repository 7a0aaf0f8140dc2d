/*
 * Builds the whole directory printout as one string and sends it in a single write. The rules, the
 * headings and the entry lines share one column layout, so they line up only while each column's
 * text has its set width. The text is made from the table, the hot key function and the banner
 * alone, so it can be built without a printer. Sending it is a separate step that goes ahead only
 * once the printer status reads ready, and the user can give up while it does not.
 */
#include "halverin/directory_screens/printout.h"

#include <array>
#include <cstdio>

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/messages/prompts.h"
#include "pc/devices/printer.h"
#include "ui/keyboard.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr char kCondensed = 15;
constexpr char kEsc = 27;
constexpr char kFormFeed = 12;
constexpr std::string_view kLineEnd = "\r\n";

// Code-page-437 double-line frame characters.
constexpr char kTopLeft = static_cast<char>(201), kTopRight = static_cast<char>(187);
constexpr char kBottomLeft = static_cast<char>(200), kBottomRight = static_cast<char>(188);
constexpr char kHorizontal = static_cast<char>(205), kVertical = static_cast<char>(186);
constexpr char kLeftTee = static_cast<char>(204), kRightTee = static_cast<char>(185);
constexpr char kTopTee = static_cast<char>(203), kBottomTee = static_cast<char>(202), kCross = static_cast<char>(206);
constexpr int kInnerWidth = 130;

// The widths add up to 117, and the 13 joints between the 14 columns bring that to 130, which is
// kInnerWidth; the two edges make 132. A changed width needs kInnerWidth changed with it, and the
// order must match kHeadings and the columns in printoutEntryLine.
constexpr std::array<int, 14> kWidths = {3, 30, 20, 15, 8, 5, 5, 8, 2, 3, 3, 3, 8, 4};
constexpr std::array<std::string_view, 14> kHeadings = {
    "   ", "Name of Remote Service", "Telephone Number", "Password", "Script", "Baud ", "Port ",
    "Terminal", "DP", "LE ", "LF ", "DT ", "Time    ", "NOC "};
constexpr std::array<std::string_view, 8> kKeyLines = {
    "", "KEY", "", "DP  = Default Protocol (Hot Key)", "LE  = Local Echo on/off",
    "LF  = Additional Line Feeds on/off", "DT  = Dialling time (seconds)", "NOC = Number of calls"};

constexpr std::string_view kCheckLines[] = {"Turn printer on, ensure it is loaded with paper and",
                                            "properly connected, then press any key to continue",
                                            "or press ESC to quit."};

// Pads but does not cut: longer text comes back whole and pushes the rest of the line to the
// right.
std::string padRight(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// The field's characters, NULs printed as blanks.
template <std::size_t N>
std::string printed(const EntryField<N>& field) {
    // Takes all N characters instead of stopping at a NUL, so the field's own size gives the
    // column its width and no padding is needed.
    std::string text(field.begin(), field.end());
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

std::string ruleLine(char left, char joint, char right) {
    std::string line(1, left);
    for (std::size_t i = 0; i < kWidths.size(); ++i) {
        // The joint goes before each column but the first, which puts it exactly where the entry
        // lines have their vertical lines.
        if (i > 0) line += joint;
        line += std::string(static_cast<std::size_t>(kWidths[i]), kHorizontal);
    }
    return line + right;
}

std::string baudColumn(std::uint16_t baud) {
    for (std::uint16_t speed : kBaudRates)
        if (speed == baud) return padRight(std::to_string(speed), 5);
    return std::string(5, ' ');  // not one of the speeds
}

std::string portColumn(const DirectoryEntry& e) {
    // Positions 0, 2 and 4 are filled in separately, so a setting out of range leaves its dash
    // while the others still show: 7, 'E' and 2 give "7-E-2", and an unknown parity there gives
    // "7---2".
    std::string port = "-----";
    if (e.dataBits == 7 || e.dataBits == 8) port[0] = static_cast<char>('0' + e.dataBits);
    if (e.parity >= 'A' && e.parity <= 'Z') port[2] = e.parity;
    if (e.stopBits == 1 || e.stopBits == 2) port[4] = static_cast<char>('0' + e.stopBits);
    return port;
}

std::string terminalColumn(std::uint8_t type) {
    if (type == 0) return "TELETYPE";
    if (type == 1) return "ANSI    ";
    return std::string(8, ' ');
}

std::string yesNo(bool on) { return on ? "YES" : "NO "; }

// A negative time counts as 0, both in the entry's line and in the total; converted directly it
// would become a huge unsigned number.
std::uint32_t secondsOf(std::int32_t timeOnLine) { return timeOnLine < 0 ? 0u : static_cast<std::uint32_t>(timeOnLine); }

}  // namespace

std::string printoutEntryLine(const DirectoryEntry& e, int position, HotKeyOf hotKeyOf) {
    // One asterisk for each character fieldText returns: the printout shows the password's length
    // but not its text.
    const std::string password(fieldText(e.password).size(), '*');
    // A slot without a hot key prints a blank: a NUL would shift the columns.
    char hotKey = hotKeyOf ? hotKeyOf(e.protocolLetter) : ' ';
    if (hotKey == '\0') hotKey = ' ';
    // Numbers can outgrow their columns: 65535 calls take five characters where four are set
    // aside, so that line ends one character further right than the frame.
    const std::string columns[] = {padRight(std::to_string(position), 3),
                                   printed(e.name),
                                   printed(e.number),
                                   padRight(password, 15),
                                   printed(e.scriptName),
                                   baudColumn(e.baudRate),
                                   portColumn(e),
                                   terminalColumn(e.terminalType),
                                   padLeft(std::string(1, hotKey), 2),
                                   yesNo(e.localEcho),
                                   yesNo(e.addLineFeeds),
                                   padLeft(std::to_string(e.dialTime), 3),
                                   formatHms(secondsOf(e.timeOnLine)),
                                   padLeft(std::to_string(e.numberOfCalls), 4)};
    std::string line(1, kVertical);
    for (const std::string& column : columns) line += column + kVertical;
    return line;
}

std::string directoryPrintout(const DirectoryTable& table, HotKeyOf hotKeyOf) {
    std::string out;
    auto line = [&out](std::string_view text) {
        out += text;
        out += kLineEnd;
    };
    // Condensed print is switched on first, on a line of its own, so that the frame below it is
    // already printed in the narrow type.
    line(std::string(1, kCondensed));
    line(std::string(1, kTopLeft) + std::string(kInnerWidth, kHorizontal) + kTopRight);
    const std::string banner = bannerLine();
    // An odd blank goes to the right: a banner of 31 characters leaves 99, split into 49 and 50.
    // The sizes are unsigned, so the banner must not be longer than kInnerWidth.
    const std::size_t left = (kInnerWidth - banner.size()) / 2;
    line(std::string(1, kVertical) + std::string(left, ' ') + banner +
         std::string(kInnerWidth - left - banner.size(), ' ') + kVertical);
    line(ruleLine(kLeftTee, kTopTee, kRightTee));
    std::string headings(1, kVertical);
    for (std::size_t i = 0; i < kHeadings.size(); ++i)
        headings += padRight(std::string(kHeadings[i]), static_cast<std::size_t>(kWidths[i])) + kVertical;
    line(headings);
    line(ruleLine(kLeftTee, kCross, kRightTee));

    std::uint32_t calls = 0;
    std::uint32_t seconds = 0;
    // Table positions count from 1 up to and including count; an empty table prints the frame with
    // no entry lines and totals of zero.
    for (int p = 1; p <= table.count; ++p) {
        const DirectoryEntry& e = table.at(p);
        calls += e.numberOfCalls;
        seconds += secondsOf(e.timeOnLine);
        line(printoutEntryLine(e, p, hotKeyOf));
    }
    line(ruleLine(kBottomLeft, kBottomTee, kBottomRight));
    for (std::string_view text : kKeyLines) line(text);
    line("");
    line("You have made a total number of " + std::to_string(calls) + " calls from this directory.");
    line("The total length of time you have spent on line is " + formatHms(seconds));
    // ESC @ is the ESC/P reset, which also ends condensed print, and the form feed ejects the
    // page. They are added without a line end, so they are the last bytes sent.
    out += kEsc;
    out += '@';
    out += kFormFeed;
    return out;
}

std::string_view printerProblemText(std::uint8_t status) {
    // Ready means bits 7 and 4 set and bits 5 and 3 clear; the mask drops the other bits, so 0xD0
    // passes just as 0x90 does.
    if ((status & 0xB8) == 0x90) return {};
    if (status & pc::printer::kOutOfPaper) return "THE PRINTER IS OUT OF PAPER";
    if (!(status & pc::printer::kSelected)) return "THE PRINTER IS OFF LINE";
    if (!(status & pc::printer::kNotBusy)) return "THE PRINTER IS BUSY";
    // Reached when the status is not ready but none of the three named causes applies.
    return "UNKNOWN PROBLEM WITH PRINTER";
}

bool checkPrinter() {
    const ColourScheme& c = configuration.colours;
    // The status is read afresh on each pass, so a key pressed after the printer has been put
    // right ends the loop without another box.
    for (;;) {
        const std::string_view problem = printerProblemText(pc::printer::status());
        if (problem.empty()) return false;
        const ui::Screen saved = ui::saveScreen();
        const ui::Attr advisory = ui::attr(c.advisoryForeground, c.advisoryBackground);
        ui::drawBox(9, 10, 71, 16, advisory, c.borderStyle);
        ui::writeCentred(11, ui::attr(c.barErrorForeground, c.barErrorBackground), problem);
        int row = 13;
        for (std::string_view text : kCheckLines) ui::writeCentred(row++, advisory, text);
        const int key = ui::readKey();
        // The screen is put back before the key is looked at, so both leaving and trying again
        // start from what was there before the box.
        ui::restoreScreen(saved);
        if (key == ui::key::Esc) return true;
    }
}

void printDirectory(HotKeyOf hotKeyOf) {
    if (checkPrinter()) return;
    showBottomLine(kPrintingText);
    // A printer that fails part way stops the printout and says why.
    if (!pc::printer::write(directoryPrintout(directoryTable, hotKeyOf))) checkPrinter();
    // Reached after a failed write too: checkPrinter's answer is not used there, and nothing is
    // sent a second time.
    clearBottomLine();
}

}  // namespace halverin
