/*
 * Runs loading, saving and recovery on real files in a temporary directory, with scripted keys in
 * place of a user. Disk errors are produced by a fault hook that sees each operation and its path,
 * and key hooks read the screen at the moment a prompt is answered. Fatal endings run in a child
 * process, whose files the parent inspects afterwards. The error log HALVERIN.ERF is read back to
 * check which error was reported.
 */
#include "halverin/screens/config_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/screens/recovery.h"
#include "halverin/testing/config_record.h"
#include "halverin/testing/machine.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "pc/devices/speaker.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

using testing::Bytes;
using testing::handFixture;
using testing::lp;
using testing::readFile;
using testing::writeFile;

// The keys, then EXIT from the configuration menu the recovery runs.
std::vector<int> thenExit(std::vector<int> keys) {
    // END moves to the last entry of the menu and ENTER chooses it.
    keys.push_back(ui::key::End);
    keys.push_back(ui::key::Enter);
    return keys;
}

bool exists(const std::string& name) { return std::filesystem::exists(name); }

class ConfigurationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::makeTemporaryDirectory("halcfg_");
        ASSERT_FALSE(dir.empty());
        oldDir = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        program = dir + "/";
        // The load looks for the program on the configured path. Without this file even a valid
        // configuration would end in the recovery.
        writeFile("halverin", {'#', '!'});
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        // A clock under the test's control fixes the date and lets the length of the update notice
        // be measured.
        pc::clock::useVirtual(pc::clock::Date{1992, 12, 21, 1}, pc::clock::TimeOfDay{15, 4, 5, 0});
        pc::speaker::startRecording();
        pc::dos::setFaultHook({});
        configuration = Configuration{};
        configurationRecovery = false;
        runDirectory.clear();
        setConfigurationMenu(nullptr);
    }
    void TearDown() override {
        pc::dos::setFaultHook({});
        pc::speaker::stopRecording();
        ui::resetKeyboard();
        // Leaves the temporary directory before it is removed.
        std::filesystem::current_path(oldDir);
        std::filesystem::remove_all(dir);
    }

    // What a save of c leaves in the file.
    static Bytes saved(Configuration c) {
        // Mirrors the one change that saveConfiguration makes, so whole files can be compared byte
        // for byte.
        c.showReadMeFlag = false;
        const ConfigurationBytes r = encodeConfiguration(c);
        return Bytes(r.begin(), r.end());
    }
    // Needs both the warning and the prompt, so a warning that does not ask for a key is not
    // enough.
    bool warningShown() const {
        return ui::rowText(4).find(" WARNING - CONFIGURATION FILE IS CORRUPTED OR MISSING! ") != std::string::npos &&
               ui::rowText(23).find(" PRESS ANY KEY TO COMMENCE CONFIGURATION ") != std::string::npos;
    }

    std::string dir;
    std::filesystem::path oldDir;
    std::string program;
};

// The file is made read-only on purpose: the load has to give back the owner's write permission,
// and has to do so without a warning, a key or a backup.
TEST_F(ConfigurationFiles, ValidFileIsLoadedWithoutQuestions) {
    const Bytes fixture = handFixture(program);
    writeFile("HALVERIN.CFG", fixture);
    ::chmod("HALVERIN.CFG", 0444);
    loadConfiguration();  // a prompt would throw NoMoreKeys
    EXPECT_FALSE(configurationRecovery);
    EXPECT_FALSE(warningShown());
    EXPECT_EQ(configuration.userName, "JANE Q DOE");
    EXPECT_EQ(configuration.programPath, program);
    EXPECT_THAT(mailMaskTable, ::testing::ElementsAre("*.REP", "*.QWK"));
    EXPECT_FALSE(exists("OLDCFG.HAL"));
    struct stat st {};
    ASSERT_EQ(::stat("HALVERIN.CFG", &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "attributes set to archive only";
}

TEST_F(ConfigurationFiles, ProgramDirectoryWithALongPathLoadsWithoutRecovery) {
    // The two names and their slashes add 112 characters, so the path passes 100 wherever the
    // temporary directory lies.
    const std::string deep = dir + "/" + std::string(60, 'p') + "/" + std::string(50, 'q');
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);
    writeFile("halverin", {'#', '!'});
    ASSERT_GT(deep.size(), 100u);
    configuration = defaultConfiguration(deep + "/");
    configuration.userName = "LONG PATH";
    ASSERT_TRUE(saveConfiguration());
    // Clears the memory, so the values checked below can only come from the file.
    configuration = Configuration{};
    loadConfiguration();  // a warning would wait for a key: NoMoreKeys
    EXPECT_FALSE(configurationRecovery);
    EXPECT_EQ(configuration.userName, "LONG PATH");
    EXPECT_EQ(configuration.programPath, deep + "/");
    EXPECT_EQ(configuration.uploadPath, deep + "/UPLOAD");
    EXPECT_EQ(inProgramPath("HALVERIN.ERF"), deep + "/HALVERIN.ERF");
    // Counts only the entries directly in dir. A path cut short somewhere on the way would have
    // left an additional file here.
    const auto outside = std::distance(std::filesystem::directory_iterator(dir), {});
    EXPECT_EQ(outside, 2) << "the program and the long directory: nothing written beside them";
}

TEST_F(ConfigurationFiles, PreviousVersionIsUpgradedInPlace) {
    Bytes old = handFixture(program);
    // Cut to the length of the previous version, one byte past offset 3564, where the READ.ME flag
    // lies.
    old.resize(3565);
    writeFile("halverin.cfg", old);  // found whatever the case of its name
    const pc::clock::Ms start = pc::clock::nowMs();
    loadConfiguration();
    EXPECT_FALSE(warningShown());
    EXPECT_GE(pc::clock::nowMs() - start, 3000) << "the update notice stays 3 seconds";
    const Bytes now = readFile("halverin.cfg");
    ASSERT_EQ(now.size(), 3719u);
    // The first 3564 bytes must survive unchanged. The flag after them is 0 because the upgrade
    // writes the file through saveConfiguration.
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 3564, now.begin()));
    EXPECT_EQ(now[3564], 0);
    // The fields that the old file did not have are filled with defaults. The text has 13
    // characters but takes 14 bytes, because lp puts its length in front.
    EXPECT_EQ(Bytes(now.begin() + 3565, now.begin() + 3579), lp("CONNECT 57600"));
    EXPECT_EQ(Bytes(now.begin() + 3616, now.begin() + 3619), lp("OK"));
    EXPECT_EQ(Bytes(now.begin() + 3637, now.begin() + 3643), lp("ERROR"));
    EXPECT_EQ(now[3662], 0xF8);
    EXPECT_EQ(configuration.userName, "JANE Q DOE");
}

// Goes through the unusable files one by one. Only the last case has the right size, so only there
// do the user's settings survive; the other four end with the defaults.
TEST_F(ConfigurationFiles, RecoveryShowsTheWarningKeepsABackupAndSaves) {
    struct Case {
        const char* what;
        bool present;
        Bytes content;
        bool keepsSettings;
    };
    Bytes big = handFixture(program);
    big.push_back(0x42);  // 3720 bytes: two blocks
    // A complete and readable record whose one defect is its program path.
    Bytes wrongPath = handFixture("/no/such/place/");
    const Case cases[] = {
        {"missing", false, {}, false},
        {"empty", true, {}, false},
        {"3720 bytes", true, big, false},
        {"5000 bytes", true, Bytes(5000, 0x33), false},
        {"program path without the program", true, wrongPath, true},
    };
    // The paths screen with every field emptied (CTRL-Y), accepted with F10:
    // the paths of the current directory.
    const std::vector<int> emptyPaths = {ui::key::Home, ui::key::Down, ui::key::Down, ui::key::Down, ui::key::Down,
                                         ui::key::Enter, 25, ui::key::Down, 25, ui::key::Down, 25, ui::key::Down,
                                         25, ui::key::Down, 25, ui::key::F10};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove("HALVERIN.CFG");
        // Removes the backup of the previous case, so an old copy cannot pass for a new one.
        std::filesystem::remove("OLDCFG.HAL");
        ui::resetVideo();
        configuration = Configuration{};
        if (k.present) writeFile("HALVERIN.CFG", k.content);
        pc::speaker::startRecording();
        // The x answers the warning. The case that keeps its settings must also repair its paths
        // before the menu can be left.
        std::vector<int> keys = {'x'};
        if (k.keepsSettings) keys.insert(keys.end(), emptyPaths.begin(), emptyPaths.end());
        ui::scriptKeys(thenExit(keys));
        bool warned = false;
        // Looks at the screen when x arrives, so the warning must already be there while the
        // program waits for the key.
        ui::setKeyHook([&](int& key) {
            if (key == 'x') warned = warningShown();
            return ui::HookResult::Deliver;
        });

        loadConfiguration();
        // The hook refers to the local variable warned, so it is taken off before that variable
        // goes out of scope.
        ui::setKeyHook({});

        EXPECT_TRUE(warned);
        EXPECT_FALSE(ui::keyPressed()) << "the warning waits for one key";
        EXPECT_EQ(pc::speaker::recorded().size(), 4u) << "two beeps";
        EXPECT_FALSE(configurationRecovery);
        // The backup must equal the rejected file byte for byte, even when that file is empty.
        if (k.present) EXPECT_EQ(readFile("OLDCFG.HAL"), k.content);
        else EXPECT_FALSE(exists("OLDCFG.HAL"));
        Configuration expected = defaultConfiguration(program);
        if (k.keepsSettings) {
            // Starts from the record in the file and then replaces the five paths, because fields
            // left empty on the paths screen become those of the current directory.
            decodeConfiguration(wrongPath, expected);
            const Configuration paths = defaultConfiguration(program);
            expected.programPath = paths.programPath;
            expected.uploadPath = paths.uploadPath;
            expected.downloadPath = paths.downloadPath;
            expected.protocolPath = paths.protocolPath;
            expected.scriptPath = paths.scriptPath;
            EXPECT_EQ(configuration.userName, "JANE Q DOE");
        } else {
            EXPECT_EQ(configuration.userName, "YOUR NAME");
            EXPECT_TRUE(configuration.showReadMeFlag) << "a fresh configuration shows READ.ME";
        }
        EXPECT_EQ(readFile("HALVERIN.CFG"), saved(expected));
    }
}

TEST_F(ConfigurationFiles, RecoveryRunsTheConfigurationMenuUntilItIsSetUp) {
    // Static because the menu is a plain function pointer, and a lambda that captures local
    // variables does not convert to one.
    static int runs = 0;
    runs = 0;
    setConfigurationMenu([] {
        ++runs;
        // The first run returns with the recovery flag still set, so the load must show its
        // warning and call the menu again. This is why the script holds two x keys.
        if (runs == 2) {
            saveConfiguration();
            configurationRecovery = false;
        }
    });
    ui::scriptKeys({'x', 'x'});
    loadConfiguration();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(readFile("HALVERIN.CFG").size(), 3719u);
}

// A directory with the backup's name makes its creation fail without a fault hook.
TEST_F(ConfigurationFiles, BackupThatCannotBeCreatedIsReportedAndWaitsForAKey) {
    writeFile("HALVERIN.CFG", Bytes(10, 1));
    std::filesystem::create_directory("OLDCFG.HAL");  // cannot be created as a file
    std::string shown;
    ui::Attr shownAttr = 0;
    int keys = 0;
    ui::setKeyHook([&](int&) {
        // The first key answers the warning and the second the error message, so row 14 is read
        // while that message is on the screen. END and ENTER then make the total of 4.
        if (++keys == 2) {
            shown = ui::rowText(14);
            shownAttr = ui::attrAt(40, 14);
        }
        return ui::HookResult::Deliver;
    });
    ui::scriptKeys(thenExit({'x', 'x'}));
    loadConfiguration();
    EXPECT_EQ(keys, 4);
    EXPECT_THAT(shown, ::testing::HasSubstr(std::string(kBackupCreateFailedText)));
    EXPECT_EQ(shownAttr, ui::attr(15, 4));
    EXPECT_EQ(readFile("HALVERIN.CFG").size(), 3719u) << "the recovery goes on";
}

// Cuts each write of the backup (made as OLDCFG.HAL.NEW, then renamed).
void fillDiskOnBackup() {
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string& path, std::size_t* allowed) {
        // Halves the number of bytes a write may store: a write of 100 bytes stores 50. The hook
        // still returns 0, so the operation is cut short and not refused, as on a full disk.
        if (op == pc::dos::Op::Write && path.ends_with("OLDCFG.HAL.NEW") && allowed != nullptr) *allowed /= 2;
        return 0;
    });
}

TEST_F(ConfigurationFiles, BackupDataErrorAnsweredNoGoesOn) {
    writeFile("HALVERIN.CFG", Bytes(100, 1));
    // Differs from the rejected file in length and content, so it is plain afterwards which of the
    // two the backup holds.
    writeFile("OLDCFG.HAL", Bytes(7, 9));  // the last backup
    fillDiskOnBackup();
    std::string shown;
    ui::setKeyHook([&](int& key) {
        // Read when n arrives, after q has been refused, so the question must still be on the
        // screen.
        if (key == 'n') shown = ui::rowText(14);
        return ui::HookResult::Deliver;
    });
    ui::scriptKeys(thenExit({'x', 'q', 'n'}));  // 'q' is no answer: asked on
    loadConfiguration();
    EXPECT_THAT(shown, ::testing::HasSubstr(std::string(kBackupDataErrorText)));
    EXPECT_EQ(readFile("OLDCFG.HAL"), Bytes(7, 9)) << "a cut copy never replaces the last backup";
    EXPECT_FALSE(exists("OLDCFG.HAL.NEW"));
    EXPECT_FALSE(ui::keyPressed());
    EXPECT_EQ(readFile("HALVERIN.CFG").size(), 3719u);
}

// One case fails on the source of the copy and the other on its target; both must raise the same
// question as a full disk.
TEST_F(ConfigurationFiles, BackupThatCannotBeReadOrClosedIsADataErrorToo) {
    // The defaults are about to replace HALVERIN.CFG: a backup cut short must not pass unnoticed.
    struct Case {
        const char* what;
        pc::dos::Op op;
        const char* file;
    };
    for (const Case& k : {Case{"read error", pc::dos::Op::Read, "HALVERIN.CFG"},
                          Case{"close error", pc::dos::Op::Close, "OLDCFG.HAL.NEW"}}) {
        SCOPED_TRACE(k.what);
        // Written again for each case, because the recovery of the case before has put a full
        // record in its place.
        writeFile("HALVERIN.CFG", Bytes(100, 1));
        const pc::dos::Op failing = k.op;
        const std::string file = k.file;
        // The hook keeps its own copies of the operation and the file name, and returns an error
        // code for that one pair only.
        pc::dos::setFaultHook([failing, file](pc::dos::Op op, const std::string& path, std::size_t*) {
            return op == failing && path.ends_with(file) ? EIO : 0;
        });
        std::string shown;
        ui::setKeyHook([&](int& key) {
            if (key == 'n') shown = ui::rowText(14);
            return ui::HookResult::Deliver;
        });
        ui::scriptKeys(thenExit({'x', 'n'}));
        loadConfiguration();
        // Both hooks are removed before the checks: the key hook refers to shown, which lasts only
        // for this round.
        pc::dos::setFaultHook({});
        ui::setKeyHook({});
        EXPECT_THAT(shown, ::testing::HasSubstr(std::string(kBackupDataErrorText)));
        EXPECT_FALSE(ui::keyPressed()) << "the question took the answer";
        EXPECT_EQ(readFile("HALVERIN.CFG").size(), 3719u) << "answered N: the recovery goes on";
    }
}

TEST_F(ConfigurationFiles, BackupDataErrorAnsweredYesEndsWithCode99) {
    for (int answer : {int{'y'}, int{'Y'}, ui::key::Enter}) {
        writeFile("HALVERIN.CFG", Bytes(100, 1));
        // The block runs in a child process, so its hook and its keys do not reach the parent. The
        // files are shared, so the parent can check that the child left HALVERIN.CFG alone.
        EXPECT_EXIT(
            {
                fillDiskOnBackup();
                ui::scriptKeys({'x', answer});
                loadConfiguration();
            },
            ::testing::ExitedWithCode(99), "");
        EXPECT_EQ(readFile("HALVERIN.CFG"), Bytes(100, 1)) << "nothing was saved";
    }
}

// Defaults ask for READ.ME to be shown, so the 0 at offset 3564 can only come from the save
// itself.
TEST_F(ConfigurationFiles, SaveAlwaysWritesReadMeFlagZero) {
    configuration = defaultConfiguration(program);
    ASSERT_TRUE(configuration.showReadMeFlag);
    ASSERT_TRUE(saveConfiguration());
    const Bytes f = readFile("HALVERIN.CFG");
    ASSERT_EQ(f.size(), 3719u);
    EXPECT_EQ(f[3564], 0);
    EXPECT_TRUE(configuration.showReadMeFlag) << "the flag in memory is the caller's";
    EXPECT_FALSE(exists("HALVERIN.CFG.NEW"));
}

TEST_F(ConfigurationFiles, SaveCreateFailureIsErrorNineteen) {
    const Bytes old = handFixture(program);
    writeFile("HALVERIN.CFG", old);
    configuration = defaultConfiguration(program);
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string& path, std::size_t*) {
        // Refuses only the creation of the new file, so the error log can still be written and
        // read below.
        return op == pc::dos::Op::Create && path.ends_with(".NEW") ? ENOSPC : 0;
    });
    EXPECT_FALSE(saveConfiguration());
    pc::dos::setFaultHook({});
    EXPECT_EQ(readFile("HALVERIN.CFG"), old);
    const Bytes erf = readFile(program + "HALVERIN.ERF");
    // saveConfiguration adds one exclamation mark to the text for error 19, which is why two
    // appear here and only one with error 26.
    EXPECT_THAT(std::string(erf.begin(), erf.end()),
                ::testing::HasSubstr(" ERROR #19 - CANNOT CREATE CONFIGURATION FILE!! \r\n"));
}

TEST_F(ConfigurationFiles, FullDiskWhileSavingIsErrorTwentySixAndKeepsTheOldFileAndTheSettings) {
    const Bytes old = handFixture(program);
    writeFile("HALVERIN.CFG", old);
    configuration = defaultConfiguration(program);
    configuration.userName = "KEPT";
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string&, std::size_t* allowed) {
        // Only a write of exactly one record, 3719 bytes, is cut to 1000, so the shorter lines of
        // the error log still go through.
        if (op == pc::dos::Op::Write && allowed != nullptr && *allowed == 3719) *allowed = 1000;
        return 0;
    });
    EXPECT_FALSE(saveConfiguration()) << "the program goes on";
    pc::dos::setFaultHook({});
    EXPECT_EQ(readFile("HALVERIN.CFG"), old);
    EXPECT_FALSE(exists("HALVERIN.CFG.NEW"));
    EXPECT_EQ(configuration.userName, "KEPT");
    const Bytes erf = readFile(program + "HALVERIN.ERF");
    EXPECT_THAT(std::string(erf.begin(), erf.end()),
                ::testing::HasSubstr(" ERROR #26 - CANNOT WRITE TO CONFIGURATION FILE! "));
    // With the hook gone the same settings save without being entered again, because the failure
    // left them in memory.
    ASSERT_TRUE(saveConfiguration()) << "a retry once there is room";
    EXPECT_EQ(readFile("HALVERIN.CFG").size(), 3719u);
}

TEST_F(ConfigurationFiles, ARejectedConfigurationsProgramPathGetsNoErrorLog) {
    // The right size with unusable content: the record is read and decoded, and it is the program
    // path check that starts the recovery.
    writeFile("HALVERIN.CFG", Bytes(3719, 0xFF));
    static std::string nameDuringRecovery;
    // This menu reports an error while the rejected settings are still loaded, to see where the
    // log goes. It then sets a usable path and ends the recovery without saving.
    setConfigurationMenu([] {
        ErrorReporter(28, "");
        nameDuringRecovery = errorFileName();
        configuration.programPath = currentProgramPath();
        configurationRecovery = false;
    });
    ui::scriptKeys({'x'});
    loadConfiguration();
    EXPECT_EQ(nameDuringRecovery, program + "HALVERIN.ERF");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    // A directory is listed in no fixed order. Capitals sort before small letters, so the
    // program's name comes last.
    std::sort(names.begin(), names.end());
    // The list is exact, so a log written here under a name made from the rejected path would fail
    // the test.
    EXPECT_EQ(names, (std::vector<std::string>{"HALVERIN.CFG", "HALVERIN.ERF", "OLDCFG.HAL", "halverin"}));
    const Bytes erf = readFile(program + "HALVERIN.ERF");
    EXPECT_THAT(std::string(erf.begin(), erf.end()), ::testing::HasSubstr(" ERROR #28 "));
    EXPECT_EQ(errorFileName(), program + "HALVERIN.ERF") << "accepted: the program path's again";
}

TEST_F(ConfigurationFiles, UnreadableFileOfTheRightSizeIsFatal) {
    // The record itself is valid, so the fatal error can come only from the fault hook.
    writeFile("HALVERIN.CFG", handFixture(program));
    struct Case {
        pc::dos::Op op;
        const char* text;
    };
    for (const Case& k : {Case{pc::dos::Op::Open, "CONFIGURATION FILE NOT FOUND! RESTART HALVERIN! "},
                          Case{pc::dos::Op::Read, "CONFIGURATION FILE CORRUPTED! RESTART HALVERIN! "}}) {
        // Removes the log of the previous case, so the text found below belongs to this one.
        std::filesystem::remove("HALVERIN.ERF");
        EXPECT_EXIT(
            {
                const pc::dos::Op failing = k.op;
                pc::dos::setFaultHook([failing](pc::dos::Op op, const std::string& path, std::size_t*) {
                    // Only opening or reading is refused. The search for the file still succeeds
                    // and reports the right size, which leads the load to the read and not to the
                    // recovery.
                    return op == failing && path.ends_with("HALVERIN.CFG") ? EIO : 0;
                });
                loadConfiguration();
            },
            ::testing::ExitedWithCode(1), "");
        // The child wrote this log before it ended with code 1, and the parent reads it from the
        // shared directory.
        const Bytes erf = readFile("HALVERIN.ERF");
        EXPECT_THAT(std::string(erf.begin(), erf.end()), ::testing::HasSubstr(std::string(" FATAL ERROR - ") + k.text));
    }
}

}  // namespace
}  // namespace halverin
