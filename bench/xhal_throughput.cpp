// Throughput of xhal against lrzsz, printed as figures (not a test):
//  1. 4 MB sent in 1K mode over a pty (socat, unpaced) to rx, by xhal and by
//     lrzsz's own sx; the ratio of the two times.
//  2. 256 KB sent in 1K mode over a tcp: line paced at 19200 bit/s to rx,
//     against the line's limit (1024 data bytes per 1029 block bytes + 1 ACK,
//     10 bits a character).
// Needs socat and lrzsz. Usage: bench_xhal_throughput [MB for part 1] [KB for part 2]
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

    // 1. xhal -> rx and sx -> rx over a pty, 1K blocks.
    startSocat(dir, "pty,raw,echo=0,link=tty1", "rx -c out1.bin");
    waitFor(dir / "tty1");
    auto start = std::chrono::steady_clock::now();
    const int xhalCode = run("cd " + dir.string() + " && " + env + (dir / "tty1").string() + ",pace=off " + xhal.string() +
                             " SX -K src.bin >/dev/null");
    const double xhalSeconds = seconds(start) - 1.0;  // less the second the final message stays
    waitSocat(dir);

    startSocat(dir, "pty,raw,echo=0,link=tty2", "rx -c out2.bin");
    waitFor(dir / "tty2");
    start = std::chrono::steady_clock::now();
    const int sxCode = run("cd " + dir.string() + " && sx -k src.bin <tty2 >tty2 2>/dev/null");
    const double sxSeconds = seconds(start);
    waitSocat(dir);

    const double bytes = static_cast<double>(megabytes) * 1024 * 1024;
    std::printf("%ld MB, 1K blocks, pty: xhal %.2f s (%.0f bytes/s, exit %d, %s), sx %.2f s (%.0f bytes/s, exit %d, %s)\n",
                megabytes, xhalSeconds, bytes / xhalSeconds, xhalCode,
                sameAsSent(dir / "src.bin", dir / "out1.bin") ? "file ok" : "FILE DIFFERS", sxSeconds,
                bytes / sxSeconds, sxCode, sameAsSent(dir / "src.bin", dir / "out2.bin") ? "file ok" : "FILE DIFFERS");
    std::printf("time ratio xhal / sx: %.2f\n", xhalSeconds / sxSeconds);

    // 2. 19200 bit/s over tcp: against the line's limit.
    const int port = freePort();
    startSocat(dir, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "rx -c out3.bin");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    start = std::chrono::steady_clock::now();
    const int tcpCode = run("cd " + dir.string() + " && " + env + "tcp:127.0.0.1:" + std::to_string(port) + " " +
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
