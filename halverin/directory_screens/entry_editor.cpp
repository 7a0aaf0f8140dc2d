/*
 * Edits one directory entry in a window, working on a copy so that the table changes only when the
 * user agrees to save. editEntry copies the table entry into workingEntry, draws the sixteen rows
 * and then loops: editEntryField handles the current field on the bottom line and reports how it
 * ended, and the loop moves the bar or asks about saving. Text fields go through editText, the
 * dial time through a number input and the rest through editChoiceField. The field number k ties
 * everything together, giving the screen row, the label and the case in each switch.
 */
#include "halverin/directory_screens/entry_editor.h"

#include <algorithm>
#include <array>

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/directory_screens/directory_screen.h"
#include "halverin/messages/prompts.h"
#include "halverin/screens/external.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

DirectoryEntry workingEntry;

namespace {

// The table position of the entry in workingEntry, set by editEntry. The protocol field needs it
// to look up the stored letter, which the working copy may no longer hold.
int editedPosition = 1;

constexpr int kBoxLeft = 12, kBoxTop = 3, kBoxRight = 68, kBoxBottom = 23;
constexpr int kLabelColumn = 16;
constexpr int kValueColumn = 32;
constexpr int kBarLeft = 14, kBarRight = 63;
constexpr int kPromptColumn = 3;
constexpr int kFieldRowOffset = 4;  // field k is on row k + 4
// The prefix box lies over the right-hand part of rows 8 to 14, the rows of fields 4 (script) to
// 10 (handshaking).
constexpr int kPrefixLeft = 43, kPrefixTop = 8, kPrefixRight = 66, kPrefixBottom = 14;
// Sixteen characters from column 49 end at column 64, inside the right border at 66.
constexpr std::size_t kPrefixShown = 16;
// Must stay equal to rowOf(kProtocol), which is 13 + 4.
constexpr int kProtocolRow = 17;

// Numbered from 1 in screen order. kLabels follows the same order, so a field added or moved here
// has to change there and in kEditorFields too.
enum Field : int {
    kName = 1, kNumber, kPassword, kScript, kDialTime, kBaud, kParity, kStopBits, kDataBits,
    kHandshaking, kPrefix, kTerminal, kProtocol, kLocalEcho, kLineFeeds, kBackspace
};

constexpr std::array<std::string_view, kEditorFields> kLabels = {
    "Name", "Number", "Password", "Script File", "Dial Time", "Baud", "Parity", "Stop Bits",
    "Data Bits", "Handshaking", "Prefix", "Terminal", "Protocol", "Local Echo", "Add Line Feed", "Dest. Backspace"};

// The order is shared by kParityNames and by the choices offered in editChoiceField; all three are
// matched by index, so they must be changed together.
constexpr std::array<char, 5> kParities = {'S', 'O', 'M', 'E', 'N'};
constexpr std::array<std::string_view, 5> kParityNames = {"Space", "Odd  ", "Mark ", "Even ", "None "};
// Indexed by the stored handshaking value, 0 to 2, and padded to equal width.
constexpr std::array<std::string_view, 3> kHandshakingNames = {"NONE   ", "XONXOFF", "RTSCTS "};

const ColourScheme& colours() { return configuration.colours; }
ui::Attr onBackground(int foreground) { return ui::attr(foreground, colours().mainMenuBackground); }
ui::Attr inputAttr() { return ui::attr(colours().fieldInputForeground, colours().fieldInputBackground); }

int rowOf(int k) { return k + kFieldRowOffset; }

// NO has a trailing blank so that it fully covers a YES.
std::string yesNo(bool value) { return value ? "YES" : "NO "; }

// 1-based index of value in a list; 1 when it is not there.
template <typename T, std::size_t N>
int choiceOf(const std::array<T, N>& list, T value) {
    // With kParities, 'E' is found at index 3 and gives choice 4. Falling back to 1 keeps the
    // result a valid starting choice for an entry with an unknown value.
    const auto at = std::find(list.begin(), list.end(), value);
    return at == list.end() ? 1 : static_cast<int>(at - list.begin()) + 1;
}

// Changes colours only and leaves the text alone. Switching off paints the whole bar in the value
// colour first, then gives columns 16 to 31 back the label colour.
void highlightRow(int k, bool on) {
    ui::setAreaAttr(kBarLeft, rowOf(k), kBarRight, rowOf(k),
                    on ? inputAttr() : onBackground(colours().mainMenuForeground));
    if (!on) ui::setAreaAttr(kLabelColumn, rowOf(k), kValueColumn - 1, rowOf(k), onBackground(colours().fieldPromptText));
}

// True for the keys that leave a field without accepting the choice, so Enter is the one that
// stores it.
bool endedByNavigation(int key) { return key == ui::key::Esc || key == ui::key::Up || key == ui::key::Down; }

// The field's own capacity N sets both the visible width and the longest input. The result is
// stored whichever key ended the input; keepsOriginal names ESC, Up and Down as the keys that
// leave the text as it was.
template <std::size_t N>
ui::InputResult editText(EntryField<N>& field, std::string_view prompt, bool password) {
    ui::LineInput input;
    input.column = kPromptColumn + static_cast<int>(prompt.size());
    input.row = ui::kRows;
    input.width = static_cast<int>(N);
    input.capacity = static_cast<int>(N);
    input.attr = inputAttr();
    input.upperCase = !password;  // a host may tell "Retro1992" from "RETRO1992"
    input.password = password;
    input.endKeys = ui::kEndEnter | ui::kEndEsc | ui::kEndUp | ui::kEndDown;
    input.keepsOriginal = ui::kEndEsc | ui::kEndUp | ui::kEndDown;
    ui::writeText(kPromptColumn, ui::kRows, onBackground(colours().fieldPromptText), prompt);
    // Trailing blanks are trimmed first, so typing continues right after the last visible
    // character.
    const ui::InputResult result = ui::inputLine(input, ui::trimRight(fieldText(field)));
    setField(field, result.text);
    return result;
}

// initial and the returned choice count from 1. Nothing is stored here: the caller gets the end
// key along with the choice and decides what to do with both.
ui::ChoiceResult choose(std::string_view prompt, std::string_view choices, int initial) {
    ui::ChoiceInput input;
    input.column = kPromptColumn;
    input.row = ui::kRows;
    input.prompt = std::string(prompt);
    input.choices = std::string(choices);
    input.promptAttr = onBackground(colours().fieldPromptText);
    input.choiceAttr = onBackground(colours().mainMenuForeground);
    input.barAttr = inputAttr();
    input.endKeys = ui::kEndEnter | ui::kEndEsc | ui::kEndUp | ui::kEndDown;
    return ui::inputChoice(input, initial);
}

// The area may hold the prefix box; it also covers the end of the
// handshaking row, whose bar is put back when that field is the one edited.
void clearPrefixArea(int k) {
    ui::fillArea(kPrefixLeft, kPrefixTop, kPrefixRight, kPrefixBottom, ' ', onBackground(colours().mainMenuForeground));
    // Handshaking is field 10 on row 14, the box's last row, so its bar has just been partly
    // erased. Terminal on row 16 lies outside and needs no repair.
    if (rowOf(k) >= kPrefixTop && rowOf(k) <= kPrefixBottom) highlightRow(k, true);
}

// Prefix n goes on row n + 8, so prefix 1 is just below the top border and five prefixes fill the
// box down to row 13. The array counts from 0, hence n - 1.
void drawPrefixBox() {
    drawTitledBox(kPrefixLeft, kPrefixTop, kPrefixRight, kPrefixBottom, colours().mainMenuBorder,
                  colours().mainMenuBackground, colours().borderStyle, " CURRENT PREFIXES ");
    for (int n = 1; n <= kDialPrefixCount; ++n) {
        const ui::Attr a = onBackground(colours().barErrorForeground);
        ui::writeText(45, n + kPrefixTop, a, std::to_string(n) + " -");
        const std::string prefix(configuration.modemStrings.dialPrefixes[static_cast<std::size_t>(n - 1)].view());
        ui::writeText(49, n + kPrefixTop, a, ui::cutTo(prefix, kPrefixShown));
    }
}

// Shows a one-line choice for field k, converts the 1-based answer to the stored form and returns
// the key that ended it. An entry holding an unexpected value still opens on a valid choice.
int editChoiceField(int k) {
    DirectoryEntry& e = workingEntry;
    ui::ChoiceResult r;
    switch (k) {
        case kBaud:
            // The answer is used as an index into kBaudRates, so the speeds in this text must be
            // in the order of that array.
            r = choose("Enter baud : ", "_300 _1200 _2400 _4800 _7200 _9600 _12000 _14400 _19200 _38400 _57600",
                       choiceOf(kBaudRates, e.baudRate));
            if (!endedByNavigation(r.endKey)) e.baudRate = kBaudRates[static_cast<std::size_t>(r.choice - 1)];
            break;
        case kParity:
            r = choose("Enter parity : ", "_Space_ _Odd_ _Mark_ _Even_ _None_", choiceOf(kParities, e.parity));
            if (!endedByNavigation(r.endKey)) e.parity = kParities[static_cast<std::size_t>(r.choice - 1)];
            break;
        case kStopBits:
            r = choose("Enter stop bits : ", "_1_ _2_", e.stopBits == 2 ? 2 : 1);
            if (!endedByNavigation(r.endKey)) e.stopBits = static_cast<std::uint16_t>(r.choice);
            break;
        case kDataBits:
            r = choose("Enter data bits : ", "_7_ _8_", e.dataBits == 8 ? 2 : 1);
            // Choice 1 becomes 7 bits and choice 2 becomes 8.
            if (!endedByNavigation(r.endKey)) e.dataBits = static_cast<std::uint16_t>(r.choice + 6);
            break;
        case kHandshaking:
            clearPrefixArea(k);
            // Stored values are one lower than choices: RTS/CTS is stored as 2 and opens on choice
            // 3. A value above 2 opens on NONE.
            r = choose("Enter handshaking : ", "_NONE_ _XON/XOFF_ _RTS/CTS_", e.handshaking <= 2 ? e.handshaking + 1 : 1);
            if (!endedByNavigation(r.endKey)) e.handshaking = static_cast<std::uint8_t>(r.choice - 1);
            break;
        case kPrefix:
            drawPrefixBox();
            // Prefix numbers are stored as shown, from 1, so no conversion is needed here.
            r = choose("Enter Prefix Number : ", "_1_ _2_ _3_ _4_ _5_",
                       e.prefixNumber >= 1 && e.prefixNumber <= 5 ? e.prefixNumber : 1);
            // After Enter the box is left standing, because the next field, the terminal type,
            // clears the area itself. After ESC it stays up behind the save question.
            if (r.endKey == ui::key::Up || r.endKey == ui::key::Down) clearPrefixArea(k);
            if (r.endKey == ui::key::Enter) e.prefixNumber = static_cast<std::uint8_t>(r.choice);
            break;
        case kTerminal:
            clearPrefixArea(k);
            r = choose("Enter Terminal type : ", "_TELETYPE_ _ANSI_", e.terminalType == 1 ? 2 : 1);
            if (!endedByNavigation(r.endKey)) e.terminalType = static_cast<std::uint8_t>(r.choice - 1);
            break;
        case kProtocol: {
            r = choose("Change Protocol? (Y/N): ", "_NO_ _YES_", 1);
            // The list opens on the protocol stored in the table; ESC keeps it.
            if (r.choice == 2) e.protocolLetter = chooseProtocolLetter(directoryTable.at(editedPosition).protocolLetter);
            // Written at once in the bar's colours, since editEntry redraws the values only when
            // the bar moves.
            ui::writeText(kValueColumn, kProtocolRow, inputAttr(), protocolNameShown(e.protocolLetter));
            break;
        }
        case kLocalEcho:
            r = choose("Add Local Echo? (Y/N) : ", "_NO_ _YES_", e.localEcho ? 2 : 1);
            e.localEcho = r.choice == 2;
            break;
        case kLineFeeds:
            r = choose("Add Line Feeds? (Y/N) : ", "_NO_ _YES_", e.addLineFeeds ? 2 : 1);
            e.addLineFeeds = r.choice == 2;
            break;
        case kBackspace:
            r = choose("Destructive Backspace? (Y/N) : ", "_NO_ _YES_", e.destructiveBackspace ? 2 : 1);
            e.destructiveBackspace = r.choice == 2;
            break;
        default:
            break;
    }
    return r.endKey;
}

}  // namespace

// Works on the entry passed in, so it does not depend on the editor being open. Speeds and
// parities outside the known lists come out as five blanks.
std::string editorValueText(const DirectoryEntry& e, int k) {
    switch (k) {
        case kName: return fieldShown(e.name);
        case kNumber: return fieldShown(e.number);
        // One star per stored character, so the length shows but not the text.
        case kPassword: return std::string(fieldText(e.password).size(), '*');
        case kScript: return fieldShown(e.scriptName);
        case kDialTime: return ui::padRight(std::to_string(e.dialTime), 3);
        case kBaud: {
            const bool known = std::find(kBaudRates.begin(), kBaudRates.end(), e.baudRate) != kBaudRates.end();
            return known ? ui::padRight(std::to_string(e.baudRate), 5) : std::string(5, ' ');
        }
        case kParity: {
            const auto at = std::find(kParities.begin(), kParities.end(), e.parity);
            return at == kParities.end() ? std::string(5, ' ') : std::string(kParityNames[static_cast<std::size_t>(at - kParities.begin())]);
        }
        case kStopBits: return e.stopBits == 2 ? "2" : "1";
        case kDataBits: return e.dataBits == 7 ? "7" : "8";
        // The test keeps a value above 2 from indexing past the three names.
        case kHandshaking: return std::string(e.handshaking <= 2 ? kHandshakingNames[e.handshaking] : "       ");
        case kPrefix: return std::to_string(e.prefixNumber);
        case kTerminal: return e.terminalType == 1 ? "ANSI    " : "TELETYPE";
        case kProtocol: return ui::fitTo(protocolNameShown(e.protocolLetter), 15);
        case kLocalEcho: return yesNo(e.localEcho);
        case kLineFeeds: return yesNo(e.addLineFeeds);
        case kBackspace: return yesNo(e.destructiveBackspace);
        default: return {};
    }
}

void drawEntryEditor(int k) {
    for (int field = 1; field <= kEditorFields; ++field) {
        ui::writeText(kLabelColumn, rowOf(field), onBackground(colours().fieldPromptText),
                      kLabels[static_cast<std::size_t>(field - 1)]);
        // The widest value is the name; blanks after a shorter one clear what was there.
        ui::writeText(kValueColumn, rowOf(field), onBackground(colours().mainMenuForeground),
                      ui::padRight(editorValueText(workingEntry, field), kEntryNameMax));
    }
    // Comes last because the loop has just written every row, this one included, in the ordinary
    // colours.
    highlightRow(k, true);
}

// Changes workingEntry only, never the table. ESC sets done, Up and Down are passed on in
// navigationKey, and Enter leaves both at their defaults, which editEntry reads as a move down.
FieldEditResult editEntryField(int k) {
    ui::showCursor(true);
    DirectoryEntry& e = workingEntry;
    int endKey = 0;
    switch (k) {
        case kName: endKey = editText(e.name, "Enter name : ", false).endKey; break;
        case kNumber: endKey = editText(e.number, "Enter number : ", false).endKey; break;
        case kPassword: endKey = editText(e.password, "Enter password : ", true).endKey; break;
        case kScript: endKey = editText(e.scriptName, "Enter script name : ", false).endKey; break;
        case kDialTime: {
            const std::string_view prompt = "Enter dial time : ";
            ui::writeText(kPromptColumn, ui::kRows, onBackground(colours().fieldPromptText), prompt);
            ui::NumberInput input;
            input.column = kPromptColumn + static_cast<int>(prompt.size());
            input.row = ui::kRows;
            input.width = 3;
            input.min = 0;
            input.max = 255;
            input.attr = inputAttr();
            input.endKeys = ui::kEndEnter | ui::kEndEsc | ui::kEndUp | ui::kEndDown;
            const ui::NumberResult r = ui::inputNumber(input, e.dialTime);
            // dialTime is a single byte; clamping before the cast keeps a larger number from
            // wrapping, as 256 would to 0.
            e.dialTime = static_cast<std::uint8_t>(std::clamp<long long>(r.value, 0, 255));
            endKey = r.endKey;
            break;
        }
        default: endKey = editChoiceField(k); break;
    }
    clearBottomLine();
    ui::showCursor(false);
    FieldEditResult result;
    result.done = endKey == ui::key::Esc;
    if (endKey == ui::key::Up || endKey == ui::key::Down) result.navigationKey = endKey;
    return result;
}

// The position counts from 1 and must exist in the table. The function returns only after the save
// question has been answered with Y or N.
void editEntry(int position) {
    ui::setTextWindowRows(1, ui::kRows);
    // Taken before the box is drawn, so that both ways out of the loop can put the directory
    // screen back.
    const ui::Screen saved = ui::saveScreen();
    ui::fillArea(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, ' ', onBackground(colours().mainMenuForeground));
    drawTitledBox2(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, colours().mainMenuBorder, colours().mainMenuBackground,
                   colours().borderStyle, " EDIT CURRENT DIRECTORY ENTRY ", " ESC TO QUIT ");
    editedPosition = position;
    workingEntry = directoryTable.at(position);
    int k = 1;
    drawEntryEditor(k);
    for (;;) {
        const FieldEditResult r = editEntryField(k);
        int move = r.navigationKey;
        if (r.done) {
            const int answer = askYesNoBottomLine(kSaveEntryQuestion);
            if (answer == 'Y') {
                // The table is updated before saveDirectory is called, so that the edited entry is
                // part of what gets written.
                directoryTable.at(position) = workingEntry;
                saveDirectory(directoryTable.directoryFileName);
                break;
            }
            // N drops the working copy and the table keeps its old entry. With any other answer
            // the loop returns to the same field, with the edits made so far still in
            // workingEntry.
            if (answer == 'N') break;
            clearBottomLine();
            continue;
        }
        if (move == 0) move = ui::key::Down;  // Enter goes on to the next field
        // Must come before k changes. drawEntryEditor rewrites labels and values but not the blank
        // columns around them, which would keep the bar's colour.
        highlightRow(k, false);
        // The walk is a ring: Up from field 1 goes to 16, and Down or Enter from 16 goes to 1.
        k = move == ui::key::Up ? (k == 1 ? kEditorFields : k - 1) : (k == kEditorFields ? 1 : k + 1);
        drawEntryEditor(k);
    }
    ui::restoreScreen(saved);
}

}  // namespace halverin
