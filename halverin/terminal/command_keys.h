#pragma once
// The command keys of the terminal screens (terminal mode and the connected
// session): the key hook that performs them, the keyboard step that sends
// every other key, the ALT-= switch between the full and the reduced
// intercepted sets, and the windows of the commands.
#include <string>
#include <string_view>

namespace halverin {

inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyAltE = 146, kKeyAltR = 147, kKeyAltT = 148, kKeyAltU = 150, kKeyAltP = 153;
inline constexpr int kKeyAltA = 158, kKeyAltS = 159, kKeyAltD = 160, kKeyAltF = 161, kKeyAltH = 163;
inline constexpr int kKeyAltK = 165, kKeyAltL = 166, kKeyAltX = 173, kKeyAltC = 174, kKeyAltV = 175;
inline constexpr int kKeyAltB = 176, kKeyAltN = 177, kKeyAltM = 178;
inline constexpr std::size_t kNoteMax = 60;

enum class HelpScreen : std::uint8_t { sessionKeys, keysOnLine, keysOffLine, macroSummary };

// Where the commands hand over to modules that plug in later; a null entry
// makes its key do nothing.
struct CommandKeyCallSites {
    void (*showHelpPage)(HelpScreen page) = nullptr;        // F1, F2
    void (*showProtocolList)(bool upload) = nullptr;      // Page Up, Page Down
    void (*shellToOperatingSystem)() = nullptr;           // ALT-D
    // ALT-F1..F10, CTRL-F1..F10: the macro's keys into the pending-keystroke buffer.
    void (*playMacro)(int key) = nullptr;
    // ALT-A with a script running: asks, stops the script, closes its file.
    void (*abortScript)() = nullptr;
    // ALT-F: stops learning and closes the script; false when the close
    // failed. fileName gets the script's name and extension.
    bool (*stopLearning)(std::string& fileName) = nullptr;
    // The learning recorder around the key read of the keyboard step.
    void (*recordBeforeKeyRead)(bool keyWaiting) = nullptr;
    void (*recordKey)(int key) = nullptr;
    void (*recordAfterKeySent)() = nullptr;
};
extern CommandKeyCallSites commandKeyCallSites;

// Carrier is there and counts: a hang-up that could not drop a carrier the
// line forces makes the line offline until carrier drops once.
bool lineOnline();

// The key hook: performs the command of key (the key itself is left for
// the keyboard step, which sends it unless it is intercepted). Commands do
// not nest: keys read inside a command are not commands.
void handleCommandKey(int key);
void emptyKeyHook(int key);
void installCommandKeyHook();
void installEmptyKeyHook();

// ALT-=: the full set and the command hook, or the reduced set and the empty hook.
void switchExtendedKeys();
// What the keyboard step does with a key read: ALT-=, the ANSI cursor keys,
// and sending (with local echo) a key that is not intercepted. Mouse keys
// never reach the line.
void sendTypedKey(int key);
// One pass of the connected session's keyboard: a waiting key read (its
// command run by the hook) and sent.
void onlineKeyboardStep();

bool confirmHangUp();
// A key typed while a prepared text upload sends: the help pages (F1, F2) and
// ALT-H are answered at once (a hang-up ends the upload); false for any
// other key, which waits for the end of the upload.
bool answerKeyDuringUpload(int key);

// The start and end of a terminal screen: the scrollback collects the lines
// that scroll off, and the mouse is left to the user's terminal.
void startTerminalScreen();
void endTerminalScreen();

// Puts the log, capture, status bar and command keys in the call sites of
// terminal mode, the connected session, the display and the script
// interpreter, and the help pages, protocol list, shell, macros and learning
// in the command keys' (start-up).
void installTerminalCommands();

}  // namespace halverin
