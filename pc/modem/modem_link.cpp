/*
 * Carries the bytes of one call between a descriptor and the DTE, through the telnet codec, and
 * passes a live call between parent and child. Input goes from linkFill through the telnet state
 * into toTerminal, which linkReceive empties; output gathers in toRemote until linkFlush writes
 * it. The poll loop drives both: linkPollEvents says what to wait for, linkDeadlineMs when
 * linkTick is due. For a child, linkHandOverValue describes the line as text, linkFromValue
 * rebuilds it there, and linkGiveBack and linkTakeBack return what is left through a memory file.
 */
#include "pc/modem/modem_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "pc/line/read_ahead.h"

namespace pc::modem {
namespace {

// Both flag words are read first and added to, so flags already on the descriptor survive.
// Descriptors that are not sockets depend on O_NONBLOCK here, because read and write take no
// per-call flag like MSG_DONTWAIT.
void makeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int fdFlags = fcntl(fd, F_GETFD);
    if (fdFlags >= 0) fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC);
}

}  // namespace

void linkOpen(Link& link, int fd, telnet::Mode mode, bool answering) {
    // Everything is reset without closing what the link held before, so a link still in use needs
    // linkClose first.
    link = Link{};
    link.fd = fd;
    struct stat st {};
    // The remote may also be a program on a pty, where recv, send and socket options fail;
    // isSocket selects the calls for the rest of the link's life.
    link.isSocket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    makeNonBlocking(fd);
    if (link.isSocket) {
        // Blocks are written as the wait flushes them: send each at once.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Urgent data (a telnet Synch's IAC DM) stays in the stream, in order,
        // where the telnet decoder takes it as a command.
        setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    }
    link.telnet = telnet::makeState(mode, answering);
    // Only a forced telnet line speaks first; in the other modes nothing is sent on opening.
    if (mode == telnet::Mode::on) {
        telnet::start(link.telnet, link.toRemote);
        linkFlush(link);
    }
}

void linkClose(Link& link) {
    if (link.fd >= 0) close(link.fd);
    if (link.returnFd >= 0) close(link.returnFd);
    link = Link{};
}

bool linkReceive(Link& link, std::uint8_t& byte) {
    // Bytes are taken by moving an index, since erasing the front for each byte would shift the
    // whole buffer every time. The string is emptied once the index reaches its end.
    if (link.taken >= link.toTerminal.size()) return false;
    byte = static_cast<std::uint8_t>(link.toTerminal[link.taken++]);
    if (link.taken == link.toTerminal.size()) {
        link.toTerminal.clear();
        link.taken = 0;
    }
    return true;
}

std::size_t linkWaiting(const Link& link) { return link.toTerminal.size() - link.taken; }

void linkFill(Link& link) {
    if (link.closed || link.fd < 0 || linkWaiting(link) >= kMaxToTerminal) return;
    std::uint8_t buffer[kMaxToTerminal];
    // The guard above leaves room for at least one byte, so a read of 0 can only mean end of
    // stream and not an empty request. With 10000 bytes waiting, at most 6384 are read.
    const std::size_t room = kMaxToTerminal - linkWaiting(link);
    ssize_t n = 0;
    do {
        n = link.isSocket ? recv(link.fd, buffer, room, MSG_DONTWAIT) : read(link.fd, buffer, room);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        link.closed = true;
        // No byte can follow a held IAC any more, so it is handed to the DTE as data instead of
        // being lost.
        telnet::releaseIac(link.telnet, link.toTerminal);
        return;
    }
    if (n < 0) {
        // Having no data yet is normal on a non-blocking descriptor; other errors end the line. A
        // pty whose program has exited reports EIO on Linux and closes the link here.
        if (errno != EAGAIN && errno != EWOULDBLOCK) link.closed = true;
        return;
    }
    // What was taken goes before more is appended, so the read-ahead stays
    // within its bound while the DTE takes a byte at a time.
    if (link.taken > 0) {
        link.toTerminal.erase(0, link.taken);
        link.taken = 0;
    }
    if (link.telnet.mode == telnet::Mode::off) {
        link.toTerminal.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        return;
    }
    // The decoder's state lives in the link, so a command split between two reads continues where
    // it stopped.
    for (ssize_t i = 0; i < n; ++i) telnet::receive(link.telnet, buffer[i], link.toRemote, link.toTerminal);
    if (!telnet::holdingIac(link.telnet)) {
        link.heldSinceMs = clock::kNever;
    } else if (link.heldSinceMs == clock::kNever) {
        link.heldSinceMs = clock::readMs();
    }
    // Answers to telnet commands are written now, not left for the next flush.
    if (!link.toRemote.empty()) linkFlush(link);
}

void linkSend(Link& link, std::uint8_t byte) {
    if (link.closed || link.fd < 0) return;
    telnet::send(link.telnet, byte, link.toRemote);
    if (link.toRemote.size() >= kSendBlock) linkFlush(link);
}

void linkSendBreak(Link& link) {
    if (link.closed || link.fd < 0) return;
    telnet::sendBreak(link.telnet, link.toRemote);
    linkFlush(link);
}

void linkSetWindowSize(Link& link, int columns, int rows) {
    telnet::setWindowSize(link.telnet, columns, rows, link.toRemote);
    if (!link.closed && link.fd >= 0) linkFlush(link);
}

void linkFlush(Link& link) {
    while (!link.toRemote.empty() && !link.closed && link.fd >= 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE could end the process.
        const ssize_t n = link.isSocket
                              ? ::send(link.fd, link.toRemote.data(), link.toRemote.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                              : write(link.fd, link.toRemote.data(), link.toRemote.size());
        if (n > 0) {
            link.toRemote.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The kernel's buffer is full: the rest stays in toRemote, and linkPollEvents asks for
        // POLLOUT while it does.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        linkDrain(link);
    }
}

void linkDrain(Link& link) {
    // Bounded in case the error was not the end of the stream after all.
    constexpr std::size_t kMaxDrainBytes = 1 << 20;
    std::string replies;  // nowhere to send them
    std::size_t total = 0;
    // The bound is tested before each read, so the total can pass 1048576 by up to 4095 bytes.
    while (link.fd >= 0 && !link.closed && total < kMaxDrainBytes) {
        std::uint8_t buffer[4096];
        const ssize_t n = link.isSocket ? recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT)
                                        : read(link.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        for (ssize_t i = 0; i < n; ++i) telnet::receive(link.telnet, buffer[i], replies, link.toTerminal);
    }
    if (!link.closed) telnet::releaseIac(link.telnet, link.toTerminal);
    link.heldSinceMs = clock::kNever;
    link.closed = true;
    // Output that can no longer be delivered is dropped, which also keeps linkCanSend from holding
    // the DTE off on a dead line.
    link.toRemote.clear();
}

bool linkCanSend(const Link& link) { return link.toRemote.size() < kMaxPendingToRemote; }

bool linkTick(Link& link) {
    // An IAC held since 5000 ms is released at 5100 ms, not before.
    if (link.heldSinceMs == clock::kNever || clock::readMs() < linkDeadlineMs(link)) return false;
    telnet::releaseIac(link.telnet, link.toTerminal);
    link.heldSinceMs = clock::kNever;
    return true;
}

clock::Ms linkDeadlineMs(const Link& link) {
    return link.heldSinceMs == clock::kNever ? clock::kNever : link.heldSinceMs + kHeldIacMs;
}

short linkPollEvents(const Link& link, bool wantInput) {
    short events = 0;
    if (link.closed) return events;
    // Read again only once half is taken: reads stay large on a paced line.
    if (wantInput && linkWaiting(link) <= kMaxToTerminal / 2) events |= POLLIN;
    if (!link.toRemote.empty()) events |= POLLOUT;
    return events;
}

// poll reports POLLHUP and POLLERR even when they were not requested, so they show up with an
// empty event mask too.
bool linkHungUp(short revents) { return (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0; }

std::string linkHandOverValue(Link& link, std::vector<int>& inheritFds) {
    linkFlush(link);
    if (!link.toRemote.empty()) {
        // Give the kernel a moment to take the rest, so the child's bytes follow ours.
        pollfd pfd{link.fd, POLLOUT, 0};
        // At most 20 waits of 50 ms, so a remote that reads nothing delays the child by about a
        // second.
        for (int tries = 0; tries < 20 && !link.toRemote.empty() && !link.closed; ++tries) {
            if (poll(&pfd, 1, 50) > 0) linkFlush(link);
        }
    }
    // The state is encoded only after flushing, because a failed write ends in linkDrain, which
    // runs more input through the decoder and adds to toTerminal.
    std::string setting = "fd:" + std::to_string(link.fd) + ",telnet=" + telnet::encode(link.telnet);
    if (linkWaiting(link) > 0) setting += ",pending=" + toHex(std::string_view(link.toTerminal).substr(link.taken));
    link.toTerminal.clear();  // the child has them now
    link.taken = 0;
    // Both descriptors are close-on-exec, so the caller has to pass on those listed here
    // explicitly.
    inheritFds.push_back(link.fd);
    if (link.returnFd < 0) link.returnFd = memfd_create("line-return", MFD_CLOEXEC);
    if (link.returnFd >= 0) {
        // Emptying the file removes the text of an earlier hand-over; if the child writes nothing,
        // linkTakeBack finds no "telnet=" and keeps the parent's state.
        if (ftruncate(link.returnFd, 0) == 0) {
            setting += ",return=" + std::to_string(link.returnFd);
            inheritFds.push_back(link.returnFd);
        }
    }
    return setting;
}

void linkUnread(Link& link, std::string_view bytes) {
    // Inserting at the index puts the bytes next in line: with "abc" taken from "abcdef", giving
    // back "xy" makes "abcxydef" and x is read next.
    link.toTerminal.insert(link.taken, bytes);
}

void linkGiveBack(Link& link, std::string_view unread) {
    if (link.returnFd < 0) return;
    // The program had read these bytes before those still in the read-ahead, so they go first:
    // "ring" and a waiting "LEFT" become "ringLEFT".
    std::string left(unread);
    left.append(link.toTerminal, link.taken);
    const std::string text = "telnet=" + telnet::encode(link.telnet) + ",pending=" + toHex(left);
    if (ftruncate(link.returnFd, 0) != 0) return;
    std::size_t at = 0;
    while (at < text.size()) {
        // An inherited descriptor shares its file offset with the parent's, so writing and reading
        // use explicit positions and do not depend on it.
        const ssize_t n = pwrite(link.returnFd, text.data() + at, text.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void linkTakeBack(Link& link) {
    if (link.returnFd < 0) return;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = pread(link.returnFd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(link.returnFd);
    // Forgotten before the text is checked, so even an unusable answer leaves the link ready to
    // create a new file at the next hand-over.
    link.returnFd = -1;
    const std::size_t comma = text.find(",pending=");
    if (text.rfind("telnet=", 0) != 0 || comma == std::string::npos) return;
    // Decoding goes into a copy, so a bad value leaves the link's own state untouched.
    telnet::State state = link.telnet;
    std::string pending;
    // "telnet=" has 7 characters and ",pending=" 9. In "telnet=S,pending=4142" the comma is at 8,
    // so the state is the one character at 7 and the hex starts at 17.
    if (!telnet::decode(std::string_view(text).substr(7, comma - 7), state) ||
        !fromHex(std::string_view(text).substr(comma + 9), pending))
        return;
    link.telnet = state;
    // The text does not say how long the child held the IAC, so its time starts afresh.
    link.heldSinceMs = telnet::holdingIac(link.telnet) ? clock::readMs() : clock::kNever;
    linkUnread(link, pending);
}

bool linkFromValue(std::string_view setting, Link& link, std::string& error) {
    if (setting.substr(0, 3) != "fd:") {
        error = "not an inherited line: " + std::string(setting);
        return false;
    }
    std::string_view rest = setting.substr(3);
    const std::size_t comma = rest.find(',');
    const std::string_view number = rest.substr(0, comma);
    int fd = -1;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), fd);
    // The number must fill the whole field: "fd:5x" stops at the x and is refused.
    if (ec != std::errc() || end != number.data() + number.size() || fd < 0) {
        error = "bad descriptor in " + std::string(setting);
        return false;
    }
    if (fcntl(fd, F_GETFD) < 0) {
        error = "descriptor " + std::to_string(fd) + " is not open";
        return false;
    }
    telnet::State state = telnet::makeState(telnet::Mode::off, false);
    bool startTelnet = false;
    std::string pending;
    int returnFd = -1;
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    while (!rest.empty()) {
        const std::size_t next = rest.find(',');
        const std::string_view item = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        if (item == "telnet") {
            startTelnet = true;
        } else if (item == "raw") {
            state.mode = telnet::Mode::off;
        } else if (item.substr(0, 7) == "telnet=") {
            if (!telnet::decode(item.substr(7), state)) {
                error = "bad telnet state in " + std::string(setting);
                return false;
            }
        } else if (item.substr(0, 7) == "return=") {
            const std::string_view digits = item.substr(7);
            const auto [at, status] = std::from_chars(digits.data(), digits.data() + digits.size(), returnFd);
            if (status != std::errc() || at != digits.data() + digits.size() || returnFd < 0) {
                error = "bad return file in " + std::string(setting);
                return false;
            }
        } else if (item == "pace=on" || item == "pace=off") {
            // The UART model's business; a relay runs at the network's speed.
        } else if (item.substr(0, 8) == "pending=") {
            if (!fromHex(item.substr(8), pending)) {
                error = "bad pending bytes in " + std::string(setting);
                return false;
            }
        } else {
            error = "unknown option " + std::string(item) + " in " + std::string(setting);
            return false;
        }
    }
    // The link is first touched here, after all items have parsed, so a refused value leaves it as
    // it was. The fields below must be set after this call, which resets them.
    linkOpen(link, fd, startTelnet ? telnet::Mode::on : telnet::Mode::off, false);
    // A state carried over replaces the fresh one without negotiating again; the line was opened
    // with telnet off so that nothing was sent.
    if (!startTelnet) link.telnet = state;
    if (telnet::holdingIac(link.telnet)) link.heldSinceMs = clock::readMs();
    link.toTerminal = pending;
    link.taken = 0;
    link.returnFd = returnFd;
    return true;
}

}  // namespace pc::modem
