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

// SIGTERM and SIGHUP end the program with the port released (the modem
// control register put back) and the terminal restored.
void endOnSignal(int signalNumber) {
    xhal::closePort();
    ui::terminal::restoreForSignal();
    _exit(128 + signalNumber);
}

// A run-time fault: release the port and the terminal, then die of the signal.
void releaseOnFault(int signalNumber) {
    xhal::closePort();
    ui::terminal::restoreForSignal();
    ::raise(signalNumber);  // the handler was reset on entry
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = endOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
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
