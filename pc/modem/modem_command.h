#pragma once
// The built-in modem's command mode as pure functions: assembling an AT
// command line from the DTE's bytes (echo, backspace, A/), running one line
// against the settings (all or nothing), and formatting result codes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::modem {

inline constexpr int kRegisterCount = 38;  // S0-S37
// Longest command line, "AT" included; a longer one answers ERROR.
inline constexpr std::size_t kMaxCommandLine = 255;

// S-register numbers with a meaning here.
inline constexpr int kAutoAnswerRings = 0;  // S0: answer after this many rings, 0 = never
inline constexpr int kRingCount = 1;        // S1
inline constexpr int kEscapeChar = 2;       // S2: above 127 disables +++
inline constexpr int kLineEndChar = 3;      // S3
inline constexpr int kLineFeedChar = 4;     // S4
inline constexpr int kBackspaceChar = 5;    // S5
inline constexpr int kConnectWaitS = 7;     // S7: seconds allowed for a connection
inline constexpr int kGuardTime = 12;       // S12: escape guard time in 1/50 s

struct Settings {
    bool echo = true;      // E
    bool verbose = true;   // V
    bool quiet = false;    // Q
    int resultLevel = 4;   // X0-X4
    int carrierMode = 1;   // &C: 0 carrier always on, 1 carrier follows the connection
    int dtrMode = 2;       // &D: 0 ignore, 1 command mode, 2 hang up, 3 reset
    int flowMode = 3;      // &K: 0 none, 3 RTS/CTS, 4 XON/XOFF toward the DTE
    int currentRegister = 0;
    std::array<std::uint8_t, kRegisterCount> registers = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};
};

enum class Result { ok, connect, ring, noCarrier, error, noDialtone, busy, noAnswer };

// The result as sent to the DTE ("\r\nCONNECT 2400\r\n", "10\r"), empty with Q1.
// connectBitRate is used for connect only.
std::string resultText(const Settings& settings, Result result, long connectBitRate);
// Information text (I, S?) framed as the settings ask.
std::string infoText(const Settings& settings, std::string_view text);

enum class ActionKind { hangUp, reset, info, online, answer, dial };

struct Action {
    ActionKind kind = ActionKind::info;
    std::string text;  // info text or dial string
};

struct Outcome {
    bool ok = false;
    std::vector<Action> actions;  // in order; online/answer/dial is always last
};

// Runs the part of a command line after "AT". Blanks are ignored outside a
// dial string. On failure the settings are left exactly as they were.
Outcome runCommandLine(Settings& settings, std::string_view line);

struct LineEditor {
    enum class Phase { idle, sawA, collecting };
    Phase phase = Phase::idle;
    std::string line;      // after "AT"
    bool overflow = false; // more than kMaxCommandLine characters typed
    std::string lastLine;  // for A/
};

enum class EditEvent { none, line, repeat };

// One byte from the DTE in command mode; echo receives what is echoed.
// line: editor.line holds a complete command line (check editor.overflow);
// repeat: A/ was typed, run editor.lastLine.
EditEvent editByte(LineEditor& editor, const Settings& settings, std::uint8_t byte, std::string& echo);

}  // namespace pc::modem
