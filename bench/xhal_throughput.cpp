// Throughput of xhal against lrzsz, printed as figures (not a test):
//  1. 4 MiB sent over a pty (socat, unpaced) to rx -c, by xhal and by lrzsz's
//     own sx, in 1K blocks (SX -K against sx -k) and in 128-byte CRC blocks
//     (SX -C against sx).
//  2. 4 MiB received over a pty from sx, by xhal and by lrzsz's own rx, in
//     1K blocks (RX -K against rx -c, from sx -k) and in CRC blocks (RX -C
//     against rx -c, from sx).
//     Each case runs xhal and lrzsz in turn for a number of rounds and prints
//     the medians: wall time, CPU per MiB (the near side's, from the kernel's
//     child accounting) and the ratios xhal / lrzsz. For the 1K cases also the
//     system calls per byte of each program (perf stat, in a run of its own so
//     the timed runs are not disturbed).
//  3. 256 KB sent in 1K mode over a tcp: line paced at 19200 bit/s (pace=on)
//     to rx, against the line's limit (1024 data bytes per 1029 block bytes +
//     1 ACK, 10 bits a character).
// Needs socat and lrzsz (perf for the system calls).
// Usage: bench_xhal_throughput [MiB for parts 1 and 2] [KB for part 3] [rounds]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool waitFor(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::vector<char> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file as a receiver keeps it: padded with 1Ah to a multiple of 128.
bool sameAsSent(const fs::path& sent, const fs::path& received) {
    std::vector<char> data = readAll(sent);
    while (data.size() % 128 != 0) data.push_back(0x1A);
    return data == readAll(received);
}

// Starts socat with the peer on its far side; its pid goes to pidFile.
void startSocat(const fs::path& dir, const std::string& near, const std::string& peer) {
    run("cd " + dir.string() + " && (socat " + near + " EXEC:'" + peer + "' 2>/dev/null & echo $! > socat.pid)");
}

void waitSocat(const fs::path& dir) {
    const std::string pid = "$(cat " + (dir / "socat.pid").string() + ")";
    run("for i in $(seq 100); do kill -0 " + pid + " 2>/dev/null || exit 0; sleep 0.1; done; kill " + pid);
}

struct Transfer {
    double seconds = 0;
    double cpuSeconds = 0;  // the near side's user + system time
    int code = -1;
    bool fileOk = false;
};

double childCpuSeconds() {
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// One transfer over a fresh socat pty: peer on the far side, command (run in
// dir, the pty as "tty") on the near side. lessSeconds: the time xhal shows
// its final message. The peer is socat's child, not ours, so the children's
// CPU time is the near side's (and its shell's) alone.
Transfer transfer(const fs::path& dir, const std::string& peer, const std::string& command, const fs::path& sent,
                  const fs::path& received, double lessSeconds) {
    fs::remove(received);
    fs::remove(dir / "tty");
    startSocat(dir, "pty,raw,echo=0,link=tty", peer);
    waitFor(dir / "tty");
    // The link appears before socat has started the peer: give it a moment, so
    // that neither program's first handshake byte goes unheard.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpuBefore = childCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    Transfer t;
    t.code = run("cd " + dir.string() + " && " + command);
    t.seconds = seconds(start) - lessSeconds;
    t.cpuSeconds = childCpuSeconds() - cpuBefore;
    waitSocat(dir);
    t.fileOk = sameAsSent(sent, received);
    return t;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Medians of rounds; the first failed run instead, if any.
struct Runs {
    std::vector<Transfer> all;
    Transfer summary() const {
        for (const Transfer& t : all)
            if (t.code != 0 || !t.fileOk) return t;
        Transfer m = all.empty() ? Transfer{} : all.front();
        std::vector<double> wall, cpu;
        for (const Transfer& t : all) {
            wall.push_back(t.seconds);
            cpu.push_back(t.cpuSeconds);
        }
        m.seconds = median(wall);
        m.cpuSeconds = median(cpu);
        return m;
    }
};

// System calls the near side's command makes (perf stat), or -1.
long syscallsOf(const fs::path& dir, const std::string& peer, const std::string& command) {
    if (run("command -v perf >/dev/null") != 0) return -1;
    fs::remove(dir / "tty");
    startSocat(dir, "pty,raw,echo=0,link=tty", peer);
    waitFor(dir / "tty");
    const fs::path counts = dir / "perf.txt";
    run("cd " + dir.string() + " && perf stat -x, -e raw_syscalls:sys_enter -o " + counts.string() + " sh -c '" +
        command + "' 2>/dev/null");
    waitSocat(dir);
    std::ifstream in(counts);
    std::string line;
    while (std::getline(in, line))
        if (line.find("raw_syscalls:sys_enter") != std::string::npos) return std::atol(line.c_str());
    return -1;
}

void report(const std::string& what, double mebibytes, const Transfer& xhal, const Transfer& lrzsz, long xhalCalls,
            long lrzszCalls, double bytes) {
    std::printf("%s: xhal %.2f s, %.3f s CPU per MiB (exit %d, %s); lrzsz %.2f s, %.3f s CPU per MiB (exit %d, %s); "
                "ratio xhal / lrzsz: time %.2f, CPU %.1f",
                what.c_str(), xhal.seconds, xhal.cpuSeconds / mebibytes, xhal.code, xhal.fileOk ? "file ok" : "FILE DIFFERS",
                lrzsz.seconds, lrzsz.cpuSeconds / mebibytes, lrzsz.code, lrzsz.fileOk ? "file ok" : "FILE DIFFERS",
                xhal.seconds / lrzsz.seconds, lrzsz.cpuSeconds > 0 ? xhal.cpuSeconds / lrzsz.cpuSeconds : 0.0);
    if (xhalCalls >= 0 || lrzszCalls >= 0)
        std::printf("; system calls per byte: xhal %.4f, lrzsz %.4f", xhalCalls < 0 ? -1.0 : static_cast<double>(xhalCalls) / bytes,
                    lrzszCalls < 0 ? -1.0 : static_cast<double>(lrzszCalls) / bytes);
    std::printf("\n");
    std::fflush(stdout);
}

// One comparison: xhal's command and lrzsz's, each against its own peer.
struct Case {
    std::string what;
    std::string xhalPeer, xhalCommand, xhalReceived;
    std::string lrzszPeer, lrzszCommand, lrzszReceived;
    bool countCalls = false;
};

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 4;
    const long kilobytes = argc > 2 ? std::atol(argv[2]) : 256;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    const fs::path xhal = fs::canonical("/proc/self/exe").parent_path() / "xhal";
    if (run("command -v socat >/dev/null && command -v sx >/dev/null && command -v rx >/dev/null") != 0) {
        std::puts("needs socat and lrzsz (sx, rx)");
        return 1;
    }
    char dirTemplate[] = "/tmp/xhal_bench_XXXXXX";
    const fs::path dir = ::mkdtemp(dirTemplate);
    std::mt19937 random(1);
    {
        std::ofstream out(dir / "src.bin", std::ios::binary);
        for (long i = 0; i < megabytes * 1024 * 1024; ++i) out.put(static_cast<char>(random()));
        std::ofstream small(dir / "small.bin", std::ios::binary);
        for (long i = 0; i < kilobytes * 1024; ++i) small.put(static_cast<char>(random()));
    }
    // Unattended: the closing message stays 1 s (taken off the times below).
    const std::string env = "HALVERIN_HEADLESS=1 HALVERIN_UNATTENDED=1 HALVERIN_COM1=";

    const double bytes = static_cast<double>(megabytes) * 1024 * 1024;
    const std::string xhalOn = env + (dir / "tty").string() + " " + xhal.string();
    const std::string mib = std::to_string(megabytes) + " MiB";
    const std::string lrzszOnTty = " <tty >tty 2>/dev/null";
    const Case cases[] = {
        {"send " + mib + ", 1K blocks, unpaced pty", "rx -c out.bin", xhalOn + " SX -K src.bin >/dev/null 2>&1", "out.bin",
         "rx -c out.bin", "sx -k src.bin" + lrzszOnTty, "out.bin", true},
        {"send " + mib + ", CRC blocks, unpaced pty", "rx -c out.bin", xhalOn + " SX -C src.bin >/dev/null 2>&1", "out.bin",
         "rx -c out.bin", "sx src.bin" + lrzszOnTty, "out.bin", false},
        {"receive " + mib + ", 1K blocks, unpaced pty", "sx -k src.bin", xhalOn + " RX -K in.bin >/dev/null 2>&1", "in.bin",
         "sx -k src.bin", "rx -c in2.bin" + lrzszOnTty, "in2.bin", true},
        {"receive " + mib + ", CRC blocks, unpaced pty", "sx src.bin", xhalOn + " RX -C in.bin >/dev/null 2>&1", "in.bin",
         "sx src.bin", "rx -c in2.bin" + lrzszOnTty, "in2.bin", false},
    };
    int xhalCode = 0;
    for (const Case& c : cases) {
        Runs xhalRuns, lrzszRuns;
        // Interleaved, so that a busy spell of the machine falls on both.
        for (int round = 0; round < rounds; ++round) {
            xhalRuns.all.push_back(transfer(dir, c.xhalPeer, c.xhalCommand, dir / "src.bin", dir / c.xhalReceived, 1.0));
            lrzszRuns.all.push_back(transfer(dir, c.lrzszPeer, c.lrzszCommand, dir / "src.bin", dir / c.lrzszReceived, 0));
        }
        const Transfer x = xhalRuns.summary();
        if (xhalCode == 0 && (x.code != 0 || !x.fileOk)) xhalCode = x.code != 0 ? x.code : 1;
        report(c.what + " (medians of " + std::to_string(rounds) + " rounds)", static_cast<double>(megabytes), x,
               lrzszRuns.summary(), c.countCalls ? syscallsOf(dir, c.xhalPeer, c.xhalCommand) : -1,
               c.countCalls ? syscallsOf(dir, c.lrzszPeer, c.lrzszCommand) : -1, bytes);
    }

    // 3. 19200 bit/s over tcp: against the line's limit.
    const int port = freePort();
    startSocat(dir, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "rx -c out3.bin");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const int tcpCode = run("cd " + dir.string() + " && " + env + "tcp:127.0.0.1:" + std::to_string(port) + ",pace=on " +
                            xhal.string() + " BAUD 19200 SX -K small.bin >/dev/null 2>&1");
    const double tcpSeconds = seconds(start) - 1.0;
    waitSocat(dir);
    const double smallBytes = static_cast<double>(kilobytes) * 1024;
    const double limit = 19200.0 / 10 * 1024 / (1029 + 1);
    std::printf("%ld KB, 1K blocks, tcp at 19200 bit/s: %.2f s, %.0f data bytes/s, line limit %.0f, %.1f %% (exit %d, %s)\n",
                kilobytes, tcpSeconds, smallBytes / tcpSeconds, limit, 100.0 * smallBytes / tcpSeconds / limit,
                tcpCode, sameAsSent(dir / "small.bin", dir / "out3.bin") ? "file ok" : "FILE DIFFERS");
    fs::remove_all(dir);
    return xhalCode == 0 && tcpCode == 0 ? 0 : 1;
}
