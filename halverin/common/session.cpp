#include "halverin/common/session.h"

namespace halverin {

SessionState session;

KeySet fullKeySet() {
    KeySet keys;
    keys.set(8);  // Backspace
    keys.set(kKeyAltEquals);
    // ALT-E R T U P A S D F G H K L X C V B N M
    for (int code : {146, 147, 148, 150, 153, 158, 159, 160, 161, 162, 163, 165, 166, 173, 174, 175, 176, 177,
                     178}) {
        keys.set(code);
    }
    for (int code = 187; code <= 196; ++code) keys.set(code);  // F1-F10
    keys.set(201);                                             // Page Up
    keys.set(209);                                             // Page Down
    for (int code = 222; code <= 241; ++code) keys.set(code);  // CTRL-F1..F10, ALT-F1..F10
    return keys;
}

KeySet reducedKeySet() {
    KeySet keys;
    keys.set(0);
    keys.set(kKeyAltEquals);
    return keys;
}

}  // namespace halverin
