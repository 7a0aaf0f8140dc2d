#pragma once
// Texts of fixed capacity, cut silently on assignment, stored in files as
// N + 1 bytes (length first); string and English date helpers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pc/core/clock.h"

namespace ui {

template <std::size_t N>
struct Text {
    static_assert(N >= 1 && N <= 255, "the length byte holds 0-255");
    static constexpr std::size_t kCapacity = N;
    static constexpr std::size_t kStoredSize = N + 1;

    std::uint8_t length = 0;
    std::array<char, N> chars{};

    Text() = default;
    Text(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose, as the texts it stands for
    Text(const char* s) { assign(s); }       // NOLINT

    Text& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    Text& operator=(const char* s) {
        assign(s);
        return *this;
    }
    void assign(std::string_view s) {
        length = static_cast<std::uint8_t>(std::min(s.size(), N));
        std::copy_n(s.data(), length, chars.data());
        std::fill(chars.begin() + length, chars.end(), '\0');
    }
    Text& operator+=(std::string_view s) {
        std::string joined(view());
        joined.append(s);
        assign(joined);
        return *this;
    }
    Text& operator+=(char c) { return *this += std::string_view(&c, 1); }

    std::string_view view() const { return std::string_view(chars.data(), length); }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT
    std::size_t size() const { return length; }
    bool empty() const { return length == 0; }
    static constexpr std::size_t capacity() { return N; }
    char operator[](std::size_t i) const { return i < length ? chars[i] : '\0'; }

    bool operator==(const Text& other) const { return view() == other.view(); }
    bool operator==(std::string_view s) const { return view() == s; }
    bool operator==(const char* s) const { return view() == std::string_view(s); }

    // N + 1 bytes: the length, then the characters (unused ones NUL).
    void encode(std::span<std::uint8_t, N + 1> out) const {
        out[0] = length;
        for (std::size_t i = 0; i < N; ++i) out[i + 1] = i < length ? static_cast<std::uint8_t>(chars[i]) : 0;
    }
    // A length byte above N is read as N.
    static Text decode(std::span<const std::uint8_t, N + 1> in) {
        Text t;
        std::size_t len = std::min<std::size_t>(in[0], N);
        std::string s(len, '\0');
        for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>(in[i + 1]);
        t.assign(s);
        return t;
    }
};

// ---- string helpers ----
std::string trimLeft(std::string_view s);   // blanks (and NULs) removed
std::string trimRight(std::string_view s);
std::string trim(std::string_view s);
std::string upperCase(std::string_view s);  // a-z only
std::string withoutNuls(std::string_view s);  // every NUL removed
std::string lowerCase(std::string_view s);
std::string padRight(std::string_view s, std::size_t width, char fill = ' ');  // never cuts
std::string padLeft(std::string_view s, std::size_t width, char fill = ' ');
std::string cutTo(std::string_view s, std::size_t width);
// Pads or cuts to exactly width.
std::string fitTo(std::string_view s, std::size_t width, char fill = ' ');
std::string centreIn(std::string_view s, std::size_t width, char fill = ' ');
std::string repeatChar(char c, std::size_t count);
// Decimal; width > 0 pads on the left with fill ("7" -> "07" with width 2, fill '0').
std::string numberToText(long long value, std::size_t width = 0, char fill = ' ');
// Whole decimal number with optional sign and surrounding blanks; false when it is not one.
bool textToNumber(std::string_view s, long long& value);

// ---- dates (English) ----
std::string_view dayName(int dayOfWeek);  // 0 = Sunday
std::string_view monthName(int month);    // 1 = January
// "Monday December 21, 1992"
std::string longDateText(const pc::clock::Date& date);

}  // namespace ui
