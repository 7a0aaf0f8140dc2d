// xhal: sends or receives one file by Xmodem on a serial port whose modem is
// already connected, and reports the outcome as its exit code.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "ui/terminal.h"
#include "xhal/driver.h"
#include "xhal/screen.h"
#include "xhal/transfer_port.h"

namespace {

// A run-time fault: release the port and the terminal, then die of the signal.
void releaseOnFault(int signalNumber) {
    xhal::closePort();
    ui::terminal::restoreForSignal();
    ::raise(signalNumber);  // the handler was reset on entry
}

void installSignalHandlers() {
    // SIGTERM and SIGHUP: the serial unit's exit handler (installed by the program).
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = releaseOnFault;
    action.sa_flags = SA_RESETHAND;
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(fault, &action, nullptr);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // An uncaught exception: the serial unit's handler closes the port, then this gives the terminal back.
    std::set_terminate([] {
        ui::terminal::restoreForSignal();
        std::abort();
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    installSignalHandlers();
    pc::powerOn();
    ui::terminal::start();
    const int code = xhal::runProgram(words);
    // What is left on the screen (the usage screen) stays on the console, as
    // it would after a DOS program ends.
    ui::terminal::stop();
    xhal::printScreenToConsole();
    return code;
}
