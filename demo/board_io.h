#pragma once
// The demo board's line: standard input and output, a pty or a pipe or a
// socket. Input is read one byte at a time, so nothing is read ahead of a
// transfer program that takes the line next; the board echoes what it should
// itself, as a BBS does, whatever mode the pty was in.
#include <string>
#include <string_view>

namespace board {

// Puts a tty on standard input into raw mode (restored by endLine) and
// watches for SIGHUP/SIGTERM.
void startLine();
void endLine();
// True once the caller has gone (end of input, an error, SIGHUP).
bool hungUp();

void send(std::string_view text);

enum class Echo { plain, hidden };
// One line: CR, LF or CR LF ends it; backspace and DEL rub out; escape
// sequences and other control codes are ignored. False when the caller has gone.
bool readLine(std::string& line, Echo echo = Echo::plain, std::size_t maxLength = 40);
// A yes/no answer to a question already shown: true for yes (an empty line
// counts as yesByDefault).
bool askYes(std::string_view question, bool yesByDefault);

// Rows of the caller's screen (the pty's size), 24 when unknown.
int screenRows();

// Runs a transfer program in dir with the line relayed to it (its standard
// error to /dev/null); true when it reported success. The board reads for it
// only once it runs: nothing of the caller's was read ahead before.
bool runOnLine(const char* const* argv, const std::string& dir);

}  // namespace board
