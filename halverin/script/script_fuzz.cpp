// Random script lines and screen text through the script's text rules: no
// crash, arguments within the modem text's 255 characters, answers always
// one of the seven, prompts never holding a digit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/script/learning.h"
#include "halverin/script/script.h"
#include "halverin/script/smart_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the user's name, the second the password, the rest the line.
    const std::size_t first = input.find('\n');
    const std::size_t second = first == std::string_view::npos ? first : input.find('\n', first + 1);
    if (second == std::string_view::npos) return 0;
    halverin::configuration.userName = input.substr(0, first);
    halverin::session.currentPassword = std::string(input.substr(first + 1, std::min<std::size_t>(second - first - 1, 15)));
    const std::string_view line = input.substr(second + 1);

    (void)halverin::commandOfLine(line);
    for (bool keep : {false, true}) {
        if (halverin::processArgument(line, keep).size() > 255) std::abort();
    }
    const std::string answer = halverin::smartAnswerFor(line);
    if (answer != "\r" && answer != "Y\r" && answer != "N\r" && answer != "\x1b\x1b" && answer != "Q\r" &&
        answer != "G\r" && answer != "S\r") {
        std::abort();
    }
    const std::string prompt = halverin::longestDigitFreePart(line);
    if (prompt.empty() || prompt.find_first_of("0123456789") != std::string::npos) std::abort();
    (void)halverin::hideIdentity(line);
    return 0;
}
