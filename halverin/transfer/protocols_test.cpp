/*
 * Checks the record layout byte by byte, then loading and saving through real files, then the list
 * and editor through scripted keys. ProtocolFile writes its input by hand, so loading is not
 * tested against the module's own encoder. ProtocolEditor adds an existing program, which the F10
 * check needs before it stores anything. An editor test queues its keys first, runs the editor and
 * then compares file and table, so its script has to include the keys that close the screens it
 * opens.
 */
#include "halverin/transfer/protocols.h"

#include <gtest/gtest.h>

#include "halverin/testing/transfer_fixture.h"

namespace halverin {
namespace {

using testing::TransferDirectory;
namespace fs = std::filesystem;
namespace key = ui::key;

// One record by hand: reserved, hot key, then three length-prefixed texts.
ProtocolRecord fixtureRecord() {
    // The offsets are written as numbers and not taken from protocol_offset, so a change to those
    // constants makes the comparison fail.
    ProtocolRecord r{};
    r[0] = 0x07;
    r[1] = 'Z';
    const std::string name = "Zmodem", up = "sz *FNAME", down = "rz -E";
    r[2] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), r.begin() + 3);
    r[18] = static_cast<std::uint8_t>(up.size());
    std::copy(up.begin(), up.end(), r.begin() + 19);
    r[274] = static_cast<std::uint8_t>(down.size());
    std::copy(down.begin(), down.end(), r.begin() + 275);
    return r;
}

TEST(ProtocolRecord, MatchesTheFileLayout) {
    ProtocolDefinition d;
    d.reserved = 0x07;
    d.hotKey = 'Z';
    d.name = "Zmodem";
    d.uploadCommand = "sz *FNAME";
    d.downloadCommand = "rz -E";
    EXPECT_EQ(encodeProtocol(d), fixtureRecord());
    const ProtocolDefinition back = decodeProtocol(fixtureRecord());
    EXPECT_EQ(back.reserved, 0x07);
    EXPECT_EQ(back.hotKey, 'Z');
    EXPECT_EQ(back.name, "Zmodem");
    EXPECT_EQ(back.uploadCommand, "sz *FNAME");
    EXPECT_EQ(back.downloadCommand, "rz -E");
    ProtocolRecord overlong = fixtureRecord();
    overlong[2] = 200;  // a length above the capacity reads as the capacity
    EXPECT_EQ(decodeProtocol(overlong).name.size(), kProtocolNameMax);
}

class ProtocolFile : public TransferDirectory {
protected:
    std::string file() { return read(dir / "HALVERIN.PTL"); }
    // A file with a header (count, reserved pattern) and n copies of the fixture record.
    void writeFile(int count, int records) {
        // The count and the number of records are independent, so a header can promise more than
        // the file holds (3 and 2) or more than the table takes (200 and 22).
        ProtocolRecord header{};
        header[1] = static_cast<std::uint8_t>(count);
        // Fills the reserved part with a pattern, byte 300 holding 44 for example, so a save that
        // cleared or moved these bytes would show. Byte 0 stays zero, as saving writes it.
        for (std::size_t i = 2; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i);
        std::string bytes(header.begin(), header.end());
        for (int i = 0; i < records; ++i) {
            ProtocolRecord r = fixtureRecord();
            // Hot keys A, B, C and so on tell the otherwise equal records apart.
            r[1] = static_cast<std::uint8_t>('A' + i);
            bytes.append(r.begin(), r.end());
        }
        write(dir / "HALVERIN.PTL", bytes);
    }
};

TEST_F(ProtocolFile, LoadReadsTheCountedRecordsAndSaveKeepsTheHeader) {
    writeFile(3, 3);
    loadProtocolDefinitions();
    ASSERT_EQ(protocolTable.count, 3);
    EXPECT_EQ(protocolTable.slots[3].hotKey, 'C');
    EXPECT_EQ(protocolNameOf('A'), "Zmodem         ");
    EXPECT_EQ(protocolNameOf('D'), std::string(15, ' '));  // above the stored ones
    EXPECT_EQ(protocolNameOf('U'), std::string(15, ' '));  // beyond the table
    EXPECT_EQ(protocolHotKeyOf('B'), 'B');
    const std::string before = file();
    // With the old file gone, the comparison can succeed only if saving wrote the whole file
    // again.
    fs::remove(dir / "HALVERIN.PTL");
    saveProtocolDefinitions();
    EXPECT_TRUE(file() == before);  // reserved header bytes written back as read
}

TEST_F(ProtocolFile, MissingFileIsAnEmptyTableAndACountAbove20ReadsTwenty) {
    // Puts something in the table first, to show that loading clears it even when there is no
    // file.
    define(1, 'X', "left over", "", "");
    loadProtocolDefinitions();
    EXPECT_EQ(protocolTable.count, 0);
    EXPECT_EQ(protocolTable.slots[1].hotKey, 0);
    // The file really holds 22 records, so reading stops at the table limit and not at the end of
    // the file. The twentieth has the hot key 'T'.
    writeFile(200, 22);
    loadProtocolDefinitions();
    EXPECT_EQ(protocolTable.count, 20);
    EXPECT_EQ(protocolTable.slots[20].hotKey, 'T');
}

TEST_F(ProtocolFile, AFileCutShortKeepsItsWholeDefinitionsAndIsReportedOnce) {
    writeFile(3, 2);
    std::string bytes = file();
    bytes.resize(bytes.size() + 40, 'x');  // the third record cut
    write(dir / "HALVERIN.PTL", bytes);
    loadProtocolDefinitions();  // the program goes on
    EXPECT_EQ(protocolTable.count, 2);
    EXPECT_EQ(protocolTable.slots[2].hotKey, 'B');
    std::string erf = read(dir / "HALVERIN.ERF");
    EXPECT_NE(erf.find(" ERROR #25 - CANNOT READ FROM HALVERIN.PTL! "), std::string::npos) << erf;
    // The second search starts just past the first match, so finding nothing means one report.
    EXPECT_EQ(erf.find("ERROR #25", erf.find("ERROR #25") + 1), std::string::npos) << "once";

    // 100 bytes are fewer than the 530 of a record, so reading the header already fails and the
    // count stays 0.
    write(dir / "HALVERIN.PTL", std::string(100, '\0'));  // not even a header
    loadProtocolDefinitions();
    EXPECT_EQ(protocolTable.count, 0);
}

TEST_F(ProtocolFile, AFullDiskWhileSavingIsErrorTwentySixAndKeepsTheOldFile) {
    writeFile(2, 2);
    loadProtocolDefinitions();
    const std::string before = file();
    define(3, 'C', "third", "xfer c", "xfer c");
    int writes = 0;
    pc::dos::setFaultHook([&writes](pc::dos::Op op, const std::string&, std::size_t* allowed) {
        // Lets the third write store just five bytes, so the save breaks off when part of the new
        // file has been written.
        if (op == pc::dos::Op::Write && allowed != nullptr && ++writes == 3) *allowed = 5;
        return 0;
    });
    saveProtocolDefinitions();  // the program goes on
    // The hook refers to the local counter, so it must be gone before the test ends; the second
    // save below also needs working writes.
    pc::dos::setFaultHook({});
    EXPECT_TRUE(file() == before);
    EXPECT_FALSE(fs::exists(dir / "HALVERIN.PTL.NEW"));
    EXPECT_EQ(protocolTable.count, 3) << "the edit stays in memory";
    EXPECT_NE(read(dir / "HALVERIN.ERF").find(" ERROR #26 - CANNOT WRITE TO HALVERIN.PTL! "), std::string::npos);
    // Saving again succeeds with the definition kept in memory, and loading shows that it reached
    // the file.
    saveProtocolDefinitions();
    loadProtocolDefinitions();
    EXPECT_EQ(protocolTable.count, 3);
}

// The editor: keys typed, the file and table afterwards.
class ProtocolEditor : public ProtocolFile {
protected:
    void SetUp() override {
        ProtocolFile::SetUp();
        // The base SetUp has to run first, as it creates the PROTOCOL directory the script goes
        // into.
        program = recorder(dir / "PROTOCOL" / "xfer");
    }
    // The commands start with "xfer", the script in PROTOCOL, so these definitions pass the
    // existence check when edited. The save gives the tests a file to compare with.
    void threeDefinitions() {
        define(1, 'A', "first", "xfer a", "xfer a");
        define(2, 'B', "second", "xfer b", "xfer b");
        define(3, 'C', "third", "xfer c", "xfer c");
        saveProtocolDefinitions();
    }
    std::string program;
};

TEST_F(ProtocolEditor, WithoutAFileTheBlankItemAddsTheFirstDefinition) {
    std::vector<int> k = {key::Enter};  // the blank item
    // Each return ends a field and moves to the next. The last command has none, because F10 ends
    // that field itself.
    for (int c : std::string("5z\r")) k.push_back(c);  // a digit is refused, z becomes Z
    for (int c : std::string("Test\r")) k.push_back(c);
    for (int c : std::string("xfer up *FNAME\r")) k.push_back(c);
    for (int c : std::string("xfer down *FNAME")) k.push_back(c);
    k.push_back(key::F10);
    k.push_back(key::Esc);  // leave the list
    ui::scriptKeys(k);
    editProtocolDefinitions();
    const std::string bytes = file();
    // One header and one definition: 2 * 530 = 1060 bytes. The blank slot is not in the file.
    ASSERT_EQ(bytes.size(), 2 * kProtocolRecordSize);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[kProtocolRecordSize + 1], 'Z');
    EXPECT_EQ(protocolTable.count, 1);  // the blank slot is gone again
    EXPECT_EQ(protocolTable.slots[1].name, "Test");
    EXPECT_EQ(protocolTable.slots[1].downloadCommand, "xfer down *FNAME");
}

TEST_F(ProtocolEditor, DeletingTheMiddleOfThreeMovesTheThirdUp) {
    threeDefinitions();
    // The bar starts on slot 1, so one Down reaches the second definition. The list comes back
    // after the deletion, hence the final ESC.
    ui::scriptKeys({key::Down, key::Del, 'y', key::Esc});
    editProtocolDefinitions();
    EXPECT_EQ(file().size(), 3 * kProtocolRecordSize);
    loadProtocolDefinitions();
    ASSERT_EQ(protocolTable.count, 2);
    EXPECT_EQ(protocolTable.slots[2].name, "third");
    EXPECT_EQ(protocolTable.slots[3].hotKey, 0);
}

TEST_F(ProtocolEditor, DeleteAnsweredNoOrOnTheBlankItemKeepsEverything) {
    threeDefinitions();
    const std::string before = file();
    // Both deletions return to the list. End goes to the blank item in slot 4, and confirming
    // there rewrites the same three definitions.
    ui::scriptKeys({key::Del, 'n', key::End, key::Del, 'Y', key::Esc});
    editProtocolDefinitions();
    EXPECT_TRUE(file() == before);
    EXPECT_EQ(protocolTable.count, 3);
}

TEST_F(ProtocolEditor, AProgramThatDoesNotExistIsNotStored) {
    threeDefinitions();
    const std::string before = file();
    // Enter opens slot 1 and two Downs go from the hot key past the name to the upload command.
    std::vector<int> k = {key::Enter, key::Down, key::Down, 25};  // CTRL-Y clears the upload field
    for (int c : std::string("nosuchprogram *FNAME")) k.push_back(c);
    k.push_back(key::F10);
    k.push_back('x');  // the error message's key
    k.push_back(key::Esc);
    k.push_back('y');  // abandon the entry
    k.push_back(key::Esc);
    ui::scriptKeys(k);
    editProtocolDefinitions();
    EXPECT_TRUE(file() == before);
    EXPECT_EQ(protocolTable.slots[1].uploadCommand, "xfer a");
}

TEST_F(ProtocolEditor, ExistenceUsesProtocolPathUnlessThePathIsGiven) {
    EXPECT_TRUE(commandProgramExists("xfer *FNAME"));          // in protocolPath
    EXPECT_TRUE(commandProgramExists(program + " *FNAME"));     // as given
    EXPECT_TRUE(commandProgramExists("sh -c true"));            // on PATH
    EXPECT_TRUE(commandProgramExists((dir / "UPLOAD").string()));  // a directory counts
    EXPECT_FALSE(commandProgramExists("/nowhere/xfer"));
    EXPECT_FALSE(commandProgramExists(""));
}

TEST_F(ProtocolEditor, AFullTableHasNoBlankItemAndEveryDefinitionStaysEditable) {
    for (int slot = 1; slot <= kMaxProtocols; ++slot)
        define(slot, static_cast<char>('A' + slot - 1), "p" + std::to_string(slot), "xfer", "xfer");
    saveProtocolDefinitions();
    // Without a blank item End lands on slot 20. Down moves to the name, where the typed text is
    // added to "p20".
    std::vector<int> k = {key::End, key::Enter, key::Down};
    for (int c : std::string("last\r")) k.push_back(c);
    k.push_back(key::F10);
    k.push_back(key::Esc);
    ui::scriptKeys(k);
    editProtocolDefinitions();
    // Saving slot 20 is allowed because it is not above the stored count, so it is a change and
    // not an addition.
    EXPECT_EQ(protocolTable.count, kMaxProtocols);
    EXPECT_EQ(protocolTable.slots[20].name, "p20last");
}

TEST_F(ProtocolEditor, ChooseModeSetsTheSlotByHotKeyAndEscKeepsIt) {
    threeDefinitions();
    // A lower-case 'c' finds the hot key 'C' and chooses at once, with no Enter in the script.
    ui::scriptKeys({'c'});
    showProtocolList(ProtocolListMode::choose, 1);
    EXPECT_EQ(currentProtocolSlot, 3);
    EXPECT_FALSE(listLeftWithEsc);
    // Down moves the bar, but ESC ends the menu without a choice, so the current slot is not
    // written.
    ui::scriptKeys({key::Down, key::Esc});
    showProtocolList(ProtocolListMode::choose, 3);
    EXPECT_EQ(currentProtocolSlot, 3);
    EXPECT_TRUE(listLeftWithEsc);
}

}  // namespace
}  // namespace halverin
