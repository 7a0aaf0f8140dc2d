#include "pc/devices/printer.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace pc::printer {

namespace {

constexpr char kFormFeed = 0x0C;
constexpr int kDefaultBusyTimeoutMs = 2000;
constexpr int kBusyNapMs = 10;  // between tries when poll cannot tell

// What the last operation on the sink found.
enum class Fault { None, OffLine, OutOfPaper, Busy, Error };

struct State {
    Sink sink = Sink::None;
    std::string path;              // Sink::Path
    int fd = -1;                   // Sink::Path, -1 while not open
    std::string spoolerProgram;    // empty: look up lp, then lpr
    std::string job;               // Sink::Spooler: bytes since the last job
    Fault fault = Fault::None;
    int busyTimeoutMs = kDefaultBusyTimeoutMs;
    bool exitHandlerInstalled = false;
};
State state;

bool isExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string onPath(const std::string& name) {
    const char* env = std::getenv("PATH");
    std::string path = env != nullptr ? env : "/usr/bin:/bin";
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t colon = path.find(':', i);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(i, colon - i);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (isExecutable(candidate)) return candidate;
        i = colon + 1;
    }
    return {};
}

// The spooler program's path, or empty when there is none.
std::string spooler() {
    if (!state.spoolerProgram.empty()) {
        if (state.spoolerProgram.find('/') != std::string::npos) {
            return isExecutable(state.spoolerProgram) ? state.spoolerProgram : std::string();
        }
        return onPath(state.spoolerProgram);
    }
    if (std::string lp = onPath("lp"); !lp.empty()) return lp;
    return onPath("lpr");
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Runs the spooler with the job as its standard input (a memory file, so a
// spooler that stops reading cannot block us). Its chatter ("request id
// is ...") goes to /dev/null so it does not disturb the screen.
bool submit(const std::string& job) {
    std::string program = spooler();
    if (program.empty()) {
        state.fault = Fault::OffLine;
        return false;
    }
    int input = static_cast<int>(::syscall(SYS_memfd_create, "lpt1-job", MFD_CLOEXEC));
    if (input < 0) {
        state.fault = Fault::Error;
        return false;
    }
    std::size_t done = 0;
    while (done < job.size()) {
        ssize_t n = ::write(input, job.data() + done, job.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(input);
            state.fault = Fault::Error;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::lseek(input, 0, SEEK_SET);
    std::vector<std::string> args{program};
    if (endsWith(program, "lpr")) {
        args.push_back("-l");
    } else {
        args.push_back("-o");
        args.push_back("raw");
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input, STDIN_FILENO);
        if (devNull >= 0) {
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input);
    if (devNull >= 0) ::close(devNull);
    if (pid < 0) {
        state.fault = Fault::Error;
        return false;
    }
    int status = 0;
    pid_t w = 0;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    bool taken = w == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    state.fault = taken ? Fault::None : Fault::Error;
    return taken;
}

Fault faultOfErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENXIO:
        case ENODEV: return Fault::OffLine;
        case ENOSPC:
        case EDQUOT: return Fault::OutOfPaper;
        case EAGAIN: return Fault::Busy;
        default: return Fault::Error;
    }
}

// Opens the path sink when it is not open; false (fault set) when it cannot.
bool ensureOpen() {
    if (state.fd >= 0) return true;
    // Non-blocking: a device that cannot take a byte says so instead of
    // stopping the program; writes wait for it with poll().
    // A missing device is not there; a missing file is made (never under /dev).
    int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    if (state.path.rfind("/dev/", 0) != 0) flags |= O_CREAT;
    int fd = ::open(state.path.c_str(), flags, 0666);
    if (fd < 0) {
        state.fault = faultOfErrno(errno);
        return false;
    }
    state.fd = fd;
    if (state.fault == Fault::OffLine) state.fault = Fault::None;
    return true;
}

// write(2) that returns EPIPE instead of raising SIGPIPE (a FIFO whose
// reader has gone).
ssize_t writeNoSignal(int fd, const char* data, std::size_t size) {
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    ::sigprocmask(SIG_BLOCK, &pipeOnly, &old);
    ssize_t n = ::write(fd, data, size);
    int err = errno;
    if (n < 0 && err == EPIPE && !wasPending) {
        timespec zero{0, 0};
        ::sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

bool writeDevice(std::string_view bytes) {
    if (!ensureOpen()) return false;
    std::size_t done = 0;
    // Waiting for a busy device: since when, and whether poll already said
    // there was room (some drivers, the parallel port's, always say so).
    bool waiting = false;
    bool pollSaidReady = false;
    std::chrono::steady_clock::time_point busySince{};
    while (done < bytes.size()) {
        ssize_t n = writeNoSignal(state.fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            waiting = false;
            pollSaidReady = false;
            continue;
        }
        int err = n == 0 ? ENOSPC : errno;
        if (err == EINTR) continue;
        if (err == EAGAIN) {
            const auto now = std::chrono::steady_clock::now();
            if (!waiting) {
                waiting = true;
                busySince = now;
            }
            const auto leftMs = state.busyTimeoutMs -
                                std::chrono::duration_cast<std::chrono::milliseconds>(now - busySince).count();
            if (leftMs > 0) {
                if (pollSaidReady) {
                    ::poll(nullptr, 0, static_cast<int>(std::min<long long>(leftMs, kBusyNapMs)));
                    pollSaidReady = false;
                    continue;
                }
                pollfd p{state.fd, POLLOUT, 0};
                const int r = ::poll(&p, 1, static_cast<int>(leftMs));
                if (r < 0 && errno == EINTR) continue;
                if (r > 0 && (p.revents & POLLOUT) != 0) {
                    pollSaidReady = true;
                    continue;
                }
                if (r > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) err = EIO;
            }
        }
        state.fault = faultOfErrno(err);
        if (state.fault == Fault::OffLine || err == EPIPE || err == EIO) {
            // A reader that went away or a device that failed: reopen next time.
            ::close(state.fd);
            state.fd = -1;
            if (err == EPIPE) state.fault = Fault::OffLine;
        }
        return false;
    }
    state.fault = Fault::None;
    return true;
}

std::uint8_t statusOf(Fault fault) {
    switch (fault) {
        case Fault::None: return kStatusReady;
        case Fault::OffLine: return kStatusOffLine;
        case Fault::OutOfPaper: return kStatusOutOfPaper;
        case Fault::Busy: return kStatusBusy;
        case Fault::Error: return kStatusError;
    }
    return kStatusError;
}

void closeAtExit() { close(); }

}  // namespace

bool openWith(std::string_view setting) {
    close();
    state.fault = Fault::None;
    state.job.clear();
    if (!state.exitHandlerInstalled) {
        state.exitHandlerInstalled = true;
        std::atexit(closeAtExit);
    }
    if (setting == "none") {
        state.sink = Sink::None;
        return false;
    }
    if (setting.empty() || setting == "lp") {
        state.sink = Sink::Spooler;
        if (spooler().empty()) {
            state.fault = Fault::OffLine;
            return false;
        }
        return true;
    }
    state.sink = Sink::Path;
    state.path = std::string(setting);
    return ensureOpen();
}

bool open() {
    const char* setting = std::getenv("HALVERIN_LPT1");
    return openWith(setting != nullptr ? setting : "");
}

bool close() {
    bool good = true;
    if (state.sink == Sink::Spooler && !state.job.empty()) {
        std::string job;
        job.swap(state.job);
        good = submit(job);
    }
    if (state.fd >= 0) {
        if (::close(state.fd) != 0 && errno != EINTR) good = false;
        state.fd = -1;
    }
    return good;
}

Sink sink() { return state.sink; }

void setSpoolerProgram(std::string_view program) { state.spoolerProgram = std::string(program); }

void setBusyTimeoutMs(int timeoutMs) { state.busyTimeoutMs = timeoutMs < 0 ? 0 : timeoutMs; }

bool write(std::string_view bytes) {
    switch (state.sink) {
        case Sink::None: return false;
        case Sink::Path: return writeDevice(bytes);
        case Sink::Spooler: break;
    }
    if (spooler().empty()) {
        state.fault = Fault::OffLine;
        return false;
    }
    // Each form feed ends a page: the job so far goes to the spooler.
    bool good = true;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t ff = bytes.find(kFormFeed, start);
        if (ff == std::string_view::npos) {
            state.job.append(bytes.substr(start));
            break;
        }
        state.job.append(bytes.substr(start, ff + 1 - start));
        std::string job;
        job.swap(state.job);
        if (!submit(job)) good = false;
        start = ff + 1;
    }
    return good;
}

bool writeByte(std::uint8_t byte) {
    char c = static_cast<char>(byte);
    return write(std::string_view(&c, 1));
}

std::uint8_t status() {
    switch (state.sink) {
        case Sink::None: return kStatusOffLine;
        case Sink::Spooler:
            if (spooler().empty()) return kStatusOffLine;
            return state.fault == Fault::OffLine ? kStatusReady : statusOf(state.fault);
        case Sink::Path: break;
    }
    if (state.fd < 0) {
        // Not there before: perhaps now.
        if (!ensureOpen()) return statusOf(state.fault);
    }
    int lines = 0;
    if (::ioctl(state.fd, LPGETSTATUS, &lines) == 0) {
        // The port's status register: BUSY and ACK arrive inverted with
        // respect to the BIOS bits, nERROR is active low.
        return static_cast<std::uint8_t>(((lines & 0xF8) ^ 0x48));
    }
    return statusOf(state.fault);
}

}  // namespace pc::printer
