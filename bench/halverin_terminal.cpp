// Terminal mode figures: CPU use while idle (real clock, built-in modem on
// COM1, nothing arriving); the time to display 1 MB arriving at 57600 bit/s
// (virtual clock, so the line's own pace costs no time): the virtual time it
// took against the line's limit, the real time the program needed, and the
// bytes lost; and over a real pty on the real clock, ANSI text flooding in at
// full speed (unpaced) and 1 MiB paced at 57600 bit/s (pace=on): CPU of the
// program's thread per MiB, and bytes lost.
// Usage: bench_halverin_terminal [idle seconds] [flood MiB] [paced KiB] [virtual MB run: 1 or 0]
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/serial/serial.h"
#include "halverin/terminal/terminal_mode.h"
#include "halverin/testing/fake_line.h"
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
    getrusage(RUSAGE_THREAD, &usage);  // the program's thread, not a peer's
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

// ANSI text: colour changes every few characters, a cursor move and a clear
// now and then, lines of varying length.
std::string ansiText(std::size_t bytes) {
    std::string text;
    std::uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    while (text.size() < bytes) {
        const std::uint32_t r = next();
        if (r % 97 == 0) text += "\x1b[2J\x1b[H";
        if (r % 13 == 0) text += "\x1b[" + std::to_string(1 + r % 24) + ";" + std::to_string(1 + r % 70) + "H";
        text += "\x1b[" + std::to_string(r % 2) + ";3" + std::to_string(r % 8) + "m";
        for (std::uint32_t i = 0; i < 3 + r % 6; ++i) text += static_cast<char>('a' + next() % 26);
        if (r % 5 == 0) text += "\r\n";
    }
    text.resize(bytes);
    return text;
}

// What the display shows of text, counted as the capture sees it.
long shownBytesOf(const std::string& text) {
    long shown = 0;
    static long* counter = nullptr;
    counter = &shown;
    halverin::displayFeeds.captureByte = [](std::uint8_t) { ++*counter; };
    halverin::resetDisplay();
    for (char c : text) halverin::receiveByte(static_cast<std::uint8_t>(c));
    halverin::resetDisplay();
    halverin::displayFeeds.captureByte = nullptr;
    return shown;
}

// The far end of the pty: writes the text as fast as the kernel takes it,
// holding off while the program has sent XOFF; closes when told to (the
// program then sees the line hang up and the call end).
struct PtyPeer {
    int master = -1;
    std::string text;
    std::atomic<bool> go{false}, written{false}, hangUp{false};
    std::thread thread;
    void run() {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::size_t at = 0;
        bool held = false;
        while (!hangUp) {
            pollfd p{master, static_cast<short>(POLLIN | (at < text.size() && !held ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (p.revents & POLLIN) {
                char buffer[256];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] == 0x13) held = true;
                    if (buffer[i] == 0x11) held = false;
                }
            }
            if ((p.revents & POLLOUT) && !held && at < text.size()) {
                const ssize_t n = ::write(master, text.data() + at, std::min<std::size_t>(4096, text.size() - at));
                if (n > 0) at += static_cast<std::size_t>(n);
                if (at == text.size()) written = true;
            }
        }
        ::close(master);
    }
};

long ptyShown = 0;

// Terminal mode on COM1 = a pty (unpaced, or with pace=on at 57600 bit/s),
// the text arriving once terminal mode is up; the call ends when the peer
// hangs up after everything has been shown.
void ptyRun(const char* what, std::size_t bytes, bool paced) {
    pc::clock::useReal();
    pc::resetMachine();
    int slave = -1;
    char name[128];
    static PtyPeer* peer = nullptr;
    PtyPeer far;
    peer = &far;
    if (::openpty(&far.master, &slave, name, nullptr, nullptr) != 0) {
        std::printf("%s: no pty\n", what);
        return;
    }
    std::string error;
    std::unique_ptr<pc::LineBackend> line = pc::openLineBackend(std::string(name) + (paced ? ",pace=on" : ""), 1, error);
    ::close(slave);
    if (!line) {
        std::printf("%s: %s\n", what, error.c_str());
        return;
    }
    pc::attachLine(1, std::move(line));
    setUp();
    halverin::configuration.directoryDefaults.baudRate = 57600;
    halverin::configuration.modemStrings.portLocked = true;
    far.text = ansiText(bytes);
    static long expected = 0;
    expected = shownBytesOf(far.text);
    ptyShown = 0;
    far.thread = std::thread([&far] { far.run(); });

    static double cpu0 = 0;
    static std::chrono::steady_clock::time_point wall0, wallEnd;
    static Timer start, end;
    start.atMs = pc::clock::nowMs() + 1500;  // after the port's start-up discard
    start.action = [] {
        halverin::resetDisplay();
        halverin::displayFeeds.captureByte = [](std::uint8_t) { ++ptyShown; };
        cpu0 = cpuSeconds();
        wall0 = std::chrono::steady_clock::now();
        peer->go = true;
        return true;
    };
    end.intervalMs = 50;
    end.atMs = pc::clock::nowMs() + 1600;
    end.action = [] {
        static int quiet = 0;
        static long shownBefore = 0;
        if (!peer->hangUp) {
            // Everything written and shown, or written and nothing more coming for 2 s.
            quiet = ptyShown == shownBefore ? quiet + 1 : 0;
            shownBefore = ptyShown;
            if (!peer->written || (ptyShown < expected && quiet < 40)) return false;
            wallEnd = std::chrono::steady_clock::now();
            peer->hangUp = true;
            return false;
        }
        quiet = 0;
        ui::scriptKeys({27});
        return true;
    };
    pc::addDevice(&start);
    pc::addDevice(&end);
    double cpu = 0;
    halverin::runTerminalMode();
    cpu = cpuSeconds() - cpu0;
    pc::removeDevice(&start);
    pc::removeDevice(&end);
    halverin::displayFeeds.captureByte = nullptr;
    halverin::serialClose(true);
    far.hangUp = true;
    far.thread.join();
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    const double wall = std::chrono::duration<double>(wallEnd - wall0).count();
    std::printf("%s: %.2f MiB in %.2f s, %.3f s CPU (%.3f s per MiB), shown %ld of %ld characters, lost %ld\n", what,
                mib, wall, cpu, cpu / mib, ptyShown, expected, expected - ptyShown);
}

}  // namespace

int main(int argc, char** argv) {
    double idleSeconds = 10;
    if (argc > 1) idleSeconds = std::atof(argv[1]);
    const long floodMiB = argc > 2 ? std::atol(argv[2]) : 10;
    const long pacedKiB = argc > 3 ? std::atol(argv[3]) : 1024;
    const bool virtualRun = argc > 4 ? std::atoi(argv[4]) != 0 : true;
    ui::terminal::startHeadless();
    if (virtualRun) displayMegabyte();
    if (floodMiB > 0) ptyRun("ANSI flood over a pty, unpaced", static_cast<std::size_t>(floodMiB) << 20, false);
    if (pacedKiB > 0) ptyRun("ANSI over a pty paced at 57600 bit/s", static_cast<std::size_t>(pacedKiB) << 10, true);
    idleCpu(idleSeconds);
    pc::clock::useReal();
    return 0;
}
