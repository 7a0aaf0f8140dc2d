#pragma once
// The program: command line, port set-up, the transfer and its final message.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "xhal/xmodem.h"

namespace xhal {

enum class Direction : std::uint8_t { None, Receive, Send };

struct Settings {
    int portNumber = 1;
    unsigned bitRate = 0;
    Direction direction = Direction::None;
    bool crcRequested = false;
    bool oneKRequested = false;
    std::string fileName;  // as given, at most 255 characters
};

inline constexpr std::size_t kFileNameCapacity = 255;

// True when the command line asks for the usage screen (nothing, "?" or
// "HELP", either after any number of "/").
bool wantsUsage(const std::vector<std::string>& words);

struct ParseOutcome {
    bool ok = true;
    TransferResult failure = TransferResult::Completed;  // when !ok
    Settings settings{};
};
// Parses the words in command-line order, so the first bad one decides the
// code. currentRate(port) gives the rate the port is set to now; it is asked
// once the port is known, whether or not BAUD follows.
ParseOutcome parseCommandLine(const std::vector<std::string>& words, unsigned (*currentRate)(int port));

// The whole run; returns the exit code (the usage screen: 0).
int runProgram(const std::vector<std::string>& words);

// Shows the final message and closes the port; the screen is left as it is
// (and the message also goes to standard error when there is no terminal).
// Returns the code.
int showResult(TransferResult code);
// Said before code 11 when the port has no line attached.
std::string notWiredText(int port);
// The message on row 24 with its sound, then a key or kResultShownMs;
// unattended (kUnattendedName set by the caller: a script, the auto
// dialler), 1 s after success and 2 s after a failure.
inline constexpr const char* kUnattendedName = "HALVERIN_UNATTENDED";
inline constexpr pc::clock::Ms kResultShownMs = 3000;
void showFinalMessage(TransferResult code);

}  // namespace xhal
