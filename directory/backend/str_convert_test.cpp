/*
 * Checks the text helpers of the backend: conversion between UTF-8 and UTF-16, decimal formatting,
 * lower-casing and the salloc calls. The converter tests compare pointers as well as contents,
 * because which pointer comes back is part of its contract. The number tests reuse one string
 * through a chain of calls, so each expected text depends on the calls before it.
 */
#include "directory/backend/str_convert.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "directory/backend/salloc.h"
#include "directory/backend/schema_map_text.h"
#include "directory/backend/str_number.h"

namespace {

TEST(StrConvert, SourcesComeBackUnconverted) {
    const char* narrow = "cn=admin";
    CQXldpStrConvert a(narrow);
    // EXPECT_EQ on two char pointers compares addresses, so this proves that nothing was copied.
    EXPECT_EQ(a.ToNarrow(), narrow);
    const char16_t* wide = u"cn=admin";
    CQXldpStrConvert b(wide);
    EXPECT_EQ(b.ToWide(), wide);
    CQXldpStrConvert none;
    EXPECT_EQ(none.ToNarrow(), nullptr);
    EXPECT_EQ(none.ToWide(), nullptr);
}

TEST(StrConvert, ConversionsBothWays) {
    // Each case is checked in both directions, by the class and by the free functions. The one
    // outside the BMP turns 6 bytes into 4 UTF-16 units, two of them a surrogate pair.
    struct Case {
        const char* name;
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {"ASCII", "o=quorvane", u"o=quorvane"},
        {"Latin-1 letters", "cn=J\xC3\xBCrgen M\xC3\xBCller", u"cn=J\u00FCrgen M\u00FCller"},
        {"outside the BMP", "x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQXldpStrConvert to_wide(c.narrow.c_str());
        EXPECT_EQ(std::u16string(to_wide.ToWide()), c.wide);
        CQXldpStrConvert to_narrow(c.wide.c_str());
        EXPECT_EQ(std::string(to_narrow.ToNarrow()), c.narrow);
        std::u16string w;
        NarrowToWide(c.narrow, w);
        EXPECT_EQ(w, c.wide);
        std::string n;
        WideToNarrow(c.wide, n);
        EXPECT_EQ(n, c.narrow);
    }
}

TEST(StrConvert, TheBufferIsReusedAndClearedBetweenConversions) {
    // The 500 letters need 501 bytes with the terminator, and the second conversion asks for the
    // same amount.
    std::u16string long_text(500, u'a');
    CQXldpStrConvert c(long_text.c_str());
    const char* first = c.ToNarrow();
    EXPECT_EQ(std::string(first), std::string(500, 'a'));
    const char* second = c.ToNarrow();
    EXPECT_EQ(first, second);  // same buffer, no growth needed
    EXPECT_EQ(std::string(second).size(), 500u);
}

TEST(StrNumber, DecimalHelpers) {
    std::string s = "a";
    StrAppendLong(s, -12L);
    EXPECT_EQ(s, "a-12");
    // The 7 is appended to "a-12" as text, which gives "a-127".
    StrAppendInt(s, static_cast<short>(7));
    EXPECT_EQ(s, "a-127");
    StrAssignLong(s, LONG_MIN);
    EXPECT_EQ(s, std::to_string(LONG_MIN));
    StrAssignLong(s, 4294967295u);
    EXPECT_EQ(s, "4294967295");
    StrAssignLong(s, static_cast<unsigned long>(ULONG_MAX));
    EXPECT_EQ(s, std::to_string(ULONG_MAX));
    StrAssignLong(s, 0);
    EXPECT_EQ(s, "0");
    StrAppendLong(s, 99UL);
    EXPECT_EQ(s, "099");

    std::u16string w = u"a";
    WStrAppendLong(w, -12L);
    EXPECT_EQ(w, u"a-12");
    WStrAppendInt(w, INT_MIN);
    EXPECT_EQ(w, u"a-12-2147483648");
    WStrAppendULong(w, 5UL);
    EXPECT_EQ(w, u"a-12-21474836485");
    // Assigning drops the text built up by the appends above.
    WStrAssignUInt(w, 4294967295u);
    EXPECT_EQ(w, u"4294967295");
    WStrAssignInt(w, static_cast<short>(-32768));
    EXPECT_EQ(w, u"-32768");
    WStrAssignLong(w, 123456789L);
    EXPECT_EQ(w, u"123456789");
}

TEST(SchemaMapText, ToLowerChangesAsciiLettersOnly) {
    // The last two bytes are one non-ASCII capital letter in UTF-8 and must come through
    // unchanged.
    std::string s = "ObjectClass=USER\xC3\x9C";
    SchemaMapToLower(s);
    EXPECT_EQ(s, "objectclass=user\xC3\x9C");
}

TEST(Salloc, ContextsAreEmptyAndCallersUseTheHeap) {
    // The context is null, so the calls below also check that a null context is accepted.
    SallocContext* ctx = salloc_create(4096);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(salloc_alloc(ctx, 10), nullptr);
    EXPECT_EQ(salloc_strdup(ctx, "x"), nullptr);
    salloc_reset(ctx);
    salloc_destroy(ctx);
}

}  // namespace
