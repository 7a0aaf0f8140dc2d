/*
 * Sends bytes through the display on a headless screen and checks the cells, the cursor and what
 * reached the capture, match, printer and scrollback. The first part calls receiveByte directly,
 * so nothing there depends on a serial line. The later part opens a fake line and lets receiveStep
 * or showRestAfterCarrierLoss fetch the bytes, which brings in waiting, carrier and answers sent
 * back. Screen, session, parser and feeds are globals shared by the tests, so the fixture puts
 * them back to a known start. Table tests call SetUp again for each row, because the test
 * framework calls it once per test and not once per row.
 */
#include "halverin/display/display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "halverin/common/session.h"
#include "halverin/display/scrollback.h"
#include "halverin/serial/serial.h"
#include "halverin/testing/machine.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/devices/printer.h"
#include "pc/core/wait.h"
#include "ui/video.h"

namespace halverin {
namespace {

// DisplayFeeds holds plain function pointers, which cannot carry a test object with them, so the
// recorders below write to namespace variables. SetUp empties them, otherwise one case would see
// the bytes of the case before it.
std::string captured;      // what the capture feed received
std::string matched;       // what the script match window received
// The line end feed passes no byte, so a count is kept instead of text; captured therefore has a
// gap where such a CR came.
int capturedLineEnds = 0;  // line ends written for added line feeds

void recordCapture(std::uint8_t byte) { captured.push_back(static_cast<char>(byte)); }
void recordMatch(std::uint8_t byte) { matched.push_back(static_cast<char>(byte)); }
void recordLineEnd() { ++capturedLineEnds; }

// Bytes bypass the receive ring and there is no waiting: a sequence left open at the end of one
// call stays open and is continued by the next call.
void feed(std::string_view bytes) {
    for (char c : bytes) receiveByte(static_cast<std::uint8_t>(c));
}

// A hex escape in a literal takes in all hex digits that follow it, so ESC and a letter such as D
// or E written in one literal would become a single oversized escape. Joining the two parts at run
// time keeps them apart.
std::string esc(std::string_view rest) { return "\x1b" + std::string(rest); }

// Builds long parameter lists: "1;" three times gives "1;1;1;", and zero times gives an empty
// string.
std::string repeat(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// Base for the display tests: ANSI mode, white on black, a window of rows 1 to 24, and recorders
// installed. Row 25 lies outside the window, where the status bar would be.
struct DisplayTest : ::testing::Test {
    void SetUp() override {
        ui::resetVideo();
        ui::setTextWindowRows(1, 24);
        ui::setTextAttr(7);
        // The session is replaced before resetDisplay runs, since that function clears bold and
        // blink inside it. The display type is set after the replacement, which would otherwise
        // overwrite it.
        session = SessionState{};
        session.displayType = DisplayType::ansi;
        resetDisplay();
        captured.clear();
        matched.clear();
        capturedLineEnds = 0;
        // The fourth member, scanReceived, is left null, so no byte is held as shown for now. A
        // test that needs a scan has to install it after SetUp, because this assignment removes
        // it.
        displayFeeds = DisplayFeeds{recordCapture, recordLineEnd, recordMatch};
    }
    // Takes the recorders out again, so that displays made by other tests in the same program do
    // not write into these variables.
    void TearDown() override { displayFeeds = DisplayFeeds{}; }
};

// ---- one table of sequences: start position, bytes, cursor and cells after ----

struct ExpectedCell {
    // Screen coordinates counted from 1. They equal window coordinates here because the window
    // starts at the first row and column.
    int column;
    int row;
    char ch;
    // A PC text attribute: foreground in bits 0 to 2, bright in bit 3, background in bits 4 to 6,
    // blink in bit 7. Bright blue on green with blink is 1 + 8 + 20h + 80h = A9h.
    ui::Attr attr;
};

// One row of the sequence table. The start position is given column first, as gotoXY takes it,
// while the ANSI text inside bytes gives the row first: "[5;10H" ends at column 10, row 5.
struct SequenceCase {
    const char* name;
    int startColumn;
    int startRow;
    std::string bytes;
    int column;  // cursor after, relative to the window
    int row;
    // May be empty, in which case the row checks the cursor and the feeds but no cell.
    std::vector<ExpectedCell> cells;
};

// Expected colours are PC attributes, not ANSI numbers. The two orders swap red and blue: ANSI red
// 1 is 4 here, yellow 3 is 6 and blue 4 is 1, while green stays 2. So "34;42" gives 21h, reverse
// turns it into 12h, and bold with blink adds 88h to give A9h. Reverse swaps the colours but
// leaves the bright bit on the foreground: bold red reversed is 48h.
std::vector<SequenceCase> sequenceCases() {
    // The long rows rest on the limit of 16 parameters and the largest value 9999. Fifteen times
    // "1;" leaves the sixteenth place for 32, giving bright green 0Ah; with 300 times "1;" the 31
    // is dropped and only bold remains, 0Fh. "12" followed by 400 zeros counts as 9999 and stops
    // on row 24. In TextAfterHugeCount the o fills column 80 and the k wraps to the next row, so
    // the cursor ends at column 2, row 2.
    return {
        // cursor moves
        {"UpByCount", 5, 6, esc("[2A"), 5, 4, {}},
        {"UpDefaultOne", 5, 6, esc("[A"), 5, 5, {}},
        {"UpBeyondTopStopsThere", 1, 3, esc("[10A"), 1, 1, {}},
        {"UpOnTopRowNothing", 7, 1, esc("[A"), 7, 1, {}},
        {"UpZeroIsOne", 4, 4, esc("[0A"), 4, 3, {}},
        {"DownByCount", 2, 3, esc("[5B"), 2, 8, {}},
        {"DownBeyondBottomStopsThere", 2, 22, esc("[5B"), 2, 24, {}},
        {"DownOnBottomRowNothing", 2, 24, esc("[B"), 2, 24, {}},
        {"RightToLastColumn", 1, 2, esc("[79C"), 80, 2, {}},
        {"RightBeyondStopsInLastColumn", 1, 2, esc("[80C"), 80, 2, {}},
        {"RightOnLastColumnNothing", 80, 2, esc("[C"), 80, 2, {}},
        {"LeftDefaultOne", 10, 2, esc("[D"), 9, 2, {}},
        {"LeftBeyondStopsInFirstColumn", 3, 2, esc("[3D"), 1, 2, {}},
        {"LeftInFirstColumnNothing", 1, 2, esc("[D"), 1, 2, {}},
        {"HugeCountStopsOnTopRow", 40, 12, esc("[" + std::string(200, '9') + "A"), 40, 1, {}},
        {"UnreadableCountIsOne", 40, 12, esc("[1:A"), 40, 11, {}},
        // positioning
        {"HomeWithoutParameters", 30, 10, esc("[H"), 1, 1, {}},
        {"PositionRowColumn", 1, 1, esc("[5;10H"), 10, 5, {}},
        {"PositionWithF", 1, 1, esc("[7;3f"), 3, 7, {}},
        {"PositionZeroMeansOne", 9, 9, esc("[0;0H"), 1, 1, {}},
        {"PositionMissingRow", 9, 9, esc("[;5H"), 5, 1, {}},
        {"PositionRowOnly", 9, 9, esc("[4H"), 1, 4, {}},
        {"PositionBeyondWindowStopsAtItsEdges", 1, 1, esc("[123;456H"), 80, 24, {}},
        {"PositionBelowWindowIsLastRow", 8, 9, esc("[25;80H"), 80, 24, {}},
        {"PositionLastCell", 8, 9, esc("[24;80H"), 80, 24, {}},
        {"PositionColumnBeyondIsLastColumn", 8, 9, esc("[3;81H"), 80, 3, {}},
        // saved position
        {"SaveAndRestore", 12, 7, esc("[s") + esc("[20;70H") + esc("[u"), 12, 7, {}},
        {"RestoreWithoutSaveIsHome", 12, 7, esc("[u"), 1, 1, {}},
        // ignored finals, also with private parameters
        {"FinalsThatLeaveTheCursor", 6, 6, esc("[?25h") + esc("[6n") + esc("[5n") + esc("[c") + esc("[p"), 6, 6, {}},
        // finals without an action end the sequence there and do nothing; the text after them is shown
        {"PrivateModeThenText", 1, 1, esc("[?25l") + "Welcome", 8, 1,
         {{1, 1, 'W', 7}, {6, 1, 'm', 7}, {7, 1, 'e', 7}}},
        {"BracketedPasteModes", 1, 1, esc("[?2004h") + esc("[?2004l") + "ls", 3, 1, {{1, 1, 'l', 7}, {2, 1, 's', 7}}},
        {"WindowOperation", 5, 5, esc("[8;25;80t") + "ok", 7, 5, {{5, 5, 'o', 7}, {6, 5, 'k', 7}}},
        {"ScrollRegionHomesTheCursor", 5, 5, esc("[1;24r") + "ok", 3, 1, {{1, 1, 'o', 7}, {2, 1, 'k', 7}}},
        {"InsertCharacters", 5, 5, "abc" + esc("[3D") + esc("[5@") + "X", 6, 5,
         {{5, 5, 'X', 7}, {6, 5, ' ', 7}, {10, 5, 'a', 7}, {12, 5, 'c', 7}}},
        {"UnknownFinalsKeepColours", 1, 1, esc("[31m") + esc("[2l") + esc("[0q") + esc("[1;2~") + "r", 2, 1,
         {{1, 1, 'r', 4}}},
        // intermediate bytes (20h-2Fh) make another function: no effect, even with a final of the table
        {"IntermediateWithTableFinal", 5, 5, esc("[2 A") + esc("[3 C") + esc("[!p") + esc("[1 q") + "x", 6, 5,
         {{5, 5, 'x', 7}}},
        {"IntermediateBeforeM", 1, 1, esc("[31$m") + "x", 2, 1, {{1, 1, 'x', 7}}},
        // control bytes inside a sequence act there and the sequence goes on; CAN and SUB drop it
        {"ReturnInsideSequenceActs", 1, 1, "ab" + esc("[3\r1m") + "x", 2, 1, {{1, 1, 'x', 4}, {2, 1, 'b', 7}}},
        {"LineFeedInsideSequenceActs", 1, 1, esc("[3\n1mx"), 2, 2, {{1, 2, 'x', 4}}},
        {"BackspaceAndTabInsideSequenceAct", 5, 1, esc("[\b3\t1mx"), 10, 1, {{9, 1, 'x', 4}}},
        {"DeleteInsideSequenceIgnored", 1, 1, esc("[3\x7f" "1mx"), 2, 1, {{1, 1, 'x', 4}}},
        {"CancelDropsSequence", 1, 1, esc("[31\x18mx"), 3, 1, {{1, 1, 'm', 7}, {2, 1, 'x', 7}}},
        {"SubstituteDropsSequence", 1, 1, esc("[31\x1amx"), 3, 1, {{1, 1, 'm', 7}, {2, 1, 'x', 7}}},
        {"ControlAfterEscapeActs", 3, 1, esc("\r[31mx"), 2, 1, {{1, 1, 'x', 4}}},
        {"EscapeRestartsSequence", 1, 1, esc("[31") + esc("[32mx"), 2, 1, {{1, 1, 'x', 2}}},
        {"HighByteDropsSequence", 1, 1, esc("[31\xB0") + "m", 3, 1, {{1, 1, '\xB0', 7}, {2, 1, 'm', 7}}},
        // text after sequences, and attributes
        {"BoldRedThenGreenKeepsBold", 1, 1, esc("[1;31mR") + esc("[32mG") + esc("[0mN"), 4, 1,
         {{1, 1, 'R', 12}, {2, 1, 'G', 10}, {3, 1, 'N', 7}}},
        {"YellowWithoutBoldIsBrown", 1, 1, esc("[33mb") + esc("[1my"), 3, 1, {{1, 1, 'b', 6}, {2, 1, 'y', 14}}},
        {"ColourOrder", 1, 1,
         esc("[30ma") + esc("[31mb") + esc("[32mc") + esc("[33md") + esc("[34me") + esc("[35mf") + esc("[36mg") +
             esc("[37mh"),
         9, 1,
         {{1, 1, 'a', 0}, {2, 1, 'b', 4}, {3, 1, 'c', 2}, {4, 1, 'd', 6}, {5, 1, 'e', 1}, {6, 1, 'f', 5},
          {7, 1, 'g', 3}, {8, 1, 'h', 7}}},
        {"BackgroundLowBitsOnly", 1, 1, esc("[43mx") + esc("[47my") + esc("[44mz") + esc("[46mw"), 5, 1,
         {{1, 1, 'x', 0x67}, {2, 1, 'y', 0x77}, {3, 1, 'z', 0x17}, {4, 1, 'w', 0x37}}},
        {"BlinkSurvivesForeground", 1, 1, esc("[5m") + esc("[31mx") + esc("[0my"), 3, 1,
         {{1, 1, 'x', 0x84}, {2, 1, 'y', 7}}},
        {"BoldAndBlinkSurviveSequences", 1, 1, esc("[1;5m") + esc("[34;42mx"), 2, 1, {{1, 1, 'x', 0xA9}}},
        {"ReverseSwapsColours", 1, 1, esc("[34;42m") + esc("[7mx"), 2, 1, {{1, 1, 'x', 0x12}}},
        {"ReverseWithBlink", 1, 1, esc("[5;34;42m") + esc("[7mx"), 2, 1, {{1, 1, 'x', 0x92}}},
        {"ReverseOfBoldKeepsBold", 1, 1, esc("[1;31m") + esc("[7mx"), 2, 1, {{1, 1, 'x', 0x48}}},
        {"HiddenBlackOnBlack", 1, 1, esc("[44m") + esc("[8mx") + esc("[1;8my"), 3, 1,
         {{1, 1, 'x', 0x00}, {2, 1, 'y', 0x08}}},
        {"EmptyIsReset", 1, 1, esc("[1;5;31;44m") + esc("[mx"), 2, 1, {{1, 1, 'x', 7}}},
        {"EmptyPartIsReset", 1, 1, esc("[1;31m") + esc("[;32mx"), 2, 1, {{1, 1, 'x', 2}}},
        {"UnknownValueNoChange", 1, 1, esc("[31m") + esc("[99;2;4mx"), 2, 1, {{1, 1, 'x', 4}}},
        {"ValuesAreWholeNumbers", 1, 1, esc("[312mx") + esc("[0;4m") + esc("[100my"), 3, 1,
         {{1, 1, 'x', 7}, {2, 1, 'y', 7}}},
        {"BrightColours", 1, 1, esc("[91mx") + esc("[39;103my") + esc("[38;5;12mz") + esc("[m"), 4, 1,
         {{1, 1, 'x', 0x0C}, {2, 1, 'y', 0x67}, {3, 1, 'z', 0x69}}},
        {"AttributesOff", 1, 1, esc("[1;5;7;8;34;42m") + esc("[22;25;27;28mx") + esc("[39;49my"), 3, 1,
         {{1, 1, 'x', 0x21}, {2, 1, 'y', 0x07}}},
        {"ReverseIsAState", 1, 1, esc("[7m") + esc("[31mx") + esc("[7my"), 3, 1, {{1, 1, 'x', 0x40}, {2, 1, 'y', 0x40}}},
        // erasing
        {"ClearToEndOfLine", 1, 1, "abcdef" + esc("[3D") + esc("[44m") + esc("[K"), 4, 1,
         {{3, 1, 'c', 7}, {4, 1, ' ', 0x17}, {80, 1, ' ', 0x17}, {1, 2, ' ', 7}}},
        {"ClearToLineStart", 1, 1, "abcdef" + esc("[3D") + esc("[1K"), 4, 1,
         {{1, 1, ' ', 7}, {4, 1, ' ', 7}, {5, 1, 'e', 7}}},
        {"ClearLine", 1, 1, "abcdef" + esc("[3D") + esc("[2K"), 4, 1, {{1, 1, ' ', 7}, {6, 1, ' ', 7}}},
        {"ClearAbove", 1, 1, "abc\r\ndef\r\nghi" + esc("[2;2H") + esc("[1J"), 2, 2,
         {{3, 1, ' ', 7}, {2, 2, ' ', 7}, {3, 2, 'f', 7}, {1, 3, 'g', 7}}},
        {"ClearWindow2J", 1, 1, "text\r\nmore" + esc("[41m") + esc("[2J"), 1, 1,
         {{1, 1, ' ', 0x47}, {4, 2, ' ', 0x47}, {80, 24, ' ', 0x47}}},
        {"ClearBelowJ", 1, 1, "text\r\nmore" + esc("[1;3H") + esc("[J"), 3, 1,
         {{2, 1, 'e', 7}, {3, 1, ' ', 7}, {1, 2, ' ', 7}}},
        {"ClearBelow0J", 1, 1, "text" + esc("[1;3H") + esc("[0J"), 3, 1, {{2, 1, 'e', 7}, {3, 1, ' ', 7}}},
        // ESC not followed by "[" shows both
        {"EscapeWithoutBracket", 1, 1, esc("Xy"), 4, 1, {{1, 1, '\x1b', 7}, {2, 1, 'X', 7}, {3, 1, 'y', 7}}},
        {"TrailingSemicolonIsReset", 1, 1, esc("[1;31m") + esc("[32;mx"), 2, 1, {{1, 1, 'x', 7}}},
        // long parameter texts: the first parameters are kept, the ones past the limit are lost
        {"ParameterTextClamped", 1, 1, esc("[" + repeat("1;", 300) + "31mx"), 2, 1, {{1, 1, 'x', 0x0F}}},
        {"ParametersPastTheLimitLost", 1, 1, esc("[" + repeat("5;", 120) + "32mx"), 2, 1, {{1, 1, 'x', 0x87}}},
        {"SixteenParametersKept", 1, 1, esc("[" + repeat("1;", 15) + "32mx"), 2, 1, {{1, 1, 'x', 0x0A}}},
        {"FortyParametersPosition", 30, 10, esc("[" + repeat("1;", 40) + "H"), 1, 1, {}},
        {"FortyParametersAttributes", 1, 1, esc("[" + repeat("1;", 40) + "44mx"), 2, 1, {{1, 1, 'x', 0x0F}}},
        {"HundredsOfDigitsPosition", 30, 10, esc("[12" + repeat("0", 400) + ";5H"), 5, 24, {}},
        {"HundredsOfLeadingZeros", 30, 10, esc("[" + repeat("0", 400) + "7;5H"), 5, 7, {}},
        {"HundredsOfDigitsAttributes", 1, 1, esc("[31m") + esc("[" + repeat("4", 600) + "mx"), 2, 1,
         {{1, 1, 'x', 0x04}}},
        {"TextAfterHugeCount", 1, 1, esc("[" + repeat("9", 1000) + "C") + "ok", 2, 2,
         {{80, 1, 'o', 7}, {1, 2, 'k', 7}}},
    };
}

// Runs the table through receiveByte. The case name is added to each message, as one test covers
// all rows.
TEST_F(DisplayTest, SequenceTable) {
    for (const SequenceCase& c : sequenceCases()) {
        SetUp();
        // Places the cursor without a sequence, so the position kept for "[u" is still the home
        // set by resetDisplay. RestoreWithoutSaveIsHome depends on that.
        ui::gotoXY(c.startColumn, c.startRow);
        feed(c.bytes);
        EXPECT_FALSE(sequencePending()) << c.name;
        EXPECT_EQ(ui::whereX(), c.column) << c.name;
        EXPECT_EQ(ui::whereY(), c.row) << c.name;
        for (const ExpectedCell& cell : c.cells) {
            ui::Cell got = ui::cellAt(cell.column, cell.row);
            // The expected char may be signed; without the cast B0h would compare as a negative
            // number and differ from the cell's byte.
            EXPECT_EQ(got.ch, static_cast<std::uint8_t>(cell.ch))
                << c.name << " char at " << cell.column << "," << cell.row;
            // Widened to int so that a failure prints the attribute as a number and not as a
            // character.
            EXPECT_EQ(int{got.attr}, int{cell.attr}) << c.name << " attr at " << cell.column << "," << cell.row;
        }
        // sequence bytes reach neither capture nor the script window
        EXPECT_EQ(captured.find('\x1b'), std::string::npos) << c.name;
        EXPECT_EQ(matched.find('\x1b'), std::string::npos) << c.name;
        // No case in the table shows a bracket as text, so one found in the capture can only have
        // come from a sequence.
        EXPECT_EQ(captured.find('['), std::string::npos) << c.name;
    }
}

// Every final byte outside the table ends its sequence with no effect: the
// text that follows is shown where the cursor was, in the colours it had.
TEST_F(DisplayTest, EveryFinalByteWithoutAnActionEndsTheSequence) {
    // These finals are skipped. Others, such as P or L, do act when sent plain, as
    // TerminalTypeCapabilities shows; here the question mark before the parameters is expected to
    // leave them without effect.
    const std::string_view table = "ABCDHIJKfhmnpsu";
    // 40h to 7Eh is the full range of final bytes, the one isSequenceFinal describes.
    for (int final = 0x40; final <= 0x7E; ++final) {
        if (table.find(static_cast<char>(final)) != std::string_view::npos) continue;
        SetUp();
        // A blue background makes a lost colour visible: the text must still be 17h after the
        // sequence, not the default 07h.
        feed(esc("[44m"));
        ui::gotoXY(10, 5);
        feed(esc("[?1;2") + static_cast<char>(final) + "Welcome");
        EXPECT_FALSE(sequencePending()) << final;
        EXPECT_EQ(ui::textAt(10, 5, 7), "Welcome") << final;
        // Seven letters written from column 10 leave the cursor at 17, so the sequence itself
        // moved nothing.
        EXPECT_EQ(ui::whereX(), 17) << final;
        EXPECT_EQ(int{ui::cellAt(10, 5).attr}, 0x17) << final;
        EXPECT_EQ(captured, "Welcome") << final;
    }
}

TEST_F(DisplayTest, PositionUsesTheWholeWindowWhenStatusBarHidden) {
    // The window grows after resetDisplay has run. Its scroll region is stored with bottom 0,
    // which stands for the whole window at any size, so row 25 can be reached without another
    // reset.
    ui::setTextWindowRows(1, 25);
    feed(esc("[25;80H"));
    EXPECT_EQ(ui::whereY(), 25);
    EXPECT_EQ(ui::whereX(), 80);
    feed(esc("[B"));  // bottom row of this window
    EXPECT_EQ(ui::whereY(), 25);
}

TEST_F(DisplayTest, ClearWindowLeavesRowsOutsideIt) {
    // Written by screen coordinates, so it lands on row 25 outside the window. Erasing has to stop
    // at row 24 and leave it.
    ui::writeText(1, 25, 0x1F, "status");
    feed("abc" + esc("[2J"));
    EXPECT_EQ(ui::textAt(1, 25, 6), "status");
    EXPECT_EQ(ui::textAt(1, 1, 3), "   ");
}

// Both flags live in the session and outlast the sequence that set them; resetDisplay clears them
// there.
TEST_F(DisplayTest, BoldAndBlinkLastUntilReset) {
    feed(esc("[1;5m"));
    EXPECT_TRUE(session.bold);
    EXPECT_TRUE(session.blink);
    resetDisplay();
    EXPECT_FALSE(session.bold);
    EXPECT_FALSE(session.blink);
    feed(esc("[33mx"));
    // Yellow alone is 6. Had the two flags survived the reset, the cell would hold 6 + 8 + 80h =
    // 8Eh.
    EXPECT_EQ(int{ui::cellAt(1, 1).attr}, 6);
}

TEST_F(DisplayTest, PrintableBytesReachCaptureAndMatchWindow) {
    feed("Hi" + esc("[31m") + "!\r\n");
    // CR and LF count as displayed bytes and reach both feeds, while the five bytes of the colour
    // sequence reach neither.
    EXPECT_EQ(captured, "Hi!\r\n");
    EXPECT_EQ(matched, "Hi!\r\n");
    EXPECT_EQ(ui::textAt(1, 1, 3), "Hi!");
    EXPECT_EQ(ui::whereY(), 2);
}

TEST_F(DisplayTest, EscapeWithoutBracketIsNotCaptured) {
    feed(esc("Q"));
    // ESC and the byte after it are drawn in two cells, yet both feeds stay empty: being visible
    // on the screen does not imply being captured in ANSI mode.
    EXPECT_EQ(captured, "");
    EXPECT_EQ(matched, "");
    EXPECT_EQ(ui::cellAt(1, 1).ch, 27);
    EXPECT_EQ(ui::cellAt(2, 1).ch, 'Q');
}

TEST_F(DisplayTest, TeletypeShowsSequencesAsCharacters) {
    session.displayType = DisplayType::teletype;
    // Teletype output has to use attribute 7 whatever the current one is, so a colour left behind
    // must not show in the new text.
    ui::setTextAttr(0x1E);  // left over from ANSI mode
    feed(esc("[31mA"));
    EXPECT_EQ(ui::textAt(2, 1, 4), "[31m");
    EXPECT_EQ(ui::cellAt(1, 1).ch, 27);
    for (int column = 1; column <= 5; ++column) EXPECT_EQ(int{ui::cellAt(column, 1).attr}, 7) << column;
    EXPECT_EQ(int{ui::textAttr()}, 7);
    // In teletype mode the ESC does reach the capture, unlike in ANSI mode, because nothing is
    // read as a sequence.
    EXPECT_EQ(captured, esc("[31mA"));
    EXPECT_FALSE(sequencePending());
}

// Teletype: a TAB is eight blanks; ANSI: it moves to the next tab stop. Both
// capture it as a TAB.
TEST_F(DisplayTest, TabIsCapturedAsTab) {
    // For "a", TAB, "b": the teletype puts eight blanks in columns 2 to 9 and b in 10, leaving the
    // cursor at 11. ANSI moves to the stop at column 9, puts b there and ends at 10.
    struct Case {
        DisplayType type;
        std::string shown;
        int column;
    };
    for (const Case& c : {Case{DisplayType::teletype, "a        b", 11}, Case{DisplayType::ansi, "a       b ", 10}}) {
        SetUp();
        // Has to follow SetUp, which selects ANSI.
        session.displayType = c.type;
        feed("a\tb");
        EXPECT_EQ(ui::textAt(1, 1, 10), c.shown);
        EXPECT_EQ(ui::whereX(), c.column);
        EXPECT_EQ(captured, "a\tb");
        EXPECT_EQ(matched, "a\tb");
    }
}

TEST_F(DisplayTest, TeletypeTabAtLineEndWraps) {
    session.displayType = DisplayType::teletype;
    // Four of the eight blanks fill columns 77 to 80 and the other four columns 1 to 4 of the next
    // row, which leaves the cursor at column 5.
    ui::gotoXY(77, 3);
    feed("\t");
    EXPECT_EQ(ui::whereY(), 4);
    EXPECT_EQ(ui::whereX(), 5);
}

// Tab stops every eight columns; HTS sets one, TBC clears one or all; CHT and
// CBT move over several; the last column ends a tab.
TEST_F(DisplayTest, AnsiTabStops) {
    struct Case {
        const char* name;
        std::string bytes;
        int column;
    };
    // With stops at 1, 9, 17 and so on, a tab from column 9 goes to 17, and two back tabs from 20
    // stop at 17 and then at 9. After column 73 no stop is left on the row, so a tab from 77 ends
    // in column 80, as it does once all stops are cleared.
    const Case cases[] = {
        {"NextStop", "abc\t", 9},
        {"OnAStop", esc("[9G") + "\t", 17},
        {"LastColumn", esc("[77G") + "\t", 80},
        {"Forward", esc("[2I"), 17},
        {"Back", esc("[20G") + esc("[Z"), 17},
        {"BackTwo", esc("[20G") + esc("[2Z"), 9},
        {"BackToFirstColumn", esc("[5G") + esc("[Z"), 1},
        {"SetStop", esc("[5G") + esc("H") + "\r\t", 5},
        {"ClearStop", esc("[9G") + esc("[g") + "\r\t", 17},
        {"ClearAll", esc("[3g") + "\t", 80},
    };
    for (const Case& c : cases) {
        SetUp();
        feed(c.bytes);
        EXPECT_EQ(ui::whereX(), c.column) << c.name;
        // A tab that meets the end of the row must not wrap, in contrast to the teletype's blanks.
        EXPECT_EQ(ui::whereY(), 1) << c.name;
    }
}

TEST_F(DisplayTest, FormFeedClearsWindowAndIsCaptured) {
    feed("abc\r\ndef\f");
    EXPECT_EQ(ui::textAt(1, 1, 3), "   ");
    EXPECT_EQ(ui::textAt(1, 2, 3), "   ");
    EXPECT_EQ(ui::whereX(), 1);
    EXPECT_EQ(ui::whereY(), 1);
    // The form feed itself goes into the capture, although it erased the text from the screen.
    EXPECT_EQ(captured, "abc\r\ndef\f");
}

TEST_F(DisplayTest, AddedLineFeedsTurnCrIntoLineEnd) {
    // Each CR now ends a line by itself. The first moves cd to row 2, the second goes to row 3,
    // and the LF that follows it moves on to row 4, where ef appears.
    session.lineFeedsOn = true;
    feed("ab\rcd\r\nef");
    EXPECT_EQ(ui::textAt(1, 1, 2), "ab");
    EXPECT_EQ(ui::textAt(1, 2, 2), "cd");
    EXPECT_EQ(ui::textAt(1, 4, 2), "ef");  // CR gave a line end, the LF after it another line
    // One call per CR. The CR is missing from both recorded strings because this callback stands
    // in for it in the capture.
    EXPECT_EQ(capturedLineEnds, 2);
    EXPECT_EQ(captured, "abcd\nef");  // the CRs are replaced, the LF kept
    EXPECT_EQ(matched, "abcd\nef");
}

TEST_F(DisplayTest, ScrolledMarkOnlyOnRow24) {
    struct Case {
        int row;
        std::string bytes;
        bool marked;
    };
    // The mark depends on the row the cursor is on when the CR or LF comes. A CR on row 24 sets it
    // though nothing scrolls; "\r\n" from row 23 does not, since both bytes arrive on row 23 and
    // the LF only then moves to 24.
    const Case cases[] = {{24, "\r", true}, {24, "\n", true}, {23, "\r\n", false}, {24, "x", false}};
    for (const Case& c : cases) {
        SetUp();
        ui::gotoXY(1, c.row);
        feed(c.bytes);
        EXPECT_EQ(session.scrolledMark, c.marked) << c.row << " " << int{static_cast<unsigned char>(c.bytes[0])};
    }
    // LF on the bottom row scrolls the window
    SetUp();
    ui::gotoXY(1, 24);
    feed("last\n");
    EXPECT_TRUE(session.scrolledMark);
    // The line feed moved the window up by one, so text written on row 24 is now on row 23.
    EXPECT_EQ(ui::textAt(1, 23, 4), "last");
}

TEST_F(DisplayTest, SequenceSplitIntoSinglePiecesIsWhole) {
    const std::string text = esc("[1;44;33mY") + esc("[12;40H") + "Z";
    for (char c : text) {
        receiveByte(static_cast<std::uint8_t>(c));
    }
    // Yellow 6 with bold 8 on blue 10h gives 1Eh; the three parameters were collected over
    // separate calls and applied together at the m.
    EXPECT_EQ(int{ui::cellAt(1, 1).attr}, 0x1E);
    EXPECT_EQ(ui::cellAt(40, 12).ch, 'Z');
}

TEST_F(DisplayTest, PerformSequenceIgnoresMalformedText) {
    ui::gotoXY(5, 5);
    // In order: nothing, ESC alone, no final character, no ESC, and a wrong second character. None
    // of them may move the cursor or read past the end of the text.
    for (std::string_view text : {std::string_view(""), std::string_view("\x1b"), std::string_view("\x1b["),
                                  std::string_view("[5H"), std::string_view("\x1b]5H")}) {
        performSequence(text);
        EXPECT_EQ(ui::whereX(), 5);
        EXPECT_EQ(ui::whereY(), 5);
    }
    // A well-formed text does move the cursor, so the checks above cannot pass merely because
    // performSequence does nothing.
    performSequence("\x1b[2;3H");
    EXPECT_EQ(ui::whereX(), 3);
    EXPECT_EQ(ui::whereY(), 2);
}

TEST_F(DisplayTest, PrinterCaptureGetsDisplayedBytesOnly) {
    const std::string path = ::testing::TempDir() + "display_printer.out";
    // Removes a file left by an earlier run, so the text read below is from this run.
    std::remove(path.c_str());
    ASSERT_TRUE(pc::printer::openWith(path));
    feed("a");
    // The switch is read as bytes are displayed: the a before it and the b after it appear on the
    // screen but not on the printer.
    session.printerCaptureOn = true;
    feed("ok" + esc("[1m") + esc("Z") + "\t!");
    session.printerCaptureOn = false;
    feed("b");
    // Closed before the file is read back, so that the printer is finished with it.
    pc::printer::close();
    std::ifstream in(path, std::ios::binary);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The printer follows the capture's rule: no sequence bytes, no ESC with the byte after it,
    // and the TAB as one byte and not as blanks.
    EXPECT_EQ(printed, "ok\t!");
    // a, o, k, ESC and Z take columns 1 to 5, the TAB moves to the stop at column 9, and ! and b
    // follow in 9 and 10.
    EXPECT_EQ(ui::textAt(1, 1, 10), "aok\x1bZ   !b");
    std::remove(path.c_str());
}

TEST(AnsiKeys, SequencesPerKey) {
    struct Case {
        int key;
        std::string_view bytes;
    };
    // A key can send more than one sequence (246) or a single byte that is no sequence (211). An
    // empty result marks a key that sendAnsiKey does not consume, and ordinary characters, 13 and
    // 0 are among those.
    const Case cases[] = {{200, "\x1b[A"}, {208, "\x1b[B"}, {205, "\x1b[C"}, {203, "\x1b[D"},
                          {199, "\x1b[H"}, {210, "\x1b[L"}, {207, "\x1b[K"}, {138, "\x1b[M"}, {211, "\x7f"},
                          {246, "\x1b[H\x1b[2J"}, {201, ""},  {209, ""},        {13, ""},
                          {'A', ""},       {0, ""}};
    for (const Case& c : cases) EXPECT_EQ(ansiKeySequence(c.key), c.bytes) << c.key;
}

// ---- what the ansi terminal type's capabilities do, as a host sends them ----

struct ScreenCase {
    const char* name;
    std::string bytes;
    // Each string is compared over its own length: an empty one checks nothing on its row, and a
    // trailing blank checks that the cell there was really cleared.
    std::vector<std::string> rows;  // rows 1.. from column 1 (the rest of a row is not checked)
    int column;                     // cursor after
    int row;
};

// Shared by the tests below. It compares characters and the cursor but no attributes, and the
// sequence must be complete.
void expectScreen(const ScreenCase& c) {
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        // Index 0 of the list is row 1 of the screen.
        const int row = static_cast<int>(i) + 1;
        EXPECT_EQ(ui::textAt(1, row, static_cast<int>(c.rows[i].size())), c.rows[i]) << c.name << " row " << row;
    }
    EXPECT_EQ(ui::whereX(), c.column) << c.name;
    EXPECT_EQ(ui::whereY(), c.row) << c.name;
    EXPECT_FALSE(sequencePending()) << c.name;
}

TEST_F(DisplayTest, TerminalTypeCapabilities) {
    // After "abcdef" the cursor is in column 7; this moves it back to column 4, onto the d.
    const std::string cub3 = esc("[3D");
    // In LineEditing the text ends in column 15 and three moves left from 16 reach 13. Backspace
    // and delete then remove the e in column 12 and the d in column 11, leaving "abcfgh" and the
    // cursor at 11. InsertedCharactersFallOffTheEnd writes abcdef in columns 75 to 80; two blanks
    // put in at 77 push c and d to 79 and 80, and e and f are lost. RepeatStopsAtLineEnd asks for
    // nine more but fills just columns 79 and 80.
    const ScreenCase cases[] = {
        // printf abcdef; tput cub 3; tput dch 1
        {"DeleteCharacter", "abcdef" + cub3 + esc("[1P"), {"abcef "}, 4, 1},
        {"DeleteCharacterDefault", "abcdef" + cub3 + esc("[P"), {"abcef "}, 4, 1},
        {"DeleteCharactersPastTheEnd", "abcdef" + cub3 + esc("[99P"), {"abc   "}, 4, 1},
        // printf 12345; tput cub 4; tput ich 2; printf XY
        {"InsertCharacters", "12345" + esc("[4D") + esc("[2@") + "XY", {"1XY2345"}, 4, 1},
        {"InsertedCharactersFallOffTheEnd", esc("[75G") + "abcdef" + esc("[77G") + esc("[2@"),
         {std::string(74, ' ') + "ab  cd"}, 77, 1},
        // tput hpa 20 (column 21 counted from 1); printf colZ
        {"HorizontalPosition", "start" + esc("[21G") + "colZ", {"start" + std::string(15, ' ') + "colZ"}, 25, 1},
        {"HorizontalPositionBackTick", "start" + esc("[3`") + "Z", {"stZrt"}, 4, 1},
        {"VerticalPosition", "ab" + esc("[3d") + "c", {"ab", "", "  c"}, 4, 3},
        // printf abcdef; tput cub 3; tput el1
        {"ClearToLineStart", "abcdef" + cub3 + esc("[1K"), {"    ef"}, 4, 1},
        {"EraseCharacters", "abcdef" + esc("[1;2H") + esc("[3X"), {"a   ef"}, 2, 1},
        {"RepeatCharacter", "x" + esc("[4b") + "y", {"xxxxxy"}, 7, 1},
        {"RepeatStopsAtLineEnd", esc("[78G") + "x" + esc("[9b") + "y", {std::string(77, ' ') + "xxx", "y"}, 2, 2},
        {"InsertLine", "one\r\ntwo" + esc("[1;2H") + esc("[L"), {"   ", "one", "two"}, 2, 1},
        {"DeleteLines", "one\r\ntwo\r\nthree" + esc("[1;1H") + esc("[2M"), {"three", "   "}, 1, 1},
        // clear is ESC [ H ESC [ J
        {"Clear", "text\r\nmore" + esc("[H") + esc("[J"), {"    ", "    "}, 1, 1},
        {"ScrollUp", "one\r\ntwo" + esc("[S"), {"two", "   "}, 4, 2},
        {"ScrollDown", "one\r\ntwo" + esc("[2T"), {"   ", "   ", "one", "two"}, 4, 2},
        // nel is CR, ESC [ S
        {"NewLineOfTheTerminalType", "one\r\ntwo\r" + esc("[S") + "x", {"two", "x  "}, 2, 2},
        {"Index", "ab" + esc("D") + "c", {"ab", "  c"}, 4, 2},
        {"NextLine", "ab" + esc("E") + "c", {"ab", "c"}, 2, 2},
        {"ReverseIndexOnTopScrolls", "ab" + esc("M") + "c", {"  c", "ab"}, 4, 1},
        {"BackTab", esc("[20G") + esc("[Z") + "x", {std::string(16, ' ') + "x"}, 18, 1},
        // bash line editing: typed "echo abcdefgh", Left three times, Backspace twice
        {"LineEditing", "$ echo abcdefgh" + repeat(esc("[D"), 3) + repeat("\b" + esc("[P"), 2), {"$ echo abcfgh  "}, 11, 1},
        {"SaveAndRestoreCursor", "ab" + esc("7") + esc("[31m") + esc("[5;5H") + esc("8") + "c", {"abc"}, 4, 1},
    };
    for (const ScreenCase& c : cases) {
        SetUp();
        feed(c.bytes);
        expectScreen(c);
    }
}

// A character in the last column leaves the cursor there; the next one (and
// only that) goes to the next line first. With autowrap off it stays.
TEST_F(DisplayTest, PendingWrap) {
    const std::string line(80, 'x');
    // A full row leaves the cursor in column 80 with the wrap still due. Moving left goes to 79
    // and drops the wrap, so the y lands in 79 and the cursor returns to 80. Without autowrap y
    // and z both go to column 80, and the later one stays.
    const ScreenCase cases[] = {
        {"FullLineKeepsTheCursor", line, {line, " "}, 80, 1},
        {"NextCharacterWraps", line + "y", {line, "y"}, 2, 2},
        {"ReturnAndLineFeedAfterAFullLine", line + "\r\ny", {line, "y", " "}, 2, 2},
        {"CursorMoveCancelsIt", line + esc("[D") + "y", {std::string(78, 'x') + "yx", " "}, 80, 1},
        {"AutowrapOff", esc("[?7l") + line + "yz", {std::string(79, 'x') + "z", " "}, 80, 1},
        {"AutowrapOnAgain", esc("[?7l") + esc("[?7h") + line + "y", {line, "y"}, 2, 2},
        {"InsertMode", "abc\r" + esc("[4h") + "XY" + esc("[4l") + "Z", {"XYZbc"}, 4, 1},
    };
    for (const ScreenCase& c : cases) {
        SetUp();
        feed(c.bytes);
        expectScreen(c);
    }
}

// A scan that reads a run of 'Q' (the last three at most) as a header's
// start, a 'T' after three as its end, and 'H' after that as for a program.
int qRun = 0;
// State of the scan below, kept at namespace level because scanReceived is a plain function
// pointer. SetUp does not know about it, so the test clears it for each case.
bool qHeaderFound = false;
int scanForQHeader(std::uint8_t byte) {
    if (qHeaderFound && byte == 'H') return kReceivedNotShown;
    // The count stops at 3, so with a longer run the oldest Q is no longer among the bytes that
    // can be taken back.
    if (byte == 'Q') return qRun = std::min(qRun + 1, 3);
    const bool found = byte == 'T' && qRun == 3;
    qRun = 0;
    qHeaderFound = qHeaderFound || found;
    return found ? kReceivedTakesBack : kReceivedShown;
}

// What a scan shows only for now is taken off the screen again, the cells as
// they were and the cursor where the first of them went; what is for a
// program is never shown. In both display types.
TEST_F(DisplayTest, BytesShownForNowAreTakenBackWhole) {
    // In OverText the three Q cover c, d and e, and taking them back restores those letters and
    // returns the cursor to column 3. Of five Q in OnlyTheLastOfARun the first two stay. In
    // NotAcrossALineEnd two Q fill columns 79 and 80 and the third wraps; the group is then left
    // on the screen whole, and just the T is not shown.
    const ScreenCase cases[] = {
        {"AtTheEnd", "ab" + std::string("QQQTHH"), {"ab    "}, 3, 1},
        {"OverText", "abcdef\rxyQQQT", {"xycdef"}, 3, 1},
        {"OnlyTheLastOfARun", "aQQQQQT", {"aQQ   "}, 4, 1},
        {"BrokenRunStays", "QQxQQQTH", {"QQx   "}, 4, 1},
        {"NotAcrossALineEnd", std::string(78, 'x') + "QQQT", {std::string(78, 'x') + "QQ", "Q "}, 2, 2},
        {"NotShownWithoutTheEnd", "QQQ", {"QQQ"}, 4, 1},
    };
    for (DisplayType type : {DisplayType::ansi, DisplayType::teletype}) {
        for (const ScreenCase& c : cases) {
            SetUp();
            session.displayType = type;
            qRun = 0;
            qHeaderFound = false;
            // Installed after SetUp, which sets the feeds anew without a scan.
            displayFeeds.scanReceived = scanForQHeader;
            feed(c.bytes);
            // The same case names run for both display types, so the type is added to any failure
            // message.
            SCOPED_TRACE(type == DisplayType::ansi ? "ansi" : "teletype");
            expectScreen(c);
        }
    }
}

TEST_F(DisplayTest, PendingWrapOnTheBottomRowScrollsOnce) {
    // Writing the last cell of the window must not scroll by itself; the row stays on 24 until
    // another character comes.
    feed(esc("[24;1H") + std::string(80, 'x'));
    EXPECT_EQ(ui::whereY(), 24);
    EXPECT_EQ(ui::textAt(1, 24, 3), "xxx");
    feed("y");
    // The y causes one scroll: the full row is on 23 and the y starts row 24. A second scroll
    // would have put the x on row 22.
    EXPECT_EQ(ui::textAt(1, 23, 3), "xxx");
    EXPECT_EQ(ui::textAt(1, 24, 2), "y ");
}

// DECSTBM: line feeds and index scroll the region only; the cursor stops at
// its edges from inside; origin mode counts rows from its top.
TEST_F(DisplayTest, ScrollRegion) {
    // Puts one digit at the start of rows 1 to 6, so a moved row can be told by its digit.
    const std::string rows = "1\r\n2\r\n3\r\n4\r\n5\r\n6";
    // With region 2 to 4, a line feed on row 4 drops the 2, moves 3 and 4 up and blanks row 4,
    // while rows 1, 5 and 6 stay. A move that starts above the region is not held by it: from row
    // 1 down 20 reaches 21. In origin mode with region 5 to 10, row 2 is 5 + 2 - 1 = 6, and row 20
    // stops at 10. A region of 8 to 3 replaces the earlier one with the whole window.
    const ScreenCase cases[] = {
        {"LineFeedAtRegionBottom", rows + esc("[2;4r") + esc("[4;1H") + "\n", {"1", "3", "4", " ", "5", "6"}, 1, 4},
        {"ReverseIndexAtRegionTop", rows + esc("[2;4r") + esc("[2;1H") + esc("M"), {"1", " ", "2", "3", "5", "6"}, 1, 2},
        {"LineFeedBelowRegion", rows + esc("[2;4r") + esc("[6;1H") + "\n", {"1", "2", "3", "4", "5", "6"}, 1, 7},
        {"InsertLineInRegion", rows + esc("[2;4r") + esc("[3;1H") + esc("[L"), {"1", "2", " ", "3", "5", "6"}, 1, 3},
        {"InsertLineOutsideRegion", rows + esc("[2;4r") + esc("[5;1H") + esc("[L"), {"1", "2", "3", "4", "5", "6"}, 1, 5},
        {"ScrollUpTheRegion", rows + esc("[2;4r") + esc("[S"), {"1", "3", "4", " ", "5"}, 1, 1},
        {"DownStopsAtRegionBottom", esc("[2;4r") + esc("[3;1H") + esc("[9B"), {}, 1, 4},
        {"UpStopsAtRegionTop", esc("[2;4r") + esc("[3;1H") + esc("[9A"), {}, 1, 2},
        {"DownFromAboveRegionPassesIt", esc("[3;6r") + esc("[1;1H") + esc("[20B"), {}, 1, 21},
        {"OriginModeHomesToRegionTop", esc("[5;10r") + esc("[?6h") + "x", {"", "", "", "", "x"}, 2, 5},
        {"OriginModePosition", esc("[5;10r") + esc("[?6h") + esc("[2;3H") + "x", {"", "", "", "", "", "  x"}, 4, 6},
        {"OriginModeStaysInRegion", esc("[5;10r") + esc("[?6h") + esc("[20;1H"), {}, 1, 10},
        {"OriginModeOffHomesToWindowTop", esc("[5;10r") + esc("[?6h") + esc("[?6l"), {}, 1, 1},
        {"RegionTopBelowBottomIsWholeWindow", esc("[5;10r") + esc("[8;3r") + esc("[24;1H") + "\n", {}, 1, 24},
    };
    for (const ScreenCase& c : cases) {
        SetUp();
        feed(c.bytes);
        expectScreen(c);
    }
}

// ESC [ s and u keep the position only; ESC 7 and 8 also the colours.
TEST_F(DisplayTest, SavedPositionAndSavedState) {
    feed(esc("[31m") + esc("[s") + esc("[32m") + esc("[5;5H") + esc("[u") + "a");
    // Restoring the position brought the cursor home but left green, the colour set after saving.
    EXPECT_EQ(int{ui::cellAt(1, 1).attr}, 0x02);
    feed(esc("[31m") + esc("7") + esc("[32m") + esc("[5;5H") + esc("8") + "b");
    EXPECT_EQ(ui::textAt(1, 1, 2), "ab");
    // Here red, the colour at the time of saving, came back with the position. The b is in column
    // 2 because the a before it had moved the cursor there.
    EXPECT_EQ(int{ui::cellAt(2, 1).attr}, 0x04);
}

// Form feed still clears the window and homes the cursor, also in a region.
TEST_F(DisplayTest, FormFeedClearsTheWholeWindow) {
    // Origin mode would make row 5 the home row; the form feed must still go to row 1 and erase
    // text above the region.
    feed("abc" + esc("[5;10r") + esc("[?6h") + "\f");
    EXPECT_EQ(ui::textAt(1, 1, 3), "   ");
    EXPECT_EQ(ui::whereY(), 1);
    EXPECT_EQ(ui::whereX(), 1);
}

// A parameter list or a sequence of any length costs a fixed amount: the
// first parameters are kept and the sequence still ends at its final.
TEST_F(DisplayTest, EndlessSequencesAreBounded) {
    // The first 16 ones fill the list, so the 31 after a million of them is lost and the x is
    // bright white.
    feed(esc("[") + repeat("1;", 1'000'000) + "31mx");
    EXPECT_EQ(int{ui::cellAt(1, 1).attr}, 0x0F);
    feed(esc("[") + std::string(5'000'000, '7'));
    EXPECT_TRUE(sequencePending());
    // The A ends the five million digits as a count of 9999. The cursor is already on the top row
    // and stays in column 2, where the y is then written.
    feed("Ay");
    EXPECT_FALSE(sequencePending());
    EXPECT_EQ(ui::textAt(1, 1, 2), "xy");
    // The parser is a fixed structure with no storage that grows with the input; 16 parameters of
    // four bytes take 64 of these bytes.
    EXPECT_LE(sizeof(EscapeParser), 128u);
}

TEST_F(DisplayTest, CursorHiddenByTheRemoteStaysHidden) {
    feed(esc("[?25l"));
    EXPECT_FALSE(ui::cursor().visible);
    // Another part of the program may show the cursor again without knowing what the remote asked
    // for. The next receiveStep hides it once more, even when no byte has come.
    ui::showCursor(true);  // as after a key
    receiveStep();
    EXPECT_FALSE(ui::cursor().visible);
    feed(esc("[?25h"));
    EXPECT_TRUE(ui::cursor().visible);
    feed(esc("[?25l"));
    resetDisplay();
    EXPECT_TRUE(ui::cursor().visible);
    session.displayType = DisplayType::teletype;
    ui::showCursor(true);
    receiveStep();
    // In teletype mode receiveStep leaves the cursor as it finds it.
    EXPECT_TRUE(ui::cursor().visible);
}

// Lines scrolled off the window's top and a cleared screen reach the
// scrollback; lines scrolled inside a region below the top, and deleted
// lines, do not.
TEST_F(DisplayTest, ScrolledAndClearedLinesReachTheScrollback) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> kept;
    };
    const std::string rows = "one\r\ntwo\r\nthree";
    // What counts is whether a row leaves through the top of the window. Region 1 to 2 passes
    // "one" on, region 2 to 3 loses "two" without keeping it. Of 81 w the first 80 fill row 24 and
    // the last one causes a single scroll, which keeps "top". An erase from row 2 down is not a
    // cleared screen and keeps nothing.
    const Case cases[] = {
        {"LineFeedAtTheBottom", "top" + esc("[24;1H") + "last\n", {"top"}},
        {"AutowrapAtTheBottom", "top" + esc("[24;1H") + std::string(81, 'w'), {"top"}},
        {"ScrollUp", rows + esc("[2S"), {"one", "two"}},
        {"IndexInRegionAtTheTop", rows + esc("[1;2r") + esc("[2;1H") + esc("D"), {"one"}},
        {"RegionBelowTheTop", rows + esc("[2;3r") + esc("[3;1H") + "\n", {}},
        {"DeleteLine", rows + esc("[1;1H") + esc("[M"), {}},
        {"ClearScreen", rows + esc("[2J"), {"one", "two", "three"}},
        {"ClearFromHome", rows + esc("[H") + esc("[J"), {"one", "two", "three"}},
        {"FormFeed", rows + "\f", {"one", "two", "three"}},
        {"ClearBlankScreen", esc("[2J"), {}},
        {"ClearBelowTheCursor", rows + esc("[2;1H") + esc("[J"), {}},
    };
    for (const Case& c : cases) {
        SetUp();
        scrollbackClear();
        // Collecting is switched on after SetUp and off right after the bytes, so preparing the
        // screen adds no lines to the count.
        scrollbackCollect(true);
        feed(c.bytes);
        scrollbackCollect(false);
        // A fatal check, because the loop below indexes the scrollback by the expected number of
        // lines.
        ASSERT_EQ(scrollbackSize(), c.kept.size()) << c.name;
        for (std::size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(scrollbackLineText(i).substr(0, c.kept[i].size() + 1), c.kept[i] + " ") << c.name;
    }
    // Leaves no lines behind for other tests, as the scrollback is not part of what SetUp resets.
    scrollbackClear();
}

// ---- through the serial driver: bytes arriving over a line ----

struct SerialDisplayTest : DisplayTest {
    // Borrowed: set by openCom1 and not deleted here, and not to be used after closeCom1.
    testing::FakeLine* line = nullptr;
    void SetUp() override {
        DisplayTest::SetUp();
        line = testing::openCom1(4096);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer without checking it.
        ASSERT_NE(line, nullptr);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the port is closed first, then the feeds are
        // removed.
        testing::closeCom1();
        DisplayTest::TearDown();
    }
    // On return the bytes are expected in the receive ring. Calling queue on the line without this
    // wait leaves them still on their way, which the timing tests below use on purpose.
    void arrive(std::string_view bytes) {
        line->queue(bytes);
        // let the line deliver them into the receive ring (a byte takes about 0.2 ms at 57600)
        pc::waitMs(static_cast<pc::clock::Ms>(bytes.size()) + 5);
    }
};

TEST_F(SerialDisplayTest, ReceiveStepDrainsTheRingAndRemembersColumn) {
    arrive("hello" + esc("[32m") + "!");
    receiveStep();
    EXPECT_EQ(ui::textAt(1, 1, 6), "hello!");
    EXPECT_EQ(int{ui::cellAt(6, 1).attr}, 2);
    EXPECT_FALSE(serialByteWaiting());
    // Five letters and the exclamation mark take six columns; the colour sequence between them
    // takes none.
    EXPECT_EQ(session.cursorColumn, 7);
}

TEST_F(SerialDisplayTest, SequenceSplitAcrossReceiveStepsIsWhole) {
    // The cut falls inside a number: the 3 here and the 4 of the next piece must join to 34, and
    // later 4 and 2 to 42.
    arrive("ab" + esc("[1;3"));
    pc::clock::Ms before = pc::clock::nowMs();
    receiveStep();  // nothing more comes: gives up after the gap
    EXPECT_GE(pc::clock::nowMs() - before, kEscapeGapMs);
    // The upper bound shows that the step waited one gap and not a second one.
    EXPECT_LT(pc::clock::nowMs() - before, 2 * kEscapeGapMs);
    EXPECT_TRUE(sequencePending());
    EXPECT_EQ(ui::textAt(1, 1, 3), "ab ");
    EXPECT_EQ(session.cursorColumn, 3);
    // later passes with nothing new do not wait again
    before = pc::clock::nowMs();
    receiveStep();
    // The wait is tied to the arrival of the last byte, so an open sequence does not slow the
    // session loop on each pass.
    EXPECT_EQ(pc::clock::nowMs() - before, 0);
    // a further piece that still does not end it
    arrive("4;4");
    receiveStep();
    EXPECT_TRUE(sequencePending());
    arrive("2mc");
    receiveStep();
    EXPECT_FALSE(sequencePending());
    EXPECT_EQ(ui::cellAt(3, 1).ch, 'c');
    EXPECT_EQ(int{ui::cellAt(3, 1).attr}, 0x29);  // 1;34;42: bright blue on green
    EXPECT_EQ(captured, "abc");
}

TEST_F(SerialDisplayTest, RestOfSequenceArrivingWithinTheGapIsTakenInTheSameStep) {
    arrive(esc("[4"));
    const pc::clock::Ms startMs = pc::clock::nowMs();
    line->at(startMs + 300, [](testing::FakeLine& l) { l.queue("1;"); });
    // The pauses are 300 and 400 ms, both below the gap of 500, but together they exceed it. The
    // step stays in the sequence, which shows the gap is counted from the last byte and not from
    // the start.
    line->at(startMs + 700, [](testing::FakeLine& l) { l.queue("33mx"); });
    receiveStep();
    EXPECT_FALSE(sequencePending());
    EXPECT_GE(pc::clock::nowMs() - startMs, 700);
    EXPECT_EQ(ui::cellAt(1, 1).ch, 'x');
    // 41 is a red background, 40h, and 33 is yellow without bold, 6.
    EXPECT_EQ(int{ui::cellAt(1, 1).attr}, 0x46);
}

TEST_F(SerialDisplayTest, RestAfterALongerGapWaitsForALaterStep) {
    arrive(esc("[4"));
    const pc::clock::Ms startMs = pc::clock::nowMs();
    // The rest comes 800 ms after the start, so the first step must give up at about 500 ms,
    // before it arrives.
    line->at(startMs + kEscapeGapMs + 300, [](testing::FakeLine& l) { l.queue("1my"); });
    receiveStep();
    EXPECT_TRUE(sequencePending());
    EXPECT_LT(pc::clock::nowMs() - startMs, kEscapeGapMs + 300);
    // About 500 ms for the first step and 400 here go past the 800 ms mark, so the second step
    // finds the bytes in the ring.
    pc::waitMs(400);  // the rest of the session loop
    receiveStep();
    EXPECT_FALSE(sequencePending());
    EXPECT_EQ(ui::cellAt(1, 1).ch, 'y');
    EXPECT_EQ(int{ui::cellAt(1, 1).attr}, 0x47);
}

TEST_F(SerialDisplayTest, SequenceThatKeepsComingEndsTheStepInPieces) {
    // 20 000 parameter bytes take about 3.5 s of line time at 57600 bit/s.
    arrive(esc("["));
    // Queued without waiting, so bytes keep arriving while the step runs. No gap ever opens, and
    // the step has to end for another reason than silence.
    line->queue(std::string(20000, '1'));
    const pc::clock::Ms startMs = pc::clock::nowMs();
    receiveStep();
    EXPECT_TRUE(sequencePending());
    // Well below the line time of the whole piece: a remote that keeps a sequence going cannot
    // hold the session loop until it stops.
    EXPECT_LT(pc::clock::nowMs() - startMs, 1500);
    int steps = 1;
    while (sequencePending() && steps < 100) {
        // The final is queued behind the digits still on the line, so it ends the same sequence.
        // The limit of 100 steps turns an endless sequence into a failure instead of a hang.
        line->queue(steps == 20 ? "mz" : "");
        pc::waitMs(10);
        receiveStep();
        ++steps;
    }
    EXPECT_FALSE(sequencePending());
    EXPECT_EQ(ui::cellAt(1, 1).ch, 'z');
}

TEST_F(SerialDisplayTest, NoWaitWithoutCarrier) {
    line->modemLines.carrier = false;
    // An open sequence with nothing following would normally cost the full gap; without carrier
    // the step returns early and leaves it open.
    arrive(esc("["));
    pc::clock::Ms before = pc::clock::nowMs();
    receiveStep();
    EXPECT_LT(pc::clock::nowMs() - before, kEscapeGapMs);
    EXPECT_TRUE(sequencePending());
    // A new session must not complete a sequence begun in the old one.
    resetDisplay();
    EXPECT_FALSE(sequencePending());
}

// The line hears the screen's size at the first receive step, after a change
// of the status bar, and again after a new session starts; not otherwise.
TEST_F(SerialDisplayTest, ReceiveStepTellsTheLineTheWindowSize) {
    using Sizes = std::vector<std::pair<int, int>>;
    // The bar takes one row, so the size told is 80 by 24. The second receiveStep of each pair
    // must add nothing to the list.
    session.statusBarShown = true;
    receiveStep();
    receiveStep();
    EXPECT_EQ(line->windowSizes, (Sizes{{80, 24}}));
    session.statusBarShown = false;
    receiveStep();
    receiveStep();
    session.statusBarShown = true;
    receiveStep();
    EXPECT_EQ(line->windowSizes, (Sizes{{80, 24}, {80, 25}, {80, 24}}));
    resetDisplay();
    receiveStep();
    // The size is the same as the last one told, yet it is sent again, because resetDisplay
    // forgets what the line has heard.
    EXPECT_EQ(line->windowSizes, (Sizes{{80, 24}, {80, 25}, {80, 24}, {80, 24}}));
}

// Without carrier the rest of a call is still shown: a burst that arrives a
// while after the last byte, and a line that goes on sending is left after
// the time limit.
TEST_F(SerialDisplayTest, RestAfterCarrierLossIsShownWithinItsLimit) {
    line->modemLines.carrier = false;
    arrive("BUSY\r\n");
    const pc::clock::Ms start = pc::clock::nowMs();
    // This message is not in the ring when the call starts, so emptying the ring once would miss
    // it.
    line->at(start + 40, [](testing::FakeLine& l) { l.queue("NO CARRIER\r\n"); });
    showRestAfterCarrierLoss();
    EXPECT_EQ(ui::textAt(1, 1, 4), "BUSY");
    EXPECT_EQ(ui::textAt(1, 2, 10), "NO CARRIER");
    // Far less than the limit of 2000 ms: the call ended because the line fell quiet.
    EXPECT_LT(pc::clock::nowMs() - start, 1000);

    // Five hundred bytes 10 ms apart last about five seconds, more than twice the limit, so
    // silence cannot end this call.
    for (int i = 1; i <= 500; ++i)
        line->at(pc::clock::nowMs() + 10 * i, [](testing::FakeLine& l) { l.queue("x"); });
    const pc::clock::Ms endless = pc::clock::nowMs();
    showRestAfterCarrierLoss();
    const pc::clock::Ms took = pc::clock::nowMs() - endless;
    EXPECT_GE(took, kRestAfterCarrierLossMs);
    EXPECT_LT(took, kRestAfterCarrierLossMs + 200);
    // The two messages each ended a line, so the endless text starts on row 3.
    EXPECT_EQ(ui::cellAt(1, 3).ch, 'x');
}

// Status and attribute requests are answered on the line.
TEST_F(SerialDisplayTest, RequestsAreAnswered) {
    arrive(esc("[5;12H") + esc("[6n") + esc("[5n") + esc("[c") + esc("[0c") + esc("[?6n") + esc("[>c"));
    receiveStep();
    // Six requests get four answers: the position as row 5, column 12, the status, and the
    // attributes twice, since "[c" and "[0c" mean the same. The forms with a ? or > marker get
    // none.
    EXPECT_EQ(line->sentText(), esc("[5;12R") + esc("[0n") + esc("[?1;2c") + esc("[?1;2c"));
}

TEST_F(SerialDisplayTest, AnsiKeysAreSentOnlyInAnsiMode) {
    session.displayType = DisplayType::teletype;
    // False tells the caller that the key was not consumed, and no byte may have gone out for it.
    EXPECT_FALSE(sendAnsiKey(200));
    session.displayType = DisplayType::ansi;
    EXPECT_FALSE(sendAnsiKey('a'));
    EXPECT_TRUE(sendAnsiKey(246));
    EXPECT_TRUE(sendAnsiKey(211));
    // Gives the driver time to put the bytes on the line before they are read back.
    pc::waitMs(50);
    // Just the two accepted keys appear, in the order they were sent; the refused calls left
    // nothing in between.
    EXPECT_EQ(line->sentText(), "\x1b[H\x1b[2J\x7f");
}

}  // namespace
}  // namespace halverin
