// The requested-attribute list and the naming keys on the fixture: table
// places, columns selected once, joins by descriptor, sort keys under distinct rows.
#include <gtest/gtest.h>

#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/objectclass/generic/oc_attr_list.h"

namespace {

using qx::test::GenericClass;
using qx::test::GenericMap;

// Checks how the attribute list turns schema attributes into the tables, columns, join conditions
// and sort keys of one SELECT. The fixture binds a list to a handler initialised on the test
// class, and the tests then read the list's shape back after their calls. Column and table places
// count from zero in the order of adding, so the expected numbers depend on the order of the calls
// in a test.
class AttrListTest : public qx::test::GenericTest {
  protected:
    // The handler is initialised first because the list is bound to it. The false starts the list
    // with plain rows; tests that need distinct rows from the start pass true there.
    void SetUp() override {
        GenericTest::SetUp();
        ASSERT_EQ(h_.Init(GenericClass(qx::test::kFix), GenericMap(), &sql_), 0);
        list_.Init(&h_, false, true);
    }
    // A missing name is recorded as a failure and gives a null record, since a helper that returns
    // a value cannot use ASSERT.
    const tSchemaMapAttr* Attr(const char* name) {
        const tSchemaMapAttr* a = nullptr;
        EXPECT_TRUE(h_.HasAttrib(name, &a)) << name;
        return a;
    }
    CQXBeOcDB h_;
    CQXBeOcHelperAttrList list_;
};

TEST_F(AttrListTest, TablePlacesAreLimitedAndRegisteredOnce) {
    const char16_t* names[] = {u"T1", u"T2", u"T3", u"T4", u"T5"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list_.AddTable(names[i]), i);
    EXPECT_EQ(list_.AddTable(u"T3"), 2) << "a known table keeps its place";
    EXPECT_EQ(list_.AddTable(u"T6"), -1) << "a search reaches five tables";
    // T1 already has place 0, so the -1 comes from the letter case alone.
    EXPECT_EQ(list_.FindTable(u"t1"), -1) << "exact comparison";
    EXPECT_EQ(list_.RegisterTable(u"T1", 7), 0);
    EXPECT_EQ(list_.RegisterTable(u"T1", 7), 0);
    // Here 1 means refusal and not a place: T1 is already bound to schema table 7. T6 is refused
    // on the next line because it never got a place.
    EXPECT_EQ(list_.RegisterTable(u"T1", 8), 1) << "one name, one schema table";
    EXPECT_EQ(list_.RegisterTable(u"T6", 9), 1);
}

TEST_F(AttrListTest, ColumnsAreSelectedOnceAndNamingKeysJoinTheirTable) {
    CQXBeOcHelperAttrList::Position pos;
    EXPECT_EQ(list_.AddAttribColumn(Attr("fixname"), true, true, false, &pos), 0);
    EXPECT_EQ(list_.AddAttribColumn(Attr("fixsyntax"), true, true, false, nullptr), 1);
    // The call passes false for returned and still gets the old place 0; the check on
    // GetColumnEntry below shows that the flag set earlier survives.
    EXPECT_EQ(list_.AddAttribColumn(Attr("fixname"), false, true, false, nullptr), 0) << "selected once";
    EXPECT_EQ(list_.GetTableCount(), 1) << "two attributes of one table join nothing";
    EXPECT_TRUE(list_.GetJoinCondition().empty());
    EXPECT_TRUE(list_.GetColumnEntry(0, 0)->returned) << "a returned column stays returned";

    // A column the bound user may not read is left out; the naming key then selects it, not returned.
    EXPECT_EQ(list_.AddAttribColumn(Attr("fixid"), true, true, false, nullptr),
              CQXBeOcHelperAttrList::kNotReadable);
    EXPECT_EQ(list_.GetColumnCount(0), 2);
    CQXBeOcHelperKeys keys;
    ASSERT_EQ(keys.Init(GenericClass(qx::test::kFix), GenericMap(), &list_), 0);
    ASSERT_EQ(keys.GetKeyCount(), 1);
    // Places 0 and 1 belong to fixname and fixsyntax, and the refused fixid took none, so the key
    // lands at 2.
    EXPECT_EQ(keys.GetKeyEntry(0).column, 2);
    EXPECT_STREQ(keys.GetKeyName(keys.GetKeyEntry(0)), "fixid");
    EXPECT_FALSE(list_.GetColumnEntry(2, 0)->returned);
    ASSERT_EQ(keys.Init(GenericClass(qx::test::kFix), GenericMap(), &list_), 0);
    EXPECT_EQ(list_.GetColumnCount(0), 3) << "a key already selected is selected once";
    EXPECT_EQ(list_.RowIndexOf(Attr("fixid")), 2);
}

TEST_F(AttrListTest, ASideTableJoinsByItsKeyAndFixedConditionWithDistinctRows) {
    ASSERT_EQ(list_.AddAttribColumn(Attr("fixname"), true, true, false, nullptr), 0);
    EXPECT_FALSE(list_.IsDistinct());
    // The 0 is a success code and not a place: the main table holds place 0 and the side table
    // comes second.
    ASSERT_EQ(list_.AddAttribTable(Attr("fixval")), 0);
    // One main row can match several side rows, so the join itself switches distinct rows on.
    EXPECT_TRUE(list_.IsDistinct());
    EXPECT_EQ(list_.GetTableCount(), 2);
    EXPECT_EQ(list_.GetJoinCondition(), u"(QXFix.FixID=QXFixVal.FixID) AND (Kind='V')");
    ASSERT_EQ(list_.AddAttribTable(Attr("fixval")), 0);
    EXPECT_EQ(list_.GetJoinCondition(), u"(QXFix.FixID=QXFixVal.FixID) AND (Kind='V')") << "joined once";
    CQXBeOcHelperAttrList other;
    other.Init(&h_, false, true);
    EXPECT_NE(other.AddAttribTable(Attr("fixnokey")), 0) << "a key attribute the class lacks";
}

// SQL allows SELECT DISTINCT to sort only by selected expressions, which is why the same sort key
// adds a column in one mode and none in the other.
TEST_F(AttrListTest, SortKeysSelectTheirColumnOnlyUnderDistinctRows) {
    ASSERT_EQ(list_.AddAttribColumn(Attr("fixid"), false, true, false, nullptr), 0);
    EXPECT_EQ(list_.AddSortKey(Attr("fixname"), nullptr, nullptr, true), 0);
    EXPECT_EQ(list_.GetColumnCount(0), 1) << "plain rows: the ORDER BY needs no column";
    EXPECT_EQ(std::u16string(list_.GetOrderBy()), u"QXFix.Name DESC");

    CQXBeOcHelperAttrList distinct;
    distinct.Init(&h_, true, true);
    ASSERT_EQ(distinct.AddAttribColumn(Attr("fixid"), false, true, false, nullptr), 0);
    // The sort column is appended after fixid, hence place 1; sorting by fixid then reuses place
    // 0.
    EXPECT_EQ(distinct.AddSortKey(Attr("fixname"), nullptr, nullptr, false), 1);
    EXPECT_EQ(distinct.AddSortKey(Attr("fixid"), nullptr, nullptr, false), 0) << "already selected";
    EXPECT_FALSE(distinct.GetColumnEntry(1, 0)->returned);
    EXPECT_EQ(std::u16string(distinct.GetOrderBy()), u"QXFix.Name,QXFix.FixID");
    // A list without sort keys gives a null pointer and not an empty text, so callers must test it
    // before building a string.
    EXPECT_EQ(CQXBeOcHelperAttrList().GetOrderBy(), nullptr);
}

// A copied list shares its tables until one of the two changes a table: each
// change stays in the list that made it, the other keeps its shape.
TEST_F(AttrListTest, ACopiedShapeChangesApartFromItsOriginal) {
    ASSERT_EQ(list_.AddAttribColumn(Attr("fixname"), true, true, false, nullptr), 0);
    CQXBeOcHelperAttrList copy;
    copy.Init(&h_, false, true);
    copy.CopyShapeFrom(list_);
    ASSERT_EQ(copy.GetColumnCount(0), 1);

    // The copy changes first and the original afterwards, so separation is checked in both
    // directions.
    EXPECT_EQ(copy.AddAttribColumn(Attr("fixsyntax"), true, true, false, nullptr), 1);
    EXPECT_EQ(copy.GetColumnCount(0), 2);
    EXPECT_EQ(list_.GetColumnCount(0), 1) << "the original keeps its columns";

    EXPECT_EQ(list_.AddAttribColumn(Attr("fixid"), false, true, false, nullptr), 1);
    // Both lists now have a column at place 1, but a different one: FixID here and CustProf in the
    // copy.
    EXPECT_EQ(list_.FindColumn(u"FixID", 0), 1);
    EXPECT_EQ(copy.FindColumn(u"FixID", 0), -1) << "nor does the copy take the original's";
    EXPECT_EQ(copy.FindColumn(u"CustProf", 0), 1);
    EXPECT_EQ(list_.GetTableCount(), 1);

    CQXBeOcHelperAttrList again;
    again.Init(&h_, false, true);
    again.CopyShapeFrom(copy);
    EXPECT_EQ(again.GetColumnCount(0), 2) << "a copy of the changed copy";
}

}  // namespace
