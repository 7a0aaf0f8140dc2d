#pragma once
// The rules of the paths screen: empty fields filled from the current
// directory, trailing separators, relative paths made full.
#include <string>
#include <string_view>

namespace halverin {

struct PathSet {
    std::string program;
    std::string upload;
    std::string download;
    std::string protocol;
    std::string script;
};

// Trailing "/" (and "\") removed, the root "/" kept; withSeparator adds exactly one.
std::string withoutSeparator(std::string_view path);
std::string withSeparator(std::string_view path);

// In order: an empty program path becomes currentDirectory (ending in "/");
// empty upload, download, protocol and script paths become the program path
// followed by UPLOAD, DOWNLOAD, PROTOCOL/ and SCRIPTS/; program, protocol
// and script end in one "/", upload and download in none. A relative path
// is taken from currentDirectory.
PathSet normalisePaths(const PathSet& typed, std::string_view currentDirectory);

}  // namespace halverin
