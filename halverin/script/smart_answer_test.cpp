/*
 * Checks the choice of answer in two steps: first from a line passed straight to smartAnswerFor,
 * then from rows written to the screen, where guessSmartAnswer has to find the line itself. The
 * second test leaves the rules to the first and concentrates on which row is picked.
 */
#include "halverin/script/smart_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/video.h"

namespace halverin {
namespace {

// Several lines match more than one rule, so moving a rule can break a case: "Press ENTER to
// continue" would get N instead of Enter if CONTINUE were tested before PRESS.
TEST(SmartAnswer, RulesInTheirOrder) {
    struct Case {
        std::string_view line;
        std::string_view answer;
    };
    const Case cases[] = {
        {"Do you wish to receive these messages (Y/n)?", "Y\r"},  // rule 1 before Y/N
        {"Read new mail now (Y/N)?", "N\r"},
        {"continue? y/n", "N\r"},                               // any case
        {"Press ESC twice to return to the menu", "\x1b\x1b"},  // before PRESS ... ENTER
        {"Press <ESC> twice or ENTER", "\x1b\x1b"},
        {"Press ENTER to continue", "\r"},                      // before MORE/CONTINUE
        {"Press RETURN", "\r"},
        {"Press any key", "\r"},                                 // PRESS alone: no rule
        {"[R]ead [N]ext [Q]uit", "N\r"},
        {"(Q)uit, (G)oodbye", "Q\r"},
        {"{G}oodbye or {S}can", "G\r"},
        {"[S]can messages", "S\r"},
        {"[r]ead (a)gain", "\r"},                                // R and A only
        {"[R]eread - More", "N\r"},
        {"[R]eread - continue", "N\r"},
        {"QMAIL Command (R)ead:", "N\r"},
        {"Main menu (D)ownload", "\r"},
        {"Choose [A,B,n", "N\r"},                                // an unclosed bracket counts to the end
        {"N) new  Q) quit", "\r"},                               // letters outside brackets do not count
        {"(A) [B) G] n", "\r"},                                  // a closing bracket of either kind ends the stretch
        {"(NQ)", "N\r"},
        {"[ ] 123 [#]", "\r"},
        {"", "\r"},
    };
    for (const Case& c : cases) EXPECT_EQ(smartAnswerFor(c.line), c.answer) << c.line;
}

// With text on row 5 and the cursor on row 9, rows 9 to 6 are blank and passed over. With the
// cursor on row 5, the Y/N on row 8 is ignored and row 3 answers.
TEST(SmartAnswer, QuestionLineIsTheNearestRowWithTextFromTheCursorUp) {
    struct Case {
        std::string_view name;
        std::vector<std::pair<int, std::string_view>> rows;
        int cursorRow;
        std::string_view answer;
    };
    const Case cases[] = {
        {"empty screen", {}, 12, "\r"},
        {"the cursor's row", {{5, "Any more (Y/N)?"}, {6, "  [Q]uit  "}}, 6, "Q\r"},
        {"blank rows below the question", {{5, "Any more (Y/N)?"}}, 9, "N\r"},
        {"rows below the cursor do not count", {{3, "[G]oodbye"}, {8, "Y/N"}}, 5, "G\r"},
        {"row 1", {{1, "   do you wish to receive these messages   "}}, 24, "Y\r"},
    };
    for (const Case& c : cases) {
        // The screen is shared between cases; a row left from the one before could be the nearest
        // with text.
        ui::resetVideo();
        for (const auto& [row, text] : c.rows) ui::writeText(1, row, 7, text);
        ui::setCursor(10, c.cursorRow);
        EXPECT_EQ(guessSmartAnswer(), c.answer) << c.name;
    }
}

}  // namespace
}  // namespace halverin
