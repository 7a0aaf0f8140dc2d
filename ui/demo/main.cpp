// A small program showing the toolkit: menus, console output, a form, frames,
// the file picker, key codes and a child program. The end-to-end tests drive it.
#include <string>
#include <vector>

#include "pc/dos/dos_exec.h"
#include "ui/form.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/menu.h"
#include "ui/picker.h"
#include "ui/prompt.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace {

// attr takes the text colour first and the background second: attr(14, 4) further down is
// announced as yellow on red. kMessage is shared by the message lines of all the demo screens.
constexpr ui::Attr kBackground = ui::attr(7, 1);
constexpr ui::Attr kBanner = ui::attr(14, 0);
constexpr ui::Attr kMessage = ui::attr(15, 4);

// Paints back to front: character 178 covers the whole screen, then the top row is overwritten for
// the banner and the bottom row is blanked. Another order would bury those two rows. It runs once,
// before the first menu; later screens put back what they covered instead of painting it again.
void drawBackground() {
    ui::setTextWindow(1, 1, ui::kColumns, ui::kRows);
    ui::fillArea(1, 1, ui::kColumns, ui::kRows, 178, kBackground);
    ui::fillArea(1, 1, ui::kColumns, 1, ' ', kBanner);
    ui::writeCentred(1, kBanner, "Toolkit demo");
    ui::fillArea(1, ui::kRows, ui::kColumns, ui::kRows, ' ', 7);
}

void showKeys() {
    ui::Window w = ui::openWindow(10, 8, 70, 16, ui::attr(15, 3), 2, " Key codes ");
    ui::writeCentred(9, ui::attr(15, 3), "Press keys; q leaves", 11, 69);
    std::string history;
    for (;;) {
        const int k = ui::readKey();
        // Tested before any output, so the q that leaves is not shown, while a capital Q is listed
        // like other keys.
        if (k == 'q') break;
        ui::writeText(12, 11, ui::attr(14, 3), ui::fitTo("Key " + ui::numberToText(k), 20));
        // Newest code first. The string grows with each key, but 57 columns from column 12 end at
        // column 68, so the oldest codes drop off before the frame at column 70.
        history = ui::numberToText(k) + " " + history;
        ui::writeText(12, 13, ui::attr(15, 3), ui::fitTo(history, 57));
    }
    ui::closeWindow(w);
}

void showConsole() {
    ui::Window w = ui::openWindow(1, 2, ui::kColumns, 24, 7, 0);
    // Set only after openWindow has recorded the earlier text window, which closeWindow then
    // brings back.
    ui::setTextWindow(1, 2, ui::kColumns, 24);
    ui::setTextAttr(ui::attr(7, 0));
    ui::clearWindow();
    // 30 lines are more than the 23 rows from 2 to 24 can hold, so the output has to scroll.
    for (int i = 1; i <= 30; ++i) {
        ui::setTextColour(i % 15 + 1);
        ui::consoleWrite("Console line " + ui::numberToText(i) + "\r\n");
    }
    // 128 is the blink bit, added on top of the two colours.
    ui::setTextAttr(ui::attr(14, 4) | 128);
    ui::consoleWrite("Blinking yellow on red");
    ui::setTextAttr(ui::attr(15, 2));
    // These bytes are code-page-437 codes, not UTF-8: C9 CD BB are 201, 205 and 187, the top edge
    // of the double frame style.
    ui::consoleWrite(" Box \xC9\xCD\xBB \xB0\xB1\xB2 \x01");
    ui::askMessageLine("Press a key", kMessage);
    ui::closeWindow(w);
}

void showForm() {
    ui::Window w = ui::openWindow(15, 6, 65, 14, ui::attr(15, 1), 1, " Entry ");
    ui::drawEdgeTitle(15, 65, 14, ui::attr(15, 1), 1, " F10 ACCEPTS, ESC ABORTS ");
    ui::Form form;
    ui::FormField name;
    name.label = "Name";
    name.labelColumn = 17;
    name.column = 30;
    name.row = 8;
    name.width = 20;
    name.capacity = 30;
    name.upperCase = true;
    name.help = " Letters are made capitals ";
    ui::FormField speed;
    speed.label = "Speed";
    speed.labelColumn = 17;
    speed.column = 30;
    speed.row = 10;
    speed.width = 5;
    speed.capacity = 5;
    speed.kind = ui::FieldKind::Number;
    speed.min = 300;
    speed.max = 57600;
    speed.value = "2400";
    speed.help = " 300 to 57600 ";
    ui::FormField code;
    code.label = "Code";
    code.labelColumn = 17;
    code.column = 30;
    code.row = 12;
    code.picture = "##";
    code.help = " Two digits ";
    // The fields are copied here, so edited values must be read from form.fields, not from name,
    // speed or code.
    form.fields = {name, speed, code};
    form.helpRow = 13;
    form.helpLeft = 16;
    form.helpRight = 64;
    const int k = ui::runForm(form);
    ui::closeWindow(w);
    if (k == ui::key::F10)
        ui::showMessageLine("Name=" + form.fields[0].value + " Speed=" + form.fields[1].value +
                                " Code=" + form.fields[2].value,
                            kMessage);
    else
        ui::showMessageLine("Form left with ESC", kMessage);
}

void showFrames() {
    ui::Screen saved = ui::saveScreen();
    for (int style = 1; style <= 4; ++style) {
        // Left edges fall on 4, 23, 42 and 61. Each box is 17 columns wide, which leaves two
        // columns between boxes and puts the last right edge on 77.
        const int left = 4 + (style - 1) * 19;
        ui::drawBox(left, 6, left + 16, 12, ui::attr(11, 1), style);
        ui::drawDivider(left, left + 16, 8, ui::attr(11, 1), style);
        ui::drawEdgeTitle(left, left + 16, 6, ui::attr(14, 1), style, "Style " + ui::numberToText(style));
    }
    ui::askMessageLine("Frames: press a key", kMessage);
    ui::restoreScreen(saved);
}

void pickAFile() {
    ui::FilePicker picker;
    picker.title = " Select a file ";
    picker.mask = "*.*";
    auto chosen = ui::pickFile(picker);
    ui::showMessageLine(chosen ? "Picked " + *chosen : std::string("No file picked"), kMessage);
}

void runShell() {
    ui::Screen saved = ui::saveScreen();
    // The shell's read holds the child until a line is entered, so its output stays visible before
    // the saved screen comes back.
    const int code = pc::dos::runProgram("sh", {"-c", "echo CHILD PROGRAM RUNNING; read answer"});
    ui::restoreScreen(saved);
    ui::showMessageLine("Child ended with " + ui::numberToText(code), kMessage);
}

}  // namespace

int main() {
    ui::terminal::start();
    drawBackground();
    ui::Menu menu;
    menu.title = "TOOLKIT DEMO MENU";
    menu.prompt = "Select Choice or ESC to Quit";
    menu.items = {
        {" Key Codes ", "Show the code of every key", 'K'},
        {" Console ", "Console output in a text window", 'C'},
        {" Form ", "A small input form", 'F'},
        {" Frames ", "The four border styles", 'B'},
        {" Pick File ", "Choose a file in this directory", 'P'},
        {" Child Program ", "Run a shell command and come back", 'S'},
        {" Quit ", "Leave the demo", 'Q'},
    };
    menu.frameAttr = ui::attr(11, 1);
    menu.barAttr = ui::attr(15, 4);
    menu.hotKeyAttr = ui::attr(14, 1);
    for (;;) {
        const int choice = ui::runMenu(menu);
        // Choices are 1-based positions in menu.items, so reordering the items means renumbering
        // the cases. Quit is 7 and goes to default with any other result outside 1 to 6; answering
        // no returns to the menu.
        switch (choice) {
            case 1: showKeys(); break;
            case 2: showConsole(); break;
            case 3: showForm(); break;
            case 4: showFrames(); break;
            case 5: pickAFile(); break;
            case 6: runShell(); break;
            default:
                if (ui::askYesNoMessageLine("Quit the demo? (Y/N)", kMessage)) {
                    ui::terminal::stop();
                    return 0;
                }
                break;
        }
    }
}
