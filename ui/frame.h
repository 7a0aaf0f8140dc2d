#pragma once
// Frames in the four border styles and windows that restore what lay under them.
#include <cstdint>
#include <string_view>

#include "ui/video.h"

namespace ui {

// Code-page-437 characters of one border style.
struct FrameChars {
    std::uint8_t topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
    std::uint8_t horizontal = 0, vertical = 0;
    std::uint8_t dividerLeft = 0, dividerRight = 0;  // ends of a horizontal divider
    std::uint8_t teeTop = 0, teeBottom = 0;          // a column line meeting the top/bottom divider
    std::uint8_t cross = 0;
    std::uint8_t bracketLeft = 0, bracketRight = 0;  // around a title set into an edge
};

// Style 1 single line, 2 double line, 3 double sides with single top and bottom,
// 4 single sides with double top and bottom; any other style is style 1.
const FrameChars& frameChars(int style);

void drawFrame(int left, int top, int right, int bottom, Attr attr, int style);
// A frame with its inside filled with blanks in the same attribute.
void drawBox(int left, int top, int right, int bottom, Attr attr, int style);
// The box drawn growing from its centre to its full size (stepMs between steps).
void drawExpandingBox(int left, int top, int right, int bottom, Attr attr, int style, int stepMs = 8);
// A horizontal divider across a frame from column left to right, ends joining the sides.
void drawDivider(int left, int right, int row, Attr attr, int style);
// Text centred between left and right on an edge row, set between the style's brackets.
void drawEdgeTitle(int left, int right, int row, Attr attr, int style, std::string_view title);

// A window: a box whose area, cursor and text window are restored on close.
struct Window {
    int left = 1, top = 1, right = kColumns, bottom = kRows;
    SavedArea under{};
    Cursor cursor{};
    TextWindow textWindow{};
    Attr textAttr = 7;
    bool open = false;
};

// Style 0 draws no frame (the area is only cleared). A title is centred in the top edge.
Window openWindow(int left, int top, int right, int bottom, Attr attr, int style, std::string_view title = {});
void closeWindow(Window& window);

}  // namespace ui
