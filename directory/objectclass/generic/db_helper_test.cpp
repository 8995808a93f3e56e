// The database helper on a real SQLite fixture with a client cache.
#include <gtest/gtest.h>

#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/validation/val_base.h"
#include "directory/validation/val_test_util.h"
#include "platform/cltcache/cltcache.h"
#include "platform/text/text.h"

namespace {

using qx::test::Entries;
using qx::test::ErrEntry;
using qx::test::GenericClass;
using qx::test::GenericMap;

// Checks the SQL and DN text builders and the descriptor parser on plain strings first, then the
// helper's methods against a real database and client cache. The helper tests share a fixture
// whose handler, validator, statement and maps work on one connection. Written rows are counted in
// the database after Transact(0), while cache contents are asked for directly, so a test can tell
// which of the two sides moved. Several tests build on the rows left by their own earlier steps,
// so the order of statements inside them matters.
TEST(SqlConditions, BuildersPasteTheirOperands) {
    std::u16string w;
    AndColumnCondition(w, u"A", u"=", u"'x'");
    EXPECT_EQ(w, u"(A='x')");
    // The joining AND appears because "w" already has a condition; the first call on the empty
    // string added none.
    AndColumnCondition(w, u"T", u"B", u">=", u"3");
    OrCondition(w, u"C!=1");
    // No outer brackets are added around the joined parts. SQL binds AND before OR, so this reads
    // as (A and B) or C.
    EXPECT_EQ(w, u"(A='x') AND (T.B>=3) OR (C!=1)");

    std::u16string v;
    EXPECT_EQ(FormatSQLValue("O'Brien", kSqlTypeVarChar, true, v), 0);
    EXPECT_EQ(v, u"'O''Brien'");
    // The hex digits come out in upper case whatever the input had.
    EXPECT_EQ(FormatSQLValue("0A1b", kSqlTypeBinary, true, v), 0);
    EXPECT_EQ(v, u"X'0A1B'");
    // Text after the number is refused, not cut off. "v" still held the binary literal from above,
    // so the empty check shows that a failure clears the output.
    EXPECT_NE(FormatSQLValue("12; DROP", kSqlTypeInteger, true, v), 0);
    EXPECT_TRUE(v.empty());
}

TEST(SqlConditions, LikeAndDnEscapesKeepLiteralMeaning) {
    // The percent sign, the underscore and the backslash each get a backslash in front, so LIKE
    // matches them as ordinary characters.
    EXPECT_EQ(EscapeLikeText(u"50%_off\\"), u"50\\%\\_off\\\\");
    struct Case {
        const char* value;
        const char* escaped;
    } const kCases[] = {
        {"plain", "plain"},
        {"a,b", "a\\,b"},
        {"x+y=z", "x\\+y\\=z"},
        {"\"q\" <a>;", "\\\"q\\\" \\<a\\>\\;"},
        {" edge ", "\\ edge\\ "},
        {"#1", "\\#1"},
        {"back\\slash", "back\\\\slash"},
    };
    // Each case is run both ways: escaping must give the listed text, and unescaping that text
    // must give back the original value.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EscapeDnValue(c.value), c.escaped);
        std::string back;
        EXPECT_TRUE(UnescapeDnValue(c.escaped, back));
        EXPECT_EQ(back, c.value);
    }
    std::string out;
    // A backslash may also be followed by two hex digits: 2c is the code of the comma.
    EXPECT_TRUE(UnescapeDnValue("a\\2cb", out));
    EXPECT_EQ(out, "a,b");
    // Two broken escapes: a backslash at the very end, and one followed by a single hex digit.
    // Both must be refused.
    EXPECT_FALSE(UnescapeDnValue("dangling\\", out));
    EXPECT_FALSE(UnescapeDnValue("bad\\4", out));
}

TEST(AttrDescriptor, FieldsAndLiterals) {
    // A descriptor using all five fields, so a shift in the splitting would show in at least one
    // of the checks below.
    OcDescriptor d = SplitDescriptorText(u"C:fixid:Owner:T2+T3:Kind='V'");
    EXPECT_TRUE(d.IsSideTable());
    EXPECT_EQ(d.key_attribute, u"fixid");
    EXPECT_EQ(d.key_column, u"Owner");
    EXPECT_EQ(d.FurtherTables(), (std::vector<std::u16string>{u"T2", u"T3"}));
    EXPECT_EQ(d.fixed, u"Kind='V'");
    // The first field alone decides: with it empty, text in the second does not make a side table.
    EXPECT_FALSE(SplitDescriptorText(u":x").IsSideTable());
    const tSchemaMapAttr* plain = nullptr;
    ASSERT_TRUE(GenericClass(qx::test::kFix)->FindAttribute("fixsyntax", &plain));
    EXPECT_FALSE(SplitDescriptor(plain).IsSideTable()) << "a syntax and length, not a side table";
    const tSchemaMapAttr* side = nullptr;
    ASSERT_TRUE(GenericClass(qx::test::kFix)->FindAttribute("fixval", &side));
    EXPECT_TRUE(SplitDescriptor(side).IsSideTable());
    EXPECT_TRUE(IsSQLLiteral(u"'a'"));
    EXPECT_TRUE(IsSQLLiteral(u"7"));
    EXPECT_FALSE(IsSQLLiteral(u"col"));
    // The outer quotes go and the doubled one becomes single.
    EXPECT_EQ(LiteralText(u"'it''s'"), u"it's");
}

TEST(AttrDescriptor, InPlaceChecksAnswerAsTheSplitDescriptor) {
    // Short and cut-off texts are included because the in-place check finds the fields by itself
    // and has to agree with the splitter when separators are missing.
    for (const char16_t* text :
         {u"", u":", u"::", u":x", u"C", u"C:", u"C::", u"C:fixid", u"C:fixid:Owner:T2+T3:K", u"C:1x",
          u"I:4:", u"A:x:y:z:w", u"C:9", u"B::Owner", u"X:_a"}) {
        OcDescriptor d = SplitDescriptorText(text);
        // A second field starting with a digit counts as a column length, so "C:9" and "C:1x" are
        // expected to answer false, while "X:_a" answers true.
        const bool length =
            !d.key_attribute.empty() && d.key_attribute[0] >= u'0' && d.key_attribute[0] <= u'9';
        EXPECT_EQ(IsSideTableText(text), d.IsSideTable() && !length) << qx::text::ToUtf8(text);
    }
    // Every attribute of every class of the map, through its record.
    CQXldapSchemaMap* map = GenericMap();
    std::vector<const tSchemaMapClass*> classes;
    ASSERT_EQ(map->GetObjectClasses(classes), 0);
    int side = 0, api = 0;
    // The same agreement is checked on the real schema records, including the API table test
    // against the table name.
    for (const tSchemaMapClass* c : classes) {
        for (const tSchemaMapAttr* a : map->GetClassAttributes(c)) {
            EXPECT_EQ(IsSideTableAttrib(a), SplitDescriptor(a).IsSideTable()) << a->GetName();
            EXPECT_EQ(IsApiAttrib(a), AttribTable(a) == u"API") << a->GetName();
            side += IsSideTableAttrib(a);
            api += IsApiAttrib(a);
        }
    }
    // Guards against an empty pass: if the map had no such attributes, the comparisons above would
    // prove little.
    EXPECT_GT(side, 0);
    EXPECT_GT(api, 0);
    // A missing record is a valid question for both checks and answers false.
    EXPECT_FALSE(IsSideTableAttrib(nullptr));
    EXPECT_FALSE(IsApiAttrib(nullptr));
}

// The shared set-up: a handler for the fixture class, a statement, and a validator tied to the
// same error record and attribute maps the tests fill.
class HelperTest : public qx::test::GenericTest {
  protected:
    void SetUp() override {
        GenericTest::SetUp();
        // The statement must exist before the validator, which is given its raw pointer.
        ASSERT_EQ(handler_.Init(GenericClass(qx::test::kFix), GenericMap(), &sql_), 0);
        stmt_ = std::make_unique<CQXSQLStmt>(&sql_, false, 1);
        validator_ = std::make_unique<CQXBeOcValDb>(GenericClass(qx::test::kFix), GenericMap(), &sql_, &rec_,
                                                    stmt_.get(), &entry_, &request_, nullptr, false);
        entry_.SetObjectClass(GenericClass(qx::test::kFix));
        request_.SetObjectClass(GenericClass(qx::test::kFix));
    }
    // Asks the client cache and not the database, so it sees a change as soon as a write method
    // has passed it on, before any commit.
    bool CacheHas(const char* condition) {
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"Name");
        CQXLdapCacheResult r;
        return GetBeCache()->GetClientCache()->Search(QXLDAPCLTCACHE_QXHolidays, condition, cols, r) == 0;
    }
    CQXSQLStmt::CAttrValueList Holiday(std::int32_t id, const char16_t* name) {
        CQXSQLStmt::CAttrValueList v;
        v.Pushback(u"HolidayID", id);
        v.Pushback(u"Name", name);
        return v;
    }

    CQXBeOcDB handler_;
    std::unique_ptr<CQXSQLStmt> stmt_;
    CQXldpErrorStr rec_;
    CQXBeAttributeMap entry_, request_;
    // Declared after the statement, record and maps it points to, so it is destroyed before them.
    std::unique_ptr<CQXBeOcValDb> validator_;
    OcTouchedTables touched_;
};

TEST_F(HelperTest, WritesOnACachedTableKeepTheCacheInStep) {
    int n = -1;
    // The number is checked too, since the write methods use it to address the cached table.
    EXPECT_TRUE(CQXBeOcHelperDB::CacheTableOf(u"QXHolidays", &n));
    EXPECT_EQ(n, QXLDAPCLTCACHE_QXHolidays);
    EXPECT_FALSE(CQXBeOcHelperDB::CacheTableOf(u"qxholidays", &n)) << "exact names only";
    EXPECT_FALSE(CQXBeOcHelperDB::CacheTableOf(u"QXFix", &n));

    // The table is a cached one, so the untouched map shows that the empty list returns before the
    // cache step.
    EXPECT_EQ(handler_.SQLInsert(stmt_.get(), validator_.get(), u"QXHolidays", {}, touched_), 0);
    EXPECT_TRUE(touched_.empty()) << "an empty list writes nothing";

    EXPECT_EQ(
        handler_.SQLInsert(stmt_.get(), validator_.get(), u"QXHolidays", Holiday(2, u"Spring"), touched_), 0);
    EXPECT_TRUE(CacheHas("QXHolidays.Name='Spring'"));
    EXPECT_EQ(touched_.count(QXLDAPCLTCACHE_QXHolidays), 1u);

    // The same key list serves the update and both deletes; the row keeps its id of 2 throughout.
    CQXSQLStmt::CAttrValueList keys, values;
    keys.Pushback(u"HolidayID", std::int32_t{2});
    values.Pushback(u"Name", u"Summer");
    EXPECT_EQ(handler_.SQLModify(stmt_.get(), validator_.get(), u"QXHolidays", values, keys, touched_), 0);
    EXPECT_TRUE(CacheHas("QXHolidays.Name='Summer'"));
    // The old name must be gone as well: an update that added a second cached row would pass the
    // check before this one.
    EXPECT_FALSE(CacheHas("QXHolidays.Name='Spring'"));

    // Starts at -1 so that the count is seen to be written by the call.
    long rows = -1;
    EXPECT_EQ(handler_.SQLDelete(stmt_.get(), validator_.get(), u"QXHolidays", keys, touched_, &rows), 0);
    EXPECT_EQ(rows, 1);
    EXPECT_FALSE(CacheHas("QXHolidays.Name='Summer'"));
    // A row absent from both is no failure.
    touched_.clear();
    EXPECT_EQ(handler_.SQLDelete(stmt_.get(), validator_.get(), u"QXHolidays", keys, touched_, &rows), 0);
    EXPECT_EQ(rows, 0);
    // The map was cleared before this second delete, so the mark comes from it alone: a cached
    // table is marked even when no row was there to remove.
    EXPECT_EQ(touched_.count(QXLDAPCLTCACHE_QXHolidays), 1u);
    ASSERT_EQ(stmt_->Transact(0), 0);
    // The added holiday is gone again, so the count is that of the one row present from the start.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXHolidays"), 1);
}

TEST_F(HelperTest, AFailedWriteIsMappedByTheValidatorAndLeavesTheCache) {
    // A second "New Year": the unique index refuses, the validator maps it.
    EXPECT_EQ(
        handler_.SQLInsert(stmt_.get(), validator_.get(), u"QXHolidays", Holiday(3, u"New Year"), touched_),
        60601);
    // The record was filled through the validator, which holds a pointer to it.
    EXPECT_EQ(Entries(rec_).back().code, 60601);
    // A refused insert returns before the cache step, so there is nothing for a roll-back to
    // reload.
    EXPECT_TRUE(touched_.empty());
    EXPECT_FALSE(CacheHas("QXHolidays.HolidayID=3"));
}

TEST_F(HelperTest, ConditionsAndListsFromAttributes) {
    CQXBeAttributeMap map;
    map.SetObjectClass(GenericClass(qx::test::kFix));
    std::u16string cond;
    // The map has no fixid yet, and a missing naming attribute gives 60600 instead of a wider
    // condition.
    EXPECT_EQ(handler_.ClassAttribCondition(map, cond), 60600);
    // A value that tries to close its literal: its quote is doubled, so the whole text stays one
    // string.
    map.AddAttribute("fixid", u"1'; DROP TABLE QXFix; --");
    ASSERT_EQ(handler_.ClassAttribCondition(map, cond), 0);
    EXPECT_EQ(cond, u"(FixID='1''; DROP TABLE QXFix; --')");

    CQXSQLStmt::CAttrList cols;
    int failed = -1;
    EXPECT_TRUE(handler_.AddColumns({"fixid", "fixname"}, cols, &failed));
    EXPECT_EQ(cols.Count(), 2);
    // The first name is known and the second is not, so the reported index is 1.
    EXPECT_FALSE(handler_.AddColumns({"fixid", "nosuch"}, cols, &failed));
    EXPECT_EQ(failed, 1);
    CQXSQLStmt::CAttrValueList vals;
    EXPECT_TRUE(handler_.AddEntryValues({{"fixid", "7"}}, vals, &failed));
    EXPECT_EQ(std::u16string(vals.Value(u"FixID")), u"7");
    EXPECT_FALSE(handler_.AddEntryValues({{"bogus", "7"}}, vals, &failed));
    // The variable still held 1 from the call above, so 0 shows that the index is written for the
    // first pair too.
    EXPECT_EQ(failed, 0);

    OcTableValues tv;
    // Added with QXFixVal first, so finding QXFix at the front shows the sorting by name.
    CQXBeOcHelperDB::AddTableValue(tv, u"QXFixVal", u"Val", u"a");
    CQXBeOcHelperDB::AddTableValue(tv, u"QXFix", u"Name", u"n");
    CQXBeOcHelperDB::AddTableValue(tv, u"QXFix", u"FixID", u"3");
    ASSERT_EQ(tv.size(), 2u);
    EXPECT_EQ(tv.begin()->first, u"QXFix") << "tables in name order";
    EXPECT_EQ(std::u16string(tv.begin()->second->Attribute(1)), u"FixID") << "columns in order added";
    CQXBeOcHelperDB::ClearTableValues(tv);
    EXPECT_TRUE(tv.empty());
}

TEST_F(HelperTest, MultiValuedRowsAreRewrittenWholeWithTheirKey) {
    // The key is put in the entry and not in the request: with a stored entry the helper takes the
    // key value from there.
    entry_.AddAttribute("fixid", u"1");
    request_.AddAttribute("fixval", nullptr);
    CQXBeAttribute* val = request_.GetAttribute("fixval");
    val->SetValuesFromLdap({"red", "green"});
    request_.AddAttribute("fixtag", u"t1");
    // "del" and "ins" switch the two halves of the edit: dropping the old rows and writing the new
    // ones.
    auto edit = [&](const char* name, bool del, bool ins) {
        return handler_.ModifyStandardMultiValue(stmt_.get(), validator_.get(), &rec_, touched_, entry_,
                                                 request_, request_.GetAttribute(name), nullptr, nullptr, del,
                                                 ins);
    };
    ASSERT_EQ(edit("fixval", true, true), 0);
    ASSERT_EQ(edit("fixtag", true, true), 0);
    ASSERT_EQ(stmt_->Transact(0), 0);
    // Both attributes write to the same table and key, and just the fixed Kind column tells their
    // rows apart.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFixVal WHERE FixID=1 AND Kind='V'"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFixVal WHERE FixID=1 AND Kind='T'"), 1);

    // A replace deletes only its own kind's rows.
    val->SetValuesFromLdap({"blue"});
    ASSERT_EQ(edit("fixval", true, true), 0);
    ASSERT_EQ(stmt_->Transact(0), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFixVal WHERE Kind='V' AND Val='blue'"), 1);
    // The two former values are gone: one row is left, not three.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFixVal WHERE Kind='V'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFixVal WHERE Kind='T'"), 1);

    // One empty value: every row goes, none comes.
    val->SetValuesFromLdap({""});
    ASSERT_EQ(edit("fixval", true, true), 0);
    ASSERT_EQ(stmt_->Transact(0), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFixVal WHERE Kind='V'"), 0);

    // A bad value is named with its 1-based position (the duplicate second "x").
    val->SetValuesFromLdap({"x", "x"});
    // Without the delete step the first "x" goes in and the second meets it, so the insert is
    // refused by the database and mapped to 60601.
    EXPECT_EQ(edit("fixval", false, true), 60601);
    EXPECT_EQ(Entries(rec_).back(), (ErrEntry{60601, 0, "fixval", "2", ""}));
    // The first "x" was already inserted when the second was refused, so the transaction is ended
    // here before the next case.
    stmt_->Transact(1);

    // A key attribute the class lacks.
    request_.AddAttribute("fixnokey", u"v");
    // Found while the key column is being worked out, before any row is touched.
    EXPECT_EQ(edit("fixnokey", false, true), 60644);
}

TEST_F(HelperTest, PairedValuesGoTogetherOrNotAtAll) {
    entry_.AddAttribute("fixid", u"2");
    auto paired = [&] {
        return handler_.ModifyPairedMultiValue(stmt_.get(), validator_.get(), &rec_, touched_, entry_,
                                               request_, "fixa", "fixb", nullptr, true, true);
    };
    EXPECT_EQ(paired(), 0) << "neither given: nothing to do";
    request_.AddAttribute("fixa", nullptr);
    request_.GetAttribute("fixa")->SetValuesFromLdap({"a1", "a2"});
    // One attribute without its partner is an error, and the record names both, whichever is
    // missing.
    EXPECT_EQ(paired(), 60640);
    EXPECT_EQ(Entries(rec_).back(), (ErrEntry{60640, 0, "fixa", "fixb", ""}));
    request_.AddAttribute("fixb", nullptr);
    request_.GetAttribute("fixb")->SetValuesFromLdap({"b1"});
    EXPECT_EQ(paired(), 60640) << "counts differ";
    // The call asked for delete and insert, yet the table is still empty: the pairing is checked
    // before any SQL.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFixVal"), 0);
    request_.GetAttribute("fixb")->SetValuesFromLdap({"b1", "b2"});
    ASSERT_EQ(paired(), 0);
    ASSERT_EQ(stmt_->Transact(0), 0);
    // The second values of both attributes share a row, so pairing goes by position.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXFixVal WHERE FixID=2 AND A='a2' AND B='b2'"), 1);
}

TEST_F(HelperTest, UserLookupsAnswerOneRowOnly) {
    sqlite3* db = nullptr;
    // The rows are added over a connection of their own, closed before the lookups start. User
    // 0C0D is there twice with the same mailbox 200, so both lookups can meet a double match.
    sqlite3_open(path_.c_str(), &db);
    sqlite3_exec(db,
                 "INSERT INTO QXMboxUser VALUES (X'0A0B', 1, 100, 1, 8, X'01', NULL);"
                 "INSERT INTO QXMboxUser VALUES (X'0C0D', 0, 200, 1, 8, NULL, NULL);"
                 "INSERT INTO QXMboxUser VALUES (X'0C0D', 0, 200, 2, 64, NULL, NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    CQXSQLStmt st(&sql_, true, 0);
    std::int32_t admin = 0, mailbox = 0, cust = 0, type = 0;
    std::u16string folder, spoken;
    CQXldpErrorStr rec;
    // The spoken name of this user is null, and the lookup still succeeds: an unset column is
    // accepted here.
    EXPECT_EQ(handler_.GetFid(u"0A0B", &st, &rec, &admin, &mailbox, &cust, &type, folder, spoken), 0);
    EXPECT_EQ(admin, 1);
    EXPECT_EQ(mailbox, 100);
    EXPECT_EQ(type, 8);
    // The binary value X'01' is read as its hex digits.
    EXPECT_EQ(folder, u"01");
    // Two rows match, which is answered with 1, apart from the 32 for no row.
    EXPECT_EQ(handler_.GetFid(u"0C0D", &st, &rec, &admin, &mailbox, &cust, &type, folder, spoken), 1);
    EXPECT_EQ(handler_.GetFid(u"FFFF", &st, &rec, &admin, &mailbox, &cust, &type, folder, spoken), 32);
    // GetFid records its failure at level 1; the last check of this test shows level 0 for
    // GetUserType.
    EXPECT_EQ(Entries(rec).back(), (ErrEntry{QXldap_SQL_eNoData, 1, "", "", ""}));
    // Text that is not hex must not widen the condition to every user; it ends as "not found".
    EXPECT_EQ(handler_.GetFid(u"0A' OR 1=1 --", &st, &rec, &admin, &mailbox, &cust, &type, folder, spoken),
              32);

    EXPECT_EQ(handler_.GetUserType(u"100", &st, &rec, &cust, &type), 0);
    // Both rows of mailbox 200 are readable, so the 1 comes from the second match.
    EXPECT_EQ(handler_.GetUserType(u"200", &st, &rec, &cust, &type), 1);
    EXPECT_EQ(handler_.GetUserType(u"300", &st, &rec, &cust, &type), 32);
    EXPECT_EQ(Entries(rec).back().level, 0);
}

// Queued actions run in the order they were added, and one that fails or throws does not keep the
// later ones from running.
TEST_F(HelperTest, PostCommitActionsRunInOrderOnlyWhenKept) {
    std::vector<int> ran;
    handler_.AddPostCommitAction("first", [&] {
        ran.push_back(1);
        return 0L;
    });
    handler_.AddPostCommitAction("failing", [&] {
        ran.push_back(2);
        return 5L;
    });
    handler_.AddPostCommitAction("throwing", [&]() -> long {
        ran.push_back(3);
        throw std::runtime_error("boom");
    });
    handler_.AddPostCommitAction("last", [&] {
        ran.push_back(4);
        return 0L;
    });
    // The result counts the failures: the action answering 5 and the one that throws. The
    // exception does not reach the caller.
    EXPECT_EQ(handler_.RunPostCommitActions(), 2);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    // The queue is empty after a run, so failed actions are not tried again.
    EXPECT_EQ(handler_.PostCommitCount(), 0u);
    handler_.AddPostCommitAction("dropped", [&] {
        ran.push_back(9);
        return 0L;
    });
    // Dropping removes the queued action unrun: the next run reports no failure and the list of
    // four does not grow.
    handler_.DropPostCommitActions();
    EXPECT_EQ(handler_.RunPostCommitActions(), 0);
    EXPECT_EQ(ran.size(), 4u);
}

}  // namespace
