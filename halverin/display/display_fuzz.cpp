// Random received bytes through the display on the headless screen: no
// crash, the cursor always inside the text window, and in ANSI mode no
// sequence byte reaching the capture feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halverin/common/session.h"
#include "halverin/display/display.h"
#include "ui/video.h"

namespace {

bool ansiMode = false;

void noBell() {}

void checkCaptured(std::uint8_t byte) {
    if (ansiMode && byte == 27) std::abort();
}

void checkCursor() {
    const ui::TextWindow w = ui::textWindow();
    const ui::Cursor c = ui::cursor();
    if (c.column < w.left || c.column > w.right || c.row < w.top || c.row > w.bottom) std::abort();
    if (ui::whereX() < 1 || ui::whereX() > w.right - w.left + 1) std::abort();
    if (ui::whereY() < 1 || ui::whereY() > w.bottom - w.top + 1) std::abort();
}

// The status bar toggle: the window grows to row 25 or shrinks to row 24,
// scrolling first when the cursor is on row 25.
void toggleWindow() {
    int column = ui::whereX();
    int row = ui::whereY();
    if (ui::textWindow().bottom == 25) {
        if (row == 25) {
            ui::consoleWrite("\r\n");
            row = 24;
        }
        ui::setTextWindowRows(1, 24);
    } else {
        ui::setTextWindowRows(1, 25);
    }
    ui::gotoXY(column, row);
}

// A scan that shows runs of '*' for now (the last five at most), takes them
// back at a 'B' after two or more, and shows no 'x' after that.
int starRun = 0;
bool starsTaken = false;
int scanStars(std::uint8_t byte) {
    if (starsTaken && byte == 'x') return halverin::kReceivedNotShown;
    if (byte == '*') return starRun = starRun < 5 ? starRun + 1 : 5;
    const bool take = byte == 'B' && starRun >= 2;
    starRun = 0;
    starsTaken = starsTaken || take;
    return take ? halverin::kReceivedTakesBack : halverin::kReceivedShown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: bit 0 ANSI, bit 1 added line feeds, bit 2 window rows 1-25,
    // bit 3 byte FEh toggles the window, bit 4 each input is also performed
    // as one sequence text, bit 5 a scan takes shown bytes back.
    const std::uint8_t mode = data[0];
    ui::resetVideo();
    ui::setBellSink(noBell);
    ui::setTextWindowRows(1, (mode & 4) != 0 ? 25 : 24);
    ui::setTextAttr(7);
    halverin::session = halverin::SessionState{};
    ansiMode = (mode & 1) != 0;
    halverin::session.displayType = ansiMode ? halverin::DisplayType::ansi : halverin::DisplayType::teletype;
    halverin::session.lineFeedsOn = (mode & 2) != 0;
    halverin::resetDisplay();
    halverin::displayFeeds = halverin::DisplayFeeds{checkCaptured, nullptr, nullptr};
    starRun = 0;
    starsTaken = false;
    if ((mode & 32) != 0) halverin::displayFeeds.scanReceived = scanStars;

    for (std::size_t i = 1; i < size; ++i) {
        if ((mode & 8) != 0 && data[i] == 0xFE) {
            toggleWindow();
        } else {
            halverin::receiveByte(data[i]);
        }
        checkCursor();
    }
    if ((mode & 16) != 0) {
        halverin::performSequence(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
        checkCursor();
    }
    return 0;
}
