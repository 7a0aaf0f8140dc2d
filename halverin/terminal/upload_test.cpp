/*
 * Runs the whole upload path, from the typed file name to the bytes on a fake line, and checks
 * what was sent, shown, logged and captured. An upload call blocks until the file is done or
 * stopped, so the name's keys and the midway events queued with wire->at are set up before it. The
 * log and the capture file are closed before they are read back.
 */
#include "halverin/terminal/upload.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "halverin/session_tools/capture.h"
#include "halverin/terminal/command_keys.h"
#include "halverin/testing/terminal_fixture.h"
#include "ui/text.h"

namespace halverin {
namespace {

class Upload : public testing::TerminalScreenTest {
protected:
    // ALT-U's name window answered with name and ENTER.
    void upload(std::string_view name) {
        std::vector<int> keys(name.begin(), name.end());
        keys.push_back(13);
        ui::scriptKeys(keys);
        uploadPreparedText();
        EXPECT_FALSE(session.preparedUploadRunning);
    }
};

TEST_F(Upload, LinesSentAsTyped) {
    struct Case {
        std::string_view what;
        std::string file;
        std::string sent;
    };
    // sendLines adds a CR to every line it reads, so "a\nb" leaves as a, CR, b, CR. The 1Bh in the
    // binary case comes from the file, not the keyboard, so it is sent and stops nothing.
    const Case cases[] = {
        {"lines and an empty line", "one\r\n\r\nthree\r\n", "one\r\rthree\r"},
        {"LF line ends, no final line end", "a\nb", "a\rb\r"},
        {"binary bytes pass unchanged", std::string("\x01\x80\xff\x1b[0m\r\n", 9), std::string("\x01\x80\xff\x1b[0m\r", 8)},
        {"an empty file sends nothing", "", ""},
    };
    for (const Case& c : cases) {
        wire->sent.clear();
        writeFile("MSG.TXT", c.file);
        upload("msg.txt");  // looked up in the upload path, whatever the case
        EXPECT_EQ(sent(), c.sent) << c.what;
    }
}

// The file of count lines "line NN" followed by filler to 50 characters.
std::string numberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        // The LF is not sent, so each line makes 51 bytes on the wire.
        line.resize(50, '.');
        text += line + "\r\n";
    }
    return text;
}

TEST_F(Upload, EscStopsAfterTheLineBeingSentAndOtherKeysWaitForTheEnd) {
    // Forty lines at 2400 bit/s take 8.5 s; ESC comes after one second,
    // with an ordinary key typed just before it.
    writeFile("REPLY.TXT", numberedLines(40));
    // At 10 bits a byte the line carries 240 bytes a second, about 4.7 lines, so ESC arrives while
    // the fifth is leaving. sendLines waits for an empty ring before each line, which holds the
    // sixth back.
    wire->at(pc::clock::nowMs() + 1000, [](testing::FakeLine&) { ui::scriptKeys({'x', 27}); });
    ASSERT_TRUE(openLog(false));
    upload("REPLY.TXT");
    const std::string out = sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\r') << "the line and its CR are sent whole";
    const auto lines = std::count(out.begin(), out.end(), '\r');
    EXPECT_GE(lines, 4);
    EXPECT_LE(lines, 6) << "stopped where the line was, not a ring's length later";
    EXPECT_EQ(out.find('x'), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    ASSERT_TRUE(ui::keyPressed());
    EXPECT_EQ(ui::readKey(), 'x') << "kept for after the upload";
    closeLog();
    const std::string log = readFile("HALVERIN.LOG");
    EXPECT_NE(log.find(" Upload of prepared text file REPLY.TXT stopped with ESC."), std::string::npos) << log;
    EXPECT_EQ(log.find(" Uploaded prepared text file"), std::string::npos);
}

TEST_F(Upload, EscAnsweredWhileThePeerDoesNotRead) {
    // The remote holds CTS off: nothing leaves once the ring is full.
    serialSetHandshaking(2);
    wire->modemLines.clearToSend = false;
    writeFile("BIG.TXT", numberedLines(200));
    const pc::clock::Ms escAt = pc::clock::nowMs() + 2000;
    // With nothing leaving, waitForRoom loops and looks at the keys at least every 100 ms, well
    // inside the 1000 ms allowed below.
    wire->at(escAt, [](testing::FakeLine&) { ui::scriptKeys({27}); });
    std::string barDuringUpload;
    wire->at(escAt - 200, [&](testing::FakeLine&) { barDuringUpload = ui::rowText(25); });
    // F1 is answered while the upload waits.
    static pc::clock::Ms helpAt = 0;
    // A static keeps its value when the test is repeated in one process; the lambda can write it
    // without a capture.
    helpAt = 0;
    commandKeyCallSites.showHelpPage = [](HelpScreen) { helpAt = pc::clock::nowMs(); };
    const pc::clock::Ms f1At = escAt - 1000;
    wire->at(f1At, [](testing::FakeLine&) { ui::scriptKeys({ui::key::F1}); });
    upload("BIG.TXT");
    // Also fails if help never appeared, since helpAt would still be 0.
    EXPECT_GE(helpAt, f1At);
    EXPECT_LT(helpAt - f1At, 1000) << "F1 answered during the upload";
    EXPECT_LT(pc::clock::nowMs() - escAt, 1000) << "ESC answered at once";
    EXPECT_NE(barDuringUpload.find("09:05:08"), std::string::npos) << "the status bar clock runs: " << barDuringUpload;
    EXPECT_FALSE(ui::keyPressed()) << "nothing left over";
}

TEST_F(Upload, AltHDuringTheUploadHangsUpAndEndsIt) {
    serialSetHandshaking(2);
    wire->modemLines.clearToSend = false;
    writeFile("BIG.TXT", numberedLines(200));
    ASSERT_TRUE(openLog(false));
    const pc::clock::Ms altHAt = pc::clock::nowMs() + 2000;
    // The hang-up happens inside lookAround; waitForRoom then finds the line offline with no ESC
    // seen, and that ending is logged as not completed.
    wire->at(altHAt, [](testing::FakeLine&) { ui::scriptKeys({163, 'y'}); });
    upload("BIG.TXT");
    EXPECT_EQ(hangUps, 1);
    EXPECT_LT(pc::clock::nowMs() - altHAt, 1000);
    closeLog();
    EXPECT_NE(readFile("HALVERIN.LOG").find(" Upload of prepared text file BIG.TXT not completed."), std::string::npos);
}

TEST_F(Upload, EveryByteSentAndCutLinesCounted) {
    session.statusBarShown = true;
    ASSERT_TRUE(openLog(false));
    const std::string binary("\x01\x1a\x02\x00\xff\r\nafter\r\n", 14);
    // 300 L lose 45 characters and 256 M, the shortest length that is cut, lose one, so two lines
    // are counted.
    writeFile("BIN.TXT", binary + std::string(300, 'L') + "\r\n" + std::string(256, 'M') + "\r\nend");
    upload("BIN.TXT");
    EXPECT_EQ(sent(), std::string("\x01\x1a\x02\x00\xff\rafter\r", 12) + std::string(255, 'L') + "\r" +
                          std::string(255, 'M') + "\rend\r");
    EXPECT_NE(ui::rowText(25).find("2 LINES LONGER THAN 255 CHARACTERS CUT"), std::string::npos) << ui::rowText(25);
    // A name without an extension is logged with a dot added, NOTE as "NOTE."
    writeFile("NOTE", "x\r\n");
    upload("NOTE");
    closeLog();
    const std::string log = readFile("HALVERIN.LOG");
    EXPECT_NE(log.find(" Uploaded prepared text file BIN.TXT\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Uploaded prepared text file NOTE.\r\n"), std::string::npos) << log;
}

TEST_F(Upload, EchoShownAndCapturedWhileSending) {
    ASSERT_TRUE(openLog(false));
    ASSERT_TRUE(openCapture("UP.CAP"));
    session.echoOn = true;
    session.lineFeedsOn = true;
    writeFile("E.TXT", "hi\r\nyo\r\n");
    // lookAround runs before each character is sent, so < is shown before h is echoed and > before
    // i, giving "<h>i".
    storeInRing("<>");  // the remote's output is shown one byte per sent character
    upload("E.TXT");
    EXPECT_EQ(ui::trimRight(ui::rowText(1)), "<h>i");  // each sent line on its own screen line
    EXPECT_EQ(ui::trimRight(ui::rowText(2)), "yo");
    closeCaptureAtEnd();
    // Ten bytes are 4 for "<h>i", 2 for yo and two CR LF pairs.
    EXPECT_EQ(readFile("UP.CAP").substr(0, 10), "<h>i\r\nyo\r\n");
    closeLog();
    EXPECT_NE(readFile("HALVERIN.LOG").find(" Uploaded prepared text file E.TXT"), std::string::npos);
}

TEST_F(Upload, MissingFileAndEscapeSendNothing) {
    upload("NONE.TXT");
    EXPECT_NE(readFile("HALVERIN.ERF").find("#15 - TEXT FILE NONE.TXT DOES NOT EXIST!"), std::string::npos);
    ui::scriptKeys({27});
    uploadPreparedText();
    ui::scriptKeys({13, 27});  // an empty name opens the picker, left with ESC
    uploadPreparedText();
    // Nothing clears the sent bytes in between, so this covers all three attempts.
    EXPECT_EQ(sent(), "");
    EXPECT_FALSE(session.preparedUploadRunning);
}

}  // namespace
}  // namespace halverin
