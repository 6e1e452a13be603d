#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <stdexcept>

#include "base/StringUtils.h"

using testing::ElementsAre;

TEST(Format, SizesTheTextExactly) {
    EXPECT_EQ(Base::Format("%d items", 3), "3 items");
    const char* empty = "";
    EXPECT_EQ(Base::Format(empty, 0), "");
    for (int length : {15, 16, 17, 300}) {
        const std::string text = Base::Format("%0*d", length, 7);
        EXPECT_EQ(text.size(), static_cast<size_t>(length));
        EXPECT_EQ(text.back(), '7');
        EXPECT_EQ(text.find('\0'), std::string::npos);
    }
    EXPECT_EQ(Base::Format("%s|%i|%u|%hu|%llu|%zu|%f|%.2f", "a", -1, 2u,
                           static_cast<unsigned short>(3), 4ull, size_t{5}, 1.5, 2.345),
              "a|-1|2|3|4|5|1.500000|2.35");
}

TEST(Format, ReportsFormatterErrors) {
    const wchar_t unencodable[] = {static_cast<wchar_t>(0xD800), 0};  // a lone surrogate
    try {
        Base::Format("%ls", unencodable);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error during formatting.");
    }
}

TEST(Hash, CountsBytesAsSigned) {
    EXPECT_EQ(Base::Hash(""), 37u);
    EXPECT_EQ(Base::Hash("abc"), 1235186391u);
    EXPECT_EQ(Base::Hash("\xE9"), 4294604908u);
}

TEST(CaseMapping, ChangesAsciiLettersOnly) {
    const std::string mixed = "Tray 7 MM";
    EXPECT_EQ(Base::Lowercase(mixed), "tray 7 mm");
    EXPECT_EQ(mixed, "Tray 7 MM");
    EXPECT_EQ(Base::Lowercase(std::string_view("ABC")), "abc");
    EXPECT_EQ(Base::Uppercase("gr\xC3\xBC\xC3\x9F"
                              "e"),
              "GR\xC3\xBC\xC3\x9F"
              "E");
    EXPECT_EQ(Base::Uppercase(std::string_view("x1y")), "X1Y");
}

TEST(ReplaceString, ReplacesLeftToRightWithoutRescanning) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    for (const Case& c : {Case{"aaaa", "aa", "b", "bb"}, Case{"abc", "x", "y", "abc"},
                          Case{"aXa", "a", "aa", "aaXaa"}, Case{"a.b.c", ".", "..", "a..b..c"},
                          Case{"abc", "", "x", "abc"}, Case{"abc", "", "", "abc"},
                          Case{"", "a", "b", ""}, Case{"abcabc", "abc", "", ""}}) {
        EXPECT_EQ(Base::ReplaceString(c.text, c.pattern, c.replacement), c.expected)
            << c.text << " / " << c.pattern;
    }
}

TEST(Split, KeepsEveryPiece) {
    EXPECT_THAT(Base::Split("a,b,,c,", ','), ElementsAre("a", "b", "", "c", ""));
    EXPECT_THAT(Base::Split(",a", ','), ElementsAre("", "a"));
    EXPECT_THAT(Base::Split("abc", ','), ElementsAre("abc"));
    EXPECT_THAT(Base::Split("", ','), ElementsAre(""));
}
