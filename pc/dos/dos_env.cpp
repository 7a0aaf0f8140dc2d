/*
 * Keeps NAME=value strings packed end to end in one fixed-size buffer and reads, replaces and
 * removes them in place. Lookups have no index: they walk from the start and stop at the first
 * empty string. A change closes the gap left by the old string, appends the new one and clears the
 * rest, so that the walk still finds its end.
 */
#include "pc/dos/dos_env.h"

#include <algorithm>
#include <cstring>

extern char** environ;

namespace pc::dos {

namespace {

// Offsets of each string's start; the final empty string is not included.
std::vector<std::size_t> stringStarts(const EnvironmentBlock& block) {
    std::vector<std::size_t> starts;
    std::size_t i = 0;
    const std::size_t n = block.bytes.size();
    while (i < n && block.bytes[i] != '\0') {
        starts.push_back(i);
        while (i < n && block.bytes[i] != '\0') ++i;
        ++i;  // its NUL
    }
    return starts;
}

// The length is capped at the end of the buffer, so a string without its NUL is not read past it.
// The view points into the block and goes stale once the block changes.
std::string_view stringAt(const EnvironmentBlock& block, std::size_t start) {
    const char* p = block.bytes.data() + start;
    std::size_t len = ::strnlen(p, block.bytes.size() - start);
    return {p, len};
}

// Start offset of the string for name, or npos.
std::size_t find(const EnvironmentBlock& block, std::string_view name) {
    for (std::size_t start : stringStarts(block)) {
        std::string_view s = stringAt(block, start);
        // The length test comes first to keep s[name.size()] in range; the "=" test keeps PATH
        // from matching PATHEXT=x.
        if (s.size() > name.size() && s.substr(0, name.size()) == name && s[name.size()] == '=') return start;
    }
    return std::string_view::npos;
}

bool validName(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

EnvironmentBlock makeEnvironmentBlock(const std::vector<std::string>& strings, std::size_t sizeBytes) {
    EnvironmentBlock block;
    block.bytes.assign(std::max<std::size_t>(sizeBytes, 1), '\0');
    std::size_t used = 0;
    for (const std::string& s : strings) {
        // The search for "=" also screens out an empty string, on which front() would be
        // undefined.
        if (s.find('=') == std::string::npos || s.front() == '=' || s.find('\0') != std::string::npos) continue;
        // With 8 bytes, "A=1" takes 4; "B=2" would fill all 8 and is skipped, yet a later "C="
        // still fits at 4 + 3 = 7.
        if (used + s.size() + 1 >= block.bytes.size()) continue;  // keep the final empty string's byte
        std::memcpy(block.bytes.data() + used, s.data(), s.size());
        used += s.size() + 1;
    }
    return block;
}

EnvironmentBlock makeEnvironmentBlock(std::size_t spareBytes) {
    std::vector<std::string> all;
    // Starts at 1 for the final empty string.
    std::size_t total = 1;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        all.emplace_back(*e);
        total += all.back().size() + 1;
    }
    return makeEnvironmentBlock(all, total + spareBytes);
}

EnvironmentBlock& programEnvironment() {
    static EnvironmentBlock block = makeEnvironmentBlock();
    return block;
}

std::size_t usedBytes(const EnvironmentBlock& block) {
    std::size_t used = 0;
    for (std::size_t start : stringStarts(block)) used = start + stringAt(block, start).size() + 1;
    return used;
}

std::string getValue(const EnvironmentBlock& block, std::string_view name, bool* found) {
    if (found) *found = false;
    if (!validName(name)) return {};
    std::size_t start = find(block, name);
    if (start == std::string_view::npos) return {};
    if (found) *found = true;
    return std::string(stringAt(block, start).substr(name.size() + 1));
}

bool setValue(EnvironmentBlock& block, std::string_view name, std::string_view value) {
    if (!validName(name) || value.find('\0') != std::string_view::npos) return false;
    // In 16 bytes holding A=1 and BC=22 (10 used), setting A to 333 needs 10 - 4 + 6 + 1 = 13 and
    // fits; BC=22 then moves to the front and A=333 follows it.
    std::size_t used = usedBytes(block);
    std::size_t start = find(block, name);
    std::size_t oldBytes = start == std::string_view::npos ? 0 : stringAt(block, start).size() + 1;
    // An empty value adds nothing, which turns the steps below into a plain removal.
    std::size_t newBytes = value.empty() ? 0 : name.size() + 1 + value.size() + 1;
    // One byte stays for the final empty string.
    if (used - oldBytes + newBytes + 1 > block.bytes.size()) return false;
    char* b = block.bytes.data();
    if (start != std::string_view::npos) {
        std::memmove(b + start, b + start + oldBytes, used - start - oldBytes);
        used -= oldBytes;
    }
    if (!value.empty()) {
        std::memcpy(b + used, name.data(), name.size());
        b[used + name.size()] = '=';
        std::memcpy(b + used + name.size() + 1, value.data(), value.size());
        b[used + newBytes - 1] = '\0';
        used += newBytes;
    }
    // Moving strings down leaves old bytes behind them; unless cleared, the walk would take them
    // for further strings.
    std::fill(block.bytes.begin() + static_cast<std::ptrdiff_t>(used), block.bytes.end(), '\0');
    return true;
}

bool removeValue(EnvironmentBlock& block, std::string_view name) { return setValue(block, name, {}); }

std::vector<std::string> strings(const EnvironmentBlock& block) {
    std::vector<std::string> out;
    for (std::size_t start : stringStarts(block)) out.emplace_back(stringAt(block, start));
    return out;
}

}  // namespace pc::dos
