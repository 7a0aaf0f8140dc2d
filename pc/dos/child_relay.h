#pragma once
// A child program that talks on its standard input and output (lrzsz's sz and
// rz, for instance) instead of driving the UART: it gets one port's line
// there. A real tty is opened for it directly; any other connected line (a
// built-in modem call, a tcp: cable, a line inherited from a parent) is
// relayed by this process while the child runs, with the line's telnet
// coding (255 doubled on a telnet call, bytes unchanged on a raw one). Its
// standard error stays the terminal. A port without a connection gives the
// child /dev/null. The line is taken back when the child ends, whatever way
// it ends.
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos_env.h"

namespace pc::dos {

// runProgram with the line of port (1-4) on the child's standard input and
// output; the child's HALVERIN_COMn for that port reads "none". Same results.
int runProgramOnLine(std::string_view dosName, const std::vector<std::string>& args, const EnvironmentBlock& env,
                     int port);

// Bytes the last relay passed each way (benchmarks, tests).
struct RelayCounts {
    long long toChildBytes = 0;
    long long fromChildBytes = 0;
};
RelayCounts lastRelayCounts();

}  // namespace pc::dos
