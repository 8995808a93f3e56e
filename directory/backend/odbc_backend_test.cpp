// Tests of the back-end object's configuration, start and close, registry
// settings and DN procedures, on roots made by scripts/init-root.
#include "directory/backend/odbc_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "directory/backend/be_cache.h"
#include "directory/backend/notify/change_collector.h"
#include "platform/om/kwom.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {

namespace fs = std::filesystem;

// Runs the back-end object against a root directory that a script builds once for the suite, with
// QX_ROOT set to it around each test. Tests of configuration lines and DN splitting need no root
// and stand outside the fixture. The suite's tests share the one root, so a test that renames
// files or writes registry values puts things back before it ends. A start also fills process-wide
// state (schema map, back-end cache, registry settings), which the tests read through global
// functions rather than through the object.
class OdbcBackEndTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's root.
        root_ = fs::temp_directory_path() / ("odbcbe_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        std::string cmd = "QX_BIN=" QX_BINARY_DIR "/bin " QX_SOURCE_DIR "/scripts/init-root " +
                          root_.string() + " >/dev/null";
        // std::system gives 0 only when the shell ran and the script ended with 0, so a root that
        // was not built stops the suite here instead of failing each test for an unclear reason.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    // The last argument 1 replaces a QX_ROOT inherited from the shell; TearDown removes the
    // variable and does not bring an inherited value back.
    void SetUp() override { ::setenv("QX_ROOT", root_.c_str(), 1); }
    void TearDown() override { ::unsetenv("QX_ROOT"); }

    static inline fs::path root_;
};

// Passes argc 2, the fewest words the back end accepts; the file name and line number are fixed
// since no test here looks at them.
int Config(clOdbcBackEnd& be, const char* key, const char* value) {
    const char* argv[] = {key, value};
    return be.Config("slapd.conf", 1, 2, argv);
}

TEST(OdbcBackEndConfig, KeywordsFillTheSettings) {
    // Two objects, because the constructor's flag decides which of the two data source keywords
    // takes effect.
    clOdbcBackEnd console(false), service(true);
    const char* one[] = {"DataSource"};
    EXPECT_EQ(console.Config("f", 1, 1, one), -1);
    EXPECT_EQ(Config(console, "datasource", "tarn"), 0);
    // The console object accepts the service keyword with 0 but does not take its value:
    // DataSource is still "tarn" below.
    EXPECT_EQ(Config(console, "SvcDataSource", "svc"), 0);
    EXPECT_STREQ(console.DataSource().GetText(), "tarn");
    EXPECT_EQ(Config(service, "DataSource", "tarn"), 0);
    EXPECT_EQ(Config(service, "SVCDATASOURCE", "svc"), 0);
    EXPECT_STREQ(service.DataSource().GetText(), "svc");
    EXPECT_EQ(Config(console, "NoSuchKeyword", "x"), 0);
    // The digits before the first other character count, so "7x" gives 7.
    Config(console, "TenantID", "7x");
    Config(console, "CustID", "12");
    Config(console, "XLDirectory", "D:\\xl");
    Config(console, "UpdateLDAPdata", "YES");
    Config(console, "ODBCStmtCacheSize", "20");
    Config(console, "BackgroundInterval", "3");
    EXPECT_EQ(console.TenantId(), 7);
    EXPECT_EQ(console.CustomerId(), 12);
    // A missing closing backslash is added; "E:\\" below has one already and stays as it is.
    EXPECT_EQ(console.XLDirectory(), u"D:\\xl\\");
    Config(console, "XLDirectory", "E:\\");
    EXPECT_EQ(console.XLDirectory(), u"E:\\");
    EXPECT_TRUE(console.UpdateFlag());
    EXPECT_EQ(console.StmtCacheSize(), 20);
    EXPECT_EQ(console.BackgroundInterval(), 3000u);

    struct TimeCase {
        const char* text;
        unsigned want;
    };
    // The text is hours and minutes, the result minutes: "2:30" gives 2*60+30 = 150 and "23" gives
    // 23*60 = 1380. Hour 24 and minute 60 are out of range. The cases share one object, so their
    // order matters: each starts from the value the one before it left.
    for (const TimeCase& c : {TimeCase{"2:30", 150}, TimeCase{"23", 1380}, TimeCase{"24:00", 1380},
                              TimeCase{"1:60", 1380}, TimeCase{"0:59", 59}}) {
        SCOPED_TRACE(c.text);
        Config(console, "UpdateTime", c.text);
        EXPECT_EQ(console.UpdateTime(), c.want);
    }
    // Days, hours and minutes all become minutes: 2d is 2*1440 = 2880, 3H is 3*60 = 180. "5m"
    // gives 10 although 45 stood before it, so a refused value is replaced by 10 and does not keep
    // the earlier setting. Zero is let through.
    for (const TimeCase& c :
         {TimeCase{"2d", 2880}, TimeCase{"3H", 180}, TimeCase{"45m", 45}, TimeCase{"5m", 10},
          TimeCase{"1000m", 10}, TimeCase{"7x", 10}, TimeCase{"0m", 0}}) {
        SCOPED_TRACE(c.text);
        Config(console, "UpdateInterval", c.text);
        EXPECT_EQ(console.UpdateInterval(), c.want);
    }
}

TEST_F(OdbcBackEndTest, StartsOnAFreshRootAndClosesTwice) {
    qx::spool::RecordingSink om;
    // The sink has to be in place before Init, as the start makes the first recorded call.
    KWom_SetSink(&om);
    clOdbcBackEnd be(false);
    ASSERT_EQ(be.Init({"o=quorvane"}), 0) << be.StartFailure();
    EXPECT_TRUE(CQXldapSchemaMap::IsLoaded());
    ASSERT_NE(GetBeCache(), nullptr);
    EXPECT_TRUE(KWom_IsEnvSet()) << "the start sets the measurement environment";
    EXPECT_EQ(be.Close(), 0);
    EXPECT_FALSE(KWom_IsEnvSet()) << "the close clears it";
    EXPECT_FALSE(CQXldapSchemaMap::IsLoaded());
    EXPECT_EQ(GetBeCache(), nullptr);
    // The second close also returns 0, and the list of names below shows that it sends no second
    // KWom_ClearEnv.
    EXPECT_EQ(be.Close(), 0);
    // The sink is a local object behind a process-wide pointer, so the pointer is cleared before
    // the object goes.
    KWom_SetSink(nullptr);
    std::vector<std::string> names;
    for (const auto& c : om.calls()) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"KWom_SetEnv", "KWom_ClearEnv"}));
}

// The measurements are no reason to refuse the start: a failed set leaves
// the environment clear and the back end running.
TEST_F(OdbcBackEndTest, AFailedMeasurementEnvironmentDoesNotStopTheStart) {
    qx::spool::RecordingSink om;
    // Armed before Init so that the failure meets the start's own KWom_SetEnv.
    om.FailNext(1, 1);
    KWom_SetSink(&om);
    clOdbcBackEnd be(false);
    EXPECT_EQ(be.Init({"o=quorvane"}), 0) << be.StartFailure();
    EXPECT_FALSE(KWom_IsEnvSet());
    EXPECT_EQ(be.Close(), 0);
    KWom_SetSink(nullptr);
    // A failed call is recorded too, so the one entry is the start's; a close that cleared an
    // unset environment would add a second.
    ASSERT_EQ(om.calls().size(), 1u) << "nothing to clear at the close";
    EXPECT_EQ(om.calls()[0].name, "KWom_SetEnv");
}

// A delivery that records that it ran.
class FlagJob : public qx::notify::NotifyJob {
  public:
    // The job borrows the counter, which must outlive every job that was submitted.
    explicit FlagJob(std::atomic<int>* runs) : runs_(runs) {}
    std::optional<std::chrono::milliseconds> Run() override {
        ++*runs_;
        // No delay is handed back, so the pool has no reason to run the job again: five jobs make
        // five runs.
        return std::nullopt;
    }

  private:
    std::atomic<int>* runs_;
};

TEST_F(OdbcBackEndTest, CloseDrainsTheNotifierPoolAndNothingRunsAfterIt) {
    clOdbcBackEnd be(false);
    EXPECT_EQ(be.Notifiers(), nullptr);
    ASSERT_EQ(be.Init({"o=quorvane"}), 0) << be.StartFailure();
    ASSERT_NE(be.Notifiers(), nullptr);
    EXPECT_EQ(qx::notify::CQXAdmJourNotify::CategoryOf(23), 1);
    // Declared after the back end and so destroyed before it; the jobs must be done with the
    // counter by then, which the Close below sees to. It is atomic because the jobs run on the
    // pool.
    std::atomic<int> runs{0};
    for (int i = 0; i < 5; ++i) be.Notifiers()->Submit(std::make_unique<FlagJob>(&runs));
    EXPECT_EQ(be.Close(), 0);
    // Read straight after Close without waiting, so this holds only if Close itself waits for the
    // queued jobs.
    EXPECT_EQ(runs.load(), 5);
    EXPECT_EQ(be.Notifiers(), nullptr);
    EXPECT_EQ(be.KeptNotifications(), 0u);
}

TEST_F(OdbcBackEndTest, SuffixCountMustBeOne) {
    clOdbcBackEnd be(false);
    EXPECT_EQ(be.Init({}), 1);
    EXPECT_EQ(be.Init({"o=a", "o=b"}), 1);
}

// Found in the start sequence: a missing schema map or database let the
// start report success, and every request then failed.
TEST_F(OdbcBackEndTest, StartFailsWithTheReasonWhenSchemaMapOrDatabaseIsMissing) {
    // Renamed, not deleted, so that the root can be restored for the next step and for the other
    // tests.
    fs::rename(root_ / "etc/schemamap", root_ / "etc/schemamap.away");
    {
        clOdbcBackEnd be(false);
        EXPECT_EQ(be.Init({"o=quorvane"}), 1);
        EXPECT_NE(be.StartFailure().find("schema map not loaded"), std::string::npos) << be.StartFailure();
    }
    // The schema map returns before the database goes, so the second failure can have only the
    // database as its cause.
    fs::rename(root_ / "etc/schemamap.away", root_ / "etc/schemamap");
    fs::rename(root_ / "db/tarn.db", root_ / "db/tarn.db.away");
    {
        clOdbcBackEnd be(false);
        EXPECT_EQ(be.Init({"o=quorvane"}), 1);
        // The test gives no DataSource line, yet the reason must name the source "tarn" and carry
        // the error number.
        EXPECT_NE(be.StartFailure().find("SQL connection to data source tarn failed (54751)"),
                  std::string::npos)
            << be.StartFailure();
    }
    fs::rename(root_ / "db/tarn.db.away", root_ / "db/tarn.db");
    clOdbcBackEnd be(false);
    // With both files back the same process starts normally: the two failed starts left nothing
    // behind that blocks a later one.
    EXPECT_EQ(be.Init({"o=quorvane"}), 0);
}

TEST_F(OdbcBackEndTest, RegistrySettingsTakeTheirDefaultsAndValues) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const char16_t* name, std::u16string value) {
        // The size is in bytes and counts the terminator: "5" is (1+1)*2 = 4 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
    };
    set(u"Idle Timeout", u"5");  // not above 10: the default stays
    set(u"WDPriority", u"2");
    set(u"UseAsyncSocket", u"yes");
    DWORD dword = 1;
    // A number where a string is expected: the start must pass over it and keep the default 0.
    RegSetValueExW(key, u"DPriority", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4);
    clOdbcBackEnd be(false);
    ASSERT_EQ(be.Init({"o=quorvane"}), 0);
    // A reference to the process-wide settings, so the check after the second Init sees the new
    // values through it.
    const BeRegistrySettings& s = GetBeRegistrySettings();
    EXPECT_EQ(s.idle_timeout_s, 600);
    EXPECT_EQ(s.daemon_priority, 0);  // not a string
    EXPECT_EQ(s.worker_busy_priority, 2);
    EXPECT_EQ(s.use_async_socket, 1);
    set(u"Idle Timeout", u"120");
    be.Close();
    // The settings are read at the start, so the changed timeout takes effect with this second
    // Init.
    ASSERT_EQ(be.Init({"o=quorvane"}), 0);
    EXPECT_EQ(s.idle_timeout_s, 120);
    char16_t buf[4];
    EXPECT_EQ(RegReadString(u"SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV", u"DPriority", buf, sizeof buf), 1);
    // The code for a missing value is the registry's own, so only its being nonzero is checked.
    EXPECT_NE(RegReadString(u"SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV", u"NoSuchValue", buf, sizeof buf), 0);
    // Removes the whole key so that later starts in this process find the defaults again.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV");
    RegCloseKey(key);
}

TEST(OdbcBackEndDn, ResolveObjectClassSplitsTheRelativeDn) {
    struct Case {
        const char* base;
        const char* dn;
        const char* rdn;
        const char* cls;  // "" when left as given ("-")
    };
    // The base goes first, with the comma before it, then the object class part:
    // "userid=5,objectclass=quorvaneuser,o=q" becomes "userid=5". A DN outside the base stays
    // whole. The last case keeps its upper-case part because the comparison minds case and expects
    // a normalised DN.
    const Case kCases[] = {
        {"o=q", "o=q", "", "-"},
        {"", "cn=a,o=q", "cn=a,o=q", "-"},
        {"o=q", "usermailboxnum=100,locationid=1,o=q", "usermailboxnum=100,locationid=1", "-"},
        {"o=q", "cn=x,o=other", "cn=x,o=other", "-"},
        {"o=q", "addressbook=user,o=q", "addressbook=user", "ABUSERENTRY"},
        {"o=q", "addressbook=pdl,o=q", "addressbook=pdl", "ABPDLENTRY"},
        {"o=q", "addressbook=other,o=q", "addressbook=other", "-"},
        {"o=q", "userid=5,objectclass=quorvaneuser,o=q", "userid=5", "QUORVANEUSER"},
        {"o=q", "objectclass=quorvaneuser,o=q", "", "QUORVANEUSER"},
        {"o=q", "objectclass=QUORVANEUSER,o=q", "objectclass=QUORVANEUSER", "-"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dn);
        // The class starts as "-", which no case expects as a class name, so finding it afterwards
        // proves that the call did not write it.
        std::string rdn, cls = "-";
        EXPECT_EQ(clOdbcBackEnd::ResolveObjectClass(c.base, c.dn, &rdn, &cls), 0);
        EXPECT_EQ(rdn, c.rdn);
        EXPECT_EQ(cls, c.cls);
    }
}

TEST_F(OdbcBackEndTest, ParseRdnReadsPairsAndNamesTheClass) {
    clOdbcBackEnd be(false);
    // The class lookup at the end needs the schema map that the start loads.
    ASSERT_EQ(be.Init({"o=q"}), 0);
    struct Case {
        const char* rdn;
        const char* types;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // Comma and plus both separate pairs. Quotes hide a separator and are dropped from the value,
    // while a backslash hides one and stays in it. Blanks after the equals sign are skipped.
    const Case kCases[] = {
        {"usermailboxnum=100,locationid=1",
         "usermailboxnum locationid",
         {{"usermailboxnum", "100"}, {"locationid", "1"}}},
        {"cn=\"a,b\"+sn=c", "cn sn", {{"cn", "a,b"}, {"sn", "c"}}},
        {"cn= x", "cn", {{"cn", "x"}}},
        {"cn=a\\,b", "cn", {{"cn", "a\\,b"}}},
        {"cn=ab\\", "cn", {{"cn", "ab\\"}}},
        {"cn=a\\b", "cn", {{"cn", "a\\"}}},  // an escaped last character stays out
        {"cn=", "cn", {{"cn", ""}}},
        {"", "", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rdn);
        RdnPairList pairs;
        std::string types;
        EXPECT_EQ(be.parseRDN(c.rdn, &pairs, &types, nullptr), 0);
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(pairs, c.pairs);
    }
    RdnPairList pairs;
    std::string types;
    const tSchemaMapClass* cls = nullptr;
    // An ASSERT, because the next line reads through cls, which is null until a class was found.
    ASSERT_EQ(be.parseRDN("usermailboxnum=100,locationid=1", &pairs, &types, &cls), 0);
    EXPECT_STREQ(cls->GetName(), "QUORVANEUSER");
    EXPECT_EQ(be.parseRDN("nosuch=1", &pairs, &types, &cls), 32);
}

}  // namespace
