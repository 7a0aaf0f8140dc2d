/*
 * Ties a dialled call's directory entry to the script interpreter and the learner:
 * startEntryScript fills scriptCall before either can run, and endEntryScript shuts down both,
 * whichever was started.
 */
#include "halverin/script/session_script.h"

#include "halverin/config/config.h"
#include "halverin/script/learning.h"
#include "halverin/script/script.h"
#include "halverin/startup/screen.h"
#include "halverin/terminal/session.h"

namespace halverin {

std::string scriptPathOf(const DirectoryEntry& entry) {
    const std::string name = fieldWithoutNuls(entry.scriptName);
    if (name.empty()) return {};
    return std::string(std::string_view(configuration.scriptPath)) + name + ".SPT";
}

bool startEntryScript(const DirectoryEntry& entry, std::uint16_t callSpeed) {
    scriptCall.password = std::string(entry.password.data(), entry.password.size());
    // Counts letters from 'A' as 1, so 'C' (67) gives protocol 3.
    scriptCall.protocol = static_cast<std::uint8_t>(entry.protocolLetter - 64);
    scriptCall.callSpeed = callSpeed;
    script.minimumSpeedFailure = false;
    const std::string path = scriptPathOf(entry);
    if (path.empty()) return false;
    // A file that exists is never learnt over: if startScript refuses it, the session goes on with
    // neither script nor learning.
    if (fileExists(path)) {
        if (startScript(path)) scriptStep();
        return false;
    }
    return startLearning(path, fieldWithoutNuls(entry.name));
}

void endEntryScript() {
    if (script.running) stopScript();
    stopLearning(false);
    restoreConfiguredSound();
}

}  // namespace halverin
