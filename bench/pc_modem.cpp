// The built-in modem's data path: bytes per second from a loopback peer to
// the DTE and back, raw and telnet, with the socket read one byte at a time
// as the UART takes it (the fastest UART rate needs 11 520 bytes/s).
//   bench_pc_modem [megabytes]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pc/line/line.h"

namespace {

using Steady = std::chrono::steady_clock;

// Port 0, left by the zeroed address, lets the kernel choose a free port, which getsockname then
// reads back for the dial string. Since the socket listens before this returns, a call can connect
// before the peer thread has reached accept.
int listenLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// One turn of the line's event loop. The same vector goes to poll and to service, so service sees
// the results poll wrote into it; with no descriptors to watch, the turn does not sleep at all.
void pump(pc::LineBackend& line, int pollMs) {
    line.flush();
    std::vector<pollfd> fds;
    line.addPollFds(fds, true, true);
    if (!fds.empty()) poll(fds.data(), fds.size(), pollMs);
    line.service(fds);
}

std::unique_ptr<pc::LineBackend> dial(int port) {
    std::string error;
    auto line = pc::openModemBackend("modem", 1, error);
    line->setControl(true, true);
    const std::string command = "ATDT127.0.0.1:" + std::to_string(port) + "\r";
    for (char c : command) line->transmitByte(static_cast<std::uint8_t>(c));
    line->flush();
    std::string got;
    while (got.find("CONNECT") == std::string::npos) {
        pump(*line, 10);
        std::uint8_t b = 0;
        while (line->receiveByte(b)) got += static_cast<char>(b);
    }
    // The line end is looked for from CONNECT onwards, since the text before it can hold line ends
    // of its own.
    while (got.find("\r\n", got.find("CONNECT")) == std::string::npos) {
        std::uint8_t b = 0;
        if (line->receiveByte(b)) got += static_cast<char>(b);
    }
    return line;
}

void run(bool telnet, std::size_t size) {
    int port = 0;
    const int server = listenLoopback(port);
    std::string payload(size, 'x');
    // Only the letters a to z are sent, so no byte equals telnet's 255 and none needs doubling on
    // the wire.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::thread peer([&]() {
        const int fd = accept(server, nullptr, nullptr);
        if (telnet) {
            const unsigned char willEcho[] = {255, 251, 1};
            send(fd, willEcho, sizeof willEcho, 0);
        }
        for (std::size_t at = 0; at < payload.size();) {
            // send may take less than it was offered, so the position advances by what it reports.
            const ssize_t n = send(fd, payload.data() + at, payload.size() - at, 0);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        // Then read back what the DTE sends and discard the telnet opening.
        std::vector<char> buffer(65536);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    auto line = dial(port);
    const auto start = Steady::now();
    std::size_t received = 0;
    while (received < size) {
        std::uint8_t b = 0;
        if (line->receiveByte(b)) {
            ++received;
        } else {
            // Polling happens only when no byte is ready, so its cost is shared by all the bytes
            // one turn brings in.
            pump(*line, 10);
        }
    }
    const double inSeconds = std::chrono::duration<double>(Steady::now() - start).count();
    const auto outStart = Steady::now();
    for (std::size_t i = 0; i < size + (telnet ? 15 : 0); ++i) {
        while (!line->canTransmit()) pump(*line, 10);
        line->transmitByte(static_cast<std::uint8_t>('a' + i % 26));
    }
    // The outward time stops when flush returns, not when the peer has read the last byte; the
    // join below waits for that.
    line->flush();
    const double outSeconds = std::chrono::duration<double>(Steady::now() - outStart).count();
    peer.join();
    close(server);
    // Sizes are binary but the rates decimal: 8 << 20 is 8388608 bytes, which in 0.5 s prints as
    // 16.78 MB/s.
    std::printf("%-7s remote to DTE %8.2f MB/s   DTE to remote %8.2f MB/s\n", telnet ? "telnet" : "raw",
                static_cast<double>(size) / inSeconds / 1e6, static_cast<double>(size) / outSeconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 8;
    run(false, megabytes << 20);
    run(true, megabytes << 20);
    return 0;
}
