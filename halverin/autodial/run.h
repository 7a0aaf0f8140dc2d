#pragma once
// The unattended run: each used record of a control file waits for its start
// time on a screen that says the computer is busy, is dialled until it
// connects or its finish time comes, and has its call cut at its maximum
// length; then the calls go into the directory and a report shows the
// outcome of each record.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "halverin/autodial/control_file.h"

namespace halverin {

enum AutoDialOutcome : std::uint8_t {
    kNoAttempt = 0,
    kConnectedUpdated = 1,
    kConnectedNotUpdated = 2,
    kConnectedScriptTimedOut = 3,
    kDidNotConnect = 4,
    kNoScriptFile = 5,
    kConnectedMaxTimeExceeded = 6,
    kPortNotOpened = 7,  // the port (or the modem on it) could not be used: no call made
};
std::string_view outcomeText(std::uint8_t outcome);

using AutoDialOutcomes = std::array<std::uint8_t, kControlRecords>;
extern AutoDialOutcomes autoDialOutcomes;

// The record is due: now (seconds since midnight) lies in the 20 seconds from its start.
bool startTimeCome(std::uint32_t now, std::uint32_t start);
// The finish time has come: now lies within 59 seconds either side of it (no wrap).
bool finishTimeCome(std::uint32_t now, std::uint32_t finish);

enum class WaitResult { halt, skip, start };
// The waiting screen until the record's start time, SPACE or ESC.
WaitResult waitForStartTime(const AutoDialEntry& record);

// Finds each used record's entry in the loaded directory (by position, else by
// script name and number from the last entry up), adds what the run's calls
// added to the record's copy (before: the copies as read), and returns
// whether a record's position changed.
bool matchRunToDirectory(ControlFile& file, DirectoryTable& table,
                         const std::array<DirectoryEntry, kControlRecords>& before, AutoDialOutcomes& outcomes);

// Record k's line of the report: its name and outcome.
std::string autoDialResultLine(const ControlFile& file, const AutoDialOutcomes& outcomes, int k);
// Draws the report of the run (the caller waits or ends).
void drawAutoDialResults(const ControlFile& file, const AutoDialOutcomes& outcomes);
// Appends the report, dated, to HALVERIN.LOG (when logging is on): an
// unattended run leaves no screen behind.
void logAutoDialResults(const ControlFile& file, const AutoDialOutcomes& outcomes);

// Seconds the missing-directory question waits under the AUTO switch before
// it is taken as Y.
inline constexpr int kNoDirectoryAnswerSeconds = 60;

// Runs the control file named by autoControlFileName (supportFiles.autoDial).
// Started by the AUTO switch, a control file that is missing or refused ends
// the program with exit code 1, a finished run with 0.
void runAutoDialler(bool fromMenu);

inline constexpr std::string_view kNotIdleText = "THIS COMPUTER IS NOT IDLE!";
inline constexpr std::string_view kAutoDialModeText = "IT IS IN HALVERIN AUTO DIAL MODE AND WILL CONNECT TO";
inline constexpr std::string_view kHaltOrSkipText = "PRESS ESC TO HALT, SPACE TO SKIP QUEUE TO NEXT ENTRY";
inline constexpr std::string_view kResultsTitle = " RESULTS OF AUTO DIALLER SESSION ";

}  // namespace halverin
