/*
 * Turns dialling entries into 94-byte records and back, and moves the shared table between memory
 * and its file. Loading decodes the first hundred records into the table and keeps the raw bytes
 * of later ones. Saving encodes the entries in use, appends those kept bytes and writes to a
 * second file, which takes the place of the first after a good close. A missing file is created
 * along the same path with one default entry. The file name lives in the table, so it has to be
 * set before a load or a save.
 */
#include "halverin/directory/directory.h"

#include <cstring>

#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/exit_handler.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_files.h"
#include "ui/text.h"

namespace halverin {

DirectoryTable directoryTable;
DirectoryEntry currentEntry;

namespace {

template <std::size_t N>
using Bytes = std::array<std::uint8_t, N>;

// The record as it lies on disk. Every member is a byte array, so there is
// no padding and the offsets are the file's.
struct EntryRecord {
    Bytes<kEntryNameMax> name;
    Bytes<kEntryNumberMax> number;
    Bytes<kEntryPasswordMax> password;
    Bytes<kEntryScriptNameMax> scriptName;
    Bytes<2> baudRate;
    Bytes<1> parity;
    Bytes<2> stopBits;
    Bytes<2> dataBits;
    Bytes<1> handshaking;
    Bytes<1> prefixNumber;
    Bytes<1> terminalType;
    Bytes<1> protocolLetter;
    Bytes<1> localEcho;
    Bytes<1> addLineFeeds;
    Bytes<1> destructiveBackspace;
    Bytes<1> dialTime;
    Bytes<4> timeOnLine;
    Bytes<2> numberOfCalls;
};

// The size check catches a field added or widened. The offset checks below also catch two fields
// swapped, which would leave the size at 94. Example: parity follows the two bytes of baudRate, 73
// + 2 = 75.
static_assert(sizeof(EntryRecord) == kDirectoryEntrySize);
#define HALVERIN_AT(field) static_assert(offsetof(EntryRecord, field) == entry_offset::field)
HALVERIN_AT(name);
HALVERIN_AT(number);
HALVERIN_AT(password);
HALVERIN_AT(scriptName);
HALVERIN_AT(baudRate);
HALVERIN_AT(parity);
HALVERIN_AT(stopBits);
HALVERIN_AT(dataBits);
HALVERIN_AT(handshaking);
HALVERIN_AT(prefixNumber);
HALVERIN_AT(terminalType);
HALVERIN_AT(protocolLetter);
HALVERIN_AT(localEcho);
HALVERIN_AT(addLineFeeds);
HALVERIN_AT(destructiveBackspace);
HALVERIN_AT(dialTime);
HALVERIN_AT(timeOnLine);
HALVERIN_AT(numberOfCalls);
#undef HALVERIN_AT

// Byte i takes bits 8*i to 8*i+7, whatever the byte order of the machine: 57600 is 0xE100 and
// gives 00 E1. Higher bits that do not fit in N bytes are dropped. N must stay at 4 or below, as a
// 32-bit value cannot be shifted by 32.
template <std::size_t N>
Bytes<N> littleEndian(std::uint32_t value) {
    Bytes<N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

// The inverse of littleEndian. A byte is widened to unsigned 32 bits before the shift, so that a
// top byte of 0x80 or more does not run into a sign bit. 10 0E 01 00 gives 16 + 3584 + 65536 =
// 69136.
template <std::size_t N>
std::uint32_t fromLittleEndian(const Bytes<N>& in) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < N; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

// Copies the full width rather than stopping at the first NUL, so characters behind an embedded
// NUL survive a load and a save.
template <std::size_t N>
Bytes<N> characters(const EntryField<N>& field) {
    Bytes<N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(field[i]);
    return out;
}

template <std::size_t N>
EntryField<N> fieldOf(const Bytes<N>& bytes) {
    EntryField<N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char>(bytes[i]);
    return out;
}

Bytes<1> byteOf(std::uint8_t value) { return {value}; }
Bytes<1> boolByte(bool value) { return {static_cast<std::uint8_t>(value ? 1 : 0)}; }

constexpr std::string_view kCannotRead = " CANNOT READ DIRECTORY! ABORTING PROGRAM! ";
constexpr std::string_view kCannotCreate = "Cannot create directory! ";
constexpr std::string_view kDirectoryText = "DIRECTORY";
// The directory is written to this name first and then put in place.
constexpr std::string_view kNewFileSuffix = ".NEW";

// Writes the shown entries, then the records kept past the hundredth.
pc::dos::Error writeDirectoryFile(pc::dos::RecordFile& file, const DirectoryTable& t) {
    // Positions start at 1, so the loop includes count itself. The first failed write ends it, and
    // the caller then throws the partial file away.
    for (int p = 1; p <= t.count; ++p) {
        const pc::dos::Error e = pc::dos::writeRecord(file, encodeEntry(t.at(p)));
        if (!pc::dos::ok(e)) return e;
    }
    // These bytes are still in disk form and need no encoding. For a file of 105 records they are
    // 5 * 94 = 470 bytes.
    if (t.unshownRecords.empty()) return pc::dos::Error::None;
    return pc::dos::writeBytes(file, t.unshownRecords);
}

}  // namespace

// The initializers must follow the member order of EntryRecord, or C++ rejects them. A member left
// out would be written as zero without a warning from the size and offset checks.
EntryBytes encodeEntry(const DirectoryEntry& e) {
    const EntryRecord r{
        .name = characters(e.name),
        .number = characters(e.number),
        .password = characters(e.password),
        .scriptName = characters(e.scriptName),
        .baudRate = littleEndian<2>(e.baudRate),
        .parity = byteOf(static_cast<std::uint8_t>(e.parity)),
        .stopBits = littleEndian<2>(e.stopBits),
        .dataBits = littleEndian<2>(e.dataBits),
        .handshaking = byteOf(e.handshaking),
        .prefixNumber = byteOf(e.prefixNumber),
        .terminalType = byteOf(e.terminalType),
        .protocolLetter = byteOf(static_cast<std::uint8_t>(e.protocolLetter)),
        .localEcho = boolByte(e.localEcho),
        .addLineFeeds = boolByte(e.addLineFeeds),
        .destructiveBackspace = boolByte(e.destructiveBackspace),
        .dialTime = byteOf(e.dialTime),
        .timeOnLine = littleEndian<4>(static_cast<std::uint32_t>(e.timeOnLine)),
        .numberOfCalls = littleEndian<2>(e.numberOfCalls),
    };
    EntryBytes out{};
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

// The fixed extent of the span makes the length part of the type, so the copy below has its 94
// bytes. Numbers and letters are passed on as stored, without a range check.
DirectoryEntry decodeEntry(std::span<const std::uint8_t, kDirectoryEntrySize> bytes) {
    EntryRecord r{};
    std::memcpy(&r, bytes.data(), sizeof r);
    DirectoryEntry e;
    e.name = fieldOf(r.name);
    e.number = fieldOf(r.number);
    e.password = fieldOf(r.password);
    e.scriptName = fieldOf(r.scriptName);
    e.baudRate = static_cast<std::uint16_t>(fromLittleEndian(r.baudRate));
    e.parity = static_cast<char>(r.parity[0]);
    e.stopBits = static_cast<std::uint16_t>(fromLittleEndian(r.stopBits));
    e.dataBits = static_cast<std::uint16_t>(fromLittleEndian(r.dataBits));
    e.handshaking = r.handshaking[0];
    e.prefixNumber = r.prefixNumber[0];
    e.terminalType = r.terminalType[0];
    e.protocolLetter = static_cast<char>(r.protocolLetter[0]);
    e.localEcho = r.localEcho[0] != 0;
    e.addLineFeeds = r.addLineFeeds[0] != 0;
    e.destructiveBackspace = r.destructiveBackspace[0] != 0;
    e.dialTime = r.dialTime[0];
    // Put together unsigned and converted last, so a negative total keeps its bits: FF FF FF FF
    // becomes -1.
    e.timeOnLine = static_cast<std::int32_t>(fromLittleEndian(r.timeOnLine));
    e.numberOfCalls = static_cast<std::uint16_t>(fromLittleEndian(r.numberOfCalls));
    return e;
}

// Kept whole: the name is never stored in a record, and a cut path would
// name another file.
void setDirectoryFileName(std::string_view name) { directoryTable.directoryFileName = std::string(name); }

// Settings are copied one by one, so a new one in DirectoryDefaults needs a line here to reach new
// entries. Fields not set here keep their initializers, which makes the result a blank entry until
// it is given a name.
DirectoryEntry makeDefaultEntry() {
    const DirectoryDefaults& d = configuration.directoryDefaults;
    DirectoryEntry e;
    e.baudRate = d.baudRate;
    e.parity = d.parity;
    e.stopBits = d.stopBits;
    e.dataBits = d.dataBits;
    e.handshaking = d.handshaking;
    e.prefixNumber = d.prefixNumber;
    e.terminalType = d.terminalType;
    e.protocolLetter = d.protocolLetter;
    e.localEcho = d.localEcho;
    e.addLineFeeds = d.addLineFeeds;
    e.destructiveBackspace = d.destructiveBackspace;
    e.dialTime = d.dialTime;
    return e;
}

void loadDirectory() {
    DirectoryTable& t = directoryTable;
    // Emptied before the file is opened, so positions past count are blank and nothing of a longer
    // directory loaded earlier stays behind.
    t.entries.fill(DirectoryEntry{});
    t.count = 0;

    pc::dos::RecordFile file;
    if (!pc::dos::ok(pc::dos::openRecords(file, t.directoryFileName, kDirectoryEntrySize, pc::dos::Access::Read)))
        ErrorReporter(1, kCannotRead);
    // Without this, the next save would append the surplus records of the previous file to this
    // one.
    t.unshownRecords.clear();
    while (!pc::dos::atEnd(file)) {
        EntryBytes bytes{};
        // In a file of 95 bytes the first record is decoded and the single byte left over fails
        // here. The entries read so far stay in the table.
        if (!pc::dos::ok(pc::dos::readRecord(file, bytes))) {
            ErrorReporter(25, t.directoryFileName);
            break;
        }
        // The limit is tested before count goes up, so the last position filled is 100, at index
        // 99. at() counts from 1, hence the increment before the store.
        if (t.count < kDirectoryMaxEntries) {
            ++t.count;
            t.at(t.count) = decodeEntry(bytes);
        } else {
            // Not shown, but written back as read.
            t.unshownRecords.insert(t.unshownRecords.end(), bytes.begin(), bytes.end());
        }
    }
    if (!pc::dos::ok(pc::dos::close(file))) ErrorReporter(21, kDirectoryText);
    // Reached with 0 when the file is shorter than one record. Testing after the loop keeps a
    // leftover piece behind good records from being fatal.
    if (t.count == 0) ErrorReporter(1, kCannotRead);
}

bool saveDirectory(std::string_view closeErrorArgument) {
    const DirectoryTable& t = directoryTable;
    // The suffix goes on the full path, so LIST.PHN is written as LIST.PHN.NEW in the same folder.
    const std::string newName = t.directoryFileName + std::string(kNewFileSuffix);
    // A left-over file of that name would keep its permissions when truncated.
    pc::dos::deleteFile(newName);
    pc::dos::RecordFile file;
    if (!pc::dos::ok(pc::dos::createRecords(file, newName, kDirectoryEntrySize, pc::dos::Privacy::OwnerOnly))) {
        ErrorReporter(3, "");
        return false;
    }
    // A full disk or a quota is reported and the table kept: the user can retry.
    const pc::dos::Error written = writeDirectoryFile(file, t);
    // The file is closed before it is deleted. The result of that close does not matter, as its
    // contents are given up anyway.
    if (!pc::dos::ok(written)) {
        pc::dos::close(file);
        pc::dos::deleteFile(newName);
        ErrorReporter(3, "");
        return false;
    }
    // A delayed write error can surface at the close, so the old file is not replaced until the
    // close has succeeded.
    if (!pc::dos::ok(pc::dos::close(file))) {
        pc::dos::deleteFile(newName);
        ErrorReporter(21, closeErrorArgument);
        return false;
    }
    if (!pc::dos::ok(pc::dos::replaceFile(newName, t.directoryFileName))) {
        pc::dos::deleteFile(newName);
        ErrorReporter(3, "");
        return false;
    }
    return true;
}

// Reports nothing itself: the result tells the caller which error to raise.
NewDirectoryResult createDirectoryFile(std::string_view name) {
    const std::string newName = std::string(name) + std::string(kNewFileSuffix);
    pc::dos::deleteFile(newName);
    pc::dos::RecordFile file;
    if (!pc::dos::ok(pc::dos::createRecords(file, newName, kDirectoryEntrySize, pc::dos::Privacy::OwnerOnly)))
        return NewDirectoryResult::cannotCreate;
    const bool written = pc::dos::ok(pc::dos::writeRecord(file, encodeEntry(makeDefaultEntry())));
    // Closed even after a failed write, so the handle is released before the file is deleted.
    const bool closed = pc::dos::ok(pc::dos::close(file));
    if (!written || !closed) {
        pc::dos::deleteFile(newName);
        return NewDirectoryResult::cannotWrite;
    }
    if (!pc::dos::ok(pc::dos::replaceFile(newName, name))) return NewDirectoryResult::cannotCreate;
    return NewDirectoryResult::created;
}

// Run this before loadDirectory, which ends the program when the file is missing. An existing file
// is not looked into, so an empty one passes here and fails in the load.
void ensureDirectoryFile() {
    const std::string& name = directoryTable.directoryFileName;
    if (pc::dos::fileExists(name)) return;
    switch (createDirectoryFile(name)) {
        case NewDirectoryResult::created: break;
        case NewDirectoryResult::cannotCreate: ErrorReporter(1, kCannotCreate); break;
        case NewDirectoryResult::cannotWrite: ErrorReporter(21, kDirectoryText); break;
    }
}

}  // namespace halverin
