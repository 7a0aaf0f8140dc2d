// The wait: CPU used by a process blocked in it, and how soon a byte that
// arrives on a line reaches the program's interrupt routine.
//   bench_pc_wait [idle-seconds]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr std::uint16_t kCom1 = 0x3F8;

double cpuSeconds() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

std::atomic<long long> writtenAtNs{0};
long long readAtNs = 0;
int bytesRead = 0;

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

void receiveHandler() {
    while (!(pc::inb(kCom1 + 2) & 1)) {
        if (pc::inb(kCom1 + 5) & 1) {
            pc::inb(kCom1);
            readAtNs = nowNs();
            ++bytesRead;
        }
    }
    pc::outb(0x20, 0x20);
}

// COM1 on the slave side of a pty, 57600 8N1, received-data interrupts on.
void setUpPort(const std::string& path, std::uint8_t fifoControl) {
    // Close the previous line first: closing puts the device's settings back.
    pc::resetMachine();
    std::string error;
    auto line = pc::openLineBackend(path, 1, error);
    if (!line) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
    }
    pc::attachLine(1, std::move(line));
    pc::setVector(0x0C, receiveHandler);
    pc::outb(kCom1 + 3, 0x80);
    pc::outb(kCom1, 2);
    pc::outb(kCom1 + 1, 0);
    pc::outb(kCom1 + 3, 0x03);
    pc::outb(kCom1 + 2, fifoControl);
    pc::outb(kCom1 + 4, 0x0B);
    pc::outb(0x21, static_cast<std::uint8_t>(pc::inb(0x21) & ~0x10));
    pc::outb(kCom1 + 1, 0x01);
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    int master = -1, slave = -1;
    char name[128];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    setUpPort(name, 0x00);

    // 1. Idle: blocked in the wait with a live line attached and nothing arriving.
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Steady::now();
    pc::waitMs(idleSeconds * 1000);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Steady::now() - wallBefore).count();
    std::printf("idle wait: %.1f s blocked, %.4f s CPU = %.4f %% of one core\n", wall, cpuUsed,
                100.0 * cpuUsed / wall);

    // 2. Wake-up latency: a byte written to the pty master at random moments,
    // timed until the interrupt routine has read it from the UART. Without
    // FIFOs the byte interrupts at once; with the receive FIFO at trigger level
    // 14 a lone byte is reported by the time-out after four character times
    // (0.7 ms at 57600 bit/s), as on a 16550.
    for (const std::uint8_t fifoControl : {std::uint8_t{0x00}, std::uint8_t{0xC1}}) {
        setUpPort(name, fifoControl);
        constexpr int kSamples = 300;
        std::vector<double> latencyUs;
        latencyUs.reserve(kSamples);
        std::thread writer([&] {
            for (int i = 0; i < kSamples; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(3000 + (i * 7919) % 5000));
                writtenAtNs = nowNs();
                (void)!::write(master, "x", 1);
                while (writtenAtNs.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (int i = 0; i < kSamples; ++i) {
            const int before = bytesRead;
            while (bytesRead == before) pc::waitUntil(pc::clock::nowMs() + 1000);
            latencyUs.push_back(static_cast<double>(readAtNs - writtenAtNs.load()) / 1000.0);
            writtenAtNs = 0;
        }
        writer.join();
        std::sort(latencyUs.begin(), latencyUs.end());
        std::printf(
            "byte wake-up latency over a pty, FIFO %s (%d samples): median %.0f us, 99th percentile %.0f us, "
            "max %.0f us\n",
            fifoControl ? "on, trigger 14" : "off", kSamples, latencyUs[kSamples / 2],
            latencyUs[kSamples * 99 / 100], latencyUs.back());
    }
    // 3. Streaming: CPU used while bytes arrive back to back at 57600 bit/s
    // (5760 characters a second, each paced by the UART), FIFO off and on.
    for (const std::uint8_t fifoControl : {std::uint8_t{0x00}, std::uint8_t{0xC1}}) {
        setUpPort(std::string(name) + ",pace=on", fifoControl);
        constexpr int kSeconds = 2;
        const std::string chunk(5760 / 10, 'y');
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            pollfd p{master, POLLOUT, 0};
            while (!stop) {
                // Keep the pty full, a tenth of a second ahead.
                if (::poll(&p, 1, 20) > 0) (void)!::write(master, chunk.data(), chunk.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const int before = bytesRead;
        const double cpu0 = cpuSeconds();
        const auto streamStart = Steady::now();
        pc::waitMs(kSeconds * 1000);
        const double cpu = cpuSeconds() - cpu0;
        const double seconds = std::chrono::duration<double>(Steady::now() - streamStart).count();
        stop = true;
        writer.join();
        std::printf(
            "receiving at 57600 bit/s, FIFO %s: %.0f characters/s, %.1f %% of one core (incl. the writer)\n",
            fifoControl ? "on" : "off", (bytesRead - before) / seconds, 100.0 * cpu / seconds);
    }
    pc::resetMachine();
    ::close(master);
    ::close(slave);
    return 0;
}
