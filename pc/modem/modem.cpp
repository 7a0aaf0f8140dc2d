// The built-in Hayes-compatible modem: AT commands toward the DTE, TCP calls
// toward the world (dialled, or answered on a listening socket), and local
// programs on a pty (exec:, the demo board).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "pc/line/line.h"
#include "pc/modem/exec_line.h"
#include "pc/modem/modem_command.h"
#include "pc/modem/modem_dial.h"
#include "pc/modem/modem_link.h"
#include "pc/line/trace.h"

namespace pc {
namespace {

using namespace modem;

constexpr clock::Ms kRingPeriodMs = 6000;
constexpr clock::Ms kRingOnMs = 2000;  // ring indicator high at the start of each period
constexpr std::uint8_t kXon = 0x11, kXoff = 0x13;
// Going on hook after ATH (or ATZ) in a call takes this long, and at least
// eight character times of the DTE's line: carrier stays on meanwhile, so the
// DTE takes in the echo of the command before it sees the carrier go.
constexpr clock::Ms kOnHookMs = 200;

// A copy of one getaddrinfo entry, so that it outlives freeaddrinfo; sockaddr_storage has room for
// IPv4 and IPv6 alike.
struct Address {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// Keeps the order of the list, which is the order tryNextAddress goes through. An entry too long
// for sockaddr_storage is left out, since the copy would run past its end.
std::vector<Address> addressesOf(const addrinfo* list) {
    std::vector<Address> out;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address a;
        std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        a.family = ai->ai_family;
        out.push_back(a);
    }
    return out;
}

// Name look-up off the emulation's thread: getaddrinfo may block for seconds,
// the wait must not. The worker reports through a pipe the wait polls; an
// abandoned look-up just finishes into a result nobody reads.
struct Resolver {
    int readFd = -1;
    int writeFd = -1;
    // Guards done, status and addresses. The descriptors are set before the worker starts and stay
    // the same until the destructor.
    std::mutex mutex;
    bool done = false;
    int status = 0;
    std::vector<Address> addresses;
    // Runs when the modem and the worker have both let go of their shared_ptr, so the worker
    // cannot write to a descriptor that was closed and reused meanwhile.
    ~Resolver() {
        if (readFd >= 0) close(readFd);
        if (writeFd >= 0) close(writeFd);
    }
};

// Returns null if the pipe or the thread cannot be made. The worker has its own reference and its
// own copies of host and port, so stopDial may drop the modem's reference at any moment without
// waiting for getaddrinfo.
std::shared_ptr<Resolver> startResolver(const std::string& host, const std::string& port) {
    auto resolver = std::make_shared<Resolver>();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    resolver->readFd = fds[0];
    resolver->writeFd = fds[1];
    try {
        std::thread([resolver, host, port]() {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
            addrinfo* list = nullptr;
            const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
            {
                std::lock_guard<std::mutex> lock(resolver->mutex);
                resolver->status = status;
                if (status == 0) resolver->addresses = addressesOf(list);
                resolver->done = true;
            }
            if (list) freeaddrinfo(list);
            // Written after the result is stored, so done is already set when the pipe wakes the
            // modem.
            const char done = 1;
            [[maybe_unused]] const ssize_t n = write(resolver->writeFd, &done, 1);
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return resolver;
}

// An existing file whatever the case of its name, else the path as given.
std::string findFileCaseBlind(const std::string& path) {
    if (access(path.c_str(), F_OK) == 0) return path;
    const std::size_t slash = path.rfind('/');
    // The directory to search: "." for BOOK.TXT, "/" for /BOOK.TXT, "/a" for /a/BOOK.TXT. Only the
    // last part of the path is matched without regard to case.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return path;
    std::string found = path;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// A dial goes from idle through resolving (names only) and connecting to connected; a local
// program goes straight to connected. An accepted caller goes through ringing. Going on hook is
// not a state here: onHookAtMs runs on while call is already idle.
enum class Call { idle, resolving, connecting, ringing, connected };

// The whole state of one modem, worked on by the functions below and by ModemBackend. The call
// field decides which group of the other fields is live, and dataMode counts only while connected.
// A time of kNever means that this clock is not running.
struct Modem {
    int port = 1;
    std::string phoneBookPath;
    bool phoneBookReported = false;
    int listenFd = -1;

    Settings settings;
    LineEditor editor;
    std::string toDte;  // echo and results waiting for the UART
    // Bytes of toDte up to the end of a new call's CONNECT line. Carrier rises
    // eight character times after they have gone to the DTE (the UART's FIFO
    // time-out has handed the tail to the program by then), so the connect
    // message is whole when carrier is seen.
    std::size_t carrierAfter = 0;
    clock::Ms carrierAtMs = clock::kNever;
    bool carrierUp = false;
    bool paced = false;  // pace=on: the UART holds the line to its bit rate

    LineSettings line;
    bool dtr = false;
    bool rts = false;
    bool xoffFromDte = false;

    Call call = Call::idle;
    bool dataMode = false;
    long connectBitRate = 2400;

    // Dialling.
    std::shared_ptr<Resolver> resolver;
    std::vector<Address> addresses;
    std::size_t nextAddress = 0;
    // Set only while a connect is under way. Once the connection stands the link owns the
    // descriptor, and this must be -1 before stopDial runs.
    int connectFd = -1;
    // This and lastError are gathered over all addresses of one dial and decide its result when
    // the list is used up.
    bool refused = false;
    int lastError = 0;
    clock::Ms dialDeadlineMs = clock::kNever;
    telnet::Mode dialMode = telnet::Mode::detect;

    // An incoming call.
    int ringFd = -1;
    clock::Ms nextRingMs = clock::kNever;
    clock::Ms ringOffMs = 0;
    bool ringIndicator = false;  // high until ringOffMs
    clock::Ms answerAtMs = clock::kNever;

    Link link;
    ExecChild exec;     // the remote of an exec: call
    ExecEnding ending;  // remotes hung up, not reaped yet

    // +++ escape.
    int plusCount = 0;
    clock::Ms lastPlusMs = 0;
    clock::Ms lastDteMs = 0;
    clock::Ms escapeAtMs = clock::kNever;

    // A command hang-up in progress: carrier held until onHookAtMs; only the
    // first toDteBeforeOnHook bytes of toDte (the echo) go out before then.
    clock::Ms onHookAtMs = clock::kNever;
    std::size_t toDteBeforeOnHook = 0;

    bool handedOver = false;

    // The DTE's screen, told to every telnet call that asks for it.
    int windowColumns = telnet::kDefaultColumns;
    int windowRows = telnet::kDefaultRows;
};

clock::Ms now() { return clock::readMs(); }

void event(const Modem& m, const std::string& text) { trace::event(m.port, "modem: " + text); }

void queueResult(Modem& m, Result result) { m.toDte += resultText(m.settings, result, m.connectBitRate); }

bool dialling(const Modem& m) { return m.call == Call::resolving || m.call == Call::connecting; }

// Undoes whatever a dial has set up, at any stage. Dropping the resolver abandons a running
// look-up. As connected() uses it too, call goes to idle only from one of the two dialling states.
void stopDial(Modem& m) {
    if (m.connectFd >= 0) close(m.connectFd);
    m.connectFd = -1;
    m.resolver.reset();
    m.addresses.clear();
    m.nextAddress = 0;
    m.dialDeadlineMs = clock::kNever;
    if (dialling(m)) m.call = Call::idle;
}

// Also serves failures before a dial is under way, such as a bad number or a program that does not
// start; stopDial then finds little to undo and the result is queued all the same.
void failDial(Modem& m, Result result, const std::string& why) {
    event(m, "dial failed: " + why);
    stopDial(m);
    queueResult(m, result);
}

void stopRinging(Modem& m) {
    if (m.ringFd >= 0) close(m.ringFd);
    m.ringFd = -1;
    m.nextRingMs = clock::kNever;
    m.ringOffMs = 0;
    m.ringIndicator = false;
    m.answerAtMs = clock::kNever;
    m.settings.registers[kRingCount] = 0;
    if (m.call == Call::ringing) m.call = Call::idle;
}

// Restarts the guard time: the silence required before the first escape character is measured from
// this moment, not from some byte sent before the mode changed.
void resetEscape(Modem& m) {
    m.plusCount = 0;
    m.escapeAtMs = clock::kNever;
    m.lastDteMs = now();
}

// The line goes; a program as the remote is hung up and reaped later.
void closeLine(Modem& m) {
    linkClose(m.link);
    // A program that has exited is reaped on the spot. One still running moves to ending together
    // with its pidfd, which is why m.exec is only overwritten below and its descriptor is not
    // closed.
    if (m.exec.pid >= 0 && !execReap(m.exec)) {
        execHangUp(m.exec);
        m.ending.push_back(m.exec);
    }
    m.exec = ExecChild{};
}

// Ends a call, a dial in progress included. Ringing goes on.
void hangUp(Modem& m) {
    if (dialling(m)) stopDial(m);
    if (m.call == Call::connected) {
        event(m, "hung up");
        closeLine(m);
        m.call = Call::idle;
    }
    // Bytes already in toDte stay queued, but with carrierAfter at 0 they can no longer raise
    // carrier. onHookAtMs is left alone, because runLine sets it just before it calls this.
    m.dataMode = false;
    m.xoffFromDte = false;
    m.carrierAfter = 0;
    m.carrierAtMs = clock::kNever;
    m.carrierUp = false;
    resetEscape(m);
}

bool goingOnHook(const Modem& m) { return m.onHookAtMs != clock::kNever; }

// Some character times of the DTE's line, at least 2 ms.
clock::Ms characterTimesMs(const Modem& m, int characters) {
    // Counts ten bits to a character: 8 characters at 2400 bit/s give 80000 / 2400 + 1 = 34 ms.
    // The inner max keeps a bit rate of 0 from dividing by zero.
    return std::max<clock::Ms>(2, characters * 10000 / std::max(1L, m.line.bitRate) + 1);
}

void startGoingOnHook(Modem& m) {
    // At 2400 bit/s the eight characters take 34 ms, so 200 ms applies; at 300 bit/s they take
    // 80000 / 300 + 1 = 267 ms, which is the longer.
    m.onHookAtMs = now() + std::max(kOnHookMs, characterTimesMs(m, 8));
    // The moment of the call decides what goes out while carrier is held. carrierLost queues NO
    // CARRIER first, so it is let through; runLine queues its OK afterwards, so that waits until
    // the modem is on hook.
    m.toDteBeforeOnHook = m.toDte.size();
}

// A new call's result is queued: carrier follows it out.
void raiseCarrierAfterResult(Modem& m) {
    m.carrierAfter = m.toDte.size();
    m.carrierUp = false;
    // With nothing queued, no departing byte could start the clock in receiveByte, so carrier is
    // due at once and the next advance() raises it.
    m.carrierAtMs = m.carrierAfter == 0 ? now() : clock::kNever;
}

void carrierLost(Modem& m) {
    event(m, "remote closed the line");
    closeLine(m);
    m.call = Call::idle;
    m.dataMode = false;
    m.carrierAfter = 0;
    m.carrierAtMs = clock::kNever;
    m.carrierUp = false;
    resetEscape(m);
    queueResult(m, Result::noCarrier);
    // Carrier stays a moment, as after ATH, so the program reads NO CARRIER
    // before it sees the carrier go (and discards its input).
    startGoingOnHook(m);
}

// Shared by new calls and by the return from command mode; the latter leaves carrier as it is. The
// result goes into toDte, which receiveByte empties before it takes anything from the link, so
// CONNECT comes ahead of the remote's data.
void enterDataMode(Modem& m) {
    m.dataMode = true;
    resetEscape(m);
    queueResult(m, Result::connect);
}

// The common end of every outgoing call: fd is a TCP socket or a pty master and passes to the
// link. The caller must have set dialMode before.
void connected(Modem& m, int fd) {
    m.connectFd = -1;  // the link owns it now
    stopDial(m);
    linkOpen(m.link, fd, m.dialMode, false);
    linkSetWindowSize(m.link, m.windowColumns, m.windowRows);
    m.call = Call::connected;
    event(m, "connected");
    enterDataMode(m);
    // Has to follow enterDataMode, because it takes the length of the queue with CONNECT already
    // in it.
    raiseCarrierAfterResult(m);
}

// Goes through the addresses until one connects at once or is under way; connectReady comes back
// here when a pending one fails. The dial deadline is not renewed, so all addresses share the one
// waiting time.
void tryNextAddress(Modem& m) {
    while (m.nextAddress < m.addresses.size()) {
        const Address& a = m.addresses[m.nextAddress++];
        const int fd = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m.lastError = errno;
            continue;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) {
            connected(m, fd);
            return;
        }
        if (errno == EINPROGRESS) {
            m.connectFd = fd;
            m.call = Call::connecting;
            return;
        }
        if (errno == ECONNREFUSED) {
            m.refused = true;
        } else {
            m.lastError = errno;
        }
        close(fd);
    }
    // The list is used up. One refusal outweighs the other errors: if an IPv6 address is
    // unreachable and the IPv4 one refuses, the result is busy, not "no dial tone". Without a
    // refusal the last error decides.
    if (m.refused) {
        failDial(m, Result::busy, "refused");
    } else if (m.lastError == ENETUNREACH) {
        failDial(m, Result::noDialtone, std::strerror(m.lastError));
    } else {
        failDial(m, Result::noCarrier, m.lastError ? std::strerror(m.lastError) : "no address");
    }
}

// A non-blocking connect that has finished makes the socket writable, whether it succeeded or not;
// SO_ERROR tells which.
void connectReady(Modem& m) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m.connectFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) {
        connected(m, m.connectFd);
        return;
    }
    // Still under way: the descriptor stays in connectFd and is polled again.
    if (error == EINPROGRESS || error == EALREADY) return;
    if (error == ECONNREFUSED) {
        m.refused = true;
    } else {
        m.lastError = error;
    }
    close(m.connectFd);
    m.connectFd = -1;
    tryNextAddress(m);
}

void resolverReady(Modem& m) {
    char drain[8];
    // The pipe is non-blocking, so the loop ends when it is empty instead of waiting for more.
    while (read(m.resolver->readFd, drain, sizeof drain) > 0) {
    }
    std::vector<Address> addresses;
    int status = 0;
    {
        std::lock_guard<std::mutex> lock(m.resolver->mutex);
        if (!m.resolver->done) return;
        status = m.resolver->status;
        addresses = m.resolver->addresses;
    }
    // The look-up is over and its addresses are copied, so the resolver and its pipe can go before
    // the outcome is acted on.
    m.resolver.reset();
    if (status != 0) {
        failDial(m, Result::noCarrier, gai_strerror(status));
        return;
    }
    m.addresses = std::move(addresses);
    m.nextAddress = 0;
    m.call = Call::connecting;
    tryNextAddress(m);
}

// Read anew for each dial, so a changed file counts from the next call on. A file that cannot be
// read acts as an empty phone book and is reported only the first time.
std::vector<PhoneBookEntry> loadPhoneBook(Modem& m) {
    if (m.phoneBookPath.empty()) return {};
    std::ifstream in(findFileCaseBlind(m.phoneBookPath), std::ios::binary);
    if (!in) {
        if (!m.phoneBookReported) {
            const int error = errno;
            trace::error("modem: phone book " + m.phoneBookPath + " cannot be read", error);
            m.phoneBookReported = true;
        }
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parsePhoneBook(text.str());
}

void startProgram(Modem& m, const std::vector<std::string>& command) {
    std::string words;
    // The joined text is for the trace only. execStart gets the separate words, so blanks inside a
    // word are kept.
    for (const std::string& w : command) words += (words.empty() ? "" : " ") + w;
    event(m, "running " + words);
    std::string error;
    const int fd = execStart(command, m.windowColumns, m.windowRows, m.exec, error);
    if (fd < 0) {
        failDial(m, Result::noCarrier, error);
        return;
    }
    // The bytes of a pty are not telnet, so the mode is switched off before connected() passes it
    // to the link.
    m.dialMode = telnet::Mode::off;
    connected(m, fd);
}

void startDial(Modem& m, const std::string& dialString) {
    if (m.call == Call::ringing) stopRinging(m);  // the incoming call is turned away
    // Fixed here, so the result text uses the line's rate at the time of the dial even if the DTE
    // changes its rate before the call is through.
    m.connectBitRate = m.line.bitRate;
    const DialPlan plan = planDial(dialString, loadPhoneBook(m), demoBoardCommand());
    if (!plan.ok) {
        failDial(m, Result::noCarrier, plan.failure);
        return;
    }
    if (!plan.target.command.empty()) {
        startProgram(m, plan.target.command);
        return;
    }
    event(m, "dialling " + plan.target.host + ":" + plan.target.port);
    m.dialMode = plan.target.mode;
    m.refused = false;
    m.lastError = 0;
    m.addresses.clear();
    m.nextAddress = 0;
    // The register holds seconds, and 0 is taken as 1. A value of 50 puts the deadline 50000 ms
    // ahead, name look-up included.
    const int waitS = std::max<int>(1, m.settings.registers[kConnectWaitS]);
    m.dialDeadlineMs = now() + waitS * 1000;

    // AI_NUMERICHOST makes this call fail for a name instead of looking it up, so it does not
    // block on the network. Numeric addresses are connected to right away; names go on to the
    // worker thread.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(plan.target.host.c_str(), plan.target.port.c_str(), &hints, &list) == 0) {
        m.addresses = addressesOf(list);
        freeaddrinfo(list);
        m.call = Call::connecting;
        tryNextAddress(m);
        return;
    }
    m.resolver = startResolver(plan.target.host, plan.target.port);
    if (!m.resolver) {
        failDial(m, Result::noCarrier, "cannot start the name look-up");
        return;
    }
    m.call = Call::resolving;
}

// The remote program exited: what it wrote last is still shown, then carrier
// drops (also when a process it left behind still holds the pty).
void programEnded(Modem& m) {
    if (!execReap(m.exec)) return;
    event(m, "the program ended");
    // In command mode the remote's output is not being read, so the call ends now. In data mode it
    // goes on until the link is closed and the DTE has taken what was received; advance() then
    // reports the loss.
    if (!m.dataMode) {
        carrierLost(m);
        return;
    }
    if (!m.link.closed) linkDrain(m.link);
}

void answer(Modem& m) {
    const int fd = m.ringFd;
    // Taken out before stopRinging, which would otherwise close the caller's socket.
    m.ringFd = -1;
    stopRinging(m);
    m.connectBitRate = m.line.bitRate;
    linkOpen(m.link, fd, telnet::Mode::detect, true);
    linkSetWindowSize(m.link, m.windowColumns, m.windowRows);
    m.call = Call::connected;
    event(m, "answered");
    enterDataMode(m);
    raiseCarrierAfterResult(m);
}

// In modes 2 and 3 a drop of DTR ends a call, so without DTR no call is taken automatically. The
// answer command does not ask this.
bool answerAllowed(const Modem& m) { return m.settings.dtrMode < 2 || m.dtr; }

void ring(Modem& m, clock::Ms at) {
    std::uint8_t& count = m.settings.registers[kRingCount];
    // Stops at 255; wrapping round to 0 would start the count over in the middle of a call.
    if (count < 255) ++count;
    queueResult(m, Result::ring);
    m.ringOffMs = at + kRingOnMs;
    m.ringIndicator = true;
    m.nextRingMs = at + kRingPeriodMs;
    const int rings = m.settings.registers[kAutoAnswerRings];
    // The answer comes when the ring that reaches the count falls silent. With 2 rings set and the
    // first at 0 ms, the second starts at 6000 and the call is answered at 8000. A setting of 0
    // turns this off.
    if (rings > 0 && count >= rings && answerAllowed(m) && m.answerAtMs == clock::kNever) m.answerAtMs = m.ringOffMs;
}

// Empties the backlog until accept4 has nothing more to give. If two callers wait, the first sets
// call to ringing and the second is closed by the next pass. The first ring is sent at once.
void acceptCalls(Modem& m) {
    for (;;) {
        const int fd = accept4(m.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (m.call != Call::idle) {
            close(fd);  // busy: one line, no call waiting
            continue;
        }
        event(m, "incoming call");
        m.ringFd = fd;
        m.call = Call::ringing;
        m.settings.registers[kRingCount] = 0;
        ring(m, now());
    }
}

// Clock-driven work: dial time-out, escape guard time, rings, auto answer.
void advance(Modem& m) {
    if (m.handedOver) return;
    const clock::Ms t = now();
    if (m.ringIndicator && t >= m.ringOffMs) m.ringIndicator = false;
    if (m.call == Call::connected && !m.carrierUp && t >= m.carrierAtMs) m.carrierUp = true;
    if (goingOnHook(m) && t >= m.onHookAtMs) {
        m.onHookAtMs = clock::kNever;
        event(m, "on hook");
    }
    if (dialling(m) && t >= m.dialDeadlineMs) failDial(m, Result::noAnswer, "no answer in time");
    // The silence after the third escape character has lasted: dataByte clears escapeAtMs when
    // another byte arrives sooner. The call stays up, and only the mode changes.
    if (m.escapeAtMs != clock::kNever && t >= m.escapeAtMs) {
        m.escapeAtMs = clock::kNever;
        m.plusCount = 0;
        if (m.call == Call::connected && m.dataMode) {
            m.dataMode = false;
            event(m, "escape to command mode");
            queueResult(m, Result::ok);
        }
    }
    if (m.call == Call::ringing) {
        // DTR went away since the ring, so the automatic answer is withdrawn; a later ring sets it
        // again if DTR is back.
        if (m.answerAtMs != clock::kNever && !answerAllowed(m)) m.answerAtMs = clock::kNever;
        // Looked at before the next ring, so if this runs late and both times have passed, the
        // call is answered and does not ring once more.
        if (t >= m.answerAtMs) {
            answer(m);
        } else if (t >= m.nextRingMs) {
            ring(m, t);
        }
    }
    if (m.call == Call::connected) linkTick(m.link);
    // A closed link keeps the call up until the DTE has taken the last bytes received; only then
    // does NO CARRIER follow.
    if (m.call == Call::connected && m.link.closed && m.link.toTerminal.empty()) carrierLost(m);
}

// The command line just completed (or A/).
void runLine(Modem& m, const std::string& line, bool overflow) {
    if (overflow) {
        queueResult(m, Result::error);
        return;
    }
    // Kept so that a refused line leaves no setting changed: the actions are carried out only
    // after the whole line has been accepted.
    const Settings before = m.settings;
    const Outcome outcome = runCommandLine(m.settings, line);
    // A dial needs the line free (or freed by H or Z earlier on the same line).
    bool lineFree = m.call != Call::connected;
    for (const Action& action : outcome.actions)
        if (action.kind == ActionKind::hangUp || action.kind == ActionKind::reset) lineFree = true;
    if (!outcome.ok ||
        (!outcome.actions.empty() && outcome.actions.back().kind == ActionKind::dial && !lineFree)) {
        m.settings = before;
        queueResult(m, Result::error);
        return;
    }
    // Online, answer and dial return from here, as they queue a result of their own, a dial
    // perhaps much later. The other actions run on to the single OK at the end.
    for (const Action& action : outcome.actions) {
        switch (action.kind) {
            case ActionKind::hangUp:
                // Must come before hangUp, which sets call to idle. The echo already queued goes
                // out during the wait and the OK after it.
                if (m.call == Call::connected && !goingOnHook(m)) startGoingOnHook(m);
                hangUp(m);
                break;
            case ActionKind::reset: {
                // Z: back to the stored profile (the factory one), on hook; a
                // ringing call keeps its ring count.
                if (m.call == Call::connected && !goingOnHook(m)) startGoingOnHook(m);
                hangUp(m);
                m.settings.registers[kRingCount] = before.registers[kRingCount];
                break;
            }
            case ActionKind::info:
                m.toDte += infoText(m.settings, action.text);
                break;
            case ActionKind::online:
                if (m.call == Call::connected) {
                    enterDataMode(m);
                } else {
                    queueResult(m, Result::noCarrier);
                }
                return;
            case ActionKind::answer:
                if (m.call == Call::ringing) {
                    answer(m);
                } else {
                    queueResult(m, Result::noCarrier);
                }
                return;
            case ActionKind::dial:
                startDial(m, action.text);
                return;
        }
    }
    queueResult(m, Result::ok);
}

void commandByte(Modem& m, std::uint8_t byte) {
    std::string echo;
    const EditEvent e = editByte(m.editor, m.settings, byte, echo);
    // Queued before the line runs, so the echo precedes the results and counts among the bytes let
    // out while going on hook.
    m.toDte += echo;
    if (e == EditEvent::line) runLine(m, m.editor.line, m.editor.overflow);
    if (e == EditEvent::repeat) runLine(m, m.editor.lastLine, false);
}

void dataByte(Modem& m, std::uint8_t byte) {
    const clock::Ms t = now();
    if (t >= m.escapeAtMs) advance(m);  // the guard time has passed: the escape comes first
    if (!m.dataMode) {
        commandByte(m, byte);
        return;
    }
    // With this flow mode XON and XOFF are meant for the modem: they are not passed to the remote
    // and do not touch the escape timing.
    if (m.settings.flowMode == 4 && (byte == kXon || byte == kXoff)) {
        m.xoffFromDte = byte == kXoff;
        return;
    }
    const std::uint8_t escape = m.settings.registers[kEscapeChar];
    // The register counts fiftieths of a second, so 50 gives 1000 ms.
    const clock::Ms guardMs = m.settings.registers[kGuardTime] * 20;
    // A register value above 127 turns the escape off.
    if (escape <= 127 && byte == escape) {
        if (m.plusCount == 0) {
            // With a guard time of 1000 ms and silence since 4000, escape characters at 5000, 5200
            // and 5400 set escapeAtMs to 6400. Any other byte before then, or a fourth escape
            // character, cancels it. The first needs the silence before it, and the next two must
            // each come within the guard time of the one before.
            if (t - m.lastDteMs >= guardMs) {
                m.plusCount = 1;
                m.lastPlusMs = t;
            }
        } else if (m.plusCount < 3 && (guardMs == 0 || t - m.lastPlusMs <= guardMs)) {
            ++m.plusCount;
            m.lastPlusMs = t;
        } else {
            m.plusCount = 0;
        }
        m.escapeAtMs = m.plusCount == 3 ? t + guardMs : clock::kNever;
    } else {
        m.plusCount = 0;
        m.escapeAtMs = clock::kNever;
    }
    m.lastDteMs = t;
    linkSend(m.link, byte);  // the escape characters go to the remote too, as on a modem
}

// Mode 1 keeps the call and only leaves data mode; modes 2 and 3 end a call or a dial, and carrier
// is not held as it is after a command. Other modes ignore DTR.
void dtrDropped(Modem& m) {
    switch (m.settings.dtrMode) {
        case 1:
            if (m.call == Call::connected && m.dataMode) {
                m.dataMode = false;
                resetEscape(m);
                queueResult(m, Result::ok);
            }
            break;
        case 2:
        case 3:
            if (m.call == Call::connected || dialling(m)) {
                hangUp(m);
                queueResult(m, Result::noCarrier);
            }
            // Comes after the result is queued, so NO CARRIER still has the form the DTE had set.
            // The settings go back to their defaults even if there was no call.
            if (m.settings.dtrMode == 3) m.settings = Settings{};
            break;
        default:
            break;
    }
}

// Holds back the remote's data only; echo and results in toDte go out whatever the flow control
// says.
bool flowAllowsToDte(const Modem& m) {
    if (m.settings.flowMode == 3) return m.rts;
    if (m.settings.flowMode == 4) return !m.xoffFromDte;
    return true;
}

// Leaves out descriptors that are not open, such as a missing pidfd, and those with nothing to
// wait for: poll reports a hang-up even for an empty event mask and would keep waking the caller.
void addFd(std::vector<pollfd>& fds, int fd, short events) {
    if (fd >= 0 && events != 0) fds.push_back(pollfd{fd, events, 0});
}

// The LineBackend side of Modem. Bytes pass through receiveByte and transmitByte, while addPollFds
// and nextDeadlineMs say what service has to wait for. With handedOver set, these take, send and
// watch nothing.
struct ModemBackend final : LineBackend {
    Modem m;

    ~ModemBackend() override {
        stopDial(m);
        stopRinging(m);
        // Comes before execEndingFinish, since it may add a program that is still running to
        // ending. The destructor can therefore block while that program ends.
        closeLine(m);
        execEndingFinish(m.ending);
        if (m.listenFd >= 0) close(m.listenFd);
    }

    // Clock-driven work is done at service (each has its deadline), so taking
    // a byte costs no clock reading and no system call.
    bool receiveByte(std::uint8_t& byte) override {
        if (m.handedOver) return false;
        if (m.toDte.empty() && m.call == Call::connected && m.dataMode && flowAllowsToDte(m)) {
            if (linkReceive(m.link, byte)) return true;
            // carrierLost puts NO CARRIER into toDte, so this same call can go on below and return
            // its first byte.
            if (m.link.closed) carrierLost(m);
        }
        if (m.toDte.empty()) return false;
        if (goingOnHook(m)) {
            if (m.toDteBeforeOnHook == 0) return false;  // the result follows the hang-up
            --m.toDteBeforeOnHook;
        }
        byte = static_cast<std::uint8_t>(m.toDte.front());
        m.toDte.erase(0, 1);
        // The last byte of the CONNECT line has just gone out, which starts the clock: at 2400
        // bit/s carrier is due 34 ms later.
        if (m.carrierAfter > 0 && --m.carrierAfter == 0) m.carrierAtMs = now() + characterTimesMs(m, 8);
        return true;
    }

    // Follows the conditions of receiveByte, so that it does not announce bytes which that would
    // hold back.
    std::size_t inputWaiting() override {
        if (m.handedOver) return 0;
        if (!m.toDte.empty()) return goingOnHook(m) ? m.toDteBeforeOnHook : m.toDte.size();
        const bool data = m.call == Call::connected && m.dataMode && flowAllowsToDte(m);
        return data ? linkWaiting(m.link) : 0;
    }

    void flush() override {
        if (!m.handedOver && m.call == Call::connected) linkFlush(m.link);
    }

    bool transmitDrained() override { return m.handedOver || m.call != Call::connected || m.link.toRemote.empty(); }

    bool pacedByUart() override { return m.paced; }

    bool canTransmit() override {
        // In command mode a byte goes to the line editor, so only a call in data mode can make the
        // DTE wait.
        return m.handedOver || !(m.call == Call::connected && m.dataMode) || linkCanSend(m.link);
    }

    void transmitByte(std::uint8_t byte) override {
        if (m.handedOver) return;
        // A deadline may have passed since the last service. If a dial has just run out of time,
        // it ends here and the byte counts as command input, not as an abort. In data mode
        // dataByte looks at the clock itself.
        if (!(m.call == Call::connected && m.dataMode)) advance(m);
        if (dialling(m)) {
            // Any key stops a dial, as on a modem; the key itself is not a command.
            // A line feed after the dial command's CR and NUL padding are not keys.
            if (byte == 0 || byte == m.settings.registers[kLineFeedChar]) return;
            failDial(m, Result::noCarrier, "aborted by the DTE");
            m.editor.phase = LineEditor::Phase::idle;
            return;
        }
        if (m.call == Call::connected && m.dataMode) {
            dataByte(m, byte);
            if (m.link.closed && m.link.toTerminal.empty()) carrierLost(m);
            return;
        }
        commandByte(m, byte);
    }

    void setLine(const LineSettings& settings) override { m.line = settings; }

    void setWindowSize(int columns, int rows) override {
        // Kept without a call as well, since the next one starts with this size.
        m.windowColumns = columns;
        m.windowRows = rows;
        if (m.handedOver || m.call != Call::connected) return;
        if (m.exec.pid >= 0) {
            execSetWindowSize(m.link.fd, columns, rows);
        } else {
            linkSetWindowSize(m.link, columns, rows);
        }
    }

    void setBreak(bool on) override {
        if (on && !m.handedOver && m.call == Call::connected && m.dataMode) linkSendBreak(m.link);
    }

    // The levels are stored even while handed over, so they are current after takeBack. Only the
    // change from on to off counts as a drop.
    void setControl(bool dtr, bool rts) override {
        const bool wasOn = m.dtr;
        m.dtr = dtr;
        m.rts = rts;
        if (wasOn && !dtr && !m.handedOver) dtrDropped(m);
    }

    ModemLines lines() override {
        ModemLines l;
        // Mode 0 shows carrier at all times. Otherwise it needs a call whose CONNECT has gone out,
        // or a hang-up still in its holding time, when call is idle already.
        l.carrier = m.settings.carrierMode == 0 || (m.call == Call::connected && m.carrierUp) || goingOnHook(m);
        l.dataSetReady = true;
        l.clearToSend = true;
        l.ring = m.call == Call::ringing && m.ringIndicator;
        return l;
    }

    // A dial in progress (name look-up or connect): the answer comes in real time.
    bool awaitsPeer() override { return !m.handedOver && dialling(m); }

    void addPollFds(std::vector<pollfd>& fds, bool, bool) override {
        if (m.handedOver) return;
        addFd(fds, m.listenFd, POLLIN);
        // Their exit wakes service, which reaps them without waiting for the kill time.
        for (const ExecChild& child : m.ending) addFd(fds, child.pidFd, POLLIN);
        switch (m.call) {
            case Call::idle:
                break;
            case Call::resolving:
                if (m.resolver) addFd(fds, m.resolver->readFd, POLLIN);
                break;
            case Call::connecting:
                addFd(fds, m.connectFd, POLLOUT);
                break;
            case Call::ringing:
                // Nothing is read from a caller before the answer; this event alone tells that the
                // caller has given up.
                addFd(fds, m.ringFd, POLLRDHUP);
                break;
            case Call::connected: {
                // Online command mode watches only for the remote hanging up;
                // its data waits in the kernel.
                short events = linkPollEvents(m.link, m.dataMode);
                if (!m.dataMode) events |= POLLRDHUP;
                addFd(fds, m.link.fd, events);
                addFd(fds, m.exec.pidFd, POLLIN);
                break;
            }
        }
    }

    void service(std::span<const pollfd> fds) override {
        if (m.handedOver) return;
        // Handling one entry may end the call or close a descriptor that comes later in the list,
        // so each is compared with the state as it is now, not as it was when the list was made.
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == m.listenFd) {
                acceptCalls(m);
            } else if (m.call == Call::connected && p.fd == m.exec.pidFd) {
                programEnded(m);
            } else if (m.call == Call::resolving && m.resolver && p.fd == m.resolver->readFd) {
                resolverReady(m);
            } else if (m.call == Call::connecting && p.fd == m.connectFd) {
                connectReady(m);
            } else if (m.call == Call::ringing && p.fd == m.ringFd && linkHungUp(p.revents)) {
                event(m, "caller hung up while ringing");
                stopRinging(m);
            } else if (m.call == Call::connected && p.fd == m.link.fd) {
                if (p.revents & POLLOUT) linkFlush(m.link);
                if (m.dataMode && (p.revents & POLLIN)) linkFill(m.link);
                if (!m.dataMode && linkHungUp(p.revents)) {
                    carrierLost(m);
                } else if (p.revents & (POLLHUP | POLLERR)) {
                    // A reset: what the remote sent before it is still shown,
                    // and the call ends once the DTE has taken it (advance).
                    linkDrain(m.link);
                }
            }
        }
        if (!m.ending.empty()) execEndingService(m.ending);
        // Runs after the descriptors, so a connect that completed just at the deadline counts as a
        // connection and not as a time-out.
        advance(m);
    }

    // A time counts only in the state where advance() acts on it. ringOffMs and carrierAtMs keep a
    // past value once they have done their work, and without these conditions the wait would
    // return at once, over and over.
    clock::Ms nextDeadlineMs() override {
        if (m.handedOver) return clock::kNever;
        clock::Ms next = std::min({m.escapeAtMs, m.onHookAtMs, execEndingDeadlineMs(m.ending)});
        if (m.call == Call::connected && !m.carrierUp) next = std::min(next, m.carrierAtMs);
        if (m.call == Call::connected) next = std::min(next, linkDeadlineMs(m.link));
        if (dialling(m)) next = std::min(next, m.dialDeadlineMs);
        if (m.call == Call::ringing) {
            next = std::min({next, m.nextRingMs, m.answerAtMs});
            if (m.ringIndicator) next = std::min(next, m.ringOffMs);
        }
        return next;
    }

    // Gives the line value for the child. Offline it has the form openModemBackend reads, such as
    // modem,phonebook=FILE,pace=on; listen= is not in it, since the listening socket stays open
    // here.
    std::string handOver(std::vector<int>& inheritFds) override {
        m.handedOver = true;
        if (m.call == Call::connected) {
            return linkHandOverValue(m.link, inheritFds) + (m.paced ? ",pace=on" : "");
        }
        // Offline the child gets a modem of its own.
        return std::string("modem") + (m.phoneBookPath.empty() ? "" : ",phonebook=" + m.phoneBookPath) +
               (m.paced ? ",pace=on" : "");
    }

    void takeBack() override {
        m.handedOver = false;
        linkTakeBack(m.link);
        // The time the line was away must not count as the silence before an escape.
        resetEscape(m);
    }

    void unread(std::string_view bytes) override {
        if (m.call == Call::connected) linkUnread(m.link, bytes);
    }
};

bool openListener(const std::string& setting, int& fd, std::string& error) {
    Target target;
    // Besides parsing, the setting must contain a colon and leave the telnet mode at detect, which
    // is the mode answer() uses for every caller.
    if (!parseTarget(setting, target) || target.mode != telnet::Mode::detect || setting.find(':') == std::string::npos) {
        error = "listen=ADDR:PORT expected, not " + setting;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &list);
    if (status != 0) {
        error = "listen=" + setting + ": " + gai_strerror(status);
        return false;
    }
    int lastError = 0;
    // The first address that can be bound and listened on is taken, and only that one, even if the
    // name stands for several. If none works, the error gives the reason of the last failure.
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        const int s = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        const int on = 1;
        // Lets a new start bind the port while connections of an earlier run are still in
        // TIME_WAIT.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(s, ai->ai_addr, ai->ai_addrlen) == 0 && listen(s, 4) == 0) {
            freeaddrinfo(list);
            fd = s;
            return true;
        }
        // Saved before close, which may change errno.
        lastError = errno;
        close(s);
    }
    freeaddrinfo(list);
    error = "listen=" + setting + ": " + std::strerror(lastError);
    return false;
}

}  // namespace

// Reads the options from left to right. On an error it returns null, and the backend's destructor
// closes a listener that was already opened.
std::unique_ptr<LineBackend> openModemBackend(const std::string& value, int port, std::string& error) {
    auto backend = std::make_unique<ModemBackend>();
    Modem& m = backend->m;
    m.port = port;
    std::string_view rest = value;
    if (rest.substr(0, 5) == "modem") rest.remove_prefix(5);
    while (!rest.empty()) {
        if (rest.front() != ',') {
            error = "modem options are ,listen=ADDR:PORT, ,phonebook=FILE and ,pace=on";
            return nullptr;
        }
        rest.remove_prefix(1);
        const std::size_t comma = rest.find(',');
        const std::string item(rest.substr(0, comma));
        // The rest keeps its leading comma, which the next pass checks and removes. As items end
        // at a comma, a file name cannot contain one, and a comma at the very end leaves an empty
        // item, which is refused.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma);
        if (item.rfind("listen=", 0) == 0) {
            // A repeated listen= replaces the earlier one, whose socket would otherwise stay open
            // unused.
            if (m.listenFd >= 0) close(m.listenFd);
            m.listenFd = -1;
            if (!openListener(item.substr(7), m.listenFd, error)) return nullptr;
        } else if (item.rfind("phonebook=", 0) == 0 && item.size() > 10) {
            m.phoneBookPath = item.substr(10);
        } else if (item == "pace=on" || item == "pace=off") {
            m.paced = item == "pace=on";
        } else {
            error = "unknown modem option " + item;
            return nullptr;
        }
    }
    m.lastDteMs = now();
    return backend;
}

}  // namespace pc
