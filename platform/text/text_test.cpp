/*
 * Checks the text toolkit and the two srv_ conversions by their results at the edges: malformed
 * text, full buffers, extreme numbers and empty pieces. The tests share no state, so they can run
 * alone or in any order. Table-driven loops set a SCOPED_TRACE, so a failure names its case.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace qx::text {
namespace {

TEST(TextConvert, RoundTripsAcrossPlanes) {
    const std::u16string cases[] = {u"", u"plain", u"Gr\u00fc\u00dfe", u"\u20ac 5", u"\U0001F600 x"};
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c));
        // Reports on the wide-to-narrow step only; the way back is judged by the equality.
        bool replaced = false;
        EXPECT_EQ(FromUtf8(ToUtf8(c, &replaced)), c);
        EXPECT_FALSE(replaced);
    }
}

// A whole bad sequence yields one U+FFFD, not one per byte: the four bytes F4 90 80 80 become a
// single unit.
TEST(TextConvert, MalformedInputIsReplacedNotDropped) {
    struct Case {
        const char* name;
        std::string in;
        std::u16string want;
    } cases[] = {
        {"lone continuation", "a\x80z", u"a\uFFFDz"},       {"truncated sequence", "a\xE2\x82", u"a\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD"},          {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool replaced = false;
        EXPECT_EQ(FromUtf8(c.in, &replaced), c.want);
        EXPECT_TRUE(replaced);
    }
    bool replaced = false;
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800)), &replaced), "\xEF\xBF\xBD");
    EXPECT_TRUE(replaced);
}

TEST(TextCopy, BoundedCopyAlwaysTerminates) {
    // Filled without a NUL, so the terminator read back below must come from the copy.
    char16_t buf[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_TRUE(CopyBounded(buf, 4, u"abc"));
    EXPECT_EQ(std::u16string(buf), u"abc");
    // Four units and a terminator need five places, so only the first three are kept.
    EXPECT_FALSE(CopyBounded(buf, 4, u"abcd"));
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_FALSE(CopyBounded(buf, 0, u"a"));
    char nb[3];
    EXPECT_FALSE(CopyBounded(nb, sizeof nb, "xyz"));
    EXPECT_STREQ(nb, "xy");
    EXPECT_EQ(LengthBounded(u"abcdef", 3), 3u);
    EXPECT_EQ(Length(nullptr), 0u);
}

TEST(TextCompare, CaseInsensitiveCoversLatin1) {
    EXPECT_EQ(CompareNoCase(u"CN", u"cn"), 0);
    EXPECT_EQ(CompareNoCase(u"\u00c4rger", u"\u00e4RGER"), 0);
    // Without folding the sign would flip: 'a' (0x61) sorts after 'A' (0x41).
    EXPECT_LT(CompareNoCase(u"abc", u"ABD"), 0);
    EXPECT_GT(CompareNoCase(u"abcd", u"ABC"), 0);
    EXPECT_TRUE(EqualsNoCase(std::string_view("Include"), std::string_view("INCLUDE")));
    EXPECT_NE(Compare(u"CN", u"cn"), 0);
    EXPECT_EQ(ToUpper(u"m\u00fcller"), u"M\u00dcLLER");
    // It sits among the Latin-1 small letters, where subtracting 0x20 would give 0xD7, the
    // multiplication sign.
    EXPECT_EQ(ToUpper(char16_t(0xF7)), char16_t(0xF7));  // division sign has no case
}

TEST(TextNumbers, ParseAndFormat) {
    struct Case {
        std::u16string in;
        std::optional<long long> want;
    } cases[] = {
        {u"42", 42},
        {u" -17", -17},
        {u"+5", 5},
        {u"", std::nullopt},
        {u"12x", std::nullopt},
        {u"--1", std::nullopt},
        {u"-9223372036854775808", LLONG_MIN},
        {u"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.in));
        // The magnitude of LLONG_MIN is LLONG_MAX + 1, so the same digits parse with a minus and
        // overflow without it.
        EXPECT_EQ(ParseInt(c.in), c.want);
    }
    EXPECT_EQ(ParseUInt(u"ff", 16), 255u);
    EXPECT_EQ(AtoI(u"  12abc"), 12);
    EXPECT_EQ(AtoI(u"abc"), 0);
    EXPECT_EQ(AtoI(u"99999999999999999999"), LLONG_MAX);
    EXPECT_EQ(FormatInt(-12), u"-12");
    EXPECT_EQ(FormatInt(LLONG_MIN), u"-9223372036854775808");
    EXPECT_EQ(FormatUInt(0), u"0");
}

TEST(TextSplit, KeepsOrDropsEmptyPieces) {
    auto parts = Split(u"a,,b", u',');
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1], u"");
    // The comma and blank between a and b count as one separator; leading and trailing runs add no
    // pieces.
    auto tok = SplitAny(u",,a, b,,", u", ");
    ASSERT_EQ(tok.size(), 2u);
    EXPECT_EQ(tok[0], u"a");
    EXPECT_EQ(tok[1], u"b");
    EXPECT_TRUE(SplitAny(u"", u",").empty());
    EXPECT_EQ(FindNoCase(u"xxSlapD.conf", u"slapd"), 2u);
    EXPECT_EQ(Find(u"abc", u"d"), std::u16string_view::npos);
}

TEST(SrvConvert, ResultCodes) {
    char narrow[6];
    // Five letters and the terminator fill the six bytes exactly.
    EXPECT_EQ(srv_WideToNarrow(u"hello", narrow, sizeof narrow), 0);
    EXPECT_STREQ(narrow, "hello");
    EXPECT_EQ(srv_WideToNarrow(u"hello!", narrow, sizeof narrow), kSrvConvertInvalidData);
    // 'ü' takes two bytes: five characters no longer fit in six bytes.
    EXPECT_EQ(srv_WideToNarrow(u"h\u00fcllo", narrow, sizeof narrow), kSrvConvertInvalidData);
    const char16_t lone[] = {u'a', char16_t(0xDC00), 0};
    // Size is not the cause here: 'a', three bytes of U+FFFD and the terminator make five of six,
    // so the replacement alone gives the code.
    EXPECT_EQ(srv_WideToNarrow(lone, narrow, sizeof narrow), kSrvConvertInvalidData);
    char16_t wide[4];
    // The size counts units, hence 4 and not sizeof wide.
    EXPECT_EQ(srv_NarrowToWide(wide, "abc", 4), 0);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(srv_NarrowToWide(wide, "abcd", 4), kSrvConvertInvalidData);
}

}  // namespace
}  // namespace qx::text
