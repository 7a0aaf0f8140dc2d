/*
 * Builds new strings from views for fixed-width text: trimming, case, padding, cutting, centring,
 * numbers and English dates. Inputs are never changed, and widths count bytes, so one character
 * must be one byte for columns to line up. The fitting helpers rest on each other: fitTo cuts and
 * then pads, and numberToText pads through padLeft. Only textToNumber reports failure; the name
 * lookups answer an unknown index with an empty view.
 */
#include "ui/text.h"

#include <charconv>

namespace ui {
namespace {

// Tabs and line breaks are not blanks here, so trimming keeps them.
bool isBlank(char c) { return c == ' ' || c == '\0'; }

}  // namespace

std::string trimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return std::string(s.substr(i));
}

std::string trimRight(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && isBlank(s[n - 1])) --n;
    return std::string(s.substr(0, n));
}

// The string from trimRight lives until the whole expression ends, so the view trimLeft takes of
// it stays valid.
std::string trim(std::string_view s) { return trimLeft(trimRight(s)); }

std::string withoutNuls(std::string_view s) {
    std::string out(s);
    std::erase(out, '\0');
    return out;
}

// Plain ASCII ranges, independent of the locale: bytes above 127 pass through unchanged.
std::string upperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string padRight(std::string_view s, std::size_t width, char fill) {
    std::string out(s);
    if (out.size() < width) out.append(width - out.size(), fill);
    return out;
}

std::string padLeft(std::string_view s, std::size_t width, char fill) {
    std::string out;
    // The test also keeps the unsigned subtraction from wrapping when s is longer than width.
    if (s.size() < width) out.assign(width - s.size(), fill);
    out.append(s);
    return out;
}

std::string cutTo(std::string_view s, std::size_t width) { return std::string(s.substr(0, std::min(width, s.size()))); }

std::string fitTo(std::string_view s, std::size_t width, char fill) { return padRight(cutTo(s, width), width, fill); }

std::string centreIn(std::string_view s, std::size_t width, char fill) {
    if (s.size() >= width) return cutTo(s, width);
    // An odd blank goes to the right: 3 characters in width 10 get 3 before and 4 after.
    std::size_t before = (width - s.size()) / 2;
    std::string out(before, fill);
    out.append(s);
    out.append(width - out.size(), fill);
    return out;
}

std::string repeatChar(char c, std::size_t count) { return std::string(count, c); }

std::string numberToText(long long value, std::size_t width, char fill) {
    std::string digits = std::to_string(value);
    // -7 in width 4 becomes "-" and "7" padded to 3, giving "-007".
    if (fill == '0' && value < 0 && digits.size() < width)  // zeros go after the sign
        return "-" + padLeft(digits.substr(1), width - 1, '0');
    return padLeft(digits, width, fill);
}

bool textToNumber(std::string_view s, long long& value) {
    std::string t = trim(s);
    std::string_view v = t;
    // std::from_chars accepts a minus sign but no plus.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return false;
    long long parsed = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
    // "12a" stops before the end and an overflowing number sets ec; either way value keeps its old
    // content.
    if (ec != std::errc{} || end != v.data() + v.size()) return false;
    value = parsed;
    return true;
}

std::string_view dayName(int dayOfWeek) {
    static constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
    return dayOfWeek >= 0 && dayOfWeek < 7 ? kDays[dayOfWeek] : std::string_view{};
}

std::string_view monthName(int month) {
    static constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                                   "July",    "August",   "September", "October", "November", "December"};
    return month >= 1 && month <= 12 ? kMonths[month - 1] : std::string_view{};
}

std::string longDateText(const pc::clock::Date& date) {
    std::string out(dayName(date.dayOfWeek));
    out += ' ';
    out += monthName(date.month);
    out += ' ';
    out += std::to_string(date.day);
    out += ", ";
    out += std::to_string(date.year);
    return out;
}

}  // namespace ui
