#include "halverin/script/learning.h"

#include <algorithm>

#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/prompts.h"
#include "halverin/script/script.h"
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
constexpr std::string_view kNewSuffix = ".NEW";

void showAdvisory(std::string_view text, int seconds) {
    showMessageWindow(configuration.colours.advisoryForeground, configuration.colours.advisoryBackground, text,
                      seconds);
}

void endLearning() {
    session.learning = false;
    learner.sendOpen = false;
    learner.reply.clear();
}

std::string newFilePath() { return learner.path + std::string(kNewSuffix); }

// A write that fails stops learning: error 26 with the file name. The cut
// file is removed: the next call learns again.
void writeOrStop(std::string_view text, bool lineEnd) {
    if (!session.learning) return;
    const pc::dos::Error e =
        lineEnd ? pc::dos::writeLine(learner.file, text) : pc::dos::writeText(learner.file, text);
    if (pc::dos::ok(e)) return;
    ErrorReporter(26, learner.fileName);
    pc::dos::close(learner.file);
    learner.file = pc::dos::TextFile{};
    (void)pc::dos::deleteFile(newFilePath());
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

std::string quotedLine(std::string_view word, std::string_view text) {
    return std::string(word) + " \"" + literalArgument(text) + "\"";
}

void quoted(std::string_view word, std::string_view text) { writeLine(quotedLine(word, text)); }

// Writes the open reply's RECEIVE line and its SEND line ending in tail (or,
// for a reply that held the password, the line saying it was not learnt),
// then an empty line.
void completeSend(std::string_view tail) {
    const std::optional<std::string> reply = hideIdentity(learner.reply);
    writeLine(learner.receiveLine);
    writeLine(reply ? "SEND \"" + literalArgument(*reply) + std::string(tail) : std::string(kReplyWithheldLine));
    writeLine("");
    learner.reply.clear();
    learner.sendOpen = false;
    learner.lastKeyTime = secondsSinceMidnight();
}

// The first and last blank-separated words of text, as the script
// interpreter takes them for *FIRST and *LAST.
std::string firstWordOf(std::string_view text) {
    const std::string trimmed = ui::trim(text);
    return trimmed.substr(0, trimmed.find(' '));
}

std::string lastWordOf(std::string_view text) {
    const std::string trimmed = ui::trim(text);
    const std::size_t blank = trimmed.rfind(' ');
    return blank == std::string::npos ? trimmed : trimmed.substr(blank + 1);
}

bool intercepted(int key) {
    return key < 0 || key > 255 || session.interceptedKeys.test(static_cast<std::size_t>(key));
}

}  // namespace

bool startLearning(std::string_view path, std::string_view entryName) {
    learner = ScriptLearner{};
    learner.path = std::string(path);
    if (!pc::dos::ok(pc::dos::createText(learner.file, newFilePath(), pc::dos::Privacy::OwnerOnly))) {
        ErrorReporter(19, path);
        session.learning = false;
        return false;
    }
    const pc::dos::PathParts parts = pc::dos::splitPath(path);
    learner.fileName = ui::cutTo(parts.name + parts.extension, 12);
    std::string name;
    for (char c : entryName)
        if (c != '\0') name += c;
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
        // Written once the reply is complete: a reply holding the password
        // must not be on the disk even for a moment.
        learner.receiveLine = quotedLine("RECEIVE", longestDigitFreePart(promptFromScreen()));
        learner.sendOpen = true;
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

std::optional<std::string> hideIdentity(std::string_view text) {
    const std::string& password = session.currentPassword;
    if (!password.empty()) {
        if (text == password) return std::string("*PASSWORD");
        if (ui::upperCase(text).find(ui::upperCase(password)) != std::string::npos) return std::nullopt;
    }
    const std::string name = ui::trim(std::string_view(configuration.userName));
    const std::string first = firstWordOf(name);
    const std::string last = lastWordOf(name);
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            out += ' ';
            ++at;
            continue;
        }
        const std::size_t nameEnd = at + name.size();
        if (!name.empty() && text.substr(at).starts_with(name) && (nameEnd == text.size() || text[nameEnd] == ' ')) {
            out += "*NAME";
            at = nameEnd;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        out += !first.empty() && word == first ? std::string_view("*FIRST")
               : !last.empty() && word == last ? std::string_view("*LAST")
                                               : word;
        at = end;
    }
    return out;
}

bool closeLearning(std::string& fileName) {
    fileName = learner.fileName;
    // The session may have switched learning off already; the file is still open.
    if (learner.file.fd < 0) return true;
    // A reply never completed stays as far as it was written: its RECEIVE
    // line and the start of the SEND line.
    const bool sendOpen = learner.sendOpen;
    session.learning = true;
    if (sendOpen) {
        writeLine(learner.receiveLine);
        writeOrStop("SEND \"", false);
    }
    const bool written = session.learning;  // else the write failed, was reported and the file removed
    endLearning();
    if (!written) return true;
    const bool closed = pc::dos::ok(pc::dos::close(learner.file));
    learner.file = pc::dos::TextFile{};
    if (!closed) {
        (void)pc::dos::deleteFile(newFilePath());
        return false;
    }
    return pc::dos::ok(pc::dos::replaceFile(newFilePath(), learner.path));
}

}  // namespace halverin
