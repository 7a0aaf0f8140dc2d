/*
 * Supplies the screen, file and time helpers that the rest of the program builds on. Colours are
 * taken from the global configuration when a function is called, so a changed setting shows at the
 * next drawing. The message functions share one window layout, and the question functions share
 * the bottom row, which they clear again once a key has answered them. Times of day are plain
 * seconds since midnight, which elapsedSeconds and formatHms take further.
 */
#include "halverin/startup/screen.h"

#include <cctype>

#include "halverin/config/config.h"
#include "halverin/serial/serial.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr ui::Attr kWhiteOnBlack = ui::attr(15, 0);
constexpr std::uint32_t kSecondsPerDay = 86400;

ui::Attr colours(int foreground, int background) { return ui::attr(foreground, background); }

ui::Attr barErrorAttr() {
    return colours(configuration.colours.barErrorForeground, configuration.colours.barErrorBackground);
}

void drawCaption(int left, int right, int row, ui::Attr attr, int style, std::string_view caption) {
    // Styles 1 and 3 take the single-line junctions, other styles the double-line ones. The two
    // junctions make the written text two characters longer than the caption.
    const bool single = style == 1 || style == 3;
    std::string text;
    text += static_cast<char>(single ? 180 : 185);
    text += caption;
    text += static_cast<char>(single ? 195 : 204);
    ui::writeCentred(row, attr, text, left, right);
}

}  // namespace

std::string bannerLine() { return std::string(kProgramVersionText) + " " + std::string(kCreditText); }

void clearScreen() {
    ui::setTextAttr(kWhiteOnBlack);
    ui::fillArea(1, 1, ui::kColumns, ui::kRows, ' ', kWhiteOnBlack);
    ui::setCursor(1, 1);
}

void clearScreenWithTitle() {
    clearScreen();
    ui::writeCentred(1, colours(configuration.colours.mainMenuHeader, 0), bannerLine());
}

ui::Window showMessageWindow(int foreground, int background, std::string_view text, int seconds) {
    const std::string shown = ui::cutTo(text, ui::kColumns);
    const int length = static_cast<int>(shown.size());
    // The frame stands one column outside the text on either side. On 80 columns a text of 20
    // characters gives left 31 and right 52, with the text in columns 32 to 51.
    const int left = (ui::kColumns - length) / 2 + 1;
    const int right = left + length + 1;
    const ui::Attr attr = colours(foreground, background);
    ui::Window window = ui::openWindow(left, 13, right, 15, attr, configuration.colours.borderStyle);
    ui::writeText(left + 1, 14, attr, shown);
    if (seconds != 0) {
        delayMs(seconds * 1000L);
        ui::closeWindow(window);
    }
    return window;
}

void showTimedMessage(int foreground, int background, std::string_view text, int seconds, int& key) {
    ui::Window window = showMessageWindow(foreground, background, text, 0);
    // The extra millisecond makes the wait longer than the given seconds: 5 seconds end after 5001
    // ms. A key of 0 therefore means that the time ran out.
    const pc::clock::Ms deadline = pc::clock::nowMs() + static_cast<pc::clock::Ms>(seconds) * 1000 + 1;
    key = ui::readKeyUntil(deadline).value_or(0);
    ui::closeWindow(window);
}

void drawTitledBox(int left, int top, int right, int bottom, int foreground, int background, int style,
                   std::string_view caption) {
    const ui::Attr attr = colours(foreground, background);
    // The frame comes first because the caption is written over its top edge.
    ui::drawFrame(left, top, right, bottom, attr, style);
    drawCaption(left, right, top, attr, style, caption);
}

void drawTitledBox2(int left, int top, int right, int bottom, int foreground, int background, int style,
                    std::string_view caption, std::string_view bottomCaption) {
    drawTitledBox(left, top, right, bottom, foreground, background, style, caption);
    drawCaption(left, right, bottom, colours(foreground, background), style, bottomCaption);
}

void clearBottomLine() { ui::fillArea(1, ui::kRows, ui::kColumns, ui::kRows, ' ', kWhiteOnBlack); }

void showBottomLine(std::string_view text) {
    // The row is blanked first, as the new text may be shorter than the one it replaces.
    clearBottomLine();
    ui::writeCentred(ui::kRows, barErrorAttr(), ui::cutTo(text, ui::kColumns));
}

int askBottomLine(std::string_view text) {
    showBottomLine(text);
    const int key = ui::readKey();
    clearBottomLine();
    return key;
}

int askYesNoBottomLine(std::string_view text) {
    showBottomLine(text);
    int answer = 0;
    while (answer == 0) {
        int key = ui::readKey();
        // Only a to z are folded to capitals, so the codes of special keys and mouse buttons reach
        // the comparisons unchanged. Other keys leave answer at 0 and the loop reads again.
        if (key >= 'a' && key <= 'z') key = key - 'a' + 'A';
        if (key == ui::key::Enter || key == ui::key::MouseLeftButton || key == 'Y') answer = 'Y';
        if (key == ui::key::MouseRightButton || key == 'N') answer = 'N';
        if (key == ui::key::Esc) answer = ui::key::Esc;
    }
    clearBottomLine();
    return answer;
}

// The name goes through a directory search, so it may also be a mask such as *.PHN; one match is
// enough.
bool fileExists(std::string_view name) {
    pc::dos::Search search;
    pc::dos::FoundEntry found;
    return pc::dos::ok(pc::dos::findFirst(name, pc::dos::kAnyFile, search, found));
}

bool directoryExists(std::string_view path) {
    std::string trimmed(path);
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
    if (trimmed.size() == 2 && trimmed[1] == ':' && std::isalpha(static_cast<unsigned char>(trimmed[0]))) {
        return true;
    }
    std::uint8_t attributes = 0;
    if (!pc::dos::ok(pc::dos::getAttributes(trimmed, attributes))) return false;
    // Hidden stands for a leading ".", read-only for a directory without owner
    // write permission: neither makes it less of a directory here.
    return (attributes & ~(pc::dos::kHidden | pc::dos::kArchive | pc::dos::kReadOnly)) == pc::dos::kDirectory;
}

std::uint32_t secondsSinceMidnight() {
    const pc::clock::TimeOfDay now = pc::clock::timeOfDay();
    return static_cast<std::uint32_t>(now.hour * 3600 + now.minute * 60 + now.second);
}

// Hours are not reduced to a day: 90061 seconds give 25:01:01.
std::string formatHms(std::uint32_t seconds) {
    const std::uint32_t hours = seconds / 3600;
    const std::uint32_t minutes = seconds / 60 % 60;
    return ui::numberToText(hours, 2, '0') + ":" + ui::numberToText(minutes, 2, '0') + ":" +
           ui::numberToText(seconds % 60, 2, '0');
}

// From 86390 to 10 the result is 10 + 86400 - 86390 = 20 seconds. Equal times give 0, so a span of
// a full day or more cannot be told from a shorter one.
std::uint32_t elapsedSeconds(std::uint32_t start, std::uint32_t end) {
    return end < start ? end + kSecondsPerDay - start : end - start;
}

}  // namespace halverin
