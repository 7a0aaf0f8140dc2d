/*
 * Checks the fixed-capacity text type, the string, number and date helpers, and the conversion
 * between code page 437 and UTF-8. The tests share no state: they compare results with literal
 * values, which also pin down what too long, malformed or out-of-range input gives.
 */
#include "ui/text.h"

#include <gtest/gtest.h>

#include "ui/cp437.h"

namespace ui {
namespace {

TEST(TextTest, CutsSilentlyAndStoresLengthFirst) {
    Text<5> t = "HALVERIN";
    EXPECT_EQ(t, "HALVE");
    t += "XY";
    EXPECT_EQ(t.view(), "HALVE");
    t = "AB";
    t += 'C';
    EXPECT_EQ(t.str(), "ABC");
    std::array<std::uint8_t, 6> bytes{};
    t.encode(bytes);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{3, 'A', 'B', 'C', 0, 0}));
    // The length byte claims 200 characters where the capacity is 5, so decoding stops at 5.
    const std::array<std::uint8_t, 6> overlong{200, 'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(Text<5>::decode(overlong), "abcde");
    static_assert(Text<67>::kStoredSize == 68);
}

TEST(TextTest, StringHelpers) {
    EXPECT_EQ(trim(std::string("  a b \0\0", 8)), "a b");
    EXPECT_EQ(trimLeft("  x "), "x ");
    EXPECT_EQ(upperCase("abz{} Ä"), "ABZ{} Ä");
    EXPECT_EQ(lowerCase("ABC1"), "abc1");
    EXPECT_EQ(padRight("abc", 2), "abc");
    EXPECT_EQ(padLeft("7", 3, '0'), "007");
    EXPECT_EQ(fitTo("abcdef", 4), "abcd");
    EXPECT_EQ(fitTo("ab", 4, '.'), "ab..");
    EXPECT_EQ(centreIn("ab", 5), " ab  ");
    EXPECT_EQ(numberToText(7, 2, '0'), "07");
    // The sign uses up one of the three places and the zeros go after it.
    EXPECT_EQ(numberToText(-7, 3, '0'), "-07");
    EXPECT_EQ(numberToText(-12345), "-12345");
    long long v = 0;
    EXPECT_TRUE(textToNumber(" +42 ", v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(textToNumber("-3", v));
    EXPECT_EQ(v, -3);
    for (const char* bad : {"", " ", "4x", "99999999999999999999", "--1"}) EXPECT_FALSE(textToNumber(bad, v)) << bad;
}

TEST(TextTest, EnglishDates) {
    EXPECT_EQ(longDateText(pc::clock::Date{1992, 12, 21, 1}), "Monday December 21, 1992");
    EXPECT_EQ(dayName(6), "Saturday");
    EXPECT_EQ(monthName(13), "");
}

TEST(Cp437Test, RoundTripsEveryCode) {
    for (int code = 1; code < 255; ++code) {
        std::string one(1, static_cast<char>(code));
        EXPECT_EQ(utf8ToCp437(cp437ToUtf8(one)), one) << code;
    }
    EXPECT_EQ(cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
    // The euro sign has no code in the page and a lone 0xFF is not valid UTF-8, so each becomes
    // one question mark.
    EXPECT_EQ(utf8ToCp437("é€\xFF"), "\x82??");
}

}  // namespace
}  // namespace ui
