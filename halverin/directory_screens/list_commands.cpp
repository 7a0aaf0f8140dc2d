/*
 * Carries out the directory screen's commands on the global directoryTable and the caller's
 * DirectoryView. The edits only change the table and view handed to them; the commands put the
 * questions, the refusals and the save around them and return how much has to be drawn again.
 * Positions count from 1 while the tag array counts from 0, so both are reached through entryAt
 * and tagAt. Tag marks beyond the table's count have to stay false, because appending does not
 * touch them. Adding edits must check for a full table before they open a gap.
 */
#include "halverin/directory_screens/list_commands.h"

#include <algorithm>
#include <utility>

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/prompts.h"
#include "pc/dos/dos_files.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/picker.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr std::string_view kNoName = "NONAME";
constexpr std::string_view kDirectoryExtension = ".PHN";
constexpr std::string_view kDirectoryErrorText = "DIRECTORY";
// A backslash would be a path separator here: the name stays one file name.
constexpr std::string_view kRemovedFromName = " \"!#$%&'*+,./:;<=>?[]|\\";
// Enforced by the input field in createCommand; cleanDirectoryName itself does not shorten a name.
constexpr std::size_t kCreateNameMax = 8;

DirectoryEntry& entryAt(DirectoryTable& table, int position) { return table.at(position); }

// Position 1 is element 0, so a position of 0 must not be passed.
bool& tagAt(TagMarks& tags, int position) { return tags[static_cast<std::size_t>(position - 1)]; }

// Moves entries from..count (and their tags) one place up, making room at from.
void openGap(DirectoryTable& table, TagMarks& tags, int from) {
    // Works from the end down, so each entry is copied before its place is overwritten: with 6
    // entries and from = 2, 6 goes to 7 first and 2 goes to 3 last. The caller must have made sure
    // that there is room for count + 1. Position from keeps its old entry and tag, which
    // insertBlankEntry overwrites and duplicateHighlightedEntry relies on.
    for (int p = table.count; p >= from; --p) {
        entryAt(table, p + 1) = entryAt(table, p);
        tagAt(tags, p + 1) = tagAt(tags, p);
    }
    ++table.count;
}

void swapEntries(DirectoryTable& table, TagMarks& tags, int a, int b) {
    std::swap(entryAt(table, a), entryAt(table, b));
    std::swap(tagAt(tags, a), tagAt(tags, b));
}

bool full(const DirectoryTable& table) { return table.count >= kDirectoryMaxEntries; }

// Only a capital Y is a yes; whatever else the question returns leaves the directory as it is.
bool yes(int answer) { return answer == 'Y'; }

// Drops the drive and directory parts and keeps the file name with its extension.
std::string baseName(const std::string& path) {
    const pc::dos::PathParts parts = pc::dos::splitPath(path);
    return parts.name + parts.extension;
}

// Compares full paths, so two spellings of one place can match. If either path cannot be resolved
// the answer is false, and loadCommand then keeps the path as it was picked.
bool sameFile(const std::string& a, const std::string& b) {
    std::string fa, fb;
    return pc::dos::ok(pc::dos::fullPath(a, fa)) && pc::dos::ok(pc::dos::fullPath(b, fb)) && fa == fb;
}

// The full-directory message and a key; true when the table is full.
bool refusedWhenFull(const DirectoryTable& table) {
    if (!full(table)) return false;
    // The key only dismisses the message, so its value is not used.
    askBottomLine(kDirectoryFullText);
    return true;
}

// Strictly out of order for the bubble sort: a belongs after b.
bool outOfOrder(const DirectoryEntry& a, const DirectoryEntry& b, SortField field) {
    switch (field) {
    case SortField::name:
        // Compares the whole name field, padding included, with the arguments reversed: true when
        // b sorts before a. Bytes are compared unsigned, since with a signed char the codes from
        // 128 up would sort ahead of the letters. Equal names give false, so they are not swapped.
        return std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(),
                                            [](char x, char y) {
                                                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                            });
    // True when the later entry has more time, so the sort puts the largest value first; calls
    // work the same way.
    case SortField::time: return a.timeOnLine < b.timeOnLine;
    case SortField::calls: return a.numberOfCalls < b.numberOfCalls;
    }
    return false;
}

}  // namespace

int visibleRowsFor(const DirectoryTable& table) { return std::min<int>(kDirectoryListRows, table.count); }

bool insertBlankEntry(DirectoryTable& table, DirectoryView& view) {
    if (full(table)) return false;
    // The bar keeps its position number, so it ends up on the new blank entry and the entry it was
    // on moves one down.
    openGap(table, view.tagMarks, view.highlightedEntry);
    entryAt(table, view.highlightedEntry) = makeDefaultEntry();
    // The gap still has the mark of the entry that was moved down; without this the blank entry
    // would start out tagged.
    tagAt(view.tagMarks, view.highlightedEntry) = false;
    return true;
}

bool appendBlankEntry(DirectoryTable& table) {
    if (full(table)) return false;
    // The count goes up first so that it is the position of the new last entry.
    ++table.count;
    entryAt(table, table.count) = makeDefaultEntry();
    return true;
}

bool duplicateHighlightedEntry(DirectoryTable& table, DirectoryView& view) {
    if (full(table)) return false;
    // The gap after the highlighted entry is filled with its copy (and its tag).
    openGap(table, view.tagMarks, view.highlightedEntry);
    // The original stays at the highlighted position and only the second one loses its statistics.
    // With E1 E2 E3 and the bar on E2 the result is E1 E2 E2 E3, and position 3 is the one set to
    // zero.
    DirectoryEntry& copy = entryAt(table, view.highlightedEntry + 1);
    copy.timeOnLine = 0;
    copy.numberOfCalls = 0;
    return true;
}

// Closes the hole and then corrects the window, using the count and row number from before the
// removal. The view must be consistent on entry, with the bar inside the window.
bool removeHighlightedEntry(DirectoryTable& table, DirectoryView& view) {
    const int count = table.count;
    if (count <= 1) return false;
    const int rows = std::min(kDirectoryListRows, count);
    // Nothing has to be moved for the last entry; lowering the count drops it. With 11 entries,
    // top 2 and the bar on 11, the bar goes to 10 and the top to 1, so the bar stays on the tenth
    // row.
    if (view.highlightedEntry >= count) {
        view.highlightedEntry = count - 1;
        if (view.topEntry != 1) --view.topEntry;
    } else {
        for (int p = view.highlightedEntry; p < count; ++p) {
            entryAt(table, p) = entryAt(table, p + 1);
            tagAt(view.tagMarks, p) = tagAt(view.tagMarks, p + 1);
        }
    }
    // The old last position is now beyond the count. A mark left there would turn up on the next
    // appended entry.
    tagAt(view.tagMarks, count) = false;
    // A full window that showed the last entry stays full, the bar on its row.
    if (view.topEntry + rows - 1 == count && count > rows) {
        --view.topEntry;
        --view.highlightedEntry;
    }
    --table.count;
    view.visibleRows = visibleRowsFor(table);
    return true;
}

void sortEntries(DirectoryTable& table, TagMarks& tags, SortField field) {
    // Each pass brings the entry that belongs last to position e, so the next pass can stop one
    // earlier. Only neighbours that are strictly out of order change places, which is what keeps
    // equal entries in their order.
    for (int e = table.count; e >= 2; --e)
        for (int s = 1; s <= e - 1; ++s)
            if (outOfOrder(entryAt(table, s), entryAt(table, s + 1), field)) swapEntries(table, tags, s, s + 1);
}

std::string cleanDirectoryName(std::string_view typed) {
    std::string name;
    for (char c : typed) {
        const auto code = static_cast<unsigned char>(c);
        // Only codes 32 to 126 outside the removed set are kept. Dots and path separators go too,
        // so "../ETC" becomes "ETC" and the name cannot lead to another directory.
        if (code < 32 || code > 126 || kRemovedFromName.find(c) != std::string_view::npos) continue;
        name += c;
    }
    // Reached for an empty name and for one made up only of removed characters, such as "....".
    if (name.empty()) name = kNoName;
    return name + std::string(kDirectoryExtension);
}

Redraw insertCommand(DirectoryView& view) {
    DirectoryTable& table = directoryTable;
    if (refusedWhenFull(table)) return Redraw::nothing;
    if (!yes(askYesNoBottomLine(kInsertQuestion))) return Redraw::nothing;
    // The result can be ignored, since a full table was turned away above.
    insertBlankEntry(table, view);
    saveDirectory();
    return Redraw::list;
}

// Asks no question and leaves the bar where it is; the blank entry is added at the end.
Redraw appendCommand(DirectoryView&) {
    DirectoryTable& table = directoryTable;
    if (refusedWhenFull(table)) return Redraw::nothing;
    appendBlankEntry(table);
    saveDirectory();
    return Redraw::list;
}

Redraw duplicateCommand(DirectoryView& view) {
    DirectoryTable& table = directoryTable;
    if (refusedWhenFull(table)) return Redraw::nothing;
    if (!yes(askYesNoBottomLine(kDuplicateQuestion))) return Redraw::nothing;
    duplicateHighlightedEntry(table, view);
    saveDirectory();
    return Redraw::list;
}

Redraw removeCommand(DirectoryView& view) {
    DirectoryTable& table = directoryTable;
    if (!yes(askYesNoBottomLine(kRemoveQuestion))) return Redraw::nothing;
    // The single entry is refused only after the user has said yes; in that case nothing is saved.
    if (!removeHighlightedEntry(table, view)) {
        askBottomLine(kSingleEntryText);
        return Redraw::nothing;
    }
    saveDirectory();
    return Redraw::screen;
}

Redraw sortDirectory(DirectoryView& view) {
    DirectoryTable& table = directoryTable;
    if (table.count <= 1) return Redraw::nothing;
    const ColourScheme& c = configuration.colours;
    clearBottomLine();
    ui::ChoiceInput choice;
    choice.column = 3;
    choice.row = ui::kRows;
    choice.prompt = std::string(kSortPrompt);
    choice.choices = std::string(kSortChoices);
    choice.promptAttr = ui::attr(c.barErrorForeground, c.barErrorBackground);
    choice.choiceAttr = ui::attr(c.barErrorForeground, c.barErrorBackground);
    // The bar swaps the foreground and background of the other choices, so it shows in reverse.
    choice.barAttr = ui::attr(c.barErrorBackground, c.barErrorForeground);
    choice.endKeys = ui::kEndEnter | ui::kEndEsc;
    const ui::ChoiceResult picked = ui::inputChoice(choice, 4);
    clearBottomLine();
    // After Esc the choice number is ignored. The fourth choice, _QUIT_, matches none of the
    // tests, so both ways out keep the order but still reach the save below. A sort moves the tags
    // but not the bar, which stays on its position and may then be on another entry.
    if (picked.endKey != ui::key::Esc) {
        if (picked.choice == 1) sortEntries(table, view.tagMarks, SortField::name);
        if (picked.choice == 2) sortEntries(table, view.tagMarks, SortField::time);
        if (picked.choice == 3) sortEntries(table, view.tagMarks, SortField::calls);
    }
    saveDirectory();
    return Redraw::list;
}

Redraw zeroCommand(DirectoryView& view) {
    DirectoryTable& table = directoryTable;
    int key = askBottomLine(kZeroQuestion);
    // Folds a small letter to a capital, so 'h' and 'a' work like 'H' and 'A'. Other keys change
    // nothing.
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == 'H') {
        entryAt(table, view.highlightedEntry).timeOnLine = 0;
        entryAt(table, view.highlightedEntry).numberOfCalls = 0;
    } else if (key == 'A') {
        for (int p = 1; p <= table.count; ++p) {
            entryAt(table, p).timeOnLine = 0;
            entryAt(table, p).numberOfCalls = 0;
        }
    }
    // Runs even when nothing was set to zero, so changes so far held only in memory reach the file
    // as well.
    saveDirectory();
    return Redraw::list;
}

Redraw createCommand() {
    const ColourScheme& c = configuration.colours;
    const ui::Attr bar = ui::attr(c.barErrorForeground, c.barErrorBackground);
    clearBottomLine();
    ui::writeText(2, ui::kRows, bar, kCreatePrompt);
    ui::LineInput field;
    // The field starts directly after the prompt: 26 characters from column 2 put it at column 28.
    field.column = 2 + static_cast<int>(kCreatePrompt.size());
    field.row = ui::kRows;
    field.width = static_cast<int>(kCreateNameMax) + 1;
    field.capacity = static_cast<int>(kCreateNameMax);
    field.attr = bar;
    field.upperCase = true;
    const ui::InputResult typed = ui::inputLine(field, {});
    clearBottomLine();
    // Only Esc gives up. Enter on an empty field goes on and asks for NONAME.PHN.
    if (typed.endKey == ui::key::Esc) return Redraw::nothing;

    const std::string name = cleanDirectoryName(typed.text);
    // Looked for where it would be made, so an existing directory is never truncated.
    const std::string path = inProgramPath(name);
    if (fileExists(path)) {
        askBottomLine(" Sorry, " + name + " already exists! Press any key ");
        return Redraw::nothing;
    }
    // The new file is only created, not loaded: the directory on the screen stays the current one.
    switch (createDirectoryFile(path)) {
        case NewDirectoryResult::created: break;
        case NewDirectoryResult::cannotCreate:
            askBottomLine(" Sorry, cannot create " + name + " Press any key. ");
            return Redraw::nothing;
        case NewDirectoryResult::cannotWrite:
            ErrorReporter(21, kDirectoryErrorText);
            return Redraw::nothing;
    }
    askBottomLine(" " + name + " has been created. Press any key. ");
    return Redraw::nothing;
}

Redraw loadCommand(DirectoryView& view) {
    // Loading replaces the table, so whatever has changed only in memory must be written under the
    // old file name first.
    saveDirectory();
    const ColourScheme& c = configuration.colours;
    ui::FilePicker picker;
    picker.title = std::string(kLoadTitle);
    picker.directory = configuration.programPath.str();
    if (picker.directory.empty()) picker.directory = ".";
    picker.mask = "*.PHN";
    picker.borderStyle = c.borderStyle;
    picker.frameAttr = ui::attr(c.directoryBorderForeground, c.directoryBorderBackground);
    picker.itemAttr = picker.frameAttr;
    picker.barAttr = ui::attr(c.barErrorForeground, c.barErrorBackground);
    if (const auto picked = ui::pickFile(picker)) {
        // A file of the program directory is named as the other support files are.
        const std::string inProgram = inProgramPath(baseName(*picked));
        // A file in the program directory is remembered by its bare name, any other by the path
        // that was picked. The name must be set before loadDirectory.
        setDirectoryFileName(sameFile(*picked, inProgram) ? baseName(*picked) : *picked);
        loadDirectory();
        tellOfUnshownRecords();
    }
    // Marks go by position and would land on unrelated entries of the new table. This part also
    // runs when the picker is left without a choice, so that clears the tags and moves the bar to
    // entry 1 too.
    view.tagMarks.fill(false);
    view.highlightedEntry = 1;
    view.topEntry = 1;
    view.visibleRows = visibleRowsFor(directoryTable);
    return Redraw::screen;
}

void usePrefixOneWhenOutOfRange(DirectoryEntry& entry) {
    // The range is 1 to kDialPrefixCount, both included. The entry is changed in memory only;
    // writing it is left to a later save.
    if (entry.prefixNumber >= 1 && entry.prefixNumber <= kDialPrefixCount) return;
    entry.prefixNumber = 1;
    const ColourScheme& c = configuration.colours;
    int key = 0;
    showTimedMessage(c.barErrorForeground, c.barErrorBackground, kPrefixOutOfRangeText, 2, key);
}

void tellOfUnshownRecords() {
    if (directoryTable.unshownRecords.empty()) return;
    const ColourScheme& c = configuration.colours;
    // showTimedMessage needs a variable for a key, but the key is not used here.
    int key = 0;
    showTimedMessage(c.barErrorForeground, c.barErrorBackground, kUnshownRecordsText, 4, key);
}

}  // namespace halverin
