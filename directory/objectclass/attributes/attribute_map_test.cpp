/*
 * Runs the attribute records, the attribute map, the hex helpers and the SQL error override
 * through GoogleTest cases. The map cases bind attribute names to records of the test schema,
 * mostly class 23, where cn and usermailboxnum lie in columns CN and MailboxNum of table
 * QXMBoxUser. A map holds its entries under the given name and also finds them by column and
 * table, so many cases check that both ways agree after an add or an erase. No map outlives its
 * case; what the cases share is the schema map that OcTestClass loads once per process.
 */
#include "directory/objectclass/attributes/attribute_map.h"

#include <gtest/gtest.h>

#include <cstring>

#include "directory/backend/oc_services.h"
#include "directory/objectclass/attributes/be_sql_err.h"
#include "directory/objectclass/attributes/oc_test_schema.h"
#include "platform/text/text.h"

namespace {

using qx::test::OcTestClass;

// An empty request list still gives a value count of 1, so the count alone does not show whether
// there is content. The failed add further below leaves a count of 0 instead.
TEST(AttributeRecord, ARequestAttributeWithoutValuesHoldsOneEmptyValue) {
    CQXBeAttributeMap map;
    ASSERT_NE(map.AddAttribute(std::string("cn"), std::vector<std::string>{}, OcTestClass(23)), nullptr);
    const CQXBeAttribute* a = map.GetAttribute("cn");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetValueCount(), 1);
    EXPECT_EQ(a->GetFirstNonEmptyValue(), nullptr);
    EXPECT_EQ(a->CountNonEmptyValues(), 0);
    EXPECT_TRUE(a->IsEmpty());
}

TEST(AttributeRecord, ValuesFromLdapStopAtTheirFirstNul) {
    CQXBeAttribute a;
    // The explicit length 5 carries the NUL and "cd" into the string. Without it the std::string
    // constructor would stop at the NUL itself and the record's own cut would go untested.
    a.SetValuesFromLdap({std::string("ab\0cd", 5), "", "xyz"});
    ASSERT_EQ(a.GetValueCount(), 3);
    EXPECT_EQ(a.GetValueAt(0), u"ab");
    EXPECT_EQ(*a.GetFirstNonEmptyValue(), u"ab");
    // The empty middle value takes a place in the value count (3) but not in the non-empty count
    // (2).
    EXPECT_EQ(a.CountNonEmptyValues(), 2);
}

// Leading blanks and a sign are accepted and reading stops at the first other character, so "
// 42x" gives 42 and "abc" gives 0. A number too large for 32 bits is clamped to INT32_MAX. The
// boolean is true for a non-zero integer, hence -3 is true.
TEST(AttributeRecord, NumbersReadLikeAtoi) {
    struct Case {
        const char16_t* value;
        int as_int;
        bool as_bool;
    } cases[] = {
        {u"", 0, false},   {u"0", 0, false},     {u"abc", 0, false}, {u"1", 1, true},
        {u"-3", -3, true}, {u"  42x", 42, true}, {u"+7", 7, true},   {u"99999999999", INT32_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.value));
        CQXBeAttribute a;
        a.SetValue(c.value);
        EXPECT_EQ(a.GetIntValue(), c.as_int);
        EXPECT_EQ(a.GetBoolValue(), c.as_bool);
    }
}

TEST(AttributeMap, KeysAreCaseSensitiveButBindToTheSameRecord) {
    CQXBeAttributeMap map;
    map.SetObjectClass(OcTestClass(23));
    // AddAttribute returns the schema record the name was bound to, so equal pointers mean one
    // schema attribute, while the map still holds two entries.
    const tSchemaMapAttr* lower = map.AddAttribute("cn", u"a");
    const tSchemaMapAttr* upper = map.AddAttribute("CN", u"b");
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(map.Size(), 2u);
    // A third spelling finds neither entry: binding to the schema ignores case, looking up in the
    // map does not.
    EXPECT_EQ(map.GetAttribute("Cn"), nullptr);
    // The column index points at the one indexed last.
    EXPECT_EQ(map.FindByColumn(u"CN", u"QXMBoxUser"), map.GetAttribute("CN"));
}

TEST(AttributeMap, FindByColumnMatchesColumnAndTableExactly) {
    CQXBeAttributeMap map;
    ASSERT_NE(map.AddAttribute("cn", u"x", OcTestClass(23)), nullptr);
    EXPECT_NE(map.FindByColumn(u"CN", u"QXMBoxUser"), nullptr);
    EXPECT_EQ(map.FindByColumn(u"CN", u"QXCOS"), nullptr);  // same column, another table
    // Column names compare exactly too: the schema spells this column CN, and the attribute name
    // cn is no substitute.
    EXPECT_EQ(map.FindByColumn(u"cn", u"QXMBoxUser"), nullptr);
}

TEST(AttributeMap, EraseDropsTheAttributeAndItsColumnIndex) {
    CQXBeAttributeMap map;
    map.SetObjectClass(OcTestClass(23));
    ASSERT_NE(map.AddAttribute("cn", u"a"), nullptr);
    ASSERT_NE(map.AddAttribute("usermailboxnum", u"b"), nullptr);
    // The pointer is kept across the erase below. The entry must not move when a neighbour goes,
    // or pointers held by callers and by the column index would dangle.
    const CQXBeAttribute* num = map.GetAttribute("usermailboxnum");
    EXPECT_FALSE(map.Erase("CN")) << "names are exact";
    ASSERT_TRUE(map.Erase("cn"));
    EXPECT_EQ(map.GetAttribute("cn"), nullptr);
    EXPECT_EQ(map.FindByColumn(u"CN", u"QXMBoxUser"), nullptr) << "no dangling index";
    EXPECT_EQ(map.GetAttribute("usermailboxnum"), num) << "the others stay where they were";
    EXPECT_EQ(map.FindByColumn(u"MailboxNum", u"QXMBoxUser"), num);
    EXPECT_EQ(map.Size(), 1u);
    EXPECT_FALSE(map.Erase("cn"));

    // Two attributes on one column: erasing the indexed one leaves the other found.
    ASSERT_NE(map.AddAttribute("cn", u"x"), nullptr);
    // Added last, "CN" takes over the column index from "cn". Erasing it must therefore hand the
    // column back to "cn", which the value "x" proves.
    ASSERT_NE(map.AddAttribute("CN", u"y"), nullptr);
    ASSERT_TRUE(map.Erase("CN"));
    ASSERT_NE(map.FindByColumn(u"CN", u"QXMBoxUser"), nullptr);
    EXPECT_EQ(map.FindByColumn(u"CN", u"QXMBoxUser")->GetValue(), u"x");
    ASSERT_TRUE(map.Erase("cn"));
    EXPECT_EQ(map.FindByColumn(u"CN", u"QXMBoxUser"), nullptr);
}

TEST(AttributeMap, AnAttributeTheClassLacksFailsAndStaysUnbound) {
    CQXBeAttributeMap map;
    // The failed add still leaves an entry under the name, with no schema record and without the
    // value "v". A null result therefore does not mean that the map is unchanged.
    EXPECT_EQ(map.AddAttribute("nosuch", {"v"}, OcTestClass(23)), nullptr);
    const CQXBeAttribute* a = map.GetAttribute("nosuch");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetSchemaAttrib(), nullptr);
    EXPECT_EQ(a->GetValueCount(), 0);
    const char* names[] = {"cn", "nosuch2", "usermailboxnum", nullptr};
    // The names are taken in order up to the null pointer, and a failure does not roll back: cn
    // stays, usermailboxnum is not tried.
    EXPECT_FALSE(map.AddAttributes(names, OcTestClass(23)));
    EXPECT_NE(map.GetAttribute("cn"), nullptr);              // added before the failure
    EXPECT_EQ(map.GetAttribute("usermailboxnum"), nullptr);  // never reached
}

TEST(AttributeMap, SuperiorClassAttributesBind) {
    CQXBeAttributeMap map;
    // Class 24 defines just "extra" itself and names OC23 as its superior, so this attribute can
    // come from class 23 alone. The mixed case shows again that binding ignores case.
    EXPECT_NE(map.AddAttribute("UserMailboxNum", u"1", OcTestClass(24)), nullptr);
    EXPECT_NE(map.AddAttribute("extra", u"1", OcTestClass(24)), nullptr);
}

TEST(AttributeMap, UpdateValuesStopsAtTheFirstMissingAttribute) {
    CQXBeAttributeMap map;
    map.SetObjectClass(OcTestClass(23));
    map.AddAttribute("cn", u"old");
    map.AddAttribute("usermailboxnum", u"old");
    CQXSQLStmt::CAttrValueList values;
    values.Pushback(u"CN", u"new");
    values.Pushback(u"MailboxNum", u"777");
    // The value list is keyed by column, these names by attribute. Processing stops at "missing",
    // so cn is already "new" while usermailboxnum keeps "old".
    const char* names[] = {"cn", "missing", "usermailboxnum", nullptr};
    EXPECT_EQ(map.UpdateValues(names, values), kBeNotFound);
    EXPECT_EQ(map.GetAttribute("cn")->GetValue(), u"new");
    EXPECT_EQ(map.GetAttribute("usermailboxnum")->GetValue(), u"old");
    // This overload goes by table and column instead of a name list, so nothing stops it before
    // MailboxNum and 777 arrives.
    EXPECT_EQ(map.UpdateValues(u"QXMBoxUser", values), 0);
    EXPECT_EQ(map.GetAttribute("usermailboxnum")->GetValue(), u"777");
    CQXSQLStmt::CAttrValueList unknown;
    unknown.Pushback(u"Nope", u"1");
    EXPECT_EQ(map.UpdateValues(u"QXMBoxUser", unknown), kBeNotFound);
}

TEST(AttributeMap, PopulateListsCarryColumnsAndFirstValues) {
    CQXBeAttributeMap map;
    map.SetObjectClass(OcTestClass(23));
    map.AddAttribute("cn", u"Ann");
    const char* names[] = {"cn", nullptr};
    CQXSQLStmt::CAttrList cols;
    CQXSQLStmt::CAttrValueList vals;
    EXPECT_EQ(map.PopulateAttrList(names, cols), 0);
    EXPECT_EQ(map.PopulateAttrValueList(names, vals), 0);
    EXPECT_EQ(cols.Find(u"CN"), 0);
    EXPECT_EQ(std::u16string(vals.Value(u"CN")), u"Ann");
    const char* bad[] = {"sn", nullptr};
    EXPECT_EQ(map.PopulateAttrList(bad, cols), kBeNotFound);
}

TEST(HexText, EncodeAndDecodeEdgeCases) {
    // With an odd number of digits the missing last one counts as 0: "ABC" gives AB C0. A single
    // digit or an empty text is refused, as is a character that is no hex digit.
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"0a1B", true, {0x0A, 0x1B}},
        {"ABC", true, {0xAB, 0xC0}},
        {"0G", false, {}},
        {"", false, {}},
        {"A", false, {}},
        {"ff00", true, {0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint8_t out[8] = {};
        std::size_t n = std::strlen(c.text);
        EXPECT_EQ(HexDecode(c.text, out, n), c.ok);
        std::u16string wide = qx::text::FromUtf8(c.text);
        EXPECT_EQ(HexDecodeW(wide.c_str(), out, n) != 0, c.ok);
        if (c.ok) {
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + c.bytes.size()), c.bytes);
        }
    }
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    // Three bytes make six digits, and the seventh place takes the terminating NUL.
    char out[7];
    HexEncode(bytes, out, 3);
    EXPECT_STREQ(out, "00AB7F");
}

TEST(BeSqlErr, OverrideCarriesAttributeAndNumber) {
    CQXBeSQLErr err;
    EXPECT_FALSE(err.HasOverride());
    err.SetOverride("cosid", 3);
    EXPECT_TRUE(err.HasOverride());
    EXPECT_EQ(err.OverrideAttribute(), "cosid");
    EXPECT_EQ(err.OverrideText1(), "3");
}

}  // namespace
