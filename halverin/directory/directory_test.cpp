/*
 * Checks the record layout against bytes built by hand, then runs load, save and creation on real
 * files in a temporary folder. The file tests share helpers that write and read raw bytes without
 * going through the directory code. Failures such as a full disk come from a fault hook in the DOS
 * layer, which a test sets before the call and clears before it looks at the files. Calls that end
 * the program run in a child process, and their message is then read from the error file.
 */
#include "halverin/directory/directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "halverin/config/config.h"
#include "halverin/testing/directory_fixture.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One record written byte by byte from the layout table.
Bytes handEntry() {
    // Shares no code with encodeEntry, so a wrong offset or byte order cannot cancel itself out.
    // The numbers expose narrow or signed reads: 57600 and 200 have the top bit of their field
    // set, 300 = 0x012C needs its second byte and 69136 = 0x10E10 its third.
    Bytes f;
    auto text = [&f](std::string_view s, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) f.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
    };
    text("STARLIGHT BBS", 30);                  // 0
    text("M0123 456789", 20);                   // 30
    text("SECRET", 15);                         // 50
    text("STARLITE", 8);                        // 65: exactly 8, no NUL
    f.insert(f.end(), {0x00, 0xE1});            // 73: 57600
    f.push_back('E');                           // 75
    f.insert(f.end(), {0x02, 0x00});            // 76: 2 stop bits
    f.insert(f.end(), {0x07, 0x00});            // 78: 7 data bits
    f.insert(f.end(), {2, 3, 1, 'C', 1, 0, 1, 200});  // 80-87: RTS/CTS, prefix 3, ANSI, C, echo, no LF, BS, 200 s
    f.insert(f.end(), {0x10, 0x0E, 0x01, 0x00});      // 88: 69136 s
    f.insert(f.end(), {0x2C, 0x01});                  // 92: 300 calls
    return f;
}

TEST(DirectoryRecord, HandMadeFixtureReadsAndWritesBackIdentically) {
    const Bytes fixture = handEntry();
    ASSERT_EQ(fixture.size(), 94u);
    // Fields are compared one by one before the round trip, because a round trip alone would also
    // pass if decoding and encoding mixed up the same two fields.
    const DirectoryEntry e = decodeEntry(std::span<const std::uint8_t, 94>(fixture.data(), 94));
    EXPECT_EQ(fieldText(e.name), "STARLIGHT BBS");
    EXPECT_EQ(fieldText(e.number), "M0123 456789");
    EXPECT_EQ(fieldText(e.password), "SECRET");
    // The text fills its field and has no NUL after it, so fieldText has to stop at the width of
    // 8.
    EXPECT_EQ(fieldText(e.scriptName), "STARLITE");
    EXPECT_EQ(e.baudRate, 57600) << "unsigned, not negative";
    EXPECT_EQ(e.parity, 'E');
    EXPECT_EQ(e.stopBits, 2);
    EXPECT_EQ(e.dataBits, 7);
    EXPECT_EQ(e.handshaking, 2);
    EXPECT_EQ(e.prefixNumber, 3);
    EXPECT_EQ(e.terminalType, 1);
    EXPECT_EQ(e.protocolLetter, 'C');
    EXPECT_TRUE(e.localEcho);
    EXPECT_FALSE(e.addLineFeeds);
    EXPECT_TRUE(e.destructiveBackspace);
    EXPECT_EQ(e.dialTime, 200);
    EXPECT_EQ(e.timeOnLine, 69136);
    EXPECT_EQ(e.numberOfCalls, 300);
    const EntryBytes back = encodeEntry(e);
    EXPECT_EQ(Bytes(back.begin(), back.end()), fixture);
}

TEST(DirectoryRecord, TextFieldsArePaddedWithNulAndShownWithBlanks) {
    DirectoryEntry e;
    setField(e.name, "ABC");
    const EntryBytes b = encodeEntry(e);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), (Bytes{'A', 'B', 'C'}));
    // 30 bytes of name less 3 characters leave 27 NULs.
    EXPECT_EQ(Bytes(b.begin() + 3, b.begin() + 30), Bytes(27, 0));
    EXPECT_EQ(fieldShown(e.name), "ABC" + std::string(27, ' '));

    setField(e.name, std::string(35, 'X'));  // cut to the width, no NUL left
    EXPECT_EQ(fieldText(e.name), std::string(30, 'X'));
    // The number is still empty, so byte 30 is NUL. A 31st X spilling out of the name would show
    // up here.
    EXPECT_EQ(encodeEntry(e)[30], 0) << "the number field starts after exactly 30 bytes";

    // The length of 5 keeps the NUL inside the string. The literal is split because \034 would be
    // read as one octal character instead of a NUL followed by 34.
    setField(e.number, std::string("12\0" "34", 5));  // a NUL inside ends the text
    EXPECT_EQ(fieldText(e.number), "12");
    EXPECT_EQ(fieldWithoutNuls(e.number), "1234");
    EXPECT_TRUE(isBlankEntry(DirectoryEntry{}));
}

TEST(DirectoryRecord, DefaultEntryTakesTheDirectoryDefaults) {
    // configuration is a global that other tests change, so the built-in defaults are restored
    // first.
    configuration = Configuration{};
    const DirectoryEntry e = makeDefaultEntry();
    EXPECT_TRUE(isBlankEntry(e));
    EXPECT_EQ(fieldText(e.number), "");
    EXPECT_EQ(e.baudRate, 2400);
    EXPECT_EQ(e.parity, 'N');
    EXPECT_EQ(e.dataBits, 8);
    EXPECT_EQ(e.stopBits, 1);
    EXPECT_EQ(e.handshaking, 0);
    EXPECT_EQ(e.prefixNumber, 1);
    EXPECT_EQ(e.terminalType, 0);
    EXPECT_EQ(e.protocolLetter, 'A');
    EXPECT_FALSE(e.localEcho);
    EXPECT_FALSE(e.addLineFeeds);
    EXPECT_TRUE(e.destructiveBackspace);
    EXPECT_EQ(e.dialTime, 60);
    EXPECT_EQ(e.timeOnLine, 0);
    EXPECT_EQ(e.numberOfCalls, 0);

    // The defaults are read at the time of the call, so a change shows in the next entry made.
    configuration.directoryDefaults.baudRate = 9600;
    configuration.directoryDefaults.protocolLetter = 'D';
    EXPECT_EQ(makeDefaultEntry().baudRate, 9600);
    EXPECT_EQ(makeDefaultEntry().protocolLetter, 'D');
}

// Directory files in a temporary current directory; errors go to HALVERIN.ERF there.
class DirectoryFiles : public testing::DirectoryFixture {
protected:
    static void writeFile(const std::string& name, const Bytes& bytes) {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that does not exist reads as empty. An empty errorFile() therefore also means that no
    // error file was written.
    static Bytes readFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static std::string errorFile() {
        const Bytes b = readFile("HALVERIN.ERF");
        return std::string(b.begin(), b.end());
    }
    // Builds n records that differ in the first letter of the name: record i, counted from 0,
    // starts with 'A' + i % 26. This lets a test tell which record landed at which position; the
    // letters repeat after 26 records.
    static Bytes entries(int n) {
        Bytes all;
        for (int i = 0; i < n; ++i) {
            Bytes e = handEntry();
            e[0] = static_cast<std::uint8_t>('A' + i % 26);
            all.insert(all.end(), e.begin(), e.end());
        }
        return all;
    }
    // Masks off the file type bits, so that the result compares directly with an octal mode such
    // as 0600.
    static mode_t modeOf(const std::string& name) {
        struct stat st {};
        ::stat(name.c_str(), &st);
        return st.st_mode & 0777;
    }

};

TEST_F(DirectoryFiles, LoadsWholeRecordsUpToAHundred) {
    struct Case {
        int records;
        int count;
    };
    // The cases lie below, at and above the limit. With 103 records the table stops at 100.
    for (const Case& k : {Case{1, 1}, Case{37, 37}, Case{100, 100}, Case{103, 100}}) {
        SCOPED_TRACE(k.records);
        writeFile("HALVERIN.PHN", entries(k.records));
        loadDirectory();
        EXPECT_EQ(directoryTable.count, k.count);
        // Shows that the last entry is the right record and not a later one: for a count of 100
        // the letter is 'A' + 99 % 26 = 'V'.
        EXPECT_EQ(directoryTable.at(k.count).name[0], 'A' + (k.count - 1) % 26);
        // A full table has no position 101 to look at.
        if (k.count < 100) {
            EXPECT_EQ(directoryTable.at(k.count + 1), DirectoryEntry{}) << "zero beyond count";
        }
    }
    EXPECT_EQ(errorFile(), "") << "no error for any of these";
}

TEST_F(DirectoryFiles, TrailingPieceIsErrorTwentyFiveAndKeepsTheWholeRecords) {
    Bytes f = entries(1);
    f.push_back('Z');  // 95 bytes
    writeFile("halverin.phn", f);  // found whatever the case of its name
    loadDirectory();
    EXPECT_EQ(directoryTable.count, 1);
    // The name starts with A because entries() overwrites the first letter of STARLIGHT.
    EXPECT_EQ(fieldText(directoryTable.at(1).name), "ATARLIGHT BBS");
    EXPECT_EQ(directoryTable.at(2), DirectoryEntry{});
    EXPECT_THAT(errorFile(), ::testing::HasSubstr(" ERROR #25 - CANNOT READ FROM HALVERIN.PHN! "));
}

TEST_F(DirectoryFiles, UnreadableOrEmptyDirectoryEndsTheProgram) {
    struct Case {
        const char* what;
        Bytes contents;
        bool exists;
    };
    // 93 bytes are one short of a record. That read fails with error 25 first, and the count of 0
    // then makes it fatal, like the empty file.
    for (const Case& k : {Case{"empty", {}, true}, Case{"only a piece", Bytes(93, 'x'), true},
                          Case{"missing", {}, false}}) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove("HALVERIN.PHN");
        // Removed in each round, so that the message of one case cannot satisfy the check of the
        // next.
        std::filesystem::remove("HALVERIN.ERF");
        if (k.exists) writeFile("HALVERIN.PHN", k.contents);
        // The exit happens in a child process. What the child wrote to the error file is on disk
        // and can be read by the next line.
        EXPECT_EXIT(loadDirectory(), ::testing::ExitedWithCode(1), "");
        EXPECT_THAT(errorFile(), ::testing::HasSubstr(" FATAL ERROR -  CANNOT READ DIRECTORY! ABORTING PROGRAM! "));
    }
}

TEST_F(DirectoryFiles, SaveWritesEntriesOneToCountReadableByTheOwnerOnly) {
    writeFile("HALVERIN.PHN", entries(5));
    ::chmod("HALVERIN.PHN", 0644);
    loadDirectory();
    // Entries 4 and 5 are still in the array, but a save goes by count and leaves them out of the
    // file.
    directoryTable.count = 3;
    directoryTable.at(2).numberOfCalls = 7;
    ASSERT_TRUE(saveDirectory());
    // The second record starts at byte 94 and its call count at 94 + 92 = 186. There 2C 01, for
    // 300 calls, becomes 07 00.
    Bytes expected = entries(3);
    expected[94 + entry_offset::numberOfCalls] = 7;
    expected[94 + entry_offset::numberOfCalls + 1] = 0;
    EXPECT_EQ(readFile("HALVERIN.PHN"), expected);
    // The old file was set to 0644, so this mode comes from the newly created file and not from
    // the one it replaced.
    EXPECT_EQ(modeOf("HALVERIN.PHN"), 0600u) << "the file holds passwords";
    EXPECT_FALSE(std::filesystem::exists("HALVERIN.PHN.NEW"));
    EXPECT_EQ(errorFile(), "");
}

TEST_F(DirectoryFiles, SaveThatCannotCreateIsErrorThreeAndKeepsTheOldFile) {
    const Bytes old = entries(2);
    writeFile("HALVERIN.PHN", old);
    loadDirectory();
    directoryTable.at(1).numberOfCalls = 99;
    // Create fails before a byte is written, Rename after the new file is complete and closed.
    // Both must leave the same state behind.
    for (pc::dos::Op failing : {pc::dos::Op::Create, pc::dos::Op::Rename}) {
        std::filesystem::remove("HALVERIN.ERF");
        // Returning EACCES makes the operation fail and 0 lets it through. The test on .NEW
        // confines the failure to the new file.
        pc::dos::setFaultHook([failing](pc::dos::Op op, const std::string& path, std::size_t*) {
            return op == failing && path.ends_with(".NEW") ? EACCES : 0;
        });
        EXPECT_FALSE(saveDirectory());
        pc::dos::setFaultHook({});
        EXPECT_EQ(readFile("HALVERIN.PHN"), old);
        EXPECT_FALSE(std::filesystem::exists("HALVERIN.PHN.NEW"));
        EXPECT_EQ(directoryTable.at(1).numberOfCalls, 99) << "the table is unchanged";
        EXPECT_THAT(errorFile(), ::testing::HasSubstr(" ERROR #3 - CANNOT WRITE TO HALVERIN PHONE DIRECTORY! "));
    }
}

TEST_F(DirectoryFiles, SaveThatCannotCloseIsErrorTwentyOneWithTheCallersName) {
    writeFile("LIST.PHN", entries(2));
    setDirectoryFileName("LIST.PHN");
    loadDirectory();
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string& path, std::size_t*) {
        return op == pc::dos::Op::Close && path.ends_with(".NEW") ? EIO : 0;
    });
    // The first call uses the default argument, the second passes the file name. Both messages
    // collect in the same error file, where they are looked for below.
    EXPECT_FALSE(saveDirectory());
    EXPECT_FALSE(saveDirectory(directoryTable.directoryFileName));
    pc::dos::setFaultHook({});
    EXPECT_THAT(errorFile(), ::testing::HasSubstr(" ERROR #21 - CANNOT CLOSE DIRECTORY! UPDATES MAY BE LOST! "));
    EXPECT_THAT(errorFile(), ::testing::HasSubstr(" ERROR #21 - CANNOT CLOSE LIST.PHN! UPDATES MAY BE LOST! "));
    EXPECT_EQ(readFile("LIST.PHN"), entries(2)) << "an unsure new file does not replace the old one";
}

TEST_F(DirectoryFiles, FullDiskWhileSavingIsErrorThreeAndKeepsTheTableAndTheOldFile) {
    const Bytes old = entries(4);
    writeFile("HALVERIN.PHN", old);
    loadDirectory();
    directoryTable.at(2).numberOfCalls = 42;
    int writes = 0;
    pc::dos::setFaultHook([&writes](pc::dos::Op op, const std::string&, std::size_t* allowed) {
        // Lets two writes pass and cuts the third to 10 bytes, so the failure comes when part of
        // the new file has been written.
        if (op == pc::dos::Op::Write && allowed != nullptr && ++writes == 3) *allowed = 10;
        return 0;
    });
    EXPECT_FALSE(saveDirectory()) << "the program goes on";
    pc::dos::setFaultHook({});
    EXPECT_EQ(readFile("HALVERIN.PHN"), old);
    EXPECT_FALSE(std::filesystem::exists("HALVERIN.PHN.NEW"));
    EXPECT_EQ(directoryTable.at(2).numberOfCalls, 42) << "the edit stays in memory";
    EXPECT_THAT(errorFile(), ::testing::HasSubstr(" ERROR #3 - CANNOT WRITE TO HALVERIN PHONE DIRECTORY! "));
    // With the hook gone the same table can be saved. The load after it shows that the edit came
    // back from the file and not from memory.
    ASSERT_TRUE(saveDirectory()) << "a retry once there is room";
    loadDirectory();
    EXPECT_EQ(directoryTable.at(2).numberOfCalls, 42);
}

TEST_F(DirectoryFiles, RecordsPastTheHundredthAreKeptWhenSaving) {
    const Bytes old = entries(105);
    writeFile("HALVERIN.PHN", old);
    loadDirectory();
    EXPECT_EQ(directoryTable.count, 100);
    // 105 records less the 100 shown leave 5, or 470 bytes.
    EXPECT_EQ(directoryTable.unshownRecords.size(), 5u * 94);
    ASSERT_TRUE(saveDirectory());
    EXPECT_EQ(readFile("HALVERIN.PHN"), old) << "9 870 bytes stay 9 870";

    // An entry removed from view lets the first kept record move up on the next load.
    directoryTable.count = 99;
    // Writes 99 shown and 5 kept records, 104 in total. The next load shows 100 of them and keeps
    // 4, and position 100 now holds what was record 101, with the letter 'A' + 100 % 26 = 'W'.
    ASSERT_TRUE(saveDirectory());
    loadDirectory();
    EXPECT_EQ(directoryTable.count, 100);
    EXPECT_EQ(directoryTable.at(100).name[0], 'A' + 100 % 26);
    EXPECT_EQ(directoryTable.unshownRecords.size(), 4u * 94);

    // A short file after a long one: the surplus kept from the earlier load has to be gone.
    writeFile("HALVERIN.PHN", entries(3));
    loadDirectory();
    EXPECT_TRUE(directoryTable.unshownRecords.empty()) << "another file keeps nothing of the last";
}

TEST_F(DirectoryFiles, MissingFileIsCreatedWithOneDefaultEntry) {
    // Differs from the built-in 2400, so the bytes 00 E1 checked below prove that the configured
    // value reached the file.
    configuration.directoryDefaults.baudRate = 57600;
    setDirectoryFileName("NEWLIST.PHN");
    ensureDirectoryFile();
    DirectoryEntry expected = makeDefaultEntry();
    const EntryBytes b = encodeEntry(expected);
    EXPECT_EQ(readFile("NEWLIST.PHN"), Bytes(b.begin(), b.end()));
    EXPECT_EQ(b[entry_offset::baudRate], 0x00);
    EXPECT_EQ(b[entry_offset::baudRate + 1], 0xE1);
    EXPECT_EQ(modeOf("NEWLIST.PHN"), 0600u);
    loadDirectory();
    EXPECT_EQ(directoryTable.count, 1);
    // The new file can be loaded at once: its single record satisfies the rule that a directory
    // holds at least one.
    EXPECT_EQ(directoryTable.at(1), expected);

    // An existing file, even an empty one, is left alone.
    writeFile("NEWLIST.PHN", {});
    ensureDirectoryFile();
    EXPECT_EQ(readFile("NEWLIST.PHN"), Bytes{});
}

TEST_F(DirectoryFiles, ANewDirectoryIsWholeOrNotThere) {
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string&, std::size_t* allowed) {
        // Holds a write to 40 of the 94 bytes of the record. This must count as a failure and not
        // leave a cut directory under either name.
        if (op == pc::dos::Op::Write && allowed != nullptr) *allowed = 40;
        return 0;
    });
    EXPECT_EQ(createDirectoryFile("CUT.PHN"), NewDirectoryResult::cannotWrite);
    pc::dos::setFaultHook({});
    EXPECT_FALSE(std::filesystem::exists("CUT.PHN"));
    EXPECT_FALSE(std::filesystem::exists("CUT.PHN.NEW"));
    // The same name works on the second try, so the failed one left nothing in the way.
    EXPECT_EQ(createDirectoryFile("CUT.PHN"), NewDirectoryResult::created);
    EXPECT_EQ(readFile("CUT.PHN").size(), 94u);
    EXPECT_EQ(modeOf("CUT.PHN"), 0600u);
}

TEST_F(DirectoryFiles, LongPathsNameTheirOwnFile) {
    // Longer than the 79 characters a DOS path held: cut, it would name another file.
    const std::string folder = std::string(70, 'd') + "/";
    std::filesystem::create_directory(folder);
    // 70 letters, a slash and the 11 characters of FRIENDS.PHN make 82.
    const std::string path = folder + "FRIENDS.PHN";
    writeFile(path, entries(3));
    setDirectoryFileName(path);
    EXPECT_EQ(directoryTable.directoryFileName, path);
    loadDirectory();
    EXPECT_EQ(directoryTable.count, 3);
    directoryTable.at(1).numberOfCalls = 7;
    EXPECT_TRUE(saveDirectory());
    loadDirectory();
    EXPECT_EQ(directoryTable.at(1).numberOfCalls, 7);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    // One name in the folder shows that the save went to the full path and that its .NEW file was
    // moved into place.
    EXPECT_EQ(names, std::vector<std::string>{"FRIENDS.PHN"});
}

TEST_F(DirectoryFiles, MissingFileThatCannotBeCreatedEndsTheProgram) {
    setDirectoryFileName("NO/SUCH/DIR/X.PHN");
    // The folder does not exist, so the new file cannot be created. That result is error 1, which
    // ends the program, unlike a failed write.
    EXPECT_EXIT(ensureDirectoryFile(), ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(errorFile(), ::testing::HasSubstr(" FATAL ERROR - CANNOT CREATE DIRECTORY! "));
}

}  // namespace
}  // namespace halverin
