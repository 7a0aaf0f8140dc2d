/*
 * Chooses a short reply to an unexpected prompt by testing its text against a fixed list of rules.
 * guessSmartAnswer finds the row to judge on the screen and smartAnswerFor judges it. The first
 * rule that matches wins, so their order is part of the behaviour, and text that matches none gets
 * Enter.
 */
#include "halverin/script/smart_answer.h"

#include <bitset>

#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr std::string_view kEnter = "\r";
constexpr std::string_view kYes = "Y\r";
constexpr std::string_view kNo = "N\r";
constexpr std::string_view kEscTwice = "\x1b\x1b";

bool contains(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

// Letters standing inside brackets; a bracket left open counts to the line's end.
std::bitset<26> bracketedLetters(std::string_view line) {
    std::bitset<26> letters;
    bool inside = false;
    for (char c : line) {
        // Brackets need not pair by kind: in "(A) [B) G]" the second ')' ends the stretch, leaving
        // A and B.
        if (c == '(' || c == '[' || c == '{') inside = true;
        else if (c == ')' || c == ']' || c == '}') inside = false;
        else if (inside && c >= 'A' && c <= 'Z') letters.set(static_cast<std::size_t>(c - 'A'));
    }
    return letters;
}

std::string answer(std::string_view text) { return std::string(text); }

}  // namespace

std::string smartAnswerFor(std::string_view questionLine) {
    // Upper-casing here lets the rules below and bracketedLetters compare capitals only.
    const std::string line = ui::upperCase(ui::trim(questionLine));
    if (line.empty()) return answer(kEnter);
    if (contains(line, "DO YOU WISH TO RECEIVE THESE MESSAGES")) return answer(kYes);
    if (contains(line, "Y/N")) return answer(kNo);
    if (contains(line, "ESC") && contains(line, "TWICE")) return answer(kEscTwice);
    if (contains(line, "PRESS") && (contains(line, "ENTER") || contains(line, "RETURN"))) return answer(kEnter);
    const std::bitset<26> offered = bracketedLetters(line);
    // The order here decides, not the order on the line: "(Q)uit [N]ext" gives N.
    for (char letter : {'N', 'Q', 'G', 'S'}) {
        if (offered.test(static_cast<std::size_t>(letter - 'A'))) return std::string(1, letter) + "\r";
    }
    if (contains(line, "MORE") || contains(line, "CONTINUE")) return answer(kNo);
    if (contains(line, "QMAIL COMMAND")) return answer(kNo);
    return answer(kEnter);
}

std::string guessSmartAnswer() {
    for (int row = ui::cursor().row; row >= 1; --row) {
        const std::string line = ui::trim(ui::rowText(row));
        if (!line.empty()) return smartAnswerFor(line);
    }
    return answer(kEnter);
}

}  // namespace halverin
