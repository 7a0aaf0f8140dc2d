#pragma once
// The directory screen: the current directory as a scrolling list of ten rows
// with a detail area for the highlighted entry, and one-letter commands to
// dial the highlighted entry, a queue of tagged entries or a typed number, to
// edit an entry, to change the list (list_commands.h) and to print it.
#include <cstdint>
#include <string>
#include <string_view>

#include "halverin/directory/directory.h"
#include "halverin/directory_screens/list_commands.h"

namespace halverin {

inline constexpr int kFirstListRow = 6;
inline constexpr std::uint8_t kTagMark = 16;
inline constexpr std::string_view kManualDialPrompt = "Enter number to dial ";
inline constexpr std::string_view kDirectoryHelpTitle = " DIALLING DIRECTORY COMMANDS ";

// The screen's list state (one visit to the screen).
extern DirectoryView directoryView;
// Shared with the dialler: set before dialling, cleared when it is to stop.
extern bool directoryKeepDialling;

// Main menu item 1. Returns when the user leaves; the directory is saved by then.
void runDirectoryScreen();

void drawDirectoryScreen();
// Recomputes visibleRows, draws the visible rows, the highlighted one with
// its details, and the scroll marks.
void drawDirectoryList();
void drawEntryRow(int position, bool highlighted);
void drawEntryDetails(int position);

// The 78-character text of a list row (columns 2-79).
std::string entryRowText(const DirectoryEntry& entry, int position, bool tagged, int borderStyle);
// "2 hour(s), 3 minute(s) and 4 seconds" (the hours part left out when 0).
std::string formatDuration(std::int32_t seconds);

// Key handling of the screen, one key (folded to upper case); false when the
// user leaves.
bool handleDirectoryKey(int key);
// The bar movements.
void moveBarUp(bool byKey);
void moveBarDown(bool byKey);
void pageUp();
void pageDown();

}  // namespace halverin
