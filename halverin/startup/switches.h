#pragma once
// The command-line switches, read once at start-up.
#include <string>
#include <string_view>
#include <vector>

namespace halverin {

// What one command-line parameter names: leading "-" and then "/" removed,
// the first four characters upper-cased decide, the text after "=" is the value.
enum class Switch { none, fast, first, noChecking, autoDial, directory, help };
struct SwitchWord {
    Switch which = Switch::none;
    bool hasValue = false;  // an "=" was given
    std::string value;
};
SwitchWord classifySwitch(std::string_view parameter);

// The auto dialler control file AUTO[=name] gives: programPath + name (the
// current control file name without "="), ".AUT" added when it holds no ".".
std::string autoControlFileName(std::string_view programPath, const SwitchWord& word, std::string_view current);
// DIR=name: the name as given, ".PHN" added when it holds no ".".
std::string directoryFileName(std::string_view value);

// The words are HELP or ? and nothing else.
bool helpSwitchAlone(const std::vector<std::string>& words);
// Reads the switches once, after the configuration is loaded. HELP or ? as
// the only parameter shows the switch page and ends the program.
void parseCommandLine(const std::vector<std::string>& words);
// Linux spellings, before anything else: --help and -h show the switch page,
// --version the program's name and version; both end the program (code 0).
void handleLinuxOptions(const std::vector<std::string>& words);
// The switch page's lines as printed on standard output.
std::vector<std::string> switchHelpLines();

}  // namespace halverin
