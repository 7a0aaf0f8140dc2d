/*
 * Connects the script engine to the terminal by filling function slots in scriptCallSites,
 * displayFeeds and sessionCallSites. Bytes shown by displayByte then reach the script matcher, and
 * starting, stepping and stopping scripts or learning go through the session's slots.
 */
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/messages/errors.h"
#include "halverin/script/learning.h"
#include "halverin/script/script.h"
#include "halverin/terminal/connected_session.h"
#include "halverin/terminal/terminal_mode.h"

namespace halverin {

void installScripts() {
    scriptCallSites.writeLogLine = [](std::string_view text) {
        // The slot is tested at each call, so a log writer installed later is still used, and
        // without one the line is dropped.
        if (terminalCallSites.writeLogLine) terminalCallSites.writeLogLine(false, text);
    };
    displayFeeds.matchWindow = feedMatchWindow;
    sessionCallSites.resetMatchWindow = resetMatchWindow;
    // The connect message is fed before the script starts.
    sessionCallSites.feedMatchWindow = [](std::uint8_t byte) {
        const char c = static_cast<char>(byte);
        feedConnectMessage(std::string_view(&c, 1));
    };
    sessionCallSites.startScript = startScript;
    sessionCallSites.scriptStep = [] {
        scriptStep();
        return script.argument;
    };
    sessionCallSites.stopScript = stopScript;
    sessionCallSites.startLearning = [](const DirectoryEntry& entry, std::string_view path) {
        return startLearning(path, fieldWithoutNuls(entry.name));
    };
    sessionCallSites.stopLearning = [](bool) {
        std::string fileName;
        if (closeLearning(fileName)) return true;
        ErrorReporter(21, "SCRIPT FILE");
        return false;
    };
}

}  // namespace halverin
