/*
 * Reads and writes DOS-style record files and text files on top of POSIX descriptors. The open and
 * create functions reset the caller's struct and go through openPath, which resolves the name and
 * sorts out the error; a failed open leaves fd at -1, which later calls take as an invalid handle.
 * Record files work straight on the descriptor, and its file offset is the only position kept.
 * Text reading goes through a read-ahead buffer instead: fill loads it, peek looks at the next
 * character and watches for Ctrl-Z, and readChar, readLine and atEnd build on peek.
 */
#include "pc/dos/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pc/dos/dos_internal.h"

namespace pc::dos {

namespace {

using detail::fail;
using detail::failPlain;

constexpr char kCtrlZ = 0x1A;
// The most one read call asks for; longer lines simply take several fills.
constexpr std::size_t kReadAheadBytes = 4096;

// Opens dosPath (resolved case-blind) with flags; mode for a new file.
Error openPath(std::string_view dosPath, int flags, mode_t mode, Op op, int& fd, std::string& path) {
    if (Error e = resolvePath(dosPath, path); !ok(e)) return e;
    if (int injected = detail::injectedFault(op, path)) return fail(injected);
    // Must come before the open: with O_TRUNC the open itself would already empty the file.
    if ((flags & O_ACCMODE) != O_RDONLY && detail::readOnlyFile(path)) return failPlain(Error::AccessDenied);
    // O_CLOEXEC keeps the descriptor out of programs started while the file is open.
    int f = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (f < 0) {
        int err = errno;
        // ENOENT alone does not tell a missing file from a missing directory. For "nodir/a.txt"
        // the part "nodir" is checked by itself; a name without a slash, or directly under the
        // root, has no such part and stays a missing file.
        if (err == ENOENT) {
            // The directory part missing is "path not found".
            std::size_t slash = path.rfind('/');
            struct stat st {};
            if (slash != std::string::npos && slash > 0 &&
                (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
                return failPlain(Error::PathNotFound);
            }
        }
        return fail(err);
    }
    struct stat st {};
    // A directory can be opened with O_RDONLY, so it has to be turned away after the open.
    if (::fstat(f, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(f);
        return failPlain(Error::AccessDenied);
    }
    fd = f;
    return Error::None;
}

// The descriptor is closed even when a fault is injected, and fd becomes -1 on every path, so a
// second close reports InvalidHandle and cannot hit a number reused since.
Error closeFd(int& fd, const std::string& path) {
    if (fd < 0) return failPlain(Error::InvalidHandle);
    int injected = detail::injectedFault(Op::Close, path);
    int rc = ::close(fd);
    int err = errno;
    fd = -1;
    if (injected != 0) return fail(injected);
    // EINTR counts as closed: Linux has released the descriptor by then, and a retry could close
    // someone else's.
    if (rc != 0 && err != EINTR) return fail(err);
    return Error::None;
}

// Applies only when open makes a new file; an existing one keeps its mode, which is why
// applyPrivacy follows.
mode_t modeFor(Privacy privacy) { return privacy == Privacy::OwnerOnly ? 0600 : 0666; }

// A private file made earlier with wider permissions is narrowed.
Error applyPrivacy(int fd, Privacy privacy) {
    if (privacy != Privacy::OwnerOnly) return Error::None;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    // An old mode of 0644 has group and other bits, so it becomes 0600; 0600 is left alone without
    // a chmod.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) return fail(errno);
    return Error::None;
}

}  // namespace

// --- Record files ---

Error openRecords(RecordFile& file, std::string_view dosPath, std::size_t recordSize, Access access) {
    file = RecordFile{};
    // A size of 0 is refused here because recordCount and recordPosition divide by it.
    if (recordSize == 0) return failPlain(Error::InvalidFunction);
    file.recordSize = recordSize;
    int flags = access == Access::Read ? O_RDONLY : O_RDWR;
    return openPath(dosPath, flags, 0, Op::Open, file.fd, file.path);
}

Error createRecords(RecordFile& file, std::string_view dosPath, std::size_t recordSize, Privacy privacy) {
    file = RecordFile{};
    if (recordSize == 0) return failPlain(Error::InvalidFunction);
    file.recordSize = recordSize;
    Error e = openPath(dosPath, O_RDWR | O_CREAT | O_TRUNC, modeFor(privacy), Op::Create, file.fd, file.path);
    if (!ok(e)) return e;
    if (Error p = applyPrivacy(file.fd, privacy); !ok(p)) {
        // The caller gets a closed file and the reason for the failure; the result of the close is
        // dropped.
        close(file);
        return p;
    }
    return Error::None;
}

// The count rounds down, so a trailing piece gets overwritten: 300 bytes with records of 128 give
// 2 records and the position 256.
Error appendRecords(RecordFile& file, std::string_view dosPath, std::size_t recordSize) {
    if (Error e = openRecords(file, dosPath, recordSize, Access::ReadWrite); !ok(e)) return e;
    std::int64_t records = 0;
    if (Error e = recordCount(file, records); !ok(e)) return e;
    return seekRecord(file, records);
}

Error readRecord(RecordFile& file, std::span<std::uint8_t> record, std::size_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    // The record must match exactly, or every later read would start off a record boundary.
    if (record.size() != file.recordSize) return failPlain(Error::InvalidFunction);
    std::size_t got = 0;
    if (Error e = detail::readFull(file.fd, file.path, record.data(), record.size(), got); !ok(e)) return e;
    if (bytesRead) *bytesRead = got;
    if (got < record.size()) return failPlain(Error::DiskReadError);
    return Error::None;
}

Error writeRecord(RecordFile& file, std::span<const std::uint8_t> record) {
    if (record.size() != file.recordSize) return failPlain(Error::InvalidFunction);
    return detail::writeAll(file.fd, file.path, record.data(), record.size());
}

// Moves the offset by any number of bytes, so the position may afterwards lie inside a record.
Error readBytes(RecordFile& file, std::span<std::uint8_t> buffer, std::size_t& bytesRead) {
    return detail::readFull(file.fd, file.path, buffer.data(), buffer.size(), bytesRead);
}

Error writeBytes(RecordFile& file, std::span<const std::uint8_t> buffer) {
    return detail::writeAll(file.fd, file.path, buffer.data(), buffer.size());
}

Error seekRecord(RecordFile& file, std::int64_t recordNumber) {
    if (file.fd < 0) return failPlain(Error::InvalidHandle);
    if (recordNumber < 0) return failPlain(Error::InvalidFunction);
    off_t offset = static_cast<off_t>(recordNumber) * static_cast<off_t>(file.recordSize);
    if (::lseek(file.fd, offset, SEEK_SET) < 0) return fail(errno);
    return Error::None;
}

Error sizeBytes(const RecordFile& file, std::int64_t& bytes) {
    if (file.fd < 0) return failPlain(Error::InvalidHandle);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(errno);
    bytes = st.st_size;
    return Error::None;
}

// The division drops a trailing piece: 300 bytes at 128 per record are 2 records.
Error recordCount(const RecordFile& file, std::int64_t& records) {
    std::int64_t bytes = 0;
    if (Error e = sizeBytes(file, bytes); !ok(e)) return e;
    records = bytes / static_cast<std::int64_t>(file.recordSize);
    return Error::None;
}

Error recordPosition(const RecordFile& file, std::int64_t& recordNumber) {
    if (file.fd < 0) return failPlain(Error::InvalidHandle);
    // A seek by 0 from the current position only asks for the offset. Inside a record the division
    // rounds down, so offset 300 at 128 is record 2.
    off_t at = ::lseek(file.fd, 0, SEEK_CUR);
    if (at < 0) return fail(errno);
    recordNumber = at / static_cast<off_t>(file.recordSize);
    return Error::None;
}

// A closed file or a failed query counts as the end, so a loop running until atEnd cannot hang on
// it. The offset may lie beyond the size after a seek, hence ">=".
bool atEnd(const RecordFile& file) {
    if (file.fd < 0) return true;
    off_t at = ::lseek(file.fd, 0, SEEK_CUR);
    struct stat st {};
    if (at < 0 || ::fstat(file.fd, &st) != 0) return true;
    return at >= st.st_size;
}

Error truncateHere(RecordFile& file) {
    if (file.fd < 0) return failPlain(Error::InvalidHandle);
    // The offset stays where it was and becomes the new size; the file must have been opened for
    // writing.
    off_t at = ::lseek(file.fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(file.fd, at) != 0) return fail(errno);
    return Error::None;
}

Error close(RecordFile& file) { return closeFd(file.fd, file.path); }

// --- Text files ---

Error openText(TextFile& file, std::string_view dosPath) {
    file = TextFile{};
    return openPath(dosPath, O_RDONLY, 0, Op::Open, file.fd, file.path);
}

Error createText(TextFile& file, std::string_view dosPath, Privacy privacy) {
    file = TextFile{};
    file.writing = true;
    Error e = openPath(dosPath, O_WRONLY | O_CREAT | O_TRUNC, modeFor(privacy), Op::Create, file.fd, file.path);
    if (!ok(e)) return e;
    if (Error p = applyPrivacy(file.fd, privacy); !ok(p)) {
        close(file);
        return p;
    }
    return Error::None;
}

Error appendText(TextFile& file, std::string_view dosPath) {
    file = TextFile{};
    file.writing = true;
    // Without O_CREAT a missing file is an error, and O_APPEND puts each write at the end of the
    // file as it is then.
    return openPath(dosPath, O_WRONLY | O_APPEND, 0, Op::Open, file.fd, file.path);
}

Error writeText(TextFile& file, std::string_view text) {
    if (file.fd < 0) return failPlain(Error::InvalidHandle);
    if (!file.writing) return failPlain(Error::AccessDenied);
    return detail::writeAll(file.fd, file.path, text.data(), text.size());
}

// Text and line end are joined first, so they go out in a single writeText call.
Error writeLine(TextFile& file, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    return writeText(file, line);
}

namespace {

// Makes at least one byte available; false at end of file. A read error is
// returned through error.
bool fill(TextFile& file, Error& error) {
    error = Error::None;
    // Unread characters are served first, even if the end has been seen.
    if (file.bufferPos < file.buffer.size()) return true;
    // endSeen is lasting: once set, no further read is tried, even if the file grows.
    if (file.endSeen || file.fd < 0) return false;
    file.buffer.resize(kReadAheadBytes);
    file.bufferPos = 0;
    std::size_t got = 0;
    ssize_t n = 0;
    if (int injected = detail::injectedFault(Op::Read, file.path)) {
        // The empty buffer keeps the resized filler bytes from being taken for text. endSeen stays
        // false, so a later call tries to read again.
        file.buffer.clear();
        error = fail(injected);
        return false;
    }
    do {
        n = ::read(file.fd, file.buffer.data(), file.buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        file.buffer.clear();
        error = fail(errno);
        return false;
    }
    got = static_cast<std::size_t>(n);
    // Cut to what arrived; a short read is normal and does not mean the end.
    file.buffer.resize(got);
    if (got == 0) {
        file.endSeen = true;
        return false;
    }
    return true;
}

// Next character without taking it; false at end (Ctrl-Z included).
bool peek(TextFile& file, char& c, Error& error) {
    if (!fill(file, error)) return false;
    c = file.buffer[file.bufferPos];
    // Dropping the buffer along with setting endSeen hides whatever follows the Ctrl-Z, so every
    // later call reports the end too.
    if (c == kCtrlZ) {
        file.endSeen = true;
        file.buffer.clear();
        file.bufferPos = 0;
        return false;
    }
    return true;
}

}  // namespace

Error readChar(TextFile& file, char& c) {
    if (file.fd < 0) return failPlain(Error::InvalidHandle);
    if (file.writing) return failPlain(Error::AccessDenied);
    Error error = Error::None;
    // peek returns false for both the end and a failure; only error tells them apart.
    if (!peek(file, c, error)) return ok(error) ? failPlain(Error::DiskReadError) : error;
    ++file.bufferPos;
    return Error::None;
}

Error readLine(TextFile& file, std::string& line, std::size_t capacity) {
    line.clear();
    if (file.fd < 0) return failPlain(Error::InvalidHandle);
    if (file.writing) return failPlain(Error::AccessDenied);
    Error error = Error::None;
    char c = 0;
    // Looks ahead before the loop so that an end with no characters left is an error, while "ab"
    // without a line end is still returned as a line. The next call then reports the end.
    if (!peek(file, c, error)) return ok(error) ? failPlain(Error::DiskReadError) : error;
    for (;;) {
        if (!peek(file, c, error)) return error;  // last line without an end
        // The CR is taken before the next character is looked at, because that look may refill the
        // buffer and replace its contents.
        ++file.bufferPos;
        if (c == '\n') return Error::None;
        if (c == '\r') {
            char next = 0;
            if (!peek(file, next, error)) {
                if (!ok(error)) return error;
                return Error::None;  // CR at the very end ends the line
            }
            // Only CR LF ends the line here. For "a\rb\n" the CR falls through and is kept, giving
            // "a\rb".
            if (next == '\n') {
                ++file.bufferPos;
                return Error::None;
            }
        }
        // Characters beyond capacity are read but not stored: with capacity 3, "abcdef" gives
        // "abc" and the next call starts on the following line.
        if (line.size() < capacity) line.push_back(c);
    }
}

bool atEnd(TextFile& file) {
    if (file.fd < 0) return true;
    Error error = Error::None;
    char c = 0;
    // May read ahead from the file, but takes no character, so a following readLine misses
    // nothing.
    return !peek(file, c, error);
}

Error close(TextFile& file) {
    // Drops unread text; endSeen stays as it is until the next open resets the whole struct.
    file.buffer.clear();
    file.bufferPos = 0;
    return closeFd(file.fd, file.path);
}

}  // namespace pc::dos
