#pragma once
// The program's pick list: fixed-width text items in a framed window with a
// highlight bar and, when tagging is on, a column of tag marks.
#include <string>
#include <vector>

#include "ui/video.h"

namespace halverin {

struct PickList {
    std::vector<std::string> items{};  // each padded or cut to width
    int width = 20;
    int left = 0;  // the frame's left column; 0: centred
    int right = 0;  // the frame's right column; 0: just wide enough for the items
    int textColumn = 0;  // where the item text starts; 0: just inside the frame
    int top = 7;
    int visibleRows = 10;
    int style = 1;
    ui::Attr frameAttr = ui::attr(7, 1);
    ui::Attr itemAttr = ui::attr(7, 1);
    ui::Attr barAttr = ui::attr(15, 4);
    bool tagging = false;
    unsigned char tagMark = 16;
    std::vector<int> tagKeys{};  // keys that flip the mark under the bar
    std::vector<int> endKeys{13};
    bool escEnds = true;
    int start = 1;  // the bar's first item
    bool staysShown = false;  // the list stays on the screen when it ends (else the area is restored)
};

struct PickResult {
    int key = 0;   // the key that ended the list
    int item = 1;  // under the bar
    std::vector<bool> tags{};
};

// The bar and the item on the list's first row.
struct PickBar {
    int bar = 1;
    int first = 1;
};
// Moves the bar for Up, Down (mouse or key: byKey), Home, End, PgUp or PgDn
// as the directory screen does: a list longer than its rows scrolls and does
// not wrap round, PgUp and PgDn page the rows. False for any other key.
bool movePickBar(PickBar& at, int key, bool byKey, int count, int rows);

// Up, Down, Home, End, PgUp, PgDn move the bar; a letter moves it to the next
// item whose first capital is that letter; the tag keys flip marks (all
// cleared when the list opens). The area under the frame is restored unless
// the list stays shown.
PickResult runPickList(const PickList& list);

// The first capital letter of an item, 0 when it has none.
char firstCapital(const std::string& item);

}  // namespace halverin
