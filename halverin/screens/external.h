#pragma once
// What the configuration screens call in other subsystems that are not in
// the program yet: the protocol definitions and the help pages. Each does
// nothing (or shows what it can) until its subsystem is there.
#include <string>

namespace halverin {

// The configuration menu's Protocols item: the protocol definitions editor
// with slot 1 highlighted first. Does nothing yet.
void openProtocolEditor();
// The protocol list in Choose mode on slot letter - 64: the letter chosen,
// or `letter` itself when the list is left with ESC. No list yet: `letter`.
char chooseProtocolLetter(char letter);
// The protocol's name padded to 15 characters. No definitions yet: the
// letter in brackets, so the screen still tells letters apart.
std::string protocolNameShown(char letter);

// The help pages for the modem strings and the colours (F1). Nothing yet.
void showModemStringsHelp();
void showColoursHelp();
// True while a help page is showing (help keys are ignored then).
bool helpShowing();

}  // namespace halverin
