// tcp:HOST:PORT: a null-modem cable to a TCP peer. Carrier (and DSR, CTS)
// while connected; DTR falling closes the connection, DTR rising while
// disconnected connects again. Bytes are read one at a time, so nothing is
// held here that a child taking the socket over would miss.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/line/line.h"
#include "pc/line/trace.h"

namespace pc {
namespace {

constexpr std::size_t kMaxPending = 4096;
constexpr int kConnectAtOpenMs = 5000;
constexpr int kHandOverDrainMs = 2000;  // how long a hand-over waits for unsent bytes

bool splitHostPort(const std::string& rest, std::string& host, std::string& service) {
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
        host = rest.substr(1, close - 1);
        service = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        host = rest.substr(0, colon);
        service = rest.substr(colon + 1);
    }
    if (host.empty() || service.empty()) return false;
    for (char c : service)
        if (c < '0' || c > '9') return false;
    const long number = std::stol(service);
    return number > 0 && number < 65536;
}

struct TcpLine : LineBackend {
    int port = 0;
    std::string setting, host, portName;
    int fd = -1;
    bool connecting = false;
    bool connected = false;
    bool peerClosing = false;  // read side ended or broken: stop polling, read to the end
    bool handedOver = false;
    bool dtr = true;
    std::string pending;  // written by the UART, not yet taken by the kernel

    ~TcpLine() override { closeSocket(nullptr); }

    void closeSocket(const char* why) {
        if (fd >= 0) {
            ::close(fd);
            if (why) trace::event(port, std::string("tcp closed: ") + why);
        }
        fd = -1;
        connecting = connected = peerClosing = false;
        pending.clear();
    }

    // Starts a non-blocking connection; false when it failed at once.
    bool startConnect(std::string* error) {
        closeSocket(nullptr);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), portName.c_str(), &hints, &found);
        if (rc != 0) {
            const std::string text = "cannot resolve " + host + ": " + ::gai_strerror(rc);
            if (error) *error = text;
            trace::event(port, text);
            return false;
        }
        int lastErrno = 0;
        for (addrinfo* a = found; a; a = a->ai_next) {
            const int s =
                ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (s < 0) {
                lastErrno = errno;
                continue;
            }
            const int one = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
                fd = s;
                connected = true;
                break;
            }
            if (errno == EINPROGRESS) {
                fd = s;
                connecting = true;
                break;
            }
            lastErrno = errno;
            ::close(s);
        }
        ::freeaddrinfo(found);
        if (fd < 0) {
            trace::error("connect " + setting, lastErrno);
            if (error) *error = std::string("cannot connect: ") + std::strerror(lastErrno);
            return false;
        }
        if (connected) trace::event(port, "tcp connected");
        return true;
    }

    void finishConnect() {
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        if (soError == EINPROGRESS || soError == EALREADY) return;
        if (soError != 0) {
            trace::error("connect " + setting, soError);
            closeSocket(nullptr);
            return;
        }
        connecting = false;
        connected = true;
        trace::event(port, "tcp connected");
    }

    void flushPending() {
        while (connected && !pending.empty()) {
            // MSG_DONTWAIT: a child sharing the socket may have cleared O_NONBLOCK.
            const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                pending.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            trace::error("send " + setting, errno);
            closeSocket("send failed");
            return;
        }
    }

    bool receiveByte(std::uint8_t& byte) override {
        if (handedOver || !connected) return false;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 1) return true;
        if (n == 0) {
            closeSocket("peer closed");
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            trace::error("recv " + setting, errno);
            closeSocket("receive failed");
        }
        return false;
    }

    bool canTransmit() override { return !connected || pending.size() < kMaxPending; }

    void transmitByte(std::uint8_t byte) override {
        if (!connected || handedOver) return;  // a cable with nobody at the other end
        pending.push_back(static_cast<char>(byte));
        flushPending();
    }

    void setControl(bool newDtr, bool) override {
        if (newDtr == dtr) return;
        dtr = newDtr;
        if (handedOver) return;
        if (!dtr && fd >= 0) {
            closeSocket("DTR dropped");
        } else if (dtr && fd < 0) {
            trace::event(port, "DTR raised: connecting to " + host + ":" + portName);
            startConnect(nullptr);
        }
    }

    ModemLines lines() override {
        ModemLines l;
        l.carrier = l.dataSetReady = l.clearToSend = connected;
        return l;
    }

    bool controlLines(bool& outDtr, bool& outRts) override {
        outDtr = outRts = connected;
        return true;
    }

    void addPollFds(std::vector<pollfd>& fds, bool wantInput, bool) override {
        if (fd < 0 || handedOver) return;
        short events = 0;
        if (connecting) {
            events = POLLOUT;
        } else {
            if (!peerClosing) events |= POLLRDHUP | (wantInput ? POLLIN : 0);
            if (!pending.empty()) events |= POLLOUT;
            // While the peer is closing, the UART reads to the end when it has room.
            if (peerClosing && !pending.empty()) events = POLLOUT;
            if (events == 0) return;
        }
        fds.push_back({fd, events, 0});
    }

    void service(std::span<const pollfd> fds) override {
        for (const pollfd& p : fds) {
            if (p.fd != fd || p.revents == 0) continue;
            if (connecting) {
                finishConnect();
                continue;
            }
            if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) peerClosing = true;
            if (p.revents & POLLOUT) flushPending();
        }
    }

    std::string handOver(std::vector<int>& inheritFds) override {
        handedOver = true;
        if (fd < 0 || !connected) return "none";
        // The child writes to the same socket: what is still here goes first.
        flushPending();
        for (int waited = 0; connected && !pending.empty() && waited < kHandOverDrainMs; waited += 50) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) > 0) flushPending();
        }
        if (!connected) return "none";
        inheritFds.push_back(fd);
        return "fd:" + std::to_string(fd);
    }

    bool awaitsPeer() override { return connecting && !handedOver; }

    void takeBack() override { handedOver = false; }
};

}  // namespace

std::unique_ptr<LineBackend> openTcpBackend(const std::string& setting, int port, std::string& error) {
    auto line = std::make_unique<TcpLine>();
    line->port = port;
    line->setting = setting;
    if (!splitHostPort(setting.substr(4), line->host, line->portName)) {
        error = "expected tcp:HOST:PORT";
        return nullptr;
    }
    std::string why;
    if (!line->startConnect(&why)) {
        if (why.rfind("cannot resolve", 0) == 0) {
            error = why;
            return nullptr;
        }
        // The cable is there, the peer is not (yet): no carrier, try again when DTR rises.
        std::fprintf(stderr, "COM%d %s: %s; no carrier until DTR rises again\n", port, setting.c_str(),
                     why.c_str());
        line->dtr = false;
        return line;
    }
    if (line->connecting) {
        // At start-up wait a little for the peer to answer.
        pollfd p{line->fd, POLLOUT, 0};
        int ready = 0;
        const clock::Ms until = clock::readMs() + kConnectAtOpenMs;
        do {
            const clock::Ms left = until - clock::readMs();
            ready = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        } while (ready < 0 && errno == EINTR);
        if (ready > 0) line->finishConnect();
        if (!line->connected) {
            std::fprintf(stderr, "COM%d %s: no connection; no carrier until DTR rises again\n", port,
                         setting.c_str());
            line->closeSocket(nullptr);
            line->dtr = false;
        }
    }
    return line;
}

}  // namespace pc
