/*
 * Turns the words of the command line into global settings at start-up. classifySwitch reads one
 * word into a SwitchWord without touching shared state; parseCommandLine walks the words in order
 * and writes what they mean into the global flags, configuration and supportFiles, with the two
 * file name helpers building the names for AUTO and DIR=. handleLinuxOptions is a separate pass
 * that compares whole words and leaves the process on a match. The help text of both passes comes
 * from switchHelpLines.
 */
#include "halverin/startup/switches.h"

#include <cstdio>
#include <cstdlib>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/directory/directory.h"
#include "halverin/messages/exit_handler.h"
#include "halverin/messages/help.h"
#include "halverin/shell/shell.h"
#include "pc/dos/dos.h"
#include "ui/text.h"

namespace halverin {

namespace {

constexpr std::size_t kSwitchLetters = 4;

// The extension test looks at the last component only: a dot in a directory
// ("/home/j.smith/") is no extension.
bool holdsDot(std::string_view name) { return !pc::dos::splitPath(name).extension.empty(); }

void printLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// The order of the two loops matters: "-/fast" loses both signs and is FAST, while "/-fast" keeps
// its "-" and matches nothing. Text after the fourth character is not compared, so "nocheck" and
// "NOCHECKING" both give NOCH.
SwitchWord classifySwitch(std::string_view parameter) {
    while (!parameter.empty() && parameter.front() == '-') parameter.remove_prefix(1);
    while (!parameter.empty() && parameter.front() == '/') parameter.remove_prefix(1);
    SwitchWord word;
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos) {
        word.hasValue = true;
        word.value = std::string(parameter.substr(equals + 1));
    }
    // The "=" counts as one of the four characters, which is why "DIR=" is a key and a bare DIR is
    // no switch. A "?" has to be the whole word, since anything after it makes the key longer.
    const std::string key = ui::upperCase(parameter.substr(0, std::min(kSwitchLetters, parameter.size())));
    if (key == "FAST") word.which = Switch::fast;
    else if (key == "FIRS") word.which = Switch::first;
    else if (key == "NOCH") word.which = Switch::noChecking;
    else if (key == "AUTO") word.which = Switch::autoDial;
    else if (key == "DIR=") word.which = Switch::directory;
    else if (key == "?" || key == "HELP") word.which = Switch::help;
    return word;
}

// The pieces are joined as they stand, so programPath must end in its separator: "/p/" and MONDAY
// give "/p/MONDAY.AUT". An empty value after "=" still counts as given and yields "/p/.AUT".
std::string autoControlFileName(std::string_view programPath, const SwitchWord& word, std::string_view current) {
    std::string name = std::string(programPath) + (word.hasValue ? word.value : std::string(current));
    if (!holdsDot(name)) name += ".AUT";
    return name;
}

std::string directoryFileName(std::string_view value) {
    std::string name(value);
    if (!holdsDot(name)) name += ".PHN";
    return name;
}

bool helpSwitchAlone(const std::vector<std::string>& words) {
    return words.size() == 1 && classifySwitch(words.front()).which == Switch::help;
}

void parseCommandLine(const std::vector<std::string>& words) {
    for (const std::string& parameter : words) {
        const SwitchWord word = classifySwitch(parameter);
        switch (word.which) {
            case Switch::fast: switchFast = true; break;
            case Switch::first: configuration.showReadMeFlag = true; break;
            case Switch::noChecking: switchNoChecking = true; break;
            case Switch::autoDial:
                supportFiles.autoDial =
                    autoControlFileName(configuration.programPath, word, supportFiles.autoDial);
                autoDiallerSession = true;
                switchAuto = true;
                break;
            case Switch::directory:
                // No program path is put in front here, unlike AUTO. The directory module is told
                // as well, so that it opens the same file that supportFiles names.
                supportFiles.directory = directoryFileName(word.value);
                setDirectoryFileName(supportFiles.directory.str());
                break;
            case Switch::help:
                // Among other words HELP has no effect. The exit text has to be set first, because
                // showing the page ends the program.
                if (helpSwitchAlone(words)) {
                    // The page stays readable on the terminal once it has been given back.
                    std::string text;
                    for (const std::string& line : switchHelpLines()) text += line + "\n";
                    setExitText(text);
                    showSwitchHelp();
                }
                break;
            case Switch::none: break;
        }
    }
}

std::vector<std::string> switchHelpLines() {
    std::vector<std::string> lines = {std::string(kProgramVersionText), "", "  VALID PROGRAM SWITCHES :", ""};
    for (std::string_view line : kSwitchHelpLines) lines.push_back("  " + std::string(line));
    return lines;
}

// Words are compared whole and in lower case, and the first match in word order decides. HELP and
// ? pass through untouched to parseCommandLine.
void handleLinuxOptions(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h") {
            printLines(switchHelpLines());
            std::exit(0);
        }
        if (word == "--version") {
            printLines({std::string(kProgramVersionText)});
            std::exit(0);
        }
    }
}

}  // namespace halverin
