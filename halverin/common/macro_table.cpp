/*
 * Converts between table positions 0-19 and the ALT and CTRL function keys, whose codes run in two
 * blocks of ten.
 */
#include "halverin/common/macro_table.h"

#include "ui/keyboard.h"

namespace halverin {

MacroTable macroTable;

std::string macroLabel(int index) {
    if (index < 10) return "ALT-F" + std::to_string(index + 1);
    // Index 10 gives CTRL-F1, 19 gives CTRL-F10.
    return "CTRL-F" + std::to_string(index - 9);
}

int macroIndexOfKey(int key) {
    if (key >= ui::key::AltF1 && key < ui::key::AltF1 + 10) return key - ui::key::AltF1;
    if (key >= ui::key::CtrlF1 && key < ui::key::CtrlF1 + 10) return 10 + key - ui::key::CtrlF1;
    return -1;
}

}  // namespace halverin
