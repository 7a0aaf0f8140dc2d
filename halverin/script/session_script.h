#pragma once
// The script of a dialled call: at the start of the session the entry's
// script runs, or is learnt when its file does not exist yet; at the end
// both are closed.
#include <string>
#include <string_view>

#include "halverin/directory/directory.h"

namespace halverin {

// The configured script path, the entry's script name and ".SPT"; empty when
// the entry names no script.
std::string scriptPathOf(const DirectoryEntry& entry);

// Start of the session, after the connect message has been fed to the match
// window: takes the entry's password, protocol and the call speed, then runs
// the first step of the script or starts learning it. Returns true when
// learning started.
bool startEntryScript(const DirectoryEntry& entry, std::uint16_t callSpeed);

// End of the session: a running script is stopped, learning is closed
// (" closed by Halverin."), the configured sound setting comes back.
void endEntryScript();

}  // namespace halverin
