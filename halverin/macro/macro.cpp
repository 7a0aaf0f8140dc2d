/*
 * Loads, edits, saves and plays the keyboard macros. The macro table in memory is the shared
 * state: loadMacros fills it from a file of fixed-size records, editMacros changes it through a
 * form and saveMacros writes it back. Playing a macro expands its escapes and variables, then
 * queues the result as pending keys. A mask travels beside the expanded text and marks the
 * characters that came from the password.
 */
#include "halverin/macro/macro.h"

#include <algorithm>

#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/help.h"
#include "halverin/messages/prompts.h"
#include "halverin/modem/modem.h"
#include "pc/dos/dos_files.h"
#include "ui/form.h"
#include "ui/keyboard.h"

namespace halverin {

namespace {

constexpr std::string_view kMacroFileText = "HALVERIN.MAC";
constexpr std::string_view kMacroFileErrorText = "MACRO FILE";
constexpr std::string_view kNewSuffix = ".NEW";

constexpr std::string_view kEditorTitle = " MACRO STRINGS ";
constexpr std::string_view kEditorBottom = " # = RETURN CHAR, ~ = HALF SEC PAUSE, F1 HELP, F10 ACCEPTS, ESC ABORTS ";
constexpr std::string_view kSaveQuestion = " Do you want to save these macros? (Y/N) ";
constexpr int kEditorLeft = 1, kEditorTop = 3, kEditorRight = 78, kEditorBottomRow = 24;
constexpr int kLabelColumn = 3, kFieldColumn = 12, kFieldWidth = 65, kFirstFieldRow = 4;

std::string macroFileName() { return inProgramPath(supportFiles.macros.view()); }

// A text being expanded, with one mask byte per character (non-zero: secret).
struct Masked {
    std::string text;
    std::string mask;
};

// Replaces every occurrence of variable (upper case), ignoring case.
Masked replaceVariable(const Masked& in, std::string_view variable, std::string_view value, bool secret) {
    // Matching runs on an upper-case copy while the output is taken from the original, so other
    // text keeps its case. Positions must agree in both strings.
    const std::string upperText = ui::upperCase(in.text);
    Masked out;
    std::size_t i = 0;
    while (i < in.text.size()) {
        if (upperText.compare(i, variable.size(), variable) == 0) {
            out.text += value;
            // The mask grows by the length of the value, not of the variable, so that it stays one
            // byte per character of the text.
            out.mask.append(value.size(), secret ? '\1' : '\0');
            i += variable.size();
        } else {
            out.text += in.text[i];
            out.mask += in.mask[i++];
        }
    }
    return out;
}

// The blank-separated word n (0-based) of text, empty when there is none.
std::string word(std::string_view text, int n) {
    // For "A  BC" and n = 1, the first pass finds "A" and ends at 1; the second skips both blanks
    // to 3 and returns "BC".
    std::size_t pos = 0;
    for (int i = 0;; ++i) {
        pos = text.find_first_not_of(' ', pos);
        if (pos == std::string_view::npos) return {};
        // The last word has no blank after it, so npos is cut down to the text's end.
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        if (i == n) return std::string(text.substr(pos, end - pos));
        pos = end;
    }
}

// Writes the table as 20 records to name (created readable as the umask allows).
pc::dos::Error writeMacroFile(const std::string& name, const MacroTable& table) {
    pc::dos::RecordFile file;
    pc::dos::Error error = pc::dos::createRecords(file, name, kMacroRecordSize);
    if (!pc::dos::ok(error)) return error;
    for (const std::string& text : table) {
        const auto record = encodeMacroRecord(text);
        error = pc::dos::writeRecord(file, record);
        if (!pc::dos::ok(error)) break;
    }
    // The file is closed after a failed write too. The write error is the one returned; a close
    // error counts only when all records were written.
    const pc::dos::Error closed = pc::dos::close(file);
    return pc::dos::ok(error) ? closed : error;
}

}  // namespace

// A record is a length byte, the characters, then zeros: "AB" becomes 2, 'A', 'B', 0 and so on.
// Text beyond kMacroMax is cut.
std::array<std::uint8_t, kMacroRecordSize> encodeMacroRecord(std::string_view text) {
    std::array<std::uint8_t, kMacroRecordSize> record{};
    const std::size_t length = std::min(text.size(), kMacroMax);
    record[0] = static_cast<std::uint8_t>(length);
    std::copy_n(text.begin(), length, record.begin() + 1);
    return record;
}

std::string decodeMacroRecord(std::span<const std::uint8_t, kMacroRecordSize> record) {
    // The length byte comes from the file and can be as high as 255, so it is limited before it
    // sizes the string.
    const std::size_t length = std::min<std::size_t>(record[0], kMacroMax);
    return std::string(reinterpret_cast<const char*>(record.data() + 1), length);
}

bool ensureMacroFile() {
    const std::string name = macroFileName();
    if (fileExists(name)) return true;
    MacroTable fresh;
    // A fresh macro is a full-length run of NULs, not an empty string. The editor strips them, and
    // the expansion passes them through unconverted.
    fresh.fill(std::string(kMacroMax, '\0'));
    pc::dos::RecordFile probe;
    // Creating the file once on its own tells a file that cannot be created (error 14) from one
    // that cannot be written (error 21). writeMacroFile then creates it again.
    if (!pc::dos::ok(pc::dos::createRecords(probe, name, kMacroRecordSize))) {
        ErrorReporter(14, kMacroFileText);
        return false;
    }
    pc::dos::close(probe);
    if (!pc::dos::ok(writeMacroFile(name, fresh))) {
        ErrorReporter(21, kMacroFileText);
        return false;
    }
    return true;
}

// The table is emptied first, so a failure at any later step leaves the macros not yet read
// unassigned instead of keeping old ones.
void loadMacros() {
    macroTable.fill({});
    if (!ensureMacroFile()) return;
    pc::dos::RecordFile file;
    if (!pc::dos::ok(pc::dos::openRecords(file, macroFileName(), kMacroRecordSize, pc::dos::Access::Read))) {
        ErrorReporter(23, {});
        macroTable.fill({});
        return;
    }
    for (std::string& text : macroTable) {
        std::array<std::uint8_t, kMacroRecordSize> record{};
        std::size_t got = 0;
        if (!pc::dos::ok(pc::dos::readRecord(file, record, &got))) {
            // A short file: what is missing stays unassigned, reported once.
            ErrorReporter(25, kMacroFileText);
            break;
        }
        text = decodeMacroRecord(record);
    }
    if (!pc::dos::ok(pc::dos::close(file))) ErrorReporter(21, kMacroFileText);
}

bool saveMacros() {
    // A new file replaces the old one only once it is whole.
    const std::string name = macroFileName();
    const std::string newName = name + std::string(kNewSuffix);
    const pc::dos::Error error = writeMacroFile(newName, macroTable);
    if (!pc::dos::ok(error)) {
        // The half-written new file is removed; the macro file itself has not been touched at this
        // point.
        pc::dos::deleteFile(newName);
        ErrorReporter(error == pc::dos::Error::DiskWriteError ? 21 : 14,
                      error == pc::dos::Error::DiskWriteError ? kMacroFileErrorText : kMacroFileText);
        return false;
    }
    if (!pc::dos::ok(pc::dos::replaceFile(newName, name))) {
        ErrorReporter(14, kMacroFileText);
        return false;
    }
    return true;
}

namespace {

// The modem strings' escape conversion, keeping NUL characters as they are
// (the conversion would turn them into carets, and a fresh macro of NULs
// must type nothing).
std::string convertKeepingNuls(std::string_view text) {
    std::string out;
    for (;;) {
        // Text between NULs is converted piece by piece: "A", NUL, "B" gives the converted "A",
        // the NUL, then the converted "B". When no NUL is left, npos makes substr take the whole
        // rest.
        const std::size_t nul = text.find('\0');
        out += convertModemString(text.substr(0, nul));
        if (nul == std::string_view::npos) return out;
        out += '\0';
        text.remove_prefix(nul + 1);
    }
}

}  // namespace

ExpandedMacro expandMacroMasked(std::string_view text, std::string_view fullName, std::string_view password) {
    Masked s;
    // Escapes are converted before the variables are replaced, so the name and password put in
    // below do not go through the conversion.
    s.text = convertKeepingNuls(text);
    s.mask.assign(s.text.size(), '\0');
    s = replaceVariable(s, "*NAME", fullName, false);
    s = replaceVariable(s, "*FIRST", word(fullName, 0), false);
    // With a name of one word, word() returns an empty string and *LAST simply disappears.
    s = replaceVariable(s, "*LAST", word(fullName, 1), false);
    // The password goes in last, so its characters are not searched for the other variables and
    // keep their secret mark.
    s = replaceVariable(s, "*PASSWORD", password, true);
    // One character replaces one, so the mask still fits.
    std::replace(s.text.begin(), s.text.end(), '#', '\r');
    // Text and mask are cut together to keep their lengths equal.
    if (s.text.size() > kExpandedMacroMax) {
        s.text.resize(kExpandedMacroMax);
        s.mask.resize(kExpandedMacroMax);
    }
    return {s.text, s.mask};
}

std::string expandMacro(std::string_view text, std::string_view fullName, std::string_view password) {
    return expandMacroMasked(text, fullName, password).text;
}

std::string expandMacro(std::string_view text) {
    return expandMacro(text, configuration.userName.view(), ui::withoutNuls(session.currentPassword));
}

// An index outside the table is ignored. The keys are only queued here, together with the mask
// that tells which of them are secret.
void playMacro(int keyIndex) {
    if (keyIndex < 0 || keyIndex >= kMacroCount) return;
    const std::string password = ui::withoutNuls(session.currentPassword);
    const ExpandedMacro typed =
        expandMacroMasked(macroTable[static_cast<std::size_t>(keyIndex)], configuration.userName.view(), password);
    ui::setPendingKeys(typed.text, typed.secret);
}

void editMacros() {
    const ColourScheme& c = configuration.colours;
    const ui::Attr boxAttr = ui::attr(c.mainMenuForeground, c.mainMenuBackground);
    ui::Window window = ui::openWindow(kEditorLeft, kEditorTop, kEditorRight, kEditorBottomRow, boxAttr, c.borderStyle);
    drawTitledBox2(kEditorLeft, kEditorTop, kEditorRight, kEditorBottomRow, c.mainMenuBorder, c.mainMenuBackground,
                   c.borderStyle, kEditorTitle, kEditorBottom);

    ui::Form form;
    form.labelAttr = ui::attr(c.fieldPromptText, c.mainMenuBackground);
    form.activeAttr = ui::attr(c.barErrorForeground, c.barErrorBackground);
    form.inactiveAttr = ui::attr(c.fieldInputForeground, c.fieldInputBackground);
    form.endKeys = ui::kEndF10 | ui::kEndEsc;
    form.f1Hook = [](int) { showMacroEditingHelp(); };
    form.escKeepsEdit = true;  // ESC asks whether to save what was typed
    for (int i = 0; i < kMacroCount; ++i) {
        ui::FormField field;
        field.label = macroLabel(i);
        field.labelColumn = kLabelColumn;
        field.column = kFieldColumn;
        field.row = kFirstFieldRow + i;
        field.width = kFieldWidth;
        field.capacity = static_cast<int>(kMacroMax);
        // Without its NULs a fresh macro shows as an empty field, and accepting the form stores it
        // as an empty string.
        field.value = ui::withoutNuls(macroTable[static_cast<std::size_t>(i)]);
        form.fields.push_back(field);
    }
    bool accept = false;
    // F10 accepts at once, while any other end of the form asks first. ESC at the question goes
    // back to the form with the typed text still there.
    for (;;) {
        const int key = ui::runForm(form);
        if (key == ui::key::F10) {
            accept = true;
            break;
        }
        const int answer = askBottomLine(kSaveQuestion);
        clearBottomLine();
        if (answer == ui::key::Esc) continue;
        // Enter and a left click count as yes; any remaining key drops the edits.
        accept = answer == 'Y' || answer == 'y' || answer == ui::key::Enter || answer == ui::key::MouseLeftButton;
        break;
    }
    ui::closeWindow(window);
    if (!accept) return;
    // The fields reach the table only after acceptance, and before saveMacros, which writes what
    // the table holds.
    for (int i = 0; i < kMacroCount; ++i) macroTable[static_cast<std::size_t>(i)] = form.fields[i].value;
    saveMacros();
}

}  // namespace halverin
