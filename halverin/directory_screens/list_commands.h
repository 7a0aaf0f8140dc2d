#pragma once
// The directory screen's commands that change the list or replace it:
// insert, append, duplicate, remove, sort, zero, create and load. Tags move
// with their entries; every change is written to the directory file at once.
#include <string>
#include <string_view>

#include "halverin/directory/directory.h"

namespace halverin {

inline constexpr int kDirectoryListRows = 10;

// The directory screen's list state.
struct DirectoryView {
    int highlightedEntry = 1;  // 1..count
    int topEntry = 1;          // entry on the first list row
    int visibleRows = 1;       // 10, or count when fewer
    TagMarks tagMarks{};
};

// visibleRows for the table's count.
int visibleRowsFor(const DirectoryTable& table);

// What the screen must draw again after a command.
enum class Redraw { nothing, list, screen };

enum class SortField { name, time, calls };

// ---- the edits themselves (no questions, no saving) ----
// Each adding edit returns false, changing nothing, when the table is full.
bool insertBlankEntry(DirectoryTable& table, DirectoryView& view);
bool appendBlankEntry(DirectoryTable& table);
bool duplicateHighlightedEntry(DirectoryTable& table, DirectoryView& view);
// False when only one entry is left.
bool removeHighlightedEntry(DirectoryTable& table, DirectoryView& view);
// Bubble sort: entries that compare equal keep their order; tags move along.
void sortEntries(DirectoryTable& table, TagMarks& tags, SortField field);
// The name typed for Create, cleaned, with ".PHN": "A:B" -> "AB.PHN".
std::string cleanDirectoryName(std::string_view typed);

// ---- the commands on the current directory, with their questions and messages ----
Redraw insertCommand(DirectoryView& view);     // I, Ins
Redraw appendCommand(DirectoryView& view);     // N
Redraw duplicateCommand(DirectoryView& view);  // O
Redraw removeCommand(DirectoryView& view);     // R, Del
Redraw sortDirectory(DirectoryView& view);     // S
Redraw zeroCommand(DirectoryView& view);       // Z
Redraw createCommand();                                               // C
Redraw loadCommand(DirectoryView& view);       // L
// An entry whose prefix number is not 1-5 would be dialled with no prefix at
// all: it is set to 1 (kept when the directory is saved) and the user told.
void usePrefixOneWhenOutOfRange(DirectoryEntry& entry);
inline constexpr std::string_view kPrefixOutOfRangeText = " PREFIX NUMBER OUT OF RANGE - DIALLING WITH PREFIX 1 ";

// After a load: a file of more than 100 records is said to show only the
// first 100 (the rest are kept, see DirectoryTable::unshownRecords).
void tellOfUnshownRecords();
inline constexpr std::string_view kUnshownRecordsText =
    " ONLY THE FIRST 100 ENTRIES ARE SHOWN - THE OTHERS ARE KEPT IN THE FILE ";

inline constexpr std::string_view kDirectoryFullText =
    " Maximum number of permitted entries in directory reached! Press any key. ";
inline constexpr std::string_view kInsertQuestion = " Insert entry at the current position? (Y/N) ";
inline constexpr std::string_view kDuplicateQuestion = " Duplicate entry at the current position? (Y/N) ";
inline constexpr std::string_view kRemoveQuestion = " Remove the highlighted entry? (Y/N) ";
inline constexpr std::string_view kSingleEntryText = " Cannot remove single entry! Press any key.";
inline constexpr std::string_view kSortPrompt = "Sort Directory by which field?  ";
inline constexpr std::string_view kSortChoices = "_NAME_ _TIME_ _CALLS_ _QUIT_";
inline constexpr std::string_view kZeroQuestion = "  Zero the highlighted entry, all entries or none?  (H/A/N)  ";
inline constexpr std::string_view kCreatePrompt = "What directory to create? ";
inline constexpr std::string_view kLoadTitle = " Select directory to load ";

}  // namespace halverin
