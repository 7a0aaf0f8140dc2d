/*
 * Checks the printout at three levels: single entry lines and the full text as exact strings, the
 * message for each printer status, and printDirectory run against a headless screen with scripted
 * keys. The expected strings are spelled out column by column, so a change to a width, a heading
 * or a frame character shows up here. The printer tests share the global configuration, directory
 * table, keyboard and printer, which their fixture sets before each test and partly resets
 * afterwards.
 */
#include "halverin/directory_screens/printout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "halverin/config/config.h"
#include "pc/core/clock.h"
#include "pc/devices/printer.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

// Kept as a separate string because a hex escape takes in every hex digit that follows: "\xBA"
// written directly in front of "100" would be read as one longer number.
const std::string V = "\xBA";  // the double vertical line

// Different letters give different keys, so the DP column shows which protocol letter was passed
// on.
char hotKeyOf(char letter) { return letter == 'A' ? 'X' : letter == 'C' ? 'Z' : '?'; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(text.substr(start, end - start));
    // Text that ends with a line end therefore yields a final empty string; in the printout this
    // piece holds the closing control codes.
    out.push_back(text.substr(start));  // what follows the last line end
    return out;
}

class Printout : public ::testing::Test {
protected:
    void SetUp() override { configuration = defaultConfiguration("/tmp/"); }
};

TEST_F(Printout, AFactoryEntryPrintsBlanksDefaultsAndNoStatistics) {
    const std::string line = printoutEntryLine(makeDefaultEntry(), 1, hotKeyOf);
    EXPECT_EQ(line, V + "1  " + V + std::string(30, ' ') + V + std::string(20, ' ') + V + std::string(15, ' ') + V +
                        std::string(8, ' ') + V + "2400 " + V + "8-N-1" + V + "TELETYPE" + V + " X" + V + "NO " +
                        V + "NO " + V + " 60" + V + "00:00:00" + V + "   0" + V);
    // 117 characters of columns, 13 inner lines and 2 edges.
    EXPECT_EQ(line.size(), 132u);
}

TEST_F(Printout, AFilledEntryMasksThePasswordAndWidensLongTimes) {
    DirectoryEntry e = makeDefaultEntry();
    setField(e.name, "Starlight BBS");
    setField(e.number, "127.0.0.1:6400");
    setField(e.password, "secret");
    setField(e.scriptName, "STARLITE");
    e.baudRate = 14400;
    e.dataBits = 7;
    e.parity = 'E';
    e.stopBits = 2;
    e.terminalType = 1;
    e.protocolLetter = 'C';
    e.localEcho = e.addLineFeeds = true;
    e.dialTime = 120;
    // 101 hours exactly, which takes nine characters in a column of eight.
    e.timeOnLine = 363600;
    // The largest 16-bit count, five digits in a column of four.
    e.numberOfCalls = 65535;
    EXPECT_EQ(printoutEntryLine(e, 100, hotKeyOf),
              V + "100" + V + "Starlight BBS" + std::string(17, ' ') + V + "127.0.0.1:6400      " + V +
                  "******         " + V + "STARLITE" + V + "14400" + V + "7-E-2" + V + "ANSI    " + V + " Z" + V +
                  "YES" + V + "YES" + V + "120" + V + "101:00:00" + V + "65535" + V);
    e.baudRate = 1234;   // not a speed: blanks
    e.terminalType = 9;  // not a type: blanks
    const std::string odd = printoutEntryLine(e, 1, hotKeyOf);
    // The search spans the baud, port and terminal columns together, so the blanks must have their
    // full widths of 5 and 8 around an unchanged port.
    EXPECT_NE(odd.find(V + "     " + V + "7-E-2" + V + "        " + V), std::string::npos) << odd;
    // A protocol slot without a hot key: a blank, never a NUL byte.
    const std::string noKey = printoutEntryLine(e, 1, [](char) { return '\0'; });
    // The usual 132 plus one character each for the time and the calls; a dropped hot key column
    // would make it shorter.
    EXPECT_EQ(noKey.size(), 134u);  // the wide time and call columns
    EXPECT_NE(noKey.find(V + "  " + V + "YES"), std::string::npos) << noKey;
}

TEST_F(Printout, FrameKeyAndTotalsAroundTheEntries) {
    DirectoryTable t;
    t.count = 2;
    t.at(1) = makeDefaultEntry();
    t.at(2) = makeDefaultEntry();
    // Together 131070, which no longer fits in 16 bits, so the total has to be summed in a wider
    // type.
    t.at(1).numberOfCalls = t.at(2).numberOfCalls = 65535;
    t.at(1).timeOnLine = 3599;
    // With the 3599 above this makes 367200 seconds, exactly 102 hours: the seconds are added
    // first and formatted afterwards.
    t.at(2).timeOnLine = 363601;
    const std::vector<std::string> l = lines(directoryPrintout(t, hotKeyOf));
    // Six lines down to the rule under the headings, two entries, the bottom rule, eight key
    // lines, a blank, two totals and the control codes after the last line end.
    ASSERT_EQ(l.size(), 21u);
    EXPECT_EQ(l[0], "\x0F");
    EXPECT_EQ(l[1], "\xC9" + std::string(130, '\xCD') + "\xBB");
    const std::string banner = "HALVERIN version 1.50 for Linux";
    // 130 less the banner's 31 leaves 99 blanks, with the odd one on the right.
    EXPECT_EQ(l[2], V + std::string(49, ' ') + banner + std::string(50, ' ') + V);
    const int widths[] = {3, 30, 20, 15, 8, 5, 5, 8, 2, 3, 3, 3, 8, 4};
    auto rule = [&widths](char left, char joint, char right) {
        std::string s(1, left);
        // Built from its own copy of the widths, so an accidental change to the table in the code
        // under test does not change the expectation as well.
        for (int i = 0; i < 14; ++i) s += (i ? std::string(1, joint) : "") + std::string(widths[i], '\xCD');
        return s + right;
    };
    EXPECT_EQ(l[3], rule('\xCC', '\xCB', '\xB9'));
    EXPECT_EQ(l[4], V + "   " + V + "Name of Remote Service        " + V + "Telephone Number    " + V +
                        "Password       " + V + "Script  " + V + "Baud " + V + "Port " + V + "Terminal" + V + "DP" +
                        V + "LE " + V + "LF " + V + "DT " + V + "Time    " + V + "NOC " + V);
    EXPECT_EQ(l[5], rule('\xCC', '\xCE', '\xB9'));
    EXPECT_EQ(l[6].substr(0, 5), V + "1  " + V);
    EXPECT_EQ(l[7].substr(0, 5), V + "2  " + V);
    EXPECT_EQ(l[8], rule('\xC8', '\xCA', '\xBC'));
    const std::vector<std::string> rest(l.begin() + 9, l.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"", "KEY", "", "DP  = Default Protocol (Hot Key)",
                                              "LE  = Local Echo on/off", "LF  = Additional Line Feeds on/off",
                                              "DT  = Dialling time (seconds)", "NOC = Number of calls", "",
                                              "You have made a total number of 131070 calls from this directory.",
                                              "The total length of time you have spent on line is 102:00:00",
                                              "\x1B@\x0C"}));
}

TEST(PrinterCheck, StatusMessagesInTheirOrder) {
    EXPECT_EQ(printerProblemText(pc::printer::kStatusReady), "");
    // The acknowledge bit must make no difference to a ready printer.
    EXPECT_EQ(printerProblemText(pc::printer::kStatusReady | pc::printer::kAcknowledge), "");
    EXPECT_EQ(printerProblemText(pc::printer::kStatusOutOfPaper), "THE PRINTER IS OUT OF PAPER");
    EXPECT_EQ(printerProblemText(pc::printer::kStatusOffLine), "THE PRINTER IS OFF LINE");
    EXPECT_EQ(printerProblemText(pc::printer::kStatusBusy), "THE PRINTER IS BUSY");
    EXPECT_EQ(printerProblemText(pc::printer::kStatusError), "UNKNOWN PROBLEM WITH PRINTER");
}

class PrinterOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        configuration = defaultConfiguration("/tmp/");
        directoryTable = DirectoryTable{};
        directoryTable.count = 1;
        directoryTable.at(1) = makeDefaultEntry();
    }
    void TearDown() override {
        // The hook captures local variables of the test by reference, so it must be gone before
        // anything else reads a key.
        ui::setKeyHook({});
        ui::resetKeyboard();
        pc::printer::openWith("none");
    }
};

TEST_F(PrinterOutput, EscAtTheOffLineBoxPrintsNothing) {
    // With "none" no printer is opened, and the status then reads as off line.
    ASSERT_FALSE(pc::printer::openWith("none"));
    std::string boxRow;
    // The box is off the screen again by the time printDirectory returns, so its text has to be
    // picked up while the key is being read.
    ui::setKeyHook([&](int&) {
        boxRow = ui::rowText(11);
        return ui::HookResult::Deliver;
    });
    // Scripted beforehand because checkPrinter waits for a key; ESC makes it give up, where
    // another key would bring the box back.
    ui::scriptKeys({ui::key::Esc});
    const ui::Screen before = ui::screen();
    printDirectory(hotKeyOf);
    EXPECT_NE(boxRow.find("THE PRINTER IS OFF LINE"), std::string::npos) << boxRow;
    // Equal cells show that the box was taken away and that no bottom line was left behind.
    EXPECT_EQ(ui::screen().cells, before.cells);
}

TEST_F(PrinterOutput, AReadyPrinterGetsThePrintoutUnchanged) {
    // The process id keeps test runs going on at the same time from sharing a file, and the
    // removal below clears one left by an earlier run.
    const std::string path = "/tmp/halverin-printout-" + std::to_string(::getpid());
    std::filesystem::remove(path);
    ASSERT_TRUE(pc::printer::openWith(path));
    printDirectory(hotKeyOf);
    // The printer is moved off the file before the file is read back.
    pc::printer::openWith("none");
    // Binary mode, so the CR LF pairs and control codes are compared byte for byte.
    std::ifstream in(path, std::ios::binary);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    // The table has not changed since, so building the text again gives what should have been
    // sent.
    EXPECT_EQ(printed, directoryPrintout(directoryTable, hotKeyOf));
}

}  // namespace
}  // namespace halverin
