/*
 * Provides small helpers over the ui, DOS and clock layers: boxes with captions, presence tests
 * for files and directories, and times counted in seconds. The box routines build on one another,
 * the two-caption box drawing the plain one first. For a duration, take secondsSinceMidnight at
 * both ends and pass the two values to elapsedSeconds, which copes with one midnight between them.
 */
#include "halverin/common/screen.h"

#include <cctype>

#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr ui::Attr kWhiteOnBlack = ui::attr(15, 0);
constexpr std::uint32_t kSecondsPerDay = 86400;

ui::Attr colours(int foreground, int background) { return ui::attr(foreground, background); }

void drawCaption(int left, int right, int row, ui::Attr attr, int style, std::string_view caption) {
    // Codes 180 and 195 are the tees of a single line, 185 and 204 those of a double one, so the
    // caption joins the horizontal edge of styles 1 and 3 or of the others.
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

void drawTitledBox(int left, int top, int right, int bottom, int foreground, int background, int style,
                   std::string_view caption) {
    const ui::Attr attr = colours(foreground, background);
    ui::drawFrame(left, top, right, bottom, attr, style);
    // The caption overwrites part of the top edge, so the frame has to be drawn first.
    drawCaption(left, right, top, attr, style, caption);
}

void drawTitledBox2(int left, int top, int right, int bottom, int foreground, int background, int style,
                    std::string_view caption, std::string_view bottomCaption) {
    drawTitledBox(left, top, right, bottom, foreground, background, style, caption);
    drawCaption(left, right, bottom, colours(foreground, background), style, bottomCaption);
}

void clearBottomLine() { ui::fillArea(1, ui::kRows, ui::kColumns, ui::kRows, ' ', kWhiteOnBlack); }

bool fileExists(std::string_view name) {
    pc::dos::Search search;
    pc::dos::FoundEntry found;
    // Any failure of the search counts as a missing file, not just a name that isn't found.
    return pc::dos::ok(pc::dos::findFirst(name, pc::dos::kAnyFile, search, found));
}

bool directoryExists(std::string_view path) {
    // Trailing separators are dropped before the query, but a lone one stays, so that the root
    // keeps its name.
    std::string trimmed(path);
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
    // A bare drive such as "C:", or "C:\" after trimming, counts as present without asking the
    // file system.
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

std::string formatHms(std::uint32_t seconds) {
    const std::uint32_t hours = seconds / 3600;
    const std::uint32_t minutes = seconds / 60 % 60;
    return ui::numberToText(hours, 2, '0') + ":" + ui::numberToText(minutes, 2, '0') + ":" +
           ui::numberToText(seconds % 60, 2, '0');
}

std::uint32_t elapsedSeconds(std::uint32_t start, std::uint32_t end) {
    // From 86390 to 20 gives 20 + 86400 - 86390 = 30 seconds. Equal times give 0, so a span of a
    // whole day can't be told from none.
    return end < start ? end + kSecondsPerDay - start : end - start;
}

}  // namespace halverin
