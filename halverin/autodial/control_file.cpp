/*
 * Turns dialling schedules into fixed-size records and back, keeps them in start-time order, and
 * reads and writes the file that holds them. Reading goes record by record through the decoder and
 * a range check, stopping at the first failure. Writing goes through the encoder into a second
 * file that takes the old one's place only after a successful close. The set-up path sorts first,
 * so the order on disk is also the order left in the caller's memory, and it removes the file
 * again when nothing in it can be dialled.
 */
#include "halverin/autodial/control_file.h"

#include <algorithm>
#include <cstdio>

#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/prompts.h"
#include "pc/dos/dos_files.h"

namespace halverin {

ControlFile controlFile;

namespace {

// Above any valid hour, so a blank record's start (at least 255 * 3600 = 918000 seconds) exceeds
// the latest valid one, 23:59 = 86340.
constexpr std::uint8_t kSortsLast = 255;
constexpr int kBlankNoticeSeconds = 2;

// The name with its extension (after the last full stop of the file name) replaced.
std::string withExtension(std::string_view name, std::string_view extension) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    // A full stop before the last slash belongs to a directory: "C.D/LIST" has no extension and
    // becomes "C.D/LIST.AUT", not "C.AUT".
    const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    return std::string(name.substr(0, hasExtension ? dot : name.size())) + std::string(extension);
}

}  // namespace

AutoDialBytes encodeAutoDialEntry(const AutoDialEntry& r) {
    AutoDialBytes b{};
    b[auto_offset::directoryPosition] = r.directoryPosition;
    const EntryBytes entry = encodeEntry(r.directoryEntry);
    std::copy(entry.begin(), entry.end(), b.begin() + auto_offset::directoryEntry);
    b[auto_offset::startHour] = r.startHour;
    b[auto_offset::startMinute] = r.startMinute;
    b[auto_offset::finishHour] = r.finishHour;
    b[auto_offset::finishMinute] = r.finishMinute;
    b[auto_offset::maxHours] = r.maxHours;
    b[auto_offset::maxMinutes] = r.maxMinutes;
    return b;
}

AutoDialEntry decodeAutoDialEntry(std::span<const std::uint8_t, kAutoDialEntrySize> b) {
    AutoDialEntry r;
    r.directoryPosition = b[auto_offset::directoryPosition];
    r.directoryEntry = decodeEntry(b.subspan<auto_offset::directoryEntry, kDirectoryEntrySize>());
    r.startHour = b[auto_offset::startHour];
    r.startMinute = b[auto_offset::startMinute];
    r.finishHour = b[auto_offset::finishHour];
    r.finishMinute = b[auto_offset::finishMinute];
    r.maxHours = b[auto_offset::maxHours];
    r.maxMinutes = b[auto_offset::maxMinutes];
    return r;
}

std::string formatHoursMinutes(int hours, int minutes) {
    char text[8];
    // The remainders keep each number to two digits (123 gives 23). Even -99 for both makes seven
    // characters, which with the terminator just fills the buffer.
    std::snprintf(text, sizeof text, "%02d:%02d", hours % 100, minutes % 100);
    return text;
}

std::uint32_t startSeconds(const AutoDialEntry& r) { return r.startHour * 3600u + r.startMinute * 60u; }
std::uint32_t finishSeconds(const AutoDialEntry& r) { return r.finishHour * 3600u + r.finishMinute * 60u; }
std::uint32_t maxLengthSeconds(const AutoDialEntry& r) { return r.maxHours * 3600u + r.maxMinutes * 60u; }

bool timesInRange(const AutoDialEntry& r) {
    return r.startHour <= 23 && r.startMinute <= 59 && r.finishHour <= 23 && r.finishMinute <= 59 &&
           r.maxHours <= 23 && r.maxMinutes <= 59;
}

std::string controlFileNameFor(std::string_view directoryFileName) { return withExtension(directoryFileName, ".AUT"); }
std::string directoryFileNameFor(std::string_view controlFileName) { return withExtension(controlFileName, ".PHN"); }

void sortControlFile(ControlFile& file) {
    // Blank records are given the marker hour for the length of the sort; with their usual 00:00
    // they would come first.
    for (AutoDialEntry& r : file.records)
        if (isBlankByPosition(r)) r.startHour = r.finishHour = kSortsLast;
    // Each pass moves the latest start among positions 1 to e into position e. The strict
    // comparison never swaps equal starts, which is what keeps the sort stable. Starts of 22:00,
    // blank, 06:30 end as 06:30, 22:00, blank.
    for (int e = kControlRecords; e >= 2; --e)
        for (int s = 1; s <= e - 1; ++s)
            if (startSeconds(file.at(s + 1)) < startSeconds(file.at(s))) std::swap(file.at(s), file.at(s + 1));
    // The marker hour alone decides what is reset here, so a used record must not arrive with
    // start hour 255. The reset also drops directory data left in a blank record.
    for (AutoDialEntry& r : file.records)
        if (r.startHour == kSortsLast) r = AutoDialEntry{};
}

ControlReadResult readControlFile(ControlFile& file, std::string_view name) {
    pc::dos::RecordFile f;
    if (!pc::dos::ok(pc::dos::openRecords(f, name, kAutoDialEntrySize, pc::dos::Access::Read)))
        return ControlReadResult::cannotOpen;
    // Set only once the file is open, so cannotOpen leaves the caller's structure untouched.
    file.fileName = std::string(name);
    ControlReadResult result = ControlReadResult::ok;
    for (AutoDialEntry& r : file.records) {
        AutoDialBytes bytes{};
        if (!pc::dos::ok(pc::dos::readRecord(f, bytes))) {
            result = ControlReadResult::cannotRead;
            break;
        }
        // Stored before the check, so a record rejected for its times is also left in the caller's
        // structure; later records keep their earlier contents.
        r = decodeAutoDialEntry(bytes);
        // Blank records skip the time check, whatever their time bytes hold.
        if (!isBlankByPosition(r) && !timesInRange(r)) {
            result = ControlReadResult::cannotRead;
            break;
        }
    }
    // Runs after a failed read too, so the file is closed on each path past the open; an earlier
    // cannotRead is not overwritten by a close failure.
    if (!pc::dos::ok(pc::dos::close(f)) && result == ControlReadResult::ok) result = ControlReadResult::cannotClose;
    return result;
}

bool writeControlRecords(const ControlFile& file, std::string_view name) {
    // Written whole to a new file that then replaces the old one: a kill or a
    // full disk leaves the old file or the new one, never a cut one.
    const std::string newName = std::string(name) + ".NEW";
    pc::dos::deleteFile(newName);  // a left-over one would keep its permissions
    pc::dos::RecordFile f;
    if (!pc::dos::ok(pc::dos::createRecords(f, newName, kAutoDialEntrySize, pc::dos::Privacy::OwnerOnly))) {
        ErrorReporter(19, name);
        return false;
    }
    for (const AutoDialEntry& r : file.records) {
        if (!pc::dos::ok(pc::dos::writeRecord(f, encodeAutoDialEntry(r)))) {
            pc::dos::close(f);
            pc::dos::deleteFile(newName);
            ErrorReporter(26, name);
            return false;
        }
    }
    // A failed close counts as a failed write: the new file is dropped before it can replace the
    // old one.
    if (!pc::dos::ok(pc::dos::close(f))) {
        pc::dos::deleteFile(newName);
        ErrorReporter(21, name);
        return false;
    }
    if (!pc::dos::ok(pc::dos::replaceFile(newName, name))) {
        ErrorReporter(26, name);
        return false;
    }
    return true;
}

bool writeControlFile(ControlFile& file, std::string_view name) {
    sortControlFile(file);
    if (!writeControlRecords(file, name)) return false;
    // The test is by number, not position: a record that points at a directory entry but has no
    // number to dial still counts as blank here, though the sort treats it as used.
    if (std::all_of(file.records.begin(), file.records.end(), isBlankByNumber)) {
        const ColourScheme& c = configuration.colours;
        showMessageWindow(c.advisoryForeground, c.advisoryBackground, kBlankControlFileText, kBlankNoticeSeconds);
        // A failed delete is reported but the result stays true, since the records themselves were
        // written.
        if (!pc::dos::ok(pc::dos::deleteFile(name))) ErrorReporter(24, name);
    }
    return true;
}

}  // namespace halverin
