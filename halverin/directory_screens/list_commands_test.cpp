/*
 * Tests the directory list's edits, name cleaning and commands at two levels. DirectoryEdits works
 * on tables and views held in memory, without questions or files. DirectoryCommands runs the
 * commands on the global table in a temporary directory, feeds them scripted keys and compares the
 * file with the encoded table. Entries are named E1, E2 and so on by their first position, so a
 * list of names shows what moved where. Marks are set by index from 0 but reported by tagged() as
 * positions from 1.
 */
#include "halverin/directory_screens/list_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "halverin/config/config.h"
#include "halverin/testing/machine.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

namespace fs = std::filesystem;

// A default entry apart from its name and the two statistics the sort can use.
DirectoryEntry named(const std::string& name, std::int32_t time = 0, std::uint16_t calls = 0) {
    DirectoryEntry e = makeDefaultEntry();
    setField(e.name, name);
    e.timeOnLine = time;
    e.numberOfCalls = calls;
    return e;
}

// A table of entries named E1..En.
DirectoryTable tableOf(int count) {
    DirectoryTable t;
    for (int p = 1; p <= count; ++p) t.at(p) = named("E" + std::to_string(p));
    t.count = static_cast<std::uint8_t>(count);
    return t;
}

std::vector<std::string> names(const DirectoryTable& t) {
    std::vector<std::string> out;
    // Stops at the count, so what a removal leaves behind the last entry does not appear.
    for (int p = 1; p <= t.count; ++p) out.push_back(fieldText(t.at(p).name));
    return out;
}

std::vector<int> tagged(const TagMarks& tags) {
    std::vector<int> out;
    // Looks at all positions, also those beyond the count, so that a mark left behind by a removal
    // is found.
    for (int p = 1; p <= kDirectoryMaxEntries; ++p)
        if (tags[static_cast<std::size_t>(p - 1)]) out.push_back(p);
    return out;
}

class DirectoryEdits : public ::testing::Test {
protected:
    // Default settings are enough here: the edits neither draw nor save, so no screen or directory
    // is prepared.
    void SetUp() override { configuration = defaultConfiguration("/tmp/"); }
};

// The view before and after one removal, in positions from 1.
struct RemoveCase {
    int count, top, highlighted;
    int countAfter, topAfter, highlightedAfter;
};

TEST_F(DirectoryEdits, RemoveKeepsTheWindowFullAndTheBarOnItsRow) {
    // In the first case the bar is on the third row both before (5 with top 3) and after (4 with
    // top 2). In the second it stays on the tenth row. In the third the whole list is visible, so
    // the top cannot move and the bar goes up a row instead.
    const RemoveCase cases[] = {
        {12, 3, 5, 11, 2, 4},    // the window showed the last entry: it moves up with the bar
        {11, 2, 11, 10, 1, 10},  // the bar on the last entry
        {5, 1, 5, 4, 1, 4},
        {5, 1, 2, 4, 1, 2},
        {20, 1, 3, 19, 1, 3},  // the window did not reach the end
        {2, 1, 1, 1, 1, 1},
    };
    for (const RemoveCase& c : cases) {
        DirectoryTable t = tableOf(c.count);
        DirectoryView v{c.highlighted, c.top, visibleRowsFor(t), {}};
        ASSERT_TRUE(removeHighlightedEntry(t, v)) << c.count;
        EXPECT_EQ(t.count, c.countAfter) << c.count << "/" << c.top << "/" << c.highlighted;
        EXPECT_EQ(v.topEntry, c.topAfter) << c.count << "/" << c.top << "/" << c.highlighted;
        EXPECT_EQ(v.highlightedEntry, c.highlightedAfter) << c.count << "/" << c.top << "/" << c.highlighted;
        EXPECT_EQ(v.visibleRows, std::min(10, c.countAfter));
    }
    // A single entry has to be refused, since the view needs an entry to stand on.
    DirectoryTable one = tableOf(1);
    DirectoryView v{1, 1, 1, {}};
    EXPECT_FALSE(removeHighlightedEntry(one, v));
    EXPECT_EQ(one.count, 1);
}

TEST_F(DirectoryEdits, TagsFollowTheirEntries) {
    DirectoryTable t = tableOf(6);
    DirectoryView v{3, 1, 6, {}};
    v.tagMarks[1] = v.tagMarks[4] = true;  // E2 and E5
    ASSERT_TRUE(removeHighlightedEntry(t, v));
    EXPECT_EQ(names(t), (std::vector<std::string>{"E1", "E2", "E4", "E5", "E6"}));
    // E2 is above the removed entry and keeps position 2; E5 moves from 5 to 4 and its mark goes
    // with it.
    EXPECT_EQ(tagged(v.tagMarks), (std::vector<int>{2, 4}));

    t = tableOf(6);
    v = DirectoryView{2, 1, 6, {}};
    v.tagMarks[3] = true;  // E4
    ASSERT_TRUE(insertBlankEntry(t, v));
    EXPECT_EQ(names(t), (std::vector<std::string>{"E1", "", "E2", "E3", "E4", "E5", "E6"}));
    // The blank entry at 2 pushes E4 from position 4 to 5, and the blank itself must not be
    // marked.
    EXPECT_EQ(tagged(v.tagMarks), (std::vector<int>{5}));
    EXPECT_EQ(t.at(2), makeDefaultEntry());

    t = tableOf(6);
    t.at(6).numberOfCalls = 9;
    v = DirectoryView{6, 1, 6, {}};
    v.tagMarks[5] = true;  // the last entry, removed: its tag goes with it
    ASSERT_TRUE(removeHighlightedEntry(t, v));
    EXPECT_TRUE(tagged(v.tagMarks).empty());
}

TEST_F(DirectoryEdits, DuplicateCopiesTheTagButNotTheStatistics) {
    DirectoryTable t = tableOf(3);
    t.at(2).numberOfCalls = 40;
    t.at(2).timeOnLine = 3600;
    DirectoryView v{2, 1, 3, {}};
    // The mark of E2 must appear on the copy at position 3 as well, while that of E3 moves on to
    // 4; marks that were only moved would give 2 and 4.
    v.tagMarks[1] = v.tagMarks[2] = true;  // E2 and E3
    ASSERT_TRUE(duplicateHighlightedEntry(t, v));
    EXPECT_EQ(names(t), (std::vector<std::string>{"E1", "E2", "E2", "E3"}));
    EXPECT_EQ(t.at(2).numberOfCalls, 40);
    EXPECT_EQ(t.at(3).numberOfCalls, 0);
    EXPECT_EQ(t.at(3).timeOnLine, 0);
    EXPECT_EQ(tagged(v.tagMarks), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(v.highlightedEntry, 2);
}

TEST_F(DirectoryEdits, AFullDirectoryRefusesEveryAddition) {
    DirectoryTable t = tableOf(100);
    const DirectoryTable before = t;
    // The bar is in the middle of the list, so an insertion that skipped the check would show up
    // as changed names.
    DirectoryView v{50, 41, 10, {}};
    EXPECT_FALSE(insertBlankEntry(t, v));
    EXPECT_FALSE(appendBlankEntry(t));
    EXPECT_FALSE(duplicateHighlightedEntry(t, v));
    EXPECT_EQ(t.count, 100);
    EXPECT_EQ(names(t), names(before));
    // The last free place can still be used: 99 entries take one more, 100 do not.
    DirectoryTable almost = tableOf(99);
    EXPECT_TRUE(appendBlankEntry(almost));
    EXPECT_EQ(almost.count, 100);
}

TEST_F(DirectoryEdits, SortIsStableInByteOrderOrDescendingStatistics) {
    DirectoryTable t;
    t.count = 4;
    t.at(1) = named("beta", 10, 1);
    t.at(2) = named("ALPHA", 50, 65535);
    t.at(3) = named("Alpha", 10, 2);
    t.at(4) = named("ALPHAS", 10, 0);
    TagMarks tags{};
    tags[0] = true;  // beta
    sortEntries(t, tags, SortField::name);
    // Capitals come before small letters in byte order, so the second letter puts "ALPHAS" ahead
    // of "Alpha". "ALPHA" is first because it ends where the longer name still has an S.
    EXPECT_EQ(names(t), (std::vector<std::string>{"ALPHA", "ALPHAS", "Alpha", "beta"}));
    EXPECT_EQ(tagged(tags), (std::vector<int>{4}));

    sortEntries(t, tags, SortField::time);  // 50 first; the three of 10 keep their order
    EXPECT_EQ(names(t), (std::vector<std::string>{"ALPHA", "ALPHAS", "Alpha", "beta"}));
    // ALPHA drops from 50 to 5 and must sink below the three entries of 10, which keep the order
    // the name sort gave them.
    t.at(1).timeOnLine = 5;
    sortEntries(t, tags, SortField::time);
    EXPECT_EQ(names(t), (std::vector<std::string>{"ALPHAS", "Alpha", "beta", "ALPHA"}));

    // The calls are 65535, 2, 1 and 0. Read as a signed 16-bit number, 65535 would be -1 and ALPHA
    // would come last.
    sortEntries(t, tags, SortField::calls);  // unsigned: 65535 is the most
    EXPECT_EQ(names(t), (std::vector<std::string>{"ALPHA", "Alpha", "beta", "ALPHAS"}));
    EXPECT_EQ(tagged(tags), (std::vector<int>{3}));
}

TEST(DirectoryNames, CreateCleansTheName) {
    // Covers removed punctuation, separators, names with nothing left, and in the last case a
    // control character and a byte above 126. The hyphen and underscore are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"A:B", "AB.PHN"},       {"....", "NONAME.PHN"}, {"", "NONAME.PHN"},     {"../ETC", "ETC.PHN"},
        {"A/B", "AB.PHN"},       {"MY BBS", "MYBBS.PHN"}, {"A-B_C\\D", "A-B_CD.PHN"}, {"\\", "NONAME.PHN"}, {"*?<>|\"", "NONAME.PHN"},
        {"X\x01\xE9Y", "XY.PHN"},
    };
    for (const auto& [typed, name] : cases) EXPECT_EQ(cleanDirectoryName(typed), name) << typed;
}

class DirectoryCommands : public ::testing::Test {
protected:
    // The old current directory is noted before changing to the temporary one, so TearDown can go
    // back. The program path is the same temporary directory, so files made by the commands land
    // there. Saving at the end gives each test a file that matches its three entries.
    void SetUp() override {
        dir = testing::makeTemporaryDirectory("halverin-dirlist-");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(pc::dos::ok(pc::dos::currentDirectory(previous)));
        ASSERT_TRUE(pc::dos::ok(pc::dos::changeDirectory(dir.string())));
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        configuration = defaultConfiguration(dir.string() + "/");
        directoryTable = tableOf(3);
        setDirectoryFileName("HALVERIN.PHN");
        ASSERT_TRUE(saveDirectory());
    }
    // Leaves the temporary directory before deleting it, and gives the keyboard and clock back for
    // later tests.
    void TearDown() override {
        ui::resetKeyboard();
        pc::clock::useReal();
        pc::dos::changeDirectory(previous);
        fs::remove_all(dir);
    }
    std::string bytes(const std::string& name) {
        return testing::readWholeFile(dir / name);
    }
    // The file expected for a table: its encoded records one after another, with nothing before,
    // between or after them.
    std::string fileOf(const DirectoryTable& t) {
        std::string out;
        for (int p = 1; p <= t.count; ++p) {
            const EntryBytes b = encodeEntry(t.at(p));
            out.append(reinterpret_cast<const char*>(b.data()), b.size());
        }
        return out;
    }
    void keys(const std::string& typed) {
        std::vector<int> k;
        // Goes through unsigned char so that a byte above 127 does not become a negative key code.
        for (char c : typed) k.push_back(static_cast<unsigned char>(c));
        ui::scriptKeys(k);
    }
    fs::path dir;
    std::string previous;
};

TEST_F(DirectoryCommands, EveryChangeIsWrittenAtOnce) {
    DirectoryView v{2, 1, 3, {}};
    keys("y");
    EXPECT_EQ(insertCommand(v), Redraw::list);
    EXPECT_EQ(directoryTable.count, 4);
    EXPECT_EQ(bytes("HALVERIN.PHN"), fileOf(directoryTable));

    // No key is queued, because appending asks nothing while there is room.
    EXPECT_EQ(appendCommand(v), Redraw::list);
    EXPECT_EQ(directoryTable.count, 5);
    EXPECT_EQ(bytes("HALVERIN.PHN"), fileOf(directoryTable));

    keys("n");  // anything but Y leaves it
    EXPECT_EQ(removeCommand(v), Redraw::nothing);
    EXPECT_EQ(directoryTable.count, 5);
    keys("Y");
    EXPECT_EQ(removeCommand(v), Redraw::screen);
    // The bar is still on position 2, where the insertion put the blank entry, so that one goes
    // and the blank appended at the end remains.
    EXPECT_EQ(names(directoryTable), (std::vector<std::string>{"E1", "E2", "E3", ""}));
    EXPECT_EQ(bytes("HALVERIN.PHN"), fileOf(directoryTable));

    // Exists only in memory at this point, so the comparison after 'x' fails if the command does
    // not save.
    directoryTable.at(1).numberOfCalls = 7;  // not saved yet
    keys("x");                              // zero nothing, but the file is written
    zeroCommand(v);
    EXPECT_EQ(bytes("HALVERIN.PHN"), fileOf(directoryTable));
    keys("a");
    zeroCommand(v);
    EXPECT_EQ(directoryTable.at(1).numberOfCalls, 0);
    EXPECT_EQ(bytes("HALVERIN.PHN"), fileOf(directoryTable));
}

TEST_F(DirectoryCommands, SortQuitStillSavesAndEscIsQuit) {
    // Also not saved yet: it shows that leaving the sort question with Esc still writes the file.
    directoryTable.at(3).numberOfCalls = 5;
    DirectoryView v{1, 1, 3, {}};
    ui::scriptKeys({ui::key::Esc});
    sortDirectory(v);
    EXPECT_EQ(names(directoryTable), (std::vector<std::string>{"E1", "E2", "E3"}));
    EXPECT_EQ(bytes("HALVERIN.PHN"), fileOf(directoryTable));
    ui::scriptKeys({'C', ui::key::Enter});  // the first letter picks CALLS
    sortDirectory(v);
    // E3 has 5 calls and comes first; E1 and E2 both have 0 and stay in order.
    EXPECT_EQ(names(directoryTable), (std::vector<std::string>{"E3", "E1", "E2"}));
    EXPECT_EQ(bytes("HALVERIN.PHN"), fileOf(directoryTable));
}

TEST_F(DirectoryCommands, CreateMakesAPrivateOneEntryFileOnlyWhenNew) {
    // The field makes capitals and the colon is removed, so the file is AB.PHN.
    keys("a:b\r ");  // the name, then a key for the message
    createCommand();
    const std::string made = bytes("AB.PHN");
    DirectoryTable expected;
    expected.count = 1;
    expected.at(1) = makeDefaultEntry();
    EXPECT_EQ(made, fileOf(expected));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "AB.PHN").c_str(), &st), 0);
    // Only the permission bits are compared: reading and writing for the owner and nothing for
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The stream is a temporary object, closed at the end of the statement, so the text is on disk
    // before the command looks for the file.
    std::ofstream(dir / "KEEP.PHN", std::ios::binary) << "precious";
    keys("keep\r");
    bool askedExists = false;
    ui::setKeyHook([&](int&) {
        // The message is up only for the last key read, so a match is kept once seen instead of
        // being replaced by a later read.
        askedExists = askedExists || ui::rowText(25).find(" Sorry, KEEP.PHN already exists! Press any key ") !=
                                         std::string::npos;
        return ui::HookResult::Deliver;
    });
    // Adds to the name queued above; this key dismisses the message.
    ui::scriptKeys({' '});
    createCommand();
    // The hook refers to a local variable, so it is removed before the test returns.
    ui::setKeyHook({});
    EXPECT_TRUE(askedExists);
    EXPECT_EQ(bytes("KEEP.PHN"), "precious");
}

TEST_F(DirectoryCommands, FullDirectoryShowsTheMessage) {
    directoryTable = tableOf(100);
    DirectoryView v{1, 1, 10, {}};
    std::string seen;
    ui::setKeyHook([&](int&) {
        // Keeps the row from the first key read, which shows that the message comes straight away
        // and not after some other question.
        if (seen.empty()) seen = ui::rowText(25);
        return ui::HookResult::Deliver;
    });
    ui::scriptKeys({' '});
    EXPECT_EQ(appendCommand(v), Redraw::nothing);
    ui::setKeyHook({});
    EXPECT_NE(seen.find(std::string(kDirectoryFullText)), std::string::npos) << seen;
    EXPECT_EQ(directoryTable.count, 100);
}

}  // namespace
}  // namespace halverin
