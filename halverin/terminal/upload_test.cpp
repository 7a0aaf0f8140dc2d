#include "halverin/terminal/upload.h"

#include <gtest/gtest.h>

#include "halverin/terminal/capture.h"
#include "halverin/terminal/terminal_fixture.h"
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
    const std::string longLine(300, 'L');
    const Case cases[] = {
        {"lines and an empty line", "one\r\n\r\nthree\r\n", "one\r\rthree\r"},
        {"LF line ends, no final line end", "a\nb", "a\rb\r"},
        {"a line longer than 255 is cut", longLine + "\r\nnext\r\n", std::string(255, 'L') + "\rnext\r"},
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

TEST_F(Upload, EscStopsAfterTheCurrentLine) {
    writeFile("REPLY.TXT", "first line\r\nsecond line\r\nthird\r\n");
    // One key is read per character sent: the ESC comes in the middle of the second line.
    std::vector<int> keys{'R', 'E', 'P', 'L', 'Y', '.', 'T', 'X', 'T', 13};
    keys.insert(keys.end(), 13, 'x');
    keys.push_back(27);
    ui::scriptKeys(keys);
    uploadPreparedText();
    EXPECT_EQ(sent(), "first line\rsecond line\r");
    EXPECT_FALSE(session.preparedUploadRunning);
}

TEST_F(Upload, EchoShownAndCapturedWhileSending) {
    ASSERT_TRUE(openLog(false));
    ASSERT_TRUE(openCapture("UP.CAP"));
    session.echoOn = true;
    session.lineFeedsOn = true;
    writeFile("E.TXT", "hi\r\nyo\r\n");
    storeInRing("<>");  // the remote's output is shown one byte per sent character
    upload("E.TXT");
    EXPECT_EQ(ui::trimRight(ui::rowText(1)), "<h>i");  // each sent line on its own screen line
    EXPECT_EQ(ui::trimRight(ui::rowText(2)), "yo");
    closeCaptureAtEnd();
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
    EXPECT_EQ(sent(), "");
    EXPECT_FALSE(session.preparedUploadRunning);
}

}  // namespace
}  // namespace halverin
