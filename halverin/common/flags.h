#pragma once
// Session-wide flags, set during start-up and read by every module.
#include <string>

namespace halverin {

extern bool autoDiallerSession;  // an unattended auto dialler run is in progress
extern bool switchAuto;
extern bool switchFast;          // the title screen runs without pauses
extern bool switchNoChecking;    // the modem presence test is skipped

// Names the operating system (from uname) in the shell menu item and the help screens (up to 15).
extern std::string shellTargetName;

}  // namespace halverin
