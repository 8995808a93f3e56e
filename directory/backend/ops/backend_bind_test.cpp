// Bind and unbind of the back end on a root made by scripts/init-root: the
// refusals before any credential, the in-process logical client and user-id
// forms, a full registry of context ids, the context control's choices, the
// release rules of unbind and the GR partner's logon notice.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
        EXPECT_EQ(NextPdu().code, 0);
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

    static inline fs::path root_;
    SdBackend record_;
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
    CountingDirectory directory;
    SetBindMtaDirectory(&directory);
    RunBind("MLId=1777+1,o=quorvane", kPass);
    EXPECT_EQ(directory.checks, 0);
    RunBind(kSeedDn, "wrong");
    EXPECT_EQ(directory.checks, 1);
    RunBind(kSeedDn, kPass);  // a logon is told as well
    EXPECT_EQ(directory.checks, 2);
}

}  // namespace
