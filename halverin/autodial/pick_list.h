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
    int left = 0;  // 0: centred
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
};

struct PickResult {
    int key = 0;   // the key that ended the list
    int item = 1;  // under the bar
    std::vector<bool> tags{};
};

// Up, Down, Home, End, PgUp, PgDn move the bar; a letter moves it to the next
// item whose first capital is that letter; the tag keys flip marks (all
// cleared when the list opens). The area under the frame is restored.
PickResult runPickList(const PickList& list);

// The first capital letter of an item, 0 when it has none.
char firstCapital(const std::string& item);

}  // namespace halverin
