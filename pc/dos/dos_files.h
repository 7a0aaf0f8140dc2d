#pragma once
// Typed record files and text files. Every operation returns its Error so the
// caller can report it right after the failing step. Names are found as
// pc/dos.h describes (case-blind, "\" as "/").
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pc/dos/dos.h"

namespace pc::dos {

enum class Access { Read, ReadWrite };

// Create options: a file that holds passwords is created readable by its
// owner only (0600); otherwise 0666 less the umask.
enum class Privacy { Normal, OwnerOnly };

// --- Record files (DOS typed files: a sequence of fixed-size records) ---

struct RecordFile {
    int fd = -1;
    std::size_t recordSize = 1;
    std::string path;  // POSIX path as opened
};

// Opens an existing file (Access::Read or ReadWrite), at record 0.
Error openRecords(RecordFile& file, std::string_view dosPath, std::size_t recordSize,
                  Access access = Access::ReadWrite);
// Creates the file, or truncates an existing one (its permissions kept).
Error createRecords(RecordFile& file, std::string_view dosPath, std::size_t recordSize,
                    Privacy privacy = Privacy::Normal);
// Opens an existing file for reading and writing, positioned after its last whole record.
Error appendRecords(RecordFile& file, std::string_view dosPath, std::size_t recordSize);

// Reads one record into record (record.size() must be recordSize). Fewer
// bytes than a record: DiskReadError, with the bytes that were there copied
// to the front of record and bytesRead telling how many (0 at end of file).
Error readRecord(RecordFile& file, std::span<std::uint8_t> record, std::size_t* bytesRead = nullptr);
// Writes one record at the current position. A disk that fills: DiskWriteError.
Error writeRecord(RecordFile& file, std::span<const std::uint8_t> record);
// Untyped block transfer (DOS BlockRead/BlockWrite): any byte count.
// readBytes reports a short count through bytesRead, not as an error.
Error readBytes(RecordFile& file, std::span<std::uint8_t> buffer, std::size_t& bytesRead);
Error writeBytes(RecordFile& file, std::span<const std::uint8_t> buffer);
Error seekRecord(RecordFile& file, std::int64_t recordNumber);  // 0-based
// Whole records in the file (a trailing piece does not count), and the
// current record number.
Error recordCount(const RecordFile& file, std::int64_t& records);
Error sizeBytes(const RecordFile& file, std::int64_t& bytes);
Error recordPosition(const RecordFile& file, std::int64_t& recordNumber);
// True at or after the end of the file (no byte left to read).
bool atEnd(const RecordFile& file);
// Shortens the file to the current position.
Error truncateHere(RecordFile& file);
Error close(RecordFile& file);

// --- Text files ---

struct TextFile {
    int fd = -1;
    bool writing = false;
    std::string path;
    std::string buffer;  // read-ahead
    std::size_t bufferPos = 0;
    bool endSeen = false;  // the system reported end of file (or Ctrl-Z was read)
};

Error openText(TextFile& file, std::string_view dosPath);  // for reading
Error createText(TextFile& file, std::string_view dosPath, Privacy privacy = Privacy::Normal);
// Opens an existing file for writing at its end (FileNotFound when missing).
Error appendText(TextFile& file, std::string_view dosPath);

// Writes are passed to the system at once: a full disk is reported by the
// call that hit it.
Error writeText(TextFile& file, std::string_view text);
// text followed by CR LF.
Error writeLine(TextFile& file, std::string_view text);

// Reads one line ending in CR LF or LF (the last line may have no end). At
// most capacity characters are kept; the rest of a longer line is skipped. A
// CR not followed by LF is kept as a character. Ctrl-Z (1Ah) ends the file.
// At end of file: DiskReadError and an empty line.
Error readLine(TextFile& file, std::string& line, std::size_t capacity = 255);
// Reads one character; at end of file DiskReadError.
Error readChar(TextFile& file, char& c);
// True when no character is left (also before a final Ctrl-Z). A read
// failure counts as end.
bool atEnd(TextFile& file);
Error close(TextFile& file);

}  // namespace pc::dos
