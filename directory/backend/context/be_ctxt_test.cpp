// The context pool against a fake shared registry and a test clock: lookups,
// adds, the master context, releases and the auditing of idle contexts.
#include "directory/backend/context/be_ctxt.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "directory/backend/context/usr_proxy.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "tests/support/temp_root.h"

namespace {

std::time_t g_now = 1'000'000;
std::time_t TestClock() {
    return g_now;
}

// The shared registry in memory, with a slot limit and call counts.
class FakeRegistry : public CtxtIdRegistry {
  public:
    std::size_t limit = 100;
    std::map<std::string, bool> ids;  // id -> reserved-mailbox flag
    std::time_t audited = 0;
    int lookups = 0;
    int AddCtxtID(const char* id, bool reserved, int) override {
        if (ids.size() >= limit) return 0;
        ids[id] = reserved;
        return static_cast<int>(ids.size());
    }
    bool GetCtxtID(const char* id) override {
        ++lookups;
        return ids.count(id) != 0;
    }
    void DeleteCtxtID(const char* id) override { ids.erase(id); }
    std::time_t GetCtxtLastAuditingTime() override { return audited; }
    void SetCtxtLastAuditingTime(std::time_t when) override { audited = when; }
};

CtxtRef Make(const char* id = nullptr, bool busy = false, bool scoped = true) {
    return std::make_shared<CQXbeCtxt>(scoped, id, busy);
}

class ContextPool : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = 1'000'000;
        reg_.audited = g_now;  // no auditing until a test moves the clock
    }
    qx::testing::TempRoot root_;
    FakeRegistry reg_;
};

TEST_F(ContextPool, FreshIdsAreDistinctPositiveDecimalNumbers) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        CtxtRef c = Make();
        ASSERT_FALSE(c->GetId().empty());
        EXPECT_EQ(c->GetId().find_first_not_of("0123456789"), std::string::npos) << c->GetId();
        long long n = std::stoll(c->GetId());
        EXPECT_GT(n, 0);
        EXPECT_LE(n, 0x7FFFFFFFLL);
        seen.insert(c->GetId());
    }
    // Random ids, not a counter: 200 draws from 2^31 do not collide, and they do not run in sequence.
    EXPECT_EQ(seen.size(), 200u);
    int steps = 0;
    for (auto it = seen.begin(); std::next(it) != seen.end(); ++it)
        if (std::stoll(*std::next(it)) - std::stoll(*it) == 1) ++steps;
    EXPECT_LT(steps, 5);
}

// A connection that ends without an unbind gives back the context its bind made,
// and nothing else: another connection's, one made to outlive its connection, a
// busy one and an unknown id stay.
TEST_F(ContextPool, AnEndedConnectionReleasesOnlyTheContextItMade) {
    CQXbeCtxtPool pool(&reg_, &TestClock);
    struct Case {
        const char* name;
        bool scoped;
        int owner;  // the connection that made it; -1: none recorded
        int ended;  // the connection that ended
        bool released;
    };
    const Case cases[] = {
        {"its own", true, 5, 5, true},
        {"another connection's", true, 6, 5, false},
        {"made to outlive its connection", false, 5, 5, false},
        {"no maker recorded", true, -1, -1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = std::to_string(300 + n++);
        CtxtRef ctx = Make(id.c_str(), false, c.scoped);
        ctx->SetOwnerConnection(c.owner);
        ASSERT_TRUE(pool.AddCtxt(ctx, false));
        EXPECT_EQ(pool.ReleaseConnectionCtxt(id, c.ended), c.released);
        EXPECT_EQ(reg_.ids.count(id), c.released ? 0u : 1u);
        EXPECT_EQ(pool.GetCtxt(id) == nullptr, c.released);
    }
    EXPECT_FALSE(pool.ReleaseConnectionCtxt("999", 5)) << "an unknown id";
    CtxtRef master = Make("7", true);  // busy: the in-process client's for the process's life
    master->SetOwnerConnection(5);
    ASSERT_TRUE(pool.AddCtxt(master, false));
    EXPECT_FALSE(pool.ReleaseConnectionCtxt("7", 5));
    EXPECT_EQ(pool.GetCtxt("7"), master);
}

TEST_F(ContextPool, LookupInAnEmptyPoolAsksNoRegistryAndFindsNone) {
    CQXbeCtxtPool pool(&reg_, &TestClock);
    reg_.ids["42"] = false;
    EXPECT_EQ(pool.GetCtxt("42"), nullptr);
    EXPECT_EQ(reg_.lookups, 0);
}

TEST_F(ContextPool, AddedContextsAreRegisteredFoundAndReleased) {
    CQXbeCtxtPool pool(&reg_, &TestClock);
    CtxtRef a = Make("100");
    ASSERT_TRUE(pool.AddCtxt(a, true));
    EXPECT_TRUE(reg_.ids.at("100"));
    EXPECT_EQ(a->GetLastAccessTime(), g_now);
    g_now += 50;
    EXPECT_EQ(pool.GetCtxt("100"), a);
    EXPECT_EQ(a->GetLastAccessTime(), g_now);
    EXPECT_EQ(pool.GetCtxt("101"), nullptr);

    reg_.ids["999"] = false;
    pool.ReleaseCtxt("999");  // not this pool's: the registry keeps it
    EXPECT_EQ(reg_.ids.count("999"), 1u);
    pool.ReleaseCtxt("100");
    EXPECT_EQ(reg_.ids.count("100"), 0u);
    EXPECT_EQ(pool.GetCtxt("100"), nullptr);
}

TEST_F(ContextPool, AnIdOfAnotherProcessNeverYieldsAnotherUsersContext) {
    CQXbeCtxtPool pool(&reg_, &TestClock);
    CtxtRef user = Make("100");
    ASSERT_TRUE(pool.AddCtxt(user, false));
    reg_.ids["555"] = false;  // registered by another process
    EXPECT_EQ(pool.GetCtxt("555"), nullptr);

    CtxtRef master = Make("7", true);
    ASSERT_TRUE(pool.AddCtxt(master, false));
    EXPECT_EQ(pool.GetCtxt("555"), master);
    EXPECT_EQ(pool.GetCtxt("556"), nullptr);  // nobody's id
}

TEST_F(ContextPool, OnlyTheFirstBusyContextIsKeptAndItIsNeverRegistered) {
    CQXbeCtxtPool pool(&reg_, &TestClock);
    CtxtRef first = Make("7", true);
    ASSERT_TRUE(pool.AddCtxt(first, false));
    CtxtRef second = Make("7", true);
    CtxtRef second_copy = second;
    ASSERT_TRUE(pool.AddCtxt(second, false));
    EXPECT_EQ(second, first);
    EXPECT_EQ(pool.Size(), 1u);
    EXPECT_TRUE(reg_.ids.empty());
    pool.ReleaseCtxt("7");  // the master context stays for the process's life
    EXPECT_EQ(pool.GetCtxt("7"), first);
}

TEST_F(ContextPool, AFullRegistryRefusesTheContextAndAuditsOnlyAfter420Seconds) {
    reg_.limit = 1;
    CQXbeCtxtPool pool(&reg_, &TestClock);
    CtxtRef old = Make("1");
    ASSERT_TRUE(pool.AddCtxt(old, false));
    g_now += 8000;  // "1" is idle beyond the limit now
    reg_.audited = g_now - 419;
    CtxtRef refused = Make("2");
    EXPECT_FALSE(pool.AddCtxt(refused, false));
    EXPECT_EQ(pool.Size(), 1u);  // no auditing yet
    EXPECT_EQ(reg_.ids.count("2"), 0u);
    reg_.audited = g_now - 420;
    EXPECT_FALSE(pool.AddCtxt(refused, false));
    EXPECT_EQ(pool.Size(), 0u);  // the idle one went, the refused one never entered
    EXPECT_EQ(reg_.audited, g_now);
    EXPECT_TRUE(reg_.ids.empty());
    EXPECT_EQ(refused.use_count(), 1);
}

TEST_F(ContextPool, AuditingDropsIdleContextsButKeepsBusyRecentAndLookedUpOnes) {
    CQXbeCtxtPool pool(&reg_, &TestClock);
    CtxtRef idle = Make("1"), recent = Make("2"), looked_up = Make("3"), busy = Make("4", true);
    for (CtxtRef* c : {&idle, &recent, &looked_up, &busy}) ASSERT_TRUE(pool.AddCtxt(*c, false));
    g_now += 7201;
    recent->SetLastAccessTime(g_now - 7200);  // exactly at the limit: stays
    reg_.audited = g_now - 14399;
    EXPECT_EQ(pool.GetCtxt("3"), looked_up);  // no auditing before 14400 s
    EXPECT_EQ(pool.Size(), 4u);
    looked_up->SetLastAccessTime(0);
    reg_.audited = g_now - 14400;
    EXPECT_EQ(pool.GetCtxt("3"), looked_up);
    EXPECT_EQ(pool.Size(), 3u);
    EXPECT_EQ(pool.GetCtxt("1"), nullptr);
    EXPECT_EQ(reg_.ids.count("1"), 0u);
    EXPECT_EQ(reg_.audited, g_now);
    EXPECT_EQ(pool.GetCtxt("2"), recent);
    EXPECT_EQ(pool.GetCtxt("4"), busy);
}

TEST_F(ContextPool, AReleasedContextLivesOnWhileARequestHoldsIt) {
    CQXbeCtxtPool pool(&reg_, &TestClock);
    CtxtRef c = Make("9");
    c->SetUserProxy(new CQXbeUsrProxy(u"", u"", u"", false, 0, true, nullptr, u"127.0.0.1"));
    ASSERT_TRUE(pool.AddCtxt(c, false));
    CtxtRef held = pool.GetCtxt("9");
    c.reset();
    pool.ReleaseCtxt("9");
    ASSERT_NE(held->GetUserProxy(), nullptr);
    EXPECT_TRUE(held->GetUserProxy()->IsAdministrator());
    EXPECT_EQ(held.use_count(), 1);
}

TEST_F(ContextPool, DestructionUnregistersAllButTheBusyContext) {
    {
        CQXbeCtxtPool pool(&reg_, &TestClock);
        CtxtRef a = Make("1"), m = Make("7", true);
        ASSERT_TRUE(pool.AddCtxt(a, false));
        ASSERT_TRUE(pool.AddCtxt(m, false));
        reg_.ids["7"] = false;  // as the in-process library would have it
    }
    EXPECT_EQ(reg_.ids.count("1"), 0u);
    EXPECT_EQ(reg_.ids.count("7"), 1u);
}

TEST_F(ContextPool, TheSharedRegistryTakesTheIdsOfTheDefaultPool) {
    CQXbeCtxtPool pool;
    CtxtRef c = Make();
    ASSERT_TRUE(pool.AddCtxt(c, false));
    EXPECT_TRUE(GetCtxtID(c->GetId().c_str()));
    pool.ReleaseCtxt(c->GetId());
    EXPECT_FALSE(GetCtxtID(c->GetId().c_str()));
}

}  // namespace
