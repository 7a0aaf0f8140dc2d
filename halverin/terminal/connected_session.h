#pragma once
// The connected session of a dialled call: from the connect message until
// carrier is lost. Sets the line speed from the message, takes the entry's
// terminal settings, opens the log, runs or learns the entry's logon script,
// offers a capture file on the first call, runs the session loop (received
// data, script, keyboard, auto dialler watchdogs) and at the end closes it all,
// writes the log-off lines and adds the connected time to the entry.
#include <cstdint>
#include <string>
#include <string_view>

#include "halverin/directory/directory.h"

namespace halverin {

inline constexpr std::string_view kScriptTimeOutMarker = "AUTOSCRIPTTIMEOUT";
inline constexpr std::string_view kManualEntryName = "MANUALLY DIALLED NUMBER";
inline constexpr std::string_view kNewSystemQuestion = " NEW SYSTEM BEING CONTACTED - TURN CAPTURE FILE ON? (Y/N) ";

// Where the session hands over to the script, learning, capture and command
// key modules; a null entry does nothing (the facility stays off).
struct SessionCallSites {
    // The script match window: emptied, and fed the connect message.
    void (*resetMatchWindow)() = nullptr;
    void (*feedMatchWindow)(std::uint8_t byte) = nullptr;
    // Opens and checks a script (reports its own error 22); true when it runs.
    bool (*startScript)(std::string_view path) = nullptr;
    // One script step; returns the argument of the step (the time-out marker on a time-out).
    std::string (*scriptStep)() = nullptr;
    // Stops the script and closes its file (reports its own error 21).
    void (*stopScript)() = nullptr;
    // Creates the script file at path with its header for the entry, shows the
    // learning message and starts learning (reports its own error 19); true
    // when learning.
    bool (*startLearning)(const DirectoryEntry& entry, std::string_view path) = nullptr;
    // Stops learning and closes the script file (reports its own error 21);
    // true when it was closed.
    bool (*stopLearning)(bool byUser) = nullptr;
    // The capture-name window with the proposed name; empty: ESC or no name.
    std::string (*captureNameWindow)(std::string_view proposed) = nullptr;
    // Opens the capture file (appends or creates; reports its own errors 19/20); true when capture is on.
    bool (*openCapture)(std::string_view name) = nullptr;
    // One keyboard step of the session (key read with the command keys, sent
    // or recorded); null: terminal mode's keyboard step.
    void (*onlineKeyboardStep)() = nullptr;
    // The status bar text for the session; null: terminal mode's.
    std::string (*buildStatusBar)(std::uint32_t sessionStart) = nullptr;
};
extern SessionCallSites sessionCallSites;

// Runs the session until carrier is gone; entry is updated in place (time on
// line), the tag of entryIndex and keepDialling are cleared at the end.
void runConnectedSession(std::string_view connectMessage, DirectoryEntry& entry, int port, TagMarks& tagMarks,
                         int entryIndex, bool& keepDialling, std::uint8_t& resultCode);

// The capture file proposed for a new system: up to 8 letters and digits of its name, then ".CAP".
std::string proposedCaptureName(const DirectoryEntry& entry);
// The untimed log line " Connected To " ... naming the entry and the carrier.
std::string connectedToLogLine(const DirectoryEntry& entry);

}  // namespace halverin
