// The small class validators on the directory's own database: the counted
// limits at their edges, the allowed values, and the names behind real
// integrity errors and trigger refusals.
#include <gtest/gtest.h>

#include <string>

#include "directory/validation/classes/classes_fixture.h"
#include "directory/validation/val_factory.h"

namespace {

using qx::test::ErrEntry;

// Adds to the shared fixture the two things these tests need most: tables filled up to a limit,
// and errors that the database itself has raised. Make builds a validator from a request text and
// an optional stored entry, the test calls one hook on it, and Errors() shows what was recorded.
// Tests that compare the whole list rely on the entries of earlier validators being gone once a
// new one is made.
class SmallValidators : public qx::test::ClassesTest {
  protected:
    // "n" rows of "table" through one insert of a recursive select.
    void Rows(const std::string& table, const std::string& columns, const std::string& values, int n) {
        // The values are an SQL expression that may use i, which runs from 1 to n: "'h' || i"
        // gives h1, h2 and so on, which keeps unique columns distinct. The first row does not
        // depend on the WHERE clause, so n must be at least 1; 0 would still insert one row.
        Exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
             ") INSERT INTO " + table + " (" + columns + ") SELECT " + values + " FROM k");
    }
    // The translated code of the failure of "sql" on the operation's statement.
    long Violate(CQXBeOcValDb& v, const char16_t* table, const CQXSQLStmt::CAttrValueList& values) {
        // The insert is meant to fail. Its error object goes unchanged into HandleSQLError, so the
        // class's translation is tested against the texts the database really delivers. A
        // successful insert fails the test at EXPECT_NE.
        CQXSQLErr err;
        long rc = stmt_->Insert(table, values, &err);
        EXPECT_NE(rc, 0);
        return v.HandleSQLError(err);
    }
};

TEST_F(SmallValidators, CountedLimitsAdmitTheLastRowAndRefuseTheNext) {
    // The index selects the validator as well as the schema class. The limit is written out as a
    // number here, so a change to the constant in the validator shows up as a failure.
    struct Case {
        const char* what;
        int index;
        const char* table;
        const char* columns;
        const char* values;
        int limit;
        const char* request;
        ErrEntry entry;
    } const kCases[] = {
        {"holidays",
         47,
         "QXHolidays",
         "CustID, Name",
         "1, 'h' || i",
         60,
         "holidayname=New",
         {60648, 0, "holidaycustid", "Max Number of Holidays = 60", ""}},
        {"voice forms",
         126,
         "QXVFProfile",
         "VFID, Title",
         "'v' || i, 't' || i",
         2500,
         "vfid=New",
         {60648, 0, "vfprofid", "Max Number of Voice Forms = 2500", ""}},
        {"access numbers",
         5,
         "KWASDN",
         "AccessDNID",
         "i",
         2500,
         "serviceacdn=5000",
         {60648, 0, "accessdnid", "", ""}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each call makes a new validator, so the two halves of a case do not share state. The
        // return type is spelled out because the three branches return pointers to different
        // classes.
        auto make = [&]() -> std::unique_ptr<CQXBeOcValDb> {
            if (c.index == 47) return Make<CQXBeOcValHoliday>(c.index, c.request);
            if (c.index == 126) return Make<CQXBeOcValVF>(c.index, c.request);
            return Make<CQXBeOcValAppServiceProfile>(c.index, c.request);
        };
        // Empties the table first, so that the count is exactly what Rows inserts.
        Exec(std::string("DELETE FROM ") + c.table);
        // Leaves room for exactly one more row: with 59 holidays stored, the one being added is
        // the 60th and must pass without an entry.
        Rows(c.table, c.columns, c.values, c.limit - 1);
        EXPECT_EQ(make()->OnBeforeAdd(), 0) << "row " << c.limit;
        EXPECT_TRUE(Errors().empty());
        // The rows are removed again because Rows restarts at i = 1 and would repeat the names
        // already stored.
        Exec(std::string("DELETE FROM ") + c.table);
        Rows(c.table, c.columns, c.values, c.limit);
        // With the table at its limit the next row is refused, and the return value is the limit
        // code itself, the same as in the entry.
        EXPECT_EQ(make()->OnBeforeAdd(), 60648) << "row " << c.limit + 1;
        EXPECT_EQ(Errors(), (std::vector<ErrEntry>{c.entry}));
    }
}

TEST_F(SmallValidators, FieldsCountOnlyAgainstTheirOwnForm) {
    Exec("INSERT INTO QXVFProfile (VFProfID, VFID, Title) VALUES (1, 'a', 'A'), (2, 'b', 'B')");
    // The table holds 99 fields in all, 49 of form 1 and 50 of form 2. A count that ignored the
    // form would refuse the field for form 1 as well.
    Rows("QXVFField", "VFProfID, Name", "1, 'f' || i", 49);
    Rows("QXVFField", "VFProfID, Name", "2, 'g' || i", 50);
    EXPECT_EQ(Make<CQXBeOcValVF>(127, "vfprofid=1")->OnBeforeAdd(), 0);  // the 50th field of form 1
    EXPECT_EQ(Make<CQXBeOcValVF>(127, "vfprofid=2")->OnBeforeAdd(), 60648);
    EXPECT_EQ(Errors(),
              (std::vector<ErrEntry>{{60648, 0, "vffieldid", "Max Number of Voice Form fields = 50", ""}}));
    // A field needs its form; a form id that is no number never reaches the SQL text.
    EXPECT_EQ(Make<CQXBeOcValVF>(127, "vffieldid=9")->OnBeforeAdd(), 60697);
    // The missing form id is reported under vfprofid, not under the field attribute that the
    // request did give.
    EXPECT_EQ(Errors(), (std::vector<ErrEntry>{{60605, 0, "vfprofid", "", ""}}));
    // Before reaching the database the text is refused as a syntax error. Taken as SQL, its
    // condition would have matched the fields of both forms.
    EXPECT_EQ(Make<CQXBeOcValVF>(127, "vfprofid=1 OR 1=1")->OnBeforeAdd(), 60692);
    // Other classes count nothing.
    EXPECT_EQ(Make<CQXBeOcValVF>(47, "vfprofid=2")->OnBeforeAdd(), 0);
}

TEST_F(SmallValidators, HackerMonitorValuesCountOverTheThreeAttributes) {
    // Builds one attribute in the request syntax, with "|" between values and ";" at the end:
    // three values of usermonactvalue become "usermonactvalue=0|1|2;". Calls can therefore be
    // joined with +, and an n of 0 gives an empty attribute.
    auto values = [](const char* name, int n) {
        std::string s = std::string(name) + "=";
        for (int i = 0; i < n; ++i) s += (i ? "|" : "") + std::to_string(i);
        return s + ";";
    };
    // The cases sit on both sides of the limit. 40 + 30 + 30 is exactly 100 and passes, one more
    // value fails, and an attribute made of separators alone adds nothing to 100. The remaining
    // ones pin down which rule supplies the result when the CAEM list is missing or empty.
    struct Case {
        const char* what;
        std::string request;
        bool add;
        long want;
    } const kCases[] = {
        {"100 over three",
         values("usermonactvalue", 40) + values("ipadrmonactvalue", 30) + values("fqdnmonactvalue", 30) +
             "caem_rpl=1",
         true, 0},
        {"101 over three",
         values("usermonactvalue", 41) + values("ipadrmonactvalue", 30) + values("fqdnmonactvalue", 30) +
             "caem_rpl=1",
         true, 60690},
        {"empty values do not count", values("usermonactvalue", 100) + "ipadrmonactvalue=||;caem_rpl=1", true,
         0},
        {"modify without CAEM list", values("fqdnmonactvalue", 101), false, 60690},
        {"add without CAEM list", "", true, 60697},
        {"empty CAEM list and too many: the first rule answers",
         values("usermonactvalue", 101) + "caem_rpl=", false, 60697},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto v = Make<CQXBeOcValSecurityProf>(77, c.request);
        // Only the result is compared here; the entries are checked separately after the loop.
        EXPECT_EQ(c.add ? v->OnBeforeAdd() : v->OnBeforeModify(), c.want);
    }
    // The result comes from the CAEM rule, but both entries must be there and in this order. That
    // fails if the second check is skipped once the first has failed.
    auto v = Make<CQXBeOcValSecurityProf>(77, values("usermonactvalue", 101) + "caem_rpl=");
    EXPECT_EQ(v->OnBeforeAdd(), 60697);
    EXPECT_EQ(Errors(),
              (std::vector<ErrEntry>{{60647, 0, "caem_rpl", "", ""},
                                     {60760, 0, "usermonactvalue", "ipadrmonactvalue", "fqdnmonactvalue"}}));
}

TEST_F(SmallValidators, AllowedValuesAndRequiredAttributes) {
    // "request" holds the attributes being written and "entry" the stored ones, which matter to
    // the modify rules that look up a row. The entries are compared as a whole list, so their
    // number and order count: the incomplete list add must report rplname before customerid.
    struct Case {
        const char* what;
        int index;
        const char* request;
        const char* entry;
        bool add;
        long want;
        std::vector<ErrEntry> entries;
    } const kCases[] = {
        {"severity 24", 32, "severity=24", "", true, 60690, {{60606, 0, "severity", "", ""}}},
        {"severity 128", 32, "severity=128", "", false, 0, {}},
        {"no severity", 32, "faultserverid=1", "", false, 0, {}},
        {"RPL add without name and customer",
         76,
         "rplid=4",
         "",
         true,
         60690,
         {{60605, 0, "rplname", "", ""}, {60605, 0, "customerid", "", ""}}},
        {"RPL add complete", 76, "rplid=4;rplname=x;customerid=1", "", true, 0, {}},
        {"RPL modify without stored id", 76, "rplname=x", "", false, 60690, {{60605, 0, "rplid", "", ""}}},
        {"RPL modify", 76, "rplname=x", "rplid=4", false, 0, {}},
        {"ATSP add with an empty type",
         12,
         "switchtype=",
         "",
         true,
         60697,
         {{60605, 0, "switchtype", "", ""}}},
        {"MTSP add with a type", 62, "switchtype=3", "", true, 0, {}},
        {"ATSP modify, type only, no such switch",
         12,
         "switchtype=3",
         "atspswitchid=77",
         false,
         60610,
         {{54754, 1, "", "", ""}, {60610, 0, "", "", ""}}},
        {"MTSP modify, subtype only, no stored id",
         62,
         "switchsubtype=3",
         "",
         false,
         60691,
         {{60600, 0, "mtspswitchid", "", ""}}},
        {"ATSP modify, type only, stored switch", 12, "switchtype=3", "atspswitchid=5", false, 0, {}},
        {"MTSP modify, both given", 62, "switchtype=3;switchsubtype=1", "mtspswitchid=77", false, 0, {}},
        {"TTS enable emptied",
         103,
         "ttslangenable=",
         "ttslangid=1",
         false,
         60697,
         {{60605, 0, "ttslangenable", "", ""}}},
        {"TTS language not stored",
         103,
         "ttslangenable=1",
         "ttslangid=9",
         false,
         60691,
         {{60600, 0, "ttslangenable", "", ""}}},
        {"TTS language stored", 103, "ttslangenable=0", "ttslangid=1", false, 0, {}},
    };
    // Only switch 5 and language 1 are stored. The cases with switch id 77 and language id 9
    // depend on those rows being absent. The MTSP case that gives both type and subtype passes
    // although its switch 77 is not stored.
    Exec(
        "INSERT INTO KWATSPSwitch (SwitchID, SwitchType, SwitchSubType) VALUES (5, 1, 1);"
        "INSERT INTO KWTTSLanguage (TTSLangID, TTSLangEnable) VALUES (1, 1);");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CQXBeOcValDb> v;
        // Here the index is also the key to the validator class. Index 103 has no label of its own
        // and falls to the default, so a case with a new index needs a label as well.
        switch (c.index) {
            case 32:
                v = Make<CQXBeOcValFaultServer>(c.index, c.request, c.entry);
                break;
            case 76:
                v = Make<CQXBeOcValRPL>(c.index, c.request, c.entry);
                break;
            case 12:
                v = Make<CQXBeOcValATSPSwitch>(c.index, c.request, c.entry);
                break;
            case 62:
                v = Make<CQXBeOcValMTSPSwitch>(c.index, c.request, c.entry);
                break;
            default:
                v = Make<CQXBeOcValTTSLanguage>(c.index, c.request, c.entry);
                break;
        }
        EXPECT_EQ(c.add ? v->OnBeforeAdd() : v->OnBeforeModify(), c.want);
        // Read for passing cases too, where the expected list is empty: an entry written along
        // with a result of 0 is a failure.
        EXPECT_EQ(Errors(), c.entries);
    }
}

TEST_F(SmallValidators, RealIntegrityErrorsNameTheirAttribute) {
    // One row for each table that is tested for duplicates. The inserts below collide with these
    // rows in a single column or key at a time, so it is certain which constraint answers.
    Exec(
        "INSERT INTO QXHolidays (HolidayID, CustID, Name) VALUES (1, 1, 'Midsummer');"
        "INSERT INTO QXVFProfile (VFProfID, VFID, Title) VALUES (1, 'V1', 'Survey');"
        "INSERT INTO QXRPList (RPLId, CustID, RPLName) VALUES (3, 1, 'three');");
    auto holiday = Make<CQXBeOcValHoliday>(47, "holidayname=midsummer");
    CQXSQLStmt::CAttrValueList h;
    h.Pushback(u"CustID", std::int32_t{1});
    // The stored name is "Midsummer". The upper-case form must collide with it, so the case also
    // shows that the index ignores case.
    h.Pushback(u"Name", u"MIDSUMMER");
    EXPECT_EQ(Violate(*holiday, u"QXHolidays", h), 60601);
    EXPECT_EQ(Errors().back(), (ErrEntry{60601, 0, "holidayname", "", ""}));

    // Each row repeats one column of the stored form in different case and has a new value in the
    // other. "v1" with "Other" can only hit the VFID index, and "V2" with "survey" only the Title
    // index.
    struct VfCase {
        const char16_t* vfid;
        const char16_t* title;
        const char* attr;
    } const kVf[] = {{u"v1", u"Other", "vfid"}, {u"V2", u"survey", "vftitle"}};
    for (const VfCase& c : kVf) {
        SCOPED_TRACE(c.attr);
        auto vf = Make<CQXBeOcValVF>(126, "vfid=x");
        CQXSQLStmt::CAttrValueList row;
        row.Pushback(u"VFID", c.vfid);
        row.Pushback(u"Title", c.title);
        EXPECT_EQ(Violate(*vf, u"QXVFProfile", row), 60601);
        EXPECT_EQ(Errors().back(), (ErrEntry{60601, 0, c.attr, "", ""}));
    }

    auto rpl = Make<CQXBeOcValRPL>(76, "rplid=9");
    CQXSQLStmt::CAttrValueList code;
    // List 9 is not stored, so the code row fails on its reference to the list and not on its own
    // key.
    code.Pushback(u"RPLId", std::int32_t{9});
    code.Pushback(u"Code", u"1");
    code.Pushback(u"CodeType", std::int32_t{0});
    EXPECT_EQ(Violate(*rpl, u"QXRPCodes", code), 60602);
    EXPECT_EQ(Errors().back(), (ErrEntry{60602, 0, "rplid", "", ""}));
    CQXSQLStmt::CAttrValueList list;
    // Id 3 is taken but the name "again" is new, so the primary key is violated and rplid is
    // named. A repeated name would have been reported as rplname.
    list.Pushback(u"RPLId", std::int32_t{3});
    list.Pushback(u"RPLName", u"again");
    EXPECT_EQ(Violate(*rpl, u"QXRPList", list), 60601);
    // The same validator has now translated two errors, so the last entry is the one that belongs
    // to this insert.
    EXPECT_EQ(Errors().back(), (ErrEntry{60601, 0, "rplid", "", ""}));
}

TEST_F(SmallValidators, DeletingAListInUseGivesTheCodeOfItsTrigger) {
    // The refusals the database raises for a list a class of service still names.
    struct Case {
        // "trigger" is the number the database raises and "want" the code the validator must give
        // for it. The pairs are repeated here instead of being shared with the validator, so a
        // slip in either table is noticed.
        long trigger;
        long want;
    } const kCases[] = {{99001, 60711}, {99002, 60709}, {99003, 60710}, {99004, 60701},
                        {99005, 60704}, {99006, 60702}, {99007, 60706}, {99008, 60705},
                        {99009, 60703}, {99010, 60707}, {99011, 60708}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.trigger);
        // The trigger of the previous pass still exists under the same name and has to go before
        // the next can be created. List 5 is put back if needed, since a delete that finds no row
        // would not fire a row trigger. RAISE(ABORT) refuses the delete and carries the number as
        // its message text, which is where the translation gets it.
        Exec(
            "DROP TRIGGER IF EXISTS tr_rplist_in_use; INSERT OR REPLACE INTO QXRPList (RPLId, CustID, "
            "RPLName) "
            "VALUES (5, 1, 'five'); CREATE TRIGGER tr_rplist_in_use BEFORE DELETE ON QXRPList BEGIN SELECT "
            "RAISE(ABORT, '" +
            std::to_string(c.trigger) + "'); END;");
        auto v = Make<CQXBeOcValRPL>(76, "", "rplid=5");
        CQXSQLStmt::CAttrValueList key;
        key.Pushback(u"RPLId", std::int32_t{5});
        long rows = 0;
        CQXSQLErr err;
        // Asserted, not just expected: if the delete were not refused by the trigger, err would
        // hold nothing worth translating.
        ASSERT_EQ(stmt_->Delete(u"QXRPList", key, rows, &err), QXldap_SQL_DBInt_eUserDefinedException);
        EXPECT_EQ(v->HandleSQLError(err), c.want);
        EXPECT_EQ(Errors().back(), (ErrEntry{c.want, 0, "rplid", "", ""}));
    }
    // Numbers the class does not name keep the generic translation.
    std::string attr, t1, t2;
    // The code is carried through the following calls on purpose. The RPL validator must decline
    // 99012, one past its last number, and the next two must each overwrite the code with their
    // own.
    long code = 54776;
    auto v = Make<CQXBeOcValRPL>(76, "");
    EXPECT_FALSE(v->TranslateDBError(code, 99012, attr, t1, t2));
    auto vf = Make<CQXBeOcValVF>(126, "");
    // 99002 is also in the RPL list, where it gives 60709. The voice form class must give 60872
    // for the same number.
    EXPECT_TRUE(vf->TranslateDBError(code, 99002, attr, t1, t2));
    EXPECT_EQ(code, 60872);
    auto asp = Make<CQXBeOcValAppServiceProfile>(5, "");
    EXPECT_TRUE(asp->TranslateDBError(code, 99000, attr, t1, t2));
    EXPECT_EQ(code, 60661);
    EXPECT_EQ(attr, "serviceacdn");
    EXPECT_EQ(t1, "userextensiondn");
}

TEST_F(SmallValidators, FactoryCreatesEachClassValidator) {
    // Registration has to come first, as the factory below depends on it. It is asserted because
    // the remaining checks mean little if a class is not registered.
    ASSERT_EQ(RegisterValClasses(), 11);
    // There are twelve cases for eleven validators, because schema classes 126 and 127 both lead
    // to CQXBeOcValVF.
    struct Case {
        int index;
        const char* name;
    } const kCases[] = {{5, "CQXBeOcValAppServiceProfile"},
                        {12, "CQXBeOcValATSPSwitch"},
                        {32, "CQXBeOcValFaultServer"},
                        {47, "CQXBeOcValHoliday"},
                        {62, "CQXBeOcValMTSPSwitch"},
                        {74, "CQXBeOcValPersonalDL"},
                        {76, "CQXBeOcValRPL"},
                        {77, "CQXBeOcValSecurityProf"},
                        {78, "CQXBeOcValSDL"},
                        {103, "CQXBeOcValTTSLanguage"},
                        {126, "CQXBeOcValVF"},
                        {127, "CQXBeOcValVF"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const tSchemaMapClass* cls = nullptr;
        // Asserted because the next lines use cls, which stays null if the schema has no class
        // with this index.
        ASSERT_EQ(qx::test::ClassesMap()->GetClassByIndex(c.index, &cls), 0);
        EXPECT_STREQ(ValFactoryClassName(cls), c.name);
        CQXldpErrorStr err;
        CQXBeAttributeMap entry, request, cached;
        // The factory returns a raw pointer and the unique_ptr takes it over. It is declared after
        // the error object and the maps, so it is destroyed before what it was given. The null
        // argument is the statement, which is enough here because no rule is run.
        std::unique_ptr<CQXBeOcValBaseClass> v(CQXBeOcValFactory(cls, qx::test::ClassesMap(), &sql_, &err,
                                                                 nullptr, &entry, &request, &cached, false));
        ASSERT_NE(v, nullptr);
        // The other tests hold their validators as CQXBeOcValDb, so what the factory makes must be
        // of that type too. The exact class is checked only for 47, 74 and 127; for the others the
        // name compared above stands in for it.
        EXPECT_NE(dynamic_cast<CQXBeOcValDb*>(v.get()), nullptr);
        if (c.index == 47) {
            EXPECT_NE(dynamic_cast<CQXBeOcValHoliday*>(v.get()), nullptr);
        }
        if (c.index == 74) {
            EXPECT_NE(dynamic_cast<CQXBeOcValPersonalDL*>(v.get()), nullptr);
        }
        if (c.index == 127) {
            EXPECT_NE(dynamic_cast<CQXBeOcValVF*>(v.get()), nullptr);
        }
    }
}

}  // namespace

namespace {

// The translations whose errors the shipped schema cannot raise on its own.
TEST_F(SmallValidators, ErrorTextsChooseTheNamedAttribute) {
    // The texts are passed in by hand as t1 to t3, in the order TranslateSQLError takes them. Code
    // 54771 selects the foreign key branch, 54772 the unique index branch and 54774 the primary
    // key branch. Where "chosen" is false, "want" repeats the incoming code, so the case proves
    // that a refused translation leaves it alone.
    struct Case {
        const char* what;
        int index;
        long code;
        const char *t1, *t2, *t3;
        bool chosen;
        long want;
        const char* attr;
        const char* out1;
    } const kCases[] = {
        {"ASP unknown application", 5, 54771, "KWMMApp", "KWMMApp", "AppID", true, 60602, "appid", ""},
        {"ASP unknown tenant", 5, 54771, "KWTenant", "KWTenant", "CustID", true, 60602, "customerid", ""},
        {"ASP unknown callback list", 5, 54771, "QXRPList", "QXRPList", "RplID", true, 60602, "callbackrplid",
         ""},
        {"ASP other key", 5, 54771, "X", "Y", "Z", false, 54771, "", ""},
        {"ASP access number taken", 5, 54772, "ServiceAcDN", "KWASDN", "ix", true, 60601, "serviceacdn", ""},
        {"security CAEM list", 77, 54771, "QXRPList", "QXCustProf", "CAEMRPL", true, 60602, "caem_rpl", ""},
        {"security other key", 77, 54771, "QXRPList", "QXCOS", "X", false, 54771, "", ""},
        {"RPL code given twice", 76, 54774, "RPLId", "QXRPCodes", "", true, 60712, "restrcode", "permcode"},
        {"RPL unknown customer", 76, 54771, "QXCustProf", "QXRPList", "CustID", true, 60602, "customerid",
         ""},
        {"RPL name taken", 76, 54772, "RPLName", "QXRPList", "XAK1QXRPList", true, 60601, "rplname", ""},
        {"holiday other index", 47, 54772, "Name", "QXHolidays", "ix_other", false, 54772, "", ""},
        {"VF other index", 126, 54772, "Name", "QXVFProfile", "ix_other", false, 54772, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CQXBeOcValDb> v;
        switch (c.index) {
            case 5:
                v = Make<CQXBeOcValAppServiceProfile>(c.index, "");
                break;
            case 77:
                v = Make<CQXBeOcValSecurityProf>(c.index, "");
                break;
            case 76:
                v = Make<CQXBeOcValRPL>(c.index, "");
                break;
            case 47:
                v = Make<CQXBeOcValHoliday>(c.index, "");
                break;
            default:
                v = Make<CQXBeOcValVF>(c.index, "");
                break;
        }
        // A copy, because the call overwrites the code and the table is const.
        long code = c.code;
        // Fresh strings for each case, so a name left by an earlier one cannot make a check pass.
        // The declined cases expect attr and out1 to be empty still.
        std::string attr, out1, out2;
        EXPECT_EQ(v->TranslateSQLError(code, c.t1, c.t2, c.t3, attr, out1, out2), c.chosen);
        EXPECT_EQ(code, c.want);
        EXPECT_EQ(attr, c.attr);
        EXPECT_EQ(out1, c.out1);
    }
}

}  // namespace
