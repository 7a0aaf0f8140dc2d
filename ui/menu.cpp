/*
 * Computes the geometry of a framed menu, draws it and runs its key loop. The layout is worked out
 * once per call from the texts in the record, and all the drawing takes its positions from it. The
 * loop redraws the whole menu before each key and changes nothing in the record but the selection,
 * from which the scroll position is derived afresh every time. Items are numbered from 1, so 0 can
 * stand for no item, no hot key match or a menu left with ESC.
 */
#include "ui/menu.h"

#include <algorithm>
#include <cctype>

#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/text.h"

namespace ui {
namespace {

// Where the parts of a menu go on the screen.
struct MenuLayout {
    int left = 1, top = 1, right = 1, bottom = 1;
    int titleRow = 0, promptRow = 0;  // 0: none
    int firstItemRow = 1;
    int visibleItems = 0;
    int itemColumn = 1, itemWidth = 0;
    int descriptionRow = 0;  // 0: no description line
    int innerLeft = 1, innerRight = 1;
};

int textWidth(const std::string& s) { return static_cast<int>(s.size()); }

// Measures the texts first, then fixes the size, then the position, then the rows inside; each
// stage uses the results of the one before.
MenuLayout layoutOf(const Menu& m) {
    MenuLayout l;
    const int n = static_cast<int>(m.items.size());
    bool descriptions = false;
    int inner = std::max(textWidth(m.title), textWidth(m.prompt)) + 2;
    for (const MenuItem& item : m.items) {
        l.itemWidth = std::max(l.itemWidth, textWidth(item.text));
        inner = std::max(inner, textWidth(item.description) + 2);
        if (!item.description.empty()) descriptions = true;
    }
    // The frame takes two columns, so the inside is at most kColumns - 2; longer items are
    // narrowed to it on the next line.
    inner = std::min(std::max(inner, l.itemWidth + 2), kColumns - 2);
    l.itemWidth = std::min(l.itemWidth, inner);
    const int headRows = (m.title.empty() ? 0 : 1) + (m.prompt.empty() ? 0 : 1);
    // Rows that are not items: two of frame, the headings with one divider below them, and the
    // description with its own divider. With title, prompt and descriptions that is 2 + 2 + 1 + 2
    // = 7, leaving 18 of 25 rows for items.
    const int overhead = 2 + headRows + (headRows > 0 ? 1 : 0) + (descriptions ? 2 : 0);
    // A menu without items still gets one blank row.
    l.visibleItems = std::clamp(n, 1, kRows - overhead);
    const int height = overhead + l.visibleItems;
    const int width = inner + 2;
    l.left = m.left > 0 ? m.left : (kColumns - width) / 2 + 1;
    l.top = m.top > 0 ? m.top : (kRows - height) / 2 + 1;
    // Pulls a requested position back until the whole box fits: at width 30 on 80 columns, left is
    // at most 51.
    l.left = std::clamp(l.left, 1, kColumns - width + 1);
    l.top = std::clamp(l.top, 1, kRows - height + 1);
    l.right = l.left + width - 1;
    l.bottom = l.top + height - 1;
    l.innerLeft = l.left + 1;
    l.innerRight = l.right - 1;
    int row = l.top + 1;
    if (!m.title.empty()) l.titleRow = row++;
    if (!m.prompt.empty()) l.promptRow = row++;
    if (headRows > 0) ++row;  // divider
    l.firstItemRow = row;
    // The items are centred as one block, so their left edges line up; an odd spare column goes to
    // the right.
    l.itemColumn = l.innerLeft + (inner - l.itemWidth) / 2;
    if (descriptions) l.descriptionRow = l.bottom - 1;
    return l;
}

int firstShown(const Menu& m, const MenuLayout& l) {
    const int n = static_cast<int>(m.items.size());
    // Scrolls just far enough to put the bar on the last visible row. With 10 items and 4 visible,
    // item 7 gives 7 - 4 + 1 = 4, so 4 to 7 show; item 2 gives -1, raised to 1. The inner max
    // keeps the clamp's bounds in order when the menu is empty.
    return std::clamp(m.selected - l.visibleItems + 1, 1, std::max(1, n - l.visibleItems + 1));
}

void drawItem(const Menu& m, const MenuLayout& l, int index, int row) {
    const MenuItem& item = m.items[static_cast<std::size_t>(index - 1)];
    const bool bar = index == m.selected;
    const std::string text = fitTo(item.text, static_cast<std::size_t>(l.itemWidth));
    writeText(l.itemColumn, row, bar ? m.barAttr : m.itemAttr, text);
    // The bar keeps one colour throughout, and with equal attributes the search is pointless.
    if (!bar && item.hotKey != 0 && m.hotKeyAttr != m.itemAttr) {
        // Looks in the fitted text, so a hot key that was cut off or isn't in the text is simply
        // not marked.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(text[i])) == std::toupper(item.hotKey)) {
                writeChar(l.itemColumn + static_cast<int>(i), row, m.hotKeyAttr, static_cast<std::uint8_t>(text[i]));
                break;
            }
    }
}

void drawMenuAt(const Menu& m, const MenuLayout& l) {
    drawBox(l.left, l.top, l.right, l.bottom, m.frameAttr, m.borderStyle);
    // Must come before the texts: it wipes the previous bar and scrolled items, which the redraw
    // would otherwise leave behind.
    fillArea(l.innerLeft, l.top + 1, l.innerRight, l.bottom - 1, ' ', m.itemAttr);
    if (l.titleRow) writeCentred(l.titleRow, m.titleAttr, m.title, l.innerLeft, l.innerRight);
    if (l.promptRow) writeCentred(l.promptRow, m.promptAttr, m.prompt, l.innerLeft, l.innerRight);
    if (l.titleRow || l.promptRow) drawDivider(l.left, l.right, l.firstItemRow - 1, m.frameAttr, m.borderStyle);
    const int n = static_cast<int>(m.items.size());
    const int top = firstShown(m, l);
    for (int i = 0; i < l.visibleItems && top + i <= n; ++i) drawItem(m, l, top + i, l.firstItemRow + i);
    if (l.descriptionRow) {
        drawDivider(l.left, l.right, l.descriptionRow - 1, m.frameAttr, m.borderStyle);
        fillArea(l.innerLeft, l.descriptionRow, l.innerRight, l.descriptionRow, ' ', m.descriptionAttr);
        // The selection is 0 in an empty menu, and drawMenu passes it on unchecked, so it is
        // tested before indexing.
        if (m.selected >= 1 && m.selected <= n)
            writeCentred(l.descriptionRow, m.descriptionAttr,
                         cutTo(m.items[static_cast<std::size_t>(m.selected - 1)].description,
                               static_cast<std::size_t>(l.innerRight - l.innerLeft + 1)),
                         l.innerLeft, l.innerRight);
    }
}

// Returns the 1-based item, or 0 for none; when two items share a hot key the first one wins.
int hotKeyItem(const Menu& m, int k) {
    if (!isCharacterKey(k)) return 0;
    for (std::size_t i = 0; i < m.items.size(); ++i) {
        const int h = m.items[i].hotKey;
        if (h != 0 && std::toupper(h) == std::toupper(k)) return static_cast<int>(i) + 1;
    }
    return 0;
}

}  // namespace

void drawMenu(const Menu& menu) { drawMenuAt(menu, layoutOf(menu)); }

int runMenu(Menu& m) {
    const MenuLayout l = layoutOf(m);
    const int n = static_cast<int>(m.items.size());
    // Corrects the caller's record as well, since the item list may have changed since the last
    // call.
    m.selected = n == 0 ? 0 : std::clamp(m.selected, 1, n);
    // Has to be taken before the first draw, or the menu itself would be saved.
    const SavedArea under = saveArea(l.left, l.top, l.right, l.bottom);
    const Cursor savedCursor = cursor();
    showCursor(false);
    // -1 means still running, because 0 is a valid answer.
    int chosen = -1;
    while (chosen < 0) {
        drawMenuAt(m, l);
        const int k = readKey();
        // Hot keys are tried before the navigation keys and choose at once, without Enter.
        if (int hot = hotKeyItem(m, k); hot != 0) {
            m.selected = hot;
            chosen = hot;
            continue;
        }
        switch (k) {
            case key::Enter:
            case key::MouseLeftButton:
                chosen = m.selected;  // 0 in a menu without items
                break;
            case key::Esc:
            case key::MouseRightButton:
                if (m.allowEsc) chosen = 0;
                break;
            case key::Up:
            case key::MouseUp:
                // Wraps round: Up on item 1 of 5 goes to 5.
                if (n > 0) m.selected = m.selected > 1 ? m.selected - 1 : n;
                break;
            case key::Down:
            case key::MouseDown:
                if (n > 0) m.selected = m.selected < n ? m.selected + 1 : 1;
                break;
            case key::Home:
            case key::PgUp:
                if (n > 0) m.selected = 1;
                break;
            case key::End:
            case key::PgDn:
                if (n > 0) m.selected = n;
                break;
            default: break;
        }
    }
    // A menu that stays is drawn once more, because a hot key moves the bar and leaves the loop
    // before the next redraw.
    if (m.removeOnExit) restoreArea(under);
    else drawMenuAt(m, l);
    showCursor(savedCursor.visible);
    return chosen;
}

}  // namespace ui
