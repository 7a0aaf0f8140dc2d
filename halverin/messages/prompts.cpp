/*
 * Draws framed message windows and bottom-row prompts, and waits for the keys that answer them.
 * Window calls go through showMessageWindow, which places the frame; bottom-row calls go through
 * showBottomLine, which clears the row before writing. The asking functions block until a key
 * arrives and clear the row again before they return.
 */
#include "halverin/messages/prompts.h"

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/serial/serial.h"
#include "pc/core/clock.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

ui::Attr colours(int foreground, int background) { return ui::attr(foreground, background); }

ui::Attr barErrorAttr() {
    return colours(configuration.colours.barErrorForeground, configuration.colours.barErrorBackground);
}

}  // namespace

void clearScreenWithTitle() {
    // Clearing comes first, since it would wipe a banner already written.
    clearScreen();
    ui::writeCentred(1, colours(configuration.colours.mainMenuHeader, 0), bannerLine());
}

ui::Window showMessageWindow(int foreground, int background, std::string_view text, int seconds) {
    const std::string shown = ui::cutTo(text, ui::kColumns);
    const int length = static_cast<int>(shown.size());
    // The frame is two columns wider than the text: for "HELLO" left is (80 - 5) / 2 + 1 = 38 and
    // right is 38 + 5 + 1 = 44, with the text from column 39.
    const int left = (ui::kColumns - length) / 2 + 1;
    const int right = left + length + 1;
    const ui::Attr attr = colours(foreground, background);
    ui::Window window = ui::openWindow(left, 13, right, 15, attr, configuration.colours.borderStyle);
    ui::writeText(left + 1, 14, attr, shown);
    if (seconds != 0) {
        delayMs(seconds * 1000L);
        ui::closeWindow(window);
    }
    return window;
}

void showTimedMessage(int foreground, int background, std::string_view text, int seconds, int& key) {
    ui::Window window = showMessageWindow(foreground, background, text, 0);
    // The extra millisecond puts the deadline past the full time: 3 seconds give 3001 ms.
    const pc::clock::Ms deadline = pc::clock::nowMs() + static_cast<pc::clock::Ms>(seconds) * 1000 + 1;
    key = ui::readKeyUntil(deadline).value_or(0);
    ui::closeWindow(window);
}

void showBottomLine(std::string_view text) {
    clearBottomLine();
    ui::writeCentred(ui::kRows, barErrorAttr(), ui::cutTo(text, ui::kColumns));
}

int askBottomLine(std::string_view text) {
    showBottomLine(text);
    const int key = ui::readKey();
    clearBottomLine();
    return key;
}

int askYesNoBottomLine(std::string_view text) {
    showBottomLine(text);
    int answer = 0;
    // Other keys leave answer at 0 and are read past, so only an accepted key ends the loop.
    while (answer == 0) {
        int key = ui::readKey();
        if (key >= 'a' && key <= 'z') key = key - 'a' + 'A';
        if (key == ui::key::Enter || key == ui::key::MouseLeftButton || key == 'Y') answer = 'Y';
        if (key == ui::key::MouseRightButton || key == 'N') answer = 'N';
        if (key == ui::key::Esc) answer = ui::key::Esc;
    }
    clearBottomLine();
    return answer;
}

}  // namespace halverin
