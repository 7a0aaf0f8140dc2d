#pragma once
// The entry editor: the sixteen fields of one directory entry in a framed
// window over the directory screen, walked through with Up, Down and Enter
// and edited on the message line as text, a number or a one-line choice. ESC
// offers to save the entry, which rewrites the whole directory file.
#include <string>

#include "halverin/directory/directory.h"

namespace halverin {

inline constexpr int kEditorFields = 16;
inline constexpr std::string_view kSaveEntryQuestion = "  Save this directory entry? (Y/N)  ";

// The copy being edited; the table entry is replaced only when the user saves.
extern DirectoryEntry workingEntry;

// Edits the entry at a position of the current directory.
void editEntry(int position);
// The editor's window with the fields of workingEntry, field k highlighted.
void drawEntryEditor(int k);

struct FieldEditResult {
    bool done = false;  // the edit ended with ESC
    int navigationKey = 0;  // Up or Down when the edit ended with one, else 0
};
// Edits field k (1-16) of workingEntry on the message line.
FieldEditResult editEntryField(int k);

// The value column text of field k (1-16) for an entry.
std::string editorValueText(const DirectoryEntry& entry, int k);

}  // namespace halverin
