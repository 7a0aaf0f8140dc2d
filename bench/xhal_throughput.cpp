// Throughput of xhal against lrzsz, printed as figures (not a test):
//  1. 4 MiB sent in 1K mode over a pty (socat, unpaced) to rx -c, by xhal and
//     by lrzsz's own sx -k; the ratio of the two times (each the better of
//     two runs).
//  2. 4 MiB received in 1K mode over a pty from sx -k, by xhal and by lrzsz's
//     own rx -c; the ratio.
//     For both, the system calls per byte of each program (perf stat, in a
//     run of its own so the timed run is not disturbed).
//  3. 256 KB sent in 1K mode over a tcp: line paced at 19200 bit/s (pace=on)
//     to rx, against the line's limit (1024 data bytes per 1029 block bytes +
//     1 ACK, 10 bits a character).
// Needs socat and lrzsz (perf for the system calls).
// Usage: bench_xhal_throughput [MiB for parts 1 and 2] [KB for part 3]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    int code = -1;
    bool fileOk = false;
};

// One transfer over a fresh socat pty: peer on the far side, command (run in
// dir, the pty as "tty") on the near side. lessSeconds: the time xhal shows
// its final message.
Transfer transfer(const fs::path& dir, const std::string& peer, const std::string& command, const fs::path& sent,
                  const fs::path& received, double lessSeconds) {
    fs::remove(received);
    fs::remove(dir / "tty");
    startSocat(dir, "pty,raw,echo=0,link=tty", peer);
    waitFor(dir / "tty");
    // The link appears before socat has started the peer: give it a moment, so
    // that neither program's first handshake byte goes unheard.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    Transfer t;
    t.code = run("cd " + dir.string() + " && " + command);
    t.seconds = seconds(start) - lessSeconds;
    waitSocat(dir);
    t.fileOk = sameAsSent(sent, received);
    return t;
}

// The faster of two runs (the machine is shared; an lrzsz start-up can miss
// its first handshake and lose seconds).
Transfer bestOfTwo(const fs::path& dir, const std::string& peer, const std::string& command, const fs::path& sent,
                   const fs::path& received, double lessSeconds) {
    const Transfer first = transfer(dir, peer, command, sent, received, lessSeconds);
    const Transfer second = transfer(dir, peer, command, sent, received, lessSeconds);
    if (first.code != 0 || !first.fileOk) return first;
    if (second.code != 0 || !second.fileOk) return second;
    return second.seconds < first.seconds ? second : first;
}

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

void report(const std::string& what, double bytes, const Transfer& xhal, const Transfer& lrzsz, long xhalCalls,
            long lrzszCalls) {
    std::printf("%s: xhal %.2f s (exit %d, %s), lrzsz %.2f s (exit %d, %s); time ratio xhal / lrzsz %.2f; "
                "system calls per byte: xhal %.4f, lrzsz %.4f\n",
                what.c_str(), xhal.seconds, xhal.code, xhal.fileOk ? "file ok" : "FILE DIFFERS", lrzsz.seconds, lrzsz.code,
                lrzsz.fileOk ? "file ok" : "FILE DIFFERS", xhal.seconds / lrzsz.seconds,
                xhalCalls < 0 ? -1.0 : static_cast<double>(xhalCalls) / bytes,
                lrzszCalls < 0 ? -1.0 : static_cast<double>(lrzszCalls) / bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 4;
    const long kilobytes = argc > 2 ? std::atol(argv[2]) : 256;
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
    const std::string env = "HALVERIN_HEADLESS=1 HALVERIN_COM1=";

    const double bytes = static_cast<double>(megabytes) * 1024 * 1024;
    const std::string xhalOn = env + (dir / "tty").string() + " " + xhal.string();
    // 1. xhal -> rx and sx -> rx over a pty, 1K blocks.
    const std::string rx = "rx -c out.bin";
    const Transfer xhalSends = bestOfTwo(dir, rx, xhalOn + " SX -K src.bin >/dev/null", dir / "src.bin", dir / "out.bin", 1.0);
    const Transfer sxSends = bestOfTwo(dir, rx, "sx -k src.bin <tty >tty 2>/dev/null", dir / "src.bin", dir / "out.bin", 0);
    report("send " + std::to_string(megabytes) + " MiB, 1K blocks, unpaced pty", bytes, xhalSends, sxSends, syscallsOf(dir, rx, xhalOn + " SX -K src.bin >/dev/null"),
           syscallsOf(dir, rx, "sx -k src.bin <tty >tty 2>/dev/null"));
    // 2. sx -> xhal and sx -> rx over a pty, 1K blocks.
    const std::string sx = "sx -k src.bin";
    const Transfer xhalReceives = bestOfTwo(dir, sx, xhalOn + " RX -K in.bin >/dev/null", dir / "src.bin", dir / "IN.BIN", 1.0);
    const Transfer rxReceives = bestOfTwo(dir, sx, "rx -c in2.bin <tty >tty 2>/dev/null", dir / "src.bin", dir / "in2.bin", 0);
    report("receive " + std::to_string(megabytes) + " MiB, 1K blocks, unpaced pty", bytes, xhalReceives,
           rxReceives, syscallsOf(dir, sx, xhalOn + " RX -K in.bin >/dev/null"),
           syscallsOf(dir, sx, "rx -c in2.bin <tty >tty 2>/dev/null"));
    const int xhalCode = xhalSends.code != 0 ? xhalSends.code : xhalReceives.code;

    // 3. 19200 bit/s over tcp: against the line's limit.
    const int port = freePort();
    startSocat(dir, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "rx -c out3.bin");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const int tcpCode = run("cd " + dir.string() + " && " + env + "tcp:127.0.0.1:" + std::to_string(port) + ",pace=on " +
                            xhal.string() + " BAUD 19200 SX -K small.bin >/dev/null");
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
