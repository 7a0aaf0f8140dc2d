/*
 * Writes a logon script from what the user does by hand. In each keyboard step
 * recordBeforeKeyRead, recordKey and recordAfterKeySent run in that order: the first closes a
 * reply or notes a pause, the second opens a RECEIVE/SEND pair and collects keys, the third keeps
 * the cursor row for the next comparison. The shared learner holds the open file and the reply.
 * Output goes through writeOrStop, so one failed write ends learning for the calls after it.
 */
#include "halverin/script/learning.h"

#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/script/script.h"
#include "halverin/startup/screen.h"
#include "halverin/terminal/session.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

ScriptLearner learner;

namespace {

constexpr int kReturn = 13;
constexpr std::size_t kTransferRows = 3;
constexpr std::size_t kTransferTextMax = 240;
constexpr std::size_t kTransferPromptMax = 40;
constexpr std::string_view kUnknownFile = "UNKNOWN FILE";

void showAdvisory(std::string_view text, int seconds) {
    showMessageWindow(configuration.colours.advisoryForeground, configuration.colours.advisoryBackground, text,
                      seconds);
}

void endLearning() {
    session.learning = false;
    learner.sendOpen = false;
    learner.reply.clear();
}

// A write that fails stops learning: error 26 with the file name.
void writeOrStop(std::string_view text, bool lineEnd) {
    // After a failure, later writes of the same call still arrive here and must not touch the
    // closed file.
    if (!session.learning) return;
    const pc::dos::Error e =
        lineEnd ? pc::dos::writeLine(learner.file, text) : pc::dos::writeText(learner.file, text);
    if (pc::dos::ok(e)) return;
    ErrorReporter(26, learner.fileName);
    pc::dos::close(learner.file);
    endLearning();
}

void writeLine(std::string_view text) { writeOrStop(text, true); }

// Received or typed text as a script argument that gives it back: the
// argument's escape conversion turns two carets into one.
std::string literalArgument(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '^') out += c;
    }
    return out;
}

void quoted(std::string_view word, std::string_view text) {
    writeLine(std::string(word) + " \"" + literalArgument(text) + "\"");
}

// Ends the open SEND line with tail, followed by an empty line.
void completeSend(std::string_view tail) {
    // The identity is hidden before carets are doubled; otherwise a password such as a^b would
    // have become a^^b and no longer match. The tail is script text already and stays as it is.
    writeLine(literalArgument(hideIdentity(learner.reply)) + std::string(tail));
    writeLine("");
    learner.reply.clear();
    learner.sendOpen = false;
    learner.lastKeyTime = secondsSinceMidnight();
}

// Words count from 0: in "JOHN SMITH" word 1 starts at position 5 and gives "SMITH". Too few words
// give an empty result, which hideIdentity passes over.
std::string nthWord(std::string_view text, int n) {
    const std::string trimmed = ui::trim(text);
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        start = trimmed.find(' ', start);
        if (start == std::string::npos) return {};
        start = trimmed.find_first_not_of(' ', start);
        if (start == std::string::npos) return {};
    }
    return trimmed.substr(start, trimmed.find(' ', start) - start);
}

bool intercepted(int key) {
    return key < 0 || key > 255 || session.interceptedKeys.test(static_cast<std::size_t>(key));
}

}  // namespace

bool startLearning(std::string_view path, std::string_view entryName) {
    learner = ScriptLearner{};
    if (!pc::dos::ok(pc::dos::createText(learner.file, path, pc::dos::Privacy::OwnerOnly))) {
        ErrorReporter(19, path);
        session.learning = false;
        return false;
    }
    const pc::dos::PathParts parts = pc::dos::splitPath(path);
    learner.fileName = ui::cutTo(parts.name + parts.extension, 12);
    std::string name;
    for (char c : entryName)
        if (c != '\0') name += c;
    // Set before the first line, as writeOrStop writes nothing while learning is off. It is read
    // again below to see whether both lines went through.
    session.learning = true;
    writeLine(";Script file for " + name);
    writeLine("");
    if (!session.learning) return false;
    showAdvisory(" Script Learning Mode! - Learning : " + learner.fileName + " ", 1);
    learner.lastKeyTime = secondsSinceMidnight();
    learner.previousRow = ui::cursor().row;
    return true;
}

void recordBeforeKeyRead(bool keyWaiting) {
    if (!session.learning) return;
    // A changed cursor row since the last key was sent means the remote system took the reply
    // without Enter, so the line is closed without the # that stands for Return.
    if (learner.firstPassDone && learner.sendOpen &&
        (session.scrolledMark || ui::cursor().row != learner.previousRow)) {
        completeSend("\"");
    }
    learner.firstPassDone = true;
    if (keyWaiting && !learner.sendOpen) {
        // The pause runs from the last completed SEND line, or from the start of learning. With a
        // timeout of 60, a pause of 90 seconds gives WAIT 95.
        const std::uint32_t passed = elapsedSeconds(learner.lastKeyTime, secondsSinceMidnight());
        if (passed > configuration.scriptTimeout) writeLine("WAIT " + std::to_string(passed + kWaitMarginSeconds));
    }
}

void recordKey(int key) {
    // Mouse keys never reach the line, so they are no part of a reply.
    if (!session.learning || (key >= ui::key::MouseUp && key <= ui::key::MouseLeftButton)) return;
    if (!learner.sendOpen && !intercepted(key)) {
        // The prompt is read off the screen before the key is sent, while the cursor still stands
        // behind it.
        quoted("RECEIVE", longestDigitFreePart(promptFromScreen()));
        writeOrStop("SEND \"", false);
        // A failed write has already turned learning off, and then no line may count as open.
        learner.sendOpen = session.learning;
        session.scrolledMark = false;
    }
    if (!learner.sendOpen) return;
    if (key == kReturn) {
        completeSend("#\"");
    } else if (learner.reply.size() < kReplyMax) {
        learner.reply += static_cast<char>(key);
    }
    session.scrolledMark = false;
}

void recordAfterKeySent() {
    if (session.learning) learner.previousRow = ui::cursor().row;
}

bool writeLearntLine(std::string_view line) {
    writeLine(line);
    return session.learning;
}

// The prompt a transfer started by hand answered: the longest digit-free
// piece of the last rows up to the cursor, its last 40 characters.
std::string transferPromptFromScreen() {
    const int row = ui::cursor().row;
    std::string text;
    for (int r = std::max(1, row - static_cast<int>(kTransferRows) + 1); r <= row; ++r) text += ui::rowText(r);
    const std::string part = longestDigitFreePart(ui::trim(ui::cutTo(text, kTransferTextMax)));
    return part.size() > kTransferPromptMax ? part.substr(part.size() - kTransferPromptMax) : part;
}

void recordTransfer(bool upload, std::string_view fileName) {
    if (!session.learning) return;
    quoted("RECEIVE", transferPromptFromScreen());
    if (upload) {
        quoted("UPLOAD", ui::upperCase(fileName));
    } else if (fileName.empty() || fileName == kUnknownFile) {
        writeLine("DOWNLOAD");
    } else {
        quoted("DOWNLOAD", ui::upperCase(fileName));
    }
    writeLine("");
}

std::string promptFromScreen() {
    const ui::Cursor at = ui::cursor();
    const std::string row = ui::rowText(at.row);
    const std::string prompt =
        ui::trim(at.column == 1 ? row : row.substr(0, static_cast<std::size_t>(at.column - 1)));
    if (!prompt.empty()) return ui::cutTo(prompt, kPromptMax);
    for (int r = at.row - 1; r >= 1; --r) {
        const std::string above = ui::trim(ui::rowText(r));
        if (above.size() >= 2) return ui::cutTo(above, kPromptMax);
    }
    return " ";
}

// Numbers in a prompt can differ on the next call, so only the text between them is fit for a
// RECEIVE line.
std::string longestDigitFreePart(std::string_view text) {
    std::string_view best;
    std::size_t start = 0;
    // The loop runs one past the end to close the last piece. In "ab1cd" the pieces end at 2 and
    // 5; "cd" is not longer than "ab", so "ab" stays.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && (text[i] < '0' || text[i] > '9')) continue;
        if (i - start > best.size()) best = text.substr(start, i - start);
        start = i + 1;
    }
    return best.empty() ? std::string(" ") : std::string(best);
}

std::string hideIdentity(std::string_view text) {
    const std::string name = ui::upperCase(ui::trim(std::string_view(configuration.userName)));
    const std::string& password = session.currentPassword;
    // The whole name goes first: were its words replaced before it, "JOHN SMITH" would become
    // "*FIRST *LAST" and *NAME would find nothing.
    const std::pair<std::string, std::string_view> replacements[] = {
        {name, "*NAME"}, {nthWord(name, 0), "*FIRST"}, {nthWord(name, 1), "*LAST"},
        {ui::upperCase(password), "*PASSWORD"}};
    std::string out(text);
    std::string upper = ui::upperCase(text);
    for (const auto& [needle, variable] : replacements) {
        // An empty needle is found at every position, and as each replacement lengthens the text
        // the loop would not end.
        if (needle.empty()) continue;
        // Both strings get the same replacement, so a position found in upper also fits out. The
        // search goes on behind the inserted variable.
        for (std::size_t at = upper.find(needle); at != std::string::npos;
             at = upper.find(needle, at + variable.size())) {
            out.replace(at, needle.size(), variable);
            upper.replace(at, needle.size(), variable);
        }
    }
    return out;
}

bool closeLearning(std::string& fileName) {
    fileName = learner.fileName;
    // A failed write may have ended learning and closed the file already; that counts as success
    // here.
    if (!session.learning) return true;
    endLearning();
    return pc::dos::ok(pc::dos::close(learner.file));
}

}  // namespace halverin
