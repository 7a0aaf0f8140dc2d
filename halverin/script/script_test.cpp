#include "halverin/script/script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "halverin/messages/errors.h"
#include "halverin/testing/script_fixture.h"
#include "pc/devices/speaker.h"

namespace halverin {
namespace {

using testing::FakeLine;
using testing::ScriptCallTest;

// Lines that select nothing must give start, the state that makes the interpreter pass over them.
// "REC " has a blank where RECE needs its E, and a leading blank, tab or semicolon pushes the
// command out of the first four characters.
TEST(ScriptLines, CommandIsChosenByTheFirstFourCharacters) {
    struct Case {
        std::string_view line;
        ScriptState state;
    };
    const Case cases[] = {
        {"UPLOAD \"X\"", ScriptState::upload}, {"download", ScriptState::download},
        {"RECEIVE \"a\"", ScriptState::receive}, {"rece x", ScriptState::receive},
        {"Receptionist", ScriptState::receive},  // any word starting with the prefix
        {"SEND \"a\"", ScriptState::send},       {"WAIT 5", ScriptState::wait},
        {"DELETE x", ScriptState::deleteFile},   {"CAPTURE ON", ScriptState::capture},
        {"SOUND OFF", ScriptState::sound},       {"HANGUP", ScriptState::hangUp},
        {"MINIMUM 9600", ScriptState::minimum},  {"PAUSE 3", ScriptState::pause},
        {"BEEP", ScriptState::beep},             {"REC \"a\"", ScriptState::start},
        {"; SEND \"a\"", ScriptState::start},    {" SEND \"a\"", ScriptState::start},
        {"", ScriptState::start},                {"FOO bar", ScriptState::start},
        {"\tSEND", ScriptState::start},
    };
    for (const Case& c : cases) EXPECT_EQ(commandOfLine(c.line), c.state) << c.line;
}

// The expected values depend on the order of the rules: quotes go before the variables are
// replaced, and the modem conversion comes last, turning # into CR, ^[ into ESC and ^^ into a
// single ^.
TEST(ScriptLines, ArgumentProcessing) {
    configuration = defaultConfiguration("/tmp/");
    configuration.userName = "John Q Smith";
    session.currentPassword = "pw";
    struct Case {
        std::string_view line;
        std::string_view argument;
        bool keepFirstWord = false;
    };
    const Case cases[] = {
        {"SEND \"guest#\"", "guest\r"},
        {"SEND \"guest\"", "guest"},
        {"SEND 'guest'", "guest"},
        {"SEND \"guest'", "\"guest'"},  // quotes must match
        {"  SEND   \"two words\"  ", "two words"},
        {"SEND \"*name#\"", "John Q Smith\r"},
        {"SEND *First *LAST *PassWord", "John Smith pw"},
        {"SEND \" \"", " "},            // a single blank is kept
        {"SEND \"  x  \"", "x"},        // otherwise the quotes' inside is trimmed
        {"HANGUP", "HANGUP"},           // a line without a blank keeps its text
        {"SEND \"^[[0m^^\"", "\x1b[0m^"},
        {"SEND \"a#b\"", "a\rb"},
        {"SEND \"\"", ""},
        {"SEND \"", ""},
        {"hello world#", "hello world\r", true},  // typed text keeps its first word
    };
    for (const Case& c : cases) EXPECT_EQ(processArgument(c.line, c.keepFirstWord), c.argument) << c.line;
}

class MatchWindow : public ScriptCallTest {};

TEST_F(MatchWindow, PromptsSplitAcrossReceiveStepsAndHashAsReturn) {
    // This RECEIVE is not matched by any case, so the script keeps running and the window keeps
    // being fed through the whole table.
    start("RECEIVE \"zzz never\"\r\n");
    struct Case {
        std::string_view name;
        std::vector<std::string> pieces;  // one receive step each
        std::string_view wanted;
        bool found;
    };
    const Case cases[] = {
        {"split over three steps", {"Your Na", "me", "? "}, "Name?", true},
        {"case-sensitive", {"your name?"}, "Name?", false},
        {"hash in the text matches a received CR", {"Enter\r\n"}, "Enter\r", true},
        {"a received hash matches CR", {"Menu #"}, "Menu \r", true},
        {"a line feed never enters the window", {"a\r\nb"}, "a\rb", true},
        {"control codes other than BS and CR are dropped", {"x\x07\x08y"}, "x\by", true},
        {"ANSI sequences are not fed", {"\x1b[1mBold\x1b[0m"}, "Bold", true},
    };
    session.displayType = DisplayType::ansi;
    for (const Case& c : cases) {
        // Without this, text left by an earlier case could satisfy the next one.
        resetMatchWindow();
        for (const std::string& piece : c.pieces) {
            receive(piece);
            scriptStep();
        }
        EXPECT_EQ(matchWindowHolds(c.wanted), c.found) << c.name;
    }
}

TEST_F(MatchWindow, KeepsTheLast255CharactersAndOnlyWhileAScriptRuns) {
    for (char c : std::string("lost")) feedMatchWindow(static_cast<std::uint8_t>(c));
    EXPECT_FALSE(matchWindowHolds("lost")) << "no script runs";
    start("RECEIVE \"never\"\r\n");
    feedConnectMessage("CONNECT 2400");
    EXPECT_TRUE(matchWindowHolds("CONNECT 2400"));
    // 250 x and "tail" make 254 characters, which leaves room for one older character, the last 0
    // of 2400. With that 0 the text is 255 long and found; with both zeros it is 256 and cannot
    // fit.
    for (char c : std::string(250, 'x') + "tail") feedMatchWindow(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(matchWindowHolds("0" + std::string(250, 'x') + "tail"));
    EXPECT_FALSE(matchWindowHolds("00" + std::string(250, 'x') + "tail"));
}

// A board that answers each line the program sends (up to CR) from a table.
void answerLines(FakeLine& wire, std::map<std::string, std::string> replies) {
    // The collected line is held by a shared pointer because the callback outlives this function.
    // A line is looked up only at its CR and then cleared, so text sent without a CR gets no
    // reply, nor does a line missing from the table.
    auto typed = std::make_shared<std::string>();
    wire.onTransmit = [typed, replies](FakeLine& l, std::uint8_t byte) {
        if (byte != '\r') {
            *typed += static_cast<char>(byte);
            return;
        }
        auto it = replies.find(*typed);
        if (it != replies.end()) l.queue(it->second);
        typed->clear();
    };
}

class Interpreter : public ScriptCallTest {};

// The user name and password come from the fixture. The last SEND has no #, so a bare G goes out,
// and the count of 10 includes the comment and the three blank lines.
TEST_F(Interpreter, LogsOnAgainstABoardAndEndsAtTheEndOfTheFile) {
    answerLines(*wire, {{"John Smith", "\r\nPassword: "}, {"Secret", "\r\nMain menu [N]ews [G]oodbye: "}});
    sendAt(300, "Welcome!\r\nYour name? ");
    start(
        ";Script file for TEST BOARD\r\n\r\nRECEIVE \"name? \"\r\nSEND \"*NAME#\"\r\n\r\n"
        "RECEIVE \"Password: \"\r\nSEND \"*PASSWORD#\"\r\n\r\nRECEIVE \"[G]oodbye: \"\r\nSEND \"G\"\r\n");
    runScript(60000);
    EXPECT_FALSE(script.running);
    EXPECT_FALSE(session.scriptRunning);
    EXPECT_EQ(takeSent(), "John Smith\rSecret\rG");
    EXPECT_EQ(script.lineNumber, 10u);
    EXPECT_EQ(errors(), "");
    EXPECT_TRUE(logLines.empty());
}

// After start the comment is current; the four steps then move on to the blank line, the indented
// SEND, FOO and finally the real SEND, which is read but not yet performed. The fifth step sends
// "a", finds the end of the file and stops the script.
TEST_F(Interpreter, SkippedLinesCostOnePassEach) {
    start("; a comment\r\n\r\n SEND \"indented\"\r\nFOO \"unknown\"\r\nSEND \"a\"\r\n");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(script.state, ScriptState::start) << "line " << script.lineNumber;
        scriptStep();
    }
    EXPECT_EQ(script.state, ScriptState::send);
    EXPECT_EQ(takeSent(), "");
    scriptStep();
    EXPECT_EQ(takeSent(), "a");
    EXPECT_FALSE(script.running);
}

TEST_F(Interpreter, WaitChangesOnlyTheNextReceive) {
    // The first prompt comes after 100 s (within WAIT 120), the second never:
    // its default time-out of 20 s ends in the smart guess.
    sendAt(100000, "First: ");
    start("WAIT 120\r\nRECEIVE \"First: \"\r\nRECEIVE \"Second: \"\r\n");
    pc::clock::Ms guessMs = 0;
    const pc::clock::Ms startMs = pc::clock::nowMs();
    // The first prompt matches at about 100 s, which puts the time-out back to 20 s. The second
    // RECEIVE then gives up at its 21st second, near 121 s, and the pass that sends the guess also
    // shows the message for 2 s, so about 123 s is measured.
    while (script.running && guessMs == 0 && pc::clock::nowMs() - startMs < 200000) {
        pass();
        if (!wire->sent.empty()) guessMs = pc::clock::nowMs() - startMs;
        pc::waitMs(100);
    }
    EXPECT_EQ(script.lineNumber, 3u);
    EXPECT_EQ(takeSent(), "\r");  // nothing on the screen asks anything: Enter
    EXPECT_GE(guessMs, 120000);
    EXPECT_LE(guessMs, 124000);  // the guess message shows for 2 s
    EXPECT_EQ(script.receiveTimeout, 20u);

    // Without the WAIT, the first prompt is guessed at after the default.
    script = ScriptInterpreter{};
    session.smartGuess = false;
    // The WAIT is already read, so one step performs it. The RECEIVE it reads next has not run
    // yet, and the fallback for "x" is still in place.
    start("WAIT x\r\nRECEIVE \"First: \"\r\n");
    scriptStep();
    EXPECT_EQ(script.receiveTimeout, kWaitNotANumberSeconds);
}

// The guess gets no reply from the board, so the wait after it runs out as well. SEND "X" is never
// reached, and without the auto dialler the call is not hung up.
TEST_F(Interpreter, FirstTimeOutGuessesSecondEndsTheScript) {
    // The board asks something the script does not expect.
    sendAt(100, "\r\nDo you want to read new mail now (Y/n)? ");
    start("RECEIVE \"Main menu\"\r\nSEND \"X\"\r\n");
    runScript(200000);
    EXPECT_FALSE(script.running);
    EXPECT_EQ(takeSent(), "N\r") << "one guess, nothing else sent";
    EXPECT_NE(errors().find("ERROR #2 - SCRIPT FILE TIME OUT! - SCRIPT FILE ABORTED!"), std::string::npos) << errors();
    EXPECT_EQ(hangUps, 0);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(Interpreter, SecondTimeOutUnderTheAutoDiallerHangsUpAndLeavesTheMarker) {
    autoDiallerSession = true;
    start("RECEIVE \"never\"\r\n");
    const pc::clock::Ms ran = runScript(200000);
    EXPECT_FALSE(script.running);
    EXPECT_EQ(hangUps, 1);
    EXPECT_EQ(script.argument, kAutoScriptTimeout);
    EXPECT_NE(errors().find("ERROR #6 - SCRIPT FILE TIMED OUT ON AUTO DIALLER!"), std::string::npos) << errors();
    // Two default time-outs of 20 s, each ending after the 21st second, the
    // 2 s guess message and the 4 s error message.
    EXPECT_GE(ran, 48000);
    // The sum is 21 + 2 + 21 + 4 = 48 s, the lower bound; the upper one leaves 2 s of room.
    EXPECT_LE(ran, 50000);
}

TEST_F(Interpreter, PromptAfterAGuessIsLoggedWithTheLineNumber) {
    answerLines(*wire, {{"N", "\r\nMain menu: "}});
    sendAt(100, "Read your mail (Y/N)? ");
    start("; comment\r\n\r\nRECEIVE \"Main menu: \"\r\nSEND \"G#\"\r\n");
    runScript(100000);
    EXPECT_EQ(takeSent(), "N\rG\r");
    ASSERT_EQ(logLines.size(), 2u);
    EXPECT_EQ(logLines[0], " WARNING : Unexpected prompt received, at script line ");
    EXPECT_EQ(logLines[1], "           number 3. Smart script interpreter enabled.");
    EXPECT_FALSE(session.smartGuess);
    EXPECT_EQ(errors(), "");
}

TEST_F(Interpreter, CaptureOnAndOff) {
    // The call sites are plain function pointers, so the lambdas cannot capture and must reach
    // static variables. These outlive the test and are therefore cleared first.
    static std::vector<std::string> opened;
    static int closes;
    opened.clear();
    closes = 0;
    scriptCallSites.captureOn = [](std::string_view path) {
        opened.emplace_back(path);
        session.captureState = 1;  // any state but off
    };
    scriptCallSites.captureOff = [] {
        ++closes;
        session.captureState = kCaptureOff;
    };
    struct Case {
        std::string_view line;
        std::string_view file;  // in the program path; empty: nothing opened
    };
    const Case cases[] = {
        {"CAPTURE ON C:\\MAIL\\NEWS.TXT", "NEWS.CAP"},
        {"CAPTURE ON", "HALVERIN.CAP"},
        {"capture on \"mail/today.log\"", "today.CAP"},
        {"CAPTURE ON longername1234", "longerna.CAP"},
        {"CAPTURE ON *?<>|", "NONAME.CAP"},
        {"CAPTURE ONWARDS", "HALVERIN.CAP"},  // the first two characters decide
        {"CAPTURE OF", ""},
        {"CAPTURE", ""},
    };
    // Without an argument, CAPTURE is its own argument; its first three letters, CAP, are neither
    // ON nor OFF, so nothing opens.
    for (const Case& c : cases) {
        opened.clear();
        session.captureState = kCaptureOff;
        start(std::string(c.line) + "\r\n");
        scriptStep();
        if (c.file.empty()) {
            EXPECT_TRUE(opened.empty()) << c.line;
        } else {
            ASSERT_EQ(opened.size(), 1u) << c.line;
            EXPECT_EQ(opened[0], dir + std::string(c.file)) << c.line;
        }
    }
    // Already on: nothing; off closes.
    opened.clear();
    // With capture on, the ON line opens nothing. The first OFF closes and sets the state to off,
    // so the second finds nothing to close and the count stays at 1.
    session.captureState = 1;
    start("CAPTURE ON x\r\nCAPTURE OFF\r\nCAPTURE OFF\r\n");
    runScript(1000);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(session.captureState, kCaptureOff);
}

TEST_F(Interpreter, MinimumSpeed) {
    struct Case {
        std::string_view line;
        bool fails;
        std::string_view logged;
    };
    // The fixture's call speed must lie from 2400 up to but not including 9600 for these results.
    // "fast" is read as 0 and so never fails.
    const Case cases[] = {
        {"MINIMUM SPEED 9600", true, " Minimum connect speed of 9600 baud not reached."},
        {"MINIMUM 9600", true, " Minimum connect speed of 9600 baud not reached."},
        {"MINIMUM 2400", false, ""},
        {"MINIMUM fast", false, ""},
    };
    for (const Case& c : cases) {
        logLines.clear();
        hangUps = 0;
        start(std::string(c.line) + "\r\n");
        scriptStep();
        EXPECT_EQ(session.minimumSpeedFailed, c.fails) << c.line;
        session.minimumSpeedFailed = false;
        EXPECT_EQ(hangUps, c.fails ? 1 : 0) << c.line;
        EXPECT_EQ(logLines, c.fails ? std::vector<std::string>{std::string(c.logged)} : std::vector<std::string>{})
            << c.line;
    }
    EXPECT_NE(errors().find("MINIMUM CONNECTION SPEED NOT REACHED"), std::string::npos);
}

TEST_F(Interpreter, DeleteOnlyAfterASuccessfulTransferOfThisSession) {
    const std::string packet = dir + "UP/MAIL.REP";
    const std::string elsewhere = writeFile("OTHER.TXT", "x");
    // Static, so that the upload function below can read it without a capture. That function
    // stands for a transfer which ends with the result of the case.
    static int transferResult = 0;
    scriptCallSites.runUpload = [](int, std::string_view) { lastTransferResult = transferResult; };
    struct Case {
        std::string script;
        int transferResult;
        bool deleted;
        std::string logged;
    };
    const Case cases[] = {
        {"UPLOAD MAIL.REP\r\nDELETE MAIL.REP", 3, false, ""},
        {"UPLOAD MAIL.REP\r\nDELETE MAIL.REP", 0, true, " MAIL.REP deleted"},
        {"UPLOAD MAIL.REP\r\nDELETE " + elsewhere, 0, true, " OTHER.TXT deleted"},
        // A success left by an earlier session does not count.
        {"DELETE mail.rep", 0, false, " MAIL.REP not deleted: no file transfer in this session."},
    };
    for (const Case& c : cases) {
        // Written anew for each case, because an earlier one may have deleted it.
        std::ofstream(packet) << "x";
        logLines.clear();
        // Imitates a success left from before the script. startScript must replace it with
        // kNoTransferRun, or the last case would delete the packet.
        lastTransferResult = 0;
        transferResult = c.transferResult;
        start(c.script + "\r\n");
        while (script.running) scriptStep();
        // A path with a separator is used as written; a bare name means the packet in the upload
        // directory.
        const std::string target = c.script.find('/') != std::string::npos ? elsewhere : packet;
        EXPECT_EQ(!std::filesystem::exists(target), c.deleted) << c.script;
        EXPECT_EQ(logLines, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
            << c.script;
    }
    transferResult = 0;
    start("UPLOAD X\r\nDELETE NOSUCH.REP\r\n");
    while (script.running) scriptStep();
    EXPECT_NE(errors().find("SCRIPT FILE ERROR - COULD NOT DELETE NOSUCH.REP"), std::string::npos) << errors();
}

TEST_F(Interpreter, BareSendSendsItsWordAndSaysSo) {
    start(";comment\r\nSEND\r\nSEND \"ok\"\r\n");
    while (script.running) scriptStep();
    EXPECT_EQ(takeSent(), "SENDok");
    EXPECT_EQ(logLines, (std::vector<std::string>{
                            " WARNING : Script line 2 is SEND without an argument; the word itself was sent."}));
}

TEST_F(Interpreter, SendInput) {
    struct Case {
        std::vector<int> keys;
        std::string_view sent;
    };
    // A # typed at the end already becomes the CR, so no second one follows; "plain" has none and
    // gets it added. Variables work in typed text too, and ESC sends nothing.
    const Case cases[] = {
        {{'t', 'w', 'o', ' ', 'w', 'o', 'r', 'd', 's', '#', '\r'}, "two words\r"},
        {{'p', 'l', 'a', 'i', 'n', '\r'}, "plain\r"},
        {{'*', 'F', 'I', 'R', 'S', 'T', '\r'}, "John\r"},
        {{'x', 27}, ""},
    };
    for (const Case& c : cases) {
        std::string title;
        ui::scriptKeys(c.keys);
        start("SEND INPUT\r\n");
        // The window is closed again before scriptStep returns, so its title has to be read from
        // the screen while a key is being fetched. Deliver lets the key through to the field.
        ui::setKeyHook([&title](int&) {
            title = ui::rowText(12);
            return ui::HookResult::Deliver;
        });
        scriptStep();
        // The hook refers to title, which ends with this round of the loop, so it must be removed
        // here.
        ui::setKeyHook({});
        EXPECT_EQ(takeSent(), c.sent);
        EXPECT_NE(title.find(" ENTER DATA TO SEND. # = RETURN CHARACTER - ESC ABORTS "), std::string::npos)
            << title;
    }
}

TEST_F(Interpreter, PauseSoundBeepHangUpAndTransfers) {
    static std::vector<std::string> transfers;
    transfers.clear();
    pc::speaker::startRecording();
    start("PAUSE 3\r\nSOUND OFF\r\nBEEP\r\nUPLOAD \"MAIL.REP\"\r\nDOWNLOAD NEWS.QWK\r\nHANGUP\r\n");
    const pc::clock::Ms startMs = pc::clock::nowMs();
    // The line number stays at 1 until the pause is over. PAUSE 3 takes 3 to 4 s depending on
    // where in a clock second it began, and the upper bound adds room for the 50 ms between steps.
    while (script.lineNumber == 1 && pc::clock::nowMs() - startMs < 10000) {
        scriptStep();
        pc::waitMs(50);
    }
    const pc::clock::Ms paused = pc::clock::nowMs() - startMs;
    EXPECT_GE(paused, 3000);
    EXPECT_LE(paused, 4100);
    // SOUND OFF was read by the step that ended the pause, so this step performs it and the next
    // one performs BEEP.
    scriptStep();
    EXPECT_FALSE(configuration.soundEnabled);
    scriptStep();
    const auto sounds = pc::speaker::recorded();
    pc::speaker::stopRecording();
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(sounds[0], (pc::speaker::Sound{1760, 150}));
    // Without the transfer module the transfers are logged, not run.
    scriptStep();
    scriptCallSites.runDownload = [](int slot, std::string_view name) {
        transfers.push_back(std::to_string(slot) + " " + std::string(name));
    };
    scriptStep();
    EXPECT_EQ(transfers, std::vector<std::string>{"3 NEWS.QWK"});
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("UPLOAD of MAIL.REP not run"), std::string::npos) << logLines[0];
    scriptStep();
    EXPECT_EQ(hangUps, 1);
    EXPECT_FALSE(script.running);
    // Brings back the setting saved when the script started, which SOUND OFF has changed since.
    restoreConfiguredSound();
    EXPECT_TRUE(configuration.soundEnabled);
}

TEST_F(Interpreter, BadScriptFiles) {
    // A path that does not exist: error 22, not run.
    EXPECT_FALSE(startScript(dir + "NOSUCH.SPT"));
    EXPECT_NE(errors().find("CURRENT SCRIPT FILE LOST ON PATH"), std::string::npos);
    EXPECT_FALSE(session.scriptRunning);
    // An empty file is not run, and reports nothing more.
    const std::string before = errors();
    EXPECT_FALSE(startScript(writeFile("EMPTY.SPT", "")));
    EXPECT_EQ(errors(), before);

    // Binary bytes, a 10 000-character line and an unknown command: each line
    // is skipped or cut; the rest of a long line is not read as a line.
    std::string longLine = "; " + std::string(300, 'a') + "\r\nSEND \"bad\"" + std::string(9700, 'b');
    // Taking out every CR and LF makes this one single line of over 10 000 characters, with a SEND
    // hidden far beyond the cut at 240.
    longLine.erase(std::remove(longLine.begin(), longLine.end(), '\r'), longLine.end());
    longLine.erase(std::remove(longLine.begin(), longLine.end(), '\n'), longLine.end());
    // The length of 15 is given because the text holds a NUL, which would otherwise end the string
    // early.
    start(std::string("\x01\x02\xff\x00\x7f garbage\r\n", 15) + longLine + "\r\nXYZZY 1\r\nSEND \"" +
          std::string(300, 'x') + "\"\r\nSEND \"ok\"\r\n");
    runScript(5000, 10);
    const std::string sent = takeSent();
    // SEND, its blank and the opening quote take 6 of the 240 characters, leaving 234 x. The
    // closing quote is cut off, so the opening one has no partner and is sent as text.
    EXPECT_EQ(sent, "\"" + std::string(234, 'x') + "ok") << "a line is cut at 240 characters";
    EXPECT_EQ(script.lineNumber, 5u);

    // Ctrl-Z ends a script file.
    start("SEND \"a\"\r\n\x1aSEND \"b\"\r\n");
    runScript(1000);
    EXPECT_EQ(takeSent(), "a");
}

// The file is removed while RECEIVE still waits for the prompt due at 500 ms. The SEND line is
// read afterwards through the file startScript opened, as the path is not opened again.
TEST_F(Interpreter, ScriptDeletedWhileItRunsGoesOnToItsEnd) {
    sendAt(500, "Name: ");
    start("RECEIVE \"Name: \"\r\nSEND \"*FIRST#\"\r\n");
    std::filesystem::remove(dir + "TEST.SPT");
    runScript(10000);
    EXPECT_EQ(takeSent(), "John\r");
    EXPECT_EQ(errors(), "");
}

TEST_F(Interpreter, AltAAbortsOnlyOnYes) {
    start("RECEIVE \"never\"\r\n");
    ui::scriptKeys({'n'});
    confirmAbortScript();
    EXPECT_TRUE(script.running);
    std::string question;
    ui::setKeyHook([&question](int&) {
        question = ui::rowText(13);
        return ui::HookResult::Deliver;
    });
    ui::scriptKeys({'Y'});
    confirmAbortScript();
    ui::setKeyHook({});
    EXPECT_FALSE(script.running);
    EXPECT_FALSE(session.scriptRunning);
    // The window begins at column 26 and the question one column further in, which is index 26
    // counted from zero.
    EXPECT_EQ(question.find(" ABORT SCRIPT FILE? (Y/N) "), 26u) << "column 27" << question;
}

}  // namespace
}  // namespace halverin
