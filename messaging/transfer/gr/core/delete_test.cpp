// The GR user lookups and the GR deletion against the recording directory
// and the recording login query of the notification server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/core/gr_lookups.h"
#include "messaging/transfer/gr/core/qxmta_gr_delete.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/ns/qxns.h"

namespace {

using qx::transfer::testing::FakeDirClient;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;
namespace gr = qx::transfer::gr;

const std::u16string kUserHex = u"0102030405060708090A0B0C0D0E0F10";

QXns_tUserId UserBytes() {
    QXns_tUserId id{};
    for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i + 1);
    return id;
}

// The user 1000 at location 1 (mailbox id 77) with its objects of every class.
void AddUser(FakeDirectory* dir, const std::u16string& mailbox = u"1000",
             const std::u16string& user = kUserHex, const std::u16string& type = u"8",
             const std::u16string& timestamp = u"0500000000000000") {
    dir->Add({{u"objectclass", {u"QUORVANEUSER"}},
              {u"userid", {user}},
              {u"mailboxid", {u"77"}},
              {u"usermailboxnum", {mailbox}},
              {u"locationid", {u"1"}},
              {u"customerid", {u"1"}},
              {u"entrytype", {type}},
              {u"usertimestamp", {timestamp}},
              {u"usertimelastmodified", {u"1234"}},
              {u"usermanualresyncstatus", {u"3"}}});
}

void AddObjects(FakeDirectory* dir) {
    for (const char16_t* id : {u"11", u"12", u"13"})
        dir->Add({{u"objectclass", {u"EMAILACCOUNT"}}, {u"mailboxid", {u"77"}}, {u"emailid", {id}}});
    dir->Add({{u"objectclass", {u"MSGRULE"}}, {u"msgrulemailboxid", {u"77"}}});
    dir->Add({{u"objectclass", {u"RNTARGETS"}}, {u"rntargetuserid", {kUserHex}}, {u"rntargetid", {u"5"}}});
    dir->Add({{u"objectclass", {u"PERSONALDISTRLIST"}}, {u"userid", {kUserHex}}, {u"pdlid", {u"2"}}});
    dir->Add({{u"objectclass", {u"QVMSPECIALUSER"}}, {u"specialuserid", {u"77"}}, {u"qvmappid", {u"4"}}});
}

TEST(GRLookups, TimeStampComparisonAndUserIds) {
    MonitoredRoot root;
    FakeDirectory dir;
    AddUser(&dir);
    FakeDirClient client(&dir);
    std::uint64_t local = 9;
    std::uint32_t modified = 9;
    std::int32_t resync = 9;
    struct Case {
        const char* what;
        const char16_t* mailbox;
        std::uint64_t record;
        int result;
        std::uint64_t local;
        std::int32_t resync;
    } cases[] = {
        {"equal time stamps: apply", u"1000", 5, gr::kGRApply, 5, 3},
        {"older local one: apply", u"1000", 6, gr::kGRApply, 5, 3},
        {"newer local one", u"1000", 4, gr::kGRLocalNewer, 5, 3},
        {"no user", u"1001", 4, gr::kGRUserNotFound, 0, -1},
        {"not a mailbox number", u"1000)(x=*", 4, gr::kGRUserNotFound, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gr::GRCompareUserTimestamp(client, u"usertimestamp", c.mailbox, u"1", c.record, &local,
                                             &modified, &resync),
                  c.result);
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(resync, c.resync);
    }
    EXPECT_EQ(dir.filters.front(),
              u"(&(objectclass=QUORVANEUSER)(|(entrytype=8)(entrytype=40))(customerid=1)(usermailboxnum=1000)"
              u"(locationid=1))");
    EXPECT_EQ(dir.filters.size(), 4u) << "an ill-formed mailbox is not searched";
    dir.search_status = 81;
    EXPECT_EQ(
        gr::GRCompareUserTimestamp(client, u"usertimestamp", u"1000", u"1", 9, &local, &modified, &resync),
        gr::kGRUserNotFound);
    dir.search_status = 0;

    char16_t mailbox_id[gr::kMailboxIdUnits] = u"x";
    char16_t user_id[gr::kUserIdUnits] = u"y";
    EXPECT_EQ(gr::GetUserIDs(client, u"1000", u"1", mailbox_id, user_id), 1);
    EXPECT_EQ(std::u16string(mailbox_id), u"77");
    EXPECT_EQ(std::u16string(user_id), kUserHex);
    AddUser(&dir, u"1000", u"FF02030405060708090A0B0C0D0E0F10", u"40");
    mailbox_id[0] = u'x';
    mailbox_id[1] = 0;
    EXPECT_EQ(gr::GetUserIDs(client, u"1000", u"1", mailbox_id, user_id), 0) << "two users";
    EXPECT_EQ(std::u16string(mailbox_id), u"x") << "nothing copied";
    EXPECT_EQ(gr::GetUserIDs(client, u"1000", u"1*", mailbox_id, user_id), 0);
    dir.search_status = 81;
    EXPECT_EQ(gr::GetUserIDs(client, u"1000", u"1", mailbox_id, user_id), 0);
    auto events = root.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("GetUserIDs, rc=81, objLDAPClient.Search(Mbox: 1000, Loc: 1)"),
              std::string::npos);
}

TEST(GRLookups, TimeStampNamesAndAttributeValues) {
    EXPECT_EQ(std::u16string(gr::GetLdapTimestampName(u"QUORVANEUSER")), u"usertimestamp");
    EXPECT_EQ(std::u16string(gr::GetLdapTimestampName(u"QVMSPECIALUSER")), u"qvmspecusertimestamp");
    EXPECT_EQ(std::u16string(gr::GetLdapTimestampName(u"PERSONALDISTRLIST")), u"pdltimestamp");
    EXPECT_EQ(gr::GetLdapTimestampName(u"msgrule"), nullptr);
    EXPECT_EQ(gr::GetLdapTimestampName(u"EMAILSERVER"), nullptr);
    _QXmta_GRObjectRecord record;
    record.attributes.attribNames = {u"emailid", u"emailaddress", u"emailid"};
    record.attributes.attribValues = {u"11", kQXmtaGREndAttrib, u"a@b", kQXmtaGREndAttrib,
                                      u"12", kQXmtaGREndAttrib};
    EXPECT_EQ(gr::GetAttributeValue(record, u"emailid"), u"11") << "the first line";
    EXPECT_EQ(gr::GetAttributeValue(record, u"emailaddress"), u"a@b");
    EXPECT_EQ(gr::GetAttributeValue(record, u"missing"), u"");
    EXPECT_EQ(gr::TimestampFromHex(u"0100000000000080"), 0x8000000000000001ull);
    EXPECT_EQ(gr::TimestampFromHex(u"01"), 0u);
}

class DeleteGRTest : public ::testing::Test {
  protected:
    DeleteGRTest() : scope_(&dir_) {
        dir_.apply = true;
        AddUser(&dir_);
        AddObjects(&dir_);
        QXns_SetLoginQuery(&login_);
    }
    ~DeleteGRTest() override { QXns_SetLoginQuery(nullptr); }
    std::size_t Count(const std::u16string& klass) {
        std::size_t n = 0;
        for (const auto& e : dir_.entries)
            if (const auto* v = e.Find(u"objectclass"); v && v->front() == klass) ++n;
        return n;
    }
    MonitoredRoot root_;
    FakeDirectory dir_;
    FakeDirectoryScope scope_;
    QXns_RecordingLoginQuery login_;
};

TEST_F(DeleteGRTest, EachClassDeletesItsObjects) {
    struct Case {
        const char16_t* klass;
        std::vector<std::u16string> deletes;
    } cases[] = {
        {u"EMAILACCOUNT", {u"emailid=11", u"emailid=12", u"emailid=13"}},
        {u"MSGRULE", {u"msgrulemailboxid=77"}},
        {u"RNTARGETS", {u"rntargetid=5"}},
        {u"PERSONALDISTRLIST", {u"userid=" + kUserHex + u",pdlid=2"}},
        {u"0", {u"userid=" + kUserHex}},
    };
    // The fake finds an entry by the first part of its name only: it records here.
    dir_.apply = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.klass));
        dir_.deletes.clear();
        EXPECT_EQ(QXmta_DeleteGR(1, u"1000", u"1", c.klass), 0u);
        EXPECT_EQ(dir_.deletes, c.deletes);
    }
    EXPECT_EQ(login_.Queries().size(), 5u);
    EXPECT_EQ(login_.Queries()[0], UserBytes());
}

TEST_F(DeleteGRTest, TheSpecialUserGetsAnEmptyApplicationList) {
    dir_.apply = false;
    EXPECT_EQ(QXmta_DeleteGR(1, u"1000", u"1", u"QVMSPECIALUSER"), 0u);
    EXPECT_TRUE(dir_.adds.empty()) << "the user's own entry is not added again";
    ASSERT_EQ(dir_.updates.size(), 1u);
    EXPECT_EQ(dir_.updates[0].name, u"specialuserid=77");
    EXPECT_EQ(dir_.updates[0].attributes, std::vector<std::u16string>{u"qvmappid"});
    EXPECT_EQ(dir_.updates[0].values, std::vector<std::vector<std::u16string>>{{}});
    EXPECT_EQ(dir_.updates[0].flag, 1);
    dir_.update_status = 32;
    EXPECT_EQ(QXmta_DeleteGR(1, u"1000", u"1", u"QVMSPECIALUSER"), 32u) << "its status is the result";
}

TEST_F(DeleteGRTest, ALoggedInUserOrASilentNotificationServerKeepsEverything) {
    struct Case {
        const char* what;
        bool logged_in;
        unsigned long ns_status;
        const char* fault;
    } cases[] = {
        {"logged in by telephone", true, 0,
         "bGRTUIlogin(User is locked by TUI: MailBox: 1000, LocationID: 1"},
        {"nobody answers", false, QXns_eNO_SERVER, "rc=55010, QXns_QueryLogin(MailBox: 1000, LocationID: 1"},
    };
    for (const Case& c : cases) {
        for (const char16_t* klass :
             {u"0", u"EMAILACCOUNT", u"MSGRULE", u"RNTARGETS", u"PERSONALDISTRLIST", u"QVMSPECIALUSER"}) {
            SCOPED_TRACE(std::string(c.what) + " " + qx::text::ToUtf8(klass));
            login_.SetLoggedOn(UserBytes(), c.logged_in);
            login_.SetStatus(c.ns_status);
            EXPECT_EQ(QXmta_DeleteGR(1, u"1000", u"1", klass), 54166u);
        }
        auto events = root_.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_NE(events.back().find(c.fault), std::string::npos) << events.back();
    }
    EXPECT_TRUE(dir_.deletes.empty());
    EXPECT_TRUE(dir_.adds.empty());
    login_.SetStatus(0);
    login_.SetLoggedOn(UserBytes(), false);
    // Without the recording form nobody listens on the root's query socket.
    QXns_SetLoginQuery(nullptr);
    EXPECT_EQ(QXmta_DeleteGR(1, u"1000", u"1", u"0"), 54166u);
    EXPECT_TRUE(dir_.deletes.empty());
}

TEST_F(DeleteGRTest, AMissingUserAndAnUnknownClassGiveZeroAndTheirFaults) {
    EXPECT_EQ(QXmta_DeleteGR(1, u"1001", u"1", u"EMAILACCOUNT"), 0u);
    EXPECT_EQ(QXmta_DeleteGR(1, u"1000*", u"1", u"EMAILACCOUNT"), 0u);
    EXPECT_EQ(QXmta_DeleteGR(1, u"1000", u"1", u"GREETING"), 0u);
    EXPECT_EQ(QXmta_DeleteGR(1, u"1000", u"1", u"emailaccount"), 0u) << "classes compare exactly";
    EXPECT_TRUE(dir_.deletes.empty());
    auto events = root_.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_NE(events[0].find("QXmta_DeleteGR, rc=0, GetUserIDs(Could not find user)"), std::string::npos);
    EXPECT_NE(events[1].find("GetUserIDs(Could not find user)"), std::string::npos);
    EXPECT_NE(events[2].find("sev=33"), std::string::npos);
    EXPECT_NE(events[2].find("QXmta_DeleteGR, rc=0, Unexpected object class"), std::string::npos);
}

// The fake, with the delete of one name failing with 50 and of another with 53.
struct FailingDeletes : FakeDirClient {
    using FakeDirClient::FakeDirClient;
    unsigned Delete(const std::u16string& name, int flag) override {
        unsigned rc = FakeDirClient::Delete(name, flag);
        if (name == u"emailid=12") return 50;
        if (name == u"emailid=13" && fail_third) return 53;
        return rc;
    }
    static inline bool fail_third = false;
};

TEST_F(DeleteGRTest, EveryDeleteIsTriedAndTheFirstFailureComesBack) {
    qx::transfer::SetDirClientFactory([]() -> std::unique_ptr<qx::transfer::DirClient> {
        return std::make_unique<FailingDeletes>(qx::transfer::testing::CurrentFakeDirectory());
    });
    for (bool third : {false, true}) {
        SCOPED_TRACE(third ? "the third fails too" : "only the second fails");
        FailingDeletes::fail_third = third;
        dir_.apply = false;
        dir_.deletes.clear();
        EXPECT_EQ(QXmta_DeleteGR(1, u"1000", u"1", u"EMAILACCOUNT"), 50u);
        EXPECT_EQ(dir_.deletes, (std::vector<std::u16string>{u"emailid=11", u"emailid=12", u"emailid=13"}));
    }
    FailingDeletes::fail_third = false;
}

TEST_F(DeleteGRTest, TheNonDeliveryNoticeMarksLocalUsersDeletesGRCopiesAndLeavesOthers) {
    struct Case {
        const char16_t* type;
        bool updated;
        bool deleted;
        const char* event;
    } cases[] = {
        {u"8", true, false, "User is synced, rc=0, Operation: replication(MailBox: 1000, LocationID: 1)"},
        {u"40", false, true, "User is synced, rc=0, Operation: deletion(MailBox: 1000, LocationID: 1)"},
        {u"2", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.type));
        std::size_t before = root_.Events().size();
        FakeDirectory dir;
        dir.apply = true;
        AddUser(&dir, u"1000", kUserHex, c.type);
        FakeDirectoryScope scope(&dir);
        EXPECT_EQ(QXmta_ProcessGRNDN(1, u"1000", u"1"), 0u);
        EXPECT_EQ(dir.updates.size(), c.updated ? 1u : 0u);
        if (c.updated) {
            EXPECT_EQ(dir.updates[0].name, u"userid=" + kUserHex);
            EXPECT_EQ(dir.updates[0].attributes, std::vector<std::u16string>{u"usersyncstatus"});
            EXPECT_EQ(dir.updates[0].values, std::vector<std::vector<std::u16string>>{{u"1"}});
            EXPECT_EQ(dir.updates[0].flag, 0);
        }
        EXPECT_EQ(dir.deletes.size(), c.deleted ? 1u : 0u);
        auto events = root_.Events();
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
        if (c.event == nullptr) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_NE(events[0].find("event=54121 sev=65"), std::string::npos) << events[0];
            EXPECT_NE(events[0].find(c.event), std::string::npos) << events[0];
        }
    }
    // Two entries: a fault and 54166.
    FakeDirectoryScope again(&dir_);
    AddUser(&dir_, u"1000", u"FF02030405060708090A0B0C0D0E0F10", u"40");
    EXPECT_EQ(QXmta_ProcessGRNDN(1, u"1000", u"1"), 54166u);
    EXPECT_NE(root_.Events().back().find("LDAP entry count(Count: 2, MailBox: 1000, LocationID: 1)"),
              std::string::npos);
}

}  // namespace
