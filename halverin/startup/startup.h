#pragma once
// Program entry: module start-up in order, the title screen, READ.ME once,
// and the main menu from which every function is called.
#include <string>
#include <string_view>
#include <vector>

#include "ui/menu.h"

namespace halverin {

// Session flags set during start-up.
extern bool autoDiallerSession;  // an unattended auto dialler run is in progress
extern bool switchAuto;
extern bool switchFast;          // the title screen runs without pauses
extern bool switchNoChecking;    // the modem presence test is skipped

// Names the operating system (from uname) in the shell menu item and the help screens (up to 15).
extern std::string shellTargetName;
// The main menu item last chosen (1-7).
extern int mainMenuItem;

// The program body; never returns.
[[noreturn]] void startUp(int argc, char** argv);
[[noreturn]] void runMainMenu();
// One pass of the main menu: shows it and runs the chosen action; true when
// the user confirmed quitting.
bool mainMenuPass();
void showBanner();
void showReadMe();
void resetSupportFileAttributes();
// The HALVERIN_COMn values that could not be used (pc::lineProblems), in a
// window in the error colours until a key or 15 seconds; nothing when none.
void showLineProblems();


// Reads the switches this module knows (FAST, NOCHECKING, FIRST, AUTO); the
// command-line module takes this over.
void parseStartSwitches(const std::vector<std::string>& words);

// Main menu targets that other modules provide; null ones return to the menu at once.
struct MainMenuTargets {
    void (*directoryScreen)() = nullptr;
    void (*configurationMenu)() = nullptr;
    void (*autoDiallerMenu)() = nullptr;
    void (*macroEditor)() = nullptr;
    void (*shell)() = nullptr;
    void (*autoDiallerRun)(int) = nullptr;
    void (*loadMacros)() = nullptr;
};
extern MainMenuTargets mainMenuTargets;

// Start-up steps other modules take over; null ones use this module's own
// (HALDCMD test, parseStartSwitches).
struct StartupCallSites {
    bool (*isAlreadyRunning)() = nullptr;
    void (*parseCommandLine)(const std::vector<std::string>& words) = nullptr;
    // True when the words are the HELP switch alone: its page is shown before
    // the configuration is read (a fresh install needs none to read it).
    bool (*helpAlone)(const std::vector<std::string>& words) = nullptr;
    void (*loadProtocols)() = nullptr;  // the protocol table, after the exit handler
};
extern StartupCallSites startupCallSites;

// The main menu as it is shown now (items rebuilt from shellTargetName and
// the colour scheme, the bar on mainMenuItem).
ui::Menu mainMenu();
// " Shell To " + shellTargetName + " ".
std::string shellMenuItemText();
// Colour of a READ.ME line on the viewer.
int readMeColour(std::string_view line);

}  // namespace halverin
