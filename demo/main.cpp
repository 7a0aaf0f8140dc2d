// The demo board: a small bulletin board speaking on standard input and
// output, which HALVERIN's built-in modem reaches as the number DEMO. It logs
// a caller on, shows messages, lists its file area and runs lrzsz (sx/sz,
// rx/rz) on the line for transfers.
//
//   demoboard [--files DIR]   answer a call (file area: DIR, else a new
//                             temporary one removed at hang-up)
//   demoboard --make-files DIR  write the file area's files to DIR and exit
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "demo/board_io.h"
#include "demo/board_text.h"

namespace {

using board::send;

constexpr int kPasswordTries = 3;
// "Continue? (y/n)" comes before the menu after this many commands, and every
// third one after that.
constexpr int kSurpriseAfter = 2;

// Each of these starts with 0, so it replaces the colour before it: grey after yellow also drops
// the bold.
const char* const kGrey = "\x1b[0;37m";
const char* const kCyan = "\x1b[0;1;36m";
const char* const kYellow = "\x1b[0;1;33m";
const char* const kGreen = "\x1b[0;1;32m";
const char* const kRed = "\x1b[0;1;31m";

bool writeFiles(const std::string& dir) {
    // The result is not looked at because the directory may exist already. If it could not be
    // made, opening the first file fails and the function returns false.
    mkdir(dir.c_str(), 0755);
    for (const board::OfferedFile& f : board::offeredFiles()) {
        std::ofstream out(dir + "/" + f.name, std::ios::binary);
        out << f.data;
        if (!out) return false;
    }
    return true;
}

struct Listed {
    std::string name;
    long long size = 0;
};

std::vector<Listed> listFiles(const std::string& dir) {
    std::vector<Listed> files;
    // A directory that cannot be opened gives an empty list, just like one with no files; main
    // relies on this to fill a new area.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st {};
            // Names with a leading dot are left out, which covers "." and ".." as well. st_mode is
            // read only after stat has succeeded.
            if (e->d_name[0] == '.' || stat((dir + "/" + e->d_name).c_str(), &st) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            files.push_back({e->d_name, static_cast<long long>(st.st_size)});
        }
        closedir(d);
    }
    // readdir gives no useful order. The comparison is by byte, so capitals come before small
    // letters.
    std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return files;
}

// The file of the area with that name, whatever its case; empty when none.
std::string findFile(const std::string& dir, const std::string& name) {
    // When two names differ only in case, the first in sorted order is taken. The result is the
    // spelling on disk and not the caller's, so it can be used to build a path.
    for (const Listed& f : listFiles(dir))
        if (strcasecmp(f.name.c_str(), name.c_str()) == 0) return f.name;
    return {};
}

// A name an upload may be saved as: letters, digits, "." "_" "-", no leading dot.
bool plainName(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

std::string trimmed(const std::string& text) {
    const std::size_t from = text.find_first_not_of(' ');
    // Without this a text of blanks alone would make substr throw. For "  bob " the first letter
    // is at 2 and the last at 4, giving 3 characters.
    if (from == std::string::npos) return {};
    return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// What one call carries from logOn through the menu. The area is a path without a file name,
// joined to one with "/", and commands counts each line entered at the menu, empty and unknown
// ones included.
struct Call {
    std::string name;
    std::string area;
    int commands = 0;
};

// False means either that the caller has gone or that the tries ran out; main ends the call the
// same way for both. An empty name may be entered any number of times, while passwords are
// counted.
bool logOn(Call& call) {
    std::string name;
    for (;;) {
        send(std::string(kYellow) + "What is your name? ");
        if (!board::readLine(name)) return false;
        name = trimmed(name);
        if (!name.empty()) break;
        // A terminal just switched to ANSI sees the screen as it should be.
        send(board::welcomeScreen());
    }
    call.name = name;
    for (int tries = 1; tries <= kPasswordTries; ++tries) {
        send(std::string(kYellow) + "Password: ");
        std::string password;
        if (!board::readLine(password, board::Echo::hidden)) return false;
        if (strcasecmp(trimmed(password).c_str(), board::kPassword) == 0) {
            send("\r\n" + std::string(kGreen) + "Welcome, " + name + "! You are logged on.\r\n" + kGrey);
            return true;
        }
        send(std::string(kRed) + "Wrong password." + kGrey + " It is " + board::kPassword +
             ", as the welcome screen says.\r\n");
    }
    send("Too many tries. Goodbye.\r\n");
    return false;
}

// Lines shown page by page; false when the reader stopped (or left).
bool page(const std::vector<std::string>& lines) {
    // Two rows are held back, so on 24 rows the question comes after 22 lines. A line wider than
    // the screen still counts as one.
    const int perPage = board::screenRows() - 2;
    int shown = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Tested before a line is sent, not after, so a text of exactly one page ends without a
        // needless question.
        if (shown == perPage) {
            if (!board::askYes(std::string(kCyan) + "More (Y/n)? ", true)) return false;
            shown = 0;
        }
        send(lines[i] + "\r\n");
        ++shown;
    }
    return true;
}

void readMessages() {
    std::vector<std::string> lines;
    const auto& all = board::messages();
    for (std::size_t i = 0; i < all.size(); ++i) {
        lines.push_back(std::string(kCyan) + "Message " + std::to_string(i + 1) + " of " +
                        std::to_string(all.size()) + kGrey + "  From: " + all[i].from +
                        "  Subject: " + kYellow + all[i].subject + kGrey);
        std::string text = all[i].text;
        // With "ab\ncd" the pieces start at 0 and 3; the second finds no newline, so end becomes 5
        // and at becomes 6, past the size, which ends the loop. The <= lets an empty text or a
        // final newline still give a line.
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            lines.push_back("  " + text.substr(at, end - at));
            at = end + 1;
        }
        lines.push_back("");
    }
    // The closing line is left out when the reader stopped at a page or hung up.
    if (page(lines)) send(std::string(kCyan) + "End of messages." + kGrey + "\r\n");
}

void showFiles(const Call& call) {
    send(std::string(kCyan) + "  Name              Size  Description" + kGrey + "\r\n");
    // Fetched once ahead of the loop, as each call builds the contents of the files anew.
    const std::vector<board::OfferedFile> offered = board::offeredFiles();
    for (const Listed& f : listFiles(call.area)) {
        // Stays for a name that matches none of the offered ones exactly, case included.
        const char* description = "Uploaded by a caller";
        for (const board::OfferedFile& o : offered)
            if (f.name == o.name) description = o.description;
        char row[160];
        std::snprintf(row, sizeof row, "  %-14s %7lld  %s\r\n", f.name.c_str(), f.size, description);
        send(row);
    }
}

// X, 1 (or K) or Z; 0 for none.
char askProtocol() {
    send(std::string(kYellow) + "Protocol: [X]modem, [1]K Xmodem, [Z]modem? ");
    std::string answer;
    // A caller who has gone and one who just presses ENTER both give 0, and the transfer is
    // dropped; menu finds out which it was through hungUp.
    if (!board::readLine(answer, board::Echo::plain, 10)) return 0;
    answer = trimmed(answer);
    if (answer.empty()) return 0;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
    // K and 1 become the same letter here, so the code after this knows only X, 1 and Z. An answer
    // of "1K" works too, since only its first character counts.
    if (c == 'K') return '1';
    return c == 'X' || c == '1' || c == 'Z' ? c : 0;
}

// Whatever is not Z or 1 counts as Xmodem, so callers must have dealt with the 0 of askProtocol
// first.
const char* protocolName(char protocol) {
    return protocol == 'Z' ? "Zmodem" : protocol == '1' ? "Xmodem-1K" : "Xmodem";
}

// Short, and the menu only after a key: the caller's transfer program may
// still have the line for a moment, and a small receive buffer.
void reportTransfer(bool ok) {
    if (ok) {
        send("\r\n" + std::string(kGreen) + "Transfer complete." + kGrey + "\r\n");
    } else {
        send("\r\n" + std::string(kRed) + "Transfer failed." + kGrey + " (Is lrzsz installed?)\r\n");
    }
    send(std::string(kYellow) + "Press ENTER for the menu. ");
    std::string any;
    // The result is ignored on purpose: menu checks hungUp once the command returns.
    board::readLine(any, board::Echo::plain, 0);
}

void download(const Call& call) {
    send(std::string(kYellow) + "File to download? ");
    std::string name;
    if (!board::readLine(name)) return;
    // From here on name is an entry of the listing, not what was typed, so "demo.bin" opens
    // DEMO.BIN on a file system that minds case.
    name = findFile(call.area, trimmed(name));
    if (name.empty()) {
        send("No such file. F lists them.\r\n");
        return;
    }
    const char protocol = askProtocol();
    if (protocol == 0) return;
    send(std::string("Sending ") + name + " by " + protocolName(protocol) + ". Start your download now.\r\n");
    const std::string path = call.area + "/" + name;
    // The arrays point into path, which must live until runOnLine returns, and end with the null
    // pointer that marks the end of the arguments. Xmodem-1K is the same sx program with -k for
    // blocks of 1024 bytes.
    const char* zmodem[] = {"sz", "-b", "-q", path.c_str(), nullptr};
    const char* xmodem[] = {"sx", "-b", "-q", path.c_str(), nullptr};
    const char* xmodem1k[] = {"sx", "-b", "-q", "-k", path.c_str(), nullptr};
    reportTransfer(board::runOnLine(protocol == 'Z'   ? zmodem
                                    : protocol == '1' ? xmodem1k
                                                      : xmodem,
                                    call.area));
}

void upload(const Call& call) {
    const char protocol = askProtocol();
    if (protocol == 0) return;
    if (protocol == 'Z') {
        send("Ready to receive by Zmodem. Start your upload now.\r\n");
        // Zmodem sends the file's name itself, so none is asked for; -E makes rz rename an
        // incoming file whose name is taken.
        const char* zmodem[] = {"rz", "-b", "-q", "-E", nullptr};
        reportTransfer(board::runOnLine(zmodem, call.area));
        return;
    }
    // Xmodem carries no name.
    send(std::string(kYellow) + "Save it as? ");
    std::string name;
    if (!board::readLine(name)) return;
    name = trimmed(name);
    // A name already in the area is refused even in another case, because findFile could not tell
    // the two apart.
    if (!plainName(name) || !findFile(call.area, name).empty()) {
        send("Not a name for a new file here (letters, digits, . _ -).\r\n");
        return;
    }
    send(std::string("Ready to receive by ") + protocolName(protocol) + ". Start your upload now.\r\n");
    // The name is relative, as the program runs in the area's directory. The sender picks the
    // block size, so rx serves both kinds of Xmodem, with -c asking for CRC in place of the
    // checksum.
    const char* xmodem[] = {"rx", "-b", "-q", "-c", name.c_str(), nullptr};
    reportTransfer(board::runOnLine(xmodem, call.area));
}

// The menu until goodbye or until the caller hangs up.
void menu(Call& call) {
    for (;;) {
        // With the constants above this holds at 2, 5, 8 and so on, so the question comes before
        // the third, sixth and ninth command.
        if (call.commands >= kSurpriseAfter && (call.commands - kSurpriseAfter) % 3 == 0) {
            const bool yes = board::askYes(std::string(kRed) + "Continue? (y/n) ", true);
            // Either answer carries on, so only a caller who has gone ends the loop here, before
            // more is sent.
            if (board::hungUp()) return;
            send(yes ? "Good.\r\n" : "Suit yourself: on we go.\r\n");
        }
        send("\r\n" + std::string(kCyan) + "Main menu" + kGrey + "  [" + kYellow + "M" + kGrey +
             "]essages  [" + kYellow + "F" + kGrey + "]iles  [" + kYellow + "D" + kGrey + "]ownload  [" +
             kYellow + "U" + kGrey + "]pload  [" + kYellow + "G" + kGrey + "]oodbye\r\n" + kYellow +
             "Command? ");
        std::string answer;
        if (!board::readLine(answer, board::Echo::plain, 10)) return;
        answer = trimmed(answer);
        const char command =
            answer.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
        // Counted before the switch, so a mistyped command also brings the next question nearer.
        ++call.commands;
        switch (command) {
            case 'M':
                readMessages();
                break;
            case 'F':
                showFiles(call);
                break;
            case 'D':
                download(call);
                break;
            case 'U':
                upload(call);
                break;
            case 'G':
                send("\r\n" + std::string(kGreen) + "Thank you for calling, " + call.name + ". Goodbye!" +
                     kGrey + "\r\n");
                return;
            default:
                send("Type M, F, D, U or G and ENTER.\r\n");
                break;
        }
        // The commands return nothing; a hang-up during one of them is noticed here.
        if (board::hungUp()) return;
    }
}

void removeArea(const std::string& dir) {
    // rmdir takes only an empty directory, so the files have to go first.
    for (const Listed& f : listFiles(dir)) std::remove((dir + "/" + f.name).c_str());
    rmdir(dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string area;
    bool ownArea = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option without its directory fails the second test and ends in the usage message.
        if ((arg == "--make-files" || arg == "--files") && i + 1 < argc) {
            area = argv[++i];
            if (arg == "--make-files") return writeFiles(area) ? 0 : 1;
        } else {
            std::fprintf(stderr, "usage: demoboard [--files DIR] | --make-files DIR\n");
            return 2;
        }
    }
    if (area.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/demoboard-XXXXXX";
        // mkdtemp writes the real name over the X's in place, so it needs a buffer it may change,
        // and pattern is the area's path afterwards.
        if (!mkdtemp(pattern.data())) {
            std::perror("demoboard: file area");
            return 1;
        }
        area = pattern;
        // Only a directory made here is removed at the end; one given with --files stays, with its
        // uploads.
        ownArea = true;
    }
    // Files are written only to an area that lists none, so a directory given with --files keeps
    // its own. This comes before startLine, so an error is printed while the terminal is still in
    // its usual mode.
    if (listFiles(area).empty() && !writeFiles(area)) {
        std::perror("demoboard: file area");
        return 1;
    }
    board::startLine();
    send(board::welcomeScreen());
    Call call;
    call.area = area;
    if (logOn(call)) menu(call);
    board::endLine();
    if (ownArea) removeArea(area);
    return 0;
}
