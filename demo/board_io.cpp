#include "demo/board_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace board {
namespace {

constexpr unsigned char kBackspace = 8, kDelete = 127, kEscape = 27;
// A prompt's colour lasts through the answer; the default comes back after it
// (not before: the prompt's row holds only its text, for a script to learn).
constexpr const char* kLineEnd = "\x1b[0m\r\n";

volatile std::sig_atomic_t gone = 0;
bool lineIsTty = false;
termios savedModes{};
// The last line ended with CR: an LF right after it belongs to that end.
bool afterCr = false;

void onHangUp(int) {
    gone = 1;
}

// One byte from the caller; false when they have gone.
bool readByte(unsigned char& byte) {
    while (!gone) {
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        gone = 1;
    }
    return false;
}

// The rest of an escape sequence (a cursor key, say), which the board has no use for.
void skipEscape() {
    unsigned char c = 0;
    if (!readByte(c) || (c != '[' && c != 'O')) return;
    while (readByte(c))
        if (c >= 0x40 && c <= 0x7E) return;
}

// After a transfer: the caller's program may still be finishing (a last
// acknowledgement, a repeated end frame), and what the board sends now would
// reach that program instead of the screen. Its bytes are dropped until the
// line has been quiet for a while, as boards do.
void settle() {
    constexpr int kQuietMs = 500;
    constexpr int kMostMs = 10000;
    for (int waited = 0; waited < kMostMs && !gone; waited += kQuietMs) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&p, 1, kQuietMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char drop[512];
        if (read(STDIN_FILENO, drop, sizeof drop) <= 0) return;
    }
}

}  // namespace

void startLine() {
    struct sigaction action {};
    action.sa_handler = onHangUp;  // no SA_RESTART: a blocked read returns
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    lineIsTty = tcgetattr(STDIN_FILENO, &savedModes) == 0;
    if (lineIsTty) {
        termios raw = savedModes;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
}

void endLine() {
    if (lineIsTty && !gone) tcsetattr(STDIN_FILENO, TCSADRAIN, &savedModes);
}

bool hungUp() {
    return gone != 0;
}

void send(std::string_view text) {
    while (!text.empty() && !gone) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            gone = 1;
        }
    }
}

bool readLine(std::string& line, Echo echo, std::size_t maxLength) {
    line.clear();
    unsigned char c = 0;
    while (readByte(c)) {
        const bool lfAfterCr = afterCr && c == '\n';
        afterCr = c == '\r';
        if (lfAfterCr) continue;
        if (c == '\r' || c == '\n') {
            send(kLineEnd);
            return true;
        }
        if (c == kBackspace || c == kDelete) {
            if (!line.empty()) {
                line.pop_back();
                send("\b \b");
            }
        } else if (c == kEscape) {
            skipEscape();
        } else if (c >= 32 && line.size() < maxLength) {
            line += static_cast<char>(c);
            send(echo == Echo::hidden ? std::string_view("*")
                                      : std::string_view(line).substr(line.size() - 1));
        }
    }
    return false;
}

bool askYes(std::string_view question, bool yesByDefault) {
    send(question);
    std::string answer;
    if (!readLine(answer, Echo::plain, 3)) return false;
    const std::size_t at = answer.find_first_not_of(' ');
    if (at == std::string::npos) return yesByDefault;
    return answer[at] == 'y' || answer[at] == 'Y';
}

int screenRows() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row >= 5) return size.ws_row;
    return 24;
}

bool runOnLine(const char* const* argv, const std::string& dir) {
    afterCr = false;  // an LF still to come is the program's to ignore
    // The program talks through pipes the board relays: on the pty itself its
    // exit flush would throw away its last bytes (Zmodem's "OO", Xmodem's
    // last ACK) before the caller has read them.
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return false;
    }
    fcntl(toChild[1], F_SETFL, O_NONBLOCK);
    std::string pending;  // from the caller, not yet taken by the program
    bool childOpen = true;
    while (childOpen) {
        pollfd fds[3] = {{fromChild[0], POLLIN, 0},
                         {STDIN_FILENO, static_cast<short>(gone || pending.size() >= 65536 ? 0 : POLLIN), 0},
                         {toChild[1], static_cast<short>(pending.empty() ? 0 : POLLOUT), 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno != EINTR) break;
            if (gone) kill(pid, SIGHUP);  // the caller left mid-transfer
            continue;
        }
        char buffer[16384];
        if (fds[0].revents) {
            const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            if (n > 0) {
                send(std::string_view(buffer, static_cast<std::size_t>(n)));
            } else if (n == 0 || errno != EINTR) {
                childOpen = false;
            }
        }
        if (fds[1].revents) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                pending.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                gone = 1;
                kill(pid, SIGHUP);
            }
        }
        if (!pending.empty()) {
            const ssize_t n = write(toChild[1], pending.data(), pending.size());
            if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
            if (n < 0 && errno == EPIPE) pending.clear();
        }
    }
    close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    settle();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace board
