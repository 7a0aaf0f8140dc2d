/*
 * Shows a framed, scrolling list and runs a keyboard loop until a key that ends it is pressed.
 * Each turn scrolls to keep the bar in view, redraws the visible rows, then handles one key:
 * ending keys first, then tagging keys, then movement, then letters. The answer carries the ending
 * key, the bar's item counted from 1, and a tag for each item.
 */
#include "halverin/autodial/pick_list.h"

#include <algorithm>

#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/text.h"

namespace halverin {

namespace {

bool contains(const std::vector<int>& keys, int key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

int upper(int key) { return key >= 'a' && key <= 'z' ? key - 32 : key; }

}  // namespace

// Lower-case letters are passed over, so "save As" answers to A. An item without a capital gives
// 0, which no letter key matches.
char firstCapital(const std::string& item) {
    for (char c : item)
        if (c >= 'A' && c <= 'Z') return c;
    return 0;
}

PickResult runPickList(const PickList& list) {
    PickResult result;
    const int count = static_cast<int>(list.items.size());
    result.tags.assign(static_cast<std::size_t>(count), false);
    // An empty list answers as if Esc were pressed, without opening a window. It must be caught
    // before the clamps below, whose lower bound of 1 would exceed a count of 0.
    if (count == 0) {
        result.key = ui::key::Esc;
        return result;
    }
    const int rows = std::clamp(list.visibleRows, 1, count);
    const int markColumns = list.tagging ? 2 : 0;
    const int innerWidth = list.width + markColumns;
    // Without a given column the window is centred: on 80 columns an inner width of 30 gives left
    // 25 and right 56, with 24 columns free on either side.
    const int left = list.left > 0 ? list.left : (ui::kColumns - innerWidth - 2) / 2 + 1;
    const int right = left + innerWidth + 1;
    const int top = list.top;
    const int bottom = top + rows + 1;
    ui::Window window = ui::openWindow(left, top, right, bottom, list.frameAttr, list.style);

    int bar = std::clamp(list.start, 1, count);
    int first = 1;
    for (;;) {
        // Scrolls by the least needed: with 5 rows, first 1 and the bar at 8, first becomes 4 and
        // items 4 to 8 show.
        if (bar < first) first = bar;
        if (bar > first + rows - 1) first = bar - rows + 1;
        for (int r = 0; r < rows; ++r) {
            const int item = first + r;
            const ui::Attr a = item == bar ? list.barAttr : list.itemAttr;
            std::string text;
            if (list.tagging) {
                text += result.tags[static_cast<std::size_t>(item - 1)] ? static_cast<char>(list.tagMark) : ' ';
                text += ' ';
            }
            text += ui::fitTo(list.items[static_cast<std::size_t>(item - 1)], list.width);
            ui::writeText(left + 1, top + 1 + r, a, text);
        }
        const int key = ui::readKey();
        if (contains(list.endKeys, key) || (list.escEnds && key == ui::key::Esc)) {
            result.key = key;
            break;
        }
        if (list.tagging && contains(list.tagKeys, key)) {
            result.tags[static_cast<std::size_t>(bar - 1)] = !result.tags[static_cast<std::size_t>(bar - 1)];
            continue;
        }
        switch (key) {
        case ui::key::Up: case ui::key::MouseUp: bar = bar > 1 ? bar - 1 : count; continue;
        case ui::key::Down: case ui::key::MouseDown: bar = bar < count ? bar + 1 : 1; continue;
        case ui::key::Home: bar = 1; continue;
        case ui::key::End: bar = count; continue;
        case ui::key::PgUp: bar = std::max(1, bar - rows); continue;
        case ui::key::PgDn: bar = std::min(count, bar + rows); continue;
        default: break;
        }
        const int letter = upper(key);
        if (letter >= 'A' && letter <= 'Z') {
            for (int step = 1; step <= count; ++step) {
                // Starts after the bar, wraps round and tries the bar's own item last, so
                // repeating a letter steps through its matches. With 5 items and the bar at 4 the
                // order is 5, 1, 2, 3, 4.
                const int item = (bar - 1 + step) % count + 1;
                if (firstCapital(list.items[static_cast<std::size_t>(item - 1)]) == letter) {
                    bar = item;
                    break;
                }
            }
        }
    }
    // Filled in for Esc as well, so the caller must look at the key to tell a choice from a
    // cancel.
    result.item = bar;
    ui::closeWindow(window);
    return result;
}

}  // namespace halverin
