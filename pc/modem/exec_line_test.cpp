/*
 * Runs splitCommandWords over a table of commands and compares the words, each put in brackets,
 * with the expected text.
 */
#include "pc/modem/exec_line.h"

#include <gtest/gtest.h>

namespace pc::modem {
namespace {

// The brackets make empty words and blanks within words visible: two empty words show as [][].
std::string show(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += "[" + w + "]";
    return out;
}

TEST(ExecWords, BlanksSplitQuotesGroupBackslashEscapes) {
    struct Case {
        const char* command;
        const char* words;  // "error" when refused
    };
    const Case cases[] = {
        {"ssh -t me@host", "[ssh][-t][me@host]"},
        {"  /bin/bash\t-l  ", "[/bin/bash][-l]"},
        {"sh -c 'echo $HOME; ls'", "[sh][-c][echo $HOME; ls]"},
        {"prog \"two words\" x\"y z\"w", "[prog][two words][xy zw]"},
        {"prog my\\ file a\\\"b", "[prog][my file][a\"b]"},
        {"prog 'it''s' \"say \\\"hi\\\"\"", "[prog][its][say \"hi\"]"},
        {"prog 'back\\slash'", "[prog][back\\slash]"},  // plain inside single quotes
        {"prog \"\" ''", "[prog][][]"},                   // empty words kept
        {"prog \"it's\" 'say \"x\"'", "[prog][it's][say \"x\"]"},
        {"prog 'open", "error"},
        {"prog \"open", "error"},
        {"prog end\\", "error"},
        {"   ", "error"},
        {"", "error"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string error;
        const bool ok = splitCommandWords(c.command, words, error);
        // A refused command compares as "error", which cannot be mistaken for a list in brackets.
        EXPECT_EQ(ok ? show(words) : "error", c.words) << c.command;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << c.command;
        }
    }
}

}  // namespace
}  // namespace pc::modem
