/*
 * Splits a command string into words without a shell, runs them as a child on a new pty and
 * follows that child until it is reaped. An ExecChild carries the pid, the optional pidfd and the
 * kill time from call to call, and pid -1 means nothing is left to reap. After execHangUp a child
 * belongs in an ExecEnding list, which is either serviced until it is empty or emptied by
 * execEndingFinish, which waits.
 */
#include "pc/modem/exec_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace pc::modem {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Milliseconds a program without a pidfd waits between looks at an ending child.
constexpr clock::Ms kReapLookMs = 50;

}  // namespace

// One pass with two pieces of state: quote is the open quote character or 0, and inWord tells that
// a word has begun even if it has no characters yet. After false, words may hold the words split
// so far.
bool splitCommandWords(std::string_view command, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        // Tested before the backslash, so inside single quotes a backslash is an ordinary
        // character. The double quote test comes after it, so there a backslash still escapes.
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                word += c;
            }
            continue;
        }
        if (c == '\\') {
            if (i + 1 == command.size()) {
                error = "a backslash ends the command";
                return false;
            }
            word += command[++i];
            inWord = true;
            continue;
        }
        if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else {
                word += c;
            }
            continue;
        }
        if (isBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has unspecified contents, so it is cleared before the next word.
            word.clear();
            inWord = false;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) {
        error = std::string("no closing ") + quote + " in the command";
        return false;
    }
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) {
        error = "no command";
        return false;
    }
    return true;
}

std::string demoBoardCommand() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string dir = ".";
    if (n > 0) {
        const std::string self(path, static_cast<std::size_t>(n));
        const std::size_t slash = self.rfind('/');
        if (slash != std::string::npos) dir = self.substr(0, slash == 0 ? 1 : slash);
    }
    std::string quoted;
    for (char c : dir + "/" + kDemoBoardName) {
        if (c == '\\' || c == '"' || c == '\'' || isBlank(c)) quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// Returns only when the child's exec has succeeded or failed. On success the caller owns the
// master; on failure the child is already reaped and child is back to its defaults.
int execStart(const std::vector<std::string>& words, int columns, int rows, ExecChild& child,
              std::string& error) {
    child = ExecChild{};
    if (words.empty()) {
        error = "no command";
        return -1;
    }
    // Everything the child needs is built before the fork.
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "TERM=", 5) != 0) envText.emplace_back(*e);
    envText.emplace_back("TERM=ansi");
    std::vector<char*> envp;
    // The pointers are taken only once envText is complete, as its growth would move the strings.
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        error = std::string("no pty: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        // Ignored signals and the blocked mask survive an exec, so both are put back to the
        // default for the new program.
        for (int sig :
             {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGTERM, SIGHUP, SIGCHLD, SIGALRM})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(argv[0], argv.data(), envp.data());
        const int failure = errno;
        [[maybe_unused]] const ssize_t n = write(report[1], &failure, sizeof failure);
        _exit(127);
    }
    // With the parent's write end still open, the read below would not see end of file after a
    // successful exec.
    close(report[1]);
    int failure = 0;
    ssize_t n = 0;
    do {
        n = read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    child.pid = pid;
    child.pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (n == static_cast<ssize_t>(sizeof failure)) {
        error = "cannot run " + words[0] + ": " + std::strerror(failure);
        close(master);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (child.pidFd >= 0) close(child.pidFd);
        child = ExecChild{};
        return -1;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    return master;
}

void execSetWindowSize(int masterFd, int columns, int rows) {
    if (masterFd < 0) return;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(masterFd, TIOCSWINSZ, &size);  // the kernel tells the program (SIGWINCH)
}

// A waitpid failure other than EINTR, such as no such child, also counts as gone, so nobody waits
// for it further.
bool execReap(ExecChild& child) {
    if (child.pid < 0) return true;
    pid_t w = 0;
    do {
        w = waitpid(child.pid, nullptr, WNOHANG);
    } while (w < 0 && errno == EINTR);
    if (w == 0) return false;
    if (child.pidFd >= 0) close(child.pidFd);
    child = ExecChild{};
    return true;
}

void execHangUp(ExecChild& child) {
    if (child.pid < 0) return;
    // It leads its own session and process group on the pty.
    kill(-child.pid, SIGHUP);
    // A stopped process cannot act on SIGHUP until it is continued.
    kill(-child.pid, SIGCONT);
    kill(child.pid, SIGHUP);
    child.killAtMs = clock::readMs() + kExecEndGraceMs;
}

void execEndingService(ExecEnding& ending) {
    const clock::Ms t = clock::readMs();
    for (ExecChild& child : ending) {
        if (execReap(child)) continue;
        // With a hang-up at 10000 the kill comes at 12000. kNever then keeps it from being
        // repeated, while the child stays listed until it is reaped.
        if (t >= child.killAtMs) {
            kill(-child.pid, SIGKILL);
            kill(child.pid, SIGKILL);
            child.killAtMs = clock::kNever;
        }
    }
    std::erase_if(ending, [](const ExecChild& c) { return c.pid < 0; });
}

// A child with a pidfd can wake the poll by exiting, so only its kill time counts; without one the
// wait is cut to 50 ms.
clock::Ms execEndingDeadlineMs(const ExecEnding& ending) {
    clock::Ms next = clock::kNever;
    for (const ExecChild& child : ending) {
        next = std::min(next, child.killAtMs);
        if (child.pidFd < 0) next = std::min(next, clock::readMs() + kReapLookMs);
    }
    return next;
}

void execEndingFinish(ExecEnding& ending) {
    for (ExecChild& child : ending) {
        // At most 2000 / 50 = 40 looks for each child; without a pidfd the poll is a plain sleep.
        for (int waited = 0; !execReap(child) && waited < kExecEndGraceMs; waited += kReapLookMs) {
            pollfd p{child.pidFd, POLLIN, 0};
            poll(child.pidFd >= 0 ? &p : nullptr, child.pidFd >= 0 ? 1 : 0, static_cast<int>(kReapLookMs));
        }
        if (child.pid < 0) continue;
        kill(-child.pid, SIGKILL);
        kill(child.pid, SIGKILL);
        while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (child.pidFd >= 0) close(child.pidFd);
    }
    ending.clear();
}

}  // namespace pc::modem
