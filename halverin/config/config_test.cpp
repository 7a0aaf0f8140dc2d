#include "halverin/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "halverin/messages/errors.h"
#include "halverin/screens/config_file.h"
#include "halverin/screens/recovery.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "pc/devices/speaker.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

// The keys, then EXIT from the configuration menu the recovery runs.
std::vector<int> thenExit(std::vector<int> keys) {
    keys.push_back(ui::key::End);
    keys.push_back(ui::key::Enter);
    return keys;
}

using Bytes = std::vector<std::uint8_t>;

// Length-prefixed text as the file holds it.
Bytes lp(std::string_view s) {
    Bytes b(s.size() + 1, 0);
    b[0] = static_cast<std::uint8_t>(s.size());
    std::memcpy(b.data() + 1, s.data(), s.size());
    return b;
}

void put(Bytes& f, std::size_t offset, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), f.begin() + offset); }

// A 3719-byte record written field by field from the file layout table, with
// values other than the defaults wherever the table allows.
Bytes handFixture(std::string_view programPath) {
    Bytes f(3719, 0);
    put(f, 0, {0x02, 0x00});  // COM2
    put(f, 2, lp("ATZ^M"));
    put(f, 258, lp("AT&F S0=0^M"));
    put(f, 514, lp("~~~+++~~~ATH0^M"));
    put(f, 770, lp("ATDT"));
    put(f, 1026, lp("ATDP"));
    put(f, 1282, lp("ATDT 9,"));
    put(f, 1538, lp(""));
    put(f, 1794, lp("ATX3DT"));
    put(f, 2050, lp("NO CARRIER, BUSY"));
    const char* connects[] = {"CONNECT^M",    "CONNECT 1200",  "CONNECT 2400",  "CONNECT 4800",  "CONNECT 7200",
                              "CONNECT 9600", "CONNECT 12000", "CONNECT 14400", "CONNECT 19200", "CONNECT 38400/V42"};
    for (int i = 0; i < 10; ++i) put(f, 2306 + 51 * i, lp(connects[i]));
    put(f, 2816, lp("*.REP *.QWK"));
    put(f, 3072, lp("JANE Q DOE"));
    put(f, 3123, lp("132,5550000000"));
    const std::string program(programPath);
    put(f, 3174, lp(program));
    put(f, 3244, lp(program + "UP"));
    put(f, 3314, lp(program + "DOWN"));
    put(f, 3384, lp(program + "PROT/"));
    put(f, 3454, lp(program + "SPT/"));
    put(f, 3524, {'C', 0, 1});              // protocol, log off, sound on
    put(f, 3527, {0x00, 0xE1});             // 57600
    put(f, 3529, {'E', 7, 0, 2, 0});        // parity, data bits, stop bits
    put(f, 3534, {1, 2, 3, 1, 1, 1, 0, 45});  // locked, RTS/CTS, prefix 3, ANSI, echo, LF, no BS, 45 s
    put(f, 3542, {0, 15, 14, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 7, 2, 4, 6});  // border style 2 at 3558
    put(f, 3561, {15, 0x5A, 0x00, 1});      // 15 minutes, 90 s, READ.ME still to show
    put(f, 3565, lp("CONNECT 57600/ARQ"));
    put(f, 3616, lp("OK"));
    put(f, 3637, lp("NO DIALTONE"));
    put(f, 3658, {1, 1, 0, 0});
    put(f, 3662, {0xF8, 0x03, 0x04, 0x00, 0x0C, 0x00, 0xF8, 0x02, 0x03, 0x00, 0x0B, 0x00,
                  0xE8, 0x03, 0x04, 0x00, 0x0C, 0x00, 0xE8, 0x02, 0x03, 0x00, 0x0B, 0x00});
    put(f, 3686, {1});  // Zmodem auto start off
    put(f, 3687, {0xA5, 0x5A});  // unused bytes are carried through
    return f;
}

TEST(ConfigurationRecord, HandMadeFixtureReadsAndWritesBackIdentically) {
    const Bytes fixture = handFixture("/home/jane/hal/");
    Configuration c;
    ASSERT_TRUE(decodeConfiguration(fixture, c));
    EXPECT_EQ(c.portNumber, 2);
    EXPECT_EQ(c.modemStrings.initString, "AT&F S0=0^M");
    EXPECT_EQ(c.modemStrings.dialPrefixes[4], "ATX3DT");
    EXPECT_EQ(c.zmodemAutoStartOff, 1);
    EXPECT_EQ(c.modemStrings.connectStrings[9], "CONNECT 38400/V42");
    EXPECT_EQ(c.modemStrings.connectStrings[10], "CONNECT 57600/ARQ");
    EXPECT_EQ(c.modemStrings.modemErrorReply, "NO DIALTONE");
    EXPECT_TRUE(c.modemStrings.portLocked);
    EXPECT_EQ(c.userName, "JANE Q DOE");
    EXPECT_EQ(c.scriptPath, "/home/jane/hal/SPT/");
    EXPECT_EQ(c.directoryDefaults.baudRate, 57600);
    EXPECT_EQ(c.directoryDefaults.parity, 'E');
    EXPECT_EQ(c.directoryDefaults.dataBits, 7);
    EXPECT_EQ(c.directoryDefaults.stopBits, 2);
    EXPECT_EQ(c.directoryDefaults.handshaking, 2);
    EXPECT_EQ(c.directoryDefaults.prefixNumber, 3);
    EXPECT_FALSE(c.directoryDefaults.destructiveBackspace);
    EXPECT_EQ(c.directoryDefaults.dialTime, 45);
    EXPECT_EQ(c.directoryDefaults.protocolLetter, 'C');
    EXPECT_FALSE(c.logEnabled);
    EXPECT_EQ(c.colours.mainMenuForeground, 15);
    EXPECT_EQ(c.colours.borderStyle, 2);
    EXPECT_EQ(c.colours.directoryBorderBackground, 6);
    EXPECT_EQ(c.autoDialNoDataMinutes, 15);
    EXPECT_EQ(c.scriptTimeout, 90);
    EXPECT_TRUE(c.showReadMeFlag);
    EXPECT_EQ(c.portAddressTable[1], (StoredPortAddress{0x2F8, 3, 0x0B}));
    EXPECT_EQ(sanitiseConfiguration(c), 0);

    const ConfigurationBytes written = encodeConfiguration(c);
    EXPECT_EQ(Bytes(written.begin(), written.end()), fixture);
}

TEST(ConfigurationRecord, DefaultsSitAtTheirOffsets) {
    const ConfigurationBytes r = encodeConfiguration(defaultConfiguration("/x/"));
    struct Case {
        std::size_t offset;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {1, 0}},
        {2, lp("ATZ^M")},
        {258, lp("AT S0=0^M")},
        {514, lp("~~~+++~~~AT H0^M")},
        {770, lp("ATDT")},
        {1026, {0}},
        {1794, {0}},
        {2050, lp("NO CARRIER, BUSY, RINGING")},
        {2306, lp("CONNECT^M")},
        {2306 + 51 * 9, lp("CONNECT 38400")},
        {2816, lp("*.REP MAIL*.* FORTH*.*")},
        {3072, lp("YOUR NAME")},
        {3123, lp("131,5550194826")},
        {3174, lp("/x/")},
        {3244, lp("/x/UPLOAD")},
        {3314, lp("/x/DOWNLOAD")},
        {3384, lp("/x/PROTOCOL/")},
        {3454, lp("/x/SCRIPTS/")},
        {3524, {'A', 1, 1, 0x60, 0x09, 'N', 8, 0, 1, 0}},
        {3534, {0, 0, 1, 0, 0, 0, 1, 60}},
        {3542, {1, 7, 15, 4, 11, 15, 12, 10, 11, 14, 0, 7, 1, 3, 15, 0, 1, 0, 7}},
        {3561, {2, 20, 0, 1}},
        {3565, lp("CONNECT 57600")},
        {3616, lp("OK")},
        {3637, lp("ERROR")},
        {3658, {1, 1, 0, 0, 0xF8, 0x03, 0x04, 0x00, 0x0C, 0x00, 0xF8, 0x02, 0x03, 0x00, 0x0B, 0x00,
                0xE8, 0x03, 0x04, 0x00, 0x0C, 0x00, 0xE8, 0x02, 0x03, 0x00, 0x0B, 0x00, 0}},
        {3687, Bytes(32, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bytes(r.begin() + c.offset, r.begin() + c.offset + c.bytes.size()), c.bytes)
            << "at offset " << c.offset;
    }
}

TEST(ConfigurationRecord, TextsAreCutToTheirCapacity) {
    // In memory a path holds 79 characters; the file keeps 69.
    Configuration c = defaultConfiguration("/x/");
    const std::string longPath = "/" + std::string(73, 'p') + "/";
    c.uploadPath = longPath;
    EXPECT_EQ(c.uploadPath.size(), 75u);
    const ConfigurationBytes r = encodeConfiguration(c);
    EXPECT_EQ(r[3244], 69);
    EXPECT_EQ(std::string(r.begin() + 3245, r.begin() + 3245 + 69), longPath.substr(0, 69));
    EXPECT_EQ(r[3314], 11) << "downloadPath follows at its own offset";

    // Length bytes above the capacity read as the capacity.
    Bytes f = handFixture("/x/");
    f[3072] = 200;   // userName, capacity 50
    f[3174] = 255;   // programPath, capacity 69 in the file
    f[3616] = 99;    // modemOkReply, capacity 20
    Configuration d;
    ASSERT_TRUE(decodeConfiguration(f, d));
    EXPECT_EQ(d.userName.size(), 50u);
    EXPECT_EQ(d.programPath.size(), 69u);
    EXPECT_EQ(d.modemStrings.modemOkReply.size(), 20u);
}

TEST(ConfigurationRecord, OtherSizesAreRefused) {
    Configuration c = defaultConfiguration("/x/");
    const Configuration before = c;
    for (std::size_t size : {0, 1, 3564, 3566, 3718, 3720}) {
        Bytes f(size, 0xFF);
        EXPECT_FALSE(decodeConfiguration(f, c)) << size;
        EXPECT_EQ(c.userName, before.userName);
    }
}

TEST(ConfigurationRecord, PreviousVersionGetsTheNewFieldsDefaults) {
    Bytes f = handFixture("/x/");
    f.resize(3565);
    Configuration c;
    ASSERT_TRUE(decodeConfiguration(f, c));
    EXPECT_EQ(c.userName, "JANE Q DOE");
    EXPECT_EQ(c.modemStrings.connectStrings[10], "CONNECT 57600");
    EXPECT_EQ(c.modemStrings.modemOkReply, "OK");
    EXPECT_EQ(c.modemStrings.modemErrorReply, "ERROR");
    EXPECT_EQ(c.reserved, (std::array<std::uint8_t, 4>{1, 1, 0, 0}));
    EXPECT_EQ(c.portAddressTable[3], (StoredPortAddress{0x2E8, 3, 0x0B}));
    EXPECT_EQ(c.zmodemAutoStartOff, 0);  // on
}

TEST(ConfigurationRecord, NonsenseValuesAreMadeSafe) {
    struct Case {
        const char* what;
        std::size_t offset;
        Bytes bytes;
        bool (*holds)(const Configuration&);
    };
    const Case cases[] = {
        {"port 9", 0, {9, 0}, [](const Configuration& c) { return c.portNumber == 1; }},
        {"port 0", 0, {0, 0}, [](const Configuration& c) { return c.portNumber == 1; }},
        {"parity X", 3529, {'X'}, [](const Configuration& c) { return c.directoryDefaults.parity == 'N'; }},
        {"parity NUL", 3529, {0}, [](const Configuration& c) { return c.directoryDefaults.parity == 'N'; }},
        {"parity o", 3529, {'o'}, [](const Configuration& c) { return c.directoryDefaults.parity == 'O'; }},
        {"baud 1234", 3527, {0xD2, 0x04}, [](const Configuration& c) { return c.directoryDefaults.baudRate == 2400; }},
        {"data bits 9", 3530, {9, 0}, [](const Configuration& c) { return c.directoryDefaults.dataBits == 8; }},
        {"stop bits 3", 3532, {3, 0}, [](const Configuration& c) { return c.directoryDefaults.stopBits == 1; }},
        {"handshaking 7", 3535, {7}, [](const Configuration& c) { return c.directoryDefaults.handshaking == 0; }},
        {"prefix 0", 3536, {0}, [](const Configuration& c) { return c.directoryDefaults.prefixNumber == 1; }},
        {"prefix 6", 3536, {6}, [](const Configuration& c) { return c.directoryDefaults.prefixNumber == 1; }},
        {"terminal 5", 3537, {5}, [](const Configuration& c) { return c.directoryDefaults.terminalType == 0; }},
        {"protocol !", 3524, {'!'}, [](const Configuration& c) { return c.directoryDefaults.protocolLetter == 'A'; }},
        {"protocol c", 3524, {'c'}, [](const Configuration& c) { return c.directoryDefaults.protocolLetter == 'C'; }},
        {"border style 0", 3558, {0}, [](const Configuration& c) { return c.colours.borderStyle == 1; }},
        {"border style 5", 3558, {5}, [](const Configuration& c) { return c.colours.borderStyle == 1; }},
        {"colour 200", 3543, {200}, [](const Configuration& c) { return c.colours.mainMenuForeground == 7; }},
        {"minutes 0", 3561, {0}, [](const Configuration& c) { return c.autoDialNoDataMinutes == 1; }},
        {"minutes 150", 3561, {150}, [](const Configuration& c) { return c.autoDialNoDataMinutes == 99; }},
        {"time-out 0", 3562, {0, 0}, [](const Configuration& c) { return c.scriptTimeout == 1; }},
        {"time-out 60000", 3562, {0x60, 0xEA}, [](const Configuration& c) { return c.scriptTimeout == 9999; }},
    };
    for (const Case& k : cases) {
        Bytes f = handFixture("/x/");
        put(f, k.offset, k.bytes);
        Configuration c;
        ASSERT_TRUE(decodeConfiguration(f, c));
        EXPECT_GE(sanitiseConfiguration(c), 1) << k.what;
        EXPECT_TRUE(k.holds(c)) << k.what;
        EXPECT_EQ(c.userName, "JANE Q DOE") << k.what << ": the rest is kept";
    }
}

TEST(MailFileMasks, FirstTenWordsEachCutToTwelve) {
    configuration.mailFileMasks = "A1 A2  A3 A4 A5 A6 A7 A8 A9 ABCDEFGHIJKLMN A11 A12";
    mailMaskTable = {"stale"};
    parseMailFileMasks();
    ASSERT_EQ(mailMaskTable.size(), 10u);
    EXPECT_EQ(mailMaskTable[2], "A3");
    EXPECT_EQ(mailMaskTable[9], "ABCDEFGHIJKL");

    configuration.mailFileMasks = "   ";
    parseMailFileMasks();
    EXPECT_TRUE(mailMaskTable.empty());
}

// --- Loading, saving and the recovery, in a directory of their own ---

Bytes readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
bool exists(const std::string& name) { return std::filesystem::exists(name); }

class ConfigurationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halcfg_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        oldDir = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        program = dir + "/";
        writeFile("halverin", {'#', '!'});
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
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
        std::filesystem::current_path(oldDir);
        std::filesystem::remove_all(dir);
    }

    // What a save of c leaves in the file.
    static Bytes saved(Configuration c) {
        c.showReadMeFlag = false;
        const ConfigurationBytes r = encodeConfiguration(c);
        return Bytes(r.begin(), r.end());
    }
    bool warningShown() const {
        return ui::rowText(4).find(" WARNING - CONFIGURATION FILE IS CORRUPTED OR MISSING! ") != std::string::npos &&
               ui::rowText(23).find(" PRESS ANY KEY TO COMMENCE CONFIGURATION ") != std::string::npos;
    }

    std::string dir;
    std::filesystem::path oldDir;
    std::string program;
};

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
    const std::string deep = dir + "/" + std::string(60, 'p') + "/" + std::string(50, 'q');
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);
    writeFile("halverin", {'#', '!'});
    ASSERT_GT(deep.size(), 100u);
    configuration = defaultConfiguration(deep + "/");
    configuration.userName = "LONG PATH";
    ASSERT_TRUE(saveConfiguration());
    configuration = Configuration{};
    loadConfiguration();  // a warning would wait for a key: NoMoreKeys
    EXPECT_FALSE(configurationRecovery);
    EXPECT_EQ(configuration.userName, "LONG PATH");
    EXPECT_EQ(configuration.programPath, deep + "/");
    EXPECT_EQ(configuration.uploadPath, deep + "/UPLOAD");
    EXPECT_EQ(inProgramPath("HALVERIN.ERF"), deep + "/HALVERIN.ERF");
    const auto outside = std::distance(std::filesystem::directory_iterator(dir), {});
    EXPECT_EQ(outside, 2) << "the program and the long directory: nothing written beside them";
}

TEST_F(ConfigurationFiles, PreviousVersionIsUpgradedInPlace) {
    Bytes old = handFixture(program);
    old.resize(3565);
    writeFile("halverin.cfg", old);  // found whatever the case of its name
    const pc::clock::Ms start = pc::clock::nowMs();
    loadConfiguration();
    EXPECT_FALSE(warningShown());
    EXPECT_GE(pc::clock::nowMs() - start, 3000) << "the update notice stays 3 seconds";
    const Bytes now = readFile("halverin.cfg");
    ASSERT_EQ(now.size(), 3719u);
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 3564, now.begin()));
    EXPECT_EQ(now[3564], 0);
    EXPECT_EQ(Bytes(now.begin() + 3565, now.begin() + 3579), lp("CONNECT 57600"));
    EXPECT_EQ(Bytes(now.begin() + 3616, now.begin() + 3619), lp("OK"));
    EXPECT_EQ(Bytes(now.begin() + 3637, now.begin() + 3643), lp("ERROR"));
    EXPECT_EQ(now[3662], 0xF8);
    EXPECT_EQ(configuration.userName, "JANE Q DOE");
}

TEST_F(ConfigurationFiles, RecoveryShowsTheWarningKeepsABackupAndSaves) {
    struct Case {
        const char* what;
        bool present;
        Bytes content;
        bool keepsSettings;
    };
    Bytes big = handFixture(program);
    big.push_back(0x42);  // 3720 bytes: two blocks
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
        std::filesystem::remove("OLDCFG.HAL");
        ui::resetVideo();
        configuration = Configuration{};
        if (k.present) writeFile("HALVERIN.CFG", k.content);
        pc::speaker::startRecording();
        std::vector<int> keys = {'x'};
        if (k.keepsSettings) keys.insert(keys.end(), emptyPaths.begin(), emptyPaths.end());
        ui::scriptKeys(thenExit(keys));
        bool warned = false;
        ui::setKeyHook([&](int& key) {
            if (key == 'x') warned = warningShown();
            return ui::HookResult::Deliver;
        });

        loadConfiguration();
        ui::setKeyHook({});

        EXPECT_TRUE(warned);
        EXPECT_FALSE(ui::keyPressed()) << "the warning waits for one key";
        EXPECT_EQ(pc::speaker::recorded().size(), 4u) << "two beeps";
        EXPECT_FALSE(configurationRecovery);
        if (k.present) EXPECT_EQ(readFile("OLDCFG.HAL"), k.content);
        else EXPECT_FALSE(exists("OLDCFG.HAL"));
        Configuration expected = defaultConfiguration(program);
        if (k.keepsSettings) {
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
    static int runs = 0;
    runs = 0;
    setConfigurationMenu([] {
        ++runs;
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

TEST_F(ConfigurationFiles, BackupThatCannotBeCreatedIsReportedAndWaitsForAKey) {
    writeFile("HALVERIN.CFG", Bytes(10, 1));
    std::filesystem::create_directory("OLDCFG.HAL");  // cannot be created as a file
    std::string shown;
    ui::Attr shownAttr = 0;
    int keys = 0;
    ui::setKeyHook([&](int&) {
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
        if (op == pc::dos::Op::Write && path.ends_with("OLDCFG.HAL.NEW") && allowed != nullptr) *allowed /= 2;
        return 0;
    });
}

TEST_F(ConfigurationFiles, BackupDataErrorAnsweredNoGoesOn) {
    writeFile("HALVERIN.CFG", Bytes(100, 1));
    writeFile("OLDCFG.HAL", Bytes(7, 9));  // the last backup
    fillDiskOnBackup();
    std::string shown;
    ui::setKeyHook([&](int& key) {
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
        writeFile("HALVERIN.CFG", Bytes(100, 1));
        const pc::dos::Op failing = k.op;
        const std::string file = k.file;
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
        return op == pc::dos::Op::Create && path.ends_with(".NEW") ? ENOSPC : 0;
    });
    EXPECT_FALSE(saveConfiguration());
    pc::dos::setFaultHook({});
    EXPECT_EQ(readFile("HALVERIN.CFG"), old);
    const Bytes erf = readFile(program + "HALVERIN.ERF");
    EXPECT_THAT(std::string(erf.begin(), erf.end()),
                ::testing::HasSubstr(" ERROR #19 - CANNOT CREATE CONFIGURATION FILE!! \r\n"));
}

TEST_F(ConfigurationFiles, FullDiskWhileSavingIsErrorTwentySixAndKeepsTheOldFileAndTheSettings) {
    const Bytes old = handFixture(program);
    writeFile("HALVERIN.CFG", old);
    configuration = defaultConfiguration(program);
    configuration.userName = "KEPT";
    pc::dos::setFaultHook([](pc::dos::Op op, const std::string&, std::size_t* allowed) {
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
    ASSERT_TRUE(saveConfiguration()) << "a retry once there is room";
    EXPECT_EQ(readFile("HALVERIN.CFG").size(), 3719u);
}

TEST_F(ConfigurationFiles, ARejectedConfigurationsProgramPathGetsNoErrorLog) {
    writeFile("HALVERIN.CFG", Bytes(3719, 0xFF));
    static std::string nameDuringRecovery;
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
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"HALVERIN.CFG", "HALVERIN.ERF", "OLDCFG.HAL", "halverin"}));
    const Bytes erf = readFile(program + "HALVERIN.ERF");
    EXPECT_THAT(std::string(erf.begin(), erf.end()), ::testing::HasSubstr(" ERROR #28 "));
    EXPECT_EQ(errorFileName(), program + "HALVERIN.ERF") << "accepted: the program path's again";
}

TEST_F(ConfigurationFiles, UnreadableFileOfTheRightSizeIsFatal) {
    writeFile("HALVERIN.CFG", handFixture(program));
    struct Case {
        pc::dos::Op op;
        const char* text;
    };
    for (const Case& k : {Case{pc::dos::Op::Open, "CONFIGURATION FILE NOT FOUND! RESTART HALVERIN! "},
                          Case{pc::dos::Op::Read, "CONFIGURATION FILE CORRUPTED! RESTART HALVERIN! "}}) {
        std::filesystem::remove("HALVERIN.ERF");
        EXPECT_EXIT(
            {
                const pc::dos::Op failing = k.op;
                pc::dos::setFaultHook([failing](pc::dos::Op op, const std::string& path, std::size_t*) {
                    return op == failing && path.ends_with("HALVERIN.CFG") ? EIO : 0;
                });
                loadConfiguration();
            },
            ::testing::ExitedWithCode(1), "");
        const Bytes erf = readFile("HALVERIN.ERF");
        EXPECT_THAT(std::string(erf.begin(), erf.end()), ::testing::HasSubstr(std::string(" FATAL ERROR - ") + k.text));
    }
}

TEST(ConfigurationPaths, LongPathsAreStoredRelativeToTheRunDirectory) {
    const std::string base = "/home/" + std::string(100, 'd') + "/";
    const std::string longOutside = "/srv/" + std::string(70, 'x');
    struct Case {
        std::string path;
        std::string stored;  // empty: cannot be stored
    };
    const Case cases[] = {
        {"/short/UPLOAD", "/short/UPLOAD"},
        {std::string(69, 'a'), std::string(69, 'a')},
        {base, "./"},
        {base + "UPLOAD", "./UPLOAD"},
        {base + "PROTOCOL/", "./PROTOCOL/"},
        {base + std::string(67, 'n'), "./" + std::string(67, 'n')},
        {base + std::string(68, 'n'), ""},
        {longOutside, ""},
        {"/home/" + std::string(100, 'd') + "x/UP", ""},  // a sibling whose name starts the same
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(storedPathForm(k.path, base), k.stored);
        if (!k.stored.empty()) {
            EXPECT_EQ(widenStoredPath(k.stored, base), k.path);
        }
    }
    EXPECT_EQ(storedPathForm(base + "UPLOAD", ""), "") << "no run directory: nothing relative";
    EXPECT_EQ(widenStoredPath("./UPLOAD", ""), "./UPLOAD");
}

TEST(ConfigurationPaths, RecordHoldsTheRelativeFormAndReadsBackWhole) {
    const std::string base = "/home/" + std::string(100, 'd') + "/";
    const Configuration c = defaultConfiguration(base);
    const ConfigurationBytes bytes = encodeConfiguration(c, base);
    EXPECT_EQ(Bytes(bytes.begin() + 3174, bytes.begin() + 3177), lp("./"));
    EXPECT_EQ(Bytes(bytes.begin() + 3244, bytes.begin() + 3253), lp("./UPLOAD"));
    EXPECT_EQ(Bytes(bytes.begin() + 3454, bytes.begin() + 3465), lp("./SCRIPTS/"));
    Configuration back;
    ASSERT_TRUE(decodeConfiguration(bytes, back, base));
    EXPECT_EQ(back.programPath, c.programPath);
    EXPECT_EQ(back.downloadPath, base + "DOWNLOAD");
    EXPECT_EQ(back.protocolPath, base + "PROTOCOL/");
}

}  // namespace
}  // namespace halverin
