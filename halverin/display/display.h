#pragma once
// The received-data display: every byte from the serial receive ring shown in
// the text window as a teletype or as an ANSI terminal (what the `ansi`
// terminal type describes and ANSI-BBS sequences: cursor moves, tab stops,
// inserting and deleting, erasing, scroll region, colours, status answers),
// and passed on to the script match window, the capture file and the printer.
// Also the bytes the ANSI cursor keys send.
#include <array>
#include <cstdint>
#include <string_view>

#include "pc/core/clock.h"

namespace halverin {

// Parameters kept of one sequence, and the largest value of one; further
// parameters are read and dropped, larger values count as the largest.
inline constexpr std::size_t kSequenceParametersMax = 16;
inline constexpr int kParameterValueMax = 9999;
// How long handleEscape waits for the next byte of a sequence after the last
// one arrived (a character at 110 bit/s takes 100 ms). When the gap is longer,
// or carrier is absent, it returns with the sequence open; later receive steps
// complete it before any other byte is displayed, and wait again only after a
// further byte of it has arrived.
inline constexpr pc::clock::Ms kEscapeGapMs = 500;

// Where displayed bytes go besides the screen and the printer. Capture and the
// script match window install their functions here; null feeds nothing.
struct DisplayFeeds {
    void (*captureByte)(std::uint8_t byte) = nullptr;  // a displayed byte, unchanged
    void (*captureLineEnd)() = nullptr;                // a received CR with added line feeds on
    void (*matchWindow)(std::uint8_t byte) = nullptr;  // every displayed byte
    // Every received byte outside a sequence, before it is shown (transfers
    // the remote starts): kReceivedShown; n > 0, shown for now as the last
    // of n bytes that may be taken off the screen again together;
    // kReceivedTakesBack, not shown, and the bytes shown for now are taken
    // back; or kReceivedNotShown.
    int (*scanReceived)(std::uint8_t byte) = nullptr;
};
inline constexpr int kReceivedShown = 0;
inline constexpr int kReceivedTakesBack = -1;
inline constexpr int kReceivedNotShown = -2;
extern DisplayFeeds displayFeeds;

// afterEscape: ESC seen; inSequence: ESC [ seen; designating: ESC ( ) * or +
// seen, one more byte names the character set (which has no effect).
enum class EscapePhase : std::uint8_t { none, afterEscape, inSequence, designating };

// A control sequence being received: ESC [, the parameters read so far, a
// private marker (< = > ?) before them and whether intermediate bytes came.
struct EscapeParser {
    EscapePhase phase = EscapePhase::none;
    std::array<int, kSequenceParametersMax> parameters{};
    std::size_t count = 0;       // parameters started (also those dropped past the limit)
    bool unreadable = false;     // the current parameter has a byte other than a digit
    char privateMarker = 0;
    bool intermediate = false;
    pc::clock::Ms lastByteMs = 0;  // when the last byte of it arrived
};
extern EscapeParser escapeParser;

// Saved cursor position of ESC [ s, relative to the text window.
struct SavedCursor {
    int column = 1;
    int row = 1;
};
extern SavedCursor savedCursor;

// The colours and flags that characters are written with; bold and blink are
// kept in the session. Colours are ANSI numbers 0-7 (default foreground 7,
// background 0); bright is a foreground from 90-97.
struct Pen {
    std::uint8_t foreground = 7;
    std::uint8_t background = 0;
    bool bright = false;
    bool reverse = false;
    bool hidden = false;
};

// What ESC 7 keeps for ESC 8: position, pen with bold and blink, origin mode.
struct SavedState {
    int column = 1;
    int row = 1;
    Pen pen{};
    bool bold = false;
    bool blink = false;
    bool originMode = false;
};

// The ANSI display's own state beside the screen's cursor and attribute.
// Rows and columns are relative to the text window. The scroll region is the
// whole window while regionBottom is 0 or below the window's last row.
struct AnsiState {
    Pen pen{};
    bool insertMode = false;
    bool autowrap = true;
    bool originMode = false;
    bool cursorHidden = false;  // by ESC [ ? 25 l
    // A character written in the last column leaves the cursor there; the next
    // one goes to the next line first. Valid while the cursor is still at
    // wrapColumn, wrapRow (screen coordinates).
    bool wrapPending = false;
    int wrapColumn = 0;
    int wrapRow = 0;
    int regionTop = 1;
    int regionBottom = 0;
    std::array<bool, 81> tabStops{};  // by column 1-80
    std::uint8_t lastCharacter = 0;   // repeated by ESC [ n b
    bool hasLastCharacter = false;
    SavedState saved{};
};
extern AnsiState ansiState;

// Start and end of a session: bold and blink off, no partial sequence, the
// saved position at the window's home, tab stops every eight columns, modes
// and scroll region as at power-on, the cursor shown; the screen size is told
// again.
void resetDisplay();

// Displays every byte waiting in the receive ring (finishing a partial
// sequence first), then remembers the cursor column in the session. First
// tells the line the screen's size when it changed: 80 x 24 while the status
// bar is shown, 80 x 25 without it (a telnet remote learns it by NAWS).
void receiveStep();
// After carrier loss: shows (and captures) what arrived before it, which a
// call that ends within seconds of its connect message leaves in the ring,
// before the caller reopens the port and discards its input. Bytes still on
// their way are taken until kQuietCharacterTimes character times pass
// without one (a 16550 hands bytes over when 14 have come, or after four
// character times without one), for at most kRestAfterCarrierLossMs (a line
// may go on sending without carrier).
inline constexpr long kQuietCharacterTimes = 20;
inline constexpr pc::clock::Ms kRestAfterCarrierLossMs = 2000;
void showRestAfterCarrierLoss();
// One received byte through the receive rules (TAB, form feed, scrolled mark,
// added line feeds, teletype or ANSI). In ANSI mode ESC starts a sequence that
// the following bytes complete; receiveStep then reads them through handleEscape.
void receiveByte(std::uint8_t byte);
// The common output path: screen, script match window, capture, printer.
void displayByte(std::uint8_t byte);
// Reads the rest of a started sequence from the receive ring and performs it;
// returns with the sequence still open when nothing arrives for kEscapeGapMs
// or carrier is absent.
void handleEscape();
// True while a sequence has been started and not completed.
bool sequencePending();
// Interprets one complete sequence: ESC, "[", the parameter text, the final
// character. A final without an action, a sequence with intermediate bytes
// and anything malformed have no effect.
void performSequence(std::string_view text);
// A final byte (40h-7Eh): it ends a sequence, whether it has an action or not.
bool isSequenceFinal(std::uint8_t byte);
// A parameter (30h-3Fh) or intermediate (20h-2Fh) byte. Inside a sequence,
// BEL, BS, TAB, LF, FF and CR are carried out and the sequence goes on; CAN
// and SUB drop it; ESC starts a new one; DEL and other control bytes are
// ignored; any byte from 80h drops the sequence and is then received as it
// stands.
bool isSequenceByte(std::uint8_t byte);

// ANSI cursor keys: the bytes a key sends in ANSI mode, empty for other keys.
std::string_view ansiKeySequence(int key);
// In ANSI mode sends an ANSI cursor key's bytes and returns true (the key is
// consumed); otherwise sends nothing and returns false.
bool sendAnsiKey(int key);

}  // namespace halverin
