#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "setup/framework/setup_utils.h"

namespace {

using qx::text::ToUtf8;

TEST(Paths, JoinPathTable) {
    struct Case {
        const char16_t* text;
        const char16_t* name;
        std::u16string want;
    } kCases[] = {
        {u"C:\\a\\", u"\\b", u"C:\\a\\b"},
        {u"C:\\a", u"b", u"C:\\a\\b"},
        {u"C:\\a\\", u"b", u"C:\\a\\b"},
        {u"C:\\a", u"\\b", u"C:\\a\\b"},
        {u"", u"b", u"b"},
        {u"C:\\", u"*", u"C:\\*"},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(ToUtf8(k.text) + " + " + ToUtf8(k.name));
        std::u16string got;
        JoinPath(k.text, qx::text::Length(k.text), k.name, &got);
        EXPECT_EQ(got, k.want);
    }
    std::u16string got;
    JoinPath(u"C:\\abc", 4, u"x", &got);  // only the first n units count
    EXPECT_EQ(got, u"C:\\a\\x");
}

TEST(Paths, NormalizePathTable) {
    struct Case {
        std::u16string in, want;
    } kCases[] = {
        {u"C:\\a\\.\\b", u"C:\\a\\b"},         {u"C:\\..\\b", u"C:\\..\\b"},
        {u"C:\\a\\b\\..\\c", u"C:\\a\\c"},     {u"C:\\a\\..\\b", u"C:\\b"},
        {u"C:\\a\\..\\..\\b", u"C:\\..\\b"},   {u"C:\\a\\.\\.\\b\\.\\c", u"C:\\a\\b\\c"},
        {u"\\\\srv\\a\\..\\b", u"\\\\srv\\b"}, {u"C:\\plain", u"C:\\plain"},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(ToUtf8(k.in));
        std::u16string p = k.in;
        NormalizePath(&p);
        EXPECT_EQ(p, k.want);
    }
    std::u16string name = u"..\\x";
    AppendPath(&name, u"C:\\a\\b");
    EXPECT_EQ(name, u"C:\\a\\x");
}

TEST(Fields, ReadersTable) {
    struct IntCase {
        const char16_t* in;
        int ok;
        int value;
        const char16_t* after;
    } kInts[] = {
        {u"-12,rest", 1, -12, u"rest"},
        {u"1-2,", 0, 0, u"1-2,"},
        {u"42,", 1, 42, u""},
        {u"42", 0, 0, u"42"},
        {u",", 0, 0, u","},
        {u"-,", 0, 0, u"-,"},
        {u"2147483647,", 1, 2147483647, u""},
        {u"-2147483648,", 1, -2147483647 - 1, u""},
        {u"2147483648,", 0, 0, u"2147483648,"},
        {u"99999999999999999999,", 0, 0, u"99999999999999999999,"},
    };
    for (const IntCase& k : kInts) {
        SCOPED_TRACE(ToUtf8(k.in));
        const char16_t* cur = k.in;
        int v = 0;
        EXPECT_EQ(ReadIntField(&cur, u',', &v), k.ok);
        if (k.ok) {
            EXPECT_EQ(v, k.value);
        }
        EXPECT_EQ(std::u16string(cur), k.after);
    }
    struct UCase {
        const char16_t* in;
        int ok;
        DWORD value;
    } kUns[] = {{u"", 0, 0},           {u"0", 1, 0},   {u"4294967295", 1, 4294967295u},
                {u"4294967296", 0, 0}, {u"12a", 0, 0}, {u"-1", 0, 0}};
    for (const UCase& k : kUns) {
        SCOPED_TRACE(ToUtf8(k.in));
        DWORD v = 7;
        EXPECT_EQ(ParseUnsigned(k.in, &v), k.ok);
        if (k.ok) {
            EXPECT_EQ(v, k.value);
        }
    }
    const char16_t* cur = u"name,C:\\x,";
    std::u16string f;
    ASSERT_EQ(ReadField(&cur, u',', &f), 1);
    EXPECT_EQ(f, u"name");
    ASSERT_EQ(ReadField(&cur, u',', &f), 1);
    EXPECT_EQ(f, u"C:\\x");
    EXPECT_EQ(ReadField(&cur, u',', &f), 0);
    cur = u"KWCopy(a";
    EXPECT_EQ(SkipPrefix(&cur, u"kwcopy("), 0);  // case counts
    EXPECT_EQ(SkipPrefix(&cur, u"KWCopy("), 1);
    EXPECT_EQ(std::u16string(cur), u"a");
    std::u16string s = u"C:\\dir\\file.txt";
    StripToFileName(&s);
    EXPECT_EQ(s, u"file.txt");
    s = u"plain";
    StripToFileName(&s);
    EXPECT_EQ(s, u"plain");
    EXPECT_EQ(HasLineBreak(u"a\rb"), 1);
    EXPECT_EQ(HasLineBreak(u"a\nb"), 1);
    EXPECT_EQ(HasLineBreak(u"ab"), 0);
    std::u16string hex;
    AppendHexByte(0x0A, &hex);
    AppendHexByte(0xFF, &hex);
    EXPECT_EQ(hex, u"0AFF");
}

}  // namespace
