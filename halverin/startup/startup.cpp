/*
 * Brings the program up and keeps it in the main menu until the user confirms quitting. startUp
 * first turns away a second instance or an unusable screen, then initialises the modules, loads
 * the configuration, reads the command line, shows the title and READ.ME, and may run the auto
 * dialler. After that runMainMenu repeats mainMenuPass, which runs one chosen action and comes
 * back. The steps talk through shared globals: the configuration, the switches, autoDiallerSession
 * and mainMenuItem, so their order matters.
 */
#include "halverin/startup/startup.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "halverin/autodial/run.h"
#include "halverin/autodial/setup.h"
#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/directory_screens/directory_screen.h"
#include "halverin/macro/macro.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/exit_handler.h"
#include "halverin/messages/prompts.h"
#include "halverin/modem/modem.h"
#include "halverin/screens/config_file.h"
#include "halverin/screens/config_menu.h"
#include "halverin/script/script.h"
#include "halverin/serial/serial.h"
#include "halverin/shell/shell.h"
#include "halverin/startup/switches.h"
#include "halverin/terminal/command_keys.h"
#include "halverin/terminal/terminal_mode.h"
#include "halverin/transfer/protocols.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_env.h"
#include "pc/dos/dos_files.h"
#include "pc/core/machine.h"
#include "pc/devices/printer.h"
#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/menu.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

int mainMenuItem = 1;

namespace {

constexpr std::size_t kShellTargetMax = 15;
constexpr std::size_t kReadMeLineMax = 80;
// Row 24 stays blank and row 25 takes the prompt.
constexpr int kReadMeRowsPerPage = 23;
// 178 does not fit a signed char, so the value may be negative here; the drawing calls cast it
// back to std::uint8_t to get 178 again.
constexpr char kBlock = static_cast<char>(178);
// The notice of ports that could not be wired: text width, and how long it
// stays without a key.
constexpr std::size_t kLineProblemWidth = 74;
constexpr long kLineProblemSeconds = 15;

// Taken in initialiseModules once the terminal runs, and put back by runMainMenu just before the
// program ends.
ui::CursorShape savedCursorShape = ui::CursorShape::Underline;

// The big letters of the title screen, 5 x 5 cells each ('#' is a block).
constexpr std::array<std::array<const char*, 5>, 8> kBigLetters = {{
    {"#   #", "#   #", "#####", "#   #", "#   #"},  // H
    {" ### ", "#   #", "#####", "#   #", "#   #"},  // A
    {"#    ", "#    ", "#    ", "#    ", "#####"},  // L
    {"#   #", "#   #", "#   #", " # # ", "  #  "},  // V
    {"#####", "#    ", "#### ", "#    ", "#####"},  // E
    {"#### ", "#   #", "#### ", "#  # ", "#   #"},  // R
    {"#####", "  #  ", "  #  ", "  #  ", "#####"},  // I
    {"#   #", "##  #", "# # #", "#  ##", "#   #"},  // N
}};
constexpr int kBigLetterLeft = 17;  // 8 letters of 5 plus 7 gaps of 1: columns 17-63
// Rows 9-13, inside the box on rows 6-16 that showBanner draws.
constexpr int kBigLetterTop = 9;

ui::Attr barErrorAttr() {
    return ui::attr(configuration.colours.barErrorForeground, configuration.colours.barErrorBackground);
}

// Paths and names may be std::string or fixed-capacity texts.
template <typename T>
std::string str(const T& text) {
    return std::string(std::string_view(text));
}

// Ctrl-C and Ctrl-Break cannot break off the program.
void disableBreakKey() {
    // An ignored signal stays ignored across exec, so a child program inherits this unless it is
    // reset before the child starts.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
}

std::string buildShellTargetName() { return ui::cutTo(pc::dos::operatingSystemName(), kShellTargetMax); }

void initialiseModules() {
    pc::powerOn();
    ui::terminal::start();

    serialInitBuffers(4096, 4096, 0, 0, 0);
    for (int port = 1; port <= kSerialPortCount; ++port) serialSetPortAddress(port, -1, -1, -1);
    // The switches are cleared before startUp reads the command line; clearing them later would
    // lose what the user typed.
    autoDiallerSession = false;
    switchAuto = false;
    switchFast = false;
    switchNoChecking = false;
    session = SessionState{};
    session.captureState = kCaptureOff;
    session.lineSpeed = 0;

    ui::setKeyHook({});
    ui::setIdleHook({});
    savedCursorShape = ui::cursor().shape;

    // The port is closed before its buffers are released, so that an open port is not left without
    // them.
    setSerialCloseAction([] {
        serialClose(true);
        serialReleaseBuffers();
    });
    setTerminalRestoreAction([] { ui::terminal::stop(); });
    installExitHandler();
    loadProtocolDefinitions();

    terminalCallSites.hangUp = hangUp;
    terminalCallSites.modemReady = modemReady;
    terminalCallSites.convertModemString = convertModemString;
    installTerminalCommands();
    installScripts();

    disableBreakKey();
    shellTargetName = buildShellTargetName();
    calibrateDelay();
    pc::printer::open();
}

}  // namespace

// A later rule overrides an earlier one.
int readMeColour(std::string_view line) {
    int colour = 11;
    if (line.find("appear") != std::string_view::npos) colour = 10;
    if (line.find("version") != std::string_view::npos || line.find(kCreditText) != std::string_view::npos)
        colour = 15;
    // Tested last, so a line with a double-line frame character is yellow (14) whatever words it
    // holds.
    if (line.find(static_cast<char>(186)) != std::string_view::npos ||
        line.find(static_cast<char>(205)) != std::string_view::npos)
        colour = 14;
    return colour;
}

namespace {

// Breaks text at blanks into lines of at most width characters and drops the blanks at each break.
// With width 6, "ab cde fg" gives "ab cde" and "fg". An empty text still gives one empty line.
std::vector<std::string> wrapLines(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    while (text.size() > width) {
        // The search starts at index width, one past the last column, so a word that ends exactly
        // at the width still fits.
        std::size_t cut = text.rfind(' ', width);
        // A word longer than the line is cut at the width. A blank at index 0 counts as no break,
        // since cutting there would add an empty line.
        if (cut == std::string_view::npos || cut == 0) cut = width;
        lines.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    lines.emplace_back(text);
    return lines;
}

// Y (also ENTER and the left button) or N (also ESC and the right button).
bool askQuit() {
    // An answer typed before the question is visible must not end the program.
    ui::flushTypeAhead();
    clearScreen();
    const std::string question = "  QUIT HALVERIN? (Y/N)  ";
    // The question has 24 characters, so the frame covers columns 28-53, the middle of the 80
    // columns.
    const int left = 28;
    const int right = left + static_cast<int>(question.size()) + 1;
    ui::Window window = ui::openWindow(left, 12, right, 14, barErrorAttr(), configuration.colours.borderStyle);
    ui::writeText(left + 1, 13, barErrorAttr(), question);
    for (;;) {
        const int key = ui::readKey();
        if (key == 'Y' || key == 'y' || key == ui::key::Enter || key == ui::key::MouseLeftButton) {
            ui::closeWindow(window);
            return true;
        }
        if (key == 'N' || key == 'n' || key == ui::key::Esc || key == ui::key::MouseRightButton) {
            ui::closeWindow(window);
            return false;
        }
    }
}

}  // namespace

void showLineProblems() {
    const std::vector<std::string>& problems = pc::lineProblems();
    if (problems.empty()) return;
    std::vector<std::string> lines;
    for (const std::string& problem : problems) {
        for (std::string& line : wrapLines(problem, kLineProblemWidth)) lines.push_back(std::move(line));
    }
    lines.emplace_back();
    lines.emplace_back("Press any key to continue");
    std::size_t width = 0;
    for (const std::string& line : lines) width = std::max(width, line.size());
    const int innerWidth = static_cast<int>(width) + 2;
    // Centres the frame: one border and one blank on each side of the text. A longest line of 40
    // gives an inner width of 42 and columns 19-62; the limit of 74 gives columns 2-79. With three
    // lines the frame takes rows 11-15.
    const int left = (ui::kColumns - innerWidth - 2) / 2 + 1;
    const int right = left + innerWidth + 1;
    const int top = std::max(1, (ui::kRows - static_cast<int>(lines.size()) - 2) / 2 + 1);
    const int bottom = std::min(ui::kRows, top + static_cast<int>(lines.size()) + 1);
    ui::Window window = ui::openWindow(left, top, right, bottom, barErrorAttr(), configuration.colours.borderStyle,
                                       " SERIAL PORTS ");
    // Lines that would run into the bottom frame are left out; a frame over all 25 rows holds 23.
    for (std::size_t i = 0; i < lines.size() && top + 1 + static_cast<int>(i) < bottom; ++i)
        ui::writeText(left + 2, top + 1 + static_cast<int>(i), barErrorAttr(), lines[i]);
    ui::flushTypeAhead();
    (void)ui::readKeyUntil(pc::clock::nowMs() + kLineProblemSeconds * 1000);
    ui::closeWindow(window);
}

std::string shellMenuItemText() { return " Shell To " + shellTargetName + " "; }

ui::Menu mainMenu() {
    ui::Menu menu = schemeMenu("HALVERIN MAIN MENU", "Select Choice or ESC to Quit");
    // The order is fixed by the case numbers in mainMenuPass: a new or moved item needs the switch
    // and its 1-7 range check changed too.
    menu.items = {
        {" Dialling Directory ", "Enter main dialling directory", 0},
        {" Configuration ", "Alter set up and appearance", 0},
        {" Terminal Mode ", "Enter terminal mode", 0},
        {" Auto Dialling Facility ", "Set up or execute an auto dialling control file", 0},
        {" Macros ", "Define macros with associated keystrokes", 0},
        {shellMenuItemText(), "Temporarily shell to Operating System", 0},
        {" QUIT HALVERIN ", "Exit from HALVERIN", 0},
    };
    menu.selected = mainMenuItem;
    return menu;
}

void parseStartSwitches(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        const std::string upper = ui::upperCase(word);
        if (upper == "FAST") switchFast = true;
        if (upper == "NOCHECKING") switchNoChecking = true;
        if (upper == "FIRST") configuration.showReadMeFlag = true;
        // Matches AUTO alone or with a value, but not a longer word such as AUTOX. The value after
        // '=' is not used here.
        if (upper == "AUTO" || upper.rfind("AUTO=", 0) == 0) {
            switchAuto = true;
            autoDiallerSession = true;
        }
    }
}

// Sets the files to the archive attribute alone, which takes away read-only so they can be written
// again. It needs configuration.programPath, so the configuration must be loaded first.
void resetSupportFileAttributes() {
    const std::string path = str(configuration.programPath);
    for (const char* mask : {"*.PHN", "*.CAP", "*.AUT"}) {
        pc::dos::Search search;
        pc::dos::FoundEntry found;
        for (pc::dos::Error e = pc::dos::findFirst(path + mask, pc::dos::kAnyFile, search, found); pc::dos::ok(e);
             e = pc::dos::findNext(search, found)) {
            // The search can also return directories whose names fit the mask.
            if (found.attributes & pc::dos::kDirectory) continue;
            pc::dos::setAttributes(path + found.name, pc::dos::kArchive);
        }
    }
    for (const std::string& name :
         {str(supportFiles.configuration), str(supportFiles.macros), str(supportFiles.log),
          str(supportFiles.snapshot), str(supportFiles.errors), str(supportFiles.readMe),
          str(supportFiles.oldConfiguration), str(supportFiles.protocols)}) {
        if (pc::dos::fileExists(path + name)) pc::dos::setAttributes(path + name, pc::dos::kArchive);
    }
}

// Draws the title, then waits up to 6.9 seconds for a key, which is taken and does not reach the
// menu. FAST drops the pauses and the growing box but keeps this wait. An auto dialler session
// gets only the cleared screen.
void showBanner() {
    clearScreen();
    if (autoDiallerSession) return;
    // Keys typed before the title are discarded; one typed while it is drawn
    // ends the wait that follows.
    ui::flushTypeAhead();
    const long pauseMs = switchFast ? 0 : 10;
    ui::showCursor(false);

    ui::fillArea(1, 1, ui::kColumns, ui::kRows, static_cast<std::uint8_t>(kBlock), ui::attr(7, 1));
    const ui::Attr box = ui::attr(15, 0);
    if (switchFast)
        ui::drawBox(5, 6, 75, 16, box, 2);
    else
        ui::drawExpandingBox(5, 6, 75, 16, box, 2);

    const ui::Attr letter = ui::attr(14, 0);
    for (std::size_t i = 0; i < kBigLetters.size(); ++i) {
        const int left = kBigLetterLeft + static_cast<int>(i) * 6;
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 5; ++column) {
                if (kBigLetters[i][row][column] != '#') continue;
                ui::writeChar(left + column, kBigLetterTop + row, letter, static_cast<std::uint8_t>(kBlock));
                // The eight letters have 101 blocks, so at 10 ms each they take about a second.
                delayMs(pauseMs);
            }
        }
    }

    const std::string title = " HALVERIN COMMUNICATIONS SOFTWARE version 1.50 ";
    // The title slides in from the left: each step writes its last characters from column 17 on,
    // so the text moves right until all 47 stand in columns 17-63. Each step pauses 25 ms, or not
    // at all with FAST.
    for (std::size_t shown = 1; shown <= title.size(); ++shown) {
        ui::writeText(17, 18, ui::attr(14, 1), title.substr(title.size() - shown));
        delayMs(pauseMs * 5 / 2);
    }

    (void)ui::readKeyUntil(pc::clock::nowMs() + 69 * 100);
}

// Without a READ.ME it returns at once and leaves the flag set, so the next start tries again.
// Once the file has been shown and closed, the flag is cleared and saved.
void showReadMe() {
    pc::dos::TextFile file;
    if (!pc::dos::ok(pc::dos::openText(file, str(configuration.programPath) + str(supportFiles.readMe)))) return;
    clearScreen();
    ui::showCursor(false);
    int row = 0;
    while (!pc::dos::atEnd(file)) {
        std::string line;
        if (!pc::dos::ok(pc::dos::readLine(file, line, kReadMeLineMax))) {
            ErrorReporter(25, "READ.ME");
            break;
        }
        ++row;
        ui::writeText(1, row, ui::attr(readMeColour(line), 0), line);
        // The end of the file also ends a page, so a short last page waits for a key too. 26 lines
        // make pages of 23 and 3.
        if (row >= kReadMeRowsPerPage || pc::dos::atEnd(file)) {
            askBottomLine(" Press any key to continue ");
            clearScreen();
            row = 0;
        }
    }
    if (pc::dos::ok(pc::dos::close(file))) {
        configuration.showReadMeFlag = false;
        saveConfiguration();
    }
}

bool mainMenuPass() {
    ui::showCursor(false);
    clearScreenWithTitle();
    // Built anew on every pass, so a colour scheme changed under Configuration shows at once.
    ui::Menu menu = mainMenu();
    const int choice = ui::runMenu(menu);
    // ESC leaves the bar where it was: N at the quit question returns to it.
    mainMenuItem = choice >= 1 && choice <= 7 ? choice : menu.selected;
    switch (choice) {
        case 1: runDirectoryScreen(); return false;
        case 2: runConfigurationMenu(); return false;
        case 3: runTerminalMode(); return false;
        case 4: runAutoDiallerMenu(); return false;
        case 5: editMacros(); return false;
        case 6: shellToOs(); return false;
        // QUIT HALVERIN (7) and ESC both end up here.
        default: return askQuit();
    }
}

void runMainMenu() {
    while (!mainMenuPass()) {
    }
    clearScreen();
    // The cursor is restored first because endProgram does not return.
    ui::setCursorShape(savedCursorShape);
    ui::showCursor(true);
    endProgram(0);
}

void startUp(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);

    // Refused before anything reaches the screen.
    if (isAlreadyRunning()) {
        std::fputs("Halverin is already running!\n", stdout);
        std::fflush(stdout);
        std::exit(1);
    }
    // The program is a full-screen one: without a screen it ends before
    // touching anything (no configuration, no error file).
    const std::string unusable = ui::terminal::unusableReason();
    if (!unusable.empty()) {
        std::fprintf(stderr, "HALVERIN needs a terminal of 80 x 25 or larger: %s.\n", unusable.c_str());
        std::exit(1);
    }

    initialiseModules();
    if (helpSwitchAlone(words)) parseCommandLine(words);  // shows the page and ends
    // Must come before the next three calls: the notice uses the configured colours, the attribute
    // reset uses the program path, and a FIRST switch sets a configuration flag that a later load
    // could overwrite.
    loadConfiguration();
    showLineProblems();
    resetSupportFileAttributes();
    parseCommandLine(words);
    loadMacros();
    showBanner();
    if (configuration.showReadMeFlag) showReadMe();
    if (autoDiallerSession) {
        runAutoDialler(false);
        // Cleared after the run so that the main menu starts as an ordinary session.
        autoDiallerSession = false;
    }
    runMainMenu();
}

}  // namespace halverin
