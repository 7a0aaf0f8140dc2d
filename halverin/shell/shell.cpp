/*
 * Starts child programs and the temporary shell, and reads and changes the environment they are
 * given. Both runChild and shellToOs go through runChildWith, which clears the screen, resolves
 * the program and runs it in one of two ways. shellToOs wraps that call in setup and restoration:
 * FIFO, prompts, screen, cursor and marker are changed before the child and put back or set again
 * after it. The environment is the one shared program environment, so a change made for the child
 * lasts until it is undone.
 */
#include "halverin/shell/shell.h"

#include <cstdio>

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/exit_handler.h"
#include "halverin/serial/serial.h"
#include "pc/core/cpu.h"
#include "pc/dos/child_relay.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_exec.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr std::uint8_t kFifoOff = 0x00;
constexpr std::uint8_t kFifoOnTrigger14 = 0xC1;
constexpr int kOnlineNoticeColumn = 38;
constexpr ui::Attr kWhiteOnRed = ui::attr(15, 4);
// Bit 7 of a text attribute, added to the colours to make the notice blink.
constexpr ui::Attr kBlinkFlag = 128;

// What a POSIX shell reads as its prompt beside the DOS PROMPT.
constexpr std::string_view kPosixPromptName = "PS1";

// Takes off one trailing "=", so "path=" becomes "PATH". A lone "=" becomes empty, which the
// callers treat as no name.
std::string upperName(std::string_view name) {
    std::string upper = ui::upperCase(name);
    if (!upper.empty() && upper.back() == '=') upper.pop_back();
    return upper;
}

void setFifoControl(std::uint8_t value) {
    // On a PC serial chip the interrupt id register is read and the FIFO control register written
    // at the same address, hence the register used. With the port closed nothing is written.
    if (serialPort.open) pc::outb(serialPort.interruptIdRegister, value);
}

// The shell's first screen on the real terminal (the program's own screen is
// put away while a child runs): row 1 as drawn, the shell starting on row 3.
std::string shellBannerText(bool online) {
    std::string text = "\x1b[0m\x1b[2J\x1b[H\x1b[1;37;41m" + std::string(kShellTopLine) + "\x1b[0m";
    if (online) {
        // The column is absolute: the notice starts at 38, over the two blanks that end the top
        // line.
        text += "\x1b[1;" + std::to_string(kOnlineNoticeColumn) + "H\x1b[1;5;37;41m" +
                std::string(kOnlineShellNotice) + "\x1b[0m";
    }
    return text + "\r\n\r\n";
}

// The name of a program that was not found, for error 31: name and extension joined by ".".
std::string notFoundName(std::string_view program) {
    const pc::dos::PathParts parts = pc::dos::splitPath(program);
    // The extension comes with its dot, which is dropped before joining; a name without one still
    // gets the dot, as in "FOO.".
    const std::string extension = parts.extension.empty() ? "" : parts.extension.substr(1);
    return parts.name + "." + extension;
}

// Returns the child's result, or 512, which lies outside the exit codes 0-255 and so cannot be
// mistaken for one. Not being found can show up twice, when the name is resolved and when it is
// run, and both lead to the same messages at the end.
int runChildWith(std::string_view program, const std::vector<std::string>& args, ChildLine line,
                 const std::string& bannerText) {
    clearScreen();
    pc::dos::EnvironmentBlock& env = pc::dos::programEnvironment();
    const std::string name = program.empty() ? pc::dos::commandProcessor(env).program : std::string(program);
    int result = kChildNotFound;
    if (!pc::dos::resolveProgram(name, env).empty()) {
        if (line == ChildLine::onStandardIo) {
            const int port = serialPort.open ? serialPort.currentPort : configuration.portNumber;
            result = pc::dos::runProgramOnLine(name, args, env, port);
        } else {
            pc::dos::ChildIo io;
            // The banner is written from this callback and not before runProgram. It is flushed
            // because text left in this process's buffer could appear after the child's own
            // output.
            io.prepare = [&](std::vector<std::string>&, std::vector<int>&) {
                if (!bannerText.empty() && !ui::terminal::headless()) {
                    std::fputs(bannerText.c_str(), stdout);
                    std::fflush(stdout);
                }
                return -1;
            };
            result = pc::dos::runProgram(name, args, env, &io);
        }
        if (result != pc::dos::kRunNotFound) return result;
    }
    if (program.empty()) {
        ui::consoleWrite("Cannot shell to DOS as command processor cannot be found.\r\n");
        ui::consoleWrite("Press any key to return...\r\n");
        (void)ui::readKey();
    } else {
        ErrorReporter(31, notFoundName(program));
    }
    return kChildNotFound;
}

}  // namespace

// Works together with markShellEnvironment: a copy started from the temporary shell inherits the
// marker and finds it here.
bool isAlreadyRunning() { return !getEnvironmentValue(pc::dos::programEnvironment(), kShellMarkerName).empty(); }

std::string getEnvironmentValue(const pc::dos::EnvironmentBlock& block, std::string_view name) {
    const std::string upper = upperName(name);
    if (upper.empty()) return {};
    return pc::dos::getValue(block, upper);
}

bool setEnvironmentValue(pc::dos::EnvironmentBlock& block, std::string_view name, std::string_view value) {
    const std::string upper = upperName(name);
    if (upper.empty()) return false;
    return pc::dos::setValue(block, upper, value);
}

void markShellEnvironment() { setEnvironmentValue(pc::dos::programEnvironment(), kShellMarkerName, "TRUE"); }

// The empty value removes the marker, so isAlreadyRunning is false again once the shell has ended.
void clearShellEnvironment() { setEnvironmentValue(pc::dos::programEnvironment(), kShellMarkerName, ""); }

// For example "[HV] $p$g" becomes "[HV] ${PWD}>"; the path is left for the shell to expand each
// time it shows the prompt.
std::string posixPrompt(std::string_view dosPrompt) {
    std::string out;
    for (std::size_t i = 0; i < dosPrompt.size(); ++i) {
        const char c = dosPrompt[i];
        // A "$" at the very end has no letter after it and is copied as it stands.
        if (c != '$' || i + 1 == dosPrompt.size()) {
            out.push_back(c);
            continue;
        }
        // Stepping past the letter here means that "$$p" gives "$p" and the p is not read as a
        // code.
        switch (dosPrompt[++i]) {
            case 'p': case 'P': out += "${PWD}"; break;
            case 'g': case 'G': out += ">"; break;
            case 'l': case 'L': out += "<"; break;
            case 'b': case 'B': out += "|"; break;
            case 'q': case 'Q': out += "="; break;
            case '$': out += "$"; break;
            case '_': out += "\n"; break;
            default: break;
        }
    }
    return out;
}

int runChild(std::string_view program, const std::vector<std::string>& args, ChildLine line) {
    return runChildWith(program, args, line, {});
}

void shellToOs() {
    const int port = serialPort.open ? serialPort.currentPort : configuration.portNumber;
    // An open port is not enough to count as online; the carrier must be present too.
    const bool online = serialPort.open && serialCarrier(port);
    setFifoControl(kFifoOff);

    pc::dos::EnvironmentBlock& env = pc::dos::programEnvironment();
    // A variable that was not set reads as empty, and setting it back to empty removes it, so both
    // cases are restored by the same call.
    const std::string savedPrompt = getEnvironmentValue(env, "PROMPT");
    const std::string savedPosixPrompt = getEnvironmentValue(env, kPosixPromptName);
    const std::string_view prompt = online ? kOnlinePrompt : kOfflinePrompt;
    setEnvironmentValue(env, "PROMPT", prompt);
    setEnvironmentValue(env, kPosixPromptName, posixPrompt(prompt));

    const ui::Cursor cursor = ui::cursor();
    // Taken before anything is drawn, since clearing the screen and running the child would lose
    // it.
    const ui::Screen saved = ui::saveScreen();
    ui::showCursor(true);
    clearScreen();
    ui::writeText(1, 1, kWhiteOnRed, kShellTopLine);
    if (online) ui::writeText(kOnlineNoticeColumn, 1, kWhiteOnRed | kBlinkFlag, kOnlineShellNotice);
    ui::setTextBackground(0);
    const ui::Attr colour = ui::textAttr();

    // Has to be set before the child starts, because the child gets its environment at that
    // moment.
    markShellEnvironment();
    (void)runChildWith({}, {}, ChildLine::handedOver, shellBannerText(online));
    clearShellEnvironment();
    ui::setTextAttr(colour);
    setEnvironmentValue(env, "PROMPT", savedPrompt);
    setEnvironmentValue(env, kPosixPromptName, savedPosixPrompt);

    ui::restoreScreen(saved);
    ui::setCursor(cursor.column, cursor.row);
    ui::showCursor(cursor.visible);

    std::string programDirectory = configuration.programPath.str();
    // Drops a trailing slash but leaves the root, "/", whole.
    if (programDirectory.size() > 1 && programDirectory.back() == '/') programDirectory.pop_back();
    // Goes to the program's directory, not to the one that was current before the shell.
    if (!pc::dos::ok(pc::dos::changeDirectory(programDirectory))) runtimeError(3, "SHELL");
    // Sets the fixed FIFO value and not an earlier one, as none was saved.
    setFifoControl(kFifoOnTrigger14);
}

}  // namespace halverin
