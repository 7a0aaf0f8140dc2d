#pragma once
// Auto dialler control files (*.AUT): five 101-byte records naming the
// entries of one dialling directory to call unattended, each with its start
// and finish time and the longest a call may last. A control file holds
// copies of directory entries (with their passwords): it is private to its
// owner.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "halverin/directory/directory.h"

namespace halverin {

inline constexpr std::size_t kAutoDialEntrySize = 101;
inline constexpr int kControlRecords = 5;
inline constexpr std::size_t kControlFileSize = kAutoDialEntrySize * kControlRecords;

struct AutoDialEntry {
    std::uint8_t directoryPosition = 0;  // 1-100 when filled; 0 marks a blank record
    DirectoryEntry directoryEntry{};     // the copy that is dialled
    std::uint8_t startHour = 0;
    std::uint8_t startMinute = 0;
    std::uint8_t finishHour = 0;
    std::uint8_t finishMinute = 0;
    std::uint8_t maxHours = 0;
    std::uint8_t maxMinutes = 0;

    bool operator==(const AutoDialEntry&) const = default;
};

namespace auto_offset {
inline constexpr std::size_t directoryPosition = 0;
inline constexpr std::size_t directoryEntry = 1;
inline constexpr std::size_t startHour = 95;
inline constexpr std::size_t startMinute = 96;
inline constexpr std::size_t finishHour = 97;
inline constexpr std::size_t finishMinute = 98;
inline constexpr std::size_t maxHours = 99;
inline constexpr std::size_t maxMinutes = 100;
}  // namespace auto_offset
static_assert(auto_offset::directoryEntry + kDirectoryEntrySize == auto_offset::startHour);
static_assert(auto_offset::maxMinutes + 1 == kAutoDialEntrySize);

using AutoDialBytes = std::array<std::uint8_t, kAutoDialEntrySize>;
AutoDialBytes encodeAutoDialEntry(const AutoDialEntry& record);
AutoDialEntry decodeAutoDialEntry(std::span<const std::uint8_t, kAutoDialEntrySize> bytes);

struct ControlFile {
    std::array<AutoDialEntry, kControlRecords> records{};  // positions 1-5 at index 0-4
    std::string fileName;

    AutoDialEntry& at(int position) { return records[static_cast<std::size_t>(position - 1)]; }
    const AutoDialEntry& at(int position) const { return records[static_cast<std::size_t>(position - 1)]; }
};
extern ControlFile controlFile;

// The three tests of a blank record.
inline bool isBlankByPosition(const AutoDialEntry& r) { return r.directoryPosition == 0; }
inline bool isBlankByName(const AutoDialEntry& r) { return r.directoryEntry.name[0] == '\0'; }
inline bool isBlankByNumber(const AutoDialEntry& r) { return r.directoryEntry.number[0] == '\0'; }

// Seconds since midnight of a record's times.
std::uint32_t startSeconds(const AutoDialEntry& r);
std::uint32_t finishSeconds(const AutoDialEntry& r);
std::uint32_t maxLengthSeconds(const AutoDialEntry& r);

// "HH:MM" with two digits each.
std::string formatHoursMinutes(int hours, int minutes);

// FRIENDS.PHN -> FRIENDS.AUT (and back), in the same directory.
std::string controlFileNameFor(std::string_view directoryFileName);
std::string directoryFileNameFor(std::string_view controlFileName);

// Used records by start time (stable), blank ones after them.
void sortControlFile(ControlFile& file);

// Hours 0-23 and minutes 0-59 in all three times.
bool timesInRange(const AutoDialEntry& r);

enum class ControlReadResult { ok, cannotOpen, cannotRead, cannotClose };
// Reads the five records of name into file. A short file is cannotRead (what
// was read stays), and so is a used record with a time out of range (23:61,
// 99:99): such a time never comes round. Reports nothing.
ControlReadResult readControlFile(ControlFile& file, std::string_view name);
// Writes the five records as they stand to a new file (owner-only) that
// replaces the old one once whole. Cannot create: error 19; cannot write (a
// full disk) or replace: error 26; cannot close: error 21, each with the
// name, the old file kept and false returned.
bool writeControlRecords(const ControlFile& file, std::string_view name);
// The set-up's write: sort, write, and delete the file again (with a notice)
// when no record holds a number.
bool writeControlFile(ControlFile& file, std::string_view name);

inline constexpr std::string_view kBlankControlFileText = " CONTROL FILE IS BLANK - BEING DELETED ";

}  // namespace halverin
