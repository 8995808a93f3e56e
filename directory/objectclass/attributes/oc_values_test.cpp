/*
 * Checks the shared value helpers: field splitting, syntax letters, the flag test, the time stamps
 * and the schema name pools. The flag and name cases read the schema map that OcTestClass loads
 * for the process. The time case replaces the process-wide clock with a fixed one and puts the
 * system clock back before it ends.
 */
#include "directory/objectclass/attributes/oc_values.h"

#include <gtest/gtest.h>

#include "directory/objectclass/attributes/oc_test_schema.h"
#include "platform/text/text.h"

namespace {

TEST(OcValues, SplittingADescriptorFieldByField) {
    std::u16string src = u"C:usermailboxnum::";
    std::u16string head;
    const char16_t* want[] = {u"C", u"usermailboxnum", u"", u""};
    // Three colons make four fields, the last two empty. The source is empty after the fourth
    // call.
    for (const char16_t* w : want) {
        SplitAtColon(src, head);
        EXPECT_EQ(head, w);
    }
    EXPECT_TRUE(src.empty());
    src = u"QXCOS+QXMBoxUser";
    SplitAtPlus(src, head);
    EXPECT_EQ(head, u"QXCOS");
    EXPECT_EQ(src, u"QXMBoxUser");
    src = u"whole";
    SplitFieldW(src, u':', head);
    EXPECT_EQ(head, u"whole");
    EXPECT_TRUE(src.empty());
}

TEST(OcValues, SyntaxLettersGiveOdbcTypes) {
    struct Case {
        const char16_t* letter;
        int type;
    } cases[] = {{u"A", 1}, {u"B", -2}, {u"C", 1},  {u"X", 1}, {u"I", 4},
                 {u"S", 5}, {u"a", 0},  {u"AB", 0}, {u"", 0},  {u"Z", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.letter));
        // No case expects 99, so a letter without a type must actively write 0 to pass.
        int t = 99;
        SyntaxLetterToSQLType(c.letter, t);
        EXPECT_EQ(t, c.type);
        std::u16string text;
        SyntaxLetterToSQLTypeText(c.letter, text);
        EXPECT_EQ(text, qx::text::FormatInt(c.type));
    }
}

TEST(OcValues, OnlyExactlyOneIsTrue) {
    CQXBeAttributeMap map;
    map.SetObjectClass(qx::test::OcTestClass(23));
    struct Case {
        const char16_t* value;
        bool want;
    } cases[] = {{u"1", true}, {u"true", false}, {u"01", false}, {u" 1", false}, {u"0", false}};
    for (const auto& c : cases) {
        // The same name is added in each round and must replace the value before it. "1" comes
        // first, so a value left over from that round would make the later ones true.
        map.AddAttribute("cn", c.value);
        EXPECT_EQ(IsAttribTrue("cn", map), c.want) << qx::text::ToUtf8(c.value);
    }
    map.AddAttribute("usermailboxnum", nullptr);  // present without values
    EXPECT_FALSE(IsAttribTrue("usermailboxnum", map));
    EXPECT_FALSE(IsAttribTrue("absent", map));
    EXPECT_FALSE(IsValueOne(nullptr));
}

// 2026-12-26 23:00:00.123 UTC as a file time.
std::uint64_t FixedClock() {
    // The last term is 123 ms in units of 100 ns: 123 times 10,000. TimeNowText must drop it and
    // TimeNowMs must keep it.
    return (1798326000ull + 11644473600ull) * 10000000ull + 1230000ull;
}

TEST(OcValues, TimeStampsFromTheClock) {
    SetFileTimeClock(&FixedClock);
    // Ten digits and the NUL fit into the 12 units the function requires.
    char16_t dec[12];
    EXPECT_EQ(std::u16string(TimeNowText(dec)), u"1798326000");
    const std::uint64_t ms = (1798326000ull + 11644473600ull) * 1000ull + 123;
    EXPECT_EQ(TimeNowMs(), ms);
    char16_t hex[17];
    std::u16string text = TimeNowHexText(hex);
    ASSERT_EQ(text.size(), 16u);
    for (int i = 0; i < 8; ++i) {
        unsigned byte = static_cast<unsigned>((ms >> (8 * i)) & 0xFF);
        char want[3];
        std::snprintf(want, sizeof want, "%02X", byte);
        EXPECT_EQ(qx::text::ToUtf8(text.substr(2 * i, 2)), want) << i;
    }
    // The count is about 13.4 million million, below 2 to the power 44, so the highest byte is
    // zero; it stands last because the lowest byte comes first.
    EXPECT_EQ(text.substr(14), u"00");
    // The clock pointer belongs to the whole process, so later tests would otherwise read the
    // fixed time.
    SetFileTimeClock(nullptr);
    EXPECT_EQ(std::u16string(TimeNowHexText(hex)).size(), 16u);
}

TEST(OcValues, SchemaNamesFromThePools) {
    // Class 26 places cosid in table 2 while class 23 places it in table 1, so the expected table
    // name also shows that the right class was searched.
    const tSchemaMapAttr* rec = qx::test::OcTestClass(26)->FindAttribute("cosid");
    ASSERT_NE(rec, nullptr);
    std::u16string col, table;
    SchemaColumnName(rec->GetColumnRef(), col);
    SchemaTableName(AttribTableRef(rec), table);
    EXPECT_EQ(col, u"CosID");
    EXPECT_EQ(table, u"QXCOS");
}

}  // namespace
