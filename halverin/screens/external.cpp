#include "halverin/screens/external.h"

#include "ui/text.h"

namespace halverin {

namespace {
constexpr std::size_t kProtocolNameWidth = 15;
}

void openProtocolEditor() {}

char chooseProtocolLetter(char letter) { return letter; }

std::string protocolNameShown(char letter) {
    return ui::fitTo(std::string("(") + letter + ")", kProtocolNameWidth);
}

}  // namespace halverin
