// Zmodem through the built-in modem, printed as figures (not a test): a file
// sent by lrzsz's sz on a loopback "BBS" is received by rz run as a child
// with the modem call relayed on its standard input and output (the path a
// HALVERIN download takes: ATDT over the emulated UART, then the hand-over),
// against sz -> rz over a plain socat pty pair. The ratio of the two times.
// Needs socat and lrzsz. Usage: bench_pc_relay [MB] [runs]
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"
#include "pc/dos/child_relay.h"
#include "pc/dos/dos_env.h"
#include "pc/line/line.h"

namespace {

namespace fs = std::filesystem;
// Base of the UART's registers: offset 0 is data, 1 interrupt enable, 3 line control, 4 modem
// control and 5 line status.
constexpr std::uint16_t kCom1 = 0x3F8;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A file that cannot be opened gives an empty string, so a missing download differs from any
// payload that is not empty.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A BBS that answers one call on a loopback port by running sz -b on it.
struct Bbs {
    int listener = -1;
    int port = 0;
    // The forked child turns into sz by exec and keeps this pid, so waiting for it waits for the
    // sender to finish.
    pid_t pid = -1;
};

// The socket is already listening when the fork happens, so a call dialled straight after the
// return is queued even if the child has not yet called accept. The caller must reap pid and close
// listener.
Bbs startBbs(const fs::path& dir) {
    Bbs b;
    b.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(b.listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(b.listener, 1);
    socklen_t length = sizeof a;
    ::getsockname(b.listener, reinterpret_cast<sockaddr*>(&a), &length);
    b.port = ntohs(a.sin_port);
    b.pid = ::fork();
    if (b.pid == 0) {
        const int conn = ::accept(b.listener, nullptr, nullptr);
        // _exit leaves the child without flushing output buffers copied from the parent, which
        // would print their text twice.
        if (conn < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(conn, 0);
        ::dup2(conn, 1);
        ::execlp("sz", "sz", "-b", "-q", "send.bin", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return b;
}

// Bit 5 of the line status says the transmit register is empty; waiting for it before each byte
// keeps one byte from overwriting another.
void sendToModem(std::string_view text) {
    for (char c : text) {
        while (!(pc::inb(kCom1 + 5) & 0x20)) pc::waitMs(1);
        pc::outb(kCom1, static_cast<std::uint8_t>(c));
    }
}

// The limit counts passes of 1 ms each, so 10000 is about ten seconds or somewhat more. Text split
// over several passes is still found, because got keeps everything read so far.
bool receiveFromModem(std::string_view text, int timeoutMs) {
    std::string got;
    for (int waited = 0; got.find(text) == std::string::npos && waited < timeoutMs; ++waited) {
        while (pc::inb(kCom1 + 5) & 0x01) got += static_cast<char>(pc::inb(kCom1));
        pc::waitMs(1);
    }
    return got.find(text) != std::string::npos;
}

// One download through the built-in modem; seconds from the child's start, or -1.
double throughModem(const fs::path& bbsDir, const fs::path& receiveDir) {
    pc::resetMachine();
    std::string error;
    auto modem = pc::openModemBackend("modem", 1, error);
    if (!modem) return -1;
    pc::attachLine(1, std::move(modem));
    pc::outb(kCom1 + 3, 0x80);  // 57600 bit/s, 8N1, DTR and RTS on
    // While bit 7 of line control is set, offsets 0 and 1 are the divisor: 115200 / 2 = 57600. The
    // 0x03 written afterwards clears that bit, so that offset 0 carries data again.
    pc::outb(kCom1, 2);
    pc::outb(kCom1 + 1, 0);
    pc::outb(kCom1 + 3, 0x03);
    pc::outb(kCom1 + 4, 0x0B);
    const Bbs bbs = startBbs(bbsDir);
    sendToModem("ATDT raw:127.0.0.1:" + std::to_string(bbs.port) + "\r");
    if (!receiveFromModem("CONNECT", 10000)) return -1;
    // rz stores the file in the directory it inherits, so the whole process moves there before the
    // child starts.
    if (::chdir(receiveDir.c_str()) != 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    // The final 1 is the line the modem was attached to above. With -y, rz overwrites the send.bin
    // an earlier run left in the same directory.
    const int result = pc::dos::runProgramOnLine("rz", {"-b", "-q", "-y"}, pc::dos::makeEnvironmentBlock(), 1);
    const double took = seconds(start);
    ::waitpid(bbs.pid, nullptr, 0);
    ::close(bbs.listener);
    pc::resetMachine();
    return result == 0 ? took : -1;
}

// The comparison path: socat joins two ptys, with sz on one and rz on the other, and no modem or
// relay between them.
double throughPtyPair(const fs::path& bbsDir, const fs::path& receiveDir) {
    const fs::path a = receiveDir / "pty-a", b = receiveDir / "pty-b";
    const pid_t socat = ::fork();
    if (socat == 0) {
        // Raw mode without echo keeps the terminal layer from changing binary bytes or sending
        // them back to their writer.
        const std::string left = "pty,raw,echo=0,link=" + a.string(), right = "pty,raw,echo=0,link=" + b.string();
        ::execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // socat creates the links some time after the fork; this waits up to 500 x 10 ms = 5 s for
    // both, outside the timed part.
    for (int i = 0; i < 500 && !(fs::exists(a) && fs::exists(b)); ++i) ::usleep(10000);
    // sz runs in the background and rz in front. r keeps rz's exit status across the wait for sz,
    // so the status returned is the receiver's.
    const std::string command = "cd " + bbsDir.string() + " && { sz -b -q send.bin <" + a.string() + " >" +
                                a.string() + " & cd " + receiveDir.string() + " && rz -b -q -y <" + b.string() +
                                " >" + b.string() + "; r=$?; wait; exit $r; }";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    // Read before socat is stopped, so that ending it does not count.
    const double took = seconds(start);
    ::kill(socat, SIGTERM);
    ::waitpid(socat, nullptr, 0);
    return status == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 4;
    // At least one run is made, so both best times are replaced by measured ones before the ratio
    // is printed.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path top = fs::temp_directory_path() / ("bench-relay-" + std::to_string(::getpid()));
    const fs::path bbsDir = top / "bbs", viaModem = top / "modem", viaPty = top / "pty";
    for (const fs::path& d : {bbsDir, viaModem, viaPty}) fs::create_directories(d);
    std::string data(static_cast<std::size_t>(megabytes) * 1024 * 1024, '\0');
    // The fixed seed gives the same bytes at every start, so figures for equal sizes can be
    // compared.
    std::mt19937 random(1);
    for (char& c : data) c = static_cast<char>(random());
    // The temporary stream closes at the end of this statement, so the file is complete before sz
    // opens it.
    std::ofstream(bbsDir / "send.bin", std::ios::binary) << data;

    double bestModem = 1e9, bestPty = 1e9;
    for (int run = 0; run < runs; ++run) {
        const double m = throughModem(bbsDir, viaModem);
        const double p = throughPtyPair(bbsDir, viaPty);
        // A time counts only if the received file matches the payload byte for byte.
        if (m < 0 || fileBytes(viaModem / "send.bin") != data) {
            std::printf("built-in modem run %d failed\n", run + 1);
            return 1;
        }
        if (p < 0 || fileBytes(viaPty / "send.bin") != data) {
            std::printf("pty pair run %d failed\n", run + 1);
            return 1;
        }
        std::printf("run %d: built-in modem + relay %.2f s, socat pty pair %.2f s\n", run + 1, m, p);
        bestModem = std::min(bestModem, m);
        bestPty = std::min(bestPty, p);
    }
    const pc::dos::RelayCounts counts = pc::dos::lastRelayCounts();
    // A ratio above 1 means the relay was slower: 0.50 s against 0.40 s gives 1.25.
    std::printf("%d MB Zmodem download, best of %d: relay %.2f s, pty pair %.2f s, ratio %.2f "
                "(relayed %lld bytes to rz, %lld from it)\n",
                megabytes, runs, bestModem, bestPty, bestModem / bestPty, counts.toChildBytes, counts.fromChildBytes);
    fs::remove_all(top);
    return 0;
}
