/*
 * Drives the entry editor with scripted keys and checks what ends up in the directory table, in
 * the saved file and on the screen. The fixture resets the shared tables; edit() then queues a
 * whole key sequence before the editor starts, and a key hook looks at the screen as the keys are
 * read. Field k is expected on screen row k + 4, and the row numbers used in the hooks rest on
 * that. Scripts finish with Esc and an answer to the save question, which ends the edit. The last
 * test needs no keys and asks for the value texts directly.
 */
#include "halverin/directory_screens/entry_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "halverin/config/config.h"
#include "halverin/directory_screens/directory_screen.h"
#include "halverin/testing/directory_fixture.h"
#include "halverin/transfer/protocols.h"
#include "pc/core/clock.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

using ::testing::HasSubstr;
namespace key = ui::key;

// The editor on entry 1 of a one-entry directory in a temporary directory.
class EntryEditor : public testing::DirectoryFixture {
protected:
    // The protocol table is global and one test fills it, and barRows is static, so both would
    // carry over into the next test if they were not reset here.
    void SetUp() override {
        DirectoryFixture::SetUp();
        directoryTable.count = 1;
        directoryTable.at(1) = makeDefaultEntry();
        protocolTable = ProtocolTable{};
        barRows.clear();
        // The hook runs before the editor acts on the key, so barRows[n] is the field on which key
        // n (from 0) was typed. The lambda captures nothing, which is why barRows and
        // highlightedField() are static.
        ui::setKeyHook([](int&) {
            barRows.push_back(highlightedField());
            return ui::HookResult::Deliver;
        });
    }
    // The field under the highlight bar (0 when none).
    static int highlightedField() {
        // Both ends of the row must have the bar's colours: a bar painted over only part of the
        // row gives 0 and fails the comparison with barRows.
        const ui::Attr bar = ui::attr(configuration.colours.fieldInputForeground, configuration.colours.fieldInputBackground);
        for (int k = 1; k <= kEditorFields; ++k)
            if (ui::attrAt(14, k + 4) == bar && ui::attrAt(63, k + 4) == bar) return k;
        return 0;
    }
    // Runs one complete edit of entry 1. Keys left over afterwards mean that the editor returned
    // earlier than the script expected.
    void edit(std::vector<int> keys) {
        ui::scriptKeys(keys);
        editEntry(1);
        EXPECT_FALSE(ui::keyPressed()) << "every key was read";
    }
    // A file that cannot be opened gives an empty vector, so callers see a wrong size or wrong
    // bytes and no error of its own.
    std::vector<std::uint8_t> fileBytes() const {
        std::ifstream in("HALVERIN.PHN", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static inline std::vector<int> barRows;  // the highlighted field at each key read
};

TEST_F(EntryEditor, TypedTextIsStoredInCapitalsPaddedWithNulThePasswordAsTyped) {
    // Enter stores a text field and moves on, so the three texts go to fields 1, 2 and 3; Esc then
    // brings up the save question and 'y' accepts.
    edit({'a', 'b', 'c', key::Enter, '5', '5', '5', key::Enter, 'R', 'e', 't', 'r', 'o', '1', key::Enter, key::Esc, 'y'});
    const DirectoryEntry& e = directoryTable.at(1);
    EXPECT_EQ(fieldText(e.name), "ABC");
    EXPECT_EQ(fieldText(e.password), "Retro1") << "a host may tell the case of a password";
    const std::vector<std::uint8_t> f = fileBytes();
    // An assertion that stops the test, because the lines below index up to byte 30 of the vector.
    ASSERT_EQ(f.size(), 94u) << "saved to the file";
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 30),
              (std::vector<std::uint8_t>{'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0}));
    // The name takes bytes 0 to 29 of the record, so the number starts at byte 30.
    EXPECT_EQ(f[30], '5');
}

TEST_F(EntryEditor, BarWrapsAndEnterGoesToTheNextField) {
    // Up on 1 goes to 16, Enter on 16 (a choice) goes back to 1.
    edit({key::Up, key::Enter, key::Esc, 'n'});
    EXPECT_EQ(barRows, (std::vector<int>{1, 16, 1, 1})) << "the last key answers the save question on field 1";
}

TEST_F(EntryEditor, BarSpansTheWholeRowOfEveryField) {
    // Down through all sixteen, then Up from field 1 round to the handshaking
    // field, entered from the prefix field whose box is cleared again; the
    // handshaking row lies under the box's area, which that field clears too.
    std::vector<int> keys(kEditorFields, key::Down);
    // Sixteen Downs end on field 1 again. Seven Ups are then read on 1, 16, 15, 14, 13, 12 and 11,
    // which leaves the bar on 10 for both Esc and the answer.
    keys.insert(keys.end(), 7, key::Up);
    keys.insert(keys.end(), {key::Esc, 'n'});
    edit(keys);
    std::vector<int> expected;
    for (int k = 1; k <= kEditorFields; ++k) expected.push_back(k);
    expected.insert(expected.end(), {1, 16, 15, 14, 13, 12, 11, 10, 10});
    EXPECT_EQ(barRows, expected);
}

TEST_F(EntryEditor, ChoicesAreStoredOnlyWhenLeftWithEnterExceptTheYesNoFields) {
    // A copy, not a reference, since the edit below writes to this same entry.
    const DirectoryEntry before = directoryTable.at(1);
    // To the baud field (6): Right highlights 4800, Down leaves it: unchanged.
    // Local echo (14): Right highlights YES, Down leaves it: stored.
    std::vector<int> keys(5, key::Down);
    keys.insert(keys.end(), {key::Right, key::Down});       // baud, then parity
    // Seven Downs lead from field 7 to field 14.
    keys.insert(keys.end(), 7, key::Down);                   // parity ... protocol
    keys.insert(keys.end(), {key::Right, key::Down});       // local echo
    keys.insert(keys.end(), {key::Up, key::Up, key::Esc, 'y'});
    edit(keys);
    const DirectoryEntry& e = directoryTable.at(1);
    EXPECT_EQ(e.baudRate, before.baudRate);
    EXPECT_TRUE(e.localEcho);

    // Enter stores the choice: two to the right of 2400.
    std::string baudPrompt;
    // Replaces the fixture's hook, so barRows no longer grows. The bottom row is kept from the
    // first key read on field 6, before a Right has moved the choice.
    ui::setKeyHook([&](int&) {
        if (baudPrompt.empty() && highlightedField() == 6) baudPrompt = ui::rowText(ui::kRows);
        return ui::HookResult::Deliver;
    });
    edit({key::Down, key::Down, key::Down, key::Down, key::Down, key::Right, key::Right, key::Enter, key::Esc, 'y'});
    EXPECT_EQ(directoryTable.at(1).baudRate, 7200);
    EXPECT_THAT(baudPrompt, HasSubstr("Enter baud :  300 1200 2400 4800 7200 9600 12000 14400 19200 38400 57600"));
}

TEST_F(EntryEditor, EscapeAtTheSaveQuestionGoesOnWithTheEditsKept) {
    // The first 'y' comes after Esc has cancelled the question, so it is text for field 2; only
    // the last one is an answer.
    edit({'x', key::Enter, key::Esc, key::Esc, 'y', key::Enter, key::Esc, 'y'});
    EXPECT_EQ(barRows[2], 2) << "ESC in field 2 asks";
    EXPECT_EQ(barRows[3], 2) << "ESC at the question: the same field again";
    EXPECT_EQ(fieldText(directoryTable.at(1).name), "X");
    EXPECT_EQ(fieldText(directoryTable.at(1).number), "Y");
}

TEST_F(EntryEditor, AnsweringNoLeavesTableAndFileUnchanged) {
    // Puts the blank entry on disk first, so that there are known bytes to compare with after the
    // refused edit.
    saveDirectory();
    const std::vector<std::uint8_t> before = fileBytes();
    edit({'z', key::Enter, key::Esc, 'n'});
    EXPECT_TRUE(isBlankEntry(directoryTable.at(1)));
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(EntryEditor, DialTimePrefixAndProtocol) {
    protocolTable.count = 3;
    for (int slot = 1; slot <= 3; ++slot) {
        // Slots are filled from index 1, giving hot keys 'A', 'B' and 'C' for slots 1, 2 and 3.
        protocolTable.slots[static_cast<std::size_t>(slot)].hotKey = static_cast<char>('A' + slot - 1);
        protocolTable.slots[static_cast<std::size_t>(slot)].name = std::string("PROTOCOL ") + static_cast<char>('A' + slot - 1);
    }
    std::vector<int> keys(4, key::Down);
    keys.insert(keys.end(), {'9', '9', '9', key::Enter});  // refused: above 255
    // The refused 999 stays in the field, so three Backspaces must remove it before 200 is typed.
    keys.insert(keys.end(), {key::Backspace, key::Backspace, key::Backspace, '2', '0', '0', key::Enter});
    keys.insert(keys.end(), 5, key::Down);                                              // to the prefix
    // Two Rights end on prefix 3, and Enter stores it and goes to field 12. Down reaches the
    // protocol field, 13, where Right and Enter open the list.
    keys.insert(keys.end(), {key::Right, key::Right, key::Enter, key::Down, key::Right, key::Enter});
    keys.insert(keys.end(), {key::Down, key::Down, key::Enter});  // the protocol list opens on A
    keys.insert(keys.end(), {key::Esc, 'y'});
    std::string prefixBox;
    std::string protocolRow;
    ui::setKeyHook([&](int& k) {
        if (highlightedField() == 11 && prefixBox.empty()) prefixBox = ui::rowText(8) + ui::rowText(9);
        // The protocol field is on row 17 (13 + 4). It is read once the bar has gone on to 14,
        // when the choice from the list has been stored.
        if (highlightedField() == 14 && protocolRow.empty()) protocolRow = ui::rowText(17);
        (void)k;
        return ui::HookResult::Deliver;
    });
    edit(keys);
    const DirectoryEntry& e = directoryTable.at(1);
    EXPECT_EQ(e.dialTime, 200);
    EXPECT_EQ(e.prefixNumber, 3);
    EXPECT_EQ(e.protocolLetter, 'C');
    EXPECT_THAT(prefixBox, HasSubstr(" CURRENT PREFIXES "));
    EXPECT_THAT(prefixBox, HasSubstr("1 - ATDT"));
    EXPECT_THAT(protocolRow, HasSubstr("PROTOCOL C"));
}

TEST(EntryEditorValues, ValueColumnTexts) {
    // This test does not use the fixture, so it sets up the global configuration itself.
    configuration = defaultConfiguration("/tmp/");
    DirectoryEntry e = makeDefaultEntry();
    setField(e.password, "ABCD");
    e.parity = 'O';
    e.handshaking = 1;
    e.baudRate = 300;
    struct Case {
        int field;
        std::string_view text;
    };
    // Short values carry trailing spaces, as in "300  " and "NO ", so that a longer value shown
    // before is overwritten completely. The password appears as one asterisk for each character.
    for (const Case& k : {Case{3, "****"}, Case{5, "60 "}, Case{6, "300  "}, Case{7, "Odd  "}, Case{10, "XONXOFF"},
                          Case{12, "TELETYPE"}, Case{14, "NO "}, Case{16, "YES"}})
        EXPECT_EQ(editorValueText(e, k.field), k.text) << k.field;
}

}  // namespace
}  // namespace halverin
