#pragma once
// The environment block: a fixed-size run of NUL-terminated strings
// "NAME=value" followed by an empty string, as DOS keeps it. Built from the
// process environment with room to spare; children get it as their
// environment. Names are compared byte for byte (callers upper-case them
// where DOS did).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

struct EnvironmentBlock {
    std::vector<char> bytes;  // fixed size; all NUL after the final empty string
};

inline constexpr std::size_t kEnvironmentSpareBytes = 4096;

// From the process environment (environ), sized to hold it plus spareBytes.
EnvironmentBlock makeEnvironmentBlock(std::size_t spareBytes = kEnvironmentSpareBytes);
// From explicit strings (tests); strings without "=" are skipped, as are
// strings that do not fit.
EnvironmentBlock makeEnvironmentBlock(const std::vector<std::string>& strings, std::size_t sizeBytes);

// The program's own block, built from environ at first use.
EnvironmentBlock& programEnvironment();

// Bytes used: every string with its NUL, not counting the final empty string.
std::size_t usedBytes(const EnvironmentBlock& block);
// The value of the first string "name=..."; empty when absent. found tells
// absent from empty.
std::string getValue(const EnvironmentBlock& block, std::string_view name, bool* found = nullptr);
// Replaces or adds "name=value"; an empty value removes the variable. False,
// with the block unchanged, when the name is empty or holds "=" or NUL, the
// value holds NUL, or the new string does not fit (the final empty string
// always keeps its byte).
bool setValue(EnvironmentBlock& block, std::string_view name, std::string_view value);
bool removeValue(EnvironmentBlock& block, std::string_view name);
// The strings in order ("NAME=value"), for execve.
std::vector<std::string> strings(const EnvironmentBlock& block);

}  // namespace pc::dos
