#include "ui/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/dos/dos_exec.h"
#include "pc/devices/speaker.h"
#include "pc/core/wait.h"
#include "ui/cp437.h"
#include "ui/keydecode.h"
#include "ui/video.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

namespace ui::terminal {
namespace {

// Mouse reports: button presses, any motion, SGR encoding.
constexpr char kMouseOn[] = "\033[?1000h\033[?1003h\033[?1006h";
constexpr char kMouseOff[] = "\033[?1006l\033[?1003l\033[?1000l";

// PC colour number -> ANSI colour number.
constexpr short kAnsi[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                            COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class ColourMode { None, Eight, Sixteen };

// Changes made in quick succession (a loop that polls between received bytes)
// are sent together, at most this long after the last present.
constexpr pc::clock::Ms kPresentGapMs = 33;
// A deferred present is made by the first wait pass after it is due; the wait
// is woken for it only this much later, so that it rides on another device's
// wake-up (a paced line's next FIFO load) instead of costing one of its own.
constexpr pc::clock::Ms kPresentSlackMs = 4;

struct Input : pc::Device {
    void addPollFds(std::vector<pollfd>& fds) override;
    pc::clock::Ms nextDeadlineMs() override;
    void service(std::span<const pollfd> fds) override;
};

struct State {
    bool started = false;
    bool headless = true;
    bool suspended = false;
    bool stopped = false;
    SCREEN* curses = nullptr;
    termios saved{};
    bool haveSaved = false;
    Screen shown{};
    bool shownValid = false;
    bool tooSmall = false;
    bool tooSmallShown = false;
    int rows = 0, columns = 0;
    ColourMode colours = ColourMode::None;
    bool mouse = false;
    bool mouseWanted = true;  // off while the screen leaves the mouse to the terminal
    bool inputOpen = true;
    int winchPipe[2] = {-1, -1};
    std::string restoreBytes{};  // written by restoreForSignal
    std::string reenterBytes{};  // written when the program continues after a stop
    termios programModes{};      // the raw modes curses set
    volatile sig_atomic_t continued = 0;
    std::string cursorShapeReset{};
    Input input{};
    pc::clock::Ms lastPresentMs = 0;
    pc::clock::Ms presentDueMs = pc::clock::kNever;  // a deferred present
    bool presentsHeld = false;                        // input read without drawing (see readInputOnly)
    int bells = 0;
    long presents = 0;
    // What present() last wrote: where the terminal's cursor is (-1: not
    // known), its attribute byte (-1: not known) and cursor visibility
    // (0 hidden, 1 normal, 2 very visible); set since curses last drew.
    int penRow = -1, penColumn = -1, penAttr = -1;
    int visibility = -1;
    bool drawnSinceCurses = false;
    std::string out{};  // an update, written at once
};

State& state() {
    static State s;
    return s;
}

void writeAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeAll(std::string_view s) noexcept { writeAll(STDOUT_FILENO, s.data(), s.size()); }

// A control string without its padding ("$<5>", "$<2*/>"): the bytes are
// written as they are, and terminals that need delays are long gone.
std::string withoutPadding(const char* s) {
    std::string bytes;
    for (const char* p = s; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = p + 2;
            while (*end != '\0' && (std::isdigit(static_cast<unsigned char>(*end)) || std::strchr(".*/", *end)))
                ++end;
            if (*end == '>' && end > p + 2) {
                p = end;
                continue;
            }
        }
        bytes += *p;
    }
    return bytes;
}

std::string capability(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return withoutPadding(s);
}

void onWinch(int) {
    int saved = errno;
    if (state().winchPipe[1] >= 0) {
        char c = 0;
        ssize_t ignored = ::write(state().winchPipe[1], &c, 1);
        (void)ignored;
    }
    errno = saved;
}

void onFatalSignal(int sig) {
    restoreForSignal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Stopped from outside (CTRL-Z itself is a key in raw mode): the terminal is
// given back while stopped and taken again on SIGCONT; the wait wakes up
// through the resize pipe and redraws everything.
void onStop(int sig) {
    const int savedErrno = errno;
    auto& s = state();
    const bool active = s.started && !s.headless && !s.stopped && !s.suspended;
    if (active) restoreForSignal();
    ::signal(sig, SIG_DFL);
    // Unblocked, the default action happens now: a stop until SIGCONT (none in
    // an orphaned process group, where the kernel discards it).
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTSTP, &sa, nullptr);
    if (active) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &s.programModes);
        writeAll(s.reenterBytes);
        s.continued = 1;
        onWinch(0);
    }
    errno = savedErrno;
}

// Catches the signals that would leave the terminal raw, unless someone else
// handles them; installed before curses starts, so curses keeps out of them.
void installSignalHandlers() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGUSR1, SIGUSR2,
                    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_DFL) continue;
        struct sigaction sa {};
        sa.sa_handler = onFatalSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    struct sigaction old {};
    ::sigaction(SIGTSTP, nullptr, &old);
    if (old.sa_handler == SIG_DFL) {
        struct sigaction sa {};
        sa.sa_handler = onStop;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTSTP, &sa, nullptr);
    }
}

void installResizeHandler() {
    struct sigaction sa {};
    sa.sa_handler = onWinch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
}

void readSize() {
    auto& s = state();
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        s.rows = ws.ws_row;
        s.columns = ws.ws_col;
    } else {
        s.rows = LINES;
        s.columns = COLS;
    }
    if (s.rows != LINES || s.columns != COLS) resizeterm(s.rows, s.columns);
    bool small = s.rows < kRows || s.columns < kColumns;
    if (small != s.tooSmall) s.tooSmallShown = false;
    s.tooSmall = small;
}

void setupColours() {
    auto& s = state();
    s.colours = ColourMode::None;
    if (!has_colors() || start_color() != OK) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
        s.colours = ColourMode::Sixteen;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < 16; ++fg)
                init_pair(static_cast<short>(1 + fg + 16 * bg), static_cast<short>(kAnsi[fg & 7] + (fg & 8)), kAnsi[bg]);
    } else if (COLOR_PAIRS >= 64) {
        s.colours = ColourMode::Eight;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < 8; ++fg)
                if (fg + 8 * bg != 0) init_pair(static_cast<short>(fg + 8 * bg), kAnsi[fg], kAnsi[bg]);
    }
}

// What present() writes, taken from terminfo at start: the control strings
// and, per attribute byte, what sets it; per code, the glyph in UTF-8.
struct Output {
    std::array<std::string, kRows * kColumns> move{};  // cup to each cell of the 80 x 25 area
    std::string moveCap{}, regionCap{}, scrollCap{}, indexCap{};  // cup, csr, indn, ind
    std::array<std::string, kRows * kRows> region{};  // csr of rows top..bottom, at top * kRows + bottom
    std::array<std::string, kRows + 1> scroll{};      // indn of 1..kRows lines
    std::string wholeRegion{};                        // csr of all the terminal's rows
    int wholeRegionRows = 0;
    std::string normal{}, clear{}, hide{}, show{}, showVisible{};
    std::array<std::string, 2> shape{};  // Ss: steady underline, steady block
    std::string wrapOff{}, wrapOn{};  // rmam/smam where the last column wraps at once
    bool wrapsAtOnce = false;         // am without xenl: the bottom-right cell would scroll
    struct AttrBytes {
        std::string whole{};       // from normal: modes and colours
        std::string fg{}, bg{};    // the colours alone
        int fgNumber = -1, bgNumber = -1;
        unsigned modes = 0;        // bold, blink, reverse
        bool blank = false;        // every glyph shows as a blank
    };
    std::array<AttrBytes, 256> attrs{};
    struct Glyph {
        char bytes[4];
        std::uint8_t size;
    };
    std::array<Glyph, 256> glyphs{};
};

Output& output() {
    static Output o;
    return o;
}

std::string parameterized(const std::string& cap, int a, int b = 0) {
    if (cap.empty()) return {};
    const char* bytes = tiparm(cap.c_str(), a, b);
    return bytes != nullptr ? withoutPadding(bytes) : std::string{};
}

void buildOutput() {
    const auto& s = state();
    auto& o = output();
    o.moveCap = capability("cup");
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
            o.move[row * kColumns + column] = parameterized(o.moveCap, row, column);
    o.regionCap = capability("csr");
    o.scrollCap = capability("indn");
    o.indexCap = capability("ind");
    for (int top = 0; top < kRows; ++top)
        for (int bottom = top; bottom < kRows; ++bottom)
            o.region[top * kRows + bottom] = parameterized(o.regionCap, top, bottom);
    for (int lines = 1; lines <= kRows; ++lines) o.scroll[lines] = parameterized(o.scrollCap, lines);
    o.wholeRegionRows = 0;
    o.normal = capability("sgr0");
    o.clear = capability("clear");
    o.hide = capability("civis");
    o.show = capability("cnorm");
    o.showVisible = capability("cvvis");
    if (o.showVisible.empty()) o.showVisible = o.show;
    o.wrapsAtOnce = tigetflag(const_cast<char*>("am")) > 0 && tigetflag(const_cast<char*>("xenl")) <= 0;
    // DECSCUSR where the terminal knows it: 4 steady underline, 2 steady block.
    const std::string ss = capability("Ss");
    o.shape = {parameterized(ss, 4), parameterized(ss, 2)};
    o.wrapOff = capability("rmam");
    o.wrapOn = capability("smam");

    // The colour numbers go to setaf/setab as ANSI numbers, to setf/setb as PC ones.
    const std::string setaf = capability("setaf"), setab = capability("setab");
    const bool ansiColours = !setaf.empty() && !setab.empty();
    const std::string setf = ansiColours ? setaf : capability("setf");
    const std::string setb = ansiColours ? setab : capability("setb");
    const std::string bold = capability("bold"), blink = capability("blink"), reverse = capability("rev");
    auto colour = [&](const std::string& cap, int pc) {
        const int number = ansiColours ? kAnsi[pc & 7] + (pc & 8) : pc;
        return parameterized(cap, number);
    };
    for (int a = 0; a < 256; ++a) {
        const Attr cellAttr = static_cast<Attr>(a);
        int fg = foregroundOf(cellAttr), bg = backgroundOf(cellAttr);
        Output::AttrBytes& bytes = o.attrs[a];
        bytes = {};
        enum : unsigned { kBold = 1, kBlink = 2, kReverse = 4 };
        if (blinks(cellAttr)) bytes.modes |= kBlink;
        switch (s.colours) {
            case ColourMode::Sixteen:
                break;
            case ColourMode::Eight:
                if (fg >= 8) bytes.modes |= kBold;
                fg &= 7;
                if (fg == 0 && bg == 0) {  // black on black is the terminal's own pair: show a blank
                    fg = 7;
                    bytes.blank = true;
                }
                break;
            case ColourMode::None:
                if (fg >= 8) bytes.modes |= kBold;
                if (bg != 0) bytes.modes |= kReverse;
                break;
        }
        if (s.colours != ColourMode::None) {
            bytes.fg = colour(setf, fg);
            bytes.bg = colour(setb, bg);
            bytes.fgNumber = fg;
            bytes.bgNumber = bg;
        }
        bytes.whole = o.normal;
        if (bytes.modes & kBold) bytes.whole += bold;
        if (bytes.modes & kBlink) bytes.whole += blink;
        if (bytes.modes & kReverse) bytes.whole += reverse;
        bytes.whole += bytes.fg;
        bytes.whole += bytes.bg;
    }
    for (int code = 0; code < 256; ++code) {
        std::string utf8;
        appendUtf8(utf8, cp437ToUnicode(static_cast<std::uint8_t>(code)));
        Output::Glyph& g = o.glyphs[code];
        g.size = static_cast<std::uint8_t>(std::min<std::size_t>(utf8.size(), sizeof g.bytes));
        std::memcpy(g.bytes, utf8.data(), g.size);
    }
}

// Curses draws next (the too-small message, leaving the screen): the terminal
// is put back as curses left it (normal attributes, its cursor position), with
// the cursor shown or hidden as asked.
void handToCurses(bool cursorVisible) {
    auto& s = state();
    const auto& o = output();
    if (s.drawnSinceCurses) {
        int row = 0, column = 0;
        getyx(curscr, row, column);
        std::string out = o.normal;
        out += cursorVisible ? o.show : o.hide;
        out += parameterized(o.moveCap, std::max(row, 0), std::max(column, 0));
        writeAll(out);
        s.drawnSinceCurses = false;
    }
    s.penRow = s.penColumn = s.penAttr = s.visibility = -1;
    curs_set(cursorVisible ? 1 : 0);
}

void showTooSmall() {
    auto& s = state();
    if (s.tooSmallShown) return;
    handToCurses(false);
    clearok(curscr, TRUE);  // what the terminal shows is not what curses last drew
    erase();
    // Broken between words to the terminal's width; the sizes are not broken.
    const std::string words[] = {"The", "terminal", "is", std::to_string(s.columns) + " x " + std::to_string(s.rows) + ";",
                                 "this", "program", "needs", "at", "least", "80 x 25.", "Please", "enlarge", "it."};
    attrset(A_NORMAL);
    std::string line;
    int row = 0;
    for (const std::string& word : words) {
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > s.columns) {
            mvaddnstr(row++, 0, line.c_str(), s.columns);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (row < s.rows) mvaddnstr(row, 0, line.c_str(), s.columns);
    refresh();
    s.tooSmallShown = true;
    s.shownValid = false;
}

void mouseOn(bool on) {
    auto& s = state();
    if (!s.mouse) return;
    writeAll(on ? kMouseOn : kMouseOff);
}

// What the program drew is on the screen before it waits: at once, or, when
// the last present was less than kPresentGapMs ago, at the deadline the wait
// wakes up for.
void Input::addPollFds(std::vector<pollfd>& fds) {
    auto& s = state();
    if (s.headless || s.suspended) {
        if (!s.presentsHeld) present();
        return;
    }
    // Too small, only the message is due (once); the screen is redrawn when it fits again.
    if (!s.presentsHeld && (s.tooSmall ? !s.tooSmallShown : (videoChanged() || !s.shownValid))) {
        const pc::clock::Ms now = pc::clock::readMs();
        if (now - s.lastPresentMs >= kPresentGapMs) present();
        else s.presentDueMs = std::min(s.presentDueMs, s.lastPresentMs + kPresentGapMs);
    }
    if (s.inputOpen) fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
    if (s.winchPipe[0] >= 0) fds.push_back(pollfd{s.winchPipe[0], POLLIN, 0});
}

pc::clock::Ms Input::nextDeadlineMs() {
    const pc::clock::Ms due = state().presentDueMs;
    return std::min(detail::inputDeadlineMs(), due == pc::clock::kNever ? due : due + kPresentSlackMs);
}

void Input::service(std::span<const pollfd> fds) {
    auto& s = state();
    if (!s.presentsHeld && s.presentDueMs != pc::clock::kNever && pc::clock::readMs() >= s.presentDueMs) present();
    for (const pollfd& p : fds) {
        if (p.fd == STDIN_FILENO && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[4096];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) detail::feedInput(std::string_view(buffer, static_cast<std::size_t>(n)));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN)) s.inputOpen = false;  // terminal gone
        } else if (p.fd == s.winchPipe[0] && (p.revents & POLLIN)) {
            char drain[64];
            while (::read(s.winchPipe[0], drain, sizeof drain) > 0) {
            }
            if (s.continued) {  // back from a stop: curses' idea of the screen is gone
                s.continued = 0;
                curs_set(1);
            }
            if (!s.suspended) {
                readSize();
                invalidate();
            }
        }
    }
    detail::serviceInputDeadline();
}

void speakerBell() { bell(); }

}  // namespace

void readInputOnly() {
    auto& s = state();
    s.presentsHeld = true;
    pc::serviceNow();
    s.presentsHeld = false;
}

bool headlessRequested() {
    const char* h = std::getenv("HALVERIN_HEADLESS");
    return h != nullptr && std::strcmp(h, "0") != 0;
}

void start() {
    auto& s = state();
    if (s.started) return;
    if (headlessRequested() || !::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        startHeadless();
        return;
    }
    s.haveSaved = ::tcgetattr(STDIN_FILENO, &s.saved) == 0;
    installSignalHandlers();
    // Code page 437 is shown as Unicode: the terminal has to take UTF-8.
    std::setlocale(LC_ALL, "");
    for (const char* utf8 : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) break;
        std::setlocale(LC_CTYPE, utf8);
    }
    s.curses = newterm(nullptr, stdout, stdin);
    if (s.curses == nullptr) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "Cannot use the terminal type \"%s\".\n", term ? term : "");
        std::exit(1);
    }
    s.started = true;
    s.headless = false;
    s.stopped = false;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    // Meta mode off (rmm): xterm then sends ALT as an ESC prefix. With it on, a
    // UTF-8 xterm sends ALT-a as "á", which reads as code 160 (ALT-D).
    meta(stdscr, FALSE);
    // No look at the keyboard in the middle of an update: curses would poll
    // it and write what it has so far before each look.
    typeahead(-1);
    setupColours();
    buildOutput();
    refresh();  // curses takes the screen
    const char* mouseEnv = std::getenv("HALVERIN_MOUSE");
    s.mouse = !(mouseEnv != nullptr && std::strcmp(mouseEnv, "0") == 0) && !capability("kmous").empty();

    s.cursorShapeReset = capability("Se");
    s.restoreBytes.clear();
    if (s.mouse) s.restoreBytes += kMouseOff;
    s.restoreBytes += capability("sgr0");
    s.restoreBytes += s.cursorShapeReset;
    s.restoreBytes += capability("cnorm");
    s.restoreBytes += capability("rmcup");
    s.restoreBytes += "\r\n";
    s.reenterBytes = capability("smcup");
    if (s.mouse) s.reenterBytes += kMouseOn;
    ::tcgetattr(STDIN_FILENO, &s.programModes);

    if (::pipe(s.winchPipe) == 0) {
        for (int fd : s.winchPipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    installResizeHandler();
    readSize();
    mouseOn(true);
    pc::addDevice(&s.input);
    pc::speaker::setBellSink(speakerBell);
    pc::dos::setTerminalHandoff(suspend, resume);
    std::atexit(stop);
    invalidate();
}

void startHeadless() {
    auto& s = state();
    if (s.started) return;
    s.started = true;
    s.headless = true;
    pc::addDevice(&s.input);  // presents (counts) before each wait, times out held sequences
}

bool started() { return state().started; }
// Not started counts as headless: nothing is shown and keys come from scripts.
bool headless() { return !state().started || state().headless; }

namespace {

// Unchanged cells between two changed ones in a row are written again, when
// at most this many and in the attribute the terminal is in: cheaper than a move.
constexpr int kRewriteGap = 4;

// The helpers of present() take the state and the control strings from it
// (one look-up per update, not per cell).
void penTo(State& s, const Output& o, int row, int column) {
    if (s.penRow == row && s.penColumn == column) return;
    s.out += o.move[row * kColumns + column];
    s.penRow = row;
    s.penColumn = column;
}

// From one attribute to another: the colour that changed alone when the
// modes (bold, blink, reverse) stay, else from normal.
void attrTo(State& s, const Output& o, Attr a) {
    if (s.penAttr == a) return;
    const Output::AttrBytes& to = o.attrs[a];
    if (s.penAttr < 0 || o.attrs[s.penAttr].modes != to.modes) {
        s.out += to.whole;
    } else {
        const Output::AttrBytes& from = o.attrs[s.penAttr];
        if (from.fgNumber != to.fgNumber) s.out += to.fg;
        if (from.bgNumber != to.bgNumber) s.out += to.bg;
    }
    s.penAttr = a;
}

void put(State& s, const Output& o, int row, int column, Cell cell) {
    const bool lastColumn = column + 1 >= s.columns;
    // Where the last column wraps at once and autowrap cannot be switched off,
    // the bottom-right cell would scroll the terminal: it is left out.
    if (lastColumn && row + 1 >= s.rows && o.wrapsAtOnce && o.wrapOff.empty()) return;
    penTo(s, o, row, column);
    attrTo(s, o, cell.attr);
    const Output::Glyph& g = o.glyphs[o.attrs[cell.attr].blank ? ' ' : cell.ch];
    s.out.append(g.bytes, g.size);
    if (lastColumn) s.penRow = s.penColumn = -1;  // wrapped, or waiting to
    else s.penColumn = column + 1;
}

// Text scrolled up in rows of the screen: the terminal's lines are moved with
// it (a scroll region and an index), so only the rows that came in are sent.
// False, with nothing sent, where the terminal cannot scroll a region.
bool scrollShown(std::string& out, const Scrolled& scrolled, std::array<bool, kRows>& redraw) {
    auto& s = state();
    auto& o = output();
    if (o.regionCap.empty() || (o.scrollCap.empty() && o.indexCap.empty())) return false;
    const int top = scrolled.top - 1, bottom = scrolled.bottom - 1, lines = scrolled.lines;
    out += o.region[top * kRows + bottom];
    out += o.move[bottom * kColumns];
    if (o.scrollCap.empty() || (lines == 1 && !o.indexCap.empty()))
        for (int i = 0; i < lines; ++i) out += o.indexCap;
    else
        out += o.scroll[lines];
    if (o.wholeRegionRows != s.rows) {
        o.wholeRegion = parameterized(o.regionCap, 0, s.rows - 1);
        o.wholeRegionRows = s.rows;
    }
    out += o.wholeRegion;
    s.penRow = s.penColumn = -1;
    std::copy(s.shown.cells.begin() + (top + lines) * kColumns, s.shown.cells.begin() + (bottom + 1) * kColumns,
              s.shown.cells.begin() + top * kColumns);
    for (int row = bottom - lines + 1; row <= bottom; ++row) redraw[row] = true;
    return true;
}

}  // namespace

// Changed cells are written to the terminal directly, in one write: moves,
// attribute changes where the attribute changes, glyphs in UTF-8. Curses keeps
// the terminal's modes, the screen switch and the size.
void present() {
    auto& s = state();
    if (!s.started || s.headless) {
        if (videoChanged()) {
            ++s.presents;
            clearVideoChanged();
        }
        return;
    }
    if (s.suspended || s.stopped) return;
    s.presentDueMs = pc::clock::kNever;
    s.lastPresentMs = pc::clock::readMs();
    if (s.tooSmall) {
        showTooSmall();
        clearVideoChanged();  // shownValid is false: the whole screen goes out when it fits
        return;
    }
    const Scrolled scrolled = takeScrolled();
    if (s.shownValid && !videoChanged()) return;
    const auto& o = output();
    std::string& out = s.out;
    out.clear();
    if (!s.shownValid) {  // nothing left beside the 80 x 25 area (a message, an old size)
        out += o.normal;
        out += o.clear;
        s.penRow = s.penColumn = s.penAttr = -1;
    }
    const Screen& now = screen();
    std::array<bool, kRows> redraw{};  // rows to send whole
    if (s.shownValid && scrolled.lines > 0 && scrolled.lines <= scrolled.bottom - scrolled.top)
        scrollShown(out, scrolled, redraw);
    for (int row = 0; row < kRows; ++row) {
        const Cell* want = &now.cells[row * kColumns];
        Cell* was = &s.shown.cells[row * kColumns];
        const bool whole = !s.shownValid || redraw[row];
        if (!whole && std::memcmp(want, was, sizeof(Cell) * kColumns) == 0) continue;
        for (int column = 0; column < kColumns; ++column) {
            if (!whole && want[column] == was[column]) continue;
            if (s.penRow == row && s.penColumn >= 0 && s.penColumn < column && column - s.penColumn <= kRewriteGap &&
                std::all_of(want + s.penColumn, want + column, [&](Cell c) { return c.attr == s.penAttr; }))
                for (int gap = s.penColumn; gap < column; ++gap) put(s, o, row, gap, want[gap]);
            put(s, o, row, column, want[column]);
            was[column] = want[column];
        }
    }
    const Cursor& c = now.cursor;
    const int visibility = !c.visible ? 0 : c.shape == CursorShape::Underline ? 1 : 2;
    if (!s.shownValid || visibility != s.visibility) {
        // Very visible after normal: a terminal that takes only the first of
        // several modes in one sequence (libvterm's) still shows the cursor.
        if (visibility != 0) out += o.show;
        if (visibility == 0) out += o.hide;
        else if (visibility == 2 && o.showVisible != o.show) out += o.showVisible;
    }
    if (c.visible && (!s.shownValid || c.shape != s.shown.cursor.shape))
        out += o.shape[c.shape == CursorShape::Underline ? 0 : 1];
    s.visibility = visibility;
    if (!s.shownValid || !(c == s.shown.cursor) || !out.empty()) {
        s.shown.cursor = c;
        penTo(s, o, c.row - 1, c.column - 1);
    }
    if (!out.empty()) {
        if (o.wrapsAtOnce && !o.wrapOff.empty()) {
            out.insert(0, o.wrapOff);
            out += o.wrapOn;
        }
        writeAll(out);
        s.drawnSinceCurses = true;
        ++s.presents;
    }
    s.shownValid = true;
    clearVideoChanged();
}

void invalidate() {
    auto& s = state();
    s.shownValid = false;
    s.tooSmallShown = false;
    if (s.started && !s.headless && !s.suspended && !s.stopped) clearok(curscr, TRUE);
}

void suspend() {
    auto& s = state();
    if (!s.started || s.headless || s.suspended || s.stopped) return;
    mouseOn(false);
    writeAll(s.cursorShapeReset);
    handToCurses(true);
    endwin();
    s.suspended = true;
}

void resume() {
    auto& s = state();
    if (!s.suspended) return;
    s.suspended = false;
    reset_prog_mode();
    refresh();
    mouseOn(s.mouseWanted);
    readSize();
    invalidate();
    present();
}

void setMouseReporting(bool on) {
    auto& s = state();
    if (s.mouseWanted == on) return;
    s.mouseWanted = on;
    if (s.started && !s.headless && !s.suspended && !s.stopped) mouseOn(on);
}

bool mouseReporting() { return state().mouseWanted; }

void stop() {
    auto& s = state();
    if (!s.started || s.headless || s.stopped) return;
    if (!s.suspended) {
        mouseOn(false);
        writeAll(s.cursorShapeReset);
        handToCurses(true);
        endwin();
    }
    s.stopped = true;
    pc::removeDevice(&s.input);
    pc::dos::setTerminalHandoff(nullptr, nullptr);
    pc::speaker::setBellSink(nullptr);
    if (s.haveSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &s.saved);
}

void restoreForSignal() noexcept {
    auto& s = state();
    if (!s.started || s.headless || s.stopped) return;
    writeAll(s.restoreBytes);
    if (s.haveSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &s.saved);
}

void bell() {
    auto& s = state();
    ++s.bells;
    if (s.started && !s.headless && !s.suspended && !s.stopped) beep();
}

int bellCount() { return state().bells; }

long presentCount() { return state().presents; }

}  // namespace ui::terminal
