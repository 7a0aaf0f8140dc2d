/*
 * Carries bytes between the DTE and a descriptor through the telnet codec, with one queue for each
 * direction. linkReceive decodes input into toTerminal and hands it out byte by byte; linkSend
 * encodes into toRemote and linkFlush writes what the kernel accepts, turning to linkDrain when
 * the write fails. An IAC that may or may not be a command is timed by heldSinceMs and released by
 * linkTick. linkHandOverValue puts descriptor, telnet state and undelivered bytes into text, from
 * which linkFromValue builds an equal link in another process.
 */
#include "pc/modem/modem_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace pc::modem {
namespace {

// Bytes read in one call that produce nothing for the DTE (negotiation) before
// giving the caller back control.
constexpr int kMaxReadsPerCall = 1024;

constexpr char kHex[] = "0123456789abcdef";

std::string toHex(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        // Without the unsigned cast a byte above 127 would shift as a negative number and index
        // outside kHex.
        const auto b = static_cast<std::uint8_t>(c);
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

bool fromHex(std::string_view text, std::string& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // The end check refuses a pair with one good digit, such as "0g", which from_chars alone
        // would accept as 0.
        if (ec != std::errc() || end != text.data() + i + 2) return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

// The flags are read first so that the others survive. O_NONBLOCK belongs to the open file, so
// duplicates of the descriptor share it; FD_CLOEXEC belongs to this descriptor alone.
void makeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int fdFlags = fcntl(fd, F_GETFD);
    if (fdFlags >= 0) fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC);
}

}  // namespace

void linkOpen(Link& link, int fd, telnet::Mode mode, bool answering) {
    // Forgets the previous contents without closing their descriptor; linkClose is the call that
    // does.
    link = Link{};
    link.fd = fd;
    struct stat st {};
    // recv and send fail on anything but a socket, so other descriptors go through read and write.
    link.isSocket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    makeNonBlocking(fd);
    if (link.isSocket) {
        // Bytes come one at a time at the line's pace: send each at once.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    link.telnet = telnet::makeState(mode, answering);
    // Forced telnet speaks first; in the other modes nothing is sent on opening.
    if (mode == telnet::Mode::on) {
        telnet::start(link.telnet, link.toRemote);
        linkFlush(link);
    }
}

void linkClose(Link& link) {
    if (link.fd >= 0) close(link.fd);
    link = Link{};
}

bool linkReceive(Link& link, std::uint8_t& byte) {
    for (int reads = 0; link.toTerminal.empty(); ++reads) {
        // Tested inside the loop, so bytes already decoded are still handed out after the link has
        // closed.
        if (link.closed || link.fd < 0 || reads >= kMaxReadsPerCall) return false;
        std::uint8_t in = 0;
        const ssize_t n = link.isSocket ? recv(link.fd, &in, 1, MSG_DONTWAIT) : read(link.fd, &in, 1);
        if (n == 0) {
            link.closed = true;
            // With the stream over, a held IAC can no longer become a command and counts as data.
            // The loop test then either delivers it or returns false through closed.
            telnet::releaseIac(link.telnet, link.toTerminal);
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                link.closed = true;
            } else if (linkTick(link)) {
                continue;
            }
            return false;
        }
        telnet::receive(link.telnet, in, link.toRemote, link.toTerminal);
        if (!telnet::holdingIac(link.telnet)) {
            // The time is set when a hold begins and not renewed while it lasts, so further reads
            // cannot postpone the release.
            link.heldSinceMs = clock::kNever;
        } else if (link.heldSinceMs == clock::kNever) {
            link.heldSinceMs = clock::readMs();
        }
        if (!link.toRemote.empty()) linkFlush(link);
    }
    byte = static_cast<std::uint8_t>(link.toTerminal.front());
    link.toTerminal.erase(0, 1);
    return true;
}

void linkSend(Link& link, std::uint8_t byte) {
    if (link.closed || link.fd < 0) return;
    telnet::send(link.telnet, byte, link.toRemote);
    linkFlush(link);
}

void linkSendBreak(Link& link) {
    if (link.closed || link.fd < 0) return;
    telnet::sendBreak(link.telnet, link.toRemote);
    linkFlush(link);
}

// The telnet state hears the size even without an open line; only the write depends on one.
void linkSetWindowSize(Link& link, int columns, int rows) {
    telnet::setWindowSize(link.telnet, columns, rows, link.toRemote);
    if (!link.closed && link.fd >= 0) linkFlush(link);
}

void linkFlush(Link& link) {
    while (!link.toRemote.empty() && !link.closed && link.fd >= 0) {
        // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = link.isSocket
                              ? ::send(link.fd, link.toRemote.data(), link.toRemote.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                              : write(link.fd, link.toRemote.data(), link.toRemote.size());
        if (n > 0) {
            link.toRemote.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The kernel is full: the rest stays queued in order, and linkPollEvents asks for POLLOUT
        // while it does.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // linkDrain sets closed and empties toRemote, which ends this loop.
        linkDrain(link);
    }
}

void linkDrain(Link& link) {
    // Bounded in case the error was not the end of the stream after all.
    constexpr std::size_t kMaxDrainBytes = 1 << 20;
    std::string replies;  // nowhere to send them
    std::size_t total = 0;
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
    // Set after the reading, since the loop above runs only while the link is open.
    link.closed = true;
    link.toRemote.clear();
}

// A soft limit: linkSend queues regardless, so the caller has to ask first.
bool linkCanSend(const Link& link) { return link.toRemote.size() < kMaxPendingToRemote; }

bool linkTick(Link& link) {
    // An IAC held since 5000 is released from 5100 on, the deadline itself included.
    if (link.heldSinceMs == clock::kNever || clock::readMs() < linkDeadlineMs(link)) return false;
    telnet::releaseIac(link.telnet, link.toTerminal);
    link.heldSinceMs = clock::kNever;
    return true;
}

clock::Ms linkDeadlineMs(const Link& link) {
    // kNever is passed through as it is; adding the delay to it would give a meaningless deadline.
    return link.heldSinceMs == clock::kNever ? clock::kNever : link.heldSinceMs + kHeldIacMs;
}

short linkPollEvents(const Link& link, bool wantInput) {
    short events = 0;
    if (link.closed) return events;
    if (wantInput) events |= POLLIN;
    if (!link.toRemote.empty()) events |= POLLOUT;
    return events;
}

bool linkHungUp(short revents) { return (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0; }

std::string linkHandOverValue(Link& link) {
    linkFlush(link);
    if (!link.toRemote.empty()) {
        // Give the kernel a moment to take the rest, so the child's bytes follow ours.
        pollfd pfd{link.fd, POLLOUT, 0};
        // At most 20 waits of 50 ms, so a stuck remote delays the hand-over by about a second.
        for (int tries = 0; tries < 20 && !link.toRemote.empty() && !link.closed; ++tries) {
            if (poll(&pfd, 1, 50) > 0) linkFlush(link);
        }
    }
    // With "ok" still undelivered on descriptor 7 the value reads
    // "fd:7,telnet=STATE,pending=6f6b".
    std::string setting = "fd:" + std::to_string(link.fd) + ",telnet=" + telnet::encode(link.telnet);
    if (!link.toTerminal.empty()) setting += ",pending=" + toHex(link.toTerminal);
    return setting;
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
    if (ec != std::errc() || end != number.data() + number.size() || fd < 0) {
        error = "bad descriptor in " + std::string(setting);
        return false;
    }
    // Asks for the descriptor flags merely to learn whether the number is open here.
    if (fcntl(fd, F_GETFD) < 0) {
        error = "descriptor " + std::to_string(fd) + " is not open";
        return false;
    }
    // Raw is the default, so a bare "fd:N" gives a line without telnet.
    telnet::State state = telnet::makeState(telnet::Mode::off, false);
    bool startTelnet = false;
    std::string pending;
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
    // Reached only when every option has parsed, so a bad value leaves link untouched. linkOpen
    // resets the link, which is why state and pending bytes are put in afterwards.
    linkOpen(link, fd, startTelnet ? telnet::Mode::on : telnet::Mode::off, false);
    if (!startTelnet) link.telnet = state;
    // The value carries no time, so a hold that was running starts afresh.
    if (telnet::holdingIac(link.telnet)) link.heldSinceMs = clock::readMs();
    link.toTerminal = pending;
    return true;
}

}  // namespace pc::modem
