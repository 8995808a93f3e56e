// The class-of-service and user-template rules as tables on the directory's
// own schema (data/db/tarn.sql with its default classes and templates), and
// the names of their database errors on real violations of that schema.
#include "directory/validation/mboxsettings/val_mbox_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/validation/numbering/numbering_fixture.h"
#include "directory/validation/val_test_util.h"
#include "platform/text/text.h"

namespace {

using qx::test::ErrEntry;
using qx::text::FromUtf8;

// The storage that one minute takes, held as a double so that the tables can form limits of a
// fractional number of minutes, such as 60.6 times it.
constexpr double kDivisor = kCOSStoragePerMinute;

// Classes 25 and 26 with the attributes the rules read, on the real tables.
const tSchemaMapClass* TestClass(int index) {
    // Runs once per process, at the first call. The initializer stands before that of the map
    // below, so the schema file is written before the map object is created.
    static qx::test::MapFile* file = [] {
        std::string src = "table 1 QXMBoxUser\ntable 2 QXCOS\n";
        // Classes are looked up by index, so indexes 0 to 24 are filled with empty classes and the
        // two real ones keep their own numbers 25 and 26.
        for (int i = 0; i <= 26; ++i) {
            if (i == 25) {
                src +=
                    "class 25 USERTEMPLATE kind=2 rights=FFFF\n"
                    "attr templateid table=1 column=MailboxID\n"
                    "attr cosid table=1 column=CosID\n"
                    "attr userwirelessemailmwienable table=1 column=WirelessEmailMWIEnable\n"
                    "naming USERTEMPLATE templateid\n";
            } else if (i == 26) {
                src += "class 26 CLASSOFSERVICE kind=2 rights=FFFF\n";
                // Each literal holds an attribute name and its column, split at the blank: "cosid
                // CosID" becomes "attr cosid table=2 column=CosID". A new literal needs exactly
                // that one blank.
                for (const char* a :
                     {"cosid CosID", "coscustid CustID", "cosname CosName", "cosstoragelimit StorageLimit",
                      "cosmaxinmsglen MaxInMsgLen", "cosrnpinterminator RNPinTerminator",
                      "cosmaxrnmsglength MaxRNMsgLength"}) {
                    std::string s = a;
                    src += "attr " + s.substr(0, s.find(' ')) +
                           " table=2 column=" + s.substr(s.find(' ') + 1) + "\n";
                }
                src += "naming CLASSOFSERVICE cosid\n";
            } else {
                // A filler has neither attributes nor a naming line, for example "class 3 C3
                // kind=2 rights=FFFF".
                src += "class " + std::to_string(i) + " C" + std::to_string(i) + " kind=2 rights=FFFF\n";
            }
        }
        // Never deleted, so the object lives until the process ends, like the map that follows.
        auto* f = new qx::test::MapFile();
        f->Write(qx::test::Compile(src));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    const tSchemaMapClass* cls = nullptr;
    // A failed lookup shows up together with the load status of the map, which tells a broken
    // schema text from a wrong index.
    EXPECT_EQ(map->GetClassByIndex(index, &cls), 0) << CQXldapSchemaMap::LoadStatus().message();
    return cls;
}

// Owns whatever a validator is handed as a raw pointer: the request, entry and cached maps, the
// error list and the statement. Tests reach a validator only through Make and read what it
// reported through UserErrors.
class MboxSettingsValTest : public qx::test::NumberingDb {
  protected:
    // Fills "map" from "spec": attributes split by ';', values by '|'.
    static void Fill(CQXBeAttributeMap& map, int index, const std::string& spec) {
        qx::test::FillAttributes(map, TestClass(index), spec);
    }
    // Builds a validator of type T on new maps, a new error list and a new statement, so a case in
    // a loop never sees the entries of the case before it. An empty spec stands for an empty map.
    // The returned reference holds until the next Make, which replaces the validator.
    template <class T>
    T& Make(int index, const std::string& request, const std::string& entry) {
        request_ = std::make_unique<CQXBeAttributeMap>();
        entry_ = std::make_unique<CQXBeAttributeMap>();
        cached_ = std::make_unique<CQXBeAttributeMap>();
        Fill(*request_, index, request);
        Fill(*entry_, index, entry);
        err_ = std::make_unique<CQXldpErrorStr>();
        stmt_ = std::make_unique<CQXSQLStmt>(&sql_, true, 0);
        auto v = std::make_unique<T>(TestClass(index), nullptr, &sql_, err_.get(), stmt_.get(), entry_.get(),
                                     request_.get(), cached_.get(), false);
        // Taken before the move, because v is empty afterwards. The object itself stays where it
        // is; only its owner changes.
        T& ref = *v;
        val_ = std::move(v);
        return ref;
    }
    // Keeps the entries of level 0 in the order they were reported. Entries of other levels are
    // dropped, so the tables do not have to list them.
    std::vector<ErrEntry> UserErrors() {
        std::vector<ErrEntry> out;
        for (const ErrEntry& e : qx::test::Entries(*err_))
            if (e.level == 0) out.push_back(e);
        return out;
    }
    // Gives the limit as request text. The cast drops the fraction, so the limit lies at or just
    // below the wanted multiple; cases that must not fall below it add 1 instead.
    static std::string Limit(double times) { return std::to_string(static_cast<long>(times * kDivisor)); }

    std::unique_ptr<CQXBeAttributeMap> request_, entry_, cached_;
    std::unique_ptr<CQXldpErrorStr> err_;
    std::unique_ptr<CQXSQLStmt> stmt_;
    // Declared last and therefore destroyed first, while the maps, the error list and the
    // statement it points to still exist. Keep it below them.
    std::unique_ptr<CQXBeOcValDb> val_;
};

// The length is the limit divided by the storage of a minute, rounded to the nearest whole number
// and then held between 60 and 21600. A limit of 0 is thus raised to 60, 60.0002 times the divisor
// stays at 60, and 60.6 times gives 61.
TEST_F(MboxSettingsValTest, TheLongestMessageIsBoundByTheStorageLimitBetween60And21600) {
    EXPECT_EQ(CQXBeOcValCOS::MaxInMsgLenFor(0), 60);
    // Adding 0.5 before the cast rounds to the nearest whole number instead of cutting off the
    // fraction.
    EXPECT_EQ(CQXBeOcValCOS::MaxInMsgLenFor(static_cast<long>(61.0 * kDivisor + 0.5)), 61);
    EXPECT_EQ(CQXBeOcValCOS::MaxInMsgLenFor(static_cast<long>(60.0002 * kDivisor)), 60);
    EXPECT_EQ(CQXBeOcValCOS::MaxInMsgLenFor(static_cast<long>(60.6 * kDivisor)), 61) << "the nearest minute";
    EXPECT_EQ(CQXBeOcValCOS::MaxInMsgLenFor(2000000000L), 21600);
    // The id, customer and name that an add requires. Without them the check would end before it
    // compares the length with the limit.
    const std::string add = "cosid=40;coscustid=1;cosname=X;";
    // The returned code and the reported one differ: a length that is too long answers 60691,
    // while the entry carries 60638 and names cosmaxinmsglen. In the last case "|0" is an empty
    // value followed by 0, so the limit counts as 0, 60 is the longest length allowed, and 70 is
    // refused.
    struct Case {
        const char* name;
        std::string request;
        long want;
        std::vector<ErrEntry> entries;
    } const kCases[] = {
        {"no storage allows 60", add + "cosstoragelimit=0;cosmaxinmsglen=60", 0, {}},
        {"no storage refuses 61",
         add + "cosstoragelimit=0;cosmaxinmsglen=61",
         60691,
         {{60638, 0, "cosmaxinmsglen", "", ""}}},
        {"61.0 times the divisor allows 61",
         add + "cosstoragelimit=" + std::to_string(static_cast<long>(61.0 * kDivisor + 1)) +
             ";cosmaxinmsglen=61",
         0,
         {}},
        {"60.0002 times the divisor refuses 61",
         add + "cosstoragelimit=" + Limit(60.0002) + ";cosmaxinmsglen=61",
         60691,
         {{60638, 0, "cosmaxinmsglen", "", ""}}},
        {"a huge limit stops at 21600", add + "cosstoragelimit=2000000000;cosmaxinmsglen=21600", 0, {}},
        {"21601 is too long for any limit",
         add + "cosstoragelimit=2000000000;cosmaxinmsglen=21601",
         60691,
         {{60638, 0, "cosmaxinmsglen", "", ""}}},
        {"the first non-empty value counts",
         add + "cosstoragelimit=|0;cosmaxinmsglen=|70",
         60691,
         {{60638, 0, "cosmaxinmsglen", "", ""}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto& v = Make<CQXBeOcValCOS>(26, c.request, "");
        EXPECT_EQ(v.OnBeforeAdd(), c.want);
        // Compares the whole list including its order, so an empty list in the table asserts that
        // nothing was reported.
        EXPECT_EQ(UserErrors(), c.entries);
    }
}

// A missing required attribute is reported as 60605 and ends the check with 60690; a value that
// breaks a rule answers 60691. The first case lacks the customer as well as the name, yet only
// cosname is reported, which pins the order.
TEST_F(MboxSettingsValTest, RequiredAttributesEndTheCheckAndOtherFailuresAddUp) {
    // The case with length 61 at limit 0 also carries a bad terminator and a negative RN length,
    // but reports only 60638, as the RN rules come after the length rule. The terminator 0 is
    // refused when it stands alone and passes as "0|1". An RN length of 3600 passes and 3601 does
    // not.
    struct Case {
        const char* name;
        bool add;
        std::string request, entry;
        long want;
        std::vector<ErrEntry> entries;
    } const kCases[] = {
        {"no name comes first", true, "cosid=40", "", 60690, {{60605, 0, "cosname", "", ""}}},
        {"no id", true, "cosname=X;coscustid=1", "", 60690, {{60605, 0, "cosid", "", ""}}},
        {"no customer on add", true, "cosname=X;cosid=40", "", 60690, {{60605, 0, "coscustid", "", ""}}},
        {"an empty customer",
         true,
         "cosname=X;cosid=40;coscustid=",
         "",
         60691,
         {{60691, 0, "coscustid", "", ""}}},
        {"no storage limit on add",
         true,
         "cosname=X;cosid=40;coscustid=1;cosmaxinmsglen=60",
         "",
         60690,
         {{60605, 0, "cosstoragelimit", "", ""}}},
        {"no length on add",
         true,
         "cosname=X;cosid=40;coscustid=1;cosstoragelimit=0",
         "",
         60690,
         {{60605, 0, "cosmaxinmsglen", "", ""}}},
        {"a bad terminator",
         true,
         "cosname=X;cosid=40;coscustid=1;cosstoragelimit=0;cosmaxinmsglen=60;"
         "cosrnpinterminator=0",
         "",
         60691,
         {{60606, 0, "cosrnpinterminator", "", ""}}},
        {"terminators given twice pass",
         true,
         "cosname=X;cosid=40;coscustid=1;cosstoragelimit=0;"
         "cosmaxinmsglen=60;cosrnpinterminator=0|1",
         "",
         0,
         {}},
        {"the allowed terminators",
         true,
         "cosname=X;cosid=40;coscustid=1;cosstoragelimit=0;"
         "cosmaxinmsglen=60;cosrnpinterminator=#",
         "",
         0,
         {}},
        {"an RN message of an hour and a second",
         true,
         "cosname=X;cosid=40;coscustid=1;cosstoragelimit=0;"
         "cosmaxinmsglen=60;cosmaxrnmsglength=3601",
         "",
         60691,
         {{60606, 0, "cosmaxrnmsglength", "", ""}}},
        {"RN rules only after the length passed",
         true,
         "cosname=X;cosid=40;coscustid=1;cosstoragelimit=0;"
         "cosmaxinmsglen=61;cosrnpinterminator=0;cosmaxrnmsglength=-1",
         "",
         60691,
         {{60638, 0, "cosmaxinmsglen", "", ""}}},
        {"a modify needs the stored id", false, "cosname=Y", "", 60690, {{60605, 0, "cosid", "", ""}}},
        {"a modify takes the local customer", false, "cosdescr=Y", "cosid=2", 0, {}},
        {"a modify of neither length nor limit checks neither",
         false,
         "cosmaxrnmsglength=3600",
         "cosid=2",
         0,
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto& v = Make<CQXBeOcValCOS>(26, c.request, c.entry);
        // An add must bring the id in the request, while a modify finds it in the entry. That is
        // why "cosname=Y" with an empty entry fails on cosid.
        EXPECT_EQ(c.add ? v.OnBeforeAdd() : v.OnBeforeModify(), c.want);
        EXPECT_EQ(UserErrors(), c.entries);
    }
}

// When a modify brings only one of length and limit, the other comes from the row that the entry's
// cosid names, so a change of either side cannot break the pair.
TEST_F(MboxSettingsValTest, AModifyHoldsTheStoredValueAgainstTheNewOne) {
    // Class 7: limit 61 times the divisor, longest message 61.
    Exec("INSERT INTO QXCOS (CosID, CustID, CosName, StorageLimit, MaxInMsgLen) VALUES (7, 1, 'Seven', " +
         std::to_string(static_cast<long>(61 * kDivisor + 1)) + ", 61)");
    // Class 7 stores length 61. Setting only the limit to 0 allows 60, so the stored 61 is
    // refused, and the entry names cosmaxinmsglen although the request never gave it. For the
    // unknown class 99 the failed read is reported first, without an attribute, and the length is
    // then refused as well.
    struct Case {
        const char* name;
        std::string request, entry;
        long want;
        std::vector<ErrEntry> entries;
    } const kCases[] = {
        {"only the length: against the stored limit", "cosmaxinmsglen=61", "cosid=7", 0, {}},
        {"only the length, one too many",
         "cosmaxinmsglen=62",
         "cosid=7",
         60691,
         {{60638, 0, "cosmaxinmsglen", "", ""}}},
        {"only the limit: the stored length against it",
         "cosstoragelimit=0",
         "cosid=7",
         60691,
         {{60638, 0, "cosmaxinmsglen", "", ""}}},
        {"only the limit, large enough", "cosstoragelimit=" + Limit(80), "cosid=7", 0, {}},
        {"no stored row",
         "cosmaxinmsglen=61",
         "cosid=99",
         60691,
         {{60691, 0, "", "", ""}, {60638, 0, "cosmaxinmsglen", "", ""}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The customer is added to each request, so these cases do not depend on the local
        // customer.
        auto& v = Make<CQXBeOcValCOS>(26, c.request + ";coscustid=1", c.entry);
        EXPECT_EQ(v.OnBeforeModify(), c.want);
        EXPECT_EQ(UserErrors(), c.entries);
    }
}

// Classes up to 6, including -1, and templates up to 12 are refused; 7 and 13 are the first that
// may go. Template 130 shows that the id is compared as a number and not by its leading digits.
TEST_F(MboxSettingsValTest, DefaultClassesAndTemplatesStay) {
    struct Case {
        int index;
        std::string entry;
        long want;
        // Null marks a case that must be allowed. In the others, want is both the returned code
        // and the code of the single entry.
        const char* attr;
    } const kCases[] = {
        {26, "cosid=-1", 60698, "cosid"},          {26, "cosid=1", 60698, "cosid"},
        {26, "cosid=6", 60698, "cosid"},           {26, "cosid=7", 0, nullptr},
        {25, "templateid=1", 60699, "templateid"}, {25, "templateid=12", 60699, "templateid"},
        {25, "templateid=13", 0, nullptr},         {25, "templateid=130", 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.entry);
        // Both branches need a common type. The two validators do not convert to each other, so
        // the first branch is cast to their base and the second follows it.
        CQXBeOcValDb& v = c.index == 26 ? static_cast<CQXBeOcValDb&>(Make<CQXBeOcValCOS>(26, "", c.entry))
                                        : Make<CQXBeOcValUserTemplate>(25, "", c.entry);
        // Asks only the rule and deletes no row, so the cases do not affect one another.
        EXPECT_EQ(v.OnBeforeDelete(), c.want);
        if (c.attr)
            EXPECT_EQ(UserErrors(), (std::vector<ErrEntry>{{c.want, 0, c.attr, "", ""}}));
        else
            EXPECT_TRUE(UserErrors().empty());
    }
}

// Class 3 allows the indication and class 4 refuses it. Class 1 is left as the schema's defaults
// have it, for the case of a column that is not set, which counts as refused.
TEST_F(MboxSettingsValTest, WirelessIndicationNeedsAClassThatAllowsIt) {
    Exec(
        "UPDATE QXCOS SET WirelessEMailMWICap = 1 WHERE CosID = 3;"
        "UPDATE QXCOS SET WirelessEMailMWICap = 0 WHERE CosID = 4;");
    // Where neither request nor entry names a class, 60600 on cosid is reported before the stored
    // row is read. The entry stays even if the row then allows the value, so template 5 answers 0
    // with one entry. Template 77 has no row, and the failed read adds the same entry a second
    // time.
    struct Case {
        const char* name;
        bool add;
        std::string request, entry;
        long want;
        std::vector<ErrEntry> entries;
    } const kCases[] = {
        {"allowed by the request's class", true, "userwirelessemailmwienable=1;cosid=3", "", 0, {}},
        {"refused by the request's class",
         true,
         "userwirelessemailmwienable=1;cosid=4",
         "",
         60690,
         {{60606, 0, "userwirelessemailmwienable", "", ""}}},
        {"a class without the column set",
         true,
         "userwirelessemailmwienable=1;cosid=1",
         "",
         60690,
         {{60606, 0, "userwirelessemailmwienable", "", ""}}},
        {"0 is not held against the class", true, "userwirelessemailmwienable=0;cosid=4", "", 0, {}},
        {"2 is not held against the class", true, "userwirelessemailmwienable=2;cosid=4", "", 0, {}},
        {"an add without a class",
         true,
         "userwirelessemailmwienable=1",
         "",
         60691,
         {{60600, 0, "cosid", "", ""}}},
        {"a modify takes the entry's class",
         false,
         "userwirelessemailmwienable=1",
         "templateid=5;cosid=3",
         0,
         {}},
        // Template 5 is of class 3 (allowed), template 4 of class 4.
        {"a modify reads the stored row's class",
         false,
         "userwirelessemailmwienable=1",
         "templateid=5",
         0,
         {{60600, 0, "cosid", "", ""}}},
        {"the stored row's class refuses",
         false,
         "userwirelessemailmwienable=1",
         "templateid=4",
         60690,
         {{60600, 0, "cosid", "", ""}, {60606, 0, "userwirelessemailmwienable", "", ""}}},
        {"no stored row",
         false,
         "userwirelessemailmwienable=1",
         "templateid=77",
         60691,
         {{60600, 0, "cosid", "", ""}, {60600, 0, "cosid", "", ""}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto& v = Make<CQXBeOcValUserTemplate>(25, c.request, c.entry);
        // The flag decides whether a missing class is final: an add has no stored row to fall back
        // on, a modify has.
        EXPECT_EQ(c.add ? v.OnBeforeAdd() : v.OnBeforeModify(), c.want);
        EXPECT_EQ(UserErrors(), c.entries);
    }
}

// A real violation of the schema through the SQL classes, translated by "v".
long Violate(CQXBeOcValDb& v, CQXSQLStmt& st, const char16_t* table, const CQXSQLStmt::CAttrValueList& keys,
             const CQXSQLStmt::CAttrValueList& values) {
    CQXBeSQLErr err;
    long rc = 0;
    // The empty list picks the statement: no keys means an insert, no values a delete, and both
    // filled a modify. A case therefore cannot ask for a delete without keys.
    if (keys.Count() == 0) {
        rc = st.Insert(table, values, &err);
    } else if (values.Count() == 0) {
        long rows = 0;
        rc = st.Delete(table, keys, rows, &err);
    } else {
        long rows = 0;
        rc = st.Modify(table, keys, values, rows, &err);
    }
    // The statement has to fail, as otherwise there would be no database error to translate and
    // the case would prove nothing.
    EXPECT_NE(rc, 0);
    return v.HandleSQLError(err);
}

// Each case breaks one constraint of the class table, and the answer must name the attribute a
// client knows instead of the column.
TEST_F(MboxSettingsValTest, TheDatabasesRefusalsNameTheClassAttribute) {
    Exec("INSERT INTO QXRPList (RPLId, RPLName) VALUES (5, 'Five')");
    // List 99 does not exist, so setting it in class 2 breaks that column's reference and gives
    // 60602. Equal settings concern the row as a whole, which is why 60802 comes with an empty
    // attribute. The insert repeats id 3, and the delete hits class 1, which is still referred to.
    struct Case {
        const char* name;
        std::vector<std::pair<const char16_t*, std::u16string>> keys, values;
        long want;
        const char* attr;
    } const kCases[] = {
        {"desktop list", {{u"CosID", u"2"}}, {{u"DesktopRPL", u"99"}}, 60602, "cosdesktoprpl"},
        {"RN list", {{u"CosID", u"2"}}, {{u"RNRPL", u"99"}}, 60602, "cosrnrpl"},
        {"fax printing list", {{u"CosID", u"2"}}, {{u"FaxPrintingRPL", u"99"}}, 60602, "cosfaxprintingrpl"},
        {"external dialing list", {{u"CosID", u"2"}}, {{u"ExtDialingRPL", u"99"}}, 60602, "cosextdialingrpl"},
        {"external call sender list",
         {{u"CosID", u"2"}},
         {{u"ExtCallSenderRPL", u"99"}},
         60602,
         "cosextcallsenderrpl"},
        {"customer revert list", {{u"CosID", u"2"}}, {{u"CustRevertRPL", u"99"}}, 60602, "coscustrevertrpl"},
        {"AMIS list", {{u"CosID", u"2"}}, {{u"AMISRPL", u"99"}}, 60602, "cosamisrpl"},
        {"dial-by-number list", {{u"CosID", u"2"}}, {{u"DNURPL", u"99"}}, 60602, "cosdnurpl"},
        {"a name taken", {{u"CosID", u"2"}}, {{u"CosName", u"Guest"}}, 60601, "cosname"},
        {"the same settings",
         {{u"CosID", u"2"}},
         {{u"StorageLimit", u"50000"}, {u"MaxInMsgLen", u"20"}},
         60802,
         ""},
        {"an id taken", {}, {{u"CosID", u"3"}, {u"CustID", u"1"}, {u"CosName", u"Again"}}, 60601, "cosid"},
        {"a class in use", {{u"CosID", u"1"}}, {}, 60603, "cosid"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto& v = Make<CQXBeOcValCOS>(26, "", "");
        CQXSQLStmt st(&sql_, true, 1);
        CQXSQLStmt::CAttrValueList keys, values;
        // The pointers lead into the strings of the case table, which outlives both lists.
        for (const auto& [n, val] : c.keys) keys.Pushback(n, val.c_str());
        for (const auto& [n, val] : c.values) values.Pushback(n, val.c_str());
        EXPECT_EQ(Violate(v, st, u"QXCOS", keys, values), c.want);
        // Stops the test here when nothing was reported, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(UserErrors().empty());
        // Looks at the last entry only; what may have been reported before it is not part of this
        // test.
        EXPECT_EQ(UserErrors().back().code, c.want);
        EXPECT_EQ(UserErrors().back().attribute, c.attr);
        st.Transact(1);
    }
}

// The template's counterpart, on the mailbox-user table. The column names differ from the
// attribute names: UserType is reported as entrytype, CustID as customerid.
TEST_F(MboxSettingsValTest, TheTemplateRowsRefusalsNameTheTemplateAttribute) {
    // An empty string in values stands for NULL, which is how the first case violates UserType.
    // The insert uses a new MailboxID, 99, with a UserID that is already taken, and is still
    // reported on templateid.
    struct Case {
        const char* name;
        std::vector<std::pair<const char16_t*, std::u16string>> keys, values;
        long want;
        const char* attr;
    } const kCases[] = {
        {"no user type", {{u"MailboxID", u"5"}}, {{u"UserType", u""}}, 60605, "entrytype"},
        {"an unknown class", {{u"MailboxID", u"5"}}, {{u"CosID", u"99"}}, 60602, "cosid"},
        {"an unknown customer", {{u"MailboxID", u"5"}}, {{u"CustID", u"99"}}, 60602, "customerid"},
        {"a user id taken",
         {},
         {{u"UserID", u"00000000000000000000000000000005"},
          {u"CustID", u"1"},
          {u"LocationID", u"1"},
          {u"MailboxNum", u"T99"},
          {u"UserType", u"1"},
          {u"MailboxID", u"99"}},
         60601,
         "templateid"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto& v = Make<CQXBeOcValUserTemplate>(25, "", "");
        CQXSQLStmt st(&sql_, true, 1);
        CQXSQLStmt::CAttrValueList keys, values;
        for (const auto& [n, val] : c.keys) keys.Pushback(n, val.c_str());
        for (const auto& [n, val] : c.values) {
            // The cast gives the null its pointer type, so the call picks the overload for text.
            if (val.empty())
                values.Pushback(n, static_cast<const char16_t*>(nullptr));
            else
                values.Pushback(n, val.c_str());
        }
        EXPECT_EQ(Violate(v, st, u"QXMBoxUser", keys, values), c.want);
        ASSERT_FALSE(UserErrors().empty());
        EXPECT_EQ(UserErrors().back().code, c.want);
        EXPECT_EQ(UserErrors().back().attribute, c.attr);
        st.Transact(1);
    }
}

}  // namespace

namespace {

// Each place a list is used in refuses the list's delete with its own number,
// which the list validator turns into its error.
TEST_F(MboxSettingsValTest, AListInUseStaysWithTheNumberOfItsUse) {
    // Each statement makes list 5 used in one place, and number is the text the database must
    // answer with when the list is deleted.
    struct Case {
        const char* use;
        const char* number;
    } const kCases[] = {
        {"UPDATE QXCustProf SET CAEMRPL = 5 WHERE CustID = 1", "99001"},
        {"INSERT INTO KWASDN (AccessDNID, CallbackRPLID) VALUES (1, 5)", "99002"},
        {"INSERT INTO QXAppProfile (AppID, AppRPLID) VALUES (1, 5)", "99003"},
        {"UPDATE QXCOS SET ExtCallSenderRPL = 5 WHERE CosID = 2", "99004"},
        {"UPDATE QXCOS SET DNURPL = 5 WHERE CosID = 3", "99005"},
        {"UPDATE QXCOS SET ExtDialingRPL = 5 WHERE CosID = 4", "99006"},
        {"UPDATE QXCOS SET RNRPL = 5 WHERE CosID = 5", "99007"},
        {"UPDATE QXCOS SET AMISRPL = 5 WHERE CosID = 6", "99008"},
        {"UPDATE QXCOS SET CustRevertRPL = 5 WHERE CosID = 1", "99009"},
        {"UPDATE QXCOS SET FaxPrintingRPL = 5 WHERE CosID = 2", "99010"},
        {"UPDATE QXCOS SET DesktopRPL = 5 WHERE CosID = 3", "99011"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.number);
        // The list is written again in each round. OR REPLACE keeps this from failing on the row
        // left by the round before, whose delete was refused.
        Exec("INSERT OR REPLACE INTO QXRPList (RPLId, RPLName) VALUES (5, 'Five');" + std::string(c.use));
        CQXSQLStmt st(&sql_, true, 1);
        CQXSQLStmt::CAttrValueList keys;
        keys.Pushback(u"RPLId", u"5");
        long rows = 0;
        CQXBeSQLErr err;
        EXPECT_EQ(st.Delete(u"QXRPList", keys, rows, &err), QXldap_SQL_DBInt_eUserDefinedException);
        // The number arrives as the first text of the error, so it is compared as a string.
        EXPECT_EQ(err.GetText(0), c.number);
        st.Transact(1);
        // Clears all the uses the table can set. A use left over from an earlier round could
        // refuse the next delete with its own number and hide the one under test.
        Exec(
            "UPDATE QXCustProf SET CAEMRPL = NULL; DELETE FROM KWASDN; DELETE FROM QXAppProfile;"
            "UPDATE QXCOS SET ExtCallSenderRPL = NULL, DNURPL = NULL, ExtDialingRPL = NULL, RNRPL = NULL,"
            " AMISRPL = NULL, CustRevertRPL = NULL, FaxPrintingRPL = NULL, DesktopRPL = NULL;");
    }
    // With the uses cleared the same delete must succeed. The count of 1 shows that the list was
    // really there, so the result of 0 is not that of a delete that found nothing.
    CQXSQLStmt st(&sql_, true, 1);
    CQXSQLStmt::CAttrValueList keys;
    keys.Pushback(u"RPLId", u"5");
    long rows = 0;
    EXPECT_EQ(st.Delete(u"QXRPList", keys, rows, nullptr), 0) << "a list no longer used goes";
    EXPECT_EQ(rows, 1);
}

}  // namespace
