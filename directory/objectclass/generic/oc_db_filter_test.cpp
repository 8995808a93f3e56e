// The filter translation: each filter tag's SQL text, the refusals, and the
// condition run on the fixture database.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/validation/val_test_util.h"

namespace {

using qx::test::Entries;
using qx::test::GenericClass;
using qx::test::GenericMap;
using qx::test::Nodes;

// Builds filter trees with n_, has a handler on the fixture database translate them, and checks
// the text, the return code, the error record or the rows counted. SetUp must finish first,
// because attribute names come from the fixture's map and column types from its tables. Where
// clears the output before each translation, as BuildWhere only appends, and passes a null list,
// so no table is joined here.
class FilterTest : public qx::test::GenericTest {
  protected:
    void SetUp() override {
        GenericTest::SetUp();
        ASSERT_EQ(h_.Init(GenericClass(qx::test::kFix), GenericMap(), &sql_), 0);
        // Where hands BuildWhere no error record, so refusals reach rec_ only through the
        // handler's own one.
        h_.SetErrorRecord(&rec_);
    }
    long Where(SdFilter* f, std::u16string& out) {
        out.clear();
        clBeiFilter holder(f);
        return h_.BuildWhere(f ? &holder : nullptr, nullptr, out);
    }
    CQXBeOcDB h_;
    CQXldpErrorStr rec_;
    Nodes n_;
};

// The comparison is exact, so spaces and parentheses count. The FIXID case shows that an attribute
// name matches in any letter case while the SQL keeps the map's spelling, and the fixid cases show
// integers written without quotes.
TEST_F(FilterTest, EachTagHasItsText) {
    struct Case {
        const char* name;
        SdFilter* filter;
        const char16_t* want;
    } const kCases[] = {
        {"null", nullptr, u""},
        {"equality", n_.Ava(kFilterEquality, "fixname", "one"), u"(QXFix.Name = 'one')"},
        {"integer", n_.Ava(kFilterGreaterOrEqual, "fixid", "2"), u"(QXFix.FixID >= 2)"},
        {"less", n_.Ava(kFilterLessOrEqual, "FIXID", "2"), u"(QXFix.FixID <= 2)"},
        {"present", n_.Present("fixname"), u"(QXFix.Name Like '%')"},
        {"substrings", n_.Sub("fixname", "o", {"n"}, "e"), u"(QXFix.Name Like 'o%n%e' ESCAPE '\\')"},
        {"final only", n_.Sub("fixname", nullptr, {}, "ne"), u"(QXFix.Name Like '%ne' ESCAPE '\\')"},
        {"wildcards stay literal", n_.Sub("fixname", "5%_", {}, nullptr),
         u"(QXFix.Name Like '5\\%\\_%' ESCAPE '\\')"},
        {"quote", n_.Ava(kFilterEquality, "fixname", "O'Brien"), u"(QXFix.Name = 'O''Brien')"},
        {"and", n_.Set(kFilterAnd, {n_.Present("fixname"), n_.Ava(kFilterEquality, "fixid", "1")}),
         u"((QXFix.Name Like '%') And (QXFix.FixID = 1))"},
        {"or", n_.Set(kFilterOr, {n_.Present("fixname"), n_.Present("fixid")}),
         u"((QXFix.Name Like '%') Or (QXFix.FixID Like '%'))"},
        {"empty and", n_.Set(kFilterAnd, {}), u"()"},
        {"not", n_.Set(kFilterNot, {n_.Present("fixname")}), u"( Not (QXFix.Name Like '%'))"},
        // An equality of a number with what is no number matches no row.
        {"not an integer", n_.Ava(kFilterEquality, "fixid", "1 OR 1=1"), u"(1 = 0)"},
        {"hexadecimal", n_.Ava(kFilterEquality, "fixid", "0x1"), u"(1 = 0)"},
        {"a parenthesis", n_.Ava(kFilterEquality, "fixid", "1) OR (1=1"), u"(1 = 0)"},
        {"inside an and", n_.Set(kFilterAnd, {n_.Present("fixname"), n_.Ava(kFilterEquality, "fixid", "x")}),
         u"((QXFix.Name Like '%') And (1 = 0))"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::u16string w;
        // The no-row cases must return 0 as well: a value that cannot match is an answer, not an
        // error.
        EXPECT_EQ(Where(c.filter, w), 0);
        EXPECT_EQ(w, c.want);
    }
}

// Covers refusals by tag, by unknown name, by computed attribute and by value. The Or case shows a
// child's code passing out through its parent unchanged, and 54759 is the value formatter's code
// returned as it came.
TEST_F(FilterTest, RefusalsCarryTheirCodes) {
    struct Case {
        const char* name;
        SdFilter* filter;
        long want;
        const char* attribute;
    } const kCases[] = {
        {"approximate", n_.Ava(kFilterApproximate, "fixname", "x"), 87, "op=168"},
        {"unknown attribute", n_.Ava(kFilterEquality, "nosuch", "x"), 16, "nosuch"},
        {"unknown inside an or", n_.Set(kFilterOr, {n_.Present("fixname"), n_.Present("nosuch")}), 16,
         "nosuch"},
        {"computed attribute", n_.Present("fixapi"), 87, "fixapi"},
        {"not an integer in an ordering", n_.Ava(kFilterGreaterOrEqual, "fixid", "1 OR 1=1"), 54759, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::u16string w;
        // The text is not compared, since a refusal leaves it unfinished: the Or case stops after
        // ((QXFix.Name Like '%') Or .
        EXPECT_EQ(Where(c.filter, w), c.want);
        if (c.attribute) {
            // All cases share rec_, so the newest entry is the one that belongs to this case.
            EXPECT_EQ(Entries(rec_).back().attribute, c.attribute);
        }
    }
}

// Runs the patterns against real rows. An unescaped 50% would also take '50 of', and an unescaped
// _ would take any name with at least one character. A with B counts both 'a_b' and 'axb', because
// SQLite's LIKE ignores the case of ASCII letters.
TEST_F(FilterTest, ASubstringPatternMatchesLiterally) {
    sqlite3* db = nullptr;
    // The rows go in through a connection of their own. Outside a transaction SQLite commits the
    // INSERT at once, so the handler's connection sees them.
    sqlite3_open(path_.c_str(), &db);
    sqlite3_exec(
        db, "INSERT INTO QXFix (FixID, Name) VALUES (3, '50% off'), (4, '50 of'), (5, 'a_b'), (6, 'axb');",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    struct Case {
        SdFilter* filter;
        int want;
    } const kCases[] = {
        {n_.Sub("fixname", "50%", {}, nullptr), 1},
        {n_.Sub("fixname", nullptr, {"_"}, nullptr), 1},
        {n_.Sub("fixname", "A", {}, "B"), 2},
    };
    for (const auto& c : kCases) {
        std::u16string w;
        // ASSERT stops the test here, so a half-built condition is never run as SQL.
        ASSERT_EQ(Where(c.filter, w), 0);
        CQXSQLStmt st(&sql_, true, 0);
        unsigned long count = 0;
        ASSERT_EQ(st.Count(u"QXFix", w.c_str(), count, nullptr), 0) << qx::text::ToUtf8(w);
        EXPECT_EQ(count, static_cast<unsigned long>(c.want)) << qx::text::ToUtf8(w);
    }
}

}  // namespace
