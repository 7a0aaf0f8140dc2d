#include "pc/dos/child_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <optional>
#include <utility>

#include "pc/core/clock.h"
#include "pc/dos/dos_exec.h"
#include "pc/line/trace.h"
#include "pc/modem/modem_link.h"

namespace pc::dos {
namespace {

constexpr std::size_t kChunkBytes = 16384;
// Held toward the child or the remote before the other side is read no more.
constexpr std::size_t kMaxQueuedBytes = 65536;
// After the child has ended, how long its last bytes may take to reach the remote.
constexpr int kFinalFlushMs = 2000;
// Without a process descriptor the child's end is looked for this often.
constexpr int kReapPollMs = 50;

RelayCounts counts;
RelayWatch watch;
std::string inputPrefix;

struct Relay {
    modem::Link link;   // the remote, over our own copy of the line's descriptor
    int childFd = -1;   // our end of the child's standard input and output
    int childEnd = -1;  // a copy of the child's end: what it leaves unread stays readable
    std::string toChild;
    bool childClosed = false;   // the child's output has ended
    bool childInputShut = false;
    int errorFd = -1;  // our end of the child's standard error, when watched
    bool interrupted = false;

    ~Relay() {
        if (errorFd >= 0) ::close(errorFd);
        if (childFd >= 0) ::close(childFd);
        if (childEnd >= 0) ::close(childEnd);
        link.returnFd = -1;  // the parent's, which reads it when the line comes back
        modem::linkClose(link);
    }
};

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// "fd:N,rest" with N replaced by copy, a duplicate of it that this process owns.
std::optional<std::string> duplicatedValue(std::string_view value, int& original, int& copy) {
    // The caller has checked the "fd:" prefix. With "fd:7,raw" and a copy numbered 9, original is
    // 7 and the result "fd:9,raw"; "fd:7x" is refused, as the whole number must parse.
    std::string_view rest = value.substr(3);
    const std::size_t comma = rest.find(',');
    const std::string_view number = rest.substr(0, comma);
    int fd = -1;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), fd);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    // At least 3, so the copy cannot land on a standard descriptor.
    copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return std::nullopt;
    original = fd;
    return "fd:" + std::to_string(copy) + std::string(comma == std::string_view::npos ? "" : rest.substr(comma));
}

// The remote's bytes, decoded, toward the child.
void readRemote(Relay& r) {
    std::uint8_t buffer[kChunkBytes];
    const ssize_t n = r.link.isSocket ? ::recv(r.link.fd, buffer, sizeof buffer, MSG_DONTWAIT)
                                      : ::read(r.link.fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        modem::linkDrain(r.link);  // what the remote sent before leaving still goes to the child
        r.toChild += r.link.toTerminal;
        r.link.toTerminal.clear();
        return;
    }
    // receive gets toRemote as well, and what it queues there goes out in the flush below.
    for (ssize_t i = 0; i < n; ++i) telnet::receive(r.link.telnet, buffer[i], r.link.toRemote, r.toChild);
    if (n > 0) {
        // The time of the first held IAC is kept until it is resolved, so later reads do not push
        // the deadline back.
        if (!telnet::holdingIac(r.link.telnet)) {
            r.link.heldSinceMs = clock::kNever;
        } else if (r.link.heldSinceMs == clock::kNever) {
            r.link.heldSinceMs = clock::readMs();
        }
    }
    if (!r.link.toRemote.empty()) modem::linkFlush(r.link);
}

// The child's bytes, coded for the line, toward the remote.
void readChild(Relay& r) {
    std::uint8_t buffer[kChunkBytes];
    const ssize_t n = ::read(r.childFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        r.childClosed = true;
        return;
    }
    counts.fromChildBytes += n;
    // With the remote gone the bytes are still read and counted, then dropped, so the child does
    // not block on a full socket.
    if (!r.link.closed) {
        for (ssize_t i = 0; i < n; ++i) telnet::send(r.link.telnet, buffer[i], r.link.toRemote);
        modem::linkFlush(r.link);
    }
}

void writeChild(Relay& r) {
    while (!r.toChild.empty()) {
        // After a partial send the loop goes on; at EAGAIN the rest stays queued for the next
        // POLLOUT.
        const ssize_t n = ::send(r.childFd, r.toChild.data(), r.toChild.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            counts.toChildBytes += n;
            r.toChild.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        r.toChild.clear();  // the child no longer reads
        return;
    }
}

// What the child wrote on its standard error, to the watch; false at its end.
bool readChildText(Relay& r) {
    char buffer[4096];
    const ssize_t n = ::read(r.errorFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
        ::close(r.errorFd);
        r.errorFd = -1;
        return false;
    }
    if (watch.childText) watch.childText(std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
}

void readLastChildText(Relay& r) {
    for (int i = 0; i < 256 && r.errorFd >= 0; ++i) {
        if (!readChildText(r)) break;
        pollfd p{r.errorFd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
    }
}

int reap(int pid) {
    int status = 0;
    pid_t w = 0;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    return status;
}

bool childEnded(int pid, int& status) {
    pid_t w = 0;
    do {
        w = ::waitpid(pid, &status, WNOHANG);
    } while (w < 0 && errno == EINTR);
    // 0 means still running. An error counts as ended too, or the relay loop would go on for a
    // child that cannot be waited for.
    return w == pid || w < 0;
}

// Sends what the ended child left, for a bounded time.
void finalFlush(Relay& r) {
    if (!r.childClosed) {
        // Whatever the child wrote before it ended is still readable.
        for (int i = 0; i < 1024 && !r.childClosed; ++i) {
            // readChild returns nothing, so an unchanged count is the sign that the socket is
            // empty or closed. The loop takes at most 1024 reads of 16384 bytes, 16 MiB.
            const std::size_t before = static_cast<std::size_t>(counts.fromChildBytes);
            readChild(r);
            if (static_cast<std::size_t>(counts.fromChildBytes) == before) break;
        }
    }
    constexpr int kStepMs = 50;
    // 2000 ms in steps of 50 makes at most 40 rounds; a round that ends early counts in full.
    for (int waited = 0; !r.link.toRemote.empty() && !r.link.closed && waited < kFinalFlushMs; waited += kStepMs) {
        pollfd p{r.link.fd, POLLOUT, 0};
        if (::poll(&p, 1, kStepMs) > 0) modem::linkFlush(r.link);
    }
}

// The ended child's input it did not read, then what was still queued for
// it: back to the parent with the line's telnet state.
void giveBack(Relay& r) {
    std::string unread;
    if (r.childEnd >= 0) {
        char buffer[kChunkBytes];
        for (;;) {
            const ssize_t n = ::recv(r.childEnd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            unread.append(buffer, static_cast<std::size_t>(n));
        }
    }
    unread += r.toChild;
    r.toChild.clear();
    modem::linkGiveBack(r.link, unread);
}

// A child without a relayed line whose standard error is watched.
int waitWatched(Relay& r, int pid) {
    while (r.errorFd >= 0) {
        std::vector<pollfd> fds{{r.errorFd, POLLIN, 0}};
        if (endRequestDescriptor() >= 0) fds.push_back(pollfd{endRequestDescriptor(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (endRequested()) return endChild(pid);
        if (fds[0].revents != 0) readChildText(r);  // ends at the child's end (or its descendants')
    }
    return waitForChild(pid);
}

int relayUntilChildEnds(Relay& r, int pid) {
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        std::vector<pollfd> fds;
        const bool remoteOpen = !r.link.closed && r.link.fd >= 0;
        // Read the remote only once the child has taken what came before, so
        // little is left over when it ends.
        if (remoteOpen) {
            short events = 0;
            if (r.toChild.empty()) events |= POLLIN;
            if (!r.link.toRemote.empty()) events |= POLLOUT;
            fds.push_back(pollfd{r.link.fd, events, 0});
        }
        if (r.childFd >= 0) {
            short events = 0;
            if (!r.childClosed && r.link.toRemote.size() < kMaxQueuedBytes) events |= POLLIN;
            if (!r.toChild.empty()) events |= POLLOUT;
            fds.push_back(pollfd{r.childFd, events, 0});
        }
        if (pidFd >= 0) fds.push_back(pollfd{pidFd, POLLIN, 0});
        if (r.errorFd >= 0) fds.push_back(pollfd{r.errorFd, POLLIN, 0});
        if (watch.keyFd >= 0 && watch.keys) fds.push_back(pollfd{watch.keyFd, POLLIN, 0});
        if (endRequestDescriptor() >= 0) fds.push_back(pollfd{endRequestDescriptor(), POLLIN, 0});

        int timeoutMs = pidFd >= 0 ? -1 : kReapPollMs;
        const clock::Ms held = modem::linkDeadlineMs(r.link);
        if (held != clock::kNever) {
            const clock::Ms left = std::max<clock::Ms>(0, held - clock::readMs());
            timeoutMs = timeoutMs < 0 ? static_cast<int>(left) : std::min<int>(timeoutMs, static_cast<int>(left));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0 && errno != EINTR) break;
        if (endRequested()) {
            if (pidFd >= 0) ::close(pidFd);
            return endChild(pid);
        }

        if (modem::linkTick(r.link)) {
            r.toChild += r.link.toTerminal;
            r.link.toTerminal.clear();
        }
        bool ended = false;
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == r.link.fd && remoteOpen) {
                if (p.revents & POLLOUT) modem::linkFlush(r.link);
                if (p.revents & (POLLIN | POLLHUP | POLLERR)) readRemote(r);
            } else if (p.fd == r.childFd) {
                if (p.revents & POLLOUT) writeChild(r);
                if (p.revents & (POLLIN | POLLHUP | POLLERR)) readChild(r);
            } else if (p.fd == pidFd) {
                ended = true;
            } else if (p.fd == r.errorFd) {
                readChildText(r);
            } else if (p.fd == watch.keyFd && watch.keys && watch.keys() && !r.interrupted) {
                ::kill(pid, SIGINT);
                r.interrupted = true;
            }
        }
        if (!r.toChild.empty()) writeChild(r);
        // The remote has gone and the child has had everything: end of its input.
        if (r.link.closed && r.toChild.empty() && !r.childInputShut) {
            ::shutdown(r.childFd, SHUT_WR);
            r.childInputShut = true;
        }
        if (ended || (pidFd < 0 && childEnded(pid, status))) {
            finalFlush(r);
            readLastChildText(r);
            if (pidFd >= 0) {
                status = reap(pid);
                ::close(pidFd);
            }
            giveBack(r);
            return status;
        }
    }
    if (pidFd >= 0) ::close(pidFd);
    status = reap(pid);
    giveBack(r);
    return status;
}

}  // namespace

RelayCounts lastRelayCounts() { return counts; }

void setRelayWatch(RelayWatch w) { watch = std::move(w); }

void setRelayInputPrefix(std::string bytes) { inputPrefix = std::move(bytes); }

int runProgramOnLine(std::string_view dosName, const std::vector<std::string>& args, const EnvironmentBlock& env,
                     int port) {
    Relay relay;
    bool relaying = false;
    const std::string kept = std::exchange(inputPrefix, {});
    ChildIo io;
    // Watched, the child's standard error is a pipe from the start: the terminal is never its.
    io.keepTerminal = static_cast<bool>(watch.childText);
    io.prepare = [&](std::vector<std::string>& environment, std::vector<int>& inheritFds) -> int {
        counts = RelayCounts{};
        int errorPipe[2] = {-1, -1};
        if (io.keepTerminal && ::pipe2(errorPipe, O_CLOEXEC) == 0) {
            relay.errorFd = errorPipe[0];
            setNonBlocking(relay.errorFd);
            io.errorFd = errorPipe[1];
        }
        if (watch.started) watch.started();
        const std::string prefix = "HALVERIN_COM" + std::to_string(port) + "=";
        auto entry = std::find_if(environment.begin(), environment.end(),
                                  [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        if (entry == environment.end()) return ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const std::string value = entry->substr(prefix.size());
        *entry = prefix + "none";
        if (value.rfind("fd:", 0) == 0) {
            int original = -1;
            int copy = -1;
            const std::optional<std::string> own = duplicatedValue(value, original, copy);
            std::string error;
            const bool linked = own && modem::linkFromValue(*own, relay.link, error);
            if (own && !linked) ::close(copy);
            if (linked) {
                std::erase(inheritFds, original);
                std::erase(inheritFds, relay.link.returnFd);
                int pair[2] = {-1, -1};
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
                    relay.childFd = pair[0];
                    relay.childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 3);
                    setNonBlocking(relay.childFd);
                    // Received before the hand-over: what this program kept, then what the line decoded.
                    relay.toChild = kept + relay.link.toTerminal;
                    relay.link.toTerminal.clear();
                    relaying = true;

                    trace::event(port, "relayed to the child's standard input and output");
                    return pair[1];
                }
            }
            if (!error.empty()) trace::event(port, "relay: " + error);
            return ::open("/dev/null", O_RDWR | O_CLOEXEC);
        }
        if (value.rfind("/", 0) == 0) {
            // A device: the child gets it directly.
            const std::string path = value.substr(0, value.find(','));
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) return fd;
            trace::event(port, "relay: cannot open " + path);
        }
        return ::open("/dev/null", O_RDWR | O_CLOEXEC);
    };
    io.wait = [&](int pid) -> int {
        if (!relaying) return relay.errorFd >= 0 ? waitWatched(relay, pid) : waitForChild(pid);
        return relayUntilChildEnds(relay, pid);
    };
    return runProgram(dosName, args, env, &io);
}

}  // namespace pc::dos
