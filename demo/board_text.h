#pragma once
// What the demo board shows and offers: its welcome screen (ANSI in code page
// 437), its messages and the files of its file area.
#include <string>
#include <vector>

namespace board {

inline constexpr const char* kPassword = "DEMO";

// The whole welcome screen, sent in one write as a real board sends its first screen.
std::string welcomeScreen();

struct Message {
    const char* from;
    const char* subject;
    const char* text;  // lines separated by '\n'
};
const std::vector<Message>& messages();

struct OfferedFile {
    const char* name;
    const char* description;
    std::string data;
};
// The files a new file area starts with (the same bytes every time).
std::vector<OfferedFile> offeredFiles();

// Text in UTF-8 with box and block characters, as code page 437 bytes.
std::string cp437(const std::string& utf8);

}  // namespace board
