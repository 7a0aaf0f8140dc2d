/*
 * Offers the auto dialler's menu, builds and edits control files and starts runs. setUpControlFile
 * loads the picked directory into the shared directoryTable and fills the shared controlFile,
 * either from disk or through buildControlFile. editControlFile then works on those records in
 * memory and writes them only when the user agrees to save. The directory must be loaded before
 * records are built or edited, because the lists and the chosen entries come straight from
 * directoryTable. A run gets its file through supportFiles.autoDial, set just before
 * runAutoDialler is called.
 */
#include "halverin/autodial/setup.h"

#include <algorithm>
#include <cstdio>

#include "halverin/autodial/run.h"
#include "halverin/common/flags.h"
#include "halverin/common/pick_list.h"
#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/prompts.h"
#include "halverin/screens/config_menu.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "ui/form.h"
#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/menu.h"
#include "ui/picker.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr int kItemWidth = 52;
constexpr int kRecordItemWidth = 54;
constexpr std::string_view kBlankRecordItem = "<BLANK ENTRY>";
constexpr std::string_view kSetUpItem = " Set Up Auto Dialler Control File ";
constexpr std::string_view kSetUpDescription = "Create an auto dialler control file from dialling directory ";
constexpr std::string_view kRunDescription = "Execute an autodialler control file";
constexpr std::string_view kExitItem = " EXIT ";
constexpr std::string_view kExitDescription = "Return to main HALVERIN menu";
constexpr std::string_view kAbandonQuestion = " Abandon autodialler? (Y/N) ";
constexpr std::string_view kDeleteQuestion = " Delete this entry - are you sure? (Y/N)";
constexpr std::string_view kSaveQuestion = " Save these entries to control file? (Y/N)";
constexpr std::string_view kAbortEditQuestion = " Abort editing this entry? (Y/N) ";
constexpr std::string_view kSelectNameText = " Select name of remote system ";
constexpr std::string_view kAcceptText = " F10 to accept entries, ESC to abort ";
constexpr std::string_view kFinishBeforeStartText =
    " The finish time is earlier than the start time! Press any key to correct it ";
constexpr int kFinishHoursField = 3;

const ColourScheme& colours() { return configuration.colours; }
ui::Attr advisory() { return ui::attr(colours().advisoryForeground, colours().advisoryBackground); }
ui::Attr mainMenuItems() { return ui::attr(colours().mainMenuForeground, colours().mainMenuBackground); }
ui::Attr barAttr() { return ui::attr(colours().barErrorForeground, colours().barErrorBackground); }

std::string baseNameOf(const std::string& path) { return pc::dos::splitPath(path).name; }

std::string entryItem(const DirectoryEntry& e) {
    // The name and number are parted by one separator character and a space; both lists that show
    // directory entries use this form.
    return fieldShown(e.name) + static_cast<char>(179) + ' ' + fieldShown(e.number);
}

std::vector<std::string> directoryItems() {
    std::vector<std::string> items;
    // No entry is left out, blank ones included, so list item p is directory position p. The
    // callers use the picked item as a position without converting it.
    for (int p = 1; p <= directoryTable.count; ++p) items.push_back(entryItem(directoryTable.at(p)));
    return items;
}

void clearRows(int from, int to) { ui::fillArea(1, from, ui::kColumns, to, ' ', ui::attr(7, 0)); }

int yesNoKey(std::string_view question) {
    int key = askBottomLine(question);
    // Subtracting 32 turns a small letter into its capital, 'n' 110 into 'N' 78. Other keys, such
    // as Esc and Enter, come back unchanged, and the callers test for them.
    if (key >= 'a' && key <= 'z') key -= 32;
    return key;
}

// Returns false when the user abandons the set-up.
bool buildControlFile(ControlFile& file) {
    for (;;) {
        const ColourScheme& c = colours();
        ui::writeCentred(5, ui::attr(c.mainMenuHeader, 0), "AUTO DIALLER CONTROL FILE CONSTRUCTION");
        const std::string_view help[] = {" You have selected a directory for which no auto dialler control file  ",
                                         " exists. Using the space bar, select up to five entries to be included ",
                                         " in the control file. Press return when all selections are complete or ",
                                         " press the escape key to abort this process. "};
        for (int i = 0; i < 4; ++i) ui::writeCentred(20 + i, advisory(), help[i]);
        PickList list;
        list.items = directoryItems();
        list.width = kItemWidth;
        list.style = c.borderStyle;
        list.frameAttr = mainMenuItems();
        list.itemAttr = mainMenuItems();
        list.barAttr = barAttr();
        list.tagging = true;
        list.tagKeys = {ui::key::Space};
        const PickResult picked = runPickList(list);
        if (picked.key == ui::key::Esc) {
            const int answer = yesNoKey(kAbandonQuestion);
            // Esc or N returns to the list, which opens again with its tags cleared. Any other
            // answer, Enter included, abandons the set-up.
            if (answer == ui::key::Esc || answer == 'N') continue;
            return false;
        }
        clearRows(3, 25);
        file.records.fill(AutoDialEntry{});
        bool sound = true;
        int next = 1;
        for (int p : selectedPositions(picked.tags, picked.item)) {
            const DirectoryEntry& e = directoryTable.at(p);
            // An entry without a script cannot be dialled, and runAutoDialler would refuse it with
            // the same error. One such entry turns down the whole selection, and the user picks
            // again.
            if (e.scriptName[0] == '\0') {
                ErrorReporter(7, fieldWithoutNuls(e.name));
                sound = false;
                break;
            }
            // Records are filled from 1 without gaps whatever the positions: entries 3 and 7
            // become records 1 and 2, with 3 and 7 kept as directoryPosition. The times stay at
            // their defaults until the record is edited.
            AutoDialEntry& r = file.at(next++);
            r.directoryPosition = static_cast<std::uint8_t>(p);
            r.directoryEntry = e;
        }
        if (sound) return true;
        // Entries stored before the refused one are dropped, so an abandoned set-up leaves no
        // half-filled file behind.
        file.records.fill(AutoDialEntry{});
    }
}

// Chooses the directory entry for a blank record; 0 when ESC.
int chooseEntryForRecord() {
    clearRows(14, 25);  // the record list's help is wider than the chooser
    for (;;) {
        showBottomLine(kSelectNameText);
        PickList list;
        list.items = directoryItems();
        list.width = kItemWidth;
        list.left = 8;
        list.top = 14;
        list.visibleRows = 8;
        list.style = colours().borderStyle;
        list.frameAttr = mainMenuItems();
        list.itemAttr = mainMenuItems();
        list.barAttr = barAttr();
        const PickResult picked = runPickList(list);
        clearRows(14, 25);
        // Positions count from 1, so 0 cannot be mistaken for an entry.
        if (picked.key == ui::key::Esc) return 0;
        const DirectoryEntry& e = directoryTable.at(picked.item);
        if (e.scriptName[0] != '\0') return picked.item;
        ErrorReporter(7, fieldWithoutNuls(e.name));
    }
}

}  // namespace

// Works on the form's own copies and writes to the record only when F10 is pressed with times in
// order. Leaving any other way keeps the record as it was, so a blank one stays blank even after
// an entry was chosen for it. For a blank record the directory must be loaded.
void editAutoDialTimes(AutoDialEntry& record) {
    const ColourScheme& c = colours();
    int chosen = 0;
    if (isBlankByName(record)) {
        chosen = chooseEntryForRecord();
        if (chosen == 0) return;
    }
    // The title names the chosen entry, although the record does not hold it yet.
    const DirectoryEntry& entry = chosen ? directoryTable.at(chosen) : record.directoryEntry;
    const ui::Attr prompt = ui::attr(c.fieldPromptText, c.mainMenuBackground);
    drawTitledBox(8, 15, 71, 22, c.fieldPromptText, c.mainMenuBackground, c.borderStyle,
                  " EDIT ENTRY FOR " + ui::upperCase(fieldWithoutNuls(entry.name)) + " ");
    ui::fillArea(9, 16, 70, 21, ' ', prompt);
    const ui::FrameChars& frame = ui::frameChars(c.borderStyle);
    // The gap is 28 characters long, so centred between columns 8 and 71 it covers 26 to 53 of the
    // bottom border. Between its brackets lie columns 27 to 52, which hold the caption from 27 and
    // the eight-character clock at 44 to 51.
    const std::string gap = std::string(1, static_cast<char>(frame.bracketLeft)) + std::string(26, ' ') +
                            static_cast<char>(frame.bracketRight);
    ui::writeCentred(22, prompt, gap, 8, 71);
    const ui::Attr clockAttr = ui::attr(c.barErrorForeground, c.mainMenuBackground);
    ui::writeText(27, 22, clockAttr, " CURRENT TIME IS");
    ui::writeText(49, 17, prompt, "HR MIN");
    ui::writeText(17, 18, prompt, "TIME TO START DIALLING");
    ui::writeText(17, 19, prompt, "TIME TO FINISH DIALLING");
    ui::writeText(17, 20, prompt, "DURATION OF THIS CALL");
    for (int row = 18; row <= 20; ++row) ui::writeText(51, row, prompt, ":");
    showBottomLine(kAcceptText);

    auto drawClock = [clockAttr] {
        const pc::clock::TimeOfDay t = pc::clock::timeOfDay();
        char text[12];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        ui::writeText(44, 22, clockAttr, text);
    };
    drawClock();
    // Keeps the clock going while the form waits for keys. The function holds its colour by value,
    // so it does not lean on this method's variables.
    ui::setIdleHook(drawClock, 250);

    ui::Form form;
    form.labelAttr = prompt;
    form.activeAttr = barAttr();
    form.inactiveAttr = ui::attr(c.fieldInputForeground, c.fieldInputBackground);
    form.helpAttr = advisory();
    form.helpRow = 24;
    // This order is shared by the help texts, the layout in the loop below and the value(i) calls
    // that read the form back; a change in one needs the same change in the others.
    const int values[] = {record.startHour, record.startMinute, record.finishHour,
                          record.finishMinute, record.maxHours, record.maxMinutes};
    const char* help[] = {" Input start time hours (24 hour format) ", " Input start time (minutes) ",
                          " Input finish time hours (24 hour format) ", " Input finish time (minutes) ",
                          " Input maximum length of call (hours - 24 hour format) ",
                          " Input maximum length of call (minutes) "};
    for (int i = 0; i < 6; ++i) {
        ui::FormField f;
        // Even fields are hours and odd ones minutes, and each pair shares a row: i = 3, the
        // finish minutes, lands at column 52, row 18 + 3 / 2 = 19, with a maximum of 59.
        f.column = i % 2 == 0 ? 49 : 52;
        f.row = 18 + i / 2;
        f.picture = "##";
        f.kind = ui::FieldKind::Number;
        f.min = 0;
        f.max = i % 2 == 0 ? 23 : 59;
        f.help = help[i];
        char text[4];
        // The remainder keeps the text to two digits, as the field's picture has room for no more:
        // 123 would show as 23.
        std::snprintf(text, sizeof text, "%02d", values[i] % 100);
        f.value = text;
        form.fields.push_back(f);
    }
    for (;;) {
        const int key = ui::runForm(form);
        if (key == ui::key::F10) {
            auto value = [&form](int i) { return std::atoi(form.fields[static_cast<std::size_t>(i)].value.c_str()); };
            // A finish before the start would have a busy line redialled until someone stops it.
            if (value(2) * 60 + value(3) < value(0) * 60 + value(1)) {
                askBottomLine(kFinishBeforeStartText);
                form.current = kFinishHoursField;
                showBottomLine(kAcceptText);
                // The form lives outside the loop, so what was typed is still there when it runs
                // again.
                continue;
            }
            record.startHour = static_cast<std::uint8_t>(value(0));
            record.startMinute = static_cast<std::uint8_t>(value(1));
            record.finishHour = static_cast<std::uint8_t>(value(2));
            record.finishMinute = static_cast<std::uint8_t>(value(3));
            storeMaximumLength(record, value(4), value(5));
            // Only now does a blank record take on its entry, together with the position that
            // findEntry tries first after a run.
            if (chosen) {
                record.directoryPosition = static_cast<std::uint8_t>(chosen);
                record.directoryEntry = directoryTable.at(chosen);
            }
            break;
        }
        // Only Y drops the changes; other answers go back to the form, and the bottom line is
        // written again because the question stood there.
        if (yesNoKey(kAbortEditQuestion) == 'Y') break;
        showBottomLine(kAcceptText);
    }
    // Without this the clock would go on being drawn at row 22 over whatever screen comes next.
    ui::setIdleHook({});
    clearRows(14, 25);
}

namespace {

void editControlFile(ControlFile& file, const std::string& name) {
    const ColourScheme& c = colours();
    const ui::Attr heading = ui::attr(c.barErrorForeground, 0);
    // Each pass draws the screen and builds the items anew, since an edit or a deletion has
    // changed the records.
    for (;;) {
        clearScreenWithTitle();
        ui::writeCentred(3, heading, ui::upperCase(baseNameOf(directoryTable.directoryFileName)) + " AUTO DIALLER CONTROL FILE SET UP");
        ui::writeText(12, 5, heading, "Remote System                    Start   Stop    Max. ");
        ui::writeCentred(17, advisory(), " Select which entry you wish to edit. DEL deletes an entry, ");
        ui::writeCentred(18, advisory(), " RETURN selects an entry and ESC quits. ");
        PickList list;
        for (const AutoDialEntry& r : file.records) list.items.push_back(controlRecordItem(r));
        list.width = kRecordItemWidth;
        list.left = 8;
        list.right = 73;
        list.textColumn = 12;  // under the heading
        list.top = 6;
        list.visibleRows = 5;
        list.style = c.borderStyle;
        list.frameAttr = ui::attr(c.mainMenuBorder, c.mainMenuBackground);
        list.itemAttr = mainMenuItems();
        list.barAttr = barAttr();
        // Esc ends the list as well and falls to the last branch below, which asks about saving.
        list.endKeys = {ui::key::Enter, ui::key::Del};
        list.staysShown = true;  // above the record editor and the questions
        const PickResult picked = runPickList(list);
        if (picked.key == ui::key::Enter) {
            editAutoDialTimes(file.at(picked.item));
        } else if (picked.key == ui::key::Del) {
            // Blank records are known by their item text, so this beginning must stay in step with
            // kBlankRecordItem. There is nothing to delete, and no question is asked.
            if (list.items[static_cast<std::size_t>(picked.item - 1)].rfind("<BLANK ", 0) == 0) continue;
            if (yesNoKey(kDeleteQuestion) == 'Y') deleteControlRecord(file, picked.item);
        } else {
            const int answer = yesNoKey(kSaveQuestion);
            if (answer == ui::key::Esc) continue;
            // Esc has already gone back to the list. Y or Enter saves, and any other key leaves
            // without writing, so the file on disk stays as it was.
            if (answer == 'Y' || answer == ui::key::Enter) writeControlFile(file, name);
            return;
        }
    }
}

}  // namespace

std::vector<std::string> listControlFiles() {
    std::vector<std::string> names;
    pc::dos::Search search;
    pc::dos::FoundEntry found;
    const std::uint8_t any = pc::dos::kReadOnly | pc::dos::kHidden | pc::dos::kArchive;
    // No match, or a search that fails, gives an empty list, and the menu then offers only the
    // set-up and the exit.
    if (!pc::dos::ok(pc::dos::findFirst(inProgramPath("*.AUT"), any, search, found))) return names;
    do {
        // In a do loop, continue still goes through the condition, so the search moves on past a
        // directory. The count is tested before findNext, so nothing more is looked up once the
        // list is full.
        if (found.attributes & pc::dos::kDirectory) continue;
        names.push_back(found.name);
    } while (static_cast<int>(names.size()) < kMenuControlFilesMax && pc::dos::ok(pc::dos::findNext(search, found)));
    return names;
}

std::string autoDialMenuItem(const std::string& fileName) {
    // The name is cut at the dot or after eight characters, whichever is first: "work.aut" gives
    // WORK and "longername.aut" gives LONGERNA. Without a dot, find returns its largest value and
    // the limit of eight holds.
    return " Auto Dial Using " + ui::upperCase(fileName.substr(0, std::min<std::size_t>(fileName.find('.'), 8))) + " Directory ";
}

std::vector<int> selectedPositions(const std::vector<bool>& tags, int barItem) {
    std::vector<int> positions;
    // The item under the bar counts as selected even without a tag, so Enter alone picks one
    // entry. Tags on 2 and 5 with the bar on 3 give 2, 3, 5. When more than kControlRecords
    // qualify, the lowest positions are kept, and the bar's item may then be among those left out.
    for (int p = 1; p <= static_cast<int>(tags.size()) && positions.size() < kControlRecords; ++p)
        if (tags[static_cast<std::size_t>(p - 1)] || p == barItem) positions.push_back(p);
    return positions;
}

void storeMaximumLength(AutoDialEntry& record, int hours, int minutes) {
    record.maxHours = static_cast<std::uint8_t>(hours);
    // Zero minutes become five whatever the hours are: 0:00 is stored as 0:05 and 2:00 as 2:05. A
    // length stored here is therefore never zero.
    record.maxMinutes = static_cast<std::uint8_t>(minutes == 0 ? 5 : minutes);
}

void deleteControlRecord(ControlFile& file, int position) {
    // Later records move up one place so that no gap is left: deleting 2 of 5 copies 3, 4 and 5
    // into 2, 3 and 4 and blanks 5. For the last position the loop does nothing and only the
    // blanking remains.
    for (int p = position; p < kControlRecords; ++p) file.at(p) = file.at(p + 1);
    file.at(kControlRecords) = AutoDialEntry{};
}

std::string controlRecordItem(const AutoDialEntry& r) {
    if (isBlankByName(r)) return ui::fitTo(kBlankRecordItem, kRecordItemWidth);
    return fieldShown(r.directoryEntry.name) + "   " + formatHoursMinutes(r.startHour, r.startMinute) + "   " +
           formatHoursMinutes(r.finishHour, r.finishMinute) + "   " + formatHoursMinutes(r.maxHours, r.maxMinutes);
}

void setUpControlFile() {
    // Picking a directory changes the name the whole program uses. All ways out of the loop are
    // breaks, so the old name is put back at the end.
    const std::string remembered = directoryTable.directoryFileName;
    const ColourScheme& c = colours();
    for (;;) {
        clearScreenWithTitle();
        ui::drawBox(5, 5, 75, 10, advisory(), c.borderStyle);
        const std::string_view lines[] = {"In order to create an Auto Dialler control file, HALVERIN must",
                                          "know from which dialling directory your entries are to be made.",
                                          "Please select the directory from which the control file is to be",
                                          "constructed."};
        for (int i = 0; i < 4; ++i) ui::writeText(10, 6 + i, advisory(), lines[i]);
        ui::writeCentred(24, advisory(), " Select directory from which the auto dialler control file is constructed ");
        ui::FilePicker picker;
        picker.directory = configuration.programPath.empty() ? "." : configuration.programPath.str();
        picker.mask = "*.PHN";
        picker.top = 11;  // below the advice
        picker.visibleRows = 11;
        picker.borderStyle = c.borderStyle;
        picker.frameAttr = ui::attr(c.directoryBorderForeground, c.directoryBorderBackground);
        picker.itemAttr = picker.frameAttr;
        picker.barAttr = barAttr();
        const std::optional<std::string> picked = ui::pickFile(picker);
        if (!picked) break;
        clearRows(24, 24);
        setDirectoryFileName(*picked);
        loadDirectory();
        // A first entry without a name is taken to mean an empty directory; there is nothing to
        // choose from, so the picker opens again.
        if (directoryTable.at(1).name[0] == '\0') {
            ErrorReporter(5, baseNameOf(*picked));
            continue;
        }
        clearRows(5, 10);
        const std::string name = controlFileNameFor(*picked);
        // The shared records may still hold a file from an earlier set-up or run.
        controlFile.records.fill(AutoDialEntry{});
        if (fileExists(name)) {
            const ControlReadResult read = readControlFile(controlFile, name);
            if (read == ControlReadResult::cannotOpen) {
                ErrorReporter(18, name);
                break;
            }
            if (read == ControlReadResult::cannotRead) {
                ErrorReporter(25, name);
                autoDiallerSession = false;
                break;
            }
            // The records are in memory despite the failed close, so editing goes on.
            if (read == ControlReadResult::cannotClose) ErrorReporter(21, name);
        } else if (!buildControlFile(controlFile)) {
            break;
        }
        editControlFile(controlFile, name);
        break;
    }
    setDirectoryFileName(remembered);
}

void runAutoDiallerMenu() {
    int selected = 1;
    for (;;) {
        // Read again on every pass, so a control file just created by the set-up appears in the
        // menu.
        const std::vector<std::string> files = listControlFiles();
        ui::Menu menu = schemeMenu("AUTO DIALLER MENU", "Select Choice or ESC to Quit");
        menu.items = {{std::string(kSetUpItem), std::string(kSetUpDescription), 0}};
        for (const std::string& f : files) menu.items.push_back({autoDialMenuItem(f), std::string(kRunDescription), 0});
        menu.items.push_back({std::string(kExitItem), std::string(kExitDescription), 0});
        // The list may be shorter than before, and the remembered choice must not point past its
        // last item.
        menu.selected = std::min<int>(selected, static_cast<int>(menu.items.size()));
        clearScreenWithTitle();
        const int choice = ui::runMenu(menu);
        // Both 0, which runMenu gives when no item is chosen, and the last item, EXIT, leave the
        // menu.
        if (choice == 0 || choice == static_cast<int>(menu.items.size())) break;
        selected = choice;
        if (choice == 1) {
            setUpControlFile();
        } else {
            // Item 1 is the set-up, so file items start at 2: with two files, choice 3 runs
            // files[1] and choice 4 is EXIT. The names were listed in this same pass, so the index
            // fits the items shown.
            supportFiles.autoDial = inProgramPath(files[static_cast<std::size_t>(choice - 2)]);
            // Passing true keeps the AUTO switch's rules out of this run, so it comes back to the
            // menu rather than ending the program.
            runAutoDialler(true);
        }
    }
    // waitForStartTime raises this flag and leaves it up after a start or a halt, so it is lowered
    // here on the way back to the main menu.
    autoDiallerSession = false;
}

}  // namespace halverin
