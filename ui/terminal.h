#pragma once
// Presents the video buffer on the user's terminal (escape sequences for
// xterm-like terminals and the Linux console, capabilities from terminfo) and
// reads its input as keys. Only changed cells are sent, coalesced, and always
// before the program waits. Headless mode (tests, HALVERIN_HEADLESS=1) has no
// terminal: nothing is written and keys come only from scripts.
namespace ui::terminal {

// Starts on the controlling terminal (standard input and output), or headless
// when HALVERIN_HEADLESS is set to anything but "0" or standard input/output
// is not a terminal. Registers stop() with atexit. Calling it again does nothing.
void start();
void startHeadless();
bool started();
bool headless();

// Sends what changed since the last present.
void present();
// Forgets what the terminal shows, so the next present redraws everything.
void invalidate();

// Around a child program: the terminal is given back as it was found
// (cursor shown, mouse off, normal screen) and taken again afterwards.
void suspend();
void resume();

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
