/*
 * Checks wantsUsage and parseCommandLine against tables of word lists and the outcome expected of
 * them. The parser is given fakeRate in place of a real port, so the rate it finds can be foretold
 * and the calls counted in ratesAsked. That counter is shared by the tests and keeps its value
 * between them. One loop runs many rows, so the failure messages carry words from the row at hand.
 */
#include "xhal/driver.h"

#include <gtest/gtest.h>

namespace xhal {
namespace {

TEST(WantsUsage, NothingQuestionMarkOrHelpAfterAnySlashes) {
    EXPECT_TRUE(wantsUsage({}));
    // The extra "x" shows that the first word decides, whatever follows it.
    for (const char* word : {"?", "/?", "//help", "HELP", "help", "///Help"}) EXPECT_TRUE(wantsUsage({word, "x"})) << word;
    // The word must match whole ("helpme" fails), a dash does not count as a slash, and a slash
    // with nothing behind it is no request.
    for (const char* word : {"RX", "-?", "helpme", "/", "COMPORT"}) EXPECT_FALSE(wantsUsage({word})) << word;
}

int ratesAsked = 0;
// The port is part of the answer: an expected rate of 1002 proves that port 2 was asked about and
// that no BAUD replaced the result.
unsigned fakeRate(int port) {
    ++ratesAsked;
    return 1000 + static_cast<unsigned>(port);
}

TEST(ParseCommandLine, SettingsInCommandLineOrder) {
    struct Case {
        std::vector<std::string> words;
        int port;
        unsigned rate;
        Direction direction;
        bool crc, oneK;
        std::string fileName;
    };
    // Rows without COMPORT expect port 1, and -K expects CRC as well. Once RX or SX has been read,
    // a word that is no switch is the file name, so "SX rx" sends a file called rx.
    const Case cases[] = {
        {{"rx", "file.bin"}, 1, 1001, Direction::Receive, false, false, "file.bin"},
        {{"COMPORT", "2", "SX", "-C", "a/b.txt"}, 2, 1002, Direction::Send, true, false, "a/b.txt"},
        {{"comport", "4", "baud", "19200", "sx", "-k", "f"}, 4, 19200, Direction::Send, true, true, "f"},
        {{"BAUD", "38400", "RX", "-K", "-C", "f"}, 1, 38400, Direction::Receive, true, true, "f"},
        {{"RX", "-K"}, 1, 1001, Direction::Receive, true, true, ""},
        {{"SX"}, 1, 1001, Direction::Send, false, false, ""},
        {{"RX", "-Ck", "x"}, 1, 1001, Direction::Receive, false, false, "-Ck"},  // three characters: a name
        {{"Name.txt"}, 1, 1001, Direction::None, false, false, "Name.txt"},
        {{"BAUD", "300", "RX", "x", "extra"}, 1, 300, Direction::Receive, false, false, "x"},
        {{"SX", "rx"}, 1, 1001, Direction::Send, false, false, "rx"},
    };
    for (const Case& c : cases) {
        ParseOutcome outcome = parseCommandLine(c.words, fakeRate);
        const std::string name = c.words.front() + "...";
        // A failed parse ends the test here, since its settings would mean nothing in the checks
        // below.
        ASSERT_TRUE(outcome.ok) << name;
        EXPECT_EQ(outcome.settings.portNumber, c.port) << name;
        EXPECT_EQ(outcome.settings.bitRate, c.rate) << name;
        EXPECT_EQ(outcome.settings.direction, c.direction) << name;
        EXPECT_EQ(outcome.settings.crcRequested, c.crc) << name;
        EXPECT_EQ(outcome.settings.oneKRequested, c.oneK) << name;
        EXPECT_EQ(outcome.settings.fileName, c.fileName) << name;
    }
}

TEST(ParseCommandLine, FirstBadParameterDecidesTheCode) {
    struct Case {
        std::vector<std::string> words;
        TransferResult code;
    };
    // Ports 0 and 5 are refused while 4 is accepted above. The row with port 9, rate 57600 and -Z
    // has three faults and must report the port, which comes first.
    const Case cases[] = {
        {{"COMPORT", "5", "RX", "f"}, TransferResult::BadPort},
        {{"COMPORT", "0", "RX", "f"}, TransferResult::BadPort},
        {{"COMPORT", "x", "RX", "f"}, TransferResult::BadPort},
        {{"COMPORT", "2x", "RX", "f"}, TransferResult::BadPort},
        {{"COMPORT"}, TransferResult::BadPort},
        {{"COMPORT", "9", "BAUD", "57600", "RX", "-Z"}, TransferResult::BadPort},
        {{"BAUD", "57600", "RX", "f"}, TransferResult::BadBitRate},
        {{"BAUD", "1234", "RX", "-Z", "f"}, TransferResult::BadBitRate},
        {{"BAUD", "fast", "RX", "f"}, TransferResult::BadBitRate},
        {{"BAUD", "65836"}, TransferResult::BadBitRate},  // 300 once cut to 16 bits: still refused
        {{"RX", "-Z", "f"}, TransferResult::BadSwitch},
        {{"SX", "-C", "-x", "f"}, TransferResult::BadSwitch},
        {{"-Q", "f"}, TransferResult::BadSwitch},
    };
    for (const Case& c : cases) {
        ParseOutcome outcome = parseCommandLine(c.words, fakeRate);
        EXPECT_FALSE(outcome.ok) << c.words.front() << " " << c.words.back();
        EXPECT_EQ(outcome.failure, c.code) << c.words.front() << " " << c.words.back();
    }
}

TEST(ParseCommandLine, CurrentRateIsReadOnlyOnceThePortIsKnown) {
    // Earlier tests in the same process may have raised the counter.
    ratesAsked = 0;
    parseCommandLine({"COMPORT", "7", "RX", "f"}, fakeRate);
    EXPECT_EQ(ratesAsked, 0);
    ParseOutcome outcome = parseCommandLine({"COMPORT", "3", "RX", "f"}, fakeRate);
    EXPECT_EQ(ratesAsked, 1);
    EXPECT_EQ(outcome.settings.bitRate, 1003u);
}

TEST(ParseCommandLine, FileNameKeepsItsCaseCutTo255Characters) {
    // 300 characters go in and kFileNameCapacity, 255, come out; the parse is not refused.
    ParseOutcome outcome = parseCommandLine({"RX", std::string(300, 'a')}, fakeRate);
    EXPECT_EQ(outcome.settings.fileName, std::string(255, 'a'));
}

}  // namespace
}  // namespace xhal
