#pragma once
// Power-on and wiring of the emulated PC.
#include <memory>
#include <string>
#include <vector>

#include "pc/line/line.h"

namespace pc {

// Reads HALVERIN_COM1..4 (COM1 defaults to "modem", the others to "none") and
// HALVERIN_TRACE, builds the UARTs, interrupt controllers and BIOS data area.
// Bad values are reported on standard error and the port reads as none.
void powerOn();
// The bad values powerOn found, one line each as it reported them
// ("HALVERIN_COM2=/dev/ttyS9: cannot open ...; COM2 is not available").
const std::vector<std::string>& lineProblems();
// Tears everything down (tests call powerOn/attach again afterwards).
void powerOff();

// Tests: reset to a machine with no lines, then attach backends per port (1-4).
void resetMachine();
void attachLine(int port, std::unique_ptr<LineBackend> backend);
LineBackend* lineOf(int port);
// Tells the line of a port (1-4) the size of the program's screen; a port
// without a line, or a line that cannot pass it on, ignores it.
void setWindowSize(int port, int columns, int rows);

// Around a child process: every attached line stops being read and names the
// environment entries (HALVERIN_COMn=...) and descriptors the child inherits.
void handLinesToChild(std::vector<std::string>& environment, std::vector<int>& inheritFds);
void takeLinesBack();

}  // namespace pc
