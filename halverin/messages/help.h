#pragma once
// Help boxes: one framed, centred box of up to 23 lines over the screen,
// closed with ESC; the pages of the screens that offer F1/F2; the unframed
// page of command-line switches.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/text.h"

namespace halverin {

inline constexpr std::size_t kHelpLineMax = 80;
inline constexpr int kHelpLineCount = 24;

// A line starting with '#' is drawn centred in the header colour, one with
// '=' in the main-menu foreground; the marker itself is not drawn.
struct HelpPage {
    ui::Text<kHelpLineMax> title;
    std::uint8_t lineCount = 0;
    std::array<ui::Text<kHelpLineMax>, kHelpLineCount> lines{};
};

// True while a help box is on the screen: callers ignore F1/F2 then.
extern bool helpActive;

// Where a page's box goes (screen columns 1-80, rows 1-25).
struct HelpBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width = 0;  // of the widest line, its marker included
};
HelpBox helpBoxFor(const HelpPage& page);

// Shows the page until ESC, then restores the screen. The cursor is shown
// again only when the port has carrier.
void showHelpPage(HelpPage page);

// The pages (each fills the page and shows it).
void showOnlineHelp();            // F1 connected, outside terminal mode
void showTerminalOnlineHelp();    // F1 in terminal mode with carrier
void showTerminalOfflineHelp();   // F1 in terminal mode without carrier
void showMacroSummary();          // F2 in terminal mode or connected
void showDirectoryHelp();         // F1 on the directory screen
void showMacroEditingHelp();      // F1 in the macro editor
void showModemStringsHelp();      // F1 on the modem strings screen
void showColourSchemeHelp();      // F1 in the colour editor

// The builders' pages without showing them (tests).
enum class HelpPageId {
    online, terminalOnline, terminalOffline, macroSummary, directory, macroEditing, modemStrings, colourScheme
};
HelpPage buildHelpPage(HelpPageId id);

// The switch page (HELP or ?): drawn on a cleared screen; ends the program
// with exit code 0.
[[noreturn]] void showSwitchHelp();
inline constexpr std::string_view kSwitchHelpLines[] = {
    "AUTO (=FileName) - Invoke auto dialling facility. This defaults to using",
    "                   HALVERIN.AUT but another file name can be specified.",
    "DIR (=FileName)  - Cause Halverin to start up using an alternative dialling",
    "                   directory to the default HALVERIN.PHN.",
    "NOCHECKING       - Disables checking for presence of modem on port prior to",
    "                   its use.",
    "HELP or ?        - This help screen"};

}  // namespace halverin
