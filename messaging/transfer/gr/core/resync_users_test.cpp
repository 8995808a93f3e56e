// Manual resynchronisation of user sets against the recording directory:
// limits, paging, cancel, logged-in users and the count's argument.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/core/qxmta_gr_resync.h"
#include "messaging/transfer/transfer_fixture.h"

namespace {

using qx::transfer::testing::FakeDirClient;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;

std::u16string Id(int i) {
    std::u16string hex = qx::text::FromUtf8(std::to_string(i));
    return std::u16string(32 - hex.size(), u'0') + hex;
}

class ResyncUsersTest : public ::testing::Test {
  protected:
    explicit ResyncUsersTest(int users = 5) : scope_(&dir_) {
        dir_.apply = true;
        // Mailbox ids 10, 20, ... in reverse order of adding: the search sorts.
        for (int i = users; i >= 1; --i) AddUser(i, u"GR");
        dir_.Add({{u"objectclass", {u"QUORVANEUSER"}},
                  {u"userid", {Id(99)}},
                  {u"mailboxid", {u"990"}},
                  {u"usergroup", {u"other"}}});
    }
    void AddUser(int i, const std::u16string& group) {
        dir_.Add({{u"objectclass", {u"QUORVANEUSER"}},
                  {u"userid", {Id(i)}},
                  {u"mailboxid", {qx::text::FromUtf8(std::to_string(10 * i))}},
                  {u"usergroup", {group}},
                  {u"usermanualresyncstatus", {u"0"}}});
    }
    std::vector<std::u16string> Marked(const std::u16string& value) {
        std::vector<std::u16string> out;
        for (const auto& e : dir_.entries)
            if (const auto* v = e.Find(u"usermanualresyncstatus"); v && v->front() == value)
                out.push_back(e.Find(u"userid")->front());
        return out;
    }
    MonitoredRoot root_;
    FakeDirectory dir_;
    FakeDirectoryScope scope_;
};

TEST_F(ResyncUsersTest, LimitsStopTheCollectionAndSay65535WhenMoreMatched) {
    struct Case {
        const char* what;
        bool has_limit;
        std::uint16_t limit;
        std::size_t marked;
        std::uint16_t after;
    } cases[] = {
        {"no limit", false, 0, 5, 0},  {"0", true, 0, 0, 65535},     {"65535", true, 65535, 0, 65535},
        {"3 of 5", true, 3, 3, 65535}, {"exactly 5", true, 5, 5, 0}, {"more than there are", true, 9, 5, 4},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint16_t limit = c.limit;
        std::int32_t status = 100 + round++;
        std::u16string value = qx::text::FromUtf8(std::to_string(status));
        EXPECT_EQ(QXmta_SetUserManualResyncStatus(u"(usergroup=GR)", nullptr, status,
                                                  c.has_limit ? &limit : nullptr),
                  0u);
        if (c.has_limit) EXPECT_EQ(limit, c.after);
        auto marked = Marked(value);
        std::sort(marked.begin(), marked.end());
        ASSERT_EQ(marked.size(), c.marked);
        for (std::size_t i = 0; i < marked.size(); ++i) EXPECT_EQ(marked[i], Id(static_cast<int>(i) + 1));
    }
    EXPECT_EQ(dir_.filters.front(), u"(&(objectclass=QUORVANEUSER)(usergroup=GR)(mailboxid>=0))");
}

class ThreeUsersTest : public ResyncUsersTest {
  protected:
    ThreeUsersTest() : ResyncUsersTest(3) {}
};

TEST_F(ThreeUsersTest, ALimitOfExactlyTheMatchingUsersEndsAtZero) {
    std::uint16_t limit = 3;
    EXPECT_EQ(QXmta_SetUserManualResyncStatus(u"(usergroup=GR)", nullptr, 7, &limit), 0u);
    EXPECT_EQ(limit, 0u);
    EXPECT_EQ(Marked(u"7").size(), 3u);
}

TEST_F(ResyncUsersTest, UsersBeyondOnePageAreAllFound) {
    for (int i = 6; i <= 450; ++i) AddUser(i, u"GR");
    std::uint32_t count = 0;
    EXPECT_EQ(QXmta_CountUsers(u"(usergroup=GR)", &count), 0u);
    EXPECT_EQ(count, 450u);
    ASSERT_EQ(dir_.filters.size(), 3u) << "pages of 200";
    EXPECT_EQ(dir_.filters[1], u"(&(objectclass=QUORVANEUSER)(usergroup=GR)(mailboxid>=2001))");
    EXPECT_EQ(QXmta_CountUsers(u"(usergroup=other)", &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(QXmta_CountUsers(u"(usergroup=GR)", nullptr), 54151u);
}

int g_cancel_calls = 0;
int CancelAtOnce() {
    ++g_cancel_calls;
    return 1;
}
int CancelAtThird() {
    return ++g_cancel_calls == 3 ? 1 : 0;
}

TEST_F(ResyncUsersTest, ACancelStopsBeforeTheNextUser) {
    g_cancel_calls = 0;
    EXPECT_EQ(QXmta_SetUserManualResyncStatus(u"(usergroup=GR)", &CancelAtOnce, 9, nullptr), 54194u);
    EXPECT_EQ(g_cancel_calls, 1);
    EXPECT_TRUE(Marked(u"9").empty());
    EXPECT_EQ(QXmta_DeleteUsers(u"(usergroup=GR)", &CancelAtOnce), 54194u);
    EXPECT_TRUE(dir_.deletes.empty());
    g_cancel_calls = 0;
    EXPECT_EQ(QXmta_DeleteUsers(u"(usergroup=GR)", &CancelAtThird), 54194u);
    EXPECT_EQ(dir_.deletes, (std::vector<std::u16string>{u"userid=" + Id(1), u"userid=" + Id(2)}));
}

// The fake, with user 2 logged in and user 4's delete failing otherwise when asked.
struct LoggedInUser : FakeDirClient {
    using FakeDirClient::FakeDirClient;
    unsigned Delete(const std::u16string& name, int flag) override {
        if (name == u"userid=" + Id(2)) return 60664;
        if (fail_fourth && name == u"userid=" + Id(4)) return 80;
        return FakeDirClient::Delete(name, flag);
    }
    unsigned Update(const std::u16string& name, const std::vector<std::u16string>& a,
                    const std::vector<std::vector<std::u16string>>& v, int flag) override {
        if (name == u"userid=" + Id(2)) return 60696;  // gone meanwhile
        if (name == u"userid=" + Id(3)) return 80;
        return FakeDirClient::Update(name, a, v, flag);
    }
    static inline bool fail_fourth = false;
};

TEST_F(ResyncUsersTest, ALoggedInUserIsSkippedAndAnotherFailureStopsTheDeletion) {
    qx::transfer::SetDirClientFactory([]() -> std::unique_ptr<qx::transfer::DirClient> {
        return std::make_unique<LoggedInUser>(qx::transfer::testing::CurrentFakeDirectory());
    });
    EXPECT_EQ(QXmta_DeleteUsers(u"(usergroup=GR)", nullptr), 0u);
    std::vector<std::u16string> left;
    for (const auto& e : dir_.entries) left.push_back(e.Find(u"userid")->front());
    EXPECT_EQ(left, (std::vector<std::u16string>{Id(2), Id(99)}));
    auto events = root_.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("User is logged in and could not be deleted, rc=0, unknown(user ID: " +
                             qx::text::ToUtf8(Id(2)) + ")"),
              std::string::npos)
        << events[0];

    for (int i : {1, 3, 4, 5}) AddUser(i, u"GR");
    LoggedInUser::fail_fourth = true;
    EXPECT_EQ(QXmta_DeleteUsers(u"(usergroup=GR)", nullptr), 54166u);
    LoggedInUser::fail_fourth = false;
    left.clear();
    for (const auto& e : dir_.entries) left.push_back(e.Find(u"userid")->front());
    EXPECT_EQ(left, (std::vector<std::u16string>{Id(2), Id(99), Id(4), Id(5)})) << "stopped at the fourth";
}

TEST_F(ResyncUsersTest, FailedUpdatesAreCountedButDoNotChangeTheResult) {
    qx::transfer::SetDirClientFactory([]() -> std::unique_ptr<qx::transfer::DirClient> {
        return std::make_unique<LoggedInUser>(qx::transfer::testing::CurrentFakeDirectory());
    });
    EXPECT_EQ(QXmta_SetUserManualResyncStatus(u"(usergroup=GR)", nullptr, -2, nullptr), 0u);
    auto marked = Marked(u"-2");
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, (std::vector<std::u16string>{Id(1), Id(4), Id(5)}));
    auto events = root_.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("sev=33 value=80"), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("Number of invalid operations with users: 1 of 5"), std::string::npos)
        << events[0];
}

TEST_F(ResyncUsersTest, AFailedSearchOrConnectionGives54166) {
    dir_.search_status = 81;
    std::uint32_t count = 7;
    EXPECT_EQ(QXmta_CountUsers(u"(usergroup=GR)", &count), 54166u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QXmta_DeleteUsers(u"(usergroup=GR)", nullptr), 54166u);
    dir_.search_status = 0;
    dir_.connect_status = 91;
    EXPECT_EQ(QXmta_SetUserManualResyncStatus(u"(usergroup=GR)", nullptr, 1, nullptr), 54166u);
    EXPECT_TRUE(dir_.deletes.empty());
    EXPECT_TRUE(dir_.updates.empty());
    // A fragment so long that the filter would not fit.
    dir_.connect_status = 0;
    std::u16string huge = u"(usergroup=" + std::u16string(1100, u'x') + u")";
    EXPECT_EQ(QXmta_CountUsers(huge.c_str(), &count), 54166u);
}

}  // namespace
