// The back end's request operations on a root made by scripts/init-root, with
// the recording object-class handlers behind the factory: what each operation
// hands the handler, and what the client receives.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>

#include "directory/backend/odbc_backend.h"
#include "directory/backend/ops/filter_exam.h"
#include "directory/backend/ops/recording_oc_handler.h"
#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/backend_test_conn.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/records/filter.h"
#include "directory/protocol/server/ske_callbacks.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "messaging/msgstore/gr_config.h"
#include "platform/spool/spool.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/win/library.h"
#include "tests/support/address_worker.h"

// The address module's handle, opaque here: its exports are called through their own types.
struct QXadd_tHandle;

namespace {

namespace fs = std::filesystem;

// Nodes come zeroed, so a missing child, sibling or string reads as null and a sibling list ends
// by itself. Node, Eq, Present and And allocate from the C heap because RunSearch hands the
// finished tree to filter_destroy.
SdFilter* Node(ber_tag_t choice) {
    auto* f = static_cast<SdFilter*>(std::calloc(1, sizeof(SdFilter)));
    f->choice = choice;
    return f;
}
SdFilter* Eq(const char* type, const char* value) {
    SdFilter* f = Node(kFilterEquality);
    f->ava.type = strdup(type);
    f->ava.value.bv_val = strdup(value);
    // The length leaves out the closing NUL, as LDAP values are counted.
    f->ava.value.bv_len = std::strlen(value);
    return f;
}
SdFilter* Present(const char* type) {
    SdFilter* f = Node(kFilterPresent);
    f->present_type = strdup(type);
    return f;
}
SdFilter* And(std::initializer_list<SdFilter*> members) {
    SdFilter* f = Node(kFilterAnd);
    // link points at the slot that receives the next member: first first_child, then the next
    // field of the member just added. And({a, b}) therefore gives first_child = a, a->next = b and
    // b->next = null, in the order written. A node can stand in one list only, because its next
    // field is overwritten here.
    SdFilter** link = &f->first_child;
    for (SdFilter* m : members) {
        *link = m;
        link = &m->next;
    }
    return f;
}

// A back end whose bound user is an administrator when the test says so.
class TestBackEnd : public clOdbcBackEnd {
  public:
    using clOdbcBackEnd::clOdbcBackEnd;
    // IsAdministrator reads this at call time, so a test may flip it between two requests on the
    // same back end.
    bool admin = false;

  protected:
    bool IsAdministrator(CQXbeCtxt*) const override { return admin; }
};

// Runs requests straight against the back end and reads the answers as PDUs from the fixture's
// connection. The root on disk is made once for a suite, while the back end, its record and the
// recording handlers are new for each test. Rows, log lines and spool records can therefore
// outlive a test, and tests compare counts taken before and after or empty the spools first.
class BackEndOps : public ConnFixture {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run side by side apart. What an earlier process
        // with the same id left behind is removed before the script runs.
        root_ = fs::temp_directory_path() / ("beops_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        // The string literals and the two directory macros join into one shell command, in which
        // QX_BIN is set for the script alone. Only its standard output is dropped, so the script's
        // error messages still show when the assertion below fails.
        std::string cmd = "QX_BIN=" QX_BINARY_DIR "/bin " QX_SOURCE_DIR "/scripts/init-root " +
                          root_.string() + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    // QX_ROOT must name the root before Init opens the back end on it. The limits 500 and 3600 put
    // in the record are the numbers the limit test expects to find at the handler.
    void SetUp() override {
        ConnFixture::SetUp();
        ::setenv("QX_ROOT", root_.c_str(), 1);
        std::memset(&record_, 0, sizeof record_);
        record_.be_sizelimit = 500;
        record_.be_timelimit = 3600;
        // The back end is given the record's address, so record_ has to outlive it. It is declared
        // before be_ and TearDown drops be_ first.
        be_ = std::make_unique<TestBackEnd>(false, &record_);
        ASSERT_EQ(be_->Init({"o=quorvane"}), 0) << be_->StartFailure();
    }
    void TearDown() override {
        be_.reset();
        // Refusal of writes is not held in the back end object: the disk-full test ends while its
        // last add is still refused. Both kinds are switched off here so that the next test starts
        // with writes allowed.
        SetPreventLdapAction(false, 1, 0);
        SetPreventLdapAction(false, 2, 0);
        // The address module's GR worker, started by a GR question of a
        // bind or write, reads the root: it ends before the root is unset.
        qx::testing::StopAddressModuleWorker();
        ::unsetenv("QX_ROOT");
        ConnFixture::TearDown();
    }

    // The defaults describe a subtree search from the suffix with no limits asked for. Tests name
    // just the fields they change, and designated initialisers must follow the declaration order,
    // so .scope comes before .filter and .filter before .attrs_only.
    struct Search {
        const char* base = "o=quorvane";
        int scope = 2;
        SdFilter* filter = nullptr;
        int size_limit = 0, time_limit = 0, attrs_only = 0;
    };
    // Runs a search; the filter is freed afterwards, as the front end does.
    // Returns the result PDU after any entries (in *entries).
    PeerPdu RunSearch(Search s, std::vector<PeerPdu>* entries = nullptr, int* flag = nullptr) {
        // The slots take addresses, of the by-value argument s and of locals here, so everything
        // they point at has to live until iSearch has returned.
        clLdapRequest r;
        r.Attach(&record_, conn, op);
        r.SetBackendBase("o=quorvane");
        clBeiFilter holder(s.filter);
        int deref = 0;
        r.Set(kSlotSearchBase, s.base);
        r.Set(kSlotScope, &s.scope);
        r.Set(kSlotDeref, &deref);
        r.Set(kSlotSizeLimit, &s.size_limit);
        r.Set(kSlotTimeLimit, &s.time_limit);
        r.Set(kSlotFilter, &holder);
        r.Set(kSlotFilterText, "(f)");
        r.Set(kSlotAttrs, nullptr);
        r.Set(kSlotAttrsOnly, &s.attrs_only);
        r.Set(kSlotControls, nullptr);
        r.Set(kSlotContext, nullptr);
        int rc = be_->iSearch(&r);
        if (flag) *flag = r.GetSearchFlag();
        // The call consumes the filter, so callers build a new one for each search. A null filter,
        // as in the "no filter" case, takes the same path.
        filter_destroy(s.filter);
        // Tag 0x64 is an LDAP search result entry. Any other PDU, or a failed read, ends the loop
        // and is returned as the result, whose code must equal what iSearch returned. The bound of
        // 1000 keeps a stream of entries from holding the test forever.
        for (int i = 0; i < 1000; ++i) {
            PeerPdu pdu = NextPdu();
            if (!pdu.ok || pdu.tag != 0x64) {
                EXPECT_EQ(pdu.code, rc);
                return pdu;
            }
            if (entries) entries->push_back(pdu);
        }
        return {};
    }
    // Sends an add through iAdd and returns the PDU the client got. The default attribute serves
    // tests that care about the answer and not about the entry's content.
    PeerPdu RunAdd(const char* dn, std::initializer_list<std::pair<const char*, const char*>> attrs = {
                                       {"surname", "Smith"}}) {
        clLdapRequest r;
        r.Attach(&record_, conn, op);
        r.SetBackendBase("o=quorvane");
        clBeiEntry entry;
        entry.Create();
        entry.SetDn(dn);
        for (const auto& [type, value] : attrs) entry.ptAddStr(type, value, 1);
        r.Set(kSlotEntry, &entry);
        r.Set(kSlotControls, nullptr);
        r.Set(kSlotContext, nullptr);
        int rc = be_->iAdd(&r);
        // The request holds the entry's address, so the entry is released only after iAdd is done
        // with it.
        entry.Release();
        PeerPdu pdu = NextPdu();
        // iAdd, iModify, iDelete and iSearch return the same code they send, which the helpers
        // check on each call. iBind, iCompare and iModRDN return -1 after answering, so they would
        // not pass this check.
        EXPECT_EQ(pdu.code, rc);
        return pdu;
    }
    // The modification list stays the caller's. Tests pass the same LDAPMod several times, which
    // relies on iModify leaving it as it was.
    PeerPdu RunModify(const char* dn, LDAPMod* mods) {
        clLdapRequest r;
        r.Attach(&record_, conn, op);
        r.SetBackendBase("o=quorvane");
        r.Set(kSlotDn, dn);
        r.Set(kSlotMods, mods);
        r.Set(kSlotControls, nullptr);
        r.Set(kSlotContext, nullptr);
        int rc = be_->iModify(&r);
        PeerPdu pdu = NextPdu();
        EXPECT_EQ(pdu.code, rc);
        return pdu;
    }

    // Static because the suite-level functions make and remove the root. BackEndGR inherits those
    // functions and gets a freshly made root under the same path.
    static inline fs::path root_;
    SdBackend record_;
    std::unique_ptr<TestBackEnd> be_;
    RecordingOcHandlers handlers_;
};

constexpr const char* kUserDn = "usermailboxnum=100,o=quorvane";

// The objectclass term picks the handler and is then taken out of the filter.
// (&(objectclass=QUORVANEUSER)(cn=A)) arrives as (&(cn=A)), with the AND kept around a single
// member. When nothing is left, as with the class alone, the handler is given no filter at all.
// The movetokarsdale term is taken out too: NO turns the search flag to 0, while YES leaves it at
// 1, as when the term is absent.
TEST_F(BackEndOps, SubtreeFiltersAreReducedBeforeTheHandler) {
    // All filters are built when the table is initialised and each is freed by its own RunSearch,
    // so a case can run only once.
    struct Case {
        const char* name;
        SdFilter* filter;
        int want_rc;
        bool want_call;
        const char* want_filter;  // what the handler got; null: none
        int want_flag;
    } cases[] = {
        {"class alone", Eq("objectclass", "QUORVANEUSER"), 0, true, nullptr, 1},
        {"class and cn", And({Eq("objectclass", "QUORVANEUSER"), Eq("cn", "A")}), 0, true, "(&(cn=A))", 1},
        {"cn and class", And({Eq("cn", "A"), Eq("objectClass", "quorvaneuser"), Eq("sn", "B")}), 0, true,
         "(&(cn=A)(sn=B))", 1},
        {"move no", And({Eq("objectclass", "QUORVANEUSER"), Eq("movetokarsdale", "NO")}), 0, true, nullptr,
         0},
        {"move yes", And({Eq("objectclass", "QUORVANEUSER"), Eq("movetokarsdale", "YES"), Eq("cn", "A")}), 0,
         true, "(&(cn=A))", 1},
        {"no class", Eq("cn", "A"), 87, false, nullptr, 1},
        {"two classes", And({Eq("objectclass", "QUORVANEUSER"), Eq("objectclass", "APP")}), 87, false,
         nullptr, 1},
        {"class in or", Node(kFilterOr), 87, false, nullptr, 1},
        {"present class", Present("objectclass"), 53, false, nullptr, 1},
        {"unknown class", Eq("objectclass", "NOSUCH"), 53, false, nullptr, 1},
        {"no filter", nullptr, 87, false, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recorded calls pile up over the loop, so each case is judged by the growth: one more
        // call if the handler was to run, none if the request was to be refused earlier.
        std::size_t before = handlers_.Calls().size();
        int flag = -1;
        PeerPdu pdu = RunSearch({.filter = c.filter}, nullptr, &flag);
        EXPECT_EQ(pdu.code, c.want_rc);
        auto calls = handlers_.Calls();
        ASSERT_EQ(calls.size(), before + (c.want_call ? 1 : 0));
        // The remaining checks, the flag included, apply to cases that reached a handler.
        if (!c.want_call) continue;
        const RecordedOcCall& call = calls.back();
        EXPECT_EQ(call.op, "search");
        // The init code tells the handler which operation it serves. This test sees 8 for a
        // search, and the write test sees 4 for an add, 1 for a modify and 2 for a delete.
        EXPECT_EQ(call.init_code, 8);
        EXPECT_EQ(call.class_name, "QUORVANEUSER");
        EXPECT_EQ(call.filter_given, c.want_filter != nullptr);
        if (c.want_filter) {
            EXPECT_EQ(call.filter, c.want_filter);
        }
        EXPECT_EQ(flag, c.want_flag);
    }
}

// Four ways a search ends before any handler is called: a one-level scope and an attributes-only
// request are unwilling to perform (53), a scope that LDAP does not define is a protocol error
// (2), and a class for which the factory gives no handler is no such object (32).
TEST_F(BackEndOps, ScopesAttrsOnlyAndMissingHandlers) {
    EXPECT_EQ(RunSearch({.scope = 1, .filter = Eq("objectclass", "QUORVANEUSER")}).code, 53);
    PeerPdu bad = RunSearch({.scope = 3, .filter = Eq("objectclass", "QUORVANEUSER")});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.text, "2,0,,Bad scope,#");
    EXPECT_EQ(RunSearch({.filter = Eq("objectclass", "QUORVANEUSER"), .attrs_only = 1}).code, 53);
    // This step comes last because the refusal stays in force and would hide the answers checked
    // above.
    handlers_.RefuseClass("QUORVANEUSER");
    EXPECT_EQ(RunSearch({.filter = Eq("objectclass", "QUORVANEUSER")}).code, 32);
    EXPECT_TRUE(handlers_.Calls().empty());
}

TEST_F(BackEndOps, HandlerEntriesAndErrorsReachTheClient) {
    // The arguments after the operation are the result code, the error number for the diagnostic
    // text and the number of entries the handler sends.
    handlers_.SetAnswer("search", 0, 0, 3);
    std::vector<PeerPdu> entries;
    EXPECT_EQ(RunSearch({.filter = Eq("objectclass", "QUORVANEUSER")}, &entries).code, 0);
    EXPECT_EQ(entries.size(), 3u);
    handlers_.SetAnswer("search", 50, 60605);
    PeerPdu pdu = RunSearch({.filter = Eq("objectclass", "QUORVANEUSER")});
    EXPECT_EQ(pdu.code, 50);
    // Commas separate the fields of an error entry and # ends it, so the comma inside the
    // handler's message arrives with a backslash before it. The doubled backslash in the literal
    // is a single one on the wire.
    EXPECT_EQ(pdu.text, "60605,0,cn,recorded\\, failed,#");
}

// An ordinary user gets the smaller of the requested and the configured limit, and 0 counts as not
// asked: 10 stays 10, while 9999 and 0 both become 500. An administrator may go above the
// configured limit, so 9999 stays 9999, but 0 or -1 still falls back to 500 and 3600.
TEST_F(BackEndOps, LimitsFollowTheBackEndExceptForAdministrators) {
    struct Case {
        bool admin;
        int size, time, want_size, want_time;
    } cases[] = {
        {false, 0, 0, 500, 3600}, {false, 10, 20, 10, 20},        {false, 9999, 9999, 500, 3600},
        {true, 0, -1, 500, 3600}, {true, 9999, 9999, 9999, 9999}, {true, 10, 20, 10, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.admin) + "/" + std::to_string(c.size));
        be_->admin = c.admin;
        RunSearch({.filter = Eq("objectclass", "QUORVANEUSER"), .size_limit = c.size, .time_limit = c.time});
        // Stops the test before back() is called on an empty list.
        ASSERT_FALSE(handlers_.Calls().empty());
        EXPECT_EQ(handlers_.Calls().back().size_limit, c.want_size);
        EXPECT_EQ(handlers_.Calls().back().time_limit, c.want_time);
    }
}

// The back end answers a base search on cn=schema from its own schema map. A presence filter lists
// the classes and an equality filter lists one class's attributes with their column types. The
// base is accepted with or without the suffix, and the entry's DN comes back without it.
TEST_F(BackEndOps, SchemaSearchListsClassesAndAttributes) {
    std::vector<PeerPdu> entries;
    EXPECT_EQ(
        RunSearch({.base = "cn=schema,o=quorvane", .scope = 0, .filter = Present("objectclass")}, &entries)
            .code,
        0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dn, "cn=schema");
    // One value for each class in the map, plus the closing objectclass=top.
    ASSERT_EQ(entries[0].values.size(), static_cast<std::size_t>(CQXldapSchemaMap::ClassCount()) + 1);
    EXPECT_EQ(entries[0].values.front(), "objectclass=RESERVED000");
    EXPECT_EQ(entries[0].values.back(), "objectclass=top");

    // RunSearch appends to the vector, so the first search's entry has to go before the next
    // count.
    entries.clear();
    EXPECT_EQ(
        RunSearch({.base = "cn=schema", .scope = 0, .filter = Eq("objectclass", "quorvaneuser")}, &entries)
            .code,
        0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dn, "objectclass=quorvaneuser,cn=schema");
    bool surname = false;
    // Looks through all values, so the test does not depend on the order of the attributes.
    for (const std::string& v : entries[0].values) surname |= v == "surname=VARCHAR(64)";
    EXPECT_TRUE(surname);

    // An unknown class is no such object (32) here, whereas the subtree search refuses it with 53
    // because it needs a handler for the class.
    EXPECT_EQ(RunSearch({.base = "cn=schema", .scope = 0, .filter = Eq("objectclass", "NOSUCH")}).code, 32);
    EXPECT_EQ(RunSearch({.base = "cn=other,o=quorvane", .scope = 0, .filter = Present("objectclass")}).code,
              32);
    EXPECT_TRUE(handlers_.Calls().empty());
}

// The codes work in pairs: 167 starts a refusal of writes and 168 ends it, and likewise 171 and
// 172. Each pair has its own number in the diagnostic text, 60657 for the first and 60656 for the
// second.
TEST_F(BackEndOps, FullDiskControlCodesRefuseAddsAndModifiesUntilCleared) {
    berval v{3, const_cast<char*>("Ann")};
    berval* vals[] = {&v, nullptr};
    LDAPMod mod{};
    // Zero initialisation leaves mod_next null, which ends the list after this one modification.
    // Operation 2 is a replace.
    mod.mod_op = 2;
    mod.mod_type = const_cast<char*>("givenname");
    mod.mod_bvalues = vals;
    struct Case {
        unsigned long set, clear;
        const char* want_text;
    } cases[] = {{167, 168, "60657,1,,,#"}, {171, 172, "60656,1,,,#"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(KWsm_UserControlCodes(c.set), 0u);
        PeerPdu add = RunAdd(kUserDn);
        EXPECT_EQ(add.code, 53);
        EXPECT_EQ(add.text, c.want_text);
        PeerPdu modify = RunModify(kUserDn, &mod);
        EXPECT_EQ(modify.code, 53);
        EXPECT_EQ(modify.text, c.want_text);
        // Searches still run.
        EXPECT_EQ(RunSearch({.filter = Eq("objectclass", "QUORVANEUSER")}).code, 0);
        // The refusal is lifted inside the loop, so the second case starts from a state in which
        // writes pass and its text can come only from its own code.
        ASSERT_EQ(KWsm_UserControlCodes(c.clear), 0u);
        EXPECT_EQ(RunAdd(kUserDn).code, 0);
        EXPECT_EQ(RunModify(kUserDn, &mod).code, 0);
    }
}

// A write whose statement finds the database or its disk full is answered as
// the full-database state answers (53 with the 60656 entry), with one event
// for the spell; searches go on, and writes succeed once there is room again.
TEST_F(BackEndOps, AWriteThatFindsTheDiskFullIsAnsweredAsTheFullDatabaseState) {
    auto fill = [](CQXSQL* sql) {
        // The handler's own statement, on its connection, that cannot grow the file.
        CQXSQLStmt st(sql, true, 0);
        // The table is made while the file may still grow. With the page limit already in place,
        // this statement could fail in the insert's stead.
        ASSERT_EQ(st.Exec("CREATE TABLE IF NOT EXISTS FullDiskProbe (V TEXT)"), 0);
        // SQLite does not go below the pages already in use: asked for 1, it settles on the
        // current count. From here on, a statement that needs a new page fails as on a full disk.
        ASSERT_EQ(st.Exec("PRAGMA max_page_count=1"), 0);  // the file's present size
        CQXSQLStmt::CAttrValueList v;
        // 50000 characters take more room than the table's page has free, so the insert must ask
        // for new pages and fails.
        v.Pushback(u"V", std::u16string(50000, u'v').c_str());
        EXPECT_EQ(st.Insert(u"FullDiskProbe", v, nullptr), QXldap_SQL_eSQLInternal);
        // 1073741823 is 2^30 - 1. The limit belongs to the connection, which the back end goes on
        // using, so it has to be lifted on this same connection.
        st.Exec("PRAGMA max_page_count=1073741823");
        st.Exec("DROP TABLE FullDiskProbe");
    };
    const fs::path events = root_ / "log" / "events.log";
    // Counts the matching lines in the log, and gives 0 if the log does not exist yet. The log
    // covers the whole suite, so the test compares against the count taken at the start.
    auto event_count = [&] {
        std::ifstream in(events);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("event=60656") != std::string::npos) ++n;
        return n;
    };
    const int events_before = event_count();
    berval v{3, const_cast<char*>("Ann")};
    berval* vals[] = {&v, nullptr};
    LDAPMod mod{};
    mod.mod_op = 2;
    mod.mod_type = const_cast<char*>("givenname");
    mod.mod_bvalues = vals;
    for (const char* op : {"add", "modify"}) {
        handlers_.SetAnswer(op, 1, QXldap_SQL_eSQLInternal);  // as a handler answers a failed statement
        handlers_.RunBeforeAnswer(op, fill);
    }
    PeerPdu modify = RunModify(kUserDn, &mod);
    EXPECT_EQ(modify.code, 53);
    EXPECT_EQ(modify.text, "60656,1,,,#");
    PeerPdu add = RunAdd(kUserDn);
    EXPECT_EQ(add.code, 53);
    EXPECT_EQ(add.text, "60656,1,,,#");
    EXPECT_EQ(RunSearch({.filter = Eq("objectclass", "QUORVANEUSER")}).code, 0);
    EXPECT_EQ(event_count(), events_before + 1) << "one event for the spell";
    // The same failure without a full disk keeps its own answer.
    handlers_.RunBeforeAnswer("modify", {});
    PeerPdu plain = RunModify(kUserDn, &mod);
    EXPECT_EQ(plain.code, 1);
    EXPECT_NE(plain.text.find("54768"), std::string::npos) << plain.text;
    // Room again: writes go through, and a later spell is reported again.
    handlers_.SetAnswer("modify", 0);
    EXPECT_EQ(RunModify(kUserDn, &mod).code, 0);
    // The add still runs the probe, so it meets a full file again. A modify has succeeded in
    // between, which makes this a new spell with a second event.
    EXPECT_EQ(RunAdd(kUserDn).code, 53);
    EXPECT_EQ(event_count(), events_before + 2);
}

TEST_F(BackEndOps, AddModifyAndDeleteHandTheHandlerTheirParts) {
    // The space after the comma disappears in the normalised DN, while the letter case of the type
    // is kept.
    PeerPdu add = RunAdd("UserMailboxNum=100, o=quorvane");
    EXPECT_EQ(add.code, 0);
    auto calls = handlers_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "add");
    EXPECT_EQ(calls[0].init_code, 4);
    // The class is the one the RDN's naming key gives, not the filter's.
    const tSchemaMapClass* by_naming = nullptr;
    ASSERT_EQ(be_->SchemaMap()->FindClassByNaming("usermailboxnum", &by_naming), 0);
    EXPECT_EQ(calls[0].class_name, by_naming->GetName());
    // The DN is normalised before the handler sees it.
    EXPECT_EQ(calls[0].entry_dn, "UserMailboxNum=100,o=quorvane");
    EXPECT_EQ(add.matched, "UserMailboxNum=100,o=quorvane");
    ASSERT_EQ(calls[0].entry.size(), 1u);
    EXPECT_EQ(calls[0].entry[0], "surname=Smith");

    // An add and a replace build two entries; delete gets none. Other
    // operations are passed over.
    berval a{3, const_cast<char*>("Ann")}, b{5, const_cast<char*>("Jones")};
    berval* av[] = {&a, nullptr};
    berval* bv[] = {&b, nullptr};
    // The list runs addm, rep, odd, so the unknown operation is last and must not spoil the two
    // before it.
    LDAPMod odd{}, rep{}, addm{};
    // 0x80 is the LDAP flag for values given as bervals, and the rest is the operation: 0 add, 1
    // delete, 2 replace. The replace below goes without the flag and has to be understood just the
    // same.
    addm.mod_op = 0 | 0x80;
    addm.mod_type = const_cast<char*>("givenname");
    addm.mod_bvalues = av;
    addm.mod_next = &rep;
    rep.mod_op = 2;
    rep.mod_type = const_cast<char*>("surname");
    rep.mod_bvalues = bv;
    rep.mod_next = &odd;
    // 7 is none of the LDAP modify operations. Its cosid value must show up neither among the
    // added nor among the replaced attributes, and the request still succeeds.
    odd.mod_op = 7;
    odd.mod_type = const_cast<char*>("cosid");
    odd.mod_bvalues = av;
    EXPECT_EQ(RunModify(kUserDn, &addm).code, 0);
    calls = handlers_.Calls();
    ASSERT_EQ(calls.size(), 2u);
    const RecordedOcCall& m = calls[1];
    EXPECT_EQ(m.init_code, 1);
    EXPECT_TRUE(m.add_given);
    EXPECT_FALSE(m.del_given);
    EXPECT_TRUE(m.replace_given);
    EXPECT_EQ(m.add, std::vector<std::string>{"givenname=Ann"});
    EXPECT_EQ(m.replace, std::vector<std::string>{"surname=Jones"});
    EXPECT_EQ(m.entry_dn, kUserDn);
    ASSERT_EQ(m.rdn.size(), 1u);
    EXPECT_EQ(m.rdn[0], (std::pair<std::string, std::string>{"usermailboxnum", "100"}));

    // The delete request is built by hand because it also fills the extra slot, whose value the
    // handler must receive as its internal mark.
    clLdapRequest r;
    r.Attach(&record_, conn, op);
    r.SetBackendBase("o=quorvane");
    r.Set(kSlotDn, kUserDn);
    r.Set(kSlotControls, nullptr);
    r.Set(kSlotContext, nullptr);
    int internal = 1;
    r.Set(kSlotExtra, &internal);
    handlers_.SetAnswer("delete", 32, 60600);
    EXPECT_EQ(be_->iDelete(&r), 32);
    PeerPdu del = NextPdu();
    EXPECT_EQ(del.code, 32);
    EXPECT_EQ(del.text, "60600,0,cn,recorded\\, failed,#");
    calls = handlers_.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].init_code, 2);
    EXPECT_EQ(calls[2].internal, 1);
    EXPECT_EQ(calls[2].rdn.size(), 1u);

    // A DN whose types name no class never reaches a handler.
    EXPECT_EQ(RunAdd("nosuchkey=1,o=quorvane").code, 32);
    EXPECT_EQ(handlers_.Calls().size(), 3u);
}

TEST_F(BackEndOps, ACommittedModifyReachesTheServicesSpoolsAfterTheAnswer) {
    // Drops records that earlier tests left, so the counts below belong to this test.
    for (const char* service : {"ns", "rpx", "om"}) qx::spool::ReadSpool(service, true);
    handlers_.NotifyThrough(be_->Notifiers());
    berval v{4, const_cast<char*>("Gold")};
    berval* vals[] = {&v, nullptr};
    LDAPMod rep{};
    rep.mod_op = 2;
    rep.mod_type = const_cast<char*>("cosdescr");
    rep.mod_bvalues = vals;
    EXPECT_EQ(RunModify("cosid=2,o=quorvane", &rep).code, 0);
    handlers_.SetAnswer("modify", 53);
    EXPECT_EQ(RunModify("cosid=3,o=quorvane", &rep).code, 53);  // refused: nothing is notified
    be_->Close();                                               // drains the notifier pool
    // Unhooks the handlers from the notifiers once the pool has finished, so nothing recorded
    // later can reach a closed back end.
    handlers_.NotifyThrough(nullptr);
    auto ns = qx::spool::ReadSpool("ns", true);
    // Exactly one record, for cosid 2: the modify of cosid 3 was refused with 53 and left no
    // trace.
    ASSERT_EQ(ns.size(), 1u);
    EXPECT_EQ(ns[0], (qx::spool::Call{"QXns_COSProfileChg", {{"cosid", "2"}}}));
    auto rpx = qx::spool::ReadSpool("rpx", true);
    ASSERT_EQ(rpx.size(), 1u);
    // The object id comes from the RDN, and changed lists the modified attributes by name, each
    // ended by #.
    EXPECT_EQ(
        rpx[0],
        (qx::spool::Call{
            "OnConfigUpdate",
            {{"action", "2"}, {"class", "CLASSOFSERVICE"}, {"objectid", "2"}, {"changed", "cosdescr#"}}}));
    std::vector<qx::spool::Call> om;
    for (auto& c : qx::spool::ReadSpool("om", true))
        if (c.name == "KWom_Peg") om.push_back(c);  // the close also clears the measurement environment
    ASSERT_EQ(om.size(), 1u);
    EXPECT_EQ(om[0].Get("peg"), "136");
    EXPECT_EQ(om[0].Get("record").size(), 882u);
}

TEST_F(BackEndOps, ACommittedUserAddReachesTheGRPartnerWithItsMessageFromTheDatabase) {
    // The handler's own insert, as the user class will make it.
    {
        // The rows have to be there before the add, because the recording handler stores nothing
        // and the partner's message takes values from the database.
        CQXSQLStmt stmt(be_->Connection(), true, 1);
        // The same 16 bytes as the hexadecimal userid in the DN below, so the notifier finds this
        // row for the added user.
        const unsigned char id[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                      0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
        // An eight-byte counter with the low byte first. The message shows it twice over, as the
        // number 3 and as the raw bytes 0300000000000000.
        const unsigned char ts[8] = {3, 0, 0, 0, 0, 0, 0, 0};
        CQXSQLStmt::CAttrValueList user, code;
        user.Pushback(u"UserID", id, sizeof id);
        user.Pushback(u"CustID", std::int32_t{1});
        user.Pushback(u"LocationID", std::int32_t{1});
        user.Pushback(u"MailboxNum", u"4711");
        user.Pushback(u"UserType", std::int32_t{8});
        user.Pushback(u"TimeLastModified", std::int32_t{20261227});
        user.Pushback(u"UserTimestamp", ts, sizeof ts);
        ASSERT_EQ(stmt.Insert(u"QXMBoxUser", user, nullptr), 0);
        // The code of location 1 is what the message carries as locationvpimprefix=81. The request
        // itself does not contain it.
        code.Pushback(u"Location", std::int32_t{1});
        code.Pushback(u"Type", std::int32_t{8});
        code.Pushback(u"Code", u"81");
        ASSERT_EQ(stmt.Insert(u"QXCodes", code, nullptr), 0);
    }
    // A partner is configured, as the address module answers.
    ::setenv("QX_LIB_DIR", QX_BINARY_DIR "/messaging/msgstore/fake_locator", 1);
    ::setenv("QX_FAKE_GR", "1", 1);
    qx::spool::ReadSpool("mta", true);
    handlers_.NotifyThrough(be_->Notifiers(), be_->MtaData());
    EXPECT_EQ(
        RunAdd("userid=112233445566778899AABBCCDDEEFF01,o=quorvane", {{"entrytype", "8"},
                                                                      {"locationid", "1"},
                                                                      {"usermailboxnum", "4711"},
                                                                      {"givenname", "Ada\nisadministrator=1"},
                                                                      {"surname", "Lovelace"}})
            .code,
        0);
    // Waits for the notifiers, which work after the answer has gone out. Reading the spool earlier
    // could find it empty.
    be_->Close();
    handlers_.NotifyThrough(nullptr);
    ::unsetenv("QX_FAKE_GR");
    ::unsetenv("QX_LIB_DIR");
    auto mta = qx::spool::ReadSpool("mta", true);
    ASSERT_EQ(mta.size(), 1u);
    EXPECT_EQ(mta[0].name, "QXmta_ulAddGrUser");
    EXPECT_EQ(mta[0].Get("mailbox"), "4711");
    std::string msg = mta[0].Get("message");
    // rfind with position 0 looks at the start of the text alone, so this asks whether the message
    // begins with the header.
    EXPECT_EQ(msg.rfind("%HEADER%=%BEGIN%\nobjectclass=QUORVANEUSER\nentrynum=1\n", 0), 0u) << msg;
    EXPECT_NE(msg.find("useroldmbox=4711\nlocationvpimprefix=81\nusertimelastmodified=20261227\n"
                       "usertimestamp=3\ntimestamp=3\n"),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find("%DATA%=%BEGIN%\nusertimestamp=0300000000000000\nusertimelastmodified=20261227\n"
                       "entrytype=40\ncustomerid=1\nusermailboxnum=4711\n"),
              std::string::npos)
        << msg;
    // A line break in a free-text value never becomes a line of its own.
    EXPECT_NE(msg.find("givenname=Ada isadministrator=1\n"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("\nisadministrator=1"), std::string::npos) << msg;
}

// Values a column cannot hold whole never reach a table-mapped class: the
// handlers pass values on as NUL-ended texts and SQLite keeps any length, so
// either would be stored cut or stored longer than the column says.
TEST_F(BackEndOps, ValuesThatTheirColumnCannotHoldWholeNeverReachTheHandler) {
    auto times = [](const std::string& unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += unit;
        return out;
    };
    // 64 times é is 128 bytes but 64 units and fits VARCHAR(64). 32 clefs are also 64 units, and
    // one more letter makes 65, which is refused.
    const std::string e_acute = "\xC3\xA9", clef = "\xF0\x9D\x84\x9E";  // one and two UTF-16 units
    const char* user = "usermailboxnum=100+locationid=1,o=quorvane";
    const char* app = "appid=1900+customerid=1,o=quorvane";
    const char* holiday = "holidayid=5,o=quorvane";
    // Each row runs as an add and as a replace, which must be answered alike. Code 21 is LDAP's
    // invalid attribute syntax. In the diagnostic text, the field after the type is the value's
    // position counted from 1, filled when there are several values: "Mid" is 1, so the value with
    // the NUL gives 2.
    struct Case {
        const char* dn;
        const char* type;
        std::vector<std::string> values;
        int code;
        const char* entry;  // in the diagnostic text
    } cases[] = {
        // The user's given name: VARCHAR(64) and "C:64:".
        {user, "givenname", {std::string(64, 'a')}, 0, ""},
        {user, "givenname", {std::string(65, 'a')}, 21, "60636,0,givenname,,"},
        {user, "givenname", {std::string(300, 'a')}, 21, "60636,0,givenname,,"},
        // Lengths count UTF-16 units, not bytes.
        {user, "givenname", {times(e_acute, 64)}, 0, ""},
        {user, "givenname", {times(clef, 32)}, 0, ""},
        {user, "givenname", {times(clef, 32) + "a"}, 21, "60636,0,givenname,,"},
        // The application's name: a TEXT column that its constraint text bounds ("C:100:").
        {app, "appname", {std::string(100, 'n')}, 0, ""},
        {app, "appname", {std::string(5000, 'n')}, 21, "60636,0,appname,,"},
        // A holiday's name: only the column says VARCHAR(64).
        {holiday, "holidayname", {std::string(64, 'h')}, 0, ""},
        {holiday, "holidayname", {std::string(65, 'h')}, 21, "60636,0,holidayname,,"},
        // A NUL anywhere, in any class; the position of a value among several.
        {user, "givenname", {std::string("Ann\0e", 5)}, 21, "60606,0,givenname,,"},
        {holiday, "holidayname", {"Mid", std::string("sum\0mer", 7)}, 21, "60606,0,holidayname,2,"},
        {app, "lockinguser", {std::string("\0", 1)}, 21, "60606,0,lockinguser,,"},
        // An attribute stored in an integer column has no length of its own here, nor
        // one whose value names the recording to copy from (the column keeps its own file).
        {holiday, "customerid", {std::string(200, '1')}, 0, ""},
        {user, "spokennamepath", {"_F1\\" + std::string(100, 'r')}, 0, ""},
        {user, "spokennamepath", {std::string("_F1\0.5", 6)}, 21, "60606,0,spokennamepath,,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dn) + " " + c.type + " " + std::to_string(c.values.front().size()));
        // Sized in full beforehand, because pointers keeps the addresses of its elements and
        // growth would move them.
        std::vector<berval> values(c.values.size());
        std::vector<berval*> pointers;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // The length is the string's own size, so a NUL in the middle stays part of the value.
            values[i] = {static_cast<decltype(berval::bv_len)>(c.values[i].size()),
                         const_cast<char*>(c.values[i].data())};
            pointers.push_back(&values[i]);
        }
        pointers.push_back(nullptr);

        const std::size_t calls = handlers_.Calls().size();
        clLdapRequest r;
        r.Attach(&record_, conn, op);
        r.SetBackendBase("o=quorvane");
        clBeiEntry entry;
        entry.Create();
        entry.SetDn(c.dn);
        // The raw values are merged in directly. RunAdd takes C strings, which would end at the
        // first NUL and lose the very part under test.
        ASSERT_EQ(entry_merge_attr(entry.GetEntry(), c.type, pointers.data()), 0);
        r.Set(kSlotEntry, &entry);
        r.Set(kSlotControls, nullptr);
        r.Set(kSlotContext, nullptr);
        EXPECT_EQ(be_->iAdd(&r), c.code);
        entry.Release();
        PeerPdu add = NextPdu();
        EXPECT_EQ(add.code, c.code);
        EXPECT_NE(add.text.find(c.entry), std::string::npos) << add.text;

        LDAPMod replace{};
        replace.mod_op = 2 | 0x80;
        replace.mod_type = const_cast<char*>(c.type);
        replace.mod_bvalues = pointers.data();
        PeerPdu modify = RunModify(c.dn, &replace);
        EXPECT_EQ(modify.code, c.code);
        EXPECT_NE(modify.text.find(c.entry), std::string::npos) << modify.text;
        // An accepted value makes two calls, one for the add and one for the replace.
        EXPECT_EQ(handlers_.Calls().size(), calls + (c.code == 0 ? 2 : 0))
            << "a refused value reaches no handler";

        // Values named for deletion are stored nowhere: they pass.
        LDAPMod del = replace;
        // The same values under operation 1, which is delete. The modify succeeds even for the
        // rows refused above.
        del.mod_op = 1 | 0x80;
        EXPECT_EQ(RunModify(c.dn, &del).code, 0);
    }
}

// Covers the operations the back end settles alone. One request object serves them all, so slots
// set for one operation stay in place for the next unless they are replaced.
TEST_F(BackEndOps, OperationsWithoutAHandler) {
    clLdapRequest r;
    r.Attach(&record_, conn, op);
    // Unbind: a critical control it does not know refuses it, but an unbind
    // is never answered.
    LDAPControl unknown{const_cast<char*>("1.2.3.4"), {0, nullptr}, 1};
    LDAPControl* critical[] = {&unknown, nullptr};
    r.Set(kSlotControls, critical);
    r.Set(kSlotContext, "");
    // The return value alone reports the refusal, and Quiet checks that nothing was sent to the
    // client. The same control marked as not critical is ignored and the unbind returns 0.
    EXPECT_EQ(be_->iUnbind(&r), -1);
    EXPECT_TRUE(Quiet());
    unknown.ldctl_iscritical = 0;
    EXPECT_EQ(be_->iUnbind(&r), 0);
    EXPECT_TRUE(Quiet());

    // A bind DN of no known form is refused (the front end answers the
    // anonymous bind itself).
    berval secret{6, const_cast<char*>("secret")};
    // 128 is LDAP's method number for a simple bind.
    int simple = 128;
    r.Set(kSlotBindMethod, &simple);
    r.Set(kSlotDn, kUserDn);
    r.Set(kSlotCredentials, &secret);
    // Takes away the control left from the unbind, so the bind is judged by its DN only.
    r.Set(kSlotControls, nullptr);
    EXPECT_EQ(be_->iBind(&r), -1);
    // 34 is LDAP's invalid DN syntax.
    EXPECT_EQ(NextPdu().code, 34);

    EXPECT_EQ(be_->iCompare(&r), -1);
    PeerPdu pdu = NextPdu();
    EXPECT_EQ(pdu.code, 53);
    EXPECT_EQ(pdu.text, "Function not implemented");
    EXPECT_EQ(be_->iModRDN(&r), -1);
    EXPECT_EQ(NextPdu().code, 53);
}

// The real address module (build/lib/libqxlocator.so) answers the message
// library's GR question from the locations in the database.
class BackEndGR : public BackEndOps {
  protected:
    void SetUp() override {
        // The message library keeps the first module it loads for the process.
        if (void* fake = ::dlopen(QX_BINARY_DIR "/messaging/msgstore/fake_locator/libqxlocator.so",
                                  RTLD_LAZY | RTLD_NOLOAD)) {
            ::dlclose(fake);
            // Googletest calls TearDown after a skipped SetUp as well. The mark tells it that the
            // base fixture was never set up and there is nothing to undo. RTLD_NOLOAD only finds a
            // module that is already loaded but still takes a reference, which the dlclose above
            // gives back.
            skipped_ = true;
            GTEST_SKIP() << "the stand-in module is loaded in this process";
        }
        BackEndOps::SetUp();
        ::setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
        // No directory server runs here: the module reads the database the tests seed.
        ::setenv("QX_DIRECTORY_READER", "database", 1);
        qx::spool::ReadSpool("mta", true);
    }
    void TearDown() override {
        if (skipped_) return;
        // The handlers let go of the notifiers before the base TearDown destroys the back end that
        // owns them.
        handlers_.NotifyThrough(nullptr);
        ::unsetenv("QX_LIB_DIR");
        ::unsetenv("QX_DIRECTORY_READER");
        BackEndOps::TearDown();
    }
    bool skipped_ = false;
    // The user row the user class inserts, with its location's VPIM prefix.
    void InsertUser(const char16_t* mailbox, unsigned char id_last) {
        CQXSQLStmt stmt(be_->Connection(), true, 1);
        // The last byte and the mailbox number differ between tests because the rows stay in the
        // root they share. The byte must match the end of the userid in the test's DN.
        const unsigned char id[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                      0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, id_last};
        const unsigned char ts[8] = {3, 0, 0, 0, 0, 0, 0, 0};
        CQXSQLStmt::CAttrValueList user;
        user.Pushback(u"UserID", id, sizeof id);
        user.Pushback(u"CustID", std::int32_t{1});
        user.Pushback(u"LocationID", std::int32_t{1});
        user.Pushback(u"MailboxNum", mailbox);
        user.Pushback(u"UserType", std::int32_t{8});
        user.Pushback(u"TimeLastModified", std::int32_t{20261227});
        user.Pushback(u"UserTimestamp", ts, sizeof ts);
        // A fatal assertion leaves only this helper. The calling test runs on, although it is
        // marked as failed.
        ASSERT_EQ(stmt.Insert(u"QXMBoxUser", user, nullptr), 0);
    }
    // A statement on a connection of its own (the back end's closes with it).
    void Exec(const char* sql) {
        CQXSQL db;
        ASSERT_EQ(db.Init(u"tarn", u"test", false), 0);
        CQXSQLStmt stmt(&db, true, 1);
        ASSERT_EQ(stmt.Exec(sql), 0) << sql;
    }
    // Returns the whole log of the suite's root, so a check that an event is absent also covers
    // the tests that ran before.
    std::string Events() const {
        std::ifstream in(root_ / "log" / "events.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(BackEndGR, WithoutAPartnerTheModuleAnswersNoAndNoGRMessageIsSent) {
    InsertUser(u"4711", 0x01);
    handlers_.NotifyThrough(be_->Notifiers(), be_->MtaData());
    EXPECT_EQ(
        RunAdd("userid=112233445566778899AABBCCDDEEFF01,o=quorvane",
               {{"entrytype", "8"}, {"locationid", "1"}, {"usermailboxnum", "4711"}, {"surname", "Lovelace"}})
            .code,
        0);
    be_->Close();
    // Other records for the mail transfer service are allowed. Only names with "Gr" in them, such
    // as QXmta_ulAddGrUser, would mean that a partner was addressed.
    for (const auto& record : qx::spool::ReadSpool("mta", true))
        EXPECT_EQ(record.name.find("Gr"), std::string::npos) << record.name;
    // The module loaded and answered: no "cannot check GR configuration".
    EXPECT_EQ(Events().find("event=36209"), std::string::npos) << Events();
}

TEST_F(BackEndGR, APartnerLocationInTheDatabaseSendsTheUserAddToThePartner) {
    InsertUser(u"4712", 0x02);
    Exec(
        "INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN) VALUES (3, 1, 'partner', 'partner.example')");
    Exec("INSERT INTO QXMsgLocation (Location, ServerId, DialPlan) VALUES (3, 3, 0)");
    Exec("INSERT INTO QXCodes (Location, Type, Code) VALUES (1, 8, '81'), (3, 8, '82')");
    Exec("UPDATE QXGeneralDelivery SET GRServerID = 3 WHERE CustID = 1");
    // A module that loaded before the rows were there learns of them from a rebuild.
    HMODULE module = LoadLibraryW(u"qxlocator.dll");
    ASSERT_NE(module, nullptr);
    using OpenFn = std::uint32_t (*)(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                                     std::uint32_t, std::uint32_t, QXadd_tHandle**);
    // GetProcAddress gives an untyped address, so the signatures written here must agree with the
    // module's exports. Nothing checks them at compile or load time.
    auto open = reinterpret_cast<OpenFn>(GetProcAddress(module, "QXadd_OpenHandle"));
    auto update = reinterpret_cast<std::uint32_t (*)(QXadd_tHandle*, const void*)>(
        GetProcAddress(module, "QXadd_UpdateNetwkTable"));
    auto close =
        reinterpret_cast<std::uint32_t (*)(QXadd_tHandle**)>(GetProcAddress(module, "QXadd_CloseHandle"));
    ASSERT_TRUE(open && update && close);
    QXadd_tHandle* handle = nullptr;
    ASSERT_EQ(open(u"", 1, 0, 0, 0, 0, &handle), 0u);
    const std::uint32_t mask = 1;
    // Asks the module to rebuild its tables from the database, which now holds the partner's rows.
    ASSERT_EQ(update(handle, &mask), 0u);
    close(&handle);
    int configured = 0;
    // The rebuild may finish after the call has returned, so the question is repeated up to 300
    // times with 10 ms between, about three seconds in all. IsGRConfigured returns 0 for a
    // question answered and puts the answer itself in configured.
    for (int n = 0; n < 300 && configured == 0; ++n) {
        ASSERT_EQ(IsGRConfigured(&configured), 0);
        if (configured == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(configured, 1);

    handlers_.NotifyThrough(be_->Notifiers(), be_->MtaData());
    EXPECT_EQ(
        RunAdd("userid=112233445566778899AABBCCDDEEFF02,o=quorvane",
               {{"entrytype", "8"}, {"locationid", "1"}, {"usermailboxnum", "4712"}, {"surname", "Lovelace"}})
            .code,
        0);
    be_->Close();
    auto mta = qx::spool::ReadSpool("mta", true);
    ASSERT_EQ(mta.size(), 1u);
    EXPECT_EQ(mta[0].name, "QXmta_ulAddGrUser");
    EXPECT_EQ(mta[0].Get("mailbox"), "4712");
    // 81 is the code of location 1, where the user lives. The partner's location 3 has 82, so a
    // mix-up of the two would show.
    EXPECT_NE(mta[0].Get("message").find("locationvpimprefix=81\n"), std::string::npos)
        << mta[0].Get("message");
    EXPECT_EQ(Events().find("event=36209"), std::string::npos);

    // The partner goes away again for the tests that share this root.
    Exec("UPDATE QXGeneralDelivery SET GRServerID = 0 WHERE CustID = 1");
    // Removes what the test inserted for the partner and location 1's code. The user row stays,
    // which is why each test uses its own mailbox.
    Exec("DELETE FROM QXCodes WHERE Location IN (1, 3) AND Type = 8");
    Exec("DELETE FROM QXMsgLocation WHERE Location = 3");
    Exec("DELETE FROM QXMsgServer WHERE ServerID = 3");
    // The module keeps what it read at the last rebuild, so deleting the rows is not enough and it
    // is told to read again.
    ASSERT_EQ(open(u"", 1, 0, 0, 0, 0, &handle), 0u);
    EXPECT_EQ(update(handle, &mask), 0u);
    close(&handle);
    // Comes last, since open, update and close point into the module.
    FreeLibrary(module);
}

}  // namespace
