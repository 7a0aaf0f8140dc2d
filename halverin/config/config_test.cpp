/*
 * Checks the configuration record byte by byte and value by value: decoding, encoding, sanitising,
 * splitting mail masks and converting paths. The record tests mostly start from a hand-made
 * fixture or from the defaults, pass it through decodeConfiguration or encodeConfiguration, and
 * compare fields or raw bytes at literal offsets, so that a shifted layout shows up as a mismatch.
 * Decoding comes before sanitising, because the decoder takes values as stored. Those tests work
 * on local Configuration objects, whereas the mail mask test goes through the global configuration
 * and mailMaskTable.
 */
#include "halverin/config/config.h"

#include <gtest/gtest.h>

#include <string>

#include "halverin/testing/config_record.h"

namespace halverin {
namespace {

using testing::Bytes;
using testing::handFixture;
using testing::lp;
using testing::put;

// Reading and writing are checked against bytes that the encoder did not produce, so an error made
// alike in both directions still shows.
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
    // Zero means that sanitising altered no field, so the record written below still holds exactly
    // the values that were decoded.
    EXPECT_EQ(sanitiseConfiguration(c), 0);

    // The comparison covers the whole record, including the padding after each text, which the
    // encoder writes as NUL. No run directory is given, so the paths must fit as they are.
    const ConfigurationBytes written = encodeConfiguration(c);
    EXPECT_EQ(Bytes(written.begin(), written.end()), fixture);
}

TEST(ConfigurationRecord, DefaultsSitAtTheirOffsets) {
    const ConfigurationBytes r = encodeConfiguration(defaultConfiguration("/x/"));
    struct Case {
        std::size_t offset;
        Bytes bytes;
    };
    // Offsets are literal rather than taken from cfg_offset, so changing a constant there cannot
    // silently move the file format. Neighbouring fields share a row: the one at 3524 runs from
    // the protocol letter to the stop bits, with baud 2400 as 0x60, 0x09 (0x0960, low byte first).
    // 2306 + 51 * 9 = 2765 is the tenth connect string; the eleventh lies apart at 3565, beyond
    // the end of the previous version's record.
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
        // Compares just as many bytes as the row lists. The {0} at 1026 (770 + 256, the second
        // dial prefix) therefore checks the length byte of an empty text and not its padding.
        EXPECT_EQ(Bytes(r.begin() + c.offset, r.begin() + c.offset + c.bytes.size()), c.bytes)
            << "at offset " << c.offset;
    }
}

TEST(ConfigurationRecord, TextsAreCutToTheirCapacity) {
    // In memory a path holds 79 characters; the file keeps 69.
    Configuration c = defaultConfiguration("/x/");
    // 1 + 73 + 1 = 75 characters: kept whole in memory, but 6 too many for the file.
    const std::string longPath = "/" + std::string(73, 'p') + "/";
    c.uploadPath = longPath;
    EXPECT_EQ(c.uploadPath.size(), 75u);
    // Without a run directory the path has no relative form, so it is cut to 69 characters
    // instead.
    const ConfigurationBytes r = encodeConfiguration(c);
    EXPECT_EQ(r[3244], 69);
    EXPECT_EQ(std::string(r.begin() + 3245, r.begin() + 3245 + 69), longPath.substr(0, 69));
    EXPECT_EQ(r[3314], 11) << "downloadPath follows at its own offset";

    // Length bytes above the capacity read as the capacity.
    Bytes f = handFixture("/x/");
    // Just the length bytes change, not the text after them. The sizes expected below thus come
    // from the limited length byte and not from where the text ends: the 10-character user name
    // reads back as 50.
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
    // Each valid size is tried one byte short and one byte long, besides empty and single-byte
    // input.
    for (std::size_t size : {0, 1, 3564, 3566, 3718, 3720}) {
        // Filled with 0xFF so that a user name copied before the size was refused would differ
        // from the default one.
        Bytes f(size, 0xFF);
        EXPECT_FALSE(decodeConfiguration(f, c)) << size;
        EXPECT_EQ(c.userName, before.userName);
    }
}

TEST(ConfigurationRecord, PreviousVersionGetsTheNewFieldsDefaults) {
    Bytes f = handFixture("/x/");
    // Drops everything from the 57600 connect string on. The fixture's own values there ("CONNECT
    // 57600/ARQ", "NO DIALTONE", auto-start 1) differ from the defaults expected below, so a pass
    // shows that the defaults were filled in.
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
    // Three outcomes are covered. Most bad values fall back to the field's default, lower-case
    // letters are raised to a valid capital ('o' to 'O', 'c' to 'C'), and minutes and time-out go
    // to the nearer limit, so 150 minutes becomes 99 and not the default 2. Two-byte values are
    // low byte first: 0x60, 0xEA is 60000.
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
        // Decoding must succeed even with the bad value in place, since it judges the size and
        // leaves ranges to sanitiseConfiguration.
        ASSERT_TRUE(decodeConfiguration(f, c));
        EXPECT_GE(sanitiseConfiguration(c), 1) << k.what;
        EXPECT_TRUE(k.holds(c)) << k.what;
        EXPECT_EQ(c.userName, "JANE Q DOE") << k.what << ": the rest is kept";
    }
}

TEST(MailFileMasks, FirstTenWordsEachCutToTwelve) {
    // The double blank before A3 must not yield an empty mask, the tenth word loses its last two
    // letters, and A11 and A12 fall beyond the limit of ten.
    configuration.mailFileMasks = "A1 A2  A3 A4 A5 A6 A7 A8 A9 ABCDEFGHIJKLMN A11 A12";
    // A leftover entry shows whether parsing replaces the table or appends to it.
    mailMaskTable = {"stale"};
    parseMailFileMasks();
    ASSERT_EQ(mailMaskTable.size(), 10u);
    EXPECT_EQ(mailMaskTable[2], "A3");
    EXPECT_EQ(mailMaskTable[9], "ABCDEFGHIJKL");

    configuration.mailFileMasks = "   ";
    parseMailFileMasks();
    EXPECT_TRUE(mailMaskTable.empty());
}

TEST(ConfigurationPaths, LongPathsAreStoredRelativeToTheRunDirectory) {
    const std::string base = "/home/" + std::string(100, 'd') + "/";
    const std::string longOutside = "/srv/" + std::string(70, 'x');
    struct Case {
        std::string path;
        std::string stored;  // empty: cannot be stored
    };
    // The base is 107 characters long, so nothing under it fits unshortened. "./" takes 2 of the
    // 69 characters, which leaves 67 for the rest: 67 n's fit and 68 do not. The sibling directory
    // is refused because the base's closing "/" has to match too.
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
        // An empty stored form means that the path cannot be stored, so there is nothing to widen
        // back.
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
    // The ranges span the length byte and the text: 1 + 2, 1 + 8 and 1 + 10 bytes.
    EXPECT_EQ(Bytes(bytes.begin() + 3174, bytes.begin() + 3177), lp("./"));
    EXPECT_EQ(Bytes(bytes.begin() + 3244, bytes.begin() + 3253), lp("./UPLOAD"));
    EXPECT_EQ(Bytes(bytes.begin() + 3454, bytes.begin() + 3465), lp("./SCRIPTS/"));
    Configuration back;
    // Needs the same base as the encoding, because the record holds just "./" and the rest;
    // another directory would give other full paths.
    ASSERT_TRUE(decodeConfiguration(bytes, back, base));
    EXPECT_EQ(back.programPath, c.programPath);
    EXPECT_EQ(back.downloadPath, base + "DOWNLOAD");
    EXPECT_EQ(back.protocolPath, base + "PROTOCOL/");
}

}  // namespace
}  // namespace halverin
