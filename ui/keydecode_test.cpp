/*
 * Pins the key codes that raw terminal bytes must turn into, and the rule that maps scan codes to
 * those codes. Table tests run whole byte strings through a fresh decoder and then time it out, so
 * whatever is still held also becomes keys. The split-read test keeps one decoder across calls and
 * never times it out, because there the holding itself is under test. The last tests cover input
 * longer than a sequence may be, and the numeric tables behind the ALT and function keys.
 */
#include "ui/keydecode.h"

#include <gtest/gtest.h>

#include "ui/keyboard.h"

namespace ui {
namespace {

// The timeout after the single read flushes held bytes, which is how a lone ESC gives 27 and a cut
// "ESC [" gives 27 and '['.
std::vector<int> decodeAll(std::string_view bytes) {
    KeyDecoder d;
    std::vector<int> out;
    decodeKeys(d, bytes, out);
    decodeTimeout(d, out);
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
};

// X10 reports carry button, column and row as single bytes offset by 32, so x10(0, 10, 5) ends in
// the bytes 32, 42 and 37.
std::string x10(int b, int column, int row) {
    return std::string("\x1b[M") + static_cast<char>(32 + b) + static_cast<char>(32 + column) + static_cast<char>(32 + row);
}

TEST(KeyDecodeTest, RealTerminalSequences) {
    // Mouse motion is expected as one cursor code per cell crossed, vertical steps first. In "sgr
    // moves" the press at 10;5 gives 133 and sets the cell without moving; going to column 12
    // gives 131 twice, to row 3 gives 128 twice, and the diagonal to 11;4 gives 129, then 130.
    // Releases add no key.
    const Case cases[] = {
        // xterm, normal and application cursor mode
        {"xterm up", "\x1b[A", {key::Up}},
        {"xterm app down", "\x1bOB", {key::Down}},
        {"xterm right left", "\x1b[C\x1b[D", {key::Right, key::Left}},
        {"xterm home end", "\x1b[H\x1b[F\x1bOH\x1bOF", {key::Home, key::End, key::Home, key::End}},
        {"ins del", "\x1b[2~\x1b[3~", {key::Ins, key::Del}},
        {"pgup pgdn", "\x1b[5~\x1b[6~", {key::PgUp, key::PgDn}},
        {"ctrl pgup pgdn", "\x1b[5;5~\x1b[6;5~", {138, 246}},
        {"f1-f4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {187, 188, 189, 190}},
        {"f5-f10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {191, 192, 193, 194, 195, 196}},
        {"ctrl f1 f5 f10", "\x1b[1;5P\x1b[15;5~\x1b[21;5~", {222, 226, 231}},
        {"alt f2 f10", "\x1b[1;3Q\x1b[21;3~", {233, 241}},
        {"shift f1", "\x1b[1;2P", {212}},
        {"ctrl cursor", "\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F", {243, 244, 247, 245}},
        {"ctrl up is up", "\x1b[1;5A", {key::Up}},
        {"shift tab", "\x1b[Z", {143}},
        {"alt letters by ESC", "\x1bx\x1b" "A\x1b" "d", {173, 158, 160}},
        {"alt equals and digit", "\x1b=\x1b" "1", {137, 248}},
        {"alt by meta bit", "\xf8\xe1", {173, 158}},
        {"backspace del byte", "\x7f\x08", {8, 8}},
        {"enter tab ctrl-c", "\r\t\x03", {13, 9, 3}},
        {"utf8 to cp437", "\xc3\xa9\xe2\x96\x88\xc2\xa3", {130, 219, 156}},
        {"utf8 without cp437 dropped", "\xe2\x82\xac" "a", {'a'}},
        {"utf8 pictures of control codes are no keys", "\xe2\x99\xaa\xe2\x86\x90\xe2\x98\xba" "b", {'b'}},
        {"keypad in application mode", "\x1bOM\x1bOp\x1bOy\x1bOk\x1bOn", {13, '0', '9', '+', '.'}},
        // Linux console
        {"linux f1 f5", "\x1b[[A\x1b[[E", {187, 191}},
        {"linux home end", "\x1b[1~\x1b[4~", {key::Home, key::End}},
        // rxvt
        {"rxvt alt", "\x1b\x1b[11~\x1b\x1b[21~\x1b\x1b[A", {232, 241, key::Up}},
        {"rxvt", "\x1b[7~\x1b[8~\x1b[11~\x1b[5^", {key::Home, key::End, 187, 138}},
        // tmux (TERM=screen or tmux-256color)
        {"tmux keys", "\x1b[1~\x1b[4~\x1bOA\x1b[6;5~", {key::Home, key::End, key::Up, 246}},
        // lone ESC and ESC before an ordinary key
        {"lone esc", "\x1b", {27}},
        {"esc esc", "\x1b\x1b", {27, 27}},
        {"esc then enter", "\x1b\r", {27, 13}},
        {"esc O alone is alt-O", "\x1bO", {152}},
        {"cut CSI", "\x1b[", {27, '['}},
        // mouse: SGR and X10
        {"sgr left press release", "\x1b[<0;10;5M\x1b[<0;10;5m", {133}},
        {"sgr right", "\x1b[<2;3;3M", {132}},
        {"sgr moves", "\x1b[<0;10;5M\x1b[<35;12;5M\x1b[<35;12;3M\x1b[<35;11;4M", {133, 131, 131, 128, 128, 129, 130}},
        {"wheel", "\x1b[<64;1;1M\x1b[<65;1;1M", {128, 129}},
        {"x10", x10(0, 10, 5) + x10(3, 10, 5) + x10(32 + 3, 10, 7) + x10(2, 10, 7), {133, 129, 129, 132}},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeAll(c.bytes), c.keys) << c.name;
}

TEST(KeyDecodeTest, SequencesSplitAcrossReadsWaitForTheirRest) {
    KeyDecoder d;
    std::vector<int> out;
    // The 'a' comes out at once, but the ESC has to wait: it may be the ESC key or the start of a
    // sequence.
    decodeKeys(d, "a\x1b", out);
    EXPECT_EQ(out, std::vector<int>{'a'});
    EXPECT_TRUE(decoderHolding(d));
    decodeKeys(d, "[1;", out);
    EXPECT_EQ(out.size(), 1u);
    // One read both finishes a sequence and starts another: "5P" completes CTRL-F1 (222), while
    // the cut mouse report stays held.
    decodeKeys(d, "5P\x1b[<0;4", out);
    EXPECT_EQ(out, (std::vector<int>{'a', 222}));
    // The held report completes as a left press (133). The trailing C3 is the first half of a
    // UTF-8 pair and waits for A9, which makes it code page 437's 130.
    decodeKeys(d, ";2M\xc3", out);
    decodeKeys(d, "\xa9", out);
    EXPECT_EQ(out, (std::vector<int>{'a', 222, 133, 130}));
    EXPECT_FALSE(decoderHolding(d));
}

TEST(KeyDecodeTest, OverlongSequencesAreDroppedNotOverflowed) {
    std::string garbage = "\x1b[";
    // Forty rounds add 80 parameter bytes, well past kMaxSequence (32).
    for (int i = 0; i < 40; ++i) garbage += "1;";
    garbage += "A";
    // A good sequence and a plain letter follow the garbage, to show that the decoder finds its
    // footing again.
    std::vector<int> keys = decodeAll(garbage + "\x1b[B" + "z");
    // Stops the test here on too few keys, since size() - 2 below is unsigned and would wrap.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], key::Down);
    EXPECT_EQ(keys.back(), 'z');
    for (int k : keys) EXPECT_GE(k, 0);
}

TEST(KeyDecodeTest, ExtendedKeyCodesFollowTheScanCodeRule) {
    // Scan codes up to 127 map to scan + 128 (15 gives 143), those from 128 to scan + 6 (140 gives
    // 146). Numbers in the gaps, and 0, give -1.
    const std::pair<int, int> cases[] = {{15, 143}, {16, 144}, {25, 153}, {26, -1}, {30, 158}, {38, 166},
                                         {39, -1},  {44, 172}, {50, 178}, {51, -1},  {59, 187}, {68, 196},
                                         {69, -1},  {71, 199}, {74, -1},  {75, 203}, {76, -1},  {77, 205},
                                         {78, -1},  {79, 207}, {127, 255}, {128, 134}, {140, 146}, {141, -1},
                                         {0, -1}};
    for (auto [scan, code] : cases) EXPECT_EQ(extendedKeyCode(scan), code) << scan;
    // The ALT letters of the terminal's command keys, typed as ESC and the letter.
    const std::pair<char, int> altLetters[] = {
        {'E', 146}, {'R', 147}, {'T', 148}, {'U', 150}, {'P', 153}, {'A', 158}, {'S', 159},
        {'D', 160}, {'F', 161}, {'G', 162}, {'H', 163}, {'K', 165}, {'L', 166}, {'X', 173},
        {'C', 174}, {'V', 175}, {'B', 176}, {'N', 177}, {'M', 178}};
    for (auto [letter, code] : altLetters) {
        const char lower = static_cast<char>(letter - 'A' + 'a');
        EXPECT_EQ(decodeAll(std::string("\x1b") + lower), std::vector<int>{code}) << letter;
    }
    // The direct lookup takes either case, and answers 0 for a character without an ALT code,
    // unlike the -1 of extendedKeyCode.
    EXPECT_EQ(key::alt('q'), 144);
    EXPECT_EQ(key::alt('M'), 178);
    EXPECT_EQ(key::alt('0'), 135);
    EXPECT_EQ(key::alt('!'), 0);
}

}  // namespace
}  // namespace ui
