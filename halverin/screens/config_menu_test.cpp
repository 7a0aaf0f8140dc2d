/*
 * Drives the configuration screens without a terminal: each screen test queues a list of key
 * codes, runs a screen on it and then checks the global `configuration`, the files on disk or a
 * picture of the screen. A fixture gives each test its own temporary current directory, a virtual
 * clock and default settings, because screens and tests share global state. Key lists are built
 * from small helpers for typed text and menu choices, so a change in the order of fields or menu
 * items has to be followed here. Hooks on the keyboard and on file operations take the picture at
 * the moment a message is showing. The path rules are tested as a plain function.
 */
#include "halverin/screens/config_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "halverin/config/config.h"
#include "halverin/screens/paths.h"
#include "pc/core/clock.h"
#include "pc/devices/speaker.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kCtrlY = 25;  // clears a field

// Keep the text to ASCII: where char is signed, a byte above 127 would turn into a negative key
// code.
std::vector<int> typed(std::string_view text) { return std::vector<int>(text.begin(), text.end()); }

// Takes brace lists and helper results alike, so one script can mix single keys, typed text and
// menu choices in the order they are pressed.
std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> keys;
    for (const std::vector<int>& p : parts) keys.insert(keys.end(), p.begin(), p.end());
    return keys;
}

// Home, then down to item n of a menu, ENTER.
std::vector<int> menuItem(int n) {
    // Home makes the choice independent of where the bar was left by an earlier item. Items count
    // from 1: menuItem(3) gives Home, Down, Down, Enter, and menuItem(1) has no Down at all.
    std::vector<int> keys = {ui::key::Home};
    for (int i = 1; i < n; ++i) keys.push_back(ui::key::Down);
    keys.push_back(ui::key::Enter);
    return keys;
}

// A program directory of its own, current for the test, holding the program.
class ConfigurationScreens : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/halscreens_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        oldDir = fs::current_path();
        // Bare names such as HALVERIN.CFG and UPLOAD in the tests are found in the test's own
        // directory because of this.
        fs::current_path(dir);
        program = dir + "/";
        // The program path check looks for this file, so without it the screens would report error
        // #28. Its contents do not matter to the tests.
        std::ofstream("halverin") << "#!";
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        // Virtual time starts at the same moment for each test; the save test measures its
        // half-second pause on this clock.
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        pc::speaker::startRecording();
        // These globals outlive a test, so they are set here again; a test that needs recovery or
        // another run directory changes them itself afterwards.
        configuration = defaultConfiguration(program);
        configurationRecovery = false;
        runDirectory = program;
    }
    void TearDown() override {
        pc::speaker::stopRecording();
        ui::resetKeyboard();
        pc::clock::useReal();
        // Leave the directory before it is removed: a process whose current directory is gone
        // would fail at the fs::current_path() of the next SetUp.
        fs::current_path(oldDir);
        fs::remove_all(dir);
        runDirectory.clear();
        configurationRecovery = false;
    }
    // Runs the screen on the keys; every key must be used.
    template <typename Screen>
    void run(Screen screen, const std::vector<int>& keys) {
        // The whole script is queued before the screen starts. A screen that closes earlier than
        // the test expects leaves keys behind, and the check after it reports that even when the
        // stored values happen to be right.
        ui::scriptKeys(keys);
        screen();
        EXPECT_FALSE(ui::keyPressed()) << "keys left over";
    }
    // A log that does not exist reads as an empty string, so comparing with "" also covers the
    // case that no error was ever written.
    std::string errorFile() const {
        std::ifstream in(program + "HALVERIN.ERF", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The screen as it is when the key hook sees `key` the nth time.
    void captureAt(int key, int nth = 1) {
        seen = 0;
        // The hook sees the key before the screen handles it, so the picture shows the result of
        // the keys before it. Only matching keys are counted, as the comparison comes first.
        // Deliver passes the key on unchanged.
        ui::setKeyHook([this, key, nth](int& k) {
            if (k == key && ++seen == nth) captured = ui::saveScreen();
            return ui::HookResult::Deliver;
        });
    }
    // Rows and columns count from 1 while the cells lie in one array row by row: on 80 columns,
    // row 8, column 22 is cell 7 * 80 + 21 = 581. In the returned text, column n is at offset n -
    // 1.
    std::string capturedRow(int row) const {
        std::string text;
        for (int c = 1; c <= ui::kColumns; ++c)
            text += static_cast<char>(captured.cells[static_cast<std::size_t>((row - 1) * ui::kColumns + c - 1)].ch);
        return text;
    }

    std::string dir;
    fs::path oldDir;
    std::string program;
    // Holds blank cells until the hook has fired, so a check on it fails if the awaited key never
    // came.
    ui::Screen captured{};
    int seen = 0;
};

// --- Paths ---

TEST(PathRules, EmptyFieldsTrailingSeparatorsAndRelativePaths) {
    // Both sets are given in the order program, upload, download, protocol, script. Program,
    // protocol and script paths end in a separator; upload and download paths do not, except for
    // the root.
    struct Case {
        const char* what;
        PathSet typed;
        PathSet expected;
    };
    const std::string c = "/home/u/COMM/";
    // The program path is settled first, as empty fields are built on it: "/opt/hal" becomes
    // "/opt/hal/", and an empty upload field then becomes "/opt/hal/UPLOAD". Relative paths start
    // from the directory passed in, so "./dl/" gives "/home/u/COMM/dl". The root has to survive
    // the removal of trailing separators, or "/" would end up empty.
    const Case cases[] = {
        {"all empty", {},
         {c, c + "UPLOAD", c + "DOWNLOAD", c + "PROTOCOL/", c + "SCRIPTS/"}},
        {"two trailing separators", {"/p//", "/u//", "/d//", "/r//", "/s//"}, {"/p/", "/u", "/d", "/r/", "/s/"}},
        {"none where one belongs", {"/p", "/u", "/d", "/r", "/s"}, {"/p/", "/u", "/d", "/r/", "/s/"}},
        {"DOS separators", {"/p\\\\", "/u\\", "/d", "/r\\", "/s"}, {"/p/", "/u", "/d", "/r/", "/s/"}},
        {"empty fields follow a typed program path", {"/opt/hal", "", "", "", ""},
         {"/opt/hal/", "/opt/hal/UPLOAD", "/opt/hal/DOWNLOAD", "/opt/hal/PROTOCOL/", "/opt/hal/SCRIPTS/"}},
        {"relative paths from the current directory", {"./", "up", "./dl/", "sub/prot", "."},
         {c, c + "up", c + "dl", c + "sub/prot/", c}},
        {"the root directory", {"/", "/", "//", "/", "/"}, {"/", "/", "/", "/", "/"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const PathSet p = normalisePaths(k.typed, c);
        EXPECT_EQ(p.program, k.expected.program);
        EXPECT_EQ(p.upload, k.expected.upload);
        EXPECT_EQ(p.download, k.expected.download);
        EXPECT_EQ(p.protocol, k.expected.protocol);
        EXPECT_EQ(p.script, k.expected.script);
    }
}

// The paths screen with every field replaced by the texts given, then F10.
std::vector<int> enterPaths(const std::vector<std::string>& fields) {
    // Each field is cleared before typing, so an empty text really leaves it empty instead of
    // keeping the value shown. The list must follow the order of the fields on the screen, since
    // Down is the only way from one to the next.
    std::vector<int> keys;
    for (const std::string& f : fields) {
        keys.push_back(kCtrlY);
        const std::vector<int> t = typed(f);
        keys.insert(keys.end(), t.begin(), t.end());
        keys.push_back(ui::key::Down);
    }
    keys.push_back(ui::key::F10);
    return keys;
}

TEST_F(ConfigurationScreens, EmptyPathsAreFilledAndMissingDirectoriesMade) {
    run(editPaths, enterPaths({"", "", "", "", ""}));
    EXPECT_EQ(configuration.programPath, program);
    EXPECT_EQ(configuration.uploadPath, program + "UPLOAD");
    EXPECT_EQ(configuration.downloadPath, program + "DOWNLOAD");
    EXPECT_EQ(configuration.protocolPath, program + "PROTOCOL/");
    EXPECT_EQ(configuration.scriptPath, program + "SCRIPTS/");
    for (const char* d : {"UPLOAD", "DOWNLOAD", "PROTOCOL", "SCRIPTS"}) EXPECT_TRUE(fs::is_directory(d)) << d;
    EXPECT_EQ(errorFile(), "");
}

// Runs one bad path per case among four good ones, so the message and the restored field can be
// tied to that path.
TEST_F(ConfigurationScreens, BadDirectoryIsReportedAndItsFieldKeepsTheOldValue) {
    std::ofstream("plain") << "a file, not a directory";
    fs::create_directory("elsewhere");
    struct Case {
        const char* what;
        int field;  // 1-based: program, upload, download, protocol, script
        std::string path;
        std::string message;
    };
    // The first path runs through a plain file and the second has no parent directory, so neither
    // can be made. /proc exists but takes no new files, even from root, which gives the write
    // error. The last directory exists but holds no program.
    const Case cases[] = {
        {"cannot be made", 3, program + "plain/DL", " ERROR #9 - CANNOT CREATE FILE DOWNLOAD DIRECTORY! "},
        {"missing parent", 5, program + "no/such/SPT/", " ERROR #9 - CANNOT CREATE SCRIPT FILE DIRECTORY! "},
        {"not writable", 2, "/proc", " ERROR #26 - CANNOT WRITE TO FILE UPLOAD DIRECTORY! "},
        {"no program there", 1, program + "elsewhere", " ERROR #28 - CANNOT FIND HALVERIN.EXE ON PROGRAM PATH! - PLEASE RE-ENTER! "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Without this, a message logged by an earlier case could satisfy the check of a later
        // one.
        fs::remove(program + "HALVERIN.ERF");
        configuration = defaultConfiguration(program);
        const Configuration before = configuration;
        // The program field is left empty and so falls back to the directory that does hold the
        // program; the others get new directories that can be made.
        std::vector<std::string> fields = {"", program + "UP", program + "DL", program + "PR", program + "SC"};
        fields[static_cast<std::size_t>(k.field - 1)] = k.path;
        // Rejected: the form stays open with the corrected values; ESC, N leaves.
        captureAt(ui::key::Esc);
        // The ESC after F10 is the moment of capture: the form has rejected the path and is still
        // open. N then answers the question and leaves.
        run(editPaths, join({enterPaths(fields), {ui::key::Esc, 'n'}}));
        ui::setKeyHook({});
        EXPECT_THAT(errorFile(), HasSubstr(k.message));
        const std::string old[] = {before.programPath.str(), before.uploadPath.str(), before.downloadPath.str(),
                                   before.protocolPath.str(), before.scriptPath.str()};
        if (k.field != 1) {
            // Field 3, the download path, is on row 16. Offset 22 is column 23, where the 50
            // columns of the field's text start.
            EXPECT_EQ(ui::trimRight(capturedRow(13 + k.field).substr(22, 50)), old[k.field - 1])
                << "the field is back to its old value";
        }
        EXPECT_EQ(configuration.programPath, before.programPath) << "nothing stored";
        EXPECT_EQ(configuration.uploadPath, before.uploadPath);
        EXPECT_EQ(configuration.downloadPath, before.downloadPath);
        EXPECT_EQ(configuration.scriptPath, before.scriptPath);
    }
}

// Three ESCs in a row open the question, return to the fields and open it again, which is why Y
// comes after an odd number of them.
TEST_F(ConfigurationScreens, PathsEscQuestion) {
    // ESC at the question goes back to the fields; Y takes them as F10 does; N leaves.
    run(editPaths, join({{ui::key::Down, kCtrlY}, typed(program + "MYUP"),
                         {ui::key::Esc, ui::key::Esc, ui::key::Esc, 'y'}}));
    EXPECT_EQ(configuration.uploadPath, program + "MYUP");
    EXPECT_TRUE(fs::is_directory("MYUP"));
    run(editPaths, join({{ui::key::Down, kCtrlY}, typed(program + "OTHER"), {ui::key::Esc, 'n'}}));
    EXPECT_EQ(configuration.uploadPath, program + "MYUP");
    EXPECT_FALSE(fs::exists("OTHER"));
}

TEST_F(ConfigurationScreens, PathThatTheFileCannotHoldIsRefusedOnTheScreen) {
    // 75 characters, and outside the run directory; the length is refused here although the next
    // test has a longer path accepted.
    const std::string longPath = "/tmp/" + std::string(70, 'x');
    const Configuration before = configuration;
    // The Home pressed after F10 serves as a marker: it occurs nowhere else in the script, so the
    // picture is taken while the refusal is showing.
    captureAt(ui::key::Home);
    run(editPaths, join({enterPaths({"", "", longPath, "", ""}), {ui::key::Home, ui::key::Esc, 'n'}}));
    EXPECT_THAT(capturedRow(14), HasSubstr(" DOWNLOAD PATH IS TOO LONG TO BE SAVED! - PLEASE SHORTEN IT! "));
    EXPECT_EQ(configuration.downloadPath, before.downloadPath);
    EXPECT_FALSE(fs::exists(longPath));
    EXPECT_FALSE(fs::exists("UPLOAD")) << "nothing is made before every path can be stored";
}

TEST_F(ConfigurationScreens, LongPathsUnderTheRunDirectoryAreAccepted) {
    // About 103 characters, more than the path refused above. It passes because runDirectory is
    // set to this very directory, so length alone does not decide.
    const std::string deep = program + std::string(80, 'd');
    fs::create_directory(deep);
    // The new program directory needs a program of its own, or the form would stop at error #28.
    std::ofstream(deep + "/halverin") << "#!";
    runDirectory = deep + "/";
    run(editPaths, enterPaths({deep, "", "", "", ""}));
    EXPECT_EQ(configuration.programPath, deep + "/");
    EXPECT_EQ(configuration.downloadPath, deep + "/DOWNLOAD");
    EXPECT_TRUE(fs::is_directory(deep + "/SCRIPTS"));
}

// --- Modem strings ---

TEST_F(ConfigurationScreens, ModemStringsAreStoredOnAcceptance) {
    // 255 characters with the escapes, in the reset string.
    std::string full;
    while (full.size() < 255) full += "AT^M#~";
    // The piece is 6 characters long, so the loop stops at 43 pieces, 258 characters; this cuts
    // off the last three and leaves 255, ending in "AT^".
    full.resize(255);
    // Three steps from the reset string in field 1 to the OK reply in field 4; the error reply is
    // one further Down.
    const std::vector<int> toOk = {ui::key::Down, ui::key::Down, ui::key::Down};
    run(editModemStrings, join({{kCtrlY}, typed(full), toOk, {kCtrlY, ui::key::Down, kCtrlY}, typed("no dial"),
                                {ui::key::F10}}));
    const ModemStrings& m = configuration.modemStrings;
    EXPECT_EQ(m.resetString, full);
    EXPECT_EQ(m.modemOkReply, "OK") << "an empty reply is stored as OK";
    EXPECT_EQ(m.modemErrorReply, "NO DIAL") << "upper case";
    EXPECT_EQ(m.initString, "AT S0=0^M");
}

TEST_F(ConfigurationScreens, ModemStringsEscQuestionAndThePortLockedField) {
    // To PORT LOCKED? (field 12): typing replaces the letter; other letters are refused.
    std::vector<int> toLocked(11, ui::key::Down);
    struct Case {
        const char* what;
        std::vector<int> keys;
        bool stored;
        bool locked;
    };
    // In the first case n is replaced by y and q is refused, which leaves Y. In the second, the
    // ENTER at the question counts as yes. The last case shows that the lock does not follow the
    // answer: N drops ATZ7, but the Y typed in field 12 stays in force.
    const Case cases[] = {
        {"Y accepts", join({{kCtrlY}, typed("ATZ7"), toLocked, typed("nyq"), {ui::key::Esc, 'y'}}), true, true},
        {"ENTER accepts", join({{kCtrlY}, typed("ATZ7"), {ui::key::Enter, ui::key::Esc, ui::key::Enter}}), true,
         false},
        {"ESC returns to the fields", join({{kCtrlY}, typed("ATZ7"), {ui::key::Down, ui::key::Esc, ui::key::Esc,
                                                                     ui::key::F10}}), true, false},
        {"N drops the strings, not the lock", join({{kCtrlY}, typed("ATZ7"), toLocked, typed("Y"),
                                                     {ui::key::Down, ui::key::Esc, 'n'}}), false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Start from the defaults each time, or the N case would find the ATZ7 stored by the case
        // before it.
        configuration = defaultConfiguration(program);
        run(editModemStrings, k.keys);
        EXPECT_EQ(configuration.modemStrings.resetString, k.stored ? "ATZ7" : "ATZ^M");
        EXPECT_EQ(configuration.modemStrings.portLocked, k.locked);
    }
}

// --- Program settings ---

TEST_F(ConfigurationScreens, ProgramSettingsAreKeptOnlyWhenAccepted) {
    struct Case {
        const char* what;
        std::vector<int> answer;
        bool sound, log;
        const char* name;
        std::uint8_t zmodemAutoStartOff;
    };
    // In the last case ESC returns to the menu with the edits intact. ENTER at item 1 turns sound
    // back on, End goes to Exit, and Y stores: sound has gone on, off, on, while the log stays
    // off.
    const Case cases[] = {
        {"N", {'n'}, true, true, "YOUR NAME", 0},
        {"Y", {'y'}, false, false, "JO BLOGGS", 1},
        {"ESC: back at item 1, sound toggled again, Y",
         {ui::key::Esc, ui::key::Enter, ui::key::End, ui::key::Enter, 'y'}, true, false, "JO BLOGGS", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        configuration = defaultConfiguration(program);
        // Sound off, log off, a name, Zmodem auto start off; Exit.
        run(editProgramSettings,
            join({menuItem(1), menuItem(2), menuItem(3), {kCtrlY}, typed("jo bloggs"), {ui::key::Enter},
                  menuItem(7), menuItem(8), k.answer}));
        EXPECT_EQ(configuration.soundEnabled, k.sound);
        EXPECT_EQ(configuration.logEnabled, k.log);
        EXPECT_EQ(configuration.userName, k.name);
        EXPECT_EQ(configuration.zmodemAutoStartOff, k.zmodemAutoStartOff);
    }
}

// The default name is only a proposal, so the first letter typed replaces it. Once NINA is stored,
// typing is added at its end, and " b" gives "NINA B". No Ctrl-Y is sent in either run, as that
// would hide the difference.
TEST_F(ConfigurationScreens, TypingReplacesTheProposedUserNameAndEditsAChosenOne) {
    configuration = defaultConfiguration(program);
    ASSERT_EQ(configuration.userName, "YOUR NAME");
    run(editProgramSettings, join({menuItem(3), typed("nina"), {ui::key::Enter}, menuItem(8), {'y'}}));
    EXPECT_EQ(configuration.userName, "NINA") << "not YOUR NAMENINA";
    run(editProgramSettings, join({menuItem(3), typed(" b"), {ui::key::Enter}, menuItem(8), {'y'}}));
    EXPECT_EQ(configuration.userName, "NINA B") << "a name of the user's own is edited";
}

// The single Backspace removes the refused 0 and leaves an empty input, so the digits after it
// stand alone. The last visit to item 4 types 5 and leaves with ESC, and the 99 entered before
// must survive it.
TEST_F(ConfigurationScreens, ProgramSettingNumbersKeepToTheirRanges) {
    // 0 is refused (the input stays open), then 99 / 9999 go in; ESC keeps the old value.
    run(editProgramSettings,
        join({menuItem(4), typed("0"), {ui::key::Enter, ui::key::Backspace}, typed("99"), {ui::key::Enter},
              menuItem(6), typed("0"), {ui::key::Enter, ui::key::Backspace}, typed("9999"), {ui::key::Enter},
              menuItem(4), typed("5"), {ui::key::Esc}, menuItem(8), {'y'}}));
    EXPECT_EQ(configuration.autoDialNoDataMinutes, 99);
    EXPECT_EQ(configuration.scriptTimeout, 9999);
}

TEST_F(ConfigurationScreens, MoreThanTenMailMasksAreAskedAgain) {
    // The letter x is not among the masks typed, so it is first seen while the message waits for a
    // key.
    captureAt('x');
    // Eleven words are one too many. After the message, the two Backspaces take away "k" and the
    // blank before it, and the remaining ten are accepted.
    run(editProgramSettings, join({menuItem(5), {kCtrlY}, typed("a b c d e f g h i j k"), {ui::key::Enter, 'x'},
                                   {ui::key::End, ui::key::Backspace, ui::key::Backspace, ui::key::Enter},
                                   menuItem(8), {'y'}}));
    EXPECT_THAT(capturedRow(25), HasSubstr(" Too many file masks specified! Maximum number is 10! "));
    EXPECT_EQ(configuration.mailFileMasks, "A B C D E F G H I J");
    // The table of separate masks has to be rebuilt along with the text, one entry per word.
    EXPECT_EQ(mailMaskTable.size(), 10u);
}

TEST_F(ConfigurationScreens, LongMailMasksSurviveAnUnchangedEdit) {
    // Each mask is 8 characters and two blanks, so ten make 100, twice what the input shows. The
    // exact comparison also covers the two blanks at the end.
    std::string masks;
    for (int i = 0; i < 10; ++i) masks += "MASK" + std::to_string(i) + "*.*  ";
    configuration.mailFileMasks = masks;  // more than the 50 columns shown
    run(editProgramSettings, join({menuItem(5), {ui::key::Enter}, menuItem(8), {'y'}}));
    EXPECT_EQ(configuration.mailFileMasks, masks);
}

// --- Directory defaults ---

TEST_F(ConfigurationScreens, DirectoryDefaultsMoveStoreAndAccept) {
    // Asks, goes back to the fields, asks again and accepts, so the values must also survive the
    // return from the question.
    const std::vector<int> accept = {ui::key::Esc, ui::key::Esc, ui::key::Esc, 'y'};
    // Up on BAUD goes to DEST BS: NO there, ENTER goes round to BAUD: from 2400
    // three to the left is 57600 (the choice goes round its ends).
    run(editDirectoryDefaults,
        join({{ui::key::Up, ui::key::Left, ui::key::Enter}, {ui::key::Left, ui::key::Left, ui::key::Left, ui::key::Enter},
              // PARITY: E; DATA BITS 7; STOP BITS 2; HANDSHAKING RTS/CTS; PREFIX 3; TERMINAL ANSI
              typed("E"), {ui::key::Enter}, typed("7"), {ui::key::Enter}, typed("2"), {ui::key::Enter},
              typed("R"), {ui::key::Enter}, typed("3"), {ui::key::Enter}, typed("A"), {ui::key::Enter},
              // PROTOCOL: NO; DIAL TIME 256 refused, 255 taken; LOCAL ECHO YES, then Up without ENTER
              {ui::key::Enter}, typed("256"), {ui::key::Enter, ui::key::Backspace}, typed("5"), {ui::key::Enter},
              typed("Y"), {ui::key::Up}, accept}));
    // Each ENTER stores the row and moves to the next, so the keys above follow the order of the
    // window. For the dial time, 256 is refused, Backspace leaves 25, and a 5 makes it 255.
    const DirectoryDefaults& d = configuration.directoryDefaults;
    EXPECT_FALSE(d.destructiveBackspace) << "Up on BAUD moved to DEST BS";
    EXPECT_EQ(d.baudRate, 57600);
    EXPECT_EQ(d.parity, 'E');
    EXPECT_EQ(d.dataBits, 7);
    EXPECT_EQ(d.stopBits, 2);
    // Stored as a number, not a letter: R picks RTS/CTS, which is 2, while 1 is shown as XON/XOFF
    // in the test below.
    EXPECT_EQ(d.handshaking, 2);
    EXPECT_EQ(d.prefixNumber, 3);
    EXPECT_EQ(d.terminalType, 1);
    EXPECT_EQ(d.protocolLetter, 'A');
    EXPECT_EQ(d.dialTime, 255) << "256 refused, 255 taken";
    EXPECT_FALSE(d.localEcho) << "Up leaves without storing";

    configuration = defaultConfiguration(program);
    // The change is entered with ENTER first, so it is the N, and not a missing ENTER, that keeps
    // 2400.
    run(editDirectoryDefaults, {ui::key::Right, ui::key::Enter, ui::key::Esc, 'n'});
    EXPECT_EQ(configuration.directoryDefaults.baudRate, 2400) << "N drops the change";
}

TEST_F(ConfigurationScreens, DirectoryDefaultsShowTheirValues) {
    DirectoryDefaults d;
    d.baudRate = 300;
    d.parity = 'O';
    d.handshaking = 1;
    d.terminalType = 1;
    d.dialTime = 7;
    d.localEcho = true;
    // One text per item, 1 to 12. Values that vary in length are padded with blanks, so a short
    // one painted over a longer one leaves no old letters behind. The null entry is item 8, the
    // protocol, for which just the width of 15 is checked below.
    const char* shown[] = {"300  ", "Odd  ", "8", "1", "XON/XOFF", "1", "ANSI    ", nullptr, "7  ", "YES", "NO ",
                           "YES"};
    for (int item = 1; item <= kDirectoryDefaultItems; ++item)
        if (shown[item - 1]) {
            EXPECT_EQ(directoryDefaultShown(d, item), shown[item - 1]) << item;
        }
    EXPECT_EQ(directoryDefaultShown(d, 8).size(), 15u);
    captureAt(ui::key::Esc);
    // Down moves from BAUD to PARITY on row 8, and the ESC after it triggers the picture with that
    // row current.
    run(editDirectoryDefaults, {ui::key::Down, ui::key::Esc, 'n'});
    EXPECT_EQ(captured.cells[7 * 80 + 21].attr,
              ui::attr(configuration.colours.fieldInputForeground, configuration.colours.fieldInputBackground))
        << "the current row (8) painted from column 22";
    // Offset 23 is column 24: the label starts two columns after the painted bar does.
    EXPECT_EQ(capturedRow(8).substr(23, 6), "PARITY");
}

// --- The menu ---

TEST_F(ConfigurationScreens, PortMenuSetsThePort) {
    // The choice is stored and the menu closes at once; there is no question to answer, unlike in
    // the other settings screens.
    run(editSerialPort, menuItem(3));
    EXPECT_EQ(configuration.portNumber, 3);
    run(editSerialPort, {ui::key::Down, ui::key::Esc});
    EXPECT_EQ(configuration.portNumber, 3) << "ESC keeps it";
}

TEST_F(ConfigurationScreens, ExitSavesOnlyWhileTheConfigurationHasToBeSetUp) {
    run(runConfigurationMenu, menuItem(9));
    EXPECT_FALSE(fs::exists("HALVERIN.CFG"));

    configurationRecovery = true;
    // Opens the port menu, leaves it with ESC and then takes EXIT. The menu has to remember that
    // set-up was needed when it started, since the flag itself may change after any item.
    run(runConfigurationMenu, join({menuItem(1), {ui::key::Esc}, menuItem(9)}));
    EXPECT_TRUE(fs::exists("HALVERIN.CFG")) << "still saved after another item cleared the flag";
    EXPECT_FALSE(configurationRecovery);

    // ESC while set up is needed asks; ESC at the question goes back to the menu.
    fs::remove("HALVERIN.CFG");
    configurationRecovery = true;
    std::string question;
    // Reads the bottom row as the answer arrives, while the question is still on it. The hook
    // refers to a local variable, so it is removed before the test ends.
    ui::setKeyHook([&question](int& k) {
        if (k == 'n' || k == 'y') question = ui::rowText(ui::kRows);
        return ui::HookResult::Deliver;
    });
    run(runConfigurationMenu, {ui::key::Esc, ui::key::Esc, ui::key::Esc, 'n'});
    EXPECT_THAT(question, HasSubstr(std::string(kSaveSetUpQuestion)));
    EXPECT_FALSE(fs::exists("HALVERIN.CFG")) << "N leaves without saving";
    EXPECT_FALSE(configurationRecovery);

    configurationRecovery = true;
    run(runConfigurationMenu, {ui::key::Esc, 'y'});
    ui::setKeyHook({});
    EXPECT_TRUE(fs::exists("HALVERIN.CFG")) << "Y saves: the warning does not come back";

    // Removes the file saved by Y, so that a save in the next run would be noticed. That run
    // relies on the flag having been cleared by the save: a single ESC then leaves without a
    // question.
    fs::remove("HALVERIN.CFG");
    run(runConfigurationMenu, {ui::key::Esc});
    EXPECT_FALSE(fs::exists("HALVERIN.CFG")) << "a configuration already set up is not asked about";
}

TEST_F(ConfigurationScreens, SaveItemWritesTheFileAndShowsItsMessage) {
    configuration.userName = "SAVED";
    std::string message;
    // The message is read from row 23 when the file is being created, which proves it appears
    // before the save and not after. Returning 0 lets the operation go ahead.
    pc::dos::setFaultHook([&](pc::dos::Op op, const std::string&, std::size_t*) {
        if (op == pc::dos::Op::Create) message = ui::rowText(23);
        return 0;
    });
    const pc::clock::Ms start = pc::clock::nowMs();
    run(runConfigurationMenu, join({menuItem(8), menuItem(9)}));
    // The hook holds references to this test's variables and must not outlive them.
    pc::dos::setFaultHook({});
    EXPECT_GE(pc::clock::nowMs() - start, 500);
    EXPECT_THAT(message, HasSubstr(" Saving configuration to disk "));
    std::ifstream in("HALVERIN.CFG", std::ios::binary);
    const std::string file(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(file.size(), 3719u);
    // The name is stored as a length byte, 5, followed by its characters, at offset 3072. If the
    // name is changed to one beginning with a digit or A to F, split the literal, as \x would take
    // that character as part of the number.
    EXPECT_EQ(file.substr(3072, 6), "\x05SAVED");
}

TEST_F(ConfigurationScreens, ProgramMissingFromItsPathIsErrorTwentyEightAfterEachChoice) {
    fs::create_directory("elsewhere");
    configuration.programPath = program + "elsewhere/";
    // The path is checked after each choice, not just on leaving. The first failure sets the
    // recovery flag, which is why the ESC at the end brings up the question and needs the N.
    run(runConfigurationMenu, join({menuItem(1), {ui::key::Esc}, {ui::key::Esc, 'n'}}));
    EXPECT_TRUE(configurationRecovery);
    // The program path is not accepted: the error log stays the program directory's.
    EXPECT_FALSE(fs::exists(program + "elsewhere/HALVERIN.ERF"));
    std::ifstream in(program + "HALVERIN.ERF", std::ios::binary);
    const std::string erf(std::istreambuf_iterator<char>(in), {});
    std::size_t count = 0;
    // Counts the messages by their number; searching on from at + 1 keeps the loop from finding
    // the same one again.
    for (std::size_t at = erf.find("#28"); at != std::string::npos; at = erf.find("#28", at + 1)) ++count;
    EXPECT_EQ(count, 2u) << "after the port item and after ESC";
    EXPECT_THAT(erf, HasSubstr(" ERROR #28 - CANNOT FIND HALVERIN.EXE ON PROGRAM PATH! - PLEASE RE-ENTER! "));
}

}  // namespace
}  // namespace halverin
