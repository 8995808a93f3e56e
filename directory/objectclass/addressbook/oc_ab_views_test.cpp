// The address-book views on the directory's own schema map and database with
// the views' fixture: what the server cannot show (a search without a bound
// context, a failing SQL search) and the limit steps.
#include "directory/objectclass/addressbook/oc_ab_views.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/controls/ldap_control_vlv.h"
#include "tests/support/temp_root.h"

namespace {

using Entry = std::map<std::string, std::vector<std::string>>;
// Points at the running fixture's sent_ between SetUp and TearDown and is null otherwise. Record
// is installed as a plain function, so it has no other way to reach the fixture.
std::vector<std::pair<std::string, Entry>>* g_sent = nullptr;
// Stands in for the real send. It copies names and values into strings, so nothing recorded
// depends on the entry after the return. Attributes that repeat a type are appended to one vector
// in list order, and a null value becomes "" so that value counts still match.
int Record(clLdapRequest*, clBeiEntry& entry) {
    Entry e;
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next)
            e[a->type].push_back(v->value && v->value->bv_val ? v->value->bv_val : "");
    g_sent->emplace_back(entry.GetDn() ? entry.GetDn() : "", e);
    return 0;
}

// A file that cannot be opened yields an empty string and no error here; Map's EXPECT_NE on each
// class line is what reports an unreadable directory map.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

CQXldapSchemaMap* Map() {
    // The directory's own map, except that the views let a request without a
    // bound user search: the server's map never does, so only here does such a
    // request reach them.
    std::string source = ReadFile(QX_SOURCE_DIR "/data/schemamap/directory.map");
    // Only the last digit of the rights is replaced, so 78F0 becomes 78F8 and the text keeps its
    // length. The match includes the whole prefix up to the rights, so a changed class line in the
    // map fails the expectation instead of being skipped silently.
    for (const char* name : {"88 ABPDLENTRY", "89 ABBDLENTRY", "90 ABSDLENTRY", "92 ABUSERSDLENTRY"}) {
        const std::string from = std::string("class ") + name + " kind=2 rights=78F0";
        const std::size_t at = source.find(from);
        EXPECT_NE(at, std::string::npos) << name;
        if (at != std::string::npos) source.replace(at + from.size() - 1, 1, "8");
    }
    return qx::test::ProgramSchemaMap(source + ReadFile(QX_SOURCE_DIR "/data/schemamap/telephony.map"));
}

const tSchemaMapClass* Class(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(Map()->GetClassByIndex(index, &cls), 0) << index;
    return cls;
}

// The fixture's user 2001: location 1 (plan 1), SDL addressing, broadcast capability 2.
struct Bound : qx::test::FakeUser {
    std::uint32_t GetMailboxId() const override { return 2001; }
    std::u16string GetUserId() const override { return u"000000000000000000000000000A2001"; }
    std::u16string GetUserLocation() const override { return u"1"; }
    std::int32_t GetUserType() const override { return 8; }
    bool HasSDLAddressing() const override { return true; }
    std::int32_t GetBroadcastCap() const override { return 2; }
};

// Fails each select and lets the other calls go on, since 0 means no injected fault.
long FailSelect(const char* call) {
    return std::string_view(call) == "select" ? QXldap_SQL_eSQLInternal : 0;
}

class AbViewsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Map();
        path_ = (root_.path() / "tarn.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // One transaction wraps the schema and the fixture rows. sqlite3_exec stops at the first
        // error, before COMMIT, so closing the connection then discards the partial load.
        const std::string ddl =
            "BEGIN;" + ReadFile(QX_SOURCE_DIR "/data/db/tarn.sql") +
            ReadFile(QX_SOURCE_DIR "/directory/objectclass/addressbook/testdata/views.sql") + "COMMIT;";
        char* msg = nullptr;
        int rc = sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, &msg);
        // The message is copied before it is freed, and the connection closed before the
        // assertion, because a failing ASSERT leaves SetUp at once.
        std::string why = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << why;
        ASSERT_EQ(sql_.InitPath(path_), 0);
        // Drops a cache left from earlier before building one on sql_. Init needs the connection
        // already open, hence its place after InitPath.
        CQXBeCache::Destroy();
        CQXBeCacheStart start;
        CQXBeCache::Init(&sql_, &start);
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        g_sent = &sent_;
        SetOcSendEntry(&Record);
        request_.SetBackendBase("o=quorvane");
    }
    // Runs even when an ASSERT ends a case early, so a fault hook still installed there cannot
    // fail the selects of the next case. The cache goes while sql_, which it was started with,
    // still exists.
    void TearDown() override {
        qx::sql::SetFaultHook(nullptr);
        CQXBeCache::Destroy();
        SetOcBoundUserResolver(nullptr);
        SetOcSendEntry(nullptr);
        g_sent = nullptr;
    }

  public:
    // Public: the cases name it by member pointer.
    template <class H>
    int Search(int index, CQXbeCtxt* ctx, int size_limit = -1, CQXldpCtrlVlvReq* vlv = nullptr) {
        // Each run starts from an empty record and a new handler, so sent_ and rec_ describe the
        // latest search only.
        sent_.clear();
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(Class(index), Map(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpSearch), 0);
        // Starting at -1 catches a view that returns without setting the count: a refused or
        // failed search must still report 0 when nothing was sent.
        int count = -1;
        int rc = h.Search(&request_, ctx, size_limit, -1, nullptr, nullptr, nullptr, vlv, nullptr, nullptr,
                          &rec_, &count);
        EXPECT_EQ(count, static_cast<int>(sent_.size()));
        return rc;
    }

  protected:
    // The pointer refers into sent_ and is valid only until the next Search, which clears it.
    const Entry* Find(const std::string& dn) const {
        for (const auto& [d, e] : sent_)
            if (d == dn) return &e;
        return nullptr;
    }

    // Members are destroyed in reverse order, so sql_ goes before the root_ whose directory holds
    // its database file.
    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    std::vector<std::pair<std::string, Entry>> sent_;
    Bound user_;
};

TEST_F(AbViewsTest, UsersWithoutABoundContextUseThePrimeLocationAndNoSharedLists) {
    ASSERT_EQ(Search<CQXBeOcAbUserSDLEntry>(92, nullptr), 0) << rec_.Text();
    // Without this the loop below would pass on an empty result.
    ASSERT_FALSE(sent_.empty());
    for (const auto& [dn, e] : sent_) {
        EXPECT_EQ(dn.rfind("usersdlid=", 0), 0u) << dn;
        EXPECT_NE(dn, "usersdlid=4001,addressbook=usersdl,o=quorvane") << "no shared list";
    }
    // The prime location dials both: a CDP-only location by CDP.
    const Entry* rita = Find("usersdlid=3001,addressbook=usersdl,o=quorvane");
    ASSERT_NE(rita, nullptr);
    EXPECT_EQ(rita->at("mail"), std::vector<std::string>{"X-DRAVIK-NET=C3001@ab.example.org"});
    // The other views answer nothing without one.
    EXPECT_EQ(Search<CQXBeOcAbPDLEntry>(88, nullptr), 0);
    EXPECT_EQ(Search<CQXBeOcAbSDLEntry>(90, nullptr), 0);
    EXPECT_EQ(Search<CQXBeOcAbBDLEntry>(89, nullptr), 0);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(AbViewsTest, ASizeLimitSendsTheEntryThatReachesIt) {
    CQXbeCtxt* ctx = qx::test::CtxOf(&user_);
    struct Case {
        const char* name;
        int (AbViewsTest::*search)(int, CQXbeCtxt*, int, CQXldpCtrlVlvReq*);
        int index;
    } const kCases[] = {
        {"personal lists", &AbViewsTest::Search<CQXBeOcAbPDLEntry>, 88},
        {"shared lists", &AbViewsTest::Search<CQXBeOcAbSDLEntry>, 90},
        {"users", &AbViewsTest::Search<CQXBeOcAbUserSDLEntry>, 91},
        {"broadcast lists", &AbViewsTest::Search<CQXBeOcAbBDLEntry>, 89},
    };
    // Default arguments do not apply through a member pointer, so all four are passed. A limit of
    // 1 gives result 4 with one entry sent, and a limit of 2 gives 4 with two: the entry that
    // reaches the limit goes out before the search stops.
    for (const Case& c : kCases) {
        EXPECT_EQ((this->*c.search)(c.index, ctx, 1, nullptr), 4) << c.name;
        EXPECT_EQ(sent_.size(), 1u) << c.name;
        EXPECT_EQ((this->*c.search)(c.index, ctx, 2, nullptr), 4) << c.name;
        EXPECT_EQ(sent_.size(), 2u) << c.name;
    }
}

int g_selects = 0;
// Returning 0 lets the select proceed, so counting does not change the search.
long CountSelects(const char* call) {
    if (std::string_view(call) == "select") ++g_selects;
    return 0;
}

TEST_F(AbViewsTest, ACriticalVirtualListViewRequestIsRefusedBeforeAnySql) {
    CQXbeCtxt* ctx = qx::test::CtxOf(&user_);
    // LDAPControl takes a non-const char pointer, so the identifier is a writable array. The two
    // controls differ only in the last member, the criticality flag.
    char oid[] = "2.16.840.1.113730.3.4.9";
    LDAPControl critical{oid, {0, nullptr}, 1}, plain{oid, {0, nullptr}, 0};
    CQXldpCtrlVlvReq refused(&critical, false), ignored(&plain, false);
    struct Case {
        const char* name;
        int (AbViewsTest::*search)(int, CQXbeCtxt*, int, CQXldpCtrlVlvReq*);
        int index;
    } const kCases[] = {
        {"personal lists", &AbViewsTest::Search<CQXBeOcAbPDLEntry>, 88},
        {"shared lists", &AbViewsTest::Search<CQXBeOcAbSDLEntry>, 90},
        {"users", &AbViewsTest::Search<CQXBeOcAbUserSDLEntry>, 102},
        {"broadcast lists", &AbViewsTest::Search<CQXBeOcAbBDLEntry>, 89},
    };
    for (const Case& c : kCases) {
        g_selects = 0;
        qx::sql::SetFaultHook(&CountSelects);
        EXPECT_EQ((this->*c.search)(c.index, ctx, -1, &refused), 12) << c.name;
        EXPECT_EQ(g_selects, 0) << c.name;
        EXPECT_TRUE(sent_.empty()) << c.name;
        EXPECT_EQ((this->*c.search)(c.index, ctx, -1, &ignored), 0) << c.name;
        // Also proves that the hook sees these views' selects, so the zero after the refused
        // search is meaningful.
        EXPECT_GT(g_selects, 0) << c.name;
        qx::sql::SetFaultHook(nullptr);
        // The broadcast view without a filter lists locations only: still some.
        EXPECT_FALSE(sent_.empty()) << c.name;
    }
}

TEST_F(AbViewsTest, AFailingSearchIsTracedAndAnswered) {
    qx::test::TraceCapture trace;
    CQXbeCtxt* ctx = qx::test::CtxOf(&user_);
    // Count the selects of a passing search, then fail its last one: the search itself.
    static int selects = 0, fail_at = 0;
    // The hook is a plain function pointer, which only a lambda without captures converts to; the
    // counters are static for that reason. With fail_at at -1 no select matches, as the count
    // starts from 1.
    auto nth = [](const char* call) -> long {
        return std::string_view(call) == "select" && ++selects == fail_at ? QXldap_SQL_eSQLInternal : 0;
    };
    selects = 0;
    fail_at = -1;
    qx::sql::SetFaultHook(nth);
    ASSERT_EQ(Search<CQXBeOcAbUserSDLEntry>(92, ctx), 0);
    // If the passing run made 3 selects, fail_at becomes 3 and the rerun fails on its third. This
    // relies on both runs issuing the same number of selects, and on selects going back to 0
    // between them.
    fail_at = selects;
    selects = 0;
    EXPECT_NE(Search<CQXBeOcAbUserSDLEntry>(92, ctx), 0);
    EXPECT_NE(rec_.Text(), "") << "the SQL error is reported";
    selects = 0;
    fail_at = -1;
    ASSERT_EQ(Search<CQXBeOcAbPDLEntry>(88, ctx), 0);
    fail_at = selects;
    selects = 0;
    EXPECT_EQ(Search<CQXBeOcAbPDLEntry>(88, ctx), 1);
    // From here the first select already fails, so no counting run is needed for these two views.
    qx::sql::SetFaultHook(&FailSelect);
    EXPECT_EQ(Search<CQXBeOcAbSDLEntry>(90, ctx), 1);
    EXPECT_EQ(Search<CQXBeOcAbBDLEntry>(89, ctx), 1);
    qx::sql::SetFaultHook(nullptr);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(trace.Has("AbUserSdlEntry: Search failed rc =54768")) << trace.Text();
    EXPECT_TRUE(trace.Has("AbPDLEntry: Retrieving PDL. Error: 54768")) << trace.Text();
    EXPECT_TRUE(trace.Has("AbSDLEntry: Retrieving SDL. Error: 54768")) << trace.Text();
}

}  // namespace
