#pragma once
// A child program that talks on its standard input and output (lrzsz's sz and
// rz, for instance) instead of driving the UART: it gets one port's line
// there. A real tty is opened for it directly; any other connected line (a
// built-in modem call, a tcp: cable, a line inherited from a parent) is
// relayed by this process while the child runs, with the line's telnet
// coding (255 doubled on a telnet call, bytes unchanged on a raw one). Its
// standard error stays the terminal unless a watch takes it. A port without a connection gives the
// child /dev/null. The line is taken back when the child ends, whatever way
// it ends.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos_env.h"

namespace pc::dos {

// runProgram with the line of port (1-4) on the child's standard input and
// output; the child's HALVERIN_COMn for that port reads "none". Same results.
int runProgramOnLine(std::string_view dosName, const std::vector<std::string>& args, const EnvironmentBlock& env,
                     int port);

// Around a relayed child: with childText set, its standard error comes there
// as it is written and the terminal stays this program's while it runs; when
// keyFd is readable keys runs, and its true interrupts the child (SIGINT, as
// Ctrl-C at its terminal would).
// started runs as the child is about to start.
struct RelayWatch {
    std::function<void()> started;
    std::function<void(std::string_view text)> childText;
    int keyFd = -1;
    std::function<bool()> keys;
};
void setRelayWatch(RelayWatch watch);

// Bytes the next relayed child reads before the line's (received by this
// program before the child was started).
void setRelayInputPrefix(std::string bytes);

// Bytes the last relay passed each way (benchmarks, tests).
struct RelayCounts {
    long long toChildBytes = 0;
    long long fromChildBytes = 0;
};
RelayCounts lastRelayCounts();

}  // namespace pc::dos
