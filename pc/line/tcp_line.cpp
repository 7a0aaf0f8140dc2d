// tcp:HOST:PORT[,pace=on]: a null-modem cable to a TCP peer. Carrier while
// connected; DSR and CTS also before the first connection, as the peer is
// looked for then. The connection is made when the program opens
// the port (its first modem control write with DTR on), as a null-modem peer
// would see it; DTR falling closes it, DTR rising while disconnected connects
// again. Input is read in blocks into a read-ahead that a child taking the
// socket over is given; output is written in one call at the wait's flush.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/line/line.h"
#include "pc/line/read_ahead.h"
#include "pc/line/trace.h"

namespace pc {
namespace {

constexpr std::size_t kMaxPending = 16384;
constexpr std::size_t kWriteBlock = 4096;  // written at once, without waiting for the flush
// How long raising DTR waits for the peer to answer: a program looks for
// carrier as soon as it has opened the port.
constexpr int kConnectOnOpenMs = 5000;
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
    bool paced = false;
    // DTR as the line starts: on, so that a program which keeps DTR as it
    // finds it opens the connection too.
    bool dtr = true;
    bool connectOnOpen = true;  // no connection tried since start or since DTR last fell
    std::string pending;  // written by the UART, not yet taken by the kernel
    ReadAhead readAhead;

    ~TcpLine() override { closeSocket(nullptr); }

    void closeSocket(const char* why) {
        if (fd >= 0) {
            ::close(fd);
            if (why) trace::event(port, std::string("tcp closed: ") + why);
        }
        fd = -1;
        connecting = connected = peerClosing = false;
        pending.clear();
        readAhead.takeAll();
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
            // An urgent byte is a byte of the stream like any other.
            ::setsockopt(s, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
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

    // One read into the read-ahead; the peer closing ends the connection once
    // what it sent has been taken (carrier stays while bytes are held).
    void fill() {
        const ssize_t n = readAhead.fill(fd, true);
        if (n > 0) return;
        if (n == 0) {
            peerClosing = true;
            if (readAhead.empty()) closeSocket("peer closed");
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            trace::error("recv " + setting, errno);
            if (readAhead.empty()) closeSocket("receive failed");
            peerClosing = true;
        }
    }

    bool receiveByte(std::uint8_t& byte) override {
        if (handedOver || readAhead.empty()) return false;
        byte = readAhead.at(0);
        readAhead.drop(1);
        return true;
    }

    std::size_t inputWaiting() override { return handedOver ? 0 : readAhead.size(); }

    bool canTransmit() override { return !connected || pending.size() < kMaxPending; }

    void transmitByte(std::uint8_t byte) override {
        if (!connected || handedOver) return;  // a cable with nobody at the other end
        pending.push_back(static_cast<char>(byte));
        if (pending.size() >= kWriteBlock) flushPending();
    }

    void flush() override {
        if (!handedOver) flushPending();
    }

    bool transmitDrained() override { return handedOver || !connected || pending.empty(); }

    bool pacedByUart() override { return paced; }
    bool answersAtOnce() override { return false; }

    void setControl(bool newDtr, bool) override {
        const bool rising = newDtr && !dtr;
        dtr = newDtr;
        if (handedOver) return;
        if (!dtr) {
            connectOnOpen = true;
            if (fd >= 0) closeSocket("DTR dropped");
        } else if (fd < 0 && (rising || connectOnOpen)) {
            connectOnOpen = false;
            trace::event(port, "DTR raised: connecting to " + host + ":" + portName);
            if (startConnect(nullptr) && connecting) awaitConnection();
        }
    }

    void awaitConnection() {
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        const clock::Ms until = clock::readMs() + kConnectOnOpenMs;
        do {
            const clock::Ms left = until - clock::readMs();
            ready = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        } while (ready < 0 && errno == EINTR);
        if (ready > 0) finishConnect();
    }

    // DSR and CTS: the peer is there, or will be looked for when the port is
    // opened (so a program that checks DSR before it opens the port goes on);
    // carrier while connected.
    ModemLines lines() override {
        ModemLines l;
        l.carrier = connected;
        l.dataSetReady = l.clearToSend = connected || (connectOnOpen && !handedOver);
        return l;
    }

    bool controlLines(bool& outDtr, bool& outRts) override {
        outDtr = outRts = dtr;
        return true;
    }

    void addPollFds(std::vector<pollfd>& fds, bool, bool) override {
        if (fd < 0 || handedOver) return;
        short events = 0;
        if (connecting) {
            events = POLLOUT;
        } else {
            // A read-ahead still half full asks for nothing: the rest, and the end, wait in the kernel.
            if (!peerClosing && readAhead.wantsMore()) events |= POLLIN | POLLRDHUP;
            if (!pending.empty()) events |= POLLOUT;
            // While the peer is closing, the rest is read as the read-ahead has room.
            if (peerClosing) events = static_cast<short>((pending.empty() ? 0 : POLLOUT));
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
            if (p.revents & POLLOUT) flushPending();
            if (fd >= 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) fill();
        }
        // A closing peer: read on as the UART takes what is held, then close.
        if (peerClosing && connected && readAhead.empty()) fill();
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
        std::string value = "fd:" + std::to_string(fd);
        if (!readAhead.empty()) value += ",pending=" + toHex(readAhead.takeAll());
        return value + (paced ? ",pace=on" : "");
    }

    bool awaitsPeer() override { return connecting && !handedOver; }

    void takeBack() override { handedOver = false; }
};

}  // namespace

std::unique_ptr<LineBackend> openTcpBackend(const std::string& setting, int port, std::string& error) {
    auto line = std::make_unique<TcpLine>();
    line->port = port;
    line->setting = setting;
    std::string address = setting.substr(4);
    for (std::size_t comma = address.rfind(','); comma != std::string::npos; comma = address.rfind(',')) {
        const std::string option = address.substr(comma + 1);
        if (option != "pace=on" && option != "pace=off") {
            error = "unknown option " + option + " (pace=on or pace=off)";
            return nullptr;
        }
        line->paced = option == "pace=on";
        address.erase(comma);
    }
    if (!splitHostPort(address, line->host, line->portName)) {
        error = "expected tcp:HOST:PORT";
        return nullptr;
    }
    // A name that cannot be resolved is an error at once; the connection
    // itself is made when the program opens the port.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(line->host.c_str(), line->portName.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve " + line->host + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    ::freeaddrinfo(found);
    return line;
}

}  // namespace pc
