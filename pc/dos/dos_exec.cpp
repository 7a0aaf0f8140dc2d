/*
 * Starts a program named in DOS fashion as a child process and turns its end into one result
 * number. runProgram resolves the name, builds argv and environment, suspends the terminal, hands
 * over the serial lines and forks, then undoes these steps before it returns. An execve failure
 * travels back over a close-on-exec pipe, so it is not mistaken for the program's own exit code.
 * The wait watches the child and the end request together, and endChild raises a flag that
 * runProgram acts on last. Hooks, descriptor and flag are shared by the whole process, which
 * expects one child at a time.
 */
#include "pc/dos/dos_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "pc/dos/dos.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"

namespace pc::dos {

namespace {

void (*suspendHook)() = nullptr;
void (*resumeHook)() = nullptr;
int endRequestFd = -1;
// Raised by endChild, lowered by runProgram just before it waits and read once everything is
// restored. A ChildIo wait that calls endChild is covered too.
bool childEndedOnRequest = false;  // by the wait of the child running now

// Folds ASCII letters only, so the result does not depend on the locale.
bool equalsCaseBlind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Directories usually carry the execute bit as well, so the regular-file test is what keeps them
// out. stat follows symbolic links, so a link to an executable counts.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program in one place: prefix is "" or a directory ending in "/".
std::string tryProgram(const std::string& prefix, const std::string& name) {
    PathParts parts = splitPath(name);
    std::vector<std::string> candidates;
    if (!parts.extension.empty()) {
        candidates.push_back(name);
        // XHAL.EXE is tried as XHAL.EXE and then as XHAL, while xhal.sh gets no second candidate.
        if (equalsCaseBlind(parts.extension, ".com") || equalsCaseBlind(parts.extension, ".exe")) {
            candidates.push_back(parts.directory + parts.name);
        }
    } else {
        candidates = {name + ".COM", name + ".EXE", name};
    }
    for (const std::string& c : candidates) {
        std::string path;
        // A candidate that does not resolve, or resolves to something not executable, just gives
        // way to the next one, so the order of the list is the order of preference.
        if (!ok(resolvePath(prefix + c, path))) continue;
        if (isExecutableFile(path)) return path;
    }
    return {};
}

// The result points into the strings' own storage: they must outlive it and must not be changed or
// moved while it is in use. execve needs the null pointer at the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// In the child: closes every descriptor from 3 up except those in keep (sorted).
void closeAllBut(const std::vector<int>& keep) {
    // Walks the gaps between kept descriptors; from is the lowest one not yet dealt with. With
    // keep {5, 9} it closes 3-4, then 6-8, then everything from 10 up.
    int from = 3;
    for (int fd : keep) {
        // Skips duplicates and descriptors below 3, which would otherwise move from backwards.
        if (fd < from) continue;
        if (fd > from) {
            if (::syscall(SYS_close_range, from, fd - 1, 0) != 0) {
                for (int f = from; f < fd; ++f) ::close(f);
            }
        }
        from = fd + 1;
    }
    // Where close_range is not available, the tail is closed one by one up to the descriptor
    // limit, capped at 65536 to bound the loop.
    if (::syscall(SYS_close_range, from, ~0U, 0) != 0) {
        struct rlimit rl {};
        int limit = 4096;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
            limit = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 65536));
        }
        for (int f = from; f < limit; ++f) ::close(f);
    }
}

// Returns pid once the child is reaped, 0 while it still runs (with WNOHANG), or -1 on an error;
// status is filled in only in the first case.
int reapNow(int pid, int options, int& status) {
    pid_t w = 0;
    do {
        w = ::waitpid(pid, &status, options);
    } while (w < 0 && errno == EINTR);
    return w;
}

}  // namespace

int waitForChild(int pid) {
    int status = 0;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        // With nothing to poll, a blocking waitpid does the whole job.
        if (pidFd < 0 && endRequestFd < 0) {
            reapNow(pid, 0, status);
            return status;
        }
        std::vector<pollfd> fds;
        if (pidFd >= 0) fds.push_back(pollfd{pidFd, POLLIN, 0});
        if (endRequestFd >= 0) fds.push_back(pollfd{endRequestFd, POLLIN, 0});
        // Without a pidfd the child's end is seen through SIGCHLD's EINTR or a slow poll.
        const int ready = ::poll(fds.data(), fds.size(), pidFd >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR) break;
        // Tested before the reap, so when the child's end and the request arrive together the
        // request wins and the flag is raised. endChild then still reaps the child and returns its
        // real status.
        if (endRequested()) {
            if (pidFd >= 0) ::close(pidFd);
            return endChild(pid);
        }
        if (reapNow(pid, WNOHANG, status) != 0) {
            if (pidFd >= 0) ::close(pidFd);
            return status;
        }
    }
    if (pidFd >= 0) ::close(pidFd);
    reapNow(pid, 0, status);
    return status;
}

void setEndRequestDescriptor(int fd) { endRequestFd = fd; }
int endRequestDescriptor() { return endRequestFd; }

// Polls with a zero timeout and reads nothing, so the request stays pending until someone drains
// the descriptor. A hang-up or error without POLLIN does not count.
bool endRequested() {
    if (endRequestFd < 0) return false;
    pollfd p{endRequestFd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & POLLIN) != 0;
}

int endChild(int pid) {
    childEndedOnRequest = true;
    int status = 0;
    ::kill(pid, SIGTERM);
    // The pid can't be reused before it is reaped here, so this descriptor refers to the right
    // process even if SIGTERM has already ended it.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Real time, whatever clock the program runs on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildEndGraceMs);
    // The deadline is fixed up front, so early wake-ups and interrupted polls do not lengthen the
    // grace time.
    while (reapNow(pid, WNOHANG, status) == 0) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            // SIGKILL can't be caught or ignored, so this wait may block.
            reapNow(pid, 0, status);
            break;
        }
        // Without a pidfd: look again every 20 ms.
        pollfd p{pidFd, POLLIN, 0};
        const long long step = pidFd >= 0 ? left : std::min(left, 20LL);
        ::poll(pidFd >= 0 ? &p : nullptr, pidFd >= 0 ? 1 : 0, static_cast<int>(step));
    }
    if (pidFd >= 0) ::close(pidFd);
    return status;
}

std::string resolveProgram(std::string_view dosName, const EnvironmentBlock& env) {
    if (dosName.empty() || dosName.find('\0') != std::string_view::npos) return {};
    std::string name = toPosix(dosName);
    // The name as given, relative to the current directory, comes before PATH.
    if (std::string found = tryProgram("", name); !found.empty()) return found;
    if (name.find('/') != std::string::npos) return {};
    std::string path = getValue(env, "PATH");
    std::size_t i = 0;
    // The "<=" gives an empty last entry its turn: for "/bin:" the second round starts at 5, the
    // size, and tries the current directory. An empty PATH gets one such round as well.
    while (i <= path.size()) {
        std::size_t colon = path.find(':', i);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(i, colon - i);
        std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
        if (std::string found = tryProgram(prefix, name); !found.empty()) return found;
        i = colon + 1;
    }
    return {};
}

int runProgram(std::string_view dosName, const std::vector<std::string>& args, const EnvironmentBlock& env) {
    return runProgram(dosName, args, env, nullptr);
}

int runProgram(std::string_view dosName, const std::vector<std::string>& args, const EnvironmentBlock& env,
               ChildIo* io) {
    const CommandProcessor shell = commandProcessor(env);
    // An empty name stands for the command processor, which is itself looked up like any other
    // program, PATH included.
    std::string path = resolveProgram(dosName.empty() ? std::string_view(shell.program) : dosName, env);
    if (path.empty()) return kRunNotFound;

    std::vector<std::string> argvStrings;
    // argv[0] is the resolved path, not the DOS name, so the caller's first argument sits at index
    // 1.
    argvStrings.push_back(path);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // The command processor's DOS switch "/C" is its POSIX "-c".
    if (argvStrings.size() > 1 && (argvStrings[1] == "/C" || argvStrings[1] == "/c") &&
        path == resolveProgram(shell.program, env)) {
        // Resolved paths are compared above, so naming the shell explicitly works like an empty
        // name. {"/C", "exit", "3"} becomes {path, "-c", "exit 3"}; the shell takes its command as
        // one argument.
        std::string command;
        for (std::size_t i = 2; i < argvStrings.size(); ++i) {
            if (i > 2) command += ' ';
            command += argvStrings[i];
        }
        argvStrings = {path, shell.commandSwitch, command};
    }
    std::vector<std::string> envStrings = strings(env);

    const bool keepTerminal = io && io->keepTerminal;
    if (suspendHook && !keepTerminal) suspendHook();
    std::vector<int> inheritFds;
    pc::handLinesToChild(envStrings, inheritFds);
    const int stdioFd = io && io->prepare ? io->prepare(envStrings, inheritFds) : -1;

    // Taken after handLinesToChild and prepare have had their chance to edit the environment,
    // since adding strings could move them. Building the arrays here also keeps allocation out of
    // the forked child.
    std::vector<char*> argv = pointers(argvStrings);
    std::vector<char*> envp = pointers(envStrings);

    // A successful execve closes the write end and the parent reads end of file; a failed one
    // sends its errno through it. The write end must be in keep, or closeAllBut would close it
    // before it is needed.
    int errorPipe[2] = {-1, -1};
    bool havePipe = ::pipe2(errorPipe, O_CLOEXEC) == 0;
    std::vector<int> keep = inheritFds;
    if (havePipe) keep.push_back(errorPipe[1]);
    std::sort(keep.begin(), keep.end());

    // Ignored before the fork, so a Ctrl-C at the terminal can't end this process at any time
    // while the child exists.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInt {}, oldQuit {};
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);

    // Stands when fork fails, since the whole pid > 0 branch is then skipped.
    int result = kRunStartFailed;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls from here.
        struct sigaction dfl {};
        // execve resets handlers by itself but passes ignored signals on, so SIGINT and SIGQUIT,
        // just ignored above, would stay ignored in the program.
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGTERM, SIGHUP, SIGCHLD}) {
            ::sigaction(sig, &dfl, nullptr);
        }
        // The signal mask also survives execve; a signal blocked here would stay blocked in the
        // program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Only the descriptors meant for the child lose close-on-exec; the error pipe must keep
        // it.
        for (int fd : inheritFds) {
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        if (stdioFd >= 0) {
            ::dup2(stdioFd, 0);
            ::dup2(stdioFd, 1);
        }
        // All dup2 calls come before closeAllBut, which may close the descriptors they copy from.
        if (io && io->errorFd >= 0) ::dup2(io->errorFd, 2);
        closeAllBut(keep);
        ::execve(path.c_str(), argv.data(), envp.data());
        int err = errno;
        if (havePipe) {
            ssize_t ignored = ::write(errorPipe[1], &err, sizeof err);
            (void)ignored;
        }
        ::_exit(127);
    }
    // Were the parent's copy left open, the read below would never see end of file after a
    // successful execve.
    if (havePipe) ::close(errorPipe[1]);
    if (stdioFd >= 0) ::close(stdioFd);  // the child's end: its exit then ends the stream
    if (io && io->errorFd >= 0) {
        ::close(io->errorFd);
        // Marks it as closed for the caller. This happens even when fork failed.
        io->errorFd = -1;
    }
    if (pid > 0) {
        int childErrno = 0;
        bool execFailed = false;
        if (havePipe) {
            // Blocks until execve has either succeeded or failed, so the outcome is known before
            // the wait begins.
            ssize_t n = 0;
            do {
                n = ::read(errorPipe[0], &childErrno, sizeof childErrno);
            } while (n < 0 && errno == EINTR);
            execFailed = n == static_cast<ssize_t>(sizeof childErrno);
        }
        int status = 0;
        pid_t w = pid;
        childEndedOnRequest = false;
        // Runs after a failed execve too, because the child that called _exit(127) still has to be
        // reaped.
        status = io && io->wait ? io->wait(pid) : waitForChild(pid);
        if (execFailed) {
            // ENOENT also covers a script whose interpreter is missing, though the script itself
            // was found.
            result = (childErrno == ENOENT) ? kRunNotFound : kRunStartFailed;
        } else if (w == pid && WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        } else if (w == pid && WIFSIGNALED(status)) {
            // A child ended by SIGTERM (15) gives 143.
            result = std::min(128 + WTERMSIG(status), 255);
        }
    }
    if (havePipe) ::close(errorPipe[0]);

    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    pc::takeLinesBack();
    // A child that kept away from the terminal may still have written to /dev/tty: the
    // terminal is handed over and taken again so whatever it changed is undone.
    if (keepTerminal && suspendHook) suspendHook();
    if (resumeHook) resumeHook();
    // Ended because the program was asked to end: it ends here.
    if (childEndedOnRequest) {
        childEndedOnRequest = false;
        pc::serviceNow();
    }
    return result;
}

int runProgram(std::string_view dosName, const std::vector<std::string>& args) {
    return runProgram(dosName, args, programEnvironment());
}

// getValue returns an empty string for absent and for empty variables, so a COMSPEC set to nothing
// falls through to SHELL as well.
CommandProcessor commandProcessor(const EnvironmentBlock& env) {
    CommandProcessor cp;
    cp.program = getValue(env, "COMSPEC");
    if (cp.program.empty()) cp.program = getValue(env, "SHELL");
    if (cp.program.empty()) cp.program = "/bin/sh";
    return cp;
}

void setTerminalHandoff(void (*suspend)(), void (*resume)()) {
    suspendHook = suspend;
    resumeHook = resume;
}

// inWord is kept apart from the word's length so that "" yields an empty word. Quotes may open in
// mid-word, so a""b is the single word ab; an unclosed quote groups everything up to the end.
std::vector<std::string> splitWords(std::string_view commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// Nothing is special inside single quotes except the quote itself, which closes the string, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes '', so it is
// not lost.
std::string shellQuote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out += "'";
    return out;
}

}  // namespace pc::dos
