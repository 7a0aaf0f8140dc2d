#pragma once
// Running an upload or download: the protocol's command line split into the
// program and its argument words, its variables replaced by the file, port
// and speeds of the call, the program run as a child with the line, the
// outcome logged; the file prompt, the file name guessed from the screen and
// the offer to delete an uploaded mail packet.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halverin {

inline constexpr std::size_t kTransferFileMax = 79;
inline constexpr std::size_t kEnteredFileNameMax = 255;
inline constexpr std::size_t kRateTextMax = 6;

// Session values kept from one transfer to the next.
extern std::string transferFile;      // the file (with directory) of the current or last transfer
extern std::string enteredFileName;   // proposed (guessed from the screen) or typed at the prompt
extern std::string rateText;          // the connection's bit rate, set when a call connects

// A protocol command line split at its program: up to and including the
// extension .EXE, .COM, .BAT or .BTM found last in that order of preference
// (any case); without one, the first word. batch: .BAT or .BTM.
struct CommandSplit {
    std::string program;
    std::string arguments;  // the rest, normally starting with a blank
    bool batch = false;
};
CommandSplit splitProtocolCommand(std::string_view commandLine);

// What the variables stand for in one transfer.
struct TransferValues {
    std::string file;       // *FNAME
    long bitRate = 0;       // *BAUD when not zero (else the rate text as it is)
    int port = 1;           // *COMPORT
    unsigned callSpeed = 0; // *CALLSPEED
    std::string directory;  // *PATH
};
enum class Variable { fileName, baud, comPort, callSpeed, path };
// The variables in the order they are replaced.
inline constexpr Variable kVariableOrder[] = {Variable::fileName, Variable::baud, Variable::comPort,
                                             Variable::callSpeed, Variable::path};
std::string_view variableName(Variable v);  // "*FNAME" ...

// The argument words of a command line's arguments (blanks separate, double
// quotes group); a word is never split again by what is put into it.
std::vector<std::string> argumentWords(std::string_view arguments);
// Replaces the first occurrence (any case) of the variable among the words,
// in the text the previous replacement left; false when it does not occur.
bool replaceVariable(std::vector<std::string>& words, Variable v, std::string_view value);

// The program path to start for a command's program part: protocolPath in
// front unless it names a directory itself; when not found there, beside the
// program and then on PATH (Linux programs such as sz live there).
std::string transferProgramPath(std::string_view programPart);

// Words run for a batch program: "/C", the batch file and every word, each
// quoted for the command processor.
std::vector<std::string> batchArguments(std::string_view batchPath, const std::vector<std::string>& words);

// The file name found on the screen (rows 24 up to 1): the first "." of a row
// with no separator on either side, extended to the separators around it;
// upper case; empty when no row has one.
std::string guessFileNameFromScreen();
// One row's guess (80 columns), before upper-casing; empty when its first dot does not count.
std::string fileNameInRow(std::string_view row);

// "Escape", "UNKNOWN FILE" (the transfer file is the upload or download
// directory itself), or the transfer file's name and extension.
std::string transferFileName();

// The transfer prompt: path enters as the directory and leaves as the file.
void askTransferFileName(std::string& path, bool& aborted, bool upload);

// An interactive upload or download (fileName empty) or one from a script.
void runUpload(int slot, std::string_view fileName);
void runDownload(int slot, std::string_view fileName);

// The entered file matches one of the mail file masks in its directory.
bool isMailPacket(std::string_view file);

// Where transfers meet the session log and the script learner; null entries
// do nothing.
struct TransferCallSites {
    // One untimed line in the session log (the result line of a transfer).
    void (*writeLogLine)(bool timeStamped, std::string_view text) = nullptr;
    // While a script is learnt: the lines of a transfer started by hand
    // (fileName upper case; a download's may be "UNKNOWN FILE").
    void (*recordTransfer)(bool upload, std::string_view fileName) = nullptr;
    // One more learnt line (the DELETE of a mail packet).
    bool (*writeLearntLine)(std::string_view line) = nullptr;
};
extern TransferCallSites transferCallSites;

// Plugs the transfers into the script interpreter and learner.
void installTransfers();

}  // namespace halverin
