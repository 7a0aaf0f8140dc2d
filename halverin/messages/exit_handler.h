#pragma once
// The exit handler: on every way out of the program (normal end, error 1, an
// uncaught exception, a fatal signal, SIGTERM/SIGHUP) the serial port is
// closed with DTR dropped and the cursor and terminal are restored; a
// run-time error is reported as error 1 " System error at ... ".
#include <string>
#include <string_view>

namespace halverin {

// Run-time error codes besides the signal number of a fatal signal (and the
// disk read/write codes 100 and 101 of the file services).
inline constexpr int kUncaughtExceptionCode = 217;

// Installs the handler once (later calls do nothing): saves the cursor shape,
// registers with atexit (so it runs before the exit handlers registered
// earlier, which then run in turn), turns uncaught exceptions and the fatal
// signals SEGV, BUS, FPE, ILL and ABRT into run-time errors, ends the program
// through the handler on SIGTERM and SIGHUP (exit code 128 + signal, at the
// next wait; a child program running then is ended first, see
// pc::dos::setEndRequestDescriptor), and ignores SIGINT, SIGQUIT and
// SIGPIPE; SIGXFSZ only makes the write that hit the file-size limit fail.
void installExitHandler();

// The serial driver's release: close the open port with DTR dropped and free
// what the driver holds. Registered by the serial driver; null clears it.
using ExitAction = void (*)();
void setSerialCloseAction(ExitAction action);
// Extra terminal release run before the toolkit's own (which always runs).
void setTerminalRestoreAction(ExitAction action);

// The handler's work, at most once per run: the serial close action, the
// saved cursor shape, the terminal given back, then the exit text (if any)
// written to standard output.
void runExitHandler();

// Text written to standard output once the terminal has been given back
// (the fatal-error lines of error 1).
void setExitText(std::string text);

// " System error at LOCATION Error Code = CODE ".
std::string systemErrorText(std::string_view location, int code);

// A run-time error: the serial port is released, the cursor restored, and the
// error reported as error 1 with the system error text (exit code 1).
[[noreturn]] void runtimeError(int code, std::string_view location);

// Called by the error reporter as a fatal error starts: a further fatal error
// while it is being reported gives the terminal back and ends at once.
void beginFatalError();

// Ends the program through the exit handler with exitCode.
[[noreturn]] void endProgram(int exitCode);

}  // namespace halverin
