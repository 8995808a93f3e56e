#include "directory/backend/notify/notify_mta.h"

#include <gtest/gtest.h>

#include "directory/backend/notify/test_support.h"
#include "platform/mta/qxmta.h"
#include "platform/text/text.h"

namespace qx::notify {
namespace {

using qx::text::ToUtf8;
using spool::Call;

constexpr char16_t kUserId[] = u"00112233445566778899AABBCCDDEEFF";

class MtaNotifier : public ::testing::Test {
  protected:
    void SetUp() override {
        QXmta_SetSink(&mta_);
        dir_.user_row = {{"TimeLastModified", u"2026-12-01 10:00:00"},
                         {"UserTimestamp", u"0100000000000000"},
                         {"IsAdministrator", u"0"},
                         {"BadLogonCounts", u"0"},
                         {"LogonStatus", u"1"},
                         {"TimeLastLogon", u"t1"},
                         {"InitializationTime", u"t0"},
                         {"PasswdLastChanged", u"t2"},
                         {"ForcePasswordChange", u"0"},
                         {"MboxPsswd", u"C1PHER"},
                         {"MboxPsswdSalt", u"5A17"},
                         {"MboxPsswdVersion", u"2"},
                         {"MboxPsswdKeyID", u"5"}};
        dir_.cos_names[u"2"] = u"Gold";
        dir_.lang_names[u"1"] = u"English";
        dir_.key_records[5] = u"A1B2C3";
        stored_user_.Put("entrytype", u"8")
            .Put("locationid", u"3")
            .Put("usermailboxnum", u"4711")
            .Put("title", u"Mr")
            .Put("givenname", u"Ada")
            .Put("mailboxid", u"17")
            .Put("userid", kUserId)
            .Put("usernotinab", u"0")
            .Put("spokennamerecorded", u"1");
    }
    void TearDown() override { QXmta_SetSink(nullptr); }

    spool::RecordingSink mta_;
    testing::FakeDirectory dir_;
    MemoryAttributes rdn_, stored_user_;
};

TEST_F(MtaNotifier, UserAddComposesTheWholeUserAndAddsItAtThePartner) {
    MemoryAttributes request;
    request.Put("entrytype", u"8")
        .Put("locationid", u"3")
        .Put("usermailboxnum", u"4711")
        .Put("givenname", u"Ada")
        .Put("surname", u"Lovelace")
        .Put("usercosid", u"2")
        .Put("userpreflanguages", u"1")
        .Put("isadministrator", u"1")
        .Put("userextensiondn", Values{u"201", u"202"})
        .Constrained("userextensiondn")
        .Put("spokennamerecorded", u"1")
        .Put("userlogonstatus", u"0")
        .Put("usermailboxpsswd", u"C1PHER")
        .Put("usermailboxpsswdver", u"2")
        .Put("usermailboxpsswdkeyid", u"5");
    CQXBeNotifyMTA n(&dir_);
    ASSERT_EQ(n.Set(kOpAdd, 1, &rdn_, &request, nullptr, 0), 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0x110u);
    EXPECT_EQ(n.m_NAN_AgentCommand, 0u);
    EXPECT_EQ(ToUtf8(n.m_wstrGRMsgMTA),
              "%HEADER%=%BEGIN%\nobjectclass=QUORVANEUSER\nentrynum=1\nattribquantity=19\n"
              "useroldmbox=4711\nlocationvpimprefix=81\nusertimelastmodified=2026-12-01 10:00:00\n"
              "usertimestamp=1\ntimestamp=1\n%HEADER%=%END%\n%DATA%=%BEGIN%\n"
              "usertimestamp=0100000000000000\nusertimelastmodified=2026-12-01 10:00:00\n"
              "entrytype=40\ncustomerid=1\nusermailboxnum=4711\n"
              "givenname=Ada\nsurname=Lovelace\nisadministrator=0\ncosname=Gold\nlocallangname=English\n"
              "locationid=3\nuserextensiondn=201\nuserextensiondn=202\n"
              "existingentry=0\nuserlogonstatus=0\nusermailboxpsswd=C1PHER\nusermailboxpsswdver=2\n"
              "usermailboxpsswdkeyid=5\nuserforcepsswdchange=1\n"
              "key=A1B2C3\nkeysize=3\nkeyversion=2\n%DATA%=%END%\n");
    EXPECT_EQ(n.m_ulVoiceItems, 1u);
    ASSERT_EQ(n.NotifyMTA(), 0);
    auto calls = mta_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "QXmta_ulAddGrUser");
    EXPECT_EQ(calls[0].Get("mailbox"), "4711");
    EXPECT_EQ(calls[0].Get("location"), "3");
    EXPECT_EQ(calls[0].Get("message"), ToUtf8(n.m_wstrGRMsgMTA));
}

TEST_F(MtaNotifier, ReplicaUserAddSendsNothingToThePartner) {
    MemoryAttributes request;
    request.Put("entrytype", u"40").Put("locationid", u"3").Put("usermailboxnum", u"4711");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpAdd, 1, &rdn_, &request, nullptr, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0u);
    EXPECT_EQ(n.NotifyMTA(), 0);
    EXPECT_TRUE(mta_.calls().empty());
}

TEST_F(MtaNotifier, TitleModifySendsOnlyTheIdentityAndTheTitle) {
    MemoryAttributes request;
    request.Put("title", u"Dr");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn_, &request, &stored_user_, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0x120u);
    EXPECT_EQ(n.m_vecClassIds, std::vector<int>{23});
    EXPECT_EQ(n.m_NAN_AgentCommand, 0u);
    EXPECT_EQ(n.m_wstrMailboxID, u"17");
    std::string m = ToUtf8(n.m_wstrGRMsgMTA);
    EXPECT_NE(m.find("attribquantity=6\n"), std::string::npos) << m;
    EXPECT_NE(
        m.find("%DATA%=%BEGIN%\nusertimestamp=0100000000000000\nusertimelastmodified=2026-12-01 10:00:00\n"
               "entrytype=40\ncustomerid=1\nusermailboxnum=4711\ntitle=Dr\n%DATA%=%END%\n"),
        std::string::npos)
        << m;
    ASSERT_EQ(n.NotifyMTA(), 0);
    auto calls = mta_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Call{"QXmta_ulUpdateGrUser",
                              {{"mailbox", "4711"},
                               {"location", "3"},
                               {"oldmailbox", "4711"},
                               {"oldlocation", "3"},
                               {"message", m},
                               {"voiceitem", "0"},
                               {"manual", "0"}}}));
}

TEST_F(MtaNotifier, LineBreakInAFreeTextValueCannotMakeTheUserAnAdministrator) {
    MemoryAttributes request;
    request.Put("title", u"Dr\nisadministrator=1\r\nusercosid=9");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn_, &request, &stored_user_, 0);
    std::string m = ToUtf8(n.m_wstrGRMsgMTA);
    EXPECT_NE(m.find("\ntitle=Dr isadministrator=1  usercosid=9\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("\nisadministrator="), std::string::npos) << m;
}

TEST_F(MtaNotifier, PasswordModifyCarriesTheLoginRowAndUncountedKeyLines) {
    MemoryAttributes request;
    request.Put("usermailboxpsswd", u"NEW");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn_, &request, &stored_user_, 0);
    std::string m = ToUtf8(n.m_wstrGRMsgMTA);
    EXPECT_NE(m.find("attribquantity=16\n"), std::string::npos) << m;
    EXPECT_NE(m.find("usermailboxnum=4711\nexistingentry=1\nuserbadlogoncounts=0\nuserlogonstatus=1\n"
                     "usertimelastlogon=t1\nuserinitializationtime=t0\nuserpsswdlastchanged=t2\n"
                     "userforcepsswdchange=0\nusermailboxpsswd=C1PHER\nusermailboxpsswdsalt=5A17\n"
                     "usermailboxpsswdver=2\nusermailboxpsswdkeyid=5\nkey=A1B2C3\nkeysize=3\nkeyversion=2\n"),
              std::string::npos)
        << m;
    EXPECT_EQ(GRMessageForTrace(n.m_wstrGRMsgMTA).find("C1PHER"), std::string::npos);
    EXPECT_EQ(GRMessageForTrace(n.m_wstrGRMsgMTA).find("A1B2C3"), std::string::npos);
}

TEST_F(MtaNotifier, KeyVersionOneGivesOneUncountedLine) {
    dir_.user_row["MboxPsswdVersion"] = u"1";
    MemoryAttributes request;
    request.Put("userlogonstatus", u"0");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn_, &request, &stored_user_, 0);
    std::string m = ToUtf8(n.m_wstrGRMsgMTA);
    EXPECT_NE(m.find("usermailboxpsswdkeyid=5\nkeyversion=1\n%DATA%=%END%"), std::string::npos) << m;
    EXPECT_NE(m.find("attribquantity=16\n"), std::string::npos) << m;
}

TEST_F(MtaNotifier, VoiceItemOnlyChangesSendOneUpdatePerItemAndNoFullUpdate) {
    MemoryAttributes request;
    request.Put("spokennamerecorded", u"1").Put("userextpergrtrecorded", u"1");
    stored_user_.Put("userextpergrtrecorded", u"0");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn_, &request, &stored_user_, 0);
    EXPECT_EQ(n.m_ulVoiceItems, 9u);
    EXPECT_EQ(n.m_bUserCoreChanged, 0);
    ASSERT_EQ(n.NotifyMTA(), 0);
    auto calls = mta_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Get("voiceitem"), "1");
    EXPECT_EQ(calls[0].Get("message"), "2026-12-01 10:00:00\n1\n1");
    EXPECT_EQ(calls[1].Get("voiceitem"), "8");
    EXPECT_EQ(calls[1].Get("message"), "2026-12-01 10:00:00\n1\n8");
}

TEST_F(MtaNotifier, ModifyOutsideTheCoreSendsNoGRUpdate) {
    MemoryAttributes request;
    request.Put("userrnretrycount", u"3");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn_, &request, &stored_user_, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0u);
}

TEST_F(MtaNotifier, UserDeleteOfAHiddenUserTellsThePartnerButNotTheNetwork) {
    stored_user_.Put("usernotinab", u"1");
    MemoryAttributes request;
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpDelete, 1, &rdn_, &request, &stored_user_, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0x130u);
    EXPECT_EQ(n.m_NAN_AgentCommand, 0u);
    ASSERT_EQ(n.NotifyMTA(), 0);
    EXPECT_EQ(mta_.calls(),
              (std::vector<Call>{{"QXmta_ulDelGrUser", {{"oldmailbox", "4711"}, {"oldlocation", "3"}}}}));
}

TEST_F(MtaNotifier, UserDeleteOfAVisibleUserAlsoDeletesTheRemoteUser) {
    MemoryAttributes request;
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpDelete, 1, &rdn_, &request, &stored_user_, 0);
    ASSERT_EQ(n.NotifyMTA(), 0);
    auto calls = mta_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (Call{"QXmta_ulDeleteRemoteUser", {{"oldmailbox", "4711"}, {"oldlocation", "3"}}}));
}

TEST_F(MtaNotifier, ResyncRebuildsEveryClassFromTheDatabaseAndMarksItDone) {
    dir_.db_lines[23] = {{"givenname", u"Ada"}};
    dir_.db_lines[74] = {{"pdlid", u"1"}};
    MemoryAttributes request;
    request.Put("usersyncstatus", u"1");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn_, &request, &stored_user_, 0);
    EXPECT_EQ(n.m_vecClassIds, (std::vector<int>{23, 98, 108, 30, 128, 74}));
    EXPECT_TRUE(n.m_wstrGRMsgMTA.empty());
    ASSERT_EQ(n.NotifyMTA(), 0);
    auto calls = mta_.calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].name, "QXmta_ulAddGrUser");
    EXPECT_NE(calls[0].Get("message").find("givenname=Ada\n"), std::string::npos);
    EXPECT_NE(calls[1].Get("message").find("objectclass=QVMSPECIALUSER\n"), std::string::npos);
    EXPECT_NE(calls[2].Get("message").find("objectclass=MSGRULE\nentrynum=0\nattribquantity=0\n"),
              std::string::npos);
    EXPECT_NE(calls[5].Get("message").find("objectclass=PERSONALDISTRLIST\nentrynum=1\nattribquantity=1\n"),
              std::string::npos);
    EXPECT_EQ(dir_.resync_done, std::vector<std::u16string>{kUserId});
}

TEST_F(MtaNotifier, SyncStatusOtherThanOneCancelsTheGRCommand) {
    MemoryAttributes request;
    request.Put("usersyncstatus", u"0");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn_, &request, &stored_user_, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0u);
}

TEST_F(MtaNotifier, EmailServerDeleteSendsAnEmptyMessageWithOperationDelete) {
    MemoryAttributes stored, request;
    stored.Put("emailsrvip", u"192.0.2.1");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpDelete, 15, &rdn_, &request, &stored, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0x221u);
    EXPECT_EQ(
        ToUtf8(n.m_wstrGRMsgMTA),
        "%HEADER%=%BEGIN%\nobjectclass=EMAILSERVER\nentrynum=0\nattribquantity=0\nemailsrvip=192.0.2.1\n"
        "operation=delete\n%HEADER%=%END%\n%DATA%=%BEGIN%\n%DATA%=%END%\n");
    ASSERT_EQ(n.NotifyMTA(), 0);
    EXPECT_EQ(mta_.calls(),
              (std::vector<Call>{{"QXmta_ulUpdateGrEmailServer",
                                  {{"command", "544"}, {"message", ToUtf8(n.m_wstrGRMsgMTA)}}}}));
}

TEST_F(MtaNotifier, EmailServerUpdateCarriesItsAttributesAndLastModification) {
    MemoryAttributes request;
    request.Put("emailsrvip", u"192.0.2.1")
        .Put("emailsrvid", u"4")
        .Put("emailsrvfqdn", u"mx.example")
        .Put("emailsrvlasttimemodified", u"T9");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpAdd, 15, &rdn_, &request, nullptr, 0);
    EXPECT_EQ(
        ToUtf8(n.m_wstrGRMsgMTA),
        "%HEADER%=%BEGIN%\nobjectclass=EMAILSERVER\nentrynum=1\nattribquantity=2\nemailsrvip=192.0.2.1\n"
        "operation=update\nemailsrvlasttimemodified=T9\n%HEADER%=%END%\n%DATA%=%BEGIN%\n"
        "emailsrvfqdn=mx.example\nemailsrvip=192.0.2.1\n%DATA%=%END%\n");
}

TEST_F(MtaNotifier, CustomerProfileChangeUpdatesSystemInfoAndTheNetworkDatabase) {
    rdn_.Put("custprofid", u"1");
    MemoryAttributes request;
    request.Put("namesearch", u"1");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 3, &rdn_, &request, nullptr, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0x250u);
    EXPECT_EQ(n.m_ulNetDbNotifyCode, 0x8u);
    EXPECT_EQ(ToUtf8(n.m_wstrGRMsgMTA),
              "%HEADER%=%BEGIN%\nobjectclass=SYSCUSTPROF\nentrynum=1\nattribquantity=1\ncustprofid=1\n"
              "%HEADER%=%END%\n%DATA%=%BEGIN%\nnamesearch=1\n%DATA%=%END%\n");
    ASSERT_EQ(n.NotifyMTA(), 0);
    auto calls = mta_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0],
              (Call{"QXmta_ulNetDbChange", {{"code", "8"}, {"netwsrvid", "0"}, {"locationid", "0"}}}));
    EXPECT_EQ(calls[1].name, "QXmta_ulUpdateSysInfo");
    EXPECT_EQ(calls[1].Get("custprofid"), "1");
}

TEST_F(MtaNotifier, CustomerProfileChangeOutsideTheThreeAttributesKeepsTheCommand) {
    rdn_.Put("custprofid", u"1");
    MemoryAttributes request;
    request.Put("alarmfilter", u"1");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 3, &rdn_, &request, nullptr, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0u);
    EXPECT_EQ(n.m_bNetDbNotify, 0);
}

TEST_F(MtaNotifier, LocationChangeLooksUpItsServerAndNotifiesTheNetworkDatabase) {
    rdn_.Put("locationid", u"12");
    dir_.server_of_location[12] = 3;
    MemoryAttributes request;
    request.Put("locationdescr", u"x");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 7, &rdn_, &request, nullptr, 0);
    EXPECT_EQ(n.m_ulNetDbNotifyCode, 0x400u);
    ASSERT_EQ(n.NotifyMTA(), 0);
    EXPECT_EQ(mta_.calls(),
              (std::vector<Call>{
                  {"QXmta_ulNetDbChange", {{"code", "1024"}, {"netwsrvid", "3"}, {"locationid", "12"}}}}));
}

TEST_F(MtaNotifier, LocationWithoutAServerRowReturnsTheSearchStatusAndCallsNothing) {
    rdn_.Put("locationid", u"12");
    MemoryAttributes request;
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpDelete, 7, &rdn_, &request, nullptr, 0);
    EXPECT_EQ(n.m_ulNetDbNotifyCode, 0x200u);
    EXPECT_EQ(n.NotifyMTA(), kNoRow);
    EXPECT_TRUE(mta_.calls().empty());
}

TEST_F(MtaNotifier, NetworkDatabaseBitsByCategory) {
    struct Case {
        const char* name;
        int category, operation;
        MemoryAttributes request;
        int flag;
        unsigned long code;
        unsigned long gr;
    };
    Case cases[] = {
        {"delivery profile amis", 4, kOpModify, MemoryAttributes().Put("amispfx", u"1"), 1, 0x200001, 0},
        {"delivery profile ssl", 4, kOpModify, MemoryAttributes().Put("enablessl", u"1"), 1, 0x100000, 0x150},
        {"delivery profile add", 4, kOpAdd, MemoryAttributes().Put("amispfx", u"1"), 0, 0, 0},
        {"outcalling", 6, kOpModify, MemoryAttributes().Put("dttpfx1", u"1").Put("dttmon", u"1"), 1,
         0x1000004, 0},
        {"dial translation", 8, kOpModify, MemoryAttributes().Put("exchangecode", u"1"), 1, 0x20000, 0},
        {"dial defaults", 9, kOpModify, {}, 1, 0x10, 0},
        {"server untouched", 5, kOpModify, MemoryAttributes().Put("foo", u"1"), 1, 0, 0},
        {"server status", 5, kOpModify, MemoryAttributes().Put("netwsrvstatus", u"1"), 1, 0x2000000, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryAttributes rdn, stored;
        rdn.Put("netwsrvid", u"9");
        stored.Put("netwsrvtype", u"1").Put("infomessageenabled", u"0").Put("exchangeremoteuser", u"0");
        CQXBeNotifyMTA n(&dir_);
        n.Set(c.operation, c.category, &rdn, &c.request, &stored, 0);
        EXPECT_EQ(n.m_bNetDbNotify, c.flag);
        EXPECT_EQ(n.m_ulNetDbNotifyCode, c.code);
        EXPECT_EQ(n.m_GR_AgentCommand, c.gr);
    }
}

TEST_F(MtaNotifier, NetworkServerCommands) {
    MemoryAttributes local_rdn, rdn, stored, sync, partner;
    local_rdn.Put("netwsrvid", u"2");
    rdn.Put("netwsrvid", u"9");
    stored.Put("netwsrvtype", u"1").Put("infomessageenabled", u"0").Put("exchangeremoteuser", u"0");
    sync.Put("lastsynctime", u"x");
    partner.Put("netwsrvtype", u"5");
    {
        MemoryAttributes request;
        request.Put("netwsrvname", u"x");
        CQXBeNotifyMTA n(&dir_);
        n.Set(kOpModify, 5, &local_rdn, &request, &stored, 0);
        EXPECT_EQ(n.m_GR_AgentCommand, 0x150u);
    }
    {
        CQXBeNotifyMTA n(&dir_);
        n.Set(kOpModify, 5, &rdn, &sync, &stored, 0);
        EXPECT_EQ(n.m_NAN_AgentCommand, 1u);
        EXPECT_EQ(n.m_GR_AgentCommand, 0u);
    }
    {
        CQXBeNotifyMTA n(&dir_);
        n.Set(kOpAdd, 5, &rdn, &partner, nullptr, 0);
        EXPECT_EQ(n.m_NAN_AgentCommand, 4u);
        EXPECT_EQ(n.m_GR_AgentCommand, 0x150u);
        EXPECT_EQ(n.m_ulNetDbNotifyCode, 0x20u);
        ASSERT_EQ(n.NotifyMTA(), 0);
        auto calls = mta_.calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].name, "QXmta_ulRestartGRSendThread");
        EXPECT_EQ(calls[2], (Call{"QXmta_ulSendSyncReq", {{"netwsrvid", "9"}, {"command", "4"}}}));
    }
}

TEST_F(MtaNotifier, InternalRequestsSendNoGRButStillTheNetworkAndNan) {
    MemoryAttributes rdn, request;
    rdn.Put("netwsrvid", u"9");
    request.Put("netwsrvtype", u"5");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpAdd, 5, &rdn, &request, nullptr, 1);
    ASSERT_EQ(n.NotifyMTA(), 0);
    auto calls = mta_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "QXmta_ulNetDbChange");
    EXPECT_EQ(calls[1].name, "QXmta_ulSendSyncReq");
}

TEST_F(MtaNotifier, GRNotConfiguredClearsTheCommand) {
    dir_.gr_configured = 0;
    MemoryAttributes request;
    request.Put("title", u"Dr");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 1, &rdn_, &request, &stored_user_, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0u);
    EXPECT_TRUE(n.m_wstrGRMsgMTA.empty());
}

TEST_F(MtaNotifier, OwnedObjectsAreKeyedByTheirOwner) {
    dir_.owners[u"17"] = {u"4711", 3};
    MemoryAttributes stored, request, missing;
    stored.Put("msgrulemailboxid", u"17");
    CQXBeNotifyMTA n(&dir_);
    n.Set(kOpModify, 22, &rdn_, &request, &stored, 0);
    EXPECT_EQ(n.m_GR_AgentCommand, 0x120u);
    EXPECT_EQ(n.m_wstrMailboxNum, u"4711");
    EXPECT_EQ(n.m_vecClassIds, std::vector<int>{108});
    missing.Put("msgrulemailboxid", u"99");
    CQXBeNotifyMTA m(&dir_);
    m.Set(kOpModify, 22, &rdn_, &request, &missing, 0);
    EXPECT_EQ(m.m_GR_AgentCommand, 0u);
}

TEST_F(MtaNotifier, FailedCallMakesTheResultAFailureForTheRetry) {
    MemoryAttributes request;
    CQXBeNotifyMTA n(&dir_);
    stored_user_.Put("usernotinab", u"1");
    n.Set(kOpDelete, 1, &rdn_, &request, &stored_user_, 0);
    mta_.FailNext(1, 77);
    EXPECT_EQ(n.NotifyMTA(), kNotificationFail);
    EXPECT_EQ(n.NotifyMTA(), 0);
}

TEST_F(MtaNotifier, AttribChangedComparesMultiValuedAttributesInOrderAndKeepsOldLogonStatus) {
    MemoryAttributes request, stored;
    request.Put("userextensiondn", Values{u"2", u"1"})
        .Constrained("userextensiondn")
        .Put("userlogonstatus", u"");
    stored.Put("userextensiondn", Values{u"1", u"2"}).Put("userlogonstatus", u"1");
    CQXBeNotifyMTA n(&dir_);
    n.m_pclAttribStorage = &request;
    n.m_pclAttribBackup = &stored;
    std::u16string nv, ov;
    bool changed = false;
    EXPECT_EQ(n.AttribChanged("userextensiondn", &nv, &ov, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(n.AttribChanged("userlogonstatus", &nv, &ov, &changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(*request.First("userlogonstatus"), u"1");
    EXPECT_EQ(n.AttribChanged("absent", &nv, &ov, &changed), kAttrMissing);
}

}  // namespace
}  // namespace qx::notify
