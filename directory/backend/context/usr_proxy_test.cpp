// The bound-user proxy: plain fields, the logical client's fixed values, the
// three lazily read parts, read once and shared by concurrent first callers.
#include "directory/backend/context/usr_proxy.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "directory/backend/context/context_test_root.h"

namespace {

using qx::context::testing::RootFixture;

// These tests run the proxy against a prepared database and compare its answers with known rows.
// SetUp gives the seeded user and its class of service values that differ from the defaults, and
// empties the two special-user tables so that a test sees just the applications it inserts. Seed
// makes a proxy over those rows; the rows are read when a getter first asks, so row changes made
// before that call count and later ones do not.
class UsrProxy : public RootFixture {
  protected:
    void SetUp() override {
        // The base set-up goes first because the updates below change rows that must already be
        // there.
        RootFixture::SetUp();
        Exec(
            "UPDATE QXMBoxUser SET FirstName = 'Ada', MiddleName = 'B', LastName = 'Tester', UserType = 3 "
            "WHERE MailboxNum = '1000'");
        Exec("UPDATE QXCOS SET SDLAddressEnabled = 1, BroadcastCap = 4 WHERE CosID = 1");
        Exec("DELETE FROM QXQVMSpecialUser; DELETE FROM QXQVMAppObjectMap;");
    }
    // The proxy holds once-flags and an atomic, so it can be neither copied nor moved. Returning
    // it works because the object is built straight in the caller's variable.
    CQXbeUsrProxy Seed() {
        return CQXbeUsrProxy(SeedUserId(), u"1000", u"1", false, 1000, false, sql_.get(), u"127.0.0.1",
                             u"10.0.0.9");
    }
};

TEST_F(UsrProxy, TheLogicalClientAnswersFixedValuesWithoutTheDatabase) {
    // The getters asked on this proxy need just the user's properties, which an empty user id
    // fills with fixed values, so the null connection is not used.
    CQXbeUsrProxy logical(u"", u"", u"", false, 0, true, nullptr, u"127.0.0.1");
    EXPECT_EQ(logical.GetUserType(), 0);
    EXPECT_EQ(logical.GetSurname(), u"Logical Administrator");
    EXPECT_EQ(logical.GetCosId(), u"5");
    EXPECT_EQ(logical.GetCustId(), u"1");
    EXPECT_TRUE(logical.GetGivenName().empty());
    EXPECT_TRUE(logical.IsAdministrator());
    // Its class of service is read for cos id "5", which this database lacks.
    CQXbeUsrProxy with_db(u"", u"", u"", false, 0, true, sql_.get(), u"127.0.0.1");
    EXPECT_FALSE(with_db.IsSDLAddressEnabled());
    EXPECT_EQ(with_db.GetBroadcastCap(), 0);
}

TEST_F(UsrProxy, ReadsTheUserAndItsClassOfServiceOnceOnFirstUse) {
    CQXbeUsrProxy user = Seed();
    EXPECT_EQ(user.GetClientAddress(), u"127.0.0.1");
    EXPECT_EQ(user.GetClaimedAddress(), u"10.0.0.9");
    EXPECT_TRUE(user.IsSDLAddressEnabled());  // class of service first: the user's part comes too
    EXPECT_EQ(user.GetBroadcastCap(), 4);
    EXPECT_EQ(user.GetGivenName(), u"Ada");
    EXPECT_EQ(user.GetMiddleName(), u"B");
    EXPECT_EQ(user.GetSurname(), u"Tester");
    EXPECT_EQ(user.GetCosId(), u"1");
    EXPECT_EQ(user.GetCustId(), u"1");
    EXPECT_EQ(user.GetUserType(), 3);
    EXPECT_EQ(user.GetUsrProp().mailbox_id, 1000u);
    Exec("UPDATE QXMBoxUser SET LastName = 'Changed' WHERE MailboxNum = '1000'");
    Exec("UPDATE QXCOS SET BroadcastCap = 9 WHERE CosID = 1");
    // The rows now say 'Changed' and 9, so the old answers show that both parts were kept and not
    // read again.
    EXPECT_EQ(user.GetSurname(), u"Tester");
    EXPECT_EQ(user.GetBroadcastCap(), 4);
    EXPECT_EQ(&user.GetUsrProp(), &user.GetUsrProp());
}

TEST_F(UsrProxy, AUserWithoutARowKeepsEmptyProperties) {
    // The missing row leaves the cos id empty, and the class of service looked up with that empty
    // id keeps its defaults too.
    CQXbeUsrProxy ghost(u"0123456789ABCDEF0123456789ABCDEF", u"", u"1", false, 77, false, sql_.get(), u"");
    EXPECT_EQ(ghost.GetUserType(), 0);
    EXPECT_TRUE(ghost.GetSurname().empty());
    EXPECT_TRUE(ghost.GetCosId().empty());
    EXPECT_FALSE(ghost.IsSDLAddressEnabled());
    EXPECT_FALSE(ghost.HasSpecialApps());
    EXPECT_FALSE(ghost.IsSpecialAppClass(23));
}

TEST_F(UsrProxy, SpecialApplicationsListTheClassesOfTheUsersApplications) {
    // Application 5 links mailbox 1000 to classes 23 and 98, while application 6 links mailbox
    // 2000 to class 30. The rows go in before the first getter call, because the class list is
    // read once.
    Exec(
        "INSERT INTO QXQVMSpecialUser (QVMAppId, MailboxID) VALUES (5, 1000), (6, 2000);"
        "INSERT INTO QXQVMAppObjectMap (QVMAppId, ObjectClassId) VALUES (5, 23), (5, 98), (6, 30);");
    CQXbeUsrProxy user = Seed();
    EXPECT_TRUE(user.HasSpecialApps());
    EXPECT_TRUE(user.IsSpecialAppClass(23));
    EXPECT_TRUE(user.IsSpecialAppClass(98));
    EXPECT_FALSE(user.IsSpecialAppClass(30));  // another user's application
    const OcBoundUser& seen = user;            // what the access checks read
    EXPECT_TRUE(seen.IsSpecialAppClass(98));
    EXPECT_FALSE(seen.IsPasswordExpired());
}

TEST_F(UsrProxy, ConcurrentFirstCallersShareOnePart) {
    CQXbeUsrProxy user = Seed();
    constexpr int kThreads = 8;
    // Each thread writes its own element, so the vector needs no lock.
    std::vector<const CQXbeCosProp*> seen(kThreads);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { seen[i] = &user.GetCosProp(); });
    // Joining first makes the stored pointers visible here and keeps the proxy alive until the
    // last thread is done.
    for (auto& t : threads) t.join();
    for (const CQXbeCosProp* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
