/*
 * Builds the emulated PC's serial side from environment settings and takes it down again. Each
 * port's setting becomes a line backend owned by the UART model, and the BIOS data area is then
 * rewritten to list the ports that have one. Ports are numbered from 1 in the public calls and
 * from 0 in the UART model. Around a child process, the lines are handed over first and taken back
 * afterwards.
 */
#include "pc/core/machine.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>

#include "pc/core/bios.h"
#include "pc/core/cpu.h"
#include "pc/line/trace.h"
#include "pc/core/uart.h"
#include "pc/core/wait.h"

namespace pc {
namespace {

constexpr const char* kDefaults[uart::kPorts] = {"modem", "none", "none", "none"};

std::vector<std::string> problems;  // of the last powerOn

void setComTable() {
    // A port without a backend gets address 0, so its slot stays in place and later ports keep
    // their numbers.
    for (int i = 0; i < uart::kPorts; ++i)
        bios::pokeWord(0x40, static_cast<std::uint16_t>(2 * i), uart::backendOf(i) ? uart::kBase[i] : 0);
    // Equipment word bits 11-9: number of serial ports.
    int count = 0;
    for (int i = 0; i < uart::kPorts; ++i) count += uart::backendOf(i) != nullptr;
    const std::uint16_t equipment = bios::peekWord(0x40, 0x10);
    // The old count is masked out first and the other equipment bits are kept; two ports give 2 <<
    // 9 = 0x0400.
    bios::pokeWord(0x40, 0x10, static_cast<std::uint16_t>((equipment & ~0x0E00) | (count << 9)));
}

// Every line but a device path is virtual; of devices, a pty is (its slave
// majors are 136-143), a serial port is not.
bool virtualLine(const std::string& value) {
    if (value.rfind('/', 0) != 0) return true;
    struct stat st {};
    // Anything after a comma in the value is cut off before the lookup. A path that cannot be
    // examined counts as not virtual.
    if (::stat(value.substr(0, value.find(',')).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

}  // namespace

void resetMachine() {
    uart::detachAll();
    resetCpu();
    bios::resetDataArea();
    addDevice(&uart::device());
    setComTable();
}

void powerOn() {
    resetMachine();
    trace::open(std::getenv("HALVERIN_TRACE"));
    problems.clear();
    if (const char* at = std::getenv("HALVERIN_CLOCK"); !clock::applyClockSetting(at)) {
        problems.push_back(std::string("HALVERIN_CLOCK=") + at + ": not a time of day (HH:MM or HH:MM:SS); the clock is not moved");
        std::fprintf(stderr, "%s\n", problems.back().c_str());
    }
    for (int i = 0; i < uart::kPorts; ++i) {
        const std::string name = "HALVERIN_COM" + std::to_string(i + 1);
        const char* set = std::getenv(name.c_str());
        const std::string value = set ? set : kDefaults[i];
        std::string error;
        std::unique_ptr<LineBackend> backend = openLineBackend(value, i + 1, error);
        // A null backend with an empty error is a port left out on purpose, so nothing is
        // reported.
        if (!backend && !error.empty()) {
            problems.push_back(name + "=" + value + ": " + error + "; COM" + std::to_string(i + 1) +
                               " is not available");
            std::fprintf(stderr, "%s\n", problems.back().c_str());
            trace::event(i + 1, name + "=" + value + ": " + error);
        } else if (backend) {
            trace::event(i + 1, "attached " + value);
        }
        // A null backend is passed on too and leaves the port empty. The wire flag has to follow,
        // because attaching creates a new UART with the flag off.
        uart::attach(i, std::move(backend));
        uart::setVirtualWire(i, virtualLine(value));
    }
    setComTable();
}

const std::vector<std::string>& lineProblems() { return problems; }

void powerOff() {
    uart::detachAll();
    removeDevice(&uart::device());
    trace::close();
}

// A port outside the range is ignored and its backend destroyed. The device is added here again
// because powerOff removes it.
void attachLine(int port, std::unique_ptr<LineBackend> backend) {
    if (port < 1 || port > uart::kPorts) return;
    addDevice(&uart::device());
    uart::attach(port - 1, std::move(backend));
    setComTable();
}

// The UART keeps ownership, so the pointer is good only until that port is attached again or
// detached. A port out of range gives null.
LineBackend* lineOf(int port) {
    return uart::backendOf(port - 1);
}

void setWindowSize(int port, int columns, int rows) {
    if (LineBackend* line = lineOf(port)) line->setWindowSize(columns, rows);
}

void handLinesToChild(std::vector<std::string>& environment, std::vector<int>& inheritFds) {
    for (int i = 0; i < uart::kPorts; ++i) {
        const std::string prefix = "HALVERIN_COM" + std::to_string(i + 1) + "=";
        // Entries already present are removed so the child sees one value per port; the "=" in the
        // prefix keeps COM1 from matching COM10.
        std::erase_if(environment, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
        LineBackend* line = uart::backendOf(i);
        // What the program has written goes out ahead of the child.
        if (line) uart::flushTransmitter(i);
        // A port the parent does not have is none for the child too (not its default).
        const std::string value = line ? line->handOver(inheritFds) : "none";
        environment.push_back(prefix + value);
        if (line) trace::event(i + 1, "handed to child as " + value);
    }
    trace::flush();
}

void takeLinesBack() {
    for (int i = 0; i < uart::kPorts; ++i) {
        if (LineBackend* line = uart::backendOf(i)) {
            line->takeBack();
            trace::event(i + 1, "taken back");
        }
    }
}

}  // namespace pc
