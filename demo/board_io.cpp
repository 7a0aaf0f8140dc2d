#include "demo/board_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace board {
namespace {

constexpr unsigned char kBackspace = 8, kDelete = 127, kEscape = 27;

volatile std::sig_atomic_t gone = 0;
bool lineIsTty = false;
termios savedModes{};
// The last line ended with CR: an LF right after it belongs to that end.
bool afterCr = false;

void onHangUp(int) { gone = 1; }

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

bool hungUp() { return gone != 0; }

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
            send("\r\n");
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
            send(echo == Echo::hidden ? std::string_view("*") : std::string_view(line).substr(line.size() - 1));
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
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, 0);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return false;
        if (gone) kill(pid, SIGHUP);  // the caller left mid-transfer
    }
    if (lineIsTty && !gone) {
        // The program leaves the tty as it found it; its input queue may hold
        // the protocol's last bytes.
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace board
