#pragma once
// Logon scripts: a text file of commands (RECEIVE, SEND, WAIT, CAPTURE, ...)
// run one step per pass of the connected session's loop, against a window of
// the last 255 received characters. Learning a script and the smart answers
// to unexpected prompts live beside it (learning.h, smart_answer.h).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos/dos_files.h"

namespace halverin {

inline constexpr std::size_t kScriptLineMax = 240;
inline constexpr std::size_t kMatchWindowSize = 255;
inline constexpr std::uint8_t kMatchWindowFill = 255;
// The argument a script leaves after a second RECEIVE time-out under the auto dialler.
inline constexpr std::string_view kAutoScriptTimeout = "AUTOSCRIPTTIMEOUT";
// lastTransferResult while no transfer has run since the script started.
inline constexpr int kNoTransferRun = -1;
// A WAIT whose argument is not a number.
inline constexpr std::uint32_t kWaitNotANumberSeconds = 60000;

enum class ScriptState : std::uint8_t {
    start = 0,
    readLine = 1,
    upload = 2,
    download = 3,
    receive = 4,
    send = 5,
    wait = 6,
    deleteFile = 7,
    capture = 8,
    sound = 9,
    hangUp = 10,
    minimum = 11,
    pause = 12,
    beep = 13,
};

// The command a line selects by its first four characters, upper-cased;
// start (0) when none matches (empty lines, comments, indented lines).
ScriptState commandOfLine(std::string_view line);

struct ScriptInterpreter {
    bool running = false;
    ScriptState state = ScriptState::start;
    std::string argument;             // up to 240
    std::uint32_t lineNumber = 0;     // lines read so far
    bool withoutArgument = false;     // the current line is its command word alone
    std::uint32_t activityTime = 0;   // seconds since midnight
    std::uint32_t receiveTimeout = 0; // seconds
    std::uint32_t pauseStart = 0;
    std::uint32_t pauseLength = 0;
    std::array<std::uint8_t, kMatchWindowSize> matchWindow{};
    pc::dos::TextFile file;
};
extern ScriptInterpreter script;

// The call a script runs in is the session's: the entry's password
// (session.currentPassword), protocol (session.currentProtocol), the call
// speed, the auto dialler flag; MINIMUM sets session.minimumSpeedFailed.
//
// Where the interpreter reaches modules outside it. A null entry does
// nothing (a transfer then writes a log line saying it was not run).
struct ScriptCallSites {
    // An untimed log line.
    void (*writeLogLine)(std::string_view text) = nullptr;
    void (*runUpload)(int slot, std::string_view fileName) = nullptr;
    void (*runDownload)(int slot, std::string_view fileName) = nullptr;
    // Name and extension of the last transfer's file, for the DELETE log line.
    std::string (*transferFileName)() = nullptr;
    // Capture switched by a script (the capture module reports its errors):
    // on with the file at path, off without the dash line.
    void (*captureOn)(std::string_view path) = nullptr;
    void (*captureOff)() = nullptr;
    // Hangs up the call (default: the modem on the open port).
    void (*hangUp)() = nullptr;
};
extern ScriptCallSites scriptCallSites;

// The argument rules: trim, drop the command word (unless keepFirstWord, for
// typed SEND INPUT text), strip one pair of quotes, replace *NAME, *FIRST,
// *LAST and *PASSWORD, remove NULs, trim, and the modem escape conversion.
std::string processArgument(std::string_view line, bool keepFirstWord = false);

// Opens the script at path and makes it the running script, at its start,
// with the default RECEIVE time-out. A file that cannot be opened gives error
// 22; an empty one is not run. Returns whether the script runs; the caller
// then runs the first step, which reads the first line.
bool startScript(std::string_view path);
// One step of the running script.
void scriptStep();
// Stops the script and closes its file (error 21 "SCRIPT FILE" on failure).
void stopScript();
// ALT-A: asks " ABORT SCRIPT FILE? (Y/N) "; yes stops the script.
void confirmAbortScript();

void resetMatchWindow();
// A displayed received byte: BS, CR and 32-255 enter the window while a
// script runs, a "#" as CR.
void feedMatchWindow(std::uint8_t byte);
// The connect message at the start of a session, fed before the script
// starts (the window is kept when it does).
void feedConnectMessage(std::string_view message);
// True when text occurs in the window, exactly.
bool matchWindowHolds(std::string_view text);

// Puts the interpreter and the learner in the connected session's and the
// display's call sites (start-up).
void installScripts();

// The configuration's sound setting as it was when the script started; the
// session puts it back at its end (SOUND changes it meanwhile).
void restoreConfiguredSound();

}  // namespace halverin
