#pragma once
// The file picker: a framed list of the files matching a mask in a directory,
// with its sub-directories to move through.
#include <optional>
#include <string>
#include <string_view>

#include "ui/video.h"

namespace ui {

struct FilePicker {
    std::string title{};
    std::string directory = ".";
    std::string mask = "*.*";
    int left = 0;  // 0: centred
    int top = 0;
    int visibleRows = 12;
    int borderStyle = 1;
    Attr frameAttr = attr(0, 7);
    Attr itemAttr = attr(0, 7);
    Attr barAttr = attr(15, 1);
    bool allowDirectories = true;  // directories are listed as NAME\ and can be entered
};

// The full path of the chosen file, or nullopt when left with ESC.
std::optional<std::string> pickFile(const FilePicker& picker);

// DOS mask rules, case-blind: name and extension parts, '*' ends a part, '?' any one character.
bool maskMatches(std::string_view mask, std::string_view fileName);

}  // namespace ui
