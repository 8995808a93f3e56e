#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "directory/objectclass/attributes/oc_test_schema.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/controls/ldap_control_vlv.h"

namespace {

using qx::test::CtxOf;
using qx::test::FakeUser;
using qx::test::OcTestClass;

struct Installed {
    Installed() { InstallOcFramework(); }
} g_installed;

class AccessTest : public ::testing::Test {
  protected:
    void SetUp() override { SetOcBoundUserResolver(&qx::test::FakeResolver); }
    void TearDown() override { SetOcBoundUserResolver(nullptr); }
};

enum Who { kNoUser, kAdmin, kOther, kSpecial, kSpecialElsewhere, kExpired, kExpiredAdmin };

CQXbeCtxt* Requester(Who who, FakeUser& u, int class_index) {
    switch (who) {
        case kNoUser:
            return nullptr;
        case kAdmin:
            u.admin = true;
            break;
        case kOther:
            break;
        case kSpecial:
            u.special = true, u.special_class = class_index;
            break;
        case kSpecialElsewhere:
            u.special = true, u.special_class = class_index + 1;
            break;
        case kExpired:
            u.expired = true;
            break;
        case kExpiredAdmin:
            u.expired = u.admin = true;
            break;
    }
    return CtxOf(&u);
}

// Test classes carry rights 08F9: no user modify+search, admins all, others search.
TEST_F(AccessTest, ObjectClassAccessByRequester) {
    struct Case {
        const char* name;
        Who who;
        int index;
        int op;
        bool want;
    } cases[] = {
        {"no user search", kNoUser, 3, kOcOpSearch, true},
        {"no user modify", kNoUser, 3, kOcOpModify, true},
        {"no user add", kNoUser, 3, kOcOpAdd, false},
        {"admin add", kAdmin, 3, kOcOpAdd, true},
        {"admin delete", kAdmin, 3, kOcOpDelete, true},
        {"other search", kOther, 3, kOcOpSearch, true},
        {"other modify", kOther, 3, kOcOpModify, false},
        {"special app class", kSpecial, 3, kOcOpAdd, true},
        {"special app of another class", kSpecialElsewhere, 3, kOcOpAdd, false},
        {"expired add", kExpiredAdmin, 3, kOcOpAdd, false},
        {"expired delete", kExpiredAdmin, 23, kOcOpDelete, false},
        {"expired modify elsewhere", kExpiredAdmin, 3, kOcOpModify, false},
        {"expired modify of the user class", kExpiredAdmin, 23, kOcOpModify, true},
        {"expired modify still masked", kExpired, 23, kOcOpModify, false},
        {"expired search", kExpired, 3, kOcOpSearch, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUser u;
        CQXbeCtxt* ctx = Requester(c.who, u, c.index);
        EXPECT_EQ(CQXBeOcDefault::CheckObjectClassAccess(c.op, OcTestClass(c.index), ctx), c.want);
    }
}

TEST_F(AccessTest, AttributeAccessByRequester) {
    const tSchemaMapClass* user = OcTestClass(23);
    const tSchemaMapAttr* psswd = user->FindAttribute("usermailboxpsswd");
    const tSchemaMapAttr* cn = user->FindAttribute("cn");
    const tSchemaMapAttr* cosid = user->FindAttribute("cosid");  // rights 0001
    const tSchemaMapAttr* inherited = OcTestClass(24)->FindAttribute("usermailboxnum");
    ASSERT_TRUE(psswd && cn && cosid && inherited);
    struct Case {
        const char* name;
        Who who;
        const tSchemaMapAttr* attr;
        int index;
        int op;
        bool want;
    } cases[] = {
        {"no user modify", kNoUser, cn, 23, kOcOpModify, true},
        {"no user add", kNoUser, cn, 23, kOcOpAdd, false},
        {"no user masks of the attribute", kNoUser, cosid, 23, kOcOpSearch, false},
        {"admin add", kAdmin, cn, 23, kOcOpAdd, true},
        {"admin masked out", kAdmin, cosid, 23, kOcOpAdd, false},
        {"other search", kOther, cn, 23, kOcOpSearch, true},
        {"other modify", kOther, cn, 23, kOcOpModify, false},
        {"special", kSpecial, cn, 23, kOcOpDelete, true},
        {"expired modify of the password", kExpiredAdmin, psswd, 23, kOcOpModify, true},
        {"expired modify of another attribute", kExpiredAdmin, cn, 23, kOcOpModify, false},
        {"expired search", kExpired, cn, 23, kOcOpSearch, true},
        {"another class's attribute searched", kAdmin, inherited, 24, kOcOpSearch, true},
        {"another class's attribute modified", kAdmin, inherited, 24, kOcOpModify, false},
        {"another class's attribute added, no user", kNoUser, inherited, 24, kOcOpAdd, false},
    };
    auto h =
        std::unique_ptr<CQXBeOcInterface>(CQXBeOcFactory(OcTestClass(3), qx::test::OcTestMap(), nullptr));
    auto* base = dynamic_cast<CQXBeOcDefault*>(h.get());
    ASSERT_NE(base, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUser u;
        CQXbeCtxt* ctx = Requester(c.who, u, c.index);
        EXPECT_EQ(base->CheckAttribAccess(c.op, c.attr, OcTestClass(c.index), ctx), c.want);
    }
}

TEST(ResultMaps, MapResultCodeTable) {
    struct Case {
        long code;
        int want;
        bool warns;
    } cases[] = {
        {0, 0, false},      {54730, 21, false}, {54731, 1, true},   {54733, 21, false}, {54734, 1, true},
        {54736, 21, false}, {54740, 21, false}, {54741, 20, false}, {54742, 20, false}, {54743, 50, false},
        {54745, 50, false}, {54746, 21, false}, {54747, 6, false},  {54750, 1, true},   {54776, 1, true},
        {60600, 19, false}, {60601, 68, false}, {60602, 19, false}, {60604, 19, false}, {60605, 65, false},
        {60606, 19, false}, {60607, 1, false},  {60608, 1, false},  {60609, 19, false}, {60610, 1, false},
        {60611, 1, false},  {60612, 1, true},   {60613, 19, false}, {60621, 19, false}, {60622, 68, false},
        {60623, 19, false}, {60649, 19, false}, {60650, 1, false},  {60651, 50, false}, {60655, 50, false},
        {60656, 52, false}, {60658, 52, false}, {60659, 19, false}, {60660, 19, false}, {60664, 1, false},
        {60670, 1, false},  {60672, 1, false},  {60680, 1, false},  {60689, 1, false},  {60696, 32, false},
        {60698, 19, false}, {60720, 21, false}, {60721, 21, false}, {60736, 19, false}, {60737, 32, false},
        {60738, 1, true},   {60873, 1, true},   {-1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        qx::test::TraceCapture trace;
        EXPECT_EQ(CQXBeOcDefault::MapResultCode(c.code), c.want);
        QXldpTrace_LogStored();  // the warning mask lies above every debug level: it is held back
        EXPECT_EQ(trace.Has("Warning: Unknown validation code translated to operations error"), c.warns);
    }
}

TEST(ResultMaps, MapValidationCodeTable) {
    struct Case {
        int op;
        long code;
        int want;
    } cases[] = {
        {2, 60690, 53}, {8, 60690, 53}, {4, 60690, 19}, {1, 60690, 19}, {1, 60691, 1},  {8, 60692, 1},
        {2, 60692, 1},  {1, 60692, 21}, {4, 60692, 21}, {4, 60693, 1},  {4, 60694, 1},  {4, 60695, 68},
        {1, 60695, 53}, {2, 60696, 32}, {1, 60697, 65}, {4, 60697, 65}, {2, 60697, 53}, {8, 60697, 53},
        {4, 0, 0},      {4, 60601, 68}, {1, 60605, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + "/" + std::to_string(c.code));
        EXPECT_EQ(CQXBeOcDefault::MapValidationCode(c.op, c.code), c.want);
    }
}

std::time_t g_now = 1000;
std::time_t FakeClock() {
    return g_now;
}
std::vector<int> g_sleeps;
void FakeSleep(int ms) {
    g_sleeps.push_back(ms);
}
int g_server = 1;
int FakeIsServer() {
    return g_server;
}

class LimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetOcClock(&FakeClock);
        SetOcSleep(&FakeSleep);
        SetOcIsServer(&FakeIsServer);
        g_now = 1000;
        g_sleeps.clear();
        g_server = 1;
        h_.reset(CQXBeOcFactory(OcTestClass(26), qx::test::OcTestMap(), nullptr));
        base_ = dynamic_cast<CQXBeOcDefault*>(h_.get());
        ASSERT_NE(base_, nullptr);
    }
    void TearDown() override {
        SetOcClock(nullptr);
        SetOcSleep(nullptr);
        SetOcIsServer(nullptr);
    }
    // Sends up to "rows" entries; returns the code that ended it and the count sent.
    std::pair<int, int> Run(int rows) {
        for (int i = 1; i <= rows; ++i) {
            int rc = base_->CheckLimits(nullptr);
            if (rc != 0) return {rc, i};
        }
        return {0, rows};
    }
    std::unique_ptr<CQXBeOcInterface> h_;
    CQXBeOcDefault* base_ = nullptr;
};

TEST_F(LimitsTest, SizeAndTimeLimits) {
    struct Case {
        const char* name;
        int size;
        int time;
        std::time_t clock_step;
        int rows;
        int want_rc;
        int want_sent;
    } cases[] = {
        {"size 3 over five rows", 3, -1, 0, 5, 4, 3},
        {"no size limit", -1, -1, 0, 5, 0, 5},
        {"no time limit, moved clock", -1, -1, 1000, 5, 0, 5},
        {"time 0, clock still", -1, 0, 0, 5, 0, 5},
        {"time 0, clock moved", -1, 0, 1, 5, 3, 1},
        {"time 10, clock at the deadline", -1, 10, 10, 5, 0, 5},
        {"time 10, clock past it", -1, 10, 11, 5, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_now = 1000;
        base_->SetLimitsAt(1000, c.size, c.time);
        g_now += c.clock_step;
        auto [rc, sent] = Run(c.rows);
        EXPECT_EQ(rc, c.want_rc);
        EXPECT_EQ(sent, c.want_sent);
    }
}

TEST_F(LimitsTest, ThrottlePausesAfterEveryTwentiethRow) {
    base_->SetLimitsAt(1000, -1, -1);
    Run(60);
    EXPECT_EQ(g_sleeps, (std::vector<int>{10, 10, 10}));
    g_sleeps.clear();
    g_server = 0;
    base_->SetLimitsAt(1000, -1, -1);
    Run(45);
    EXPECT_EQ(g_sleeps, (std::vector<int>{0, 0}));  // in-process: a yield only
    g_sleeps.clear();
    base_->SetLimitsAt(1000, -1, -1);
    Run(19);
    EXPECT_TRUE(g_sleeps.empty());
}

TEST(OperationBase, CheckControlRefusesOnlyACriticalVirtualListView) {
    auto critical = CQXldpCtrlVlvReq::CreateByOffset(nullptr, 1, 0, 10, 1, 0);
    auto plain = CQXldpCtrlVlvReq::CreateByOffset(nullptr, 0, 0, 10, 1, 0);
    ASSERT_TRUE(critical && plain);
    EXPECT_EQ(CQXBeOcDefault::CheckControl(critical.get(), nullptr, nullptr), 12);
    EXPECT_EQ(CQXBeOcDefault::CheckControl(plain.get(), nullptr, nullptr), 0);
    EXPECT_EQ(CQXBeOcDefault::CheckControl(nullptr, nullptr, nullptr), 0);
}

TEST(OperationBase, DefaultOperationsTraceAndAnswer53) {
    qx::test::TraceCapture trace;
    CQXBeOcPlaceholder h;
    h.Init(OcTestClass(3), qx::test::OcTestMap(), nullptr);
    EXPECT_EQ(h.Add(nullptr, nullptr, nullptr, nullptr, 0), 53);
    EXPECT_EQ(h.Delete(nullptr, nullptr, nullptr, nullptr, 0), 53);
    EXPECT_TRUE(trace.Has("Add: Function not implemented"));
    EXPECT_TRUE(trace.Has("Delete: Function not implemented"));
    EXPECT_TRUE(h.IsSearchEnabled());
}

}  // namespace
