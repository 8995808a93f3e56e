// The service control layer against the recording service manager and the
// recording audit policy: both forms of each operation, the polling limit,
// the database engine's service and the audit state around the phases.
#include "setup/pkghelper/service_tarn_code.h"

#include <map>

#include "platform/sm/service_manager.h"
#include "platform/win/registry.h"
#include "setup/pkghelper/pkghelper_test_support.h"
#include "setup/pkghelper/pkghelper_text.h"

using namespace pkgtest;
using qx::sm::RecordingServiceManager;

namespace {

class ServicePackage : public CServiceTarnCodeBase {};

// The recording manager with states a test pins: a pinned service answers
// every query with its pinned state (a start or stop that never ends).
class PinnedServices : public RecordingServiceManager {
  public:
    std::map<std::u16string, qx::sm::ServiceState> pinned;
    DWORD Query(std::u16string_view name, qx::sm::ServiceState* out) override {
        DWORD r = RecordingServiceManager::Query(name, out);
        if (auto it = pinned.find(std::u16string(name)); r == 0 && it != pinned.end()) *out = it->second;
        return r;
    }
};

enum class Form { kMember, kFree };

class ServiceTest : public PackageTest {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        qx::sm::SetServiceManagerForTest(&sm_);
        qx::win::SetAuditPolicyFake(&audit_);
        svc_.SetHostContext(&host_);
    }
    void TearDown() override {
        qx::sm::SetServiceManagerForTest(nullptr);
        qx::win::SetAuditPolicyFake(nullptr);
        PackageTest::TearDown();
    }
    void AddService(const char16_t* name, DWORD state, DWORD startType = SERVICE_DEMAND_START) {
        RecordingServiceManager::Service s;
        s.state = state;
        s.start_type = startType;
        sm_.Add(name, s);
    }
    // The box texts shown, by either form.
    std::vector<std::u16string> Boxes() const {
        std::vector<std::u16string> out;
        for (const Call& c : rec_.Of("MessageBox")) out.push_back(c.texts[0]);
        return out;
    }
    long long WaitedMs() const {
        long long ms = 0;
        for (const Call& c : rec_.Of("Wait")) ms += c.numbers[0];
        return ms;
    }
    TarnStatus Stop(Form f, const char16_t* name, int mustExist) {
        return f == Form::kMember ? svc_.StopServiceDirect(name, mustExist, heap_)
                                  : ::StopServiceDirect(name, mustExist, heap_, &table_);
    }
    TarnStatus Start(Form f, const char16_t* name, int mustExist) {
        return f == Form::kMember ? svc_.StartServiceDirect(name, mustExist, heap_)
                                  : ::StartServiceDirect(name, mustExist, heap_, &table_);
    }
    PinnedServices sm_;
    qx::win::AuditPolicyFake audit_;
    ServicePackage svc_;
};

std::u16string Box(std::u16string_view text, std::u16string_view detail) {
    return std::u16string(text) + u"\r\nDetails:  " + std::u16string(detail);
}

TEST_F(ServiceTest, StopAndStartDirectInBothForms) {
    struct Case {
        const char* what;
        bool start;
        DWORD state;   // the service's state before (0: no such service)
        DWORD pinned;  // what every query says (0: the manager's own state)
        int mustExist;
        TarnStatus result;
        const char16_t* detail;  // the one report's detail (null: no report)
    };
    const Case cases[] = {
        {"stop, missing, not required", false, 0, 0, 0, 0, nullptr},
        {"stop, missing, required", false, 0, 0, 1, 1060,
         u"Setup is not able to open service in order to shut down \"kwsm\" due to 1060"},
        {"stop, running", false, SERVICE_RUNNING, 0, 1, 0, nullptr},
        {"stop, already stopped", false, SERVICE_STOPPED, 0, 1, 0, nullptr},
        {"stop, ends running", false, SERVICE_RUNNING, SERVICE_RUNNING, 1, 41994,
         u"Setup is not able to determine service status 4 after shutting down service \"kwsm\""},
        {"stop, pending past the limit", false, SERVICE_RUNNING, SERVICE_STOP_PENDING, 1, 41994,
         u"Setup is not able to shut down service \"kwsm\" within 5000 msec"},
        {"start, missing, not required", true, 0, 0, 0, 0, nullptr},
        {"start, missing, required", true, 0, 0, 1, 1060,
         u"Setup is not able to open service in order to start up \"kwsm\" due to 1060"},
        {"start, stopped", true, SERVICE_STOPPED, 0, 1, 0, nullptr},
        {"start, already running", true, SERVICE_RUNNING, 0, 1, 0, nullptr},
        {"start, ends stopped", true, SERVICE_STOPPED, SERVICE_STOPPED, 1, 13,
         u"Setup is not able to determine service status 1 after starting up service \"kwsm\""},
        {"start, pending past the limit", true, SERVICE_STOPPED, SERVICE_START_PENDING, 1, 41975,
         u"Setup is not able to start up service \"kwsm\" within 5000 msec"},
    };
    ASSERT_TRUE(
        qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Setup", u"ServicePollLimitMs", 5000).ok());
    for (Form form : {Form::kMember, Form::kFree})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (form == Form::kMember ? " (member)" : " (free)"));
            sm_.Delete(u"kwsm");
            sm_.pinned.clear();
            rec_.calls.clear();
            if (c.state != 0) AddService(u"kwsm", c.state);
            if (c.pinned != 0) sm_.pinned[u"kwsm"] = {c.pinned, 1000};
            const TarnStatus r =
                c.start ? Start(form, u"kwsm", c.mustExist) : Stop(form, u"kwsm", c.mustExist);
            EXPECT_EQ(r, c.result);
            const std::u16string user = qx::pkghelper::UserText(c.start ? 41975 : 41994, {u"kwsm"});
            if (c.detail)
                EXPECT_EQ(Boxes(), std::vector<std::u16string>{Box(user, c.detail)});
            else
                EXPECT_TRUE(Boxes().empty());
            EXPECT_LE(WaitedMs(), 5000 + 2000) << "polling stops at the limit";
        }
}

TEST_F(ServiceTest, ADisabledServiceStartIsStoppedAndGivesThirteen) {
    AddService(u"kwsm", SERVICE_STOPPED, SERVICE_DISABLED);
    EXPECT_EQ(svc_.StartServiceDirect(u"kwsm", 1, heap_), 13);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find(u"status 1 after starting up service \"kwsm\""), std::u16string::npos);
}

TEST_F(ServiceTest, AlreadyRunningStartLooksOnceAndWaitsNot) {
    AddService(u"kwsm", SERVICE_RUNNING);
    EXPECT_EQ(svc_.StartServiceDirect(u"kwsm", 1, heap_), 0);
    int queries = 0;
    for (const std::string& call : sm_.calls()) queries += call.rfind("Query ", 0) == 0;
    EXPECT_EQ(queries, 1);
    EXPECT_TRUE(rec_.Of("Wait").empty());
}

TEST_F(ServiceTest, StopWithCompanionStopsBothAndFailsWhenEitherStaysUp) {
    AddService(u"kwsm", SERVICE_RUNNING);
    AddService(u"kwsm_dae", SERVICE_RUNNING);
    EXPECT_EQ(svc_.StopServiceAndDependent(u"kwsm", u"kwsm_dae", 1, heap_), 0);
    EXPECT_EQ(sm_.Get(u"kwsm")->state, SERVICE_STOPPED);
    EXPECT_EQ(sm_.Get(u"kwsm_dae")->state, SERVICE_STOPPED);
    EXPECT_TRUE(Boxes().empty());

    sm_.pinned[u"kwsm_dae"] = {SERVICE_RUNNING, 0};
    EXPECT_EQ(::StopServiceAndDependent(u"kwsm", u"kwsm_dae", 1, heap_, &table_), 41994);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find(u"status 4 after shutting down service \"kwsm_dae\""), std::u16string::npos);

    rec_.calls.clear();
    EXPECT_EQ(svc_.StopServiceAndDependent(u"kwsm", u"nosuch", 1, heap_), 1060);
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(ServiceTest, StopAndDeleteDeletesOnlyAStoppedService) {
    AddService(u"kwsm", SERVICE_RUNNING);
    sm_.pinned[u"kwsm"] = {SERVICE_RUNNING, 0};
    EXPECT_EQ(svc_.StopAndDeleteService(u"kwsm", 1, heap_), 41994);
    EXPECT_TRUE(sm_.Get(u"kwsm").has_value()) << "a service still up keeps its entry";
    sm_.pinned.clear();
    EXPECT_EQ(::StopAndDeleteService(u"kwsm", 1, heap_, &table_), 0);
    EXPECT_FALSE(sm_.Get(u"kwsm").has_value());
    EXPECT_EQ(::StopAndDeleteService(u"kwsm", 0, heap_, &table_), 0) << "gone and not required";
}

TEST_F(ServiceTest, DependentsAndStartType) {
    AddService(u"kwsm", SERVICE_RUNNING);
    ENUM_SERVICE_STATUSW* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(1);
    DWORD count = 7;
    EXPECT_EQ(svc_.GetDependentServices(u"kwsm", 1, &list, &count, heap_), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);

    RecordingServiceManager::Service dae;
    dae.state = SERVICE_RUNNING;
    dae.dependencies = {u"kwsm"};
    sm_.Add(u"kwsm_dae", dae);
    EXPECT_EQ(::GetDependentServices(u"kwsm", 1, &list, &count, heap_, &table_), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::u16string(list[0].lpServiceName), u"kwsm_dae");
    HeapFree(heap_, 0, list);

    EXPECT_EQ(svc_.SetServiceStartType(u"kwsm", SERVICE_DISABLED, 1, heap_, nullptr), 0);
    EXPECT_EQ(sm_.Get(u"kwsm")->start_type, SERVICE_DISABLED);
    EXPECT_EQ(svc_.SetServiceStartType(u"nosuch", SERVICE_DISABLED, 0, heap_, nullptr), 0);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ServiceTest, WithoutTheKwLibraryTheLibraryFormsGive41935Silently) {
    ::setenv("QX_LIB_DIR", root_.path().c_str(), 1);  // holds no libkw.so
    AddService(u"kwsm", SERVICE_RUNNING);
    EXPECT_EQ(svc_.StopServiceThroughLibrary(u"kwsm", 1, 180, 1, heap_), 41935);
    EXPECT_EQ(::StartServiceThroughLibrary(u"kwsm", 1, 300, heap_, &table_), 41935);
    EXPECT_EQ(CallServiceLibrary(u"qvsrvcs.dll", 0, 180, 1, u""), 41935);
    EXPECT_EQ(ControlApplicationServices(0, 180, 1, u""), 41935);
    ::unsetenv("QX_LIB_DIR");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(svc_.StopServiceThroughLibrary(u"nosuch", 0, 180, 1, heap_), 0) << "missing and not required";
}

TEST_F(ServiceTest, DatabaseEngineNames) {
    const std::u16string key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\tarn";
    struct Case {
        const char16_t* engine;  // null: not set
        const char16_t* server;
        TarnStatus result;
        const char16_t* name;
        int kind;
    };
    const Case cases[] = {
        {u"SRV1_SQLANY", nullptr, 0, u"SRV1", 1},  {u"SRV1", u"SRV2_SQLSRV", 41982, u"", -1},
        {u"SRV1_sqlany", nullptr, 41982, u"", -1}, {nullptr, u"SRV2_SQLSRV", 0, u"SRV2", 0},
        {nullptr, u"_SQLSRV", 41982, u"", -1},     {nullptr, u"SRV2", 41982, u"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.engine ? c.engine : u"-") + " " + U8(c.server ? c.server : u"-"));
        ASSERT_TRUE(qx::reg::DeleteKeyTree(key).ok());
        if (c.engine) {
            ASSERT_TRUE(qx::reg::SetString(key, u"EngineName", c.engine).ok());
        }
        if (c.server) {
            ASSERT_TRUE(qx::reg::SetString(key, u"ServerName", c.server).ok());
        }
        std::u16string name;
        int kind = -1;
        EXPECT_EQ(GetDatabaseEngineName(heap_, &name, &kind), c.result);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(kind, c.kind);
    }
    ASSERT_TRUE(qx::reg::DeleteKeyTree(key).ok());
    std::u16string name;
    int kind = 5;
    EXPECT_NE(GetDatabaseEngineName(heap_, &name, &kind), 0) << "neither value";
}

TEST_F(ServiceTest, FindDatabaseServiceByEngineThenByComputerName) {
    ASSERT_TRUE(qx::reg::SetString(
                    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                    u"ComputerName", u"HOST7")
                    .ok());
    std::u16string name;
    int kind = 0;
    EXPECT_EQ(svc_.FindDatabaseService(heap_, &name, &kind), 1);
    EXPECT_EQ(name, u"HOST7");
    EXPECT_EQ(kind, -1) << "neither engine's service";

    AddService(u"SYBSQL_HOST7_SQLSRV", SERVICE_RUNNING);
    EXPECT_EQ(::FindDatabaseService(heap_, &name, &kind, &table_), 1);
    EXPECT_EQ(kind, 0);

    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\tarn", u"EngineName",
                                   u"DB1_SQLANY")
                    .ok());
    AddService(u"SQLANYs_DB1_SQLANY", SERVICE_RUNNING);
    EXPECT_EQ(svc_.FindDatabaseService(heap_, &name, &kind), 1);
    EXPECT_EQ(name, u"DB1");
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ServiceTest, AuditCategoryPastTheCountIsRefusedAndChangesNothing) {
    LSA_HANDLE policy = nullptr;
    ASSERT_EQ(LsaOpenPolicy(nullptr, POLICY_VIEW_AUDIT_INFORMATION | POLICY_SET_AUDIT_REQUIREMENTS, &policy),
              0);
    audit_.options[1] = 3;
    EXPECT_EQ(SetAuditCategory(policy, 9, 3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SetAuditCategory(policy, 1, 8), STATUS_INVALID_PARAMETER) << "no known option bit";
    EXPECT_EQ(audit_.options[1], 3u);
    EXPECT_EQ(SetAuditCategory(policy, 6, 3), 0);
    EXPECT_EQ(audit_.options[6], 3u);
    EXPECT_EQ(audit_.options[1], 3u) << "other categories unchanged";
    LsaClose(policy);
}

TEST_F(ServiceTest, PhasesSwitchAuditingOffAndPutTheSavedStateBack) {
    const DWORD before[kAuditCategoryCount] = {0, 3, 0, 2, 0, 1, 3, 0, 0};
    auto set = [&] {
        audit_.mode = 1;
        std::copy(std::begin(before), std::end(before), audit_.options);
    };
    auto expectBefore = [&] {
        EXPECT_EQ(audit_.mode, 1);
        for (DWORD i = 0; i < kAuditCategoryCount; ++i) EXPECT_EQ(audit_.options[i], before[i]) << i;
    };
    set();
    EXPECT_EQ(svc_.InstallPhase1(), 0);
    EXPECT_EQ(audit_.mode, 0);
    for (DWORD c : {1u, 5u, 6u}) EXPECT_EQ(audit_.options[c], 0u) << c;
    host_.installedVersion = u"05.00.40";  // a different version: still restored
    EXPECT_EQ(svc_.InstallPhase2(), 0);
    expectBefore();
    EXPECT_EQ(svc_.InstallPhase2(), 0) << "nothing left to restore";

    {
        ServicePackage once;
        once.SetHostContext(&host_);
        EXPECT_EQ(once.InstallPhase1(), 0);
        EXPECT_EQ(audit_.mode, 0);
    }  // destroyed without phase 2
    expectBefore();

    audit_.fail_kind = "set";
    audit_.fail_at = audit_.counts[2] + 1;  // the next set
    EXPECT_EQ(svc_.KWSetAudit(false, heap_), 41982);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find(u"turn on/off audit for uninstall due to 3221225816"), std::u16string::npos);
}

// The service libraries the layer loads, all copies of the test's library,
// in a folder of their own.
class ServiceLibraryTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        const stdfs::path dir = root_.path() / "libs";
        stdfs::create_directories(dir);
        for (const char* name : {"libkw.so", "libkwsusd.so", "libsvca.so", "libsvcb.so", "libsvcc.so"})
            stdfs::copy_file(QX_FAKE_SERVICE_LIBRARY, dir / name);
        ::setenv("QX_LIB_DIR", dir.c_str(), 1);
        ::setenv("QX_FAKE_SERVICE_LOG", Log().c_str(), 1);
        ::setenv("QX_FAKE_SERVICE_APPS", "a,b,c", 1);
        ::unsetenv("QX_FAKE_SERVICE_RESULT");
    }
    void TearDown() override {
        for (const char* v :
             {"QX_LIB_DIR", "QX_FAKE_SERVICE_LOG", "QX_FAKE_SERVICE_APPS", "QX_FAKE_SERVICE_RESULT"})
            ::unsetenv(v);
        ServiceTest::TearDown();
    }
    std::string Log() const { return (root_.path() / "service_calls.txt").string(); }
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        std::ifstream in(Log());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

TEST_F(ServiceLibraryTest, ControlApplicationServicesWalksTheListInTheModesOrder) {
    struct Case {
        int mode;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, {"ShutDown libsvca.so 180 1 30", "ShutDown libsvcb.so 180 1 30", "ShutDown libsvcc.so 180 1 30"}},
        {1, {"StartUp libsvcc.so 180 30", "StartUp libsvcb.so 180 30", "StartUp libsvca.so 180 30"}},
        {2,
         {"ChangeState libsvcc.so 180 30", "ChangeState libsvcb.so 180 30", "ChangeState libsvca.so 180 30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        stdfs::remove(Log());
        EXPECT_EQ(ControlApplicationServices(c.mode, 180, 0x1001E, u""), 0);
        std::vector<std::string> expected = {"GetAppShutdownList libkwsusd.so 100"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(Calls(), expected) << "b goes in as 16 bits";
    }
    stdfs::remove(Log());
    ::setenv("QX_FAKE_SERVICE_RESULT", "1060", 1);
    EXPECT_EQ(ControlApplicationServices(0, 180, 30, u""), 1060);
    EXPECT_EQ(Calls().size(), 2u) << "the first failure ends the walk";
}

TEST_F(ServiceLibraryTest, LibraryFormsAcceptOnlySuccessAndAlreadyInState) {
    AddService(u"kwsm", SERVICE_RUNNING);
    struct Case {
        const char* answer;
        bool start;
        TarnStatus result;
        bool reported;
    };
    const Case cases[] = {
        {"0", false, 0, false},       {"38503", false, 0, false}, {"1053", false, 41994, true},
        {"1060", false, 41994, true}, {"0", true, 0, false},      {"38503", true, 0, false},
        {"1058", true, 41975, true},
    };
    for (Form form : {Form::kMember, Form::kFree})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.answer) + (c.start ? " start" : " stop") +
                         (form == Form::kMember ? " (member)" : " (free)"));
            ::setenv("QX_FAKE_SERVICE_RESULT", c.answer, 1);
            stdfs::remove(Log());
            rec_.calls.clear();
            TarnStatus r;
            if (c.start)
                r = form == Form::kMember ? svc_.StartServiceThroughLibrary(u"kwsm", 1, 300, heap_)
                                          : ::StartServiceThroughLibrary(u"kwsm", 1, 300, heap_, &table_);
            else
                r = form == Form::kMember ? svc_.StopServiceThroughLibrary(u"kwsm", 1, 180, 1, heap_)
                                          : ::StopServiceThroughLibrary(u"kwsm", 1, 180, 1, heap_, &table_);
            EXPECT_EQ(r, c.result);
            EXPECT_EQ(Boxes().size(), c.reported ? 1u : 0u);
            const std::string text = form == Form::kMember ? "[]" : "[05.00.41]";
            EXPECT_EQ(Calls(), std::vector<std::string>{
                                   c.start ? "StartUpIndividualService libkw.so kwsm 300 18 " + text
                                           : "ShutDownIndividualService libkw.so kwsm 180 1 18 " + text});
        }
}

}  // namespace
