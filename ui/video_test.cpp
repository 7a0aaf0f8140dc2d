/*
 * Checks the text screen by drawing on it and reading cells, attributes or whole saved screens
 * back. Drawing calls take one-based screen coordinates, while console output, gotoXY, whereX and
 * whereY count from the corner of the current text window. Screen, window, text attribute and
 * cursor are state shared by the calls, so the fixture resets the video before a test begins.
 * Later steps in a test often build on cells that earlier steps left behind, so their order
 * matters.
 */
#include "ui/video.h"

#include <gtest/gtest.h>

#include "pc/core/clock.h"
#include "ui/frame.h"
#include "ui/terminal.h"

namespace ui {
namespace {

// Kept outside the fixture because the free function countBell has no access to fixture members.
// SetUp zeroes it last, so a bell rung during the reset is not counted.
int bells = 0;
void countBell() { ++bells; }

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetVideo();
        setBellSink(countBell);
        bells = 0;
    }
};

// Every cell of the screen as a number, so areas can be told apart after a restore.
void fillPattern() {
    // The character is at most 75 + 80 = 155 and fits a byte; the mask keeps bit 7, the blink bit,
    // out of the attribute. Cells that share a character can still differ: row 1 column 4 and row
    // 2 column 1 both hold 7, but with attributes 11 and 15.
    for (int row = 1; row <= kRows; ++row)
        for (int column = 1; column <= kColumns; ++column)
            writeChar(column, row, static_cast<Attr>((row * 7 + column) & 0x7F), static_cast<std::uint8_t>(row * 3 + column));
}

TEST_F(VideoTest, WritesAreClippedAndReadBack) {
    // Columns 78 to 80 take A, B and C; D and E fall past the right edge.
    writeText(78, 2, attr(14, 1), "ABCDE");
    EXPECT_EQ(textAt(78, 2, 3), "ABC");
    EXPECT_EQ(attrAt(79, 2), attr(14, 1));
    // x would land in column -1 and y in column 0, so z is the first character to show, in column
    // 1.
    writeText(-1, 3, 7, "xyz");  // starts left of the screen
    EXPECT_EQ(textAt(1, 3, 2), "z ");
    // Rows 26 and 0 do not exist, so these two writes must be dropped. Reading outside the screen
    // likewise gives a default Cell.
    writeText(1, 26, 7, "lost");
    writeChar(5, 0, 7, 'q', 3);
    EXPECT_EQ(cellAt(81, 1), Cell{});
    EXPECT_EQ(cellAt(0, 0), Cell{});
    // Three characters leave 77 columns over: 38 go to the left and 39 to the right, so the text
    // starts in column 39.
    writeCentred(4, 7, "mid");
    EXPECT_EQ(textAt(39, 4, 3), "mid");
    // Only the characters change here; the colours are still those of the first write to this row.
    writeTextKeepAttr(78, 2, "xy");
    EXPECT_EQ(textAt(78, 2, 2), "xy");
    EXPECT_EQ(attrAt(78, 2), attr(14, 1));
    fillArea(70, 24, 90, 30, 176, attr(1, 2));  // clamped to the screen
    EXPECT_EQ(cellAt(80, 25), (Cell{176, attr(1, 2)}));
    setAreaAttr(1, 1, 80, 25, attr(0, 7));
    EXPECT_EQ(cellAt(80, 25), (Cell{176, attr(0, 7)}));
    EXPECT_EQ(rowText(2).size(), 80u);
}

TEST_F(VideoTest, AttributeHelpersKeepBlinkApart) {
    Attr a = attr(15, 4) | 128;
    // The blink bit sits directly above the background bits. Taken along with them it would turn
    // background 4 into 12.
    EXPECT_EQ(foregroundOf(a), 15);
    EXPECT_EQ(backgroundOf(a), 4);
    EXPECT_TRUE(blinks(a));
    setTextAttr(attr(7, 1));
    setTextColour(14 + 16);  // blink as DOS does it
    EXPECT_EQ(textAttr(), attr(14, 1) | 128);
    // A new background leaves blink alone, whereas setTextColour decides it anew: the plain 3 that
    // follows switches it off.
    setTextBackground(2);
    EXPECT_EQ(textAttr(), attr(14, 2) | 128);
    setTextColour(3);
    EXPECT_EQ(textAttr(), attr(3, 2));
    setTextColour(12 + 128);  // the other way to ask for blink
    EXPECT_EQ(textAttr(), attr(12, 2) | 128);
}

TEST_F(VideoTest, SavedAreasAndSlotsRestoreExactly) {
    fillPattern();
    setCursor(10, 11);
    showCursor(false);
    const Screen before = saveScreen();
    saveScreenSlot(3);
    SavedArea area = saveArea(0, 20, 85, 25);  // clamped
    EXPECT_EQ(area.left, 1);
    EXPECT_EQ(area.right, 80);
    fillArea(1, 1, 80, 25, 'X', 0x4F);
    restoreArea(area);
    // The cells lie row after row from index 0, so row 25 starts at 24 * 80 = 1920 and its column
    // 80 is cell 1999.
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(cellAt(column, 25), before.cells[24 * 80 + column - 1]);
    // Row 19 is just above the saved area and must keep the X that was drawn after the save.
    EXPECT_EQ(cellAt(1, 19).ch, 'X');

    setCursor(1, 1);
    showCursor(true);
    restoreScreenSlot(3);
    EXPECT_EQ(screen(), before);
    restoreScreenSlot(4);  // never saved: nothing happens
    EXPECT_EQ(screen(), before);
    saveScreenSlot(99);
    restoreScreenSlot(-1);
    EXPECT_EQ(screen(), before);
}

TEST_F(VideoTest, NestedWindowsRestoreWhatLayUnder) {
    fillPattern();
    // Window, attribute and cursor get values of their own first, so that the checks after closing
    // can tell a restore from a plain reset.
    setTextWindowRows(1, 24);
    setTextAttr(attr(2, 0));
    setCursor(5, 6);
    const Screen before = saveScreen();
    Window outer = openWindow(10, 5, 50, 15, attr(15, 1), 2, " Outer ");
    setTextAttr(attr(9, 9));
    Window inner = openWindow(20, 8, 70, 20, attr(0, 7), 1);
    EXPECT_EQ(cellAt(20, 8).ch, 218);
    EXPECT_EQ(cellAt(25, 10), (Cell{' ', attr(0, 7)}));
    // Windows close in the reverse order of opening, because the inner one saved cells that
    // already belonged to the outer. The outer corner at 50, 15 lay under the inner window and
    // shows 188 again only through that saved copy.
    closeWindow(inner);
    EXPECT_EQ(cellAt(10, 5).ch, 201);
    EXPECT_EQ(cellAt(50, 15).ch, 188);
    closeWindow(outer);
    closeWindow(outer);  // a second close changes nothing
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(textAttr(), attr(2, 0));
    EXPECT_EQ(textWindow().bottom, 24);
}

// Expected characters for one style: the corners, the two line directions, the divider's ends, the
// tees, and brL and brR, which stand left and right of an edge title.
struct StyleCase {
    int style;
    std::uint8_t tl, tr, bl, br, h, v, dl, dr, teeTop, teeBottom, brL, brR;
};

TEST_F(VideoTest, FramesInTheFourStyles) {
    // Styles 3 and 4 mix single and double lines. The title brackets follow the horizontal line:
    // 180 and 195 go with 196, 185 and 204 with 205.
    const StyleCase cases[] = {
        {1, 218, 191, 192, 217, 196, 179, 195, 180, 194, 193, 180, 195},
        {2, 201, 187, 200, 188, 205, 186, 204, 185, 203, 202, 185, 204},
        {3, 214, 183, 211, 189, 196, 186, 199, 182, 210, 208, 180, 195},
        {4, 213, 184, 212, 190, 205, 179, 198, 181, 209, 207, 185, 204},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.style);
        // The styles are drawn in the same place, so without a reset a cell one of them failed to
        // draw could pass with the character of the style before.
        resetVideo();
        drawBox(3, 2, 12, 8, attr(11, 1), c.style);
        drawDivider(3, 12, 4, attr(11, 1), c.style);
        drawEdgeTitle(3, 12, 2, attr(14, 1), c.style, "Ab");
        EXPECT_EQ(cellAt(3, 2).ch, c.tl);
        EXPECT_EQ(cellAt(12, 2).ch, c.tr);
        EXPECT_EQ(cellAt(3, 8).ch, c.bl);
        EXPECT_EQ(cellAt(12, 8).ch, c.br);
        EXPECT_EQ(cellAt(4, 8).ch, c.h);
        EXPECT_EQ(cellAt(3, 5).ch, c.v);
        EXPECT_EQ(cellAt(12, 7).ch, c.v);
        EXPECT_EQ(cellAt(3, 4).ch, c.dl);
        EXPECT_EQ(cellAt(12, 4).ch, c.dr);
        EXPECT_EQ(cellAt(7, 4).ch, c.h);
        EXPECT_EQ(frameChars(c.style).teeTop, c.teeTop);
        EXPECT_EQ(frameChars(c.style).teeBottom, c.teeBottom);
        // Title of 4 characters (brackets included) centred in columns 3-12.
        EXPECT_EQ(textAt(6, 2, 4), std::string({static_cast<char>(c.brL), 'A', 'b', static_cast<char>(c.brR)}));
        EXPECT_EQ(attrAt(6, 2), attr(14, 1));
        // The title takes columns 6 to 9; the cell just before it must still be border.
        EXPECT_EQ(cellAt(5, 2).ch, c.h);
        EXPECT_EQ(cellAt(6, 6), (Cell{' ', attr(11, 1)}));
    }
    // Comparing addresses shows that an unknown style gets the very entry of style 1, not a
    // lookalike.
    EXPECT_EQ(&frameChars(0), &frameChars(1));
    EXPECT_EQ(&frameChars(9), &frameChars(1));
}

TEST_F(VideoTest, ExpandingBoxEndsAsThePlainBoxAndTakesItsTime) {
    pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
    fillArea(1, 1, 80, 25, 178, attr(7, 1));
    drawBox(5, 6, 75, 16, attr(15, 0), 2);
    const Screen plain = saveScreen();
    // The background is laid again so that any trace of an intermediate box outside the final one
    // would differ from the plain drawing.
    fillArea(1, 1, 80, 25, 178, attr(7, 1));
    const pc::clock::Ms start = pc::clock::nowMs();
    drawExpandingBox(5, 6, 75, 16, attr(15, 0), 2, 8);
    EXPECT_EQ(screen(), plain);
    // The virtual clock makes the elapsed time exact: 34 waits of 8 ms are 272 ms.
    EXPECT_EQ(pc::clock::nowMs() - start, 34 * 8);  // 35 steps, a wait between each two
}

TEST_F(VideoTest, EdgeTitleIsCutToFitInsideTheCorners) {
    drawFrame(1, 1, 8, 3, 7, 1);
    drawEdgeTitle(1, 8, 1, 7, 1, "LONG TITLE");
    // Eight columns less two corners and two brackets leave room for four letters. A hex escape
    // runs on through any hex digits after it; it ends before LONG only because L is not one.
    EXPECT_EQ(textAt(1, 1, 8), std::string("\xDA\xB4LONG\xC3\xBF"));
}

TEST_F(VideoTest, ConsoleOutputWrapsScrollsAndHandlesControls) {
    setTextWindow(3, 2, 7, 4);  // 5 columns, 3 rows
    setTextAttr(attr(14, 1));
    clearWindow();
    consoleWrite("abcdefg");  // wraps after column 7
    EXPECT_EQ(textAt(3, 2, 5), "abcde");
    EXPECT_EQ(textAt(3, 3, 5), "fg   ");
    EXPECT_EQ(whereX(), 3);
    EXPECT_EQ(whereY(), 2);
    // BS moves the cursor without erasing: two steps lead back to column 1, X replaces f, and g
    // stays.
    consoleWrite("\b\bX");
    EXPECT_EQ(textAt(3, 3, 5), "Xg   ");
    EXPECT_EQ(whereX(), 2);
    consoleWrite("\r\nline");
    EXPECT_EQ(whereY(), 3);
    consoleWrite("3");  // the last column of the last row: wraps and scrolls at once
    EXPECT_EQ(textAt(3, 2, 5), "Xg   ");
    EXPECT_EQ(textAt(3, 3, 5), "line3");
    EXPECT_EQ(textAt(3, 4, 5), "     ");
    // The row that scrolling opens at the bottom is blank in the current text attribute.
    EXPECT_EQ(attrAt(3, 4), attr(14, 1));
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(whereY(), 3);
    EXPECT_EQ(cellAt(2, 2).ch, ' ');  // outside the window untouched
    EXPECT_EQ(cellAt(8, 3).ch, ' ');
    consoleWrite("\b\b\a\x01\t\x1b");  // BS stops at the edge; BEL sounds; others are glyphs
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(textAt(3, 4, 3), "\x01\t\x1b");
    // Column 5 and row 3 of the window are 3 + 5 - 1 = 7 and 2 + 3 - 1 = 4 on the screen.
    gotoXY(5, 3);
    EXPECT_EQ(cursor().column, 7);
    EXPECT_EQ(cursor().row, 4);
    gotoXY(6, 1);  // outside the window: ignored
    EXPECT_EQ(cursor().column, 7);
    consoleWrite("Z");  // last column of the last row: wraps and scrolls
    EXPECT_EQ(textAt(3, 3, 5), "\x01\t\x1b Z");
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(whereY(), 3);
}

TEST_F(VideoTest, ConsoleScrollKeepsRowsOutsideTheWindow) {
    writeText(1, 25, 0x70, "status line");
    setTextWindowRows(1, 24);
    // The last line break leaves row 24 empty, so rows 1 to 23 hold the last 23 of 30 lines,
    // numbers 7 to 29.
    for (int i = 0; i < 30; ++i) consoleWrite("row " + std::to_string(i) + "\r\n");
    EXPECT_EQ(textAt(1, 1, 6), "row 7 ");
    EXPECT_EQ(textAt(1, 23, 6), "row 29");
    EXPECT_EQ(textAt(1, 25, 11), "status line");
    EXPECT_EQ(whereY(), 24);
}

TEST_F(VideoTest, ClearingAndLineEditingStayInTheWindow) {
    fillArea(1, 1, 80, 25, '#', 7);
    setTextWindow(11, 6, 20, 10);
    setTextAttr(attr(0, 3));
    gotoXY(4, 2);
    // The cursor is at screen column 14, so columns 14 to 20 are blanked, and column 21 beyond the
    // window keeps its mark.
    clearToEndOfLine();
    EXPECT_EQ(textAt(10, 7, 12), "####       #");
    EXPECT_EQ(attrAt(14, 7), attr(0, 3));
    writeText(11, 8, 7, "eight");
    gotoXY(1, 2);
    // Inserting at screen row 7 pushes "eight" from row 8 to row 9. The first deletion below
    // undoes that, and the second brings it up to row 7.
    insertLine();
    EXPECT_EQ(textAt(11, 9, 5), "eight");
    EXPECT_EQ(textAt(11, 7, 10), "          ");
    deleteLine();
    deleteLine();
    EXPECT_EQ(textAt(11, 7, 5), "eight");
    EXPECT_EQ(textAt(11, 10, 10), "          ");
    clearWindow();
    EXPECT_EQ(textAt(10, 6, 12), "#          #");
    EXPECT_EQ(textAt(11, 11, 10), "##########");
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(cursor().column, 11);
    setTextWindow(30, 5, 20, 4);  // empty: ignored
    EXPECT_EQ(textWindow().left, 11);
}

TEST_F(VideoTest, ChangesAreFlaggedForThePresenter) {
    clearVideoChanged();
    EXPECT_FALSE(videoChanged());
    writeText(1, 1, 7, "a");
    EXPECT_TRUE(videoChanged());
    long before = terminal::presentCount();
    terminal::present();  // headless: counts, clears the flag
    EXPECT_FALSE(videoChanged());
    EXPECT_EQ(terminal::presentCount(), before + 1);
    // Nothing changed since the last present, so this one is not counted.
    terminal::present();
    EXPECT_EQ(terminal::presentCount(), before + 1);
    writeText(1, 1, 7, "a");  // what is there already
    EXPECT_FALSE(videoChanged());
    writeText(1, 1, 0x17, "a");  // another colour
    EXPECT_TRUE(videoChanged());
}

TEST_F(VideoTest, ScrollsAreTakenWhenAllOfOneRegion) {
    struct Case {
        const char* what;
        void (*scrolls)();
        Scrolled taken;
    };
    const Case cases[] = {
        {"none", [] {}, {0, 0, 0}},
        {"console output at the window's bottom",
         [] {
             setTextWindowRows(1, 24);
             gotoXY(1, 24);
             consoleWrite("one\r\ntwo\r\nthree\r\n");
         },
         {1, 24, 3}},
        {"the same rows by deleteLine and scrollWindowUp",
         [] {
             // With the cursor on the window's top row, deleting a line moves the whole window up
             // by one. It adds to the 2 that follow, making 3.
             setTextWindowRows(5, 15);
             deleteLine();
             scrollWindowUp(2);
         },
         {5, 15, 3}},
        {"other rows too", [] {
             // Two different regions cannot be described by one Scrolled, so none is reported.
             setTextWindowRows(5, 15);
             deleteLine();
             setTextWindowRows(1, 24);
             deleteLine();
         },
         {0, 0, 0}},
        {"a line inserted", [] {
             // Inserting moves rows down again, which a count of lines scrolled up cannot express.
             scrollWindowUp();
             insertLine();
         },
         {0, 0, 0}},
        {"a narrower window", [] {
             setTextWindow(10, 5, 70, 15);
             scrollWindowUp();
         },
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        resetVideo();
        // Throws away whatever was recorded before the case starts.
        takeScrolled();
        c.scrolls();
        const Scrolled taken = takeScrolled();
        EXPECT_EQ(taken.lines, c.taken.lines) << c.what;
        // Top and bottom are compared only when a scroll is expected; with 0 lines they carry no
        // meaning.
        if (c.taken.lines > 0) {
            EXPECT_EQ(taken.top, c.taken.top) << c.what;
            EXPECT_EQ(taken.bottom, c.taken.bottom) << c.what;
        }
        EXPECT_EQ(takeScrolled().lines, 0) << c.what << ": taken once";
    }
    scrollWindowUp();
    clearVideoChanged();  // a present without a terminal forgets them too
    EXPECT_EQ(takeScrolled().lines, 0);
}

}  // namespace
}  // namespace ui
