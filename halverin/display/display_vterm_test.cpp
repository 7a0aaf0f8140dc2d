// The ANSI display against libvterm's screen: seeded random streams of the
// sequences the display knows, arriving over a line in pieces cut at random
// points, leave the same characters, colours, cursor and answers on both.
// Where this display keeps rules of its own, the stream given to libvterm
// says the same thing in libvterm's terms (see Token::theirs).
#include <gtest/gtest.h>

#if HALVERIN_HAVE_VTERM

#include <vterm.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "halverin/common/session.h"
#include "halverin/display/display.h"
#include "halverin/serial/serial.h"
#include "halverin/testing/machine.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"
#include "ui/video.h"

namespace halverin {
namespace {

constexpr int kColumns = 80;

// PC colours of ANSI colours 0-7, as the display shows them.
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The attribute byte this display shows for a libvterm cell.
ui::Attr expectedAttr(const VTermScreenCell& cell) {
    int foreground = 7;
    bool bright = false;
    if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.fg)) {
        foreground = cell.fg.indexed.idx & 7;
        bright = cell.fg.indexed.idx > 7;
    }
    int background = 0;
    if (!VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && VTERM_COLOR_IS_INDEXED(&cell.bg)) background = cell.bg.indexed.idx & 7;
    int shownForeground = kPcColour[foreground];
    int shownBackground = kPcColour[background];
    if (cell.attrs.reverse) std::swap(shownForeground, shownBackground);
    int attr = shownForeground | (shownBackground << 4);
    if (cell.attrs.bold || bright) attr |= 0x08;
    if (cell.attrs.blink) attr |= 0x80;
    return static_cast<ui::Attr>(attr);
}

// One piece of a stream: the bytes this display gets and the bytes libvterm
// gets in their place. Save and restore of ESC [ s / u (which libvterm does
// not know) are given to libvterm as a cursor position taken when it reads
// the save.
struct Token {
    std::string ours;
    std::string theirs;
    enum class Kind { bytes, savePosition, restorePosition } kind = Kind::bytes;
};

struct Generator {
    std::mt19937 random;
    bool originStreams;  // DECOM in this stream; then no ESC [ s / u and no form feed
    bool wroteText = false;
    bool cursorShown = true;
    bool regionStreams;  // scroll regions in this stream; then no ICH or DCH
    explicit Generator(unsigned seed) : random(seed), originStreams(seed % 3 == 0), regionStreams(seed % 3 != 1) {}

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    // A parameter: missing, 0, small, large, with leading zeros or huge.
    std::string number(int small) {
        switch (pick(0, 9)) {
            case 0: return "";
            case 1: return "0";
            case 2: return std::to_string(pick(0, 99999));
            case 3: return std::string(static_cast<std::size_t>(pick(1, 3000)), '0') + std::to_string(pick(1, small));
            default: return std::to_string(pick(1, small));
        }
    }

    // A control byte that is carried out inside a sequence as outside it.
    char control() {
        static const char controls[] = {'\r', '\n', '\b', '\t', '\a'};
        return controls[pick(0, 4)];
    }

    // CSI with parameters and a final; now and then a control byte inside it.
    Token csi(const std::string& parameters, const std::string& final, const std::string& theirsAfter = "") {
        std::string body = "\x1b[" + parameters + final;
        if (chance(10)) {
            const std::size_t at = static_cast<std::size_t>(pick(1, static_cast<int>(body.size()) - 1));
            body.insert(at, 1, control());
        }
        return Token{body, body + theirsAfter};
    }

    std::string attributes() {
        static const int values[] = {0,  1,  2,  3,  4,  5,  7,  9,  21, 22, 23, 24, 25, 27, 29,  30,  31,  32,
                                     33, 34, 35, 36, 37, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49,  90,  91,  92,
                                     93, 94, 95, 96, 97, 100, 101, 102, 103, 104, 105, 106, 107};
        std::string text;
        const int count = pick(0, 4);
        for (int i = 0; i < count; ++i) {
            if (i > 0) text += ";";
            if (chance(5)) continue;  // an empty part
            if (chance(5)) {
                text += (chance(50) ? "38;5;" : "48;5;") + std::to_string(pick(0, 15));
                continue;
            }
            text += std::to_string(values[pick(0, static_cast<int>(std::size(values)) - 1)]);
        }
        return text;
    }

    std::string text() {
        std::string s;
        const int length = pick(1, 12);
        for (int i = 0; i < length; ++i) {
            // characters from A0h are code page 437 glyphs here; libvterm without
            // UTF-8 takes them through ASCII (compared by their low seven bits)
            s.push_back(chance(8) ? static_cast<char>(pick(0xA0, 0xFE)) : static_cast<char>(pick(0x20, 0x7E)));
        }
        return s;
    }

    Token next() {
        switch (pick(0, 41)) {
            case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: {
                const std::string t = text();
                wroteText = true;
                return Token{t, t};
            }
            case 8: { std::string c(1, control()); return Token{c, c}; }
            // libvterm's up and down pass the scroll region's edges (this display
            // stops at them from inside): none in streams with a region
            case 9: return csi(number(30), regionStreams ? "C" : "A");
            case 10: return csi(number(30), regionStreams ? "D" : "B");
            case 11: return csi(number(90), "C");
            case 12: return csi(number(90), "D");
            case 13: return csi(number(90), chance(50) ? "G" : "`");
            case 14: return csi(number(30), "d");
            case 15: return csi(number(30) + (chance(80) ? ";" + number(90) : ""), chance(50) ? "H" : "f");
            case 16: return csi(number(12), chance(50) ? "Z" : "I");
            // libvterm 0.1.4 inserts and deletes no characters on a row outside
            // the scroll region: streams with a region have none
            case 17: return csi(number(12), regionStreams ? "X" : "@");
            case 18: return csi(number(12), regionStreams ? "X" : "P");
            case 19: return csi(number(12), chance(50) ? "L" : "M");
            case 20: return csi(number(12), "X");
            case 21: return csi(std::to_string(pick(0, 2)), "K");
            case 22: {
                // J: 2 also homes the cursor here, as boards expect
                const int mode = chance(20) ? 0 : pick(0, 2);
                return csi(mode == 0 && chance(50) ? "" : std::to_string(mode), "J", mode == 2 ? "\x1b[H" : "");
            }
            case 23: return csi(number(6), chance(50) ? "S" : "T");
            case 24:
                // libvterm 0.1.4 loops for ever on a repeat before any character
                if (!wroteText) return Token{"\r", "\r"};
                return csi(std::to_string(pick(1, 300)), "b");
            case 25: { static const char* pairs[] = {"\x1b" "D", "\x1b" "M", "\x1b" "E", "\x1b" "H"};
                       std::string s = pairs[pick(0, 3)]; return Token{s, s}; }
            case 26: return csi(chance(50) ? "0" : "3", "g");
            case 27: {
                if (!regionStreams) return Token{"\n", "\n"};
                // a bottom of 0 is the window's last row here, libvterm 0.1.4 takes
                // it as no region: none in the streams
                const int top = pick(0, 26);
                const int bottom = pick(1, 26);
                return csi(chance(15) ? "" : std::to_string(top) + ";" + std::to_string(bottom), "r");
            }
            case 28: return csi(chance(50) ? "4" : "?7", chance(50) ? "h" : "l");
            case 29:
                cursorShown = chance(50);
                return csi("?25", cursorShown ? "h" : "l");
            case 30: case 31: case 32: case 33: return csi(attributes(), "m");
            case 34: return csi(chance(50) ? "5" : "6", "n");
            case 35: return csi(chance(50) ? "" : "0", "c");
            case 36:
                // libvterm's ESC 8 leaves origin mode (this display restores
                // it): none in streams with origin mode
                if (originStreams) return Token{"\x1b[" + number(90) + "G", ""};
                // libvterm's ESC 8 also restores the cursor's visibility (hidden
                // before any ESC 7); this display leaves it
                if (chance(50)) return Token{"\x1b" "7", "\x1b" "7"};
                return Token{"\x1b" "8", std::string("\x1b" "8") + (cursorShown ? "\x1b[?25h" : "\x1b[?25l")};
            case 37:
                if (originStreams) return csi("?6", chance(50) ? "h" : "l");
                return Token{"\x1b[s", "", Token::Kind::savePosition};
            case 38:
                if (originStreams) return csi("", "H");
                return Token{"\x1b[u", "", Token::Kind::restorePosition};
            case 39: {
                // CAN or SUB drops a sequence; ESC starts a new one
                const std::string parameters = number(40);
                const std::string s = chance(50) ? "\x1b[3" + parameters + (chance(50) ? "\x18" : "\x1a")
                                                 : "\x1b[" + parameters + "\x1b[" + number(9) + "C";
                return Token{s, s};
            }
            case 40: {
                // a form feed clears the window and homes the cursor
                if (originStreams) return Token{"\r", "\r"};
                return Token{"\f", "\x1b[2J\x1b[H"};
            }
            default: { std::string s = "\x1b(B"; return Token{s, s}; }
        }
    }
};

// A text token's libvterm bytes are its own.
void fillTheirs(Token& token) {
    if (token.kind == Token::Kind::bytes && token.theirs.empty()) token.theirs = token.ours;
}

// Bytes with control codes escaped and long runs of one byte counted.
std::string printable(std::string_view bytes) {
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        std::size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == c) ++run;
        if (run > 8) {
            s += "<" + std::string(1, c) + " x" + std::to_string(run) + ">";
            i += run - 1;
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        if (b == 27) s += "\\e";
        else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            s += hex;
        } else {
            s += c;
        }
    }
    return s;
}

struct Vterm {
    VTerm* vt;
    VTermScreen* screen;
    std::string output;
    bool cursorVisible = true;
    explicit Vterm(int rows) : vt(vterm_new(rows, kColumns)) {
        vterm_set_utf8(vt, 0);
        vterm_output_set_callback(vt, [](const char* s, size_t n, void* self) {
            static_cast<Vterm*>(self)->output.append(s, n);
        }, this);
        screen = vterm_obtain_screen(vt);
        static const VTermScreenCallbacks callbacks = {
            nullptr, nullptr, nullptr,
            [](VTermProp prop, VTermValue* value, void* self) {
                if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Vterm*>(self)->cursorVisible = value->boolean != 0;
                return 1;
            },
            nullptr, nullptr, nullptr, nullptr};
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    ~Vterm() { vterm_free(vt); }
    Vterm(const Vterm&) = delete;
    Vterm& operator=(const Vterm&) = delete;
    void write(std::string_view bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    VTermPos cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
        return pos;
    }
};

struct DisplayVtermTest : ::testing::Test {
    testing::FakeLine* line = nullptr;
    void SetUp() override {
        line = testing::openCom1(8192, false);
        ASSERT_NE(line, nullptr);
    }
    void TearDown() override { testing::closeCom1(); }

    void startScreen(int rows) {
        ui::resetVideo();
        ui::setBellSink([] {});
        ui::setTextWindowRows(1, rows);
        ui::setTextAttr(7);
        session = SessionState{};
        session.displayType = DisplayType::ansi;
        session.statusBarShown = rows == 24;
        resetDisplay();
        line->sent.clear();
    }

    std::string compare(unsigned seed, int count, std::string& stream);

    // Bytes over the line in pieces: each receive step finds one piece in the
    // ring while the next is on its way.
    void arrive(const std::string& bytes, std::mt19937& random) {
        std::size_t at = 0;
        bool first = true;
        while (at < bytes.size()) {
            const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 64)(random);
            line->queue(std::string_view(bytes).substr(at, piece));
            at += piece;
            if (!first) receiveStep();
            first = false;
            pc::waitMs(1);
        }
        while (!line->incoming.empty() || serialByteWaiting()) {
            receiveStep();
            pc::waitMs(1);
        }
        receiveStep();
        // the last sequence may be open: nothing more comes
        pc::waitMs(kEscapeGapMs + 1);
        receiveStep();
    }
};

// Compares the window with libvterm's screen; returns the differences found
// (at most a few).
std::string differences(const Vterm& vterm, int rows) {
    std::string report;
    int found = 0;
    for (int row = 0; row < rows && found < 5; ++row) {
        for (int column = 0; column < kColumns && found < 5; ++column) {
            VTermScreenCell cell;
            vterm_screen_get_cell(vterm.screen, VTermPos{row, column}, &cell);
            const std::uint32_t theirs = cell.chars[0] == 0 ? ' ' : cell.chars[0];
            const ui::Cell ours = ui::cellAt(column + 1, row + 1);
            const std::uint32_t oursChar = ours.ch >= 0xA0 ? (ours.ch & 0x7F) : ours.ch;
            const ui::Attr attr = expectedAttr(cell);
            if (oursChar != theirs || ours.attr != attr) {
                char line[160];
                std::snprintf(line, sizeof line, "  at %d,%d: ours '%c' %02X, libvterm '%c' %02X\n", column + 1,
                              row + 1, ours.ch, ours.attr, static_cast<char>(theirs), attr);
                report += line;
                ++found;
            }
        }
    }
    const VTermPos cursor = vterm.cursor();
    if (ui::whereX() != cursor.col + 1 || ui::whereY() != cursor.row + 1) {
        report += "  cursor: ours " + std::to_string(ui::whereX()) + "," + std::to_string(ui::whereY()) +
                  ", libvterm " + std::to_string(cursor.col + 1) + "," + std::to_string(cursor.row + 1) + "\n";
    }
    if (ui::cursor().visible != vterm.cursorVisible) report += "  cursor visibility differs\n";
    return report;
}

// Runs the first count tokens of a seed's stream on both; returns what differs
// and the stream.
std::string DisplayVtermTest::compare(unsigned seed, int count, std::string& stream) {
    Generator generator(seed);
    const int rows = seed % 2 == 0 ? 24 : 25;
    startScreen(rows);
    Vterm vterm(rows);
    std::string ours;
    stream.clear();
    VTermPos saved{0, 0};
    for (int i = 0; i < count; ++i) {
        Token token = generator.next();
        fillTheirs(token);
        if (token.kind == Token::Kind::savePosition) {
            saved = vterm.cursor();
        } else if (token.kind == Token::Kind::restorePosition) {
            token.theirs = "\x1b[" + std::to_string(saved.row + 1) + ";" + std::to_string(saved.col + 1) + "H";
        }
        vterm.write(token.theirs);
        ours += token.ours;
        stream += printable(token.ours) + " | ";
    }
    arrive(ours, generator.random);
    std::string report = differences(vterm, rows);
    if (sequencePending()) report += "  a sequence is still open\n";
    if (line->sentText() != vterm.output)
        report += "  answers: ours " + printable(line->sentText()) + ", libvterm " + printable(vterm.output) + "\n";
    return report;
}

TEST_F(DisplayVtermTest, RandomStreamsLeaveTheSameScreen) {
    constexpr unsigned kStreams = 400;
    constexpr int kTokens = 160;
    int failures = 0;
    for (unsigned seed = 1; seed <= kStreams && failures < 3; ++seed) {
        std::string stream;
        if (compare(seed, kTokens, stream).empty()) continue;
        ++failures;
        // the shortest start of the stream that differs, for the report
        for (int count = 1; count <= kTokens; ++count) {
            const std::string report = compare(seed, count, stream);
            if (report.empty()) continue;
            ADD_FAILURE() << "seed " << seed << ", first " << count << " tokens, differ:\n"
                          << report << "stream: " << stream;
            break;
        }
    }
}

}  // namespace
}  // namespace halverin

#else

TEST(DisplayVtermTest, RandomStreamsLeaveTheSameScreen) {
    GTEST_SKIP() << "libvterm (libvterm-dev) is not installed: the ANSI display was not compared with it";
}

#endif
