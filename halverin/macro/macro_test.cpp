/*
 * Exercises macro expansion, the key-to-index mapping, the 20-record macro file, playback into the
 * pending-keystroke buffer and the editor. Expansion and key mapping are checked as plain function
 * calls; the rest runs on a fixture that gives a test its own directory, a headless terminal and a
 * virtual clock. Those tests reach the code through globals: they fill macroTable, configuration
 * or session, call the function under test, then look at the table, the file's bytes or the keys
 * read back. Keys for the editor must be scripted before editMacros is called, because it reads
 * them until one ends it.
 */
#include "halverin/macro/macro.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up as a mismatch
// with the expected bytes.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of one record: the length byte and 200 characters.
std::string record(std::uint8_t length, std::string text) {
    text.resize(kMacroMax, '\0');
    // The length byte is not derived from the text, so a test can build records where the two
    // disagree.
    return std::string(1, static_cast<char>(length)) + text;
}

struct ExpansionCase {
    // std::string rather than const char*, so that NULs inside a macro count as characters.
    std::string macro;
    const char* name;
    const char* password;
    std::string typed;
};

TEST(MacroExpansion, VariablesEscapesAndLimits) {
    const ExpansionCase cases[] = {
        {"*FIRST#", "JOHN SMITH", "", "JOHN\r"},
        {"*LAST", "JOHN SMITH", "", "SMITH"},
        {"*LAST", "JOHN PAUL SMITH", "", "PAUL"},  // the second word, not the last
        {"*name/*First/*LaSt", "JOHN SMITH", "", "JOHN SMITH/JOHN/SMITH"},
        {"*password#", "JOHN SMITH", "secret", "secret\r"},
        {"*PASSWORD", "JOHN SMITH", "", ""},
        {"ATDT123~~#", "", "", "ATDT123~~\r"},
        {"^C", "", "", "\x03"},
        {"^c^^x", "", "", "\x03^x"},
        {"*NAME", "ANN #1", "", "ANN \r1"},  // a "#" brought in by a variable is Enter too
        {"", "JOHN", "", ""},
        {std::string("A\0\0B^", 5), "", "", std::string("A\0\0B", 4)},  // NULs stay NULs
    };
    for (const ExpansionCase& c : cases)
        EXPECT_EQ(expandMacro(c.macro, c.name, c.password), c.typed) << c.macro << " / " << c.name;

    // 200 carets are 100 pairs, and a pair types one caret.
    EXPECT_EQ(expandMacro(std::string(200, '^'), "", ""), std::string(100, '^'));
    std::string many;
    // 40 times 5 characters fills a macro to its 200. With a 50-character name it would expand to
    // 2000, so the cut at 255 falls inside the sixth name.
    for (int i = 0; i < 40; ++i) many += "*NAME";
    const std::string name(50, 'N');
    EXPECT_EQ(expandMacro(many, name, ""), std::string(255, 'N'));
}

TEST(MacroKeys, LabelsAndKeyCodes) {
    EXPECT_EQ(macroLabel(0), "ALT-F1");
    EXPECT_EQ(macroLabel(9), "ALT-F10");
    EXPECT_EQ(macroLabel(10), "CTRL-F1");
    EXPECT_EQ(macroLabel(19), "CTRL-F10");
    EXPECT_EQ(macroIndexOfKey(ui::key::altF(1)), 0);
    EXPECT_EQ(macroIndexOfKey(ui::key::altF(10)), 9);
    EXPECT_EQ(macroIndexOfKey(ui::key::ctrlF(1)), 10);
    EXPECT_EQ(macroIndexOfKey(ui::key::ctrlF(10)), 19);
    // -1 stands for a key that plays no macro: F1 without ALT or CTRL is one.
    EXPECT_EQ(macroIndexOfKey(ui::key::F1), -1);
    EXPECT_EQ(macroIndexOfKey('A'), -1);
}

// Keeps the tests apart although table, configuration and session are globals: SetUp resets them,
// and TearDown takes away the fault hook, leftover keys, virtual clock and directory.
class MacroFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/halverin-macro-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        configuration = defaultConfiguration(dir.string() + "/");
        configuration.userName = "JOHN SMITH";
        session = SessionState{};
        macroTable.fill({});
    }
    void TearDown() override {
        pc::dos::setFaultHook({});
        ui::resetKeyboard();
        pc::clock::useReal();
        fs::remove_all(dir);
    }
    fs::path file() const { return dir / "HALVERIN.MAC"; }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the macro code opens it.
    void write(const std::string& bytes) { std::ofstream(file(), std::ios::binary) << bytes; }
    // The keys the pending buffer yields, read until it is empty.
    std::vector<int> pendingYield() {
        std::vector<int> keys;
        while (!ui::pendingKeys().empty()) {
            // Text can be pending and still yield no key, as with the NULs of a fresh macro;
            // readKey is called only once a key is known to be there, or it would wait for one.
            if (!ui::keyPressed()) continue;
            keys.push_back(ui::readKey());
        }
        return keys;
    }
    fs::path dir;
};

TEST_F(MacroFile, AFreshFileHoldsTwentyRecordsOfTwoHundredNuls) {
    loadMacros();
    std::string expected;
    // The length byte is 200, not 0, so a fresh entry loads as 200 NULs and not as an empty
    // string.
    for (int i = 0; i < kMacroCount; ++i) expected += record(200, "");
    EXPECT_EQ(fileBytes(file()), expected);
    EXPECT_EQ(macroTable[0], std::string(200, '\0'));
    EXPECT_EQ(macroTable[19], std::string(200, '\0'));
}

TEST_F(MacroFile, AFreshMacroKeySendsNothing) {
    loadMacros();
    playMacro(0);
    EXPECT_TRUE(pendingYield().empty());
}

TEST_F(MacroFile, SaveWritesTheRecordsByteForByte) {
    macroTable[0] = "ATDT 555 0100#";
    // Variables are saved as typed; they are replaced only when the macro is played.
    macroTable[10] = "*NAME#~*PASSWORD#";
    ASSERT_TRUE(saveMacros());
    std::string expected;
    for (int i = 0; i < kMacroCount; ++i)
        expected += i == 0 ? record(14, "ATDT 555 0100#") : i == 10 ? record(17, "*NAME#~*PASSWORD#") : record(0, "");
    EXPECT_EQ(fileBytes(file()), expected);
    // Emptied first, so that what is compared below can only have come from the file.
    macroTable.fill({});
    loadMacros();
    EXPECT_EQ(macroTable[0], "ATDT 555 0100#");
    EXPECT_EQ(macroTable[10], "*NAME#~*PASSWORD#");
    EXPECT_EQ(macroTable[1], "");
}

TEST_F(MacroFile, LengthsAboveTwoHundredAreCutAndAShortFileKeepsWhatIsWhole) {
    // Length 255 is read as 200, and length 3 takes "ABC" and leaves the "def" stored behind it.
    std::string bytes = record(255, std::string(200, 'x')) + record(3, "ABCdef");
    // The 50 bytes do hold the length 2 and "OK", but a record short of its 201 bytes is dropped
    // whole.
    bytes += record(2, "OK").substr(0, 50);  // a cut third record
    write(bytes);
    loadMacros();
    EXPECT_EQ(macroTable[0], std::string(200, 'x'));
    EXPECT_EQ(macroTable[1], "ABC");
    EXPECT_EQ(macroTable[2], "");
    EXPECT_EQ(macroTable[19], "");
    EXPECT_EQ(fileBytes(file()), bytes);  // loading never rewrites the file
}

TEST_F(MacroFile, AFailedSaveKeepsTheOldFile) {
    macroTable[0] = "OLD";
    ASSERT_TRUE(saveMacros());
    const std::string before = fileBytes(file());
    // The hook returns no error code and lets zero bytes through, so the save has to notice the
    // short write itself.
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string&, std::size_t* allowed) {
        if (op == pc::dos::Op::Write && allowed) *allowed = 0;
        return 0;
    });
    macroTable[0] = "NEW";
    EXPECT_FALSE(saveMacros());
    pc::dos::setFaultHook({});
    EXPECT_EQ(fileBytes(file()), before);
    EXPECT_FALSE(fs::exists(dir / "HALVERIN.MAC.NEW"));
}

TEST_F(MacroFile, PlayingReplacesWhatAnEarlierMacroHadLeft) {
    macroTable[0] = "FIRST MACRO";
    macroTable[1] = "*first#";
    playMacro(0);
    // Leaves "IRST MACRO" pending, which the next playMacro must discard rather than type ahead of
    // its own text.
    EXPECT_EQ(ui::readKey(), 'F');
    playMacro(1);
    EXPECT_EQ(ui::pendingKeys(), "JOHN\r");
}

TEST_F(MacroFile, ThePasswordIsTypedAsSecretKeys) {
    session.currentPassword = "pw";
    macroTable[0] = "*FIRST/*Password#";
    playMacro(0);
    std::string typed;
    std::string secret;
    while (!ui::pendingKeys().empty()) {
        typed += static_cast<char>(ui::readKey());
        // The flag describes the key read last, so it is asked for after each readKey.
        secret += ui::lastKeyWasSecret() ? 'S' : '-';
    }
    EXPECT_EQ(typed, "JOHN/pw\r");
    EXPECT_EQ(secret, "-----SS-");
    // An ordinary key must clear the flag that a password character may have set.
    ui::scriptKeys({'x'});
    EXPECT_EQ(ui::readKey(), 'x');
    EXPECT_FALSE(ui::lastKeyWasSecret());
}

TEST_F(MacroFile, PausesHalfASecondAtEachTilde) {
    macroTable[0] = "AT~~#";
    playMacro(0);
    EXPECT_EQ(ui::readKey(), 'A');
    EXPECT_EQ(ui::readKey(), 'T');
    const pc::clock::Ms before = pc::clock::nowMs();
    // This one read passes both tildes before it returns Enter: 2 times 500 ms gives the 1000
    // below.
    EXPECT_EQ(ui::readKey(), '\r');
    EXPECT_GE(pc::clock::nowMs() - before, 1000);
}

TEST_F(MacroFile, EditorAcceptsWithF10AndSaves) {
    loadMacros();
    std::vector<int> keys;
    for (char c : std::string("ATZ#")) keys.push_back(c);
    keys.push_back(ui::key::Up);  // wraps to CTRL-F10
    for (char c : std::string("BYE#")) keys.push_back(c);
    keys.push_back(ui::key::F10);
    ui::scriptKeys(keys);
    editMacros();
    EXPECT_EQ(macroTable[0], "ATZ#");
    EXPECT_EQ(macroTable[19], "BYE#");
    EXPECT_EQ(macroTable[1], "");  // the NULs of a fresh record are not kept by the editor
    // The first 201 bytes are the ALT-F1 record, now with length 4 instead of 200.
    EXPECT_EQ(fileBytes(file()).substr(0, kMacroRecordSize), record(4, "ATZ#"));
}

TEST_F(MacroFile, EditorEscAsksAndEscAgainGoesOnEditing) {
    macroTable[0] = "KEEP";
    ASSERT_TRUE(saveMacros());
    // The first Esc brings up the question and the second takes it back, so "Y" is typed as text
    // and not taken as the answer; the third Esc asks again and "n" answers.
    ui::scriptKeys({'X', ui::key::Esc, ui::key::Esc, 'Y', ui::key::Esc, 'n'});
    editMacros();
    EXPECT_EQ(macroTable[0], "KEEP");  // N leaves without saving
    macroTable.fill({});
    loadMacros();
    EXPECT_EQ(macroTable[0], "KEEP");

    // Typing goes on at the end of the stored text, and "y" at the question saves it.
    ui::scriptKeys({'Z', ui::key::Esc, 'y'});
    editMacros();
    EXPECT_EQ(macroTable[0], "KEEPZ");
    macroTable.fill({});
    loadMacros();
    EXPECT_EQ(macroTable[0], "KEEPZ");
}

}  // namespace
}  // namespace halverin
