// Bind and unbind of the back end on a root made by scripts/init-root: the
// refusals before any credential, the in-process logical client and user-id
// forms, a full registry of context ids, the context control's choices, the
// release rules of unbind and the GR partner's logon notice.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "directory/backend/context/be_ctxt.h"
#include "directory/backend/context/usr_proxy.h"
#include "directory/backend/notify/test_support.h"
#include "directory/backend/odbc_backend.h"
#include "directory/backend/ops/bind_dn.h"
#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/backend_test_conn.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/controls/ldap_control_context.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/sql/qxsql.h"
#include "tests/support/address_worker.h"

namespace {

namespace fs = std::filesystem;

int InProcess() {
    return 0;
}

// A registry of context ids that refuses every id.
class FullRegistry : public CtxtIdRegistry {
  public:
    int AddCtxtID(const char*, bool, int) override { return 0; }
};

// A registry of context ids with room for "capacity" ids (the shared one has
// 4,096 for the whole system).
class SmallRegistry : public CtxtIdRegistry {
  public:
    explicit SmallRegistry(std::size_t capacity) : capacity_(capacity) {}
    int AddCtxtID(const char* id, bool, int) override {
        if (ids.size() >= capacity_) return 0;
        ids.insert(id);
        return static_cast<int>(ids.size());
    }
    bool GetCtxtID(const char* id) override { return ids.count(id) != 0; }
    void DeleteCtxtID(const char* id) override { ids.erase(id); }
    std::set<std::string> ids;

  private:
    std::size_t capacity_;
};

class CountingDirectory : public qx::notify::testing::FakeDirectory {
  public:
    int checks = 0;
    long IsGRConfigured(int* configured) override {
        ++checks;
        *configured = 0;  // asked, but no partner: nothing is sent
        return 0;
    }
};

class Bind : public ConnFixture {
  protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("bebind_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        std::string cmd = "QX_BIN=" QX_BINARY_DIR "/bin QX_SEED_PASSWORD=Bind-Pass-1 " QX_SOURCE_DIR
                          "/scripts/init-root " +
                          root_.string() + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    void SetUp() override {
        ConnFixture::SetUp();
        ::setenv("QX_ROOT", root_.c_str(), 1);
        std::memset(&record_, 0, sizeof record_);
        be_ = std::make_unique<clOdbcBackEnd>(false, &record_);
        ASSERT_EQ(be_->Init({"o=quorvane"}), 0) << be_->StartFailure();
    }
    void TearDown() override {
        SetBindIsServer(nullptr);
        SetBindMtaDirectory(nullptr);
        be_.reset();
        // A bind's logon notice asks the address module whether a GR partner
        // is configured; the module's worker then reads the root on its own
        // time: it ends before the root is unset.
        qx::testing::StopAddressModuleWorker();
        ::unsetenv("QX_ROOT");
        ConnFixture::TearDown();
    }

    struct Answer {
        int rc = 0;
        PeerPdu pdu;
        std::string context;  // the connection's bound context afterwards
    };
    Answer RunBind(const char* dn, const std::string& password, LDAPControl** controls = nullptr,
                   int method = 128) {
        clLdapRequest r;
        r.Attach(&record_, conn, op);
        r.SetBackendBase("o=quorvane");
        berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
        r.Set(kSlotDn, dn);
        r.Set(kSlotBindMethod, &method);
        r.Set(kSlotCredentials, &cred);
        r.Set(kSlotControls, controls);
        Answer a;
        a.rc = be_->iBind(&r);
        a.pdu = NextPdu();
        clLdapRequest after;
        after.Attach(&record_, conn, op);
        a.context = after.GetContext();
        return a;
    }
    void RunUnbind(LDAPControl** controls) {
        clLdapRequest r;
        r.Attach(&record_, conn, op);
        r.Set(kSlotContext, r.GetContext().c_str());
        r.Set(kSlotControls, controls);
        EXPECT_EQ(be_->iUnbind(&r), 0);
        EXPECT_TRUE(Quiet());  // an unbind is never answered
    }
    // The slot serves connection "id" from now on, not yet bound.
    void NewConnection(int id) {
        {
            std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
            conn->c_conn_id = id;
        }
        op->o_connid = id;
        SetBound("");
    }
    void SetBound(const char* text) {
        clLdapRequest r;
        r.Attach(&record_, conn, op);
        r.SetContext(text);
    }
    static std::unique_ptr<CQXldpCtrlContext> Ctx(int op, const char* id = nullptr, int app = 7,
                                                  const char* version = "5.0") {
        SdCtrlErrorRecord record;
        return CQXldpCtrlContext::Create(&record, 0, op, id, app, version, "192.0.2.1");
    }
    // Runs "sql" on the database file as an outside client would; the first
    // column of the first row, if any.
    static std::string Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        std::string out;
        EXPECT_EQ(sqlite3_open((root_ / "db" / "tarn.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        int rc = sqlite3_step(st);
        EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE) << sql;
        if (rc == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    static std::string SeedUserId() {
        return Exec("SELECT hex(UserID) FROM QXMBoxUser WHERE MailboxNum='1000'");
    }

    // The back end's pool on a registry of "capacity" ids, which lives as long as the fixture.
    SmallRegistry* UseSmallRegistry(std::size_t capacity) {
        registry_ = std::make_unique<SmallRegistry>(capacity);
        be_->SetContextPool(std::make_unique<CQXbeCtxtPool>(registry_.get()));
        return registry_.get();
    }

    static inline fs::path root_;
    SdBackend record_;
    std::unique_ptr<SmallRegistry> registry_;  // before be_: the pool unregisters into it
    std::unique_ptr<clOdbcBackEnd> be_;
};

constexpr const char* kSeedDn = "MLId=1000+1,o=quorvane";
const std::string kPass = "Bind-Pass-1";

TEST_F(Bind, RefusalsComeBeforeAnyCredentialIsLookedAt) {
    Answer a = RunBind(kSeedDn, "wrong", nullptr, 0x80 + 1);
    EXPECT_EQ(a.pdu.code, 7);
    LDAPControl unknown{const_cast<char*>("1.2.3.4"), {0, nullptr}, 1};
    LDAPControl* critical[] = {&unknown, nullptr};
    EXPECT_EQ(RunBind(kSeedDn, "wrong", critical).pdu.code, 12);
    unknown.ldctl_iscritical = 0;  // ignored when not critical
    EXPECT_EQ(RunBind(kSeedDn, "wrong", critical).pdu.code, 49);

    auto bad_op = Ctx(5);
    LDAPControl* with_bad_op[] = {bad_op->GetRaw(), nullptr};
    EXPECT_EQ(RunBind(kSeedDn, kPass, with_bad_op).pdu.code, 2);
    auto unknown_id = Ctx(1, "12345");
    LDAPControl* with_unknown_id[] = {unknown_id->GetRaw(), nullptr};
    EXPECT_EQ(RunBind(kSeedDn, kPass, with_unknown_id).pdu.code, 2);
    EXPECT_TRUE(RunBind(kSeedDn, kPass, with_unknown_id).context.empty());
}

TEST_F(Bind, ASuccessfulBindLeavesAContextWithTheBoundUser) {
    Exec("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'");
    Answer a = RunBind(kSeedDn, kPass);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.pdu.code, 0);
    EXPECT_FALSE(a.pdu.has_controls);  // no context control, no response control
    ASSERT_FALSE(a.context.empty());
    CtxtRef ctx = be_->ContextPool()->GetCtxt(a.context);
    ASSERT_TRUE(ctx && ctx->GetUserProxy());
    EXPECT_TRUE(ctx->IsConnectionScoped());
    std::string seed = SeedUserId();
    EXPECT_EQ(ctx->GetUserProxy()->GetUserId(), std::u16string(seed.begin(), seed.end()));
    EXPECT_EQ(ctx->GetUserProxy()->GetClientAddress(), u"10.1.2.3");
    EXPECT_TRUE(ctx->GetUserProxy()->IsAdministrator());
    EXPECT_TRUE(GetCtxtID(a.context.c_str()));
    Exec("UPDATE QXMBoxUser SET IsAdministrator = 0 WHERE MailboxNum = '1000'");

    // A refused bind leaves the earlier context bound.
    EXPECT_EQ(RunBind(kSeedDn, "wrong").context, a.context);
    // The unbind releases the connection's own context.
    RunUnbind(nullptr);
    EXPECT_EQ(be_->ContextPool()->GetCtxt(a.context), nullptr);
    EXPECT_FALSE(GetCtxtID(a.context.c_str()));
}

TEST_F(Bind, TheLastContextControlDecidesAndTheAnswerCarriesTheContext) {
    auto bad = Ctx(5), create = Ctx(0);
    LDAPControl* both[] = {bad->GetRaw(), create->GetRaw(), nullptr};
    Answer a = RunBind(kSeedDn, kPass, both);
    EXPECT_EQ(a.pdu.code, 0);
    EXPECT_TRUE(a.pdu.has_controls);
    CtxtRef ctx = be_->ContextPool()->GetCtxt(a.context);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->IsConnectionScoped());
    EXPECT_EQ(ctx->GetUserProxy()->GetClientAddress(), u"10.1.2.3");  // the socket's, not the claim
    EXPECT_EQ(ctx->GetUserProxy()->GetClaimedAddress(), u"192.0.2.1");
    LDAPControl* reversed[] = {create->GetRaw(), bad->GetRaw(), nullptr};
    EXPECT_EQ(RunBind(kSeedDn, kPass, reversed).pdu.code, 2);
}

TEST_F(Bind, AttachingNeedsProofOfTheRightToTheContext) {
    auto create = Ctx(0);
    LDAPControl* c0[] = {create->GetRaw(), nullptr};
    std::string id = RunBind(kSeedDn, kPass, c0).context;
    ASSERT_FALSE(id.empty());
    auto use = Ctx(1, id.c_str());
    LDAPControl* c1[] = {use->GetRaw(), nullptr};

    // Bound as the same user: attached without a password.
    Answer same = RunBind(kSeedDn, "", c1);
    EXPECT_EQ(same.pdu.code, 0);
    EXPECT_EQ(same.context, id);
    // Unbound: the id alone is refused, the user's password proves the right.
    SetBound("");
    EXPECT_EQ(RunBind(kSeedDn, "", c1).pdu.code, 2);
    EXPECT_EQ(RunBind(kSeedDn, "wrong", c1).pdu.code, 49);
    Answer proven = RunBind(kSeedDn, kPass, c1);
    EXPECT_EQ(proven.pdu.code, 0);
    EXPECT_EQ(proven.context, id);
    // In-process callers are trusted.
    SetBound("");
    SetBindIsServer(&InProcess);
    EXPECT_EQ(RunBind(kSeedDn, "", c1).context, id);
}

TEST_F(Bind, UnbindReleasesOnlyContextsTheConnectionHoldsOrMade) {
    auto create = Ctx(0);
    LDAPControl* c0[] = {create->GetRaw(), nullptr};
    std::string id = RunBind(kSeedDn, kPass, c0).context;
    CtxtRef other = std::make_shared<CQXbeCtxt>(false, nullptr, false);
    ASSERT_TRUE(be_->ContextPool()->AddCtxt(other, false));
    auto release_other = Ctx(2, other->GetId().c_str());
    LDAPControl* r_other[] = {release_other->GetRaw(), nullptr};
    RunUnbind(r_other);
    EXPECT_NE(be_->ContextPool()->GetCtxt(other->GetId()), nullptr);

    auto keep = Ctx(1, id.c_str());
    LDAPControl* r_keep[] = {keep->GetRaw(), nullptr};
    RunUnbind(r_keep);  // operation 1 leaves a context alone
    EXPECT_NE(be_->ContextPool()->GetCtxt(id), nullptr);
    SetBound("");  // made here, bound elsewhere since: still this connection's to release
    auto release = Ctx(2, id.c_str());
    LDAPControl* r_own[] = {release->GetRaw(), nullptr};
    RunUnbind(r_own);
    EXPECT_EQ(be_->ContextPool()->GetCtxt(id), nullptr);
}

TEST_F(Bind, AFullRegistryOfContextIdsRefusesTheBindWith51) {
    FullRegistry full;
    be_->SetContextPool(std::make_unique<CQXbeCtxtPool>(&full));
    Answer a = RunBind(kSeedDn, kPass);
    EXPECT_EQ(a.pdu.code, 51);
    EXPECT_TRUE(a.context.empty());
    EXPECT_EQ(be_->ContextPool()->Size(), 0u);
    std::ifstream events(root_ / "log" / "events.log");
    std::string all((std::istreambuf_iterator<char>(events)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("36219"), std::string::npos) << all;
}

// Each re-bind once left its earlier context in the pool: 4,096 binds on one
// connection filled the shared registry and every other user's bind got 51.
// A connection holds one context of its own making, so the registry's room is
// counted in connections.
TEST_F(Bind, ReBindsOnOneConnectionHoldOneContextAndLeaveRoomForEveryOtherConnection) {
    constexpr std::size_t kConnections = 50;
    constexpr int kRebinds = 1000;  // 20 times the room (bind_e2e_test.py makes 10,000 against qxdirsrv)
    SmallRegistry& registry = *UseSmallRegistry(kConnections);
    std::string last;
    for (int i = 0; i < kRebinds; ++i) {
        Answer a = RunBind(kSeedDn, kPass);
        ASSERT_EQ(a.pdu.code, 0) << "bind " << i;
        ASSERT_NE(a.context, last) << "bind " << i << " made a new context";
        last = a.context;
        ASSERT_EQ(be_->ContextPool()->Size(), 1u) << "bind " << i;
    }
    EXPECT_EQ(registry.ids, std::set<std::string>{last});
    // Every other connection binds, with a context of its own.
    for (std::size_t n = 1; n < kConnections; ++n) {
        NewConnection(kConnId + static_cast<int>(n));
        Answer a = RunBind(kSeedDn, kPass);
        ASSERT_EQ(a.pdu.code, 0) << "connection " << n;
        ASSERT_EQ(be_->ContextPool()->Size(), n + 1);
    }
    EXPECT_EQ(registry.ids.size(), kConnections);
    // The room is spent on connections, not on binds: one more connection is refused.
    NewConnection(kConnId + static_cast<int>(kConnections));
    EXPECT_EQ(RunBind(kSeedDn, kPass).pdu.code, 51);
}

// The re-bind ends only what the connection's unbind would end: its own
// connection-scoped context. A context made to outlive the connection and one
// the connection shares with another stay; a refused bind changes nothing.
TEST_F(Bind, AReBindReleasesOnlyTheContextTheConnectionsUnbindWould) {
    CQXbeCtxtPool* pool = be_->ContextPool();
    std::string own = RunBind(kSeedDn, kPass).context;
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(RunBind(kSeedDn, "wrong").pdu.code, 49);
    EXPECT_NE(pool->GetCtxt(own), nullptr) << "a refused bind keeps the earlier context";

    auto create = Ctx(0);
    LDAPControl* c0[] = {create->GetRaw(), nullptr};
    Answer made = RunBind(kSeedDn, kPass, c0);  // made to outlive the connection
    ASSERT_EQ(made.pdu.code, 0);
    EXPECT_EQ(pool->GetCtxt(own), nullptr) << "the connection's earlier context";
    Answer next = RunBind(kSeedDn, kPass);
    ASSERT_EQ(next.pdu.code, 0);
    EXPECT_NE(pool->GetCtxt(made.context), nullptr) << "a context made to outlive its connection";

    // Attaching to a shared context ends the connection's own one too.
    auto use = Ctx(1, made.context.c_str());
    LDAPControl* c1[] = {use->GetRaw(), nullptr};
    Answer attached = RunBind(kSeedDn, kPass, c1);
    ASSERT_EQ(attached.pdu.code, 0);
    EXPECT_EQ(attached.context, made.context);
    EXPECT_EQ(pool->GetCtxt(next.context), nullptr);
    // Another connection's context that this one is bound to stays.
    CtxtRef other = std::make_shared<CQXbeCtxt>(true, nullptr, false);
    other->SetOwnerConnection(kConnId + 1);
    ASSERT_TRUE(pool->AddCtxt(other, false));
    SetBound(other->GetId().c_str());
    ASSERT_EQ(RunBind(kSeedDn, kPass).pdu.code, 0);
    EXPECT_NE(pool->GetCtxt(other->GetId()), nullptr);
}

// A re-bind that finds the registry full still binds: the room of the
// connection's earlier context is its to reuse.
TEST_F(Bind, AReBindOnAFullRegistryReusesTheRoomOfTheEarlierContext) {
    SmallRegistry& registry = *UseSmallRegistry(1);
    Answer first = RunBind(kSeedDn, kPass);
    ASSERT_EQ(first.pdu.code, 0);
    Answer again = RunBind(kSeedDn, kPass);
    EXPECT_EQ(again.pdu.code, 0);
    EXPECT_EQ(registry.ids, std::set<std::string>{again.context});
}

TEST_F(Bind, TheInProcessLogicalClientSharesOneMasterContext) {
    SetBindIsServer(&InProcess);
    Answer first = RunBind("LogicalId=ldap,o=quorvane", "kzvm__");
    EXPECT_EQ(first.pdu.code, 0);
    EXPECT_EQ(first.context, std::to_string(GetLocalClientCtxtID()));
    Answer second = RunBind("LogicalId=ldap,tool,o=quorvane", "kzvm__");
    EXPECT_EQ(second.context, first.context);
    EXPECT_EQ(be_->ContextPool()->Size(), 1u);
    CtxtRef master = be_->ContextPool()->GetCtxt(first.context);
    ASSERT_TRUE(master && master->IsBusy());
    EXPECT_TRUE(master->GetUserProxy()->IsAdministrator());
    EXPECT_EQ(master->GetUserProxy()->GetSurname(), u"Logical Administrator");
    RunUnbind(nullptr);  // never released
    EXPECT_NE(be_->ContextPool()->GetCtxt(first.context), nullptr);

    EXPECT_EQ(RunBind("LogicalId=ldap,o=quorvane", "kzvm_").pdu.code, 49);
    EXPECT_EQ(RunBind("LogicalId=ldap,o=quorvane", "kzvm___").pdu.code, 49);
    EXPECT_EQ(RunBind("LogicalId=other,o=quorvane", "kzvm__").pdu.code, 49);
    SetBindIsServer(nullptr);  // a server has no logical client: the login does not know it
    EXPECT_EQ(RunBind("LogicalId=ldap,o=quorvane", "kzvm__").pdu.code, 49);
}

TEST_F(Bind, TheLogicalClientsPasswordIsASetting) {
    std::string cmd = "QX_ROOT=" + root_.string() +
                      " " QX_BINARY_DIR
                      "/bin/qxreg set 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV' "
                      "LogicalClientPassword sz 'An0ther-one' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    be_ = std::make_unique<clOdbcBackEnd>(false, &record_);
    ASSERT_EQ(be_->Init({"o=quorvane"}), 0);
    SetBindIsServer(&InProcess);
    EXPECT_EQ(RunBind("LogicalId=ldap,o=quorvane", "kzvm__").pdu.code, 49);
    EXPECT_EQ(RunBind("LogicalId=ldap,o=quorvane", "An0ther-one").pdu.code, 0);
    std::string undo = "QX_ROOT=" + root_.string() +
                       " " QX_BINARY_DIR
                       "/bin/qxreg delete 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV' "
                       "LogicalClientPassword >/dev/null";
    ASSERT_EQ(std::system(undo.c_str()), 0);
    std::ifstream trace(root_ / "log" / "qxdirsrv.trace");
    std::string all((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("An0ther-one"), std::string::npos);
    EXPECT_EQ(all.find("kzvm__"), std::string::npos);
}

TEST_F(Bind, TheUserIdFormsFollowTheRunMode) {
    std::string id = SeedUserId();
    ASSERT_EQ(id.size(), 32u);
    std::string in_process = "MLId=" + id + "+-1,o=quorvane";
    EXPECT_EQ(RunBind(in_process.c_str(), kPass).pdu.code, 49);  // server mode
    SetBindIsServer(&InProcess);
    EXPECT_EQ(RunBind(in_process.c_str(), kPass).pdu.code, 0);
    std::string short_id = "MLId=" + id.substr(1) + "+-1,o=quorvane";
    EXPECT_EQ(RunBind(short_id.c_str(), kPass).pdu.code, 49);
    std::string by_id = "UserId=" + id + ",o=quorvane";
    EXPECT_EQ(RunBind(by_id.c_str(), kPass).pdu.code, 0);
}

TEST_F(Bind, AWrongPasswordTellsTheGrPartnerAnUnknownUserDoesNot) {
    auto logon_events = [] {
        std::ifstream events(root_ / "log" / "events.log");
        std::string all((std::istreambuf_iterator<char>(events)), std::istreambuf_iterator<char>());
        int n = 0;
        for (std::size_t at = all.find("event=36212 text=\"1:1000\""); at != std::string::npos;
             at = all.find("event=36212 text=\"1:1000\"", at + 1))
            ++n;
        return n;
    };
    const int before = logon_events();
    CountingDirectory directory;
    SetBindMtaDirectory(&directory);
    RunBind("MLId=1777+1,o=quorvane", kPass);
    EXPECT_EQ(directory.checks, 0);
    RunBind(kSeedDn, "wrong");
    EXPECT_EQ(directory.checks, 1);
    RunBind(kSeedDn, kPass);  // a logon is told as well, once, though it ended a failure (event 36212)
    EXPECT_EQ(directory.checks, 2);
    EXPECT_EQ(logon_events(), before + 1);
    RunBind(kSeedDn, kPass);
    EXPECT_EQ(directory.checks, 3);
    EXPECT_EQ(logon_events(), before + 1);
}

}  // namespace

namespace {

std::vector<std::string> g_addresses;
bool g_addresses_ok = true;
bool TestAddresses(std::vector<std::string>* out) {
    *out = g_addresses;
    return g_addresses_ok;
}

class BindDn : public Bind {
  protected:
    void SetUp() override {
        // Before the start, which reads the local server's FQDN into the cache.
        Exec("DELETE FROM QXCodes");
        Exec("UPDATE QXMsgServer SET FQDN = 'mail.example'");
        Bind::SetUp();
        g_addresses = {"192.0.2.10", "198.51.100.3"};
        g_addresses_ok = true;
        SetLocalAddressSource(&TestAddresses);
    }
    void TearDown() override {
        SetLocalAddressSource(nullptr);
        Bind::TearDown();
    }
    struct Got {
        int rc = 0, code = 0;
        std::string text;
        BindDnParts parts;
    };
    Got Resolve(const std::string& rdn, bool server = true) {
        CQXSQLStmt stmt(be_->Connection(), true, 0);
        Got g;
        g.rc = ResolveBindDN(&stmt, rdn, &g.parts, &g.code, &g.text, server);
        return g;
    }
};

TEST_F(BindDn, EveryFormGivesItsKindAndParts) {
    struct Case {
        const char* rdn;
        int rc, code, kind;
        const char* mailbox;
        const char* location;
    } cases[] = {
        {"MLId=1234+7", 0, 0, kBindDnMailbox, "1234", "7"},
        {"mlid=1234", 0, 0, kBindDnMailbox, "1234", "1234"},  // no "+": the whole value twice
        {"MLId=12+3+4", 0, 0, kBindDnMailbox, "12", "3+4"},
        {"LogicalId=ldap,more", 0, 0, kBindDnLogical, "", ""},
        {"UserId=0123456789abcdef0123456789ABCDEF", 0, 0, kBindDnUserId, "", ""},
        {"UserId=0123456789abcdef0123456789ABCDEG", -1, 49, kBindDnUserId, "", ""},
        {"UserId=0123", -1, 49, kBindDnUserId, "", ""},
        {"cn=x", -1, 34, -1, "", ""},
        {"=x", -1, 34, -1, "", ""},
        {"novalue", -1, 34, -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rdn);
        Got g = Resolve(c.rdn);
        EXPECT_EQ(g.rc, c.rc);
        if (c.rc) {
            EXPECT_EQ(g.code, c.code);
        }
        EXPECT_EQ(g.parts.kind, c.kind);
        if (c.rc == 0) {
            EXPECT_EQ(g.parts.mailbox, c.mailbox);
            EXPECT_EQ(g.parts.location, c.location);
        }
    }
}

TEST_F(BindDn, MailFormsNeedThisServersDomainAndOneSmtpPrefix) {
    Exec("INSERT INTO QXMsgLocation (Location, ServerId) VALUES (4, 1)");
    Exec("INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (4, 8, '55', 0), (1, 9, '1', 0)");
    Got g = Resolve("mail=55123@MAIL.example");
    ASSERT_EQ(g.rc, 0) << g.text;
    EXPECT_EQ(g.parts.location, "4");
    EXPECT_EQ(g.parts.mailbox, "123");
    EXPECT_EQ(Resolve("MMC=55123@198.51.100.3").rc, 0);  // one of the host's addresses
    g = Resolve("mail=55123@elsewhere.example");
    EXPECT_EQ(g.code, 49);
    EXPECT_EQ(g.text, "invalid FQDN");
    g_addresses_ok = false;
    g = Resolve("mail=55123@elsewhere.example");
    EXPECT_EQ(g.code, 1);
    EXPECT_EQ(g.text, "fail to define local IP address");
    g = Resolve("mail=1000@mail.example");
    EXPECT_EQ(g.code, 34);
    EXPECT_EQ(g.text, "SMTP pfx not found");
    g = Resolve("mail=' OR ''='@mail.example");  // the local part is a quoted value, never SQL
    EXPECT_EQ(g.code, 34);
    Exec("INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (1, 8, '551', 1)");
    g = Resolve("mail=55123@mail.example");
    EXPECT_EQ(g.code, 1);
    EXPECT_EQ(g.text, "more than one SMTP pfx matched");
    g = Resolve("mail=5519@mail.example");
    EXPECT_EQ(g.code, 1);  // "55" and "551" both begin it
    Exec("DELETE FROM QXCodes WHERE Code = '55'");
    g = Resolve("mail=5519@mail.example");
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.parts.mailbox, "19");  // overlap 1: the code's last digit stays
    EXPECT_EQ(g.parts.location, "1");
}

TEST_F(BindDn, ClientVersionsAreCheckedOnlyForMailboxForms) {
    Exec("DELETE FROM QXRestrictClientApps");
    Exec(
        "INSERT INTO QXRestrictClientApps (ClientAppID, MinVersion, MaxVersion) VALUES "
        "(3, '2.0', '2.5'), (4, '', '1.9'), (5, '', ''), (6, '7.0', NULL)");
    CQXSQLStmt stmt(be_->Connection(), true, 0);
    struct Case {
        const char* rdn;
        int app;
        const char* version;
        int rc, restriction;
    } cases[] = {
        {"UserId=x", 0, nullptr, 0, 1}, {"MLId=1+-1", 0, nullptr, 0, 1}, {"MLId=1+1", 0, "1.0", 0, 2},
        {"MLId=1+1", 3, "", 0, 2},      {"MLId=1+1", 3, "2.0", 0, 3},    {"MLId=1+1", 3, "2.5", 0, 3},
        {"MLId=1+1", 3, "2.6", 0, 1},   {"MLId=1+1", 4, "1.0", 0, 3},    {"MLId=1+1", 4, "2.0", 0, 1},
        {"MLId=1+1", 5, "9.9", 0, 3},   {"MLId=1+1", 6, "7.0", 0, 3},    {"MLId=1+1", 6, "6.9", 0, 1},
        {"MLId=1+1", 8, "1.0", 0, 1},   {"noequals", 3, "2.0", 34, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rdn) + " " + std::to_string(c.app) + " " + (c.version ? c.version : "-"));
        int restriction = 0;
        EXPECT_EQ(CheckClientVersion(&stmt, c.rdn, c.app, c.version, &restriction), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(restriction, c.restriction);
        }
    }
    EXPECT_EQ(BindServerVersion(), "1.0.0");
}

TEST_F(Bind, ConcurrentBindsAndUnbindsKeepThePoolConsistent) {
    CQXbeCtxtPool* pool = be_->ContextPool();
    constexpr int kThreads = 6, kRounds = 200;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CtxtRef c = std::make_shared<CQXbeCtxt>(true, nullptr, false);
                c->SetUserProxy(new CQXbeUsrProxy(u"AB", u"", u"1", false, 1, false, be_->Connection(), u""));
                if (!pool->AddCtxt(c, false)) {
                    ++failures;
                    continue;
                }
                CtxtRef again = pool->GetCtxt(c->GetId());
                if (again != c || again->GetUserProxy()->GetUserId() != u"AB") ++failures;
                pool->ReleaseCtxt(c->GetId());
                if (GetCtxtID(c->GetId().c_str())) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(pool->Size(), 0u);
}

}  // namespace
