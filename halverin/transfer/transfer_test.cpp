/*
 * Follows a transfer from the protocol's command string to the program's arguments, its exit code
 * and the lines logged. The first tests call the parsing, quoting and screen-guessing functions
 * directly. The Transfers tests run small scripts as protocol programs and read back the arguments
 * they were given. With session.scriptRunning set, the name comes from the call and nothing is
 * asked; otherwise the prompts read keys queued with ui::scriptKeys, which must be queued before
 * the run.
 */
#include "halverin/transfer/transfer.h"

#include <gtest/gtest.h>

#include "halverin/messages/errors.h"
#include "halverin/testing/transfer_fixture.h"

namespace halverin {
namespace {

using testing::TransferDirectory;
using testing::learntLines;
using testing::logLines;
namespace fs = std::filesystem;
namespace key = ui::key;

// Preference counts before position: .BTM, .BAT, .COM, then .EXE. The program part runs up to the
// end of the chosen extension, blanks included, and the arguments keep their leading blank. Only
// .BTM and .BAT set batch.
TEST(TransferCommand, SplitAtTheExtensionOfHighestPreference) {
    struct Case {
        const char* command;
        const char* program;
        const char* arguments;
        bool batch;
    };
    const Case cases[] = {
        {"XFER.COM port *COMPORT speed *BAUD send *FNAME", "XFER.COM", " port *COMPORT speed *BAUD send *FNAME", false},
        {"SEND.BAT *FNAME", "SEND.BAT", " *FNAME", true},
        {"run.exe go.bat x", "run.exe go.bat", " x", true},     // .BAT wins over .EXE
        {"a.bat b.btm c", "a.bat b.btm", " c", true},           // .BTM over .BAT
        {"dsz.com x.exe", "dsz.com", " x.exe", false},          // .COM over .EXE
        {"XHAL.EXE COMPORT *COMPORT RX -K *FNAME", "XHAL.EXE", " COMPORT *COMPORT RX -K *FNAME", false},
        {"sz -b *FNAME", "sz", " -b *FNAME", false},            // none: the first word
        {"  rz", "rz", "", false},
    };
    for (const Case& c : cases) {
        const CommandSplit s = splitProtocolCommand(c.command);
        EXPECT_EQ(s.program, c.program) << c.command;
        EXPECT_EQ(s.arguments, c.arguments) << c.command;
        EXPECT_EQ(s.batch, c.batch) << c.command;
    }
}

// Splitting into words comes before replacing, so a value with blanks or quotes cannot break into
// several words. Each call replaces one occurrence, which leaves the second *FNAME standing, and
// returns false if there is none. Values join up inside a word: "2" and "14400" become "214400".
TEST(TransferCommand, VariablesAreReplacedOnceInAnyCaseAndWordsStayWhole) {
    std::vector<std::string> words = argumentWords(" -x *fname *FNAME \"*Baud x\" *COMPORT*CALLSPEED");
    EXPECT_TRUE(replaceVariable(words, Variable::fileName, "/up/a b;$HOME'.txt"));
    EXPECT_TRUE(replaceVariable(words, Variable::baud, "2400"));
    EXPECT_TRUE(replaceVariable(words, Variable::comPort, "2"));
    EXPECT_TRUE(replaceVariable(words, Variable::callSpeed, "14400"));
    EXPECT_FALSE(replaceVariable(words, Variable::path, "/dl"));
    EXPECT_EQ(words, (std::vector<std::string>{"-x", "/up/a b;$HOME'.txt", "*FNAME", "2400 x", "214400"}));
}

// A single quote cannot stand inside single quotes, so it is written as '\'': close, an escaped
// quote, reopen.
TEST(TransferCommand, BatchArgumentsAreQuotedForTheCommandProcessor) {
    EXPECT_EQ(batchArguments("/p/SEND.BAT", {"a b", "it's"}),
              (std::vector<std::string>{"/C", "'/p/SEND.BAT'", "'a b'", "'it'\\''s'"}));
}

// Only the first dot of a row is tried, so "1.0" wins over readme.txt and a row starting with a
// dot gives nothing. Blanks, quotes, backslashes and the semicolon bound the name. The last two
// checks put a name at each edge of an 80-column row.
TEST(TransferScreen, FileNameGuessedFromARow) {
    struct Case {
        std::string row;
        const char* name;
    };
    const Case cases[] = {
        {"Download FILE12.ZIP now", "FILE12.ZIP"},
        {"That is the end. ", ""},                       // a blank follows the dot
        {"Files: a.zip b.zip", "a.zip"},
        {"ver 1.0 of readme.txt", "1.0"},
        {". then x.zip", ""},                             // the first dot does not count: row passed over
        {"send \"TOOL.ARJ\" please", "TOOL.ARJ"},
        {"path C:\\DL\\GAME.LZH;", "GAME.LZH"},
        {"name.", ""},                                    // nothing after the dot
        {"no dot here", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fileNameInRow(c.row), c.name) << c.row;
    const std::string edge = std::string(74, ' ') + "AB.ZIP";  // to column 80
    EXPECT_EQ(fileNameInRow(edge), "AB.ZIP");
    EXPECT_EQ(fileNameInRow("X.Y" + std::string(77, ' ')), "X.Y");  // from column 1
}

// Row 23 has a dot but no name after it, so the search goes on up to row 20. The name found there
// in small letters comes back in capitals.
TEST(TransferScreen, GuessLooksFromRow24UpAndUpperCases) {
    ui::resetVideo();
    EXPECT_EQ(guessFileNameFromScreen(), "");
    ui::writeText(1, 20, 7, "Download file12.zip now");
    ui::writeText(1, 23, 7, "Type it.   Really.");
    ui::writeText(1, 25, 7, "status.bar");  // row 25 is not looked at
    EXPECT_EQ(guessFileNameFromScreen(), "FILE12.ZIP");
    ui::resetVideo();
}

// Reads back what a run left behind: args holds each argument the recorder got in its own
// brackets, and HALVERIN.ERF holds the error messages.
class Transfers : public TransferDirectory {
protected:
    std::string args() { return read(dir / "args"); }
    std::string erf() { return read(dir / "HALVERIN.ERF"); }
};

// The command says XFER.COM while the file is called XFER, so the program is also found without
// its extension. The port comes from the configuration, the speed from the serial port's last
// speed, and the bare name is completed with the upload directory.
TEST_F(Transfers, ScriptUploadOverPort2At2400) {
    recorder(dir / "PROTOCOL" / "XFER");
    define(1, 'X', "xfer", "XFER.COM port *COMPORT speed *BAUD send *FNAME", "");
    configuration.portNumber = 2;
    serialPort.lastSpeed = 2400;
    session.scriptRunning = true;
    runUpload(1, "NOTE.TXT");  // not checked for existence
    EXPECT_EQ(args(), "[port][2][speed][2400][send][" + (dir / "UPLOAD" / "NOTE.TXT").string() + "]");
    EXPECT_EQ(lastTransferResult, 0);
    EXPECT_EQ(logLines(), (std::vector<std::string>{" + Upload [NOTE.TXT]"}));
    EXPECT_EQ(rateText, "2400");
}

// A name with a directory part is taken from the program directory, not from UPLOAD:
// "sub/NOTE.TXT" becomes dir/sub/NOTE.TXT. The program itself still starts in UPLOAD or DOWNLOAD.
TEST_F(Transfers, ProgramRunsInTheTransferDirectoryWithFilesInFull) {
    // The output path is absolute because the script runs in another directory each time.
    script(dir / "PROTOCOL" / "where", "{ pwd; echo \"$1\"; } > " + (dir / "where.txt").string());
    define(1, 'W', "where", "where *FNAME", "where *PATH");
    configuration.downloadPath = "DOWNLOAD";  // relative to the program directory
    session.scriptRunning = true;
    runUpload(1, "sub/NOTE.TXT");
    EXPECT_EQ(read(dir / "where.txt"), (dir / "UPLOAD").string() + "\n" + (dir / "sub" / "NOTE.TXT").string() + "\n");
    runDownload(1, "");
    EXPECT_EQ(read(dir / "where.txt"), (dir / "DOWNLOAD").string() + "\n" + (dir / "DOWNLOAD").string() + "\n");
    EXPECT_EQ(logLines().back(), " - Download [UNKNOWN FILE]");
    std::string now;
    ASSERT_TRUE(pc::dos::ok(pc::dos::currentDirectory(now)));
    EXPECT_EQ(now, dir.string());  // back where it was
}

// An absolute name is passed on as it stands. Had a shell expanded it, touch would have made x in
// DOWNLOAD, where the program runs; the last check looks for that.
TEST_F(Transfers, ANameFromTheRemoteReachesTheProgramAsOneWord) {
    recorder(dir / "PROTOCOL" / "xfer");
    define(1, 'X', "xfer", "", "xfer get *FNAME");
    session.scriptRunning = true;
    runDownload(1, "/tmp/a b;$(touch x)'.zip");
    EXPECT_EQ(args(), "[get][/tmp/a b;$(touch x)'.zip]");
    EXPECT_FALSE(fs::exists(dir / "DOWNLOAD" / "x"));
}

// The blank, the quote and $HOME all have to survive the shell named by COMSPEC, and x must still
// arrive as a word of its own.
TEST_F(Transfers, BatchProgramRunsThroughTheCommandProcessorQuoted) {
    recorder(dir / "PROTOCOL" / "SEND.BAT");
    define(1, 'B', "batch", "SEND.BAT *FNAME x", "");
    ASSERT_TRUE(pc::dos::setValue(pc::dos::programEnvironment(), "COMSPEC", "/bin/sh"));
    session.scriptRunning = true;
    runUpload(1, "it's $HOME.txt");
    EXPECT_EQ(args(), "[" + (dir / "UPLOAD").string() + "/it's $HOME.txt][x]");
}

// The command holds *PATH but no *FNAME, so there is no name to ask for and no keys are queued.
// The log and the learnt script both fall back to UNKNOWN FILE.
TEST_F(Transfers, PathWithoutFileNameAsksNothingAndLogsUnknownFile) {
    recorder(dir / "PROTOCOL" / "xfer");
    define(1, 'Z', "zed", "", "xfer -d *PATH");
    session.learning = true;
    runDownload(1, "");
    EXPECT_EQ(args(), "[-d][" + (dir / "DOWNLOAD").string() + "]");
    EXPECT_EQ(logLines(), (std::vector<std::string>{" - Download [UNKNOWN FILE]"}));
    EXPECT_EQ(learntLines(), (std::vector<std::string>{"DOWNLOAD UNKNOWN FILE"}));
}

// Two kinds of failure: a program that ran and returned 3, and one that was not found, which gives
// 512. Both report an error with the result, but only the one that ran gets a result line in the
// log.
TEST_F(Transfers, FailuresInAScriptReportTheResultAndLogTheirResultLine) {
    recorder(dir / "PROTOCOL" / "xfer", 3);
    define(1, 'X', "xfer", "nothere *FNAME", "xfer *FNAME");
    session.scriptRunning = true;
    runDownload(1, "F.ZIP");
    EXPECT_EQ(lastTransferResult, 3);
    runUpload(1, "MAIL.REP");
    EXPECT_EQ(lastTransferResult, 512);
    // A program not found is error 31's alone.
    EXPECT_EQ(logLines(), (std::vector<std::string>{" xfer download failed (exit 3)"}));
    const std::string text = erf();
    EXPECT_NE(text.find(" ERROR #12 - COULD NOT DOWNLOAD F.ZIP - DOS ERROR 3 "), std::string::npos) << text;
    EXPECT_NE(text.find(" ERROR #31 - NOTHERE. NOT FOUND! "), std::string::npos) << text;
    EXPECT_NE(text.find(" ERROR #11 - COULD NOT UPLOAD MAIL.REP - DOS ERROR 512 "), std::string::npos) << text;
}

// A program killed by a signal counts as exit 128 plus the signal's number, here 137. Its message
// went to stderr and still ends up in the result line. GOT.ZIP was never made, so no partial file
// is named, and no error file is written.
TEST_F(Transfers, InteractiveFailureLogsItsResultLineAndKillingCountsAsFailure) {
    script(dir / "PROTOCOL" / "xfer", "echo 'xfer: giving up' >&2; kill -9 $$");
    define(1, 'X', "xfer", "", "xfer *FNAME");
    // Already in the prompt's field, so Enter alone accepts it.
    enteredFileName = "GOT.ZIP";
    ui::scriptKeys({key::Enter});
    runDownload(1, "");
    EXPECT_EQ(lastTransferResult, 128 + 9);
    EXPECT_EQ(logLines(), (std::vector<std::string>{" xfer download failed (exit 137): xfer: giving up"}));
    EXPECT_FALSE(fs::exists(dir / "HALVERIN.ERF"));
}

// Leaving the prompt with Esc neither runs the program nor logs anything. In the second run the
// first Enter meets an emptied field, so the prompt stays open for the name that follows.
TEST_F(Transfers, PromptEscAbandonsAndDownloadNeedsAName) {
    recorder(dir / "PROTOCOL" / "xfer");
    define(1, 'X', "xfer", "xfer *FNAME", "xfer *FNAME");
    ui::scriptKeys({key::Esc});
    runDownload(1, "");
    EXPECT_FALSE(fs::exists(dir / "args"));
    EXPECT_TRUE(logLines().empty());
    // An empty name is refused; the typed one lands in the download directory as typed.
    ui::scriptKeys({25, key::Enter, 'n', 'e', 'W', '.', 'z', 'i', 'p', key::Enter});
    runDownload(1, "");
    EXPECT_EQ(args(), "[" + (dir / "DOWNLOAD" / "neW.zip").string() + "]");
    EXPECT_EQ(logLines(), (std::vector<std::string>{" - Download [neW.zip]"}));
}

// The keys for one answer to the name prompt. The field may still hold an earlier name, so it is
// emptied first.
std::vector<int> typed(std::string_view text) {
    std::vector<int> keys = {25};  // Ctrl-Y empties the field
    // By way of unsigned char, so that bytes above 127 do not turn into negative key codes.
    for (char c : text) keys.push_back(static_cast<unsigned char>(c));
    keys.push_back(key::Enter);
    return keys;
}

// The first half has the directory made and the download placed in it. In the second a plain file
// stands in its way: the transfer is refused with error 9, the file keeps its contents and the log
// gains no line.
TEST_F(Transfers, AMissingTransferDirectoryIsMadeAndOneThatCannotBeRefusesTheTransfer) {
    recorder(dir / "PROTOCOL" / "xfer");
    define(1, 'X', "xfer", "xfer *FNAME", "xfer *FNAME");
    fs::remove(dir / "DOWNLOAD");
    ui::scriptKeys(typed("GOT.ZIP"));
    runDownload(1, "");
    EXPECT_TRUE(fs::is_directory(dir / "DOWNLOAD"));
    EXPECT_EQ(args(), "[" + (dir / "DOWNLOAD" / "GOT.ZIP").string() + "]");  // asked, and landed inside

    // A file where the directory should be (an earlier download of that name) is left alone.
    fs::remove(dir / "args");
    fs::remove_all(dir / "DOWNLOAD");
    std::ofstream(dir / "DOWNLOAD") << "kept";
    session.scriptRunning = true;
    runDownload(1, "F.ZIP");
    EXPECT_FALSE(fs::exists(dir / "args"));
    EXPECT_EQ(read(dir / "DOWNLOAD"), "kept");
    EXPECT_NE(lastTransferResult, 0);
    EXPECT_NE(erf().find(" ERROR #9 - CANNOT CREATE " + (dir / "DOWNLOAD").string() + "! "), std::string::npos) << erf();
    EXPECT_EQ(logLines(), (std::vector<std::string>{" - Download [GOT.ZIP]"}));
}

// The program here only records its arguments, so rand5.bin stays in place and each case starts
// from the same file.
TEST_F(Transfers, AnExistingDownloadIsOverwrittenOnlyWhenTheAnswerIsYes) {
    recorder(dir / "PROTOCOL" / "xfer");
    define(1, 'X', "xfer", "", "xfer *FNAME");
    write(dir / "DOWNLOAD" / "rand5.bin", "old");
    struct Case {
        const char* what;
        std::vector<std::vector<int>> keys;
        const char* given;  // to the program; empty: not run
    };
    const Case cases[] = {
        {"another case is another file: nothing asked", {typed("RAND5.BIN")}, "RAND5.BIN"},
        {"Y overwrites", {typed("rand5.bin"), {'y'}}, "rand5.bin"},
        {"N asks for the name again", {typed("rand5.bin"), {'n'}, typed("other.bin")}, "other.bin"},
        {"N, then ESC abandons", {typed("rand5.bin"), {'N'}, {key::Esc}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise the arguments of the previous case would pass for those of this one.
        fs::remove(dir / "args");
        std::vector<int> keys;
        for (const std::vector<int>& k : c.keys) keys.insert(keys.end(), k.begin(), k.end());
        ui::scriptKeys(keys);
        bool asked = false;
        const ui::KeyHook previousHook = ui::keyHook();
        // The hook only watches row 13 for the question and passes each key on. It holds a
        // reference to the local asked, so the previous hook has to be put back before this pass
        // ends.
        ui::setKeyHook([&asked](int&) {
            if (ui::rowText(13).find(" FILE EXISTS - OVERWRITE? (Y/N) ") != std::string::npos) asked = true;
            return ui::HookResult::Deliver;
        });
        runDownload(1, "");
        ui::setKeyHook(previousHook);
        // The expectation is read from the case's description: only one containing "nothing asked"
        // expects no question, so rewording it changes the test.
        EXPECT_EQ(asked, std::string_view(c.what).find("nothing asked") == std::string_view::npos);
        if (*c.given == '\0') {
            EXPECT_FALSE(fs::exists(dir / "args"));
        } else {
            EXPECT_EQ(args(), "[" + (dir / "DOWNLOAD" / c.given).string() + "]");
        }
    }
}

// The name typed in capitals reaches the program in the spelling found on disk, note.txt. Once a
// name matches nothing, the last Esc is for the picker, and the program does not run.
TEST_F(Transfers, UploadFindsTheFileCaseBlindOrFallsBackToThePicker) {
    recorder(dir / "PROTOCOL" / "xfer");
    define(1, 'X', "xfer", "xfer *FNAME", "");
    write(dir / "UPLOAD" / "note.txt", "hello");
    enteredFileName = "NOTE.TXT";
    ui::scriptKeys({key::Enter});
    runUpload(1, "");
    EXPECT_EQ(args(), "[" + (dir / "UPLOAD" / "note.txt").string() + "]");
    // Not there: error 29, then the picker; ESC there abandons.
    fs::remove(dir / "args");
    ui::scriptKeys({25, 'g', 'o', 'n', 'e', key::Enter, key::Esc});
    runUpload(1, "");
    EXPECT_FALSE(fs::exists(dir / "args"));
    EXPECT_NE(erf().find(" ERROR #29 - FILE OR PATHNAME DOES NOT EXIST! - SELECT FROM MENU "), std::string::npos);
}

// The first run queues a key for the name only, so the question gets no answer and the packet
// stays. In the second, the 'y' deletes it, which is both logged and learnt.
TEST_F(Transfers, MailPacketIsDeletedOnlyWhenTheAnswerIsYes) {
    recorder(dir / "PROTOCOL" / "xfer");
    define(1, 'X', "xfer", "xfer *FNAME", "");
    write(dir / "UPLOAD" / "MAIL1.REP", "packet");
    write(dir / "UPLOAD" / "NOTE.TXT", "text");
    EXPECT_TRUE(isMailPacket((dir / "UPLOAD" / "MAIL1.REP").string()));
    EXPECT_FALSE(isMailPacket((dir / "UPLOAD" / "NOTE.TXT").string()));

    enteredFileName = "MAIL1.REP";
    ui::scriptKeys({key::Enter});  // the result line times out, then no answer within 10 seconds: kept
    runUpload(1, "");
    EXPECT_TRUE(fs::exists(dir / "UPLOAD" / "MAIL1.REP"));

    session.learning = true;
    // The result line takes one key to close; without the second Enter it would swallow the 'y'
    // and the question would go unanswered.
    ui::scriptKeys({key::Enter, key::Enter, 'y'});  // name, result line, answer
    runUpload(1, "");
    EXPECT_FALSE(fs::exists(dir / "UPLOAD" / "MAIL1.REP"));
    EXPECT_EQ(logLines().back(), " MAIL1.REP deleted");
    EXPECT_EQ(learntLines().back(), "DELETE \"MAIL1.REP\"");
    EXPECT_EQ(learntLines().front(), "UPLOAD MAIL1.REP");
}

// The call can change transferFile: a directory without its final separator gets one, and the
// second call shows that the result stays the same. Otherwise the name is all that follows the
// last slash, however many dots it has. After listLeftWithEsc is set, "Escape" is returned
// although transferFile still holds a name.
TEST_F(Transfers, TransferFileNameForMessages) {
    transferFile = configuration.downloadPath.str();
    EXPECT_EQ(transferFileName(), "UNKNOWN FILE");
    EXPECT_EQ(transferFile, configuration.downloadPath.str() + "/");  // left with the separator
    EXPECT_EQ(transferFileName(), "UNKNOWN FILE");
    transferFile = "/x/long-linux-name.tar.gz";
    EXPECT_EQ(transferFileName(), "long-linux-name.tar.gz");
    listLeftWithEsc = true;
    EXPECT_EQ(transferFileName(), "Escape");
}

}  // namespace
}  // namespace halverin
