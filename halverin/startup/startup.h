#pragma once
// Program entry: module start-up in order, the title screen, READ.ME once,
// and the main menu from which every function is called.
#include <string>
#include <string_view>
#include <vector>

#include "ui/menu.h"

namespace halverin {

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
// program reads its command line with parseCommandLine, which knows them all.
void parseStartSwitches(const std::vector<std::string>& words);

// The main menu as it is shown now (items rebuilt from shellTargetName and
// the colour scheme, the bar on mainMenuItem).
ui::Menu mainMenu();
// " Shell To " + shellTargetName + " ".
std::string shellMenuItemText();
// Colour of a READ.ME line on the viewer.
int readMeColour(std::string_view line);

}  // namespace halverin
