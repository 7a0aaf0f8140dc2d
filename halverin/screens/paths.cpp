/*
 * Turns typed paths into full ones with a uniform ending. normalisePaths settles the program path
 * first, because the defaults of the other four are built on it. Typed fields go through full, and
 * one of the two separator helpers then gives each path its ending.
 */
#include "halverin/screens/paths.h"

namespace halverin {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A relative path taken from the current directory (which ends in "/").
std::string full(std::string_view path, std::string_view currentDirectory) {
    if (path.empty() || isSeparator(path.front())) return std::string(path);
    std::string joined = withSeparator(currentDirectory);
    while (path.substr(0, 2) == "./" || path.substr(0, 2) == ".\\") path.remove_prefix(2);
    // With "/home/h/" as the current directory, "./FILES" becomes "/home/h/FILES" and "." the
    // directory itself.
    if (path == ".") path = {};
    joined += path;
    return joined;
}

}  // namespace

std::string withoutSeparator(std::string_view path) {
    while (path.size() > 1 && isSeparator(path.back())) path.remove_suffix(1);  // "/" stays
    return std::string(path);
}

std::string withSeparator(std::string_view path) {
    std::string s = withoutSeparator(path);
    // The root already ends in its separator; another would make it "//".
    if (s != "/") s += '/';
    return s;
}

PathSet normalisePaths(const PathSet& typed, std::string_view currentDirectory) {
    PathSet p;
    p.program = withSeparator(typed.program.empty() ? std::string(currentDirectory)
                                                    : full(typed.program, currentDirectory));
    auto orDefault = [&](const std::string& value, const char* name) {
        return value.empty() ? p.program + name : full(value, currentDirectory);
    };
    p.upload = withoutSeparator(orDefault(typed.upload, "UPLOAD"));
    p.download = withoutSeparator(orDefault(typed.download, "DOWNLOAD"));
    p.protocol = withSeparator(orDefault(typed.protocol, "PROTOCOL/"));
    p.script = withSeparator(orDefault(typed.script, "SCRIPTS/"));
    return p;
}

}  // namespace halverin
