/*
 * Compares directory listings taken around a transfer, turns a program's raw output into lines and
 * words the outcome for the user. Two DirectoryState snapshots go through changedFiles, whose
 * result has the form that TransferOutcome carries to resultLine. The program's bytes collect in a
 * ProgramText owned by the caller, which showProgramText draws and lastProgramLine searches for a
 * closing message. The only state kept here is programWindow, so openProgramWindow has to come
 * before any drawing.
 */
#include "halverin/transfer/transfer_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "halverin/config/config.h"
#include "pc/core/clock.h"
#include "ui/keyboard.h"
#include "ui/frame.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {
namespace {

constexpr int kWindowLeft = 3;
constexpr int kWindowTop = 6;
constexpr int kWindowRight = 78;
constexpr int kWindowBottom = 18;
// The borders stand in columns 3 and 78 with a blank inside each, so text fills columns 5 to 76:
// 78 - 3 - 3 = 72.
constexpr int kTextWidth = kWindowRight - kWindowLeft - 3;
constexpr int kTextRows = kWindowBottom - kWindowTop - 1;
constexpr std::size_t kResultWidth = 72;

// Empty while no window is open; showProgramText and closeProgramWindow then return at once.
std::optional<ui::Window> programWindow;

std::string fileList(const std::vector<TransferredFile>& files) {
    std::string names;
    for (const TransferredFile& f : files) names += (names.empty() ? "" : ", ") + f.name;
    return names;
}

std::uintmax_t totalBytes(const std::vector<TransferredFile>& files) {
    std::uintmax_t total = 0;
    for (const TransferredFile& f : files) total += f.bytes;
    return total;
}

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

// The filesystem calls take an error_code, so a directory that is missing gives an empty map
// instead of an exception.
DirectoryState directoryState(const std::string& directory) {
    namespace fs = std::filesystem;
    DirectoryState state;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so that one file that cannot be queried does not end the walk.
        std::error_code fileError;
        if (!it->is_regular_file(fileError)) continue;
        FileState f;
        f.bytes = it->file_size(fileError);
        f.modifiedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           it->last_write_time(fileError).time_since_epoch())
                           .count();
        state[it->path().filename().string()] = f;
    }
    return state;
}

bool existsAsNamed(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Walks only the later snapshot, so deleted files are not reported. The order is the map's, by
// byte value: "New.Bin" comes before "grown".
std::vector<TransferredFile> changedFiles(const DirectoryState& before, const DirectoryState& after) {
    std::vector<TransferredFile> changed;
    for (const auto& [name, now] : after) {
        const auto was = before.find(name);
        // The time stamp catches a file rewritten at its old size.
        if (was == before.end() || was->second.bytes != now.bytes || was->second.modifiedNs != now.modifiedNs)
            changed.push_back({name, now.bytes});
    }
    return changed;
}

std::string groupedNumber(std::uintmax_t n) {
    std::string digits = std::to_string(n);
    // Going from the right keeps the positions still to come valid: 12345678 gets a blank at 5,
    // then at 2. Stopping above 0 spares 999 a leading blank.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), " ");
    return digits;
}

std::string resultLine(const TransferOutcome& o) {
    std::string line = o.protocol + (o.upload ? " upload " : " download ");
    const std::uintmax_t bytes = totalBytes(o.files);
    if (o.exitCode == 0) {
        line += "complete: ";
        if (!o.files.empty()) line += fileList(o.files) + ", ";
        line += groupedNumber(bytes) + " bytes, " + oneDecimal(o.seconds) + " s";
        // At least 0.1 s, so that a transfer timed as 0 does not divide by zero: 2048 bytes then
        // give 2048 / 0.1 / 1024 = 20 KB/s.
        const double seconds = std::max(o.seconds, 0.1);
        line += ", " + groupedNumber(static_cast<std::uintmax_t>(std::lround(bytes / seconds / 1024))) + " KB/s";
        return line;
    }
    line += "failed (exit " + std::to_string(o.exitCode) + ")";
    if (!o.lastMessage.empty()) line += ": " + o.lastMessage;
    // Only a download leaves something partial behind; the files of a failed upload are its
    // sources and go unnamed.
    if (!o.upload && !o.files.empty())
        line += std::string(o.files.size() == 1 ? "; partial file " : "; partial files ") + fileList(o.files) + ", " +
                groupedNumber(bytes) + " bytes";
    return line;
}

// All state lives in text, so a line or a CR LF pair may be split between calls at any byte. The
// column never passes the end of current, which is why a byte either replaces a character or is
// appended.
void addProgramText(ProgramText& text, std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\r') {
            text.column = 0;
        } else if (c == '\n') {
            // Must run before current is moved into lines below, which leaves it empty.
            if (!text.rewritten) text.messages.push_back(text.current);
            if (text.messages.size() > kProgramTextLines) text.messages.erase(text.messages.begin());
            text.lines.push_back(std::exchange(text.current, {}));
            if (text.lines.size() > kProgramTextLines) text.lines.erase(text.lines.begin());
            text.column = 0;
            text.rewritten = false;
        } else if (c == '\b') {
            if (text.column > 0) --text.column;
        } else if (static_cast<unsigned char>(c) >= 32 || c == '\t') {
            // A CR alone erases nothing: the line counts as rewritten only once a character lands
            // on an older one, so plain CR LF endings still give messages. A shorter rewrite
            // leaves the old tail standing.
            if (text.column < text.current.size()) {
                text.current[text.column] = c == '\t' ? ' ' : c;
                text.rewritten = true;
            } else {
                text.current.push_back(c == '\t' ? ' ' : c);
            }
            ++text.column;
        }
    }
}

// A current line that was written over is passed by, and blank messages are skipped, going back
// from the newest.
std::string lastProgramLine(const ProgramText& text) {
    if (!text.rewritten && !ui::trim(text.current).empty()) return ui::trim(text.current);
    for (auto it = text.messages.rbegin(); it != text.messages.rend(); ++it)
        if (!ui::trim(*it).empty()) return ui::trim(*it);
    return {};
}

// Width must be at least 1, or a pass would not shorten the rest. Empty text gives one empty row.
std::vector<std::string> wrappedRows(std::string_view text, std::size_t width) {
    std::vector<std::string> rows;
    std::string rest(text);
    while (rest.size() > width) {
        // The search includes index width itself, so a word ending exactly at the limit stays:
        // "aaa bbb ccc" at 7 is cut at the blank after "bbb".
        std::size_t cut = rest.rfind(' ', width);
        // With no blank to use, or only a leading one that would give an empty row, the word is
        // cut hard.
        if (cut == std::string::npos || cut == 0) cut = width;
        rows.push_back(rest.substr(0, cut));
        rest = ui::trimLeft(rest.substr(cut));
    }
    rows.push_back(rest);
    return rows;
}

void showResultLine(std::string_view text, bool failed) {
    const ColourScheme& c = configuration.colours;
    const ui::Attr attr = failed ? ui::attr(c.barErrorForeground, c.barErrorBackground)
                                 : ui::attr(c.advisoryForeground, c.advisoryBackground);
    const std::vector<std::string> rows = wrappedRows(text, kResultWidth);
    std::size_t width = 0;
    for (const std::string& r : rows) width = std::max(width, r.size());
    const int left = (ui::kColumns - static_cast<int>(width) - 2) / 2 + 1;
    // Two borders and two blanks go around the text, so the window is width + 4 columns wide.
    const int right = left + static_cast<int>(width) + 3;
    const int top = 13;
    ui::Window window = ui::openWindow(left, top, right, top + static_cast<int>(rows.size()) + 1, attr, c.borderStyle);
    for (std::size_t i = 0; i < rows.size(); ++i)
        ui::writeText(left + 2, top + 1 + static_cast<int>(i), attr, ui::fitTo(rows[i], width));
    const pc::clock::Ms deadline = pc::clock::nowMs() + kResultShownSeconds * 1000 + 1;
    (void)ui::readKeyUntil(deadline);
    ui::closeWindow(window);
}

void openProgramWindow(std::string_view title) {
    const ColourScheme& c = configuration.colours;
    programWindow = ui::openWindow(kWindowLeft, kWindowTop, kWindowRight, kWindowBottom,
                                   ui::attr(c.mainMenuBorder, c.mainMenuBackground), c.borderStyle,
                                   " " + std::string(title) + " ");
    // Painting an empty text fills the rows in the text colours; programWindow must be set by now.
    ProgramText empty;
    showProgramText(empty);
}

void showProgramText(const ProgramText& text) {
    if (!programWindow) return;
    const ColourScheme& c = configuration.colours;
    std::vector<std::string> shown(text.lines.end() - std::min<std::ptrdiff_t>(text.lines.size(), kTextRows),
                                   text.lines.end());
    if (!text.current.empty()) shown.push_back(text.current);
    // Up to 11 ended lines were taken, so an unfinished line can make 12; the oldest gives way.
    if (shown.size() > static_cast<std::size_t>(kTextRows)) shown.erase(shown.begin());
    // Rows beyond the text are written too, to cover what an earlier call left there.
    for (int row = 0; row < kTextRows; ++row) {
        const std::string line = row < static_cast<int>(shown.size()) ? shown[static_cast<std::size_t>(row)] : "";
        ui::writeText(kWindowLeft + 2, kWindowTop + 1 + row, ui::attr(c.mainMenuForeground, c.mainMenuBackground),
                      ui::fitTo(ui::cutTo(line, kTextWidth), kTextWidth));
    }
}

void closeProgramWindow() {
    if (!programWindow) return;
    ui::closeWindow(*programWindow);
    // Makes a second close, or a late showProgramText, do nothing.
    programWindow.reset();
}

}  // namespace halverin
