#pragma once
// The configuration menu and its settings screens. Each screen edits copies
// of the values and stores them in `configuration` only when the user
// accepts; only "Save Configuration" (and EXIT while the configuration has
// to be set up, or ESC answered with Y then) writes HALVERIN.CFG.
#include <string>
#include <string_view>

#include "halverin/config/config.h"
#include "ui/menu.h"

namespace halverin {

// The main menu's Configuration item; start-up runs it while
// configurationRecovery is set.
void runConfigurationMenu();
// Asked on ESC while the configuration has to be set up.
inline constexpr std::string_view kSaveSetUpQuestion = " SAVE THIS CONFIGURATION? (Y/N) ";

void editSerialPort();
void editModemStrings();
void editPaths();
void editProgramSettings();
void editDirectoryDefaults();
// " Saving configuration to disk " on row 23, the save, half a second.
void saveConfigurationItem();

// The configuration menu as it is shown (colours from the scheme).
ui::Menu configurationMenu();

// A menu in the scheme's colours: items in main menu foreground on
// background, the bar in the bar/error colours, the frame in the border colour.
ui::Menu schemeMenu(std::string title, std::string prompt);

// --- Modem strings ---

// Stores the form's texts (in table order, 24 fields) into strings: an
// empty OK reply becomes "OK", an empty error reply "ERROR", both upper-cased.
// The port-locked field is not among the stored ones (see portLockedAnswer).
inline constexpr int kModemStringFields = 24;
inline constexpr int kPortLockedField = 12;  // 1-based
void storeModemStringFields(const std::string (&texts)[kModemStringFields], ModemStrings& strings);
// The port-locked flag from the field: Y or y.
bool portLockedAnswer(std::string_view field);

// --- Program settings ---

// Words of a mail file masks text (separated by blanks).
int maskWordCount(std::string_view masks);
inline constexpr int kMailMaskWordsMax = 10;

// --- Directory defaults ---

// The twelve values as shown in column 41 of the defaults window.
std::string directoryDefaultShown(const DirectoryDefaults& d, int item);  // item 1-12
inline constexpr int kDirectoryDefaultItems = 12;

}  // namespace halverin
