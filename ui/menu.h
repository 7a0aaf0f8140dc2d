#pragma once
// Vertical menus: a framed box with a title, a prompt, items and a
// description line for the highlighted item; hot keys; the selection is
// remembered in the record between calls.
#include <string>
#include <vector>

#include "ui/video.h"

namespace ui {

struct MenuItem {
    std::string text{};
    std::string description{};
    int hotKey = 0;  // a character (either case for letters) that chooses the item; 0 none
};

struct Menu {
    std::string title{};
    std::string prompt{};
    std::vector<MenuItem> items{};
    int left = 0;  // 0: centred
    int top = 0;   // 0: centred
    int borderStyle = 1;
    Attr frameAttr = attr(11, 1);
    Attr titleAttr = attr(14, 1);
    Attr promptAttr = attr(7, 1);
    Attr itemAttr = attr(7, 1);
    Attr barAttr = attr(15, 4);
    Attr hotKeyAttr = attr(7, 1);  // the hot-key letter inside an item (same as items by default)
    Attr descriptionAttr = attr(15, 1);
    int selected = 1;        // highlighted item, kept between calls
    bool allowEsc = true;    // ESC (and the right mouse button) leaves with 0
    bool removeOnExit = true;
};

// Shows the menu and returns the chosen item (1-based), or 0 when it was left
// with ESC. Up/Down (round the ends), Home/End, PgUp/PgDn, hot keys, Enter,
// the mouse (movement moves the bar, left button chooses).
int runMenu(Menu& menu);

// Draws the menu with the bar on menu.selected without reading keys.
void drawMenu(const Menu& menu);

}  // namespace ui
