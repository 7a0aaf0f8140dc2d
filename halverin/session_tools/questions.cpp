/*
 * Shows timed messages, one-key questions and the file name box, each in a window drawn in the
 * configured colours. The question functions close their window before they return, so the caller
 * acts on the answer without it on the screen. Mouse reporting is a shared terminal setting: a
 * question turns it on and then restores what it found, while leaveMouseToTerminal counts nested
 * requests to keep it off.
 */
#include "halverin/session_tools/questions.h"

#include "halverin/config/config.h"
#include "halverin/messages/prompts.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr int kQuestionRow = 13;

// The mouse back on for a question, and off again after it.
struct MouseForQuestion {
    // Initialised before the constructor body turns reporting on, so it holds the earlier setting
    // for the destructor.
    bool wasOn = ui::terminal::mouseReporting();
    MouseForQuestion() { ui::terminal::setMouseReporting(true); }
    ~MouseForQuestion() { ui::terminal::setMouseReporting(wasOn); }
    // A copy would restore the setting a second time when it is destroyed.
    MouseForQuestion(const MouseForQuestion&) = delete;
    MouseForQuestion& operator=(const MouseForQuestion&) = delete;
};

}  // namespace

void commandMessage(std::string_view text, int seconds, bool alert) {
    const ColourScheme& c = configuration.colours;
    if (alert) {
        showMessageWindow(c.barErrorForeground, c.barErrorBackground, text, seconds);
    } else {
        showMessageWindow(c.advisoryForeground, c.advisoryBackground, text, seconds);
    }
}

int askQuestionKey(std::string_view text, int column) {
    const ColourScheme& c = configuration.colours;
    const ui::Attr attr = ui::attr(c.barErrorForeground, c.barErrorBackground);
    const int length = static_cast<int>(text.size());
    // The frame takes one column on each side, kept within the screen. For column 25 and a text of
    // 29 characters, left is 24, the text fills 25 to 53 and right is 24 + 29 + 1 = 54.
    const int left = std::max(1, column - 1);
    const int right = std::min(ui::kColumns, left + length + 1);
    ui::Window window = ui::openWindow(left, kQuestionRow - 1, right, kQuestionRow + 1, attr, c.borderStyle);
    ui::writeText(left + 1, kQuestionRow, attr, text);
    int key = 0;
    {
        // The inner block ends the mouse setting as soon as the key is read, before the window
        // closes.
        MouseForQuestion mouse;
        key = ui::readKey();
    }
    ui::closeWindow(window);
    return key;
}

bool askQuestion(std::string_view text, int column) {
    const int key = askQuestionKey(text, column);
    return key == 'Y' || key == 'y' || key == ui::key::MouseLeftButton;
}

std::optional<std::string> askFileNameWindow(int left, std::string_view title, std::string_view edgeText,
                                             std::string_view initial) {
    constexpr int kFieldWidth = 67;
    const ColourScheme& c = configuration.colours;
    const ui::Attr attr = ui::attr(c.advisoryForeground, c.advisoryBackground);
    // Only the left edge moves with the argument. The field and the hint stand at column 7, so
    // left has to be below 7 to enclose them; the field's 67 columns then end at 73, inside the
    // right edge at 75.
    ui::Window window = ui::openWindow(left, 10, 75, 14, attr, c.borderStyle, title);
    // Leaves the corner at column 75 intact: with left 5 the text may fill columns 6 to 74, which
    // is 74 - 5 = 69 characters.
    if (!edgeText.empty()) ui::writeText(left + 1, 10, attr, ui::cutTo(edgeText, 74 - left));
    ui::writeText(7, 14, attr, "ESC to Abort");
    ui::LineInput field;
    field.column = 7;
    field.row = 12;
    field.width = kFieldWidth;
    field.capacity = kFieldWidth;
    field.attr = ui::attr(c.fieldInputForeground, c.fieldInputBackground);
    field.upperCase = true;
    field.firstKeyReplaces = true;  // a new name is typed over the proposal
    field.endKeys = ui::kEndEnter | ui::kEndEsc;
    const ui::InputResult r = ui::inputLine(field, ui::upperCase(initial));
    ui::closeWindow(window);
    // Only ESC gives nullopt; a name left empty comes back as an empty string for the caller to
    // judge.
    if (r.endKey == ui::key::Esc) return std::nullopt;
    return ui::trim(r.text);
}

// The division drops a remainder, and a text at least two characters wider than the screen gives a
// negative column.
int centredColumn(std::string_view text) { return (ui::kColumns - static_cast<int>(text.size())) / 2; }

void leaveMouseToTerminal(bool leave) {
    static int depth = 0;
    if (leave) {
        // Only the step from 0 to 1 switches the mouse off and only the step back to 0 switches it
        // on: in true, true, false, false the first and last calls act. A false with no matching
        // true is ignored.
        if (depth++ == 0) ui::terminal::setMouseReporting(false);
    } else if (depth > 0 && --depth == 0) {
        ui::terminal::setMouseReporting(true);
    }
}

}  // namespace halverin
