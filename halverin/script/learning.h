#pragma once
// Learning a logon script while the user logs on by hand: each prompt the
// user answers becomes a RECEIVE line, each answer a SEND line (the user's
// name and the entry's password as script variables), long pauses WAIT lines;
// capture switches and transfers add their own lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/dos/dos_files.h"

namespace halverin {

inline constexpr std::size_t kReplyMax = 255;
inline constexpr std::size_t kPromptMax = 80;
inline constexpr std::uint32_t kWaitMarginSeconds = 5;

struct ScriptLearner {
    pc::dos::TextFile file;  // written as path + ".NEW", renamed over path when learning ends
    std::string path;
    std::string fileName;  // name and extension, for messages and the log
    bool sendOpen = false;
    std::string receiveLine;  // the RECEIVE line of the open reply, written with it
    std::string reply;     // typed since the SEND line was started, up to 255
    std::uint32_t lastKeyTime = 0;
    int previousRow = 1;
    bool firstPassDone = false;
};
extern ScriptLearner learner;

// Creates the script file for path (owner-only; a new file that takes the
// name only when learning ends, so that a script is never left cut), writes
// its comment line naming the entry and an empty line, shows the learning
// message and turns learning on. A file that cannot be created gives error 19
// with the path and no learning.
bool startLearning(std::string_view path, std::string_view entryName);

// The recording around the session's key read. Before it (every keyboard
// step): closes a SEND line the remote system has moved on from, and writes
// a WAIT line when a key is waiting after a long pause.
void recordBeforeKeyRead(bool keyWaiting);
// The key just read: opens a RECEIVE/SEND pair on the first key of a reply,
// collects the reply, completes it on Enter.
void recordKey(int key);
// After the key has been sent: the cursor row the next step compares with.
void recordAfterKeySent();

// A line other modules add while learning (capture switched by hand, a
// transfer); false when it could not be written (learning then stops).
bool writeLearntLine(std::string_view line);
// A transfer started by hand; fileName is the upper-case name, or empty (or
// "UNKNOWN FILE") when a download's name is not known.
void recordTransfer(bool upload, std::string_view fileName);
// The prompt line a transfer started by hand answered.
std::string transferPromptFromScreen();

// The prompt at the cursor: the row up to the cursor, or the nearest row
// above with at least 2 characters; a single blank when there is none.
std::string promptFromScreen();
// The longest piece between digits (the first of equally long ones); a
// single blank when there is no piece.
std::string longestDigitFreePart(std::string_view text);
// The reply as a script argument that replays it exactly: the user's name,
// and whole words equal to its first and last word, as typed (same case),
// become *NAME, *FIRST and *LAST; a reply that is the entry's password
// becomes *PASSWORD. nullopt for a reply that holds the password otherwise
// (in another case, among other text): no part of it is stored.
std::optional<std::string> hideIdentity(std::string_view text);
// Written in place of a SEND line whose reply held the password.
inline constexpr std::string_view kReplyWithheldLine = "; The reply here held the password and was not learnt.";

// Ends learning (ALT-F, the end of the session), closes the file and puts it
// in place; fileName gets its name and extension. False when closing (or
// putting in place) failed: the caller reports error 21 and writes the
// message and log line otherwise.
bool closeLearning(std::string& fileName);

}  // namespace halverin
