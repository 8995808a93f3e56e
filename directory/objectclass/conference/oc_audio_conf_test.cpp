// The audio-conference handler on a small schema map and a conference file made
// from data/db/csu.sql.
#include "directory/objectclass/conference/oc_audio_conf.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>

#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using qx::test::CtxOf;
using qx::test::FakeUser;
using qx::test::Nodes;

// Builds the schema text for classes 0 to 22, so that Class() finds a row at each index the tests
// ask for. Classes 15, 16 and 21 have attributes; the others are placeholders of kind 0. Class 15
// has storage kind 8 like the conference classes but lies outside 16..21, so GetTableType answers
// -1 for it, and the refusal with 32 is tested on it.
std::string Source() {
    std::string s = "table 157 CsuHistory\ntable 160 CsuAccessNumber\ntable 162 CsuConference\n";
    for (int i = 0; i <= 22; ++i) {
        if (i == 15) {
            s += "class 15 STRAYCONF kind=8 rights=0FFF\n"
                 "attr strayid table=162 column=ConferenceID rights=0FFF\n"
                 "naming STRAYCONF strayid\n";
        } else if (i == 16) {
            s += "class 16 AUDIOCONFHISTORY kind=8 deletable rights=0FFF\n"
                 "attr confhistoryid table=157 column=HistoryID rights=0FFF\n"
                 "attr conferenceid table=157 column=ConferenceID rights=0FFF\n"
                 "naming AUDIOCONFHISTORY confhistoryid\n";
        } else if (i == 21) {
            // Other bound users may only search; nobody may change "confparticipants".
            s += "class 21 AUDIOCONFERENCE kind=8 deletable rights=08FF\n"
                 "attr conferenceid table=162 column=ConferenceID rights=08FF\n"
                 "attr confowneruserid table=162 column=UserID rights=08FF\n"
                 "attr confname table=162 column=Name rights=08FF\n"
                 "attr confstarttime table=162 column=StartTime rights=08FF\n"
                 "attr confstoptime table=162 column=StopTime rights=08FF\n"
                 "attr audioconfaccessnum table=162 column=AccessNumber rights=08FF\n"
                 "attr chairpersonaccessnum table=162 column=ChairpersonAccessNumber rights=08FF\n"
                 "attr confparticipants table=162 column=Participants rights=0888\n"
                 "naming AUDIOCONFERENCE conferenceid\n";
        } else {
            s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
        }
    }
    return s;
}

CQXldapSchemaMap* Map() {
    return qx::test::ProgramSchemaMap(Source());
}

// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
// A failed lookup is therefore reported, and the null pointer still goes back to the caller.
const tSchemaMapClass* Class(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(Map()->GetClassByIndex(index, &cls), 0);
    return cls;
}

using Entry = std::map<std::string, std::vector<std::string>>;
// Record is installed as a plain function without a context argument, so it reaches the running
// fixture's sent_ through this pointer. It is set from SetUp to TearDown only, and Record does not
// test it for null.
std::vector<std::pair<std::string, Entry>>* g_sent = nullptr;
// Stands in for the sending of an entry: copies the DN and the values of each entry into the sink
// and answers 0, so the search goes on. Types are kept as spelled in the entry, and the map lookup
// in the tests is case-sensitive.
int Record(clLdapRequest*, clBeiEntry& entry) {
    Entry e;
    // The map key is made inside the value loop, so an attribute without values leaves no key at
    // all. A count of 0 in a test thus means "absent or without a value".
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next) e[a->type].push_back(v->value->bv_val);
    g_sent->emplace_back(entry.GetDn() ? entry.GetDn() : "", e);
    return 0;
}

// The criteria fields with a value, as "Name=value;" in name order.
std::string Criteria(const Table& t) {
    std::string out;
    // Each pair ends with its own semicolon, the last one included: a single criterion reads
    // "Name=two;" and no criteria read "".
    for (const auto& [name, f] : t.criteria_fields.WithValues())
        out += qx::text::ToUtf8(name) + "=" + qx::text::ToUtf8(f->Text()) + ";";
    return out;
}

// Runs the handler against a conference file of its own for each test. The handler reaches the
// file through the library, while Exec and Column open their own SQLite connection to it, so the
// tests check what was really stored and not what the handler reports. The helpers Add, Search,
// Modify and Delete each reset rec_, run one operation on a new handler and leave its error
// entries there.
class AudioConfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Map();
        // The directory has to exist before Exec runs: SQLite creates a missing database file when
        // it opens it, but not a missing directory.
        std::filesystem::create_directories(root_.path() / "db");
        file_ = root_.path() / "db" / "csu.db";
        std::ifstream in(std::string(QX_SOURCE_DIR) + "/data/db/csu.sql");
        std::stringstream schema;
        schema << in.rdbuf();
        Exec(schema.str());
        // The resolver and the send hook are set through free functions and would outlive the
        // fixture, so TearDown sets both back to null.
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        g_sent = &sent_;
        SetOcSendEntry(&Record);
        // The base ends every DN the handler builds: key 1 of class 21 becomes
        // "conferenceid=1,o=tarn".
        request_.SetBackendBase("o=tarn");
        admin_.admin = true;
    }
    void TearDown() override {
        SetOcBoundUserResolver(nullptr);
        SetOcSendEntry(nullptr);
        // Cleared after the send hook is gone, so Record cannot run on a null sink.
        g_sent = nullptr;
    }
    // Runs one or more statements on a connection of its own. The ASSERTs end only this helper,
    // not the test that called it; the test goes on with the failure recorded.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        // The message belongs to SQLite and is copied before it is freed. The connection is closed
        // before the result is checked, because a failing ASSERT returns at once.
        std::string why = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << why;
    }
    std::string Column(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        // The text pointer is valid only until the statement is finalized, so it has been copied
        // by now. Finalizing comes before closing because sqlite3_close refuses a connection that
        // still has statements.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    // Makes a new handler for each call, in keeping with the rule of one handler per operation.
    // The reference is good only until the next call, which destroys the handler it points to.
    // OperationInit gets the search code for every kind of operation, as this class ignores the
    // argument.
    CQXBeOcAudioConf& Handler(int index = 21) {
        handler_ = std::make_unique<CQXBeOcAudioConf>();
        EXPECT_EQ(handler_->Init(Class(index), Map(), nullptr), 0);
        EXPECT_EQ(handler_->OperationInit(kOcOpSearch), 0);
        return *handler_;
    }
    int Add(FakeUser* user, std::vector<std::pair<const char*, std::vector<const char*>>> attrs,
            std::string* dn = nullptr, int index = 21) {
        rec_ = CQXldpErrorStr();
        clBeiEntry entry;
        entry.Create();
        for (auto& [type, values] : attrs)
            for (const char* v : values) entry.ptAddStr(type, v, 1);
        // Add takes the entry from this slot of the request and not from a parameter, so the entry
        // is released only after the call has returned.
        request_.Set(kSlotEntry, &entry);
        std::string out;
        int rc = Handler(index).Add(&request_, CtxOf(user), &out, &rec_, 0);
        entry.Release();
        // The DN is handed over on failure too, so a caller's string from an earlier add is
        // overwritten.
        if (dn) *dn = out;
        return rc;
    }
    // Runs one search and leaves the entries in sent_ in sending order. With the default limit of
    // -1 all seeded records arrive.
    int Search(FakeUser* user, SdFilter* filter, std::vector<const char*> attrs = {}, int size_limit = -1,
               int index = 21) {
        sent_.clear();
        rec_ = CQXldpErrorStr();
        // The handler reads a null-terminated array. An empty list becomes an array holding just
        // the terminator, for which the attributes that have a value are sent.
        attrs.push_back(nullptr);
        // The wrapper is built even around a null node, but a search without a filter must pass a
        // null pointer, which is why the call below tests the node again.
        clBeiFilter f(filter);
        int count = 0;
        int rc =
            Handler(index).Search(&request_, CtxOf(user), size_limit, -1, const_cast<char**>(attrs.data()),
                                  filter ? &f : nullptr, nullptr, nullptr, nullptr, nullptr, &rec_, &count);
        // Checked on every search, the refused ones included: the count starts at 0 and has to
        // stay there when nothing was sent.
        EXPECT_EQ(count, static_cast<int>(sent_.size()));
        return rc;
    }
    // Sends replacements only; the add and delete lists are null. The class is always 21.
    int Modify(FakeUser* user, RdnPairList rdn, std::vector<std::pair<const char*, const char*>> replace) {
        rec_ = CQXldpErrorStr();
        clBeiEntry r;
        r.Create();
        for (auto& [type, value] : replace) r.ptAddStr(type, value, 1);
        int rc = Handler().Modify(&request_, CtxOf(user), &rdn, nullptr, nullptr, &r, &rec_, 0);
        r.Release();
        return rc;
    }
    // An empty list still reaches the handler as a pointer to an empty RDN, not as null.
    int Delete(FakeUser* user, RdnPairList rdn) {
        rec_ = CQXldpErrorStr();
        return Handler().Delete(&request_, CtxOf(user), &rdn, &rec_, 0);
    }
    // Three conferences: 1 and 3 of user AA.
    void Seed() {
        // The records get the keys 1, 2 and 3 in this order, which the tests rely on. Their times
        // are 100-200, 150-300 and 400-500, so that a start or stop bound can separate them. This
        // is the only one with a chairperson's number.
        ASSERT_EQ(Add(&admin_, {{"confowneruserid", {"AA"}},
                                {"confname", {"one"}},
                                {"confstarttime", {"100"}},
                                {"confstoptime", {"200"}},
                                {"audioconfaccessnum", {"5001"}},
                                {"chairpersonaccessnum", {"6001"}}}),
                  0)
            << rec_.Text();
        ASSERT_EQ(Add(&admin_, {{"confowneruserid", {"BB"}},
                                {"confname", {"two"}},
                                {"confstarttime", {"150"}},
                                {"confstoptime", {"300"}},
                                {"audioconfaccessnum", {"5002"}}}),
                  0);
        // Has neither access number, for the case of a field without a value.
        ASSERT_EQ(Add(&admin_, {{"confowneruserid", {"AA"}},
                                {"confname", {"three"}},
                                {"confstarttime", {"400"}},
                                {"confstoptime", {"500"}}}),
                  0);
    }
    std::string Dns() const {
        std::string out;
        for (const auto& [dn, e] : sent_) out += dn + ";";
        return out;
    }

    // Declared first and so destroyed last: the directory outlives the handler that worked in it.
    qx::testing::TempRoot root_;
    std::filesystem::path file_;
    std::unique_ptr<CQXBeOcAudioConf> handler_;
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    std::vector<std::pair<std::string, Entry>> sent_;
    FakeUser admin_, plain_;
    Nodes n_;
};

TEST_F(AudioConfTest, AnAddStoresFirstValuesOnlyAndAnswersTheKeyTheLibraryAssigned) {
    std::string dn;
    // "objectclass" is no attribute of the schema text, yet the add succeeds, while "colour" below
    // is refused. The handler passes over the object class instead of looking up its column.
    ASSERT_EQ(Add(&admin_, {{"objectclass", {"audioconference"}}, {"confname", {"first", "second"}}}, &dn), 0)
        << rec_.Text();
    EXPECT_EQ(dn, "conferenceid=1,o=tarn");
    ASSERT_EQ(Add(&admin_, {{"confname", {"next"}}}, &dn), 0);
    EXPECT_EQ(dn, "conferenceid=2,o=tarn");
    EXPECT_EQ(Column("SELECT group_concat(Name) FROM CsuConference"), "first,next");

    // An attribute the class lacks stops the add before the library stores anything.
    EXPECT_EQ(Add(&admin_, {{"confname", {"x"}}, {"colour", {"red"}}}), 17);
    // An error entry begins with code, level and name: 60600 at level 0 (user) for the attribute
    // "colour".
    EXPECT_NE(rec_.Text().find("60600,0,colour"), std::string::npos) << rec_.Text();
    EXPECT_EQ(Column("SELECT COUNT(*) FROM CsuConference"), "2");
    // The key of the client's DN (and entry) stands in for the one the library assigns.
    ASSERT_EQ(Add(&admin_, {{"conferenceid", {"9"}}, {"confname", {"y"}}}, &dn), 0) << rec_.Text();
    // The client asked for 9 and gets 3, the number after the two stored records. The refused add
    // in between used up no key.
    EXPECT_EQ(dn, "conferenceid=3,o=tarn");
}

TEST_F(AudioConfTest, ASearchWithoutFilterSendsEveryRecordWithTheSameConfCount) {
    Seed();
    ASSERT_EQ(Search(&plain_, nullptr), 0) << rec_.Text();
    EXPECT_EQ(Dns(), "conferenceid=1,o=tarn;conferenceid=2,o=tarn;conferenceid=3,o=tarn;");
    for (const auto& [dn, e] : sent_) {
        SCOPED_TRACE(dn);
        EXPECT_EQ(e.at(kConfCountAttr), std::vector<std::string>{"3"});
    }
    EXPECT_EQ(sent_[0].second.at("audioconfaccessnum"), std::vector<std::string>{"5001"});
    EXPECT_EQ(sent_[2].second.count("audioconfaccessnum"), 0u) << "a field without a value is left out";
    // The count is that of the selected records, taken once.
    ASSERT_EQ(Search(&plain_, n_.Ava(kFilterEquality, "confowneruserid", "AA"), {"confname"}), 0);
    // User AA owns records 1 and 3, so the count is 2 although the table holds three.
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[1].second.at(kConfCountAttr), std::vector<std::string>{"2"});
    // ConfCount comes along even though it was not requested: confname and the count make 2.
    EXPECT_EQ(sent_[1].second.size(), 2u) << "only the requested attribute and the count";
    // Another table type carries no count.
    Exec("INSERT INTO CsuHistory (ConferenceID) VALUES (1);");
    // Class 16 has table type 6; the count belongs to type 0 alone.
    ASSERT_EQ(Search(&plain_, nullptr, {}, -1, 16), 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].first, "confhistoryid=1,o=tarn");
    EXPECT_EQ(sent_[0].second.count(kConfCountAttr), 0u);
}

TEST_F(AudioConfTest, FiltersBecomeCriteria) {
    struct Case {
        const char* name;
        SdFilter* filter;
        long rc;
        const char* criteria;
    };
    // The joining operation needs both a start and a stop term under the same and/or. For start >=
    // 100 and stop <= 300, each term sets its value and its operation, then the and finds both
    // flags set and adds " AND ". With a start term alone only StartTime and StartTimeOperation
    // are set. The operators keep their surrounding blanks.
    const Case kCases[] = {
        {"no filter", nullptr, 0, ""},
        {"and of start and stop",
         n_.Set(kFilterAnd, {n_.Ava(kFilterGreaterOrEqual, "confstarttime", "100"),
                             n_.Ava(kFilterLessOrEqual, "confstoptime", "300")}),
         0,
         "BetweenTimeOperation= AND ;StartTime=100;StartTimeOperation= >= ;StopTime=300;StopTimeOperation= "
         "<= ;"},
        {"or of start and stop",
         n_.Set(kFilterOr, {n_.Ava(kFilterLessOrEqual, "confstarttime", "100"),
                            n_.Ava(kFilterGreaterOrEqual, "confstoptime", "300")}),
         0,
         "BetweenTimeOperation= OR ;StartTime=100;StartTimeOperation= <= ;StopTime=300;StopTimeOperation= >= "
         ";"},
        {"a single time term", n_.Set(kFilterAnd, {n_.Ava(kFilterGreaterOrEqual, "confstarttime", "100")}), 0,
         "StartTime=100;StartTimeOperation= >= ;"},
        {"not around the conference id", n_.Set(kFilterNot, {n_.Ava(kFilterEquality, "conferenceid", "2")}),
         0, "ExcludedConferenceID=2;"},
        {"equality", n_.Ava(kFilterEquality, "confname", "two"), 0, "Name=two;"},
        {"the access number", n_.Ava(kFilterEquality, "audioconfaccessnum", "5001"), 0, "AccessNumber=5001;"},
        {"the chairperson's access number", n_.Ava(kFilterEquality, "chairpersonaccessnum", "6001"), 0,
         "AccessNumber=6001;"},
        {"presence sets no criterion", n_.Present("confname"), 0, ""},
        {"presence inside an and",
         n_.Set(kFilterAnd, {n_.Present("confname"), n_.Ava(kFilterEquality, "confname", "x")}), 0,
         "Name=x;"},
        {"substrings", n_.Sub("confname", "t", {}, nullptr), 87, ""},
        {"approximate", n_.Ava(kFilterApproximate, "confname", "two"), 87, ""},
        {"ordering on another column", n_.Ava(kFilterGreaterOrEqual, "confname", "a"), 87, ""},
        {"an attribute the class lacks", n_.Ava(kFilterEquality, "colour", "red"), 16, ""},
        {"presence of an attribute the class lacks", n_.Present("colour"), 16, ""},
        {"not around another equality", n_.Set(kFilterNot, {n_.Ava(kFilterEquality, "confname", "two")}), 87,
         ""},
        {"not around an and",
         n_.Set(kFilterNot, {n_.Set(kFilterAnd, {n_.Ava(kFilterEquality, "conferenceid", "2")})}), 87, ""},
        {"an or of other terms",
         n_.Set(kFilterOr,
                {n_.Ava(kFilterEquality, "confname", "a"), n_.Ava(kFilterEquality, "confname", "b")}),
         87, "Name=a;"},
        {"one criterion twice",
         n_.Set(kFilterAnd,
                {n_.Ava(kFilterEquality, "conferenceid", "1"), n_.Ava(kFilterEquality, "conferenceid", "2")}),
         87, "ConferenceID=1;"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new table for each row, since criteria left by one filter would count as a repeated
        // criterion or appear in the text of the next. Type 0 is the table type of class 21, the
        // class Handler() uses.
        CSU csu;
        long status = 0;
        auto table = csu.CreateTable(0, &status);
        // Has to be an ASSERT: the table is dereferenced below.
        ASSERT_NE(table, nullptr) << status;
        CQXldpErrorStr err;
        bool start = false, stop = false;
        clBeiFilter f(c.filter);
        EXPECT_EQ(
            Handler().FilterToCriteria(c.filter ? &f : nullptr, kConfTopChoice, *table, start, stop, &err),
            c.rc)
            << err.Text();
        // Only an accepted filter has its criteria compared; a refused row is judged by its result
        // code and the flags.
        if (c.rc == 0) {
            EXPECT_EQ(Criteria(*table), c.criteria);
        }
        // Every time term in the rows above sits below an and or an or, so no flag may reach the
        // top.
        EXPECT_FALSE(start || stop) << "the flags are cleared by the and/or that saw them";
    }
}

TEST_F(AudioConfTest, SearchesSelectTheRecordsTheirFiltersSay) {
    Seed();
    struct Case {
        const char* name;
        SdFilter* filter;
        int rc;
        const char* dns;
    };
    // The time rows can be traced with the seeded values. Start >= 150 and stop <= 300 drops 1
    // (start 100) and 3 (stop 500) and keeps 2, which meets both bounds exactly. Start >= 400 or
    // stop <= 200 takes 3 by its start and 1 by its stop, while 2 (150-300) meets neither. Both
    // access-number attributes become the one criterion AccessNumber, so 6001 finds record 1
    // through either name.
    const Case kCases[] = {
        {"presence matches every record", n_.Present("confname"), 0, "1,2,3"},
        {"between with AND",
         n_.Set(kFilterAnd, {n_.Ava(kFilterGreaterOrEqual, "confstarttime", "150"),
                             n_.Ava(kFilterLessOrEqual, "confstoptime", "300")}),
         0, "2"},
        {"between with OR",
         n_.Set(kFilterOr, {n_.Ava(kFilterGreaterOrEqual, "confstarttime", "400"),
                            n_.Ava(kFilterLessOrEqual, "confstoptime", "200")}),
         0, "1,3"},
        {"excluded conference", n_.Set(kFilterNot, {n_.Ava(kFilterEquality, "conferenceid", "2")}), 0, "1,3"},
        {"chairperson's number", n_.Ava(kFilterEquality, "chairpersonaccessnum", "6001"), 0, "1"},
        {"a participant's number finds the same conference",
         n_.Ava(kFilterEquality, "audioconfaccessnum", "6001"), 0, "1"},
        {"substrings answer 87 without a library call", n_.Sub("confname", "t", {}, nullptr), 87, ""},
        {"a time that is not a number is the library's refusal",
         n_.Ava(kFilterEquality, "confstarttime", "soon"), 1, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Only the key is requested; it has to be among the attributes because the loop below
        // reads it with at(), which throws when it is missing.
        EXPECT_EQ(Search(&plain_, c.filter, {"conferenceid"}), c.rc) << rec_.Text();
        std::string keys;
        for (const auto& [dn, e] : sent_) keys += (keys.empty() ? "" : ",") + e.at("conferenceid").at(0);
        EXPECT_EQ(keys, c.dns);
    }
    EXPECT_EQ(Search(&plain_, n_.Ava(kFilterEquality, "confstarttime", "soon")), 1);
    // Level 0 marks the bad time value as the user's error, not the application's.
    EXPECT_NE(rec_.Text().find("38323,0"), std::string::npos) << rec_.Text();
    // The size limit ends the search after the entry that reached it.
    EXPECT_EQ(Search(&plain_, nullptr, {}, 2), 4);
    EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(AudioConfTest, AModifyChangesTheRecordOfItsRdnAndNeverItsKey) {
    Seed();
    ASSERT_EQ(Modify(&admin_, {{"conferenceid", "2"}}, {{"confname", "renamed"}, {"confstoptime", "350"}}), 0)
        << rec_.Text();
    EXPECT_EQ(Column("SELECT Name || '/' || StopTime FROM CsuConference WHERE ConferenceID = 2"),
              "renamed/350");

    // Naming the key is refused before the library is asked: no record moves or changes.
    EXPECT_EQ(Modify(&admin_, {{"ConferenceID", "2"}}, {{"confname", "moved"}, {"conferenceid", "3"}}), 67);
    // The RDN spells the attribute "ConferenceID" and the change "conferenceid"; the entry names
    // the key as the change spelled it.
    EXPECT_NE(rec_.Text().find("60650,0,conferenceid"), std::string::npos) << rec_.Text();
    // Record 2 still reads "renamed" and not "moved", although confname stood before the key in
    // the list. One refused attribute therefore stops the whole modify, not just its own change.
    EXPECT_EQ(Column("SELECT group_concat(ConferenceID || ':' || Name) FROM CsuConference"),
              "1:one,2:renamed,3:three");

    struct Case {
        const char* name;
        FakeUser* user;
        RdnPairList rdn;
        std::vector<std::pair<const char*, const char*>> mods;
        int rc;
        const char* entry;
    };
    // Rights are refused at two levels: 60652 for a user who may not modify entries of the class,
    // 60655 for a single attribute, which holds for the administrator too. Unknown names answer 17
    // whether they stand in the RDN or in the changes. Only the last row gets as far as the
    // library, whose status 38310 becomes result 1.
    const Case kCases[] = {
        {"an attribute the class lacks",
         &admin_,
         {{"conferenceid", "1"}},
         {{"colour", "red"}},
         17,
         "60600,0,colour"},
        {"an RDN attribute the class lacks",
         &admin_,
         {{"roomid", "1"}},
         {{"confname", "x"}},
         17,
         "60600,0,roomid"},
        {"an attribute nobody may change",
         &admin_,
         {{"conferenceid", "1"}},
         {{"confparticipants", "4"}},
         50,
         "60655,0,confparticipants"},
        {"a user who may only search", &plain_, {{"conferenceid", "1"}}, {{"confname", "x"}}, 50, "60652,0"},
        {"no such record", &admin_, {{"conferenceid", "9"}}, {{"confname", "x"}}, 1, "38310,0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Modify(c.user, c.rdn, c.mods), c.rc);
        EXPECT_NE(rec_.Text().find(c.entry), std::string::npos) << rec_.Text();
    }
    EXPECT_EQ(Column("SELECT group_concat(Name) FROM CsuConference"), "one,renamed,three");

    // An RDN value arrives escaped as in the DN; the criterion is the value itself.
    ASSERT_EQ(Add(&admin_, {{"confname", {"a,b"}}}), 0);
    // The RDN value is a\,b and has to be unescaped to a,b before it becomes a criterion, or no
    // record would match. The row also shows that the RDN may use an attribute other than the key.
    ASSERT_EQ(Modify(&admin_, {{"confname", "a\\,b"}}, {{"confstoptime", "9"}}), 0) << rec_.Text();
    EXPECT_EQ(Column("SELECT StopTime FROM CsuConference WHERE Name = 'a,b'"), "9");
}

TEST_F(AudioConfTest, ADeleteRemovesTheRecordOfItsRdn) {
    Seed();
    // The refusal comes from the user's rights; record 1 is still there for the administrator's
    // delete below.
    EXPECT_EQ(Delete(&plain_, {{"conferenceid", "1"}}), 50);
    EXPECT_NE(rec_.Text().find("60653,0"), std::string::npos);
    EXPECT_EQ(Delete(&admin_, {{"roomid", "1"}}), 17);
    ASSERT_EQ(Delete(&admin_, {{"conferenceid", "1"}}), 0) << rec_.Text();
    EXPECT_EQ(Column("SELECT group_concat(ConferenceID) FROM CsuConference"), "2,3");
    // Deleting the same record again is not a silent success: the library reports 38310 and the
    // answer is 1.
    EXPECT_EQ(Delete(&admin_, {{"conferenceid", "1"}}), 1);
    EXPECT_NE(rec_.Text().find("38310,0"), std::string::npos) << rec_.Text();
    // An RDN without a value the library can use removes nothing.
    EXPECT_EQ(Delete(&admin_, {}), 1);
    EXPECT_NE(rec_.Text().find("38311,1"), std::string::npos) << rec_.Text();
    // Both remaining records survive the empty RDN; a delete without criteria must not be taken as
    // one that selects every record.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM CsuConference"), "2");
}

TEST_F(AudioConfTest, RefusalsBeforeTheLibrary) {
    EXPECT_EQ(Add(&plain_, {{"confname", {"x"}}}), 50);
    EXPECT_NE(rec_.Text().find("60651,0"), std::string::npos);
    // A conference class without a table type.
    EXPECT_EQ(Search(&admin_, nullptr, {}, -1, 15), 32);
    EXPECT_EQ(Add(&admin_, {{"strayid", {"1"}}}, nullptr, 15), 32);
    // A root without its conference file: the library's status at the application level.
    std::filesystem::remove(file_);
    EXPECT_EQ(Search(&admin_, nullptr), 1);
    EXPECT_NE(rec_.Text().find("38301,1"), std::string::npos) << rec_.Text();
}

TEST(AudioConfStatus, MapCsuStatusAlwaysAnswers1AndRecordsTheListedStatusesAtTheirLevel) {
    struct Case {
        long status;
        int level;  // -1: no entry
    } const kCases[] = {
        {0, -1},    {1, -1},     {38300, -1}, {38301, 1}, {38309, 1}, {38310, 0},  {38311, 1},
        {38313, 1}, {38314, 0},  {38315, 1},  {38316, 0}, {38317, 0}, {38318, 1},  {38321, 1},
        {38322, 0}, {38325, 0},  {38326, 1},  {38327, 0}, {38328, 1}, {38331, 1},  {38332, 0},
        {38333, 1}, {38334, -1}, {38363, -1}, {38364, 0}, {38365, 1}, {38366, -1},
    };
    // The rows include both neighbours of the range, 38300 and 38366, and two statuses inside it,
    // 38334 and 38363, that leave no entry.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.status);
        CQXldpErrorStr err;
        // Status 0 is answered with 1 as well, so a caller has to test for success before it maps
        // a status.
        EXPECT_EQ(CQXBeOcAudioConf::MapCsuStatus(c.status, &err), 1);
        if (c.level < 0) {
            EXPECT_EQ(err.Text(), "");
        } else {
            // For 38310 at level 0 the full text is "38310,0,,,#": no name or other detail is
            // filled in.
            EXPECT_EQ(err.Text(), std::to_string(c.status) + "," + std::to_string(c.level) + ",,,#");
        }
    }
    // The error string is optional; without one just the result is given.
    EXPECT_EQ(CQXBeOcAudioConf::MapCsuStatus(38310, nullptr), 1);
}

TEST(AudioConfTypes, EachClassHasItsTableType) {
    // Pairs of class index and table type. The types do not follow the order of the indexes (16
    // has 6, 21 has 0), and no class has type 1, so the type cannot be computed from the index. 15
    // and 22 are the first indexes outside the range on either side.
    const int kWant[][2] = {{15, -1}, {16, 6}, {17, 4}, {18, 5}, {19, 3}, {20, 2}, {21, 0}, {22, -1}};
    for (const auto& w : kWant) EXPECT_EQ(CQXBeOcAudioConf::GetTableType(w[0]), w[1]) << w[0];
}

}  // namespace
