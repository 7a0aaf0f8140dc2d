/*
 * Drives the directory screen through its key handler and checks what ends up on a virtual screen,
 * in directoryTable and directoryView, and in the directory file. One plain test covers row text
 * and durations; the others share a fixture that moves into a temporary program directory and
 * resets the global table and view. The dialling tests install onDial, which answers a dialled
 * command by scheduling modem text and carrier changes at later clock times, so a whole call plays
 * out before handleDirectoryKey returns. Key and idle hooks are global too, and the test that sets
 * one removes it again.
 */
#include "halverin/directory_screens/directory_screen.h"

#include <gmock/gmock.h>
#include <fstream>
#include <gtest/gtest.h>

#include "halverin/directory_screens/entry_editor.h"
#include "halverin/testing/call_fixture.h"

namespace halverin {
namespace {

using ::testing::HasSubstr;
using testing::FakeLine;

// Overwrites the name and number of a default entry, which on its own counts as blank and cannot
// be tagged.
DirectoryEntry named(std::string_view name, std::string_view number = "555") {
    DirectoryEntry e = makeDefaultEntry();
    setField(e.name, name);
    setField(e.number, number);
    return e;
}

TEST(DirectoryRows, RowTextAndDurations) {
    configuration = defaultConfiguration("/tmp/");
    DirectoryEntry e = named("STARLIGHT", "0123 456789");
    e.baudRate = 57600;
    e.dataBits = 7;
    e.parity = 'E';
    e.stopBits = 2;
    setField(e.scriptName, "STAR");
    const std::string bar = "\xb3";
    // The column widths are 4 (tag mark and position), 30, 20, 6, 5 and 8, which with five
    // separators make the 78 characters of a row.
    EXPECT_EQ(entryRowText(e, 7, true, 1), "\x10  7" + bar + ui::padRight("STARLIGHT", 30) + bar +
                                               ui::padRight("0123 456789", 20) + bar + "57600 " + bar + "7-E-2" +
                                               bar + "STAR    ");
    // A three-digit position fills its column, and an untagged row has a blank where the tag mark
    // would stand.
    EXPECT_EQ(entryRowText(e, 100, false, 2).substr(0, 5), " 100\xba") << "double-line separator in style 2";
    e.baudRate = 1234;
    // The speed column starts at offset 57, which is 4 + 1 + 30 + 1 + 20 + 1.
    EXPECT_EQ(entryRowText(e, 1, false, 1).substr(57, 6), "      ") << "an unknown speed shows blanks";

    struct Case {
        std::int32_t seconds;
        std::string_view text;
    };
    // 90061 is 25 * 3600 + 60 + 1: hours go on counting past a day, and while an hours part of 0
    // is dropped, 0 minutes and 0 seconds are still written.
    for (const Case& k : {Case{0, "0 minute(s) and 0 seconds"}, Case{59, "0 minute(s) and 59 seconds"},
                          Case{3600, "1 hour(s), 0 minute(s) and 0 seconds"},
                          Case{90061, "25 hour(s), 1 minute(s) and 1 seconds"}})
        EXPECT_EQ(formatDuration(k.seconds), k.text);
}

// The screen on a virtual screen with the directory in a temporary program directory.
class DirectoryScreen : public testing::CallFixture {
protected:
    // The base SetUp runs first, then the process moves into programDir so that a bare file name
    // such as HALVERIN.PHN resolves there. The table and view are globals and would otherwise
    // carry over from the test before.
    void SetUp() override {
        CallFixture::SetUp();
        oldDir = std::filesystem::current_path();
        std::filesystem::current_path(programDir);
        directoryTable = DirectoryTable{};
        directoryView = DirectoryView{};
    }
    // Undoes SetUp in reverse: the process leaves programDir before the base class takes the
    // fixture down.
    void TearDown() override {
        std::filesystem::current_path(oldDir);
        CallFixture::TearDown();
    }
    // Gives entry p the number p, so a dialled command names its entry: ATDT7 can only be entry 7.
    // The call count starts at 3, which is why later tests expect 4 after one connected call.
    void fill(int n) {
        directoryTable.count = static_cast<std::uint8_t>(n);
        for (int p = 1; p <= n; ++p) {
            directoryTable.at(p) = named("SYSTEM " + std::to_string(p), std::to_string(p));
            directoryTable.at(p).numberOfCalls = 3;  // no new-system question
        }
        drawDirectoryScreen();
        drawDirectoryList();
    }
    // The row the bar is on (row 6 + position - top).
    static int barRow() {
        // The bar is recognised by its colours at column 10, which lies inside the name column; 0
        // means that no list row has them.
        const ui::Attr bar = ui::attr(configuration.colours.barErrorForeground, configuration.colours.barErrorBackground);
        for (int row = 6; row <= 15; ++row)
            if (ui::attrAt(10, row) == bar) return row;
        return 0;
    }
    std::filesystem::path oldDir;
};

TEST_F(DirectoryScreen, BarMovesWrapOnlyInAShortListAndOnlyByKey) {
    struct Case {
        const char* what;
        int entries;
        int from;
        int key;
        int to;
    };
    // The limit is the ten list rows: 3 entries fit and wrap by key, 11 do not fit and stop at
    // either end. The mouse keys stop even in a short list.
    const Case cases[] = {
        {"Down on the last of 3 wraps", 3, 3, ui::key::Down, 1},
        {"mouse down on the last of 3 stays", 3, 3, ui::key::MouseDown, 3},
        {"Up on the first of 3 wraps", 3, 1, ui::key::Up, 3},
        {"mouse up on the first stays", 3, 1, ui::key::MouseUp, 1},
        {"Down on the last of 11 stays", 11, 11, ui::key::Down, 11},
        {"Up on the first of 11 stays", 11, 1, ui::key::Up, 1},
        {"Down in the middle", 11, 4, ui::key::MouseDown, 5},
        {"End", 25, 3, ui::key::End, 25},
        {"Home", 25, 20, ui::key::Home, 1},
        {"PgUp in a short list goes to the first", 5, 4, ui::key::PgUp, 1},
        {"PgDn in a short list goes to the last", 5, 2, ui::key::PgDn, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        directoryView = DirectoryView{};
        fill(k.entries);
        directoryView.highlightedEntry = k.from;
        // Puts the starting entry at the top unless that would leave empty rows below the list.
        // For 25 entries from 20, min(20, 25 - 10 + 1) gives a top of 16 and the bar on row 10;
        // for 3 entries the top is 1.
        directoryView.topEntry = std::max(1, std::min(k.from, k.entries - std::min(k.entries, kDirectoryListRows) + 1));
        drawDirectoryList();
        EXPECT_TRUE(handleDirectoryKey(k.key));
        EXPECT_EQ(directoryView.highlightedEntry, k.to);
        EXPECT_EQ(barRow(), 6 + k.to - directoryView.topEntry) << "the bar is drawn where the entry is";
        EXPECT_THAT(ui::rowText(17), HasSubstr(fieldShown(directoryTable.at(k.to).name))) << "details follow";
    }
}

// The bar and the top each move by ten, and the top is then held between 1 and 16, the last value
// that fills ten rows of 25. Paging down from 3 gives 13 with top 11, then 23 with top 16 instead
// of 21; paging up gives 13 with top 6, then 3 with top 1 instead of -4.
TEST_F(DirectoryScreen, PagesAndScrollMarksOfALongList) {
    fill(25);
    directoryView.highlightedEntry = 3;
    drawDirectoryList();
    EXPECT_EQ(ui::cellAt(80, 6).ch, 179) << "no up mark at the top";
    EXPECT_EQ(ui::cellAt(80, 15).ch, 25);
    handleDirectoryKey(ui::key::PgDn);
    EXPECT_EQ(directoryView.highlightedEntry, 13);
    EXPECT_EQ(directoryView.topEntry, 11);
    EXPECT_EQ(ui::cellAt(80, 6).ch, 24);
    handleDirectoryKey(ui::key::PgDn);
    EXPECT_EQ(directoryView.highlightedEntry, 23);
    EXPECT_EQ(directoryView.topEntry, 16);
    EXPECT_EQ(ui::cellAt(80, 15).ch, 179) << "no down mark at the end";
    EXPECT_THAT(ui::rowText(6), HasSubstr(" 16\xb3SYSTEM 16"));
    handleDirectoryKey(ui::key::PgUp);
    EXPECT_EQ(directoryView.highlightedEntry, 13);
    EXPECT_EQ(directoryView.topEntry, 6);
    handleDirectoryKey(ui::key::PgUp);
    EXPECT_EQ(directoryView.highlightedEntry, 3);
    EXPECT_EQ(directoryView.topEntry, 1);
    handleDirectoryKey(ui::key::Up);
    handleDirectoryKey(ui::key::Up);
    handleDirectoryKey(ui::key::Up);
    EXPECT_EQ(directoryView.highlightedEntry, 1);
    // The three Ups stopped at entry 1, since a list of 25 does not wrap. Ten Downs then reach
    // entry 11, one more than the rows hold, so the top becomes 2.
    for (int i = 0; i < 10; ++i) handleDirectoryKey(ui::key::Down);
    EXPECT_EQ(directoryView.topEntry, 2) << "moving below the last row scrolls by one";
}

TEST_F(DirectoryScreen, TagsBelongToDiallableEntriesOnly) {
    fill(3);
    directoryTable.at(2) = makeDefaultEntry();  // blank
    drawDirectoryList();
    handleDirectoryKey('T');
    // tagMarks counts from 0 while positions count from 1, so entry 1 has mark 0 and entry 3 has
    // mark 2.
    EXPECT_TRUE(directoryView.tagMarks[0]);
    EXPECT_EQ(ui::cellAt(2, 6).ch, kTagMark);
    handleDirectoryKey(ui::key::Down);
    handleDirectoryKey(ui::key::Space);
    EXPECT_FALSE(directoryView.tagMarks[1]) << "a blank entry cannot be tagged";
    EXPECT_EQ(directoryView.highlightedEntry, 2) << "tagging does not move the bar";
    handleDirectoryKey(ui::key::Down);
    handleDirectoryKey(ui::key::Space);
    EXPECT_TRUE(directoryView.tagMarks[2]);
    handleDirectoryKey('U');
    EXPECT_EQ(std::count(directoryView.tagMarks.begin(), directoryView.tagMarks.end(), true), 0);
}

TEST_F(DirectoryScreen, EnterOnABlankEntryOpensTheEditorAndSavingMakesItDiallable) {
    fill(2);
    directoryTable.at(2) = makeDefaultEntry();
    handleDirectoryKey(ui::key::Down);
    std::vector<std::string> seen;
    // The hook runs as a key is about to be delivered, so the first row it records shows what was
    // on screen when the first key was asked for.
    ui::setKeyHook([&seen](int&) {
        seen.push_back(ui::rowText(3));
        return ui::HookResult::Deliver;
    });
    // Enter stores the name and moves to the number field, ESC there raises the save question, and
    // y answers it.
    ui::scriptKeys({'n', 'e', 'w', ui::key::Enter, ui::key::Esc, 'y'});
    handleDirectoryKey(ui::key::Enter);
    // The hook holds a reference to the local vector, so it must be gone before the test returns.
    ui::setKeyHook({});
    ASSERT_FALSE(seen.empty());
    EXPECT_THAT(seen[0], HasSubstr(" EDIT CURRENT DIRECTORY ENTRY "));
    EXPECT_EQ(fieldText(directoryTable.at(2).name), "NEW");
    EXPECT_EQ(commands.size(), 0u) << "nothing was dialled";
    EXPECT_THAT(ui::rowText(7), HasSubstr("NEW")) << "the list is redrawn";
    // On disk at once.
    setDirectoryFileName(directoryTable.directoryFileName);
    // The table is copied before loadDirectory replaces it, so the comparison is between memory
    // and the file.
    const DirectoryTable inMemory = directoryTable;
    loadDirectory();
    EXPECT_EQ(directoryTable.at(2), inMemory.at(2));
}

TEST_F(DirectoryScreen, QueueCallsTaggedEntriesInTurnUntilEachHasConnected) {
    fill(8);
    // Marks 1 and 6 are entries 2 and 7.
    directoryView.tagMarks[1] = directoryView.tagMarks[6] = true;
    // Entry 7 answers its second call; entry 2 is always busy.
    int callsOfSeven = 0;
    onDial = [this, &callsOfSeven](FakeLine& l) {
        const bool seven = commands.back() == "ATDT7";
        // The && keeps the counter from moving on calls to entry 2, so only the second ATDT7
        // connects.
        if (seven && ++callsOfSeven == 2) {
            const pc::clock::Ms at = pc::clock::readMs() + 3000;
            l.at(at, [](FakeLine& w) {
                w.queue("\r\nCONNECT 2400\r\n");
                w.modemLines.carrier = true;
            });
            l.at(at + 10000, [](FakeLine& w) { w.modemLines.carrier = false; });
        } else {
            l.at(pc::clock::readMs() + 3000, [](FakeLine& w) { w.queue("\r\nBUSY\r\n"); });
        }
        // Entry 2 never connects, so the queue would go on without end. Once more than 30 commands
        // have been sent, ESC is typed one second into a call, before the BUSY due at three
        // seconds.
        if (commands.size() > 30) l.at(pc::clock::readMs() + 1000, [](FakeLine&) { ui::scriptKeys({ui::key::Esc}); });
    };
    handleDirectoryKey('D');
    std::vector<std::string> dials;
    for (const std::string& c : commands)
        if (c.starts_with("ATD")) dials.push_back(c);
    // Stops the test here if there are too few dials, since the next check reads six elements.
    ASSERT_GE(dials.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(dials.begin(), dials.begin() + 6),
              (std::vector<std::string>{"ATDT2", "ATDT7", "ATDT2", "ATDT7", "ATDT2", "ATDT2"}))
        << "after 7 connects, 2 is redialled on its own";
    EXPECT_EQ(directoryTable.at(7).numberOfCalls, 4);
    EXPECT_EQ(std::count(directoryView.tagMarks.begin(), directoryView.tagMarks.end(), true), 0) << "ESC empties the queue";
    EXPECT_THAT(ui::rowText(3), HasSubstr("Dialling Directory")) << "the screen is back";
}

TEST_F(DirectoryScreen, SingleDiallingRepeatsUntilConnectedAndManualDialUsesTheTypedNumber) {
    fill(3);
    handleDirectoryKey(ui::key::Down);
    int dials = 0;
    onDial = [this, &dials](FakeLine& l) {
        // The counter decides the outcome: calls 1 and 2 are busy, and from call 3 on the line
        // connects.
        if (++dials < 3) {
            l.at(pc::clock::readMs() + 3000, [](FakeLine& w) { w.queue("\r\nBUSY\r\n"); });
            return;
        }
        const pc::clock::Ms at = pc::clock::readMs() + 3000;
        l.at(at, [](FakeLine& w) {
            w.queue("\r\nCONNECT 2400\r\n");
            w.modemLines.carrier = true;
        });
        // A first call asks about a capture file: the answer is typed while the
        // port settles to the connect speed.
        if (commands.back() == "ATDTP123") l.at(at + 2500, [](FakeLine&) { ui::scriptKeys({'n'}); });
        l.at(at + 5000, [](FakeLine& w) { w.modemLines.carrier = false; });
    };
    handleDirectoryKey(ui::key::Enter);
    EXPECT_EQ(dials, 3) << "busy twice, then connected";
    EXPECT_EQ(directoryTable.at(2).numberOfCalls, 4);
    EXPECT_FALSE(directoryView.tagMarks[1]) << "the entry is untagged afterwards";

    // Manual dial: a number typed on the message line, statistics not kept.
    commands.clear();
    // The next call raises the counter to 3, which skips the busy branch.
    dials = 2;  // connects at once
    ui::scriptKeys({'p', '1', '2', '3', ui::key::Enter});
    handleDirectoryKey('M');
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "ATDTP123") << "typed in capitals";
    EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                        " Connected To P123                          (Using BRITISH TELECOM)"),
              logLines.end());
    EXPECT_EQ(directoryTable.at(2).numberOfCalls, 4);
}

TEST_F(DirectoryScreen, ACallIsOnDiskWhenItEndsAndABadPrefixDialsWithPrefixOne) {
    fill(2);
    ASSERT_TRUE(saveDirectory());
    // Changed only in memory, after the save, so the value 1 found later comes from the dialling
    // itself.
    directoryTable.at(1).prefixNumber = 9;  // no prefix 9: nothing would be dialled
    onDial = [](FakeLine& l) {
        const pc::clock::Ms at = pc::clock::readMs() + 3000;
        l.at(at, [](FakeLine& w) {
            w.queue("\r\nCONNECT 2400\r\n");
            w.modemLines.carrier = true;
        });
        // The carrier stays up for 65 seconds, which leaves a margin of five over the 60 expected
        // in timeOnLine.
        l.at(at + 65000, [](FakeLine& w) { w.modemLines.carrier = false; });
    };
    std::string message;
    // Keeps the first non-empty reading of row 14, so later redraws of the screen cannot replace
    // the message.
    ui::setIdleHook([&message] {
        if (message.empty()) message = ui::rowText(14);
    });
    handleDirectoryKey('D');
    ui::setIdleHook({});
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ATDT1"), commands.end()) << "dialled with prefix 1";
    EXPECT_EQ(directoryTable.at(1).prefixNumber, 1);
    EXPECT_THAT(message, HasSubstr(std::string(kPrefixOutOfRangeText)));

    // Without leaving the directory, the file holds the call.
    const DirectoryTable inMemory = directoryTable;
    loadDirectory();
    EXPECT_EQ(directoryTable.at(1).numberOfCalls, 4);
    EXPECT_GE(directoryTable.at(1).timeOnLine, 60);
    EXPECT_EQ(directoryTable.at(1), inMemory.at(1));
}

TEST_F(DirectoryScreen, AFileOfMoreThanAHundredEntriesSaysSoAndKeepsThemAll) {
    {
        // The inner block closes the stream, so all 105 records are written out before the screen
        // opens the file.
        std::ofstream out("HALVERIN.PHN", std::ios::binary);
        for (int n = 1; n <= 105; ++n) {
            const EntryBytes b = encodeEntry(named("BOARD " + std::to_string(n)));
            out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
    }
    std::string message;
    // The x serves as a probe: row 14 is read at the moment the key is delivered, while the
    // message is still up. The ESC after it leaves the screen.
    ui::setKeyHook([&message](int& k) {
        if (k == 'x') message = ui::rowText(14);
        return ui::HookResult::Deliver;
    });
    ui::scriptKeys({'x', ui::key::Esc});
    runDirectoryScreen();
    ui::setKeyHook({});
    EXPECT_THAT(message, HasSubstr(std::string(kUnshownRecordsText)));
    // Leaving the screen saves the directory, so the unchanged size shows that the save kept the
    // records beyond the list.
    EXPECT_EQ(std::filesystem::file_size("HALVERIN.PHN"), 105u * 94) << "9 870 bytes stay 9 870";
}

}  // namespace
}  // namespace halverin
