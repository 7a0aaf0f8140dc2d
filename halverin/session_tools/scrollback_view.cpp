#include "halverin/session_tools/scrollback_view.h"

#include <algorithm>
#include <string>

#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/display/scrollback.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/status_bar.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr int kViewRows = ui::kRows - 1;  // rows 1-24; row 25 tells the keys
constexpr int kPageLines = kViewRows - 1;  // a page keeps one line of the last

// The view: history lines, then the live screen's text rows, as one list.
struct View {
    ui::Screen live;
    int liveRows = kViewRows;
    std::size_t offset = 0;  // lines between the bottom of the view and the newest line

    std::size_t lines() const { return scrollbackSize() + static_cast<std::size_t>(liveRows); }
    std::size_t maxOffset() const { return lines() > kViewRows ? lines() - kViewRows : 0; }
    const ui::Cell* line(std::size_t index) const {
        if (index < scrollbackSize()) return scrollbackLine(index);
        const std::size_t row = index - scrollbackSize();  // 0-based screen row
        return &live.cells[row * ui::kColumns];
    }
};

void drawView(const View& view) {
    const std::size_t first = view.lines() - kViewRows - std::min(view.offset, view.maxOffset());
    for (int row = 1; row <= kViewRows; ++row) {
        const ui::Cell* cells = view.line(first + static_cast<std::size_t>(row - 1));
        for (int column = 1; column <= ui::kColumns; ++column)
            ui::writeChar(column, row, cells[column - 1].attr, cells[column - 1].ch);
    }
    const ColourScheme& c = configuration.colours;
    const std::string position = view.offset == 0 ? std::string("LIVE")
                                                  : "-" + std::to_string(view.offset) + " of " +
                                                        std::to_string(view.maxOffset());
    const std::string help = " SCROLLBACK " + position + "   Up Down PgUp PgDn Home End move - ESC returns";
    ui::writeText(1, ui::kRows, ui::attr(c.barErrorForeground, c.barErrorBackground), ui::fitTo(help, ui::kColumns));
    ui::showCursor(false);
}

// Shows what arrived on the live screen (which the history follows); a view
// away from the newest line stays on the lines it shows.
void receiveIntoLive(View& view) {
    const ui::Screen shown = ui::saveScreen();
    ui::restoreScreen(view.live);
    const std::size_t before = scrollbackTotal();
    receiveStep();
    view.live = ui::saveScreen();
    if (view.offset > 0) view.offset = std::min(view.offset + (scrollbackTotal() - before), view.maxOffset());
    ui::restoreScreen(shown);
}

void moveView(View& view, int key) {
    const std::size_t page = kPageLines;
    switch (key) {
        case ui::key::Up: view.offset = std::min(view.offset + 1, view.maxOffset()); break;
        case ui::key::Down: view.offset = view.offset > 0 ? view.offset - 1 : 0; break;
        case ui::key::PgUp: view.offset = std::min(view.offset + page, view.maxOffset()); break;
        case ui::key::PgDn: view.offset = view.offset > page ? view.offset - page : 0; break;
        case ui::key::Home: view.offset = view.maxOffset(); break;
        case ui::key::End: view.offset = 0; break;
        default: break;
    }
}

}  // namespace

void showScrollback() {
    View view;
    view.live = ui::saveScreen();
    const ui::TextWindow window = ui::textWindow();
    // The text window's rows; a status bar below it is not part of the text.
    view.liveRows = std::clamp(window.bottom, kViewRows, ui::kRows);
    for (;;) {
        if (serialByteWaiting()) receiveIntoLive(view);
        drawView(view);
        if (ui::keyPressed()) {
            const int key = ui::readKey();
            if (key == ui::key::Esc) break;
            moveView(view, key);
            continue;
        }
        terminalIdleWait();
    }
    ui::restoreScreen(view.live);
}

}  // namespace halverin
