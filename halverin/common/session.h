#pragma once
// The flags and texts of the current terminal screen, shared by terminal
// mode, the connected session, the command keys, the display, the log,
// capture, scripts and macros.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace halverin {

enum class DisplayType : std::uint8_t { teletype = 0, ansi = 1 };

// Capacities of the session texts (cut silently on assignment: use assignCut).
inline constexpr std::size_t kTypedLineMax = 80;
inline constexpr std::size_t kCommandLineMax = 255;
inline constexpr std::size_t kPasswordMax = 15;
inline constexpr std::size_t kConnectMessageMax = 255;

// captureState: the capture file is on, suspended, or there is none.
inline constexpr std::uint8_t kCaptureOn = 0;
inline constexpr std::uint8_t kCaptureSuspended = 1;
inline constexpr std::uint8_t kCaptureOff = 2;

inline constexpr int kKeyAltEquals = 137;

using KeySet = std::bitset<256>;

struct SessionState {
    bool terminalModeActive = false;
    bool leaveTerminal = false;  // ESC offline: the terminal loop ends
    bool ringSeen = false;       // the next connection counts as answered
    std::string typedLine;        // typed offline since the last ENTER, up to 80
    std::string lastCommandLine;  // last non-empty typed line + CR, up to 255

    bool echoOn = false;
    bool lineFeedsOn = false;
    bool destructiveBackspaceOn = true;
    DisplayType displayType = DisplayType::teletype;
    bool statusBarShown = true;
    bool printerCaptureOn = false;
    std::uint8_t captureState = kCaptureOff;
    bool learning = false;
    bool scriptRunning = false;
    bool smartGuess = false;
    bool endedWithAltH = false;
    bool preparedUploadRunning = false;
    bool transferRunning = false;
    bool helpShowing = false;
    bool extendedKeysDisabled = false;  // ALT-= switched to the reduced key set
    // A hang-up left a carrier that the line forces on: the line counts as
    // offline until carrier drops (and a new call is one that raises it again).
    bool carrierIgnored = false;

    bool bold = false;  // current ANSI attributes
    bool blink = false;

    std::uint8_t currentProtocol = 0;  // protocol letter - 64
    std::string currentPassword;       // up to 15, no NULs
    std::string connectMessage;        // up to 255
    std::uint32_t sessionStart = 0;    // seconds since midnight
    std::uint16_t lineSpeed = 0;       // shown in the status bar and logged

    KeySet interceptedKeys;  // keys never sent to the modem

    std::uint8_t cursorRow = 1;  // remembered after each keyboard and receive step
    std::uint8_t cursorColumn = 1;
    bool scrolledMark = false;  // CR or LF received on the last text row

    std::uint32_t noDataStart = 0;  // auto dialler no-data interval
    bool noDataStarted = false;

    // A dialled session.
    std::uint16_t callSpeed = 0;       // named by the connect message (script MINIMUM, transfers)
    std::uint32_t portSpeed = 0;       // the speed the port was switched to
    bool minimumSpeedFailed = false;   // set by the script's MINIMUM: the auto dialler dials again
    bool speedFieldsStale = false;     // the status bar recomputes its speed and port fields
    std::uint32_t maximumConnectSeconds = 0;  // set by the auto dialler per call; 0: no limit
};

extern SessionState session;

// The command keys: Backspace, ALT-=, the ALT letters, F1-F10, Page Up/Down,
// CTRL-F1..F10, ALT-F1..F10.
KeySet fullKeySet();
// Only code 0 and ALT-=.
KeySet reducedKeySet();

// Assigns text cut to capacity characters.
inline void assignCut(std::string& target, std::string_view text, std::size_t capacity) {
    target.assign(text.substr(0, capacity));
}

}  // namespace halverin
