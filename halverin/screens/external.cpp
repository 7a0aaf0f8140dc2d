/*
 * Protocol calls pass straight on to the protocol definitions, with letters and slots 64 apart:
 * 'A' is slot 1 and slot 3 comes back as 'C'.
 */
#include "halverin/screens/external.h"

#include "halverin/transfer/protocols.h"

namespace halverin {

void openProtocolEditor() { editProtocolDefinitions(); }

char chooseProtocolLetter(char letter) {
    showProtocolList(ProtocolListMode::choose, letter - 64);
    if (listLeftWithEsc || currentProtocolSlot < 1) return letter;
    return static_cast<char>(64 + currentProtocolSlot);
}

std::string protocolNameShown(char letter) { return protocolNameOf(letter); }

}  // namespace halverin
