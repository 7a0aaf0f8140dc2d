/*
 * Runs uploads and downloads by starting an external transfer program as a child and working out
 * from its exit code, its text and the directory what happened. runUpload and runDownload both
 * enter runTransfer, which turns the slot's command line into argument words, fills in the
 * variables, prompts for a file name where one is needed, runs the program in the transfer
 * directory, then logs and shows the result. transferFile and enteredFileName carry the file
 * between the prompt, the log, the learner and the mail packet question. installTransfers has to
 * run before the script and display hooks can reach this code.
 */
#include "halverin/transfer/transfer.h"

#include <unistd.h>

#include <algorithm>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/prompts.h"
#include "halverin/script/learning.h"
#include "halverin/script/script.h"
#include "halverin/serial/serial.h"
#include "halverin/shell/shell.h"
#include "halverin/transfer/protocols.h"
#include "halverin/transfer/transfer_report.h"
#include "halverin/transfer/zmodem_start.h"
#include "pc/core/clock.h"
#include "pc/dos/child_relay.h"
#include "pc/devices/speaker.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_env.h"
#include "pc/dos/dos_exec.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/picker.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

std::string transferFile;
std::string enteredFileName;
std::string rateText;
TransferCallSites transferCallSites;

namespace {

// The order counts: splitProtocolCommand goes through the whole list, and a later entry found in
// the command replaces an earlier one.
constexpr std::string_view kExtensions[] = {".EXE", ".COM", ".BAT", ".BTM"};
// Characters that end a file name on the screen. The slashes and the colon are among them, so a
// path is cut down to its last part; "-" and "_" are not, so they stay inside a name.
constexpr std::string_view kSeparators = " \"'*+,./:;<=>?[\\]|";
constexpr int kSignalHz[] = {880, 1040, 1311, 1040, 880, 1040, 1311, 1040};
constexpr int kSignalMs = 150;
constexpr int kDeleteQuestionSeconds = 10;
constexpr std::string_view kOverwriteQuestion = " FILE EXISTS - OVERWRITE? (Y/N) ";
constexpr int kPromptLeft = 5;
constexpr int kPromptRight = 75;
constexpr int kPromptAdvisoryRow = 13;
constexpr ui::Attr kLightGreyOnBlack = ui::attr(7, 0);
// The one transfer program that finds the line through the emulated port.
constexpr std::string_view kPortProgram = "xhal";
// Set in the environment of a transfer nobody watches (read by XHAL).
constexpr std::string_view kUnattendedName = "HALVERIN_UNATTENDED";
// The result of a transfer refused for want of its directory (DOS's "path not found").
constexpr int kPathNotFound = 3;

const ColourScheme& scheme() { return configuration.colours; }
ui::Attr mainMenuAttr(int foreground) { return ui::attr(foreground, scheme().mainMenuBackground); }

bool isSeparator(char c) { return kSeparators.find(c) != std::string_view::npos; }
bool isPathSeparator(char c) { return c == '/' || c == '\\'; }
bool holdsPathSeparator(std::string_view s) { return std::any_of(s.begin(), s.end(), isPathSeparator); }

// The position is found in an upper-cased copy but used on the original text by the callers, which
// holds only as long as upper-casing keeps the length.
std::size_t findCaseBlind(std::string_view text, std::string_view what) {
    return ui::upperCase(text).find(ui::upperCase(what));
}

bool sameCaseBlind(std::string_view a, std::string_view b) { return ui::upperCase(a) == ui::upperCase(b); }

// The size test keeps the root: "/up//" becomes "/up", while "/" stays "/".
std::string withoutTrailingSeparator(std::string s) {
    while (s.size() > 1 && isPathSeparator(s.back())) s.pop_back();
    return s;
}

// Name and extension of a path, as "NAME.EXT" (the dot kept even without an extension).
std::string nameDotExtension(std::string_view path) {
    const pc::dos::PathParts parts = pc::dos::splitPath(path);
    // The extension comes with its dot, which is dropped here and put back below, so that "README"
    // gives "README." and "A.ZIP" stays "A.ZIP".
    const std::string extension = parts.extension.empty() ? "" : parts.extension.substr(1);
    return parts.name + "." + extension;
}

std::string nameAndExtension(std::string_view path) {
    const pc::dos::PathParts parts = pc::dos::splitPath(path);
    return parts.name + parts.extension;
}

void writeLog(std::string_view text) {
    if (transferCallSites.writeLogLine) transferCallSites.writeLogLine(false, text);
}

void writeLearnt(std::string_view line) {
    if (transferCallSites.writeLearntLine) transferCallSites.writeLearntLine(line);
}

// A directory or file in full, so it still names the same place once the
// transfer has changed to the upload or download directory.
std::string inFull(const std::string& path) {
    // When the path cannot be resolved it is passed on as given, so callers get a usable string
    // but not necessarily an absolute one.
    std::string full;
    return pc::dos::ok(pc::dos::fullPath(path, full)) ? full : path;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool wordsHold(const std::vector<std::string>& words, Variable v) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return findCaseBlind(w, variableName(v)) != std::string::npos; });
}

// Decides how the child reaches the line. A batch file gets it on standard input and output
// whatever it starts; any other program is resolved first, so that "xhal", "XHAL" and a full path
// to it are recognised alike by the bare name.
ChildLine lineFor(std::string_view program, bool batch) {
    if (batch) return ChildLine::onStandardIo;
    const std::string path = pc::dos::resolveProgram(program, pc::dos::programEnvironment());
    return sameCaseBlind(pc::dos::splitPath(path).name, kPortProgram) ? ChildLine::handedOver
                                                                      : ChildLine::onStandardIo;
}

// The port in use comes before the configured one; a current port of 0 counts as none.
int transferPort() { return serialPort.open && serialPort.currentPort ? serialPort.currentPort : configuration.portNumber; }

void playTransferSignal() {
    if (!configuration.soundEnabled) return;
    for (int hz : kSignalHz) pc::speaker::tone(hz, kSignalMs);
}

// The question on the prompt's advisory row; Y or y overwrites.
bool overwriteConfirmed(const ColourScheme& c) {
    const ui::Attr advisory = ui::attr(c.advisoryForeground, c.advisoryBackground);
    ui::writeCentred(kPromptAdvisoryRow, advisory, kOverwriteQuestion);
    const int key = ui::readKey();
    // Wipes the question before the prompt's own text goes back, because the question is not the
    // same length. Only downloads get here, hence the fixed wording.
    ui::fillArea(kPromptLeft + 1, kPromptAdvisoryRow, kPromptRight - 1, kPromptAdvisoryRow, ' ',
                 mainMenuAttr(c.mainMenuForeground));
    ui::writeCentred(kPromptAdvisoryRow, advisory, " Enter the filename to be downloaded. ");
    return key == 'Y' || key == 'y';
}

void offerMailPacketDeletion() {
    if (!isMailPacket(transferFile)) return;
    const std::string shown = ui::upperCase(nameDotExtension(transferFile));
    // Starts as 0, which counts as "no": the file goes only on an explicit Y or y.
    int key = 0;
    showTimedMessage(scheme().advisoryForeground, scheme().advisoryBackground,
                     " DO YOU WISH TO DELETE " + shown + " (Y/N) ", kDeleteQuestionSeconds, key);
    if (key != 'Y' && key != 'y') return;
    // Learnt before the deletion is tried, so the script line is written even if the file then
    // cannot be deleted. It holds the name as entered, not the full path.
    if (session.learning) writeLearnt("DELETE " + quoted(ui::upperCase(enteredFileName)));
    if (!pc::dos::ok(pc::dos::deleteFile(transferFile))) {
        showMessageWindow(scheme().barErrorForeground, scheme().barErrorBackground, " UNABLE TO DELETE " + shown + "! ",
                          4);
        return;
    }
    showMessageWindow(scheme().advisoryForeground, scheme().advisoryBackground, " FILE DELETED! ", 2);
    writeLog(" " + shown + " deleted");
}

constexpr std::uint8_t kCtrlC = 3;
constexpr std::uint8_t kEscapeByte = 27;

// Keys typed while a relayed program runs: Ctrl-C or ESC interrupts it (an
// ESC that starts a key's sequence, "ESC [" or "ESC O", does not).
bool interruptKeyTyped() {
    std::uint8_t bytes[64];
    // A failed or empty read gives n of 0 or less, the loop is skipped and nothing is interrupted.
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == kCtrlC) return true;
        // An ESC that is the last byte read counts as the key itself. For example 27 alone
        // interrupts, but 27 '[' 'A' (cursor up) does not; the i + 1 == n test also keeps the
        // look-ahead inside the bytes read.
        if (bytes[i] == kEscapeByte && (i + 1 == n || (bytes[i + 1] != '[' && bytes[i + 1] != 'O'))) return true;
    }
    return false;
}

// A relayed program's text in its window, presented at most this often.
constexpr pc::clock::Ms kTextPresentMs = 100;

// What the watch callbacks share with runTransfer: the program's text, read again for the outcome,
// and the time of the last screen update.
struct RunWatch {
    ProgramText text;
    pc::clock::Ms presentedMs = 0;
};

// The callbacks hold run by reference, so run must outlive the watch; runTransfer clears the watch
// before its run goes out of scope. The title is copied because the caller passes a temporary.
void watchRelayedProgram(RunWatch& run, const std::string& title) {
    pc::dos::RelayWatch watch;
    watch.started = [&run, title] {
        openProgramWindow(title);
        ui::terminal::present();
        run.presentedMs = pc::clock::nowMs();
    };
    watch.childText = [&run](std::string_view bytes) {
        addProgramText(run.text, bytes);
        showProgramText(run.text);
        // The text is added to the window each time, and only the costly update of the terminal is
        // held back. With the last update at 0 ms, text at 40 ms waits and text at 110 ms brings
        // both to the screen.
        if (pc::clock::nowMs() - run.presentedMs < kTextPresentMs) return;
        ui::terminal::present();
        run.presentedMs = pc::clock::nowMs();
    };
    // Without a real terminal there is no keyboard to read, so no key source is set.
    if (!ui::terminal::headless()) {
        watch.keyFd = STDIN_FILENO;
        watch.keys = interruptKeyTyped;
    }
    pc::dos::setRelayWatch(std::move(watch));
}

void logTransferredFiles(bool upload, const std::vector<TransferredFile>& files) {
    for (const TransferredFile& f : files) writeLog((upload ? " + Upload [" : " - Download [") + f.name + "]");
}

// One transfer from command line to result. The order matters: the prompt comes before the
// directory is recorded and the clock started, the relay is set up before the child runs, and
// everything changed for the child is put back before the outcome is built.
void runTransfer(bool upload, int slot, std::string_view name) {
    // Bytes of a Zmodem start the session received for the program. A
    // receiver's ZRINIT goes to sz, which waits for it; rz opens with its own
    // ZRINIT, and a sender's ZRQINIT given to it as well costs lrzsz a 5 s
    // time-out, so a download's are dropped.
    const std::string started = takeZmodemStartBytes();
    const std::string received = upload ? started : std::string();
    // Slots count from 1 and index the table directly, so 0 is refused too.
    if (slot < 1 || slot > kMaxProtocols) return;
    const std::string fileName(name.substr(0, kTransferFileMax));
    // A flag left from an earlier interactive list would make transferFileName answer "Escape" and
    // keep a script's successful transfer out of the log.
    if (session.scriptRunning) listLeftWithEsc = false;
    const ProtocolDefinition& definition = protocolTable.slots[static_cast<std::size_t>(slot)];
    const CommandSplit split =
        splitProtocolCommand(upload ? definition.uploadCommand.view() : definition.downloadCommand.view());
    const std::string directory =
        inFull(withoutTrailingSeparator(upload ? configuration.uploadPath.str() : configuration.downloadPath.str()));
    // A missing transfer directory is made (one level), so that a program
    // is never handed the directory's own name as its file: a download
    // would become a file of that name and the next one would overwrite it.
    if (!directoryExists(directory) && !pc::dos::ok(pc::dos::makeDirectory(directory))) {
        ErrorReporter(9, directory);
        lastTransferResult = kPathNotFound;
        return;
    }
    std::vector<std::string> words = argumentWords(split.arguments);

    // Has to be asked before the replacement below, which removes the variable's name from the
    // words.
    const bool namesFile = wordsHold(words, Variable::fileName);
    if (namesFile) {
        if (session.scriptRunning) {
            // A script's bare name belongs in the transfer directory: "GAME.ZIP" with "/dl" gives
            // "/dl/GAME.ZIP". A name with a directory of its own is taken from where the program
            // stands now, before the change of directory.
            transferFile = holdsPathSeparator(fileName) ? inFull(fileName) : directory + "/" + fileName;
            enteredFileName = fileName;
        } else {
            // The prompt takes the directory in and hands the file back in the same string.
            transferFile = directory;
            bool aborted = false;
            askTransferFileName(transferFile, aborted, upload);
            if (aborted) return;
        }
        replaceVariable(words, Variable::fileName, transferFile);
    }
    // Kept apart because transferFile may be set back to the directory below, while the upload's
    // outcome still needs the file.
    const std::string namedFile = transferFile;
    // A last speed of 0 means none is known, and the text from the call is left as it was. Six
    // characters hold a rate such as 115200.
    if (serialPort.lastSpeed != 0) rateText = std::to_string(serialPort.lastSpeed).substr(0, kRateTextMax);
    replaceVariable(words, Variable::baud, rateText);
    replaceVariable(words, Variable::comPort, std::to_string(transferPort()));
    replaceVariable(words, Variable::callSpeed, std::to_string(session.lineSpeed));
    const bool namesPath = replaceVariable(words, Variable::path, directory);
    // A program that names its own file (Zmodem) leaves the name unknown here.
    if (namesPath || !namesFile) transferFile = directory;

    std::string program = transferProgramPath(split.program);
    if (program.empty()) program = configuration.protocolPath.str() + split.program;  // reported as not found
    const ChildLine line = lineFor(program, split.batch);
    if (split.batch) {
        // Uses the program's path as an argument, so it must come before the path is cleared.
        words = batchArguments(program, words);
        program.clear();  // the command processor
    }

    // Recorded before the program starts, so a transfer that fails later is learnt as well.
    if (session.learning && transferCallSites.recordTransfer)
        transferCallSites.recordTransfer(upload, ui::upperCase(upload ? enteredFileName : transferFileName()));

    // Taken before the program window and the cleared screen overwrite it. Only a script gets its
    // screen back.
    const ui::Screen saved = session.scriptRunning ? ui::saveScreen() : ui::Screen{};
    const bool relayed = line == ChildLine::onStandardIo;
    const std::string protocol = ui::trim(definition.name.view());
    RunWatch run;
    if (relayed) {
        // Bytes the program is to read ahead of the line's own; empty for a download, as explained
        // above.
        pc::dos::setRelayInputPrefix(received);
        watchRelayedProgram(run, protocol + (upload ? " upload" : " download"));
    }
    // Compared after the run to find what a download brought, since the program may choose its own
    // file names. An upload changes nothing of interest there.
    const DirectoryState before = upload ? DirectoryState{} : directoryState(directory);
    const pc::clock::Ms startMs = pc::clock::nowMs();
    clearScreen();
    const ui::Attr colour = ui::textAttr();
    ui::setTextAttr(kLightGreyOnBlack);
    // Received files land in the download directory, whatever the program names them.
    std::string previous;
    // The present directory must be known before it is left; if either step fails, moved stays
    // false and there is nothing to go back to.
    const bool moved = pc::dos::ok(pc::dos::currentDirectory(previous)) && pc::dos::ok(pc::dos::changeDirectory(directory));
    // Nobody watches a script's or the auto dialler's transfer: XHAL does not wait for a key.
    const bool unattended = session.scriptRunning || autoDiallerSession;
    if (unattended) pc::dos::setValue(pc::dos::programEnvironment(), kUnattendedName, "1");
    const int result = runChild(program, words, line);
    // Removed straight after the run, or a later transfer with someone watching would inherit it.
    if (unattended) pc::dos::removeValue(pc::dos::programEnvironment(), kUnattendedName);
    if (moved) pc::dos::changeDirectory(previous);
    // The callbacks point at the local run and must not be left in place once this method returns.
    pc::dos::setRelayWatch({});
    pc::dos::setRelayInputPrefix({});
    lastTransferResult = result;
    ui::setTextAttr(colour);

    TransferOutcome outcome;
    outcome.protocol = protocol;
    outcome.upload = upload;
    outcome.exitCode = result;
    // Milliseconds to seconds: 12500 becomes 12.5.
    outcome.seconds = static_cast<double>(pc::clock::nowMs() - startMs) / 1000.0;
    outcome.lastMessage = lastProgramLine(run.text);
    if (upload) {
        // Without *FNAME in the command, namedFile is still the file of an earlier transfer; equal
        // to the directory, it names no file. Neither may be reported as uploaded.
        if (namesFile && !namedFile.empty() && namedFile != directory) {
            const DirectoryState file = directoryState(pc::dos::splitPath(namedFile).directory);
            const std::string base = nameAndExtension(namedFile);
            const auto found = file.find(base);
            // A file no longer in its directory after the run is still listed, with 0 bytes.
            outcome.files.push_back({base, found == file.end() ? 0 : found->second.bytes});
        }
    } else {
        outcome.files = changedFiles(before, directoryState(directory));
    }
    const bool escaped = transferFileName() == "Escape";
    // Success is logged file by file, or as one line with the general name if no file is known. An
    // exit code of 0 after a list left with ESC logs nothing, nor does a program that was not
    // found; other failures log the result line.
    if (result == 0 && !escaped) {
        if (!outcome.files.empty()) {
            logTransferredFiles(upload, outcome.files);
        } else {
            writeLog((upload ? " + Upload [" : " - Download [") + transferFileName() + "]");
        }
    } else if (result != 0 && result != kChildNotFound) {
        writeLog(" " + resultLine(outcome));
    }
    if (relayed) closeProgramWindow();
    // The result line is for someone at the screen, so scripts and the auto dialler go without it.
    if (relayed && result != kChildNotFound && !session.scriptRunning && !autoDiallerSession) {
        showResultLine(resultLine(outcome), result != 0);
    }
    if (session.scriptRunning) ui::restoreScreen(saved);
    // Comes after the script's screen is restored, which would otherwise wipe the message.
    if (result != 0 && session.scriptRunning) ErrorReporter(upload ? 11 : 12, fileName);
    playTransferSignal();
    if (upload && result == 0 && !session.scriptRunning) offerMailPacketDeletion();
}

}  // namespace

CommandSplit splitProtocolCommand(std::string_view commandLine) {
    const std::string command = ui::trimLeft(commandLine);
    CommandSplit split;
    std::size_t at = std::string::npos;
    std::size_t length = 0;
    // There is no break, so the last extension in the list that occurs wins, and length and batch
    // follow it. "dsz.com port 1" matches .COM at 3 with length 4, giving "dsz.com" and " port 1";
    // "a.exe b.bat" is split after ".bat".
    for (std::string_view extension : kExtensions) {
        const std::size_t found = findCaseBlind(command, extension);
        if (found == std::string::npos) continue;
        at = found;
        length = extension.size();
        split.batch = extension == ".BAT" || extension == ".BTM";
    }
    if (at == std::string::npos) {
        // The min turns "no blank found" into the full length, so a one-word command is all
        // program and has no arguments. "sz -b *FNAME" gives "sz" and " -b *FNAME".
        at = std::min(command.find_first_of(" \t"), command.size());
        length = 0;
    }
    split.program = command.substr(0, at + length);
    split.arguments = command.substr(at + length);
    return split;
}

std::string_view variableName(Variable v) {
    switch (v) {
        case Variable::fileName: return "*FNAME";
        case Variable::baud: return "*BAUD";
        case Variable::comPort: return "*COMPORT";
        case Variable::callSpeed: return "*CALLSPEED";
        case Variable::path: return "*PATH";
    }
    return "";
}

std::vector<std::string> argumentWords(std::string_view arguments) { return pc::dos::splitWords(arguments); }

bool replaceVariable(std::vector<std::string>& words, Variable v, std::string_view value) {
    const std::string_view name = variableName(v);
    for (std::string& word : words) {
        const std::size_t at = findCaseBlind(word, name);
        if (at == std::string::npos) continue;
        // The value goes inside the word, so "-p*COMPORT" with port 2 becomes "-p2", and a path
        // with blanks remains one argument.
        word.replace(at, name.size(), value);
        return true;
    }
    return false;
}

std::string transferProgramPath(std::string_view programPart) {
    const pc::dos::EnvironmentBlock& env = pc::dos::programEnvironment();
    const std::string part = pc::dos::toPosix(programPart);
    if (part.empty()) return {};
    // A program given with a directory is looked for only there; the searches below are for bare
    // names.
    if (holdsPathSeparator(part)) return pc::dos::resolveProgram(part, env);
    for (const std::string& in : {configuration.protocolPath.str(), configuration.programPath.str()}) {
        // The configured directories are joined to the name as they are, so each needs its
        // trailing separator.
        if (std::string found = pc::dos::resolveProgram(in + part, env); !found.empty()) return found;
    }
    return pc::dos::resolveProgram(part, env);  // on PATH
}

std::vector<std::string> batchArguments(std::string_view batchPath, const std::vector<std::string>& words) {
    std::vector<std::string> args = {"/C", pc::dos::shellQuote(batchPath)};
    for (const std::string& w : words) args.push_back(pc::dos::shellQuote(w));
    return args;
}

// Only the first dot is tried: "Done. GAME.ZIP" gives nothing, because a blank follows it. In "  1
// GAME.ZIP 120k" the dot is at 8, begin moves back to 4 and end forward to 12. The dot is a
// separator itself, so "a.tar.gz" gives "a.tar".
std::string fileNameInRow(std::string_view row) {
    const std::size_t dot = row.find('.');
    // A dot at either edge of the row is refused here, which keeps both neighbours read below
    // within range.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= row.size()) return {};
    if (isSeparator(row[dot - 1]) || isSeparator(row[dot + 1])) return {};
    std::size_t begin = dot;
    while (begin > 0 && !isSeparator(row[begin - 1])) --begin;
    std::size_t end = dot + 1;
    while (end < row.size() && !isSeparator(row[end])) ++end;
    return std::string(row.substr(begin, end - begin));
}

std::string guessFileNameFromScreen() {
    for (int row = 24; row >= 1; --row) {
        const std::string text = ui::rowText(row);
        if (text.find('.') == std::string::npos) continue;
        const std::string name = fileNameInRow(text);
        if (!name.empty()) return ui::upperCase(name).substr(0, kEnteredFileNameMax);
    }
    return {};
}

std::string transferFileName() {
    if (listLeftWithEsc) return "Escape";
    for (const std::string& configured : {configuration.uploadPath.str(), configuration.downloadPath.str()}) {
        // Each directory is tried as configured and in full, because transferFile may hold either
        // form.
        for (const std::string& bare : {withoutTrailingSeparator(configured), inFull(withoutTrailingSeparator(configured))}) {
            if (transferFile == bare || transferFile == bare + "/") {
                // Also changes transferFile: the directory is left with one trailing "/", a form
                // the test above recognises on the next call.
                transferFile = bare + "/";
                return "UNKNOWN FILE";
            }
        }
    }
    return nameAndExtension(transferFile);
}

bool isMailPacket(std::string_view file) {
    const pc::dos::PathParts parts = pc::dos::splitPath(file);
    for (const std::string& mask : mailMaskTable) {
        // An empty mask would search for the bare directory instead of files in it.
        if (mask.empty()) continue;
        pc::dos::Search search;
        pc::dos::FoundEntry found;
        for (pc::dos::Error e = pc::dos::findFirst(parts.directory + mask, pc::dos::kAnyFile, search, found);
             pc::dos::ok(e); e = pc::dos::findNext(search, found)) {
            // The mask is matched by listing the directory, so the file must still exist. The
            // comparison uses the directory as written in file, ignoring case.
            if (sameCaseBlind(parts.directory + found.name, file)) return true;
        }
    }
    return false;
}

namespace {

// A download's path: its directory in full, its name as typed.
std::string exactPath(const std::string& name) {
    // Only the directory part is resolved. In "/dl", "sub/a.Txt" is cut at 3, "sub/" resolves to
    // "/dl/sub", and the result is "/dl/sub/a.Txt"; a name without a separator is resolved against
    // ".".
    const std::size_t cut = name.find_last_of("/\\");
    const std::string directory = cut == std::string::npos ? "." : name.substr(0, cut + 1);
    std::string full;
    if (!pc::dos::ok(pc::dos::fullPath(directory, full))) return name;
    return withoutTrailingSeparator(full) + "/" + name.substr(cut == std::string::npos ? 0 : cut + 1);
}

}  // namespace

// Works inside the directory given in path, so that typed relative names count from there, and
// returns to the remembered one both on giving up and on success.
void askTransferFileName(std::string& path, bool& aborted, bool upload) {
    aborted = false;
    std::string remembered;
    pc::dos::currentDirectory(remembered);
    if (!pc::dos::ok(pc::dos::changeDirectory(path))) return;
    const ColourScheme& c = scheme();
    const ui::Attr frame = mainMenuAttr(c.mainMenuBorder);
    ui::Window window = ui::openWindow(kPromptLeft, 10, kPromptRight, 14, frame, c.borderStyle);
    ui::writeText(6, 10, mainMenuAttr(c.mainMenuEmphasised), ui::cutTo(path, 69));
    ui::writeCentred(kPromptAdvisoryRow, ui::attr(c.advisoryForeground, c.advisoryBackground),
                     upload ? " Enter the filename to be uploaded. " : " Enter the filename to be downloaded. ");
    ui::writeText(7, 14, mainMenuAttr(c.mainMenuForeground), "ESC to Abort");
    if (upload) ui::writeText(50, 14, mainMenuAttr(c.mainMenuForeground), "ENTER for Directory List");

    ui::LineInput field;
    field.column = 7;
    field.row = 12;
    // Columns 7 to 73, inside the frame at 5 and 75.
    field.width = 67;
    field.capacity = static_cast<int>(kEnteredFileNameMax);
    field.upperCase = upload;  // a download is named as typed: another case is another file
    field.firstKeyReplaces = true;
    field.attr = ui::attr(c.fieldInputForeground, c.fieldInputBackground);
    field.endKeys = ui::kEndEnter | ui::kEndEsc;
    ui::showCursor(true);
    ui::InputResult r;
    for (;;) {
        r = ui::inputLine(field, enteredFileName);
        // An upload needs no further check here: an empty name leads to the file list below. A
        // download stays in the loop until it has a name that is free or may be overwritten.
        if (r.endKey == ui::key::Esc || upload) break;
        const std::string typed = ui::trim(r.text);
        if (typed.empty()) {
            ui::terminal::bell();  // a download needs a name
            continue;
        }
        if (!existsAsNamed(exactPath(typed)) || overwriteConfirmed(c)) break;
        enteredFileName = typed;  // asked again, the name proposed
    }
    ui::showCursor(false);
    // The common way out for ESC and for a list left without a choice. path is left as it came in.
    auto giveUp = [&] {
        ui::closeWindow(window);
        pc::dos::changeDirectory(remembered);
        aborted = true;
    };
    if (r.endKey == ui::key::Esc) return giveUp();
    // Set only after the ESC test, so giving up does not store the text in the field.
    enteredFileName = ui::trim(r.text);
    std::string name = enteredFileName;
    if (upload) {
        if (!name.empty()) {
            std::string full;
            const std::string inUploadDirectory =
                holdsPathSeparator(name) ? name : withoutTrailingSeparator(configuration.uploadPath.str()) + "/" + name;
            // A typed name is tried from the current directory first, then in the configured
            // upload directory.
            if (pc::dos::fileExists(name) && pc::dos::ok(pc::dos::fullPath(name, full))) {
                name = full;
            } else if (pc::dos::fileExists(inUploadDirectory) && pc::dos::ok(pc::dos::fullPath(inUploadDirectory, full))) {
                name = full;
            } else {
                // Clearing the name makes a file that was not found continue into the file list
                // after the message.
                name.clear();
                ErrorReporter(29, "");
            }
        }
        if (name.empty()) {
            ui::FilePicker picker;
            picker.directory = configuration.uploadPath.str();
            picker.mask = "*.*";
            picker.borderStyle = c.borderStyle;
            const std::optional<std::string> chosen = ui::pickFile(picker);
            if (!chosen) return giveUp();
            name = *chosen;
        }
    } else {
        name = exactPath(name);
    }
    const std::string downloadDirectory = configuration.downloadPath.str();
    // exactPath normally returns a name with its directory, which then becomes path unchanged. The
    // download directory is put in front only of a name that is still bare.
    path = (path != downloadDirectory || holdsPathSeparator(name)) ? name : downloadDirectory + "/" + name;
    ui::closeWindow(window);
    pc::dos::changeDirectory(remembered);
}

// Sets the hooks by which scripts, the learner and received data reach the transfers. writeLogLine
// is not set here; while it is null, writeLog drops its lines.
void installTransfers() {
    transferCallSites.recordTransfer = recordTransfer;
    transferCallSites.writeLearntLine = writeLearntLine;
    scriptCallSites.runUpload = runUpload;
    scriptCallSites.runDownload = runDownload;
    scriptCallSites.transferFileName = transferFileName;
    displayFeeds.scanReceived = scanReceivedForZmodem;
}

// Scripts and the keyboard share these two. runTransfer goes by session.scriptRunning, not by an
// empty name, to decide whether fileName is used or the prompt asks.
void runUpload(int slot, std::string_view fileName) { runTransfer(true, slot, fileName); }
void runDownload(int slot, std::string_view fileName) { runTransfer(false, slot, fileName); }

}  // namespace halverin
