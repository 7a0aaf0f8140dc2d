/*
 * Holds the program's configuration and converts it to and from the bytes of HALVERIN.CFG.
 * Encoding and decoding both go through FileRecord, a byte-exact image of the file, and shorten or
 * widen the paths on the way. Decoding checks only the size of its input; bringing the values into
 * range is the separate step of sanitiseConfiguration. The helpers that build file names and the
 * mail mask table read the global configuration, so their results follow whatever was last
 * assigned to it.
 */
#include "halverin/config/config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "pc/dos/dos.h"
#include "pc/dos/dos_files.h"

namespace halverin {

Configuration configuration;
SupportFileNames supportFiles;
bool configurationRecovery = false;
std::vector<std::string> mailMaskTable;
// Empty means that currentRunDirectory asks for the current directory at each call.
std::string runDirectory;

namespace {

template <std::size_t N>
using Bytes = std::array<std::uint8_t, N>;
// A text of capacity N in the file: length byte, then the characters.
template <std::size_t N>
using TextField = Bytes<N + 1>;

// HALVERIN.CFG as it lies on disk. Every member is a byte array, so there is
// no padding and the offsets are the file's.
struct FileRecord {
    Bytes<2> portNumber;
    TextField<kModemStringMax> resetString;
    TextField<kModemStringMax> initString;
    TextField<kModemStringMax> hangUpString;
    std::array<TextField<kModemStringMax>, kDialPrefixCount> dialPrefixes;
    TextField<kModemStringMax> busyStrings;
    // Only ten of the eleven connect strings lie here. The 57600 one is at the end as
    // connect57600, because enlarging this array would shift the offset of every later field.
    std::array<TextField<kConnectStringMax>, 10> connectStrings;  // 300 ... 38400
    TextField<kMailFileMasksMax> mailFileMasks;
    TextField<kUserNameMax> userName;
    TextField<kMercuryPrefixMax> mercuryPrefix;
    std::array<TextField<kPathFileMax>, 5> paths;
    Bytes<1> protocolLetter;
    Bytes<1> logEnabled;
    Bytes<1> soundEnabled;
    Bytes<2> baudRate;
    Bytes<1> parity;
    Bytes<2> dataBits;
    Bytes<2> stopBits;
    Bytes<1> portLocked;
    Bytes<1> handshaking;
    Bytes<1> prefixNumber;
    Bytes<1> terminalType;
    Bytes<1> localEcho;
    Bytes<1> addLineFeeds;
    Bytes<1> destructiveBackspace;
    Bytes<1> dialTime;
    Bytes<kColourSchemeSize> colours;
    Bytes<1> autoDialNoDataMinutes;
    Bytes<2> scriptTimeout;
    Bytes<1> showReadMeFlag;
    // The previous version ends here.
    TextField<kConnectStringMax> connect57600;
    TextField<kModemReplyMax> modemOkReply;
    TextField<kModemReplyMax> modemErrorReply;
    Bytes<4> reserved;
    std::array<Bytes<6>, 4> portAddressTable;  // base, line, vector
    Bytes<1> zmodemAutoStartOff;
    Bytes<32> unused;
};

// The size and the offset of each field are checked at compile time, so a member that is moved or
// resized stops the build instead of misreading existing files.
static_assert(sizeof(FileRecord) == kConfigurationFileSize);
#define HALVERIN_AT(field) static_assert(offsetof(FileRecord, field) == cfg_offset::field)
HALVERIN_AT(portNumber);
HALVERIN_AT(resetString);
HALVERIN_AT(initString);
HALVERIN_AT(hangUpString);
HALVERIN_AT(dialPrefixes);
HALVERIN_AT(busyStrings);
HALVERIN_AT(connectStrings);
HALVERIN_AT(mailFileMasks);
HALVERIN_AT(userName);
HALVERIN_AT(mercuryPrefix);
HALVERIN_AT(paths);
HALVERIN_AT(protocolLetter);
HALVERIN_AT(logEnabled);
HALVERIN_AT(soundEnabled);
HALVERIN_AT(baudRate);
HALVERIN_AT(parity);
HALVERIN_AT(dataBits);
HALVERIN_AT(stopBits);
HALVERIN_AT(portLocked);
HALVERIN_AT(handshaking);
HALVERIN_AT(prefixNumber);
HALVERIN_AT(terminalType);
HALVERIN_AT(localEcho);
HALVERIN_AT(addLineFeeds);
HALVERIN_AT(destructiveBackspace);
HALVERIN_AT(dialTime);
HALVERIN_AT(colours);
HALVERIN_AT(autoDialNoDataMinutes);
HALVERIN_AT(scriptTimeout);
HALVERIN_AT(showReadMeFlag);
HALVERIN_AT(connect57600);
HALVERIN_AT(modemOkReply);
HALVERIN_AT(modemErrorReply);
HALVERIN_AT(reserved);
HALVERIN_AT(portAddressTable);
HALVERIN_AT(zmodemAutoStartOff);
HALVERIN_AT(unused);
#undef HALVERIN_AT
// The old file ends exactly after this one-byte flag, so a short file fills whole fields and never
// part of one.
static_assert(cfg_offset::showReadMeFlag + 1 == kOldConfigurationFileSize);

// Low byte first, whatever the host's byte order: 9600 is hex 2580 and is stored as 80 25.
void putWord(Bytes<2>& out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value & 0xFF);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}
std::uint16_t getWord(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }
std::uint16_t getWord(const Bytes<2>& in) { return getWord(in.data()); }
std::uint8_t flag(bool value) { return value ? 1 : 0; }

// Writes text cut to the field's capacity (which may be below the text's own).
template <std::size_t M>
void putText(Bytes<M>& out, std::string_view text) {
    // M includes the length byte, so the text may take M - 1 characters.
    const std::size_t length = std::min(text.size(), M - 1);
    // Clearing the field first leaves zeros behind a short text, so no earlier content reaches the
    // file.
    out.fill(0);
    out[0] = static_cast<std::uint8_t>(length);
    std::memcpy(out.data() + 1, text.data(), length);
}
template <std::size_t M>
std::string_view getText(const Bytes<M>& in) {
    // The length byte comes from the file and may exceed the field, so it is limited to the
    // capacity. The view points into the record and is valid only as long as that lives.
    return std::string_view(reinterpret_cast<const char*>(in.data() + 1), std::min<std::size_t>(in[0], M - 1));
}

using ColourField = std::uint8_t ColourScheme::*;
// The position in this table is the colour's byte number in the file and also the index into the
// letters of colourLetter. Reordering one without the other mismatches them: byte 0 is the main
// menu background with letter B, byte 16 the border style with letter S.
constexpr std::array<ColourField, kColourSchemeSize> kColourFields = {
    &ColourScheme::mainMenuBackground,     &ColourScheme::mainMenuForeground,
    &ColourScheme::barErrorForeground,     &ColourScheme::barErrorBackground,
    &ColourScheme::mainMenuBorder,         &ColourScheme::mainMenuEmphasised,
    &ColourScheme::hotKeyInitial,          &ColourScheme::hotKeyText,
    &ColourScheme::fieldPromptText,        &ColourScheme::mainMenuHeader,
    &ColourScheme::fieldInputForeground,   &ColourScheme::fieldInputBackground,
    &ColourScheme::advisoryForeground,     &ColourScheme::advisoryBackground,
    &ColourScheme::helpForeground,         &ColourScheme::helpBackground,
    &ColourScheme::borderStyle,            &ColourScheme::directoryBorderForeground,
    &ColourScheme::directoryBorderBackground};

// A number outside the table is treated as byte 0, so it reads or changes the main menu background
// instead of indexing past the end.
int colourIndex(int byte) { return byte >= 0 && byte < kColourSchemeSize ? byte : 0; }

}  // namespace

// The reference lets decoding and sanitising write a colour by its number.
std::uint8_t& colourByte(ColourScheme& scheme, int byte) { return scheme.*kColourFields[colourIndex(byte)]; }
std::uint8_t colourByte(const ColourScheme& scheme, int byte) { return scheme.*kColourFields[colourIndex(byte)]; }
char colourLetter(int byte) { return "BAKLCDEFGJHIMNOPSQR"[colourIndex(byte)]; }

// The paths are made by plain joining, so programPath needs its trailing slash: "/opt/hal/" gives
// "/opt/hal/UPLOAD" and "/opt/hal/SCRIPTS/". Callers that want only the other values pass an empty
// path.
Configuration defaultConfiguration(std::string_view programPath) {
    Configuration c;
    c.portNumber = 1;
    c.userName = kProposedUserName;
    c.mailFileMasks = "*.REP MAIL*.* FORTH*.*";
    c.logEnabled = true;
    c.soundEnabled = true;
    c.autoDialNoDataMinutes = 2;
    c.scriptTimeout = 20;
    c.showReadMeFlag = true;

    ModemStrings& m = c.modemStrings;
    m.resetString = "ATZ^M";
    m.initString = "AT S0=0^M";
    m.hangUpString = "~~~+++~~~AT H0^M";
    m.dialPrefixes = {"ATDT", "", "", "", ""};
    m.busyStrings = "NO CARRIER, BUSY, RINGING";
    // Rising speed order, from 300 at index 0 to 57600 at index 10. Encoding and decoding depend
    // on these positions.
    m.connectStrings = {"CONNECT^M",     "CONNECT 1200",  "CONNECT 2400",  "CONNECT 4800",
                        "CONNECT 7200",  "CONNECT 9600",  "CONNECT 12000", "CONNECT 14400",
                        "CONNECT 19200", "CONNECT 38400", "CONNECT 57600"};
    m.modemOkReply = "OK";
    m.modemErrorReply = "ERROR";
    m.portLocked = false;
    m.mercuryPrefix = "131,5550194826";

    const std::string program(programPath);
    c.programPath = program;
    c.uploadPath = c.programPath.str() + "UPLOAD";
    c.downloadPath = c.programPath.str() + "DOWNLOAD";
    c.protocolPath = c.programPath.str() + "PROTOCOL/";
    c.scriptPath = c.programPath.str() + "SCRIPTS/";

    c.directoryDefaults = DirectoryDefaults{};
    c.colours = ColourScheme{};
    c.reserved = {1, 1, 0, 0};
    c.portAddressTable = Configuration{}.portAddressTable;
    c.zmodemAutoStartOff = 0;
    c.unused = {};
    return c;
}

namespace {
constexpr std::string_view kRelativeStart = "./";
}  // namespace

// A path that fits its field is returned unchanged. A longer one under base is shortened to "./"
// and the rest, so base + "UPLOAD" becomes "./UPLOAD". An empty result for a path that isn't empty
// means that no form of it fits.
std::string storedPathForm(std::string_view path, std::string_view base) {
    if (path.size() <= kPathFileMax) return std::string(path);
    // Without the closing slash, a base of "/srv/hal" would also match "/srv/halverin/UPLOAD" and
    // cut the name in the middle.
    if (base.empty() || base.back() != '/' || path.substr(0, base.size()) != base) return {};
    std::string relative(kRelativeStart);
    relative += path.substr(base.size());
    if (relative.size() > kPathFileMax) return {};
    return relative;
}

// The reverse of storedPathForm. Any stored path that begins with "./" is widened, even one that
// was short enough to be stored unchanged; with an empty base it stays as it is.
std::string widenStoredPath(std::string_view stored, std::string_view base) {
    if (base.empty() || stored.substr(0, kRelativeStart.size()) != kRelativeStart) return std::string(stored);
    std::string full(base);
    // Base may come without its slash here, unlike in storedPathForm. It isn't empty at this
    // point, so back() is valid.
    if (full.back() != '/') full += '/';
    full += stored.substr(kRelativeStart.size());
    return full;
}

ConfigurationBytes encodeConfiguration(const Configuration& c, std::string_view base) {
    FileRecord r{};
    const ModemStrings& m = c.modemStrings;
    const DirectoryDefaults& d = c.directoryDefaults;
    putWord(r.portNumber, c.portNumber);
    putText(r.resetString, m.resetString);
    putText(r.initString, m.initString);
    putText(r.hangUpString, m.hangUpString);
    for (int i = 0; i < kDialPrefixCount; ++i) putText(r.dialPrefixes[i], m.dialPrefixes[i]);
    putText(r.busyStrings, m.busyStrings);
    for (int i = 0; i < 10; ++i) putText(r.connectStrings[i], m.connectStrings[i]);
    putText(r.mailFileMasks, c.mailFileMasks);
    putText(r.userName, c.userName);
    putText(r.mercuryPrefix, m.mercuryPrefix);
    // The order of the paths in the file; decodeConfiguration lists them in the same order, and
    // the two must stay in step.
    const PathText* paths[] = {&c.programPath, &c.uploadPath, &c.downloadPath, &c.protocolPath, &c.scriptPath};
    for (int i = 0; i < 5; ++i) {
        const std::string stored = storedPathForm(*paths[i], base);
        // Without a short form the path itself goes to putText, which cuts it to the field. An
        // empty path takes this way too and stays empty.
        putText(r.paths[i], stored.empty() ? paths[i]->view() : std::string_view(stored));
    }
    r.protocolLetter[0] = static_cast<std::uint8_t>(d.protocolLetter);
    r.logEnabled[0] = flag(c.logEnabled);
    r.soundEnabled[0] = flag(c.soundEnabled);
    putWord(r.baudRate, d.baudRate);
    r.parity[0] = static_cast<std::uint8_t>(d.parity);
    putWord(r.dataBits, d.dataBits);
    putWord(r.stopBits, d.stopBits);
    r.portLocked[0] = flag(m.portLocked);
    r.handshaking[0] = d.handshaking;
    r.prefixNumber[0] = d.prefixNumber;
    r.terminalType[0] = d.terminalType;
    r.localEcho[0] = flag(d.localEcho);
    r.addLineFeeds[0] = flag(d.addLineFeeds);
    r.destructiveBackspace[0] = flag(d.destructiveBackspace);
    r.dialTime[0] = d.dialTime;
    for (int i = 0; i < kColourSchemeSize; ++i) r.colours[i] = colourByte(c.colours, i);
    r.autoDialNoDataMinutes[0] = c.autoDialNoDataMinutes;
    putWord(r.scriptTimeout, c.scriptTimeout);
    r.showReadMeFlag[0] = flag(c.showReadMeFlag);
    putText(r.connect57600, m.connectStrings[10]);
    putText(r.modemOkReply, m.modemOkReply);
    putText(r.modemErrorReply, m.modemErrorReply);
    r.reserved = c.reserved;
    for (int i = 0; i < 4; ++i) {
        const StoredPortAddress& p = c.portAddressTable[i];
        std::uint8_t* out = r.portAddressTable[i].data();
        // Word w fills bytes 2w and 2w + 1, so the vector, with w = 2, lies in bytes 4 and 5,
        // where decoding reads it back.
        const std::uint16_t words[] = {p.base, p.line, p.vector};
        for (int w = 0; w < 3; ++w) {
            out[2 * w] = static_cast<std::uint8_t>(words[w] & 0xFF);
            out[2 * w + 1] = static_cast<std::uint8_t>(words[w] >> 8);
        }
    }
    r.zmodemAutoStartOff[0] = c.zmodemAutoStartOff;
    r.unused = c.unused;

    ConfigurationBytes bytes{};
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

bool decodeConfiguration(std::span<const std::uint8_t> bytes, Configuration& c, std::string_view base) {
    // Only the two known sizes are accepted, which also keeps the copy below inside the record. On
    // false the caller's configuration is unchanged.
    if (bytes.size() != kConfigurationFileSize && bytes.size() != kOldConfigurationFileSize) return false;
    FileRecord r{};
    // An old file fills only the front of the record; the rest stays zero and is replaced by
    // defaults further down.
    std::memcpy(&r, bytes.data(), bytes.size());

    ModemStrings& m = c.modemStrings;
    DirectoryDefaults& d = c.directoryDefaults;
    c.portNumber = getWord(r.portNumber);
    m.resetString = getText(r.resetString);
    m.initString = getText(r.initString);
    m.hangUpString = getText(r.hangUpString);
    for (int i = 0; i < kDialPrefixCount; ++i) m.dialPrefixes[i] = getText(r.dialPrefixes[i]);
    m.busyStrings = getText(r.busyStrings);
    for (int i = 0; i < 10; ++i) m.connectStrings[i] = getText(r.connectStrings[i]);
    c.mailFileMasks = getText(r.mailFileMasks);
    c.userName = getText(r.userName);
    m.mercuryPrefix = getText(r.mercuryPrefix);
    PathText* paths[] = {&c.programPath, &c.uploadPath, &c.downloadPath, &c.protocolPath, &c.scriptPath};
    for (int i = 0; i < 5; ++i) *paths[i] = widenStoredPath(getText(r.paths[i]), base);
    d.protocolLetter = static_cast<char>(r.protocolLetter[0]);
    // Any byte other than 0 counts as set. Encoding writes 1, so a flag read as 255 doesn't come
    // back as the same byte.
    c.logEnabled = r.logEnabled[0] != 0;
    c.soundEnabled = r.soundEnabled[0] != 0;
    d.baudRate = getWord(r.baudRate);
    d.parity = static_cast<char>(r.parity[0]);
    d.dataBits = getWord(r.dataBits);
    d.stopBits = getWord(r.stopBits);
    m.portLocked = r.portLocked[0] != 0;
    d.handshaking = r.handshaking[0];
    d.prefixNumber = r.prefixNumber[0];
    d.terminalType = r.terminalType[0];
    d.localEcho = r.localEcho[0] != 0;
    d.addLineFeeds = r.addLineFeeds[0] != 0;
    d.destructiveBackspace = r.destructiveBackspace[0] != 0;
    d.dialTime = r.dialTime[0];
    for (int i = 0; i < kColourSchemeSize; ++i) colourByte(c.colours, i) = r.colours[i];
    c.autoDialNoDataMinutes = r.autoDialNoDataMinutes[0];
    c.scriptTimeout = getWord(r.scriptTimeout);
    c.showReadMeFlag = r.showReadMeFlag[0] != 0;

    // The fields an old file lacks take their defaults, as the zeros in the record would give an
    // empty 57600 string and empty modem replies.
    if (bytes.size() == kOldConfigurationFileSize) {
        const Configuration defaults = defaultConfiguration("");
        m.connectStrings[10] = defaults.modemStrings.connectStrings[10];
        m.modemOkReply = defaults.modemStrings.modemOkReply;
        m.modemErrorReply = defaults.modemStrings.modemErrorReply;
        c.reserved = defaults.reserved;
        c.portAddressTable = defaults.portAddressTable;
        c.zmodemAutoStartOff = defaults.zmodemAutoStartOff;
        c.unused = defaults.unused;
        return true;
    }
    m.connectStrings[10] = getText(r.connect57600);
    m.modemOkReply = getText(r.modemOkReply);
    m.modemErrorReply = getText(r.modemErrorReply);
    c.reserved = r.reserved;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* in = r.portAddressTable[i].data();
        c.portAddressTable[i] = StoredPortAddress{getWord(in), getWord(in + 2), getWord(in + 4)};
    }
    c.zmodemAutoStartOff = r.zmodemAutoStartOff[0];
    c.unused = r.unused;
    return true;
}

// Corrects fields in place and returns how many were changed; 0 means that the configuration was
// already in range.
int sanitiseConfiguration(Configuration& c) {
    int changed = 0;
    // Counts a field only when its value really differs, so the clamped values below can be passed
    // without testing them first.
    auto fix = [&changed](auto& field, auto value) {
        if (field != value) {
            field = value;
            ++changed;
        }
    };
    const Configuration defaults = defaultConfiguration("");
    const DirectoryDefaults& dd = defaults.directoryDefaults;
    if (c.portNumber < 1 || c.portNumber > 4) fix(c.portNumber, defaults.portNumber);
    // A number out of range moves to the nearest limit instead of the default: 0 minutes become 1,
    // 150 become 99.
    fix(c.autoDialNoDataMinutes, std::clamp<std::uint8_t>(c.autoDialNoDataMinutes, 1, 99));
    fix(c.scriptTimeout, std::clamp<std::uint16_t>(c.scriptTimeout, 1, 9999));

    DirectoryDefaults& d = c.directoryDefaults;
    // The rate must be one of the listed speeds; lying between two of them isn't enough.
    if (std::find(kConnectSpeeds.begin(), kConnectSpeeds.end(), d.baudRate) == kConnectSpeeds.end())
        fix(d.baudRate, dd.baudRate);
    // A small letter is accepted but stored as a capital, which counts as a change: 'e' becomes
    // 'E', while 'X' gives way to the default. The cast is needed because toupper is undefined for
    // most negative values.
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(d.parity)));
    fix(d.parity, parity != '\0' && std::string_view("NEOMS").find(parity) != std::string_view::npos ? parity
                                                                                                    : dd.parity);
    if (d.dataBits != 7 && d.dataBits != 8) fix(d.dataBits, dd.dataBits);
    if (d.stopBits != 1 && d.stopBits != 2) fix(d.stopBits, dd.stopBits);
    if (d.handshaking > 2) fix(d.handshaking, dd.handshaking);
    if (d.prefixNumber < 1 || d.prefixNumber > kDialPrefixCount) fix(d.prefixNumber, dd.prefixNumber);
    if (d.terminalType > 1) fix(d.terminalType, dd.terminalType);
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(d.protocolLetter)));
    fix(d.protocolLetter, letter >= 'A' && letter <= 'T' ? letter : dd.protocolLetter);

    for (int i = 0; i < kColourSchemeSize; ++i) {
        std::uint8_t& byte = colourByte(c.colours, i);
        // The border style has its own range, 1 to 4; the other bytes are colours from 0 to 15.
        const bool bad = i == kBorderStyleByte ? (byte < 1 || byte > 4) : byte > 15;
        if (bad) fix(byte, colourByte(defaults.colours, i));
    }
    return changed;
}

// The result always ends in a slash, because callers append file names directly. If the current
// directory can't be read, it is "./".
std::string currentProgramPath() {
    std::string path;
    if (!pc::dos::ok(pc::dos::currentDirectory(path)) || path.empty()) path = ".";
    if (path.back() != '/') path += '/';
    return path;
}

// The path needs its trailing slash, as the program's name is simply appended. A directory of that
// name doesn't count as the program.
bool programFoundOnPath(std::string_view programPath) {
    std::string name(programPath);
    name += supportFiles.program.view();
    std::uint8_t attributes = 0;
    if (!pc::dos::ok(pc::dos::getAttributes(name, attributes))) return false;
    return (attributes & pc::dos::kDirectory) == 0;
}

std::string currentRunDirectory() { return runDirectory.empty() ? currentProgramPath() : runDirectory; }

// While this or configurationRecovery is set, errorFileName leaves configuration.programPath alone
// and uses the current directory.
bool configurationUnsettled = false;

std::string errorFileName() {
    if (configurationUnsettled || configurationRecovery) return currentProgramPath() + supportFiles.errors.str();
    return inProgramPath(supportFiles.errors.view());
}

// Inserts no separator, so programPath has to end in a slash, as it does when it comes from
// currentProgramPath.
std::string inProgramPath(std::string_view name) {
    std::string path = configuration.programPath.str();
    path += name;
    return path;
}

void parseMailFileMasks() {
    // Emptying the table first lets a second call replace the masks instead of adding to them.
    mailMaskTable.clear();
    const std::string_view text = configuration.mailFileMasks.view();
    std::size_t pos = 0;
    while (static_cast<int>(mailMaskTable.size()) < kMailMaskMax) {
        // Runs of blanks are skipped, so a text of blanks alone leaves the table empty. In the
        // default text the masks start at positions 0, 6 and 14.
        pos = text.find_first_not_of(' ', pos);
        if (pos == std::string_view::npos) break;
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        mailMaskTable.emplace_back(text.substr(pos, std::min(end - pos, kMailMaskLength)));
        // Continues behind the whole mask, even when it was cut, so that the cut-off rest isn't
        // taken as another mask.
        pos = end;
    }
}

// The default paths depend on the current directory at the moment of the call. The mail mask table
// isn't rebuilt here; that takes a call of parseMailFileMasks.
void applyDefaultConfiguration() { configuration = defaultConfiguration(currentProgramPath()); }

}  // namespace halverin
