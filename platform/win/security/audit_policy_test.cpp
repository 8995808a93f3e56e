#include "platform/win/security/audit_policy.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

constexpr DWORD kAll = POLICY_VIEW_AUDIT_INFORMATION | POLICY_SET_AUDIT_REQUIREMENTS;
constexpr char16_t kRecordKey[] = u"HKEY_LOCAL_MACHINE\\SECURITY\\Policy\\Audit";

struct Snapshot {
    NTSTATUS status = STATUS_SUCCESS;
    BOOL mode = 0;
    std::vector<DWORD> options;
};

Snapshot Query(LSA_HANDLE h) {
    void* buffer = nullptr;
    Snapshot s;
    s.status = LsaQueryInformationPolicy(h, PolicyAuditEventsInformation, &buffer);
    if (s.status == STATUS_SUCCESS) {
        auto* info = static_cast<POLICY_AUDIT_EVENTS_INFO*>(buffer);
        s.mode = info->AuditingMode;
        s.options.assign(info->EventAuditingOptions,
                         info->EventAuditingOptions + info->MaximumAuditEventCount);
        LsaFreeMemory(buffer);
    }
    return s;
}

NTSTATUS Set(LSA_HANDLE h, BOOL mode, std::vector<DWORD> options) {
    POLICY_AUDIT_EVENTS_INFO info{mode, options.data(), static_cast<DWORD>(options.size())};
    return LsaSetInformationPolicy(h, PolicyAuditEventsInformation, &info);
}

class AuditPolicy : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(LsaOpenPolicy(nullptr, kAll, &h_), STATUS_SUCCESS); }
    void TearDown() override { LsaClose(h_); }
    qx::testing::TempRoot root_;
    LSA_HANDLE h_ = nullptr;
};

TEST_F(AuditPolicy, ANewRootReadsAuditingOffWithEveryCategoryUnset) {
    Snapshot s = Query(h_);
    ASSERT_EQ(s.status, STATUS_SUCCESS);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.options, std::vector<DWORD>(kAuditCategoryCount, 0));
}

TEST_F(AuditPolicy, OptionBitsSetClearAndKeepAsTheyWouldOnTheHost) {
    ASSERT_EQ(Set(h_, 1, {0, 2, 0, 0, 0, 3, 1}), STATUS_SUCCESS);
    struct Step {
        const char* name;
        std::vector<DWORD> options;
        std::vector<DWORD> want;  // categories 0..6 afterwards
    } steps[] = {
        {"unchanged keeps every category", {0, 0, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 3, 1}},
        {"success adds to failure", {0, 1}, {0, 3, 0, 0, 0, 3, 1}},
        {"none clears", {0, 4, 0, 0, 0, 4}, {0, 0, 0, 0, 0, 0, 1}},
        {"none with success clears then sets", {0, 0, 0, 0, 0, 0, 5}, {0, 0, 0, 0, 0, 0, 1}},
        {"a shorter list leaves the rest", {3}, {3, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(Set(h_, 1, step.options), STATUS_SUCCESS) << step.name;
        Snapshot s = Query(h_);
        ASSERT_EQ(s.status, STATUS_SUCCESS) << step.name;
        EXPECT_EQ(s.mode, 1) << step.name;
        EXPECT_EQ(std::vector<DWORD>(s.options.begin(), s.options.begin() + 7), step.want) << step.name;
    }
    ASSERT_EQ(Set(h_, 0, {}), STATUS_SUCCESS);
    EXPECT_EQ(Query(h_).mode, 0);
    EXPECT_EQ(Query(h_).options[0], 3u) << "the mode alone changed";
}

TEST_F(AuditPolicy, RefusedCallsChangeNothing) {
    ASSERT_EQ(Set(h_, 1, {3}), STATUS_SUCCESS);
    LSA_HANDLE view = nullptr, set_only = nullptr, closed = nullptr;
    ASSERT_EQ(LsaOpenPolicy(u"", POLICY_VIEW_AUDIT_INFORMATION, &view), STATUS_SUCCESS);
    ASSERT_EQ(LsaOpenPolicy(nullptr, POLICY_SET_AUDIT_REQUIREMENTS, &set_only), STATUS_SUCCESS);
    ASSERT_EQ(LsaOpenPolicy(nullptr, kAll, &closed), STATUS_SUCCESS);
    ASSERT_EQ(LsaClose(closed), STATUS_SUCCESS);
    void* buffer = nullptr;
    EXPECT_EQ(LsaOpenPolicy(u"\\\\other", kAll, &closed), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(LsaOpenPolicy(nullptr, kAll, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Set(view, 0, {4}), STATUS_ACCESS_DENIED);
    EXPECT_EQ(LsaQueryInformationPolicy(set_only, PolicyAuditEventsInformation, &buffer),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(Set(closed, 0, {4}), STATUS_INVALID_HANDLE);
    EXPECT_EQ(LsaClose(closed), STATUS_INVALID_HANDLE);
    EXPECT_EQ(Set(h_, 0, std::vector<DWORD>(kAuditCategoryCount + 1, 4)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Set(h_, 0, {8}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(LsaQueryInformationPolicy(h_, static_cast<POLICY_INFORMATION_CLASS>(3), &buffer),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(buffer, nullptr);
    Snapshot s = Query(view);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.options[0], 3u);
    LsaClose(view);
    LsaClose(set_only);
}

TEST_F(AuditPolicy, ADamagedRecordIsAnErrorAndIsNotWrittenOver) {
    ASSERT_TRUE(qx::reg::SetRaw(kRecordKey, u"Events", REG_BINARY, {1, 0, 0, 0, 9, 0}).ok());
    EXPECT_EQ(Query(h_).status, STATUS_INTERNAL_DB_ERROR);
    EXPECT_EQ(Set(h_, 0, {4}), STATUS_INTERNAL_DB_ERROR);
    auto raw = qx::reg::GetRaw(kRecordKey, u"Events");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->second.size(), 6u);
}

TEST_F(AuditPolicy, TheRecordIsOneValueOfModeCountAndOptions) {
    ASSERT_EQ(Set(h_, 1, {0, 3}), STATUS_SUCCESS);
    auto raw = qx::reg::GetRaw(kRecordKey, u"Events");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->first, REG_BINARY);
    ASSERT_EQ(raw->second.size(), 8 + 4 * kAuditCategoryCount);
    EXPECT_EQ(raw->second[0], 1);
    EXPECT_EQ(raw->second[4], kAuditCategoryCount);
    EXPECT_EQ(raw->second[12], 3);
}

TEST_F(AuditPolicy, TheFakeRecordsCallsFailsTheOneAskedAndLeavesTheRegistryAlone) {
    qx::win::AuditPolicyFake fake;
    fake.reported_count = 9;
    fake.fail_kind = "set";
    fake.fail_at = 2;
    qx::win::SetAuditPolicyFake(&fake);
    LSA_HANDLE h = nullptr;
    ASSERT_EQ(LsaOpenPolicy(nullptr, kAll, &h), STATUS_SUCCESS);
    EXPECT_EQ(Set(h, 1, {0, 3}), STATUS_SUCCESS);
    EXPECT_EQ(Set(h, 0, {4}), STATUS_INTERNAL_DB_ERROR);
    EXPECT_EQ(Query(h).options.size(), 9u);
    LsaClose(h);
    qx::win::SetAuditPolicyFake(nullptr);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open 0x102", "set mode=1 0:0 1:3", "set mode=0 0:4",
                                                    "query", "close"}));
    EXPECT_EQ(fake.mode, 1) << "the failed set changed nothing";
    EXPECT_EQ(fake.options[1], 3u);
    EXPECT_FALSE(qx::reg::GetRaw(kRecordKey, u"Events"));
}

}  // namespace
