// What the presenter sends, read by libvterm, on terminal types with 16, 8
// and no colours, with and without scroll regions: after text scrolls, is
// edited in scrolled rows, scrolls with lines inserted or in a narrower window,
// after every attribute, cursor changes, a repaint and resizes, the terminal
// shows the same characters, colours, cursor and blink as the video buffer; a
// scroll of a line or a few is sent as a move of the terminal's lines, not a
// redraw of every row; each update goes out in one write.
#include <gtest/gtest.h>

#if HALVERIN_HAVE_VTERM

#include <vterm.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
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

// Every attribute byte, blinking ones too, in rows 2-5: 64 cells a row.
void everyAttribute(char glyph) {
    for (int a = 0; a < 256; ++a)
        writeChar(1 + a % 64, 2 + a / 64, static_cast<Attr>(a), static_cast<std::uint8_t>(glyph));
}

// One step: drawn alike by the presenting child and the checking parent, on a
// terminal of this size (changed before the step, as a user resizes it).
struct Step {
    std::function<void()> draw;
    int rows = kRows, columns = kColumns;
};

const std::vector<Step>& steps() {
    static const std::vector<Step> all = {
        {[] {
            setTextWindowRows(1, 24);
            writeText(1, 25, attr(0, 7), " status row, never scrolled");
            writeChar(80, 25, attr(14, 4), '#');
            lines(30);
        }},
        {[] { lines(1); }},
        {[] { lines(3); }},
        {[] {
            setTextAttr(attr(14, 1));
            consoleWrite("a line so far");
        }},
        {[] {
            lines(2);
            writeText(10, 3, attr(12, 2), "EDITED AFTER THE SCROLL");
            writeText(1, 22, attr(15, 4), "AND BELOW");
        }},
        {[] {
            gotoXY(1, 8);
            insertLine();
            gotoXY(1, 24);
            lines(2);
        }},
        {[] { lines(23); }},
        {[] {
            setTextWindowRows(5, 15);
            lines(4);
        }},
        {[] {
            setTextWindow(10, 5, 70, 15);
            lines(2);
        }},
        {[] {
            setTextWindowRows(1, 24);
            gotoXY(1, 24);
            lines(24);
        }},
        // Attributes and glyphs: all of them, then every other cell changed
        // (runs with gaps), then one colour at a time.
        {[] { everyAttribute('A'); }},
        {[] {
            for (int a = 0; a < 256; a += 2) writeChar(1 + a % 64, 2 + a / 64, static_cast<Attr>(a ^ 0x11), '\xB0');
            writeText(1, 7, attr(7, 0), "\x01\x02\x03 \xC9\xCD\xBB \xB0\xB1\xB2\xDB \xE0\xE1\xE2 \xFB\xFC\xFD \x7F");
        }},
        {[] {
            writeText(5, 9, attr(7, 0), "abc");
            writeText(8, 9, attr(7, 1), "def");
            writeText(11, 9, attr(15, 1), "ghi");
            writeText(14, 9, attr(15, 1) | 128, "jkl");
            writeText(17, 9, attr(4, 1) | 128, "mno");
            writeText(20, 9, attr(4, 1), "pqr");
        }},
        // The cursor alone: hidden, moved, shown as a block, an underline again.
        {[] {
            showCursor(false);
            setCursor(40, 12);
        }},
        {[] { setCursor(1, 25); }},
        {[] {
            setCursorShape(CursorShape::Block);
            showCursor(true);
            setCursor(80, 1);
        }},
        {[] {
            setCursorShape(CursorShape::Underline);
            setCursor(7, 7);
            writeChar(30, 20, attr(10, 3), 'x');
        }},
        // Repainted whole, as after a child program or a redraw key.
        {[] {
            terminal::invalidate();
            writeChar(2, 2, attr(9, 6), 'R');
        }},
        // A larger terminal, one too small for the screen, and back.
        {[] { lines(2); }, 30, 100},
        {[] { lines(1); }, 20, 60},
        {[] { writeText(1, 1, attr(15, 2), "BACK"); }, kRows, kColumns},
        {[] { lines(1); }, 20, 60},  // again, after the cursor was shown and colours set
        {[] { lines(1); }, kRows, kColumns},
        {[] {
            lines(2);
            showCursor(false);
        }},
    };
    return all;
}

bool tooSmall(const Step& step) { return step.rows < kRows || step.columns < kColumns; }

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

// In a forked child: the toolkit started on the pty's slave as this terminal
// type, on the virtual clock; the child ends with 2 when no terminal came of it.
void startOnPty(int slave, const char* term = "xterm-256color") {
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::setenv("TERM", term, 1);
    ::unsetenv("HALVERIN_HEADLESS");
    pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
    terminal::start();
    if (terminal::headless()) ::_exit(2);
}

// In the child: the terminal resized as a user does it, and the resize seen
// by the toolkit's device.
void resizeTo(int rows, int columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(STDOUT_FILENO, TIOCSWINSZ, &ws);
    ::raise(SIGWINCH);
    pc::waitUntil(pc::clock::nowMs() + 1);  // a wait asks the kernel; the resize pipe is ready
}

struct Received {
    std::vector<std::string> bytes;  // each step's, as the terminal received them
    std::vector<long> writes;        // the write calls of each step's present
    std::string stopped;             // the terminal given back
};

Received presentInChild(const char* term) {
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
        startOnPty(slave, term);
        int rows = kRows, columns = kColumns;
        for (const Step& step : steps()) {
            if (step.rows != rows || step.columns != columns) resizeTo(rows = step.rows, columns = step.columns);
            step.draw();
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
    drain();  // the terminal given back (the slave is still open here)
    ::close(master);
    ::close(slave);
    ::close(up[0]);
    ::close(down[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const std::string stopped = received.back();  // after the last step
    received.pop_back();
    return Received{received, writes, stopped};
}

// How a terminal type shows the PC's colours: 16 colours, 8 colours with
// bold for the bright ones, or none (bold, and reverse on a background).
enum class Colours { Sixteen, Eight, None };

struct Vterm {
    VTerm* vt = vterm_new(kRows, kColumns);
    VTermScreen* screen = nullptr;
    bool cursorVisible = true;
    static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Vterm*>(user)->cursorVisible = value->boolean;
        return 1;
    }
    VTermScreenCallbacks callbacks{};
    Vterm() {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        callbacks.settermprop = setTermProp;
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    ~Vterm() { vterm_free(vt); }
    Vterm(const Vterm&) = delete;
    void write(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    void resize(int rows, int columns) { vterm_set_size(vt, rows, columns); }

    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen, VTermPos{row, column}, &c);
        return c;
    }
    static char32_t glyphOf(const VTermScreenCell& c) { return c.chars[0] == 0 ? U' ' : c.chars[0]; }

    std::string rowText(int row) const {
        int rows = 0, columns = 0;
        vterm_get_size(vt, &rows, &columns);
        std::string text;
        for (int column = 0; column < columns; ++column) text += static_cast<char>(glyphOf(cell(row, column)));
        return text;
    }

    // The first thing that differs from the video buffer (a cell, the cell
    // outside it, the cursor), as text; empty when none does. The cell in
    // the bottom right corner is left out where the terminal cannot show it.
    std::string difference(Colours colours, bool cursorVisibility, bool cornerShown) const {
        const Screen& expected = ui::screen();
        int rows = 0, columns = 0;
        vterm_get_size(vt, &rows, &columns);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const VTermScreenCell got = cell(row, column);
                const char32_t glyph = glyphOf(got);
                if (row >= kRows || column >= kColumns) {
                    if (glyph != U' ')
                        return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) +
                               ", outside the screen: shows U+" + std::to_string(glyph);
                    continue;
                }
                if (!cornerShown && row == kRows - 1 && column == kColumns - 1) continue;
                const Cell want = expected.cells[row * kColumns + column];
                const int fgWanted = foregroundOf(want.attr), bgWanted = backgroundOf(want.attr);
                const int bg = VTERM_COLOR_IS_INDEXED(&got.bg) ? got.bg.indexed.idx : -1;
                const int fg = VTERM_COLOR_IS_INDEXED(&got.fg) ? got.fg.indexed.idx : -1;
                char32_t glyphWanted = cp437ToUnicode(want.ch);
                bool same = got.attrs.blink == (blinks(want.attr) ? 1u : 0u);
                switch (colours) {
                    case Colours::Sixteen:
                        same = same && bg == kAnsi[bgWanted] &&
                               (glyph == U' ' || fg == kAnsi[fgWanted & 7] + (fgWanted & 8));
                        break;
                    case Colours::Eight:
                        if ((fgWanted & 7) == 0 && bgWanted == 0) glyphWanted = U' ';  // black on black
                        same = same && bg == kAnsi[bgWanted] && got.attrs.bold == (fgWanted >= 8 ? 1u : 0u) &&
                               (glyph == U' ' || fg == kAnsi[fgWanted & 7]);
                        break;
                    case Colours::None:
                        same = same && got.attrs.bold == (fgWanted >= 8 ? 1u : 0u) &&
                               got.attrs.reverse == (bgWanted != 0 ? 1u : 0u);
                        break;
                }
                same = same && glyph == glyphWanted;
                if (!same)
                    return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) + ": shows U+" +
                           std::to_string(glyph) + " fg " + std::to_string(fg) + " bg " + std::to_string(bg) +
                           " bold " + std::to_string(got.attrs.bold) + " blink " + std::to_string(got.attrs.blink) +
                           ", expected '" + static_cast<char>(want.ch) + "' in attribute " + std::to_string(want.attr);
            }
        }
        VTermPos at{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &at);
        const Cursor& c = expected.cursor;
        if (at.row != c.row - 1 || at.col != c.column - 1)
            return "the cursor at " + std::to_string(at.col + 1) + "," + std::to_string(at.row + 1) + ", expected " +
                   std::to_string(c.column) + "," + std::to_string(c.row);
        if (cursorVisibility && cursorVisible != c.visible)
            return std::string("the cursor ") + (cursorVisible ? "shown" : "hidden");
        return {};
    }
};

// Terminal types with what they can do: colours, a scroll region, cursor
// visibility, and a last column that wraps at once without a way to stop it.
struct TerminalType {
    const char* term;
    Colours colours;
    bool scrollsRegions;
    bool hidesCursor;
    bool cornerShown;
};
constexpr TerminalType kTerminalTypes[] = {
    {"xterm-256color", Colours::Sixteen, true, true, true},  // SU for a few lines at once
    {"xterm", Colours::Eight, true, true, true},
    {"vt100", Colours::None, true, false, true},  // one index per line
    {"ansi", Colours::Eight, false, false, false},  // no scroll region: the rows are repainted
};

TEST(TerminalVterm, EveryUpdateShowsTheScreen_ScrolledTextIsSentAsAMove_OneWriteEach) {
    for (const TerminalType& type : kTerminalTypes) {
        SCOPED_TRACE(type.term);
        lineCount = 0;
        resetVideo();
        const auto [received, writes, stopped] = presentInChild(type.term);
        ASSERT_EQ(received.size(), steps().size()) << "the presenting child failed";
        lineCount = 0;
        resetVideo();
        Vterm vterm;
        int rows = kRows, columns = kColumns;
        for (std::size_t i = 0; i < steps().size(); ++i) {
            const Step& step = steps()[i];
            if (step.rows != rows || step.columns != columns) vterm.resize(rows = step.rows, columns = step.columns);
            step.draw();
            vterm.write(received[i]);
            if (tooSmall(step)) {
                EXPECT_EQ(vterm.rowText(0).substr(0, 24), "The terminal is 60 x 20;") << "after step " << i;
                if (type.hidesCursor) {
                    EXPECT_FALSE(vterm.cursorVisible) << "on the message, after step " << i;
                }
                // In the terminal's colours or curses' white on black, not the screen's.
                for (int column : {0, 40}) {
                    const VTermScreenCell c = vterm.cell(0, column);
                    const bool fgPlain = VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ||
                                         (VTERM_COLOR_IS_INDEXED(&c.fg) && c.fg.indexed.idx == 7);
                    const bool bgPlain = VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ||
                                         (VTERM_COLOR_IS_INDEXED(&c.bg) && c.bg.indexed.idx == 0);
                    EXPECT_TRUE(fgPlain && bgPlain && !c.attrs.bold && !c.attrs.blink)
                        << "the message in the screen's colours at column " << column + 1 << ", after step " << i;
                }
                continue;
            }
            EXPECT_EQ(vterm.difference(type.colours, type.hidesCursor, type.cornerShown), "") << "after step " << i;
            // An update goes out in one write, whatever its size.
            EXPECT_EQ(writes[i], received[i].empty() ? 0 : 1) << "step " << i << ", " << received[i].size() << " bytes";
        }
        // A full screen of coloured text is some 3 KB; a line scrolled in, a
        // scroll sequence and the new row's text.
        EXPECT_GT(received[0].size(), 2500u);
        if (type.scrollsRegions) {
            EXPECT_LT(received[1].size(), 400u) << "one line scrolled";
            EXPECT_LT(received[2].size(), 1000u) << "three lines scrolled";
            EXPECT_LT(received[7].size(), 1000u) << "four lines scrolled in rows 5-15";
        }
        // The cursor alone moved: a move and no more.
        EXPECT_LT(received[14].size(), 12u) << "the cursor moved";
        // Where the last column wraps at once, the corner cell would scroll the screen.
        if (!type.cornerShown) {
            EXPECT_EQ(received[0].find('#'), std::string::npos) << "the corner cell was written";
        }
        // Given back in the terminal's own colours, with the cursor shown.
        vterm.write(stopped);
        VTermValue fg{}, bg{};
        vterm_state_get_penattr(vterm_obtain_state(vterm.vt), VTERM_ATTR_FOREGROUND, &fg);
        vterm_state_get_penattr(vterm_obtain_state(vterm.vt), VTERM_ATTR_BACKGROUND, &bg);
        EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color)) << "colours left on";
        if (type.hidesCursor) {
            EXPECT_TRUE(vterm.cursorVisible) << "the cursor left hidden";
        }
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
