#pragma once
// A local program as the built-in modem's remote: "exec:COMMAND" runs on a new
// pty whose master is the call's line. The program is its own session on that
// pty (TERM=ansi, the DTE's window size); carrier lasts while it runs, and a
// hang-up ends it with SIGHUP (SIGKILL after a grace time) and reaps it.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "pc/core/clock.h"

namespace pc::modem {

// The number that reaches the demo board shipped beside the program.
inline constexpr const char* kDemoNumber = "DEMO";
inline constexpr const char* kDemoBoardName = "demoboard";
// How long an ended program has for SIGHUP before it gets SIGKILL.
inline constexpr clock::Ms kExecEndGraceMs = 2000;

// COMMAND split into words, no shell involved: blanks separate words; double
// or single quotes group (the quotes go); a backslash makes the next
// character plain, except inside single quotes. False for an open quote or a
// backslash at the end, or no words at all.
bool splitCommandWords(std::string_view command, std::vector<std::string>& words, std::string& error);

// The demo board's command: the program beside this one.
std::string demoBoardCommand();

struct ExecChild {
    pid_t pid = -1;
    int pidFd = -1;                      // readable once it has exited; -1 without pidfd
    clock::Ms killAtMs = clock::kNever;  // SIGKILL then, if it has not gone (ending only)
};

// Starts the program; returns the pty's master (non-blocking) or -1 with error
// set (no such program, no pty).
int execStart(const std::vector<std::string>& words, int columns, int rows, ExecChild& child,
              std::string& error);
void execSetWindowSize(int masterFd, int columns, int rows);
// Reaps it if it has exited; true then (pid becomes -1).
bool execReap(ExecChild& child);
// Hang-up: SIGHUP to its process group; it stays to be reaped (execEnding*).
void execHangUp(ExecChild& child);

// Programs hung up and not reaped yet.
using ExecEnding = std::vector<ExecChild>;
// Reaps those that have gone, SIGKILLs those past their grace time.
void execEndingService(ExecEnding& ending);
clock::Ms execEndingDeadlineMs(const ExecEnding& ending);
// At shutdown: ends and reaps every one (blocks up to the grace time).
void execEndingFinish(ExecEnding& ending);

}  // namespace pc::modem
