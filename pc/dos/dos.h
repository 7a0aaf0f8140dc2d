#pragma once
// DOS file services on POSIX: error codes, case-blind names, directory search
// with masks and attribute bits, file management, the current directory.
//
// Names: "\" is accepted as "/"; there are no drive letters. An existing file
// or directory is found whatever the case of its name (each path component is
// matched exactly first, then case-blind in its directory); a new file is
// created with the name as spelled. Every operation returns its Error; None
// is success.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

// DOS extended error codes, and the run-time I/O codes for read and write.
enum class Error : int {
    None = 0,
    InvalidFunction = 1,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,    // permission, read-only file, directory where a file is wanted
    InvalidHandle = 6,   // the file is not open
    NotEnoughMemory = 8,
    NotSameDevice = 17,  // rename across file systems
    NoMoreFiles = 18,    // a search found nothing (more)
    WriteProtected = 19, // read-only file system
    GeneralFailure = 31, // anything else the system reports
    FileExists = 80,
    InvalidName = 123,   // NUL in a name, an empty name, a component too long
    DiskReadError = 100, // short read: fewer bytes than a whole record
    DiskWriteError = 101,// disk full: fewer bytes written than asked
};

inline bool ok(Error e) { return e == Error::None; }
// A short English text, e.g. "Path not found".
std::string_view errorText(Error e);
Error fromErrno(int errnoValue);
// errno of the last failing system call in this module (0 when the error was
// found without one, e.g. a short read).
int lastErrno();

// Attribute bits.
inline constexpr std::uint8_t kReadOnly = 0x01;  // no owner write permission
inline constexpr std::uint8_t kHidden = 0x02;    // name starts with "."
inline constexpr std::uint8_t kSystem = 0x04;    // never set
inline constexpr std::uint8_t kVolume = 0x08;    // never set
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;   // always on files
inline constexpr std::uint8_t kAnyFile = 0x3F;

// --- Names and paths ---

// "\" -> "/". No other change.
std::string toPosix(std::string_view dosPath);
// The POSIX path naming dosPath: separators converted, and every component
// that exists matched case-blind (an exact match preferred; among several
// case-blind matches the first in byte order). Components that do not exist
// are kept as spelled. InvalidName for an empty name or one holding NUL.
Error resolvePath(std::string_view dosPath, std::string& posixPath);

struct PathParts {
    std::string directory;  // up to and including the last separator, or empty
    std::string name;       // without extension
    std::string extension;  // from the last "." of the last component, with the ".", or empty
};
// Splits at the last separator ("/" or "\") and the last "." after it; a
// leading "." of the last component (".profile") does not start an extension.
// directory + name + extension == path.
PathParts splitPath(std::string_view path);

// Absolute form of a name: relative names are taken from the current
// directory; "." and ".." components are removed; existing components are
// spelled as on disk.
Error fullPath(std::string_view dosPath, std::string& absolutePath);

Error currentDirectory(std::string& path);
Error changeDirectory(std::string_view dosPath);

// DOS mask rules for one name: name and extension parts compared separately,
// case-blind; "?" matches one character or the end of its part; "*" matches
// the rest of its part. A mask without "." matches only names without an
// extension; "*.*" matches every name.
bool maskMatches(std::string_view mask, std::string_view name);

// --- Attributes ---

// Attribute byte of an existing file or directory.
Error getAttributes(std::string_view dosPath, std::uint8_t& attributes);
// Read-only sets/clears the owner write permission; other bits are ignored.
// Directories are left unchanged.
Error setAttributes(std::string_view dosPath, std::uint8_t attributes);

// --- Directory search ---

struct FoundEntry {
    std::string name;  // as on disk, without directory
    std::uint8_t attributes = 0;
    std::int64_t sizeBytes = 0;
    std::time_t modified = 0;
};

struct Search {
    std::vector<FoundEntry> entries;  // the matches, in byte order of name
    std::size_t next = 0;
};

// Searches the directory part of pattern (a path whose last component is a
// mask: "DL/*.PHN", "MAIL*.*", "HALVERIN.CFG"). Normal, read-only and archive
// files are always found; hidden files, directories (with "." and "..") only
// when their bit is in searchAttributes (system files do not exist here).
// No match: NoMoreFiles; the directory missing: PathNotFound.
Error findFirst(std::string_view pattern, std::uint8_t searchAttributes, Search& search, FoundEntry& found);
Error findNext(Search& search, FoundEntry& found);

// --- File management ---

// A read-only file cannot be deleted (AccessDenied), as under DOS; neither
// can a directory.
Error deleteFile(std::string_view dosPath);
// Fails with AccessDenied when the new name exists.
Error renameFile(std::string_view oldDosPath, std::string_view newDosPath);
// Puts a finished new file in place of the file named (found whatever the
// case of its name) in one step; on failure the new file is deleted and the
// old one is untouched.
Error replaceFile(std::string_view newFileDosPath, std::string_view dosPath);

enum class CopyStep { None, OpenSource, CreateTarget, Read, Write, Close };
struct CopyResult {
    Error error = Error::None;
    CopyStep step = CopyStep::None;  // where it failed
};
// Copies the bytes; the new file gets the source's permission bits (a private
// file stays private). A failed copy removes the partial target.
CopyResult copyFile(std::string_view sourceDosPath, std::string_view targetDosPath);

Error makeDirectory(std::string_view dosPath);
// Whether a new file can be made in the directory: one is created under a
// unique hidden name and removed again (nothing existing is touched).
Error probeWritable(std::string_view dosPath);

// A directory search for the name with every attribute bit finds an entry
// (so a directory counts; masks are honoured).
bool fileExists(std::string_view dosPath);
// The path (trailing separators ignored) names a directory. Other attribute
// bits do not matter: a read-only or dot directory is still a directory.
bool directoryExists(std::string_view dosPath);

// The operating system's name ("Linux"), from uname.
std::string operatingSystemName();

// --- Tests ---

enum class Op { Open, Create, Read, Write, Close, Delete, Rename, Chmod };
// Called before each system call of these kinds with the POSIX path; a
// non-zero result makes the call fail with that errno. For Write, the hook
// may instead shorten the write: set *allowedBytes (initially the full size)
// to fewer bytes and return 0; a later write then fails as a full disk would.
using FaultHook = std::function<int(Op op, const std::string& posixPath, std::size_t* allowedBytes)>;
void setFaultHook(FaultHook hook);  // empty: no faults

}  // namespace pc::dos
