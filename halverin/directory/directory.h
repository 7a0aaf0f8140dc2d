#pragma once
// The dialling directory: the 94-byte entry record, the in-memory table of up
// to 100 entries (the current directory) and the operations that read, write
// and create its file. A directory file (*.PHN) is the records in list order,
// nothing else; it holds passwords, so it is kept readable by its owner only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halverin {

inline constexpr std::size_t kDirectoryEntrySize = 94;
inline constexpr int kDirectoryMaxEntries = 100;
inline constexpr std::string_view kDefaultDirectoryFileName = "HALVERIN.PHN";
// The speeds an entry can hold, in the order they are offered.
inline constexpr std::array<std::uint16_t, 11> kBaudRates = {300, 1200, 2400, 4800, 7200, 9600,
                                                             12000, 14400, 19200, 38400, 57600};

inline constexpr std::size_t kEntryNameMax = 30;
inline constexpr std::size_t kEntryNumberMax = 20;
inline constexpr std::size_t kEntryPasswordMax = 15;
inline constexpr std::size_t kEntryScriptNameMax = 8;

// Text fields are NUL-padded character arrays: the text from the first byte,
// every unused byte after it NUL; empty when the first byte is NUL.
template <std::size_t N>
using EntryField = std::array<char, N>;

struct DirectoryEntry {
    EntryField<kEntryNameMax> name{};
    EntryField<kEntryNumberMax> number{};  // a leading M (either case) dials through the Mercury prefix
    EntryField<kEntryPasswordMax> password{};
    EntryField<kEntryScriptNameMax> scriptName{};  // base name of the .SPT file, empty: none
    std::uint16_t baudRate = 0;     // 300 ... 57600
    char parity = '\0';             // N E O M S
    std::uint16_t stopBits = 0;     // 1 or 2
    std::uint16_t dataBits = 0;     // 7 or 8
    std::uint8_t handshaking = 0;   // 0 none, 1 XON/XOFF, 2 RTS/CTS
    std::uint8_t prefixNumber = 0;  // 1-5
    std::uint8_t terminalType = 0;  // 0 TELETYPE, 1 ANSI
    char protocolLetter = '\0';     // 'A'-'T': protocol slot = letter - 64
    bool localEcho = false;
    bool addLineFeeds = false;
    bool destructiveBackspace = false;
    std::uint8_t dialTime = 0;        // seconds to wait for a connection
    std::int32_t timeOnLine = 0;      // total seconds connected
    std::uint16_t numberOfCalls = 0;  // calls that reached a connection

    bool operator==(const DirectoryEntry&) const = default;
};

// Field offsets of the record on disk (little-endian integers, booleans 0/1).
namespace entry_offset {
inline constexpr std::size_t name = 0;
inline constexpr std::size_t number = 30;
inline constexpr std::size_t password = 50;
inline constexpr std::size_t scriptName = 65;
inline constexpr std::size_t baudRate = 73;
inline constexpr std::size_t parity = 75;
inline constexpr std::size_t stopBits = 76;
inline constexpr std::size_t dataBits = 78;
inline constexpr std::size_t handshaking = 80;
inline constexpr std::size_t prefixNumber = 81;
inline constexpr std::size_t terminalType = 82;
inline constexpr std::size_t protocolLetter = 83;
inline constexpr std::size_t localEcho = 84;
inline constexpr std::size_t addLineFeeds = 85;
inline constexpr std::size_t destructiveBackspace = 86;
inline constexpr std::size_t dialTime = 87;
inline constexpr std::size_t timeOnLine = 88;
inline constexpr std::size_t numberOfCalls = 92;
}  // namespace entry_offset

using EntryBytes = std::array<std::uint8_t, kDirectoryEntrySize>;

EntryBytes encodeEntry(const DirectoryEntry& entry);
// A boolean byte other than 0 reads as true.
DirectoryEntry decodeEntry(std::span<const std::uint8_t, kDirectoryEntrySize> bytes);

// The characters up to the first NUL (all of them when none is NUL).
template <std::size_t N>
std::string fieldText(const EntryField<N>& field) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string(field.data(), length);
}
// The field as shown: its text padded with blanks to the full width.
template <std::size_t N>
std::string fieldShown(const EntryField<N>& field) {
    std::string text = fieldText(field);
    text.resize(N, ' ');
    return text;
}
// Sets the field to all NUL, then copies text (cut to the width) from its first byte.
template <std::size_t N>
void setField(EntryField<N>& field, std::string_view text) {
    field.fill('\0');
    for (std::size_t i = 0; i < N && i < text.size(); ++i) field[i] = text[i];
}
// The characters of a field with every NUL removed (not only the padding).
template <std::size_t N>
std::string fieldWithoutNuls(const EntryField<N>& field) {
    std::string text;
    for (char c : field)
        if (c != '\0') text += c;
    return text;
}

// A blank entry has an empty name: it cannot be dialled or tagged.
inline bool isBlankEntry(const DirectoryEntry& entry) { return entry.name[0] == '\0'; }

struct DirectoryTable {
    std::array<DirectoryEntry, kDirectoryMaxEntries> entries{};  // positions 1-100 at index 0-99
    std::uint8_t count = 0;                                      // entries in use; 1-100 after a load
    std::string directoryFileName = std::string(kDefaultDirectoryFileName);
    // The whole records the file holds past the hundredth, as read: never
    // shown, written back after the shown entries so that none is lost.
    std::vector<std::uint8_t> unshownRecords;

    // Entry at position 1-100.
    DirectoryEntry& at(int position) { return entries[static_cast<std::size_t>(position - 1)]; }
    const DirectoryEntry& at(int position) const { return entries[static_cast<std::size_t>(position - 1)]; }
};

// The current directory.
extern DirectoryTable directoryTable;
// The copy of the entry being called; the session, scripts and macros read it.
extern DirectoryEntry currentEntry;

// One tag mark per directory position (index 0 = position 1): the queue of
// entries to dial.
using TagMarks = std::array<bool, kDirectoryMaxEntries>;

// Names the current directory file.
void setDirectoryFileName(std::string_view name);

// A new entry: empty texts, the directory defaults of the configuration, no statistics.
DirectoryEntry makeDefaultEntry();

// Fills the table from the current directory file. A file that cannot be
// opened, or holds no whole record, ends the program (error 1); a record
// that cannot be read (a trailing piece) is error 25 and ends the reading;
// records after the hundredth go to unshownRecords.
void loadDirectory();
// Writes entries 1 to count, then unshownRecords, through a new file
// (owner-only) that replaces the current one once it is complete. Cannot
// create, write (a full disk) or replace: error 3, the old file and the table
// are kept. Cannot close: error 21 with closeErrorArgument.
bool saveDirectory(std::string_view closeErrorArgument = "DIRECTORY");
enum class NewDirectoryResult { created, cannotCreate, cannotWrite };
// A directory file holding one default entry, owner-only, written whole to a
// new file that then takes the name (a kill leaves no cut directory). An
// unfinished file is removed.
NewDirectoryResult createDirectoryFile(std::string_view name);
// Creates the current directory file with one default entry when no file of
// that name exists; failing to create it ends the program (error 1), failing
// to write it is error 21.
void ensureDirectoryFile();

}  // namespace halverin
