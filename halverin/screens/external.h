#pragma once
// What the configuration screens call in the protocol definitions.
#include <string>

namespace halverin {

// The configuration menu's Protocols item: the protocol definitions editor.
void openProtocolEditor();
// The protocol list in Choose mode on slot letter - 64: the letter chosen,
// or `letter` itself when the list is left with ESC.
char chooseProtocolLetter(char letter);
// The protocol's name padded to 15 characters.
std::string protocolNameShown(char letter);

}  // namespace halverin
