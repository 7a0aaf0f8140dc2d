#pragma once
// Presents the video buffer on the user's terminal (code page 437 as Unicode
// in a UTF-8 locale, 16 foreground and 8 background colours, blink, cursor
// shape and visibility) and reads its input as keys: standard input is a
// pc::Device, so every wait wakes on a key. ncursesw keeps the terminal's
// modes, the screen switch and the size; the changed cells are written by the
// presenter itself with terminfo's control strings (text scrolled up moves the
// terminal's lines with it, where it has a scroll region), each update in one
// write, and always before the program waits: the device presents when a wait
// gathers its descriptors, or, within 33 ms of the last present, at the first
// pass 33 ms after it (woken for at most 4 ms later: a paced line's next load
// carries it; changes made by a polling loop, or text streaming in, are
// coalesced to about 30 updates a second); a key read
// presents at once. A terminal smaller than 80 x 25 shows
// a message until it is large enough. Mouse reports (SGR) are asked for when
// terminfo knows a mouse, unless HALVERIN_MOUSE=0.
// Headless mode (tests, HALVERIN_HEADLESS=1, or not started) has no terminal:
// nothing is written and keys come only from scripts.
// The terminal is given back at exit (atexit), on SIGTERM, SIGHUP, SIGINT,
// SIGQUIT, the fatal signals and every other signal whose default action ends
// the program (when nobody else handles them: the handler restores and
// re-raises), and around child programs run through
// pc::dos::runProgram (start() installs suspend/resume as its handoff).
#include <string>

namespace ui::terminal {

// Starts on the controlling terminal (standard input and output), or headless
// when HALVERIN_HEADLESS is set to anything but "0" or standard input/output
// is not a terminal. Registers stop() with atexit. Calling it again does nothing.
void start();
void startHeadless();
// HALVERIN_HEADLESS is set to anything but "0".
bool headlessRequested();
// Why start() could not show a screen here: standard input or output is not
// a terminal, or TERM is unset, unknown to terminfo or names a terminal that
// cannot place the cursor (dumb). Empty when it can, or when headless mode
// is requested.
std::string unusableReason();
bool started();
bool headless();

// Sends what changed since the last present.
void present();
// Runs the devices once without presenting: the keys typed so far are read,
// and what the program drew stays unseen until the next wait.
void readInputOnly();
// Forgets what the terminal shows, so the next present redraws everything.
void invalidate();

// Around a child program: the terminal is given back as it was found
// (cursor shown, mouse off, normal screen) and taken again afterwards.
void suspend();
void resume();

// Mouse reports on (the default) or off: off, the terminal keeps the mouse
// for its own selection and copying.
void setMouseReporting(bool on);
bool mouseReporting();

// Gives the terminal back for good; safe to call more than once.
void stop();
// For signal handlers and fatal paths: restores the terminal with write(2) and
// tcsetattr only (async-signal-safe), without freeing anything.
void restoreForSignal() noexcept;

// Rings the terminal's bell (headless: counted).
void bell();
int bellCount();

// Number of presents that sent something (headless: that would have).
long presentCount();

}  // namespace ui::terminal
