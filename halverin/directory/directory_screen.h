#pragma once
// The directory screen: the current directory as a scrolling list of ten rows
// with a detail area for the highlighted entry, and one-letter commands to
// dial the highlighted entry, a queue of tagged entries or a typed number, to
// edit an entry, and (through directoryCommands) to change the list and print.
#include <cstdint>
#include <string>
#include <string_view>

#include "halverin/directory/directory.h"

namespace halverin {

inline constexpr int kListRows = 10;
inline constexpr int kFirstListRow = 6;
inline constexpr std::uint8_t kTagMark = 16;
inline constexpr std::string_view kManualDialPrompt = "Enter number to dial ";
inline constexpr std::string_view kDirectoryHelpTitle = " DIALLING DIRECTORY COMMANDS ";

// One visit to the screen.
struct DirectoryView {
    int highlightedEntry = 1;  // position under the bar
    int topEntry = 1;          // position on the first list row
    int visibleRows = kListRows;
    TagMarks tagMarks{};
    bool keepDialling = false;  // shared with the dialler
};
extern DirectoryView directoryView;

// Commands that other modules provide (list commands, printing, help,
// protocols); a null one leaves its key without effect. The list commands
// work on directoryTable and directoryView, save the directory and redraw
// what they change (drawDirectoryScreen, drawDirectoryList).
struct DirectoryCommands {
    void (*insertEntry)() = nullptr;      // I, Ins
    void (*appendEntry)() = nullptr;      // N
    void (*duplicateEntry)() = nullptr;   // O
    void (*removeEntry)() = nullptr;      // R, Del
    void (*sortEntries)() = nullptr;      // S
    void (*zeroStatistics)() = nullptr;   // Z
    void (*createDirectory)() = nullptr;  // C
    void (*loadDirectoryFile)() = nullptr;  // L
    // P: the printer check (false: the user gave up), then the printout.
    bool (*checkPrinter)() = nullptr;
    void (*printDirectory)() = nullptr;
    // F1: a help screen by its title.
    void (*showHelp)(std::string_view title) = nullptr;
    // The protocol name of a letter, 15 characters; null: blanks.
    std::string (*protocolNameOf)(char letter) = nullptr;
    // The protocol list in Choose mode from slot; false when left with ESC.
    bool (*chooseProtocol)(int& slot) = nullptr;
};
extern DirectoryCommands directoryCommands;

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
// The protocol name of a letter as the screens show it (15 characters).
std::string protocolNameText(char letter);

// Key handling of the screen, one key (folded to upper case); false when the
// user leaves.
bool handleDirectoryKey(int key);
// The bar movements.
void moveBarUp(bool byKey);
void moveBarDown(bool byKey);
void pageUp();
void pageDown();

}  // namespace halverin
