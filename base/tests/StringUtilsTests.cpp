/*
 * Calls Base's string helpers with chosen inputs and checks the exact output: printf-style
 * formatting and its error path, hashing, ASCII case mapping, replacement, splitting, repair to
 * valid UTF-8, and cutting long text and lists short. Repaired and excerpted results are also
 * checked with IsValidUtf8.
 */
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
    // Widths around 16 and far beyond must give exactly that many characters with no trailing NUL;
    // width 15 gives fourteen zeros and then the 7.
    for (int length : {15, 16, 17, 300}) {
        const std::string text = Base::Format("%0*d", length, 7);
        EXPECT_EQ(text.size(), static_cast<size_t>(length));
        EXPECT_EQ(text.back(), '7');
        EXPECT_EQ(text.find('\0'), std::string::npos);
    }
    // Each argument must be read at its own size, or every later one would come out wrong.
    EXPECT_EQ(Base::Format("%s|%i|%u|%hu|%llu|%zu|%f|%.2f", "a", -1, 2u,
                           static_cast<unsigned short>(3), 4ull, size_t{5}, 1.5, 2.345),
              "a|-1|2|3|4|5|1.500000|2.35");
}

TEST(Format, ReportsFormatterErrors) {
    // A lone surrogate has no multibyte form, so the conversion fails and Format must throw.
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
    // A byte above 0x7F fixes how non-ASCII bytes enter the hash.
    EXPECT_EQ(Base::Hash("\xE9"), 4294604908u);
}

TEST(CaseMapping, ChangesAsciiLettersOnly) {
    const std::string mixed = "Tray 7 MM";
    EXPECT_EQ(Base::Lowercase(mixed), "tray 7 mm");
    // The argument is left as it was.
    EXPECT_EQ(mixed, "Tray 7 MM");
    EXPECT_EQ(Base::Lowercase(std::string_view("ABC")), "abc");
    // Only ASCII letters change; the UTF-8 bytes of the accented letters pass through.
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
    // Matches do not overlap (aaaa gives bb), and the search resumes after each inserted
    // replacement, so aXa with a to aa gives aaXaa instead of growing again. An empty pattern
    // changes nothing.
    for (const Case& c : {Case{"aaaa", "aa", "b", "bb"}, Case{"abc", "x", "y", "abc"},
                          Case{"aXa", "a", "aa", "aaXaa"}, Case{"a.b.c", ".", "..", "a..b..c"},
                          Case{"abc", "", "x", "abc"}, Case{"abc", "", "", "abc"},
                          Case{"", "a", "b", ""}, Case{"abcabc", "abc", "", ""}}) {
        EXPECT_EQ(Base::ReplaceString(c.text, c.pattern, c.replacement), c.expected)
            << c.text << " / " << c.pattern;
    }
}

TEST(Split, KeepsEveryPiece) {
    // Separators at either end or side by side yield empty pieces: four separators, five pieces.
    EXPECT_THAT(Base::Split("a,b,,c,", ','), ElementsAre("a", "b", "", "c", ""));
    EXPECT_THAT(Base::Split(",a", ','), ElementsAre("", "a"));
    EXPECT_THAT(Base::Split("abc", ','), ElementsAre("abc"));
    EXPECT_THAT(Base::Split("", ','), ElementsAre(""));
}

TEST(ToValidUtf8, KeepsUtf8AndDecodesSingleByteText) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Well-formed UTF-8 stays, except that U+FFFE and controls other than tab become U+FFFD;
    // surrogates, overlong forms and cut sequences are not taken as UTF-8, and their bytes are
    // read one by one as single-byte characters.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},  // UTF-8 stays as it is
        {"caf\xE9", "caf\xC3\xA9"},      // Latin-1 e acute
        {"\x80 5", "\xE2\x82\xAC 5"},    // Windows-1252 euro sign
        {"a\xEF\xBF\xBE"
         "b",
         "a\xEF\xBF\xBD"
         "b"},  // U+FFFE, not an XML character
        {"a\x01"
         "b",
         "a\xEF\xBF\xBD"
         "b"},  // a C0 control
        {"tab\there", "tab\there"},
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // an encoded surrogate (CESU)
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                  // an overlong form
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},          // beyond the basic plane
        {"cut\xE2\x82", "cut\xC3\xA2\xE2\x80\x9A"},        // a sequence cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string result = Base::ToValidUtf8(c.input);
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(Base::IsValidUtf8(result));
        // The U+FFFE and control inputs come back changed, so IsValidUtf8 must reject them
        // although their bytes are well-formed.
        EXPECT_EQ(Base::IsValidUtf8(c.input), c.input == c.expected);
    }
}

TEST(Excerpt, QuotesShortTextWholeAndCutsLongText) {
    EXPECT_EQ(Base::Excerpt("1 0 0"), "1 0 0");
    EXPECT_EQ(Base::Excerpt("line\nbreak"), "line?break");
    const std::string huge(3'000'000, '7');
    const std::string excerpt = Base::Excerpt(huge);
    // Long text keeps its first kExcerptBytes bytes, then names its full size.
    EXPECT_EQ(excerpt, std::string(Base::kExcerptBytes, '7') + "... (3000000 bytes, cut)");
    // A cut never splits a multi-byte character.
    std::string accents;
    for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
    // A 5-byte limit would end inside the third character, so the cut falls back to 4 bytes while
    // the size still reports all 200.
    const std::string cutAccents = Base::Excerpt(accents, 5);
    EXPECT_EQ(cutAccents, "\xC3\xA9\xC3\xA9... (200 bytes, cut)");
    EXPECT_TRUE(Base::IsValidUtf8(cutAccents));
}

TEST(ExcerptList, ListsAtMostMaxItemsEachCutAndCountsTheRest) {
    const std::string huge(1 << 20, 'n');
    const std::string cut = std::string(Base::kExcerptBytes, 'n') + "... (1048576 bytes, cut)";
    struct Case {
        std::vector<std::string> items;
        size_t maxItems;
        const char* separator;
        const char* quote;
        std::string expected;
    };
    // Items past maxItems are only counted, and each listed one is cut as Excerpt cuts it; with a
    // newline separator the count takes its own line.
    const Case cases[] = {
        {{}, 3, ", ", "\"", ""},
        {{"a", "b", "c"}, 3, ", ", "\"", "\"a\", \"b\", \"c\""},
        {{"a", "b", "c", "d", "e"}, 2, ", ", "\"", "\"a\", \"b\" and 3 more"},
        {{"a", huge, "c"}, 2, ", ", "\"", "\"a\", \"" + cut + "\" and 1 more"},
        // One item a line: the count takes a line of its own.
        {{"a", "b", "c"}, 2, "\n", "", "a\nb\nand 1 more"},
        {{"a", "b"}, 0, ", ", "\"", "and 2 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Base::ExcerptList(c.items, c.maxItems, c.separator, c.quote), c.expected);
    }
    // However many names, however long: a message of a few lines.
    const std::vector<std::string> many(20000, std::string(200, 'n'));
    const std::string list = Base::ExcerptList(many);
    // By default ten items are listed (20000 less 19990), and each 200-byte name must be shortened
    // too, since ten in full would already pass 2000 bytes.
    EXPECT_LT(list.size(), 2000u);
    EXPECT_EQ(list.substr(list.size() - 15), " and 19990 more");
}
