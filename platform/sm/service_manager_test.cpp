#include "platform/sm/service_manager.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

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

}  // namespace
}  // namespace qx::sm
