// Tests of the shared hexadecimal, splitting and condition services.
#include "directory/backend/oc_services.h"

#include <gtest/gtest.h>

#include "platform/sql/qxsql.h"

namespace {

TEST(OcServices, HexEncodeAndDecode) {
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    char16_t out[7];
    HexEncodeW(bytes, out, 3);
    EXPECT_EQ(std::u16string(out), u"00AB7F");
    std::uint8_t back[3] = {};
    EXPECT_EQ(HexDecodeW(u"00ab7F", back, 6), 1);
    EXPECT_EQ(back[1], 0xAB);
    std::uint8_t odd[2] = {};
    EXPECT_EQ(HexDecodeW(u"12F", odd, 3), 1);
    EXPECT_EQ(odd[1], 0xF0);
    EXPECT_EQ(HexDecodeW(u"1G", odd, 2), 0);
}

TEST(OcServices, SplitAtColonAndPlus) {
    std::u16string text = u"C:16:a+b", field;
    SplitAtColon(text, field);
    EXPECT_EQ(field, u"C");
    EXPECT_EQ(text, u"16:a+b");
    text = u"a+b";
    SplitAtPlus(text, field);
    EXPECT_EQ(field, u"a");
    EXPECT_EQ(text, u"b");
    SplitAtPlus(text, field);
    EXPECT_EQ(field, u"b");
    EXPECT_EQ(text, u"");
}

TEST(OcServices, ConditionsTakeValuesOnlyAsLiterals) {
    std::u16string cond;
    ASSERT_EQ(AndColumnCondition(cond, u"QXMBoxUser", u"LastName", u"=", kSqlTypeVarChar, u"O'Brien"), 0);
    ASSERT_EQ(AndColumnCondition(cond, u"QXMBoxUser", u"CosID", u">=", kSqlTypeInteger, u"3"), 0);
    ASSERT_EQ(AndJoinCondition(cond, u"QXMBoxUser", u"CosID", u"QXCOS", nullptr), 0);
    EXPECT_EQ(
        cond,
        u"(QXMBoxUser.LastName='O''Brien') AND (QXMBoxUser.CosID>=3) AND (QXMBoxUser.CosID=QXCOS.CosID)");
    std::u16string keep = cond;
    EXPECT_EQ(AndColumnCondition(cond, u"QXMBoxUser", u"CosID", u"=", kSqlTypeInteger, u"1 OR 1=1"),
              QXldap_SQL_eInvalidAttrValue);
    EXPECT_EQ(AndColumnCondition(cond, u"QXMBoxUser", u"CosID", u"=1 OR 1", kSqlTypeInteger, u"1"),
              QXldap_SQL_eInvalidArg);
    EXPECT_EQ(AndColumnCondition(cond, u"QXMBoxUser;", u"CosID", u"=", kSqlTypeInteger, u"1"),
              QXldap_SQL_eInvalidArg);
    EXPECT_EQ(AndJoinCondition(cond, u"A", u"b c", u"B", nullptr), QXldap_SQL_eInvalidArg);
    EXPECT_EQ(cond, keep);
}

}  // namespace
