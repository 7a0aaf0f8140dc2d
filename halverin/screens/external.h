#pragma once
// What the configuration screens call in the protocol definitions, which are
// not in the program yet. Each does nothing (or shows what it can) until
// they are there.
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

}  // namespace halverin
