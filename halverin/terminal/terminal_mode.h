#pragma once
// Terminal mode: a plain terminal on the configured port. Typed keys go to
// the modem, received bytes are shown; when carrier appears (a typed ATD or
// an answered call) it runs a connection of its own until carrier is lost.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halverin {

inline constexpr std::string_view kAutoAnswerName = "AUTO ANSWER MODE";
inline constexpr std::size_t kEntryNameLength = 30;

// Where terminal mode hands over to modules that plug in later; a null entry
// does nothing (open then counts as failed quietly and logging stays off).
struct TerminalCallSites {
    // The session log: open for appending (announceNew: first-file lines;
    // reports its own error 19/20 and returns false), close, and one line
    // (timeStamped or untimed; empty text: empty line).
    bool (*openLog)(bool announceNew) = nullptr;
    bool (*closeLog)() = nullptr;
    void (*writeLogLine)(bool timeStamped, std::string_view text) = nullptr;
    // The end-of-screen close of the capture file.
    void (*closeCaptureAtEnd)() = nullptr;
    // The command keys, run inside every key read while the terminal screen is up.
    void (*handleCommandKey)(int key) = nullptr;
    // Hang-up of the modem on the port.
    void (*hangUp)(int port) = nullptr;
    // Modem presence test; null: data set ready, or always with NOCHECKING.
    bool (*modemReady)(int port) = nullptr;
    // The escape conversion of a modem string; null: the string as stored.
    std::string (*convertModemString)(std::string_view text) = nullptr;
};
extern TerminalCallSites terminalCallSites;

// The 30-character name of the current connection as shown in the status bar.
extern std::string terminalEntryName;

void runTerminalMode();
void runTerminalConnection();
void terminalReceiveStep();
void terminalKeyboardStep();
void showTerminalStatusLine();

// The nearest row from the cursor's upwards holding "CONNECT", trimmed; empty when none.
std::string findConnectLine();
// The number at the end of a typed command ("ATDT 0123-456789\r" -> "0123-456789").
std::string dialledNumberOf(std::string_view text);
// The host a typed dial command dialled ("ATDT 127.0.0.1:6400\r" -> "127.0.0.1:6400");
// empty when the command dials a telephone number or is not a dial command.
std::string dialledHostOf(std::string_view text);
// A connection's name from the last typed command: the host it dialled, else
// the number at its end (dialledNumberOf).
std::string connectionNameOf(std::string_view text);
// The connect tune; a key ends it.
void playConnectTune();

// The connect message from its "CONNECT" on, cut before a CR.
std::string connectMessagePart(std::string_view message);
// Last match wins over the connect strings of 1200 ... 57600 (index 1-10); 300 when none matches.
std::uint16_t connectSpeedOf(std::string_view message, const std::array<std::string, 11>& connectStrings);
// The eleven connect strings after the escape conversion.
std::array<std::string, 11> workingConnectStrings();

// Row 25 while offline, centred in 80 columns.
std::string offlineStatusText();
// The status bar text (after its leading blank) for the current session at
// time now; valid until the next build.
const std::string& terminalStatusBar(std::uint32_t sessionStart, std::uint32_t now);
// The speed text of the status bar: the number after "CONNECT " in 5 columns.
std::string connectSpeedText(std::string_view connectMessage);

// Sets the UART speed from a connect message (last match of the configured
// connect strings of 1200 ... 57600 wins, 300 when none) and waits a second
// (less when a key is typed); returns the speed set.
std::uint16_t portSpeedFromConnect(std::string_view message, int port);

}  // namespace halverin
