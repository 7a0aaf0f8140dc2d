/*
 * Defines the session-wide flags, which start false, with the name empty.
 */
#include "halverin/common/flags.h"

namespace halverin {

bool autoDiallerSession = false;
bool switchAuto = false;
bool switchFast = false;
bool switchNoChecking = false;
std::string shellTargetName;

}  // namespace halverin
