/*
 * Tests script learning from its text rules up to whole calls on a simulated line. The rule tests
 * feed tables of input to the prompt and identity functions. The call tests schedule received text
 * and key presses, run a keyboard step that calls the recorder in the order it needs, and compare
 * the finished script byte for byte. Several then play the learnt script back to the same board
 * and check the bytes it sends. Configuration, session and learner are globals, so the tests set
 * the values they depend on.
 */
#include "halverin/script/learning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <sys/stat.h>

#include <deque>
#include <filesystem>

#include "halverin/testing/script_fixture.h"
#include "pc/dos/dos.h"

namespace halverin {
namespace {

using testing::FakeLine;
using testing::ScriptCallTest;

TEST(LearningRules, LongestDigitFreePart) {
    struct Case {
        std::string_view text;
        std::string_view part;
    };
    // Digits split the text and blanks stay in the pieces. "12:30 [42 left] Menu" gives ":", " ["
    // and " left] Menu", of which the last is longest. Text without a piece gives one blank rather
    // than an empty string.
    const Case cases[] = {
        {"You have 45 mins left, command:", " mins left, command:"},
        {"Name?", "Name?"},
        {"12:30 [42 left] Menu", " left] Menu"},
        {"ab1cd", "ab"},  // the first of equally long pieces
        {"1234", " "},
        {"", " "},
        {"9 to 5", " to "},
    };
    for (const Case& c : cases) EXPECT_EQ(longestDigitFreePart(c.text), c.part) << c.text;
}

TEST(LearningRules, HideIdentityOnlyForWholeWordsAsTypedAndNeverThePassword) {
    configuration = defaultConfiguration("/tmp/");
    configuration.userName = "HALAUD Q TESTER";
    session.currentPassword = "QZ8xwvpass";
    struct Case {
        std::string_view reply;
        std::optional<std::string> recorded;
    };
    // The password is checked first, and then the full name is tried before its single words, or
    // the first case would come out as "*FIRST Q *LAST". Words end at blanks only, so "TESTERS,"
    // and "HALAUD." keep their punctuation and match nothing.
    const Case cases[] = {
        {"HALAUD Q TESTER", "*NAME"},
        {"HALAUD", "*FIRST"},
        {"TESTER", "*LAST"},  // the last word, as the script replays *LAST
        {"Q", "Q"},           // the middle word is no variable
        {"echo q", "echo q"},
        {"halaud q tester", "halaud q tester"},  // another case replays as typed
        {"TESTERS, HALAUD.", "TESTERS, HALAUD."},  // not whole words
        {"hello HALAUD Q TESTER and TESTER", "hello *NAME and *LAST"},
        {"QZ8xwvpass", "*PASSWORD"},
        {"QZ8XWVPASS", std::nullopt},  // the password in another case
        {"my QZ8xwvpass", std::nullopt},
        {"guest", "guest"},
    };
    for (const Case& c : cases) EXPECT_EQ(hideIdentity(c.reply), c.recorded) << c.reply;
    // An empty password must switch the password check off, since an empty string is found in any
    // text and every reply would be withheld.
    session.currentPassword.clear();
    configuration.userName = "";
    EXPECT_EQ(hideIdentity("anything#"), "anything#") << "empty name and password hide nothing";
}

TEST(LearningRules, PromptFromScreen) {
    struct Case {
        std::string_view name;
        std::vector<std::pair<int, std::string_view>> rows;
        int column;
        int row;
        std::string_view prompt;
    };
    // The character under the cursor is not part of the prompt: at column 14 the first 13 columns
    // count, which leaves out "typed". In the third case row 3 is passed over because "x" is
    // shorter than 2 characters.
    const Case cases[] = {
        {"text before the cursor", {{5, "  Your name? typed"}}, 14, 5, "Your name?"},
        {"cursor in column 1: the whole row", {{5, "  Main menu  "}}, 1, 5, "Main menu"},
        {"empty: the nearest row above with 2 characters", {{2, "Password:"}, {3, "x"}}, 1, 4, "Password:"},
        {"nothing above", {{1, "x"}}, 1, 3, " "},
    };
    for (const Case& c : cases) {
        ui::resetVideo();
        for (const auto& [row, text] : c.rows) ui::writeText(1, row, 7, text);
        ui::setCursor(c.column, c.row);
        EXPECT_EQ(promptFromScreen(), c.prompt) << c.name;
    }
}

// A board that echoes what is typed and shows its next prompt after Enter.
struct EchoBoard {
    std::deque<std::string> prompts;
    std::string hotKeyScreen;  // shown after a single key when not empty
    void attach(FakeLine& wire) {
        // The callback holds a pointer to this board, so the board must outlive any sending on the
        // line.
        wire.onTransmit = [this](FakeLine& l, std::uint8_t byte) {
            if (byte == '\r') {
                l.queue("\r\n");
                if (!prompts.empty()) {
                    l.queue(prompts.front());
                    prompts.pop_front();
                }
                return;
            }
            l.queue(std::string(1, static_cast<char>(byte)));
            // The hot key screen waits until the last prompt has been taken from the queue;
            // otherwise each letter of a name or password would bring it up.
            if (!hotKeyScreen.empty() && prompts.empty()) l.queue(hotKeyScreen);
        };
    }
};

class Learning : public ScriptCallTest {
protected:
    void SetUp() override {
        ScriptCallTest::SetUp();
        path = dir + "BOARD.SPT";
    }
    // The connected session's keyboard step with its recording.
    void keyboardStep() {
        // This order matters. The check before the key runs even when no key waits, because that
        // is how a reply the board has moved on from gets closed. The key is recorded before it is
        // sent, so its echo cannot change the prompt being read, and the cursor row is saved last
        // for the next step to compare with.
        const bool waiting = ui::keyPressed();
        recordBeforeKeyRead(waiting);
        if (!waiting) return;
        const int key = ui::readKey();
        recordKey(key);
        if (!session.interceptedKeys.test(static_cast<std::size_t>(key))) serialSendByte(static_cast<std::uint8_t>(key));
        recordAfterKeySent();
    }
    void typeAt(pc::clock::Ms offsetMs, std::string_view text) {
        typeAt(offsetMs, std::vector<int>(text.begin(), text.end()));
    }
    void typeAt(pc::clock::Ms offsetMs, std::vector<int> keys) {
        // The keys are captured by value because the callback runs later, after this call has
        // returned.
        wire->at(pc::clock::readMs() + offsetMs, [keys](FakeLine&) { ui::scriptKeys(keys); });
    }
    void runFor(pc::clock::Ms ms) {
        const pc::clock::Ms until = pc::clock::nowMs() + ms;
        while (pc::clock::nowMs() < until) {
            // Receiving comes first, so a prompt that has arrived is on the screen before a key is
            // read as its answer.
            receiveStep();
            keyboardStep();
            pc::waitMs(50);
        }
    }
    // The next call: the learnt script answers the board that greets with text, nobody typing.
    void replay(const std::string& text, pc::clock::Ms ms) {
        ui::resetVideo();
        // Throws away the bytes sent while learning, so that a later takeSent() returns those of
        // the replay alone.
        takeSent();
        sendAt(500, text);
        ASSERT_TRUE(startScript(path));
        scriptStep();
        runScript(ms);
    }
    std::string learnt() const { return readFile(path); }
    // Ends learning where the result does not matter; the tests judge the file instead.
    static void finish() {
        std::string fileName;
        closeLearning(fileName);
    }
    std::string path;
};

TEST_F(Learning, RecordsALogOnAndTheNextCallRunsIt) {
    EchoBoard board;
    board.prompts = {"Password: ", "You have 45 minutes left. Command: "};
    board.hotKeyScreen = "\r\nGoodbye!\r\n";
    board.attach(*wire);
    // The explicit length of 12 keeps the two trailing NUL characters in the name, which must not
    // reach the script's comment line.
    ASSERT_TRUE(startLearning(path, std::string("TEST BOARD\0\0", 12)));
    EXPECT_TRUE(session.learning);
    sendAt(500, "Welcome\r\nYour name? ");
    typeAt(3000, "John Smith\r");
    typeAt(6000, "Secret\r");
    typeAt(9000, "g");
    runFor(12000);
    std::string fileName;
    EXPECT_TRUE(closeLearning(fileName));
    EXPECT_EQ(fileName, "BOARD.SPT");
    EXPECT_FALSE(session.learning);
    // Enter is recorded as "#". The last reply has none: the goodbye screen moves the cursor to
    // another row after "g", and the next keyboard step closes the reply.
    EXPECT_EQ(learnt(),
              ";Script file for TEST BOARD\r\n\r\n"
              "RECEIVE \"Your name?\"\r\nSEND \"*NAME#\"\r\n\r\n"
              "RECEIVE \"Password:\"\r\nSEND \"*PASSWORD#\"\r\n\r\n"
              "RECEIVE \" minutes left. Command:\"\r\nSEND \"g\"\r\n\r\n");
    // The first letter is left out so that the password is found whether or not it starts with a
    // capital.
    EXPECT_EQ(learnt().find("ecret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The owner-only mode is given to the temporary file and has to survive the rename.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next call: the script answers the same board with nobody typing.
    board.prompts = {"Password: ", "You have 44 minutes left. Command: "};
    // The board now says 44 minutes instead of 45. The learnt prompt starts after the digits, so
    // it still matches.
    replay("Welcome\r\nYour name? ", 30000);
    EXPECT_FALSE(script.running);
    EXPECT_EQ(takeSent(), "John Smith\rSecret\rg");
    EXPECT_EQ(errors(), "");
}

TEST_F(Learning, ReplaysExactlyWhatWasTypedAndKeepsThePasswordOut) {
    configuration.userName = "HALAUD Q TESTER";
    session.currentPassword = "QZ8xwvpass";
    EchoBoard board;
    board.prompts = {"Password: ", "Again: ", "Command: "};
    board.attach(*wire);
    ASSERT_TRUE(startLearning(path, "Q"));
    EXPECT_FALSE(std::filesystem::exists(path)) << "the script takes its name only when it is whole";
    sendAt(500, "Your name? ");
    typeAt(2000, "echo q\r");
    typeAt(4000, "QZ8xwvpass\r");
    typeAt(6000, "QZ8XWVPASS\r");
    typeAt(8000, "TESTER\r");
    runFor(10000);
    finish();
    // The third reply is the password in another case: its RECEIVE line stays, but a comment takes
    // the place of the SEND line.
    EXPECT_EQ(learnt(),
              ";Script file for Q\r\n\r\n"
              "RECEIVE \"Your name?\"\r\nSEND \"echo q#\"\r\n\r\n"
              "RECEIVE \"Password:\"\r\nSEND \"*PASSWORD#\"\r\n\r\n"
              "RECEIVE \"Again:\"\r\n" + std::string(kReplyWithheldLine) + "\r\n\r\n"
              "RECEIVE \"Command:\"\r\nSEND \"*LAST#\"\r\n\r\n");
    EXPECT_EQ(ui::upperCase(learnt()).find("Z8XWVPASS"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path + ".NEW"));

    board.prompts = {"Password: ", "Again: ", "Command: "};
    replay("Your name? ", 60000);
    const std::string sent = takeSent();
    // Only the start is compared, because the script has no answer for "Again:" and the board
    // shows its next prompt only after an Enter.
    EXPECT_TRUE(sent.starts_with("echo q\rQZ8xwvpass\r")) << sent;
}

TEST_F(Learning, CaretsInPromptsAndRepliesReplayAsCarets) {
    EchoBoard board;
    board.prompts = {"Done. "};
    board.attach(*wire);
    ASSERT_TRUE(startLearning(path, "X"));
    sendAt(100, "Keys ^C or ^^: ");
    typeAt(1000, "a^b\r");
    runFor(3000);
    finish();
    // Each caret is doubled on writing, so "^^" becomes "^^^^"; the replay below shows that one
    // "^" goes out again for "a^^b".
    EXPECT_EQ(learnt(), ";Script file for X\r\n\r\nRECEIVE \"Keys ^^C or ^^^^:\"\r\nSEND \"a^^b#\"\r\n\r\n");

    replay("Keys ^C or ^^: ", 10000);
    EXPECT_FALSE(script.running);
    EXPECT_EQ(takeSent(), "a^b\r");
    EXPECT_EQ(errors(), "");
}

TEST_F(Learning, LatePromptsAndCommandKeys) {
    // The keys come after 90 seconds, which is over this limit, so the line written is 90 plus the
    // margin of 5. The intercepted key opens no reply and does not restart the pause, which is why
    // "a" writes a second WAIT 95.
    configuration.scriptTimeout = 60;
    EchoBoard board;
    board.attach(*wire);
    ASSERT_TRUE(startLearning(path, "X"));
    sendAt(100, "Name: ");
    // ALT-K (intercepted) first: no RECEIVE line for it; a mouse key is no part of the reply.
    typeAt(90000, std::vector<int>{165, 'a', ui::key::MouseUp, '\r'});
    runFor(95000);
    finish();
    // Each key read after the pause while no reply is open writes the WAIT line.
    EXPECT_EQ(learnt(), ";Script file for X\r\n\r\nWAIT 95\r\nWAIT 95\r\nRECEIVE \"Name:\"\r\nSEND \"a#\"\r\n\r\n");
}

TEST_F(Learning, EchoedReplyTheRemoteMovesOnFromIsClosedWithoutEnter) {
    // The board echoes and moves to a new line itself after one key.
    wire->onTransmit = [](FakeLine& l, std::uint8_t byte) {
        l.queue(std::string(1, static_cast<char>(byte)) + "\r\nMore? ");
    };
    ASSERT_TRUE(startLearning(path, "X"));
    sendAt(100, "Continue [Y,n]? ");
    typeAt(2000, "Y");
    // Runs past the key at 2000 ms so that the row change closes the first pair before Enter is
    // typed. Enter then answers "More?" with an empty reply, recorded as "#" alone.
    runFor(4000);
    typeAt(100, "\r");
    runFor(1000);
    finish();
    EXPECT_EQ(learnt(),
              ";Script file for X\r\n\r\nRECEIVE \"Continue [Y,n]?\"\r\nSEND \"Y\"\r\n\r\n"
              "RECEIVE \"More?\"\r\nSEND \"#\"\r\n\r\n");
}

TEST_F(Learning, OpenReplyAtTheEndStaysAsWritten) {
    ASSERT_TRUE(startLearning(path, "X"));
    sendAt(100, "Name: ");
    // No Enter follows and the cursor has to stay on its row, so the reply is still open at the
    // end. Closing writes its RECEIVE line and the opening of SEND, but not the collected "half".
    typeAt(1000, "half");
    runFor(2000);
    finish();
    EXPECT_EQ(learnt(), ";Script file for X\r\n\r\nRECEIVE \"Name:\"\r\nSEND \"");
}

TEST_F(Learning, FilesThatCannotBeWritten) {
    // Cannot be created: error 19 with the path, no learning.
    const std::string missing = dir + "NODIR/BOARD.SPT";
    EXPECT_FALSE(startLearning(missing, "X"));
    EXPECT_FALSE(session.learning);
    EXPECT_NE(errors().find("CANNOT CREATE " + missing), std::string::npos) << errors();

    // A write that fails: error 26 with the file name, learning stops.
    ASSERT_TRUE(startLearning(path, "X"));
    // Set after learning has started, so the heading lines are written and the first failure is
    // the RECEIVE line when Enter completes the reply. Matching part of the name also catches the
    // ".NEW" file that is really being written.
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string& file, std::size_t*) {
        return op == pc::dos::Op::Write && file.find("BOARD.SPT") != std::string::npos ? 28 : 0;  // ENOSPC
    });
    sendAt(100, "Name: ");
    typeAt(1000, "a\r");
    runFor(2000);
    // The hook is global and is removed before the checks, so that later file writes work again.
    pc::dos::setFaultHook({});
    EXPECT_FALSE(session.learning);
    EXPECT_NE(errors().find("CANNOT WRITE TO BOARD.SPT"), std::string::npos) << errors();
    EXPECT_FALSE(std::filesystem::exists(path)) << "no cut script is left to run";
    EXPECT_FALSE(std::filesystem::exists(path + ".NEW"));
    std::string fileName;
    // The failed write has already closed and reset the file, so closing finds no open descriptor
    // and reports success.
    EXPECT_TRUE(closeLearning(fileName)) << "nothing left to close";
}

}  // namespace
}  // namespace halverin
