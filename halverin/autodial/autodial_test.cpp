/*
 * Checks the auto dialler from single functions up to whole unattended runs. The plain tests cover
 * the record layout, sorting, time windows, matching of results and pick list movement without
 * touching a disk. Those on ControlFiles get a temporary directory, a headless screen and a
 * virtual clock, and feed keys from a script or from hooks that run while the code waits.
 * UnattendedRun adds a control file due at once and runs the dialler in a child process, so its
 * results are read from the files it leaves. Program-wide settings are shared between tests, so
 * whoever changes one has to put it back.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "halverin/autodial/control_file.h"
#include "halverin/autodial/run.h"
#include "halverin/autodial/setup.h"
#include "halverin/common/flags.h"
#include "halverin/common/pick_list.h"
#include "halverin/config/config.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

namespace fs = std::filesystem;

// The number and script name are derived from the name, so two records with different names also
// differ in what a run is matched by. Finish and maximum times keep their defaults unless a test
// sets them.
AutoDialEntry record(int position, const std::string& name, int startHour, int startMinute) {
    AutoDialEntry r;
    r.directoryPosition = static_cast<std::uint8_t>(position);
    setField(r.directoryEntry.name, name);
    setField(r.directoryEntry.number, "555-" + name);
    setField(r.directoryEntry.scriptName, "S" + name);
    r.startHour = static_cast<std::uint8_t>(startHour);
    r.startMinute = static_cast<std::uint8_t>(startMinute);
    return r;
}

TEST(ControlFileRecord, BytesFollowTheLayout) {
    AutoDialEntry r = record(7, "BBS", 22, 5);
    r.finishHour = 23;
    r.finishMinute = 59;
    r.maxHours = 1;
    r.maxMinutes = 30;
    r.directoryEntry.baudRate = 57600;
    const AutoDialBytes b = encodeAutoDialEntry(r);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[1], 'B');  // the directory entry from byte 1
    // The number field starts 30 bytes into the directory entry, and '5' is the first character of
    // "555-BBS".
    EXPECT_EQ(b[1 + 30], '5');
    // 57600 is 0xE100, so the low byte 0x00 comes first and 0xE1 after it.
    EXPECT_EQ(b[1 + 73], 0x00);  // its baud rate, little-endian
    EXPECT_EQ(b[1 + 74], 0xE1);
    // The position takes byte 0 and the directory entry bytes 1 to 94, so the six times follow
    // from 95 in this order.
    const std::uint8_t times[] = {22, 5, 23, 59, 1, 30};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b[95 + i], times[i]) << i;
    EXPECT_EQ(decodeAutoDialEntry(b), r);
    EXPECT_EQ(encodeAutoDialEntry(AutoDialEntry{}), AutoDialBytes{});  // blank is all zero
}

TEST(ControlFileRecord, SortByStartTimeStableWithBlanksLast) {
    ControlFile f;
    f.at(1) = record(1, "A", 22, 0);
    f.at(3) = record(3, "B", 8, 30);
    f.at(4) = record(4, "C", 22, 0);
    f.at(5).startHour = 1;  // blank by position, whatever its times
    sortControlFile(f);
    EXPECT_EQ(fieldText(f.at(1).directoryEntry.name), "B");
    // A and C both start at 22:00 and keep the order they had; B at 8:30 moves ahead of them.
    EXPECT_EQ(fieldText(f.at(2).directoryEntry.name), "A");
    EXPECT_EQ(fieldText(f.at(3).directoryEntry.name), "C");
    EXPECT_EQ(f.at(4), AutoDialEntry{});
    // The stray start hour is gone too: sorting leaves wholly empty records behind the used ones.
    EXPECT_EQ(f.at(5), AutoDialEntry{});
}

TEST(ControlFileRecord, NamesBelongToTheirDirectory) {
    EXPECT_EQ(controlFileNameFor("FRIENDS.PHN"), "FRIENDS.AUT");
    // The dot in "bbs.dir" must not be taken for the start of an extension; the next line has no
    // other dot, so there the extension is added.
    EXPECT_EQ(controlFileNameFor("/home/u/bbs.dir/FRIENDS.PHN"), "/home/u/bbs.dir/FRIENDS.AUT");
    EXPECT_EQ(controlFileNameFor("/home/u/bbs.dir/FRIENDS"), "/home/u/bbs.dir/FRIENDS.AUT");
    EXPECT_EQ(directoryFileNameFor("FRIENDS.AUT"), "FRIENDS.PHN");
}

TEST(AutoDialWindows, StartAndFinishTimes) {
    // 86340 seconds after midnight. The start window is 20 seconds long, 86340 to 86359, and does
    // not open early.
    const std::uint32_t start = 23 * 3600 + 59 * 60;
    EXPECT_FALSE(startTimeCome(start - 1, start));
    EXPECT_TRUE(startTimeCome(start, start));
    EXPECT_TRUE(startTimeCome(start + 19, start));
    EXPECT_FALSE(startTimeCome(start + 20, start));  // 23:59:30 waits for the next day
    EXPECT_FALSE(startTimeCome(start + 30, start));

    // The finish window reaches 59 seconds to either side: for 36000 it runs from 35941 to 36059.
    const std::uint32_t finish = 10 * 3600;
    EXPECT_FALSE(finishTimeCome(finish - 60, finish));  // 09:59:00
    EXPECT_TRUE(finishTimeCome(finish - 59, finish));   // 09:59:01
    EXPECT_TRUE(finishTimeCome(finish + 59, finish));   // 10:00:59
    EXPECT_FALSE(finishTimeCome(finish + 60, finish));  // 10:01:00 dials again
    // 23:30 to 00:30: only the times themselves are tested, so midnight does not matter.
    EXPECT_TRUE(startTimeCome(23 * 3600 + 30 * 60 + 5, 23 * 3600 + 30 * 60));
    EXPECT_TRUE(finishTimeCome(30 * 60 + 10, 30 * 60));
    // 23:45 is later in the day than 00:30, yet the finish has not come, so a plain "now is past
    // the finish" would be wrong for a window over midnight.
    EXPECT_FALSE(finishTimeCome(23 * 3600 + 45 * 60, 30 * 60));
    EXPECT_TRUE(finishTimeCome(20, 0));  // a finish at 00:00 seen just after midnight
}

TEST(AutoDialSetUp, SelectionsAndLengths) {
    std::vector<bool> tags(10, false);
    // Positions count from 1 and the vector from 0, hence the - 1.
    for (int p : {2, 3, 4, 6, 7, 8, 9}) tags[static_cast<std::size_t>(p - 1)] = true;
    // Seven entries are tagged but a control file holds five records, so 8 and 9 are dropped. The
    // bar is on 2, which is tagged, and it is not listed twice.
    EXPECT_EQ(selectedPositions(tags, 2), (std::vector<int>{2, 3, 4, 6, 7}));
    EXPECT_EQ(selectedPositions(std::vector<bool>(10, false), 4), (std::vector<int>{4}));
    // The entry under the bar is taken even without a tag. It goes in by position and uses up one
    // of the five places, so 7 no longer fits.
    EXPECT_EQ(selectedPositions(tags, 1), (std::vector<int>{1, 2, 3, 4, 6}));

    AutoDialEntry r;
    // Zero minutes are stored as 5 even when hours are given, so 2:00 becomes 2:05.
    storeMaximumLength(r, 2, 0);
    EXPECT_EQ(r.maxHours, 2);
    EXPECT_EQ(r.maxMinutes, 5);
    storeMaximumLength(r, 0, 0);
    EXPECT_EQ(r.maxMinutes, 5);
    storeMaximumLength(r, 0, 45);
    EXPECT_EQ(r.maxMinutes, 45);

    ControlFile f;
    for (int p = 1; p <= 5; ++p) f.at(p) = record(p, std::string(1, static_cast<char>('A' + p - 1)), p, 0);
    // The records after the deleted one move up and the last becomes blank, so no gap is left in
    // the middle.
    deleteControlRecord(f, 2);
    EXPECT_EQ(fieldText(f.at(1).directoryEntry.name), "A");
    EXPECT_EQ(fieldText(f.at(2).directoryEntry.name), "C");
    EXPECT_EQ(fieldText(f.at(4).directoryEntry.name), "E");
    EXPECT_EQ(f.at(5), AutoDialEntry{});

    AutoDialEntry shown = record(1, "Starlight", 8, 5);
    shown.finishHour = 9;
    shown.maxMinutes = 30;
    // The name is padded to 30 columns and each of the three times takes 8, which makes 54. The
    // blank item is padded to the same width: 13 and 41.
    EXPECT_EQ(controlRecordItem(shown), "Starlight" + std::string(21, ' ') + "   08:05   09:00   00:30");
    EXPECT_EQ(controlRecordItem(AutoDialEntry{}), "<BLANK ENTRY>" + std::string(41, ' '));
    EXPECT_EQ(autoDialMenuItem("friends.aut"), " Auto Dial Using FRIENDS Directory ");
    // The name is cut to eight characters, put in capitals and stripped of its extension.
    EXPECT_EQ(autoDialMenuItem("AVERYLONGNAME.AUT"), " Auto Dial Using AVERYLON Directory ");
}

TEST(AutoDialRun, CallsGoToTheEntryByPositionOrByScriptAndNumber) {
    DirectoryTable t;
    t.count = 4;
    for (int p = 1; p <= 4; ++p) t.at(p) = record(p, "E" + std::to_string(p), 0, 0).directoryEntry;
    t.at(2).numberOfCalls = 10;
    t.at(2).timeOnLine = 100;
    setField(t.at(2).password, "kept");  // the user's own edits stay
    t.at(2).name[10] = 'x';  // left over after the terminating NUL: the texts still match
    t.at(4).number[15] = 'y';

    ControlFile f;
    f.at(1) = record(2, "E2", 8, 0);   // still at its place
    f.at(2) = record(1, "E4", 9, 0);   // moved: found at 4 by script and number
    f.at(3) = record(3, "GONE", 9, 0); // changed number: not found
    f.at(4) = record(4, "E4", 9, 0);   // not dialled
    std::array<DirectoryEntry, kControlRecords> before{};
    // A copy of the entries as they were before the run; the calls and times are changed only
    // after it, as a run would do.
    for (int j = 1; j <= 5; ++j) before[static_cast<std::size_t>(j - 1)] = f.at(j).directoryEntry;
    f.at(1).directoryEntry.numberOfCalls = 2;  // this run's calls and time
    f.at(1).directoryEntry.timeOnLine = 60;
    f.at(2).directoryEntry.numberOfCalls = 1;
    f.at(3).directoryEntry.numberOfCalls = 1;
    AutoDialOutcomes outcomes{kConnectedUpdated, kConnectedScriptTimedOut, kConnectedUpdated, kNoAttempt, kNoAttempt};
    EXPECT_TRUE(matchRunToDirectory(f, t, before, outcomes));
    // This run's figures are added to what the directory already had: 10 + 2 calls and, below, 100
    // + 60 on the time.
    EXPECT_EQ(t.at(2).numberOfCalls, 12);
    EXPECT_EQ(t.at(2).timeOnLine, 160);
    EXPECT_EQ(fieldText(t.at(2).password), "kept");
    EXPECT_EQ(t.at(4).numberOfCalls, 1);
    // The record said position 1; it now points to where the entry was found.
    EXPECT_EQ(f.at(2).directoryPosition, 4);
    EXPECT_EQ(outcomes[0], kConnectedUpdated);
    EXPECT_EQ(outcomes[1], kConnectedScriptTimedOut);
    // The call connected but there was no entry to credit, so the outcome is lowered. The script
    // timeout above stays as it is, although its entry was updated.
    EXPECT_EQ(outcomes[2], kConnectedNotUpdated);
    // Record 3 still points at position 3, where another number stands now; that entry must not
    // get the call.
    EXPECT_EQ(t.at(3).numberOfCalls, 0);
}

TEST(PickListBar, MovesAsTheDirectoryScreen) {
    // The bar's entry and the first entry shown before the move, the key, and both as expected
    // after it. byKey is false for a move made with the mouse.
    struct Case {
        int count, rows, bar, first, key;
        bool byKey;
        int wantBar, wantFirst;
    };
    using namespace ui::key;
    // With 25 entries on 10 rows the first entry shown can be 16 at most, since 16 to 25 fill the
    // screen. PgDn from 13 moves the bar to 23, but the top stops at 16 and not 21.
    const Case cases[] = {
        {25, 10, 3, 1, PgDn, true, 13, 11},   // pages keep the bar's row
        {25, 10, 13, 11, PgDn, true, 23, 16}, // the last page ends on the last entry
        {25, 10, 23, 16, PgDn, true, 25, 16},
        {25, 10, 23, 16, PgUp, true, 13, 6},
        {25, 10, 8, 2, PgUp, true, 1, 1},
        {25, 10, 1, 1, Up, true, 1, 1},        // a scrolling list does not wrap
        {25, 10, 25, 16, Down, true, 25, 16},
        {25, 10, 11, 2, Down, true, 12, 3},    // scrolls one row
        {25, 10, 2, 2, Up, true, 1, 1},
        {25, 10, 5, 1, End, true, 25, 16},
        {25, 10, 20, 11, Home, true, 1, 1},
        {5, 10, 1, 1, Up, true, 5, 1},         // a short list wraps for the keys
        {5, 10, 1, 1, Up, false, 1, 1},        // not for the mouse
        {5, 10, 5, 1, Down, true, 1, 1},
        {5, 10, 5, 1, Down, false, 5, 1},
        {5, 10, 3, 1, PgUp, true, 1, 1},
        {5, 10, 3, 1, PgDn, true, 5, 1},
    };
    for (const Case& c : cases) {
        PickBar at{c.bar, c.first};
        // True means the key is one that moves the bar, even if the bar is already at the end and
        // stays there; 'x' below gives false.
        EXPECT_TRUE(movePickBar(at, c.key, c.byKey, c.count, c.rows));
        EXPECT_EQ(at.bar, c.wantBar) << c.count << " items, bar " << c.bar << ", key " << c.key;
        EXPECT_EQ(at.first, c.wantFirst) << c.count << " items, bar " << c.bar << ", key " << c.key;
    }
    PickBar at;
    EXPECT_FALSE(movePickBar(at, 'x', true, 5, 10));
}

TEST(AutoDialRun, OutcomeTexts) {
    // The texts start with " - " because the log puts them straight after the entry's name.
    EXPECT_EQ(outcomeText(kNoAttempt), " - No attempt made to connect");
    EXPECT_EQ(outcomeText(kConnectedUpdated), " - Connected OK, directory updated");
    EXPECT_EQ(outcomeText(kConnectedNotUpdated), " - Connected OK, directory not updated");
    EXPECT_EQ(outcomeText(kConnectedScriptTimedOut), " - Connected OK but script timed out");
    EXPECT_EQ(outcomeText(kDidNotConnect), " - Did not connect");
    EXPECT_EQ(outcomeText(kNoScriptFile), " - Did not connect, no script file");
    EXPECT_EQ(outcomeText(kConnectedMaxTimeExceeded), " - Connected OK but max. time exceeded");
    EXPECT_EQ(outcomeText(kPortNotOpened), " - Port could not be opened");
}

// Gives each test a directory of its own, an empty screen and keyboard, and a clock that stands at
// noon on 1 March 1994. The configuration points to that directory, so the error and log files
// land there and can be read back.
class ControlFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the real name into it.
        char pattern[] = "/tmp/halverin-aut-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        configuration = defaultConfiguration(dir.string() + "/");
    }
    void TearDown() override {
        ui::resetKeyboard();
        // The clock belongs to the whole program, so the real one is put back for tests that do
        // not use this fixture.
        pc::clock::useReal();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(ControlFiles, WrittenSortedPrivateAndReadBack) {
    ControlFile f;
    f.at(1) = record(1, "A", 22, 0);
    f.at(3) = record(3, "B", 8, 30);
    const std::string name = (dir / "FRIENDS.AUT").string();
    ASSERT_TRUE(writeControlFile(f, name));
    EXPECT_EQ(fs::file_size(name), kControlFileSize);
    // Read and write for the owner and nothing for others.
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ControlFile back;
    EXPECT_EQ(readControlFile(back, name), ControlReadResult::ok);
    // The records went in at places 1 and 3 in the other order; writing has sorted them and closed
    // the gap.
    EXPECT_EQ(fieldText(back.at(1).directoryEntry.name), "B");
    EXPECT_EQ(fieldText(back.at(2).directoryEntry.name), "A");
    EXPECT_EQ(back.at(3), AutoDialEntry{});

    // 300 bytes do not make three whole records, so the file opens but cannot be read. A missing
    // file gives a different result, below.
    fs::resize_file(name, 300);
    EXPECT_EQ(readControlFile(back, name), ControlReadResult::cannotRead);
    EXPECT_EQ(readControlFile(back, (dir / "NONE.AUT").string()), ControlReadResult::cannotOpen);
}

TEST_F(ControlFiles, TimesOutOfRangeMakeTheFileUnreadable) {
    const std::string name = (dir / "ODD.AUT").string();
    struct Case {
        int at;  // byte offset in record 1
        std::uint8_t value;
        ControlReadResult want;
    };
    const Case cases[] = {
        {auto_offset::startMinute, 59, ControlReadResult::ok},
        {auto_offset::startMinute, 61, ControlReadResult::cannotRead},  // 23:61
        {auto_offset::startHour, 99, ControlReadResult::cannotRead},    // 99:..
        {auto_offset::startHour, 24, ControlReadResult::cannotRead},
        {auto_offset::finishMinute, 60, ControlReadResult::cannotRead},
        {auto_offset::finishHour, 255, ControlReadResult::cannotRead},
        {auto_offset::maxMinutes, 99, ControlReadResult::cannotRead},
    };
    for (const Case& c : cases) {
        ControlFile f;
        f.at(1) = record(1, "A", 23, 0);
        f.at(1).finishHour = 23;
        f.at(1).maxMinutes = 5;
        AutoDialBytes first = encodeAutoDialEntry(f.at(1));
        // The byte is changed after encoding, so the reader meets just this one odd value in a
        // record that is otherwise valid.
        first[static_cast<std::size_t>(c.at)] = c.value;
        std::string bytes(first.begin(), first.end());
        AutoDialBytes junk{};  // a blank record's times do not count
        junk[auto_offset::startHour] = 99;
        // Together with the first record this makes five, so a refusal comes from the times and
        // not from the length of the file.
        bytes += std::string(junk.begin(), junk.end()) + std::string(3 * kAutoDialEntrySize, '\0');
        std::ofstream(name, std::ios::binary) << bytes;
        ControlFile back;
        EXPECT_EQ(readControlFile(back, name), c.want) << "offset " << c.at << " = " << int{c.value};
    }
}

TEST_F(ControlFiles, ARunFromTheMenuKeepsTheProgramAfterAnAutoStart) {
    // Started with AUTO, then a run from the menu: a missing control file is
    // error 27 and the run returns (error 1 would end the program).
    switchAuto = true;
    switchNoChecking = true;
    supportFiles.autoDial = (dir / "GONE.AUT").string();
    // The argument tells a run from the menu from an unattended one. That this call returns is
    // half of the test: an exit would take the whole test program with it.
    runAutoDialler(true);
    switchAuto = false;
    switchNoChecking = false;
    std::ifstream log(dir / "HALVERIN.ERF");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ERROR #27 - CANNOT AUTO DIAL AS CONTROL FILE"), std::string::npos) << text;
}

TEST_F(ControlFiles, PickListFrameCanBeWiderThanItsItems) {
    PickList list;
    list.items = {"<BLANK ENTRY>", "Second"};
    // Items of 54 columns from column 12 end at 65, while the frame reaches from 8 to 73, so there
    // are blank columns on both sides to fill.
    list.width = 54;
    list.left = 8;
    list.right = 73;
    list.textColumn = 12;
    list.top = 6;
    list.visibleRows = 5;
    std::string row7;
    ui::Cell corner{}, rightCorner{};
    // The hook runs while the list waits for a key, the only time it is sure to be on screen. It
    // takes its samples first and then sends Esc, once, which closes the list.
    ui::setIdleHook([&, sent = false]() mutable {
        if (sent) return;
        row7 = ui::rowText(7);
        corner = ui::cellAt(8, 6);
        rightCorner = ui::cellAt(73, 6);
        ui::scriptKeys({ui::key::Esc});
        sent = true;
    });
    runPickList(list);
    ui::setIdleHook({});
    EXPECT_EQ(corner.ch, ui::frameChars(list.style).topLeft);
    EXPECT_EQ(rightCorner.ch, ui::frameChars(list.style).topRight);
    EXPECT_EQ(row7.substr(11, 13), "<BLANK ENTRY>") << row7;
    // rowText counts from 0 and the screen from 1, so these are columns 9 to 11, between the frame
    // and the text.
    EXPECT_EQ(row7.substr(8, 3), "   ") << row7;
    EXPECT_EQ(ui::cellAt(8, 6).ch, ' ');  // the area under the list is back

    // The same list, now left on the screen after Enter instead of giving back what was under it.
    list.staysShown = true;
    ui::scriptKeys({ui::key::Enter});
    runPickList(list);
    EXPECT_EQ(ui::cellAt(8, 6).ch, ui::frameChars(list.style).topLeft);
    EXPECT_EQ(ui::rowText(7).substr(11, 13), "<BLANK ENTRY>");
}

TEST_F(ControlFiles, AFileWithoutNumbersIsDeletedAfterWriting) {
    ControlFile f;
    f.at(1) = record(1, "A", 22, 0);
    // The name and position alone do not keep the file: with no number there is nothing to dial.
    // Writing still reports success.
    f.at(1).directoryEntry.number.fill('\0');
    const std::string name = (dir / "BLANK.AUT").string();
    EXPECT_TRUE(writeControlFile(f, name));
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(ControlFiles, TheMenuOffersAtMostTwelve) {
    // The contents are no valid control file, which does not matter, as the list goes by file
    // name.
    for (int i = 0; i < 13; ++i) std::ofstream(dir / ("F" + std::to_string(i) + ".AUT")) << "x";
    std::ofstream(dir / "OTHER.PHN") << "x";
    EXPECT_EQ(listControlFiles().size(), 12u);
    for (int i = 0; i < 13; ++i) fs::remove(dir / ("F" + std::to_string(i) + ".AUT"));
    // OTHER.PHN is still there, so an empty list shows that only control files are offered.
    EXPECT_TRUE(listControlFiles().empty());
}

// Keys typed while the screen waits (keys typed before it are discarded).
void typeWhileWaiting(std::vector<int> keys) {
    ui::setIdleHook([keys, sent = false]() mutable {
        // Sent on the first idle turn only; later turns must not type the keys again.
        if (!sent) ui::scriptKeys(keys);
        sent = true;
    });
}

TEST_F(ControlFiles, WaitingScreenSkipsHaltsAndStartsOnTheClock) {
    AutoDialEntry r = record(1, "Starlight", 12, 2);
    ui::scriptKeys({ui::key::Esc});  // typed before: discarded
    typeWhileWaiting({ui::key::Space});
    EXPECT_EQ(waitForStartTime(r), WaitResult::skip);
    // The 'x' does nothing, and the wait goes on until Esc.
    typeWhileWaiting({'x', ui::key::Esc});
    EXPECT_EQ(waitForStartTime(r), WaitResult::halt);
    // Nobody at the keyboard: the virtual clock runs to 12:02 while it waits.
    ui::setIdleHook({});
    EXPECT_EQ(waitForStartTime(r), WaitResult::start);
    const pc::clock::TimeOfDay t = pc::clock::timeOfDay();
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 2);
    // The wait ends inside the 20 second start window and does not run past it.
    EXPECT_LT(t.second, 20);
    std::string screen;
    // The waiting screen is still shown after the return, so its text can be collected here.
    for (int row = 1; row <= 25; ++row) screen += ui::rowText(row) + "\n";
    EXPECT_NE(screen.find("THIS COMPUTER IS NOT IDLE!"), std::string::npos) << screen;
    EXPECT_NE(screen.find("AT 12:02"), std::string::npos) << screen;
    EXPECT_NE(screen.find("The current time is 12:02"), std::string::npos) << screen;
}

std::string readText(const fs::path& path) {
    // A file that is not there reads as an empty string, so a check that some text is absent also
    // passes without a file.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An unattended run of FRIENDS.AUT (one record due now) on COM2, which
// nothing is wired to.
class UnattendedRun : public ControlFiles {
protected:
    void SetUp() override {
        // Has to come first, as it makes the directory and the default configuration that the
        // lines below change.
        ControlFiles::SetUp();
        configuration.portNumber = 2;
        configuration.soundEnabled = false;
        supportFiles.autoDial = (dir / "FRIENDS.AUT").string();
        // 12:00 is the time the virtual clock starts at, so the record is due without a wait.
        AutoDialEntry r = record(1, "Starlight", 12, 0);
        r.finishHour = 12;
        r.finishMinute = 30;
        r.maxMinutes = 5;
        r.directoryEntry.baudRate = 2400;
        r.directoryEntry.parity = 'N';
        r.directoryEntry.dataBits = 8;
        r.directoryEntry.stopBits = 1;
        r.directoryEntry.prefixNumber = 1;
        r.directoryEntry.protocolLetter = 'A';
        // writeDirectory saves this same entry, so the control file and the directory agree.
        entry = r.directoryEntry;
        control.at(1) = r;
        ASSERT_TRUE(writeControlRecords(control, supportFiles.autoDial.str()));
    }
    void TearDown() override {
        // The names are program-wide and would otherwise still point into the directory about to
        // be removed.
        supportFiles = SupportFileNames{};
        ControlFiles::TearDown();
    }
    // Meant for EXPECT_EXIT, which calls it in a child process; the switches set here do not reach
    // the test itself.
    void run() {
        switchAuto = true;
        switchNoChecking = true;
        runAutoDialler(false);
        std::exit(99);  // the run must end the program itself
    }
    void writeDirectory() {
        const EntryBytes b = encodeEntry(entry);
        // A directory file with a single entry of 94 bytes.
        std::ofstream(dir / "FRIENDS.PHN", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 94);
    }
    ControlFile control;
    DirectoryEntry entry;
};

TEST_F(UnattendedRun, AnUnwiredPortIsItsOwnOutcomeLoggedAndTheDirectoryIsLeftAlone) {
    writeDirectory();
    // Nothing connected, so there are no calls or time to add and the file must stay the same to
    // the byte.
    const std::string before = readText(dir / "FRIENDS.PHN");
    // A call that failed is a result of the run and not an error of the program, so the exit code
    // is 0.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readText(dir / "FRIENDS.PHN"), before);
    const std::string log = readText(dir / "HALVERIN.LOG");
    EXPECT_NE(log.find("RESULTS OF AUTO DIALLER SESSION"), std::string::npos) << log;
    EXPECT_NE(log.find("March 1, 1994"), std::string::npos) << log;
    EXPECT_NE(log.find("Starlight - Port could not be opened"), std::string::npos) << log;
    EXPECT_EQ(log.find("Connected OK"), std::string::npos) << log;
    EXPECT_NE(readText(dir / "HALVERIN.ERF").find("ERROR #17 - CANNOT INITIALISE PORT COM2!"), std::string::npos);
}

TEST_F(UnattendedRun, AMissingDirectoryQuestionIsTakenAsYesAfterAMinute) {
    // Nobody answers; the virtual clock runs on while the question waits.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    // The missing directory was taken as answered, so it is not logged as an error, and the run
    // goes on to the port as usual.
    EXPECT_EQ(readText(dir / "HALVERIN.ERF").find("DIRECTORY NOT FOUND"), std::string::npos);
    EXPECT_NE(readText(dir / "HALVERIN.LOG").find("Starlight - Port could not be opened"), std::string::npos);
}

TEST_F(UnattendedRun, ARefusedControlFileEndsWithExitCodeOne) {
    writeDirectory();
    const std::string name = supportFiles.autoDial.str();
    // The file as the fixture saved it, from which both bad versions are made.
    const std::string whole = readText(name);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string badTime = whole;
    // Record 1 is at the start of the file, so an offset within the record is also one within the
    // file.
    badTime[auto_offset::startMinute] = 61;  // 12:61
    for (const Case& c : {Case{"cut", whole.substr(0, 300)}, Case{"23:61", badTime}}) {
        SCOPED_TRACE(c.what);
        std::ofstream(name, std::ios::binary) << c.bytes;
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");
    }
    EXPECT_NE(readText(dir / "HALVERIN.ERF").find("ERROR #25 - CANNOT READ FROM " + name + "!"), std::string::npos)
        << "the path as it is";
}

TEST_F(ControlFiles, AFailedWriteKeepsTheOldControlFile) {
    ControlFile f;
    f.at(1) = record(1, "A", 22, 0);
    const std::string name = (dir / "KEEP.AUT").string();
    ASSERT_TRUE(writeControlRecords(f, name));
    const std::string old = readText(name);
    f.at(2) = record(2, "B", 23, 0);
    struct Case {
        const char* what;
        pc::dos::FaultHook hook;
    };
    // Counted outside the hook, which takes it by reference, so the count lasts from one write to
    // the next.
    int writes = 0;
    const Case cases[] = {
        {"a full disk at the third record",
         [&writes](pc::dos::Op op, const std::string&, std::size_t* allowed) {
             // Allows only 7 bytes of the third write and returns 0, so what the saving code meets
             // is a short write and not an error number.
             if (op == pc::dos::Op::Write && allowed != nullptr && ++writes == 3) *allowed = 7;
             return 0;
         }},
        {"the rename refused",
         [](pc::dos::Op op, const std::string&, std::size_t*) { return op == pc::dos::Op::Rename ? EACCES : 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::dos::setFaultHook(c.hook);
        EXPECT_FALSE(writeControlRecords(f, name));
        // Removed before the checks, because the hook applies to the whole program.
        pc::dos::setFaultHook({});
        EXPECT_EQ(readText(name), old) << "never cut";
        // New contents go to a file of their own that is renamed over the old one; after a failure
        // that file must not be left behind.
        EXPECT_FALSE(fs::exists(name + ".NEW"));
    }
    EXPECT_NE(readText(dir / "HALVERIN.ERF").find("ERROR #26 - CANNOT WRITE TO " + name + "!"), std::string::npos);
    // With the faults gone the same call works, so nothing is left over that would block a later
    // save.
    ASSERT_TRUE(writeControlRecords(f, name));
    ControlFile back;
    ASSERT_EQ(readControlFile(back, name), ControlReadResult::ok);
    EXPECT_EQ(fieldText(back.at(2).directoryEntry.name), "B");
}

TEST_F(ControlFiles, AFinishEarlierThanTheStartIsRefused) {
    AutoDialEntry r = record(1, "Starlight", 0, 0);
    std::string bottom;
    ui::setKeyHook([&bottom](int& k) {
        // The 'x' in the script is only a marker: it arrives just after the first F10 was refused,
        // when the message is on the bottom row.
        if (k == 'x') bottom = ui::rowText(25);
        return ui::HookResult::Deliver;
    });
    using namespace ui::key;
    // 12:00 to 11:00 refused; the cursor is put on the finish hours: 13.
    ui::scriptKeys({'1', '2', Tab, '0', '0', Tab, '1', '1', Tab, '0', '0', F10, 'x', '1', '3', F10});
    editAutoDialTimes(r);
    ui::setKeyHook({});
    EXPECT_NE(bottom.find("The finish time is earlier than the start time!"), std::string::npos) << bottom;
    EXPECT_EQ(r.startHour, 12);
    EXPECT_EQ(r.finishHour, 13);
    // No key is left over, so the editor ended at the second F10 and not before.
    EXPECT_FALSE(ui::keyPressed());
}

TEST_F(ControlFiles, TheChooserForABlankRecordLeavesNoPieceOfTheListsHelp) {
    directoryTable = DirectoryTable{};
    directoryTable.count = 1;
    setField(directoryTable.at(1).name, "Starlight");
    // Stands in for the help line that the list of records leaves on row 17 when the chooser opens
    // over it.
    ui::writeCentred(17, ui::attr(15, 1), " Select which entry you wish to edit. DEL deletes an entry, ");
    std::string row17;
    ui::setKeyHook([&row17](int&) {
        // Taken at the first key, when the chooser has been drawn and not yet closed.
        if (row17.empty()) row17 = ui::rowText(17);
        return ui::HookResult::Deliver;
    });
    ui::scriptKeys({ui::key::Esc});
    AutoDialEntry blank;
    editAutoDialTimes(blank);
    ui::setKeyHook({});
    EXPECT_EQ(row17.find("entry,"), std::string::npos) << row17;
    directoryTable = DirectoryTable{};
}

TEST_F(ControlFiles, AKillWhileSavingLeavesTheOldOrTheNewFile) {
    ControlFile a, b;
    a.at(1) = record(1, "A", 22, 0);
    b.at(1) = record(1, "B", 23, 0);
    // A second record and other times make the two files differ, so either can be told from a
    // mixture.
    b.at(2) = record(2, "C", 23, 30);
    const std::string name = (dir / "KILL.AUT").string();
    ASSERT_TRUE(writeControlRecords(a, name));
    const std::string first = readText(name);
    ASSERT_TRUE(writeControlRecords(b, name));
    const std::string second = readText(name);
    // A fixed seed repeats the same delays, though where in a save the kill falls still depends on
    // the machine.
    std::minstd_rand random(42);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child saves the two versions in turn without end; only the kill stops it, after
            // 0 to 2999 microseconds.
            for (int i = 0;; ++i) writeControlRecords(i % 2 == 0 ? a : b, name);
        }
        ::usleep(static_cast<useconds_t>(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Read only after waitpid has returned, so the child can no longer change the file. It
        // must hold one version complete, neither cut nor mixed.
        const std::string left = readText(name);
        ASSERT_TRUE(left == first || left == second) << "round " << round << ": " << left.size() << " bytes";
    }
}

}  // namespace
}  // namespace halverin
