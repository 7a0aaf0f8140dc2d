#pragma once
// The environment marker HALDCMD of the program's own shell, the temporary
// shell, and runChild, which starts every child program
// (the shell and the transfer programs) with the line handed over.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos_env.h"

namespace halverin {

inline constexpr std::size_t kChildProgramMax = 79;
inline constexpr int kChildNotFound = 512;

inline constexpr std::string_view kShellMarkerName = "HALDCMD";
inline constexpr std::string_view kOnlinePrompt = "[HV ON-LINE!] $p$g";
inline constexpr std::string_view kOfflinePrompt = "[HV] $p$g";
inline constexpr std::string_view kOnlineShellNotice = "  YOU ARE ON LINE!  ";
inline constexpr std::string_view kShellTopLine = "  Enter EXIT to return to HALVERIN...  ";

// --- Environment ---

// The process environment holds HALDCMD with a non-empty value.
bool isAlreadyRunning();
// By the upper-cased name (a trailing "=" allowed); empty when absent or the name is empty.
std::string getEnvironmentValue(const pc::dos::EnvironmentBlock& block, std::string_view name);
// Replaces or adds the variable (an empty value removes it); false, unchanged,
// when the name is empty or there is no room.
bool setEnvironmentValue(pc::dos::EnvironmentBlock& block, std::string_view name, std::string_view value);
void markShellEnvironment();
void clearShellEnvironment();

// The prompt a POSIX shell shows for a DOS prompt text ($p path, $g ">",
// $l "<", $b "|", $q "=", $$ "$", $_ line end; other $x dropped).
std::string posixPrompt(std::string_view dosPrompt);

// --- Child programs ---

// How a child gets the port's line: through the emulated port (XHAL, a shell:
// HALVERIN_COMn in its environment) or on its standard input and output.
enum class ChildLine { handedOver, onStandardIo };

// Runs program (empty: the command processor) with its argument words; the
// screen is cleared first. Returns the exit code 0-255 (128 + n when ended
// by signal n), or 512 when the program cannot be found: error 31 names it
// (its name and extension joined by "."), or, for the command processor, a
// message on the screen and a key wait.
int runChild(std::string_view program, const std::vector<std::string>& args,
             ChildLine line = ChildLine::handedOver);

// The temporary shell from the main menu and ALT-D.
void shellToOs();

}  // namespace halverin
