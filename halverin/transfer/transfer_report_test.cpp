/*
 * Checks the wording of results, the handling of program output, the wrapping of long lines and
 * the detection of changed files. The first three work on plain values and need no screen or
 * running program. The last one takes real snapshots in a temporary directory, which it removes at
 * its end.
 */
#include "halverin/transfer/transfer_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace halverin {
namespace {

namespace fs = std::filesystem;

// The second case has 0.0 s, shown as such but reckoned as 0.1 for the rate. In the first, 300000
// / 1.4 / 1024 is 209.3, rounded to 209. The failed upload names no file, unlike the failed
// download.
TEST(TransferReport, ResultLines) {
    struct Case {
        TransferOutcome outcome;
        const char* line;
    };
    const Case cases[] = {
        {{"Zmodem", false, 0, {{"dl.bin", 300000}}, 1.4, ""}, "Zmodem download complete: dl.bin, 300 000 bytes, 1.4 s, 209 KB/s"},
        {{"Zmodem", false, 0, {{"a", 1024}, {"b", 1024}}, 0.0, ""}, "Zmodem download complete: a, b, 2 048 bytes, 0.0 s, 20 KB/s"},
        {{"Ymodem", true, 0, {{"up.txt", 5}}, 2.0, ""}, "Ymodem upload complete: up.txt, 5 bytes, 2.0 s, 0 KB/s"},
        {{"Zmodem", false, 2, {}, 3.0, "rz: Security Violation"}, "Zmodem download failed (exit 2): rz: Security Violation"},
        {{"Zmodem", false, 130, {{"dl.bin", 2200000}}, 9.0, ""},
         "Zmodem download failed (exit 130); partial file dl.bin, 2 200 000 bytes"},
        {{"Zmodem", true, 1, {{"up.txt", 5}}, 1.0, "sz: caught signal 2; exiting"},
         "Zmodem upload failed (exit 1): sz: caught signal 2; exiting"},
    };
    for (const Case& c : cases) EXPECT_EQ(resultLine(c.outcome), c.line);
    EXPECT_EQ(groupedNumber(0), "0");
    EXPECT_EQ(groupedNumber(999), "999");
    EXPECT_EQ(groupedNumber(1000), "1 000");
    EXPECT_EQ(groupedNumber(12345678), "12 345 678");
}

TEST(TransferReport, ProgramTextKeepsTheLastStateOfEachLine) {
    ProgramText text;
    addProgramText(text, "rz waiting to receive.\r\n");
    addProgramText(text, "Receiving: dl.bin\nBytes received:   1024/300000\rBytes recei");
    // The split inside "received" shows that state carries over between calls. Both counters are
    // 29 characters long, so nothing of the first remains. ESC and BEL are dropped, which leaves
    // the fourth line empty.
    addProgramText(text, "ved: 300000/300000\r\n\x1b\x07\r\n");
    ASSERT_EQ(text.lines.size(), 4u);
    EXPECT_EQ(text.lines[0], "rz waiting to receive.");
    EXPECT_EQ(text.lines[2], "Bytes received: 300000/300000");
    EXPECT_EQ(text.lines[3], "");
    // A progress counter written over is not a message.
    EXPECT_EQ(lastProgramLine(text), "Receiving: dl.bin");
    addProgramText(text, "rz: Security Violation");
    EXPECT_EQ(lastProgramLine(text), "rz: Security Violation");
    // The leading CR LF turns the error text into a finished message; the counter after it is
    // written over and so passed by.
    addProgramText(text, "\r\nBytes received:  4096/9999\rBytes received:  8192/9999");
    EXPECT_EQ(lastProgramLine(text), "rz: Security Violation");
    for (int i = 0; i < 100; ++i) addProgramText(text, "x\n");
    EXPECT_EQ(text.lines.size(), kProgramTextLines);
}

TEST(TransferReport, LongResultsWrapAtBlanks) {
    EXPECT_EQ(wrappedRows("short", 72), std::vector<std::string>{"short"});
    EXPECT_EQ(wrappedRows("aaa bbb ccc", 7), (std::vector<std::string>{"aaa bbb", "ccc"}));
    EXPECT_EQ(wrappedRows("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
}

TEST(TransferReport, ChangedFilesAreTheNewAndTheRewritten) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("report-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the next snapshot.
    auto write = [&](const char* name, const char* text) { std::ofstream(dir / name) << text; };
    write("kept", "same");
    write("grown", "a");
    const DirectoryState before = directoryState(dir.string());
    // Growing from 1 to 2 bytes makes the change visible even if both writes get the same time
    // stamp.
    write("grown", "ab");
    write("New.Bin", "new");
    write("sub/inner", "not listed");
    const std::vector<TransferredFile> changed = changedFiles(before, directoryState(dir.string()));
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].name, "New.Bin");
    EXPECT_EQ(changed[0].bytes, 3u);
    EXPECT_EQ(changed[1].name, "grown");
    EXPECT_EQ(changed[1].bytes, 2u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halverin
