#pragma once
// Every setting of the program in one record, kept in HALVERIN.CFG as one
// little-endian record of 3719 bytes (3565 bytes in the previous version).
// Texts have a fixed capacity and are cut silently on assignment.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text.h"

namespace halverin {

inline constexpr std::size_t kConfigurationFileSize = 3719;
inline constexpr std::size_t kOldConfigurationFileSize = 3565;

// Text capacities.
inline constexpr std::size_t kModemStringMax = 255;  // reset, init, hang-up, prefixes, busy
inline constexpr std::size_t kConnectStringMax = 50;
inline constexpr std::size_t kModemReplyMax = 20;  // OK and error replies
inline constexpr std::size_t kMercuryPrefixMax = 50;
inline constexpr std::size_t kUserNameMax = 50;
// The user name of a new configuration: a proposal, replaced by what is typed.
inline constexpr std::string_view kProposedUserName = "YOUR NAME";
inline constexpr std::size_t kMailFileMasksMax = 255;
// Paths are kept whole in memory (Linux paths are often longer than the
// file's 69 characters); a long path under the directory the program runs in
// is stored relative to it ("./UPLOAD"), see storedPathForm.
inline constexpr std::size_t kPathMax = 255;     // in memory
inline constexpr std::size_t kPathFileMax = 69;  // in the file
inline constexpr std::size_t kSupportFileNameMax = 79;

inline constexpr int kDialPrefixCount = 5;
inline constexpr int kConnectStringCount = 11;
inline constexpr int kMailMaskMax = 10;
inline constexpr std::size_t kMailMaskLength = 12;

// Speeds of connectStrings[0..10].
inline constexpr std::array<long, kConnectStringCount> kConnectSpeeds = {
    300, 1200, 2400, 4800, 7200, 9600, 12000, 14400, 19200, 38400, 57600};

using ModemText = ui::Text<kModemStringMax>;
using ConnectText = ui::Text<kConnectStringMax>;
using ModemReplyText = ui::Text<kModemReplyMax>;
using PathText = ui::Text<kPathMax>;
using SupportFileName = ui::Text<kSupportFileNameMax>;

struct ModemStrings {
    ModemText resetString;
    ModemText initString;
    ModemText hangUpString;
    std::array<ModemText, kDialPrefixCount> dialPrefixes{};       // prefixes 1-5
    ModemText busyStrings;                                        // replies separated by commas
    std::array<ConnectText, kConnectStringCount> connectStrings{};  // 300 ... 57600
    ModemReplyText modemOkReply;
    ModemReplyText modemErrorReply;
    bool portLocked = false;
    ui::Text<kMercuryPrefixMax> mercuryPrefix;
};

// The 19 colour bytes in file order. Colours are PC text colours 0-15,
// borderStyle is a frame style 1-4. Attribute = foreground + 16 * background.
struct ColourScheme {
    std::uint8_t mainMenuBackground = 1;         // B
    std::uint8_t mainMenuForeground = 7;         // A
    std::uint8_t barErrorForeground = 15;        // K, also the menu selection bar
    std::uint8_t barErrorBackground = 4;         // L
    std::uint8_t mainMenuBorder = 11;            // C
    std::uint8_t mainMenuEmphasised = 15;        // D
    std::uint8_t hotKeyInitial = 12;             // E
    std::uint8_t hotKeyText = 10;                // F
    std::uint8_t fieldPromptText = 11;           // G
    std::uint8_t mainMenuHeader = 14;            // J
    std::uint8_t fieldInputForeground = 0;       // H
    std::uint8_t fieldInputBackground = 7;       // I
    std::uint8_t advisoryForeground = 1;         // M
    std::uint8_t advisoryBackground = 3;         // N
    std::uint8_t helpForeground = 15;            // O
    std::uint8_t helpBackground = 0;             // P
    std::uint8_t borderStyle = 1;                // S
    std::uint8_t directoryBorderForeground = 0;  // Q
    std::uint8_t directoryBorderBackground = 7;  // R
};
inline constexpr int kColourSchemeSize = 19;
inline constexpr int kBorderStyleByte = 16;

// Byte 0-18 of the scheme, in file order (out-of-range bytes read as byte 0).
std::uint8_t& colourByte(ColourScheme& scheme, int byte);
std::uint8_t colourByte(const ColourScheme& scheme, int byte);
// The colour editor's letter of byte 0-18 ("BAKLCDEFGJHIMNOPSQR").
char colourLetter(int byte);

// Settings a new directory entry receives; terminal mode opens the port with
// the line settings.
struct DirectoryDefaults {
    std::uint16_t baudRate = 2400;
    char parity = 'N';  // N E O M S
    std::uint16_t dataBits = 8;
    std::uint16_t stopBits = 1;
    std::uint8_t handshaking = 0;   // 0 none, 1 XON/XOFF, 2 RTS/CTS
    std::uint8_t prefixNumber = 1;  // 1-5
    std::uint8_t terminalType = 0;  // 0 teletype, 1 ANSI
    char protocolLetter = 'A';      // A-T
    bool localEcho = false;
    bool addLineFeeds = false;
    bool destructiveBackspace = true;
    std::uint8_t dialTime = 60;  // seconds
};

// Stored only: the serial driver keeps its own table with the same values.
struct StoredPortAddress {
    std::uint16_t base = 0;
    std::uint16_t line = 0;
    std::uint16_t vector = 0;
    bool operator==(const StoredPortAddress&) const = default;
};

struct Configuration {
    // General
    std::uint16_t portNumber = 1;  // 1-4
    ui::Text<kUserNameMax> userName;
    ui::Text<kMailFileMasksMax> mailFileMasks;  // up to 10 masks separated by blanks
    bool logEnabled = true;
    bool soundEnabled = true;
    std::uint8_t autoDialNoDataMinutes = 2;  // 1-99
    std::uint16_t scriptTimeout = 20;        // seconds, 1-9999
    bool showReadMeFlag = true;

    ModemStrings modemStrings;

    // Up to 255 characters in memory, 69 in the file. programPath, protocolPath
    // and scriptPath end in "/", uploadPath and downloadPath do not.
    PathText programPath;
    PathText uploadPath;
    PathText downloadPath;
    PathText protocolPath;
    PathText scriptPath;

    DirectoryDefaults directoryDefaults;
    ColourScheme colours;

    // Stored-only items.
    std::array<std::uint8_t, 4> reserved = {1, 1, 0, 0};
    std::array<StoredPortAddress, 4> portAddressTable = {
        StoredPortAddress{0x3F8, 4, 0x0C}, StoredPortAddress{0x2F8, 3, 0x0B},
        StoredPortAddress{0x3E8, 4, 0x0C}, StoredPortAddress{0x2E8, 3, 0x0B}};
    // Zmodem start frames in received data start a transfer: 0 on (every
    // file written before it existed), 1 off. Byte 3686, once reserved.
    std::uint8_t zmodemAutoStartOff = 0;
    std::array<std::uint8_t, 32> unused = {};
};

// Names of the support files. `program` is the executable the program path
// must hold (HALVERIN.EXE on the PC). DIR= replaces `directory`, AUTO= replaces
// `autoDial`.
struct SupportFileNames {
    SupportFileName program = "halverin";
    SupportFileName configuration = "HALVERIN.CFG";
    SupportFileName macros = "HALVERIN.MAC";
    SupportFileName directory = "HALVERIN.PHN";
    SupportFileName log = "HALVERIN.LOG";
    SupportFileName snapshot = "HALVERIN.SNP";
    SupportFileName protocols = "HALVERIN.PTL";
    SupportFileName errors = "HALVERIN.ERF";
    SupportFileName autoDial = "HALVERIN.AUT";
    SupportFileName readMe = "READ.ME";
    SupportFileName oldConfiguration = "OLDCFG.HAL";
};

extern Configuration configuration;
extern SupportFileNames supportFiles;
// Set while the configuration has to be set up (no valid HALVERIN.CFG, or no
// program in programPath); the configuration menu clears and re-sets it.
extern bool configurationRecovery;
// Set while loadConfiguration has not yet accepted a configuration.
extern bool configurationUnsettled;
// The words of mailFileMasks: at most 10, each cut to 12 characters.
extern std::vector<std::string> mailMaskTable;

// Exit code when the user aborts after a failed backup copy.
inline constexpr int kExitBackupAborted = 99;

// The defaults of every field; paths built from programPath (which ends in "/").
Configuration defaultConfiguration(std::string_view programPath);

// --- The file record ---

// Field offsets of HALVERIN.CFG. The previous version ends after
// showReadMeFlag.
namespace cfg_offset {
inline constexpr std::size_t portNumber = 0;
inline constexpr std::size_t resetString = 2;
inline constexpr std::size_t initString = 258;
inline constexpr std::size_t hangUpString = 514;
inline constexpr std::size_t dialPrefixes = 770;    // 5 x 256
inline constexpr std::size_t busyStrings = 2050;
inline constexpr std::size_t connectStrings = 2306;  // 300 ... 38400, 10 x 51
inline constexpr std::size_t mailFileMasks = 2816;
inline constexpr std::size_t userName = 3072;
inline constexpr std::size_t mercuryPrefix = 3123;
inline constexpr std::size_t paths = 3174;  // program, upload, download, protocol, script: 5 x 70
inline constexpr std::size_t protocolLetter = 3524;
inline constexpr std::size_t logEnabled = 3525;
inline constexpr std::size_t soundEnabled = 3526;
inline constexpr std::size_t baudRate = 3527;
inline constexpr std::size_t parity = 3529;
inline constexpr std::size_t dataBits = 3530;
inline constexpr std::size_t stopBits = 3532;
inline constexpr std::size_t portLocked = 3534;
inline constexpr std::size_t handshaking = 3535;
inline constexpr std::size_t prefixNumber = 3536;
inline constexpr std::size_t terminalType = 3537;
inline constexpr std::size_t localEcho = 3538;
inline constexpr std::size_t addLineFeeds = 3539;
inline constexpr std::size_t destructiveBackspace = 3540;
inline constexpr std::size_t dialTime = 3541;
inline constexpr std::size_t colours = 3542;
inline constexpr std::size_t autoDialNoDataMinutes = 3561;
inline constexpr std::size_t scriptTimeout = 3562;
inline constexpr std::size_t showReadMeFlag = 3564;
inline constexpr std::size_t connect57600 = 3565;
inline constexpr std::size_t modemOkReply = 3616;
inline constexpr std::size_t modemErrorReply = 3637;
inline constexpr std::size_t reserved = 3658;
inline constexpr std::size_t portAddressTable = 3662;  // 4 x (base, line, vector)
inline constexpr std::size_t zmodemAutoStartOff = 3686;
inline constexpr std::size_t unused = 3687;
}  // namespace cfg_offset

using ConfigurationBytes = std::array<std::uint8_t, kConfigurationFileSize>;

// The record as written: every text cut to its file capacity, text bytes
// after the length NUL, booleans 0/1. Paths go in their storedPathForm for
// runDirectory (paths that have none are cut to 69).
ConfigurationBytes encodeConfiguration(const Configuration& config, std::string_view runDirectory = {});
// Takes the 3719-byte record or the 3565-byte previous version (whose missing
// fields get their defaults); a length byte above the capacity reads as the
// capacity. False, with config unchanged, for any other size. Values are
// taken as stored (relative paths widened from runDirectory);
// sanitiseConfiguration makes them safe to use.
bool decodeConfiguration(std::span<const std::uint8_t> bytes, Configuration& config,
                         std::string_view runDirectory = {});
// Out-of-range values are replaced by their default (port 1, parity N,
// baud 2400, border style 1, ...) or clamped to the range (minutes 1-99,
// script time-out 1-9999); returns how many fields were changed.
int sanitiseConfiguration(Configuration& config);

// --- Paths ---

// The directory the program runs in (ends in "/"), taken by loadConfiguration;
// HALVERIN.CFG lies there and relative stored paths start from it.
extern std::string runDirectory;
// runDirectory, or the current directory before the configuration is loaded.
std::string currentRunDirectory();

// How a path goes into the file's 69 characters: as it is when it fits;
// else, when it lies in runDirectory (ending in "/"), as "./" followed by the
// rest. Empty when neither fits: the path cannot be stored.
std::string storedPathForm(std::string_view path, std::string_view runDirectory);
// A stored path back in full: "./..." is taken from runDirectory.
std::string widenStoredPath(std::string_view stored, std::string_view runDirectory);

// The current directory as a program path: full path followed by "/".
std::string currentProgramPath();
// True when programPath names a directory holding the program executable.
bool programFoundOnPath(std::string_view programPath);
// configuration.programPath followed by name.
std::string inProgramPath(std::string_view name);
// HALVERIN.ERF: in the program path, but in the program directory (the current
// one) until a configuration has been accepted: a rejected configuration's
// program path may name anything.
std::string errorFileName();

// --- Operations ---

void applyDefaultConfiguration();
void parseMailFileMasks();

}  // namespace halverin
