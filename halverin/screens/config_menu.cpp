/*
 * Runs the configuration menu and the editors for the serial port, modem strings, paths, program
 * settings and directory defaults, and hands colours and protocols to editors defined elsewhere.
 * The editors work on the shared `configuration` in memory; the disk is written by
 * saveConfiguration, reached from the save item or on leaving when a set-up is needed. Paths,
 * program settings and directory defaults are edited in a form or a local copy and reach
 * `configuration` only once accepted. Item and field numbers count from 1 while the tables behind
 * them count from 0, and several tables must keep the same order as each other.
 */
#include "halverin/screens/config_menu.h"

#include <algorithm>
#include <array>

#include "halverin/common/screen.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/help.h"
#include "halverin/messages/prompts.h"
#include "halverin/screens/colour_editor.h"
#include "halverin/screens/config_file.h"
#include "halverin/screens/external.h"
#include "halverin/screens/paths.h"
#include "halverin/serial/serial.h"
#include "pc/dos/dos.h"
#include "ui/form.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

// These two numbers are positions in the list built by configurationMenu. Inserting or moving an
// item there means changing them and the case labels in runConfigurationMenu together.
constexpr int kExitItem = 9;
constexpr int kSaveItem = 8;
constexpr int kMessageRow = 23;
constexpr long kSaveMessageMs = 500;
constexpr int kSettingsInputRow = 22;
constexpr int kSettingsInputColumn = 4;

// The 1-based item chosen last. It outlives a single run of the menu, so reopening the menu starts
// on the same item; it must stay between 1 and kExitItem.
int lastConfigurationItem = 1;

// A reference to the live colours, not a copy. The attribute helpers below read it at each call,
// so screens built after a colour change use the new colours without further work.
const ColourScheme& scheme() { return configuration.colours; }
ui::Attr onMenuBackground(int foreground) { return ui::attr(foreground, scheme().mainMenuBackground); }
ui::Attr promptAttr() { return onMenuBackground(scheme().fieldPromptText); }
ui::Attr inactiveFieldAttr() { return onMenuBackground(scheme().mainMenuForeground); }
ui::Attr fieldInputAttr() { return ui::attr(scheme().fieldInputForeground, scheme().fieldInputBackground); }
ui::Attr barAttr() { return ui::attr(scheme().barErrorForeground, scheme().barErrorBackground); }
ui::Attr advisoryAttr() { return ui::attr(scheme().advisoryForeground, scheme().advisoryBackground); }

// A framed window in field prompt text on the menu background with captions
// in its top and bottom edges.
ui::Window openCaptionedWindow(int left, int top, int right, int bottom, std::string_view caption,
                               std::string_view bottomCaption) {
    // The window is opened first and the captioned box drawn second, over the window's own edge;
    // in the other order the captions would be overwritten. The caller owns the returned window
    // and must pass it to closeWindow.
    ui::Window window = ui::openWindow(left, top, right, bottom, promptAttr(), scheme().borderStyle);
    drawTitledBox2(left, top, right, bottom, scheme().fieldPromptText, scheme().mainMenuBackground,
                   scheme().borderStyle, caption, bottomCaption);
    return window;
}

// Blanks one full screen row with a fixed attribute rather than a scheme colour. It restores
// nothing that was there before, so it suits only rows that hold a passing message or prompt.
void clearRow(int row) { ui::fillArea(1, row, ui::kColumns, row, ' ', ui::attr(15, 0)); }

}  // namespace

// Gives an empty menu in the current scheme's colours; the caller adds the items and the starting
// selection. The colours are copied into the menu as attributes, so a menu object that is kept
// does not follow later scheme changes.
ui::Menu schemeMenu(std::string title, std::string prompt) {
    ui::Menu menu;
    menu.title = std::move(title);
    menu.prompt = std::move(prompt);
    const ColourScheme& c = scheme();
    menu.borderStyle = c.borderStyle;
    menu.frameAttr = onMenuBackground(c.mainMenuBorder);
    menu.titleAttr = onMenuBackground(c.mainMenuHeader);
    menu.promptAttr = onMenuBackground(c.mainMenuForeground);
    menu.itemAttr = onMenuBackground(c.mainMenuForeground);
    menu.hotKeyAttr = onMenuBackground(c.mainMenuForeground);
    menu.descriptionAttr = onMenuBackground(c.mainMenuEmphasised);
    menu.barAttr = barAttr();
    return menu;
}

// Built afresh for each pass of runConfigurationMenu, which is how a colour change and the
// remembered item show up at once.
ui::Menu configurationMenu() {
    ui::Menu menu = schemeMenu("CONFIGURATION MENU", "Select Choice or ESC to Quit");
    // The order fixes the numbers used by the switch in runConfigurationMenu: Port is 1, Save
    // Configuration is 8 and EXIT is 9.
    menu.items = {
        {" Port ", "Define which port to which modem is connected", 0},
        {" Modem Strings ", "Define connection and initialisation strings used by modem", 0},
        {" Colours ", "Alter colours used by HALVERIN", 0},
        {" Protocols ", "Set up command lines for external protocols", 0},
        {" Paths ", "Define paths to external files and directories", 0},
        {" Program Settings ", "Miscellaneous settings", 0},
        {" Directory Defaults ", "Enter default data used when adding entries to dialling directory", 0},
        {" Save Configuration ", "Write out set up to configuration file", 0},
        {" EXIT ", " Return to main HALVERIN menu", 0},
    };
    menu.selected = lastConfigurationItem;
    return menu;
}

// Shows the menu until it is left by choice 0 or by EXIT. Each pass runs the chosen editor,
// settles any saving, then tests the program path again, so a path broken or put right by an
// editor is noticed before the menu reappears.
void runConfigurationMenu() {
    // Set up needed at any point of this run: EXIT saves, even after an item
    // has cleared the flag (setting the paths right, for instance).
    bool setUpNeeded = configurationRecovery;
    bool clear = true;
    for (;;) {
        if (clear) clearScreenWithTitle();
        clear = true;
        ui::showCursor(false);
        ui::Menu menu = configurationMenu();
        const int choice = ui::runMenu(menu);
        // Choice 0 is no item, so leaving that way keeps the last real item remembered.
        if (choice >= 1 && choice <= kExitItem) lastConfigurationItem = choice;
        switch (choice) {
            case 1: editSerialPort(); break;
            case 2: editModemStrings(); break;
            case 3: editColours(); break;
            case 4: openProtocolEditor(); break;
            case 5: editPaths(); break;
            case 6: editProgramSettings(); break;
            case 7: editDirectoryDefaults(); break;
            case kSaveItem:
                saveConfigurationItem();
                clear = false;  // the message stays visible
                break;
            default: break;
        }
        // Only choice 0 asks, because it is the way out that does not save by itself. Esc at the
        // question goes back to the menu, Y saves and leaves, and N leaves without saving.
        if (choice == 0 && setUpNeeded) {
            // Leaving unsaved would bring the recovery back at every start.
            const int answer = askYesNoBottomLine(kSaveSetUpQuestion);
            clearBottomLine();
            // This skips the rest of the pass, so configurationRecovery keeps its value while the
            // user returns to the menu.
            if (answer == ui::key::Esc) continue;
            if (answer == 'Y') saveConfiguration();
        }
        // EXIT saves without asking, but only when a set-up was needed; otherwise changes stay in
        // memory until Save Configuration is chosen.
        if (choice == kExitItem && setUpNeeded) saveConfiguration();
        // The flag is cleared and then worked out again from the program path, so after this block
        // it reflects the present state. setUpNeeded is only ever raised, so correcting the path
        // does not cancel the save that EXIT owes.
        configurationRecovery = false;
        if (!programFoundOnPath(configuration.programPath)) {
            configurationRecovery = true;
            setUpNeeded = true;
            ErrorReporter(28, "");
        }
        // Tested after the path check, so the error about a missing program is still reported on
        // the way out, and configurationRecovery stays set for the next run of the menu.
        if (choice == 0 || choice == kExitItem) return;
    }
}

// Writes the configuration at once, with no question. The pause comes after the save and keeps the
// message on screen for at least half a second, however quickly the save ends; then the row is
// blanked.
void saveConfigurationItem() {
    ui::writeCentred(kMessageRow, advisoryAttr(), " Saving configuration to disk ");
    saveConfiguration();
    delayMs(kSaveMessageMs);
    clearRow(kMessageRow);
}

// --- Port ---

void editSerialPort() {
    ui::Menu menu = schemeMenu("Set Serial Port", "");
    for (int port = 1; port <= 4; ++port)
        menu.items.push_back({"COM" + std::to_string(port), " Select the serial port to which your modem is connected ", 0});
    // The stored number may lie outside the four ports offered. Clamping gives the menu a valid
    // start: 0 opens on COM1 and 7 on COM4.
    menu.selected = std::clamp<int>(configuration.portNumber, 1, 4);
    const int choice = ui::runMenu(menu);
    // Any result outside 1 to 4, such as 0 for leaving the menu, keeps the port as it was. The
    // clamped value is never written back by itself.
    if (choice >= 1 && choice <= 4) configuration.portNumber = static_cast<std::uint16_t>(choice);
}

// --- Modem strings ---

namespace {

// Where one modem string sits on the screen and how much it takes. Width and capacity are separate
// limits: RESET has a width of 50 and a capacity of 255, MODEM OK 15 and 20.
struct ModemField {
    const char* label;
    int labelColumn;
    int row;
    int column;
    int width;
    int capacity;
};

// Two columns of fields share the window. A left field of width 50 covers columns 24 to 73 and a
// right field of width 15 covers 59 to 73, so both end at the same column, inside the frame at 75.
constexpr int kLeft = 6, kRight = 43, kLeftField = 24, kRightField = 59;
// The position in this table is the field's identity. modemFieldTexts and storeModemStringFields
// walk the same order with a running index, so a field added or moved here must be added or moved
// in both. PORT LOCKED? is at index 11, the first CONNECT string at 12 and MERCURY PREFIX at 23.
constexpr std::array<ModemField, kModemStringFields> kModemFields = {{
    {"RESET", kLeft, 4, kLeftField, 50, 255},
    {"INITIALISATION", kLeft, 5, kLeftField, 50, 255},
    {"HANG UP", kLeft, 6, kLeftField, 50, 255},
    {"MODEM OK", kLeft, 7, kLeftField, 15, 20},
    {"MODEM ERROR", kRight, 7, kRightField, 15, 20},
    {"PREFIX 1", kLeft, 8, kLeftField, 50, 255},
    {"PREFIX 2", kLeft, 9, kLeftField, 50, 255},
    {"PREFIX 3", kLeft, 10, kLeftField, 50, 255},
    {"PREFIX 4", kLeft, 11, kLeftField, 50, 255},
    {"PREFIX 5", kLeft, 12, kLeftField, 50, 255},
    {"BUSY STRINGS", kLeft, 13, kLeftField, 50, 255},
    {"PORT LOCKED?", kLeft, 14, kLeftField, 1, 1},
    {"CONNECT 300", kLeft, 16, kLeftField, 15, 50},
    {"CONNECT 1200", kRight, 16, kRightField, 15, 50},
    {"CONNECT 2400", kLeft, 17, kLeftField, 15, 50},
    {"CONNECT 4800", kRight, 17, kRightField, 15, 50},
    {"CONNECT 7200", kLeft, 18, kLeftField, 15, 50},
    {"CONNECT 9600", kRight, 18, kRightField, 15, 50},
    {"CONNECT 12000", kLeft, 19, kLeftField, 15, 50},
    {"CONNECT 14400", kRight, 19, kRightField, 15, 50},
    {"CONNECT 19200", kLeft, 20, kLeftField, 15, 50},
    {"CONNECT 38400", kRight, 20, kRightField, 15, 50},
    {"CONNECT 57600", kLeft, 21, kLeftField, 15, 50},
    {"MERCURY PREFIX", kLeft, 23, kLeftField, 50, 50},
}};

// The texts of the strings in field order (the port-locked field as Y or N).
void modemFieldTexts(const ModemStrings& m, std::string (&texts)[kModemStringFields]) {
    int i = 0;
    texts[i++] = m.resetString.str();
    texts[i++] = m.initString.str();
    texts[i++] = m.hangUpString.str();
    texts[i++] = m.modemOkReply.str();
    texts[i++] = m.modemErrorReply.str();
    // The running index relies on this array having one entry for each PREFIX row, five in all;
    // the connect strings below likewise need one for each of the eleven CONNECT rows. A different
    // length would shift every later text into the wrong field.
    for (const ModemText& prefix : m.dialPrefixes) texts[i++] = prefix.str();
    texts[i++] = m.busyStrings.str();
    texts[i++] = m.portLocked ? "Y" : "N";
    for (const ConnectText& connect : m.connectStrings) texts[i++] = connect.str();
    texts[i++] = m.mercuryPrefix.str();
}

// Joins the fixed layout in kModemFields with the current texts. The strings are copied into the
// form, so typing changes only the form until editModemStrings stores the result.
ui::Form modemStringsForm(const ModemStrings& strings) {
    std::string texts[kModemStringFields];
    modemFieldTexts(strings, texts);
    ui::Form form;
    form.labelAttr = promptAttr();
    form.activeAttr = fieldInputAttr();
    form.inactiveAttr = inactiveFieldAttr();
    form.endKeys = ui::kEndF10 | ui::kEndEsc;
    form.escKeepsEdit = true;  // ESC asks whether to accept what is on the screen
    // The hook ignores its argument, so the same help appears whichever field is active. The
    // helpActive test keeps F1 from opening the help a second time on top of itself.
    form.f1Hook = [](int) {
        if (!helpActive) showModemStringsHelp();
    };
    for (int i = 0; i < kModemStringFields; ++i) {
        const ModemField& layout = kModemFields[static_cast<std::size_t>(i)];
        ui::FormField f;
        f.label = layout.label;
        f.labelColumn = layout.labelColumn;
        f.row = layout.row;
        f.column = layout.column;
        f.width = layout.width;
        f.capacity = layout.capacity;
        f.value = texts[i];
        // kPortLockedField counts from 1 and the loop from 0, hence the added 1.
        if (i + 1 == kPortLockedField) {
            f.allowed = "YNyn";
            // The field holds a single character, so each typed key replaces it; otherwise the
            // full field would first have to be emptied to change Y to N.
            f.everyKeyReplaces = true;
        }
        form.fields.push_back(std::move(f));
    }
    return form;
}

}  // namespace

// Exactly one Y in either case means yes. An empty field, N or n all count as no.
bool portLockedAnswer(std::string_view field) { return field == "Y" || field == "y"; }

// The reverse of modemFieldTexts: it reads the texts in table order through the running index.
// Every text must be consumed or stepped over, or the ones after it land in the wrong member.
void storeModemStringFields(const std::string (&texts)[kModemStringFields], ModemStrings& m) {
    int i = 0;
    m.resetString = texts[i++];
    m.initString = texts[i++];
    m.hangUpString = texts[i++];
    // The two modem replies are kept in upper case and are never left empty: clearing MODEM OK
    // stores OK, and clearing MODEM ERROR stores ERROR.
    const std::string ok = ui::upperCase(texts[i++]);
    const std::string error = ui::upperCase(texts[i++]);
    m.modemOkReply = ok.empty() ? "OK" : ok;
    m.modemErrorReply = error.empty() ? "ERROR" : error;
    for (ModemText& prefix : m.dialPrefixes) prefix = texts[i++];
    m.busyStrings = texts[i++];
    // Steps over index 11. That field is a flag rather than a string and is converted by
    // portLockedAnswer in the caller; without this step the first connect string would receive its
    // Y or N.
    ++i;  // port locked
    for (ConnectText& connect : m.connectStrings) connect = texts[i++];
    m.mercuryPrefix = texts[i++];
}

// F10 accepts at once, while Esc leads to a question. Esc there returns to the form with the typed
// text intact, Y accepts, and N ends the loop with `accepted` false, which skips
// storeModemStringFields.
void editModemStrings() {
    ui::Window window = openCaptionedWindow(4, 3, 75, 24, " ENTER MODEM CONTROL STRINGS ",
                                            " F1 HELP, F10 ACCEPTS, ESC ABORTS ");
    ui::Form form = modemStringsForm(configuration.modemStrings);
    bool accepted = false;
    for (;;) {
        if (ui::runForm(form) == ui::key::F10) {
            accepted = true;
            break;
        }
        const int answer = askYesNoBottomLine(" Do you want to accept these strings? (Y/N) ");
        if (answer == ui::key::Esc) continue;
        accepted = answer == 'Y';
        break;
    }
    std::string texts[kModemStringFields];
    // The fields are copied in form order, which is the order of kModemFields and so the order
    // storeModemStringFields expects.
    for (int i = 0; i < kModemStringFields; ++i) texts[i] = form.fields[static_cast<std::size_t>(i)].value;
    if (accepted) storeModemStringFields(texts, configuration.modemStrings);
    configuration.modemStrings.portLocked = portLockedAnswer(texts[kPortLockedField - 1]);
    ui::closeWindow(window);
}

// --- Paths ---

namespace {

constexpr int kPathFields = 5;
constexpr int kPathEntryMax = static_cast<int>(kPathMax) - 1;  // room for the trailing "/"
constexpr std::array<const char*, kPathFields> kPathLabels = {"PROGRAM PATH", "UPLOAD PATH", "DOWNLOAD PATH",
                                                              "PROTOCOL PATH", "SCRIPT PATH"};
constexpr std::array<const char*, kPathFields> kPathHelp = {
    " Enter the path to HALVERIN.EXE ", " Enter the path from which your files will be uploaded ",
    " Enter the path to which files will be downloaded into ",
    " Enter the path in which your protocol program files are stored ",
    " Enter the path in which your protocol script files are stored "};
constexpr std::array<const char*, 5> kPathInfo = {
    "Enter the paths to HALVERIN's support files and directories. If you specify",
    "a directory which does not exist then it will be created. If you are",
    "specifying paths to floppy disks then ensure a disk is in the relevant",
    "drive. Leaving any field empty assumes the program resides in the current",
    "directory and that the directories branch from it."};
constexpr int kTooLongSeconds = 4;
constexpr std::string_view kPathsBottomLine = "  Press F10 to accept entries or ESC to abort.  ";

// Lets the paths be handled in a loop by index: 0 program, 1 upload, 2 download, 3 protocol, 4
// script. The labels, the help texts, the form fields and the numbers in kPathDirectories all use
// this same order.
std::string PathSet::*const kPathMembers[kPathFields] = {&PathSet::program, &PathSet::upload, &PathSet::download,
                                                         &PathSet::protocol, &PathSet::script};

PathSet configuredPaths() {
    return PathSet{configuration.programPath.str(), configuration.uploadPath.str(), configuration.downloadPath.str(),
                   configuration.protocolPath.str(), configuration.scriptPath.str()};
}

// Reads the form back into a PathSet with no checking. The form must have been built by pathsForm,
// since its fields are matched by index alone.
PathSet formPaths(const ui::Form& form) {
    PathSet p;
    for (int i = 0; i < kPathFields; ++i) p.*kPathMembers[i] = form.fields[static_cast<std::size_t>(i)].value;
    return p;
}

// Overwrites what the fields hold. editPaths uses it after a check to show the normalised paths
// and any that were put back.
void setFormPaths(ui::Form& form, const PathSet& p) {
    for (int i = 0; i < kPathFields; ++i) form.fields[static_cast<std::size_t>(i)].value = p.*kPathMembers[i];
}

ui::Form pathsForm(const PathSet& paths) {
    ui::Form form;
    form.labelAttr = promptAttr();
    form.activeAttr = fieldInputAttr();
    form.inactiveAttr = inactiveFieldAttr();
    form.helpAttr = advisoryAttr();
    form.helpRow = 22;
    form.endKeys = ui::kEndF10 | ui::kEndEsc;
    form.escKeepsEdit = true;  // ESC asks whether to accept what is on the screen
    for (int i = 0; i < kPathFields; ++i) {
        ui::FormField f;
        f.label = kPathLabels[static_cast<std::size_t>(i)];
        f.labelColumn = 8;
        // Five fields take rows 14 to 18, which just fill the window editPaths opens with its
        // frame on rows 13 and 19.
        f.row = 14 + i;
        f.column = 23;
        f.width = 50;
        f.capacity = kPathEntryMax;
        f.help = kPathHelp[static_cast<std::size_t>(i)];
        form.fields.push_back(std::move(f));
    }
    setFormPaths(form, paths);
    return form;
}

// The directories to make, in the order they are made, with their names in
// the error messages.
struct PathDirectory {
    int field;  // 0-based
    const char* name;
};
// The program path, field 0, is left out on purpose of this table's use: it is never created, only
// tested for holding the program. Each number is an index into kPathMembers, so 4 is the script
// path.
constexpr std::array<PathDirectory, 4> kPathDirectories = {{{4, "SCRIPT FILE DIRECTORY"},
                                                           {1, "FILE UPLOAD DIRECTORY"},
                                                           {2, "FILE DOWNLOAD DIRECTORY"},
                                                           {3, "PROTOCOL DIRECTORY"}}};

// Checks the normalised paths in p, making missing directories. A path that
// cannot be stored, a directory that cannot be made or written to goes back
// to its value in `previous`; false when anything was wrong.
bool checkPaths(PathSet& p, const PathSet& previous) {
    bool good = true;
    const std::string base = currentRunDirectory();
    for (int i = 0; i < kPathFields; ++i) {
        // An empty result from storedPathForm marks a path that cannot be saved. All five paths
        // are tested before anything touches the disk, so several long ones are reported in one
        // round.
        if (!storedPathForm(p.*kPathMembers[i], base).empty()) continue;
        int key = 0;
        showTimedMessage(scheme().barErrorForeground, scheme().barErrorBackground,
                         std::string(" ") + kPathLabels[static_cast<std::size_t>(i)] +
                             " IS TOO LONG TO BE SAVED! - PLEASE SHORTEN IT! ",
                         kTooLongSeconds, key);
        p.*kPathMembers[i] = previous.*kPathMembers[i];
        good = false;
    }
    // Stops before the directory loop, so no directory is made while a path in the set is still
    // unusable.
    if (!good) return false;
    for (const PathDirectory& d : kPathDirectories) {
        std::string& path = p.*kPathMembers[d.field];
        // The normalised path can end in a separator, so the bare directory name is used for the
        // test, the creation and the write probe.
        const std::string directory = withoutSeparator(path);
        // makeDirectory runs only when the directory is missing. If it fails, the write probe is
        // skipped and one error is reported; if it succeeds, the new directory still goes through
        // the probe below.
        if (!directoryExists(directory) && !pc::dos::ok(pc::dos::makeDirectory(directory))) {
            ErrorReporter(9, d.name);
            path = previous.*kPathMembers[d.field];
            good = false;
        } else if (!pc::dos::ok(pc::dos::probeWritable(directory))) {
            ErrorReporter(26, d.name);
            path = previous.*kPathMembers[d.field];
            good = false;
        }
    }
    // Unlike the directories, a program path that fails is not put back, so the text entered stays
    // in the form for correcting.
    if (!programFoundOnPath(p.program)) {
        ErrorReporter(28, "");
        good = false;
    }
    return good;
}

// The box is drawn straight onto the screen and not as a window, so closing the entry window does
// not remove it; the menu loop clears the screen on its next pass. The five lines of text fill
// rows 6 to 10, inside the frame on rows 5 and 11.
void drawPathsInformation() {
    const ColourScheme& c = scheme();
    ui::fillArea(2, 5, 79, 11, ' ', advisoryAttr());
    drawTitledBox(2, 5, 79, 11, c.advisoryForeground, c.advisoryBackground, c.borderStyle, " HALVERIN FILE PATHS ");
    for (std::size_t i = 0; i < kPathInfo.size(); ++i)
        ui::writeText(4, 6 + static_cast<int>(i), advisoryAttr(), kPathInfo[i]);
}

}  // namespace

void editPaths() {
    drawPathsInformation();
    ui::Window window = openCaptionedWindow(6, 13, 74, 19, " ENTER DIRECTORY PATHS ", " F10 TO ACCEPT, ESC ABORTS ");
    // Taken once, before the loop. However many rounds are needed, a rejected path returns to the
    // configured value and not to an earlier attempt.
    const PathSet previous = configuredPaths();
    ui::Form form = pathsForm(previous);
    for (;;) {
        // Shown again on each round because the question below uses the same line.
        showBottomLine(kPathsBottomLine);
        // F10 goes straight to the checks. Esc asks first: Esc again resumes editing, N leaves
        // with the configuration untouched, and Y takes the same checked route as F10.
        if (ui::runForm(form) == ui::key::Esc) {
            const int answer = askYesNoBottomLine("  Accept these directory paths? (Y/N)  ");
            if (answer == ui::key::Esc) continue;
            if (answer == 'N') break;
        }
        // Normalising comes before checking because checkPaths expects that form. checkPaths may
        // also change p, so the form is refreshed from p whether or not the check passed.
        PathSet p = normalisePaths(formPaths(form), currentProgramPath());
        const bool good = checkPaths(p, previous);
        setFormPaths(form, p);
        if (!good) {
            ui::drawForm(form);
            continue;
        }
        // Reached only when every path passed, so the five are replaced together and never in
        // part. This changes memory only; saving to disk is a separate step.
        configuration.programPath = p.program;
        configuration.uploadPath = p.upload;
        configuration.downloadPath = p.download;
        configuration.protocolPath = p.protocol;
        configuration.scriptPath = p.script;
        break;
    }
    clearBottomLine();
    ui::closeWindow(window);
}

// --- Program settings ---

namespace {

// A working copy of the settings, so toggles and entries can be dropped as a whole.
// editProgramSettings fills it by position, which makes the order of the members matter.
struct ProgramSettings {
    bool sound = true;
    bool log = true;
    std::string userName;
    int noDataMinutes = 2;
    std::string mailMasks;
    int scriptTimeout = 20;
    bool zmodemAutoStart = true;
};

// The labels show the present state, so the list has to be rebuilt after each change. ON carries a
// trailing space to match the length of OFF, which keeps the label the same width in both states.
std::vector<ui::MenuItem> settingsItems(const ProgramSettings& s) {
    return {
        {s.sound ? "Sound is ON " : "Sound is OFF", "Toggle whether HALVERIN generates sounds", 0},
        {s.log ? "Log file is ON " : "Log file is OFF", "Toggle log file usage", 0},
        {"Users Name", "Enter the name you use to log onto remote systems", 0},
        {"Auto Dialler Time Out", "Enter time after which Auto Dialler will hang up if no data received", 0},
        {"Define Mail Files", "Define the filenames used for E-mail", 0},
        {"Default Script Timeout", "Enter time after which script files will time out if no prompt received", 0},
        {s.zmodemAutoStart ? "Zmodem Auto Start is ON " : "Zmodem Auto Start is OFF",
         "Toggle whether a Zmodem transfer the remote begins starts by itself", 0},
        {"Exit", "Return to the main configuration menu", 0},
    };
}

// The prompt at column 4 of row 22 and a text input after it.
// proposed: the initial text is a proposal that the first character typed replaces.
std::string askSettingText(std::string_view help, std::string_view prompt, int capacity,
                           const std::string& initial, bool proposed = false) {
    showBottomLine(help);
    ui::writeText(kSettingsInputColumn, kSettingsInputRow, promptAttr(), prompt);
    ui::LineInput field;
    // The input starts right after the prompt: "Enter your name : " has 18 characters, so its
    // field begins at column 22.
    field.column = kSettingsInputColumn + static_cast<int>(prompt.size());
    field.row = kSettingsInputRow;
    field.width = 50;
    field.capacity = capacity;
    // Text typed here, names and file masks alike, is taken in upper case.
    field.upperCase = true;
    field.firstKeyReplaces = proposed;
    field.attr = fieldInputAttr();
    const std::string text = ui::inputLine(field, initial).text;
    clearRow(kSettingsInputRow);
    clearBottomLine();
    return text;
}

// The numeric counterpart of askSettingText. The caller's limits also have to suit the type the
// value is finally stored in, since the result comes back as a plain int.
int askSettingNumber(std::string_view help, std::string_view prompt, int digits, int min, int max, int initial) {
    showBottomLine(help);
    ui::writeText(kSettingsInputColumn, kSettingsInputRow, promptAttr(), prompt);
    ui::NumberInput field;
    field.column = kSettingsInputColumn + static_cast<int>(prompt.size());
    field.row = kSettingsInputRow;
    field.width = digits;
    field.min = min;
    field.max = max;
    field.attr = fieldInputAttr();
    const long long value = ui::inputNumber(field, initial).value;
    clearRow(kSettingsInputRow);
    clearBottomLine();
    return static_cast<int>(value);
}

}  // namespace

// Counts runs of characters other than spaces, so repeated, leading or trailing spaces add
// nothing. "*.MSG  *.TXT " gives 2, and an empty text gives 0.
int maskWordCount(std::string_view masks) {
    int words = 0;
    bool inWord = false;
    for (char c : masks) {
        // A word is counted at its first character only; inWord is updated after the test so that
        // it still describes the previous character here.
        if (c != ' ' && !inWord) ++words;
        inWord = c != ' ';
    }
    return words;
}

// Edits a copy and returns to the menu after each change. Leaving the menu asks once for all
// settings together: Y stores them, N drops them, and Esc goes back to the menu with the changes
// kept.
void editProgramSettings() {
    ProgramSettings s{configuration.soundEnabled,      configuration.logEnabled,
                      configuration.userName.str(),    configuration.autoDialNoDataMinutes,
                      configuration.mailFileMasks.str(), configuration.scriptTimeout,
                      configuration.zmodemAutoStartOff == 0};
    ui::Menu menu = schemeMenu("PROGRAM SETTINGS", "Select Choice or ESC to Quit");
    for (;;) {
        menu.items = settingsItems(s);
        switch (ui::runMenu(menu)) {
            // Here `continue` belongs to the outer loop, so a handled item skips the question
            // below. Exit and leaving the menu fall to the default case and reach it.
            case 1: s.sound = !s.sound; continue;
            case 2: s.log = !s.log; continue;
            case 3:
                s.userName = askSettingText(" Enter the name you log on under ", "Enter your name : ",
                                            static_cast<int>(kUserNameMax), s.userName,
                                            s.userName == kProposedUserName);
                continue;
            case 4:
                s.noDataMinutes = askSettingNumber(" Enter minutes Auto Dialler should wait if no data is available ",
                                                   "Enter time (1-99) : ", 2, 1, 99, s.noDataMinutes);
                continue;
            case 5: {
                // The whole stored text stays editable (the file holds 255).
                std::string masks = s.mailMasks;
                for (;;) {
                    // Each round starts from the text just entered, so a list with too many masks
                    // can be shortened rather than typed again. The settings copy receives it only
                    // once the count fits.
                    masks = askSettingText(
                        " Enter up to 10 file masks for your mail files, each separated by a space ",
                        "Enter file masks : ", static_cast<int>(kMailFileMasksMax), masks);
                    if (maskWordCount(masks) <= kMailMaskWordsMax) break;
                    askBottomLine(" Too many file masks specified! Maximum number is 10! ");
                }
                s.mailMasks = masks;
                continue;
            }
            case 6:
                s.scriptTimeout = askSettingNumber(
                    " Enter default seconds script file waits to receive prompt from remote system",
                    "Enter time : ", 4, 1, 9999, s.scriptTimeout);
                continue;
            case 7: s.zmodemAutoStart = !s.zmodemAutoStart; continue;
            default: break;
        }
        const int answer = askYesNoBottomLine(" Accept these settings? (Y/N) ");
        if (answer == ui::key::Esc) {
            menu.selected = 1;
            continue;
        }
        if (answer == 'Y') {
            configuration.soundEnabled = s.sound;
            configuration.logEnabled = s.log;
            configuration.userName = s.userName;
            // The narrowing casts lose nothing for values entered here: minutes are limited to
            // 1-99 and the script timeout to 1-9999.
            configuration.autoDialNoDataMinutes = static_cast<std::uint8_t>(s.noDataMinutes);
            configuration.mailFileMasks = s.mailMasks;
            configuration.scriptTimeout = static_cast<std::uint16_t>(s.scriptTimeout);
            configuration.zmodemAutoStartOff = s.zmodemAutoStart ? 0 : 1;
            // Takes no argument, so it has to follow the assignment of mailFileMasks above to work
            // with the new text.
            parseMailFileMasks();
        }
        return;
    }
}

// --- Directory defaults ---

namespace {

constexpr int kDefaultsFirstRow = 7;
constexpr int kDefaultsLabelColumn = 24;
constexpr int kDefaultsValueColumn = 41;
constexpr int kDefaultsMarkLeft = 22, kDefaultsMarkRight = 58;
constexpr int kDefaultsInputColumn = 3;
constexpr std::string_view kParityLetters = "SOMEN";  // in the order of the parity choice
// Numbers the items from 1 in screen order. kDefaultLabels and kDefaultChoices are indexed by item
// minus 1, so all three lists must be changed together.
enum DefaultItem { Baud = 1, Parity, DataBits, StopBits, Handshaking, Prefix, Terminal, Protocol, DialTime,
                   LocalEcho, LineFeeds, DestructiveBackspace };

constexpr std::array<const char*, kDirectoryDefaultItems> kDefaultLabels = {
    "BAUD", "PARITY", "DATA BITS", "STOP BITS", "HANDSHAKING", "PREFIX", "TERMINAL", "PROTOCOL", "DIAL TIME",
    "LOCAL ECHO", "LINE FEEDS", "DEST BS"};

// NO is padded to the length of YES, so drawing it over YES leaves no stray S on the screen.
std::string yesNo(bool value) { return value ? "YES" : "NO "; }

struct DefaultChoice {
    const char* prompt;
    const char* choices;
};
// The one-line choices of items 1-12 (the dial time is a number).
constexpr std::array<DefaultChoice, kDirectoryDefaultItems> kDefaultChoices = {{
    {"Enter baud : ", "_300 _1200 _2400 _4800 _7200 _9600 _12000 _14400 _19200 _38400 _57600"},
    {"Enter parity : ", "_Space_ _Odd_ _Mark_ _Even_ _None_"},
    {"Enter data bits : ", "_7_ _8_"},
    {"Enter stop bits : ", "_1_ _2_"},
    {"Enter handshaking : ", "_NONE_ _XON/XOFF_ _RTS/CTS_"},
    {"Enter Prefix Number : ", "_1_ _2_ _3_ _4_ _5_"},
    {"Enter Terminal type : ", "_TELETYPE_ _ANSI_"},
    {"Change Protocol? (Y/N): ", "_NO_ _YES_"},
    {"Enter dial time : ", ""},
    {"Local echo? : ", "_NO_ _YES_"},
    {"Add Line Feeds? : ", "_NO_ _YES_"},
    {"Destructive Backspace? : ", "_NO_ _YES_"},
}};

// The choice (1-based) an item's value stands at.
int choiceOf(const DirectoryDefaults& d, int item) {
    switch (item) {
        case Baud: {
            const auto at = std::find(kConnectSpeeds.begin(), kConnectSpeeds.end(), d.baudRate);
            return at == kConnectSpeeds.end() ? 1 : static_cast<int>(at - kConnectSpeeds.begin()) + 1;
        }
        case Parity: {
            // Position in "SOMEN" plus 1: M is found at index 2 and gives choice 3, Mark. A letter
            // not in the list gives 5, None, matching what directoryDefaultShown displays.
            const std::size_t at = kParityLetters.find(d.parity);
            return at == std::string_view::npos ? 5 : static_cast<int>(at) + 1;
        }
        case DataBits: return d.dataBits == 7 ? 1 : 2;
        case StopBits: return d.stopBits == 2 ? 2 : 1;
        case Handshaking: return std::min<int>(d.handshaking, 2) + 1;
        case Prefix: return std::clamp<int>(d.prefixNumber, 1, kDialPrefixCount);
        case Terminal: return d.terminalType == 1 ? 2 : 1;
        case LocalEcho: return d.localEcho ? 2 : 1;
        case LineFeeds: return d.addLineFeeds ? 2 : 1;
        case DestructiveBackspace: return d.destructiveBackspace ? 2 : 1;
        default: return 1;
    }
}

// Expects a choice counted from 1 and within the item's list, as it indexes the tables without a
// range check.
void storeChoice(DirectoryDefaults& d, int item, int choice) {
    switch (item) {
        // The choice text for the baud item must list the speeds in the order of kConnectSpeeds,
        // because only the position is passed on. The highest speed offered, 57600, still fits in
        // 16 bits.
        case Baud: d.baudRate = static_cast<std::uint16_t>(kConnectSpeeds[static_cast<std::size_t>(choice - 1)]); break;
        case Parity: d.parity = kParityLetters[static_cast<std::size_t>(choice - 1)]; break;
        case DataBits: d.dataBits = choice == 1 ? 7 : 8; break;
        case StopBits: d.stopBits = static_cast<std::uint16_t>(choice); break;
        case Handshaking: d.handshaking = static_cast<std::uint8_t>(choice - 1); break;
        case Prefix: d.prefixNumber = static_cast<std::uint8_t>(choice); break;
        case Terminal: d.terminalType = static_cast<std::uint8_t>(choice - 1); break;
        case Protocol:
            // YES opens the protocol chooser, which supplies the letter; NO leaves the present
            // protocol alone.
            if (choice == 2) d.protocolLetter = chooseProtocolLetter(d.protocolLetter);
            break;
        case LocalEcho: d.localEcho = choice == 2; break;
        case LineFeeds: d.addLineFeeds = choice == 2; break;
        case DestructiveBackspace: d.destructiveBackspace = choice == 2; break;
        default: break;
    }
}

// Item 1 is on row 7 and item 12 on row 18, inside the window on rows 5 to 20.
int defaultsRow(int item) { return kDefaultsFirstRow + item - 1; }

void drawDefault(const DirectoryDefaults& d, int item, bool marked) {
    const int row = defaultsRow(item);
    ui::writeText(kDefaultsLabelColumn, row, promptAttr(), kDefaultLabels[static_cast<std::size_t>(item - 1)]);
    ui::writeText(kDefaultsValueColumn, row, promptAttr(), directoryDefaultShown(d, item));
    // Recolours the whole strip from label to value, so it must come after the two texts, which
    // are written in the plain colour and would otherwise break the bar.
    ui::setAreaAttr(kDefaultsMarkLeft, row, kDefaultsMarkRight, row, marked ? fieldInputAttr() : promptAttr());
}

// The input of one item on row 25; the value is stored only on ENTER.
// Returns the key that ended it.
int editDefault(DirectoryDefaults& d, int item) {
    const DefaultChoice& choice = kDefaultChoices[static_cast<std::size_t>(item - 1)];
    clearBottomLine();
    int key = 0;
    // The dial time is a free number, so it has its own input; its entry in kDefaultChoices
    // supplies only the prompt. The limits 0 to 255 match the byte it is stored in.
    if (item == DialTime) {
        ui::writeText(kDefaultsInputColumn, ui::kRows, barAttr(), choice.prompt);
        ui::NumberInput field;
        field.column = kDefaultsInputColumn + static_cast<int>(std::string_view(choice.prompt).size());
        field.row = ui::kRows;
        field.width = 3;
        field.min = 0;
        field.max = 255;
        field.attr = fieldInputAttr();
        field.endKeys = ui::kEndEnter | ui::kEndEsc | ui::kEndUp | ui::kEndDown;
        // Leaving by Esc, Up or Down gives back the original number; together with the Enter test
        // below, moving past the item cannot change it.
        field.keepsOriginal = ui::kEndEsc | ui::kEndUp | ui::kEndDown;
        const ui::NumberResult r = ui::inputNumber(field, d.dialTime);
        if (r.endKey == ui::key::Enter) d.dialTime = static_cast<std::uint8_t>(r.value);
        key = r.endKey;
    } else {
        ui::ChoiceInput field;
        field.column = kDefaultsInputColumn;
        field.row = ui::kRows;
        field.prompt = choice.prompt;
        field.choices = choice.choices;
        field.promptAttr = barAttr();
        field.choiceAttr = inactiveFieldAttr();
        field.barAttr = fieldInputAttr();
        field.endKeys = ui::kEndEnter | ui::kEndEsc | ui::kEndUp | ui::kEndDown;
        // The protocol item starts on NO each time, so pressing Enter to step through the list
        // does not open the protocol chooser.
        const ui::ChoiceResult r = ui::inputChoice(field, item == Protocol ? 1 : choiceOf(d, item));
        if (r.endKey == ui::key::Enter) storeChoice(d, item, r.choice);
        key = r.endKey;
    }
    clearBottomLine();
    return key;
}

}  // namespace

// The text drawn in the value column for one item. Values that vary in length are brought to a
// fixed width, for example eight characters for handshaking and terminal, so a shorter value fully
// covers a longer one. An unknown item gives an empty text.
std::string directoryDefaultShown(const DirectoryDefaults& d, int item) {
    switch (item) {
        case Baud: return ui::fitTo(std::to_string(d.baudRate), 5);
        case Parity:
            switch (d.parity) {
                case 'E': return "Even ";
                case 'M': return "Mark ";
                case 'O': return "Odd  ";
                case 'S': return "Space";
                default: return "None ";
            }
        case DataBits: return std::to_string(d.dataBits);
        case StopBits: return std::to_string(d.stopBits);
        case Handshaking: return d.handshaking == 1 ? "XON/XOFF" : d.handshaking == 2 ? "RTS/CTS " : "NONE    ";
        case Prefix: return std::to_string(d.prefixNumber);
        case Terminal: return d.terminalType == 1 ? "ANSI    " : "TELETYPE";
        case Protocol: return protocolNameShown(d.protocolLetter);
        case DialTime: return ui::fitTo(std::to_string(d.dialTime), 3);
        case LocalEcho: return yesNo(d.localEcho);
        case LineFeeds: return yesNo(d.addLineFeeds);
        case DestructiveBackspace: return yesNo(d.destructiveBackspace);
        default: return {};
    }
}

void editDirectoryDefaults() {
    // All changes go to this copy, which replaces the configured defaults in one assignment if the
    // user answers Y at the end.
    DirectoryDefaults d = configuration.directoryDefaults;
    ui::Window window = openCaptionedWindow(14, 5, 66, 20, " ENTER DEFAULT DIRECTORY SETTINGS ", " ESC TO QUIT ");
    for (int item = 1; item <= kDirectoryDefaultItems; ++item) drawDefault(d, item, false);
    int item = 1;
    for (;;) {
        // The row is marked only while its input is open and redrawn unmarked afterwards, which
        // also brings the new value onto the screen.
        drawDefault(d, item, true);
        const int key = editDefault(d, item);
        drawDefault(d, item, false);
        if (key == ui::key::Enter || key == ui::key::Down) {
            // Steps forward with wrap-round over items counted from 1: 5 becomes 6, and 12 becomes
            // 12 % 12 + 1 = 1.
            item = item % kDirectoryDefaultItems + 1;
        } else if (key == ui::key::Up) {
            // Steps back the same way; adding the item count first keeps the remainder from going
            // negative. From 1 it gives (1 + 12 - 2) % 12 + 1 = 12, and from 5 it gives 4.
            item = (item + kDirectoryDefaultItems - 2) % kDirectoryDefaultItems + 1;
        } else {
            const int answer = askYesNoBottomLine(" Accept these defaults? (Y/N) ");
            // Esc at the question resumes editing on the same item, with the copy as it stands.
            if (answer == ui::key::Esc) continue;
            if (answer == 'Y') configuration.directoryDefaults = d;
            break;
        }
    }
    ui::closeWindow(window);
}

}  // namespace halverin
