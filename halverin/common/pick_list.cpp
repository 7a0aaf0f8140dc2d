/*
 * Shows a list in a framed window and runs its key loop until an end key or ESC is read. Each pass
 * redraws the visible rows, then tries the key as end key, tag key, bar movement and letter search
 * in that order, so an earlier role hides a later one. Bar and first visible item are 1-based, and
 * a move always leaves the bar inside the visible rows.
 */
#include "halverin/common/pick_list.h"

#include <algorithm>

#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/text.h"

namespace halverin {

namespace {

bool contains(const std::vector<int>& keys, int key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

int upper(int key) { return key >= 'a' && key <= 'z' ? key - 32 : key; }

}  // namespace

char firstCapital(const std::string& item) {
    for (char c : item)
        if (c >= 'A' && c <= 'Z') return c;
    return 0;
}

bool movePickBar(PickBar& at, int key, bool byKey, int count, int rows) {
    const bool scrollable = count > rows;
    switch (key) {
    case ui::key::Up:
        // Wrapping needs the whole list in view and a real key; mouse movement stops at the ends.
        if (at.bar > 1) --at.bar;
        else if (!scrollable && byKey) at.bar = count;
        if (at.bar < at.first) at.first = at.bar;
        break;
    case ui::key::Down:
        if (at.bar < count) ++at.bar;
        else if (!scrollable && byKey) at.bar = 1;
        if (at.bar > at.first + rows - 1) at.first = at.bar - rows + 1;
        break;
    case ui::key::Home: at = {1, 1}; break;
    case ui::key::End: at = {count, std::max(1, count - rows + 1)}; break;
    case ui::key::PgUp:
        if (!scrollable) at.bar = 1;
        else if (at.bar > rows) at = {at.bar - rows, at.first > rows ? at.first - rows : 1};
        else at = {1, 1};
        break;
    // The last page is pinned to the end: with 25 items on 10 rows, bar 12 and first 8 go to bar
    // 22 and first 16, since first 18 would run past the items.
    case ui::key::PgDn:
        if (!scrollable) at.bar = count;
        else if (at.bar + rows > count) at = {count, count - rows + 1};
        else at = {at.bar + rows, at.first + 2 * rows - 1 > count ? count - rows + 1 : at.first + rows};
        break;
    default: return false;
    }
    return true;
}

PickResult runPickList(const PickList& list) {
    PickResult result;
    const int count = static_cast<int>(list.items.size());
    result.tags.assign(static_cast<std::size_t>(count), false);
    // Nothing to pick: no window opens and the result reads as ESC, even when escEnds is off. The
    // clamps below also need a count of at least 1.
    if (count == 0) {
        result.key = ui::key::Esc;
        return result;
    }
    const int rows = std::clamp(list.visibleRows, 1, count);
    const int markColumns = list.tagging ? 2 : 0;
    const int innerWidth = list.width + markColumns;
    // On an 80-column screen, items 20 wide without tags put the frame at columns 30 to 51.
    const int left = list.left > 0 ? list.left : (ui::kColumns - innerWidth - 2) / 2 + 1;
    const int textColumn = list.textColumn > 0 ? list.textColumn : left + 1;
    const int right = list.right > 0 ? list.right : textColumn + innerWidth;
    const int top = list.top;
    const int bottom = top + rows + 1;
    ui::Window window = ui::openWindow(left, top, right, bottom, list.frameAttr, list.style);

    PickBar at{std::clamp(list.start, 1, count), 1};
    // A start item beyond the first page appears on the bottom row: item 15 on 10 rows makes 6 the
    // first.
    if (at.bar > rows) at.first = at.bar - rows + 1;
    for (;;) {
        for (int r = 0; r < rows; ++r) {
            const int item = at.first + r;
            const ui::Attr a = item == at.bar ? list.barAttr : list.itemAttr;
            std::string text;
            if (list.tagging) {
                text += result.tags[static_cast<std::size_t>(item - 1)] ? static_cast<char>(list.tagMark) : ' ';
                text += ' ';
            }
            text += ui::fitTo(list.items[static_cast<std::size_t>(item - 1)], list.width);
            ui::writeText(textColumn, top + 1 + r, a, text);
        }
        const int key = ui::readKey();
        if (contains(list.endKeys, key) || (list.escEnds && key == ui::key::Esc)) {
            result.key = key;
            break;
        }
        if (list.tagging && contains(list.tagKeys, key)) {
            result.tags[static_cast<std::size_t>(at.bar - 1)] = !result.tags[static_cast<std::size_t>(at.bar - 1)];
            continue;
        }
        const int moveKey = key == ui::key::MouseUp ? ui::key::Up : key == ui::key::MouseDown ? ui::key::Down : key;
        if (movePickBar(at, moveKey, moveKey == key, count, rows)) continue;
        const int letter = upper(key);
        if (letter >= 'A' && letter <= 'Z') {
            // The search begins after the bar and comes back to it last: from item 4 of 5 it tries
            // 5, 1, 2, 3, 4.
            for (int step = 1; step <= count; ++step) {
                const int item = (at.bar - 1 + step) % count + 1;
                if (firstCapital(list.items[static_cast<std::size_t>(item - 1)]) == letter) {
                    at.bar = item;
                    break;
                }
            }
            if (at.bar < at.first) at.first = at.bar;
            if (at.bar > at.first + rows - 1) at.first = at.bar - rows + 1;
        }
    }
    result.item = at.bar;
    // The list is copied before the window closes, because closing puts back what lay beneath it.
    const ui::SavedArea shown = ui::saveArea(left, top, right, bottom);
    ui::closeWindow(window);
    if (list.staysShown) ui::restoreArea(shown);
    return result;
}

}  // namespace halverin
