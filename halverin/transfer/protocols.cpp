/*
 * Holds the table of external transfer programs, moves it to and from a file of fixed-size
 * records, and runs the list and entry screen that use and change it. Loading fills protocolTable;
 * the list turns a key into currentProtocolSlot and, for upload or download, starts the transfer.
 * The editor loops over list, entry screen and save until the list is left with ESC. While it
 * runs, protocolTable.count may include a blank slot, so storedCount carries the number that
 * belongs in the file, and code that adds or removes a definition has to keep the two in step.
 */
#include "halverin/transfer/protocols.h"

#include <algorithm>
#include <cctype>

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/exit_handler.h"
#include "halverin/messages/prompts.h"
#include "halverin/serial/serial.h"
#include "halverin/transfer/transfer.h"
#include "pc/devices/speaker.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_env.h"
#include "pc/dos/dos_exec.h"
#include "pc/dos/dos_files.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/menu.h"
#include "ui/video.h"

namespace halverin {

ProtocolTable protocolTable;
int currentProtocolSlot = 1;
bool listLeftWithEsc = false;
bool definitionDeleted = false;

namespace {

constexpr int kListLeft = 30;
constexpr int kDeleteBeepHz = 1760;
constexpr int kDeleteBeepMs = 200;
constexpr std::string_view kNewFileSuffix = ".NEW";

// While the editor runs the table carries one blank slot after the stored definitions.
bool editorRunning = false;
// The definitions without the blank slot. It has a meaning only while editorRunning is set;
// editProtocolDefinitions refreshes it on each pass.
int storedCount = 0;

ui::Attr colours(int foreground, int background) { return ui::attr(foreground, background); }
const ColourScheme& scheme() { return configuration.colours; }
ui::Attr mainMenuAttr(int foreground) { return colours(foreground, scheme().mainMenuBackground); }
ui::Attr barErrorAttr() { return colours(scheme().barErrorForeground, scheme().barErrorBackground); }
ui::Attr advisoryAttr() { return colours(scheme().advisoryForeground, scheme().advisoryBackground); }

// A closed port counts as no carrier: the && stops before serialCarrier is called.
bool portHasCarrier() {
    const int port = serialPort.open ? serialPort.currentPort : configuration.portNumber;
    return serialPort.open && serialCarrier(port);
}

// Clears the slot but carries its reserved byte over, so that byte still goes back to the file as
// it was read.
void emptySlot(ProtocolDefinition& d) {
    const std::uint8_t reserved = d.reserved;
    d = ProtocolDefinition{};
    d.reserved = reserved;
}

// A text of capacity N takes N + 1 bytes, a length byte and then the characters: the name at
// offset 2 fills bytes 2 to 17 and the upload command starts at 18. The span is built from a bare
// pointer, so the offset must leave that many bytes in the record.
template <std::size_t N>
void putText(ProtocolRecord& r, std::size_t offset, const ui::Text<N>& text) {
    text.encode(std::span<std::uint8_t, N + 1>(r.data() + offset, N + 1));
}

// The counterpart of putText. A length byte above N reads as N, so a damaged length cannot reach
// into the next field.
template <std::size_t N>
ui::Text<N> getText(std::span<const std::uint8_t, kProtocolRecordSize> r, std::size_t offset) {
    return ui::Text<N>::decode(std::span<const std::uint8_t, N + 1>(r.data() + offset, N + 1));
}

void beep(int hz, int ms) {
    if (configuration.soundEnabled) pc::speaker::tone(hz, ms);
}

void errorBeep() {
    beep(800, 150);
    beep(600, 100);
}

// --- The entry screen ---

constexpr int kFieldColumn = 20;
constexpr int kFirstFieldRow = 16;
constexpr int kHelpRow = 22;

// `width` is the number of cells on the screen and `capacity` the number of characters accepted: a
// command may hold 255 characters in a field 60 wide. The capacities must not exceed those of the
// texts in ProtocolDefinition.
struct EntryField {
    const char* label;
    const char* help;
    int width;
    int capacity;
};
// The order is fixed: drawEntryScreen, editField and editProtocolDefinition address the hot key,
// name, upload and download commands as 0 to 3, in step with the `values` array.
constexpr EntryField kEntryFields[] = {
    {"Hotkey          :", " Enter the letter character hotkey you wish to use to select this protocol ", 1, 1},
    {"Protocol Name   :", " Enter the name of the protocol ", 15, 15},
    {"Upload Command  :", " Enter the upload command line for the protocol ", 60, 255},
    {"Download Command:", " Enter the download command line for the protocol ", 60, 255},
};
constexpr int kFieldCount = 4;

// The first string is the screen column as a single digit, the second the text. The nine lines
// fill rows 4 to 12 of a box whose lower border is row 13, so another line would need a taller
// box.
constexpr const char* kExplanation[][2] = {
    {"3", "Enter the command lines for your protocol programs. HALVERIN understands the"},
    {"3", "following variables;"},
    {"9", "*COMPORT   - This returns the current serial port being used"},
    {"9", "*BAUD      - This returns the current baud rate of the connection"},
    {"9", "*CALLSPEED - This returns the actual rate of the call"},
    {"9", "*FNAME     - This is the name of the file(s) you are uploading or"},
    {"9", "             downloading"},
    {"9", "*PATH      - This is the path from which either files are being"},
    {"9", "             uploaded from or downloaded into."},
};

void drawEntryScreen(const std::array<std::string, kFieldCount>& values) {
    const ColourScheme& c = scheme();
    ui::drawBox(1, 15, 80, 20, mainMenuAttr(c.mainMenuBorder), c.borderStyle);
    ui::drawBox(1, 3, 80, 13, advisoryAttr(), c.borderStyle);
    drawTitledBox(1, 3, 80, 13, c.advisoryForeground, c.advisoryBackground, c.borderStyle, " PROTOCOL DEFINITIONS ");
    int row = 4;
    for (const auto& line : kExplanation) ui::writeText(line[0][0] - '0', row++, advisoryAttr(), line[1]);
    for (int i = 0; i < kFieldCount; ++i) {
        ui::writeText(2, kFirstFieldRow + i, mainMenuAttr(c.fieldPromptText), kEntryFields[i].label);
        ui::writeText(kFieldColumn, kFirstFieldRow + i, mainMenuAttr(c.mainMenuForeground),
                      ui::fitTo(values[static_cast<std::size_t>(i)], static_cast<std::size_t>(kEntryFields[i].width)));
    }
    showBottomLine(" Press F10 to save, ESC to abort ");
}

// Compares ASCII ranges, so the hot key filter does not depend on the locale.
bool isLetter(int ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// Edits one field; returns the key that ended it.
int editField(std::array<std::string, kFieldCount>& values, int index) {
    const ColourScheme& c = scheme();
    const EntryField& f = kEntryFields[index];
    // The help texts differ in length, so the row is blanked before the next one is centred on it.
    ui::fillArea(1, kHelpRow, ui::kColumns, kHelpRow, ' ', ui::attr(7, 0));
    ui::writeCentred(kHelpRow, advisoryAttr(), f.help);
    ui::LineInput in;
    in.column = kFieldColumn;
    in.row = kFirstFieldRow + index;
    in.width = f.width;
    in.capacity = f.capacity;
    in.attr = colours(c.fieldInputForeground, c.fieldInputBackground);
    in.endKeys = ui::kEndEnter | ui::kEndEsc | ui::kEndUp | ui::kEndDown | ui::kEndTab | ui::kEndF10;
    in.keepsOriginal = 0;
    // The hot key field holds one character. Letting the first key replace it means a new letter
    // can be typed without deleting the old one.
    if (index == 0) {
        in.upperCase = true;
        in.filter = isLetter;
        in.firstKeyReplaces = true;
    }
    ui::InputResult r = ui::inputLine(in, values[static_cast<std::size_t>(index)]);
    // The text is kept whichever key ended the field, so moving between fields loses nothing. It
    // goes into the working copy; the table is not touched here.
    values[static_cast<std::size_t>(index)] = r.text;
    ui::writeText(in.column, in.row, mainMenuAttr(c.mainMenuForeground),
                  ui::fitTo(r.text, static_cast<std::size_t>(f.width)));
    return r.endKey;
}

// The F10 check of one command line; false after its message has been shown.
bool checkCommand(const std::string& command, std::string_view message) {
    if (commandProgramExists(command)) return true;
    errorBeep();
    askBottomLine(message);
    // The message used the bottom line, so the key reminder is put back before editing goes on.
    showBottomLine(" Press F10 to save, ESC to abort ");
    return false;
}

std::string posixProgram(std::string_view word) { return pc::dos::toPosix(word); }

// Both separators count, so a DOS path such as C:\PROT\SZ is recognised as well as a POSIX one.
bool namesDirectory(std::string_view word) { return word.find('/') != std::string_view::npos || word.find('\\') != std::string_view::npos; }

}  // namespace

ProtocolRecord encodeProtocol(const ProtocolDefinition& d) {
    ProtocolRecord r{};
    r[protocol_offset::reserved] = d.reserved;
    r[protocol_offset::hotKey] = static_cast<std::uint8_t>(d.hotKey);
    putText(r, protocol_offset::name, d.name);
    putText(r, protocol_offset::uploadCommand, d.uploadCommand);
    putText(r, protocol_offset::downloadCommand, d.downloadCommand);
    return r;
}

ProtocolDefinition decodeProtocol(std::span<const std::uint8_t, kProtocolRecordSize> r) {
    ProtocolDefinition d;
    d.reserved = r[protocol_offset::reserved];
    d.hotKey = static_cast<char>(r[protocol_offset::hotKey]);
    d.name = getText<kProtocolNameMax>(r, protocol_offset::name);
    d.uploadCommand = getText<kProtocolCommandMax>(r, protocol_offset::uploadCommand);
    d.downloadCommand = getText<kProtocolCommandMax>(r, protocol_offset::downloadCommand);
    return d;
}

void loadProtocolDefinitions() {
    // Starting from a new table clears slots above the new count too, so no definition from an
    // earlier load remains.
    protocolTable = ProtocolTable{};
    pc::dos::RecordFile file;
    const std::string name = supportFiles.protocols.str();
    if (!pc::dos::ok(pc::dos::openRecords(file, name, kProtocolRecordSize, pc::dos::Access::Read))) return;
    pc::dos::Error e = pc::dos::readRecord(file, protocolTable.header);
    // The count comes from the second header byte and is capped by the table size: a header saying
    // 200 reads at most 20 records. A header that could not be read gives 0.
    const int count = ok(e) ? std::min<int>(protocolTable.header[1], kMaxProtocols) : 0;
    ProtocolRecord record{};
    for (int slot = 1; ok(e) && slot <= count; ++slot) {
        e = pc::dos::readRecord(file, record);
        if (ok(e)) {
            protocolTable.slots[static_cast<std::size_t>(slot)] = decodeProtocol(record);
            // Raised after each whole record, so a file that ends inside the third record leaves a
            // count of 2.
            protocolTable.count = static_cast<std::uint8_t>(slot);
        }
    }
    pc::dos::close(file);
    // A cut file: the whole definitions are kept, the rest reported once.
    if (!ok(e)) ErrorReporter(25, name);
}

void saveProtocolDefinitions() {
    // In the editor with three stored definitions the table count is 4 because of the blank slot;
    // storedCount makes the file hold three.
    const int count = editorRunning ? storedCount : protocolTable.count;
    // The header is changed in a copy. The table takes it over at the end, after the new file has
    // replaced the old one.
    ProtocolRecord header = protocolTable.header;
    header[0] = 0;
    header[1] = static_cast<std::uint8_t>(count);
    const std::string name = supportFiles.protocols.str();
    const std::string newName = name + std::string(kNewFileSuffix);
    pc::dos::RecordFile file;
    pc::dos::Error e = pc::dos::createRecords(file, newName, kProtocolRecordSize);
    const bool created = ok(e);
    if (ok(e)) e = pc::dos::writeRecord(file, header);
    for (int slot = 1; ok(e) && slot <= count; ++slot)
        e = pc::dos::writeRecord(file, encodeProtocol(protocolTable.slots[static_cast<std::size_t>(slot)]));
    // Closing can report a write failure too, so its result counts as part of the save. A file
    // that was never created is not closed.
    const pc::dos::Error closed = created ? pc::dos::close(file) : pc::dos::Error::None;
    // An earlier error is kept in preference to the one from closing.
    if (ok(e)) e = closed;
    // The old file is replaced only by a complete new one.
    if (ok(e)) e = pc::dos::replaceFile(newName, name);
    if (!ok(e)) {
        // A full disk or a quota: the table stays as edited, the old file as it was.
        pc::dos::deleteFile(newName);
        ErrorReporter(created ? 26 : 19, name);
        return;
    }
    protocolTable.header = header;
}

std::string protocolNameOf(char letter) {
    // Letters number the slots: 'A' is 65 and gives 1, 'T' gives 20, and 'U' gives 21, which is
    // outside the table.
    const int slot = letter - 64;
    if (slot < 1 || slot > kMaxProtocols) return std::string(kProtocolNameMax, ' ');
    return ui::padRight(protocolTable.slots[static_cast<std::size_t>(slot)].name.view(), kProtocolNameMax);
}

char protocolHotKeyOf(char letter) {
    const int slot = letter - 64;
    // A letter outside the table gives 0, the same value as an empty slot, so callers cannot tell
    // the two apart.
    if (slot < 1 || slot > kMaxProtocols) return 0;
    return protocolTable.slots[static_cast<std::size_t>(slot)].hotKey;
}

bool commandProgramExists(std::string_view commandLine) {
    const std::string trimmed = ui::trimLeft(commandLine);
    // Without a blank, find returns npos and substr takes the whole text. "  sz *FNAME" gives
    // "sz"; an empty or blank command gives an empty word and fails below.
    const std::string word = trimmed.substr(0, trimmed.find(' '));
    if (word.empty()) return false;
    if (namesDirectory(word)) return fileExists(posixProgram(word)) || !transferProgramPath(word).empty();
    // The path and the word are joined as they stand, so protocolPath has to end with its
    // separator for this lookup to work. transferProgramPath is the second chance for a bare name.
    return fileExists(configuration.protocolPath.str() + word) || !transferProgramPath(word).empty();
}

void deleteProtocolDefinition(int slot) {
    beep(kDeleteBeepHz, kDeleteBeepMs);
    ui::fillArea(1, 24, ui::kColumns, 24, ' ', barErrorAttr());
    ui::writeCentred(24, barErrorAttr(),
                     " WARNING! After deleting protocol you will have to ensure that all directory ");
    const int key = askBottomLine(" entries are amended to ensure valid protocols. Proceed with deletion? (Y/N) ");
    // The question covered the two prompt rows, so both are cleared and the list's prompts written
    // again, whatever the answer.
    ui::fillArea(1, 24, ui::kColumns, 25, ' ', ui::attr(7, 0));
    ui::writeCentred(24, advisoryAttr(), " Select which protocol you wish to modify ");
    ui::writeCentred(25, advisoryAttr(), " ESC to Abort : DEL to Delete : ENTER to Select ");
    if (key == 'Y' || key == 'y') {
        const int last = protocolTable.count;
        if (slot >= 1 && slot <= last) {
            if (slot == last) {
                emptySlot(protocolTable.slots[static_cast<std::size_t>(slot)]);
                if (!editorRunning && protocolTable.count > 0) --protocolTable.count;
            } else {
                // Closes the gap by moving the later slots down one. Deleting 2 of 3 in the
                // editor, with the blank in slot 4, moves 3 to 2 and the blank to 3, then clears
                // slot 4; the count goes from 4 to 3.
                for (int s = slot; s < last; ++s)
                    protocolTable.slots[static_cast<std::size_t>(s)] = protocolTable.slots[static_cast<std::size_t>(s + 1)];
                emptySlot(protocolTable.slots[static_cast<std::size_t>(last)]);
                --protocolTable.count;
                // Follows the table count down, since saveProtocolDefinitions writes storedCount
                // records while the editor runs.
                if (editorRunning && storedCount > 0) --storedCount;
            }
            saveProtocolDefinitions();
        }
    }
    // Set after a refusal as well. It tells editProtocolDefinitions that the list ended because of
    // DEL and not because the user wanted to leave, so the list is shown again.
    definitionDeleted = true;
}

void showProtocolList(ProtocolListMode mode, int currentSlot) {
    enteredFileName = guessFileNameFromScreen();
    listLeftWithEsc = false;
    const ColourScheme& c = scheme();
    ui::Menu menu;
    switch (mode) {
        case ProtocolListMode::upload: menu.title = " Upload Menu "; break;
        case ProtocolListMode::download: menu.title = " Download Menu "; break;
        default: menu.title = "Select Menu "; break;
    }
    const int n = protocolTable.count;
    // Items are added in slot order with none skipped, so the menu's 1-based choice is the slot
    // number. A slot without a hot key shows a blank in its place.
    for (int slot = 1; slot <= n; ++slot) {
        const ProtocolDefinition& d = protocolTable.slots[static_cast<std::size_t>(slot)];
        const std::string letter = d.hotKey ? std::string(1, d.hotKey) : std::string(" ");
        menu.items.push_back({letter + " - " + d.name.str(), "", static_cast<unsigned char>(d.hotKey)});
    }
    menu.left = kListLeft;
    // Centres the list by its length: 3 items start at row 10 and 19 at row 2. For 20 the division
    // gives 1, which is moved to 2 because the editor has its banner on row 1.
    menu.top = (23 - n) / 2;
    if (menu.top == 1) menu.top = 2;
    if (menu.top < 1) menu.top = 1;
    menu.borderStyle = c.borderStyle;
    menu.frameAttr = mainMenuAttr(c.mainMenuBorder);
    menu.titleAttr = mainMenuAttr(c.mainMenuHeader);
    menu.itemAttr = mainMenuAttr(c.mainMenuForeground);
    menu.hotKeyAttr = menu.itemAttr;
    menu.promptAttr = menu.itemAttr;
    menu.descriptionAttr = menu.itemAttr;
    menu.barAttr = barErrorAttr();
    // The upper bound is at least 1 because std::clamp needs its limits in order, and an empty
    // table would otherwise give 1 and 0.
    menu.selected = std::clamp(currentSlot, 1, std::max(1, n));

    // The hook refers to the local menu, so the previous one has to be back in place before this
    // function returns.
    const ui::KeyHook previous = ui::keyHook();
    ui::setKeyHook([&menu](int& key) {
        if (key == ui::key::Esc) listLeftWithEsc = true;
        // DEL is acted on only without a carrier; during a connection it reaches the menu
        // unchanged.
        if (key == ui::key::Del && !portHasCarrier()) {
            deleteProtocolDefinition(menu.selected);
            currentProtocolSlot = menu.selected;
            // Set by hand because the ESC test above has already been passed for this key. Turning
            // the key into ESC then closes the menu, whose items no longer match the table.
            listLeftWithEsc = true;
            key = ui::key::Esc;
        }
        return ui::HookResult::Deliver;
    });
    const int choice = ui::runMenu(menu);
    ui::setKeyHook(previous);
    // Left without a choice: currentProtocolSlot keeps its value, except that DEL has already
    // stored the highlighted slot.
    if (choice < 1) return;
    currentProtocolSlot = choice;
    if (mode == ProtocolListMode::upload || mode == ProtocolListMode::download) {
        // The transfer may draw over the screen, so what was there is saved and put back
        // afterwards.
        const ui::Screen saved = ui::saveScreen();
        if (mode == ProtocolListMode::upload) runUpload(choice, "");
        else runDownload(choice, "");
        ui::restoreScreen(saved);
    }
}

int editProtocolDefinition(int slot) {
    ProtocolDefinition& d = protocolTable.slots[static_cast<std::size_t>(slot)];
    // Editing works on copies of the four texts. The slot behind `d` changes only after F10 has
    // passed its checks, so an abandoned entry leaves it as it was.
    std::array<std::string, kFieldCount> values = {d.hotKey ? std::string(1, d.hotKey) : std::string(), d.name.str(),
                                                   d.uploadCommand.str(), d.downloadCommand.str()};
    drawEntryScreen(values);
    ui::showCursor(true);
    int field = 0;
    int endKey = 0;
    for (;;) {
        const int key = editField(values, field);
        if (key == ui::key::Up || key == ui::key::ShiftTab) {
            // Adding kFieldCount - 1 steps back without going negative: from field 0, (0 + 3) % 4
            // is 3, the last field.
            field = (field + kFieldCount - 1) % kFieldCount;
        } else if (key == ui::key::Enter || key == ui::key::Down || key == ui::key::Tab) {
            field = (field + 1) % kFieldCount;
        } else if (key == ui::key::Esc) {
            const int answer = askBottomLine(" Abort editing this entry? (Y/N) ");
            showBottomLine(" Press F10 to save, ESC to abort ");
            // ENTER counts as yes here, unlike in the deletion question. Any other answer returns
            // to the same field with the typed text intact.
            if (answer == 'Y' || answer == 'y' || answer == ui::key::Enter) {
                endKey = key;
                break;
            }
        } else if (key == ui::key::F10) {
            // Both commands are checked before either result is used, so two bad commands give two
            // messages. The cursor then goes to the download field if that failed, otherwise to
            // the upload field.
            const bool uploadOk = checkCommand(values[2], " Error! Upload program or path does not exist. Press any key! ");
            const bool downloadOk =
                checkCommand(values[3], " Error! Download program or path does not exist. Press any key! ");
            if (!downloadOk) field = 3;
            else if (!uploadOk) field = 2;
            // A full table has no slot beyond it to store into.
            const bool isBlank = editorRunning && slot > storedCount;
            if (uploadOk && downloadOk && !(isBlank && storedCount >= kMaxProtocols)) {
                // An empty field stores 0, the mark of no hot key. The cast to unsigned char is
                // what std::toupper requires of a char value.
                d.hotKey = values[0].empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(values[0][0])));
                d.name = values[1];
                d.uploadCommand = values[2];
                d.downloadCommand = values[3];
                // Has to come before the save, which writes storedCount records and would
                // otherwise leave the new definition out.
                if (isBlank) ++storedCount;
                saveProtocolDefinitions();
                endKey = key;
                break;
            }
        }
    }
    ui::showCursor(false);
    clearScreenWithTitle();
    return endKey;
}

void editProtocolDefinitions() {
    editorRunning = true;
    for (;;) {
        // At this point the count is free of the blank slot: it comes from outside the editor or
        // was set back at the end of the previous pass.
        storedCount = protocolTable.count;
        definitionDeleted = false;
        // The blank item after the last definition adds a new one; a full table has none.
        if (storedCount < kMaxProtocols) {
            // Cleared on each pass, so leftovers in that slot do not appear as the blank item.
            emptySlot(protocolTable.slots[static_cast<std::size_t>(storedCount + 1)]);
            protocolTable.count = static_cast<std::uint8_t>(storedCount + 1);
        }
        clearScreenWithTitle();
        const ColourScheme& c = scheme();
        ui::writeCentred(1, colours(c.mainMenuHeader, 0), bannerLine());
        ui::writeCentred(24, advisoryAttr(), " Select which protocol you wish to modify ");
        ui::writeCentred(25, advisoryAttr(), " ESC to Abort : DEL to Delete : ENTER to Select ");
        showProtocolList(ProtocolListMode::edit, currentProtocolSlot);
        if (listLeftWithEsc) {
            protocolTable.count = static_cast<std::uint8_t>(storedCount);
            if (definitionDeleted) continue;
            break;
        }
        editProtocolDefinition(currentProtocolSlot);  // ESC or F10: the list again
        // Takes the blank slot out again, or keeps it as a real definition if F10 stored it and
        // raised storedCount: with 3 stored, an abandoned entry gives 3 and a saved one 4.
        protocolTable.count = static_cast<std::uint8_t>(storedCount);
    }
    // Cleared once the table count is back to the stored number, because from here on saving goes
    // by protocolTable.count.
    editorRunning = false;
    ui::fillArea(1, 24, ui::kColumns, 24, ' ', ui::attr(7, 0));
}

}  // namespace halverin
