#pragma once
// Program execution: a program name resolved as DOS did, started with
// fork/execve and its argument words (no shell unless the program is the
// command processor), given the terminal and the serial lines, waited for.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos_env.h"

namespace pc::dos {

inline constexpr int kRunStartFailed = 256;  // found but could not be started
inline constexpr int kRunNotFound = 512;

// The POSIX path of the executable a DOS program name stands for, or empty.
// For one directory: a name with an extension must exist as given (matched
// case-blind); NAME.COM / NAME.EXE also name the executable NAME. A name
// without extension tries NAME.COM, NAME.EXE, then NAME. A candidate counts
// when it is a regular file its user may execute. When nothing is found and
// the name holds no separator, each directory of PATH (from env, split on
// ":", an empty entry meaning the current directory) is tried the same way.
std::string resolveProgram(std::string_view dosName, const EnvironmentBlock& env);

// Runs the program with args (argv[1..]) and env as its whole environment.
// An empty name runs the command processor; when the program is the command
// processor, a first argument "/C" becomes its "-c" and the remaining words,
// joined by blanks, its one command text (quote every substituted value with
// shellQuote first). Steps:
// resolves it, calls the terminal suspend hook, hands the serial lines to the
// child (their environment entries added, only their descriptors and 0-2
// inherited), forks and execs, waits (EINTR retried), takes the lines back
// and calls the resume hook. SIGINT and SIGQUIT are ignored in this process
// while the child runs and have their default action in the child.
// Returns the exit code 0-255; 128 + n for a child ended by signal n;
// kRunNotFound when the program cannot be found (nothing is suspended then);
// kRunStartFailed when it cannot be started (fork or execve failed, e.g. a
// file that is not a valid executable).
int runProgram(std::string_view dosName, const std::vector<std::string>& args, const EnvironmentBlock& env);
// The same with programEnvironment().
int runProgram(std::string_view dosName, const std::vector<std::string>& args);

// What a caller may add around the child. prepare runs once the lines are
// handed over: it may edit the child's environment and inherited descriptors
// and returns a descriptor that becomes the child's standard input and output
// (-1: they stay). wait(pid) replaces the plain wait and returns the child's
// wait status (it must reap the child).
// keepTerminal: the terminal stays the program's while the child runs (it is
// given back and taken again only once the child has ended); errorFd (set by prepare, -1: unchanged) becomes the
// child's standard error and is closed here once the child has it.
struct ChildIo {
    std::function<int(std::vector<std::string>& environment, std::vector<int>& inheritFds)> prepare;
    std::function<int(int pid)> wait;
    bool keepTerminal = false;
    int errorFd = -1;
};
int runProgram(std::string_view dosName, const std::vector<std::string>& args, const EnvironmentBlock& env,
               ChildIo* io);

// Asked to end while a child runs: fd (-1: none) is readable once the program
// has been asked to end (SIGTERM, SIGHUP). The child's wait (the plain one and
// the relay's) watches it and then ends the child with endChild; runProgram
// then takes the lines back, resumes the terminal and services the devices at
// once, where the program's own end request ends it.
void setEndRequestDescriptor(int fd);
int endRequestDescriptor();
// The descriptor is readable now.
bool endRequested();

// Ends a child: SIGTERM, then SIGKILL when it still runs after
// kChildEndGraceMs; reaps it and returns its wait status.
inline constexpr int kChildEndGraceMs = 2000;
int endChild(int pid);
// The plain wait for a child: its wait status once it has ended, or endChild's
// when the end request comes first.
int waitForChild(int pid);

struct CommandProcessor {
    std::string program;          // $COMSPEC, else $SHELL, else /bin/sh
    std::string commandSwitch = "-c";
};
CommandProcessor commandProcessor(const EnvironmentBlock& env);

// Installed by the toolkit: suspend gives the terminal back to the normal
// mode before a child runs, resume takes it again afterwards. Null: nothing.
void setTerminalHandoff(void (*suspend)(), void (*resume)());

// Splits a command line into words at blanks and tabs; double quotes group
// (and are removed).
std::vector<std::string> splitWords(std::string_view commandLine);
// One word quoted for the command processor (POSIX sh single quotes).
std::string shellQuote(std::string_view word);

}  // namespace pc::dos
