/*
 * Keeps lines that leave the terminal screen in a ring and lets the user page back through them.
 * While collecting is on, the ui scroll sink hands lines to keepLine, and scrollbackKeepRows adds
 * screen rows on request. showScrollback treats the ring and a saved copy of the live screen as
 * one list, draws part of it, and goes on receiving into that copy until ESC puts it back on the
 * screen.
 */
#include "halverin/terminal/scrollback.h"

#include <algorithm>
#include <vector>

#include "halverin/config/config.h"
#include "halverin/serial/serial.h"
#include "halverin/terminal/display.h"
#include "halverin/terminal/terminal_mode.h"
#include "ui/keyboard.h"
#include "ui/text.h"

namespace halverin {

namespace {

constexpr int kViewRows = ui::kRows - 1;  // rows 1-24; row 25 tells the keys
constexpr int kPageLines = kViewRows - 1;  // a page keeps one line of the last

// The ring: kScrollbackLines rows of 80 cells, allocated on the first line.
struct History {
    std::vector<ui::Cell> cells;
    std::size_t oldest = 0;  // ring index of the oldest line
    std::size_t size = 0;
    // Lines kept since the last clear. It goes on growing when the ring is full and size stands
    // still, so a difference of two readings counts the new lines.
    std::size_t total = 0;
};
History history;
bool collecting = false;

void keepLine(const ui::Cell* cells, int count) {
    if (history.cells.empty()) history.cells.resize(kScrollbackLines * ui::kColumns);
    std::size_t slot = 0;
    // Until the ring is full the line goes behind the newest: with oldest 0 and size 3 it takes
    // slot 3. After that it overwrites the oldest line, and the next one becomes the oldest.
    if (history.size < kScrollbackLines) {
        slot = (history.oldest + history.size) % kScrollbackLines;
        ++history.size;
    } else {
        slot = history.oldest;
        history.oldest = (history.oldest + 1) % kScrollbackLines;
    }
    ui::Cell* line = &history.cells[slot * ui::kColumns];
    const int kept = std::clamp(count, 0, ui::kColumns);
    std::copy(cells, cells + kept, line);
    // A reused slot still holds an old line, whose tail would show behind a shorter new one.
    std::fill(line + kept, line + ui::kColumns, ui::Cell{});
    ++history.total;
}

// The view: history lines, then the live screen's text rows, as one list.
struct View {
    ui::Screen live;
    int liveRows = kViewRows;
    std::size_t offset = 0;  // lines between the bottom of the view and the newest line

    std::size_t lines() const { return history.size + static_cast<std::size_t>(liveRows); }
    std::size_t maxOffset() const { return lines() > kViewRows ? lines() - kViewRows : 0; }
    const ui::Cell* line(std::size_t index) const {
        if (index < history.size) return scrollbackLine(index);
        const std::size_t row = index - history.size;  // 0-based screen row
        return &live.cells[row * ui::kColumns];
    }
};

void drawView(const View& view) {
    // With 100 history lines and 24 live rows, offset 0 gives 100, the first live row, and offset
    // 100 gives 0, the oldest line. The unsigned subtraction cannot wrap because liveRows is at
    // least kViewRows.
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
    // receiveStep writes to the real screen, so the live copy must be there while it runs;
    // otherwise received text would land in the drawn view and be lost from the session.
    const ui::Screen shown = ui::saveScreen();
    ui::restoreScreen(view.live);
    const std::size_t before = history.total;
    receiveStep();
    view.live = ui::saveScreen();
    // The offset counts from the bottom, so it grows with the new lines: 10 becomes 13 after
    // three. At the limit the view has to move, since its oldest lines are being overwritten.
    if (view.offset > 0) view.offset = std::min(view.offset + (history.total - before), view.maxOffset());
    ui::restoreScreen(shown);
}

void moveView(View& view, int key) {
    const std::size_t page = kPageLines;
    switch (key) {
        case ui::key::Up: view.offset = std::min(view.offset + 1, view.maxOffset()); break;
        // The offset is unsigned, so it is tested before subtracting; going below zero would wrap
        // to a huge value.
        case ui::key::Down: view.offset = view.offset > 0 ? view.offset - 1 : 0; break;
        case ui::key::PgUp: view.offset = std::min(view.offset + page, view.maxOffset()); break;
        case ui::key::PgDn: view.offset = view.offset > page ? view.offset - page : 0; break;
        case ui::key::Home: view.offset = view.maxOffset(); break;
        case ui::key::End: view.offset = 0; break;
        default: break;
    }
}

}  // namespace

void scrollbackCollect(bool on) {
    collecting = on;
    ui::setScrollSink(on ? keepLine : nullptr);
}

void scrollbackKeepRows(int first, int last) {
    if (!collecting) return;
    const ui::TextWindow window = ui::textWindow();
    const ui::Screen& screen = ui::screen();
    // Only the text window's columns are kept, starting at the left edge of the stored line.
    for (int row = std::max(first, 1); row <= std::min(last, ui::kRows); ++row)
        keepLine(&screen.cells[(row - 1) * ui::kColumns + (window.left - 1)], window.right - window.left + 1);
}

// This also empties the cell storage, so the next keepLine allocates it again and pointers from
// scrollbackLine no longer hold.
void scrollbackClear() { history = History{}; }

std::size_t scrollbackSize() { return history.size; }
std::size_t scrollbackTotal() { return history.total; }

// Index 0 is the oldest line. The index must be below scrollbackSize(), as nothing checks it here,
// and later lines may overwrite the cells pointed to.
const ui::Cell* scrollbackLine(std::size_t index) {
    return &history.cells[((history.oldest + index) % kScrollbackLines) * ui::kColumns];
}

std::string scrollbackLineText(std::size_t index) {
    std::string text;
    const ui::Cell* cells = scrollbackLine(index);
    for (int i = 0; i < ui::kColumns; ++i) text += static_cast<char>(cells[i].ch);
    return text;
}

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
            // Waiting keys are all handled before the idle wait.
            continue;
        }
        terminalIdleWait();
    }
    // The live copy includes what arrived during the view, so the session continues from the
    // current screen.
    ui::restoreScreen(view.live);
}

}  // namespace halverin
