/*
 * Draws frames from a table of code-page-437 characters, one row per style, and builds boxes,
 * dividers, titles and windows on top of them. These calls draw straight over what is there, so a
 * divider or edge title has to follow its frame. A window adds saving: openWindow records the area
 * and the cursor and text state before drawing, and closeWindow puts them back. Overlapping
 * windows therefore have to be closed in reverse order of opening.
 */
#include "ui/frame.h"

#include <algorithm>
#include <string>

#include "pc/core/wait.h"

namespace ui {
namespace {

//                       TL   TR   BL   BR   H    V   DvL  DvR  TeeT TeeB  X   BrL  BrR
constexpr FrameChars kStyles[4] = {
    {218, 191, 192, 217, 196, 179, 195, 180, 194, 193, 197, 180, 195},  // single
    {201, 187, 200, 188, 205, 186, 204, 185, 203, 202, 206, 185, 204},  // double
    {214, 183, 211, 189, 196, 186, 199, 182, 210, 208, 215, 180, 195},  // double sides
    {213, 184, 212, 190, 205, 179, 198, 181, 209, 207, 216, 185, 204},  // double top and bottom
};

}  // namespace

const FrameChars& frameChars(int style) { return kStyles[style >= 1 && style <= 4 ? style - 1 : 0]; }

void drawFrame(int left, int top, int right, int bottom, Attr a, int style) {
    if (right < left || bottom < top) return;
    const FrameChars& f = frameChars(style);
    if (right - left >= 2) {
        writeChar(left + 1, top, a, f.horizontal, right - left - 1);
        if (bottom != top) writeChar(left + 1, bottom, a, f.horizontal, right - left - 1);
    }
    for (int row = top + 1; row < bottom; ++row) {
        writeChar(left, row, a, f.vertical);
        if (right != left) writeChar(right, row, a, f.vertical);
    }
    // Corners come last so that they win when the frame has shrunk to a single row or column.
    writeChar(left, top, a, f.topLeft);
    writeChar(right, top, a, f.topRight);
    writeChar(left, bottom, a, f.bottomLeft);
    writeChar(right, bottom, a, f.bottomRight);
}

void drawBox(int left, int top, int right, int bottom, Attr a, int style) {
    if (right - left >= 2 && bottom - top >= 2) fillArea(left + 1, top + 1, right - 1, bottom - 1, ' ', a);
    drawFrame(left, top, right, bottom, a, style);
}

void drawExpandingBox(int left, int top, int right, int bottom, Attr a, int style, int stepMs) {
    const int width = right - left, height = bottom - top;
    // Half the longer side, at least 1, so a tiny box skips the loop and is drawn once at full
    // size.
    const int steps = std::max(1, std::max(width, height) / 2);
    const int midColumn = left + width / 2, midRow = top + height / 2;
    for (int i = 1; i < steps; ++i) {
        // Multiplying before dividing keeps the steps even. For columns 10 to 30 and rows 5 to 15
        // there are 10 steps around (20, 10); step 5 gives columns 15 to 25 and rows 8 to 12.
        // Edges only move outwards, so each box covers the one before.
        const int l = midColumn - (midColumn - left) * i / steps;
        const int r = midColumn + (right - midColumn) * i / steps;
        const int t = midRow - (midRow - top) * i / steps;
        const int b = midRow + (bottom - midRow) * i / steps;
        drawBox(l, t, r, b, a, style);
        pc::waitMs(stepMs);
    }
    drawBox(left, top, right, bottom, a, style);
}

void drawDivider(int left, int right, int row, Attr a, int style) {
    if (right <= left) return;
    const FrameChars& f = frameChars(style);
    writeChar(left + 1, row, a, f.horizontal, right - left - 1);
    writeChar(left, row, a, f.dividerLeft);
    writeChar(right, row, a, f.dividerRight);
}

void drawEdgeTitle(int left, int right, int row, Attr a, int style, std::string_view title) {
    // For columns 10 to 20 this is 7: eleven columns less two corners and two brackets. A longer
    // title is cut.
    const int room = right - left - 3;  // inside the corners, less the two brackets
    if (room < 0) return;
    const FrameChars& f = frameChars(style);
    std::string text(1, static_cast<char>(f.bracketLeft));
    text.append(title.substr(0, static_cast<std::size_t>(room)));
    text += static_cast<char>(f.bracketRight);
    writeCentred(row, a, text, left, right);
}

Window openWindow(int left, int top, int right, int bottom, Attr a, int style, std::string_view title) {
    Window w;
    w.left = left;
    w.top = top;
    w.right = right;
    w.bottom = bottom;
    // Must come before any drawing, or closing would bring back the window itself.
    w.under = saveArea(left, top, right, bottom);
    w.cursor = cursor();
    w.textWindow = textWindow();
    w.textAttr = textAttr();
    if (style == 0) fillArea(left, top, right, bottom, ' ', a);
    else drawBox(left, top, right, bottom, a, style);
    if (!title.empty() && style != 0) drawEdgeTitle(left, right, top, a, style, title);
    w.open = true;
    return w;
}

void closeWindow(Window& w) {
    // Makes a second close of the same object do nothing, so old contents are not painted over
    // newer output.
    if (!w.open) return;
    restoreArea(w.under);
    setTextWindow(w.textWindow.left, w.textWindow.top, w.textWindow.right, w.textWindow.bottom);
    setTextAttr(w.textAttr);
    setCursor(w.cursor.column, w.cursor.row);
    setCursorShape(w.cursor.shape);
    showCursor(w.cursor.visible);
    w.open = false;
}

}  // namespace ui
