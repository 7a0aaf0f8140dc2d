// What the presenter sends, read by libvterm: after text scrolls, is edited
// in scrolled rows, scrolls with lines inserted or in a narrower window, the
// terminal shows the same characters and colours as the video buffer, and a
// scroll of a line or a few is sent as a move of the terminal's lines, not a
// redraw of every row; each update goes out in as few writes as its size allows.
#include <gtest/gtest.h>

#if HALVERIN_HAVE_VTERM

#include <vterm.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/wait.h"
#include "ui/cp437.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace ui {
namespace {

// ANSI colour number of a PC colour.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int lineCount = 0;

// Whole lines of text in the text window, each in several colours.
void lines(int count) {
    for (int i = 0; i < count; ++i) {
        const int n = ++lineCount;
        for (int word = 0; word < 6; ++word) {
            setTextAttr(attr(1 + (n + word) % 15, (n + 2 * word) % 8));
            consoleWrite("line " + std::to_string(n) + "." + std::to_string(word) + " ");
        }
        consoleWrite("\r\n");
    }
}

// The steps, done alike by the presenting child and the checking parent.
const std::vector<std::function<void()>>& steps() {
    static const std::vector<std::function<void()>> all = {
        [] {
            setTextWindowRows(1, 24);
            writeText(1, 25, attr(0, 7), " status row, never scrolled");
            lines(30);
        },
        [] { lines(1); },
        [] { lines(3); },
        [] {
            setTextAttr(attr(14, 1));
            consoleWrite("a line so far");
        },
        [] {
            lines(2);
            writeText(10, 3, attr(12, 2), "EDITED AFTER THE SCROLL");
            writeText(1, 22, attr(15, 4), "AND BELOW");
        },
        [] {
            gotoXY(1, 8);
            insertLine();
            gotoXY(1, 24);
            lines(2);
        },
        [] { lines(23); },
        [] {
            setTextWindowRows(5, 15);
            lines(4);
        },
        [] {
            setTextWindow(10, 5, 70, 15);
            lines(2);
        },
        [] {
            setTextWindowRows(1, 24);
            gotoXY(1, 24);
            lines(24);
        },
    };
    return all;
}

// Write system calls made by this process so far.
long writeCalls() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr) return -1;
    char line[128];
    long calls = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "syscw: %ld", &calls) == 1) break;
    std::fclose(f);
    return calls;
}

// In a forked child: the toolkit started on the pty's slave as an xterm, on the
// virtual clock; the child ends with 2 when no terminal came of it.
void startOnPty(int slave) {
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("HALVERIN_HEADLESS");
    pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
    terminal::start();
    if (terminal::headless()) ::_exit(2);
}

struct Received {
    std::vector<std::string> bytes;  // each step's, as the terminal received them
    std::vector<long> writes;        // the write calls of each step's present
};

Received presentInChild() {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = kRows;
    ws.ws_col = kColumns;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return {};
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        startOnPty(slave);
        for (const auto& step : steps()) {
            step();
            const long before = writeCalls();
            terminal::present();
            const long writes = writeCalls() - before;
            char c = 'a';
            if (::write(up[1], &writes, sizeof writes) != sizeof writes || ::read(down[0], &c, 1) != 1) ::_exit(3);
        }
        terminal::stop();
        ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::vector<std::string> received(1);
    std::vector<long> writes;
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0) received.back().append(buffer, static_cast<std::size_t>(n));
    };
    while (received.size() <= steps().size()) {
        pollfd fds[2] = {{master, POLLIN, 0}, {up[0], POLLIN, 0}};
        if (::poll(fds, 2, 10000) <= 0) break;  // child stuck
        if (fds[0].revents & POLLIN) drain();
        if (fds[1].revents & POLLIN) {
            long stepWrites = 0;
            if (::read(up[0], &stepWrites, sizeof stepWrites) != sizeof stepWrites) break;
            writes.push_back(stepWrites);
            drain();  // all of the step's output is in the pty by now
            received.emplace_back();
            char c = 'b';
            if (::write(down[1], &c, 1) != 1) break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    ::close(slave);
    ::close(up[0]);
    ::close(down[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    received.pop_back();  // after the last step: the terminal given back
    return Received{received, writes};
}

struct Vterm {
    VTerm* vt = vterm_new(kRows, kColumns);
    VTermScreen* screen = nullptr;
    Vterm() {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~Vterm() { vterm_free(vt); }
    void write(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }

    // The first cell that differs from the video buffer, as text; empty when none does.
    std::string difference() const {
        const Screen& expected = ui::screen();
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                const Cell want = expected.cells[row * kColumns + column];
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
                const char32_t glyph = cell.chars[0] == 0 ? U' ' : cell.chars[0];
                const int bg = VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx : -1;
                const int fg = VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx : -1;
                const int wantFg = kAnsi[foregroundOf(want.attr) & 7] + (foregroundOf(want.attr) & 8);
                const bool same = glyph == cp437ToUnicode(want.ch) && bg == kAnsi[backgroundOf(want.attr)] &&
                                  (glyph == U' ' || fg == wantFg);
                if (!same)
                    return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) + ": shows U+" +
                           std::to_string(glyph) + " fg " + std::to_string(fg) + " bg " + std::to_string(bg) +
                           ", expected '" + static_cast<char>(want.ch) + "' in attribute " + std::to_string(want.attr);
            }
        }
        return {};
    }
};

TEST(TerminalVterm, ScrolledTextIsShownWhole_AFewLinesScrolledAreSentAsAMove) {
    const auto [received, writes] = presentInChild();
    ASSERT_EQ(received.size(), steps().size()) << "the presenting child failed";
    resetVideo();
    Vterm vterm;
    for (std::size_t i = 0; i < steps().size(); ++i) {
        steps()[i]();
        vterm.write(received[i]);
        EXPECT_EQ(vterm.difference(), "") << "after step " << i;
    }
    // A full screen of coloured text is some 3 KB; a line scrolled in, a
    // scroll sequence and the new row's text.
    EXPECT_GT(received[0].size(), 2500u);
    EXPECT_LT(received[1].size(), 400u) << "one line scrolled";
    EXPECT_LT(received[2].size(), 1000u) << "three lines scrolled";
    EXPECT_LT(received[7].size(), 1000u) << "four lines scrolled in rows 5-15";
    // An update goes out whole, not a write per cursor move: a write per 2 KB
    // (curses' buffer), and on the first the cursor's shape and visibility.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const long allowed = 1 + static_cast<long>(received[i].size() / 2000) + (i == 0 ? 2 : 0);
        EXPECT_LE(writes[i], allowed) << "step " << i << ", " << received[i].size() << " bytes";
    }
}

// A change made within 33 ms of the last present is presented by the first
// wait pass after that, on another device's wake-up when one comes soon
// enough; the wait is woken for the present alone only a little later.
TEST(TerminalVterm, ADeferredPresentRidesOnTheNextWakeUp) {
    struct Case {
        const char* name;
        pc::clock::Ms otherDeadline;  // after the last present; 0: none
        pc::clock::Ms wakesAt;        // the wait returns, presented
    };
    const Case cases[] = {{"a line's load just after the gap", 34, 34},
                          {"a line's load within the slack", 36, 36},
                          {"nothing else to wake for", 0, 37}};
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = kRows;
    ws.ws_col = kColumns;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::close(up[0]);
        startOnPty(slave);
        struct Line : pc::Device {
            pc::clock::Ms due = pc::clock::kNever;
            void addPollFds(std::vector<pollfd>&) override {}
            pc::clock::Ms nextDeadlineMs() override { return due; }
            void service(std::span<const pollfd>) override {
                if (due <= pc::clock::readMs()) due = pc::clock::kNever;
            }
        } line;
        pc::addDevice(&line);
        int n = 0;
        for (const Case& c : cases) {
            terminal::present();
            const pc::clock::Ms t0 = pc::clock::nowMs();
            writeText(1, 1, attr(15, 1), "change " + std::to_string(++n));
            line.due = c.otherDeadline ? t0 + c.otherDeadline : pc::clock::kNever;
            const long before = terminal::presentCount();
            pc::waitUntil(t0 + 100);
            const long result[2] = {static_cast<long>(pc::clock::nowMs() - t0), terminal::presentCount() - before};
            if (::write(up[1], result, sizeof result) != sizeof result) ::_exit(3);
        }
        terminal::stop();
        ::_exit(0);
    }
    ::close(up[1]);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::vector<long> results;
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {up[0], POLLIN, 0}};
        if (::poll(fds, 2, 10000) <= 0) break;  // child stuck
        char buffer[4096];
        if (fds[0].revents & POLLIN) (void)!::read(master, buffer, sizeof buffer);
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            long result[2];
            if (::read(up[0], result, sizeof result) != sizeof result) break;
            results.insert(results.end(), result, result + 2);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    ::close(slave);
    ::close(up[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(results.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[2 * i], cases[i].wakesAt) << "ms after the last present";
        EXPECT_EQ(results[2 * i + 1], 1) << "presents";
    }
}

}  // namespace
}  // namespace ui

#endif
