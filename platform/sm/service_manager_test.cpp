#include "platform/sm/service_manager.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sm/service_handles.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace qx::sm {
namespace {

std::u16string StandIn() {
    return text::FromUtf8(QX_BINARY_DIR "/bin/qx_service_standin");
}

void AddService(std::u16string_view name, DWORD start, std::vector<std::u16string> deps = {}) {
    const std::u16string key = std::u16string(kServicesKey) + u"\\" + std::u16string(name);
    ASSERT_TRUE(reg::SetString(key, u"ImagePath", StandIn()).ok());
    ASSERT_TRUE(reg::SetDword(key, u"Start", start).ok());
    ASSERT_TRUE(reg::SetString(key, u"DisplayName", u"Stand-in").ok());
    if (!deps.empty()) {
        ASSERT_TRUE(reg::SetMultiString(key, u"DependOnService", deps).ok());
    }
}

// Polls until "name" reaches "want" (bounded); returns the states seen, each once.
std::vector<DWORD> WaitForState(ServiceManager& sm, std::u16string_view name, DWORD want) {
    std::vector<DWORD> seen;
    for (int i = 0; i < 500; ++i) {
        ServiceState st;
        if (sm.Query(name, &st) != ERROR_SUCCESS) break;
        if (seen.empty() || seen.back() != st.state) seen.push_back(st.state);
        if (st.state == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
}

// True when "pid" has ended: gone, or a zombie that this test process (its
// parent) has not reaped.
bool Ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

pid_t PidOf(const qx::testing::TempRoot& root, const char* name) {
    std::ifstream in(root.path() / "run" / (std::string(name) + ".pid"));
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

TEST(RootServiceDatabase, StartsAndStopsAServiceThroughItsStates) {
    qx::testing::TempRoot root;
    AddService(u"QXStandIn", SERVICE_DEMAND_START);
    RootServiceDatabase sm;
    ServiceState st;
    ASSERT_EQ(sm.Query(u"qxstandin", &st), ERROR_SUCCESS);
    EXPECT_EQ(st.state, SERVICE_STOPPED);
    ASSERT_EQ(sm.Start(u"QXStandIn"), ERROR_SUCCESS);
    ASSERT_EQ(sm.Query(u"QXStandIn", &st), ERROR_SUCCESS);
    EXPECT_EQ(st.state, SERVICE_START_PENDING);
    EXPECT_EQ(st.wait_hint_ms, kStartWaitHintMs);
    EXPECT_EQ(WaitForState(sm, u"QXStandIn", SERVICE_RUNNING).back(), SERVICE_RUNNING);
    EXPECT_EQ(sm.Start(u"QXStandIn"), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    const pid_t pid = PidOf(root, "QXStandIn");
    ASSERT_GT(pid, 0);

    ASSERT_EQ(sm.Stop(u"QXStandIn", &st), ERROR_SUCCESS);
    EXPECT_EQ(st.state, SERVICE_STOP_PENDING);
    EXPECT_EQ(WaitForState(sm, u"QXStandIn", SERVICE_STOPPED),
              (std::vector<DWORD>{SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_TRUE(Ended(pid));  // the process is really gone
    EXPECT_EQ(sm.Stop(u"QXStandIn", &st), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
}

// The parent pid of "pid" (field 4 of /proc/PID/stat), or -1.
pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) return -1;
    return static_cast<pid_t>(std::atol(line.c_str() + close + 4));
}

TEST(RootServiceDatabase, AServiceRunsDetachedFromItsStarter) {
    qx::testing::TempRoot root;
    AddService(u"QXStandIn", SERVICE_DEMAND_START);
    RootServiceDatabase sm;
    ASSERT_EQ(sm.Start(u"QXStandIn"), ERROR_SUCCESS);
    EXPECT_EQ(WaitForState(sm, u"QXStandIn", SERVICE_RUNNING).back(), SERVICE_RUNNING);
    const pid_t pid = PidOf(root, "QXStandIn");
    ASSERT_GT(pid, 0);
    EXPECT_NE(ParentOf(pid), ::getpid()) << "the service is the starter's child";
    EXPECT_NE(::getsid(pid), ::getsid(0)) << "the service shares the starter's session";
    ServiceState st;
    ASSERT_EQ(sm.Stop(u"QXStandIn", &st), ERROR_SUCCESS);
    EXPECT_EQ(WaitForState(sm, u"QXStandIn", SERVICE_STOPPED).back(), SERVICE_STOPPED);
}

// A pid file whose process has gone and whose pid now names another process
// (here: this test) is a stopped service, and a stop never signals the stranger.
TEST(RootServiceDatabase, AReusedPidIsNotTheService) {
    qx::testing::TempRoot root;
    AddService(u"QXStandIn", SERVICE_DEMAND_START);
    std::ofstream(root.path() / "run" / "QXStandIn.pid") << ::getpid() << " 1\n";
    RootServiceDatabase sm;
    ServiceState st;
    ASSERT_EQ(sm.Query(u"QXStandIn", &st), ERROR_SUCCESS);
    EXPECT_EQ(st.state, SERVICE_STOPPED);
    std::ofstream(root.path() / "run" / "QXStandIn.pid") << ::getpid() << " 1\n";
    EXPECT_EQ(sm.Stop(u"QXStandIn", &st), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    // An old pid file without a start time is not trusted either.
    std::ofstream(root.path() / "run" / "QXStandIn.pid") << ::getpid() << "\n";
    ASSERT_EQ(sm.Query(u"QXStandIn", &st), ERROR_SUCCESS);
    EXPECT_EQ(st.state, SERVICE_STOPPED);
}

TEST(RootServiceDatabase, DisabledUnknownAndBadNamesAreRefused) {
    qx::testing::TempRoot root;
    AddService(u"Off", SERVICE_DISABLED);
    RootServiceDatabase sm;
    EXPECT_EQ(sm.Start(u"Off"), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    ServiceState st;
    EXPECT_EQ(sm.Query(u"Off", &st), ERROR_SUCCESS);
    EXPECT_EQ(st.state, SERVICE_STOPPED);
    const DWORD kNone = ERROR_SERVICE_DOES_NOT_EXIST;
    EXPECT_EQ(sm.Open(u"Absent"), kNone);
    EXPECT_EQ(sm.Start(u"Absent"), kNone);
    EXPECT_EQ(sm.Open(u"..\\Off"), kNone);
    EXPECT_EQ(sm.Open(u"a/b"), kNone);
    EXPECT_EQ(sm.Open(u""), kNone);
}

TEST(RootServiceDatabase, DependentsAreListedOnlyWhileActive) {
    qx::testing::TempRoot root;
    AddService(u"Base", SERVICE_DEMAND_START);
    AddService(u"QXStandIn", SERVICE_DEMAND_START, {u"BASE"});
    AddService(u"Other", SERVICE_DEMAND_START, {u"Unrelated"});
    RootServiceDatabase sm;
    std::vector<std::u16string> deps{u"stale"};
    ASSERT_EQ(sm.ActiveDependents(u"Base", &deps), ERROR_SUCCESS);
    EXPECT_TRUE(deps.empty());
    ASSERT_EQ(sm.Start(u"QXStandIn"), ERROR_SUCCESS);
    WaitForState(sm, u"QXStandIn", SERVICE_RUNNING);
    ASSERT_EQ(sm.ActiveDependents(u"Base", &deps), ERROR_SUCCESS);
    EXPECT_EQ(deps, std::vector<std::u16string>{u"QXStandIn"});
    ASSERT_EQ(sm.Stop(u"QXStandIn", nullptr), ERROR_SUCCESS);
    WaitForState(sm, u"QXStandIn", SERVICE_STOPPED);
    ASSERT_EQ(sm.ActiveDependents(u"Base", &deps), ERROR_SUCCESS);
    EXPECT_TRUE(deps.empty());
}

TEST(RootServiceDatabase, ChangesConfigurationAndDeletes) {
    qx::testing::TempRoot root;
    AddService(u"Svc", SERVICE_DEMAND_START);
    RootServiceDatabase sm;
    const std::u16string key = std::u16string(kServicesKey) + u"\\Svc";
    ASSERT_EQ(sm.ChangeConfig(u"Svc", SERVICE_DISABLED, std::nullopt), ERROR_SUCCESS);
    EXPECT_EQ(reg::GetDword(key, u"Start"), SERVICE_DISABLED);
    EXPECT_EQ(reg::GetString(key, u"DisplayName"), u"Stand-in");
    EXPECT_EQ(sm.Start(u"Svc"), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    ASSERT_EQ(sm.ChangeConfig(u"Svc", SERVICE_NO_CHANGE, u"New name"), ERROR_SUCCESS);
    EXPECT_EQ(reg::GetDword(key, u"Start"), SERVICE_DISABLED);
    EXPECT_EQ(reg::GetString(key, u"DisplayName"), u"New name");
    EXPECT_EQ(sm.ChangeConfig(u"Svc", 9, std::nullopt), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(sm.Delete(u"Svc"), ERROR_SUCCESS);
    EXPECT_EQ(sm.Open(u"Svc"), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_FALSE(reg::GetString(key, u"ImagePath"));
}

TEST(RecordingServiceManager, AnswersAndRecordsAsTheDatabaseDoes) {
    RecordingServiceManager fake;
    fake.Add(u"A", {});
    fake.Add(u"B", {SERVICE_DEMAND_START, u"B", {u"a"}, SERVICE_RUNNING});
    fake.Add(u"Off", {SERVICE_DISABLED, u"", {}, SERVICE_STOPPED});
    SetServiceManagerForTest(&fake);
    ServiceManager& sm = CurrentServiceManager();
    EXPECT_EQ(sm.Start(u"a"), ERROR_SUCCESS);
    EXPECT_EQ(sm.Start(u"a"), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_EQ(sm.Start(u"off"), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    std::vector<std::u16string> deps;
    EXPECT_EQ(sm.ActiveDependents(u"A", &deps), ERROR_SUCCESS);
    EXPECT_EQ(deps, std::vector<std::u16string>{u"B"});
    EXPECT_EQ(sm.Stop(u"B", nullptr), ERROR_SUCCESS);
    EXPECT_EQ(sm.Stop(u"B", nullptr), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(sm.Delete(u"nope"), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    SetServiceManagerForTest(nullptr);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"Start a", "Start a", "Start off", "Dependents A",
                                                      "Stop B", "Stop B", "Delete nope"}));
}

// The handle forms over the recording fake, as the service operations call them.
TEST(ServiceHandles, CallsGoThroughTheCurrentManager) {
    RecordingServiceManager fake;
    fake.Add(u"kwsm", {SERVICE_DEMAND_START, u"Service manager", {}, SERVICE_STOPPED});
    fake.Add(u"kwts", {SERVICE_DEMAND_START, u"Telephony", {u"kwsm"}, SERVICE_RUNNING});
    fake.Add(u"kwnot", {SERVICE_DEMAND_START, u"", {u"KWSM"}, SERVICE_RUNNING});
    fake.Add(u"kwape", {SERVICE_DEMAND_START, u"", {u"kwsm"}, SERVICE_STOPPED});
    SetServiceManagerForTest(&fake);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    EXPECT_EQ(OpenServiceW(scm, u"absent", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    SC_HANDLE svc = OpenServiceW(scm, u"kwsm", SERVICE_ALL_ACCESS);
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(StartServiceW(scm, 0, nullptr), FALSE) << "a manager handle is no service handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    ASSERT_TRUE(StartServiceW(svc, 0, nullptr));
    SERVICE_STATUS st{};
    ASSERT_TRUE(QueryServiceStatus(svc, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(StartServiceW(svc, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    // Active dependents: the size first (234), then the records with their names.
    DWORD needed = 0, count = 7;
    EXPECT_FALSE(EnumDependentServicesW(svc, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(count, 0u);
    ASSERT_GT(needed, 0u);
    std::vector<std::uint64_t> storage(needed / 8 + 1);
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(storage.data());
    ASSERT_TRUE(EnumDependentServicesW(svc, SERVICE_ACTIVE, list, needed, &needed, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::u16string(list[0].lpServiceName), u"kwts");
    EXPECT_EQ(std::u16string(list[0].lpDisplayName), u"Telephony");
    EXPECT_EQ(std::u16string(list[1].lpDisplayName), u"kwnot");
    EXPECT_EQ(list[1].ServiceStatus.dwCurrentState, SERVICE_RUNNING);

    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_FALSE(ControlService(svc, 2, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    ASSERT_TRUE(ChangeServiceConfigW(svc, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, u"Renamed"));
    EXPECT_FALSE(ChangeServiceConfigW(svc, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                      u"/bin/sh", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        << "the image path is never changed through this call";
    EXPECT_EQ(fake.Get(u"kwsm")->start_type, SERVICE_DISABLED);
    EXPECT_EQ(fake.Get(u"kwsm")->display_name, u"Renamed");
    ASSERT_TRUE(DeleteService(svc));
    EXPECT_FALSE(fake.Get(u"kwsm").has_value());

    EXPECT_TRUE(CloseServiceHandle(svc));
    EXPECT_FALSE(CloseServiceHandle(svc));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(QueryServiceStatus(svc, &st)) << "a closed handle is refused";
    EXPECT_TRUE(CloseServiceHandle(scm));
    EXPECT_EQ(OpenSCManagerW(u"\\\\other", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    SetServiceManagerForTest(nullptr);
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"Open absent", "Open kwsm", "Start kwsm", "Query kwsm", "Start kwsm",
                                        "Dependents kwsm", "Query kwts", "Query kwnot", "Dependents kwsm",
                                        "Query kwts", "Query kwnot", "Stop kwsm", "ChangeConfig kwsm",
                                        "Delete kwsm"}));
}

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A root holding etc/services.fake makes the fake the backend of every process
// of that root, the file keeping states and calls across them.
TEST(FileServiceManager, TheRootsFakeFileRecordsEveryProcesssCalls) {
    qx::testing::TempRoot root;
    std::filesystem::create_directories(root.path() / "etc");
    const std::filesystem::path file = root.path() / "etc" / "services.fake";
    std::ofstream(file) << "# two services\nservice\tkwsm\t3\t1\tService manager\t\n"
                        << "service\tkwts\t4\t1\t\tkwsm\n";
    ServiceManager& sm = CurrentServiceManager();
    ASSERT_NE(dynamic_cast<FileServiceManager*>(&sm), nullptr);
    ASSERT_EQ(sm.Start(u"kwsm"), ERROR_SUCCESS);
    EXPECT_EQ(sm.Start(u"kwts"), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    EXPECT_EQ(qx::testing::RunInChild([] {
                  ServiceState st;
                  return static_cast<int>(CurrentServiceManager().Stop(u"kwsm", &st));
              }),
              0);
    ServiceState st;
    ASSERT_EQ(sm.Query(u"kwsm", &st), ERROR_SUCCESS);
    EXPECT_EQ(st.state, SERVICE_STOPPED);
    EXPECT_EQ(Slurp(file),
              "# services of the recording fake, then its calls\n"
              "service\tkwsm\t3\t1\tService manager\t\n"
              "service\tkwts\t4\t1\t\tkwsm\n"
              "call\tStart kwsm\ncall\tStart kwts\ncall\tStop kwsm\ncall\tQuery kwsm\n");
    std::ofstream(file) << "service\tbroken\tx\t1\t\t\n";
    EXPECT_EQ(sm.Open(u"broken"), static_cast<DWORD>(ERROR_INVALID_DATA));
    std::filesystem::remove(file);
    EXPECT_EQ(dynamic_cast<FileServiceManager*>(&CurrentServiceManager()), nullptr);
}

}  // namespace
}  // namespace qx::sm
