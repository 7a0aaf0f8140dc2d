#pragma once
// The colour scheme editor: a list of the 19 scheme items, a colour (or
// border style) chooser, a live mock-up of the program's screens, the
// ready-made colour and monochrome sets.
#include <string>
#include <string_view>

#include "halverin/config/config.h"

namespace halverin {

// Edits a copy of configuration.colours; the live scheme changes only when
// the user accepts (F10, or Y at the ESC question).
void editColours();

inline constexpr int kColourItems = 19;

// Item 0-18 of the editor's list (letters A-S): its text, and its byte in
// the scheme (colourByte).
std::string_view colourItemText(int item);
int colourItemByte(int item);
// The item's name as the colour chooser shows it ("Main Menu Foreground").
std::string colourItemName(int item);

// The ready-made sets: F3 gives the colour set (border style 1); F4 the
// monochrome set, with the border style of `current`.
ColourScheme colourSet();
ColourScheme monochromeSet(const ColourScheme& current);

// What accepting the working copy makes of the live scheme: the working
// copy, except that black field prompt text or header colour keeps the live one.
ColourScheme acceptedScheme(const ColourScheme& live, const ColourScheme& working);

// The mock-up on columns 3-41 in the scheme's colours.
void drawColourMockUp(const ColourScheme& scheme);

}  // namespace halverin
