#pragma once
// What a transfer program did, told back to the user: its own messages in a
// framed window while it runs, then one result line (kept on the screen
// until a key or a few seconds) and the log's lines naming the files.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halverin {

inline constexpr int kResultShownSeconds = 5;

// The files of a directory (not its sub-directories) by name.
struct FileState {
    std::uintmax_t bytes = 0;
    std::int64_t modifiedNs = 0;
};
using DirectoryState = std::map<std::string, FileState>;
DirectoryState directoryState(const std::string& directory);

// Something of exactly that name exists (no case-blind match).
bool existsAsNamed(const std::string& path);

struct TransferredFile {
    std::string name;
    std::uintmax_t bytes = 0;
};
// The files that appeared or changed from before to after, by name.
std::vector<TransferredFile> changedFiles(const DirectoryState& before, const DirectoryState& after);

struct TransferOutcome {
    std::string protocol;  // the protocol's name, "Zmodem"
    bool upload = false;
    int exitCode = 0;
    std::vector<TransferredFile> files;
    double seconds = 0;
    std::string lastMessage;  // the program's last line of text
};
// "Zmodem download complete: dl.bin, 300 000 bytes, 1.4 s, 210 KB/s", or
// "Zmodem download failed (exit 2): rz: Security Violation; partial file
// dl.bin, 2 200 000 bytes".
std::string resultLine(const TransferOutcome& outcome);
// 300000 as "300 000".
std::string groupedNumber(std::uintmax_t n);

// The program's text as a terminal would show it: CR goes back to the start
// of the line and what follows overwrites it (progress counters), LF ends the
// line, BS steps back; other control bytes are left out. Messages are the
// lines never overwritten (not progress counters).
struct ProgramText {
    std::vector<std::string> lines;  // ended lines, the last kept ones
    std::vector<std::string> messages;
    std::string current;
    std::size_t column = 0;
    bool rewritten = false;  // the current line has been written over
};
inline constexpr std::size_t kProgramTextLines = 64;
void addProgramText(ProgramText& text, std::string_view bytes);
// The last message with something on it (the current line included).
std::string lastProgramLine(const ProgramText& text);
// The text cut into rows of at most width at blanks.
std::vector<std::string> wrappedRows(std::string_view text, std::size_t width);
// The result in a window on rows 13 on until a key or kResultShownSeconds.
void showResultLine(std::string_view text, bool failed);

// The window over the session screen while the program runs.
void openProgramWindow(std::string_view title);
void showProgramText(const ProgramText& text);
void closeProgramWindow();

}  // namespace halverin
