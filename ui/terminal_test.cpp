#include "ui/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/wait.h"
#include "ui/video.h"

namespace ui {
namespace {

// The presenter runs in a child process on a pseudo-terminal (it owns the
// process's standard input and output). After each step the child writes one
// byte on a pipe and waits for an answer; the parent keeps what the terminal
// received during the step.
void childSteps(int slave, int toParent, int fromParent) {
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("HALVERIN_HEADLESS");
    auto step = [&] {
        char c = 'a';
        if (::write(toParent, &c, 1) != 1 || ::read(fromParent, &c, 1) != 1) ::_exit(3);
    };
    pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});  // waits cost no time
    terminal::start();
    if (terminal::headless()) ::_exit(2);
    writeText(1, 1, attr(15, 1), "\xC9\xCD\xBB HELLO");
    writeText(1, 25, attr(14, 4) | 128, "bottom");
    terminal::present();
    step();
    writeChar(40, 12, attr(14, 4), 'Z');
    terminal::present();
    step();
    terminal::present();  // nothing changed
    step();
    terminal::present();
    writeChar(41, 12, attr(14, 4), 'W');  // just after a present: the wait wakes to send it
    const bool wokeToPresent = pc::waitUntil(pc::clock::readMs() + 2000);
    step();
    terminal::stop();
    step();
    ::_exit(wokeToPresent ? 0 : 5);
}

// A terminal too small for the screen: the message, broken between words,
// and nothing else; the wait is not woken to present again and again; grown
// to 80 x 25 (SIGWINCH), the screen is drawn whole.
TEST(TerminalTest, TooSmallShowsTheMessageOnceAndRedrawsWhenItFits) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 20;
    ws.ws_col = 60;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(master);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);  // the resize signal comes to this session
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::setenv("TERM", "xterm-256color", 1);
        ::unsetenv("HALVERIN_HEADLESS");
        auto step = [&] {
            char c = 'a';
            if (::write(up[1], &c, 1) != 1 || ::read(down[0], &c, 1) != 1) ::_exit(3);
        };
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
        terminal::start();
        writeText(1, 1, attr(15, 1), "HELLO SCREEN");
        terminal::present();
        writeText(1, 2, attr(15, 1), "MORE");
        // Nothing to do: the wait lasts to its deadline (no present every few ms).
        const bool woken = pc::waitUntil(pc::clock::readMs() + 150);
        step();
        // Grown: the next wait redraws everything.
        pc::waitMs(150);
        step();
        terminal::stop();
        ::_exit(woken ? 4 : 0);
    }
    ::close(up[1]);
    ::close(down[0]);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::vector<std::string> steps(1);
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0) steps.back().append(buffer, static_cast<std::size_t>(n));
    };
    while (steps.size() <= 2) {
        pollfd fds[2] = {{master, POLLIN, 0}, {up[0], POLLIN, 0}};
        ASSERT_GT(::poll(fds, 2, 10000), 0) << "child stuck";
        if (fds[0].revents & POLLIN) drain();
        if (fds[1].revents & POLLIN) {
            char c = 0;
            if (::read(up[0], &c, 1) != 1) break;
            drain();
            if (steps.size() == 1) {
                ws.ws_row = 25;
                ws.ws_col = 80;
                ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
            }
            steps.emplace_back();
            c = 'b';
            ASSERT_EQ(::write(down[1], &c, 1), 1);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the idle wait was woken to present";
    ASSERT_GE(steps.size(), 3u);
    EXPECT_NE(steps[0].find("The terminal is 60 x 20; this program needs at least"), std::string::npos) << steps[0];
    EXPECT_NE(steps[0].find("80 x 25. Please enlarge it."), std::string::npos) << "broken between words" << steps[0];
    EXPECT_EQ(steps[0].find("HELLO"), std::string::npos);
    EXPECT_NE(steps[1].find("HELLO SCREEN"), std::string::npos);
    EXPECT_NE(steps[1].find("MORE"), std::string::npos);
    ::close(master);
    ::close(slave);
    ::close(up[0]);
    ::close(down[1]);
}

TEST(TerminalTest, PresentsOnlyChangedCellsAndGivesTheTerminalBack) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(master);
        childSteps(slave, up[1], down[0]);
    }
    ::close(up[1]);
    ::close(down[0]);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::vector<std::string> steps(1);
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0) steps.back().append(buffer, static_cast<std::size_t>(n));
    };
    while (steps.size() <= 5) {
        pollfd fds[2] = {{master, POLLIN, 0}, {up[0], POLLIN, 0}};
        ASSERT_GT(::poll(fds, 2, 10000), 0) << "child stuck";
        if (fds[0].revents & POLLIN) drain();
        if (fds[1].revents & POLLIN) {
            char c = 0;
            if (::read(up[0], &c, 1) != 1) break;
            drain();  // all of the step's output is in the pty by now
            steps.emplace_back();
            c = 'b';
            ASSERT_EQ(::write(down[1], &c, 1), 1);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "5: a wait did not wake for a due present";
    ASSERT_EQ(steps.size(), 6u);

    EXPECT_NE(steps[0].find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 HELLO"), std::string::npos);  // ╔═╗ in UTF-8
    EXPECT_NE(steps[0].find("bottom"), std::string::npos);
    EXPECT_NE(steps[0].find("\x1b[?1003h"), std::string::npos);  // mouse reports asked for
    EXPECT_NE(steps[0].find("\x1b[?1034l"), std::string::npos);  // ALT as an ESC prefix, not the meta bit
    EXPECT_EQ(steps[0].find("\x1b[?1034h"), std::string::npos);
    const std::size_t bottom = steps[0].find("\x1b[93m\x1b[41mbottom");  // yellow on red
    ASSERT_NE(bottom, std::string::npos);
    const std::string sgrBefore = steps[0].substr(bottom - std::min<std::size_t>(bottom, 12), 12);
    EXPECT_TRUE(sgrBefore.find("[5m") != std::string::npos || sgrBefore.find(";5m") != std::string::npos)
        << "blink";
    EXPECT_NE(steps[1].find('Z'), std::string::npos);
    EXPECT_EQ(steps[1].find("HELLO"), std::string::npos);
    EXPECT_LT(steps[1].size(), 64u) << "one cell changed";
    EXPECT_EQ(steps[2], "");
    EXPECT_NE(steps[3].find('W'), std::string::npos) << "presented before the wait ended";
    EXPECT_NE(steps[4].find("\x1b[?1003l"), std::string::npos);  // mouse off
    EXPECT_NE(steps[4].find("\x1b[?1049l"), std::string::npos);  // normal screen

    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(after.c_iflag & (IXON | ICRNL), before.c_iflag & (IXON | ICRNL));
    ::close(master);
    ::close(slave);
    ::close(up[0]);
    ::close(down[1]);
}

}  // namespace
}  // namespace ui
