// A board's first screen of 1 MB of ANSI text at connect, on the real clock:
// a directory entry (ANSI) dialled through the built-in modem to a loopback
// board that sends the screen the moment it accepts, against the same bytes
// sent a second after it accepts. From carrier (the board's accept) to the
// last byte shown: wall time and the program thread's CPU, and the bytes
// shown of those sent. The board hangs up after the screen, which ends the
// session once everything has been read.
// Usage: bench_halverin_first_screen [KiB]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/directory/directory.h"
#include "halverin/display/display.h"
#include "halverin/serial/serial.h"
#include "halverin/terminal/dialling.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/uart.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string ansiScreen(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "\x1b[1;3" + std::to_string(1 + i % 7) + "m" + std::to_string(100000 + i) + " ";
        text += std::string(60, static_cast<char>('A' + i % 26)) + "\x1b[0m\r\n";
    }
    return text;
}

long shownBytes = 0;
Clock::time_point lastShown;
double cpuAtLastShown = 0;

struct Run {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long shown = 0;
};

Run call(const std::string& screen, long expectedShown, int delayMs) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    Clock::time_point accepted;
    std::thread board([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        accepted = Clock::now();
        if (fd < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        for (std::size_t at = 0; at < screen.size();) {
            const ssize_t n = ::send(fd, screen.data() + at, screen.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });

    pc::resetMachine();
    std::string error;
    std::unique_ptr<pc::LineBackend> modem = pc::openLineBackend("modem", 1, error);
    if (!modem) {
        std::printf("no built-in modem (%s)\n", error.c_str());
        std::exit(1);
    }
    pc::attachLine(1, std::move(modem));
    pc::uart::setVirtualWire(0, true);
    halverin::configuration = halverin::defaultConfiguration("/tmp/");
    halverin::configuration.soundEnabled = false;
    halverin::configuration.logEnabled = false;
    halverin::serialInitBuffers(4096, 4096, 0, 0, 0);
    for (int port = 1; port <= 4; ++port) halverin::serialSetPortAddress(port, -1, -1, -1);
    halverin::session = halverin::SessionState{};
    halverin::directoryTable = halverin::DirectoryTable{};
    halverin::directoryTable.count = 1;

    halverin::DirectoryEntry entry = halverin::makeDefaultEntry();
    halverin::setField(entry.name, "BENCH BOARD");
    halverin::setField(entry.number, "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    entry.baudRate = 57600;
    entry.terminalType = 1;
    entry.numberOfCalls = 5;  // no new-system question
    halverin::TagMarks tags{};
    bool keepDialling = true;
    std::uint8_t resultCode = 0;

    shownBytes = 0;
    halverin::displayFeeds.captureByte = [](std::uint8_t) {
        ++shownBytes;
        lastShown = Clock::now();
        cpuAtLastShown = threadCpuSeconds();
    };
    // CPU from the dial on; the dialling's own waits cost next to nothing.
    const double cpu0 = threadCpuSeconds();
    halverin::dialEntry(entry, tags, 1, keepDialling, resultCode);
    halverin::displayFeeds.captureByte = nullptr;
    halverin::serialClose(true);
    board.join();
    ::close(listener);

    Run r;
    r.wallSeconds = std::chrono::duration<double>(lastShown - accepted).count();
    r.cpuSeconds = cpuAtLastShown - cpu0;
    r.shown = shownBytes;
    if (shownBytes != expectedShown) std::printf("  (shown %ld of %ld)\n", shownBytes, expectedShown);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const long kib = argc > 1 ? std::atol(argv[1]) : 1024;
    pc::clock::useReal();
    ui::terminal::startHeadless();
    const std::string screen = ansiScreen(static_cast<std::size_t>(kib) * 1024);
    // What the display shows of it: the characters without the sequences.
    long expected = 0;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b') {
            while (i < screen.size() && screen[i] != 'm') ++i;
            continue;
        }
        ++expected;
    }
    expected += static_cast<long>(std::string_view("\r\nNO CARRIER\r\n").size());  // the modem's, after the hang-up
    for (const int delayMs : {0, 1000}) {
        const Run r = call(screen, expected, delayMs);
        std::printf("%ld KiB first screen %s: carrier to last byte shown %.2f s wall, %.2f s CPU (from the dial); "
                    "%ld of %ld characters shown\n",
                    kib, delayMs == 0 ? "sent at connect      " : "sent 1 s after connect", r.wallSeconds,
                    r.cpuSeconds, r.shown, expected);
    }
    return 0;
}
