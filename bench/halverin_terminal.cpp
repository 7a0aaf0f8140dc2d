// Terminal mode figures: CPU use while idle (real clock, built-in modem on
// COM1, nothing arriving), and the time to display 1 MB arriving at 57600
// bit/s (virtual clock, so the line's own pace costs no time): the virtual
// time it took against the line's limit, the real time the program needed,
// and the bytes lost.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "halverin/config/config.h"
#include "halverin/serial/fake_line.h"
#include "halverin/serial/serial.h"
#include "halverin/terminal/display.h"
#include "halverin/terminal/session.h"
#include "halverin/terminal/terminal_mode.h"
#include "pc/core/clock.h"
#include "pc/line/line.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"

namespace {

using halverin::testing::FakeLine;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wakes the wait at a time, or every intervalMs, and runs an action.
struct Timer : pc::Device {
    pc::clock::Ms atMs = pc::clock::kNever;
    pc::clock::Ms intervalMs = 0;
    bool (*action)() = nullptr;  // true: done, the timer stops
    void addPollFds(std::vector<pollfd>&) override {}
    pc::clock::Ms nextDeadlineMs() override { return atMs; }
    void service(std::span<const pollfd>) override {
        if (pc::clock::readMs() < atMs) return;
        if (action()) {
            atMs = pc::clock::kNever;
        } else {
            atMs = pc::clock::readMs() + intervalMs;
        }
    }
};

void setUp() {
    halverin::configuration = halverin::defaultConfiguration("/tmp/");
    halverin::configuration.soundEnabled = false;
    halverin::configuration.logEnabled = false;
    halverin::serialInitBuffers(4096, 4096, 0, 0, 0);
    for (int port = 1; port <= 4; ++port) halverin::serialSetPortAddress(port, -1, -1, -1);
    halverin::session = halverin::SessionState{};
}

void idleCpu(double seconds) {
    pc::clock::useReal();
    pc::resetMachine();
    std::string error;
    std::unique_ptr<pc::LineBackend> modem = pc::openLineBackend("modem", 1, error);
    if (!modem) {
        std::printf("idle: no built-in modem (%s)\n", error.c_str());
        return;
    }
    pc::attachLine(1, std::move(modem));
    setUp();

    static Timer leave;
    leave.atMs = pc::clock::nowMs() + static_cast<pc::clock::Ms>(seconds * 1000 + 1000);
    leave.action = [] {
        ui::scriptKeys({27});
        return true;
    };
    pc::addDevice(&leave);
    // The first second is start-up (the INITIALISING message); measure the rest.
    static double cpuAtStart = 0;
    static auto wallAtStart = std::chrono::steady_clock::now();
    static Timer mark;
    mark.atMs = pc::clock::nowMs() + 1000;
    mark.action = [] {
        cpuAtStart = cpuSeconds();
        wallAtStart = std::chrono::steady_clock::now();
        return true;
    };
    pc::addDevice(&mark);
    halverin::runTerminalMode();
    const double cpu = cpuSeconds() - cpuAtStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallAtStart).count();
    pc::removeDevice(&leave);
    pc::removeDevice(&mark);
    halverin::serialClose(true);
    std::printf("idle in terminal mode: %.3f s CPU in %.1f s = %.3f %% of one core\n", cpu, wall,
                100.0 * cpu / wall);
}

FakeLine* floodWire = nullptr;
long displayedBytes = 0;

void displayMegabyte() {
    pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
    pc::resetMachine();
    auto line = std::make_unique<FakeLine>();
    floodWire = line.get();
    pc::attachLine(1, std::move(line));
    setUp();
    halverin::configuration.directoryDefaults.baudRate = 57600;
    halverin::configuration.modemStrings.portLocked = true;  // the port stays at 57600

    constexpr long kBytes = 1024 * 1024;
    std::string text;
    for (int i = 0; text.size() < static_cast<std::size_t>(kBytes); ++i) {
        std::string row = "line " + std::to_string(i) + " ";
        while (row.size() < 78) row += static_cast<char>('A' + row.size() % 26);
        text += row + "\r\n";
    }
    text.resize(kBytes);
    // The call comes once terminal mode is up (its start discards what arrives).
    floodWire->at(pc::clock::nowMs() + 2000, [text](FakeLine& l) {
        l.queue(text);
        l.modemLines.carrier = true;
    });
    displayedBytes = 0;
    halverin::displayFeeds.captureByte = [](std::uint8_t) { ++displayedBytes; };

    // Carrier drops once everything has arrived and been shown; then ESC.
    static Timer end;
    end.intervalMs = 100;
    end.atMs = pc::clock::nowMs() + 2100;
    end.action = [] {
        // Quiet for half a second: the UART's FIFO has been read out too.
        static int quietChecks = 0;
        if (!floodWire->incoming.empty() || halverin::serialByteWaiting()) {
            quietChecks = 0;
            return false;
        }
        if (++quietChecks < 5) return false;
        if (floodWire->modemLines.carrier) {
            floodWire->modemLines.carrier = false;
            return false;
        }
        ui::scriptKeys({27});
        return true;
    };
    pc::addDevice(&end);

    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const pc::clock::Ms virtual0 = pc::clock::nowMs();
    halverin::runTerminalMode();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    const double virtualSeconds = static_cast<double>(pc::clock::nowMs() - virtual0) / 1000.0;
    pc::removeDevice(&end);
    halverin::displayFeeds.captureByte = nullptr;
    halverin::serialClose(true);

    const double lineLimit = kBytes * 10.0 / 57600.0;  // start, 8 data and stop bit per byte
    std::printf("1 MB at 57600 bit/s: line limit %.1f s; shown in %.1f s of line time "
                "(the call starts 2 s into terminal mode and ends 0.5 s after the last byte); real time %.2f s (%.2f s CPU, "
                "%.0f x faster than the line); bytes shown %ld of %ld, lost %ld\n",
                lineLimit, virtualSeconds, wall, cpu, lineLimit / wall, displayedBytes, kBytes,
                kBytes - displayedBytes);
}

}  // namespace

int main(int argc, char** argv) {
    double idleSeconds = 10;
    if (argc > 1) idleSeconds = std::atof(argv[1]);
    ui::terminal::startHeadless();
    displayMegabyte();
    idleCpu(idleSeconds);
    pc::clock::useReal();
    return 0;
}
