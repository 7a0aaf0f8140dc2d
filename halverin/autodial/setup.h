#pragma once
// The auto dialler menu and the set-up of a control file: pick a directory,
// tag up to five of its entries, edit each record's start, finish and
// maximum call length, delete records, save.
#include <string>
#include <vector>

#include "halverin/autodial/control_file.h"

namespace halverin {

inline constexpr int kMenuControlFilesMax = 12;

// The main menu's Auto Dialling Facility.
void runAutoDiallerMenu();
void setUpControlFile();

// The control files of the program directory, in the order found, at most 12.
std::vector<std::string> listControlFiles();
// " Auto Dial Using " + NAME + " Directory " for a control file name.
std::string autoDialMenuItem(const std::string& fileName);

// The first five tagged positions (1-based) in directory order; the item
// under the bar counts as tagged.
std::vector<int> selectedPositions(const std::vector<bool>& tags, int barItem);
// A maximum length as stored: 0 minutes become 5.
void storeMaximumLength(AutoDialEntry& record, int hours, int minutes);
// Removes record position (1-5): the later ones move up, record 5 is blank.
void deleteControlRecord(ControlFile& file, int position);
// The record editor: start, finish and maximum length, F10 to accept (a
// finish earlier than the start is refused with a message), ESC to abort. A
// blank record first has its entry chosen from the directory.
void editAutoDialTimes(AutoDialEntry& record);
// "NAME   ...   HH:MM   HH:MM   HH:MM" (54 characters) or "<BLANK ENTRY>".
std::string controlRecordItem(const AutoDialEntry& record);

}  // namespace halverin
