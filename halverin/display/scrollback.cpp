/*
 * Keeps the lines that leave the text window in a ring of fixed-width rows. Lines come in through
 * the video layer's scroll sink or through scrollbackKeepRows, and both ways end in keepLine.
 * Readers count from the oldest line, and scrollbackLine turns that count into a ring slot.
 */
#include "halverin/display/scrollback.h"

#include <algorithm>
#include <vector>

#include "ui/video.h"

namespace halverin {

namespace {

// The ring: kScrollbackLines rows of 80 cells, allocated on the first line.
struct History {
    std::vector<ui::Cell> cells;
    std::size_t oldest = 0;  // ring index of the oldest line
    std::size_t size = 0;
    std::size_t total = 0;
};
History history;
bool collecting = false;

void keepLine(const ui::Cell* cells, int count) {
    if (history.cells.empty()) history.cells.resize(kScrollbackLines * ui::kColumns);
    std::size_t slot = 0;
    // Until the ring is full, oldest stays put and lines go in behind the newest. After that each
    // line overwrites the oldest: with oldest at 0, the new line takes slot 0 and oldest becomes
    // 1.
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
    // A reused slot still holds its former line, so the rest of the row is blanked.
    std::fill(line + kept, line + ui::kColumns, ui::Cell{});
    ++history.total;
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
    for (int row = std::max(first, 1); row <= std::min(last, ui::kRows); ++row)
        keepLine(&screen.cells[(row - 1) * ui::kColumns + (window.left - 1)], window.right - window.left + 1);
}

// Also drops the cell storage and sets the total back to 0; the next kept line allocates again.
void scrollbackClear() { history = History{}; }

std::size_t scrollbackSize() { return history.size; }
std::size_t scrollbackTotal() { return history.total; }

// The index must be below scrollbackSize(); before the first line there are no cells to point at.
const ui::Cell* scrollbackLine(std::size_t index) {
    return &history.cells[((history.oldest + index) % kScrollbackLines) * ui::kColumns];
}

std::string scrollbackLineText(std::size_t index) {
    std::string text;
    const ui::Cell* cells = scrollbackLine(index);
    for (int i = 0; i < ui::kColumns; ++i) text += static_cast<char>(cells[i].ch);
    return text;
}

}  // namespace halverin
